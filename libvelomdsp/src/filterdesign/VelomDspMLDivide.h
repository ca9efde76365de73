#pragma once

#include "filterdesign/VelomDspQR.h"
#include "math/VelomDspMatrix.h"

namespace velomdsp
{
// Left division X = A \ B with the cheapest sound method for A: a diagonal shortcut, Cholesky
// for symmetric positive-definite matrices, Gauss-Jordan with full pivoting for other square
// ones and a QR pseudo-inverse for rectangular ones. Made afresh for every division.
template <typename T>
class MLDivide
{
public:
    // X = A \ B (B has A's row count). X is always computed; the answer is false when the
    // elimination met a pivot that is 0 or not a number, or X holds a value that is not finite.
    bool Process(Matrix<T>& X, const Matrix<T>& A, const Matrix<T>& B);
    // Stores R^-1 * Q^T of A's factorisation in pseudoInverse; false on a zero or NaN pivot.
    bool computePseudoInverseFromQR(const Matrix<T>& A);

    // Which method the last Process took.
    enum class Path
    {
        None,
        Diagonal,
        Cholesky,
        GaussJordan,
        PseudoInverse
    };
    Path lastPath = Path::None;

    QR<T> qr;
    Matrix<T> pseudoInverse;
    Matrix<T> qTransposed;
    Matrix<T> rInverse;
    Matrix<T> emptyRightHandSide;

    static constexpr T tol = T(1.1920929e-6);
};

extern template class MLDivide<float>;
} // namespace velomdsp
