#pragma once

#include <string>

#include <ncAtt.h>

namespace sofa
{

/// The coordinate-system names accepted in "Type" attributes (compared exactly).
class Coordinates
{
public:
    enum Type
    {
        kCartesian = 0,
        kSpherical,
        kNumCoordinatesTypes
    };

    /// "cartesian", "spherical", or empty.
    static std::string GetName(int type);
    static Type GetType(const std::string& text);
    /// False for a null or non-text attribute; otherwise true for exactly "cartesian" or
    /// "spherical".
    static bool IsValid(const netCDF::NcAtt& attribute);
};

} // namespace sofa
