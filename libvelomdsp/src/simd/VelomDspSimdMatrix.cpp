#include "simd/VelomDspSimdMatrix.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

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

// A pair's gains as loaded (the bits of current s and target t) and what they ask for. Equal bits
// are the common case, a steady gain, told apart from a silent one with integer operations only;
// every other pair takes pairGain.
enum class PairKind : unsigned
{
    Silent,
    Steady, // the gain is t
    Other,  // ramping, or steady within the tolerance, or silent: see pairGain
};

struct PairBits
{
    uint32_t s;
    uint32_t t;
};

inline PairBits loadPair(const float* current, const float* target, size_t at)
{
    return {std::bit_cast<uint32_t>(loadGain(current[at])), std::bit_cast<uint32_t>(loadGain(target[at]))};
}

inline PairKind kindOf(PairBits p)
{
    constexpr uint32_t kSilentBits = std::bit_cast<uint32_t>(kSilentGain);
    constexpr uint32_t kInfinityBits = 0x7f800000u;
    if (p.s != p.t)
        return PairKind::Other;
    // kSilentGain < |t| <= infinity; a NaN is silent, as in pairGain.
    const uint32_t magnitude = p.t & 0x7fffffffu;
    return magnitude - (kSilentBits + 1) <= kInfinityBits - (kSilentBits + 1) ? PairKind::Steady : PairKind::Silent;
}

inline PairGain pairGain(PairBits p, const ChunkRamp& c)
{
    return pairGain(std::bit_cast<float>(p.s), std::bit_cast<float>(p.t), c);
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
HWY_INLINE V rampGains(D d, V k, float start, float step, float end, M isLast, bool hasLast)
{
    const auto gains = hn::MulAdd(k, hn::Set(d, step), hn::Set(d, start));
    return hasLast ? hn::IfThenElse(isLast, hn::Set(d, end), gains) : gains;
}

template <class D, class V, class M>
HWY_INLINE V rampGains(D d, V k, const PairGain& g, M isLast, bool hasLast)
{
    return rampGains(d, k, g.start, g.step, g.end, isLast, hasLast);
}

template <class D>
HWY_INLINE hn::Vec<D> steadyGain(D d, uint32_t bits)
{
    const hn::RebindToUnsigned<D> du;
    return hn::BitCast(d, hn::Set(du, bits));
}

// NV vectors of samples of one channel, kept in named registers (an array of vectors is kept in
// memory by the compiler once branches sit between its uses).
template <size_t NV, class D>
struct Row;

template <class D>
struct Row<1, D>
{
    hn::Vec<D> v0;
    HWY_INLINE void Load(D d, const float* p) { v0 = hn::LoadU(d, p); }
    HWY_INLINE void Store(D d, float* p) const { hn::StoreU(v0, d, p); }
    HWY_INLINE void Iota(D d, size_t k0) { v0 = hn::Iota(d, static_cast<float>(k0)); }
    HWY_INLINE void AddSteady(D d, const Row& x, uint32_t gainBits)
    {
        v0 = hn::MulAdd(x.v0, steadyGain(d, gainBits), v0);
    }
    HWY_INLINE void AddSteady(D d, const Row& x, float gain) { v0 = hn::MulAdd(x.v0, hn::Set(d, gain), v0); }
    template <class M>
    HWY_INLINE void AddRamp(D d, const Row& x, const Row& k, float start, float step, float end, M isLast,
                            bool hasLast)
    {
        v0 = hn::MulAdd(x.v0, rampGains(d, k.v0, start, step, end, isLast, hasLast), v0);
    }
    // += x g; the only vector holds the chunk's last sample with hasLast.
    template <class M>
    HWY_INLINE void Add(D d, const Row& x, const Row& k, const PairGain& g, M isLast, bool hasLast)
    {
        if (g.ramps)
            v0 = hn::MulAdd(x.v0, rampGains(d, k.v0, g, isLast, hasLast), v0);
        else
            v0 = hn::MulAdd(x.v0, hn::Set(d, g.start), v0);
    }
};

template <class D>
struct Row<4, D>
{
    hn::Vec<D> v0, v1, v2, v3;
    HWY_INLINE void Load(D d, const float* p)
    {
        const size_t n = hn::Lanes(d);
        v0 = hn::LoadU(d, p);
        v1 = hn::LoadU(d, p + n);
        v2 = hn::LoadU(d, p + 2 * n);
        v3 = hn::LoadU(d, p + 3 * n);
    }
    HWY_INLINE void Store(D d, float* p) const
    {
        const size_t n = hn::Lanes(d);
        hn::StoreU(v0, d, p);
        hn::StoreU(v1, d, p + n);
        hn::StoreU(v2, d, p + 2 * n);
        hn::StoreU(v3, d, p + 3 * n);
    }
    HWY_INLINE void Iota(D d, size_t k0)
    {
        const auto n = hn::Set(d, static_cast<float>(hn::Lanes(d)));
        v0 = hn::Iota(d, static_cast<float>(k0));
        v1 = hn::Add(v0, n);
        v2 = hn::Add(v1, n);
        v3 = hn::Add(v2, n);
    }
    HWY_INLINE void AddSteady(D d, const Row& x, uint32_t gainBits) { addSteady(d, x, steadyGain(d, gainBits)); }
    HWY_INLINE void AddSteady(D d, const Row& x, float gain) { addSteady(d, x, hn::Set(d, gain)); }
    HWY_INLINE void addSteady(D, const Row& x, hn::Vec<D> gain)
    {
        v0 = hn::MulAdd(x.v0, gain, v0);
        v1 = hn::MulAdd(x.v1, gain, v1);
        v2 = hn::MulAdd(x.v2, gain, v2);
        v3 = hn::MulAdd(x.v3, gain, v3);
    }
    template <class M>
    HWY_INLINE void AddRamp(D d, const Row& x, const Row& k, float start, float step, float end, M isLast,
                            bool hasLast)
    {
        const auto stepV = hn::Set(d, step);
        const auto startV = hn::Set(d, start);
        v0 = hn::MulAdd(x.v0, hn::MulAdd(k.v0, stepV, startV), v0);
        v1 = hn::MulAdd(x.v1, hn::MulAdd(k.v1, stepV, startV), v1);
        v2 = hn::MulAdd(x.v2, hn::MulAdd(k.v2, stepV, startV), v2);
        v3 = hn::MulAdd(x.v3, rampGains(d, k.v3, start, step, end, isLast, hasLast), v3);
    }
    // += x g; only the fourth vector can hold the chunk's last sample (hasLast).
    template <class M>
    HWY_INLINE void Add(D d, const Row& x, const Row& k, const PairGain& g, M isLast, bool hasLast)
    {
        if (g.ramps)
        {
            const auto step = hn::Set(d, g.step);
            const auto start = hn::Set(d, g.start);
            v0 = hn::MulAdd(x.v0, hn::MulAdd(k.v0, step, start), v0);
            v1 = hn::MulAdd(x.v1, hn::MulAdd(k.v1, step, start), v1);
            v2 = hn::MulAdd(x.v2, hn::MulAdd(k.v2, step, start), v2);
            v3 = hn::MulAdd(x.v3, rampGains(d, k.v3, g, isLast, hasLast), v3);
        }
        else
        {
            const auto gain = hn::Set(d, g.start);
            v0 = hn::MulAdd(x.v0, gain, v0);
            v1 = hn::MulAdd(x.v1, gain, v1);
            v2 = hn::MulAdd(x.v2, gain, v2);
            v3 = hn::MulAdd(x.v3, gain, v3);
        }
    }
};

// acc += x g for a pair of the given kind.
template <size_t NV, class D, class M>
HWY_INLINE void addPair(D d, Row<NV, D>& acc, const Row<NV, D>& x, const Row<NV, D>& k, PairBits p, PairKind kind,
                        M isLast, bool hasLast, const ChunkRamp& ramp)
{
    if (kind == PairKind::Steady)
        acc.AddSteady(d, x, p.t);
    else if (kind == PairKind::Other)
    {
        const PairGain g = pairGain(p, ramp);
        if (g.audible)
            acc.Add(d, x, k, g, isLast, hasLast);
    }
}

template <size_t NV, class D>
HWY_INLINE hn::Mask<D> lastMask(D d, const Row<NV, D>& k, size_t frames)
{
    const auto last = hn::Set(d, static_cast<float>(frames - 1));
    if constexpr (NV == 1)
        return hn::Eq(k.v0, last);
    else
        return hn::Eq(k.v3, last);
}

// The gains of a block of up to kWide outputs from a batch of up to kBatch inputs are loaded once
// for a stretch of samples (BlockGains, about 12 KB on the stack); with kVectorKinds inputs or
// more, their kinds and ramps are worked out a vector of outputs at a time.
constexpr size_t kWide = 16;
constexpr size_t kBatch = 64;
constexpr size_t kShortChunk = 8; // vectors: one or two inputs read their gains inline up to this
constexpr unsigned int kVectorKinds = 8; // inputs from which the kinds are found with vectors

// Per input of the batch and output of the block: the steady gain or the ramp's gain at the
// chunk's last sample, the ramp's gain at the first sample and its step; and per input a bit per
// output for the steady pairs that are heard and one for the ramps (the others add nothing).
struct BlockGains
{
    alignas(64) float gain[kBatch][kWide];
    alignas(64) float start[kBatch][kWide];
    alignas(64) float step[kBatch][kWide];
    uint32_t steady[kBatch];
    uint32_t ramps[kBatch];
};

template <class M, class DF>
HWY_INLINE uint32_t maskBits(DF df, M mask)
{
    uint8_t bytes[8] = {};
    hn::StoreMaskBits(df, mask, bytes);
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8;
}

// Loads the gains of inputs m0 .. m1 to the count outputs listed (each gain read once); returns,
// per output, whether any of its pairs is heard. The ramps are worked out as pairGain does, with
// the same operations in the same order.
HWY_INLINE uint32_t loadBlockGains(BlockGains& g, const unsigned int* outputs, size_t count, unsigned int m0,
                                   unsigned int m1, const MixContext& c)
{
    // A few inputs: pair by pair, as the gains are read (a vector load right after the scalar
    // stores it covers would wait for them to reach the cache).
    if (m1 - m0 < kVectorKinds)
    {
        uint32_t any = 0;
        for (unsigned int m = m0; m < m1; ++m)
        {
            const size_t row = static_cast<size_t>(c.inputs[m]) * c.stride;
            uint32_t steady = 0, ramps = 0;
            for (size_t u = 0; u < count; ++u)
            {
                const PairBits bits = loadPair(c.current, c.target, row + outputs[u]);
                const PairKind kind = kindOf(bits);
                if (kind == PairKind::Steady)
                {
                    g.gain[m - m0][u] = std::bit_cast<float>(bits.t);
                    steady |= 1u << u;
                }
                else if (kind == PairKind::Other)
                {
                    const PairGain p = pairGain(bits, c.ramp);
                    g.gain[m - m0][u] = p.end;
                    g.start[m - m0][u] = p.start;
                    g.step[m - m0][u] = p.step;
                    steady |= static_cast<uint32_t>(p.audible && !p.ramps) << u;
                    ramps |= static_cast<uint32_t>(p.ramps) << u;
                }
            }
            g.steady[m - m0] = steady;
            g.ramps[m - m0] = ramps;
            any |= steady | ramps;
        }
        return any;
    }
    // Many: all copies first (current into start, target into gain), then the kinds and ramps,
    // a vector at a time.
    for (unsigned int m = m0; m < m1; ++m)
    {
        const size_t row = static_cast<size_t>(c.inputs[m]) * c.stride;
        float* s = g.start[m - m0];
        float* t = g.gain[m - m0];
        size_t u = 0;
        for (; u < count; ++u)
        {
            s[u] = loadGain(c.current[row + outputs[u]]);
            t[u] = loadGain(c.target[row + outputs[u]]);
        }
        for (; u < kWide; ++u)
            s[u] = t[u] = 0.0f;
    }
    const hn::CappedTag<float, kWide> df;
    const size_t lanes = hn::Lanes(df);
    const auto tolerance = hn::Set(df, kSteadyTolerance);
    const auto silent = hn::Set(df, kSilentGain);
    const auto inverse = hn::Set(df, c.ramp.inverse);
    const auto position = hn::Set(df, c.ramp.position);
    const auto stepScale = hn::Set(df, c.ramp.stepScale);
    const auto endPosition = hn::Set(df, c.ramp.position + c.ramp.frames);
    uint32_t any = 0;
    for (unsigned int m = m0; m < m1; ++m)
    {
        float* start = g.start[m - m0];
        float* gain = g.gain[m - m0];
        float* step = g.step[m - m0];
        uint32_t steady = 0, ramps = 0;
        for (size_t v = 0; v < kWide; v += lanes)
        {
            const auto s = hn::Load(df, start + v);
            const auto t = hn::Load(df, gain + v);
            const auto difference = hn::Sub(t, s);
            const auto ramp = hn::Gt(hn::Abs(difference), tolerance);
            const auto heard = hn::Gt(hn::Abs(t), silent);
            const auto d = hn::Mul(difference, inverse);
            hn::Store(hn::Add(hn::Mul(position, d), s), df, start + v);
            hn::Store(hn::Mul(stepScale, d), df, step + v);
            hn::Store(hn::IfThenElse(ramp, hn::Add(hn::Mul(endPosition, d), s), t), df, gain + v);
            steady |= maskBits(df, hn::AndNot(ramp, heard)) << v;
            ramps |= maskBits(df, ramp) << v;
        }
        g.steady[m - m0] = steady;
        g.ramps[m - m0] = ramps;
        any |= steady | ramps;
    }
    return any;
}

// A tile of G (1 or 4) outputs (the block's outputs u0 on) by NV vectors from sample k0 on,
// summed over a batch of inputs in turn: each input vector is loaded once for the G outputs, and
// the outputs stay in registers across the inputs. Every output adds its pairs in the order of the
// input list, one multiply-add each, whatever the tile, so the sums are the same bits for any
// tile and any list of outputs.
template <size_t G, size_t NV, class D>
HWY_INLINE void mixTile(D d, float* const* o, size_t k0, size_t frames, const BlockGains& g, size_t u0,
                        unsigned int m0, unsigned int m1, const MixContext& c)
{
    static_assert(G == 1 || G == 4, "tiles of one or four outputs");
    constexpr uint32_t kAll = G == 4 ? 0xfu : 0x1u;
    Row<NV, D> k, a0, a1, a2, a3;
    k.Iota(d, k0);
    a0.Load(d, o[0] + k0);
    if constexpr (G == 4)
    {
        a1.Load(d, o[1] + k0);
        a2.Load(d, o[2] + k0);
        a3.Load(d, o[3] + k0);
    }
    const bool hasLast = k0 + NV * hn::Lanes(d) == frames;
    const auto isLast = lastMask(d, k, frames);
    for (unsigned int m = m0; m < m1; ++m)
    {
        const uint32_t steady = (g.steady[m - m0] >> u0) & kAll;
        const uint32_t ramps = (g.ramps[m - m0] >> u0) & kAll;
        if ((steady | ramps) == 0)
            continue;
        const float* gain = g.gain[m - m0] + u0;
        Row<NV, D> x;
        x.Load(d, c.in[c.inputs[m]] + c.offset + k0);
        if (steady == kAll)
        {
            a0.AddSteady(d, x, gain[0]);
            if constexpr (G == 4)
            {
                a1.AddSteady(d, x, gain[1]);
                a2.AddSteady(d, x, gain[2]);
                a3.AddSteady(d, x, gain[3]);
            }
            continue;
        }
        const float* start = g.start[m - m0] + u0;
        const float* step = g.step[m - m0] + u0;
        const auto add = [&](Row<NV, D>& a, size_t u) {
            if ((steady >> u) & 1u)
                a.AddSteady(d, x, gain[u]);
            else if ((ramps >> u) & 1u)
                a.AddRamp(d, x, k, start[u], step[u], gain[u], isLast, hasLast);
        };
        add(a0, 0);
        if constexpr (G == 4)
        {
            add(a1, 1);
            add(a2, 2);
            add(a3, 3);
        }
    }
    a0.Store(d, o[0] + k0);
    if constexpr (G == 4)
    {
        a1.Store(d, o[1] + k0);
        a2.Store(d, o[2] + k0);
        a3.Store(d, o[3] + k0);
    }
}

// G outputs (the block's outputs u0 on) over samples k0 .. k1 (k1 is the chunk's end or a
// multiple of NV vectors from k0).
template <size_t G, size_t NV, class D>
HWY_INLINE void mixGroup(D d, float* const* out, const unsigned int* outputs, size_t u0, size_t k0, size_t k1,
                         size_t frames, const BlockGains& g, unsigned int m0, unsigned int m1, const MixContext& c)
{
    const hn::CappedTag<float, 1> d1;
    float* o[G];
    for (size_t u = 0; u < G; ++u)
        o[u] = out[outputs[u0 + u]] + c.offset;
    const size_t lanes = hn::Lanes(d);
    size_t k = k0;
    for (; k + NV * lanes <= k1; k += NV * lanes)
        mixTile<G, NV>(d, o, k, frames, g, u0, m0, m1, c);
    for (; k + lanes <= k1; k += lanes)
        mixTile<G, 1>(d, o, k, frames, g, u0, m0, m1, c);
    for (; k < k1; ++k)
        mixTile<G, 1>(d1, o, k, frames, g, u0, m0, m1, c);
}

// Many inputs: the chunk is cut into stretches whose input samples (up to 64 KB) stay in the
// second-level cache, close to the core, while every output runs over them, in blocks of kWide
// outputs whose gains are loaded once per stretch and batch of inputs, and tiles of four outputs
// within. Longer stretches spread the gains' loading over more tiles; shorter ones would keep the
// inputs in the first-level cache, which pays less here.
template <size_t NV, class D>
HWY_INLINE void mixMany(D d, float* const* out, const unsigned int* outputs, unsigned int numOutputs,
                        size_t frames, const MixContext& c)
{
    constexpr size_t kCacheBytes = 64 * 1024;
    const size_t tile = NV * hn::Lanes(d);
    const size_t fit = kCacheBytes / (sizeof(float) * c.numInputs) / tile * tile;
    const size_t stretch = fit > tile ? fit : tile;
    BlockGains g;
    for (size_t k0 = 0; k0 < frames; k0 += stretch)
    {
        const size_t k1 = frames - k0 > stretch ? k0 + stretch : frames;
        for (unsigned int q = 0; q < numOutputs; q += kWide)
        {
            const size_t count = numOutputs - q > kWide ? kWide : numOutputs - q;
            for (unsigned int m0 = 0; m0 < c.numInputs; m0 += kBatch)
            {
                const unsigned int m1 =
                    c.numInputs - m0 > kBatch ? m0 + static_cast<unsigned int>(kBatch) : c.numInputs;
                const uint32_t any = loadBlockGains(g, outputs + q, count, m0, m1, c);
                size_t u = 0;
                for (; u + 4 <= count; u += 4)
                    if ((any >> u) & 0xfu)
                        mixGroup<4, NV>(d, out, outputs + q, u, k0, k1, frames, g, m0, m1, c);
                for (; u < count; ++u)
                    if ((any >> u) & 1u)
                        mixGroup<1, NV>(d, out, outputs + q, u, k0, k1, frames, g, m0, m1, c);
            }
        }
    }
}

// Few inputs: the outputs outnumber the inputs' samples to reuse, so the inputs' vectors of a
// stretch of NV vectors are loaded once and every output of the block that hears them adds them
// in turn (each output's sum runs over the inputs in the same order as in the tiles above, so the
// bits are the same). Outputs never overlap inputs.
template <size_t NI, size_t NV, class D>
HWY_INLINE void mixFewStretch(D d, float* const* out, const unsigned int* outputs, size_t k0, size_t frames,
                              const BlockGains& g, uint32_t heard, const MixContext& c)
{
    static_assert(NI == 1 || NI == 2, "one or two inputs");
    Row<NV, D> k, x0, x1;
    k.Iota(d, k0);
    x0.Load(d, c.in[c.inputs[0]] + c.offset + k0);
    if constexpr (NI == 2)
        x1.Load(d, c.in[c.inputs[1]] + c.offset + k0);
    const auto isLast = lastMask(d, k, frames);
    const bool hasLast = k0 + NV * hn::Lanes(d) == frames;
    const auto add = [&](Row<NV, D>& acc, const Row<NV, D>& x, size_t m, size_t u) {
        if ((g.steady[m] >> u) & 1u)
            acc.AddSteady(d, x, g.gain[m][u]);
        else if ((g.ramps[m] >> u) & 1u)
            acc.AddRamp(d, x, k, g.start[m][u], g.step[m][u], g.gain[m][u], isLast, hasLast);
    };
    for (; heard != 0; heard &= heard - 1)
    {
        const size_t u = static_cast<size_t>(__builtin_ctz(heard));
        float* o = out[outputs[u]] + c.offset + k0;
        Row<NV, D> acc;
        acc.Load(d, o);
        add(acc, x0, 0, u);
        if constexpr (NI == 2)
            add(acc, x1, 1, u);
        acc.Store(d, o);
    }
}

// Blocks of kWide outputs, their gains loaded once for the chunk; in each, stretches of 4 vectors,
// then of 1, then single samples.
template <size_t NI, class D>
HWY_INLINE void mixFew(D d, float* const* out, const unsigned int* outputs, unsigned int numOutputs,
                       size_t frames, const MixContext& c)
{
    const hn::CappedTag<float, 1> d1;
    const size_t lanes = hn::Lanes(d);
    BlockGains g;
    for (unsigned int q = 0; q < numOutputs; q += kWide)
    {
        const size_t count = numOutputs - q > kWide ? kWide : numOutputs - q;
        const uint32_t heard = loadBlockGains(g, outputs + q, count, 0, NI, c);
        if (heard == 0)
            continue;
        size_t k = 0;
        for (; k + 4 * lanes <= frames; k += 4 * lanes)
            mixFewStretch<NI, 4>(d, out, outputs + q, k, frames, g, heard, c);
        for (; k + lanes <= frames; k += lanes)
            mixFewStretch<NI, 1>(d, out, outputs + q, k, frames, g, heard, c);
        for (; k < frames; ++k)
            mixFewStretch<NI, 1>(d1, out, outputs + q, k, frames, g, heard, c);
    }
}

// Few inputs over a short chunk: as mixFewStretch below, with each output's gains read as it
// comes (a block's gains loaded ahead do not pay for a stretch or two).
template <size_t NI, size_t NV, class D>
HWY_INLINE void mixFewInlineStretch(D d, float* const* out, const unsigned int* outputs, unsigned int numOutputs,
                              size_t k0, size_t frames, const MixContext& c)
{
    static_assert(NI == 1 || NI == 2, "one or two inputs");
    Row<NV, D> k, x0, x1;
    k.Iota(d, k0);
    const size_t i0 = c.inputs[0];
    const size_t i1 = NI == 2 ? c.inputs[1] : 0;
    x0.Load(d, c.in[i0] + c.offset + k0);
    if constexpr (NI == 2)
        x1.Load(d, c.in[i1] + c.offset + k0);
    const auto isLast = lastMask(d, k, frames);
    const bool hasLast = k0 + NV * hn::Lanes(d) == frames;
    for (unsigned int q = 0; q < numOutputs; ++q)
    {
        const size_t j = outputs[q];
        const PairBits p0 = loadPair(c.current, c.target, i0 * c.stride + j);
        const PairKind q0 = kindOf(p0);
        PairBits p1{};
        PairKind q1 = PairKind::Silent;
        if constexpr (NI == 2)
        {
            p1 = loadPair(c.current, c.target, i1 * c.stride + j);
            q1 = kindOf(p1);
        }
        if ((static_cast<unsigned>(q0) | static_cast<unsigned>(q1)) == 0)
            continue;
        float* o = out[j] + c.offset + k0;
        Row<NV, D> acc;
        acc.Load(d, o);
        addPair(d, acc, x0, k, p0, q0, isLast, hasLast, c.ramp);
        if constexpr (NI == 2)
            addPair(d, acc, x1, k, p1, q1, isLast, hasLast, c.ramp);
        acc.Store(d, o);
    }
}

// Stretches of 4 vectors, then of 1; returns the samples done.
template <size_t NI, class D>
HWY_INLINE size_t mixFewInline(D d, float* const* out, const unsigned int* outputs, unsigned int numOutputs,
                         size_t frames, const MixContext& c)
{
    const size_t lanes = hn::Lanes(d);
    size_t k = 0;
    for (; k + 4 * lanes <= frames; k += 4 * lanes)
        mixFewInlineStretch<NI, 4>(d, out, outputs, numOutputs, k, frames, c);
    for (; k + lanes <= frames; k += lanes)
        mixFewInlineStretch<NI, 1>(d, out, outputs, numOutputs, k, frames, c);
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
    if (numInputs <= 2 && frames <= kShortChunk * hn::Lanes(d))
    {
        const hn::CappedTag<float, 1> d1;
        const size_t done = numInputs == 1 ? mixFewInline<1>(d, out, outputs, numOutputs, frames, c)
                                           : mixFewInline<2>(d, out, outputs, numOutputs, frames, c);
        for (size_t k = done; k < frames; ++k)
            numInputs == 1 ? mixFewInlineStretch<1, 1>(d1, out, outputs, numOutputs, k, frames, c)
                           : mixFewInlineStretch<2, 1>(d1, out, outputs, numOutputs, k, frames, c);
    }
    else if (numInputs == 1)
        mixFew<1>(d, out, outputs, numOutputs, frames, c);
    else if (numInputs == 2)
        mixFew<2>(d, out, outputs, numOutputs, frames, c);
    else
        mixMany<4>(d, out, outputs, numOutputs, frames, c);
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
