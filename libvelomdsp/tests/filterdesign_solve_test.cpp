// Linear solving and the float matrix utilities of the filter designer: the solver's method
// choice, worked examples, scipy references (solve, inv, lstsq) and singular inputs.
#include "filterdesign/VelomDspCholesky.h"
#include "filterdesign/VelomDspGaussJordan.h"
#include "filterdesign/VelomDspMLDivide.h"
#include "filterdesign/VelomDspMatrixUtilities.h"
#include "filterdesign/VelomDspPolynomial.h"
#include "filterdesign/VelomDspQR.h"
#include "FilterDesignTestSupport.h"
#include "filterdesign_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

namespace filterdesign_solve_test
{

using namespace velomdsp;
using Path = MLDivide<float>::Path;
using filterdesigntest::fromTable;
using filterdesigntest::make;

namespace
{
// Shapes are asserted first, so a mismatch leaves before memcmp reads either buffer. The byte
// comparison then demands bit-identical results, which is stricter than ==, since +0 and -0
// differ.
void expectBitEqual(const Matrix<float>& a, const Matrix<float>& b)
{
    ASSERT_EQ(a.numRows, b.numRows);
    ASSERT_EQ(a.numColumns, b.numColumns);
    EXPECT_EQ(0, std::memcmp(a.data.data(), b.data.data(), sizeof(float) * a.numElements));
}

// Compares elements in storage order with the list. A size mismatch aborts before any index is
// read, and a tolerance of 0 demands exact equality.
void expectNear(const Matrix<float>& M, std::initializer_list<float> values, float tolerance)
{
    ASSERT_EQ(M.numElements, values.size());
    unsigned long i = 0;
    for (float v : values)
    {
        EXPECT_NEAR(M.data[i], v, tolerance) << "element " << i;
        ++i;
    }
}

// Float machine epsilon, about 1.19e-7. The scipy comparisons scale their error bounds by it.
const float kEps = std::numeric_limits<float>::epsilon();
} // namespace

// The worked examples of the solver: the path taken, checked by bit equality with a direct call
// to the method that path names, and the expected values.
TEST(FilterDesignSolve, MethodChoiceAndWorkedExamples)
{
    struct Case
    {
        const char* name;
        Matrix<float> A;
        Matrix<float> B;
        Path path;
        std::vector<float> expected;
    };
    // Traced values: spd solves 4x + 2y = 8, 2x + 3y = 7 with determinant 8, giving x = 10 / 8 =
    // 1.25 and y = 12 / 8 = 1.5. Exchange swaps the rows of B. Tall 3x2 has normal equations [[2,
    // 1], [1, 2]] X = (5, 6), giving 4/3 and 7/3. The 1e-7 diagonal is expected on the Cholesky
    // path rather than Diagonal. A 1e-6 asymmetry or a negative diagonal is expected on
    // Gauss-Jordan.
    const std::vector<Case> cases = {
        {"diag(2,4)", make(2, 2, {2, 0, 0, 4}), make(2, 1, {2, 8}), Path::Diagonal, {1, 2}},
        {"diag(1e-7,4)", make(2, 2, {1e-7f, 0, 0, 4}), make(2, 1, {1e-7f, 8}), Path::Cholesky, {1, 2}},
        {"spd", make(2, 2, {4, 2, 2, 3}), make(2, 1, {8, 7}), Path::Cholesky, {1.25f, 1.5f}},
        {"nearly symmetric", make(2, 2, {4, 2.000001f, 2, 3}), make(2, 1, {6, 5}), Path::GaussJordan, {1, 1}},
        {"negative diagonal", make(2, 2, {-4, 1, 1, 3}), make(2, 1, {-3, 4}), Path::GaussJordan, {1, 1}},
        {"exchange", make(2, 2, {0, 1, 1, 0}), make(2, 2, {1, 2, 3, 4}), Path::GaussJordan, {3, 4, 1, 2}},
        {"tall least squares", make(2, 1, {1, 1}), make(2, 1, {1, 3}), Path::PseudoInverse, {2}},
        {"tall 3x2", make(3, 2, {1, 0, 0, 1, 1, 1}), make(3, 1, {1, 2, 4}), Path::PseudoInverse,
         {4.0f / 3.0f, 7.0f / 3.0f}},
    };
    // Each case is solved through MLDivide and checked for path and values to 1e-5. It is then
    // solved again by the method its path names, so the two results can be compared bit for bit.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MLDivide<float> solver;
        Matrix<float> X;
        EXPECT_TRUE(solver.Process(X, c.A, c.B));
        EXPECT_EQ(solver.lastPath, c.path);
        ASSERT_EQ(X.numElements, c.expected.size());
        for (unsigned long i = 0; i < X.numElements; ++i)
            EXPECT_NEAR(X.data[i], c.expected[i], 1e-5f);
        Matrix<float> direct;
        // Diagonal has no direct counterpart here and falls to the default, so only its values are
        // checked.
        switch (c.path)
        {
        case Path::Cholesky:
        {
            Cholesky<float> cholesky(c.A);
            // Every case expected on the Cholesky path must also be accepted as SPD by a
            // factorisation built on its own.
            EXPECT_TRUE(cholesky.isSpd);
            cholesky.Solve(direct, c.B);
            expectBitEqual(X, direct);
            break;
        }
        case Path::GaussJordan:
            GaussJordan<float>::Solve(direct, c.A, c.B);
            expectBitEqual(X, direct);
            break;
        case Path::PseudoInverse:
        {
            MLDivide<float> other;
            // A separate solver builds the pseudo-inverse from A alone. Bit equality then requires
            // the PseudoInverse path to produce X as exactly pseudoInverse * B.
            other.computePseudoInverseFromQR(c.A);
            expectBitEqual(X, other.pseudoInverse * c.B);
            break;
        }
        default:
            break;
        }
    }
    Cholesky<float> cholesky(make(2, 2, {4, 2, 2, 3}));
    // For [[4, 2], [2, 3]], L(0,0) = sqrt(4) = 2, L(1,0) = 2 / 2 = 1 and L(1,1) = sqrt(3 - 1) =
    // sqrt(2). The entry above the diagonal is zero in row-major order.
    expectNear(cholesky.L, {2, 0, 1, std::sqrt(2.0f)}, 1e-6f);
    // A B of another row count gives an empty X.
    Matrix<float> X(2, 2);
    // X starts as 2x2, so an empty result shows that the mismatched call clears X rather than
    // leaving its old shape.
    cholesky.Solve(X, make(3, 1, {1, 2, 3}));
    EXPECT_EQ(X.numElements, 0u);
}

TEST(FilterDesignSolve, EmptyAndSingular)
{
    MLDivide<float> solver;
    Matrix<float> X;
    // An empty A with a 0x3 B succeeds. X takes A's zero columns as its rows and B's three columns
    // as its columns.
    EXPECT_TRUE(solver.Process(X, Matrix<float>(), Matrix<float>(0, 3)));
    EXPECT_EQ(X.numRows, 0u);
    EXPECT_EQ(X.numColumns, 3u);

    // Pivot on a(1,1) = 4, then the zero pivot a(0,0) = 0: row 0 of X is zero and the answer false.
    const Matrix<float> singular = make(2, 2, {1, 2, 2, 4});
    // Row 1 is twice row 0, so the determinant is 0.
    EXPECT_FALSE(MatrixUtilities::MatrixLeftDivision(X, singular, make(2, 1, {1, 2})));
    EXPECT_EQ(X(0, 0), 0.0f);
    // The failed solve still leaves a finite value in the other row rather than an infinity or
    // NaN.
    EXPECT_TRUE(std::isfinite(X(1, 0)));

    struct Case
    {
        const char* name;
        Matrix<float> A;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each matrix is singular, holds a NaN, or is wide. In rank 2 of 3, row 2 = 2 * row 1 - row 0.
    // In repeated columns, column 0 equals column 1. Wide gives three unknowns for two equations.
    const std::vector<Case> cases = {
        {"rank 2 of 3", make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"zero row", make(3, 3, {1, 2, 3, 0, 0, 0, 7, 8, 10})},
        {"repeated columns", make(4, 4, {1, 1, 2, 3, 2, 2, 5, 1, 3, 3, 1, 4, 4, 4, 2, 2})},
        {"NaN entry", make(3, 3, {1, 2, 3, 4, nan, 6, 7, 8, 10})},
        {"NaN diagonal", make(2, 2, {nan, 0, 0, 1})},
        {"wide", make(2, 3, {1, 2, 3, 4, 5, 6})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Matrix<float> B(c.A.numRows, 1);
        std::fill(B.data.begin(), B.data.end(), 1.0f);
        // Failure is reported, yet X is still shaped with A's column count as its rows.
        EXPECT_FALSE(MatrixUtilities::MatrixLeftDivision(X, c.A, B));
        EXPECT_EQ(X.numRows, c.A.numColumns);
        Matrix<float> inverse;
        // MatrixInverse is tried only on square inputs, so the wide case checks left division
        // alone.
        if (c.A.numRows == c.A.numColumns)
        {
            EXPECT_FALSE(MatrixUtilities::MatrixInverse(inverse, c.A));
        }
    }
}

// scipy's solve, inv and lstsq on seeded matrices of sizes 1 to 40 and on Hilbert matrices.
TEST(FilterDesignSolve, MatchesScipy)
{
    using filterdesign_tables::kSolveCases;
    // Each table case is rebuilt as float matrices and solved. The result is checked against
    // scipy's double-precision answer by forward error, and for square A also by residual and by
    // inverse.
    for (int t = 0; t < filterdesign_tables::kNumSolveCases; ++t)
    {
        const auto& c = kSolveCases[t];
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.rows) + "x" + std::to_string(c.cols));
        const Matrix<float> A = fromTable(c.rows, c.cols, c.A);
        const Matrix<float> B = fromTable(c.rows, c.rhs, c.B);
        Matrix<float> X;
        // Success is required on every case, including the tall least-squares ones and the Hilbert
        // matrices.
        EXPECT_TRUE(MatrixUtilities::MatrixLeftDivision(X, A, B));
        ASSERT_EQ(X.numRows, static_cast<unsigned long>(c.cols));
        ASSERT_EQ(X.numColumns, static_cast<unsigned long>(c.rhs));
        const double n = c.cols;
        double errorNorm = 0.0;
        double refNorm = 0.0;
        // The float element is promoted to double before the subtraction, so both Frobenius sums
        // add no float rounding of their own.
        for (unsigned long i = 0; i < X.numElements; ++i)
        {
            errorNorm += (X.data[i] - c.X[i]) * (X.data[i] - c.X[i]);
            refNorm += c.X[i] * c.X[i];
        }
        // Forward error within the condition number times a modest multiple of the rounding.
        EXPECT_LE(std::sqrt(errorNorm / refNorm), 8.0 * n * c.cond * kEps);
        // Only square systems have an exact solution, so the residual and inverse checks skip the
        // tall lstsq cases.
        if (c.rows == c.cols)
        {
            // Relative residual |AX - B| / (|A| |X|) within n eps.
            double residual = 0.0;
            double aNorm = 0.0;
            double xNorm = 0.0;
            for (int i = 0; i < c.rows; ++i)
                for (int j = 0; j < c.rhs; ++j)
                {
                    // Starting from -B(i,j) and adding A's row times X's column in double yields
                    // (AX - B)(i,j) without fresh float rounding.
                    double s = -static_cast<double>(B(i, j));
                    for (int k = 0; k < c.cols; ++k)
                        s += static_cast<double>(A(i, k)) * X(k, j);
                    residual += s * s;
                }
            for (float v : A.data)
                aNorm += static_cast<double>(v) * v;
            for (float v : X.data)
                xNorm += static_cast<double>(v) * v;
            // This bound has no condition number. For n = 10 it allows a residual of about 4.8e-6
            // times |A| |X|.
            EXPECT_LE(std::sqrt(residual), 4.0 * n * kEps * std::sqrt(aNorm) * std::sqrt(xNorm));

            Matrix<float> inverse;
            EXPECT_TRUE(MatrixUtilities::MatrixInverse(inverse, A));
            double invError = 0.0;
            double invNorm = 0.0;
            for (unsigned long i = 0; i < inverse.numElements; ++i)
            {
                invError += (inverse.data[i] - c.inverse[i]) * (inverse.data[i] - c.inverse[i]);
                invNorm += c.inverse[i] * c.inverse[i];
            }
            EXPECT_LE(std::sqrt(invError / invNorm), 8.0 * n * c.cond * kEps);
        }
    }
}

TEST(FilterDesignMatrix, UtilitiesWorkedExamples)
{
    Matrix<float> M;
    MatrixUtilities::Eye(M, 2, 3);
    expectNear(M, {1, 0, 0, 0, 1, 0}, 0.0f);
    MatrixUtilities::Eye(M, 0, 0);
    EXPECT_EQ(M.numElements, 0u);

    const Matrix<float> three = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    Matrix<float> out(2, 2);
    const float* storage = out.data.data();
    // Rows and columns 1 to 2 of [[1, 2, 3], [4, 5, 6], [7, 8, 9]] give 5, 6, 8, 9.
    // SubMatrixBySize with a 2x2 size from (1, 1) selects the same block, so the two results must
    // agree bit for bit.
    MatrixUtilities::SubMatrixByIndex(three, out, 1, 1, 2, 2);
    expectNear(out, {5, 6, 8, 9}, 0.0f);
    EXPECT_EQ(out.data.data(), storage);  // fitting output keeps its storage
    Matrix<float> bySize;
    MatrixUtilities::SubMatrixBySize(three, bySize, 1, 1, 2, 2);
    expectBitEqual(out, bySize);
    // An end row of 0, before the start row 1, gives a result with no rows.
    MatrixUtilities::SubMatrixByIndex(three, bySize, 1, 1, 0, 2);
    EXPECT_EQ(bySize.numRows, 0u);

    const float x[2] = {1, 2};
    const float y[3] = {3, 4, 5};
    // M(i, j) = x[i] * y[j]: row 0 is 1 * (3, 4, 5) and row 1 is 2 * (3, 4, 5).
    MatrixUtilities::OuterProduct(M, x, 2, y, 3);
    expectNear(M, {3, 4, 5, 6, 8, 10}, 0.0f);

    // 9 + 16 = 25, whose root 5 is exact in float. Below, the squares 1 + 4 + ... + 81 sum to 285.
    EXPECT_EQ(MatrixUtilities::normfro(make(2, 2, {3, 0, 0, 4})), 5.0f);
    EXPECT_EQ(MatrixUtilities::normfro(Matrix<float>()), 0.0f);
    EXPECT_NEAR(MatrixUtilities::normfro(three), std::sqrt(285.0f), 1e-5f);

    const Matrix<float> A = make(2, 3, {1, 2, 3, 4, 5, 6});
    // Dividing on the right by 2I halves each element of A, which is exact in float, hence
    // tolerance 0. Inverting diag(2, 4) likewise gives the exact values 0.5 and 0.25.
    EXPECT_TRUE(MatrixUtilities::MatrixRightDivision(M, A, make(3, 3, {2, 0, 0, 0, 2, 0, 0, 0, 2})));
    expectNear(M, {0.5f, 1, 1.5f, 2, 2.5f, 3}, 0.0f);
    EXPECT_TRUE(MatrixUtilities::MatrixInverse(M, make(2, 2, {2, 0, 0, 4})));
    expectNear(M, {0.5f, 0, 0, 0.25f}, 0.0f);
}

TEST(FilterDesignMatrix, PolynomialFromRoots)
{
    struct Case
    {
        std::vector<Complex<float>> roots;
        std::vector<Complex<float>> expected;
    };
    // Coefficients run from the highest power down. (x - i)(x + i) = x^2 + 1, and (x - 1)(x - 2)(x
    // - 3) = x^3 - 6x^2 + 11x - 6. No roots gives the constant 1. Exact comparison holds because
    // each value is a small integer.
    const std::vector<Case> cases = {
        {{{0, 1}, {0, -1}}, {{1, 0}, {0, 0}, {1, 0}}},
        {{{2, 0}}, {{1, 0}, {-2, 0}}},
        {{}, {{1, 0}}},
        {{{1, 0}, {2, 0}, {3, 0}}, {{1, 0}, {-6, 0}, {11, 0}, {-6, 0}}},
    };
    for (const Case& c : cases)
    {
        Vector<Complex<float>> coefficients;
        Polynomial<Complex<float>>::PolynomialFromRoots(coefficients, c.roots.data(),
                                                        static_cast<unsigned>(c.roots.size()));
        ASSERT_EQ(coefficients.size(), c.expected.size());
        for (unsigned long i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(coefficients[i], c.expected[i]) << i;
    }
}

} // namespace filterdesign_solve_test
