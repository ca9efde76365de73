#include "simd/VelomDspSimdFir.h"

#include <cstddef>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/VelomDspSimdFir.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace velomdsp
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

HWY_INLINE float reverseDotInline(const float* h, const float* newest, size_t n)
{
    const hn::ScalableTag<float> d;
    const size_t lanes = hn::Lanes(d);
    auto acc0 = hn::Zero(d);
    auto acc1 = hn::Zero(d);
    size_t k = 0;
    // newest[-k - lanes + 1 .. -k] reversed lines up with h[k .. k + lanes - 1]
    for (; k + 2 * lanes <= n; k += 2 * lanes)
    {
        acc0 = hn::MulAdd(hn::LoadU(d, h + k), hn::Reverse(d, hn::LoadU(d, newest - k - lanes + 1)), acc0);
        acc1 = hn::MulAdd(hn::LoadU(d, h + k + lanes), hn::Reverse(d, hn::LoadU(d, newest - k - 2 * lanes + 1)),
                          acc1);
    }
    for (; k + lanes <= n; k += lanes)
        acc0 = hn::MulAdd(hn::LoadU(d, h + k), hn::Reverse(d, hn::LoadU(d, newest - k - lanes + 1)), acc0);
    float sum = hn::GetLane(hn::SumOfLanes(d, hn::Add(acc0, acc1)));
    for (; k < n; ++k)
        sum += h[k] * newest[-static_cast<ptrdiff_t>(k)];
    return sum;
}

float reverseDot(const float* h, const float* newest, size_t n)
{
    return reverseDotInline(h, newest, n);
}

// y[i] = sum over k < taps of h[k] x[i - k] for the 4 vectors of outputs from i0, x[-taps + 1 ..]
// readable: every output sums its even taps and its odd taps in order (k = 0 first, one
// multiply-add each), then adds the two. The same operations for every output, so the result
// does not depend on where a tile starts; the two sums give eight independent chains. The sums
// are named registers (an array of vectors would live on the stack).
template <class D>
HWY_INLINE void convolveTile(D d, float* y, const float* x, size_t i0, const float* h, size_t taps)
{
    const size_t L = hn::Lanes(d);
    auto e0 = hn::Zero(d), e1 = e0, e2 = e0, e3 = e0;
    auto o0 = e0, o1 = e0, o2 = e0, o3 = e0;
    const float* p = x + i0;
    size_t k = 0;
    for (; k + 2 <= taps; k += 2, p -= 2)
    {
        const auto g = hn::Set(d, h[k]);
        e0 = hn::MulAdd(g, hn::LoadU(d, p), e0);
        e1 = hn::MulAdd(g, hn::LoadU(d, p + L), e1);
        e2 = hn::MulAdd(g, hn::LoadU(d, p + 2 * L), e2);
        e3 = hn::MulAdd(g, hn::LoadU(d, p + 3 * L), e3);
        const auto f = hn::Set(d, h[k + 1]);
        o0 = hn::MulAdd(f, hn::LoadU(d, p - 1), o0);
        o1 = hn::MulAdd(f, hn::LoadU(d, p - 1 + L), o1);
        o2 = hn::MulAdd(f, hn::LoadU(d, p - 1 + 2 * L), o2);
        o3 = hn::MulAdd(f, hn::LoadU(d, p - 1 + 3 * L), o3);
    }
    if (k < taps)
    {
        const auto g = hn::Set(d, h[k]);
        e0 = hn::MulAdd(g, hn::LoadU(d, p), e0);
        e1 = hn::MulAdd(g, hn::LoadU(d, p + L), e1);
        e2 = hn::MulAdd(g, hn::LoadU(d, p + 2 * L), e2);
        e3 = hn::MulAdd(g, hn::LoadU(d, p + 3 * L), e3);
    }
    float* o = y + i0;
    hn::StoreU(hn::Add(e0, o0), d, o);
    hn::StoreU(hn::Add(e1, o1), d, o + L);
    hn::StoreU(hn::Add(e2, o2), d, o + 2 * L);
    hn::StoreU(hn::Add(e3, o3), d, o + 3 * L);
}

// The convolution of n outputs over a linear signal x with taps - 1 samples of history before it
// and SimdFir::kPadding readable samples after its end (the last tile reads past n and keeps
// only its first outputs).
void convolveLinear(float* y, const float* x, size_t n, const float* h, size_t taps)
{
    const hn::ScalableTag<float> d;
    constexpr size_t kTile = 4 * hn::MaxLanes(d);
    static_assert(kTile <= SimdFir::kPadding, "the last tile reads within the padding");
    const size_t tile = 4 * hn::Lanes(d);
    size_t i = 0;
    for (; i + tile <= n; i += tile)
        convolveTile(d, y, x, i, h, taps);
    if (i < n)
    {
        HWY_ALIGN float last[kTile];
        convolveTile(d, last, x + i, 0, h, taps);
        std::memcpy(y + i, last, (n - i) * sizeof(float));
    }
}

void process(float* out, const float* in, size_t n, const float* h, float* history, unsigned int length,
             unsigned int* position, float* scratch)
{
    const size_t past = length - 1;
    size_t p = *position;
    while (n > 0)
    {
        const size_t m = n < SimdFir::kChunk ? n : SimdFir::kChunk;
        // The newest length - 1 inputs of the ring, oldest first (ring[p] is the oldest of all,
        // which no output of this chunk reads), then the chunk's inputs.
        std::memcpy(scratch, history + p + 1, (past - p) * sizeof(float));
        std::memcpy(scratch + (past - p), history, p * sizeof(float));
        float* x = scratch + past;
        std::memcpy(x, in, m * sizeof(float));
        // The ring as if each input had been written in turn: only the newest length count.
        const size_t kept = m < length ? m : length;
        size_t at = (p + (m - kept)) % length;
        const size_t first = kept < length - at ? kept : length - at;
        std::memcpy(history + at, x + (m - kept), first * sizeof(float));
        std::memcpy(history, x + (m - kept) + first, (kept - first) * sizeof(float));
        convolveLinear(out, x, m, h, length);
        p = (p + m) % length;
        in += m;
        out += m;
        n -= m;
    }
    *position = static_cast<unsigned int>(p);
}
} // namespace HWY_NAMESPACE
} // namespace velomdsp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velomdsp
{
HWY_EXPORT(reverseDot);
HWY_EXPORT(process);

float SimdFir::ReverseDot(const float* h, const float* newest, unsigned long n)
{
    return HWY_DYNAMIC_DISPATCH(reverseDot)(h, newest, n);
}

void SimdFir::Process(float* out, const float* in, unsigned long n, const float* h, float* history,
                      unsigned int length, unsigned int& position, float* scratch)
{
    if (n == 0 || length == 0)
        return;
    HWY_DYNAMIC_DISPATCH(process)(out, in, n, h, history, length, &position, scratch);
}

} // namespace velomdsp
#endif
