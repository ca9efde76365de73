#pragma once

#include <cstddef>

#include "sofa/SOFAPositionObject.h"

namespace sofa
{

/// The listener variables of a SOFA file: ListenerPosition, ListenerUp, ListenerView.
class Listener : public PositionObject
{
public:
    Listener(const netCDF::NcVar& position, const netCDF::NcVar& up, const netCDF::NcVar& view);

    /// The up variable exists and is a valid vector.
    bool HasListenerUp() const;
    /// The view variable exists with a valid Type and Units.
    bool HasListenerView() const;
    bool ListenerPositionHasDimensions(std::size_t d1, std::size_t d2) const;
    bool ListenerUpHasDimensions(std::size_t d1, std::size_t d2) const;
    bool ListenerViewHasDimensions(std::size_t d1, std::size_t d2) const;
};

} // namespace sofa
