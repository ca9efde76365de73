/*
 * Factors a square matrix column by column into a lower-triangular L and solves A X = B with it,
 * one column of B at a time, by forward and then backward substitution. A non-square A leaves L
 * empty and isSpd false. Otherwise L is filled in full, with a non-positive pivot clamped to zero
 * and isSpd recording whether every pivot was positive and each mirrored pair of entries equal.
 */
#include "filterdesign/VelomDspCholesky.h"

#include <algorithm>
#include <cmath>

namespace velomdsp
{
template <typename T>
Cholesky<T>::Cholesky(const Matrix<T>& A)
{
    if (A.numRows != A.numColumns)
        return;
    const unsigned long n = A.numRows;
    L.Resize(n, n);
    isSpd = true;
    for (unsigned long j = 0; j < n; ++j)
    {
        // Row j is built left to right: each L(j,k) takes A(j,k) minus the dot product of rows j
        // and k of L up to column k, divided by the pivot L(k,k), and d sums the squares for the
        // diagonal.
        T d = 0;
        for (unsigned long k = 0; k < j; ++k)
        {
            T s = 0;
            for (unsigned long i = 0; i < k; ++i)
                s += L(k, i) * L(j, i);
            L(j, k) = (A(j, k) - s) / L(k, k);
            d += L(j, k) * L(j, k);
            // Symmetry is compared exactly, pair by pair, below the diagonal.
            isSpd = isSpd && (A(k, j) == A(j, k));
        }
        d = A(j, j) - d;
        isSpd = isSpd && (d > 0);
        // For A = [[4,2],[2,3]]: L(0,0) = 2, L(1,0) = 1, d = 3 - 1 = 2 and L(1,1) = sqrt 2.
        L(j, j) = std::sqrt(std::max(d, T(0)));
        // Zeroing the upper triangle keeps L strictly lower-triangular plus its diagonal, whatever
        // Resize left there.
        for (unsigned long k = j + 1; k < n; ++k)
            L(j, k) = 0;
    }
}

template <typename T>
void Cholesky<T>::Solve(Matrix<T>& X, const Matrix<T>& B) const
{
    const unsigned long n = L.numRows;
    if (B.numRows != n)
    {
        // A mismatched B empties X and frees its storage.
        X.numRows = X.numColumns = X.numElements = 0;
        X.data.clear();
        X.data.shrink_to_fit();
        return;
    }
    X = B;
    const unsigned long m = X.numColumns;
    for (unsigned long c = 0; c < m; ++c)
    {
        // Forward substitution solves L y = b for column c in place.
        for (unsigned long j = 0; j < n; ++j)
        {
            T v = X(j, c);
            for (unsigned long k = 0; k < j; ++k)
                v -= L(j, k) * X(k, c);
            X(j, c) = v / L(j, j);
        }
        // Backward substitution solves L^T x = y by reading L down its columns instead of forming
        // the transpose; jj-- > 0 counts n-1 down to 0 without unsigned wrap-around.
        for (unsigned long jj = n; jj-- > 0;)
        {
            T v = X(jj, c);
            for (unsigned long k = jj + 1; k < n; ++k)
                v -= L(k, jj) * X(k, c);
            X(jj, c) = v / L(jj, jj);
        }
    }
}

template class Cholesky<float>;
} // namespace velomdsp
