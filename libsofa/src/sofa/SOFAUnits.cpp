/*
 * Recognises unit texts by lower-casing the whole text and looking it up in one table built on
 * first use, and names each unit type by its canonical text. GetType, IsValid and IsFrequencyUnit
 * all go through that same lookup, so spaces and separators must match a table entry exactly, and
 * only letter case is forgiven.
 */
#include "sofa/SOFAUnits.h"

#include <map>

#include "sofa/SOFANcUtils.h"

namespace sofa
{

namespace
{
// Every accepted text, lower case; built once, on first use.
const std::map<std::string, Units::Type>& unitMap()
{
    static const std::map<std::string, Units::Type> map = [] {
        std::map<std::string, Units::Type> m;
        // Each of the four metre spellings gives the plain and cubic forms, plus 2 degree
        // spellings times 3 separators, which is 6 spherical forms, 24 in all. Both degree words
        // and both separators repeat the same choice, so "degree, degrees, metre" is absent.
        for (const char* metre : {"metre", "metres", "meter", "meters"})
        {
            m[metre] = Units::kMeter;
            m[std::string("cubic ") + metre] = Units::kCubicMeter;
            for (const char* degree : {"degree", "degrees"})
            {
                for (const char* separator : {", ", ",", " "})
                    m[std::string(degree) + separator + degree + separator + metre] = Units::kSphericalUnits;
            }
        }
        m["hertz"] = Units::kHertz;
        m["samples"] = Units::kSamples;
        m["kelvin"] = Units::kKelvin;
        m["degree kelvin"] = Units::kKelvin;
        m["degrees kelvin"] = Units::kKelvin;
        return m;
    }();
    return map;
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
    {
        // Only ASCII capitals are changed; every other byte passes through as it is.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}
} // namespace

std::string Units::GetName(int type)
{
    switch (type)
    {
    case kMeter:
        return "metre";
    case kCubicMeter:
        return "cubic metre";
    case kHertz:
        return "hertz";
    case kSamples:
        return "samples";
    case kSphericalUnits:
        return "degree, degree, metre";
    case kKelvin:
        return "kelvin";
    default:
        return std::string();
    }
}

Units::Type Units::GetType(const std::string& text)
{
    const auto& map = unitMap();
    const auto found = map.find(lowerCase(text));
    return found == map.end() ? kNumUnitsTypes : found->second;
}

bool Units::IsValid(const std::string& text)
{
    return unitMap().count(lowerCase(text)) != 0;
}

bool Units::IsValid(const netCDF::NcAtt& attribute)
{
    if (!NcUtils::IsText(attribute))
        return false;
    return IsValid(NcUtils::GetText(attribute));
}

bool Units::IsFrequencyUnit(const std::string& text)
{
    return GetType(text) == kHertz;
}

} // namespace sofa
