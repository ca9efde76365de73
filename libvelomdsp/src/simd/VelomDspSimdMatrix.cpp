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

// Few inputs: the outputs outnumber the inputs' samples to reuse, so the inputs' vectors of a
// stretch of NV vectors are loaded once and every output adds them in turn (each output's sum runs
// over the inputs in the same order as in the tiles above, so the bits are the same). Outputs
// never overlap inputs.
template <size_t NI, size_t NV, class D>
HWY_INLINE void mixFewStretch(D d, float* const* out, const unsigned int* outputs, unsigned int numOutputs,
                              size_t k0, size_t frames, const MixContext& c)
{
    const size_t lanes = hn::Lanes(d);
    hn::Vec<D> x[NI][NV];
    hn::Vec<D> k[NV];
    hn::Mask<D> isLast[NV];
    const auto lastIndex = hn::Set(d, static_cast<float>(frames - 1));
    #pragma GCC unroll 4
    for (size_t v = 0; v < NV; ++v)
    {
        k[v] = hn::Iota(d, static_cast<float>(k0 + v * lanes));
        isLast[v] = hn::Eq(k[v], lastIndex);
        #pragma GCC unroll 4
        for (size_t m = 0; m < NI; ++m)
            x[m][v] = hn::LoadU(d, c.in[c.inputs[m]] + c.offset + k0 + v * lanes);
    }
    // Only the stretch's last vector can hold the chunk's last sample.
    const bool hasLast = k0 + NV * lanes == frames;
    for (unsigned int q = 0; q < numOutputs; ++q)
    {
        const size_t j = outputs[q];
        float* o = out[j] + c.offset + k0;
        hn::Vec<D> acc[NV];
        #pragma GCC unroll 4
        for (size_t v = 0; v < NV; ++v)
            acc[v] = hn::LoadU(d, o + v * lanes);
        #pragma GCC unroll 4
        for (size_t m = 0; m < NI; ++m)
        {
            const size_t at = c.inputs[m] * c.stride + j;
            const PairGain g = pairGain(loadGain(c.current[at]), loadGain(c.target[at]), c.ramp);
            if (!g.audible)
                continue;
            if (g.ramps)
            {
                #pragma GCC unroll 4
                for (size_t v = 0; v < NV; ++v)
                    acc[v] = hn::MulAdd(x[m][v], rampGains(d, k[v], g, isLast[v], hasLast && v == NV - 1), acc[v]);
            }
            else
            {
                const auto gain = hn::Set(d, g.start);
                #pragma GCC unroll 4
                for (size_t v = 0; v < NV; ++v)
                    acc[v] = hn::MulAdd(x[m][v], gain, acc[v]);
            }
        }
        #pragma GCC unroll 4
        for (size_t v = 0; v < NV; ++v)
            hn::StoreU(acc[v], d, o + v * lanes);
    }
}

template <size_t NI, class D>
HWY_INLINE size_t mixFew(D d, float* const* out, const unsigned int* outputs, unsigned int numOutputs,
                         size_t frames, const MixContext& c)
{
    const size_t lanes = hn::Lanes(d);
    size_t k = 0;
    for (; k + 4 * lanes <= frames; k += 4 * lanes)
        mixFewStretch<NI, 4>(d, out, outputs, numOutputs, k, frames, c);
    for (; k + lanes <= frames; k += lanes)
        mixFewStretch<NI, 1>(d, out, outputs, numOutputs, k, frames, c);
    return k;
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
    if (numInputs <= 2)
    {
        const size_t done = numInputs == 1 ? mixFew<1>(d, out, outputs, numOutputs, frames, c)
                                           : mixFew<2>(d, out, outputs, numOutputs, frames, c);
        for (unsigned int q = 0; q < numOutputs; ++q)
            for (size_t k = done; k < frames; ++k)
                mixTile1(d1, out[outputs[q]] + offset, outputs[q], k, frames, c);
        return;
    }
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
