/*
 * Float array kernels compiled once per SIMD target with Highway. foreach_target re-includes this
 * file for each target, building the kernels in that target's namespace. The HWY_ONCE part exports
 * them into tables, and the SimdArray methods pick the best target at run time. Every kernel is a
 * lambda passed to produce, which handles unrolling and the tail, so each kernel only states how
 * one vector of output is formed from its sources at index i.
 */
#include "simd/VelomDspSimdArray.h"

#include <cstddef>

#undef HWY_TARGET_INCLUDE
// foreach_target re-includes the file named here once per target, so it must name this very file.
#define HWY_TARGET_INCLUDE "simd/VelomDspSimdArray.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

// Paired with HWY_AFTER_NAMESPACE, this applies each target's code-generation attributes to the
// code between them.
HWY_BEFORE_NAMESPACE();
namespace velomdsp
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// d[i..] = value(tag, i) for whole vectors, then one lane at a time for the tail. value reads
// every source of its vector before the store, so d may be one of the sources.
template <class Value>
HWY_INLINE void produce(float* d, size_t n, const Value& value)
{
    const hn::ScalableTag<float> df;
    const size_t lanes = hn::Lanes(df);
    size_t i = 0;
    if (n >= lanes)
    {
        // Two vectors per step, then single vectors, then single lanes. With 8 lanes and n = 21,
        // the first loop covers 0 to 15, the second loop does nothing since 16 + 8 > 21, and 5
        // single-lane stores finish the array.
        for (; i + 2 * lanes <= n; i += 2 * lanes)
        {
            const auto v0 = value(df, i);
            const auto v1 = value(df, i + lanes);
            hn::StoreU(v0, df, d + i);
            hn::StoreU(v1, df, d + i + lanes);
        }
        for (; i + lanes <= n; i += lanes)
            hn::StoreU(value(df, i), df, d + i);
    }
    // A one-lane tag lets the same lambdas compute the tail without reading past n.
    const hn::CappedTag<float, 1> d1;
    for (; i < n; ++i)
        hn::StoreU(value(d1, i), d1, d + i);
}

void addInPlace(float* d, const float* a, size_t n)
{
    // d = d + a, with d read before it is written.
    produce(d, n, [d, a](auto t, size_t i) { return hn::Add(hn::LoadU(t, d + i), hn::LoadU(t, a + i)); });
}

void addTwo(float* d, const float* a, const float* b, size_t n)
{
    produce(d, n, [a, b](auto t, size_t i) { return hn::Add(hn::LoadU(t, a + i), hn::LoadU(t, b + i)); });
}

void mulInPlace(float* d, const float* a, size_t n)
{
    produce(d, n, [d, a](auto t, size_t i) { return hn::Mul(hn::LoadU(t, d + i), hn::LoadU(t, a + i)); });
}

void scaleInPlace(float* d, float g, size_t n)
{
    produce(d, n, [d, g](auto t, size_t i) { return hn::Mul(hn::LoadU(t, d + i), hn::Set(t, g)); });
}

void scale(float* d, const float* a, float g, size_t n)
{
    produce(d, n, [a, g](auto t, size_t i) { return hn::Mul(hn::LoadU(t, a + i), hn::Set(t, g)); });
}

void mulAddGain(float* d, const float* a, float g, size_t n)
{
    // d = a * g + d, which accumulates a scaled source into d.
    produce(d, n,
            [d, a, g](auto t, size_t i) { return hn::MulAdd(hn::LoadU(t, a + i), hn::Set(t, g), hn::LoadU(t, d + i)); });
}

void mulAddGainTo(float* d, const float* a, float g, const float* b, size_t n)
{
    // d = a * g + b. d is written but not read.
    produce(d, n,
            [a, g, b](auto t, size_t i) { return hn::MulAdd(hn::LoadU(t, a + i), hn::Set(t, g), hn::LoadU(t, b + i)); });
}

void mulAddProduct(float* d, const float* a, const float* b, size_t n)
{
    // d = a * b + d, which accumulates an element-wise product.
    produce(d, n, [d, a, b](auto t, size_t i) {
        return hn::MulAdd(hn::LoadU(t, a + i), hn::LoadU(t, b + i), hn::LoadU(t, d + i));
    });
}

void fill(float* d, float c, size_t n)
{
    produce(d, n, [c](auto t, size_t) { return hn::Set(t, c); });
}

// The gain at sample i: i * step + g0 (indices below 2^24 are exact in float).
template <class D>
HWY_INLINE hn::Vec<D> rampGain(D t, size_t i, float g0, float step)
{
    // Iota gives the lanes i, i + 1, ..., so the gain follows the absolute sample index. With g0 =
    // 0.5 and step = 0.25, sample 4 gets 1.5 whether it falls in a full vector or in the tail.
    return hn::MulAdd(hn::Iota(t, static_cast<float>(i)), hn::Set(t, step), hn::Set(t, g0));
}

void rampMul(float* d, const float* a, float g0, float step, size_t n)
{
    produce(d, n, [a, g0, step](auto t, size_t i) { return hn::Mul(rampGain(t, i, g0, step), hn::LoadU(t, a + i)); });
}

void rampMulAdd(float* d, const float* a, float g0, float step, size_t n)
{
    // d = gain(i) * a + d, which mixes a ramped copy of a into d.
    produce(d, n, [d, a, g0, step](auto t, size_t i) {
        return hn::MulAdd(rampGain(t, i, g0, step), hn::LoadU(t, a + i), hn::LoadU(t, d + i));
    });
}
} // namespace HWY_NAMESPACE
} // namespace velomdsp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velomdsp
{
// Each export builds the table of per-target versions that HWY_DYNAMIC_DISPATCH chooses from.
HWY_EXPORT(addInPlace);
HWY_EXPORT(addTwo);
HWY_EXPORT(mulInPlace);
HWY_EXPORT(scaleInPlace);
HWY_EXPORT(scale);
HWY_EXPORT(mulAddGain);
HWY_EXPORT(mulAddGainTo);
HWY_EXPORT(mulAddProduct);
HWY_EXPORT(fill);
HWY_EXPORT(rampMul);
HWY_EXPORT(rampMulAdd);

void SimdArray::Add(float* d, const float* a, unsigned long n)
{
    // unsigned long n becomes the kernels' size_t. The dispatch runs the version for the best
    // target the CPU supports.
    HWY_DYNAMIC_DISPATCH(addInPlace)(d, a, n);
}

void SimdArray::Add(float* d, const float* a, const float* b, unsigned long n)
{
    HWY_DYNAMIC_DISPATCH(addTwo)(d, a, b, n);
}

void SimdArray::Mul(float* d, const float* a, unsigned long n)
{
    HWY_DYNAMIC_DISPATCH(mulInPlace)(d, a, n);
}

void SimdArray::Mul(float* d, float g, unsigned long n)
{
    HWY_DYNAMIC_DISPATCH(scaleInPlace)(d, g, n);
}

void SimdArray::Mul(float* d, const float* a, float g, unsigned long n)
{
    HWY_DYNAMIC_DISPATCH(scale)(d, a, g, n);
}

void SimdArray::MulAdd(float* d, const float* a, float g, unsigned long n)
{
    HWY_DYNAMIC_DISPATCH(mulAddGain)(d, a, g, n);
}

void SimdArray::MulAdd(float* d, const float* a, float g, const float* b, unsigned long n)
{
    HWY_DYNAMIC_DISPATCH(mulAddGainTo)(d, a, g, b, n);
}

void SimdArray::MulAdd(float* d, const float* a, const float* b, unsigned long n)
{
    HWY_DYNAMIC_DISPATCH(mulAddProduct)(d, a, b, n);
}

void SimdArray::Fill(float* d, float c, unsigned long n)
{
    HWY_DYNAMIC_DISPATCH(fill)(d, c, n);
}

void SimdArray::RampMul(float* d, const float* a, float g0, float step, unsigned long n)
{
    HWY_DYNAMIC_DISPATCH(rampMul)(d, a, g0, step, n);
}

void SimdArray::RampMulAdd(float* d, const float* a, float g0, float step, unsigned long n)
{
    HWY_DYNAMIC_DISPATCH(rampMulAdd)(d, a, g0, step, n);
}

} // namespace velomdsp
#endif
