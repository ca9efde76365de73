#pragma once

#include <cstddef>

#include "sofa/SOFAPositionObject.h"

namespace sofa
{

/// The source variables of a SOFA file: SourcePosition, SourceUp, SourceView.
class Source : public PositionObject
{
public:
    Source(const netCDF::NcVar& position, const netCDF::NcVar& up, const netCDF::NcVar& view);

    /// The up variable exists and is a valid vector.
    bool HasSourceUp() const;
    /// The view variable exists with a valid Type and Units.
    bool HasSourceView() const;
    bool SourcePositionHasDimensions(std::size_t d1, std::size_t d2) const;
    bool SourceUpHasDimensions(std::size_t d1, std::size_t d2) const;
    bool SourceViewHasDimensions(std::size_t d1, std::size_t d2) const;
};

} // namespace sofa
