#include "simd/VelomDspSimdMatrix.h"

#include <atomic>
#include <cmath>
#include <cstddef>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/VelomDspSimdMatrix.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef VELOMDSP_SIMD_MATRIX_ONCE
#define VELOMDSP_SIMD_MATRIX_ONCE
namespace velomdsp
{
namespace
{
constexpr float kSteadyTolerance = 0.000001f;
constexpr float kSilentGain = 0.0001f;

// Gains are written on control threads while the audio thread reads them (a plain load on the
// processors this runs on).
inline float loadGain(const float& g)
{
    return std::atomic_ref<float>(const_cast<float&>(g)).load(std::memory_order_relaxed);
}

// The gain of one pair over the chunk: constant (step 0) or a ramp; none when silent.
struct PairGain
{
    float start; // at the chunk's first sample
    float step;  // per sample, for every sample but the last
    float end;   // at the last sample
    bool ramps;
    bool audible;
};

struct ChunkRamp
{
    float position;
    float inverse;
    float frames;        // e
    float stepScale;     // e / (e - 1), 0 for a chunk of one sample
};

inline PairGain pairGain(float s, float t, const ChunkRamp& c)
{
    if (std::fabs(t - s) > kSteadyTolerance)
    {
        const float d = (t - s) * c.inverse;
        return {c.position * d + s, c.stepScale * d, (c.position + c.frames) * d + s, true, true};
    }
    return {t, 0.0f, t, false, std::fabs(t) > kSilentGain};
}
} // namespace
} // namespace velomdsp
#endif

HWY_BEFORE_NAMESPACE();
namespace velomdsp
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

struct MixContext
{
    const float* const* in;
    const unsigned int* inputs;
    unsigned int numInputs;
    const float* current;
    const float* target;
    size_t stride;
    size_t offset;
    ChunkRamp ramp;
};

// The ramp gains of one vector: start + k step, and the end gain at the chunk's last sample.
template <class D, class V, class M>
HWY_INLINE V rampGains(D d, V k, const PairGain& g, M isLast, bool hasLast)
{
    const auto gains = hn::MulAdd(k, hn::Set(d, g.step), hn::Set(d, g.start));
    return hasLast ? hn::IfThenElse(isLast, hn::Set(d, g.end), gains) : gains;
}

// Four vectors of output j from sample k0 on: every pair's gain is read once for the tile.
template <class D>
HWY_INLINE void mixTile4(D d, float* o, size_t j, size_t k0, size_t frames, const MixContext& c)
{
    const size_t lanes = hn::Lanes(d);
    auto acc0 = hn::LoadU(d, o + k0);
    auto acc1 = hn::LoadU(d, o + k0 + lanes);
    auto acc2 = hn::LoadU(d, o + k0 + 2 * lanes);
    auto acc3 = hn::LoadU(d, o + k0 + 3 * lanes);
    const auto lanesStep = hn::Set(d, static_cast<float>(lanes));
    const auto k0v = hn::Iota(d, static_cast<float>(k0));
    const auto k1v = hn::Add(k0v, lanesStep);
    const auto k2v = hn::Add(k1v, lanesStep);
    const auto k3v = hn::Add(k2v, lanesStep);
    const bool hasLast = k0 + 4 * lanes == frames;
    const auto lastIndex = hn::Set(d, static_cast<float>(frames - 1));
    const auto isLast = hn::Eq(k3v, lastIndex); // only the fourth vector can hold the last sample
    for (unsigned int m = 0; m < c.numInputs; ++m)
    {
        const size_t i = c.inputs[m];
        const size_t at = i * c.stride + j;
        const PairGain g = pairGain(loadGain(c.current[at]), loadGain(c.target[at]), c.ramp);
        if (!g.audible)
            continue;
        const float* x = c.in[i] + c.offset + k0;
        if (g.ramps)
        {
            const auto step = hn::Set(d, g.step);
            const auto start = hn::Set(d, g.start);
            acc0 = hn::MulAdd(hn::LoadU(d, x), hn::MulAdd(k0v, step, start), acc0);
            acc1 = hn::MulAdd(hn::LoadU(d, x + lanes), hn::MulAdd(k1v, step, start), acc1);
            acc2 = hn::MulAdd(hn::LoadU(d, x + 2 * lanes), hn::MulAdd(k2v, step, start), acc2);
            acc3 = hn::MulAdd(hn::LoadU(d, x + 3 * lanes), rampGains(d, k3v, g, isLast, hasLast), acc3);
        }
        else
        {
            const auto gain = hn::Set(d, g.start);
            acc0 = hn::MulAdd(hn::LoadU(d, x), gain, acc0);
            acc1 = hn::MulAdd(hn::LoadU(d, x + lanes), gain, acc1);
            acc2 = hn::MulAdd(hn::LoadU(d, x + 2 * lanes), gain, acc2);
            acc3 = hn::MulAdd(hn::LoadU(d, x + 3 * lanes), gain, acc3);
        }
    }
    hn::StoreU(acc0, d, o + k0);
    hn::StoreU(acc1, d, o + k0 + lanes);
    hn::StoreU(acc2, d, o + k0 + 2 * lanes);
    hn::StoreU(acc3, d, o + k0 + 3 * lanes);
}

// One vector (or one lane) of output j from sample k0 on.
template <class D>
HWY_INLINE void mixTile1(D d, float* o, size_t j, size_t k0, size_t frames, const MixContext& c)
{
    auto acc = hn::LoadU(d, o + k0);
    const auto k = hn::Iota(d, static_cast<float>(k0));
    const bool hasLast = k0 + hn::Lanes(d) == frames;
    const auto isLast = hn::Eq(k, hn::Set(d, static_cast<float>(frames - 1)));
    for (unsigned int m = 0; m < c.numInputs; ++m)
    {
        const size_t i = c.inputs[m];
        const size_t at = i * c.stride + j;
        const PairGain g = pairGain(loadGain(c.current[at]), loadGain(c.target[at]), c.ramp);
        if (!g.audible)
            continue;
        const auto x = hn::LoadU(d, c.in[i] + c.offset + k0);
        if (g.ramps)
            acc = hn::MulAdd(x, rampGains(d, k, g, isLast, hasLast), acc);
        else
            acc = hn::MulAdd(x, hn::Set(d, g.start), acc);
    }
    hn::StoreU(acc, d, o + k0);
}

void mixAdding(float* const* out, const unsigned int* outputs, unsigned int numOutputs, const float* const* in,
               const unsigned int* inputs, unsigned int numInputs, const float* current, const float* target,
               size_t stride, size_t offset, size_t frames, float position, float inverse)
{
    if (frames == 0 || numInputs == 0)
        return;
    const float e = static_cast<float>(frames);
    const MixContext c{in, inputs, numInputs, current, target, stride, offset,
                       ChunkRamp{position, inverse, e, frames > 1 ? e / static_cast<float>(frames - 1) : 0.0f}};
    const hn::ScalableTag<float> d;
    const hn::CappedTag<float, 1> d1;
    const size_t lanes = hn::Lanes(d);
    for (unsigned int q = 0; q < numOutputs; ++q)
    {
        const size_t j = outputs[q];
        float* o = out[j] + offset;
        size_t k = 0;
        for (; k + 4 * lanes <= frames; k += 4 * lanes)
            mixTile4(d, o, j, k, frames, c);
        for (; k + lanes <= frames; k += lanes)
            mixTile1(d, o, j, k, frames, c);
        for (; k < frames; ++k)
            mixTile1(d1, o, j, k, frames, c);
    }
}
} // namespace HWY_NAMESPACE
} // namespace velomdsp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velomdsp
{
HWY_EXPORT(mixAdding);

const float SimdMatrix::SteadyTolerance = kSteadyTolerance;
const float SimdMatrix::SilentGain = kSilentGain;

void SimdMatrix::MixAdding(float* const* out, const unsigned int* outputs, unsigned int numOutputs,
                           const float* const* in, const unsigned int* inputs, unsigned int numInputs,
                           const float* current, const float* target, unsigned long stride, unsigned long offset,
                           const Chunk& chunk)
{
    HWY_DYNAMIC_DISPATCH(mixAdding)(out, outputs, numOutputs, in, inputs, numInputs, current, target, stride, offset,
                                    chunk.frames, chunk.position, chunk.inverse);
}

} // namespace velomdsp
#endif
