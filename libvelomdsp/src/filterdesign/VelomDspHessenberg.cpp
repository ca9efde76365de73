/*
 * Finds the eigenvalues, and optionally the eigenvectors, of a real square matrix. The constructor
 * balances by powers of two, reduces to upper Hessenberg form by elimination with interchanges,
 * then runs a double-shift QR iteration whose helpers share one QRState for shifts and reflector
 * coefficients. With vectors, the transformations accumulate in Z, back substitution on the
 * triangular form yields the vectors, which are rescaled and sorted with W by decreasing real
 * part.
 */
#include "filterdesign/VelomDspHessenberg.h"

#include "filterdesign/VelomDspMatrixUtilities.h"
#include "math/VelomDspSVD.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

namespace velomdsp
{
// A non-square input returns at once with nothing sized and success not set by this constructor.
template <typename T>
Hessenberg<T>::Hessenberg(const Matrix<T>& M, bool computeValues, bool computeVectors) : A(M), n(M.numRows)
{
    if (M.numRows != M.numColumns)
        return;
    ResizeVector(scale, n);
    // scale collects the power-of-two factors that balance applies to each row and column; 1 means
    // untouched.
    std::fill(scale.begin(), scale.end(), T(1));
    ResizeVector(pivot, n);
    Z.Resize(n, n);
    ResizeVector(values, n);
    balance();
    if (!isHessenberg())
        hessenbergReduction();
    if (computeVectors)
    {
        MatrixUtilities::Eye(Z, n, n);
        // After a reduction the multipliers sit below the subdiagonal, so this test fails when a
        // stored multiplier exceeds TOL.
        if (!isHessenberg())
        {
            // Accumulate the reduction's transformations (multipliers and exchanges) into Z.
            for (unsigned long m = n >= 2 ? n - 2 : 0; m >= 1 && m + 1 < n; --m)
            {
                for (unsigned long k = m + 1; k < n; ++k)
                    Z(k, m) = A(k, m - 1);
                const unsigned long i = pivot[m];
                if (i != m)
                {
                    for (unsigned long j = m; j < n; ++j)
                    {
                        Z(m, j) = Z(i, j);
                        Z(i, j) = 0;
                    }
                    Z(i, m) = 1;
                }
            }
        }
        success = computeEigenValuesAndVectors();
        // Undoes balancing: an eigenvector of the balanced matrix maps back to the input's once
        // row i is multiplied by scale[i].
        for (unsigned long i = 0; i < n; ++i)
            for (unsigned long j = 0; j < n; ++j)
                Z(i, j) *= scale[i];
        sortVectors();
    }
    else if (computeValues)
    {
        success = computeEigenValues();
    }
}

template <typename T>
bool Hessenberg<T>::isHessenberg() const
{
    if (A.numRows != A.numColumns)
        return false;
    for (unsigned long i = 2; i < n; ++i)
        for (unsigned long j = 0; j + 1 < i; ++j)
            if (!(std::fabs(A(i, j)) <= TOL))
                return false;
    return true;
}

template <typename T>
void Hessenberg<T>::balance()
{
    bool done = false;
    while (!done)
    {
        done = true;
        for (unsigned long i = 0; i < n; ++i)
        {
            T c = 0;
            T r = 0;
            for (unsigned long j = 0; j < n; ++j)
            {
                if (j != i)
                {
                    c += std::fabs(A(j, i));
                    r += std::fabs(A(i, j));
                }
            }
            if (c != 0 && r != 0)
            {
                T f = 1;
                const T s = c + r;
                // Each step doubles f and quadruples c, so c ends as c0 f^2 and (c + r) / f is the
                // new sum c0 f + r / f. Example c0 = 1, r = 16: f becomes 4, both sums 4, total 8
                // < 0.95 * 17, so it is applied.
                while (c < r / 2)
                {
                    f = 2 * f;
                    c = 4 * c;
                }
                while (c > 2 * r)
                {
                    f = f / 2;
                    c = c / 4;
                }
                // A rescale is kept only when it cuts the combined sum by at least 5 percent; the
                // sweep repeats until no index changes.
                if ((c + r) / f < T(0.95) * s)
                {
                    done = false;
                    scale[i] = scale[i] * f;
                    const T g = T(1) / f;
                    for (unsigned long j = 0; j < n; ++j)
                        A(i, j) *= g;
                    for (unsigned long j = 0; j < n; ++j)
                        A(j, i) *= f;
                }
            }
        }
    }
}

template <typename T>
void Hessenberg<T>::hessenbergReduction()
{
    for (unsigned long m = 1; m + 1 < n; ++m)
    {
        T x = 0;
        unsigned long i = m;
        for (unsigned long j = m; j < n; ++j)
        {
            // The pivot is the largest entry in column m-1 from row m down, so no multiplier
            // exceeds 1 in magnitude.
            if (std::fabs(A(j, m - 1)) > std::fabs(x))
            {
                x = A(j, m - 1);
                i = j;
            }
        }
        pivot[m] = i;
        // Swapping both rows and columns keeps the transformation a similarity.
        if (i != m)
        {
            for (unsigned long j = m - 1; j < n; ++j)
                std::swap(A(i, j), A(m, j));
            for (unsigned long j = 0; j < n; ++j)
                std::swap(A(j, i), A(j, m));
        }
        if (x != 0)
        {
            for (i = m + 1; i < n; ++i)
            {
                T y = A(i, m - 1);
                if (y != 0)
                {
                    y = y / x;
                    // The multiplier is stored where the zero would go, for the Z accumulation in
                    // the constructor.
                    A(i, m - 1) = y;
                    for (unsigned long j = m; j < n; ++j)
                        A(i, j) -= y * A(m, j);
                    // Adding y times column i to column m completes the similarity for the row
                    // subtraction above.
                    for (unsigned long j = 0; j < n; ++j)
                        A(j, m) += y * A(j, i);
                }
            }
        }
    }
}

template <typename T>
T Hessenberg<T>::hessenbergNorm()
{
    const long size = static_cast<long>(n);
    T anorm = 0;
    for (long i = 0; i < size; ++i)
        for (long j = std::max(i - 1, 0L); j < size; ++j)
            anorm += std::fabs(a(i, j));
    return anorm;
}

template <typename T>
long Hessenberg<T>::findSmallSubdiagonal(long nn, T anorm, QRState& st)
{
    long l = 0;
    // Scans up from nn for a subdiagonal entry negligible against its two diagonal neighbours; it
    // is set to 0 and its row l starts the active block l..nn, or l is 0 when none is found.
    for (l = nn; l >= 1; --l)
    {
        st.s = std::fabs(a(l - 1, l - 1)) + std::fabs(a(l, l));
        if (st.s == 0)
            st.s = anorm;
        if (!(std::fabs(a(l, l - 1)) > EPS * st.s))
        {
            a(l, l - 1) = 0;
            break;
        }
    }
    if (l < 0)
        l = 0;
    return l;
}

template <typename T>
void Hessenberg<T>::exceptionalShift(long nn, QRState& st)
{
    // Called after 10 and 20 fruitless iterations: the current shift is folded into t and
    // subtracted from the diagonal, then shifts built from the last two subdiagonal entries
    // replace it. Callers reach this only with nn >= 2.
    st.t = st.t + st.x;
    for (long i = 0; i <= nn; ++i)
        a(i, i) -= st.x;
    st.s = std::fabs(a(nn, nn - 1)) + std::fabs(a(nn - 1, nn - 2));
    st.x = st.y = T(0.75) * st.s;
    st.w = T(-0.4375) * st.s * st.s;
}

template <typename T>
long Hessenberg<T>::findSweepStart(long nn, long l, bool relativeTest, QRState& st)
{
    T& p = st.p;
    T& q = st.q;
    T& r = st.r;
    T& s = st.s;
    T& z = st.z;
    long m = nn - 2;
    // Walks m from nn-2 toward l, forming in p, q, r the scaled first column of the double-shift
    // step, and stops where the entry a(m, m-1) is negligible against it; makeReflector reads
    // these p, q, r when k == m.
    for (; m >= l; --m)
    {
        z = a(m, m);
        r = st.x - z;
        s = st.y - z;
        p = (r * s - st.w) / a(m + 1, m) + a(m, m + 1);
        q = (a(m + 1, m + 1) - st.x) - s;
        r = a(m + 2, m + 1);
        s = std::fabs(p) + std::fabs(q) + std::fabs(r);
        p /= s;
        q /= s;
        r /= s;
        if (m == l)
            break;
        const T u = std::fabs(a(m, m - 1)) * (std::fabs(q) + std::fabs(r));
        const T v = std::fabs(p) * (std::fabs(a(m - 1, m - 1)) + std::fabs(z) + std::fabs(a(m + 1, m + 1)));
        // The vector path uses an EPS-relative test, the value path the exact test of whether u
        // changes v at all.
        if (relativeTest ? u <= EPS * v : u + v == v)
            break;
    }
    return m;
}

template <typename T>
void Hessenberg<T>::clearBelowSweep(long m, long nn)
{
    for (long i = m + 2; i <= nn; ++i)
    {
        a(i, i - 2) = 0;
        // For i = m + 2 the entry three below would be column m - 1, outside the sweep and -1 when
        // m is 0.
        if (i != m + 2)
            a(i, i - 3) = 0;
    }
}

template <typename T>
bool Hessenberg<T>::makeReflector(long k, long m, long l, long nn, QRState& st)
{
    T& p = st.p;
    T& q = st.q;
    T& r = st.r;
    T& s = st.s;
    T& x = st.x;
    // Past the first step the vector comes from the bulge in column k-1, normalized by its sum x;
    // the third entry is 0 on the last step.
    if (k != m)
    {
        p = a(k, k - 1);
        q = a(k + 1, k - 1);
        r = 0;
        if (k != nn - 1)
            r = a(k + 2, k - 1);
        x = std::fabs(p) + std::fabs(q) + std::fabs(r);
        if (x != 0)
        {
            p /= x;
            q /= x;
            r /= x;
        }
    }
    s = std::sqrt(r * r + p * p + q * q);
    // s takes the sign of p so that p + s below does not cancel; !(>=) also makes s negative when
    // p is not a number.
    if (!(p >= 0))
        s = -s;
    // A zero vector gives no reflector, and the caller skips this k.
    if (s == 0)
        return false;
    if (k == m)
    {
        // At the first step the entry is negated, not replaced, unless m equals l, where the
        // deflation search zeroed it or it lies outside the matrix when l is 0.
        if (l != m)
            a(k, k - 1) = -a(k, k - 1);
    }
    else
    {
        a(k, k - 1) = -s * x;
    }
    p = p + s;
    // x, y, z now hold the reflector divided by s, and q, r the entries divided by p, as
    // reflectRows and reflectColumns expect.
    x = p / s;
    st.y = q / s;
    st.z = r / s;
    q = q / p;
    r = r / p;
    return true;
}

template <typename T>
void Hessenberg<T>::reflectRows(long k, long nn, long jLast, QRState& st)
{
    T& p = st.p;
    // Applies the reflector to rows k..k+2 across columns k..jLast; the third row is left out on
    // the last step, where the bulge has only two rows.
    for (long j = k; j <= jLast; ++j)
    {
        p = a(k + 1, j) * st.q + a(k, j);
        if (k != nn - 1)
        {
            p = p + a(k + 2, j) * st.r;
            a(k + 2, j) -= p * st.z;
        }
        a(k + 1, j) -= p * st.y;
        a(k, j) -= p * st.x;
    }
}

template <typename T>
void Hessenberg<T>::reflectColumns(Matrix<T>& M, long k, long nn, long iFirst, long iLast, QRState& st)
{
    T& p = st.p;
    // Applies the reflector from the right to columns k..k+2 of rows iFirst..iLast of M; callers
    // stop the rows of A at k+3 because lower rows are zero there.
    for (long i = iFirst; i <= iLast; ++i)
    {
        p = st.y * at(M, i, k + 1) + at(M, i, k) * st.x;
        if (k != nn - 1)
        {
            p = p + st.z * at(M, i, k + 2);
            at(M, i, k + 2) -= p * st.r;
        }
        at(M, i, k + 1) -= p * st.q;
        at(M, i, k) -= p;
    }
}

template <typename T>
bool Hessenberg<T>::computeEigenValues()
{
    const T anorm = hessenbergNorm();
    ResizeVector(wr, n);
    ResizeVector(wi, n);
    long nn = static_cast<long>(n) - 1;
    int its = 0;
    QRState st;
    T& p = st.p;
    T& q = st.q;
    T& w = st.w;
    T& x = st.x;
    T& y = st.y;
    T& z = st.z;
    // Each pass deflates one real value or a 2x2 pair from the bottom, or runs one sweep over rows
    // l..nn; t adds back the shifts subtracted by exceptionalShift.
    while (nn >= 0)
    {
        const long l = findSmallSubdiagonal(nn, anorm, st);
        x = a(nn, nn);
        if (l == nn)
        {
            wr[nn] = x + st.t;
            wi[nn] = 0;
            --nn;
            its = 0;
            continue;
        }
        y = a(nn - 1, nn - 1);
        w = a(nn, nn - 1) * a(nn - 1, nn);
        if (l == nn - 1)
        {
            // Example x = 1, y = 3, w = 0: p = 1, q = 1, z becomes 2, values 3 and x - w / z = 1;
            // the product form avoids cancellation.
            p = (y - x) / 2;
            q = p * p + w;
            z = std::sqrt(std::fabs(q));
            x = x + st.t;
            if (q >= 0)
            {
                z = p >= 0 ? p + z : p - z;
                wr[nn - 1] = wr[nn] = x + z;
                if (z != 0)
                    wr[nn] = x - w / z;
                wi[nn - 1] = wi[nn] = 0;
            }
            else
            {
                // Negative discriminant: a conjugate pair x + p plus or minus i sqrt(-q).
                wr[nn - 1] = wr[nn] = x + p;
                wi[nn] = z;
                wi[nn - 1] = -z;
            }
            nn -= 2;
            its = 0;
            continue;
        }
        // Thirty iterations without a deflation end the search with false, and values is not
        // filled.
        if (its == 30)
            return false;
        if (its == 10 || its == 20)
            exceptionalShift(nn, st);
        ++its;
        const long m = findSweepStart(nn, l, false, st);
        clearBelowSweep(m, nn);
        for (long k = m; k <= nn - 1; ++k)
        {
            if (!makeReflector(k, m, l, nn, st))
                continue;
            reflectRows(k, nn, nn, st);
            reflectColumns(A, k, nn, l, std::min(nn, k + 3), st);
        }
    }
    for (unsigned long k = 0; k < n; ++k)
        values[k] = Complex<T>(wr[k], wi[k]);
    return true;
}

template <typename T>
bool Hessenberg<T>::computeEigenValuesAndVectors()
{
    auto zz = [this](long i, long j) -> T& { return at(Z, i, j); };
    const long size = static_cast<long>(n);
    const T anorm = hessenbergNorm();
    ResizeVector(W, n);
    long nn = size - 1;
    int its = 0;
    QRState st;
    T& p = st.p;
    T& q = st.q;
    T& r = st.r;
    T& s = st.s;
    T& t = st.t;
    T& w = st.w;
    T& x = st.x;
    T& y = st.y;
    T& z = st.z;
    while (nn >= 0)
    {
        // Same deflation and sweeps as computeEigenValues, but the diagonal keeps each deflated
        // value and the sweeps update whole rows and Z, so the matrix ends upper quasi-triangular
        // for the back substitution.
        const long l = findSmallSubdiagonal(nn, anorm, st);
        x = a(nn, nn);
        if (l == nn)
        {
            a(nn, nn) = x + t;
            W[nn] = Complex<T>(x + t, 0);
            --nn;
            its = 0;
            continue;
        }
        y = a(nn - 1, nn - 1);
        w = a(nn, nn - 1) * a(nn - 1, nn);
        if (l == nn - 1)
        {
            p = (y - x) / 2;
            q = p * p + w;
            z = std::sqrt(std::fabs(q));
            x = x + t;
            a(nn, nn) = x;
            a(nn - 1, nn - 1) = y + t;
            if (q >= 0)
            {
                z = p >= 0 ? p + z : p - z;
                W[nn - 1] = W[nn] = Complex<T>(x + z, 0);
                if (z != 0)
                    W[nn] = Complex<T>(x - w / z, 0);
                // Rotate the real pair to triangular form.
                x = a(nn, nn - 1);
                // The rotation is normalized by |x| + |z| against overflow and applied to rows,
                // columns and Z alike.
                s = std::fabs(x) + std::fabs(z);
                p = x / s;
                q = z / s;
                r = std::sqrt(p * p + q * q);
                p /= r;
                q /= r;
                for (long j = nn - 1; j < size; ++j)
                {
                    const T first = a(nn - 1, j);
                    a(nn - 1, j) = q * first + p * a(nn, j);
                    a(nn, j) = q * a(nn, j) - p * first;
                }
                for (long i = 0; i <= nn; ++i)
                {
                    const T first = a(i, nn - 1);
                    a(i, nn - 1) = q * first + p * a(i, nn);
                    a(i, nn) = q * a(i, nn) - p * first;
                }
                for (long i = 0; i < size; ++i)
                {
                    const T first = zz(i, nn - 1);
                    zz(i, nn - 1) = q * first + p * zz(i, nn);
                    zz(i, nn) = q * zz(i, nn) - p * first;
                }
            }
            else
            {
                // A complex pair is stored with the negative imaginary part at the higher index,
                // where the back substitution builds its vector.
                W[nn] = Complex<T>(x + p, -z);
                W[nn - 1] = Complex<T>(x + p, z);
            }
            nn -= 2;
            its = 0;
            continue;
        }
        if (its == 30)
            return false;
        if (its == 10 || its == 20)
            exceptionalShift(nn, st);
        ++its;
        const long m = findSweepStart(nn, l, true, st);
        clearBelowSweep(m, nn);
        for (long k = m; k <= nn - 1; ++k)
        {
            if (!makeReflector(k, m, l, nn, st))
                continue;
            // Rows run to the last column and Z gets every row, so the whole triangle and the
            // basis stay consistent, not just the active block.
            reflectRows(k, nn, size - 1, st);
            reflectColumns(A, k, nn, 0, std::min(nn, k + 3), st);
            reflectColumns(Z, k, nn, 0, size - 1, st);
        }
    }

    using Cx = std::complex<T>;
    // A zero matrix skips the back substitution and leaves Z as accumulated.
    if (anorm != 0)
    {
        for (nn = size - 1; nn >= 0; --nn)
        {
            p = W[nn].re;
            q = W[nn].im;
            const long na = nn - 1;
            // Real value: back substitution up the rows of the triangular form, starting from
            // a(nn, nn) = 1.
            if (q == 0)
            {
                long m = nn;
                a(nn, nn) = 1;
                for (long i = nn - 1; i >= 0; --i)
                {
                    w = a(i, i) - p;
                    r = 0;
                    for (long j = m; j <= nn; ++j)
                        r += a(i, j) * a(j, nn);
                    // A negative imaginary part marks the lower row of a 2x2 block, reached first;
                    // its w and r are kept in z and s for the row above.
                    if (W[i].im < 0)
                    {
                        z = w;
                        s = r;
                    }
                    else
                    {
                        m = i;
                        if (W[i].im == 0)
                        {
                            t = w;
                            // A zero divisor is replaced by EPS * anorm instead of dividing by
                            // zero.
                            if (t == 0)
                                t = EPS * anorm;
                            a(i, nn) = -r / t;
                        }
                        else
                        {
                            x = a(i, i + 1);
                            y = a(i + 1, i);
                            const T d = (W[i].re - p) * (W[i].re - p) + W[i].im * W[i].im;
                            t = (x * s - z * r) / d;
                            a(i, nn) = t;
                            a(i + 1, nn) = std::fabs(x) > std::fabs(z) ? (-r - w * t) / x : (-s - y * t) / z;
                        }
                        t = std::fabs(a(i, nn));
                        // When EPS t^2 exceeds 1 the entries from row i down are divided by t
                        // against overflow.
                        if (EPS * t * t > 1)
                            for (long j = i; j <= nn; ++j)
                                a(j, nn) /= t;
                    }
                }
            }
            else if (q < 0)
            {
                long m = na;
                // The last two vector entries are taken from the larger of the pair block's two
                // off-diagonal entries.
                if (std::fabs(a(nn, na)) > std::fabs(a(na, nn)))
                {
                    a(na, na) = q / a(nn, na);
                    a(na, nn) = -(a(nn, nn) - p) / a(nn, na);
                }
                else
                {
                    const Cx quotient = Cx(0, -a(na, nn)) / Cx(a(na, na) - p, q);
                    a(na, na) = quotient.real();
                    a(na, nn) = quotient.imag();
                }
                a(nn, na) = 0;
                a(nn, nn) = 1;
                for (long i = nn - 2; i >= 0; --i)
                {
                    w = a(i, i) - p;
                    T ra = 0;
                    T sa = 0;
                    for (long j = m; j <= nn; ++j)
                    {
                        ra += a(i, j) * a(j, na);
                        sa += a(i, j) * a(j, nn);
                    }
                    if (W[i].im < 0)
                    {
                        z = w;
                        r = ra;
                        s = sa;
                    }
                    else
                    {
                        m = i;
                        if (W[i].im == 0)
                        {
                            const Cx quotient = Cx(-ra, -sa) / Cx(w, q);
                            a(i, na) = quotient.real();
                            a(i, nn) = quotient.imag();
                        }
                        else
                        {
                            x = a(i, i + 1);
                            y = a(i + 1, i);
                            T vr = (W[i].re - p) * (W[i].re - p) + W[i].im * W[i].im - q * q;
                            const T vi = 2 * q * (W[i].re - p);
                            // Both parts zero: a small value scaled by the block's entries
                            // replaces the divisor.
                            if (vr == 0 && vi == 0)
                                vr = EPS * anorm * (std::fabs(w) + std::fabs(q) + std::fabs(x) + std::fabs(y) + std::fabs(z));
                            const Cx quotient = Cx(x * r - z * ra + q * sa, x * s - z * sa - q * ra) / Cx(vr, vi);
                            a(i, na) = quotient.real();
                            a(i, nn) = quotient.imag();
                            if (std::fabs(x) > std::fabs(z) + std::fabs(q))
                            {
                                a(i + 1, na) = (-ra - w * a(i, na) + q * a(i, nn)) / x;
                                a(i + 1, nn) = (-sa - w * a(i, nn) - q * a(i, na)) / x;
                            }
                            else
                            {
                                const Cx next = Cx(-r - y * a(i, na), -s - y * a(i, nn)) / Cx(z, q);
                                a(i + 1, na) = next.real();
                                a(i + 1, nn) = next.imag();
                            }
                        }
                        t = std::max(std::fabs(a(i, na)), std::fabs(a(i, nn)));
                        if (EPS * t * t > 1)
                            for (long j = i; j <= nn; ++j)
                            {
                                a(j, na) /= t;
                                a(j, nn) /= t;
                            }
                    }
                }
            }
        }
        // Z times the back-substituted vectors; j runs downwards and needs only columns k <= j,
        // which are still unchanged.
        for (long j = size - 1; j >= 0; --j)
            for (long i = 0; i < size; ++i)
            {
                T sum = 0;
                for (long k = 0; k <= j; ++k)
                    sum += zz(i, k) * a(k, j);
                zz(i, j) = sum;
            }
    }
    // values takes W in deflation order; sortVectors later reorders only W and the columns of Z.
    values.CopyFrom(W.data(), n);
    return true;
}

template <typename T>
void Hessenberg<T>::sortVectors()
{
    Vector<T> column(n);
    for (unsigned long j = 1; j < n; ++j)
    {
        const Complex<T> x = W[j];
        for (unsigned long r = 0; r < n; ++r)
            column[r] = Z(r, j);
        unsigned long i = j;
        // Insertion sort by decreasing real part that moves Z's columns along; strict < keeps
        // equal real parts in order, e.g. real parts 1, 3, 2 become 3, 2, 1.
        while (i > 0 && W[i - 1].re < x.re)
        {
            W[i] = W[i - 1];
            for (unsigned long r = 0; r < n; ++r)
                Z(r, i) = Z(r, i - 1);
            --i;
        }
        W[i] = x;
        for (unsigned long r = 0; r < n; ++r)
            Z(r, i) = column[r];
    }
}

template class Hessenberg<float>;

bool MatrixUtilities::Eig(Vector<Complex<float>>& out, const Matrix<float>& A)
{
    if (A.numRows != A.numColumns)
        return false;
    // Values only; success is false when the QR iteration did not converge.
    Hessenberg<float> solver(A, true, false);
    if (!solver.success)
        return false;
    out.CopyFrom(solver.values.data(), solver.n);
    return true;
}

bool MatrixUtilities::Eig(Vector<Complex<float>>& out, const Matrix<float>& A, const Matrix<float>& B)
{
    if (A.numRows != A.numColumns || B.numRows != A.numRows || B.numColumns != A.numColumns)
        return false;
    // The pencil (A, B) becomes the ordinary problem for the pseudo-inverse of B times A.
    const Matrix<float> product = SVD<float>::PseudoInverse(B, -1.0f) * A;
    return Eig(out, product);
}
} // namespace velomdsp
