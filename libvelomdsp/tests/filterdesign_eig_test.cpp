// Eigenvalues of real single-precision matrices (balancing, Hessenberg reduction, double-shift
// QR): worked examples, shape checks, and scipy.linalg.eig as multisets with tolerances from the
// eigenvalue condition numbers.
#include "filterdesign/VelomDspHessenberg.h"
#include "filterdesign/VelomDspMatrixUtilities.h"
#include "FilterDesignTestSupport.h"
#include "filterdesign_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

namespace filterdesign_eig_test
{

using namespace velomdsp;
using filterdesigntest::fromTable;
using filterdesigntest::make;

namespace
{
// Records a false result from Eig as a non-fatal failure and still returns whatever values were
// written, so a case can go on to report its size mismatch. The copy into std::vector lets the
// cases compare against plain initializer lists.
std::vector<Complex<float>> eig(const Matrix<float>& A)
{
    Vector<Complex<float>> values;
    EXPECT_TRUE(MatrixUtilities::Eig(values, A));
    return std::vector<Complex<float>>(values.begin(), values.end());
}

// Every complex value stands next to its conjugate, the negative imaginary part first.
void expectNeighbouringPairs(const std::vector<Complex<float>>& values)
{
    // On a complex value the loop checks that value and the next one, then the extra ++i steps
    // over the partner. Example: {(1,-2), (1,2), (3,0)} checks indices 0 and 1 together, then
    // visits index 2 as a real value.
    for (unsigned long i = 0; i < values.size(); ++i)
    {
        // Only an exactly zero imaginary part counts as real, so a tiny nonzero imaginary part
        // must still have a partner.
        if (values[i].im == 0.0f)
            continue;
        // A complex value in the last slot has no room for a partner, and asserting here stops
        // values[i + 1] being read past the end.
        ASSERT_LT(i + 1, values.size());
        EXPECT_LT(values[i].im, 0.0f) << i;
        EXPECT_EQ(values[i].re, values[i + 1].re) << i;
        EXPECT_EQ(values[i].im, -values[i + 1].im) << i;
        ++i;
    }
}
} // namespace

TEST(FilterDesignEig, WorkedExamples)
{
    struct Case
    {
        const char* name;
        Matrix<float> A;
        std::vector<Complex<float>> expected;
    };
    // The expected lists follow the order Eig returns, not a sorted order. The diagonal case keeps
    // 3, -1, 2 as stored, and the rotation puts -1i before +1i, unlike the eigenvector path, which
    // sorts by decreasing real part.
    const std::vector<Case> cases = {
        {"diagonal", make(3, 3, {3, 0, 0, 0, -1, 0, 0, 0, 2}), {{3, 0}, {-1, 0}, {2, 0}}},
        {"rotation", make(2, 2, {0, -1, 1, 0}), {{0, -1}, {0, 1}}},
        {"triangular", make(2, 2, {2, 1, 0, 3}), {{2, 0}, {3, 0}}},
        {"one by one", make(1, 1, {5}), {{5, 0}}},
        {"empty", Matrix<float>(), {}},
        // Elements below the first subdiagonal up to 1.1920929e-6 are taken as zero.
        {"almost Hessenberg", make(3, 3, {1, 0, 0, 0, 2, 0, 1e-6f, 0, 3}), {{1, 0}, {2, 0}, {3, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<Complex<float>> values = eig(c.A);
        // The size is asserted first so that the element loop below never indexes past either
        // vector.
        ASSERT_EQ(values.size(), c.expected.size());
        for (unsigned long i = 0; i < values.size(); ++i)
        {
            EXPECT_NEAR(values[i].re, c.expected[i].re, 1e-6f) << i;
            EXPECT_NEAR(values[i].im, c.expected[i].im, 1e-6f) << i;
        }
    }
}

// Each call has a non-square operand: A alone, a square A with a 3 x 2 B, and both non-square. The
// output is preset to size 2 with a marker value, so any resize or write on the failing path shows
// up.
TEST(FilterDesignEig, ShapeChecksLeaveTheOutputUntouched)
{
    Vector<Complex<float>> values(2);
    values[0] = Complex<float>(7, 7);
    const Matrix<float> tall(3, 2);
    EXPECT_FALSE(MatrixUtilities::Eig(values, tall));
    EXPECT_FALSE(MatrixUtilities::Eig(values, make(2, 2, {1, 0, 0, 1}), tall));
    EXPECT_FALSE(MatrixUtilities::Eig(values, tall, tall));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], Complex<float>(7, 7));
}

// The only requirement is that the iteration ends on NaN or infinity; the return value and the
// outputs are not checked.
TEST(FilterDesignEig, NonFiniteInputTerminates)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Matrix<float>& A : {make(3, 3, {1, 2, 3, 4, nan, 6, 7, 8, 9}), make(2, 2, {inf, 1, 1, 0})})
    {
        Vector<Complex<float>> values;
        MatrixUtilities::Eig(values, A);  // any answer, as long as it returns
    }
}

// With B equal to the identity the generalized problem has the same eigenvalues as A alone, and
// the comparison is index by index, so the pencil path must also keep the same order.
TEST(FilterDesignEig, PencilWithIdentityMatchesTheStandardProblem)
{
    const Matrix<float> A = make(3, 3, {1, 2, 0, -3, 1, 4, 0.5f, 0, 2});
    Matrix<float> I;
    MatrixUtilities::Eye(I, 3, 3);
    Vector<Complex<float>> standard;
    Vector<Complex<float>> pencil;
    ASSERT_TRUE(MatrixUtilities::Eig(standard, A));
    ASSERT_TRUE(MatrixUtilities::Eig(pencil, A, I));
    ASSERT_EQ(standard.size(), pencil.size());
    for (unsigned long i = 0; i < standard.size(); ++i)
    {
        EXPECT_NEAR(standard[i].re, pencil[i].re, 1e-5f);
        EXPECT_NEAR(standard[i].im, pencil[i].im, 1e-5f);
    }
}

TEST(FilterDesignEig, MatchesScipy)
{
    // Single-precision machine epsilon, about 1.19e-7, scales the per-eigenvalue tolerance below.
    const float eps = std::numeric_limits<float>::epsilon();
    for (int t = 0; t < filterdesign_tables::kNumEigCases; ++t)
    {
        const auto& c = filterdesign_tables::kEigCases[t];
        SCOPED_TRACE(std::string(c.kind) + " n=" + std::to_string(c.n));
        const Matrix<float> A = fromTable(c.n, c.A);
        Vector<Complex<float>> got;
        // A table entry with a B matrix selects the generalized problem; otherwise only A is used.
        if (c.B != nullptr)
            ASSERT_TRUE(MatrixUtilities::Eig(got, A, fromTable(c.n, c.B)));
        else
            ASSERT_TRUE(MatrixUtilities::Eig(got, A));
        ASSERT_EQ(got.size(), static_cast<unsigned long>(c.n));
        const std::vector<Complex<float>> values(got.begin(), got.end());
        // The conjugate layout is checked before the tolerance comparison, so a pair in the wrong
        // order fails even if every value is close.
        expectNeighbouringPairs(values);
        // For diagonal input the solver is expected to return the diagonal entries unchanged and
        // in place, so these are compared exactly and in table order, and the tolerance comparison
        // is skipped.
        if (std::string(c.kind) == "diagonal")
        {
            for (int i = 0; i < c.n; ++i)
                EXPECT_EQ(values[i], Complex<float>(static_cast<float>(c.re[i]), 0.0f));
            continue;
        }
        const double normA = MatrixUtilities::normfro(A);
        // One distance per expected eigenvalue, which is then checked against that eigenvalue's
        // own tolerance.
        const std::vector<double> distances = filterdesigntest::nearestUnusedDistances(values, c.re, c.im);
        for (int i = 0; i < c.n; ++i)
        {
            const std::complex<double> expected(c.re[i], c.im[i]);
            const double bestDistance = distances[i];
            // First-order perturbation bound with a margin for the backward error of the QR
            // iteration in single precision; the pencil goes through a pseudo-inverse first.
            double tolerance = 32.0 * c.n * eps * c.cond[i] * (normA + std::abs(expected));
            if (c.B != nullptr)
                tolerance = 2e-4 * c.cond[i] * (1.0 + std::abs(expected));
            EXPECT_LE(bestDistance, tolerance) << "eigenvalue " << expected;
        }
    }
}

// A real 6 x 6 matrix with three complex-conjugate pairs: three neighbouring pairs.
TEST(FilterDesignEig, ThreeConjugatePairs)
{
    // Each 2 x 2 block [[a, b], [-b, a]] has eigenvalues a ± ib. Every block has b different from
    // zero, so all six eigenvalues are complex.
    Matrix<float> A(6, 6);
    const float blocks[3][2] = {{-0.5f, 2.0f}, {1.0f, 0.5f}, {0.25f, 3.0f}};
    for (int b = 0; b < 3; ++b)
    {
        A(2 * b, 2 * b) = blocks[b][0];
        A(2 * b, 2 * b + 1) = blocks[b][1];
        A(2 * b + 1, 2 * b) = -blocks[b][1];
        A(2 * b + 1, 2 * b + 1) = blocks[b][0];
    }
    // Mix the blocks with a similarity by a unit lower-triangular matrix.
    Matrix<float> L;
    MatrixUtilities::Eye(L, 6, 6);
    Matrix<float> Linv;
    MatrixUtilities::Eye(Linv, 6, 6);
    // L is the identity plus 0.5 on the first subdiagonal, and its inverse has (-0.5)^(i-j) below
    // the diagonal. For example, Linv(2, 0) = 0.25 and Linv(3, 0) = -0.125.
    for (unsigned long i = 1; i < 6; ++i)
    {
        L(i, i - 1) = 0.5f;
        for (unsigned long j = 0; j < i; ++j)
            Linv(i, j) = std::pow(-0.5f, static_cast<float>(i - j));
    }
    // L * A * Linv is similar to A, so it has the same six eigenvalues, but the solver no longer
    // sees separate blocks.
    const std::vector<Complex<float>> values = eig(L * A * Linv);
    ASSERT_EQ(values.size(), 6u);
    expectNeighbouringPairs(values);
    // No eigenvalue may come back real. This catches a pair that was split into two real values.
    for (const Complex<float>& v : values)
        EXPECT_NE(v.im, 0.0f);
}

} // namespace filterdesign_eig_test
