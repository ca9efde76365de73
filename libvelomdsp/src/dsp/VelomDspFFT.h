#pragma once

#include "math/VelomDspComplex.h"
#include "math/VelomDspVector.h"

namespace velomdsp
{

/// Kernels of the complex FFT on interleaved data (re, im, re, im, ...).
namespace FourierRadix4
{
/// Permutes the n/2 complex values stored as n floats at a into bit-reversed order (n/2 a power
/// of two); ip is scratch for at least 2 ints and is not otherwise used.
template <typename T>
void bitrv2(int n, int* ip, T* a);
/// The butterfly passes over n floats (n/2 complex values in bit-reversed order): the
/// unnormalised transform with the positive exponent, X[j] = sum x[k] e^(+2 pi i j k / (n/2)),
/// in natural order. w holds the n/4 twiddles e^(+2 pi i k / (n/2)), k < n/4, as re, im pairs.
template <typename T>
void cftfsub(int n, T* a, const T* w);
} // namespace FourierRadix4

/// Complex discrete Fourier transform of N points, N a power of two; the inverse transform
/// (scaled by 1/N) is what this system uses. The bit-reversal and twiddle tables are built at
/// construction, and after a change of size by the first transform; a transform allocates
/// nothing. The butterflies are a first pass fused with the bit-reversal permutation and then
/// radix-4 passes in place, vectorised for the processor at run time (SimdFFT), with the 1/N
/// scale applied by the last pass; a transform in place first copies its input to a scratch list
/// of N values.
template <typename T>
class ComplexFFTSplitRadix
{
public:
    /// Throws Exception for a size that is not a power of two (0 included).
    explicit ComplexFFTSplitRadix(unsigned long size);
    ~ComplexFFTSplitRadix();

    /// Nothing when size is the stored size and force is false; otherwise resizes the lists
    /// (the twiddles are rebuilt by the next transform). Throws Exception for a size that is
    /// not a power of two, or when memory runs out.
    void SetSize(unsigned long size, bool force);
    unsigned long GetSize() const { return size; }

    /// out[j] = (1/N) sum over k of in[k] e^(+2 pi i j k / N); out may equal in.
    void ifft(Complex<T>* out, const Complex<T>* in) noexcept;
    /// True once the twiddle table for the current size is built.
    bool IsTableBuilt() const { return tableBuilt; }

private:
    void buildTable() noexcept;

    unsigned long size = 0;
    bool tableBuilt = false;
    Vector<unsigned int> bitReversal;
    Vector<T> twiddles;
    Vector<Complex<T>> scratch;
};

extern template class ComplexFFTSplitRadix<float>;

} // namespace velomdsp
