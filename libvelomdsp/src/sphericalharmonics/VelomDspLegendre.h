#pragma once

#include <array>

#include "geometry/VelomDspCartesianVector.h"
#include "sphericalharmonics/VelomDspSphericalHarmonic.h"

namespace velomdsp
{

/// Associated Legendre functions of every normalisation (T = float or double). Arguments outside
/// [-1, 1] are clamped into it.
class Legendre
{
public:
    /// Entry n: sqrt(2n + 1), n = 0 ... 60.
    static const std::array<double, 61> Sqrt2n1Table;
    /// Entry k: sqrt((2k + 1) / (2k)), k = 1 ... 60; entry 0 is never read.
    static const std::array<double, 61> Sqrt2n1over2nTable;

    /// The associated Legendre function of order n and degree m at x in the normalisation; 0 when
    /// |m| > n. Unnormalized (and every normalisation without its own rule) carries the
    /// Condon-Shortley phase; SN3D and N3D do not.
    template <typename T>
    static T AssociatedLegendreFunctions(unsigned n, int m, T x, SphericalHarmonic::Normalization normalization);

    /// Every channel up to order N (entry n^2 + n + m), equal entry by entry to the single form.
    template <typename T>
    static void AssociatedLegendreFunctions(Vector<T>& values, unsigned order, T x,
                                            SphericalHarmonic::Normalization normalization);

    /// The factor F(n, m) that turns the fully normalised function without phase into the
    /// normalisation's function.
    template <typename T>
    static T associatedLegendreNormalization(unsigned n, int m, SphericalHarmonic::Normalization normalization);
};

/// F(n, m) of the Unnormalized and SN3D normalisations for n <= 30 at n^2 + n + m (last entry 0).
class LegendreNormalizationHelper
{
public:
    static const std::array<double, 962> unnormalized_;
    static const std::array<double, 962> sn3d_;
};

/// Real spherical harmonics: the real part of the complex harmonic for m >= 0, for m < 0 its
/// imaginary part with the sign that makes it sin(|m| phi) times the Legendre factor. In the
/// system's axes (1, -1) is largest at the front and (1, 1) at the right.
class RealSphericalHarmonic
{
public:
    /// The real harmonic at the direction of the position (the origin counts as the right).
    template <typename T>
    static T RealSphericalHarmonics(unsigned n, int m, const CartesianVector& position,
                                    SphericalHarmonic::Normalization normalization);

    /// Every channel up to order N at colatitude theta and azimuth phi; complexScratch receives the
    /// complex harmonics.
    template <typename T>
    static void RealSphericalHarmonics(Vector<T>& harmonics, Vector<Complex<T>>& complexScratch, unsigned order,
                                       T theta, T phi, SphericalHarmonic::Normalization normalization);

    /// The colatitude and azimuth of a position in single precision: phi = atan2(y, x),
    /// theta = pi/2 - asin(z / |p|) (pi/2 at the origin).
    static void GetDirection(const CartesianVector& position, float& theta, float& phi);
};

/// Factors between normalisations.
class SphericalHarmonicsNormalizationConversion
{
public:
    /// c such that the harmonic (n, m) in the normalisation from, times c, is the harmonic in the
    /// normalisation to. FuMa (and CICM) stop at order 3: 0 beyond. Values outside the
    /// enumeration count as SN3D.
    template <typename T>
    static T GetConversionFactor(unsigned n, int m, SphericalHarmonic::Normalization from,
                                 SphericalHarmonic::Normalization to);
};

} // namespace velomdsp
