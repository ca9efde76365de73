#pragma once

#include <string>

#include <ncAtt.h>
#include <ncVar.h>
#include <ncVarAtt.h>

namespace sofa
{

/// Attribute lookups that answer absence without netCDF's own exception, and the one reading
/// of an attribute as text used everywhere in this interface.
class NcUtils
{
public:
    /// The attribute of that name of the variable; a null attribute when the variable is null
    /// or has no such attribute. Names compare byte for byte.
    static netCDF::NcVarAtt GetAttribute(const netCDF::NcVar& var, const std::string& name);

    /// True when the attribute is not null and holds text: of type NC_CHAR, or a single
    /// NC_STRING value (as some writers store SOFA texts).
    static bool IsText(const netCDF::NcAtt& attribute);
    /// The text of an attribute for which IsText holds; the empty text otherwise.
    static std::string GetText(const netCDF::NcAtt& attribute);
};

} // namespace sofa
