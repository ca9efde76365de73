#pragma once

namespace velomdsp
{

/// The mixing kernel of the gain matrices, compiled for every vector instruction set and chosen
/// at run time (see SimdTargets).
///
/// One call mixes a chunk of samples of every listed input into every listed output. Gains are
/// read straight from the matrices' row-major arrays (current and target, element i x stride +
/// j) with relaxed loads, since control threads may write them: each pair's once per stretch of
/// samples (a whole short chunk), and the values read are the ones applied over it.
/// Per pair: a gain moving by more than the steady tolerance ramps over the chunk; otherwise a
/// gain above the silent threshold in magnitude adds at a constant level; others add nothing.
/// Each output adds its pairs in the order of the input list, one multiply-add each, so an output
/// comes out the same bits whichever other outputs are listed with it.
class SimdMatrix
{
public:
    /// |target - current| at or below: the pair does not ramp.
    static const float SteadyTolerance;
    /// |gain| at or below: the pair adds nothing.
    static const float SilentGain;

    /// Where a chunk of e samples lies in a ramp period: gains move from current s to target t
    /// by (t - s) x inverse per sample. Within the chunk the gain at sample k < e - 1 is
    /// g0 + k x (e / (e - 1)) x d with g0 the gain at position, and the last sample takes the
    /// gain at position + e, so a chunk ends exactly where the next one starts.
    struct Chunk
    {
        unsigned long frames; // e
        float position;       // the period position of the chunk's first sample
        float inverse;        // 1 / period length
    };

    /// out[j][offset + k] += gain(i, j, k) x in[i][offset + k] for every listed i and j.
    static void MixAdding(float* const* out, const unsigned int* outputs, unsigned int numOutputs,
                          const float* const* in, const unsigned int* inputs, unsigned int numInputs,
                          const float* current, const float* target, unsigned long stride, unsigned long offset,
                          const Chunk& chunk);
};

} // namespace velomdsp
