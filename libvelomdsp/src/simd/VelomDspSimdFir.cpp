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

// y[i] = sum over k < taps of h[k] x[i - k] for i in [i0, i0 + NV lanes), x[-taps + 1 ..] readable:
// for every output the same multiply-adds in the same order (k = 0 first), whatever the tile. The
// sums are named registers (an array of vectors would live on the stack).
template <size_t NV, class D>
HWY_INLINE void convolveTile(D d, float* y, const float* x, size_t i0, const float* h, size_t taps)
{
    static_assert(NV == 1 || NV == 4 || NV == 8, "tiles of 1, 4 or 8 vectors");
    const size_t L = hn::Lanes(d);
    auto a0 = hn::Zero(d), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    const float* p = x + i0;
    for (size_t k = 0; k < taps; ++k, --p)
    {
        const auto g = hn::Set(d, h[k]);
        a0 = hn::MulAdd(g, hn::LoadU(d, p), a0);
        if constexpr (NV >= 4)
        {
            a1 = hn::MulAdd(g, hn::LoadU(d, p + L), a1);
            a2 = hn::MulAdd(g, hn::LoadU(d, p + 2 * L), a2);
            a3 = hn::MulAdd(g, hn::LoadU(d, p + 3 * L), a3);
        }
        if constexpr (NV == 8)
        {
            a4 = hn::MulAdd(g, hn::LoadU(d, p + 4 * L), a4);
            a5 = hn::MulAdd(g, hn::LoadU(d, p + 5 * L), a5);
            a6 = hn::MulAdd(g, hn::LoadU(d, p + 6 * L), a6);
            a7 = hn::MulAdd(g, hn::LoadU(d, p + 7 * L), a7);
        }
    }
    float* o = y + i0;
    hn::StoreU(a0, d, o);
    if constexpr (NV >= 4)
    {
        hn::StoreU(a1, d, o + L);
        hn::StoreU(a2, d, o + 2 * L);
        hn::StoreU(a3, d, o + 3 * L);
    }
    if constexpr (NV == 8)
    {
        hn::StoreU(a4, d, o + 4 * L);
        hn::StoreU(a5, d, o + 5 * L);
        hn::StoreU(a6, d, o + 6 * L);
        hn::StoreU(a7, d, o + 7 * L);
    }
}

// The convolution of n outputs over a linear signal x with taps - 1 samples of history before it.
void convolveLinear(float* y, const float* x, size_t n, const float* h, size_t taps)
{
    const hn::ScalableTag<float> d;
    const hn::CappedTag<float, 1> d1;
    const size_t lanes = hn::Lanes(d);
    size_t i = 0;
    for (; i + 8 * lanes <= n; i += 8 * lanes)
        convolveTile<8>(d, y, x, i, h, taps);
    for (; i + 4 * lanes <= n; i += 4 * lanes)
        convolveTile<4>(d, y, x, i, h, taps);
    for (; i + lanes <= n; i += lanes)
        convolveTile<1>(d, y, x, i, h, taps);
    for (; i < n; ++i)
        convolveTile<1>(d1, y, x, i, h, taps);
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
