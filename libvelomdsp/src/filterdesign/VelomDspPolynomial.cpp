/*
 * Multiplies the factors (x - r[i]) into c one at a time, in place.
 */
#include "filterdesign/VelomDspPolynomial.h"

namespace velomdsp
{
template <typename T>
void Polynomial<T>::PolynomialFromRoots(Vector<T>& c, const T* r, unsigned int n)
{
    const unsigned int count = n + 1u;
    ResizeVector(c, count);
    c[0] = T(1, 0);
    for (unsigned int k = 1; k < count; ++k)
        c[k] = T(0, 0);
    // Running k downwards keeps c[k - 1] unchanged until it is used; roots 1, 2 give [1, -1, 0]
    // and then [1, -3, 2].
    for (unsigned int i = 0; i < n; ++i)
        for (unsigned int k = i + 1; k >= 1; --k)
            c[k] = c[k] - r[i] * c[k - 1];
}

template class Polynomial<Complex<float>>;
} // namespace velomdsp
