/*
 * Factorises a copy of the matrix column by column. Each column is copied into a buffer, updated
 * with the multipliers of earlier columns, and pivoted by swapping whole rows. Its entries below
 * the diagonal are then divided by the pivot. Determinant builds one factorisation and multiplies
 * the diagonal of U by pivotSign.
 */
#include "math/VelomDspLU.h"

#include <cmath>
#include <utility>

namespace velomdsp
{
template <typename T>
LU<T>::LU(const Matrix<T>& matrix)
    : luMatrix(matrix), numRows(matrix.numRows), numColumns(matrix.numColumns), pivotSign(1)
{
    const unsigned long m = numRows;
    const unsigned long n = numColumns;
    ResizeVector(pivots, m);
    for (unsigned long i = 0; i < m; ++i)
        pivots[i] = static_cast<int>(i);
    Vector<T> column;
    ResizeVector(column, m);
    T* const lu = luMatrix.data.data();
    T* const c = column.data();

    for (unsigned long j = 0; j < n; ++j)
    {
        for (unsigned long i = 0; i < m; ++i)
            c[i] = lu[i * n + j];
        // Apply the previous transformations to this column.
        for (unsigned long i = 0; i < m; ++i)
        {
            const T* row = lu + i * n;
            // Rows above the diagonal take i terms (an entry of U); rows at or below it take j
            // (the earlier multipliers of L). c[k] for k < i is already final when row i reads it.
            const unsigned long kmax = i < j ? i : j;
            T s = T(0);
            for (unsigned long k = 0; k < kmax; ++k)
                s += row[k] * c[k];
            c[i] -= s;
            lu[i * n + j] = c[i];
        }
        // The pivot: the first row of largest magnitude at or below the diagonal.
        unsigned long p = j;
        if (j + 1 < m)
            for (unsigned long i = j + 1; i < m; ++i)
                if (std::fabs(c[i]) > std::fabs(c[p]))
                    p = i;
        if (p != j)
        {
            // Whole rows are swapped, including the multipliers of earlier columns, so L stays
            // consistent with the new row order.
            for (unsigned long k = 0; k < n; ++k)
                std::swap(lu[p * n + k], lu[j * n + k]);
            std::swap(pivots[p], pivots[j]);
            pivotSign = -pivotSign;
        }
        // A zero pivot leaves the column unscaled rather than dividing by zero. j < m skips the
        // columns of a wide matrix that have no diagonal entry.
        if (j < m && lu[j * n + j] != T(0))
            for (unsigned long i = j + 1; i < m; ++i)
                lu[i * n + j] /= lu[j * n + j];
    }
}

template <typename T>
LU<T>::~LU() = default;

template <typename T>
T Determinant(const Matrix<T>& matrix)
{
    const LU<T> lu(matrix);
    // A non-square matrix is still factorised before 0 is returned; for 0 x 0 the loop is empty
    // and the result is pivotSign, 1.
    if (lu.numRows != lu.numColumns)
        return T(0);
    T determinant = static_cast<T>(lu.pivotSign);
    for (unsigned long j = 0; j < lu.numColumns; ++j)
        determinant *= lu.luMatrix.data[j * lu.numColumns + j];
    return determinant;
}

template class LU<double>;
template double Determinant<double>(const Matrix<double>&);
} // namespace velomdsp
