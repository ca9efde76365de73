// The analogue half of the designer: the state-space model of zeros, poles and gain, the
// low-pass to high-pass, band-pass and band-stop transforms, and the bilinear transform.
#include "filterdesign/VelomDspDigitalFilterDesign.h"

#include "filterdesign/VelomDspConjugatePairs.h"
#include "filterdesign/VelomDspMatrixUtilities.h"
#include "filterdesign/VelomDspPolynomial.h"

#include <cmath>

namespace velomdsp
{
namespace
{
using MU = MatrixUtilities;

float magnitude(const Complex<float>& x)
{
    return std::sqrt(x.re * x.re + x.im * x.im);
}

// Pairs at 1000 eps, then at a tolerance scaled by the size of the list; true when one worked.
bool pairRoots(Vector<Complex<float>>& roots)
{
    // The tight tolerance is tried first. The fallback grows with the list's size and magnitude:
    // roots {1, 1} give 2 * 0.11920929 * sqrt(2) + 1.19e-7, about 0.337.
    if (SortIntoComplexConjugatePairs(roots, 1.1920929e-4f))
        return true;
    float sum = 0.0f;
    for (const Complex<float>& x : roots)
        sum += x.re * x.re + x.im * x.im;
    const float tol = static_cast<float>(roots.size()) * 0.11920929f * std::sqrt(sum) + 1.1920929e-7f;
    return SortIntoComplexConjugatePairs(roots, tol);
}

// The second-order block of two poles, scaled by T = diag(1, 1/wn).
struct PoleBlock
{
    // a is T^-1 * companion * T and b is T^-1 * (1, 0)^T.
    Matrix<float> a;
    Matrix<float> b;
    Matrix<float> T;
    // d1 and d2 are the real parts of the monic denominator s^2 + d1 s + d2 of the pair.
    float d1 = 0.0f;
    float d2 = 0.0f;
};

// Poles -1 ± i give den s^2 + 2s + 2, wn = sqrt(2), a = [[-2, -1.414], [1.414, 0]] and b = (1,
// 0)^T. A pole at the origin makes wn 0 and leaves T as the identity.
bool makeBlock(PoleBlock& block, const Complex<float>& pa, const Complex<float>& pb)
{
    const Complex<float> roots[2] = {pa, pb};
    Vector<Complex<float>> den;
    Polynomial<Complex<float>>::PolynomialFromRoots(den, roots, 2);
    block.d1 = den[1].re;
    block.d2 = den[2].re;
    const float wn = std::sqrt(magnitude(pa) * magnitude(pb));
    MU::Eye(block.T, 2, 2);
    if (wn != 0.0f)
        block.T(1, 1) = 1.0f / wn;
    Matrix<float> M(2, 2);
    M(0, 0) = -block.d1;
    M(0, 1) = -block.d2;
    M(1, 0) = 1.0f;
    Matrix<float> TM;
    bool ok = MU::MatrixLeftDivision(TM, block.T, M);
    block.a = TM * block.T;
    Matrix<float> unit(2, 1);
    unit(0, 0) = 1.0f;
    ok = MU::MatrixLeftDivision(block.b, block.T, unit) && ok;
    return ok;
}

// Appends a block (a1, b1, c1, d1) in series behind the r states built so far.
void appendBlock(Matrix<float>& A, Matrix<float>& B, Matrix<float>& C, float& D, unsigned long& r,
                 const Matrix<float>& a1, const Matrix<float>& b1, const Matrix<float>& c1, float d1)
{
    Matrix<float> Cs;
    // The old output row is copied before C is overwritten. The new block is driven by y = Cs x +
    // D u, so its rows of A get b1 * Cs in the old columns and its B entries become b1 * D.
    MU::SubMatrixBySize(C, Cs, 0, 0, 1, r);
    for (unsigned long i = 0; i < 2; ++i)
    {
        for (unsigned long j = 0; j < r; ++j)
            A(r + i, j) = b1(i, 0) * Cs(0, j);
        A(r + i, r) = a1(i, 0);
        A(r + i, r + 1) = a1(i, 1);
        B(r + i, 0) = b1(i, 0) * D;
    }
    // Output becomes d1 * (old output) + c1 * (new states). With d1 = 0 the old states drop out of
    // C and D becomes 0.
    for (unsigned long j = 0; j < r; ++j)
        C(0, j) = Cs(0, j) * d1;
    C(0, r) = c1(0, 0);
    C(0, r + 1) = c1(0, 1);
    D = D * d1;
    r += 2;
}

// (C / A) * B as one value, with the division's answer.
bool feedthroughCorrection(float& e, const Matrix<float>& A, const Matrix<float>& B, const Matrix<float>& C,
                           Matrix<float>& CoverA)
{
    const bool ok = MU::MatrixRightDivision(CoverA, C, A);
    const Matrix<float> product = CoverA * B;
    e = product.numElements > 0 ? product.data[0] : 0.0f;
    return ok;
}
} // namespace

bool DigitalFilterDesign::ZeroPoleGainToStateSpace(Matrix<float>& A, Matrix<float>& B, Matrix<float>& C, float& D,
                                                   const Complex<float>* zeros, unsigned long nz,
                                                   const Complex<float>* poles, unsigned long np, const float& k)
{
    Vector<Complex<float>> z;
    Vector<Complex<float>> p;
    z.CopyFrom(zeros, nz);
    p.CopyFrom(poles, np);
    // Pairing and division failures are folded into ok, but the model is built anyway.
    bool ok = pairRoots(z);
    ok = pairRoots(p) && ok;

    A.Resize(np, np);
    std::fill(A.data.begin(), A.data.end(), 0.0f);
    B.Resize(np, 1);
    std::fill(B.data.begin(), B.data.end(), 0.0f);
    C.Resize(1, np);
    std::fill(C.data.begin(), C.data.end(), 1.0f);
    D = 1.0f;

    unsigned long r = 0;
    unsigned long polesLeft = np;
    const bool npOdd = (np % 2) != 0;
    const bool nzOdd = (nz % 2) != 0;
    // An odd pole count puts the last pole, taken as real, in state 0 with x' = p x + u. An odd
    // zero count sets C = p - z and D = 1, giving (s - z)/(s - p). Otherwise C = 1 and D = 0 give
    // 1/(s - p).
    if (npOdd)
    {
        A(0, 0) = p[np - 1].re;
        B(0, 0) = 1.0f;
        if (nzOdd)
        {
            C(0, 0) = p[np - 1].re - z[nz - 1].re;
            D = 1.0f;
        }
        else
        {
            C(0, 0) = 1.0f;
            D = 0.0f;
        }
        r = 1;
        polesLeft = np - 1;
    }
    else if (nzOdd)
    {
        // The last pole pair and the last zero form (s - z)/(s^2 + d1 s + d2), using the output
        // row (1, -z) scaled by T.
        PoleBlock block;
        ok = makeBlock(block, p[np - 2], p[np - 1]) && ok;
        const float m1 = -z[nz - 1].re;
        for (unsigned long i = 0; i < 2; ++i)
        {
            A(i, 0) = block.a(i, 0);
            A(i, 1) = block.a(i, 1);
            B(i, 0) = block.b(i, 0);
        }
        Matrix<float> num(1, 2);
        num(0, 0) = 1.0f;
        num(0, 1) = m1;
        const Matrix<float> c = num * block.T;
        C(0, 0) = c(0, 0);
        C(0, 1) = c(0, 1);
        D = 0.0f;
        r = 2;
        polesLeft = np - 2;
    }

    // Zero pairs go with the pole pairs at the same indices from the front. With feedthrough 1,
    // each block is 1 + ((n1 - d1) s + n2 - d2)/den.
    unsigned long i = 1;
    for (; i < nz; i += 2)
    {
        PoleBlock block;
        ok = makeBlock(block, p[i - 1], p[i]) && ok;
        const Complex<float> pair[2] = {z[i - 1], z[i]};
        Vector<Complex<float>> num;
        Polynomial<Complex<float>>::PolynomialFromRoots(num, pair, 2);
        Matrix<float> c(1, 2);
        c(0, 0) = num[1].re - block.d1;
        c(0, 1) = num[2].re - block.d2;
        appendBlock(A, B, C, D, r, block.a, block.b, c * block.T, 1.0f);
    }
    // Remaining pole pairs get the output row (0, 1) * T, which is 1/den, and feedthrough 0.
    // Earlier states then reach the output only through this block's input.
    for (; i < polesLeft; i += 2)
    {
        PoleBlock block;
        ok = makeBlock(block, p[i - 1], p[i]) && ok;
        Matrix<float> c(1, 2);
        c(0, 1) = 1.0f;
        appendBlock(A, B, C, D, r, block.a, block.b, c * block.T, 0.0f);
    }
    // The gain scales only the output row and D.
    for (unsigned long j = 0; j < C.numElements; ++j)
        C.data[j] *= k;
    D *= k;
    return ok;
}

// Substitutes Wo/s for s. With A = -1, B = C = 1, D = 0 and Wo = 2, it gives A' = -2, B' = 2, C' =
// -1 and D' = 1, which is s/(s + 2).
bool DigitalFilterDesign::Lp2Hp(Matrix<float>& A, Matrix<float>& B, Matrix<float>& C, float& D, float Wo)
{
    Matrix<float> inverse;
    bool ok = MU::MatrixInverse(inverse, A);
    Matrix<float> AB;
    ok = MU::MatrixLeftDivision(AB, A, B) && ok;
    Matrix<float> CA;
    float e = 0.0f;
    ok = feedthroughCorrection(e, A, B, C, CA) && ok;
    A = inverse * Wo;
    B = AB * (-Wo);
    C = CA;
    D = D - e;
    return ok;
}

// Builds 2n states: A' = Wo [[A/q, I], [-I, X]], B' = (Wo/q) [B; Y] and C' = [C, W], with q =
// Wo/Bw (Wo = 2, Bw = 0.5 give q = 4). X, Y and W are not written here, and D is unchanged.
void DigitalFilterDesign::Lp2Bp(Matrix<float>& A, Matrix<float>& B, Matrix<float>& C, float& /*D*/, float Wo,
                                float Bw)
{
    const unsigned long n = C.numColumns;
    const float q = Wo / Bw;
    Matrix<float> a(A.numRows + n, A.numColumns + n);
    for (unsigned long i = 0; i < A.numRows; ++i)
        for (unsigned long j = 0; j < A.numColumns; ++j)
            a(i, j) = A(i, j);
    const float inverseQ = 1.0f / q;
    for (float& v : a.data)
        v *= inverseQ;
    // The ±1 entries are set after the 1/q scaling, so only the Wo factor applies to them.
    for (unsigned long k = 0; k < n; ++k)
    {
        a(k, A.numColumns + k) = 1.0f;
        a(A.numRows + k, k) = -1.0f;
    }
    for (float& v : a.data)
        v *= Wo;
    Matrix<float> b(B.numRows + n, B.numColumns);
    const float scaleB = Wo / q;
    for (unsigned long i = 0; i < B.numRows; ++i)
        for (unsigned long j = 0; j < B.numColumns; ++j)
            b(i, j) = B(i, j) * scaleB;
    Matrix<float> c(C.numRows, 2 * n);
    for (unsigned long i = 0; i < C.numRows; ++i)
        for (unsigned long j = 0; j < C.numColumns; ++j)
            c(i, j) = C(i, j);
    A = a;
    B = b;
    C = c;
}

// A' = Wo [[A^-1/q, I], [-I, X]], B' = [-Bw A^-1 B; Y], C' = [C A^-1, W] and D' = D - C A^-1 B,
// where X, Y and W are not written here. A must be invertible; otherwise ok is false.
bool DigitalFilterDesign::Lp2Bs(Matrix<float>& A, Matrix<float>& B, Matrix<float>& C, float& D, float Wo, float Bw)
{
    const unsigned long n = C.numColumns;
    const float q = Wo / Bw;
    Matrix<float> inverse;
    bool ok = MU::MatrixInverse(inverse, A);
    const Matrix<float> topLeft = inverse * (1.0f / q);
    Matrix<float> a(A.numRows + n, A.numColumns + n);
    for (unsigned long i = 0; i < topLeft.numRows; ++i)
        for (unsigned long j = 0; j < topLeft.numColumns; ++j)
            a(i, j) = topLeft(i, j);
    for (unsigned long k = 0; k < n; ++k)
    {
        a(k, A.numColumns + k) = 1.0f;
        a(A.numRows + k, k) = -1.0f;
    }
    for (float& v : a.data)
        v *= Wo;
    Matrix<float> CA;
    float e = 0.0f;
    ok = feedthroughCorrection(e, A, B, C, CA) && ok;
    Matrix<float> AB;
    ok = MU::MatrixLeftDivision(AB, A, B) && ok;
    Matrix<float> b(AB.numRows + n, AB.numColumns);
    for (unsigned long i = 0; i < AB.numRows; ++i)
        for (unsigned long j = 0; j < AB.numColumns; ++j)
            b(i, j) = AB(i, j) * (-Bw);
    Matrix<float> c(C.numRows, CA.numColumns + n);
    for (unsigned long i = 0; i < CA.numRows; ++i)
        for (unsigned long j = 0; j < CA.numColumns; ++j)
            c(i, j) = CA(i, j);
    A = a;
    B = b;
    C = c;
    D = D - e;
    return ok;
}

// With T = 1/fs and N = (I - A T/2)^-1: A' = N (I + A T/2), B' = sqrt(T) N B, C' = sqrt(T) C N and
// D' = C N B T/2 + D. For example, fs = 4 makes both scale factors 0.5.
bool DigitalFilterDesign::BilinearTransform(Matrix<float>& A, Matrix<float>& B, Matrix<float>& C, float& D, float fs)
{
    const float t = 1.0f / fs;
    const float r = std::sqrt(t);
    const float half = t / 2.0f;
    for (float& v : A.data)
        v *= half;
    Matrix<float> identity;
    MU::Eye(identity, A.numRows, A.numColumns);
    Matrix<float> t1(identity);
    Matrix<float> t2(identity);
    for (unsigned long i = 0; i < A.numElements; ++i)
    {
        t1.data[i] = identity.data[i] + A.data[i];
        t2.data[i] = identity.data[i] - A.data[i];
    }
    Matrix<float> a;
    bool ok = MU::MatrixLeftDivision(a, t2, t1);
    Matrix<float> t2B;
    ok = MU::MatrixLeftDivision(t2B, t2, B) && ok;
    const Matrix<float> b = t2B * (t / r);
    Matrix<float> Ct2;
    ok = MU::MatrixRightDivision(Ct2, C, t2) && ok;
    const Matrix<float> c = Ct2 * r;
    // B is halved only after t2B has been formed, so the halved B feeds D' alone.
    for (float& v : B.data)
        v *= half;
    const Matrix<float> product = Ct2 * B;
    const float d = (product.numElements > 0 ? product.data[0] : 0.0f) + D;
    A = a;
    B = b;
    C = c;
    D = d;
    return ok;
}
} // namespace velomdsp
