/*
 * Solves linear systems and inverts matrices by Gauss-Jordan elimination with full pivoting. Solve
 * copies its inputs and hands them to the in-place elimination. That step picks the largest
 * remaining entry as pivot, swaps its row onto the diagonal, scales the row and clears its column.
 * It then undoes the recorded column interchanges so that A holds the inverse; a bad pivot only
 * clears the flag and the loop runs on.
 */
#include "filterdesign/VelomDspGaussJordan.h"

#include <cmath>
#include <utility>

namespace velomdsp
{
template <typename T>
bool GaussJordan<T>::Solve(Matrix<T>& X, const Matrix<T>& A, const Matrix<T>& B)
{
    Matrix<T> work(A);
    X = B;
    return GaussJordanElimination(work, X);
}

template <typename T>
bool GaussJordan<T>::GaussJordanElimination(Matrix<T>& A, Matrix<T>& B)
{
    const unsigned long n = A.numRows;
    const unsigned long m = B.numColumns;
    Vector<int> used(n);
    Vector<unsigned long> rowIndex(n);
    Vector<unsigned long> columnIndex(n);
    bool regular = true;
    for (unsigned long i = 0; i < n; ++i)
    {
        T big = 0;
        unsigned long pivotRow = 0;
        unsigned long pivotColumn = 0;
        bool found = false;
        for (unsigned long r = 0; r < n; ++r)
        {
            if (used[r] == 1)
                continue;
            for (unsigned long c = 0; c < n; ++c)
            {
                // Using >= lets a zero entry be picked, so found stays false only when every
                // candidate is not a number.
                if (used[c] == 0 && std::fabs(A(r, c)) >= big)
                {
                    big = std::fabs(A(r, c));
                    pivotRow = r;
                    pivotColumn = c;
                    found = true;
                }
            }
        }
        // Only values that are not numbers remain: the matrix is as good as singular.
        if (!found)
            regular = false;
        ++used[pivotColumn];
        if (pivotRow != pivotColumn)
        {
            for (unsigned long c = 0; c < n; ++c)
                std::swap(A(pivotRow, c), A(pivotColumn, c));
            for (unsigned long c = 0; c < m; ++c)
                std::swap(B(pivotRow, c), B(pivotColumn, c));
        }
        rowIndex[i] = pivotRow;
        columnIndex[i] = pivotColumn;
        const unsigned long col = pivotColumn;
        const T p = A(col, col);
        // Writing 1 before the row is scaled leaves 1/p there, building the inverse in the storage
        // of A; A(r, col) = 0 below uses the same trick.
        A(col, col) = 1;
        T q = 0;
        // A pivot of 0 or not a number makes q = 0, which zeroes the pivot row.
        if (p != 0 && !std::isnan(p))
            q = T(1) / p;
        else
            regular = false;
        for (unsigned long c = 0; c < n; ++c)
            A(col, c) *= q;
        for (unsigned long c = 0; c < m; ++c)
            B(col, c) *= q;
        for (unsigned long r = 0; r < n; ++r)
        {
            if (r == col)
                continue;
            const T f = A(r, col);
            A(r, col) = 0;
            for (unsigned long c = 0; c < n; ++c)
                A(r, c) -= A(col, c) * f;
            for (unsigned long c = 0; c < m; ++c)
                B(r, c) -= B(col, c) * f;
        }
    }
    // Interchanges are undone in the reverse of the order in which they were recorded.
    for (unsigned long l = n; l-- > 0;)
    {
        if (rowIndex[l] != columnIndex[l])
            for (unsigned long r = 0; r < n; ++r)
                std::swap(A(r, rowIndex[l]), A(r, columnIndex[l]));
    }
    return regular;
}

template class GaussJordan<float>;
} // namespace velomdsp
