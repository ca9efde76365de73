/*
 * Maps the coordinate-system names "cartesian" and "spherical" to the Coordinates::Type enum and
 * back, and checks that a netCDF text attribute names one of them. Lookups use a function-local
 * static map built on first use, and kNumCoordinatesTypes is the not-found result.
 */
#include "sofa/SOFACoordinates.h"

#include <map>

#include "sofa/SOFANcUtils.h"

namespace sofa
{

namespace
{
const std::map<std::string, Coordinates::Type>& coordinateMap()
{
    static const std::map<std::string, Coordinates::Type> map = {{"cartesian", Coordinates::kCartesian},
                                                                 {"spherical", Coordinates::kSpherical}};
    return map;
}
} // namespace

std::string Coordinates::GetName(int type)
{
    switch (type)
    {
    case kCartesian:
        return "cartesian";
    case kSpherical:
        return "spherical";
    default:
        return std::string();
    }
}

Coordinates::Type Coordinates::GetType(const std::string& text)
{
    const auto& map = coordinateMap();
    const auto found = map.find(text);
    // Text the map lacks, such as "Cartesian" or an empty string, yields kNumCoordinatesTypes, and
    // IsValid below treats that as failure.
    return found == map.end() ? kNumCoordinatesTypes : found->second;
}

bool Coordinates::IsValid(const netCDF::NcAtt& attribute)
{
    if (!NcUtils::IsText(attribute))
        return false;
    return GetType(NcUtils::GetText(attribute)) != kNumCoordinatesTypes;
}

} // namespace sofa
