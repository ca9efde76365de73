#pragma once

#include "math/VelomDspComplex.h"
#include "math/VelomDspVector.h"

namespace velomdsp
{
// Polynomials as coefficient lists in descending powers (item 0 the leading coefficient).
template <typename T>
class Polynomial
{
public:
    // The monic polynomial with roots r[0 .. n-1] (in that order of multiplication): n + 1
    // coefficients. Resizing the list may throw the toolkit's storage exception.
    static void PolynomialFromRoots(Vector<T>& c, const T* r, unsigned int n);
};

extern template class Polynomial<Complex<float>>;
} // namespace velomdsp
