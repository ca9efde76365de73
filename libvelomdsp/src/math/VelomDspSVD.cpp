/*
 * Computes a singular value decomposition. The constructor copies the input into matrixU and sizes
 * every work list. It then calls decompose, which overwrites matrixU with the left singular
 * vectors and fills matrixV and the singular values. reorder then sorts values and vectors
 * together and fixes their signs. Only after reorder does the constructor derive defaultThreshold
 * from the largest value. GetInverseS and GetPseudoInverse only read the finished members.
 */
#include "math/VelomDspSVD.h"

#include <cmath>
#include <limits>

namespace velomdsp
{
namespace
{
// |a| sqrt(1 + (b/a)^2) without overflow; 0 when both are 0.
template <typename T>
T hypotenuse(T a, T b)
{
    // Dividing the smaller magnitude by the larger keeps the ratio at most 1, so squaring it
    // cannot overflow; e.g. a = 3, b = 4 takes the second branch: ratio 0.75, 4 * sqrt(1.5625) =
    // 5.
    const T absA = std::fabs(a);
    const T absB = std::fabs(b);
    if (absA > absB)
    {
        const T ratio = absB / absA;
        return absA * std::sqrt(T(1) + ratio * ratio);
    }
    // Here absA <= absB, so b == 0 means both are zero and the division below would be 0 / 0.
    if (b == T(0))
        return T(0);
    const T ratio = absA / absB;
    return absB * std::sqrt(T(1) + ratio * ratio);
}

// |magnitude| with the sign of f (positive for f = 0).
template <typename T>
T withSignOf(T magnitude, T f)
{
    return f >= T(0) ? std::fabs(magnitude) : -std::fabs(magnitude);
}

// Columns p and q of a row-major matrix with `columns` columns and `rows` rows become
// (y c + z s, z c - y s).
template <typename T>
void rotateColumns(T* data, unsigned long rows, unsigned long columns, unsigned long p, unsigned long q, T c, T s)
{
    for (unsigned long r = 0; r < rows; ++r)
    {
        T* row = data + r * columns;
        // The old values are held in y and z so that the second assignment still sees the
        // unrotated row[p].
        const T y = row[p];
        const T z = row[q];
        row[p] = y * c + z * s;
        row[q] = z * c - y * s;
    }
}
} // namespace

template <typename T>
SVD<T>::SVD(const Matrix<T>& matrix)
    : numRows(matrix.numRows), numColumns(matrix.numColumns), matrixU(matrix),
      matrixV(matrix.numColumns, matrix.numColumns), epsilon(std::numeric_limits<T>::epsilon()),
      defaultThreshold(T(0)), converged(true)
{
    // All lists are sized before the early return, so a matrix without columns still leaves
    // members of consistent sizes.
    ResizeVector(singularValues, numColumns);
    ResizeVector(superDiagonal, numColumns);
    ResizeVector(scratchU, numRows);
    ResizeVector(scratchV, numColumns);
    // With no columns there is nothing to decompose and no singularValues[0] to read, so
    // defaultThreshold stays 0.
    if (numColumns == 0)
        return;
    decompose();
    reorder();
    // singularValues[0] is the largest only because reorder ran first; e.g. m = 3, n = 2, w[0] = 4
    // gives sqrt(6) * 0.5 * 4 * epsilon, about 4.9 epsilon.
    defaultThreshold = std::sqrt(static_cast<T>(numRows + numColumns) + T(1)) * T(0.5) * singularValues[0] * epsilon;
}

template <typename T>
SVD<T>::~SVD() = default;

template <typename T>
void SVD<T>::decompose() noexcept
{
    const long m = static_cast<long>(numRows);
    const long n = static_cast<long>(numColumns);
    // The pointers alias the members' storage, so every step below works in place on matrixU,
    // matrixV and the two lists.
    T* const u = matrixU.data.data();
    T* const v = matrixV.data.data();
    T* const w = singularValues.data();
    T* const e = superDiagonal.data();
    // Both matrices have n columns.
    auto U = [u, n](long r, long c) -> T& { return u[r * n + c]; };
    auto V = [v, n](long r, long c) -> T& { return v[r * n + c]; };

    // Householder reduction to upper bidiagonal form.
    T g = T(0), scale = T(0), anorm = T(0);
    for (long i = 0; i < n; ++i)
    {
        // e[i] receives the off-diagonal left by the previous column's row reflection; at i = 0
        // scale and g are both 0, so e[0] is 0.
        e[i] = scale * g;
        g = T(0);
        T s = T(0);
        scale = T(0);
        if (i < m)
        {
            // Summing magnitudes and dividing by them before squaring keeps s from overflowing or
            // underflowing; an all-zero column skips the reflection and leaves w[i] = 0.
            for (long k = i; k < m; ++k)
                scale += std::fabs(U(k, i));
            if (scale != T(0))
            {
                for (long k = i; k < m; ++k)
                {
                    U(k, i) /= scale;
                    s += U(k, i) * U(k, i);
                }
                T f = U(i, i);
                // g gets the opposite sign of the pivot f, so f - g adds magnitudes instead of
                // cancelling.
                g = -withSignOf(std::sqrt(s), f);
                // f g <= 0 and s > 0 here, so h is negative and nonzero and the divisions by h
                // below are defined.
                const T h = f * g - s;
                U(i, i) = f - g;
                // Each later column loses its projection onto the reflection vector stored in
                // column i.
                for (long j = i + 1; j < n; ++j)
                {
                    T sum = T(0);
                    for (long k = i; k < m; ++k)
                        sum += U(k, i) * U(k, j);
                    f = sum / h;
                    for (long k = i; k < m; ++k)
                        U(k, j) += f * U(k, i);
                }
                // Undoing the scaling leaves the reflection vector in column i for the
                // accumulation of U further down.
                for (long k = i; k < m; ++k)
                    U(k, i) *= scale;
            }
        }
        w[i] = scale * g;
        g = T(0);
        s = T(0);
        scale = T(0);
        // The row reflection acts right of the diagonal in row i, so it needs a column i + 1; its
        // g survives to become e[i + 1] at the next iteration's start.
        if (i < m && i + 1 < n)
        {
            for (long k = i + 1; k < n; ++k)
                scale += std::fabs(U(i, k));
            if (scale != T(0))
            {
                for (long k = i + 1; k < n; ++k)
                {
                    U(i, k) /= scale;
                    s += U(i, k) * U(i, k);
                }
                const T f = U(i, i + 1);
                g = -withSignOf(std::sqrt(s), f);
                const T h = f * g - s;
                U(i, i + 1) = f - g;
                // e[k] for k > i is only scratch here; later iterations overwrite each of these
                // slots with the real off-diagonal.
                for (long k = i + 1; k < n; ++k)
                    e[k] = U(i, k) / h;
                for (long j = i + 1; j < m; ++j)
                {
                    T sum = T(0);
                    for (long k = i + 1; k < n; ++k)
                        sum += U(j, k) * U(i, k);
                    for (long k = i + 1; k < n; ++k)
                        U(j, k) += sum * e[k];
                }
                for (long k = i + 1; k < n; ++k)
                    U(i, k) *= scale;
            }
        }
        // anorm, the largest |w[i]| + |e[i]|, sets the scale below which QR treats a value as
        // zero.
        const T rowNorm = std::fabs(w[i]) + std::fabs(e[i]);
        if (rowNorm > anorm)
            anorm = rowNorm;
    }

    // Right-hand transformations into V.
    for (long i = n - 1; i >= 0; --i)
    {
        if (i < n - 1)
        {
            // g is e[i + 1] from the previous pass; when it is 0 no row reflection was applied and
            // this part of V stays the identity.
            if (g != T(0))
            {
                for (long j = i + 1; j < n; ++j)
                    V(j, i) = U(i, j) / (U(i, i + 1) * g);
                for (long j = i + 1; j < n; ++j)
                {
                    T s = T(0);
                    for (long k = i + 1; k < n; ++k)
                        s += U(i, k) * V(k, j);
                    for (long k = i + 1; k < n; ++k)
                        V(k, j) += s * V(k, i);
                }
            }
            // Clearing row and column i off the diagonal lets V grow from the identity block by
            // block.
            for (long j = i + 1; j < n; ++j)
            {
                V(i, j) = T(0);
                V(j, i) = T(0);
            }
        }
        V(i, i) = T(1);
        g = e[i];
    }

    // Left-hand transformations into U.
    for (long i = (m < n ? m : n) - 1; i >= 0; --i)
    {
        // w[i] = 0 means column i carried no reflection, so its column of U becomes a unit vector.
        g = w[i];
        for (long j = i + 1; j < n; ++j)
            U(i, j) = T(0);
        if (g != T(0))
        {
            // Multiplying by 1 / w[i] replaces a division for each element.
            g = T(1) / g;
            for (long j = i + 1; j < n; ++j)
            {
                T s = T(0);
                for (long k = i + 1; k < m; ++k)
                    s += U(k, i) * U(k, j);
                // Dividing by U(i, i) and multiplying by 1 / w[i] together divide the projection
                // by the reflection's normaliser.
                const T f = (s / U(i, i)) * g;
                for (long k = i; k < m; ++k)
                    U(k, j) += f * U(k, i);
            }
            for (long j = i; j < m; ++j)
                U(j, i) *= g;
        }
        else
        {
            for (long j = i; j < m; ++j)
                U(j, i) = T(0);
        }
        // Adding 1 to the diagonal turns the stored reflection column into the accumulated
        // orthogonal column.
        U(i, i) += T(1);
    }

    // Diagonalisation of the bidiagonal form.
    const T negligible = epsilon * anorm;
    // Values are finished from the last to the first; each gets at most 30 sweeps.
    for (long k = n - 1; k >= 0; --k)
    {
        for (int iteration = 1; iteration <= 30; ++iteration)
        {
            bool cancel = true;
            long l = k;
            // Scans upward for the top l of the unreduced block. A negligible e[l] splits the
            // matrix there, and l = 0 always does. A negligible w[l - 1] first needs e[l]
            // cancelled below.
            for (; l >= 0; --l)
            {
                if (l == 0 || std::fabs(e[l]) <= negligible)
                {
                    cancel = false;
                    break;
                }
                if (std::fabs(w[l - 1]) <= negligible)
                    break;
            }
            if (cancel)
            {
                // w[l - 1] is negligible: chase e[l] away with rotations against column l - 1.
                T c = T(0), s = T(1);
                // Each rotation multiplies e[i] by c and carries f = s * e[i] down the row; the
                // chase stops once that carried part is negligible.
                for (long i = l; i <= k; ++i)
                {
                    const T f = s * e[i];
                    e[i] = c * e[i];
                    if (std::fabs(f) <= negligible)
                        break;
                    g = w[i];
                    const T h = hypotenuse(f, g);
                    w[i] = h;
                    c = g / h;
                    s = -f / h;
                    // These rotations act from the left only, so V is untouched.
                    rotateColumns(u, numRows, numColumns, static_cast<unsigned long>(l - 1),
                                  static_cast<unsigned long>(i), c, s);
                }
            }
            T z = w[k];
            // l == k means w[k] is isolated and converged. A negative value is flipped together
            // with column k of V, which keeps U diag(w) V^T unchanged.
            if (l == k)
            {
                if (z < T(0))
                {
                    w[k] = -z;
                    for (long j = 0; j < n; ++j)
                        V(j, k) = -V(j, k);
                }
                break;
            }
            // The 30th iteration still sweeps; the loop then ends whatever the outcome.
            if (iteration == 30)
                converged = false;

            // Shift from the bottom 2 x 2 minor.
            T x = w[l];
            T y = w[k - 1];
            g = e[k - 1];
            T h = e[k];
            // The shift comes from the trailing 2 x 2 block; withSignOf(g, f) gives g the sign of
            // f so the sum f + g does not cancel.
            T f = ((y - z) * (y + z) + (g - h) * (g + h)) / (T(2) * h * y);
            g = hypotenuse(f, T(1));
            f = ((x - z) * (x + z) + h * ((y / (f + withSignOf(g, f))) - h)) / x;

            // QR sweep.
            T c = T(1), s = T(1);
            // Each step rotates columns j and i of V from the right, then columns j and i of U
            // from the left, moving the bulge one place down.
            for (long j = l; j <= k - 1; ++j)
            {
                const long i = j + 1;
                g = e[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = hypotenuse(f, h);
                e[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y = y * c;
                rotateColumns(v, numColumns, numColumns, static_cast<unsigned long>(j), static_cast<unsigned long>(i),
                              c, s);
                z = hypotenuse(f, h);
                w[j] = z;
                // For z = 0 any rotation will do, so c and s keep their values from the right
                // rotation.
                if (z != T(0))
                {
                    c = f / z;
                    s = h / z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                rotateColumns(u, numRows, numColumns, static_cast<unsigned long>(j), static_cast<unsigned long>(i),
                              c, s);
            }
            // The sweep leaves e[l] zero and puts the new last off-diagonal and diagonal in f and
            // x.
            e[l] = T(0);
            e[k] = f;
            w[k] = x;
        }
    }
}

template <typename T>
void SVD<T>::reorder() noexcept
{
    const unsigned long m = numRows;
    const unsigned long n = numColumns;
    T* const u = matrixU.data.data();
    T* const v = matrixV.data.data();
    T* const w = singularValues.data();
    T* const su = scratchU.data();
    T* const sv = scratchV.data();
    if (n == 0)
        return;

    auto moveColumn = [](T* data, unsigned long rows, unsigned long columns, unsigned long to, unsigned long from) {
        for (unsigned long r = 0; r < rows; ++r)
            data[r * columns + to] = data[r * columns + from];
    };

    // Shell sort into decreasing order, increments ... 40, 13, 4, 1.
    unsigned long increment = 1;
    // Grows the increment along 1, 4, 13, 40, ... past n; the first division by 3 then returns the
    // largest one not above n. E.g. n = 5: 13 stops the growth, and passes with 4 and 1 follow.
    while (increment <= n)
        increment = 3 * increment + 1;
    do
    {
        increment /= 3;
        for (unsigned long i = increment; i < n; ++i)
        {
            // Column i is copied aside because the first shift overwrites it.
            const T taken = w[i];
            for (unsigned long r = 0; r < m; ++r)
                su[r] = u[r * n + i];
            for (unsigned long r = 0; r < n; ++r)
                sv[r] = v[r * n + i];
            unsigned long j = i;
            // Strict < leaves equal values where they are; j starts at i >= increment, and the
            // break stops j from wrapping below zero.
            while (w[j - increment] < taken)
            {
                w[j] = w[j - increment];
                moveColumn(u, m, n, j, j - increment);
                moveColumn(v, n, n, j, j - increment);
                j -= increment;
                if (j < increment)
                    break;
            }
            w[j] = taken;
            for (unsigned long r = 0; r < m; ++r)
                u[r * n + j] = su[r];
            for (unsigned long r = 0; r < n; ++r)
                v[r * n + j] = sv[r];
        }
    } while (increment > 1);

    // Sign normalisation: flip a pair of vectors when most of their entries are negative.
    for (unsigned long k = 0; k < n; ++k)
    {
        // U and V entries vote together, and flipping both keeps w[k] u v^T unchanged. E.g. m = 3,
        // n = 2: (3 + 2) / 2 = 2, so 3 or more negatives flip the pair; zeros count as
        // non-negative.
        unsigned long negatives = 0;
        for (unsigned long r = 0; r < m; ++r)
            negatives += u[r * n + k] < T(0);
        for (unsigned long r = 0; r < n; ++r)
            negatives += v[r * n + k] < T(0);
        if (negatives > (m + n) / 2)
        {
            for (unsigned long r = 0; r < m; ++r)
                u[r * n + k] = -u[r * n + k];
            for (unsigned long r = 0; r < n; ++r)
                v[r * n + k] = -v[r * n + k];
        }
    }
}

template <typename T>
void SVD<T>::GetInverseS(Matrix<T>& S, T threshold) const
{
    // Every negative value, not only a particular one, selects defaultThreshold.
    if (threshold < T(0))
        threshold = defaultThreshold;
    if (S.numRows != numColumns || S.numColumns != numColumns)
        S.Resize(numColumns, numColumns);
    // A matrix that is already n x n keeps its old contents, so every element is cleared first.
    for (unsigned long i = 0; i < S.numElements; ++i)
        S.data[i] = T(0);
    for (unsigned long i = 0; i < numColumns; ++i)
        if (singularValues[i] > threshold)
            S.data[i * numColumns + i] = T(1) / singularValues[i];
}

template <typename T>
void SVD<T>::GetPseudoInverse(Matrix<T>& P, T threshold) const
{
    Matrix<T> inverseS;
    GetInverseS(inverseS, threshold);
    // n x n times n x n times n x m gives the n x m result.
    P = (matrixV * inverseS) * Matrix<T>::Transpose(matrixU);
}

template <typename T>
Matrix<T> SVD<T>::PseudoInverse(const Matrix<T>& matrix, T threshold)
    requires std::is_same_v<T, float>
{
    const SVD<T> svd(matrix);
    Matrix<T> result;
    svd.GetPseudoInverse(result, threshold);
    return result;
}

// These two definitions match the extern declarations in the header.
template class SVD<float>;
template class SVD<double>;
} // namespace velomdsp
