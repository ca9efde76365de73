#pragma once

namespace velomdsp
{

/// Delay-line reads at a delay per sample, a vector of outputs at a time, compiled for every
/// vector instruction set and chosen at run time (see SimdTargets). Each lane computes exactly
/// the operations of Delay's one-sample read in the same order (no fused multiply-adds), so the
/// outputs are the same bits.
class SimdDelay
{
public:
    /// The ring as Delay reads it: s is its first sample, with one guard sample before it and two
    /// after it copying the other end; wrap is its length - 1 (a power of two less one); write
    /// the write position; newest the newest written sample relative to it; largest the longest
    /// delay read.
    struct Ring
    {
        const float* s;
        long wrap;
        long write;
        long newest;
        float largest;
    };

    /// out[i] for i from 0 on: the ring read at position offset + i - delays[i] in interpolation
    /// mode (0 nearest; 1 linear; 2, 5, 6, 7, 8 the four-point forms), whole vectors of outputs
    /// while every tap of the vector lies at or before the newest sample. Returns how many outputs
    /// it wrote (the caller reads the rest one at a time); 0 for any other mode.
    static unsigned long ReadPerSample(int mode, float* out, const float* delays, unsigned long n,
                                       unsigned long offset, const Ring& ring);
};

} // namespace velomdsp
