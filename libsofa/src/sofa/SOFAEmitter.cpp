/*
 * Wraps the three emitter variables in a PositionObject and exposes, under emitter names, its up
 * and view presence tests and the dimension test of each variable. Every method forwards to the
 * base state without logic of its own.
 */
#include "sofa/SOFAEmitter.h"

namespace sofa
{

Emitter::Emitter(const netCDF::NcVar& position_, const netCDF::NcVar& up_, const netCDF::NcVar& view_)
    : PositionObject(position_, up_, view_)
{
}

bool Emitter::HasEmitterUpVariable() const
{
    return hasUp();
}

bool Emitter::HasEmitterViewVariable() const
{
    return hasView();
}

bool Emitter::EmitterPositionHasDimensions(std::size_t d1, std::size_t d2, std::size_t d3) const
{
    // File::checkEmitterVariables calls this with (E, 3, 1) and then (E, 3, M), so either shape
    // passes.
    return position.HasDimensions(d1, d2, d3);
}

bool Emitter::EmitterUpHasDimensions(std::size_t d1, std::size_t d2, std::size_t d3) const
{
    return up.HasDimensions(d1, d2, d3);
}

bool Emitter::EmitterViewHasDimensions(std::size_t d1, std::size_t d2, std::size_t d3) const
{
    return view.HasDimensions(d1, d2, d3);
}

} // namespace sofa
