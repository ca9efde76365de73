#pragma once

#include <cmath>
#include <memory>

#include "decoder/AurnTransauralFilter.h"

namespace Aurn::TransauralLoops
{

/// Magnitude above which a feedback canceller's loop value counts as running away.
constexpr float RunawayLimit = 1.0e3f;

/// True for a loop value that is not finite or above the limit in magnitude.
inline bool RunsAway(float v)
{
    return !(std::fabs(v) <= RunawayLimit);
}

/// A filter of the set's kind holding c coefficients read from p.
inline std::unique_ptr<TransauralFilter> MakeFilter(Hrtfs::FilterType type, unsigned c, const float* p)
{
    auto f = std::make_unique<TransauralFilter>(type, c);
    f->SetCoefficients(p);
    return f;
}

} // namespace Aurn::TransauralLoops
