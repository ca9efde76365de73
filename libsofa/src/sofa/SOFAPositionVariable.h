#pragma once

#include <cstddef>

#include <ncDim.h>
#include <ncVar.h>

#include "sofa/SOFACoordinates.h"
#include "sofa/SOFAUnits.h"

namespace sofa
{

/// One position, up or view variable of a SOFA file (a null handle when the file has none),
/// judged by its type, shape and its "Type" and "Units" attributes.
class PositionVariable
{
public:
    explicit PositionVariable(const netCDF::NcVar& variable);

    /// A double variable of two or three dimensions; with withUnits, also a valid "Type" and
    /// "Units" pair (cartesian with a metre unit, spherical with degree, degree, metre).
    bool IsValid(bool withUnits = true) const;
    /// The coordinate system of a valid "Type" attribute, else kNumCoordinatesTypes.
    Coordinates::Type GetCoordinates() const;
    /// The unit of a valid "Units" attribute, else kNumUnitsTypes.
    Units::Type GetUnits() const;
    bool HasDimensions(std::size_t d1, std::size_t d2) const;
    bool HasDimensions(std::size_t d1, std::size_t d2, std::size_t d3) const;

private:
    netCDF::NcVar variable;
};

} // namespace sofa
