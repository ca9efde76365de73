/*
 * Reads netCDF attributes under the NetCDFLock and answers null or empty, not a netCDF exception,
 * when one is absent. GetText calls IsText first, so NC_CHAR arrays and single NC_STRING values
 * read as text and anything else reads as empty.
 */
#include "sofa/SOFANcUtils.h"

#include <netcdf.h>

#include <vector>

#include "sofa/SOFANetCDFLock.h"

namespace sofa
{

netCDF::NcVarAtt NcUtils::GetAttribute(const netCDF::NcVar& var, const std::string& name)
{
    if (var.isNull())
        return netCDF::NcVarAtt();
    const NetCDFLock lock;
    // Scanning the map of names keeps an absent name from reaching getAtt; the match is then
    // fetched by name.
    const std::map<std::string, netCDF::NcVarAtt> attributes = var.getAtts();
    for (const auto& entry : attributes)
    {
        if (entry.first == name)
            return var.getAtt(entry.first);
    }
    return netCDF::NcVarAtt();
}

bool NcUtils::IsText(const netCDF::NcAtt& attribute)
{
    if (attribute.isNull())
        return false;
    const NetCDFLock lock;
    const nc_type type = attribute.getType().getId();
    if (type == NC_CHAR)
        return true;
    return type == NC_STRING && attribute.getAttLength() == 1;
}

std::string NcUtils::GetText(const netCDF::NcAtt& attribute)
{
    if (!IsText(attribute))
        return std::string();
    const NetCDFLock lock;
    if (attribute.getType().getId() == NC_CHAR)
    {
        const std::size_t length = attribute.getAttLength();
        if (length == 0)
            return std::string();
        std::vector<char> text(length);
        attribute.getValues(text.data());
        // The explicit length reads a char array with no closing zero whole, and any zeros inside
        // are kept.
        return std::string(text.data(), length);
    }
    char* value = nullptr;
    attribute.getValues(&value);
    const std::string text = value != nullptr ? std::string(value) : std::string();
    // netCDF allocated the string, and it is released only after it has been copied into text.
    nc_free_string(1, &value);
    return text;
}

} // namespace sofa
