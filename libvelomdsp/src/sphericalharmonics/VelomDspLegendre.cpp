/*
 * Computes associated Legendre functions, complex and real spherical harmonics and the factors
 * between normalisations, for float and double. Every Legendre value comes from walkColumn, which
 * walks one column of fully normalised functions without phase. A factor F(n, m), tabled up to
 * order 30, then turns that value into the Unnormalized, SN3D or N3D function. Complex harmonics
 * multiply it by a factor K and by e^(±i|m|phi). RONB, FuMa and CICM are built from a base
 * normalisation and scaled by GetConversionFactor. Real harmonics take one signed part of the
 * complex value, and the all-channel forms fill entry n² + n + m.
 */
#include "sphericalharmonics/VelomDspLegendre.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "geometry/VelomDspSphericalVector.h"
#include "math/VelomDspConstants.h"
#include "math/VelomDspSpecialFunctions.h"

namespace velomdsp
{

using Normalization = SphericalHarmonic::Normalization;

namespace
{
// The highest order the factor tables hold: 31² = 961 channels, so entry 960 is (30, 30); higher
// orders compute their factor at each call.
constexpr unsigned TableOrder = 30;

// Reads n! from the shared table up to 150 and takes Gamma(n + 1) beyond it, so large arguments
// never index past the table.
double factorial(unsigned n)
{
    return n <= 150 ? FactorialTables::FactorialTable[n] : Gamma::GammaFunction(n + 1.0);
}

// (-1)^k as a double, used for the phase of odd degrees and orders below.
double parity(unsigned k)
{
    return k % 2 == 0 ? 1.0 : -1.0;
}

// F(n, m) of the Unnormalized rule: 1/sqrt(2n + 1) for m = 0, otherwise
// (-1)^|m| sqrt((n + |m|)! / (2 (2n + 1) (n - |m|)!)).
double unnormalizedFactor(unsigned n, int m)
{
    if (m == 0)
        return 1.0 / std::sqrt(2.0 * n + 1.0);
    const unsigned a = static_cast<unsigned>(std::abs(m));
    // Example (1, 1): -sqrt(2!/0! / (2·3)) = -1/sqrt3 ≈ -0.577; times the walked sqrt3·sin(theta)
    // this gives -sin(theta), the phased P(1, 1).
    return parity(a) * std::sqrt(FactorialSumDivDiff(n, static_cast<int>(a)) / (2.0 * (2.0 * n + 1.0)));
}

// The 1/sqrt(2n + 1) removes the sqrt(2n + 1) of the walked value; negative degrees add (-1)^|m|,
// so (3, -1) gives -1/sqrt7 ≈ -0.378.
double sn3dFactor(unsigned n, int m)
{
    const double f = 1.0 / std::sqrt(2.0 * n + 1.0);
    return m >= 0 ? f : parity(static_cast<unsigned>(-m)) * f;
}

// Writes one factor per channel up to TableOrder at its ACN index; the array has one slot more
// than the 961 channels, and that last slot is set to 0.
template <typename F>
std::array<double, 962> makeFactorTable(F factor)
{
    std::array<double, 962> table{};
    for (unsigned n = 0; n <= TableOrder; ++n)
        for (int m = -static_cast<int>(n); m <= static_cast<int>(n); ++m)
            table[static_cast<unsigned>(static_cast<int>(n * n + n) + m)] = factor(n, m);
    table[961] = 0.0;
    return table;
}

// ACN index n² + n + m, valid for |m| <= n; for example (2, -1) maps to 5.
unsigned acn(unsigned n, int m)
{
    return static_cast<unsigned>(static_cast<int>(n * n + n) + m);
}

// sqrt(2n + 1) from the double table up to n = 60, rounded once to T, and computed directly beyond
// that.
template <typename T>
T sqrt2n1(unsigned n)
{
    return n <= 60 ? static_cast<T>(Legendre::Sqrt2n1Table[n]) : std::sqrt(static_cast<T>(2 * n + 1));
}

template <typename T>
T sqrt2n1over2n(unsigned k)
{
    return k <= 60 ? static_cast<T>(Legendre::Sqrt2n1over2nTable[k])
                   : std::sqrt(static_cast<T>(2 * k + 1) / static_cast<T>(2 * k));
}

// Clamps x into [-1, 1] so the acos in walkColumn gets a valid argument; NaN fails both
// comparisons and is returned as it is.
template <typename T>
T clampUnit(T x)
{
    if (x > T(1))
        return T(1);
    if (x < T(-1))
        return T(-1);
    return x;
}

// Calls visit(n, value) with the fully normalised function without phase,
// sqrt((2n + 1)(2 - d(m,0))(n - m)!/(n + m)!) P(n, m, x), for n = m ... last (m >= 0).
// The single and the all-channel forms both walk here, so their values agree to the bit.
template <typename T, typename Visit>
void walkColumn(unsigned m, unsigned last, T x, Visit&& visit)
{
    if (m == 0)
    {
        // At the poles P_n(1) = 1 and P_n(-1) = (-1)^n are used exactly; for example x = -1, n = 3
        // visits -sqrt7.
        if (x == T(1) || x == T(-1))
        {
            for (unsigned n = 0; n <= last; ++n)
                visit(n, sqrt2n1<T>(n) * ((x == T(1) || n % 2 == 0) ? T(1) : T(-1)));
            return;
        }
        const T x2 = x * x;
        const T x3 = x2 * x;
        const T x4 = x2 * x2;
        const T x5 = x4 * x;
        // Closed forms of P_0 to P_5. At x = 0.5, p[2] = 0.375 - 0.5 = -0.125, which is visited as
        // -0.125·sqrt5 ≈ -0.280.
        const T p[6] = {T(1),
                        x,
                        T(1.5) * x2 - T(0.5),
                        (T(2.5) * x2 - T(1.5)) * x,
                        (T(35) * x4 - T(30) * x2 + T(3)) / T(8),
                        (T(63) * x5 - T(70) * x3 + T(15) * x) / T(8)};
        for (unsigned n = 0; n <= last && n <= 5; ++n)
            visit(n, sqrt2n1<T>(n) * p[n]);
        // Bonnet recurrence g·P_g = (2g - 1)·x·P_(g-1) - (g - 1)·P_(g-2), seeded with P_4 and P_5,
        // so order 6 is the first computed step.
        T before = p[4], previous = p[5];
        for (unsigned g = 6; g <= last; ++g)
        {
            const T current =
                (static_cast<T>(2 * g - 1) * x * previous - static_cast<T>(g - 1) * before) / static_cast<T>(g);
            visit(g, sqrt2n1<T>(g) * current);
            before = previous;
            previous = current;
        }
        return;
    }
    // s = sin(theta) >= 0, because x is cos(theta) and acos returns a value in [0, pi].
    const T s = std::sin(std::acos(x));
    // Sectoral start: the normalised (1, 1) is sqrt3·s, and each k multiplies by s·sqrt((2k +
    // 1)/(2k)); at s = 1, m = 2 gives sqrt3·sqrt(5/4) ≈ 1.936.
    T diagonal = static_cast<T>(Constants::sqrt3) * s;
    for (unsigned k = 2; k <= m; ++k)
        diagonal *= s * sqrt2n1over2n<T>(k);
    visit(m, diagonal);
    if (last == m)
        return;
    T before = diagonal;
    // The first value off the diagonal is x·sqrt(2m + 3) times the diagonal, and it seeds the
    // recurrence together with the diagonal.
    T previous = x * sqrt2n1<T>(m + 1) * diagonal;
    visit(m + 1, previous);
    for (unsigned n = m + 2; n <= last; ++n)
    {
        const T tn1 = static_cast<T>(2 * n + 1), tnm = static_cast<T>(n - m), tnp = static_cast<T>(n + m);
        // Because n >= m + 2, the terms n - m, n + m and 2n - 3 are all at least 1, so neither
        // coefficient divides by zero.
        const T a = std::sqrt(tn1 * static_cast<T>(2 * n - 1) / (tnm * tnp));
        const T b = std::sqrt(tn1 * static_cast<T>(n + m - 1) * static_cast<T>(n - m - 1) /
                              (tnm * tnp * static_cast<T>(2 * n - 3)));
        const T current = a * x * previous - b * before;
        visit(n, current);
        before = previous;
        previous = current;
    }
}

// The Legendre normalisation that the complex harmonics of a normalisation are made from.
Normalization legendreNormalizationOf(Normalization normalization)
{
    // Only Unnormalized keeps its own Legendre functions. Every other directly computed
    // normalisation starts from SN3D values, and harmonicFactor scales them.
    return normalization == SphericalHarmonic::Unnormalized ? SphericalHarmonic::Unnormalized
                                                            : SphericalHarmonic::SN3D;
}

// K of the directly computed normalisations.
template <typename T>
T harmonicFactor(unsigned n, int m, Normalization normalization)
{
    // Unnormalized scales the phased P by its full orthonormal factor, N3D multiplies SN3D by
    // sqrt(2n + 1), and SN3D or any unlisted value uses 1.
    const unsigned a = static_cast<unsigned>(std::abs(m));
    switch (normalization)
    {
    case SphericalHarmonic::Unnormalized:
        return static_cast<T>(std::sqrt((2.0 * n + 1.0) / (4.0 * M_PI) * FactorialSumDivDiff(n, -static_cast<int>(a))));
    case SphericalHarmonic::N3D: return sqrt2n1<T>(n);
    case SphericalHarmonic::SN2D:
    case SphericalHarmonic::N2D:
    {
        if (m == 0)
            return T(1);
        // The 2D factor is 2^a·a!·sqrt(2a + 1)/sqrt((2a + 1)!). For a = 1 this is 2·1.732/2.449 ≈
        // 1.414 for N2D, and the extra 1/sqrt2 gives 1 for SN2D.
        double k = std::ldexp(factorial(a), static_cast<int>(a)) * std::sqrt(2.0 * a + 1.0) /
                   std::sqrt(factorial(2 * a + 1));
        if (normalization == SphericalHarmonic::SN2D)
            k *= 1.0 / std::sqrt(2.0);
        return static_cast<T>(k);
    }
    default: return T(1);
    }
}

// The complex harmonic from its Legendre value L (in the Legendre normalisation of the harmonic's
// normalisation).
template <typename T>
Complex<T> fromLegendre(unsigned n, int m, T legendre, T phi, Normalization normalization)
{
    // m >= 0 gives v·e^(i a phi); a negative m gives (-1)^a·v·e^(-i a phi), the conjugate carrying
    // the phase.
    const T v = harmonicFactor<T>(n, m, normalization) * legendre;
    const unsigned a = static_cast<unsigned>(std::abs(m));
    const T angle = static_cast<T>(a) * phi;
    const T c = std::cos(angle), s = std::sin(angle);
    if (m >= 0)
        return Complex<T>(v * c, v * s);
    const T signedV = a % 2 == 0 ? v : -v;
    return Complex<T>(signedV * c, -(signedV * s));
}

// The normalisation a harmonic is derived from, and the factor that derives it.
bool derivedNormalization(Normalization normalization, Normalization& base)
{
    // CICM derives from FuMa, which in turn derives from SN3D, so CICM recurses twice. The five
    // other normalisations return false and are computed directly.
    switch (normalization)
    {
    case SphericalHarmonic::RONB: base = SphericalHarmonic::Unnormalized; return true;
    case SphericalHarmonic::FuMa: base = SphericalHarmonic::SN3D; return true;
    case SphericalHarmonic::CICM: base = SphericalHarmonic::FuMa; return true;
    default: return false;
    }
}

Normalization known(Normalization normalization)
{
    // Values above the eight enumerators are treated as SN3D.
    return static_cast<unsigned>(normalization) <= 7u ? normalization : SphericalHarmonic::SN3D;
}
} // namespace

const std::array<double, 61> Legendre::Sqrt2n1Table = [] {
    std::array<double, 61> table{};
    for (unsigned n = 0; n <= 60; ++n)
        table[n] = std::sqrt(2.0 * n + 1.0);
    return table;
}();

const std::array<double, 61> Legendre::Sqrt2n1over2nTable = [] {
    std::array<double, 61> table{};
    // Entry 0 would divide by zero; it holds max and is never read, because walkColumn starts its
    // products at k = 2.
    table[0] = std::numeric_limits<double>::max();
    for (unsigned k = 1; k <= 60; ++k)
        table[k] = std::sqrt((2.0 * k + 1.0) / (2.0 * k));
    return table;
}();

const std::array<double, 962> LegendreNormalizationHelper::unnormalized_ = makeFactorTable(unnormalizedFactor);
const std::array<double, 962> LegendreNormalizationHelper::sn3d_ = makeFactorTable(sn3dFactor);

template <typename T>
T Legendre::associatedLegendreNormalization(unsigned n, int m, Normalization normalization)
{
    switch (normalization)
    {
    // N3D is the walked value itself, with only a sign flip for negative odd degrees.
    case SphericalHarmonic::N3D: return (m >= 0 || std::abs(m) % 2 == 0) ? T(1) : T(-1);
    case SphericalHarmonic::SN3D:
        return static_cast<T>(n <= TableOrder ? LegendreNormalizationHelper::sn3d_[acn(n, m)] : sn3dFactor(n, m));
    default:
        return static_cast<T>(n <= TableOrder ? LegendreNormalizationHelper::unnormalized_[acn(n, m)]
                                              : unnormalizedFactor(n, m));
    }
}

template <typename T>
T Legendre::AssociatedLegendreFunctions(unsigned n, int m, T x, Normalization normalization)
{
    const unsigned a = static_cast<unsigned>(std::abs(m));
    if (a > n)
        return T(0);
    T value = T(0);
    // Walks the whole column from |m| to n and keeps the last value, so the result matches the
    // all-channel form bit for bit.
    walkColumn<T>(a, n, clampUnit(x), [&](unsigned, T v) { value = v; });
    return associatedLegendreNormalization<T>(n, m, normalization) * value;
}

template <typename T>
void Legendre::AssociatedLegendreFunctions(Vector<T>& values, unsigned order, T x, Normalization normalization)
{
    // Every one of the (order + 1)² ACN entries is written below.
    ResizeVector(values, static_cast<unsigned long>(order + 1) * (order + 1));
    x = clampUnit(x);
    for (unsigned m = 0; m <= order; ++m)
        walkColumn<T>(m, order, x, [&](unsigned n, T v) {
            const int d = static_cast<int>(m);
            values[acn(n, d)] = associatedLegendreNormalization<T>(n, d, normalization) * v;
            // Degree -m reuses the value walked for +m; only its normalisation factor differs.
            if (m != 0)
                values[acn(n, -d)] = associatedLegendreNormalization<T>(n, -d, normalization) * v;
        });
}

template <typename T>
Complex<T> SphericalHarmonic::SphericalHarmonics(unsigned n, int m, T theta, T phi, Normalization normalization)
{
    if (static_cast<unsigned>(std::abs(m)) > n)
        return Complex<T>(T(0), T(0));
    Normalization base;
    // Builds the base harmonic (CICM recurses through FuMa to SN3D) and scales it by the
    // conversion factor.
    if (derivedNormalization(normalization, base))
    {
        const T c = SphericalHarmonicsNormalizationConversion::GetConversionFactor<T>(n, m, base, normalization);
        const Complex<T> h = SphericalHarmonics<T>(n, m, theta, phi, base);
        return Complex<T>(c * h.re, c * h.im);
    }
    // Evaluates at |m|; fromLegendre applies the phase and conjugation that a negative degree
    // needs.
    const T legendre = Legendre::AssociatedLegendreFunctions<T>(n, std::abs(m), std::cos(theta),
                                                                legendreNormalizationOf(normalization));
    return fromLegendre<T>(n, m, legendre, phi, normalization);
}

template <typename T>
void SphericalHarmonic::SphericalHarmonics(Vector<Complex<T>>& harmonics, Vector<T>& legendre, unsigned order,
                                           T theta, T phi, Normalization normalization)
{
    Normalization base;
    if (derivedNormalization(normalization, base))
    {
        SphericalHarmonics<T>(harmonics, legendre, order, theta, phi, base);
        for (unsigned n = 0; n <= order; ++n)
            for (int m = -static_cast<int>(n); m <= static_cast<int>(n); ++m)
            {
                const T c =
                    SphericalHarmonicsNormalizationConversion::GetConversionFactor<T>(n, m, base, normalization);
                Complex<T>& h = harmonics[acn(n, m)];
                h = Complex<T>(c * h.re, c * h.im);
            }
        return;
    }
    // Only the m >= 0 entries of legendre are read below; fromLegendre derives the negative
    // degrees from them.
    Legendre::AssociatedLegendreFunctions<T>(legendre, order, std::cos(theta), legendreNormalizationOf(normalization));
    ResizeVector(harmonics, legendre.size());
    for (unsigned n = 0; n <= order; ++n)
        for (int m = -static_cast<int>(n); m <= static_cast<int>(n); ++m)
            harmonics[acn(n, m)] = fromLegendre<T>(n, m, legendre[acn(n, std::abs(m))], phi, normalization);
}

template <typename T>
void SphericalHarmonic::SphericalHarmonicsBasis(Vector<Complex<T>>& harmonics, unsigned order, T theta, T phi,
                                                Normalization normalization)
{
    // The Legendre scratch is a local vector, so it is allocated again at every call.
    Vector<T> legendre;
    SphericalHarmonics<T>(harmonics, legendre, order, theta, phi, normalization);
}

void RealSphericalHarmonic::GetDirection(const CartesianVector& p, float& theta, float& phi)
{
    // The angles are computed in float even for double results, so double harmonics of a position
    // carry single-precision angles.
    const float distance = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    phi = std::atan2(p.y, p.x);
    theta = static_cast<float>(M_PI / 2) - Angles::ElevationOf(p.z, distance);
}

namespace
{
template <typename T>
T realPart(int m, const Complex<T>& h)
{
    // fromLegendre gives m < 0 an imaginary part of -(-1)^|m|·v·sin(|m|phi). Negating it for even
    // |m| yields v·sin(|m|phi) in every case; for example, m = -1 already has +v·sin(phi).
    if (m >= 0)
        return h.re;
    return std::abs(m) % 2 == 1 ? h.im : -h.im;
}
} // namespace

template <typename T>
T RealSphericalHarmonic::RealSphericalHarmonics(unsigned n, int m, const CartesianVector& position,
                                                Normalization normalization)
{
    float theta, phi;
    GetDirection(position, theta, phi);
    return realPart(m, SphericalHarmonic::SphericalHarmonics<T>(n, m, static_cast<T>(theta), static_cast<T>(phi),
                                                               normalization));
}

template <typename T>
void RealSphericalHarmonic::RealSphericalHarmonics(Vector<T>& harmonics, Vector<Complex<T>>& complexScratch,
                                                   unsigned order, T theta, T phi, Normalization normalization)
{
    // The output list serves as the Legendre scratch space before it receives the harmonics.
    SphericalHarmonic::SphericalHarmonics<T>(complexScratch, harmonics, order, theta, phi, normalization);
    // Runs only after SphericalHarmonics has finished reading harmonics as Legendre scratch; each
    // entry is then overwritten with its real harmonic.
    ResizeVector(harmonics, complexScratch.size());
    for (unsigned n = 0; n <= order; ++n)
        for (int m = -static_cast<int>(n); m <= static_cast<int>(n); ++m)
            harmonics[acn(n, m)] = realPart(m, complexScratch[acn(n, m)]);
}

template <typename T>
T SphericalHarmonicsNormalizationConversion::GetConversionFactor(unsigned n, int m, Normalization from,
                                                                 Normalization to)
{
    using S = SphericalHarmonic;
    from = known(from);
    to = known(to);
    const unsigned a = static_cast<unsigned>(std::abs(m));
    const T sqrt2 = static_cast<T>(Constants::sqrt2);
    auto factor = [](unsigned n_, int m_, Normalization f, Normalization t) {
        return GetConversionFactor<T>(n_, m_, f, t);
    };
    // Keeps a zero factor (FuMa above order 3, SN2D off the sectoral channels) at zero instead of
    // dividing by it.
    auto inverseOrZero = [](T c) { return c == T(0) ? T(0) : T(1) / c; };

    if (from == to)
        return T(1);
    if (from == S::SN3D && to == S::CICM)
        return factor(n, m, S::SN3D, S::FuMa) * factor(n, m, S::FuMa, S::CICM);
    if (from == S::CICM && to == S::SN3D)
        return factor(n, m, S::CICM, S::FuMa) * factor(n, m, S::FuMa, S::SN3D);
    // (0, 0) is scaled by 2/sqrt2 = sqrt2, and every other channel by (-1)^n of its order.
    if (from == S::FuMa && to == S::CICM)
        return (n == 0 && m == 0) ? T(2) / sqrt2 : static_cast<T>(parity(n));
    if (from == S::CICM && to == S::FuMa)
        return (n == 0 && m == 0) ? sqrt2 / T(2) : static_cast<T>(parity(n));
    if (from == S::N3D && to == S::SN3D)
        return T(1) / std::sqrt(static_cast<T>(2 * n + 1));
    if (from == S::SN3D && to == S::N3D)
        return T(1) / factor(n, m, S::N3D, S::SN3D);
    if (from == S::FuMa && to == S::SN3D)
    {
        // Factors per channel up to order 3, for example (3, ±1) → sqrt(32/45) ≈ 0.843; higher
        // orders give 0.
        switch (n)
        {
        case 0: return sqrt2;
        case 1: return T(1);
        case 2: return m == 0 ? T(1) : static_cast<T>(Constants::sqrt3) / T(2);
        case 3:
            if (a == 0)
                return T(1);
            if (a == 1)
                return std::sqrt(T(32) / T(45));
            if (a == 2)
                return std::sqrt(T(5)) / T(3);
            return std::sqrt(T(5) / T(8));
        default: return T(0);
        }
    }
    if (from == S::SN3D && to == S::FuMa)
        return n > 3 ? T(0) : T(1) / factor(n, m, S::FuMa, S::SN3D);
    if (from == S::Unnormalized && to == S::RONB)
        return m != 0 ? sqrt2 : T(1);
    if (from == S::RONB && to == S::Unnormalized)
        return m != 0 ? static_cast<T>(Constants::one_over_sqrt2) : T(1);
    if (from == S::Unnormalized && to == S::SN3D)
    {
        const T root = std::sqrt(static_cast<T>(2 * n + 1));
        if (m == 0)
            return static_cast<T>(Constants::sqrtfourpi) / root;
        return static_cast<T>(parity(a)) * static_cast<T>(Constants::sqrteightpi) / root;
    }
    if (from == S::SN3D && to == S::Unnormalized)
        return T(1) / factor(n, m, S::Unnormalized, S::SN3D);
    if (from == S::SN2D && to == S::N2D)
        return m != 0 ? sqrt2 : T(1);
    if (from == S::N2D && to == S::SN2D)
        return T(1) / factor(n, m, S::SN2D, S::N2D);
    if (from == S::N2D && to == S::N3D)
        return inverseOrZero(factor(n, m, S::N3D, S::N2D));
    if (from == S::SN3D && to == S::SN2D)
    {
        // Only (0, 0) and the sectoral channels |m| = n are nonzero. n = 1 gives 1, and n = 2
        // gives sqrt(2!²·2³/4!) = sqrt(32/24) ≈ 1.155.
        if (n == 0)
            return T(1);
        if (a != n)
            return T(0);
        const double f = factorial(n);
        return static_cast<T>(std::sqrt(f * f * std::ldexp(1.0, static_cast<int>(2 * n - 1)) / factorial(2 * n)));
    }
    if ((from == S::SN2D || from == S::N2D) && to == S::SN3D)
        return inverseOrZero(factor(n, m, S::SN3D, from));
    if (from == S::SN3D && to == S::N2D)
        return factor(n, m, S::SN3D, S::SN2D) * factor(n, m, S::SN2D, S::N2D);
    if (from == S::SN3D && to == S::RONB)
        return factor(n, m, S::SN3D, S::Unnormalized) * factor(n, m, S::Unnormalized, S::RONB);
    if (from == S::RONB && to == S::SN3D)
        return factor(n, m, S::RONB, S::Unnormalized) * factor(n, m, S::Unnormalized, S::SN3D);
    // Any other pair goes through SN3D. Every pair with SN3D on one side is handled above, so the
    // recursion ends.
    return factor(n, m, from, S::SN3D) * factor(n, m, S::SN3D, to);
}

// The templates are defined in this file, so only these instantiations link;
// SphericalHarmonicsBasis exists only for float.
template float Legendre::AssociatedLegendreFunctions<float>(unsigned, int, float, Normalization);
template double Legendre::AssociatedLegendreFunctions<double>(unsigned, int, double, Normalization);
template void Legendre::AssociatedLegendreFunctions<float>(Vector<float>&, unsigned, float, Normalization);
template void Legendre::AssociatedLegendreFunctions<double>(Vector<double>&, unsigned, double, Normalization);
template float Legendre::associatedLegendreNormalization<float>(unsigned, int, Normalization);
template double Legendre::associatedLegendreNormalization<double>(unsigned, int, Normalization);
template Complex<float> SphericalHarmonic::SphericalHarmonics<float>(unsigned, int, float, float, Normalization);
template Complex<double> SphericalHarmonic::SphericalHarmonics<double>(unsigned, int, double, double, Normalization);
template void SphericalHarmonic::SphericalHarmonics<float>(Vector<Complex<float>>&, Vector<float>&, unsigned, float,
                                                           float, Normalization);
template void SphericalHarmonic::SphericalHarmonics<double>(Vector<Complex<double>>&, Vector<double>&, unsigned,
                                                            double, double, Normalization);
template void SphericalHarmonic::SphericalHarmonicsBasis<float>(Vector<Complex<float>>&, unsigned, float, float,
                                                                Normalization);
template float RealSphericalHarmonic::RealSphericalHarmonics<float>(unsigned, int, const CartesianVector&,
                                                                    Normalization);
template double RealSphericalHarmonic::RealSphericalHarmonics<double>(unsigned, int, const CartesianVector&,
                                                                      Normalization);
template void RealSphericalHarmonic::RealSphericalHarmonics<float>(Vector<float>&, Vector<Complex<float>>&, unsigned,
                                                                   float, float, Normalization);
template void RealSphericalHarmonic::RealSphericalHarmonics<double>(Vector<double>&, Vector<Complex<double>>&,
                                                                    unsigned, double, double, Normalization);
template float SphericalHarmonicsNormalizationConversion::GetConversionFactor<float>(unsigned, int, Normalization,
                                                                                    Normalization);
template double SphericalHarmonicsNormalizationConversion::GetConversionFactor<double>(unsigned, int, Normalization,
                                                                                      Normalization);

} // namespace velomdsp
