/*
 * Looks up or computes quotients of factorials, wraps the library gamma function, and copies
 * tabulated Bessel polynomial roots into a caller's list.
 */
#include "math/VelomDspSpecialFunctions.h"

#include "math/VelomDspBesselPolynomialHelper.h"

#include <cmath>
#include <cstring>

namespace velomdsp
{
static_assert(FactorialTables::FactorialTable[5] == 120.0);
static_assert(FactorialTables::FactorialTable[150] == 5.7133839564458505e+262);
static_assert(FactorialTables::sumDivDiff[440] == 8.159152832478977e+47);

double FactorialSumDivDiff(unsigned int n, int m)
{
    const long signedM = m;
    // m is widened to long before negating, so -m stays defined for the most negative int.
    const unsigned long a = static_cast<unsigned long>(signedM < 0 ? -signedM : signedM);
    if (a > n)
        return 0.0;
    if (n <= 20)
        return FactorialTables::sumDivDiff[static_cast<unsigned long>(static_cast<long>(n * (n + 1)) + signedM)];
    return FactorialTables::detail::factorialRatio(n, signedM);
}

namespace Gamma
{
double GammaFunction(double x)
{
    return std::tgamma(x);
}
} // namespace Gamma

void RootsOfBesselPolynomial(unsigned int order, Vector<Complex<double>>& roots)
{
    if (order < 1 || order > BesselPolynomialHelper::maxOrder)
    {
        ResizeVector(roots, 0);
        return;
    }
    ResizeVector(roots, order);
    // The copy depends on the resize just above having made the list order elements long.
    std::memcpy(static_cast<void*>(roots.data()), BesselPolynomialHelper::roots[order], order * sizeof(Complex<double>));
}
} // namespace velomdsp
