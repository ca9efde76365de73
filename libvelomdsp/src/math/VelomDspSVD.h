#pragma once

#include "math/VelomDspMatrix.h"
#include "math/VelomDspVector.h"

#include <type_traits>

namespace velomdsp
{
// Singular value decomposition A = U * diag(w) * V^T of a dense real m x n matrix (Golub-Reinsch:
// Householder bidiagonalisation, then implicitly shifted QR sweeps, at most 30 per singular
// value), sorted into non-increasing singular values with a sign normalisation of the vectors.
// The object is complete when the constructor returns; a new matrix needs a new object.
// Instances: float (single precision throughout) and double.
//
// Non-convergence is no error: it only clears `converged`. Allocation failures throw Exception
// from the constructor; the decomposition itself allocates nothing.
template <typename T>
class SVD
{
public:
    // m x n; a matrix without columns gives U m x 0, V 0 x 0, no singular values and a default
    // threshold of 0.
    explicit SVD(const Matrix<T>& matrix);
    ~SVD();

    // S = the n x n inverse of diag(w): 1 / w[i] where w[i] > threshold, 0 elsewhere. A negative
    // threshold selects defaultThreshold. S is re-dimensioned only when it is not n x n already.
    void GetInverseS(Matrix<T>& S, T threshold) const;
    // P = (V * S+) * U^T, n x m, with S+ from GetInverseS(threshold).
    void GetPseudoInverse(Matrix<T>& P, T threshold) const;

    // The pseudo-inverse of matrix (c x r for an r x c matrix); a negative threshold selects the
    // default one of the matrix's decomposition.
    static Matrix<T> PseudoInverse(const Matrix<T>& matrix, T threshold)
        requires std::is_same_v<T, float>;

    unsigned long numRows;
    unsigned long numColumns;
    Matrix<T> matrixU;           // m x n, left singular vectors as columns
    Matrix<T> matrixV;           // n x n, right singular vectors as columns
    Vector<T> singularValues;    // n values, non-increasing
    T epsilon;                   // 2^-52 for double, 2^-23 for float
    T defaultThreshold;          // 0.5 * sqrt(m + n + 1) * w[0] * epsilon
    bool converged;              // false when some value needed more than 30 QR iterations
    Vector<T> superDiagonal;     // work list of the bidiagonal form

private:
    void decompose() noexcept;
    void reorder() noexcept;

    // A column of U and of V held aside while the sort moves columns.
    Vector<T> scratchU;
    Vector<T> scratchV;
};

extern template class SVD<float>;
extern template class SVD<double>;
} // namespace velomdsp
