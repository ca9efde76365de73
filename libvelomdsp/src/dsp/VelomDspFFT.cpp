/*
 * Provides butterfly kernels for interleaved complex data and a power-of-two complex transform
 * class built on the SimdFFT routines. ComplexFFTSplitRadix sizes its bit-reversal, twiddle and
 * scratch lists in SetSize and fills the tables in buildTable. If a size change left the tables
 * stale, ifft rebuilds them first; it then passes everything to SimdFFT::Transform with a 1/N
 * scale. Only float is instantiated.
 */
#include "dsp/VelomDspFFT.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "math/VelomDspArray.h"
#include "simd/VelomDspSimdFFT.h"
#include "text/VelomDspException.h"

namespace velomdsp
{

namespace FourierRadix4
{
template <typename T>
void bitrv2(int n, int*, T* a)
{
    // bits is log2 of the complex count. For 8 values, bits is 3, and index 1 (001) swaps with 4
    // (100); the r > i test makes each pair swap once.
    const unsigned int count = static_cast<unsigned int>(n) / 2;
    int bits = 0;
    while ((1u << bits) < count)
        ++bits;
    for (unsigned int i = 0; i < count; ++i)
    {
        unsigned int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1u) << (bits - 1 - b);
        if (r > i)
        {
            std::swap(a[2 * i], a[2 * r]);
            std::swap(a[2 * i + 1], a[2 * r + 1]);
        }
    }
}

template <typename T>
void cftfsub(int n, T* a, const T* w)
{
    const unsigned int count = static_cast<unsigned int>(n) / 2;
    // Zero or one complex value is already its own transform. With 2 values the radix-4 step is
    // skipped and radix-2 starts at length 1.
    if (count < 2)
        return;
    // First two stages together as radix-4 butterflies (positive exponent: i, not -i).
    unsigned int length = 1;
    if (count >= 4)
    {
        for (unsigned int j = 0; j < count; j += 4)
        {
            T* x = a + 2 * j;
            const T x0r = x[0] + x[2], x0i = x[1] + x[3];
            const T x1r = x[0] - x[2], x1i = x[1] - x[3];
            const T x2r = x[4] + x[6], x2i = x[5] + x[7];
            const T x3r = x[4] - x[6], x3i = x[5] - x[7];
            x[0] = x0r + x2r, x[1] = x0i + x2i;
            x[4] = x0r - x2r, x[5] = x0i - x2i;
            // (x1 + i x3) and (x1 - i x3)
            x[2] = x1r - x3i, x[3] = x1i + x3r;
            x[6] = x1r + x3i, x[7] = x1i - x3r;
        }
        length = 4;
    }
    // Remaining radix-2 stages.
    for (; length < count; length <<= 1)
    {
        // For count 16 and length 4, stride is 2, so k = 0..3 reads twiddles 0, 2, 4 and 6 of the
        // count/2 stored.
        const unsigned int stride = count / (2 * length); // twiddle step in units of 2 pi / count
        for (unsigned int start = 0; start < count; start += 2 * length)
            for (unsigned int k = 0; k < length; ++k)
            {
                const T wr = w[2 * k * stride], wi = w[2 * k * stride + 1];
                T* p = a + 2 * (start + k);
                T* q = p + 2 * length;
                const T tr = q[0] * wr - q[1] * wi;
                const T ti = q[0] * wi + q[1] * wr;
                q[0] = p[0] - tr, q[1] = p[1] - ti;
                p[0] = p[0] + tr, p[1] = p[1] + ti;
            }
    }
}

template void bitrv2<float>(int, int*, float*);
template void cftfsub<float>(int, float*, const float*);
} // namespace FourierRadix4

namespace
{
bool isPowerOfTwo(unsigned long n)
{
    // n & (n - 1) clears the lowest set bit: 8 & 7 is 0, while 12 & 11 is 8.
    return n != 0 && (n & (n - 1)) == 0;
}
} // namespace

template <typename T>
ComplexFFTSplitRadix<T>::ComplexFFTSplitRadix(unsigned long n)
{
    SetSize(n, true);
    buildTable();
}

template <typename T>
ComplexFFTSplitRadix<T>::~ComplexFFTSplitRadix()
{
}

template <typename T>
void ComplexFFTSplitRadix<T>::SetSize(unsigned long n, bool force)
{
    if (n == size && !force)
        return;
    // Sizes above 2^30 are refused along with non-powers of two. The stored size changes only
    // after every list has been resized.
    if (!isPowerOfTwo(n) || n > (1ul << 30))
        throw Exception(String("FFT size must be a power of two, not ") + n, "VelomDspFFT", __LINE__, true, false);
    tableBuilt = false;
    ResizeVector(bitReversal, n);
    ResizeVector(twiddles, SimdFFT::GetTwiddleCount(n));
    ResizeVector(scratch, n);
    size = n;
}

template <typename T>
void ComplexFFTSplitRadix<T>::buildTable() noexcept
{
    SimdFFT::MakeBitReversal(bitReversal.data(), size);
    SimdFFT::MakeTwiddles(twiddles.data(), size);
    tableBuilt = true;
}

template <typename T>
void ComplexFFTSplitRadix<T>::ifft(Complex<T>* out, const Complex<T>* in) noexcept
{
    if (!tableBuilt)
        buildTable();
    // The casts rely on Complex<float> being stored as two consecutive floats, re then im.
    SimdFFT::Transform(reinterpret_cast<float*>(out), reinterpret_cast<const float*>(in), size, bitReversal.data(),
                       twiddles.data(), 1.0f / static_cast<float>(size), reinterpret_cast<float*>(scratch.data()));
}

template class ComplexFFTSplitRadix<float>;

} // namespace velomdsp
