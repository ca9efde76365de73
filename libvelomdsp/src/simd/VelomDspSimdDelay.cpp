/*
 * Reads a delay ring at a separate fractional delay for each output, one whole vector of outputs
 * per step, using 32-bit integer lane positions. ReadPerSample checks that every position fits in
 * 32 bits, then dispatches to readPerSample for the best instruction set, which picks the readIn
 * instance for the mode. readIn turns each delay into a negated, clamped offset with
 * backFromDelay, then rounds it or splits it into a whole part and a fraction. It gathers the taps
 * from the ring and interpolates them, stopping at the first vector that would read past the
 * newest sample.
 */
#include "simd/VelomDspSimdDelay.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/VelomDspSimdDelay.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace velomdsp
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;

// The delay limited to 0 .. largest, 0 for NaN, infinities and values at or below 0; negated.
HWY_INLINE VF backFromDelay(DF d, VF delay, float largest)
{
    // The upper test fails for +infinity and both tests fail for NaN, so such delays become 0.
    const auto valid = hn::And(hn::Gt(delay, hn::Zero(d)),
                               hn::Le(delay, hn::Set(d, std::numeric_limits<float>::max())));
    const auto big = hn::Set(d, largest);
    // Clamping comes before the validity mask, so a NaN or non-positive delay reads at distance 0,
    // not at largest.
    const VF limited = hn::IfThenElse(hn::Gt(delay, big), big, delay);
    return hn::Neg(hn::IfThenElseZero(valid, limited));
}

// Round to nearest, ties to even, as (v + 2^23) - 2^23 with the sign of v; magnitudes of 2^23
// and above (whole already) as they are.
HWY_INLINE VF roundToNearest(DF d, VF v)
{
    // Adding 2^23 with v's sign pushes the fraction out of the mantissa, so the subtraction leaves
    // v rounded. For example, -2.5 - 8388608 = -8388610.5 rounds to the even -8388610, and adding
    // 8388608 back gives -2.
    const VF big = hn::Set(d, 8388608.0f);
    const VF b = hn::IfThenElse(hn::Lt(v, hn::Zero(d)), hn::Neg(big), big);
    const VF r = hn::Sub(hn::Add(v, b), b);
    return hn::IfThenElse(hn::Lt(hn::Abs(v), big), r, v);
}

// Interpolates at fraction x in [0, 1) between y0 and y1, using the tap before (ym) and the tap
// two after (y2), in Horner form. Modes 6 and 8 are quadratic and the others cubic. At x = 0,
// modes 7 and 8 give a weighted mix rather than y0; mode 8 gives y0/2 + (ym + y1)/4.
template <int M>
HWY_INLINE VF fourPoint(DF d, VF ym, VF y0, VF y1, VF y2, VF x)
{
    const auto k = [d](float c) { return hn::Set(d, c); };
    if constexpr (M == 2)
    {
        const VF c1 = hn::Div(hn::Sub(hn::Sub(hn::Sub(hn::Mul(k(6.0f), y1), hn::Mul(k(2.0f), ym)),
                                              hn::Mul(k(3.0f), y0)),
                                      y2),
                              k(6.0f));
        const VF c2 = hn::Sub(hn::Div(hn::Add(ym, y1), k(2.0f)), y0);
        const VF c3 = hn::Div(hn::Add(hn::Sub(y2, ym), hn::Mul(k(3.0f), hn::Sub(y0, y1))), k(6.0f));
        return hn::Add(hn::Mul(hn::Add(hn::Mul(hn::Add(hn::Mul(c3, x), c2), x), c1), x), y0);
    }
    else if constexpr (M == 5)
    {
        const VF c1 = hn::Div(hn::Sub(y1, ym), k(2.0f));
        const VF c2 = hn::Sub(hn::Add(hn::Sub(ym, hn::Mul(k(2.5f), y0)), hn::Mul(k(2.0f), y1)), hn::Div(y2, k(2.0f)));
        const VF c3 = hn::Add(hn::Mul(k(1.5f), hn::Sub(y0, y1)), hn::Div(hn::Sub(y2, ym), k(2.0f)));
        return hn::Add(hn::Mul(hn::Add(hn::Mul(hn::Add(hn::Mul(c3, x), c2), x), c1), x), y0);
    }
    else if constexpr (M == 6)
    {
        const VF c1 = hn::Sub(hn::Mul(k(1.5f), y1), hn::Div(hn::Add(hn::Add(ym, y0), y2), k(2.0f)));
        const VF c2 = hn::Div(hn::Sub(hn::Sub(hn::Add(ym, y2), y0), y1), k(2.0f));
        return hn::Add(hn::Mul(hn::Add(hn::Mul(c2, x), c1), x), y0);
    }
    else if constexpr (M == 7)
    {
        const VF c0 = hn::Add(hn::Mul(k(2.0f / 3.0f), y0), hn::Div(hn::Add(ym, y1), k(6.0f)));
        const VF c1 = hn::Div(hn::Sub(y1, ym), k(2.0f));
        const VF c2 = hn::Sub(hn::Div(hn::Add(ym, y1), k(2.0f)), y0);
        const VF c3 = hn::Add(hn::Div(hn::Sub(y0, y1), k(2.0f)), hn::Div(hn::Sub(y2, ym), k(6.0f)));
        return hn::Add(hn::Mul(hn::Add(hn::Mul(hn::Add(hn::Mul(c3, x), c2), x), c1), x), c0);
    }
    else
    {
        const VF c0 = hn::Add(hn::Div(y0, k(2.0f)), hn::Div(hn::Add(ym, y1), k(4.0f)));
        const VF c1 = hn::Div(hn::Sub(y1, ym), k(2.0f));
        const VF c2 = hn::Div(hn::Add(hn::Sub(hn::Sub(y2, y0), y1), ym), k(4.0f));
        return hn::Add(hn::Mul(hn::Add(hn::Mul(c2, x), c1), x), c0);
    }
}

template <int M>
size_t readIn(float* out, const float* delays, size_t n, size_t offset, const SimdDelay::Ring& ring)
{
    const DF d;
    const DI di;
    const size_t L = hn::Lanes(d);
    // How many samples past the base tap the mode reads: none for nearest, y1 for linear, and y2
    // for the four-point forms.
    constexpr long top = M == 0 ? 0 : (M == 1 ? 1 : 2);
    const VI wrap = hn::Set(di, static_cast<int32_t>(ring.wrap));
    const VI write = hn::Set(di, static_cast<int32_t>(ring.write));
    // A vector is read only while every base tap b satisfies b + top <= newest, so no lane reads a
    // sample that has not been written.
    const VI beyond = hn::Set(di, static_cast<int32_t>(ring.newest - top + 1));
    const float* s = ring.s;
    size_t i = 0;
    for (; i + L <= n; i += L)
    {
        const VF back = backFromDelay(d, hn::LoadU(d, delays + i), ring.largest);
        // Lane l's output index is offset + i + l; adding the negated delay gives the read
        // position.
        const VI at = hn::Add(hn::Iota(di, 0), hn::Set(di, static_cast<int32_t>(offset + i)));
        if constexpr (M == 0)
        {
            const VI r = hn::Add(at, hn::ConvertTo(di, roundToNearest(d, back)));
            if (!hn::AllTrue(di, hn::Lt(r, beyond)))
                break;
            // The write position plus a possibly negative position, masked into the ring; this
            // works because wrap is a power of two less one. For example, write 5, r -7 and wrap
            // 15 give -2 & 15 = 14.
            const VI e = hn::And(hn::Add(write, r), wrap);
            hn::StoreU(hn::GatherIndex(d, s, e), d, out + i);
        }
        else
        {
            // Floor takes a negative offset away from zero: back -2.3 gives base -3 and fraction
            // 0.7, so the read position is b + 0.7.
            const VF fb = hn::Floor(back);
            const VF x = hn::Sub(back, fb);
            const VI b = hn::Add(at, hn::ConvertTo(di, fb));
            if (!hn::AllTrue(di, hn::Lt(b, beyond)))
                break;
            const VI e = hn::And(hn::Add(write, b), wrap);
            const VF y0 = hn::GatherIndex(d, s, e);
            // At e = wrap the s + 1 tap lands in a guard sample after the ring, and at e = 0 the s
            // - 1 tap lands in the guard before it, so no gather needs a second wrap.
            const VF y1 = hn::GatherIndex(d, s + 1, e);
            if constexpr (M == 1)
                hn::StoreU(hn::Add(y0, hn::Mul(hn::Sub(y1, y0), x)), d, out + i);
            else
            {
                const VF ym = hn::GatherIndex(d, s - 1, e);
                const VF y2 = hn::GatherIndex(d, s + 2, e);
                hn::StoreU(fourPoint<M>(d, ym, y0, y1, y2, x), d, out + i);
            }
        }
    }
    // Count of outputs written; the outputs from i on, including any trailing partial vector, are
    // left to the caller.
    return i;
}

size_t readPerSample(int mode, float* out, const float* delays, size_t n, size_t offset, const SimdDelay::Ring* ring)
{
    switch (mode)
    {
    case 0: return readIn<0>(out, delays, n, offset, *ring);
    case 1: return readIn<1>(out, delays, n, offset, *ring);
    case 2: return readIn<2>(out, delays, n, offset, *ring);
    case 5: return readIn<5>(out, delays, n, offset, *ring);
    case 6: return readIn<6>(out, delays, n, offset, *ring);
    case 7: return readIn<7>(out, delays, n, offset, *ring);
    case 8: return readIn<8>(out, delays, n, offset, *ring);
    // Modes 3 and 4, like any other unlisted number, write nothing, so the caller reads every
    // output one at a time.
    default: return 0;
    }
}
} // namespace HWY_NAMESPACE
} // namespace velomdsp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velomdsp
{
HWY_EXPORT(readPerSample);

unsigned long SimdDelay::ReadPerSample(int mode, float* out, const float* delays, unsigned long n,
                                       unsigned long offset, const Ring& ring)
{
    // Lane positions are 32-bit: longer rings and blocks read one sample at a time.
    constexpr long limit = 1L << 30;
    // With every term below 2^30, the write position plus a lane position stays below 2^31 and
    // fits the int32 lanes. A negative newest also takes the one-sample path.
    if (ring.wrap >= limit || ring.write >= limit || ring.newest >= limit || ring.newest < 0 ||
        static_cast<long>(offset + n) >= limit)
        return 0;
    return HWY_DYNAMIC_DISPATCH(readPerSample)(mode, out, delays, n, offset, &ring);
}

} // namespace velomdsp
#endif
