// The eigenvector path of the Hessenberg eigen-solver: worked examples, the residual of every
// eigenpair on the eigenvalue tests' matrices, and the order by decreasing real part.
#include "filterdesign/VelomDspHessenberg.h"
#include "filterdesign/VelomDspMatrixUtilities.h"
#include "filterdesign_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace filterdesign_eigenvectors_test
{

using namespace velomdsp;
using cd = std::complex<double>;

namespace
{
// Writes the values into data in storage order. The list must hold n * n values.
Matrix<float> make(unsigned long n, std::initializer_list<float> values)
{
    Matrix<float> M(n, n);
    unsigned long i = 0;
    for (float v : values)
        M.data[i++] = v;
    return M;
}

// The eigenvector of column j: real, or for a complex pair (positive imaginary part first)
// the two columns as real and imaginary parts.
std::vector<cd> vectorOf(const Hessenberg<float>& h, unsigned long j)
{
    // Column j holds a real eigenvector. For a complex pair, columns j and j + 1 hold the real and
    // imaginary parts, so callers pass only the column whose eigenvalue has a positive imaginary
    // part.
    std::vector<cd> v(h.n);
    // On this path the member of a pair with the positive imaginary part comes first, as the
    // rotation example shows.
    const bool complexPair = h.W[j].im > 0.0f;
    for (unsigned long i = 0; i < h.n; ++i)
        v[i] = complexPair ? cd(h.Z(i, j), h.Z(i, j + 1)) : cd(h.Z(i, j), 0.0);
    return v;
}

// |A v - lambda v| / (|A| |v|)
double relativeResidual(const Matrix<float>& A, const std::vector<cd>& v, cd lambda)
{
    // The residual is summed in double so that rounding in the check itself does not hide errors
    // in the float solution. Example: |Av - λv| = 1e-6, |A| = 2 and |v| = 1 give 5e-7.
    const unsigned long n = A.numRows;
    double residual = 0.0;
    double vNorm = 0.0;
    for (unsigned long i = 0; i < n; ++i)
    {
        cd s = -lambda * v[i];
        for (unsigned long k = 0; k < n; ++k)
            s += static_cast<double>(A(i, k)) * v[k];
        residual += std::norm(s);
        vNorm += std::norm(v[i]);
    }
    return std::sqrt(residual) / (MatrixUtilities::normfro(A) * std::sqrt(vNorm));
}

void expectEigenpairs(const Matrix<float>& A, double bound)
{
    // success must hold before W and Z are read. W and Z are then checked as eigenvalues and
    // eigenvectors of A.
    const Hessenberg<float> h(A, false, true);
    ASSERT_TRUE(h.success);
    ASSERT_EQ(h.W.size(), A.numRows);
    for (unsigned long j = 0; j < h.n; ++j)
    {
        // Conjugate partners share a real part, so the check allows equality as well as a
        // decrease.
        if (j > 0)
        {
            EXPECT_GE(h.W[j - 1].re, h.W[j].re) << "decreasing real parts";
        }
        // The conjugate of a valid eigenpair is also valid and has the same residual norm, so
        // checking only the positive-imaginary member covers both.
        if (h.W[j].im < 0.0f)
            continue;  // covered by its partner
        const std::vector<cd> v = vectorOf(h, j);
        EXPECT_LE(relativeResidual(A, v, cd(h.W[j].re, h.W[j].im)), bound) << "eigenvalue " << j;
    }
}
} // namespace

TEST(FilterDesignEigenvectors, WorkedExamples)
{
    // A triple eigenvalue 1 must give exactly the identity as eigenvectors, not just any basis.
    const Hessenberg<float> identity(make(3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), false, true);
    ASSERT_TRUE(identity.success);
    for (unsigned long j = 0; j < 3; ++j)
    {
        EXPECT_EQ(identity.W[j], Complex<float>(1, 0));
        for (unsigned long i = 0; i < 3; ++i)
            EXPECT_EQ(identity.Z(i, j), i == j ? 1.0f : 0.0f);
    }

    const Matrix<float> triangular = make(2, {2, 1, 0, 3});
    const Hessenberg<float> t(triangular, false, true);
    ASSERT_TRUE(t.success);
    // Sorting by decreasing real part puts 3 before 2, the reverse of the order Eig returns for
    // the same matrix.
    EXPECT_EQ(t.W[0], Complex<float>(3, 0));
    EXPECT_EQ(t.W[1], Complex<float>(2, 0));
    EXPECT_LE(relativeResidual(triangular, vectorOf(t, 0), 3.0), 1e-6);
    EXPECT_LE(relativeResidual(triangular, vectorOf(t, 1), 2.0), 1e-6);

    const Matrix<float> rotation = make(2, {0, -1, 1, 0});
    const Hessenberg<float> r(rotation, false, true);
    ASSERT_TRUE(r.success);
    // The positive imaginary part comes first here, the opposite of what the Eig path does for the
    // same rotation.
    EXPECT_EQ(r.W[0], Complex<float>(0, 1));
    EXPECT_EQ(r.W[1], Complex<float>(0, -1));
    // Only column 0 is checked because the second eigenvalue is the conjugate of the first and its
    // vector is the conjugate vector.
    EXPECT_LE(relativeResidual(rotation, vectorOf(r, 0), cd(0, 1)), 1e-6);
}

TEST(FilterDesignEigenvectors, ResidualsOnTheEigenvalueMatrices)
{
    const float eps = std::numeric_limits<float>::epsilon();
    for (int t = 0; t < filterdesign_tables::kNumEigCases; ++t)
    {
        const auto& c = filterdesign_tables::kEigCases[t];
        // Cases with a B matrix are pencils, which this single-matrix solver does not take.
        if (c.B != nullptr)
            continue;
        SCOPED_TRACE(std::string(c.kind) + " n=" + std::to_string(c.n));
        Matrix<float> A(static_cast<unsigned long>(c.n), static_cast<unsigned long>(c.n));
        std::memcpy(A.data.data(), c.A, sizeof(float) * A.numElements);
        // For n = 5 the bound is 64 * 5 * 1.19e-7, about 3.8e-5.
        expectEigenpairs(A, 64.0 * c.n * eps);
    }
}

} // namespace filterdesign_eigenvectors_test
