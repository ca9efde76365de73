#pragma once

#include "math/VelomDspComplex.h"
#include "math/VelomDspMatrix.h"
#include "math/VelomDspVector.h"

namespace velomdsp
{
// The operations on single-precision matrices that the filter designer needs beyond products,
// transposition and assignment. An output is re-dimensioned only when its shape differs from
// the wanted one, and is then overwritten element by element. Callers guarantee that ranges lie
// inside the source and that the operands of a division agree.
class MatrixUtilities
{
public:
    // M becomes rows x cols, zero with 1 on the diagonal.
    static void Eye(Matrix<float>& M, unsigned long rows, unsigned long cols);
    // out(i, j) = M(firstRow + i, firstCol + j), numRows x numCols.
    static void SubMatrixBySize(const Matrix<float>& M, Matrix<float>& out, unsigned long firstRow,
                                unsigned long firstCol, unsigned long numRows, unsigned long numCols);
    // The same with inclusive last row and column (a last index one below the first gives none).
    static void SubMatrixByIndex(const Matrix<float>& M, Matrix<float>& out, unsigned long firstRow,
                                 unsigned long firstCol, unsigned long lastRow, unsigned long lastCol);
    // M becomes nx x ny with M(i, j) = x[i] * y[j].
    static void OuterProduct(Matrix<float>& M, const float* x, unsigned long nx, const float* y, unsigned long ny);
    // The Frobenius norm: each column's squares summed by increasing row, the columns in order.
    static float normfro(const Matrix<float>& A) noexcept;
    // X = A \ B; false when the solver found A singular or X not finite (X is computed anyway).
    static bool MatrixLeftDivision(Matrix<float>& X, const Matrix<float>& A, const Matrix<float>& B);
    // X = A / B (X * B = A), through B^T \ A^T; false as for the left division.
    static bool MatrixRightDivision(Matrix<float>& X, const Matrix<float>& A, const Matrix<float>& B);
    // X = A \ I for a square A; false as for the left division.
    static bool MatrixInverse(Matrix<float>& X, const Matrix<float>& A);

    // Eigenvalues of a square A (diagonal order, complex pairs negative imaginary part first);
    // false, with values untouched, when A is not square or the iteration does not converge.
    static bool Eig(Vector<Complex<float>>& values, const Matrix<float>& A);
    // The eigenvalues of pinv(B) * A; false also when A and B differ in shape.
    static bool Eig(Vector<Complex<float>>& values, const Matrix<float>& A, const Matrix<float>& B);
};
} // namespace velomdsp
