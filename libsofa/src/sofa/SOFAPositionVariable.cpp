/*
 * Judges one variable by its type, rank, exact lengths and its Type and Units attributes, taking
 * the NetCDFLock for each check. hasLengths compares the dimension count and then each length in
 * order, so {M, 3} does not match {3, M}. IsValid, GetCoordinates and GetUnits read the attributes
 * through NcUtils. The two getters return the kNum values when an attribute is absent or invalid.
 */
#include "sofa/SOFAPositionVariable.h"

#include <netcdf.h>

#include <vector>

#include "sofa/SOFANcUtils.h"
#include "sofa/SOFANetCDFLock.h"

namespace sofa
{

namespace
{
bool hasLengths(const netCDF::NcVar& var, const std::vector<std::size_t>& lengths)
{
    if (var.isNull())
        return false;
    const NetCDFLock lock;
    if (var.getDimCount() != static_cast<int>(lengths.size()))
        return false;
    for (std::size_t i = 0; i < lengths.size(); ++i)
    {
        if (var.getDim(static_cast<int>(i)).getSize() != lengths[i])
            return false;
    }
    return true;
}
} // namespace

PositionVariable::PositionVariable(const netCDF::NcVar& variable_) : variable(variable_) {}

bool PositionVariable::IsValid(bool withUnits) const
{
    if (variable.isNull())
        return false;
    const NetCDFLock lock;
    if (variable.getType().getId() != NC_DOUBLE)
        return false;
    const int dims = variable.getDimCount();
    // Only rank 2 or 3 passes here, and the exact lengths are left to HasDimensions.
    if (dims != 2 && dims != 3)
        return false;
    // Up variables are judged this way, by type and rank only, with no Type or Units.
    if (!withUnits)
        return true;
    const netCDF::NcVarAtt type = NcUtils::GetAttribute(variable, "Type");
    // Each attribute is checked as valid before its text is mapped to an enum value.
    if (!Coordinates::IsValid(type))
        return false;
    const netCDF::NcVarAtt units = NcUtils::GetAttribute(variable, "Units");
    if (!Units::IsValid(units))
        return false;
    const Coordinates::Type coordinates = Coordinates::GetType(NcUtils::GetText(type));
    const Units::Type unit = Units::GetType(NcUtils::GetText(units));
    // A mismatched pair, such as cartesian with spherical units, fails.
    if (coordinates == Coordinates::kCartesian)
        return unit == Units::kMeter;
    return coordinates == Coordinates::kSpherical && unit == Units::kSphericalUnits;
}

Coordinates::Type PositionVariable::GetCoordinates() const
{
    const NetCDFLock lock;
    const netCDF::NcVarAtt type = NcUtils::GetAttribute(variable, "Type");
    if (!Coordinates::IsValid(type))
        return Coordinates::kNumCoordinatesTypes;
    return Coordinates::GetType(NcUtils::GetText(type));
}

Units::Type PositionVariable::GetUnits() const
{
    const NetCDFLock lock;
    const netCDF::NcVarAtt units = NcUtils::GetAttribute(variable, "Units");
    if (!Units::IsValid(units))
        return Units::kNumUnitsTypes;
    return Units::GetType(NcUtils::GetText(units));
}

bool PositionVariable::HasDimensions(std::size_t d1, std::size_t d2) const
{
    return hasLengths(variable, {d1, d2});
}

bool PositionVariable::HasDimensions(std::size_t d1, std::size_t d2, std::size_t d3) const
{
    return hasLengths(variable, {d1, d2, d3});
}

} // namespace sofa
