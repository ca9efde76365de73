/*
 * Gives the source's position, up and view variables their Source names: each method forwards to
 * PositionObject's hasUp or hasView, or to HasDimensions on the stored variable, and the class
 * keeps no state of its own.
 */
#include "sofa/SOFASource.h"

namespace sofa
{

Source::Source(const netCDF::NcVar& position_, const netCDF::NcVar& up_, const netCDF::NcVar& view_)
    : PositionObject(position_, up_, view_)
{
}

bool Source::HasSourceUp() const
{
    return hasUp();
}

bool Source::HasSourceView() const
{
    return hasView();
}

bool Source::SourcePositionHasDimensions(std::size_t d1, std::size_t d2) const
{
    return position.HasDimensions(d1, d2);
}

bool Source::SourceUpHasDimensions(std::size_t d1, std::size_t d2) const
{
    return up.HasDimensions(d1, d2);
}

bool Source::SourceViewHasDimensions(std::size_t d1, std::size_t d2) const
{
    return view.HasDimensions(d1, d2);
}

} // namespace sofa
