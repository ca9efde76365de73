// Singular value decomposition, pseudo-inverse, LU factorisation and determinant, checked on
// worked examples and against LAPACK (LAPACKE_dgesvd, LAPACKE_dgetrf from liblapacke-dev, loaded
// at run time so that the test program needs no link-time LAPACK).
#include "math/VelomDspLU.h"
#include "math/VelomDspSVD.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <limits>
#include <random>
#include <vector>

#if __has_include(<lapacke.h>)
#include <lapacke.h>
// Without the header, every Lapack member compiles to a stub, Available() returns false, and the
// oracle tests skip.
#define VELOM_HAVE_LAPACKE_HEADER 1
#endif

namespace decomposition_test
{

using velomdsp::Determinant;
using velomdsp::LU;
using velomdsp::Matrix;
using velomdsp::SVD;

namespace
{
// Machine epsilon of double, 2^-52; the tolerances below scale with it.
constexpr double kEps = 2.220446049250313e-16;
// Machine epsilon of float, 2^-23, used for the single-precision tolerances.
constexpr double kEpsFloat = 1.1920928955078125e-07;

template <typename T>
Matrix<T> fromRows(unsigned long rows, unsigned long columns, std::initializer_list<double> values)
{
    // The values fill data in row-major order. The list must not hold more than rows * columns
    // values, because the loop writes each one without a bound check.
    Matrix<T> m(rows, columns);
    unsigned long i = 0;
    for (double v : values)
        m.data[i++] = static_cast<T>(v);
    return m;
}

Matrix<double> randomMatrix(unsigned long rows, unsigned long columns, unsigned seed)
{
    // A fixed seed makes every random matrix, and so every tolerance failure, reproducible.
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Matrix<double> m(rows, columns);
    for (auto& x : m.data)
        x = dist(engine);
    return m;
}

// A rows x columns matrix of rank `rank`: the product of two thin random factors.
Matrix<double> rankDeficientMatrix(unsigned long rows, unsigned long columns, unsigned long rank, unsigned seed)
{
    // The two factors use different seeds, so they differ. Their product has rank at most `rank`,
    // and with random factors exactly that rank.
    return randomMatrix(rows, rank, seed) * randomMatrix(rank, columns, seed + 1);
}

template <typename T>
double maxAbs(const Matrix<T>& m)
{
    // Starting at 0.0 makes the result 0 for an empty matrix.
    double largest = 0.0;
    for (const T& x : m.data)
        largest = std::max(largest, std::fabs(static_cast<double>(x)));
    return largest;
}

template <typename T>
double maxDifference(const Matrix<T>& a, const Matrix<double>& b)
{
    EXPECT_EQ(a.numRows, b.numRows);
    EXPECT_EQ(a.numColumns, b.numColumns);
    // A shape mismatch is reported but the comparison goes on over the shorter storage, so it
    // never reads past either matrix.
    double largest = 0.0;
    for (unsigned long i = 0; i < std::min<unsigned long>(a.numElements, b.numElements); ++i)
        largest = std::max(largest, std::fabs(static_cast<double>(a.data[i]) - b.data[i]));
    return largest;
}

// LAPACK, when the library is installed.
struct Lapack
{
#ifdef VELOM_HAVE_LAPACKE_HEADER
    // Typing the pointers from the header declarations makes the casts after dlsym match the exact
    // LAPACKE signatures.
    decltype(&LAPACKE_dgesvd) dgesvd = nullptr;
    decltype(&LAPACKE_dgetrf) dgetrf = nullptr;
#endif

    static const Lapack& Get()
    {
        // A function-local static: the library is loaded at most once, on the first call, and
        // shared by every test.
        static const Lapack lapack;
        return lapack;
    }
    bool Available() const
    {
#ifdef VELOM_HAVE_LAPACKE_HEADER
        return dgesvd != nullptr && dgetrf != nullptr;
#else
        return false;
#endif
    }

    // Singular values (min(m, n), decreasing) and the pseudo-inverse dropping those not above
    // threshold (the default of SVD<double> when threshold is negative).
    struct Svd
    {
        std::vector<double> values;
        Matrix<double> pseudoInverse;
    };
    // Builds the oracle from the thin decomposition, with U as m x k and V^T as k x n. The input
    // is copied because dgesvd overwrites it, and superb gets at least one element even when k is
    // 0.
    Svd Decompose(const Matrix<double>& a, double threshold) const
    {
        Svd result;
#ifdef VELOM_HAVE_LAPACKE_HEADER
        const lapack_int m = static_cast<lapack_int>(a.numRows), n = static_cast<lapack_int>(a.numColumns);
        const lapack_int k = std::min(m, n);
        std::vector<double> copy(a.data.begin(), a.data.end()), u(m * k), vt(k * n), superb(std::max(1, k));
        result.values.resize(k);
        const lapack_int info = dgesvd(LAPACK_ROW_MAJOR, 'S', 'S', m, n, copy.data(), n, result.values.data(),
                                       u.data(), k, vt.data(), n, superb.data());
        EXPECT_EQ(info, 0);
        // Mirrors the default of SVD<double>, sqrt(m + n + 1) * 0.5 * w0 * eps. For the 2 x 2
        // matrix with w0 = 5 this gives sqrt(5) * 0.5 * 5 * eps, the value checked in
        // WorkedExamples.
        if (threshold < 0.0)
            threshold = std::sqrt(double(m + n) + 1.0) * 0.5 * (k ? result.values[0] : 0.0) * kEps;
        // P starts as an n x m zero matrix and accumulates v_i u_i^T / w_i for each kept i. Entry
        // (r, c) takes V^T(i, r) * U(c, i) / w_i.
        result.pseudoInverse = Matrix<double>(n, m);
        for (lapack_int i = 0; i < k; ++i)
        {
            // Written as !(w > threshold), so a value equal to the threshold is dropped, and so is
            // a NaN.
            if (!(result.values[i] > threshold))
                continue;
            for (lapack_int r = 0; r < n; ++r)
                for (lapack_int c = 0; c < m; ++c)
                    result.pseudoInverse.data[r * m + c] += vt[i * n + r] * u[c * k + i] / result.values[i];
        }
#else
        (void)a;
        (void)threshold;
#endif
        return result;
    }

    // Row order after partial pivoting (converted from LAPACK's sequence of exchanges) and the
    // determinant.
    std::vector<int> Pivots(const Matrix<double>& a, double& determinant) const
    {
        std::vector<int> order(a.numRows);
#ifdef VELOM_HAVE_LAPACKE_HEADER
        const lapack_int n = static_cast<lapack_int>(a.numRows);
        std::vector<double> copy(a.data.begin(), a.data.end());
        std::vector<lapack_int> ipiv(n);
        // A positive return only reports an exactly zero pivot, and the factors are still usable,
        // so only negative values fail.
        EXPECT_GE(dgetrf(LAPACK_ROW_MAJOR, n, n, copy.data(), n, ipiv.data()), 0);
        for (lapack_int i = 0; i < n; ++i)
            order[i] = i;
        determinant = 1.0;
        for (lapack_int i = 0; i < n; ++i)
        {
            if (ipiv[i] - 1 != i)
            {
                std::swap(order[i], order[ipiv[i] - 1]);
                determinant = -determinant;
            }
            determinant *= copy[i * n + i];
        }
#else
        (void)a;
        determinant = 0.0;
#endif
        return order;
    }

private:
    // Tries the versioned runtime library first, then the unversioned development name. If neither
    // loads, or a symbol is missing, the pointers stay null and Available() reports false.
    Lapack()
    {
#ifdef VELOM_HAVE_LAPACKE_HEADER
        void* handle = dlopen("liblapacke.so.3", RTLD_NOW);
        if (!handle)
            handle = dlopen("liblapacke.so", RTLD_NOW);
        if (!handle)
            return;
        dgesvd = reinterpret_cast<decltype(dgesvd)>(dlsym(handle, "LAPACKE_dgesvd"));
        dgetrf = reinterpret_cast<decltype(dgetrf)>(dlsym(handle, "LAPACKE_dgetrf"));
#endif
    }
};

// GTEST_SKIP returns from the enclosing test, so the macro belongs at the top of a test body,
// before any other check.
#define REQUIRE_LAPACK()                                                                                               \
    if (!Lapack::Get().Available())                                                                                    \
    GTEST_SKIP() << "LAPACKE (liblapacke-dev) is not installed"

// Properties every decomposition must have: non-increasing values, U diag(w) V^T = A, orthonormal
// singular vectors and the sign rule.
template <typename T>
void expectValidDecomposition(const SVD<T>& svd, const Matrix<T>& a, double eps)
{
    // The decomposition under test always has n columns, so U is m x n, V is n x n and there are n
    // singular values even when m < n.
    const unsigned long m = a.numRows, n = a.numColumns;
    ASSERT_EQ(svd.matrixU.numRows, m);
    ASSERT_EQ(svd.matrixU.numColumns, n);
    ASSERT_EQ(svd.matrixV.numRows, n);
    ASSERT_EQ(svd.matrixV.numColumns, n);
    ASSERT_EQ(svd.singularValues.size(), n);
    EXPECT_TRUE(svd.converged);
    // The floor keeps the tolerances above zero when every singular value is 0, as for the zero
    // matrix.
    const double scale = std::max(1e-300, static_cast<double>(svd.singularValues[0]));
    for (unsigned long k = 1; k < n; ++k)
        EXPECT_GE(svd.singularValues[k - 1], svd.singularValues[k]) << k;
    for (unsigned long k = 0; k < n; ++k)
        EXPECT_GE(svd.singularValues[k], T(0));

    double reconstruction = 0.0;
    for (unsigned long r = 0; r < m; ++r)
        for (unsigned long c = 0; c < n; ++c)
        {
            double sum = 0.0;
            for (unsigned long k = 0; k < n; ++k)
                sum += double(svd.matrixU.data[r * n + k]) * svd.singularValues[k] * svd.matrixV.data[c * n + k];
            reconstruction = std::max(reconstruction, std::fabs(sum - a.data[r * n + c]));
        }
    EXPECT_LE(reconstruction, 20.0 * std::max(m, n) * eps * scale);

    // Columns of U wherever w > 0 (beyond rounding level), and all of V, are orthonormal.
    auto gramError = [](const Matrix<T>& q, unsigned long rows, const std::vector<unsigned long>& columns) {
        double worst = 0.0;
        for (unsigned long a : columns)
            for (unsigned long b : columns)
            {
                double dot = 0.0;
                for (unsigned long r = 0; r < rows; ++r)
                    dot += double(q.data[r * q.numColumns + a]) * q.data[r * q.numColumns + b];
                worst = std::max(worst, std::fabs(dot - (a == b ? 1.0 : 0.0)));
            }
        return worst;
    };
    std::vector<unsigned long> all(n), positive;
    for (unsigned long k = 0; k < n; ++k)
    {
        all[k] = k;
        // Columns of U that belong to zero values can be arbitrary. When m < n there are more
        // columns than rows, and they cannot all be orthonormal, so only U's columns with clearly
        // positive values are checked.
        if (svd.singularValues[k] > 100.0 * eps * scale)
            positive.push_back(k);
    }
    EXPECT_LE(gramError(svd.matrixU, m, positive), 20.0 * std::max(m, n) * eps);
    EXPECT_LE(gramError(svd.matrixV, n, all), 20.0 * n * eps);

    // Sign rule: no pair of vectors is mostly negative.
    for (unsigned long k = 0; k < n; ++k)
    {
        unsigned long negatives = 0;
        for (unsigned long r = 0; r < m; ++r)
            negatives += svd.matrixU.data[r * n + k] < T(0);
        for (unsigned long r = 0; r < n; ++r)
            negatives += svd.matrixV.data[r * n + k] < T(0);
        // Negative entries of U's column and V's column count together against (m + n) / 2, using
        // integer division. For 1 x 1 that limit is 1, so the single -1 in U passes.
        EXPECT_LE(negatives, (m + n) / 2) << k;
    }
}
} // namespace

TEST(SVD, WorkedExamples)
{
    {
        // 1 x 1: w = 4, U = -1, V = 1 (one negative entry is not above (1 + 1) / 2).
        const SVD<double> svd(fromRows<double>(1, 1, {-4}));
        EXPECT_EQ(svd.singularValues[0], 4.0);
        EXPECT_EQ(svd.matrixU.data[0], -1.0);
        EXPECT_EQ(svd.matrixV.data[0], 1.0);
        Matrix<double> p;
        // A negative threshold selects the default. P = V w^-1 U^T = 1 * (1/4) * (-1) = -0.25.
        svd.GetPseudoInverse(p, -1.0);
        ASSERT_EQ(p.numElements, 1u);
        EXPECT_EQ(p.data[0], -0.25);
    }
    {
        // The zero matrix: zero values, identity vectors, default threshold 0, zero pseudo-inverse.
        const Matrix<double> zero(2, 2);
        const SVD<double> svd(zero);
        EXPECT_EQ(svd.singularValues[0], 0.0);
        EXPECT_EQ(svd.singularValues[1], 0.0);
        // The default threshold is proportional to w0, which is 0 here.
        EXPECT_EQ(svd.defaultThreshold, 0.0);
        const Matrix<double> identity = fromRows<double>(2, 2, {1, 0, 0, 1});
        EXPECT_EQ(svd.matrixU.data, identity.data);
        EXPECT_EQ(svd.matrixV.data, identity.data);
        Matrix<double> p;
        svd.GetPseudoInverse(p, -1.0);
        EXPECT_EQ(maxAbs(p), 0.0);
    }
    {
        // Rank one: the second value falls below the default threshold, so P = A / 25.
        const Matrix<double> a = fromRows<double>(2, 2, {1, 2, 2, 4});
        const SVD<double> svd(a);
        EXPECT_NEAR(svd.singularValues[0], 5.0, 4 * kEps * 5);
        EXPECT_LT(svd.singularValues[1], svd.defaultThreshold);
        EXPECT_NEAR(svd.defaultThreshold, 0.5 * std::sqrt(5.0) * 5.0 * kEps, 1e-30);
        Matrix<double> p;
        svd.GetPseudoInverse(p, -1.0);
        EXPECT_LE(maxDifference(p, fromRows<double>(2, 2, {1 / 25., 2 / 25., 2 / 25., 4 / 25.})), 1e-16);
        expectValidDecomposition(svd, a, kEps);
    }
    {
        // Fewer rows than columns: three values, the last 0; P = A^T (A A^T)^-1.
        const Matrix<double> a = fromRows<double>(2, 3, {1, 2, 3, 4, 5, 6});
        const SVD<double> svd(a);
        EXPECT_NEAR(svd.singularValues[0], 9.508032000695723, 1e-14);
        EXPECT_NEAR(svd.singularValues[1], 0.7728696356734838, 1e-14);
        EXPECT_LE(svd.singularValues[2], 1e-15);
        Matrix<double> p;
        svd.GetPseudoInverse(p, -1.0);
        // A A^T = (14, 32; 32, 77) with determinant 54. Its inverse is (77, -32; -32, 14) / 54,
        // and the first row of A^T, (1, 4), gives (-51, 24) / 54 = (-17/18, 4/9).
        const Matrix<double> expected =
            fromRows<double>(3, 2, {-17 / 18., 4 / 9., -1 / 9., 1 / 9., 13 / 18., -2 / 9.});
        EXPECT_LE(maxDifference(p, expected), 1e-14);
        expectValidDecomposition(svd, a, kEps);
    }
}

TEST(SVD, ThresholdSemantics)
{
    // Singular values exactly 3, 2, 1 out of order on the diagonal.
    const Matrix<double> a = fromRows<double>(3, 3, {1, 0, 0, 0, 3, 0, 0, 0, 2});
    const SVD<double> svd(a);
    ASSERT_EQ(svd.singularValues[0], 3.0);
    ASSERT_EQ(svd.singularValues[1], 2.0);
    ASSERT_EQ(svd.singularValues[2], 1.0);
    // Column k of U and V follows its singular value through the sort.
    EXPECT_EQ(std::fabs(svd.matrixU.data[1 * 3 + 0]), 1.0);
    EXPECT_EQ(std::fabs(svd.matrixV.data[2 * 3 + 1]), 1.0);

    struct Case
    {
        double threshold;
        double inverses[3]; // expected diagonal of S+
    };
    const Case cases[] = {
        {2.0, {1 / 3., 0, 0}},        // equal to a value: dropped
        {1.5, {1 / 3., 0.5, 0}},      //
        {0.0, {1 / 3., 0.5, 1}},      // 0 keeps every positive value
        {-1.0, {1 / 3., 0.5, 1}},     // negative: the default threshold
        {-7.5, {1 / 3., 0.5, 1}},     //
        {3.0, {0, 0, 0}},             //
    };
    // The 5 x 1 start shows that GetInverseS resizes its output to n x n.
    Matrix<double> s(5, 1); // re-dimensioned to 3 x 3
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.threshold);
        svd.GetInverseS(s, c.threshold);
        ASSERT_EQ(s.numRows, 3u);
        ASSERT_EQ(s.numColumns, 3u);
        for (unsigned long r = 0; r < 3; ++r)
            for (unsigned long col = 0; col < 3; ++col)
                EXPECT_EQ(s.data[r * 3 + col], r == col ? c.inverses[r] : 0.0);

        // P = V S+ U^T: the values kept, back at the original diagonal positions.
        Matrix<double> p;
        svd.GetPseudoInverse(p, c.threshold);
        // S+ is in sorted order, but P returns each inverse to its original diagonal position: 1/1
        // at (0, 0), 1/3 at (1, 1), 1/2 at (2, 2). The entries are exact, so the difference must
        // be exactly 0.
        const Matrix<double> expected =
            fromRows<double>(3, 3, {c.inverses[2], 0, 0, 0, c.inverses[0], 0, 0, 0, c.inverses[1]});
        EXPECT_EQ(maxDifference(p, expected), 0.0);
    }
    // An n x n output keeps its storage.
    const double* storage = s.data.data();
    svd.GetInverseS(s, 0.0);
    EXPECT_EQ(s.data.data(), storage);
}

TEST(SVD, MatchesLapackOnRandomAndRankDeficientMatrices)
{
    REQUIRE_LAPACK();
    struct Shape
    {
        unsigned long rows, columns, rank; // rank 0: full random
    };
    const Shape shapes[] = {
        {1, 1, 0},   {1, 7, 0},   {7, 1, 0},    {5, 5, 0},   {9, 4, 0},   {4, 9, 0},   {20, 20, 0},
        {16, 24, 0}, {64, 128, 0}, {128, 64, 0}, {12, 12, 5}, {20, 8, 3},  {8, 20, 3},  {30, 30, 1},
    };
    unsigned seed = 1000;
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(testing::Message() << shape.rows << " x " << shape.columns << " rank " << shape.rank);
        const Matrix<double> a = shape.rank ? rankDeficientMatrix(shape.rows, shape.columns, shape.rank, seed)
                                            : randomMatrix(shape.rows, shape.columns, seed);
        // Each shape gets its own seed, so no two matrices share random numbers.
        seed += 7;
        const SVD<double> svd(a);
        expectValidDecomposition(svd, a, kEps);

        // A rank-deficient matrix keeps rounding-level values that no threshold near epsilon
        // separates reliably; those cases use a relative threshold, as the decoders do.
        const double threshold = shape.rank ? svd.singularValues[0] * 1e-10 : -1.0;
        const Lapack::Svd oracle = Lapack::Get().Decompose(a, threshold);
        const double norm = oracle.values[0];
        // The oracle returns min(m, n) values but the SVD returns n. Each extra value of a
        // tall-by-wide mismatch is expected to be 0.
        for (unsigned long k = 0; k < shape.columns; ++k)
        {
            const double expected = k < oracle.values.size() ? oracle.values[k] : 0.0;
            EXPECT_NEAR(svd.singularValues[k], expected, 8.0 * std::sqrt(double(shape.rows + shape.columns)) * kEps * norm)
                << k;
        }
        // The pseudo-inverse is unique: it must match whatever the vectors' signs.
        unsigned long kept = 0;
        double smallestKept = norm;
        for (double s : oracle.values)
            if (s > (threshold < 0 ? svd.defaultThreshold : threshold))
            {
                ++kept;
                smallestKept = s;
            }
        if (shape.rank)
        {
            EXPECT_EQ(kept, shape.rank);
        }
        Matrix<double> p;
        svd.GetPseudoInverse(p, threshold);
        // Errors in a pseudo-inverse grow with the ratio of the largest to the smallest kept
        // value, so the tolerance scales with it.
        const double condition = norm / smallestKept;
        EXPECT_LE(maxDifference(p, oracle.pseudoInverse),
                  50.0 * std::max(shape.rows, shape.columns) * kEps * condition * maxAbs(oracle.pseudoInverse));
    }
}

TEST(SVD, SinglePrecisionAgainstTheDoubleOracle)
{
    REQUIRE_LAPACK();
    const std::pair<unsigned long, unsigned long> shapes[] = {{6, 6}, {16, 24}, {24, 16}, {40, 40}};
    unsigned seed = 77;
    for (const auto& [rows, columns] : shapes)
    {
        SCOPED_TRACE(testing::Message() << rows << " x " << columns);
        Matrix<double> a = randomMatrix(rows, columns, seed++);
        Matrix<float> af;
        // Rounding to float and copying back gives the double oracle exactly the inputs the float
        // decomposition sees.
        velomdsp::DoubleToFloat(a, af);
        for (unsigned long i = 0; i < a.numElements; ++i)
            a.data[i] = af.data[i]; // the oracle sees exactly the float inputs

        const SVD<float> svd(af);
        expectValidDecomposition(svd, af, kEpsFloat);
        // Threshold 0 keeps every positive value, which for these random full-rank inputs is all
        // min(m, n) of them.
        const Lapack::Svd oracle = Lapack::Get().Decompose(a, 0.0);
        const double norm = oracle.values[0];
        for (unsigned long k = 0; k < std::min(rows, columns); ++k)
            EXPECT_NEAR(svd.singularValues[k], oracle.values[k], 8.0 * std::sqrt(double(rows + columns)) * kEpsFloat * norm);
        // The default threshold, formed in single precision.
        const float expectedThreshold =
            std::sqrt(static_cast<float>(rows + columns) + 1.0f) * 0.5f * svd.singularValues[0] * 1.1920929e-07f;
        EXPECT_EQ(svd.defaultThreshold, expectedThreshold);

        // The static form decomposes and inverts in one call and returns a columns x rows matrix.
        const Matrix<float> p = SVD<float>::PseudoInverse(af, -1.0f);
        ASSERT_EQ(p.numRows, columns);
        ASSERT_EQ(p.numColumns, rows);
        // Every value is kept, so the smallest oracle value sets the conditioning.
        const double condition = norm / oracle.values.back();
        EXPECT_LE(maxDifference(p, oracle.pseudoInverse),
                  50.0 * std::max(rows, columns) * kEpsFloat * condition * maxAbs(oracle.pseudoInverse));
    }
}

TEST(SVD, DegenerateShapesAndNonFiniteInput)
{
    {
        // No columns: nothing to decompose.
        const SVD<double> svd(Matrix<double>(3, 0));
        EXPECT_EQ(svd.matrixU.numRows, 3u);
        EXPECT_EQ(svd.matrixU.numColumns, 0u);
        EXPECT_EQ(svd.matrixV.numElements, 0u);
        EXPECT_TRUE(svd.singularValues.empty());
        EXPECT_EQ(svd.defaultThreshold, 0.0);
        EXPECT_TRUE(svd.converged);
        Matrix<double> s(2, 2), p;
        // The 2 x 2 output shrinks to 0 x 0. The pseudo-inverse takes the n x m shape, here 0 x 3.
        svd.GetInverseS(s, -1.0);
        EXPECT_EQ(s.numRows, 0u);
        EXPECT_EQ(s.numColumns, 0u);
        svd.GetPseudoInverse(p, -1.0);
        EXPECT_EQ(p.numRows, 0u);
        EXPECT_EQ(p.numColumns, 3u);
        const Matrix<float> pf = SVD<float>::PseudoInverse(Matrix<float>(0, 0), -1.0f);
        EXPECT_EQ(pf.numElements, 0u);
    }
    {
        // No rows: zero values and V the identity.
        const SVD<double> svd(Matrix<double>(0, 3));
        EXPECT_TRUE(svd.converged);
        for (unsigned long k = 0; k < 3; ++k)
        {
            EXPECT_EQ(svd.singularValues[k], 0.0);
            for (unsigned long j = 0; j < 3; ++j)
                EXPECT_EQ(svd.matrixV.data[j * 3 + k], j == k ? 1.0 : 0.0);
        }
        Matrix<double> p;
        svd.GetPseudoInverse(p, -1.0);
        EXPECT_EQ(p.numRows, 3u);
        EXPECT_EQ(p.numColumns, 0u);
    }
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    {
        // A non-finite entry cannot converge; the constructor still returns and says so.
        Matrix<double> a = randomMatrix(3, 3, 5);
        a.data[4] = bad;
        const SVD<double> svd(a);
        EXPECT_FALSE(svd.converged) << bad;
        Matrix<float> af;
        velomdsp::DoubleToFloat(a, af);
        // The float decomposition must report non-convergence as well, after NaN or infinity
        // survive the conversion.
        EXPECT_FALSE(SVD<float>(af).converged) << bad;
    }
}

TEST(LU, WorkedExamples)
{
    // pivots lists the original row placed at each position, and pivotSign is +1 or -1 by the
    // parity of the exchanges made.
    struct Case
    {
        unsigned long n;
        std::vector<double> rows;
        std::vector<int> pivots;
        int sign;
        double determinant;
    };
    const Case cases[] = {
        {2, {1, 2, 3, 4}, {1, 0}, -1, -2.0},
        {2, {0, 1, 1, 0}, {1, 0}, -1, -1.0},
        {3, {2, 1, 1, 4, 3, 3, 8, 7, 9}, {2, 0, 1}, 1, 4.0},
        {2, {1, 2, 2, 4}, {1, 0}, -1, 0.0},
        {2, {2, 1, -2, 3}, {0, 1}, 1, 8.0}, // |2| = |-2|: the upper row stays the pivot
        {2, {-2, 1, 2, 3}, {0, 1}, 1, -8.0},
        {1, {-3.5}, {0}, 1, -3.5},
    };
    for (const Case& c : cases)
    {
        Matrix<double> a(c.n, c.n);
        std::copy(c.rows.begin(), c.rows.end(), a.data.begin());
        const LU<double> lu(a);
        SCOPED_TRACE(c.rows[0]);
        EXPECT_EQ(std::vector<int>(lu.pivots.begin(), lu.pivots.end()), c.pivots);
        EXPECT_EQ(lu.pivotSign, c.sign);
        EXPECT_NEAR(Determinant(a), c.determinant, 8 * kEps * std::max(1.0, std::fabs(c.determinant)));
    }

    // The factors of rows 1, 2 and 3, 4: U = (3, 4; 0, 2/3), L's multiplier 1/3.
    const LU<double> lu(fromRows<double>(2, 2, {1, 2, 3, 4}));
    EXPECT_EQ(lu.luMatrix.data[0], 3.0);
    EXPECT_EQ(lu.luMatrix.data[1], 4.0);
    EXPECT_DOUBLE_EQ(lu.luMatrix.data[2], 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(lu.luMatrix.data[3], 2.0 / 3.0);
    // The singular case ends with an exact zero pivot.
    EXPECT_EQ(LU<double>(fromRows<double>(2, 2, {1, 2, 2, 4})).luMatrix.data[3], 0.0);
    EXPECT_EQ(Determinant(fromRows<double>(2, 2, {1, 2, 2, 4})), 0.0);

    // Shapes that are not square give 0; the empty matrix 1.
    EXPECT_EQ(Determinant(fromRows<double>(2, 3, {1, 2, 3, 4, 5, 6})), 0.0);
    EXPECT_EQ(Determinant(fromRows<double>(3, 2, {1, 2, 3, 4, 5, 6})), 0.0);
    // The empty matrix yields the empty product, 1.
    EXPECT_EQ(Determinant(Matrix<double>()), 1.0);
    // A wide matrix factors all its columns without touching rows that do not exist.
    const LU<double> wide(fromRows<double>(2, 3, {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(std::vector<int>(wide.pivots.begin(), wide.pivots.end()), (std::vector<int>{1, 0}));
    EXPECT_DOUBLE_EQ(wide.luMatrix.data[5], 3.0 - 0.25 * 6.0);
}

TEST(LU, MatchesLapackPivotsAndDeterminants)
{
    REQUIRE_LAPACK();
    for (unsigned long n : {1ul, 2ul, 3ul, 5ul, 8ul, 16ul, 33ul, 64ul})
        for (unsigned seed = 0; seed < 3; ++seed)
        {
            SCOPED_TRACE(testing::Message() << n << " x " << n << " seed " << seed);
            // 500 + 10n + seed never repeats here, since seed stays below 10.
            const Matrix<double> a = randomMatrix(n, n, 500 + 10 * unsigned(n) + seed);
            double expected = 0.0;
            const std::vector<int> pivots = Lapack::Get().Pivots(a, expected);
            const LU<double> lu(a);
            // Both sides pivot on the largest magnitude, so for random entries, where ties are
            // unlikely, the orders must agree exactly.
            EXPECT_EQ(std::vector<int>(lu.pivots.begin(), lu.pivots.end()), pivots);
            // A relative check, because the determinant's magnitude varies widely with n.
            EXPECT_NEAR(Determinant(a) / expected, 1.0, 1e-12);
        }
}

} // namespace decomposition_test

#undef VELOM_HAVE_LAPACKE_HEADER
#undef REQUIRE_LAPACK
