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

private:
    // The working scalars of the double-shift QR iteration, shared by both paths so that each
    // step below reads and writes them exactly as one inline loop would.
    struct QRState
    {
        T p = 0, q = 0, r = 0, s = 0, t = 0, w = 0, x = 0, y = 0, z = 0;
    };

    static T& at(Matrix<T>& M, long i, long j)
    {
        return M(static_cast<unsigned long>(i), static_cast<unsigned long>(j));
    }
    T& a(long i, long j) { return at(A, i, j); }

    // Sum of magnitudes over the Hessenberg band of A.
    T hessenbergNorm();
    // Lowest l <= nn whose subdiagonal a(l, l - 1) is negligible (set to zero), 0 when none is.
    long findSmallSubdiagonal(long nn, T anorm, QRState& st);
    // Ad hoc shift after 10 and 20 iterations without convergence.
    void exceptionalShift(long nn, QRState& st);
    // Start m of the double-shift sweep (two consecutive small subdiagonals), leaving the first
    // column of the shifted product normalised in p, q, r. relativeTest chooses u <= EPS * v
    // over u + v == v as the test for a small pair.
    long findSweepStart(long nn, long l, bool relativeTest, QRState& st);
    void clearBelowSweep(long m, long nn);
    // The Householder reflector of step k of the sweep (x, y, z, q, r); false when it is the
    // identity and the step is skipped.
    bool makeReflector(long k, long m, long l, long nn, QRState& st);
    // Applies the reflector of step k to rows k..k+2 of A, columns k..jLast.
    void reflectRows(long k, long nn, long jLast, QRState& st);
    // Applies the reflector of step k to columns k..k+2 of M, rows iFirst..iLast.
    static void reflectColumns(Matrix<T>& M, long k, long nn, long iFirst, long iLast, QRState& st);
};

extern template class Hessenberg<float>;
} // namespace velomdsp
