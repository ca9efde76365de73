#pragma once

namespace velomdsp
{

/// The butterfly passes of the complex FFT (interleaved re, im), compiled for every vector
/// instruction set and chosen at run time (see SimdTargets).
///
/// The transform of N points (a power of two) runs as: a first pass fused with the bit-reversal
/// permutation (one radix-16 butterfly per 16 points where log2 N is even, radix 8 where it is odd;
/// radix 4 on vectors narrower than 256 bits and for small N), then radix-4 passes (two radix-2
/// stages each, kept in registers), then a radix-2 pass where stages remain; the last pass applies
/// the output scale. The twiddles of every stage from half-length 4 upwards are stored
/// contiguously, real and imaginary parts each duplicated across a complex pair so a vector
/// multiplies complex numbers without shuffling the table.
class SimdFFT
{
public:
    /// Floats of the twiddle table for N points.
    static unsigned long GetTwiddleCount(unsigned long n);
    /// Fills the table for N points with e^(+2 pi i k / (2 L)) per stage of half-length L.
    static void MakeTwiddles(float* w, unsigned long n);
    /// reversed[i] = i with its log2 N bits reversed.
    static void MakeBitReversal(unsigned int* reversed, unsigned long n);
    /// out[j] = scale * sum over k of in[k] e^(+2 pi i j k / N), N >= 1; out may equal in (the
    /// input is then copied to scratch, 2 N floats, first), other overlaps are not allowed.
    /// Allocates nothing.
    static void Transform(float* out, const float* in, unsigned long n, const unsigned int* reversed,
                          const float* twiddles, float scale, float* scratch);
};

} // namespace velomdsp
