/*
 * Forwards the receiver queries to PositionObject, as the listener does. Here each dimension check
 * takes three lengths, so a two-dimensional receiver variable answers false.
 */
#include "sofa/SOFAReceiver.h"

namespace sofa
{

Receiver::Receiver(const netCDF::NcVar& position_, const netCDF::NcVar& up_, const netCDF::NcVar& view_)
    : PositionObject(position_, up_, view_)
{
}

bool Receiver::HasReceiverUpVariable() const
{
    // True only when up exists and passes IsValid without Type and Units.
    return hasUp();
}

bool Receiver::HasReceiverViewVariable() const
{
    // Unlike up, view must also carry a valid Type and Units.
    return hasView();
}

bool Receiver::ReceiverPositionHasDimensions(std::size_t d1, std::size_t d2, std::size_t d3) const
{
    return position.HasDimensions(d1, d2, d3);
}

bool Receiver::ReceiverUpHasDimensions(std::size_t d1, std::size_t d2, std::size_t d3) const
{
    return up.HasDimensions(d1, d2, d3);
}

bool Receiver::ReceiverViewHasDimensions(std::size_t d1, std::size_t d2, std::size_t d3) const
{
    return view.HasDimensions(d1, d2, d3);
}

} // namespace sofa
