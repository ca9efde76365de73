#pragma once

#include <algorithm>
#include <cmath>

#include "geometry/VelomDspCartesianVector.h"
#include "hrtf/AurnHrtf.h"

namespace Aurn
{

/// The checks every set loader makes before it takes a set: a damaged file must not bring in a
/// NaN or an infinity, which the nearest-point search and the filters would carry on without
/// complaint (a NaN point can be "nearest" to every direction, a NaN coefficient silences or
/// blows up a filter for good).

inline bool IsFinite(const velomdsp::CartesianVector& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

template <typename Values> bool AllFinite(const Values& values)
{
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

/// Position, interaural time difference and every coefficient.
inline bool IsFinite(const HrtfPoint& point)
{
    return IsFinite(point.position) && std::isfinite(point.itd) && AllFinite(point.coefficients);
}

} // namespace Aurn
