/*
 * Converts between Cartesian points and spherical coordinates. SphericalVector keeps radians, with
 * azimuth measured from +x towards +y. Aed2Cartesian takes azimuth and elevation in degrees and
 * first folds elevations past a pole and negative distances, then wraps the angles. Both rely on
 * the shared Angles helpers.
 */
#include "geometry/VelomDspSphericalVector.h"

#include <cmath>

namespace velomdsp
{

SphericalVector& SphericalVector::operator=(const CartesianVector& point)
{
    distance = std::sqrt(point.x * point.x + point.y * point.y + point.z * point.z);
    elevation = Angles::ElevationOf(point.z, distance);
    azimuth = std::atan2(point.y, point.x);
    return *this;
}

CartesianVector SphericalVector::ToCartesian() const
{
    const float horizontal = distance * std::cos(elevation);
    return CartesianVector(horizontal * std::cos(azimuth), horizontal * std::sin(azimuth),
                           distance * std::sin(elevation));
}

namespace Angles
{
float WrapDegrees(float x)
{
    // fmod is exact; the corrections below are exact too (Sterbenz), so no rounding creeps in.
    float r = std::fmod(x, 360.0f);
    // Maps the angle into [-180, 180). fmod keeps the sign of x, so r lies in (-360, 360) and one
    // correction is enough: 540 gives 180 and then -180, and -190 gives 170.
    if (r >= 180.0f)
        r -= 360.0f;
    else if (r < -180.0f)
        r += 360.0f;
    return r;
}

float ElevationOf(float z, float distance)
{
    if (distance == 0.0f)
        return 0.0f;
    float ratio = z / distance;
    // Rounding can push z / distance slightly past ±1, where asin would return NaN; the origin
    // gets elevation 0.
    if (ratio > 1.0f)
        ratio = 1.0f;
    else if (ratio < -1.0f)
        ratio = -1.0f;
    return std::asin(ratio);
}
} // namespace Angles

CartesianVector Aed2Cartesian(float azimuth, float elevation, float distance, AzimuthSense sense)
{
    // Navigational azimuth 0 (front) becomes 90 degrees from +x and +90 (right) becomes 0, so
    // front is +y and right is +x. Left-positive azimuths turn the other way.
    float a = Angles::WrapDegrees(sense == AzimuthSense::LeftPositive ? 90.0f + azimuth : 90.0f - azimuth);
    float e = Angles::WrapDegrees(elevation);
    // An elevation past a pole is folded back: 120 becomes 60, seen from the opposite azimuth.
    if (e > 90.0f)
    {
        e = 180.0f - e;
        a += 180.0f;
    }
    else if (e < -90.0f)
    {
        e = -180.0f - e;
        a += 180.0f;
    }
    float d = distance;
    // A negative distance points the opposite way: azimuth 0, elevation 0, distance -2 gives a =
    // 270, which wraps to -90, so the point is (0, -2, 0).
    if (d < 0.0f)
    {
        d = -d;
        e = -e;
        a += 180.0f;
    }
    a = Angles::WrapDegrees(a) * Angles::DegreesToRadians;
    e *= Angles::DegreesToRadians;
    const float horizontal = d * std::cos(e);
    return CartesianVector(horizontal * std::cos(a), horizontal * std::sin(a), d * std::sin(e));
}

} // namespace velomdsp
