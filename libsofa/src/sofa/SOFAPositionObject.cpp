/*
 * Keeps the position, up and view variables and records at construction whether up and view exist.
 * This lets the checks tell an absent variable apart from an invalid one.
 */
#include "sofa/SOFAPositionObject.h"

namespace sofa
{

PositionObject::PositionObject(const netCDF::NcVar& position_, const netCDF::NcVar& up_, const netCDF::NcVar& view_)
    : position(position_), up(up_), view(view_), upPresent(!up_.isNull()), viewPresent(!view_.isNull())
{
}

bool PositionObject::IsValid() const
{
    if (!position.IsValid(true))
        return false;
    // Without an up variable, the view variable is never checked here.
    if (upPresent)
    {
        if (!up.IsValid(false))
            return false;
        // An up variable needs a view variable with a valid Type and Units.
        if (!viewPresent || !view.IsValid(true))
            return false;
    }
    return true;
}

bool PositionObject::hasUp() const
{
    return upPresent && up.IsValid(false);
}

bool PositionObject::hasView() const
{
    return viewPresent && view.IsValid(true);
}

} // namespace sofa
