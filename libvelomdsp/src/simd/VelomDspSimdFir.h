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
    /// n samples of a direct-form FIR over a circular history of length samples, the newest
    /// input weighted by h[0]: each input is written at position, which then moves on by one
    /// (wrapping), and the output is the convolution over the history. out may equal in.
    static void Process(float* out, const float* in, unsigned long n, const float* h, float* history,
                        unsigned int length, unsigned int& position);
};

} // namespace velomdsp
