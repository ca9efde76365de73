/*
 * Forwards the listener queries to PositionObject. The up and view checks go to hasUp and hasView,
 * and each dimension check asks the matching PositionVariable for exactly two lengths in order.
 */
#include "sofa/SOFAListener.h"

namespace sofa
{

Listener::Listener(const netCDF::NcVar& position_, const netCDF::NcVar& up_, const netCDF::NcVar& view_)
    : PositionObject(position_, up_, view_)
{
}

bool Listener::HasListenerUp() const
{
    return hasUp();
}

bool Listener::HasListenerView() const
{
    return hasView();
}

bool Listener::ListenerPositionHasDimensions(std::size_t d1, std::size_t d2) const
{
    // Only two lengths are tried, so a three-dimensional position answers false here.
    return position.HasDimensions(d1, d2);
}

bool Listener::ListenerUpHasDimensions(std::size_t d1, std::size_t d2) const
{
    return up.HasDimensions(d1, d2);
}

bool Listener::ListenerViewHasDimensions(std::size_t d1, std::size_t d2) const
{
    return view.HasDimensions(d1, d2);
}

} // namespace sofa
