#pragma once

namespace velomdsp
{

/// Banks of biquad cascades, several channels side by side in vector lanes, compiled for every
/// vector instruction set and chosen at run time (see SimdTargets).
///
/// Every channel is a cascade of the same number of sections in the layout of BiquadCascade:
/// per section the running coefficients b1/b0, b2/b0, -a1, -a2 and the state x1, x2, y1, y2;
/// the input is scaled by the channel's gain first. Each lane computes exactly the operations of
/// the one-channel loop in the same order (no fused multiply-adds), so the results are the same
/// bits as processing the channels one after another.
class SimdBiquad
{
public:
    /// n samples of channels cascades of sections each: in[c] through the
    /// cascade of coefficients[c] (4 x sections floats) and states[c] (4 x sections floats,
    /// updated) into out[c], scaled by gains[c] on the way in (a gain of 1 leaves the input as it
    /// is). Channels run in groups of the vector's lanes (at most 16), each group a chunk of
    /// samples at a time. out[c] may be in[j] for j <= c (the same buffers, as when the channels
    /// are processed one after another); no other overlap. Allocates nothing.
    static void ProcessBank(float* const* out, const float* const* in, unsigned long n, unsigned int channels,
                            unsigned int sections, const float* const* coefficients, float* const* states,
                            const float* gains);

    /// The double shelf's one section (HLShelf) for the channels list[0 .. count - 1]: channel c
    /// runs in[c] through sections[5c .. 5c + 4] (b0, b1, b2, a1, a2) from the state
    /// states[4c .. 4c + 3] (x1, x2, y1, y2, updated) into out[c], each output sample multiplied
    /// by gains[c] (the state keeps the unscaled output). The same operations in the same order
    /// as HLShelf's own loop, so the same bits. out[c] may be in[c]; no other overlap.
    /// Allocates nothing.
    static void ProcessShelfBank(float* const* out, const float* const* in, unsigned long n,
                                 const unsigned int* list, unsigned int count, const float* sections, float* states,
                                 const float* gains);
};

} // namespace velomdsp
