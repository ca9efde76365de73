/*
 * Implements the Array operations and the helpers beside them. Float sums, products, multiply-adds
 * and fills are passed on to SimdArray, after short cuts for gains of exactly 0 or 1. The
 * remaining element-wise work goes through apply or sumAndDifference, and reductions go through
 * reduceSum. The file also holds the qsort comparators and the two sorts that use them, a strided
 * dot product, and the step-down stability test. No operation keeps state between calls.
 */
#include "math/VelomDspArray.h"
#include "math/VelomDspComplex.h"
#include "simd/VelomDspSimdArray.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

// The operations of the audio path (sums, products, multiply-adds, fills) run the vector kernels
// of SimdArray, chosen for the processor at run time. The others are plain loops written so that
// the compiler vectorises them at -O2 without any alias check:
// element-wise operations compute a block of eight results into a local buffer before storing
// it, so a destination that is also a source is read before it is written; reductions
// accumulate in eight independent lanes.

namespace velomdsp
{
namespace
{
constexpr unsigned long kLanes = 8;

// d[i] = value(i) for every i, reading every source of a block before writing it.
template <typename T, typename Value>
inline void apply(T* d, unsigned long n, Value value)
{
    unsigned long i = 0;
    // Written as i + kLanes <= n rather than i <= n - kLanes, because the unsigned subtraction
    // would wrap for n < 8.
    for (; i + kLanes <= n; i += kLanes)
    {
        T block[kLanes];
        for (unsigned long j = 0; j < kLanes; ++j)
            block[j] = value(i + j);
        for (unsigned long j = 0; j < kLanes; ++j)
            d[i + j] = block[j];
    }
    for (; i < n; ++i)
        d[i] = value(i);
}

template <typename T, typename Term>
inline T reduceSum(unsigned long n, Term term)
{
    // Lane j sums the terms j, j + 8, j + 16 and so on, so the float result can differ in the last
    // bits from a plain left-to-right loop. For n = 19, lane 0 = t0 + t8, tail = t16 + t17 + t18,
    // and the result is (lane 0 + ... + lane 7) + tail; n = 0 gives 0.
    T lane[kLanes] = {};
    unsigned long i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (unsigned long j = 0; j < kLanes; ++j)
            lane[j] += term(i + j);
    T tail = 0;
    for (; i < n; ++i)
        tail += term(i);
    T sum = 0;
    for (unsigned long j = 0; j < kLanes; ++j)
        sum += lane[j];
    return sum + tail;
}

// s[i] = scale(a[i] + b[i]) and d[i] = scale(a[i] - b[i]), both from the original a[i] and b[i]:
// a block's sources are read before its results are stored, so s or d may be a or b.
template <typename Scale>
inline void sumAndDifference(float* s, float* d, const float* a, const float* b, unsigned long n, Scale scale)
{
    unsigned long i = 0;
    for (; i + kLanes <= n; i += kLanes)
    {
        float sum[kLanes];
        float diff[kLanes];
        for (unsigned long j = 0; j < kLanes; ++j)
        {
            sum[j] = scale(a[i + j] + b[i + j]);
            diff[j] = scale(a[i + j] - b[i + j]);
        }
        for (unsigned long j = 0; j < kLanes; ++j)
            s[i + j] = sum[j];
        for (unsigned long j = 0; j < kLanes; ++j)
            d[i + j] = diff[j];
    }
    for (; i < n; ++i)
    {
        // The tail also keeps a[i] and b[i] in locals before storing s[i], so with s == a or s ==
        // b the difference still uses the original values.
        const float x = a[i];
        const float y = b[i];
        s[i] = scale(x + y);
        d[i] = scale(x - y);
    }
}
} // namespace

void Array::SumDiff(float* s, float* d, const float* a, const float* b, unsigned long n)
{
    sumAndDifference(s, d, a, b, n, [](float x) { return x; });
}

void Array::SumDiffMul(float* s, float* d, const float* a, const float* b, float g, unsigned long n)
{
    // The gain scales the sum and the difference, not the inputs: a = 3, b = 1, g = 0.5 gives s =
    // 2, d = 1.
    sumAndDifference(s, d, a, b, n, [g](float x) { return x * g; });
}

unsigned long Array::GetIndexOfMaximumValue(const float* a, unsigned long n)
{
    // The strict > keeps the first of equal maxima; a NaN is never chosen over a number, and a NaN
    // at index 0 is never replaced.
    unsigned long best = 0;
    for (unsigned long i = 1; i < n; ++i)
        if (a[i] > a[best])
            best = i;
    return best;
}

float Array::DotProd(const float* a, const float* b, unsigned long n)
{
    return reduceSum<float>(n, [a, b](unsigned long i) { return a[i] * b[i]; });
}

double Array::DotProd(const double* a, const double* b, unsigned long n)
{
    return reduceSum<double>(n, [a, b](unsigned long i) { return a[i] * b[i]; });
}

void Array::Add(float* d, const float* a, unsigned long n)
{
    SimdArray::Add(d, a, n);
}

void Array::Add(float* d, float c, unsigned long n)
{
    // An exact zero leaves d unwritten.
    if (c == 0.0f)
        return;
    apply(d, n, [d, c](unsigned long i) { return d[i] + c; });
}

void Array::Add(float* d, const float* a, const float* b, unsigned long n)
{
    SimdArray::Add(d, a, b, n);
}

void Array::Sub(float* d, const float* a, const float* b, unsigned long n)
{
    apply(d, n, [a, b](unsigned long i) { return a[i] - b[i]; });
}

void Array::Sub(float* d, const float* a, unsigned long n)
{
    apply(d, n, [d, a](unsigned long i) { return d[i] - a[i]; });
}

void Array::Mul(float* d, const float* a, unsigned long n)
{
    SimdArray::Mul(d, a, n);
}

void Array::Mul(double* d, const double* a, unsigned long n)
{
    apply(d, n, [d, a](unsigned long i) { return d[i] * a[i]; });
}

void Array::Mul(float* d, float g, unsigned long n)
{
    if (g == 1.0f)
        return;
    SimdArray::Mul(d, g, n);
}

void Array::Mul(double* d, double g, unsigned long n)
{
    if (g == 1.0)
        return;
    apply(d, n, [d, g](unsigned long i) { return d[i] * g; });
}

void Array::Mul(float* d, const float* a, float g, unsigned long n)
{
    if (g == 1.0f)
    {
        // With g exactly 1 there is no multiply; when d is a itself nothing needs to move.
        if (d != a && n != 0)
            std::memcpy(d, a, n * sizeof(float));
        return;
    }
    if (g == 0.0f)
    {
        // Writing zero bytes gives +0 even where a holds an infinity or a NaN, which a * 0 would
        // turn into NaN.
        if (n != 0)
            std::memset(d, 0, n * sizeof(float));
        return;
    }
    SimdArray::Mul(d, a, g, n);
}

void Array::MulAdd(float* d, const float* a, float g, const float* b, unsigned long n)
{
    if (g == 1.0f)
    {
        // With g exactly 1 the result comes from the plain sum, so it matches Add exactly, with no
        // fused rounding.
        Add(d, a, b, n);
        return;
    }
    SimdArray::MulAdd(d, a, g, b, n);
}

void Array::MulAdd(float* d, const float* a, float g, unsigned long n)
{
    if (g == 1.0f)
    {
        Add(d, a, n);
        return;
    }
    SimdArray::MulAdd(d, a, g, n);
}

void Array::MulAdd(float* d, const float* a, const float* b, unsigned long n)
{
    SimdArray::MulAdd(d, a, b, n);
}

void Array::Sqrt(float* d, unsigned long n)
{
    // Each element is replaced in place; a negative value gives NaN.
    for (unsigned long i = 0; i < n; ++i)
        d[i] = std::sqrt(d[i]);
}

void Array::Reciprocal(float* d, const float* a, unsigned long n)
{
    // Only a is read, so d may be a; a zero element gives an infinity.
    apply(d, n, [a](unsigned long i) { return 1.0f / a[i]; });
}

void Array::Copy(float* d, float c, unsigned long n)
{
    Fill(d, c, n);
}

void Array::Fill(float* d, float c, unsigned long n)
{
    SimdArray::Fill(d, c, n);
}

void Array::Fill(double* d, double c, unsigned long n)
{
    for (unsigned long i = 0; i < n; ++i)
        d[i] = c;
}

float Array::GetMaximumValue(const float* a, unsigned long n)
{
    // Starting at negative infinity makes an empty array return it. A NaN element fails the
    // comparison and is skipped.
    float best = -std::numeric_limits<float>::infinity();
    for (unsigned long i = 0; i < n; ++i)
        best = a[i] > best ? a[i] : best;
    return best;
}

float Array::GetSum(const float* a, unsigned long n)
{
    return reduceSum<float>(n, [a](unsigned long i) { return a[i]; });
}

float Array::SquareNorm(const float* a, unsigned long n)
{
    return reduceSum<float>(n, [a](unsigned long i) { return a[i] * a[i]; });
}

void Array::LinearInterpolation(float* d, const float* a, float t, unsigned long n)
{
    // In place (d == a) works, because each d[i] is stored only after a[i] has last been read.
    // With t = 0.25, a[i] = 2 and a[i+1] = 6, the result is 2 + 0.25 * 4 = 3.
    apply(d, n, [a, t](unsigned long i) { return a[i] + t * (a[i + 1] - a[i]); });
}

void Array::DoubleToSingle(float* d, const double* a, unsigned long n)
{
    apply(d, n, [a](unsigned long i) { return static_cast<float>(a[i]); });
}

void Array::SingleToDouble(double* d, const float* a, unsigned long n)
{
    apply(d, n, [a](unsigned long i) { return static_cast<double>(a[i]); });
}

template <typename T>
int CompareComplexHelper::compareImagPartDecreasing(const void* x, const void* y)
{
    const T xi = static_cast<const Complex<T>*>(x)->im;
    const T yi = static_cast<const Complex<T>*>(y)->im;
    // Returns -1 when x has the larger imaginary part, so larger parts sort first; NaN parts
    // compare as equal.
    return xi > yi ? -1 : (xi < yi ? 1 : 0);
}

template <typename T>
int CompareComplexHelper::compareRealPartIncreasing(const void* x, const void* y)
{
    const T xr = static_cast<const Complex<T>*>(x)->re;
    const T yr = static_cast<const Complex<T>*>(y)->re;
    return xr < yr ? -1 : (xr > yr ? 1 : 0);
}

// Only the float forms are instantiated here, because the template bodies live in this file.
template int CompareComplexHelper::compareImagPartDecreasing<float>(const void*, const void*);
template int CompareComplexHelper::compareRealPartIncreasing<float>(const void*, const void*);

void Array::SortByDecreasingImagPart(Complex<float>* z, unsigned long n)
{
    // Arrays of zero or one element are already sorted and are not passed to qsort.
    if (n > 1)
        std::qsort(z, n, sizeof(Complex<float>), CompareComplexHelper::compareImagPartDecreasing<float>);
}

void Array::SortByIncreasingRealPart(Complex<float>* z, unsigned long n)
{
    if (n > 1)
        std::qsort(z, n, sizeof(Complex<float>), CompareComplexHelper::compareRealPartIncreasing<float>);
}

float ArrayWithStride::DotProd(const float* a, int sa, const float* b, int sb, unsigned long n)
{
    // The strides are widened to signed long long before multiplying. Multiplying by the unsigned
    // i would otherwise turn a negative stride into a huge unsigned offset; for sa = -2 and i = 3
    // the offset is -6.
    const long long stepA = sa;
    const long long stepB = sb;
    float sum = 0.0f;
    for (unsigned long i = 0; i < n; ++i)
        sum += a[static_cast<long long>(i) * stepA] * b[static_cast<long long>(i) * stepB];
    return sum;
}

bool DurbinStepDownRecusion::IsStable(const Vector<float>& coefficients)
{
    const unsigned long count = coefficients.size();
    // With zero or one coefficient there is no reflection coefficient to test.
    if (count < 2)
        return true;
    Vector<float> w;
    Vector<float> next;
    ResizeVector(w, count);
    ResizeVector(next, count);
    for (unsigned long j = 0; j < count; ++j)
        w[j] = coefficients[j];
    // Each pass lowers the order by one: k = w[p] is the reflection coefficient of order p, and
    // the next order's coefficients replace w[0..p-1].
    for (unsigned long p = count - 1; p > 0; --p)
    {
        const float k = w[p];
        // Besides marking instability, this test keeps 1 - k * k away from zero in the scale
        // below.
        if (std::fabs(k) >= 1.0f)
            return false;
        const float scale = 1.0f / (1.0f - k * k);
        for (unsigned long j = 0; j < p; ++j)
            next[j] = (w[j] - k * w[p - j]) * scale;
        for (unsigned long j = 0; j < p; ++j)
            w[j] = next[j];
    }
    return true;
}
} // namespace velomdsp
