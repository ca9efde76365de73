/*
 * Checks the Array routines against double-precision references, across lengths that reach the
 * empty case, the scalar tail and several full vector blocks. The element-wise operations run from
 * one shared table, each with a sentinel element past the end. Separate tests cover in-place use,
 * the bit-exact shortcuts for multiplying by 0 or 1 and adding 0, reductions and maxima,
 * float/double conversion, linear interpolation, strided dot products, complex sorting and the
 * stored constants. The stability test of DurbinStepDownRecusion is checked against hand-worked
 * polynomials and then against a table of cases included from a data file.
 */
#include "RandomSignals.h"
#include "math/VelomDspArray.h"
#include "math/VelomDspComplex.h"
#include "math/VelomDspConstants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace array_test
{

using velomdsp::Array;

namespace
{
using velomtest::bits;
using velomtest::randomFloats;

// Lengths that cover empty arrays, the scalar tail and several full vector blocks.
const unsigned long kLengths[] = {0, 1, 7, 8, 9, 37, 256};

// One row of the element-wise table: a name for failure messages, a call that adapts the operation
// to a common signature and ignores the arguments it does not use, and a per-element reference; a
// null reference makes the main test skip the row.
struct ElementWiseCase
{
    const char* name;
    // Runs the operation on d (in/out), a, b with gain g.
    std::function<void(float* d, const float* a, const float* b, float g, unsigned long n)> run;
    // Reference per element in double precision from the original d, a, b, g.
    std::function<double(double d, double a, double b, double g)> reference;
};

const std::vector<ElementWiseCase>& elementWiseCases()
{
    // Built once on first use. Fill and Copy both take the scalar g, so both are expected to leave
    // every element equal to g.
    static const std::vector<ElementWiseCase> cases = {
        {"Add(d,a)", [](float* d, const float* a, const float*, float, unsigned long n) { Array::Add(d, a, n); },
         [](double d, double a, double, double) { return d + a; }},
        {"Add(d,c)", [](float* d, const float*, const float*, float g, unsigned long n) { Array::Add(d, g, n); },
         [](double d, double, double, double g) { return d + g; }},
        {"Add(d,a,b)", [](float* d, const float* a, const float* b, float, unsigned long n) { Array::Add(d, a, b, n); },
         [](double, double a, double b, double) { return a + b; }},
        {"Sub(d,a,b)", [](float* d, const float* a, const float* b, float, unsigned long n) { Array::Sub(d, a, b, n); },
         [](double, double a, double b, double) { return a - b; }},
        {"Sub(d,a)", [](float* d, const float* a, const float*, float, unsigned long n) { Array::Sub(d, a, n); },
         [](double d, double a, double, double) { return d - a; }},
        {"Mul(d,a)", [](float* d, const float* a, const float*, float, unsigned long n) { Array::Mul(d, a, n); },
         [](double d, double a, double, double) { return d * a; }},
        {"Mul(d,g)", [](float* d, const float*, const float*, float g, unsigned long n) { Array::Mul(d, g, n); },
         [](double d, double, double, double g) { return d * g; }},
        {"Mul(d,a,g)", [](float* d, const float* a, const float*, float g, unsigned long n) { Array::Mul(d, a, g, n); },
         [](double, double a, double, double g) { return a * g; }},
        {"MulAdd(d,a,g,b)",
         [](float* d, const float* a, const float* b, float g, unsigned long n) { Array::MulAdd(d, a, g, b, n); },
         [](double, double a, double b, double g) { return a * g + b; }},
        {"MulAdd(d,a,g)", [](float* d, const float* a, const float*, float g, unsigned long n) { Array::MulAdd(d, a, g, n); },
         [](double d, double a, double, double g) { return a * g + d; }},
        {"MulAdd(d,a,b)", [](float* d, const float* a, const float* b, float, unsigned long n) { Array::MulAdd(d, a, b, n); },
         [](double d, double a, double b, double) { return a * b + d; }},
        {"Reciprocal", [](float* d, const float* a, const float*, float, unsigned long n) { Array::Reciprocal(d, a, n); },
         [](double, double a, double, double) { return 1.0 / a; }},
        {"LinearInterpolation",
         [](float* d, const float* a, const float*, float g, unsigned long n) { Array::LinearInterpolation(d, a, g, n); },
         nullptr}, // checked separately (reads a[i + 1])
        {"Fill", [](float* d, const float*, const float*, float g, unsigned long n) { Array::Fill(d, g, n); },
         [](double, double, double, double g) { return g; }},
        {"Copy", [](float* d, const float*, const float*, float g, unsigned long n) { Array::Copy(d, g, n); },
         [](double, double, double, double g) { return g; }},
    };
    return cases;
}
} // namespace

TEST(ArrayArithmetic, ElementWiseOperationsMatchDoubleReference)
{
    // 1 and 0 are included on purpose, since multiply by 1 and by 0 may take exact-value shortcuts
    // that must still match the reference.
    const float gains[] = {0.37f, -1.5f, 1.0f, 0.0f};
    for (const auto& op : elementWiseCases())
    {
        if (!op.reference)
            continue;
        for (unsigned long n : kLengths)
            for (float g : gains)
            {
                // Every buffer has n + 1 elements, so d[n] is a sentinel that must come out
                // untouched; the different seeds keep d, a and b unrelated.
                const auto a = randomFloats(n + 1, 1);
                const auto b = randomFloats(n + 1, 2);
                auto d = randomFloats(n + 1, 3);
                const auto original = d;
                op.run(d.data(), a.data(), b.data(), g, n);
                for (unsigned long i = 0; i < n; ++i)
                {
                    // The tolerance is about two float rounding steps relative to the result, plus
                    // a floor for results near zero; for example, an expected value of 0.5 allows
                    // 2.5e-7 x 4.5 = 1.125e-6.
                    const double expected = op.reference(original[i], a[i], b[i], g);
                    // One float operation (two for multiply-add) from exact inputs.
                    EXPECT_NEAR(d[i], expected, 2.5e-7 * (std::fabs(expected) + 4.0))
                        << op.name << " n=" << n << " g=" << g << " i=" << i;
                }
                // Bits are compared rather than values, so any write at index n is caught, even
                // one that writes the same value.
                EXPECT_EQ(bits(d[n]), bits(original[n])) << op.name << " wrote beyond n=" << n;
            }
    }
}

TEST(ArrayArithmetic, InPlaceFormsGiveTheSameResultAsSeparateArrays)
{
    // A destination that is also a source: d = a + b with d == a, and so on.
    const unsigned long n = 37;
    const auto a = randomFloats(n, 4);
    const auto b = randomFloats(n, 5);
    std::vector<float> separate(n);
    auto inPlace = a;
    // Exact equality is required: when the destination is also a source, the result must be
    // bit-identical to the call with separate arrays.
    Array::Add(separate.data(), a.data(), b.data(), n);
    Array::Add(inPlace.data(), inPlace.data(), b.data(), n);
    EXPECT_EQ(separate, inPlace);

    inPlace = a;
    Array::MulAdd(separate.data(), a.data(), 0.3f, b.data(), n);
    Array::MulAdd(inPlace.data(), inPlace.data(), 0.3f, b.data(), n);
    EXPECT_EQ(separate, inPlace);

    inPlace = a;
    Array::Mul(separate.data(), a.data(), -0.7f, n);
    Array::Mul(inPlace.data(), inPlace.data(), -0.7f, n);
    EXPECT_EQ(separate, inPlace);
}

TEST(ArrayArithmetic, SumDiffComputesBothFromTheOriginalInputsAlsoInPlace)
{
    for (unsigned long n : kLengths)
    {
        const auto a = randomFloats(n, 6);
        const auto b = randomFloats(n, 7);
        for (float g : {1.0f, 0.5f})
        {
            // Left/right converted in place into sum and difference: s == a and d == b.
            auto left = a;
            auto right = b;
            // With g = 1 the unscaled SumDiff is tested; otherwise SumDiffMul is. Multiplying by 1
            // or 0.5 adds no rounding, which is why exact equality holds.
            if (g == 1.0f)
                Array::SumDiff(left.data(), right.data(), left.data(), right.data(), n);
            else
                Array::SumDiffMul(left.data(), right.data(), left.data(), right.data(), g, n);
            for (unsigned long i = 0; i < n; ++i)
            {
                EXPECT_EQ(left[i], (a[i] + b[i]) * g) << "n=" << n << " i=" << i;
                EXPECT_EQ(right[i], (a[i] - b[i]) * g) << "n=" << n << " i=" << i;
            }
            // And swapped: s == b, d == a.
            left = a;
            right = b;
            // Here the sum goes into the array passed as the second input and the difference into
            // the first. Both inputs must therefore be read before either output is written.
            Array::SumDiffMul(right.data(), left.data(), left.data(), right.data(), g, n);
            for (unsigned long i = 0; i < n; ++i)
            {
                EXPECT_EQ(right[i], (a[i] + b[i]) * g);
                EXPECT_EQ(left[i], (a[i] - b[i]) * g);
            }
        }
    }
}

TEST(ArrayArithmetic, ExactValueShortcutsAreBitExact)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The inputs include -0, both infinities, negative values and the subnormal 1e-42, the cases
    // where plain IEEE multiplication by 0 would give NaN or -0.
    const std::vector<float> source = {-0.0f, inf, -inf, -3.0f, 1e-42f, 2.5f, 7.0f, -8.0f, 9.0f};
    const unsigned long n = source.size();

    // x 0 writes +0 bytes everywhere, also from infinities and negative values.
    std::vector<float> d(n, 5.0f);
    // Plain multiplication would give NaN for the infinities and -0 for the negatives. The test
    // requires all-zero bits (+0) in every element.
    Array::Mul(d.data(), source.data(), 0.0f, n);
    for (float x : d)
        EXPECT_EQ(bits(x), 0u);

    // x 1 copies bit for bit; in place it leaves the array alone.
    Array::Mul(d.data(), source.data(), 1.0f, n);
    for (unsigned long i = 0; i < n; ++i)
        EXPECT_EQ(bits(d[i]), bits(source[i]));
    Array::Mul(d.data(), d.data(), 1.0f, n);
    for (unsigned long i = 0; i < n; ++i)
        EXPECT_EQ(bits(d[i]), bits(source[i]));

    // + 0 and the in-place x 1 keep -0 as -0.
    auto same = source;
    Array::Add(same.data(), 0.0f, n);
    Array::Mul(same.data(), 1.0f, n);
    for (unsigned long i = 0; i < n; ++i)
        EXPECT_EQ(bits(same[i]), bits(source[i]));
    // The double overload of the in-place multiply by 1 must also leave -0.0 negative.
    std::vector<double> doubles = {-0.0, 1.5};
    Array::Mul(doubles.data(), 1.0, 2);
    EXPECT_TRUE(std::signbit(doubles[0]));

    // Multiply-add by 1 is a plain sum: infinity + -infinity is the only NaN.
    std::vector<float> acc(n, 1.0f);
    Array::MulAdd(acc.data(), source.data(), 1.0f, n);
    for (unsigned long i = 0; i < n; ++i)
        EXPECT_EQ(acc[i], source[i] + 1.0f);
}

TEST(ArrayArithmetic, ReductionsMaximaAndConversions)
{
    for (unsigned long n : kLengths)
    {
        const auto a = randomFloats(n, 8);
        const auto b = randomFloats(n, 9);
        double dot = 0, sum = 0, squares = 0;
        for (unsigned long i = 0; i < n; ++i)
        {
            dot += double(a[i]) * b[i];
            sum += a[i];
            squares += double(a[i]) * a[i];
        }
        // The float reductions may accumulate in any order, so the allowed error grows with the
        // length; n + 1 keeps the bound above zero for n = 0.
        EXPECT_NEAR(Array::DotProd(a.data(), b.data(), n), dot, 1e-5 * (n + 1));
        EXPECT_NEAR(Array::GetSum(a.data(), n), sum, 1e-5 * (n + 1));
        EXPECT_NEAR(Array::SquareNorm(a.data(), n), squares, 1e-5 * (n + 1));
        std::vector<double> ad(a.begin(), a.end()), bd(b.begin(), b.end());
        EXPECT_NEAR(Array::DotProd(ad.data(), bd.data(), n), dot, 1e-12 * (n + 1));
    }
    const float empty = 0;
    // An empty range gives -infinity as its maximum and index 0, and reads nothing.
    EXPECT_EQ(Array::GetMaximumValue(&empty, 0), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(Array::GetIndexOfMaximumValue(&empty, 0), 0u);
    const float ties[] = {1, 3, 3};
    // On ties, the first index of the maximum is returned: {1, 3, 3} gives 1, and {-5, -2, -9, -2}
    // gives 1 as well.
    EXPECT_EQ(Array::GetIndexOfMaximumValue(ties, 3), 1u);
    EXPECT_EQ(Array::GetMaximumValue(ties, 3), 3.0f);
    const float negatives[] = {-5, -2, -9, -2};
    EXPECT_EQ(Array::GetIndexOfMaximumValue(negatives, 4), 1u);

    // -1e300 is beyond the float range and must become -infinity; 1e-50 is below the smallest
    // float and must become 0.
    const double wide[] = {0.1, -1e300, 1e-50, 3.0};
    float narrow[4];
    Array::DoubleToSingle(narrow, wide, 4);
    EXPECT_EQ(narrow[0], 0.1f);
    EXPECT_EQ(narrow[1], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(narrow[2], 0.0f);
    double back[4];
    Array::SingleToDouble(back, narrow, 4);
    // Widening back to double is exact, so the value equals 0.1f widened, not 0.1.
    EXPECT_EQ(back[0], static_cast<double>(0.1f));

    float roots[] = {4.0f, 2.0f, 0.0f};
    Array::Sqrt(roots, 3);
    EXPECT_EQ(roots[0], 2.0f);
    EXPECT_EQ(roots[1], std::sqrt(2.0f));
    EXPECT_EQ(roots[2], 0.0f);
}

TEST(ArrayArithmetic, LinearInterpolationReadsOneElementBeyond)
{
    const float a[] = {0.0f, 10.0f, 20.0f, -4.0f};
    float d[3];
    // Each output is a[i] + t x (a[i + 1] - a[i]), which is why a has one more element than the
    // count. For example, d[2] = 20 + 0.25 x (-4 - 20) = 14.
    Array::LinearInterpolation(d, a, 0.25f, 3);
    EXPECT_EQ(d[0], 2.5f);
    EXPECT_EQ(d[1], 12.5f);
    EXPECT_EQ(d[2], 14.0f);
    Array::LinearInterpolation(d, a, 0.0f, 3);
    EXPECT_EQ(d[0], 0.0f);
    EXPECT_EQ(d[2], 20.0f);
    // A longer run against a double reference, across vector blocks.
    const auto src = randomFloats(41, 10);
    std::vector<float> out(40);
    Array::LinearInterpolation(out.data(), src.data(), 0.6f, 40);
    for (unsigned i = 0; i < 40; ++i)
        EXPECT_NEAR(out[i], src[i] + 0.6 * (double(src[i + 1]) - src[i]), 1e-6);
}

TEST(ArrayArithmetic, StridedDotProductWalksBackwardsWithNegativeStride)
{
    const float a[] = {1, 2, 3, 4, 5, 6};
    const float b[] = {10, 20, 30};
    // a[0], a[2], a[4] against b[0..2]
    EXPECT_EQ(velomdsp::ArrayWithStride::DotProd(a, 2, b, 1, 3), 1 * 10 + 3 * 20 + 5 * 30);
    // From a[5] backwards: a[5], a[4], a[3]
    EXPECT_EQ(velomdsp::ArrayWithStride::DotProd(a + 5, -1, b, 1, 3), 6 * 10 + 5 * 20 + 4 * 30);
    // Both backwards with different strides.
    EXPECT_EQ(velomdsp::ArrayWithStride::DotProd(a + 4, -2, b + 2, -1, 3), 5 * 30 + 3 * 20 + 1 * 10);
    // A count of 0 gives 0 without reading either array.
    EXPECT_EQ(velomdsp::ArrayWithStride::DotProd(a, 1, b, 1, 0), 0.0f);
}

TEST(ArrayArithmetic, ComplexSortsOrderByOnePart)
{
    using C = velomdsp::Complex<float>;
    std::vector<C> z = {{3, -1}, {-2, 5}, {0, 0}, {1, 2}, {-7, -3}};
    // Only the order of the real parts is checked, not the order among equal keys; this input has
    // no equal keys.
    Array::SortByIncreasingRealPart(z.data(), z.size());
    for (unsigned i = 1; i < z.size(); ++i)
        EXPECT_LE(z[i - 1].re, z[i].re);
    EXPECT_EQ(z.front(), C(-7, -3));
    Array::SortByDecreasingImagPart(z.data(), z.size());
    for (unsigned i = 1; i < z.size(); ++i)
        EXPECT_GE(z[i - 1].im, z[i].im);
    // Sorting by decreasing imaginary part puts (-2, 5) first and (-7, -3), the smallest imaginary
    // part, last.
    EXPECT_EQ(z.front(), C(-2, 5));
    EXPECT_EQ(z.back(), C(-7, -3));
}

TEST(ArrayArithmetic, ConstantsAreTheRoundedDoubleValues)
{
    using velomdsp::Constants;
    // Each constant must equal its double expression rounded once to float, with exact equality.
    EXPECT_EQ(Constants::sqrt2, static_cast<float>(std::sqrt(2.0)));
    EXPECT_EQ(Constants::Log2, static_cast<float>(std::log10(2.0)));
    EXPECT_EQ(Constants::sqrteightpi, static_cast<float>(std::sqrt(8.0 * M_PI)));
    EXPECT_EQ(Constants::oneOverlogTwelveRootOf2, static_cast<float>(1.0 / std::log(std::pow(2.0, 1.0 / 12.0))));
    EXPECT_EQ(Constants::six_ln10, static_cast<float>(6.0 * std::log(10.0)));
    EXPECT_EQ(Constants::one_over_two_ln2, static_cast<float>(0.5 / std::log(2.0)));
}

namespace
{
struct StabilityCase
{
    std::vector<float> coefficients;
    bool stable;
};

// The polynomial coefficients are copied into a velomdsp::Vector, in the order the stability test
// takes them.
bool isStable(const std::vector<float>& c)
{
    velomdsp::Vector<float> v;
    v.CopyFrom(c.data(), c.size());
    return velomdsp::DurbinStepDownRecusion::IsStable(v);
}
} // namespace

TEST(DurbinStepDown, HandPickedCases)
{
    // For example, z^2 - 1.9z + 0.95 has complex roots of magnitude sqrt(0.95) ≈ 0.975, so it is
    // stable. z^2 + 0.5z + 1 has a root product of 1, so its roots lie on the unit circle and it
    // is not stable. z^2 + 2.5z + 1.5 = (z + 1)(z + 1.5) is not stable either, nor is z - 1. A
    // lone coefficient and the empty list both count as stable.
    const StabilityCase cases[] = {
        {{1, -1.9f, 0.95f}, true},
        {{1, 0.5f, 1.0f}, false},
        {{1, 2.5f, 1.5f}, false},
        {{1}, true},
        {{}, true},
        {{1, -2.2f, 1.9f, -0.8f, 0.15f}, true},
        {{1, -0.5f, 0.1f, 0.2f, 0.3f}, true},
        // The leading coefficient is never normalised: 0.5 + 0.9 z^-2 has roots of magnitude
        // 1.34, yet every reflection coefficient stays below 1.
        {{0.5f, 0.0f, 0.9f}, true},
        {{1, -1.0f}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isStable(c.coefficients), c.stable) << ::testing::PrintToString(c.coefficients);
}

TEST(DurbinStepDown, AgreesWithNumpyRoots)
{
    // The included file provides rows in the same {coefficients, stable} braced form.
    const StabilityCase cases[] = {
#include "data/stability_cases.inc"
    };
    for (const auto& c : cases)
        EXPECT_EQ(isStable(c.coefficients), c.stable) << ::testing::PrintToString(c.coefficients);
}

} // namespace array_test
