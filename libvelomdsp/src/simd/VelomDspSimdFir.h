#pragma once

namespace velomdsp
{

/// Time-domain FIR kernels, compiled for every vector instruction set and chosen at run time
/// (see SimdTargets). Sums run in vector lanes with fused multiply-adds, so results may differ
/// from a sequential sum by float rounding.
class SimdFir
{
public:
    /// sum over k < n of h[k] * newest[-k].
    static float ReverseDot(const float* h, const float* newest, unsigned long n);
    /// Samples a call works on at a time (the scratch holds them after the history), and the
    /// room after them that the last vectors of a stretch may read.
    static constexpr unsigned long kChunk = 256;
    static constexpr unsigned long kPadding = 64;
    /// Floats of scratch Process needs for a filter of length taps.
    static constexpr unsigned long ScratchSize(unsigned int length) { return length - 1 + kChunk + kPadding; }
    /// n samples of a direct-form FIR over a circular history of length samples, the newest
    /// input weighted by h[0]: each input is written at position, which then moves on by one
    /// (wrapping), and the output is the convolution over the history. Every output sums its
    /// taps in order, one multiply-add each, so the result does not depend on how a signal is cut
    /// into calls. out may equal in; scratch holds ScratchSize(length) floats.
    static void Process(float* out, const float* in, unsigned long n, const float* h, float* history,
                        unsigned int length, unsigned int& position, float* scratch);
};

} // namespace velomdsp
