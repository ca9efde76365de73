#pragma once

#include "math/VelomDspComplex.h"
#include "math/VelomDspMatrix.h"
#include "math/VelomDspVector.h"

namespace velomdsp
{
// Eigenvalues (and optionally eigenvectors) of a real square matrix in single precision:
// balancing, reduction to upper Hessenberg form by stabilised elementary similarities, then the
// Francis double-shift QR iteration. The whole computation runs in the constructor; `success`
// tells whether it converged. A matrix that is not square computes nothing. Failed allocations
// throw the toolkit's storage exception.
template <typename T>
class Hessenberg
{
public:
    Hessenberg(const Matrix<T>& M, bool computeValues, bool computeVectors);

    void balance();
    void hessenbergReduction();
    bool computeEigenValues();
    bool computeEigenValuesAndVectors();
    void sortVectors();

    // True when every element below the first subdiagonal is at most TOL in magnitude.
    bool isHessenberg() const;

    Matrix<T> A;
    unsigned long n = 0;
    Vector<T> scale;
    Vector<unsigned long> pivot;
    Matrix<T> Z;                     // eigenvectors (vector path), column j for W[j]
    Vector<Complex<T>> W;            // eigenvalues of the vector path, by decreasing real part
    bool success = false;
    Vector<Complex<T>> values;       // eigenvalues in diagonal order
    Vector<T> wr;
    Vector<T> wi;

    static constexpr T EPS = T(1.1920929e-7);
    static constexpr T TOL = T(1.1920929e-6);
};

extern template class Hessenberg<float>;
} // namespace velomdsp
