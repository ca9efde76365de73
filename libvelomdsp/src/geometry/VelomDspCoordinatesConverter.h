#pragma once

#include "geometry/VelomDspCartesianArray.h"
#include "math/VelomDspVector.h"
#include "text/VelomDspString.h"

namespace velomdsp
{

/// The coordinate formats of position messages, applied to a point or to a list of points.
/// Some formats set a point from scratch, others change one coordinate of the point already there
/// (azimuth, elevation, distance or one cartesian component). Azimuths are navigational (0 front,
/// +90 right) except in "aurn3" and "wfs" (+90 left); angles in degrees, distances in metres.
class CoordinatesConverter
{
public:
    enum CoordinatesFormat : int
    {
        Xyz = 0,        // "xyz": x, y, z
        Xy = 1,         // "xy": x, y; z = 0
        XIncrement = 2, // "x++"
        YIncrement = 3, // "y++"
        ZIncrement = 4, // "z++"
        Ade = 5,        // "ade": azimuth, distance, elevation
        Aed = 6,        // "aed": azimuth, elevation, distance
        Ae = 7,         // "ae": azimuth, elevation; distance 1
        Ad = 8,         // "ad": azimuth, distance; elevation 0
        Az = 9,         // "az": azimuth; distance 1, elevation 0
        Azim = 10,      // "azim": new azimuth
        AzimIncrement = 11,
        Elev = 12,      // "elev": new elevation, folded on the point's own side
        ElevIncrement = 13,
        Dist = 14,      // "dist": new distance |v|
        DistIncrement = 15,
        DistMultiply = 16, // "dist*="
        Aurn3 = 17,     // "aurn3": left-positive azimuth, distance, elevation
        Wfs = 18,       // "wfs": left-positive azimuth, distance; elevation 0
        X = 19,
        Y = 20,
        Z = 21,
        None = 22
    };

    /// The name of a format; an empty text outside the enumeration.
    static String GetCoordinatesFormatName(CoordinatesFormat format);
    /// The format of a name (case matters); any other name, "none" included, gives "aed".
    static CoordinatesFormat GetCoordinatesFormat(const String& name);
    /// True exactly for the names of the formats "xyz" to "z" ("none" is not valid).
    static bool IsValidCoordinatesFormat(const String& name);
    /// The number of values a format reads (0 for "none" and values outside the enumeration).
    static unsigned GetNumberOfValues(CoordinatesFormat format);

    /// Applies n values in the format to the point. False, with the point untouched, when n is
    /// below the format's count, the format is "none" or unknown, or a value it reads is not finite
    /// (except that a distance that is not a number gives the distance floor).
    static bool Float2Coordinates(CartesianVector& point, CoordinatesFormat format, const float* values, unsigned n);
    /// False for an empty list, else as above.
    static bool Float2Coordinates(CartesianVector& point, CoordinatesFormat format, const Vector<float>& values);

    /// Resizes the list to n / k points (k the format's count; points already there keep their
    /// coordinates, new ones start at the origin) and applies values i*k ... i*k + k - 1 to point i.
    /// False, with the list untouched, when k is 0 or n is not a multiple of k; otherwise true when
    /// every point's conversion succeeded. n = 0 empties the list and gives true.
    static bool Float2Coordinates(CartesianArray& points, CoordinatesFormat format, const float* values, unsigned n);
    /// False for an empty list, else as above.
    static bool Float2Coordinates(CartesianArray& points, CoordinatesFormat format, const Vector<float>& values);
};

} // namespace velomdsp
