#pragma once

#include <string>

#include <ncAtt.h>

namespace sofa
{

/// The unit names accepted in "Units" attributes (compared after lower-casing the whole text,
/// nothing trimmed).
class Units
{
public:
    enum Type
    {
        kMeter = 0,
        kCubicMeter,
        kHertz,
        kSamples,
        kSphericalUnits,
        kKelvin,
        kNumUnitsTypes
    };

    /// The canonical name ("degree, degree, metre" for kSphericalUnits); empty for kNumUnitsTypes
    /// and any other value.
    static std::string GetName(int type);
    /// The unit of the text; kNumUnitsTypes when it is none.
    static Type GetType(const std::string& text);
    static bool IsValid(const std::string& text);
    /// False for a null or non-text attribute; otherwise IsValid of its text.
    static bool IsValid(const netCDF::NcAtt& attribute);
    static bool IsFrequencyUnit(const std::string& text);
};

} // namespace sofa
