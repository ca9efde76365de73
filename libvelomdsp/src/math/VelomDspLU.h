#pragma once

#include "math/VelomDspMatrix.h"
#include "math/VelomDspVector.h"

namespace velomdsp
{
// LU factorisation with partial (row) pivoting, P * A = L * U, of a copy of an m x n matrix
// (left-looking Doolittle, column by column). Complete when the constructor returns. A singular
// matrix is no failure: its factorisation has a zero pivot. Instance: double.
template <typename T>
class LU
{
public:
    explicit LU(const Matrix<T>& matrix);
    virtual ~LU();

    // Below the diagonal the multipliers of L (unit diagonal not stored), on and above it U.
    Matrix<T> luMatrix;
    unsigned long numRows;
    unsigned long numColumns;
    // +1 or -1: the parity of the row exchanges.
    int pivotSign;
    // pivots[i]: the row of the original matrix that ends in row i.
    Vector<int> pivots;
};

// The determinant from the LU factorisation: 0 for a matrix that is not square, 1 for 0 x 0.
template <typename T>
T Determinant(const Matrix<T>& matrix);

extern template class LU<double>;
extern template double Determinant<double>(const Matrix<double>&);
} // namespace velomdsp
