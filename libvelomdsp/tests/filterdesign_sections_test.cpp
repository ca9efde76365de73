// Conjugate pairing, transfer-function expansion, the state-space prototype with its transforms,
// and the conversion of zeros, poles and gain into second-order sections.
#include "filterdesign/VelomDspConjugatePairs.h"
#include "filterdesign/VelomDspDigitalFilterDesign.h"
#include "filterdesign/VelomDspZeroPoleGainToSecondOrderSection.h"
#include "FilterDesignTestSupport.h"
#include "filterdesign_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace filterdesign_sections_test
{

using namespace velomdsp;
using DFD = DigitalFilterDesign;
using C = Complex<float>;
using filterdesigntest::make;

namespace
{
// PushBack makes the vector's size match the number of listed values.
Vector<C> list(std::initializer_list<C> values)
{
    Vector<C> v;
    for (const C& x : values)
        v.PushBack(x);
    return v;
}

// Shape is asserted first so that a wrong-sized matrix never has its elements read. Elements are
// then compared in data order, and a tolerance of 0 demands exact values.
void expectMatrix(const Matrix<float>& M, unsigned long rows, unsigned long cols, std::initializer_list<float> values,
                  float tolerance)
{
    ASSERT_EQ(M.numRows, rows);
    ASSERT_EQ(M.numColumns, cols);
    unsigned long i = 0;
    for (float v : values)
    {
        EXPECT_NEAR(M.data[i], v, tolerance) << "element " << i;
        ++i;
    }
}
} // namespace

// On success the cases show this order: conjugate pairs first, in ascending real part, with the
// negative imaginary part leading, then real values in ascending order. With equal real parts, the
// pair with the larger imaginary magnitude comes first.
TEST(FilterDesignPairing, Cases)
{
    const float a = 0.25f;
    struct Case
    {
        const char* name;
        Vector<C> input;
        float tol;
        bool ok;
        Vector<C> expected;  // the input itself when the pairing fails
    };
    const std::vector<Case> cases = {
        {"two pairs", list({{-0.38f, 0.92f}, {-0.92f, -0.38f}, {-0.92f, 0.38f}, {-0.38f, -0.92f}}), 1.1920929e-4f, true,
         list({{-0.92f, -0.38f}, {-0.92f, 0.38f}, {-0.38f, -0.92f}, {-0.38f, 0.92f}})},
        {"one real part", list({{a, 3}, {a, -1}, {a, 1}, {a, -3}}), 1.1920929e-4f, true,
         list({{a, -3}, {a, 3}, {a, -1}, {a, 1}})},
        {"all real", list({{0.5f, 0}, {-1, 0}, {0.2f, 0}}), 1.1920929e-4f, true,
         list({{-1, 0}, {0.2f, 0}, {0.5f, 0}})},
        {"nearly real keeps its imaginary part", list({{-1, -8.7e-8f}, {0.5f, 1}, {0.5f, -1}}), 1.1920929e-4f, true,
         list({{0.5f, -1}, {0.5f, 1}, {-1, -8.7e-8f}})},
        {"not conjugate", list({{2, 1}, {3, -1}}), 1.1920929e-4f, false, list({{2, 1}, {3, -1}})},
        {"lone complex", list({{2, 1}, {1, 0}}), 1.1920929e-4f, false, list({{2, 1}, {1, 0}})},
        {"same real part, unmatched imaginary parts", list({{1, 1}, {1, -2}}), 1e-6f, false, list({{1, 1}, {1, -2}})},
        {"empty", Vector<C>(), 1e-6f, true, Vector<C>()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Vector<C> roots(c.input);
        // When pairing fails, the expected output is the input, so a failing call must not reorder
        // anything.
        EXPECT_EQ(SortIntoComplexConjugatePairs(roots, c.tol), c.ok);
        ASSERT_EQ(roots.size(), c.expected.size());
        for (unsigned long i = 0; i < roots.size(); ++i)
            EXPECT_EQ(roots[i], c.expected[i]) << i;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Vector<C> withNan = list({{nan, 1}, {nan, -1}, {1, nan}});
    // Only termination is required with NaN input; the result is not checked.
    SortIntoComplexConjugatePairs(withNan, 1e-3f);  // terminates with any answer
}

TEST(FilterDesignPairing, TransferFunctionExpansion)
{
    const C zero(0.5f, 0);
    const C poles[2] = {{-0.25f, 0.5f}, {-0.25f, -0.5f}};
    Vector<float> num;
    Vector<float> den;
    // 2(s - 0.5) = 2s - 1 is padded with a leading 0 to the denominator's length. (s + 0.25 -
    // 0.5j)(s + 0.25 + 0.5j) = s^2 + 0.5s + 0.3125.
    DFD::ZeroPoleGainToTransferFunction(num, den, &zero, 1, poles, 2, 2.0f);
    ASSERT_EQ(num.size(), 3u);
    ASSERT_EQ(den.size(), 3u);
    EXPECT_EQ(num[0], 0.0f);
    EXPECT_EQ(num[1], 2.0f);
    EXPECT_EQ(num[2], -1.0f);
    EXPECT_EQ(den[0], 1.0f);
    EXPECT_EQ(den[1], 0.5f);
    EXPECT_EQ(den[2], 0.3125f);

    const C pole(0.75f, 0);
    // A null pointer with a count of 0 means no zeros, giving 3 / (s - 0.75) as num {0, 3} and den
    // {1, -0.75}.
    DFD::ZeroPoleGainToTransferFunction(num, den, nullptr, 0, &pole, 1, 3.0f);
    ASSERT_EQ(num.size(), 2u);
    EXPECT_EQ(num[0], 0.0f);
    EXPECT_EQ(num[1], 3.0f);
    EXPECT_EQ(den[1], -0.75f);

    // With no zeros and no poles, only the gain remains: 3 / 1.
    DFD::ZeroPoleGainToTransferFunction(num, den, nullptr, 0, nullptr, 0, 3.0f);
    ASSERT_EQ(num.size(), 1u);
    EXPECT_EQ(num[0], 3.0f);
    EXPECT_EQ(den[0], 1.0f);
}

namespace
{
using cd = std::complex<double>;

// C (sI - A)^-1 B + D in double precision (Gaussian elimination with partial pivoting).
cd response(const Matrix<float>& A, const Matrix<float>& B, const Matrix<float>& Cm, float D, cd s)
{
    const unsigned long n = A.numRows;
    std::vector<std::vector<cd>> M(n, std::vector<cd>(n + 1));
    for (unsigned long i = 0; i < n; ++i)
    {
        for (unsigned long j = 0; j < n; ++j)
            M[i][j] = (i == j ? s : cd(0)) - cd(A(i, j));
        M[i][n] = B(i, 0);
    }
    for (unsigned long k = 0; k < n; ++k)
    {
        // Chooses the largest-modulus entry in column k as the pivot to limit growth of rounding
        // error.
        unsigned long p = k;
        for (unsigned long i = k + 1; i < n; ++i)
            if (std::abs(M[i][k]) > std::abs(M[p][k]))
                p = i;
        std::swap(M[k], M[p]);
        for (unsigned long i = k + 1; i < n; ++i)
        {
            const cd f = M[i][k] / M[k][k];
            for (unsigned long j = k; j <= n; ++j)
                M[i][j] -= f * M[k][j];
        }
    }
    std::vector<cd> x(n);
    // The i-- > 0 form counts from n - 1 down to 0 without the unsigned index wrapping around.
    for (unsigned long i = n; i-- > 0;)
    {
        cd v = M[i][n];
        for (unsigned long j = i + 1; j < n; ++j)
            v -= M[i][j] * x[j];
        x[i] = v / M[i][i];
    }
    cd y = D;
    for (unsigned long j = 0; j < n; ++j)
        y += cd(Cm(0, j)) * x[j];
    return y;
}

struct Model
{
    Matrix<float> A, B, C;
    float D = 0.0f;
};

// θ = π(2i + n + 1)/(2n) lies strictly between π/2 and 3π/2, so every pole is on the unit circle
// in the left half plane. For n = 2 this gives -0.7071 ± 0.7071j.
Model prototype(unsigned int order)
{
    Vector<C> poles(order);
    for (unsigned int i = 0; i < order; ++i)
    {
        const double theta = M_PI * (2.0 * i + order + 1) / (2.0 * order);
        poles[i] = C(static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta)));
    }
    Model m;
    EXPECT_TRUE(DFD::ZeroPoleGainToStateSpace(m.A, m.B, m.C, m.D, nullptr, 0, poles.data(), order, 1.0f));
    return m;
}

void expectSameResponse(cd got, cd expected)
{
    // The error is relative to |expected|, with an absolute floor of 1e-4 near zero responses.
    EXPECT_LE(std::abs(got - expected), 1e-4 * (1.0 + std::abs(expected))) << got << " vs " << expected;
}
} // namespace

TEST(FilterDesignStateSpace, WorkedExamples)
{
    Model m;
    const C p(-0.5f, 0);
    ASSERT_TRUE(DFD::ZeroPoleGainToStateSpace(m.A, m.B, m.C, m.D, nullptr, 0, &p, 1, 3.0f));
    // One pole at -0.5 with gain 3 gives 3/(s + 0.5): A = [-0.5], B = [1], C = [3].
    expectMatrix(m.A, 1, 1, {-0.5f}, 0);
    expectMatrix(m.B, 1, 1, {1}, 0);
    expectMatrix(m.C, 1, 1, {3}, 0);
    EXPECT_EQ(m.D, 0.0f);

    m = prototype(2);
    // The poles -0.7071 ± 0.7071j give s^2 + 1.4142s + 1, whose companion form has {-1.4142, -1}
    // in the first row and {1, 0} in the second.
    expectMatrix(m.A, 2, 2, {-1.4142135f, -1, 1, 0}, 1e-6f);
    expectMatrix(m.B, 2, 1, {1, 0}, 0);
    expectMatrix(m.C, 1, 2, {0, 1}, 1e-6f);
    EXPECT_EQ(m.D, 0.0f);

    const Vector<C> three = list({{-0.5f, 0.8660254f}, {-0.5f, -0.8660254f}, {-1, 0}});
    ASSERT_TRUE(DFD::ZeroPoleGainToStateSpace(m.A, m.B, m.C, m.D, nullptr, 0, three.data(), 3, 1.0f));
    // The real pole -1 takes the first state, which feeds through A(1, 0) = 1 into the companion
    // block of s^2 + s + 1 in rows and columns 1 and 2.
    expectMatrix(m.A, 3, 3, {-1, 0, 0, 1, -1, -1, 0, 1, 0}, 1e-6f);
    expectMatrix(m.B, 3, 1, {1, 0, 0}, 0);
    expectMatrix(m.C, 1, 3, {0, 0, 1}, 1e-6f);
    EXPECT_EQ(m.D, 0.0f);

    const C z(0.25f, 0);
    ASSERT_TRUE(DFD::ZeroPoleGainToStateSpace(m.A, m.B, m.C, m.D, &z, 1, &p, 1, 2.0f));
    // 2(s - 0.25)/(s + 0.5) = 2 + 2(-0.5 - 0.25)/(s + 0.5), so the direct term D is 2 and C is
    // -1.5.
    expectMatrix(m.C, 1, 1, {2.0f * (-0.5f - 0.25f)}, 0);
    EXPECT_EQ(m.D, 2.0f);

    // Without poles the state is empty, but B and C keep one column and one row, and the gain
    // becomes D.
    ASSERT_TRUE(DFD::ZeroPoleGainToStateSpace(m.A, m.B, m.C, m.D, nullptr, 0, nullptr, 0, 5.0f));
    EXPECT_EQ(m.A.numElements, 0u);
    EXPECT_EQ(m.B.numRows, 0u);
    EXPECT_EQ(m.B.numColumns, 1u);
    EXPECT_EQ(m.C.numRows, 1u);
    EXPECT_EQ(m.C.numColumns, 0u);
    EXPECT_EQ(m.D, 5.0f);

    m.A = make(1, 1, {-1});
    m.B = make(1, 1, {1});
    m.C = make(1, 1, {1});
    m.D = 0.0f;
    // Substituting s -> 2/s in 1/(s + 1) gives s/(s + 2), realised as -1 * 2/(s + 2) + 1.
    ASSERT_TRUE(DFD::Lp2Hp(m.A, m.B, m.C, m.D, 2.0f));
    expectMatrix(m.A, 1, 1, {-2}, 0);
    expectMatrix(m.B, 1, 1, {2}, 0);
    expectMatrix(m.C, 1, 1, {-1}, 0);
    EXPECT_EQ(m.D, 1.0f);

    m.A = make(1, 1, {-1});
    m.B = make(1, 1, {1});
    m.C = make(1, 1, {1});
    m.D = 0.0f;
    // With t = 1/fs = 0.5, A becomes (1 - 0.25)/(1 + 0.25) = 0.6, and D becomes 0.25/1.25 = 0.2. B
    // and C carry equal factors whose product is 0.32.
    ASSERT_TRUE(DFD::BilinearTransform(m.A, m.B, m.C, m.D, 2.0f));
    expectMatrix(m.A, 1, 1, {0.6f}, 1e-7f);
    expectMatrix(m.B, 1, 1, {0.56568542f}, 1e-7f);
    expectMatrix(m.C, 1, 1, {0.56568542f}, 1e-7f);
    EXPECT_NEAR(m.D, 0.2f, 1e-7f);

    m = prototype(3);
    m.D = 0.375f;
    // The band-pass transform doubles the state size from 3 to 6 and leaves D unchanged. Its
    // return value is not checked here.
    DFD::Lp2Bp(m.A, m.B, m.C, m.D, 1.5f, 0.5f);
    EXPECT_EQ(m.D, 0.375f);
    EXPECT_EQ(m.A.numRows, 6u);
}

// Each transform keeps the transfer function under its change of variable.
TEST(FilterDesignStateSpace, TransformsKeepTheTransferFunction)
{
    const float Wo = 1.7f;
    const float Bw = 0.6f;
    // These sample points avoid the prototype's poles and s = 0, where the substitutions below
    // divide by zero.
    const cd points[] = {cd(0.1, 0.3), cd(-0.2, 1.1), cd(0.5, -2.0), cd(0.05, 0.7)};
    for (unsigned int order : {1u, 2u, 3u, 4u, 7u})
    {
        SCOPED_TRACE("order " + std::to_string(order));
        const Model lp = prototype(order);
        // Every transformed model is compared with this prototype response at the substituted
        // frequency.
        auto H = [&](cd s) { return response(lp.A, lp.B, lp.C, lp.D, s); };

        Model hp = lp;
        ASSERT_TRUE(DFD::Lp2Hp(hp.A, hp.B, hp.C, hp.D, Wo));
        Model bp = lp;
        DFD::Lp2Bp(bp.A, bp.B, bp.C, bp.D, Wo, Bw);
        Model bs = lp;
        ASSERT_TRUE(DFD::Lp2Bs(bs.A, bs.B, bs.C, bs.D, Wo, Bw));
        Model digital = lp;
        ASSERT_TRUE(DFD::BilinearTransform(digital.A, digital.B, digital.C, digital.D, 2.0f));
        for (cd s : points)
        {
            expectSameResponse(response(hp.A, hp.B, hp.C, hp.D, s), H(cd(Wo) / s));
            expectSameResponse(response(bp.A, bp.B, bp.C, bp.D, s), H((s * s + cd(Wo * Wo)) / (cd(Bw) * s)));
            expectSameResponse(response(bs.A, bs.B, bs.C, bs.D, s), H(cd(Bw) * s / (s * s + cd(Wo * Wo))));
            // Shifting by 0.3 keeps z away from -1, where the bilinear substitution 4(z - 1)/(z +
            // 1) with 2 * fs = 4 is undefined.
            const cd z = s + cd(0.3, 0.0);
            expectSameResponse(response(digital.A, digital.B, digital.C, digital.D, z),
                               H(4.0 * (z - 1.0) / (z + 1.0)));
        }
    }
}

TEST(FilterDesignStateSpace, SingularDivisionsAnswerFalse)
{
    // A = 0 is singular, and both the high-pass and band-stop transforms need its inverse.
    Model m;
    m.A = make(1, 1, {0});
    m.B = make(1, 1, {1});
    m.C = make(1, 1, {1});
    // The copy gives Lp2Bs the untouched model, whatever the failed Lp2Hp call left in m.
    Model copy = m;
    EXPECT_FALSE(DFD::Lp2Hp(m.A, m.B, m.C, m.D, 2.0f));
    EXPECT_FALSE(DFD::Lp2Bs(copy.A, copy.B, copy.C, copy.D, 2.0f, 1.0f));

    m.A = make(1, 1, {4});  // I - A t/2 = 0 at fs = 2
    m.B = make(1, 1, {1});
    m.C = make(1, 1, {1});
    EXPECT_FALSE(DFD::BilinearTransform(m.A, m.B, m.C, m.D, 2.0f));

    // Poles that pair at neither tolerance: the model is still built from the input order.
    const Vector<C> unpaired = list({{0.5f, 1}});
    // The call answers false, yet A is still built from the pole as given.
    EXPECT_FALSE(DFD::ZeroPoleGainToStateSpace(m.A, m.B, m.C, m.D, nullptr, 0, unpaired.data(), 1, 1.0f));
    expectMatrix(m.A, 1, 1, {0.5f}, 0);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vector<C> withNan = list({{nan, 0}, {-1, 0}});
    // The NaN reaches A, and the bilinear transform must then answer false.
    DFD::ZeroPoleGainToStateSpace(m.A, m.B, m.C, m.D, nullptr, 0, withNan.data(), 2, 1.0f);
    EXPECT_FALSE(DFD::BilinearTransform(m.A, m.B, m.C, m.D, 2.0f));
}

namespace
{
// The response of section rows at z = e^{jw}, in double.
cd rowsResponse(const Matrix<float>& sos, double w)
{
    // zi is z^-1 on the unit circle. Each row is b0 + b1 z^-1 + b2 z^-2 over a0 + a1 z^-1 + a2
    // z^-2, and the product runs over all rows.
    const cd zi = std::exp(cd(0.0, -w));
    cd h = 1.0;
    for (unsigned long i = 0; i < sos.numRows; ++i)
        h *= (cd(sos(i, 0)) + cd(sos(i, 1)) * zi + cd(sos(i, 2)) * zi * zi) /
             (cd(sos(i, 3)) + cd(sos(i, 4)) * zi + cd(sos(i, 5)) * zi * zi);
    return h;
}

cd zpkResponse(const std::vector<cd>& zeros, const std::vector<cd>& poles, double k, double w)
{
    const cd z = std::exp(cd(0.0, w));
    cd h = k;
    for (const cd& q : zeros)
        h *= z - q;
    for (const cd& p : poles)
        h /= z - p;
    return h;  // magnitudes only: the sections' extra delays do not show
}
} // namespace

TEST(FilterDesignSections, WorkedExamples)
{
    // The pair a ± jb gives the denominator 1 - 2a z^-1 + (a^2 + b^2) z^-2, here 1 + 0.6 z^-1 +
    // 0.45 z^-2.
    const float a = -0.3f;
    const float b = 0.6f;
    const float k = 1.5f;
    const float r = 0.4f;
    struct Case
    {
        const char* name;
        Vector<C> zeros;
        Vector<C> poles;
        unsigned long rows;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"pair with double zero", list({{-1, 0}, {-1, 0}}), list({{a, b}, {a, -b}}), 1,
         {k, 2 * k, k, 1, -2 * a, a * a + b * b}},
        {"one zero one pole", list({{-1, 0}}), list({{r, 0}}), 1, {k, k, 0, 1, -r, 0}},
        {"one pole", Vector<C>(), list({{r, 0}}), 1, {0, k, 0, 1, -r, 0}},
        {"pair without zeros", Vector<C>(), list({{a, b}, {a, -b}}), 1, {0, 0, k, 1, -2 * a, a * a + b * b}},
        {"order-3 low-pass", list({{-1, 0}, {-1, 0}, {-1, 0}}), list({{a, b}, {a, -b}, {r, 0}}), 2,
         {1, 2, 1, 1, -2 * a, a * a + b * b, k, k, 0, 1, -r, 0}},
        {"nothing", Vector<C>(), Vector<C>(), 1, {k, 0, 0, 1, 0, 0}},
        {"one zero three poles", list({{0.5f, 0}}), list({{a, b}, {a, -b}, {r, 0}}), 2,
         {0, 1, -0.5f, 1, -2 * a, a * a + b * b, 0, k, 0, 1, -r, 0}},
        // Nearer the unit circle first; the gain in the last row.
        {"two pairs", Vector<C>(), list({{0.1f, 0.2f}, {0.1f, -0.2f}, {0, 0.9f}, {0, -0.9f}}), 2,
         {0, 0, 1, 1, 0, 0.81f, 0, 0, k, 1, -0.2f, 0.05f}},
        // Mended: a root within the pairing's tolerance of the real axis is split as real.
        {"nearly real root", list({{-0.5f, 1e-8f}}), list({{r, 0}}), 1, {k, 0.5f * k, 0, 1, -r, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZeroPoleGainToSecondOrderSection converter;
        Matrix<float> sos;
        ASSERT_TRUE(converter.Process(sos, c.zeros.data(), c.zeros.size(), c.poles.data(), c.poles.size(), k));
        ASSERT_EQ(sos.numRows, c.rows);
        ASSERT_EQ(sos.numColumns, 6u);
        for (unsigned long i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(sos.data[i], c.expected[i], 1e-6f) << "element " << i;
        // Only the last row's b0 and a2 are compared, which shows that row order survives the
        // conversion to cascades.
        const CascadeCoefficients cascade = DFD::ConvertSosMatrixToCascade(sos);
        ASSERT_EQ(cascade.GetNumCascades(), c.rows);
        EXPECT_EQ(cascade[c.rows - 1]->b0, sos(c.rows - 1, 0));
        EXPECT_EQ(cascade[c.rows - 1]->a2, sos(c.rows - 1, 5));
    }
    // A 0 x 6 matrix converts to an empty cascade.
    EXPECT_EQ(DFD::ConvertSosMatrixToCascade(Matrix<float>(0, 6)).GetNumCascades(), 0u);
}

TEST(FilterDesignSections, FailuresLeaveTheMatrixUntouched)
{
    const Matrix<float> before = make(1, 6, {9, 9, 9, 9, 9, 9});
    struct Case
    {
        const char* name;
        Vector<C> zeros;
        Vector<C> poles;
    };
    // An unpaired complex zero or pole, or more zeros than poles, must make the conversion fail.
    const std::vector<Case> cases = {
        {"zero without partner", list({{0.2f, 0.5f}, {-1, 0}}), list({{0.1f, 0}, {0.2f, 0}})},
        {"pole without partner", list({{-1, 0}}), list({{0.2f, 0.5f}})},
        {"more zeros than poles", list({{-1, 0}, {-1, 0}, {-1, 0}}), list({{0.1f, 0.2f}, {0.1f, -0.2f}})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZeroPoleGainToSecondOrderSection converter;
        Matrix<float> sos = before;
        EXPECT_FALSE(converter.Process(sos, c.zeros.data(), c.zeros.size(), c.poles.data(), c.poles.size(), 1.0f));
        // The comparison of the whole data vector against the preset 9s shows that a failing call
        // writes nothing.
        EXPECT_EQ(sos.data, before.data);
    }
}

// Mended: two pairs at exactly the same distance from the unit circle keep their paired order
// and never interleave.
TEST(FilterDesignSections, PairsAtEqualRadius)
{
    // Both pairs have radius 1, so nearness to the unit circle cannot order them. a1 is -1.2 for
    // 0.6 ± 0.8j and 1.6 for -0.8 ± 0.6j.
    const Vector<C> poles = list({{0.6f, 0.8f}, {0.6f, -0.8f}, {-0.8f, 0.6f}, {-0.8f, -0.6f}});
    ZeroPoleGainToSecondOrderSection converter;
    Matrix<float> sos;
    ASSERT_TRUE(converter.Process(sos, nullptr, 0, poles.data(), 4, 1.0f));
    ASSERT_EQ(sos.numRows, 2u);
    // Each row holds one conjugate pair: a2 = |p|^2 = 1 and a1 = -2 Re p.
    EXPECT_NEAR(sos(0, 5), 1.0f, 1e-6f);
    EXPECT_NEAR(sos(1, 5), 1.0f, 1e-6f);
    // The rows may come in either order; min and max only require that each row holds one whole
    // pair.
    const float lower = std::min(sos(0, 4), sos(1, 4));
    const float upper = std::max(sos(0, 4), sos(1, 4));
    EXPECT_NEAR(lower, -1.2f, 1e-6f);
    EXPECT_NEAR(upper, 1.6f, 1e-6f);
    // A second conversion of the same input gives the same rows.
    Matrix<float> again;
    ASSERT_TRUE(converter.Process(again, nullptr, 0, poles.data(), 4, 1.0f));
    // A reused converter must give identical rows, so no state from the first call may change the
    // second.
    EXPECT_EQ(again.data, sos.data);
}

// scipy.signal.zpk2sos and the direct zero-pole product give the response of our rows.
TEST(FilterDesignSections, MatchesScipyAndTheZeroPoleProduct)
{
    for (int t = 0; t < filterdesign_tables::kNumZpkCases; ++t)
    {
        const auto& c = filterdesign_tables::kZpkCases[t];
        SCOPED_TRACE("nz=" + std::to_string(c.nz) + " np=" + std::to_string(c.np));
        Vector<C> zeros(static_cast<unsigned long>(c.nz));
        Vector<C> poles(static_cast<unsigned long>(c.np));
        std::vector<cd> z, p;
        for (int i = 0; i < c.nz; ++i)
        {
            zeros[i] = C(c.zeroRe[i], c.zeroIm[i]);
            z.emplace_back(c.zeroRe[i], c.zeroIm[i]);
        }
        for (int i = 0; i < c.np; ++i)
        {
            poles[i] = C(c.poleRe[i], c.poleIm[i]);
            p.emplace_back(c.poleRe[i], c.poleIm[i]);
        }
        ZeroPoleGainToSecondOrderSection converter;
        Matrix<float> sos;
        ASSERT_TRUE(converter.Process(sos, zeros.data(), zeros.size(), poles.data(), poles.size(), c.k));
        // Each row takes at most two poles, so the row count is the ceiling of np / 2. For
        // example, 5 poles give 3 rows.
        EXPECT_EQ(sos.numRows, static_cast<unsigned long>((c.np + 1) / 2));
        for (int i = 0; i < c.numFrequencies; ++i)
        {
            // Only magnitudes are compared, since the sections may add pure delays that change the
            // phase.
            const double got = std::abs(rowsResponse(sos, c.w[i]));
            EXPECT_NEAR(got, c.scipyMagnitude[i], 1e-4 * (1.0 + c.scipyMagnitude[i])) << "w " << c.w[i];
            EXPECT_NEAR(got, std::abs(zpkResponse(z, p, c.k, c.w[i])), 1e-4 * (1.0 + got)) << "w " << c.w[i];
        }
    }
}

} // namespace filterdesign_sections_test
