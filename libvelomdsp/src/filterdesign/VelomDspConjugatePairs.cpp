/*
 * Reorders roots so each complex root stands beside its conjugate, pairs first and real roots
 * after. Complex roots are sorted by real part, grouped by nearly equal real part and paired by
 * mirrored imaginary parts; roots is overwritten only on success, so each early return leaves it
 * untouched.
 */
#include "filterdesign/VelomDspConjugatePairs.h"

#include "math/VelomDspArray.h"

#include <cmath>

namespace velomdsp
{
namespace
{
template <typename T>
T magnitude(const Complex<T>& x)
{
    return std::sqrt(x.re * x.re + x.im * x.im);
}
} // namespace

template <typename T>
bool IsComplexForPairing(const Complex<T>& x, T tol)
{
    // Relative test: for 1+0.001i at tol 0.01 the bound is about 0.01, so the root counts as real.
    return std::fabs(x.im) > std::fabs(tol * magnitude(x));
}

template <typename T>
bool SortIntoComplexConjugatePairs(Vector<Complex<T>>& roots, T tol)
{
    if (roots.empty())
        return true;
    Vector<Complex<T>> complexRoots;
    Vector<Complex<T>> realRoots;
    ReserveVector(complexRoots, roots.size());
    ReserveVector(realRoots, roots.size());
    for (const Complex<T>& x : roots)
    {
        if (IsComplexForPairing(x, tol))
            complexRoots.PushBack(x);
        else
            realRoots.PushBack(x);
    }
    Array::SortByIncreasingRealPart(realRoots.data(), realRoots.size());
    const unsigned long m = complexRoots.size();
    if (m == 0)
    {
        roots = realRoots;
        return true;
    }
    // An odd count of complex roots cannot all be paired.
    if (m % 2 != 0)
        return false;
    Complex<T>* c = complexRoots.data();
    Array::SortByIncreasingRealPart(c, m);
    for (unsigned long j = 0; j < m / 2; ++j)
        if (std::fabs(c[2 * j].re - c[2 * j + 1].re) > tol * magnitude(c[2 * j]))
            return false;

    Vector<Complex<T>> result;
    ReserveVector(result, roots.size());
    unsigned long remaining = m;
    while (remaining > 0)
    {
        unsigned long k = 0;
        for (unsigned long j = 0; j < remaining; ++j)
            if (std::fabs(c[j].re - c[0].re) <= tol * magnitude(c[j]))
                ++k;
        if (k == 0)
            return false;
        // Group {1+2i, 1-2i, 1+i, 1-i} sorts to imaginary parts 2, 1, -1, -2, so l = 0 pairs 1-2i
        // with 1+2i.
        Array::SortByDecreasingImagPart(c, k);
        for (unsigned long l = 0; l < k / 2; ++l)
        {
            if (std::fabs(c[k - 1 - l].im + c[l].im) > tol * magnitude(c[l]))
                return false;
            result.PushBack(c[k - 1 - l]);
            result.PushBack(c[l]);
        }
        c += k;
        remaining -= k;
    }
    // An odd group leaves its middle entry unpaired, which shows up here as a short result.
    if (result.size() != m)
        return false;
    for (const Complex<T>& x : realRoots)
        result.PushBack(x);
    roots = result;
    return true;
}

template bool SortIntoComplexConjugatePairs<float>(Vector<Complex<float>>&, float);
template bool IsComplexForPairing<float>(const Complex<float>&, float);
} // namespace velomdsp
