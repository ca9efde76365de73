#pragma once

#include "geometry/VelomDspCartesianVector.h"

namespace velomdsp
{

/// The spherical form of a point: azimuth and elevation in radians, distance in metres.
/// The azimuth is mathematical: 0 along +x (the right), growing towards +y (the front).
/// The elevation is 0 in the horizontal plane and +pi/2 straight up.
class SphericalVector
{
public:
    SphericalVector() : azimuth(0.0f), distance(0.0f), elevation(0.0f) {}
    SphericalVector(float azimuth_, float distance_, float elevation_)
        : azimuth(azimuth_), distance(distance_), elevation(elevation_)
    {
    }
    explicit SphericalVector(const CartesianVector& point) { *this = point; }

    /// distance = |p|, elevation = asin(z / |p|) (0 at the origin), azimuth = atan2(y, x).
    SphericalVector& operator=(const CartesianVector& point);

    /// d cos(e) cos(a), d cos(e) sin(a), d sin(e).
    CartesianVector ToCartesian() const;

    float azimuth;
    float distance;
    float elevation;
};

/// How a user-facing azimuth turns: navigational (0 front, +90 right) or left-positive
/// (0 front, +90 left).
enum class AzimuthSense
{
    Navigational = 0,
    LeftPositive = 1
};

/// The point of an azimuth and an elevation in degrees and a distance in metres.
/// Angles of any size are brought into range by floating remainders; an elevation beyond a pole
/// continues over it and a negative distance points the opposite way, so the result is always
/// d (cos e cos a, cos e sin a, sin e) of the given values (a the mathematical azimuth).
CartesianVector Aed2Cartesian(float azimuth, float elevation, float distance,
                              AzimuthSense sense = AzimuthSense::Navigational);

namespace Angles
{
/// x wrapped into [-180, 180) by an exact floating remainder; NaN for a non-finite x.
float WrapDegrees(float x);
/// asin(z / distance) with the ratio clamped into [-1, 1]; 0 when the distance is 0.
float ElevationOf(float z, float distance);
constexpr float DegreesToRadians = 0.017453292519943295f;
constexpr float RadiansToDegrees = 57.29577951308232f;
} // namespace Angles

} // namespace velomdsp
