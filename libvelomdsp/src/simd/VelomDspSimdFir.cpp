#include "simd/VelomDspSimdFir.h"

#include <cstddef>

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

void process(float* out, const float* in, size_t n, const float* h, float* history, unsigned int length,
             unsigned int* position)
{
    unsigned int p = *position;
    for (size_t i = 0; i < n; ++i)
    {
        const unsigned int q = p;
        history[q] = in[i];
        p = q + 1 == length ? 0 : q + 1;
        out[i] = reverseDotInline(h, history + q, q + 1) +
                 reverseDotInline(h + q + 1, history + length - 1, length - 1 - q);
    }
    *position = p;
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
                      unsigned int length, unsigned int& position)
{
    HWY_DYNAMIC_DISPATCH(process)(out, in, n, h, history, length, &position);
}

} // namespace velomdsp
#endif
