#pragma once

#include "dsp/VelomDspBiquadCascade.h"
#include "math/VelomDspComplex.h"
#include "math/VelomDspMatrix.h"
#include "math/VelomDspVector.h"

namespace velomdsp
{
// The single-precision building blocks of the filter designer: transmission zeros and gain of a
// one-input one-output state-space system, the state-space prototype with its band and bilinear
// transforms, the transfer-function expansion and the helpers of the conversion to second-order
// sections. Stateless; numerical trouble is answered by booleans, only failed allocations throw.
class DigitalFilterDesign
{
public:
    enum Type : int
    {
        LowPass = 0,
        HighPass = 1,
        BandPass = 2,
        BandStop = 3
    };

    // --- transmission zeros and gain ---------------------------------------------------------
    // A Householder reflection H = I - beta u u^T that maps x onto its element q; true (u
    // untouched, beta = sum of squares) when the norm of x is not above eps.
    static bool householderTransf(Vector<float>& u, float& beta, const float* x, unsigned long k, unsigned long q,
                                  float eps);
    // Block (r0..r1, c0..c1 inclusive) = block - beta (block u u^T).
    static void helper1(Matrix<float>& M, unsigned long r0, unsigned long c0, unsigned long r1, unsigned long c1,
                        float beta, const Vector<float>& u);
    // Block = block - beta (u u^T block).
    static void helper2(Matrix<float>& M, unsigned long r0, unsigned long c0, unsigned long r1, unsigned long c1,
                        float beta, const Vector<float>& u);
    static void tzreduce(int& mu, int& nu, Matrix<float>& M, int m, int n, int p, float eps, unsigned int ro,
                         unsigned int sigma);
    // Transmission zeros and gain of (A, B, C, D) with one input and one output.
    static void tzero(Vector<Complex<float>>& zeros, float& gain, const Matrix<float>& A, const Matrix<float>& B,
                      const Matrix<float>& C, float D);

    // --- transfer function ------------------------------------------------------------------
    // Numerator (gain times the zero polynomial, right-aligned) and denominator (the pole
    // polynomial), np + 1 real coefficients each; nz <= np.
    static void ZeroPoleGainToTransferFunction(Vector<float>& numerator, Vector<float>& denominator,
                                               const Complex<float>* zeros, unsigned nz,
                                               const Complex<float>* poles, unsigned np, const float& gain);

    // --- state space and transforms -----------------------------------------------------------
    // Each answers false when one of its divisions met a singular matrix (and
    // ZeroPoleGainToStateSpace also when neither pairing of its roots succeeded); the outputs
    // are written all the same.
    static bool ZeroPoleGainToStateSpace(Matrix<float>& A, Matrix<float>& B, Matrix<float>& C, float& D,
                                         const Complex<float>* zeros, unsigned long nz, const Complex<float>* poles,
                                         unsigned long np, const float& k);
    static bool Lp2Hp(Matrix<float>& A, Matrix<float>& B, Matrix<float>& C, float& D, float Wo);
    static void Lp2Bp(Matrix<float>& A, Matrix<float>& B, Matrix<float>& C, float& D, float Wo, float Bw);
    static bool Lp2Bs(Matrix<float>& A, Matrix<float>& B, Matrix<float>& C, float& D, float Wo, float Bw);
    static bool BilinearTransform(Matrix<float>& A, Matrix<float>& B, Matrix<float>& C, float& D, float fs);

    // --- second-order sections ----------------------------------------------------------------
    // Splits roots into complex ones (|Im x| > |tol |x||) and the real parts of the others.
    static void breakconjrealzp(Vector<Complex<float>>& complexRoots, Vector<float>& realRoots,
                                const Vector<Complex<float>>& roots, float tol);
    static void orderp(Vector<Complex<float>>& complexPoles, Vector<float>& realPoles);
    static void orderz(Vector<Complex<float>>& orderedZeros, const Vector<Complex<float>>& complexZeros,
                       const Vector<float>& realZeros, const Vector<Complex<float>>& complexPoles,
                       const Vector<float>& realPoles);
    static void formsos(Matrix<float>& sos, const Vector<Complex<float>>& Z, const Vector<Complex<float>>& P,
                        unsigned long nsec);
    static void sosfun(float* row, const Complex<float>* poles);
    static void sosfun2(float* row, const Complex<float>* zeros, const Complex<float>* poles);
    static void last_pole(float* row, const Complex<float>& zero, const Complex<float>& pole);
    static void last_pole(float* row, const Complex<float>& pole);
    static int comparePolesAccordingToProximityCircle(const Complex<float>& a, const Complex<float>& b);
    static int compareRealPolesAccordingToProximityCircle(const float& a, const float& b);

    static CascadeCoefficients ConvertSosMatrixToCascade(const Matrix<float>& sos);
};
} // namespace velomdsp
