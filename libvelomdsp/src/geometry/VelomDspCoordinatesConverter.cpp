/*
 * Converts groups of floats in one of several coordinate formats into Cartesian points. The
 * formats table, indexed by a format's integer value, gives its name and value count, and a map
 * built on first use turns names back into formats. Absolute formats replace the point, while
 * increment and single-component formats edit it; the spherical formats edit it through its
 * current spherical form. The array overloads cut the values into equal groups, one group per
 * point.
 */
#include "geometry/VelomDspCoordinatesConverter.h"

#include <cmath>
#include <map>

#include "geometry/VelomDspSphericalVector.h"

namespace velomdsp
{

namespace
{
struct FormatEntry
{
    const char* name;
    unsigned count;
};

// The order must follow the CoordinatesFormat enumerators, since a format's integer value indexes
// this table.
constexpr FormatEntry formats[] = {
    {"xyz", 3},  {"xy", 2},     {"x++", 1},  {"y++", 1},    {"z++", 1},  {"ade", 3},    {"aed", 3},  {"ae", 2},
    {"ad", 2},   {"az", 1},     {"azim", 1}, {"azim++", 1}, {"elev", 1}, {"elev++", 1}, {"dist", 1}, {"dist++", 1},
    {"dist*=", 1}, {"aurn3", 3}, {"wfs", 2},  {"x", 1},      {"y", 1},    {"z", 1},      {"none", 0}};

constexpr int numFormats = sizeof(formats) / sizeof(formats[0]);

// The names of the formats "xyz" to "z", complete before the first lookup returns.
const std::map<String, CoordinatesConverter::CoordinatesFormat>& coordinatesFormatMap()
{
    // A function-local static is initialised once, even with concurrent first calls. Only indices
    // below None enter the map.
    static const std::map<String, CoordinatesConverter::CoordinatesFormat> map = [] {
        std::map<String, CoordinatesConverter::CoordinatesFormat> m;
        for (int i = 0; i < CoordinatesConverter::None; ++i)
            m[String(formats[i].name)] = static_cast<CoordinatesConverter::CoordinatesFormat>(i);
        return m;
    }();
    return map;
}

// Floor for distances set by the distance formats, which keeps the point away from the origin,
// where its spherical angles would be undefined.
constexpr float MinimumDistance = 0.00001f;

// The elevation folded into [-90, 90]: wrapped, then reflected over the pole it passed.
float foldElevation(float degrees)
{
    float e = Angles::WrapDegrees(degrees);
    // Example: a wrapped 100 becomes 80, and -120 becomes -60.
    if (e > 90.0f)
        e = 180.0f - e;
    else if (e < -90.0f)
        e = -180.0f - e;
    return e;
}

CartesianVector fromSpherical(float r, float azimuth, float elevation)
{
    return SphericalVector(azimuth, r, elevation).ToCartesian();
}

float distanceFloor(float r)
{
    // A NaN, and any distance below the floor, negatives included, becomes the floor.
    if (std::isnan(r))
        return MinimumDistance;
    return r < MinimumDistance ? MinimumDistance : r;
}
} // namespace

String CoordinatesConverter::GetCoordinatesFormatName(CoordinatesFormat format)
{
    const int i = static_cast<int>(format);
    if (i < 0 || i >= numFormats)
        return String();
    return String(formats[i].name);
}

CoordinatesConverter::CoordinatesFormat CoordinatesConverter::GetCoordinatesFormat(const String& name)
{
    const auto& map = coordinatesFormatMap();
    const auto found = map.find(name);
    // An unknown name gives Aed; IsValidCoordinatesFormat tells the two cases apart.
    return found == map.end() ? Aed : found->second;
}

bool CoordinatesConverter::IsValidCoordinatesFormat(const String& name)
{
    return coordinatesFormatMap().count(name) != 0;
}

unsigned CoordinatesConverter::GetNumberOfValues(CoordinatesFormat format)
{
    const int i = static_cast<int>(format);
    if (i < 0 || i >= numFormats)
        return 0;
    return formats[i].count;
}

bool CoordinatesConverter::Float2Coordinates(CartesianVector& point, CoordinatesFormat format, const float* v,
                                             unsigned n)
{
    const unsigned count = GetNumberOfValues(format);
    // None and out-of-range formats have a count of 0 and fail here; values beyond the count are
    // ignored.
    if (count == 0 || n < count)
        return false;
    // A distance that is not a number is floored below; every other value must be finite.
    const bool nanDistanceAllowed = format == Dist || format == DistIncrement || format == DistMultiply;
    for (unsigned i = 0; i < count; ++i)
        if (!std::isfinite(v[i]) && !(nanDistanceAllowed && std::isnan(v[i])))
            return false;

    // Taken before the switch, so the increment and spherical formats work from the point as it
    // was passed in.
    const SphericalVector s(point);
    switch (format)
    {
    case Xyz: point = CartesianVector(v[0], v[1], v[2]); break;
    case Xy: point = CartesianVector(v[0], v[1], 0.0f); break;
    case XIncrement: point.x += v[0]; break;
    case YIncrement: point.y += v[0]; break;
    case ZIncrement: point.z += v[0]; break;
    // Ade lists the distance before the elevation, so the last two values are swapped.
    case Ade: point = Aed2Cartesian(v[0], v[2], v[1]); break;
    case Aed: point = Aed2Cartesian(v[0], v[1], v[2]); break;
    // Ae and Az fix the distance at 1; Ad and Az fix the elevation at 0.
    case Ae: point = Aed2Cartesian(v[0], v[1], 1.0f); break;
    case Ad: point = Aed2Cartesian(v[0], 0.0f, v[1]); break;
    case Az: point = Aed2Cartesian(v[0], 0.0f, 1.0f); break;
    case Aurn3: point = Aed2Cartesian(v[0], v[2], v[1], AzimuthSense::LeftPositive); break;
    case Wfs: point = Aed2Cartesian(v[0], 0.0f, v[1], AzimuthSense::LeftPositive); break;
    case X: point.x = v[0]; break;
    case Y: point.y = v[0]; break;
    case Z: point.z = v[0]; break;
    case Azim:
        point = fromSpherical(s.distance, Angles::WrapDegrees(90.0f - v[0]) * Angles::DegreesToRadians, s.elevation);
        break;
    case AzimIncrement:
        // The increment, in degrees, is subtracted from the current azimuth in radians.
        point = fromSpherical(s.distance, s.azimuth - v[0] * Angles::DegreesToRadians, s.elevation);
        break;
    case Elev: point = fromSpherical(s.distance, s.azimuth, foldElevation(v[0]) * Angles::DegreesToRadians); break;
    case ElevIncrement:
        point = fromSpherical(s.distance, s.azimuth, s.elevation + foldElevation(v[0]) * Angles::DegreesToRadians);
        break;
    // The absolute value is used, so -2 gives a distance of 2.
    case Dist: point = fromSpherical(distanceFloor(std::fabs(v[0])), s.azimuth, s.elevation); break;
    // Example: a distance of 0.5 plus -1 gives -0.5, which is floored to 0.00001.
    case DistIncrement: point = fromSpherical(distanceFloor(s.distance + v[0]), s.azimuth, s.elevation); break;
    case DistMultiply: point = fromSpherical(distanceFloor(s.distance * v[0]), s.azimuth, s.elevation); break;
    case None: return false;
    }
    return true;
}

bool CoordinatesConverter::Float2Coordinates(CartesianVector& point, CoordinatesFormat format,
                                             const Vector<float>& values)
{
    if (values.empty())
        return false;
    return Float2Coordinates(point, format, values.data(), static_cast<unsigned>(values.size()));
}

bool CoordinatesConverter::Float2Coordinates(CartesianArray& points, CoordinatesFormat format, const float* values,
                                             unsigned n)
{
    const unsigned count = GetNumberOfValues(format);
    // Every point needs a full group: 7 floats in Xyz fail, while 6 give 2 points.
    if (count == 0 || n % count != 0)
        return false;
    const unsigned numPoints = n / count;
    ResizeVector(points, numPoints);
    bool ok = true;
    for (unsigned i = 0; i < numPoints; ++i)
        ok = Float2Coordinates(points[i], format, values + i * count, count) && ok;
    return ok;
}

bool CoordinatesConverter::Float2Coordinates(CartesianArray& points, CoordinatesFormat format,
                                             const Vector<float>& values)
{
    if (values.empty())
        return false;
    return Float2Coordinates(points, format, values.data(), static_cast<unsigned>(values.size()));
}

} // namespace velomdsp
