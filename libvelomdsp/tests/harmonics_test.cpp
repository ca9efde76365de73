// Ambisonics channel bookkeeping, Legendre functions and spherical harmonics (against scipy),
// normalisation conversions and the sphere grids' quadrature.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/VelomDspSphereGrids.h"
#include "geometry/VelomDspSphericalVector.h"
#include "sphericalharmonics/VelomDspLegendre.h"
#include "sphericalharmonics/VelomDspSphericalHarmonic.h"

namespace harmonics_test
{

using velomdsp::CartesianArray;
using velomdsp::CartesianVector;
using velomdsp::Complex;
using velomdsp::EquiAngle;
using velomdsp::Legendre;
using velomdsp::RealSphericalHarmonic;
using velomdsp::SphericalHarmonic;
using velomdsp::SpiralPoints;
using velomdsp::String;
using velomdsp::StringArray;
using velomdsp::Vector;
using Conversion = velomdsp::SphericalHarmonicsNormalizationConversion;
using N = SphericalHarmonic::Normalization;

namespace
{
// Lists every normalisation in enumeration order (0 to 7). MatchesScipy indexes its expected[]
// array by the enumeration value, so this order and that array must stay aligned with the
// enumeration.
const N allNormalizations[] = {SphericalHarmonic::Unnormalized, SphericalHarmonic::SN3D, SphericalHarmonic::SN2D,
                               SphericalHarmonic::N3D,          SphericalHarmonic::N2D,  SphericalHarmonic::FuMa,
                               SphericalHarmonic::RONB,         SphericalHarmonic::CICM};

// Ambisonic Channel Number of order n and degree m: n^2 + n + m. For example, (2, -2) gives 4 and
// (2, 2) gives 8. The sum is done in int so that a negative m is subtracted before the cast back.
// For |m| <= n the result lies in [n^2, n^2 + 2n].
unsigned acn(unsigned n, int m)
{
    return static_cast<unsigned>(static_cast<int>(n * n + n) + m);
}

// Turns a complex harmonic into the real one the library is expected to produce. For m >= 0 it
// takes the real part. For negative m it takes the imaginary part, negated when |m| is even. For
// example, m = -1 gives h.im and m = -2 gives -h.im.
template <typename T>
T realPart(int m, const Complex<T>& h)
{
    return m >= 0 ? h.re : (std::abs(m) % 2 == 1 ? h.im : -h.im);
}

// One reference row for order n and degree m at the direction with index `direction`. It holds the
// unnormalized Legendre value with the phase (lpmv), the unnormalized complex harmonic (re, im),
// and the real SN3D and FuMa values.
struct Case
{
    unsigned n;
    int m;
    unsigned direction;
    double lpmv, re, im, sn3d, fuma;
};

// The contents of the reference file: directions in file order, then the case rows.
struct Reference
{
    std::vector<std::pair<double, double>> directions; // theta, phi
    std::vector<Case> cases;
    // Largest magnitude of each quantity over the directions, per (n, m): the scale of tolerances.
    std::map<std::pair<unsigned, int>, double> legendreScale, complexScale, realScale;
};

// Parses the reference file once, in the initializer of a function-local static, and hands out the
// same object on every later call.
const Reference& reference()
{
    static const Reference ref = [] {
        Reference r;
        // VELOM_SOURCE_DIR comes from the build. If the file cannot be opened the loop reads
        // nothing, the Reference stays empty, and MatchesScipy then fails its first ASSERT.
        std::ifstream in(std::string(VELOM_SOURCE_DIR) + "/libvelomdsp/tests/data/harmonic_cases.txt");
        std::string line, word;
        unsigned count = 0;
        while (std::getline(in, line))
        {
            // Blank lines and lines starting with '#' are skipped.
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream s(line);
            // Header lines such as "directions 40" set count. Only the direction branch below uses
            // it, as the number of direction rows still to accept.
            if (line.rfind("directions", 0) == 0 || line.rfind("cases", 0) == 0)
            {
                s >> word >> count;
                continue;
            }
            // A direction row has exactly three fields, so exactly two spaces. It is accepted only
            // while fewer than count directions have been read and no case has been read yet. Case
            // rows have eight fields and so never match.
            if (r.directions.size() < count && r.cases.empty() && line.find(' ') != std::string::npos &&
                std::count(line.begin(), line.end(), ' ') == 2)
            {
                unsigned i;
                double theta, phi;
                // The leading index is read and discarded. Directions are stored in the order they
                // appear, and Case::direction indexes by that position.
                s >> i >> theta >> phi;
                r.directions.push_back({theta, phi});
                continue;
            }
            // Every other non-comment line is read as a case row of eight whitespace-separated
            // fields.
            Case c;
            s >> c.n >> c.m >> c.direction >> c.lpmv >> c.re >> c.im >> c.sn3d >> c.fuma;
            r.cases.push_back(c);
            const auto key = std::make_pair(c.n, c.m);
            // std::map::operator[] inserts 0.0 for a new key, so the first row of each (n, m) just
            // stores its own magnitude.
            r.legendreScale[key] = std::max(r.legendreScale[key], std::fabs(c.lpmv));
            // For the complex values the scale is the modulus, computed with hypot.
            r.complexScale[key] = std::max(r.complexScale[key], std::hypot(c.re, c.im));
            // The real scale uses only the SN3D value. The tests multiply it up for the other
            // normalisations.
            r.realScale[key] = std::max(r.realScale[key], std::fabs(c.sn3d));
        }
        return r;
    }();
    return ref;
}

// lgamma(k + 1) is log k!, so the ratio is formed without computing large factorials. For example,
// n = 2 and a = 1 give log(1/6). The subtraction n - a is unsigned, so callers must pass a <= n.
double logFactorialRatio(unsigned n, unsigned a) // log((n - a)! / (n + a)!)
{
    return std::lgamma(n - a + 1.0) - std::lgamma(n + a + 1.0);
}
} // namespace

TEST(SphericalHarmonicBookkeeping, ChannelCountsAndOrders)
{
    // In 3-D an order N has (N + 1)^2 components, so order 3 gives 16. In 2-D it has 2N + 1, so 7.
    // Dimension 4 yields 0.
    EXPECT_EQ(SphericalHarmonic::OrderToNumberOfComponents(3, 3), 16u);
    EXPECT_EQ(SphericalHarmonic::OrderToNumberOfComponents(3, 2), 7u);
    EXPECT_EQ(SphericalHarmonic::OrderToNumberOfComponents(3, 4), 0u);
    struct Count
    {
        unsigned count, dimension;
        int order;
        bool valid;
    };
    // Each row gives a count, a dimension, the order expected back (-1 when there is none) and the
    // expected validity. These two need not agree: a single component counts as valid in
    // dimensions 1 and 4 although no order is returned. 1024 = 32^2 maps to order 31, while 1025
    // has no order.
    const Count counts[] = {{16, 3, 3, true}, {7, 2, 3, true},  {8, 3, -1, false}, {1, 2, 0, true},
                            {1, 3, 0, true},  {1, 4, -1, true}, {0, 3, -1, false}, {4, 3, 1, true},
                            {3, 2, 1, true},  {2, 2, -1, false}, {9, 2, 4, true},  {9, 4, -1, false},
                            {1024, 3, 31, true}, {1025, 3, -1, false}, {0, 2, -1, false}, {1, 1, -1, true}};
    for (const Count& c : counts)
    {
        EXPECT_EQ(SphericalHarmonic::NumberOfComponentsToOrder(c.count, c.dimension), c.order)
            << c.count << " " << c.dimension;
        EXPECT_EQ(SphericalHarmonic::IsValidNumberOfComponents(c.count, c.dimension), c.valid)
            << c.count << " " << c.dimension;
    }
}

TEST(SphericalHarmonicBookkeeping, OrderAndDegreeOfAChannel)
{
    struct Channel
    {
        unsigned index, dimension;
        SphericalHarmonic::Sorting sorting;
        unsigned n;
        int m;
    };
    // The Alternate rows show its order within one order block: +n, -n, n-1, -(n-1), and so on
    // down to 0. In 3-D, indices 4 to 8 give degrees 2, -2, 1, -1, 0. In 2-D, ACN runs (0,0),
    // (1,-1), (1,1), (2,-2), and so on.
    const Channel channels[] = {
        {0, 3, SphericalHarmonic::ACN, 0, 0},       {0, 2, SphericalHarmonic::Alternate, 0, 0},
        {4, 3, SphericalHarmonic::ACN, 2, -2},      {8, 3, SphericalHarmonic::ACN, 2, 2},
        {4, 3, SphericalHarmonic::Alternate, 2, 2}, {5, 3, SphericalHarmonic::Alternate, 2, -2},
        {6, 3, SphericalHarmonic::Alternate, 2, 1}, {7, 3, SphericalHarmonic::Alternate, 2, -1},
        {8, 3, SphericalHarmonic::Alternate, 2, 0}, {3, 2, SphericalHarmonic::ACN, 2, -2},
        {3, 2, SphericalHarmonic::Alternate, 2, 2}, {1, 2, SphericalHarmonic::ACN, 1, -1},
        {2, 2, SphericalHarmonic::ACN, 1, 1},
    };
    for (const Channel& c : channels)
    {
        // The value 99 is a sentinel, so an index the call fails to fill shows up as a mismatch.
        unsigned n = 99;
        int m = 99;
        SphericalHarmonic::GetOrderAndDegreeFromIndex(n, m, c.index, c.dimension, c.sorting);
        EXPECT_EQ(n, c.n) << c.index;
        EXPECT_EQ(m, c.m) << c.index;
    }
    // Dimension 4 is not handled, and the expectation below is that n and m keep their prior
    // values of 7.
    unsigned n = 7;
    int m = 7;
    SphericalHarmonic::GetOrderAndDegreeFromIndex(n, m, 5, 4, SphericalHarmonic::ACN);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(m, 7);

    // ACN: index n^2 + n + m for every channel below 1024; ordering 1 visits each degree once.
    for (unsigned order = 0; order < 32; ++order)
    {
        // Collects the degrees Alternate assigns across one order block. After sorting they must
        // be exactly -order..order, which proves the Alternate mapping is a permutation within the
        // block.
        std::vector<int> seen;
        for (int degree = -static_cast<int>(order); degree <= static_cast<int>(order); ++degree)
        {
            // This reuses the outer n and m as output variables.
            SphericalHarmonic::GetOrderAndDegreeFromIndex(n, m, acn(order, degree), 3, SphericalHarmonic::ACN);
            ASSERT_EQ(n, order);
            ASSERT_EQ(m, degree);
            SphericalHarmonic::GetOrderAndDegreeFromIndex(n, m, acn(order, degree), 3, SphericalHarmonic::Alternate);
            ASSERT_EQ(n, order);
            seen.push_back(m);
        }
        std::sort(seen.begin(), seen.end());
        for (int degree = -static_cast<int>(order); degree <= static_cast<int>(order); ++degree)
            EXPECT_EQ(seen[static_cast<unsigned>(degree + static_cast<int>(order))], degree);
    }
    EXPECT_EQ(SphericalHarmonic::GetHarmonicName(2, -1), String("Y(2,-1)"));
    // The index form takes the index, the dimension and the sorting. Index 1 in 3-D is (1,-1).
    // Index 4 in 2-D is (2,2) because 2-D ACN skips the |m| < n degrees.
    EXPECT_EQ(SphericalHarmonic::GetHarmonicName(1u, 3u, SphericalHarmonic::ACN), String("Y(1,-1)"));
    EXPECT_EQ(SphericalHarmonic::GetHarmonicName(4u, 2u, SphericalHarmonic::ACN), String("Y(2,2)"));
}

TEST(SphericalHarmonicBookkeeping, NormalizationNames)
{
    // Every spelling the lookup accepts, paired with its enumeration value.
    const std::pair<const char*, int> accepted[] = {
        {"unnormalized", 0}, {"Unnormalized", 0}, {"SchmidtSeminormalized3D", 1}, {"SN3D", 1}, {"sn3d", 1},
        {"SchmidtSeminormalized2D", 2}, {"SN2D", 2}, {"sn2d", 2}, {"FullyNormalized3D", 3}, {"N3D", 3},
        {"n3d", 3}, {"FullyNormalized2D", 4}, {"N2D", 4}, {"n2d", 4}, {"FuMa", 5}, {"FUMA", 5}, {"fuma", 5},
        {"RealOrthonormal", 6}, {"realorthonormal", 6}, {"RONB", 6}, {"ronb", 6}, {"Cicm", 7}, {"CICM", 7},
        {"HoaLibrary", 7}, {"HOALibrary", 7}};
    for (const auto& [name, value] : accepted)
        EXPECT_EQ(SphericalHarmonic::GetNormalization(name), value) << name;
    // The map holds 25 keys, the same as the number of entries above, so the table lists the whole
    // map.
    EXPECT_EQ(velomdsp::SphericalHarmonicHelper::normalizationTypeMap().size(), 25u);
    // The lookup is exact and case-sensitive. Near-misses such as "Sn3d" or "cicm", the empty
    // string and unknown names all fall back to SN3D.
    for (const char* unknown : {"Sn3d", "", "cicm", "N3d", "unknown"})
        EXPECT_EQ(SphericalHarmonic::GetNormalization(unknown), SphericalHarmonic::SN3D) << unknown;

    const char* canonical[] = {"Unnormalized", "SN3D", "SN2D", "N3D", "N2D", "FuMa", "RONB", "CICM"};
    // 2-D rejects only the 3-D-specific SN3D and N3D, and 3-D rejects only SN2D and N2D. The
    // remaining four are valid in both.
    const bool valid2D[] = {true, false, true, false, true, true, true, true};
    const bool valid3D[] = {true, true, false, true, false, true, true, true};
    for (int i = 0; i < 8; ++i)
    {
        const N n = static_cast<N>(i);
        EXPECT_EQ(SphericalHarmonic::GetNormalizationName(n), String(canonical[i]));
        EXPECT_EQ(SphericalHarmonic::GetNormalization(canonical[i]), i);
        EXPECT_EQ(SphericalHarmonic::IsValidNormalizationFor2D(n), valid2D[i]) << i;
        EXPECT_EQ(SphericalHarmonic::IsValidNormalizationFor3D(n), valid3D[i]) << i;
    }
    // Values past the enumeration give an empty name and count as valid in neither dimension.
    EXPECT_TRUE(SphericalHarmonic::GetNormalizationName(static_cast<N>(8)).IsEmpty());
    EXPECT_FALSE(SphericalHarmonic::IsValidNormalizationFor2D(static_cast<N>(8)));
    EXPECT_FALSE(SphericalHarmonic::IsValidNormalizationFor3D(static_cast<N>(9)));

    StringArray names;
    SphericalHarmonic::GetListOfNormalization(names);
    ASSERT_EQ(names.Size(), 8u);
    EXPECT_EQ(names[7], String("CICM"));
    // The String overload joins the eight canonical names with the given separator.
    EXPECT_EQ(SphericalHarmonic::GetListOfNormalization(String(" ")),
              String("Unnormalized SN3D SN2D N3D N2D FuMa RONB CICM"));
}

TEST(Legendre, PartCases)
{
    const double sqrt3 = std::sqrt(3.0);
    // P(1,1) at x = 0 is -1 unnormalized. SN3D drops the (-1)^m phase, giving 1, and N3D
    // multiplies by sqrt(2n + 1) = sqrt(3).
    EXPECT_NEAR(Legendre::AssociatedLegendreFunctions<double>(1, 1, 0.0, SphericalHarmonic::N3D), sqrt3, 1e-7);
    EXPECT_NEAR(Legendre::AssociatedLegendreFunctions<double>(1, 1, 0.0, SphericalHarmonic::SN3D), 1.0, 1e-7);
    EXPECT_NEAR(Legendre::AssociatedLegendreFunctions<double>(1, 1, 0.0, SphericalHarmonic::Unnormalized), -1.0, 1e-7);
    // Negative odd m flips the sign of the normalised value.
    EXPECT_NEAR(Legendre::AssociatedLegendreFunctions<double>(1, -1, 0.0, SphericalHarmonic::N3D), -sqrt3, 1e-7);
    // P(2,0) at x = 1 is exactly 1, compared with EXPECT_EQ and no tolerance.
    EXPECT_EQ(Legendre::AssociatedLegendreFunctions<double>(2, 0, 1.0, SphericalHarmonic::SN3D), 1.0);
    // A degree beyond the order (m > n) returns exactly 0.
    EXPECT_EQ(Legendre::AssociatedLegendreFunctions<float>(2, 3, 0.3f, SphericalHarmonic::SN3D), 0.0f);
    // Arguments outside [-1, 1] are clamped.
    EXPECT_EQ(Legendre::AssociatedLegendreFunctions<double>(3, 2, 1.5, SphericalHarmonic::N3D),
              Legendre::AssociatedLegendreFunctions<double>(3, 2, 1.0, SphericalHarmonic::N3D));
    EXPECT_EQ(Legendre::AssociatedLegendreFunctions<float>(5, 0, -7.0f, SphericalHarmonic::SN3D),
              Legendre::AssociatedLegendreFunctions<float>(5, 0, -1.0f, SphericalHarmonic::SN3D));
    // An argument just above 1 must not produce NaN, for example from a square root of 1 - x^2 <
    // 0.
    EXPECT_FALSE(std::isnan(Legendre::AssociatedLegendreFunctions<double>(4, 3, 1.0000001, SphericalHarmonic::SN3D)));

    const Complex<double> h11 = SphericalHarmonic::SphericalHarmonics<double>(1, 1, M_PI / 2, 0.0, SphericalHarmonic::SN3D);
    EXPECT_NEAR(h11.re, 1.0, 1e-7);
    EXPECT_NEAR(h11.im, 0.0, 1e-7);
    const Complex<double> h1m1 =
        SphericalHarmonic::SphericalHarmonics<double>(1, -1, M_PI / 2, M_PI / 2, SphericalHarmonic::SN3D);
    EXPECT_NEAR(h1m1.re, 0.0, 1e-7);
    EXPECT_NEAR(h1m1.im, 1.0, 1e-7);
    // The unnormalized order-0 harmonic is the constant 1 / (2 sqrt(pi)) for every theta, so
    // unnormalized complex harmonics carry the 1/sqrt(4 pi) factor of the scipy convention used in
    // MatchesScipy.
    for (double theta : {0.0, 1.0, 3.0})
        EXPECT_NEAR(SphericalHarmonic::SphericalHarmonics<double>(0, 0, theta, 2.0, SphericalHarmonic::Unnormalized).re,
                    0.28209479177387814, 1e-8);
    // As with the Legendre function, |m| > n yields the zero complex value.
    EXPECT_EQ(SphericalHarmonic::SphericalHarmonics<double>(2, -3, 1.0, 1.0, SphericalHarmonic::N3D),
              Complex<double>(0, 0));

    using R = RealSphericalHarmonic;
    // These are real SN3D order-1 harmonics from Cartesian directions. The y axis maps to m = -1,
    // x to m = 1 and z to m = 0.
    EXPECT_NEAR(R::RealSphericalHarmonics<float>(1, -1, CartesianVector(0, 1, 0), SphericalHarmonic::SN3D), 1.0f, 1e-6f);
    EXPECT_NEAR(R::RealSphericalHarmonics<float>(1, 1, CartesianVector(1, 0, 0), SphericalHarmonic::SN3D), 1.0f, 1e-6f);
    EXPECT_NEAR(R::RealSphericalHarmonics<double>(1, 0, CartesianVector(0, 0, 1), SphericalHarmonic::SN3D), 1.0, 1e-6);
    // A vector on the z axis with a tiny length still counts as the +z direction.
    EXPECT_NEAR(R::RealSphericalHarmonics<double>(1, 0, CartesianVector(0, 0, 3e-19f), SphericalHarmonic::SN3D), 1.0, 1e-6);

    // 1 within the single-precision constants.
    EXPECT_NEAR(Conversion::GetConversionFactor<double>(0, 0, SphericalHarmonic::SN3D, SphericalHarmonic::CICM), 1.0, 1e-7);
    // From SN3D to CICM every order-1 factor is exactly -1.
    for (int m = -1; m <= 1; ++m)
        EXPECT_EQ(Conversion::GetConversionFactor<double>(1, m, SphericalHarmonic::SN3D, SphericalHarmonic::CICM), -1.0);
    // The FuMa factor is 0 beyond order 3.
    EXPECT_EQ(Conversion::GetConversionFactor<double>(4, 0, SphericalHarmonic::SN3D, SphericalHarmonic::FuMa), 0.0);
    // SN3D to SN2D for |m| = n uses sqrt((n!)^2 2^(2n-1) / (2n)!). For n = 2 this is sqrt(4 * 8 /
    // 24) = sqrt(4/3).
    EXPECT_NEAR(Conversion::GetConversionFactor<double>(2, 2, SphericalHarmonic::SN3D, SphericalHarmonic::SN2D),
                std::sqrt(4.0 / 3.0), 1e-12);
    // For |m| != n the factor to a 2-D normalisation is 0.
    EXPECT_EQ(Conversion::GetConversionFactor<double>(2, 1, SphericalHarmonic::SN3D, SphericalHarmonic::SN2D), 0.0);
    // A value outside the enumeration counts as SN3D instead of recursing for ever.
    EXPECT_EQ(Conversion::GetConversionFactor<double>(2, 1, static_cast<N>(12), SphericalHarmonic::N3D),
              Conversion::GetConversionFactor<double>(2, 1, SphericalHarmonic::SN3D, SphericalHarmonic::N3D));
}

TEST(Legendre, MatchesScipy)
{
    const Reference& ref = reference();
    // The reference file is expected to hold exactly 40 directions and more than 5000 cases.
    ASSERT_EQ(ref.directions.size(), 40u);
    ASSERT_GT(ref.cases.size(), 5000u);
    const double sqrt2 = std::sqrt(2.0);
    // The output buffers are reused across all cases.
    Vector<double> reals;
    Vector<Complex<double>> scratch;
    Vector<float> realsF;
    Vector<Complex<float>> scratchF;
    for (const Case& c : ref.cases)
    {
        const auto key = std::make_pair(c.n, c.m);
        const double theta = ref.directions[c.direction].first, phi = ref.directions[c.direction].second;
        const double x = std::cos(theta);
        const unsigned a = static_cast<unsigned>(std::abs(c.m));
        // Tolerances are relative to the largest magnitude of that (n, m) over all directions, so
        // values near a zero are not held to an impossible relative precision.
        const double legendreTolerance = 1e-7 * ref.legendreScale.at(key);
        // This is the Schmidt factor sqrt((2 - delta(m,0)) (n-|m|)! / (n+|m|)!). For n = 1, m = 1
        // it is sqrt(2 * 0! / 2!) = 1.
        const double scale = std::sqrt((2.0 - (c.m == 0)) * std::exp(logFactorialRatio(c.n, a)));
        // This removes the (-1)^|m| phase from lpmv. For example, lpmv(1,1,0) = -1 gives plain =
        // 1, the SN3D value checked in PartCases.
        const double plain = (a % 2 ? -1.0 : 1.0) * c.lpmv;
        const double sign = c.m < 0 && a % 2 ? -1.0 : 1.0;
        // The floor keeps the tolerance positive when every reference value of this (n, m) is
        // zero.
        const double tolerance = 1e-7 * std::max(ref.realScale.at(key), 1e-300);
        SCOPED_TRACE(testing::Message() << "n " << c.n << " m " << c.m << " direction " << c.direction);

        // Unnormalized: lpmv with the phase, for both signs of m.
        EXPECT_NEAR(Legendre::AssociatedLegendreFunctions<double>(c.n, c.m, x, SphericalHarmonic::Unnormalized), c.lpmv,
                    legendreTolerance);
        EXPECT_NEAR(Legendre::AssociatedLegendreFunctions<double>(c.n, c.m, x, SphericalHarmonic::SN3D),
                    sign * scale * plain, tolerance);
        EXPECT_NEAR(Legendre::AssociatedLegendreFunctions<double>(c.n, c.m, x, SphericalHarmonic::N3D),
                    sign * std::sqrt(2.0 * c.n + 1.0) * scale * plain, tolerance * std::sqrt(2.0 * c.n + 1.0));

        // The unnormalized complex harmonic is compared directly with scipy's real and imaginary
        // parts.
        const Complex<double> y =
            SphericalHarmonic::SphericalHarmonics<double>(c.n, c.m, theta, phi, SphericalHarmonic::Unnormalized);
        const double complexTolerance = 1e-7 * ref.complexScale.at(key);
        EXPECT_NEAR(y.re, c.re, complexTolerance);
        EXPECT_NEAR(y.im, c.im, complexTolerance);

        // Real harmonics of every normalisation with a direct definition.
        const Complex<double> yRef(c.re, c.im);
        // The expected real value for each normalisation is indexed by its enumeration value. RONB
        // is sqrt(2) times the real part for m != 0. CICM is FuMa times sqrt(2) at order 0 and
        // times (-1)^n above.
        const double expected[8] = {
            realPart(c.m, yRef),                                             // Unnormalized
            c.sn3d,                                                          // SN3D
            0,                                                               // SN2D: below
            std::sqrt(2.0 * c.n + 1.0) * c.sn3d,                             // N3D
            0,                                                               // N2D: below
            c.fuma,                                                          // FuMa
            (c.m == 0 ? 1.0 : sqrt2) * realPart(c.m, yRef),                  // RONB
            c.fuma * (c.n == 0 ? sqrt2 : (c.n % 2 ? -1.0 : 1.0)),            // CICM
        };
        for (N normalization : allNormalizations)
        {
            if (normalization == SphericalHarmonic::SN2D || normalization == SphericalHarmonic::N2D)
            {
                // The 2-D normalisations are checked only where |m| = n; other degrees are
                // skipped.
                if (a != c.n)
                    continue;
                // 2-D normalisations, |m| = n: sqrt((n!)^2 2^(2n-1) / (2n)!) times SN3D, sqrt(2) more for N2D.
                const double f = c.n == 0 ? 1.0
                                          : std::sqrt(std::exp(2 * std::lgamma(c.n + 1.0) - std::lgamma(2.0 * c.n + 1)) *
                                                      std::ldexp(1.0, static_cast<int>(2 * c.n - 1)));
                // N2D adds sqrt(2) to SN2D except at m = 0.
                const double twoD = c.sn3d * f * (normalization == SphericalHarmonic::N2D && c.m != 0 ? sqrt2 : 1.0);
                // reals is emptied first, so the call itself must size it to hold channel acn(n,
                // m).
                reals.clear();
                RealSphericalHarmonic::RealSphericalHarmonics<double>(reals, scratch, c.n, theta, phi, normalization);
                EXPECT_NEAR(reals[acn(c.n, c.m)], twoD, 1e-7 * std::max(1.0, f) * ref.realScale.at(key) + 1e-300)
                    << normalization;
                continue;
            }
            RealSphericalHarmonic::RealSphericalHarmonics<double>(reals, scratch, c.n, theta, phi, normalization);
            // For Unnormalized and RONB the bound comes from the complex scale times sqrt(2). For
            // the others it comes from the SN3D scale, with sqrt(2n + 1) * 1.5 covering N3D's
            // sqrt(2n + 1) and CICM's sqrt(2) at order 0.
            const double magnitude = normalization == SphericalHarmonic::Unnormalized ||
                                             normalization == SphericalHarmonic::RONB
                                         ? ref.complexScale.at(key) * sqrt2
                                         : ref.realScale.at(key) * std::sqrt(2.0 * c.n + 1.0) * 1.5;
            // The full vector of order n is computed, and the case is read at its ACN position.
            EXPECT_NEAR(reals[acn(c.n, c.m)], expected[normalization], 1e-7 * magnitude + 1e-300) << normalization;

            // Single precision over the orders it represents well, away from the poles: within a
            // milliradian of a pole sin(acos x) keeps only a few bits in single precision.
            if (c.n <= 12 && std::sin(theta) > 0.01)
            {
                RealSphericalHarmonic::RealSphericalHarmonics<float>(realsF, scratchF, c.n, static_cast<float>(theta),
                                                                     static_cast<float>(phi), normalization);
                // Single precision is allowed a relative error of 5e-5 of the same magnitude.
                EXPECT_NEAR(realsF[acn(c.n, c.m)], expected[normalization], 5e-5 * magnitude) << normalization;
            }
        }
    }
}

TEST(Legendre, AllChannelFormsEqualTheSingleForms)
{
    // The directions include both poles (theta 0 and pi), where sin(theta) vanishes.
    const std::pair<double, double> directions[] = {{0.0, 0.0}, {0.3, -2.0}, {M_PI / 2, 1.0}, {2.9, 0.4}, {M_PI, 3.0}};
    const unsigned order = 10;
    for (const auto& [theta, phi] : directions)
        for (N normalization : allNormalizations)
        {
            // The buffers are declared inside the loop, so every normalisation starts from empty
            // vectors.
            Vector<double> legendre, reals;
            Vector<Complex<double>> harmonics, scratch;
            Vector<float> legendreF, realsF;
            Vector<Complex<float>> harmonicsF, scratchF, basisF;
            Legendre::AssociatedLegendreFunctions<double>(legendre, order, std::cos(theta), normalization);
            Legendre::AssociatedLegendreFunctions<float>(legendreF, order, std::cos(static_cast<float>(theta)),
                                                         normalization);
            // The double Legendre buffer filled above is passed in again, and the N3D check below
            // reads it after this call.
            SphericalHarmonic::SphericalHarmonics<double>(harmonics, legendre, order, theta, phi, normalization);
            SphericalHarmonic::SphericalHarmonics<float>(harmonicsF, legendreF, order, static_cast<float>(theta),
                                                         static_cast<float>(phi), normalization);
            SphericalHarmonic::SphericalHarmonicsBasis<float>(basisF, order, static_cast<float>(theta),
                                                              static_cast<float>(phi), normalization);
            RealSphericalHarmonic::RealSphericalHarmonics<double>(reals, scratch, order, theta, phi, normalization);
            RealSphericalHarmonic::RealSphericalHarmonics<float>(realsF, scratchF, order, static_cast<float>(theta),
                                                                 static_cast<float>(phi), normalization);
            // Order 10 gives (10 + 1)^2 = 121 channels.
            ASSERT_EQ(harmonics.size(), 121u);
            ASSERT_EQ(reals.size(), 121u);
            ASSERT_EQ(basisF.size(), 121u);
            for (unsigned n = 0; n <= order; ++n)
                for (int m = -static_cast<int>(n); m <= static_cast<int>(n); ++m)
                {
                    const unsigned i = acn(n, m);
                    const Complex<double> single =
                        SphericalHarmonic::SphericalHarmonics<double>(n, m, theta, phi, normalization);
                    const Complex<float> singleF = SphericalHarmonic::SphericalHarmonics<float>(
                        n, m, static_cast<float>(theta), static_cast<float>(phi), normalization);
                    // The bulk forms must equal the single-channel calls bit for bit, not merely
                    // within a tolerance.
                    EXPECT_EQ(harmonics[i], single) << n << " " << m << " " << normalization;
                    EXPECT_EQ(harmonicsF[i], singleF) << n << " " << m << " " << normalization;
                    EXPECT_EQ(basisF[i], singleF);
                    // Real channels must be exactly realPart of the complex single form, as in
                    // MatchesScipy.
                    EXPECT_EQ(reals[i], realPart(m, single));
                    EXPECT_EQ(realsF[i], realPart(m, singleF));
                    // Float agrees with double.
                    const double scale = std::max(1.0, std::hypot(single.re, single.im));
                    EXPECT_NEAR(singleF.re, single.re, 1e-5 * scale);
                    EXPECT_NEAR(singleF.im, single.im, 1e-5 * scale);
                }
            // The Legendre scratch holds the Legendre values of a directly computed normalisation.
            if (normalization == SphericalHarmonic::N3D)
            {
                for (unsigned n = 0; n <= order; ++n)
                    EXPECT_EQ(legendre[acn(n, 0)],
                              Legendre::AssociatedLegendreFunctions<double>(n, 0, std::cos(theta), SphericalHarmonic::SN3D));
            }
        }
}

TEST(Legendre, ConversionFactorsMoveHarmonicsBetweenNormalizations)
{
    const double theta = 1.1, phi = -0.7;
    for (unsigned n = 0; n <= 5; ++n)
        for (int m = -static_cast<int>(n); m <= static_cast<int>(n); ++m)
            for (N from : allNormalizations)
                for (N to : allNormalizations)
                {
                    // The factor multiplies a harmonic in `from` to give it in `to`. A factor of 0
                    // marks a pair without a conversion, such as order 4 to FuMa.
                    const double forward = Conversion::GetConversionFactor<double>(n, m, from, to);
                    const double backward = Conversion::GetConversionFactor<double>(n, m, to, from);
                    if (forward != 0.0 && backward != 0.0)
                    {
                        // The forward and backward factors must be reciprocal wherever both exist.
                        EXPECT_NEAR(forward * backward, 1.0, 1e-7) << n << m << from << to;
                    }
                    // The float factor agrees with the double one within a relative 1e-6.
                    EXPECT_NEAR(Conversion::GetConversionFactor<float>(n, m, from, to), forward,
                                1e-6 * std::max(1.0, std::fabs(forward)));

                    // Move a harmonic where both are defined directly: FuMa and CICM up to order 3,
                    // the 2-D normalisations only for |m| = n.
                    auto defined = [&](N x) {
                        if ((x == SphericalHarmonic::FuMa || x == SphericalHarmonic::CICM) && n > 3)
                            return false;
                        if ((x == SphericalHarmonic::SN2D || x == SphericalHarmonic::N2D) && n > 0 &&
                            static_cast<unsigned>(std::abs(m)) != n)
                            return false;
                        return true;
                    };
                    if (!defined(from) || !defined(to))
                        continue;
                    const Complex<double> a = SphericalHarmonic::SphericalHarmonics<double>(n, m, theta, phi, from);
                    const Complex<double> b = SphericalHarmonic::SphericalHarmonics<double>(n, m, theta, phi, to);
                    const double scale = std::max(1.0, std::hypot(b.re, b.im));
                    // The conversion is applied to the complex harmonic's real and imaginary parts
                    // alike.
                    EXPECT_NEAR(a.re * forward, b.re, 1e-6 * scale) << n << " " << m << " " << from << "->" << to;
                    EXPECT_NEAR(a.im * forward, b.im, 1e-6 * scale) << n << " " << m << " " << from << "->" << to;
                }
}

TEST(SphereGrids, SpiralPoints)
{
    // points starts with 5 entries, so the empty result for 0 points shows that the call replaces
    // the contents rather than appending.
    CartesianArray points(5);
    SpiralPoints::GetSpiralPoints(points, 0);
    EXPECT_TRUE(points.empty());
    SpiralPoints::GetSpiralPoints(points, 1);
    ASSERT_EQ(points.size(), 1u);
    // The spiral starts at the south pole and, for two or more points, ends at the north pole.
    EXPECT_EQ(points[0], CartesianVector(0, 0, -1));
    SpiralPoints::GetSpiralPoints(points, 2);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], CartesianVector(0, 0, -1));
    EXPECT_EQ(points[1], CartesianVector(0, 0, 1));
    SpiralPoints::GetSpiralPoints(points, 3);
    ASSERT_EQ(points.size(), 3u);
    // With 3 points the middle one lies on the equator at azimuth 3.6 / sqrt(3), about 2.078 rad,
    // where cos is about -0.486.
    EXPECT_NEAR(points[1].x, std::cos(3.6 / std::sqrt(3.0)), 1e-6);
    EXPECT_NEAR(points[1].y, std::sin(3.6 / std::sqrt(3.0)), 1e-6);
    EXPECT_NEAR(points[1].x, -0.486, 1e-3);
    EXPECT_EQ(points[1].z, 0.0f);
    SpiralPoints::GetSpiralPoints(points, 200);
    // All 200 points must have unit length to within 1e-6.
    for (const CartesianVector& p : points)
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1.0, 1e-6);
    EXPECT_EQ(points[199], CartesianVector(0, 0, 1));
}

TEST(SphereGrids, EquiAngleGridAndQuadrature)
{
    CartesianArray points;
    Vector<float> weights;
    EquiAngle::GetEquiAngle(points, weights, 0);
    // Order 0 gives (2 * 0 + 2)^2 = 4 points, at +/-45 degrees elevation and azimuths 0 and pi.
    // Each has weight pi, and the weights sum to 4 pi.
    ASSERT_EQ(points.size(), 4u);
    const float h = std::sqrt(0.5f);
    const CartesianVector expected[] = {{h, 0, h}, {-h, 0, h}, {h, 0, -h}, {-h, 0, -h}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(points[i].x, expected[i].x, 1e-6f) << i;
        EXPECT_NEAR(points[i].y, expected[i].y, 1e-6f) << i;
        EXPECT_NEAR(points[i].z, expected[i].z, 1e-6f) << i;
        EXPECT_NEAR(weights[i], M_PI, 1e-6);
    }
    CartesianArray withoutWeights;
    // The overload without weights must yield the same points.
    EquiAngle::GetEquiAngle(withoutWeights, 3);
    EquiAngle::GetEquiAngle(points, weights, 3);
    EXPECT_EQ(withoutWeights, points);

    // N3D harmonics integrate to 4 pi delta with the weights of their order, and miss at N + 1.
    Vector<double> y;
    Vector<Complex<double>> scratch;
    for (unsigned order = 0; order <= 10; ++order)
    {
        EquiAngle::GetEquiAngle(points, weights, order);
        // Order N yields (2N + 2)^2 points.
        ASSERT_EQ(points.size(), (2u * order + 2) * (2u * order + 2));
        double sum = 0;
        for (float w : weights)
            sum += w;
        // The weights sum to 4 pi, the area of the unit sphere.
        EXPECT_NEAR(sum, 4 * M_PI, 1e-5);

        // Harmonics one order above the grid's order are included, so the test also checks where
        // exactness stops.
        const unsigned test = order + 1;
        const unsigned channels = (test + 1) * (test + 1);
        // gram[a][b] accumulates the weighted sum of y_a * y_b. For N3D this approximates the
        // integral, 4 pi when a == b and 0 otherwise.
        std::vector<double> gram(channels * channels, 0.0);
        for (unsigned p = 0; p < points.size(); ++p)
        {
            float theta, phi;
            // The grid point is converted back to float angles before the harmonics are evaluated.
            RealSphericalHarmonic::GetDirection(points[p], theta, phi);
            RealSphericalHarmonic::RealSphericalHarmonics<double>(y, scratch, test, theta, phi, SphericalHarmonic::N3D);
            for (unsigned a = 0; a < channels; ++a)
                for (unsigned b = 0; b < channels; ++b)
                    gram[a * channels + b] += weights[p] * y[a] * y[b];
        }
        // Only the (N + 1)^2 channels up to the grid's own order must come out exact.
        const unsigned exact = (order + 1) * (order + 1);
        double largestMiss = 0;
        for (unsigned a = 0; a < channels; ++a)
            for (unsigned b = 0; b < channels; ++b)
            {
                const double target = a == b ? 4 * M_PI : 0.0;
                if (a < exact && b < exact)
                    EXPECT_NEAR(gram[a * channels + b], target, 4 * M_PI * 1e-5) << order << " " << a << " " << b;
                else
                    largestMiss = std::max(largestMiss, std::fabs(gram[a * channels + b] - target));
            }
        EXPECT_GT(largestMiss, 0.1) << order; // the grid of order N does not integrate order N + 1
    }
}

} // namespace harmonics_test
