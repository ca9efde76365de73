// Transmission zeros and gain of a one-input one-output system: orthogonal reduction of the
// system pencil [A - sI, B; C, D] to one with an invertible feed-through part, then a
// generalised eigenvalue problem.
#include "filterdesign/VelomDspDigitalFilterDesign.h"

#include "filterdesign/VelomDspMatrixUtilities.h"
#include "math/VelomDspArray.h"

#include <algorithm>
#include <cmath>

namespace velomdsp
{
namespace
{
// Multiplies the Frobenius norm of A to give the threshold under which a vector counts as zero in
// the reductions.
constexpr float kRelativeTolerance = 1.1920929e-6f;

// Replaces rows r0..r1, columns c0..c1 of M by the block times (I - beta u u^T) when fromRight,
// and otherwise by (I - beta u u^T) times the block. An empty range returns at once.
void applyBlock(Matrix<float>& M, unsigned long r0, unsigned long c0, unsigned long r1, unsigned long c1, float beta,
                const Vector<float>& u, bool fromRight)
{
    if (r1 + 1 <= r0 || c1 + 1 <= c0)
        return;
    Matrix<float> P;
    MatrixUtilities::OuterProduct(P, u.data(), u.size(), u.data(), u.size());
    Matrix<float> block;
    MatrixUtilities::SubMatrixByIndex(M, block, r0, c0, r1, c1);
    const Matrix<float> product = fromRight ? block * P : P * block;
    block = block - product * beta;
    for (unsigned long i = 0; i < block.numRows; ++i)
        for (unsigned long j = 0; j < block.numColumns; ++j)
            M(r0 + i, c0 + j) = block(i, j);
}
} // namespace

// Sets u and beta so that (I - beta u u^T) maps the k entries of x onto entry q alone. When the
// norm is at most eps or not a number it returns true and leaves u as it was. Example: x = (3, 4),
// q = 0 gives s = 25, sigma = 5, beta = 1/40 and u = (8, 4); u·x = 40, so x becomes (-5, 0).
bool DigitalFilterDesign::householderTransf(Vector<float>& u, float& beta, const float* x, unsigned long k,
                                            unsigned long q, float eps)
{
    const float s = Array::SquareNorm(x, k);
    beta = s;
    const float r = std::sqrt(s);
    if (!(r > eps))
        return true;
    u.CopyFrom(x, k);
    const float sigma = x[q] >= 0.0f ? r : -r;
    beta = 1.0f / (x[q] * sigma + s);
    u[q] = u[q] + sigma;
    return false;
}

void DigitalFilterDesign::helper1(Matrix<float>& M, unsigned long r0, unsigned long c0, unsigned long r1,
                                  unsigned long c1, float beta, const Vector<float>& u)
{
    applyBlock(M, r0, c0, r1, c1, beta, u, true);
}

void DigitalFilterDesign::helper2(Matrix<float>& M, unsigned long r0, unsigned long c0, unsigned long r1,
                                  unsigned long c1, float beta, const Vector<float>& u)
{
    applyBlock(M, r0, c0, r1, c1, beta, u, false);
}

// Reduces M in place by reflections, with mu starting at p and nu at n. Each pass compresses rows
// over the first m columns, then folds the ro1 rows left over into the end of the nu-column state
// part, shrinking nu by one for each row handled.
void DigitalFilterDesign::tzreduce(int& mu, int& nu, Matrix<float>& M, int m, int n, int p, float eps,
                                   unsigned int roIn, unsigned int sigmaIn)
{
    int ro = static_cast<int>(roIn);
    int sigma = static_cast<int>(sigmaIn);
    mu = p;
    nu = n;
    Vector<float> x;
    Vector<float> u;
    float beta = 0.0f;
    // A negative count leaves x empty.
    auto column = [&](int c, int firstRow, int count) {
        ResizeVector(x, static_cast<unsigned long>(std::max(count, 0)));
        for (int i = 0; i < count; ++i)
            x[static_cast<unsigned long>(i)] = M(static_cast<unsigned long>(firstRow + i), static_cast<unsigned long>(c));
    };
    while (mu != 0)
    {
        int irow = nu;
        int ro1 = ro;
        const int w = m + nu;
        if (m != 0)
        {
            ro1 = ro + 1;
            // Each of the first sigma - 1 columns is reflected onto its top entry over ro + 1
            // rows, and the next column starts one row lower.
            for (int c = 0; c + 1 < sigma; ++c)
            {
                column(c, irow, ro + 1);
                if (!householderTransf(u, beta, x.data(), x.size(), 0, eps))
                    helper2(M, static_cast<unsigned long>(irow), static_cast<unsigned long>(c),
                            static_cast<unsigned long>(irow + ro), static_cast<unsigned long>(w - 1), beta, u);
                ++irow;
            }
            int sigmaPrime = sigma;
            // With sigma 0 the pass starts at column 0 and covers ro rows.
            if (sigma == 0)
            {
                sigmaPrime = 1;
                ro1 = ro;
            }
            for (int c = sigmaPrime - 1; c < m; ++c)
            {
                column(c, irow, ro1);
                // A column already below eps ends the row pass; a nonzero column found with a
                // single row left returns at once.
                if (householderTransf(u, beta, x.data(), x.size(), 0, eps))
                    break;
                if (ro1 == 1)
                    return;
                helper2(M, static_cast<unsigned long>(irow), static_cast<unsigned long>(c),
                        static_cast<unsigned long>(irow + ro1 - 1), static_cast<unsigned long>(w - 1), beta, u);
                ++irow;
                --ro1;
            }
        }
        const int tau = ro1;
        const int sigmaNew = mu - tau;
        // With no state columns left, mu drops by tau and the reduction ends.
        if (nu <= 0)
        {
            mu = sigmaNew;
            nu = 0;
            return;
        }
        int nw = nu;
        int completed = 0;
        // Works from the bottom row upwards. Each row's first nw state entries are reflected onto
        // the last of them, from the right over rows 0..r and from the left over rows 0..nw - 1. A
        // row below eps stops the pass.
        for (int t = 1; t <= tau; ++t)
        {
            const int r = mu + nu - t;
            ResizeVector(x, static_cast<unsigned long>(nw));
            for (int j = 0; j < nw; ++j)
                x[static_cast<unsigned long>(j)] = M(static_cast<unsigned long>(r), static_cast<unsigned long>(m + j));
            if (householderTransf(u, beta, x.data(), x.size(), static_cast<unsigned long>(nw - 1), eps))
                break;
            if (nw != 1)
            {
                helper1(M, 0, static_cast<unsigned long>(m), static_cast<unsigned long>(r),
                        static_cast<unsigned long>(m + nw - 1), beta, u);
                helper2(M, 0, 0, static_cast<unsigned long>(nw - 1), static_cast<unsigned long>(m + nw - 1), beta, u);
            }
            --nw;
            ++completed;
        }
        nu = nu - completed;
        mu = completed + sigmaNew;
        ro = completed;
        sigma = sigmaNew;
        // A pass that handles no row cannot make progress, so the loop ends.
        if (completed == 0)
            break;
    }
}

// Reads only column 0 of B and row 0 of C. An empty B or C means no zeros and a gain of D.
void DigitalFilterDesign::tzero(Vector<Complex<float>>& zeros, float& gain, const Matrix<float>& A,
                                const Matrix<float>& B, const Matrix<float>& C, float D)
{
    if (B.numRows == 0 || B.numColumns == 0 || C.numRows == 0 || C.numColumns == 0)
    {
        ResizeVector(zeros, 0);
        gain = D;
        return;
    }
    const unsigned long n = A.numRows;
    const float eps = MatrixUtilities::normfro(A) * kRelativeTolerance;
    // S is [B A; D C], with the input column first and the output row last.
    Matrix<float> S(n + 1, n + 1);
    for (unsigned long i = 0; i < n; ++i)
    {
        S(i, 0) = B(i, 0);
        for (unsigned long j = 0; j < n; ++j)
            S(i, 1 + j) = A(i, j);
    }
    S(n, 0) = D;
    for (unsigned long j = 0; j < n; ++j)
        S(n, 1 + j) = C(0, j);

    int mu1 = 0;
    int nu1 = 0;
    tzreduce(mu1, nu1, S, 1, static_cast<int>(n), 1, eps, 1, 0);
    int N = static_cast<int>(n);
    int nuFinal = 0;
    if (nu1 == 0)
    {
        ResizeVector(zeros, 0);
    }
    else
    {
        const unsigned long rowsF = static_cast<unsigned long>(nu1 + 1);
        const unsigned long colsF = static_cast<unsigned long>(nu1 + mu1);
        Matrix<float> F(rowsF, colsF);
        // F is the transpose of S's top-left colsF x rowsF block, turned by 180 degrees.
        for (unsigned long i = 0; i < rowsF; ++i)
            for (unsigned long j = 0; j < colsF; ++j)
                F(rowsF - 1 - i, colsF - 1 - j) = S(j, i);
        int mu2 = mu1;
        int nu2 = nu1;
        int mPrime = 1;
        // Unless mu1 is exactly 1, F is reduced again with mu1 input columns, and the gain product
        // below runs to nu1 instead of n.
        if (mu1 != 1)
        {
            tzreduce(mu2, nu2, F, mu1, nu1, 1, eps, static_cast<unsigned int>(1 - mu1), static_cast<unsigned int>(mu1));
            mPrime = mu1;
            N = nu1;
        }
        if (nu2 == 0)
        {
            ResizeVector(zeros, 0);
        }
        else
        {
            nuFinal = nu2;
            const unsigned long nu = static_cast<unsigned long>(nu2);
            const unsigned long mp = static_cast<unsigned long>(mPrime);
            // The top nu rows of S become [0 I], with the identity starting at column mp, as the
            // second matrix of the pencil.
            for (unsigned long i = 0; i < nu; ++i)
            {
                for (unsigned long j = 0; j < mp + nu; ++j)
                    S(i, j) = 0.0f;
                S(i, mp + i) = 1.0f;
            }
            if (mu1 != 0)
            {
                Vector<float> x(nu + 1);
                Vector<float> u;
                float beta = 0.0f;
                // Working up through the mp bottom rows of F, each is reflected onto its last
                // entry over nu + 1 columns. The same right reflection is applied to the first nu
                // rows of S.
                for (unsigned long k = 0; k < mp; ++k)
                {
                    const unsigned long r = static_cast<unsigned long>(mu2 + nu2 - 1) - k;
                    const unsigned long c = mp - 1 - k;
                    for (unsigned long j = 0; j <= nu; ++j)
                        x[j] = F(r, c + j);
                    if (!householderTransf(u, beta, x.data(), nu + 1, nu, eps))
                    {
                        helper1(F, 0, c, r, c + nu, beta, u);
                        helper1(S, 0, c, nu - 1, c + nu, beta, u);
                    }
                }
            }
            Matrix<float> F0;
            Matrix<float> S0;
            MatrixUtilities::SubMatrixBySize(F, F0, 0, 0, nu, nu);
            MatrixUtilities::SubMatrixBySize(S, S0, 0, 0, nu, nu);
            // The zeros are the generalised eigenvalues of the leading nu x nu blocks of F and S.
            MatrixUtilities::Eig(zeros, F0, S0);
        }
    }
    const unsigned long v = static_cast<unsigned long>(nuFinal);
    // The gain is S(v, 0) times S's diagonal from v + 1 to N. Example: N = 3 and v = 1 give S(2,
    // 2) · S(3, 3) · S(1, 0).
    if (nuFinal == N)
    {
        gain = S(v, 0);
    }
    else
    {
        float product = 1.0f;
        for (unsigned long k = v + 1; k <= static_cast<unsigned long>(N); ++k)
            product *= S(k, k);
        gain = product * S(v, 0);
    }
}
} // namespace velomdsp
