#pragma once

#include "math/VelomDspMatrix.h"

namespace velomdsp
{
// Cholesky factor L of a symmetric positive-definite matrix (A = L * L^T) and the two triangular
// solves that use it. Built for one matrix and solved once; `isSpd` says whether the
// factorisation found the matrix symmetric (exactly) and positive definite. A failed allocation
// throws the toolkit's storage exception.
template <typename T>
class Cholesky
{
public:
    explicit Cholesky(const Matrix<T>& A);

    // X = A \ B; a B whose row count differs from A's gives an empty X.
    void Solve(Matrix<T>& X, const Matrix<T>& B) const;

    Matrix<T> L;
    bool isSpd = false;
};

extern template class Cholesky<float>;
} // namespace velomdsp
