#pragma once

#include <cstddef>

#include "sofa/SOFAPositionObject.h"

namespace sofa
{

/// The receiver variables of a SOFA file: ReceiverPosition, ReceiverUp, ReceiverView.
class Receiver : public PositionObject
{
public:
    Receiver(const netCDF::NcVar& position, const netCDF::NcVar& up, const netCDF::NcVar& view);

    /// The up variable exists and is a valid vector.
    bool HasReceiverUpVariable() const;
    /// The view variable exists with a valid Type and Units.
    bool HasReceiverViewVariable() const;
    bool ReceiverPositionHasDimensions(std::size_t d1, std::size_t d2, std::size_t d3) const;
    bool ReceiverUpHasDimensions(std::size_t d1, std::size_t d2, std::size_t d3) const;
    bool ReceiverViewHasDimensions(std::size_t d1, std::size_t d2, std::size_t d3) const;
};

} // namespace sofa
