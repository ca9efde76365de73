/*
 * Single-precision matrix helpers that size their output through fit and then overwrite it. Three
 * divisions all go through one fresh MLDivide per call. Right division transposes both operands,
 * solves, and transposes the answer back. The inverse divides A into an identity.
 */
#include "filterdesign/VelomDspMatrixUtilities.h"

#include "filterdesign/VelomDspMLDivide.h"

#include <algorithm>
#include <cmath>

namespace velomdsp
{
namespace
{
// Leaves storage alone when the shape already matches; every caller then writes each element
// itself.
void fit(Matrix<float>& M, unsigned long rows, unsigned long cols)
{
    if (M.numRows != rows || M.numColumns != cols)
        M.Resize(rows, cols);
}
} // namespace

void MatrixUtilities::Eye(Matrix<float>& M, unsigned long rows, unsigned long cols)
{
    fit(M, rows, cols);
    std::fill(M.data.begin(), M.data.end(), 0.0f);
    for (unsigned long k = 0; k < std::min(rows, cols); ++k)
        M(k, k) = 1.0f;
}

void MatrixUtilities::SubMatrixBySize(const Matrix<float>& M, Matrix<float>& out, unsigned long firstRow,
                                      unsigned long firstCol, unsigned long numRows, unsigned long numCols)
{
    fit(out, numRows, numCols);
    for (unsigned long i = 0; i < numRows; ++i)
        for (unsigned long j = 0; j < numCols; ++j)
            out(i, j) = M(firstRow + i, firstCol + j);
}

void MatrixUtilities::SubMatrixByIndex(const Matrix<float>& M, Matrix<float>& out, unsigned long firstRow,
                                       unsigned long firstCol, unsigned long lastRow, unsigned long lastCol)
{
    // Inclusive bounds become a count, e.g. rows 2 to 4 give 4 + 1 - 2 = 3 rows.
    SubMatrixBySize(M, out, firstRow, firstCol, lastRow + 1 - firstRow, lastCol + 1 - firstCol);
}

void MatrixUtilities::OuterProduct(Matrix<float>& M, const float* x, unsigned long nx, const float* y,
                                   unsigned long ny)
{
    fit(M, nx, ny);
    for (unsigned long i = 0; i < nx; ++i)
        for (unsigned long j = 0; j < ny; ++j)
            M(i, j) = x[i] * y[j];
}

// Squares are summed with no rescaling; e.g. a single column (3, 4) gives sqrt(9 + 16) = 5.
float MatrixUtilities::normfro(const Matrix<float>& A) noexcept
{
    float sum = 0.0f;
    for (unsigned long j = 0; j < A.numColumns; ++j)
    {
        float column = 0.0f;
        for (unsigned long i = 0; i < A.numRows; ++i)
            column += A(i, j) * A(i, j);
        sum += column;
    }
    return std::sqrt(sum);
}

bool MatrixUtilities::MatrixLeftDivision(Matrix<float>& X, const Matrix<float>& A, const Matrix<float>& B)
{
    // A new solver per call means no QR buffers are carried between divisions.
    MLDivide<float> solver;
    return solver.Process(X, A, B);
}

bool MatrixUtilities::MatrixRightDivision(Matrix<float>& X, const Matrix<float>& A, const Matrix<float>& B)
{
    // X * B = A is the same as B^T * X^T = A^T. The left division therefore yields X^T, and
    // X.Transpose() turns it back.
    const Matrix<float> bt = Matrix<float>::Transpose(B);
    const Matrix<float> at = Matrix<float>::Transpose(A);
    const bool ok = MatrixLeftDivision(X, bt, at);
    X.Transpose();
    return ok;
}

bool MatrixUtilities::MatrixInverse(Matrix<float>& X, const Matrix<float>& A)
{
    Matrix<float> identity;
    Eye(identity, A.numRows, A.numRows);
    return MatrixLeftDivision(X, A, identity);
}
} // namespace velomdsp
