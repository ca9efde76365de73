#pragma once

#include <ncVar.h>

#include "sofa/SOFAPositionVariable.h"

namespace sofa
{

/// What the listener, the sources, the receivers and the emitters share: a position, an
/// optional up and an optional view variable, judged together. The four object classes give
/// these operations their own names.
class PositionObject
{
public:
    PositionObject(const netCDF::NcVar& position, const netCDF::NcVar& up, const netCDF::NcVar& view);

    /// A valid position with Type and Units; when an up variable exists, a valid up vector and
    /// a view variable with valid Type and Units.
    bool IsValid() const;

protected:
    bool hasUp() const;
    bool hasView() const;

    PositionVariable position;
    PositionVariable up;
    PositionVariable view;
    bool upPresent;
    bool viewPresent;
};

} // namespace sofa
