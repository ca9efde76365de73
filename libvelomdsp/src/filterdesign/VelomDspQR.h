#pragma once

#include "math/VelomDspMatrix.h"

namespace velomdsp
{
// Householder QR factorisation of an m x n matrix: Q (m x n) and R (n x n). A matrix is loaded
// with Load and factored once, by the first GetQTransposed.
template <typename T>
class QR
{
public:
    void Load(const Matrix<T>& A);
    void computeQR();
    void computeQ();
    void computeR();
    // Factors the loaded matrix when it has not been factored yet, then out = Q^T.
    void GetQTransposed(Matrix<T>& out);

    bool needsComputation = true;
    Matrix<T> work;      // Householder vectors on and below the diagonal, R's strict upper triangle
    Matrix<T> Q;
    Matrix<T> R;
    Vector<T> diagonal;  // R's diagonal
    unsigned long m = 0;
    unsigned long n = 0;
};

extern template class QR<float>;
} // namespace velomdsp
