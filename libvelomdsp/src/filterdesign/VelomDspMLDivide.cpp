#include "filterdesign/VelomDspMLDivide.h"

#include "filterdesign/VelomDspCholesky.h"
#include "filterdesign/VelomDspGaussJordan.h"
#include "math/VelomDspArray.h"

#include <algorithm>
#include <cmath>

namespace velomdsp
{
namespace
{
// Off-diagonal magnitudes must be at most tol and each diagonal magnitude at least tol. The
// negated comparison also rejects a NaN diagonal, so diag(2, 1e-7) fails here and is solved as a
// general square matrix.
template <typename T>
bool isDiagonal(const Matrix<T>& A, T tol)
{
    for (unsigned long j = 0; j < A.numRows; ++j)
        for (unsigned long k = 0; k < A.numColumns; ++k)
            if (j != k && std::fabs(A(j, k)) > tol)
                return false;
    const unsigned long d = std::min(A.numRows, A.numColumns);
    for (unsigned long k = 0; k < d; ++k)
        if (!(std::fabs(A(k, k)) >= tol))
            return false;
    return true;
}

// Only a screen: a matrix that passes may still fail Cholesky, and Process then falls back to
// Gauss-Jordan.
template <typename T>
bool mayBeSymmetricPositive(const Matrix<T>& A, T tol)
{
    const unsigned long n = A.numRows;
    for (unsigned long j = 0; j < n; ++j)
        for (unsigned long k = j + 1; k < n; ++k)
            if (std::fabs(A(j, k) - A(k, j)) > tol)
                return false;
    for (unsigned long k = 0; k < n; ++k)
        if (A(k, k) < 0)
            return false;
    return true;
}

// Scans every stored element, so a single NaN or infinity makes the whole result false.
template <typename T>
bool allFinite(const Matrix<T>& X)
{
    for (unsigned long i = 0; i < X.numElements; ++i)
        if (!std::isfinite(X.data[i]))
            return false;
    return true;
}
} // namespace

template <typename T>
bool MLDivide<T>::Process(Matrix<T>& X, const Matrix<T>& A, const Matrix<T>& B)
{
    // Stays true on the diagonal route, whose divisors are already known to be at least tol in
    // magnitude.
    bool regular = true;
    if (isDiagonal(A, tol))
    {
        lastPath = Path::Diagonal;
        if (X.numRows != A.numColumns || X.numColumns != B.numColumns)
            X.Resize(A.numColumns, B.numColumns);
        std::fill(X.data.begin(), X.data.end(), T(0));
        const unsigned long rows = std::min(X.numRows, B.numRows);
        std::copy(B.data.begin(), B.data.begin() + static_cast<long>(rows * B.numColumns), X.data.begin());
        const unsigned long d = std::min(A.numRows, A.numColumns);
        Vector<T> reciprocal(d);
        for (unsigned long k = 0; k < d; ++k)
            reciprocal[k] = A(k, k);
        Array::Reciprocal(reciprocal.data(), reciprocal.data(), d);
        for (unsigned long k = 0; k < d; ++k)
            for (unsigned long c = 0; c < X.numColumns; ++c)
                X(k, c) *= reciprocal[k];
    }
    else if (A.numRows == A.numColumns)
    {
        bool useCholesky = false;
        if (mayBeSymmetricPositive(A, tol))
        {
            Cholesky<T> cholesky(A);
            if (cholesky.isSpd)
            {
                useCholesky = true;
                lastPath = Path::Cholesky;
                cholesky.Solve(X, B);
            }
        }
        if (!useCholesky)
        {
            lastPath = Path::GaussJordan;
            regular = GaussJordan<T>::Solve(X, A, B);
        }
    }
    else
    {
        lastPath = Path::PseudoInverse;
        regular = computePseudoInverseFromQR(A);
        // pseudoInverse has A's column count as rows and A's row count as columns, so X gets A's
        // column count and B's column count.
        X = pseudoInverse * B;
    }
    return regular && allFinite(X);
}

template <typename T>
bool MLDivide<T>::computePseudoInverseFromQR(const Matrix<T>& A)
{
    // GetQTransposed factors the freshly loaded matrix; R is then inverted in place by elimination
    // against a right-hand side with zero columns.
    qr.Load(A);
    qr.GetQTransposed(qTransposed);
    rInverse = qr.R;
    emptyRightHandSide.Resize(rInverse.numRows, 0);
    const bool regular = GaussJordan<T>::GaussJordanElimination(rInverse, emptyRightHandSide);
    pseudoInverse = rInverse * qTransposed;
    return regular;
}

template class MLDivide<float>;
} // namespace velomdsp
