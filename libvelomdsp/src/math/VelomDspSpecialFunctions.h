#pragma once

#include "math/VelomDspComplex.h"
#include "math/VelomDspVector.h"

#include <array>

namespace velomdsp
{
namespace FactorialTables
{
namespace detail
{
// n! for n = 0..150 as the product 1 * 2 * ... * n accumulated in double precision from the left.
constexpr std::array<double, 151> makeFactorialTable()
{
    std::array<double, 151> table{};
    double product = 1.0;
    table[0] = product;
    for (unsigned int n = 1; n < table.size(); ++n)
    {
        product *= static_cast<double>(n);
        table[n] = product;
    }
    return table;
}

// (n + m)! / (n - m)! for |m| <= n: the product (n - a + 1) * ... * (n + a) with a = |m|,
// multiplied in increasing order of the factors, and its reciprocal for m < 0.
constexpr double factorialRatio(unsigned long n, long m)
{
    const unsigned long a = m < 0 ? static_cast<unsigned long>(-m) : static_cast<unsigned long>(m);
    double product = 1.0;
    for (unsigned long factor = n - a + 1; factor <= n + a; ++factor)
        product *= static_cast<double>(factor);
    return m < 0 ? 1.0 / product : product;
}

// (n + m)! / (n - m)! for n = 0..20 and m = -n..n at index n * (n + 1) + m.
constexpr std::array<double, 441> makeSumDivDiffTable()
{
    std::array<double, 441> table{};
    for (long n = 0; n <= 20; ++n)
        for (long m = -n; m <= n; ++m)
            table[static_cast<unsigned long>(n * (n + 1) + m)] = factorialRatio(static_cast<unsigned long>(n), m);
    return table;
}
} // namespace detail

// FactorialTable[n] = n! for n = 0..150; beyond, n! is Gamma::GammaFunction(n + 1).
inline constexpr std::array<double, 151> FactorialTable = detail::makeFactorialTable();

// sumDivDiff[n * (n + 1) + m] = (n + m)! / (n - m)! for n = 0..20, m = -n..n.
inline constexpr std::array<double, 441> sumDivDiff = detail::makeSumDivDiffTable();
} // namespace FactorialTables

// (n + m)! / (n - m)!: from the table for n <= 20, otherwise as the product of the integers
// n - |m| + 1 .. n + |m| (its reciprocal for m < 0). 0 when |m| > n.
double FactorialSumDivDiff(unsigned int n, int m);

namespace Gamma
{
// The gamma function of the C library (tgamma): poles and overflow give infinities or NaN.
double GammaFunction(double x);
} // namespace Gamma

// Makes roots exactly order elements long and fills it with the roots of the Bessel polynomial of
// that order (BesselPolynomialHelper's order within a table). Orders outside 1..40 empty the list.
// Throws Exception when the list cannot be resized.
void RootsOfBesselPolynomial(unsigned int order, Vector<Complex<double>>& roots);
} // namespace velomdsp
