#include "math/VelomDspBesselPolynomialHelper.h"
#include "math/VelomDspSpecialFunctions.h"

#include "TestFolders.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <sys/wait.h>

namespace special_functions_test
{

using velomdsp::Complex;
using velomdsp::FactorialSumDivDiff;
using velomdsp::RootsOfBesselPolynomial;
using velomdsp::Vector;
namespace FactorialTables = velomdsp::FactorialTables;

namespace
{
// Exact (n + m)! / (n - m)! in long double from the product of the integers, for cross-checks.
long double exactRatio(int n, int m)
{
    long double p = 1.0L;
    for (int k = n - std::abs(m) + 1; k <= n + std::abs(m); ++k)
        p *= k;
    return m < 0 ? 1.0L / p : p;
}
} // namespace

TEST(Factorials, TableValuesAndTheGammaFunctionBeyondIt)
{
    EXPECT_EQ(FactorialTables::FactorialTable[0], 1.0);
    EXPECT_EQ(FactorialTables::FactorialTable[5], 120.0);
    // The left-accumulated product, not the correctly rounded 150!.
    EXPECT_EQ(FactorialTables::FactorialTable[150], 5.7133839564458505e+262);
    // Every entry agrees with the C library's gamma function to rounding accumulated over n products.
    for (unsigned n = 0; n <= 150; ++n)
        EXPECT_NEAR(FactorialTables::FactorialTable[n] / std::tgamma(n + 1.0), 1.0, 1e-13) << n;
    // Integers stay exact as long as the product fits in 53 bits.
    for (unsigned n = 1; n <= 18; ++n)
        EXPECT_EQ(FactorialTables::FactorialTable[n], FactorialTables::FactorialTable[n - 1] * n) << n;

    // n = 151 goes to Gamma(152).
    const double f151 = velomdsp::Gamma::GammaFunction(152.0);
    EXPECT_NEAR(f151 / (FactorialTables::FactorialTable[150] * 151.0), 1.0, 1e-13);
    EXPECT_NEAR(velomdsp::Gamma::GammaFunction(0.5), std::sqrt(M_PI), 1e-15);
    EXPECT_EQ(velomdsp::Gamma::GammaFunction(0.0), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(velomdsp::Gamma::GammaFunction(-2.0)));
    EXPECT_EQ(velomdsp::Gamma::GammaFunction(200.0), std::numeric_limits<double>::infinity());
}

TEST(Factorials, SumDivDiffExamplesAndBothPaths)
{
    struct Case
    {
        unsigned n;
        int m;
        double expected;
    };
    const Case cases[] = {
        {0, 0, 1.0},          {1, -1, 0.5},       {1, 0, 1.0},          {1, 1, 2.0},
        {2, -2, 1.0 / 24.0},  {2, -1, 1.0 / 6.0}, {2, 0, 1.0},          {2, 1, 6.0},
        {2, 2, 24.0},         {20, 20, 8.159152832478977e+47},          {21, 0, 1.0},
        {21, 1, 462.0},       {21, -1, 1.0 / 462.0},                    {5, 3, 40320.0 / 2.0},
        // Out of range (|m| > n): 0 on the table path and on the computed path.
        {0, 1, 0.0},          {0, -1, 0.0},       {3, 4, 0.0},          {20, -21, 0.0},
        {25, 26, 0.0},        {25, -30, 0.0},     {21, INT_MIN, 0.0},   {3, INT_MAX, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FactorialSumDivDiff(c.n, c.m), c.expected) << c.n << ", " << c.m;

    // The table layout: index n (n + 1) + m, first and last entries.
    const double head[] = {1.0, 0.5, 1.0, 2.0, 1.0 / 24.0, 1.0 / 6.0, 1.0, 6.0, 24.0};
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_EQ(FactorialTables::sumDivDiff[i], head[i]) << i;
    EXPECT_EQ(FactorialTables::sumDivDiff[440], 8.159152832478977e+47);

    // Against an independent long double product, over both paths (n <= 20 table, above computed).
    for (int n = 0; n <= 40; ++n)
        for (int m = -n; m <= n; ++m)
        {
            const long double exact = exactRatio(n, m);
            const double value = FactorialSumDivDiff(n, m);
            EXPECT_LE(std::fabs((value - exact) / exact), 2.0L * n * std::numeric_limits<double>::epsilon())
                << n << ", " << m;
            // A ratio and its reciprocal multiply to 1 up to rounding.
            EXPECT_NEAR(value * FactorialSumDivDiff(n, -m), 1.0, 1e-14) << n << ", " << m;
        }
    // The table's and the factorial table's view of the same ratio agree.
    for (int n = 0; n <= 20; ++n)
        for (int m = -n; m <= n; ++m)
            EXPECT_NEAR(FactorialSumDivDiff(n, m) /
                            (FactorialTables::FactorialTable[n + m] / FactorialTables::FactorialTable[n - m]),
                        1.0, 1e-14);
}

TEST(BesselRoots, FirstOrdersAndOrdersOutsideTheTable)
{
    Vector<Complex<double>> roots;
    RootsOfBesselPolynomial(1, roots);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0], Complex<double>(-2.0, 0.0));

    RootsOfBesselPolynomial(2, roots);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0], Complex<double>(-3.0, 1.7320508075688773));
    EXPECT_EQ(roots[1], Complex<double>(-3.0, -1.7320508075688773));

    struct Listed
    {
        unsigned order;
        unsigned index;
        double re, im;
    };
    // The values listed with 17 digits of the exact roots; a listed digit string may round to the
    // neighbouring double, so they are compared to one unit in the last place.
    const Listed listed[] = {
        {3, 0, -3.6778146453739144, 3.5087619195674433},  {3, 2, -4.6443707092521712, 0.0},
        {4, 0, -4.2075787943592557, 5.3148360837135054},  {4, 2, -5.7924212056407443, 1.7344682578690075},
        {5, 0, -4.6493486063632905, 7.1420458406759528},  {5, 2, -6.7039127983070663, 3.4853228323663954},
        {5, 4, -7.2934771906592865, 0.0},                 {40, 0, -10.516822510514941, 74.326204814728351},
        {40, 38, -53.663172333972859, 1.7355100577109996},
    };
    for (const Listed& l : listed)
    {
        RootsOfBesselPolynomial(l.order, roots);
        ASSERT_EQ(roots.size(), l.order);
        const Complex<double> q = roots[l.index];
        EXPECT_LE(std::fabs(q.re - l.re), std::fabs(l.re) * 2.3e-16) << l.order << "/" << l.index;
        EXPECT_LE(std::fabs(q.im - l.im), std::fabs(l.im) * 2.3e-16) << l.order << "/" << l.index;
        if (l.im != 0.0)
        {
            EXPECT_EQ(roots[l.index + 1], Complex<double>(q.re, -q.im));
        }
    }

    // Orders 0 and 41 empty the list, also when it held values.
    for (unsigned order : {0u, 41u, 1000u})
    {
        RootsOfBesselPolynomial(3, roots);
        RootsOfBesselPolynomial(order, roots);
        EXPECT_EQ(roots.size(), 0u) << order;
    }
}

TEST(BesselRoots, EveryOrderIsStructuredAndSolvesItsPolynomial)
{
    Vector<Complex<double>> roots;
    for (unsigned n = 1; n <= 40; ++n)
    {
        SCOPED_TRACE(n);
        RootsOfBesselPolynomial(n, roots);
        ASSERT_EQ(roots.size(), n);

        // Conjugate pairs by decreasing imaginary part, the positive one first, written exactly;
        // odd orders end with the one real root.
        const unsigned pairs = n / 2;
        for (unsigned p = 0; p < pairs; ++p)
        {
            const Complex<double> upper = roots[2 * p];
            EXPECT_GT(upper.im, 0.0);
            EXPECT_EQ(roots[2 * p + 1].re, upper.re);
            EXPECT_EQ(roots[2 * p + 1].im, -upper.im);
            if (p > 0)
            {
                EXPECT_LT(upper.im, roots[2 * p - 2].im);
            }
        }
        unsigned realRoots = 0;
        for (const auto& q : roots)
            realRoots += q.im == 0.0;
        EXPECT_EQ(realRoots, n % 2);
        if (n % 2)
        {
            EXPECT_EQ(roots[n - 1].im, 0.0);
        }

        // Vieta: the sum is -n (n + 1) and the product (-1)^n (2n)! / n!. The pairs multiply to
        // |q|^2 and the real root is negative, so the sign is already fixed by the structure.
        long double sum = 0.0L, logProduct = 0.0L, logExpected = 0.0L;
        for (const auto& q : roots)
            sum += q.re;
        for (unsigned p = 0; p < pairs; ++p)
            logProduct += std::log(static_cast<long double>(roots[2 * p].re) * roots[2 * p].re +
                                   static_cast<long double>(roots[2 * p].im) * roots[2 * p].im);
        if (n % 2)
            logProduct += std::log(-static_cast<long double>(roots[n - 1].re));
        for (unsigned k = n + 1; k <= 2 * n; ++k)
            logExpected += std::log(static_cast<long double>(k));
        const long double expectedSum = -static_cast<long double>(n) * (n + 1);
        EXPECT_LE(std::fabs((sum - expectedSum) / expectedSum), 1e-13L);
        EXPECT_LE(std::fabs(logProduct - logExpected), 1e-13L * logExpected);

        // P_n(q) ~ 0 relative to the size of its terms, evaluated in long double.
        for (const auto& q : roots)
        {
            const std::complex<long double> s(q.re, q.im);
            std::complex<long double> value = 0.0L;
            long double magnitude = 0.0L;
            long double coefficient = 1.0L; // (n + k)! / ((n - k)! k!) for k = 0
            for (unsigned k = 0; k <= n; ++k)
            {
                value = value * s + coefficient;
                magnitude = magnitude * std::abs(s) + coefficient;
                // next coefficient: times (n + k + 1)(n - k) / (k + 1)
                coefficient = coefficient * (n + k + 1) * (n - k) / (k + 1);
            }
            EXPECT_LE(std::abs(value), 1e-12L * magnitude) << q.re << " " << q.im;
        }
    }
}

// scipy.signal.besselap(n, norm='delay') gives the roots of the reverse Bessel polynomials; twice
// them must match the table. The check runs under Debian's Python with scipy.
TEST(BesselRoots, MatchesScipyBesselap)
{
    const char* python = "/usr/bin/python3";
    const std::string script = std::string(VELOM_SOURCE_DIR) + "/tools/bessel_roots_oracle.py";
    if (std::system((std::string(python) + " -c 'import scipy.signal' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << python << " with scipy is not available";

    velomtest::TemporaryFolder folder;
    const std::string dump = folder / "bessel_roots.txt";
    {
        std::ofstream out(dump);
        char line[128];
        for (unsigned n = 1; n <= BesselPolynomialHelper::maxOrder; ++n)
            for (unsigned i = 0; i < n; ++i)
            {
                const Complex<double> q = BesselPolynomialHelper::roots[n][i];
                std::snprintf(line, sizeof line, "%u %.17g %.17g\n", n, q.re, q.im);
                out << line;
            }
    }
    const std::string command = std::string(python) + " " + script + " " + dump + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    std::printf("%s", output.c_str());
}

} // namespace special_functions_test
