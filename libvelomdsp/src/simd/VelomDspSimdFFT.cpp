#include "simd/VelomDspSimdFFT.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/VelomDspSimdFFT.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace velomdsp
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// Offset of the table of the stage with half-length L (L >= 4) in the twiddle table.
HWY_INLINE size_t stageOffset(size_t half)
{
    return 4 * half - 16;
}

// x * w for interleaved complex x, with wr = (re w, re w, ...) and wi = (-im w, im w, ...).
template <class D, class V>
HWY_INLINE V complexMul(D d, V x, V wr, V wi)
{
    return hn::MulAdd(hn::Reverse2(d, x), wi, hn::Mul(x, wr));
}

// The first radix-4 pass on four complex values (positive exponent), optionally scaled.
HWY_INLINE void radix4First(float* o, const float* a0, const float* a1, const float* a2, const float* a3,
                            float scale, bool scaled)
{
    const float x0r = a0[0] + a1[0], x0i = a0[1] + a1[1];
    const float x1r = a0[0] - a1[0], x1i = a0[1] - a1[1];
    const float x2r = a2[0] + a3[0], x2i = a2[1] + a3[1];
    const float x3r = a2[0] - a3[0], x3i = a2[1] - a3[1];
    float y[8] = {x0r + x2r, x0i + x2i, x1r - x3i, x1i + x3r, x0r - x2r, x0i - x2i, x1r + x3i, x1i - x3r};
    if (scaled)
        for (float& v : y)
            v *= scale;
    for (int k = 0; k < 8; ++k)
        o[k] = y[k];
}

#if HWY_TARGET != HWY_SCALAR
// The first radix-4 pass, two butterflies per step in 128-bit vectors (two complex values each).
// i x for interleaved x: (-im, re), the sign flipped exactly by xor so every sum and difference
// is the one the scalar butterfly computes.
using Complex2 = hn::FixedTag<float, 4>;
using Pair2 = hn::FixedTag<uint64_t, 2>;

HWY_INLINE hn::Vec<Complex2> timesI(hn::Vec<Complex2> x)
{
    const Complex2 d;
    const auto negateRe = hn::OddEven(hn::Zero(d), hn::Set(d, -0.0f));
    return hn::Xor(hn::Reverse2(d, x), negateRe);
}

// Out of place: butterfly r of the pass reads in[r], in[r + N/2], in[r + N/4], in[r + 3N/4]
// (the bit-reversed order of its four inputs) and writes four consecutive values at the
// bit-reversed position of r; N >= 8.
HWY_INLINE void radix4FirstGathered(float* out, const float* in, size_t n, const unsigned int* reversed)
{
    const Complex2 d;
    const Pair2 dp;
    const float* in1 = in + n;         // r + N/2
    const float* in2 = in + n / 2;     // r + N/4
    const float* in3 = in + 3 * n / 2; // r + 3N/4
    for (size_t r = 0; r < n / 4; r += 2)
    {
        const auto a0 = hn::LoadU(d, in + 2 * r);
        const auto a1 = hn::LoadU(d, in1 + 2 * r);
        const auto a2 = hn::LoadU(d, in2 + 2 * r);
        const auto a3 = hn::LoadU(d, in3 + 2 * r);
        const auto x0 = hn::Add(a0, a1), x1 = hn::Sub(a0, a1);
        const auto x2 = hn::Add(a2, a3), x3 = hn::Sub(a2, a3);
        const auto ix3 = timesI(x3);
        const auto y0 = hn::BitCast(dp, hn::Add(x0, x2));
        const auto y1 = hn::BitCast(dp, hn::Add(x1, ix3));
        const auto y2 = hn::BitCast(dp, hn::Sub(x0, x2));
        const auto y3 = hn::BitCast(dp, hn::Sub(x1, ix3));
        float* o0 = out + 2 * reversed[r];
        float* o1 = out + 2 * reversed[r + 1];
        hn::StoreU(hn::BitCast(d, hn::InterleaveLower(dp, y0, y1)), d, o0);
        hn::StoreU(hn::BitCast(d, hn::InterleaveLower(dp, y2, y3)), d, o0 + 4);
        hn::StoreU(hn::BitCast(d, hn::InterleaveUpper(dp, y0, y1)), d, o1);
        hn::StoreU(hn::BitCast(d, hn::InterleaveUpper(dp, y2, y3)), d, o1 + 4);
    }
}

// i x for interleaved x in any vector width; negateRe = (-0, 0, -0, 0, ...), from negateReal.
template <class D>
HWY_INLINE hn::Vec<D> negateReal(D d)
{
    return hn::OddEven(hn::Zero(d), hn::Set(d, -0.0f));
}

template <class D, class V>
HWY_INLINE V timesIAny(D d, V x, V negateRe)
{
    return hn::Xor(hn::Reverse2(d, x), negateRe);
}
#endif

#if HWY_CAP_GE256
// The first pass as one radix-R butterfly (R = 4, 8 or 16: the first log2 R stages) fused with
// the bit-reversal permutation, four butterflies per step in 256-bit vectors. Butterfly r reads
// in[r + j N/R], j < R, and writes its R outputs in natural order at the bit-reversed position of
// r, so a step transposes its R vectors of four complex values before storing; N/R >= 4.
using Complex4 = hn::FixedTag<float, 8>;
using Pair4 = hn::FixedTag<uint64_t, 4>;

constexpr size_t reverseBits(size_t j, int bits)
{
    size_t r = 0;
    for (int b = 0; b < bits; ++b)
        r |= ((j >> b) & 1u) << (bits - 1 - b);
    return r;
}

// The radix-2 stages of half-length Half and up inside one radix-R butterfly over v[R], with the
// twiddle e^(+i pi k / Half) at [Half + k] of wr, wi from half-length 4.
template <size_t R, size_t Half, class V>
HWY_INLINE void butterflyStages(Complex4 d, V* v, const V* wr, const V* wi, V negateRe)
{
#pragma GCC unroll 8
    for (size_t start = 0; start < R; start += 2 * Half)
#pragma GCC unroll 8
        for (size_t k = 0; k < Half; ++k)
        {
            V& p = v[start + k];
            V& q = v[start + k + Half];
            V t = q;
            if (2 * k == Half)
                t = timesIAny(d, q, negateRe);
            else if (k != 0)
                t = complexMul(d, q, wr[Half + k], wi[Half + k]);
            q = hn::Sub(p, t);
            p = hn::Add(p, t);
        }
    if constexpr (2 * Half < R)
        butterflyStages<R, 2 * Half>(d, v, wr, wi, negateRe);
}

template <size_t R>
HWY_INLINE void firstPassWide(float* out, const float* in, size_t n, const unsigned int* reversed,
                              const float* twiddles)
{
    static_assert(R == 4 || R == 8 || R == 16, "radix 4, 8 or 16");
    constexpr int bits = R == 4 ? 2 : R == 8 ? 3 : 4;
    using V = hn::Vec<Complex4>;
    const Complex4 d;
    const Pair4 dp;
    // The twiddles of the stages of half-length 4 and 8 inside the butterfly, at [L + k].
    V wr[R], wi[R];
    for (size_t half = 4; half < R; half *= 2)
    {
        const float* tr = twiddles + stageOffset(half);
        const float* ti = tr + 2 * half;
        for (size_t k = 1; k < half; ++k)
        {
            // each complex pair of the table broadcast as one 64-bit lane
            uint64_t c, s;
            std::memcpy(&c, tr + 2 * k, sizeof(c));
            std::memcpy(&s, ti + 2 * k, sizeof(s));
            wr[half + k] = hn::BitCast(d, hn::Set(dp, c));
            wi[half + k] = hn::BitCast(d, hn::Set(dp, s));
        }
    }
    const V negateRe = negateReal(d);
    const size_t stride = 2 * (n / R); // floats between the inputs of one butterfly
    for (size_t r = 0; r < n / R; r += 4)
    {
        V v[R];
#pragma GCC unroll 16
        for (size_t j = 0; j < R; ++j)
            v[reverseBits(j, bits)] = hn::LoadU(d, in + 2 * r + j * stride);
        butterflyStages<R, 1>(d, v, wr, wi, negateRe);
        float* o0 = out + 2 * reversed[r];
        float* o1 = out + 2 * reversed[r + 1];
        float* o2 = out + 2 * reversed[r + 2];
        float* o3 = out + 2 * reversed[r + 3];
#pragma GCC unroll 4
        for (size_t g = 0; g < R; g += 4)
        {
            const auto a = hn::BitCast(dp, v[g]), b = hn::BitCast(dp, v[g + 1]);
            const auto c = hn::BitCast(dp, v[g + 2]), e = hn::BitCast(dp, v[g + 3]);
            const auto ab02 = hn::InterleaveLower(dp, a, b), ab13 = hn::InterleaveUpper(dp, a, b);
            const auto ce02 = hn::InterleaveLower(dp, c, e), ce13 = hn::InterleaveUpper(dp, c, e);
            hn::StoreU(hn::BitCast(d, hn::ConcatLowerLower(dp, ce02, ab02)), d, o0 + 2 * g);
            hn::StoreU(hn::BitCast(d, hn::ConcatLowerLower(dp, ce13, ab13)), d, o1 + 2 * g);
            hn::StoreU(hn::BitCast(d, hn::ConcatUpperUpper(dp, ce02, ab02)), d, o2 + 2 * g);
            hn::StoreU(hn::BitCast(d, hn::ConcatUpperUpper(dp, ce13, ab13)), d, o3 + 2 * g);
        }
    }
}
#endif

// Two radix-2 stages (half-lengths L and 2L) over blocks of 4L complex values.
template <class D>
HWY_INLINE void radix4Pass(D d, float* a, size_t n, size_t half, const float* twiddles, float scale, bool scaled)
{
    const size_t lanes = hn::Lanes(d);
    const float* w1r = twiddles + stageOffset(half);
    const float* w1i = w1r + 2 * half;
    const float* w2r = twiddles + stageOffset(2 * half);
    const float* w2i = w2r + 4 * half;
    const auto s = hn::Set(d, scale);
    const auto negateRe = negateReal(d);
    const size_t leg = 2 * half; // floats per quarter block
    for (size_t start = 0; start < 2 * n; start += 4 * leg)
    {
        float* p0 = a + start;
        float* p1 = p0 + leg;
        float* p2 = p1 + leg;
        float* p3 = p2 + leg;
        for (size_t k = 0; k < leg; k += lanes)
        {
            const auto a0 = hn::LoadU(d, p0 + k);
            const auto a1 = hn::LoadU(d, p1 + k);
            const auto a2 = hn::LoadU(d, p2 + k);
            const auto a3 = hn::LoadU(d, p3 + k);
            const auto wr = hn::LoadU(d, w1r + k);
            const auto wi = hn::LoadU(d, w1i + k);
            const auto t1 = complexMul(d, a1, wr, wi);
            const auto t3 = complexMul(d, a3, wr, wi);
            const auto b0 = hn::Add(a0, t1);
            const auto b1 = hn::Sub(a0, t1);
            const auto b2 = hn::Add(a2, t3);
            const auto b3 = hn::Sub(a2, t3);
            const auto u = complexMul(d, b2, hn::LoadU(d, w2r + k), hn::LoadU(d, w2i + k));
            // the twiddle of the second half is i times that of the first
            const auto w2b3 = complexMul(d, b3, hn::LoadU(d, w2r + k), hn::LoadU(d, w2i + k));
            const auto v = timesIAny(d, w2b3, negateRe);
            auto c0 = hn::Add(b0, u);
            auto c2 = hn::Sub(b0, u);
            auto c1 = hn::Add(b1, v);
            auto c3 = hn::Sub(b1, v);
            if (scaled)
            {
                c0 = hn::Mul(c0, s);
                c1 = hn::Mul(c1, s);
                c2 = hn::Mul(c2, s);
                c3 = hn::Mul(c3, s);
            }
            hn::StoreU(c0, d, p0 + k);
            hn::StoreU(c1, d, p1 + k);
            hn::StoreU(c2, d, p2 + k);
            hn::StoreU(c3, d, p3 + k);
        }
    }
}

// One radix-2 stage of half-length L over blocks of 2L complex values.
template <class D>
HWY_INLINE void radix2Pass(D d, float* a, size_t n, size_t half, const float* twiddles, float scale, bool scaled)
{
    const size_t lanes = hn::Lanes(d);
    const float* wr = twiddles + stageOffset(half);
    const float* wi = wr + 2 * half;
    const auto s = hn::Set(d, scale);
    const size_t leg = 2 * half;
    for (size_t start = 0; start < 2 * n; start += 2 * leg)
    {
        float* p = a + start;
        float* q = p + leg;
        for (size_t k = 0; k < leg; k += lanes)
        {
            const auto x = hn::LoadU(d, p + k);
            const auto t = complexMul(d, hn::LoadU(d, q + k), hn::LoadU(d, wr + k), hn::LoadU(d, wi + k));
            auto y0 = hn::Add(x, t);
            auto y1 = hn::Sub(x, t);
            if (scaled)
            {
                y0 = hn::Mul(y0, s);
                y1 = hn::Mul(y1, s);
            }
            hn::StoreU(y0, d, p + k);
            hn::StoreU(y1, d, q + k);
        }
    }
}

#if HWY_TARGET == HWY_SCALAR
// Vectors of one lane cannot hold a complex number: the same passes one complex value at a time.
struct ComplexTag
{
};

HWY_INLINE void complexMulAt(float* y, const float* x, const float* wr, const float* wi, size_t k)
{
    const float c = wr[k], s = wi[k + 1];
    const float re = x[k] * c - x[k + 1] * s;
    const float im = x[k + 1] * c + x[k] * s;
    y[0] = re, y[1] = im;
}

HWY_INLINE void radix4Pass(ComplexTag, float* a, size_t n, size_t half, const float* twiddles, float scale,
                           bool scaled)
{
    const float* w1r = twiddles + stageOffset(half);
    const float* w1i = w1r + 2 * half;
    const float* w2r = twiddles + stageOffset(2 * half);
    const float* w2i = w2r + 4 * half;
    const size_t leg = 2 * half;
    for (size_t start = 0; start < 2 * n; start += 4 * leg)
        for (size_t k = 0; k < leg; k += 2)
        {
            float* p0 = a + start + k;
            float* p1 = p0 + leg;
            float* p2 = p1 + leg;
            float* p3 = p2 + leg;
            float t1[2], t3[2], u[2], v[2], b0[2], b1[2], b2[2], b3[2];
            complexMulAt(t1, p1 - k, w1r, w1i, k);
            complexMulAt(t3, p3 - k, w1r, w1i, k);
            for (int c = 0; c < 2; ++c)
            {
                b0[c] = p0[c] + t1[c], b1[c] = p0[c] - t1[c];
                b2[c] = p2[c] + t3[c], b3[c] = p2[c] - t3[c];
            }
            const float* w2rk = w2r + k;
            const float* w2ik = w2i + k;
            const float* w2rkl = w2r + leg + k;
            const float* w2ikl = w2i + leg + k;
            u[0] = b2[0] * w2rk[0] - b2[1] * w2ik[1], u[1] = b2[1] * w2rk[0] + b2[0] * w2ik[1];
            v[0] = b3[0] * w2rkl[0] - b3[1] * w2ikl[1], v[1] = b3[1] * w2rkl[0] + b3[0] * w2ikl[1];
            const float f = scaled ? scale : 1.0f;
            for (int c = 0; c < 2; ++c)
            {
                const float c0 = b0[c] + u[c], c2 = b0[c] - u[c], c1 = b1[c] + v[c], c3 = b1[c] - v[c];
                p0[c] = scaled ? c0 * f : c0;
                p1[c] = scaled ? c1 * f : c1;
                p2[c] = scaled ? c2 * f : c2;
                p3[c] = scaled ? c3 * f : c3;
            }
        }
}

HWY_INLINE void radix2Pass(ComplexTag, float* a, size_t n, size_t half, const float* twiddles, float scale,
                           bool scaled)
{
    const float* wr = twiddles + stageOffset(half);
    const float* wi = wr + 2 * half;
    const size_t leg = 2 * half;
    for (size_t start = 0; start < 2 * n; start += 2 * leg)
        for (size_t k = 0; k < leg; k += 2)
        {
            float* p = a + start + k;
            float* q = p + leg;
            float t[2];
            complexMulAt(t, q - k, wr, wi, k);
            for (int c = 0; c < 2; ++c)
            {
                const float y0 = p[c] + t[c], y1 = p[c] - t[c];
                p[c] = scaled ? y0 * scale : y0;
                q[c] = scaled ? y1 * scale : y1;
            }
        }
}
#endif

void transform(float* out, const float* in, size_t n, const unsigned int* reversed, const float* twiddles,
               float scale, float* scratch)
{
    if (n == 1)
    {
        const float re = in[0] * scale, im = in[1] * scale;
        out[0] = re, out[1] = im;
        return;
    }
    if (n == 2)
    {
        const float y[4] = {(in[0] + in[2]) * scale, (in[1] + in[3]) * scale, (in[0] - in[2]) * scale,
                            (in[1] - in[3]) * scale};
        for (int k = 0; k < 4; ++k)
            out[k] = y[k];
        return;
    }
    // In place, the input is copied aside so the permuting first pass can read it: the same
    // arithmetic as out of place, bit for bit.
    if (out == in)
    {
        std::memcpy(scratch, in, 2 * n * sizeof(float));
        in = scratch;
    }
    size_t half = 4; // half-length of the first stage after the first pass
#if HWY_CAP_GE256
    // log2 N even: radix 16 (radix 4 for N = 16); odd: radix 8. Radix-4 passes remain.
    size_t bits = 0;
    while ((size_t{1} << bits) < n)
        ++bits;
    if (bits % 2 == 0 && n >= 64)
        firstPassWide<16>(out, in, n, reversed, twiddles), half = 16;
    else if (bits % 2 == 1 && n >= 32)
        firstPassWide<8>(out, in, n, reversed, twiddles), half = 8;
    else if (n == 16)
        firstPassWide<4>(out, in, n, reversed, twiddles);
    else
#endif
    {
        const bool firstIsLast = n == 4;
#if HWY_TARGET != HWY_SCALAR
        if (!firstIsLast)
            radix4FirstGathered(out, in, n, reversed);
        else
#endif
            for (size_t j = 0; j < n; j += 4)
                radix4First(out + 2 * j, in + 2 * reversed[j], in + 2 * reversed[j + 1], in + 2 * reversed[j + 2],
                            in + 2 * reversed[j + 3], scale, firstIsLast);
    }
#if HWY_TARGET == HWY_SCALAR
    const ComplexTag full, narrow;
    auto fits = [](ComplexTag, size_t) { return true; };
#else
    const hn::ScalableTag<float> full;
    const hn::CappedTag<float, 8> narrow; // a leg of half-length 4 holds 8 floats
    auto fits = [](hn::ScalableTag<float> d, size_t floats) { return floats >= hn::Lanes(d); };
#endif
    for (; 4 * half <= n; half *= 4)
    {
        const bool last = 4 * half == n;
        if (fits(full, 2 * half))
            radix4Pass(full, out, n, half, twiddles, scale, last);
        else
            radix4Pass(narrow, out, n, half, twiddles, scale, last);
    }
    if (2 * half == n)
    {
        if (fits(full, 2 * half))
            radix2Pass(full, out, n, half, twiddles, scale, true);
        else
            radix2Pass(narrow, out, n, half, twiddles, scale, true);
    }
}
} // namespace HWY_NAMESPACE
} // namespace velomdsp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velomdsp
{
HWY_EXPORT(transform);

unsigned long SimdFFT::GetTwiddleCount(unsigned long n)
{
    return n >= 8 ? 4 * n - 16 : 0;
}

void SimdFFT::MakeTwiddles(float* w, unsigned long n)
{
    for (unsigned long half = 4; 2 * half <= n; half *= 2)
    {
        float* wr = w + (4 * half - 16);
        float* wi = wr + 2 * half;
        for (unsigned long k = 0; k < half; ++k)
        {
            const double angle = M_PI * static_cast<double>(k) / static_cast<double>(half);
            const float c = static_cast<float>(std::cos(angle));
            const float s = static_cast<float>(std::sin(angle));
            wr[2 * k] = c, wr[2 * k + 1] = c;
            wi[2 * k] = -s, wi[2 * k + 1] = s;
        }
    }
}

void SimdFFT::MakeBitReversal(unsigned int* reversed, unsigned long n)
{
    int bits = 0;
    while ((1ul << bits) < n)
        ++bits;
    for (unsigned long i = 0; i < n; ++i)
    {
        unsigned long r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1ul) << (bits - 1 - b);
        reversed[i] = static_cast<unsigned int>(r);
    }
}

void SimdFFT::Transform(float* out, const float* in, unsigned long n, const unsigned int* reversed,
                        const float* twiddles, float scale, float* scratch)
{
    if (n == 0)
        return;
    HWY_DYNAMIC_DISPATCH(transform)(out, in, n, reversed, twiddles, scale, scratch);
}

} // namespace velomdsp
#endif
