/*
 * Applies the batched fast Hadamard transform for the shapes SimdHadamard accepts, compiled once
 * per vector target and chosen at run time. Transform rejects empty or unsupported calls, and the
 * dispatched transform turns size and groups into compile-time template arguments. transformFixed
 * steps over the samples a full vector at a time, then one lane at a time. transformAt keeps every
 * channel of one position in registers through all butterflies, the optional gain and the store.
 */
#include "simd/VelomDspSimdHadamard.h"

#include <cstddef>

#undef HWY_TARGET_INCLUDE
// foreach_target includes this file again for each target, so the code between
// HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is built once per instruction set.
#define HWY_TARGET_INCLUDE "simd/VelomDspSimdHadamard.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace velomdsp
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// One vector of samples of every channel at t: loaded, transformed in registers, stored. Every
// index into the channel array is a constant once the loops are unrolled, so it stays in
// registers. All loads come before the first store: in place is allowed.
template <size_t S, size_t G, class D>
HWY_INLINE void transformAt(D d, float* const* to, const float* const* in, float gain, bool scaled, size_t t)
{
    using V = hn::Vec<D>;
    constexpr size_t C = S * G;
    // Handles caps C at MaxChannels, so this holds at most 16 vectors.
    V v[C];
    HWY_UNROLL(16)
    for (size_t c = 0; c < C; ++c)
        v[c] = hn::LoadU(d, in[c] + t);
    // The butterflies of FastHadamardTransform::processNatural, stage by stage in its order.
    HWY_UNROLL(4)
    for (size_t g = 0; g < G; ++g)
        HWY_UNROLL(4)
        for (size_t blockSize = S; blockSize > 1; blockSize >>= 1)
        {
            const size_t half = blockSize >> 1;
            HWY_UNROLL(16)
            for (size_t start = 0; start < S; start += blockSize)
                HWY_UNROLL(8)
                for (size_t k = 0; k < half; ++k)
                {
                    // Example with S = 4 and G = 2: for group 1, block size 4 pairs channels 4
                    // with 6 and 5 with 7, then block size 2 pairs 4 with 5 and 6 with 7.
                    const size_t p = g * S + start + k;
                    const V u = v[p];
                    const V w = v[p + half];
                    v[p] = hn::Add(u, w);
                    v[p + half] = hn::Sub(u, w);
                }
        }
    // With a gain of exactly 1 the multiply is skipped.
    if (scaled)
    {
        const V scale = hn::Set(d, gain);
        HWY_UNROLL(16)
        for (size_t c = 0; c < C; ++c)
            v[c] = hn::Mul(v[c], scale);
    }
    HWY_UNROLL(16)
    for (size_t c = 0; c < C; ++c)
        hn::StoreU(v[c], d, to[c] + t);
}

template <size_t S, size_t G>
void transformFixed(float* const* to, const float* const* in, float gain, size_t n)
{
    const hn::ScalableTag<float> d;
    const size_t lanes = hn::Lanes(d);
    // Worked out once per call, so each position tests only a bool.
    const bool scaled = gain != 1.0f;
    size_t t = 0;
    for (; t + lanes <= n; t += lanes)
        transformAt<S, G>(d, to, in, gain, scaled, t);
    // A one-lane tag lets the same unrolled code finish the last n mod lanes positions without
    // reading or writing past n.
    const hn::CappedTag<float, 1> d1;
    for (; t < n; ++t)
        transformAt<S, G>(d1, to, in, gain, scaled, t);
}

void transform(float* const* to, const float* const* in, unsigned int size, unsigned int groups, float gain, size_t n)
{
    // Handles keeps size and groups below 32, so each pair gives its own key; size 4 with 2 groups
    // gives 130. Every pair Handles accepts is listed.
    switch (size * 32 + groups)
    {
    case 2 * 32 + 1: transformFixed<2, 1>(to, in, gain, n); break;
    case 2 * 32 + 2: transformFixed<2, 2>(to, in, gain, n); break;
    case 2 * 32 + 3: transformFixed<2, 3>(to, in, gain, n); break;
    case 2 * 32 + 4: transformFixed<2, 4>(to, in, gain, n); break;
    case 2 * 32 + 5: transformFixed<2, 5>(to, in, gain, n); break;
    case 2 * 32 + 6: transformFixed<2, 6>(to, in, gain, n); break;
    case 2 * 32 + 7: transformFixed<2, 7>(to, in, gain, n); break;
    case 2 * 32 + 8: transformFixed<2, 8>(to, in, gain, n); break;
    case 4 * 32 + 1: transformFixed<4, 1>(to, in, gain, n); break;
    case 4 * 32 + 2: transformFixed<4, 2>(to, in, gain, n); break;
    case 4 * 32 + 3: transformFixed<4, 3>(to, in, gain, n); break;
    case 4 * 32 + 4: transformFixed<4, 4>(to, in, gain, n); break;
    case 8 * 32 + 1: transformFixed<8, 1>(to, in, gain, n); break;
    case 8 * 32 + 2: transformFixed<8, 2>(to, in, gain, n); break;
    case 16 * 32 + 1: transformFixed<16, 1>(to, in, gain, n); break;
    default: break;
    }
}
} // namespace HWY_NAMESPACE
} // namespace velomdsp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velomdsp
{
// Builds the table of per-target copies that HWY_DYNAMIC_DISPATCH picks from.
HWY_EXPORT(transform);

bool SimdHadamard::Handles(unsigned int size, unsigned int groups)
{
    const bool sized = size == 2 || size == 4 || size == 8 || size == 16;
    return sized && groups != 0 && size * groups <= MaxChannels;
}

void SimdHadamard::Transform(float* const* to, const float* const* in, unsigned int size, unsigned int groups,
                             float gain, unsigned long n)
{
    // An empty or unsupported call returns without touching the output buffers.
    if (n == 0 || !Handles(size, groups))
        return;
    HWY_DYNAMIC_DISPATCH(transform)(to, in, size, groups, gain, n);
}

} // namespace velomdsp
#endif
