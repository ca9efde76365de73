#pragma once

#include <cstddef>

#include "sofa/SOFAPositionObject.h"

namespace sofa
{

/// The emitter variables of a SOFA file: EmitterPosition, EmitterUp, EmitterView.
class Emitter : public PositionObject
{
public:
    Emitter(const netCDF::NcVar& position, const netCDF::NcVar& up, const netCDF::NcVar& view);

    /// The up variable exists and is a valid vector.
    bool HasEmitterUpVariable() const;
    /// The view variable exists with a valid Type and Units.
    bool HasEmitterViewVariable() const;
    bool EmitterPositionHasDimensions(std::size_t d1, std::size_t d2, std::size_t d3) const;
    bool EmitterUpHasDimensions(std::size_t d1, std::size_t d2, std::size_t d3) const;
    bool EmitterViewHasDimensions(std::size_t d1, std::size_t d2, std::size_t d3) const;
};

} // namespace sofa
