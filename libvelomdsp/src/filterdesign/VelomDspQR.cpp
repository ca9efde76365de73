/*
 * Load copies the matrix and marks it unfactored. The first GetQTransposed runs computeQR, which
 * overwrites work column by column with Householder vectors and R's strict upper triangle while
 * storing R's diagonal. computeQ then rebuilds Q by applying those reflectors backwards, and
 * computeR collects R.
 */
#include "filterdesign/VelomDspQR.h"

#include <algorithm>
#include <cmath>

namespace velomdsp
{
template <typename T>
void QR<T>::Load(const Matrix<T>& A)
{
    work = A;
    m = A.numRows;
    n = A.numColumns;
    needsComputation = true;
}

template <typename T>
void QR<T>::computeQR()
{
    ResizeVector(diagonal, n);
    std::fill(diagonal.begin(), diagonal.end(), T(0));
    for (unsigned long k = 0; k < n; ++k)
    {
        T norm = 0;
        // hypot accumulates the column norm without squaring large entries directly.
        for (unsigned long i = k; i < m; ++i)
            norm = std::hypot(norm, work(i, k));
        // A zero or NaN column is not reflected, and its diagonal entry of R becomes -norm, that
        // is 0 or NaN.
        if (norm != 0 && !std::isnan(norm))
        {
            // Matching the sign of work(k, k) keeps the +1 below from cancelling, so work(k, k)
            // ends at 1 or more. Column (3, 4) gives norm 5, vector (1.6, 0.8) and diagonal -5.
            if (work(k, k) < 0)
                norm = -norm;
            const T inverse = T(1) / norm;
            for (unsigned long i = k; i < m; ++i)
                work(i, k) *= inverse;
            work(k, k) += 1;
            for (unsigned long j = k + 1; j < n; ++j)
            {
                T s = 0;
                for (unsigned long i = k; i < m; ++i)
                    s += work(i, k) * work(i, j);
                s = -s / work(k, k);
                for (unsigned long i = k; i < m; ++i)
                    work(i, j) += s * work(i, k);
            }
        }
        diagonal[k] = -norm;
    }
}

template <typename T>
void QR<T>::computeQ()
{
    Q.Resize(m, n);
    std::fill(Q.data.begin(), Q.data.end(), T(0));
    for (unsigned long k = std::min(n, m); k-- > 0;)
    {
        Q(k, k) = 1;
        for (unsigned long j = k; j < n; ++j)
        {
            // A zero leading entry marks a column that got no reflector, so that step is skipped.
            if (work(k, k) != 0)
            {
                T s = 0;
                for (unsigned long i = k; i < m; ++i)
                    s += work(i, k) * Q(i, j);
                s = -s / work(k, k);
                for (unsigned long i = k; i < m; ++i)
                    Q(i, j) += s * work(i, k);
            }
        }
    }
}

template <typename T>
void QR<T>::computeR()
{
    R.Resize(n, n);
    std::fill(R.data.begin(), R.data.end(), T(0));
    // When m < n the rows from m on stay zero.
    for (unsigned long i = 0; i < std::min(n, m); ++i)
    {
        for (unsigned long j = i + 1; j < n; ++j)
            R(i, j) = work(i, j);
        R(i, i) = diagonal[i];
    }
}

template <typename T>
void QR<T>::GetQTransposed(Matrix<T>& out)
{
    if (needsComputation)
    {
        computeQR();
        computeQ();
        computeR();
        needsComputation = false;
    }
    out = Matrix<T>::Transpose(Q);
}

template class QR<float>;
} // namespace velomdsp
