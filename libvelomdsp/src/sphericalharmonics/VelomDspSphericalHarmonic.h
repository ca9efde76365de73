#pragma once

#include <map>

#include "math/VelomDspComplex.h"
#include "math/VelomDspVector.h"
#include "text/VelomDspString.h"
#include "text/VelomDspStringArray.h"

namespace velomdsp
{

/// The vocabulary of Ambisonics channels (counts, channel orderings, names, the eight
/// normalisations) and the complex spherical harmonics. All operations are static.
///
/// Angles of the harmonics: theta is the colatitude (0 straight up), phi the mathematical azimuth
/// (0 towards +x, the right, growing towards +y, the front), both in radians. Lists are in ACN
/// order: entry n^2 + n + m holds order n, degree m.
class SphericalHarmonic
{
public:
    enum Normalization : int
    {
        Unnormalized = 0,
        SN3D = 1, // Schmidt semi-normalised, 3-D
        SN2D = 2,
        N3D = 3, // fully normalised, 3-D
        N2D = 4,
        FuMa = 5, // Furse-Malham (defined up to order 3)
        RONB = 6, // real orthonormal
        CICM = 7  // HoaLibrary
    };

    /// Channel orderings. In 3-D, ACN; ordering 1 runs the degrees of order n as n, -n, n - 1, ...,
    /// 1, -1, 0. In 2-D, ACN gives channel 0 then (n, -n), (n, n) for each order n; ordering 1 swaps
    /// the two.
    enum Sorting : int
    {
        ACN = 0,
        Alternate = 1
    };
    static constexpr Sorting DefaultSorting = ACN;

    // Channel counts ---------------------------------------------------------------------------

    /// (N + 1)^2 in 3-D, 2N + 1 in 2-D, 0 in any other dimension.
    static unsigned OrderToNumberOfComponents(unsigned order, unsigned dimension);
    /// The order whose channel count is count; 0 for one channel in 2-D or 3-D; -1 for any other
    /// count or dimension.
    static int NumberOfComponentsToOrder(unsigned count, unsigned dimension);
    /// True for one channel in any dimension and for the counts of orders 1 and above in 2-D or 3-D.
    static bool IsValidNumberOfComponents(unsigned count, unsigned dimension);

    // Normalisations ----------------------------------------------------------------------------

    /// The canonical name; an empty text for a value outside the enumeration.
    static String GetNormalizationName(const Normalization& normalization);
    /// The normalisation of one of its accepted names (case matters); any other text gives SN3D.
    static Normalization GetNormalization(const String& name);
    static bool IsValidNormalizationFor2D(const Normalization& normalization);
    static bool IsValidNormalizationFor3D(const Normalization& normalization);
    /// The eight canonical names in value order.
    static void GetListOfNormalization(StringArray& names);
    static String GetListOfNormalization(const String& separator);

    // Channel order and names --------------------------------------------------------------------

    /// The order and degree of a channel; another dimension leaves both untouched.
    static void GetOrderAndDegreeFromIndex(unsigned& order, int& degree, unsigned index, unsigned dimension,
                                           Sorting sorting = DefaultSorting);
    /// "Y(" order "," degree ")", for instance Y(2,-1).
    static String GetHarmonicName(unsigned order, int degree);
    static String GetHarmonicName(unsigned index, unsigned dimension, Sorting sorting);

    // Complex harmonics (T = float or double) ----------------------------------------------------

    /// The complex harmonic of order n and degree m; (0, 0) when |m| > n. FuMa and CICM are 0
    /// above order 3.
    template <typename T>
    static Complex<T> SphericalHarmonics(unsigned n, int m, T theta, T phi, Normalization normalization);

    /// Every channel up to order N, equal entry by entry to the single form; legendre receives the
    /// associated Legendre values the harmonics were made from.
    template <typename T>
    static void SphericalHarmonics(Vector<Complex<T>>& harmonics, Vector<T>& legendre, unsigned order, T theta,
                                   T phi, Normalization normalization);

    /// The same with its own scratch list (single precision).
    template <typename T>
    static void SphericalHarmonicsBasis(Vector<Complex<T>>& harmonics, unsigned order, T theta, T phi,
                                        Normalization normalization);
};

/// The name tables of the normalisations and the pieces of harmonic names.
class SphericalHarmonicHelper
{
public:
    static const String Ystr;    // "Y("
    static const String coma;    // ","
    static const String bracket; // ")"

    /// The 25 accepted names, complete before the first lookup returns.
    static const std::map<String, SphericalHarmonic::Normalization>& normalizationTypeMap();
};

} // namespace velomdsp
