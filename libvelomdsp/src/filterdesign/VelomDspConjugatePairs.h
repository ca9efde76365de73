#pragma once

#include "math/VelomDspComplex.h"
#include "math/VelomDspVector.h"

namespace velomdsp
{
// Reorders roots so that complex-conjugate pairs stand side by side (negative imaginary part
// first, pairs by increasing real part, within one real part by decreasing size of the imaginary
// part), followed by the real roots by increasing real part. A root is real when
// |Im x| <= |tol |x||; it keeps its imaginary part. On failure (a root without its conjugate
// within the tolerance) the list is left as it was and the answer is false.
template <typename T>
bool SortIntoComplexConjugatePairs(Vector<Complex<T>>& roots, T tol);

// True when x counts as complex for the pairing at tolerance tol.
template <typename T>
bool IsComplexForPairing(const Complex<T>& x, T tol);

extern template bool SortIntoComplexConjugatePairs<float>(Vector<Complex<float>>&, float);
extern template bool IsComplexForPairing<float>(const Complex<float>&, float);
} // namespace velomdsp
