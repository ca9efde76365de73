#pragma once

#include "math/VelomDspMatrix.h"

namespace velomdsp
{
// Gauss-Jordan elimination with full pivoting. A pivot that is 0 or not a number zeroes its row
// (no exception); the elimination then answers false so that callers can tell a singular matrix.
template <typename T>
class GaussJordan
{
public:
    // X = A \ B for a square A (A is not modified); false when a pivot was 0 or not a number.
    static bool Solve(Matrix<T>& X, const Matrix<T>& A, const Matrix<T>& B);
    // In place: A becomes its inverse and B becomes A^-1 * B (B may have no columns); false when
    // a pivot was 0 or not a number.
    static bool GaussJordanElimination(Matrix<T>& A, Matrix<T>& B);
};

extern template class GaussJordan<float>;
} // namespace velomdsp
