#include "simd/VelomDspSimdBiquad.h"

#include <algorithm>
#include <cstddef>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/VelomDspSimdBiquad.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace velomdsp
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// Samples transposed per pass: lanes x chunk floats on the stack.
constexpr size_t kChunk = 64;
constexpr size_t kMaxLanes = 16;

struct Bank
{
    unsigned int lanes; // channels in use, the other lanes run on zeros
    const float* const* coefficients;
    float* const* states;
};

// Sections first .. first + G - 1 over m interleaved samples in place; their coefficients and
// states stay in registers for the whole chunk.
template <size_t G, class D>
HWY_INLINE void runSections(D d, float* buf, size_t m, unsigned int first, const Bank& bank)
{
    using V = hn::Vec<D>;
    const size_t L = hn::Lanes(d);
    HWY_ALIGN float gather[kMaxLanes];
    V c[G][4];
    V s[G][4];
    // Every loop over j and q unrolled: indexed with constants only, the arrays become registers.
    HWY_UNROLL(4)
    for (size_t j = 0; j < G; ++j)
        HWY_UNROLL(4)
        for (size_t q = 0; q < 4; ++q)
        {
            const size_t at = 4 * (first + j) + q;
            for (size_t l = 0; l < L; ++l)
                gather[l] = l < bank.lanes ? bank.coefficients[l][at] : 0.0f;
            c[j][q] = hn::Load(d, gather);
            for (size_t l = 0; l < L; ++l)
                gather[l] = l < bank.lanes ? bank.states[l][at] : 0.0f;
            s[j][q] = hn::Load(d, gather);
        }
    for (size_t i = 0; i < m; ++i)
    {
        V x = hn::Load(d, buf + i * L);
        HWY_UNROLL(4)
        for (size_t j = 0; j < G; ++j)
        {
            // The operations and their order of the one-channel loop.
            V y = hn::Add(hn::Mul(c[j][0], s[j][0]), x);
            y = hn::Add(y, hn::Mul(c[j][1], s[j][1]));
            y = hn::Add(y, hn::Mul(c[j][2], s[j][2]));
            y = hn::Add(y, hn::Mul(c[j][3], s[j][3]));
            s[j][1] = s[j][0];
            s[j][0] = x;
            s[j][3] = s[j][2];
            s[j][2] = y;
            x = y;
        }
        hn::Store(x, d, buf + i * L);
    }
    HWY_UNROLL(4)
    for (size_t j = 0; j < G; ++j)
        HWY_UNROLL(4)
        for (size_t q = 0; q < 4; ++q)
        {
            hn::Store(s[j][q], d, gather);
            const size_t at = 4 * (first + j) + q;
            for (size_t l = 0; l < bank.lanes; ++l)
                bank.states[l][at] = gather[l];
        }
}

// Channels c0 .. c0 + lanes - 1 (lanes at most the tag's) over n samples.
template <class D>
void processGroup(D d, float* const* out, const float* const* in, size_t n, unsigned int lanes,
                  unsigned int sections, const float* const* coefficients, float* const* states, const float* gains)
{
    const size_t L = hn::Lanes(d);
    HWY_ALIGN float buf[kChunk * kMaxLanes];
    const Bank bank{lanes, coefficients, states};
    for (size_t done = 0; done < n; done += kChunk)
    {
        const size_t m = std::min(kChunk, n - done);
        for (size_t l = 0; l < L; ++l)
        {
            if (l < lanes)
            {
                const float* x = in[l] + done;
                const float g = gains[l];
                for (size_t i = 0; i < m; ++i)
                    buf[i * L + l] = g == 1.0f ? x[i] : x[i] * g;
            }
            else
            {
                for (size_t i = 0; i < m; ++i)
                    buf[i * L + l] = 0.0f;
            }
        }
        unsigned int k = 0;
        for (; k + 4 <= sections; k += 4)
            runSections<4>(d, buf, m, k, bank);
        switch (sections - k)
        {
        case 3:
            runSections<3>(d, buf, m, k, bank);
            break;
        case 2:
            runSections<2>(d, buf, m, k, bank);
            break;
        case 1:
            runSections<1>(d, buf, m, k, bank);
            break;
        default:
            break;
        }
        for (size_t l = 0; l < lanes; ++l)
        {
            float* y = out[l] + done;
            for (size_t i = 0; i < m; ++i)
                y[i] = buf[i * L + l];
        }
    }
}

void processBank(float* const* out, const float* const* in, size_t n, unsigned int channels, unsigned int sections,
                 const float* const* coefficients, float* const* states, const float* gains)
{
    // At most 16 lanes: the widest set has 16 floats, narrower ones take the bank in pieces.
    // A few channels take the narrowest vector that holds them: lanes left empty cost as much as
    // used ones.
    const hn::CappedTag<float, 4> d4;
    const hn::CappedTag<float, 8> d8;
    const hn::CappedTag<float, kMaxLanes> d16;
    for (unsigned int c0 = 0; c0 < channels;)
    {
        const unsigned int left = channels - c0;
        unsigned int lanes;
        if (left <= hn::Lanes(d4))
        {
            lanes = left;
            processGroup(d4, out + c0, in + c0, n, lanes, sections, coefficients + c0, states + c0, gains + c0);
        }
        else if (left <= hn::Lanes(d8))
        {
            lanes = left;
            processGroup(d8, out + c0, in + c0, n, lanes, sections, coefficients + c0, states + c0, gains + c0);
        }
        else
        {
            lanes = static_cast<unsigned int>(std::min<size_t>(hn::Lanes(d16), left));
            processGroup(d16, out + c0, in + c0, n, lanes, sections, coefficients + c0, states + c0, gains + c0);
        }
        c0 += lanes;
    }
}

// The double shelf's section for a list of channels: per channel b0, b1, b2, a1, a2 (five
// floats), the state x1, x2, y1, y2 (four floats) and the gain applied to the output.
void processShelfBank(float* const* out, const float* const* in, size_t n, const unsigned int* list,
                      unsigned int count, const float* sections, float* states, const float* gains)
{
    const hn::CappedTag<float, kMaxLanes> d;
    using V = hn::Vec<decltype(d)>;
    const size_t L = hn::Lanes(d);
    HWY_ALIGN float buf[kChunk * kMaxLanes];
    HWY_ALIGN float gather[kMaxLanes];
    for (unsigned int c0 = 0; c0 < count; c0 += static_cast<unsigned int>(L))
    {
        const auto lanes = static_cast<unsigned int>(std::min<size_t>(L, count - c0));
        const unsigned int* channel = list + c0;
        auto load = [&](const float* base, size_t stride, size_t at) {
            for (size_t l = 0; l < L; ++l)
                gather[l] = l < lanes ? base[stride * channel[l] + at] : 0.0f;
            return hn::Load(d, gather);
        };
        const V b0 = load(sections, 5, 0);
        const V b1 = load(sections, 5, 1);
        const V b2 = load(sections, 5, 2);
        const V a1 = load(sections, 5, 3);
        const V a2 = load(sections, 5, 4);
        const V g = load(gains, 1, 0);
        V x1 = load(states, 4, 0);
        V x2 = load(states, 4, 1);
        V y1 = load(states, 4, 2);
        V y2 = load(states, 4, 3);
        for (size_t done = 0; done < n; done += kChunk)
        {
            const size_t m = std::min(kChunk, n - done);
            for (size_t l = 0; l < L; ++l)
            {
                if (l < lanes)
                {
                    const float* x = in[channel[l]] + done;
                    for (size_t i = 0; i < m; ++i)
                        buf[i * L + l] = x[i];
                }
                else
                {
                    for (size_t i = 0; i < m; ++i)
                        buf[i * L + l] = 0.0f;
                }
            }
            for (size_t i = 0; i < m; ++i)
            {
                const V x = hn::Load(d, buf + i * L);
                // The operations and their order of the one-channel loop; the gain multiplies
                // the output only (a gain of 1 gives the same bits as none).
                V y = hn::Add(hn::Mul(b0, x), hn::Mul(b1, x1));
                y = hn::Add(y, hn::Mul(b2, x2));
                y = hn::Sub(y, hn::Mul(a1, y1));
                y = hn::Sub(y, hn::Mul(a2, y2));
                hn::Store(hn::Mul(y, g), d, buf + i * L);
                x2 = x1;
                x1 = x;
                y2 = y1;
                y1 = y;
            }
            for (size_t l = 0; l < lanes; ++l)
            {
                float* y = out[channel[l]] + done;
                for (size_t i = 0; i < m; ++i)
                    y[i] = buf[i * L + l];
            }
        }
        const V s[4] = {x1, x2, y1, y2};
        for (size_t q = 0; q < 4; ++q)
        {
            hn::Store(s[q], d, gather);
            for (size_t l = 0; l < lanes; ++l)
                states[4 * channel[l] + q] = gather[l];
        }
    }
}
} // namespace HWY_NAMESPACE
} // namespace velomdsp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velomdsp
{
HWY_EXPORT(processBank);
HWY_EXPORT(processShelfBank);

void SimdBiquad::ProcessBank(float* const* out, const float* const* in, unsigned long n, unsigned int channels,
                             unsigned int sections, const float* const* coefficients, float* const* states,
                             const float* gains)
{
    HWY_DYNAMIC_DISPATCH(processBank)(out, in, n, channels, sections, coefficients, states, gains);
}

void SimdBiquad::ProcessShelfBank(float* const* out, const float* const* in, unsigned long n,
                                  const unsigned int* list, unsigned int count, const float* sections, float* states,
                                  const float* gains)
{
    HWY_DYNAMIC_DISPATCH(processShelfBank)(out, in, n, list, count, sections, states, gains);
}

} // namespace velomdsp
#endif
