#pragma once

namespace velomdsp
{

/// The natural-order (Sylvester) fast Hadamard transform of a few channels as one pass over the
/// samples: every channel of a stretch of samples is loaded into vector registers, goes through
/// all the butterflies there and is stored once, instead of one pass over whole buffers per
/// butterfly. Compiled for every vector instruction set and chosen at run time (see SimdTargets).
/// Each output is the same sequence of sums and differences as the buffer-wise transform
/// (FastHadamardTransform), so the results are the same bits. Nothing allocates or throws.
class SimdHadamard
{
public:
    /// The most channels one call takes.
    static constexpr unsigned int MaxChannels = 16;

    /// True when Transform takes groups transforms of size channels each: size 2, 4, 8 or 16
    /// and at most MaxChannels channels in all.
    static bool Handles(unsigned int size, unsigned int groups);

    /// groups transforms side by side, channels g x size .. (g + 1) x size - 1 of in for group g,
    /// over n samples; mixed channel m, multiplied by gain (exactly 1: not multiplied), is written
    /// to to[m]. The to and in lists may name the same buffers (in place); otherwise buffers do
    /// not overlap. Only for what Handles accepts.
    static void Transform(float* const* to, const float* const* in, unsigned int size, unsigned int groups, float gain,
                          unsigned long n);
};

} // namespace velomdsp
