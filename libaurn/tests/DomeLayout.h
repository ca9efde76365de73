#pragma once

// A loudspeaker dome for tests and benchmarks of whole engines.

#include <algorithm>
#include <cmath>

#include "geometry/VelomDspCartesianArray.h"

namespace enginetest
{
/// A dome of n loudspeakers 2 m away: rings from the horizon up, fewer towards the top.
inline velomdsp::CartesianArray dome(unsigned int n)
{
    const float elevations[] = {0.0f, 20.0f, 40.0f, 60.0f, 75.0f, 85.0f};
    const float shares[] = {0.25f, 0.25f, 0.22f, 0.16f, 0.09f, 0.03f};
    velomdsp::CartesianArray layout(n);
    unsigned int k = 0;
    for (unsigned int ring = 0; ring < 6 && k < n; ++ring)
    {
        unsigned int count = ring == 5 ? n - k : std::max(1u, static_cast<unsigned int>(shares[ring] * n + 0.5f));
        count = std::min(count, n - k);
        const float e = elevations[ring] * 3.14159265f / 180.0f;
        for (unsigned int m = 0; m < count; ++m, ++k)
        {
            const float a = 6.2831853f * (m + 0.5f * (ring % 2)) / count;
            layout[k] = {2.0f * std::cos(e) * std::sin(a), 2.0f * std::cos(e) * std::cos(a), 2.0f * std::sin(e)};
        }
    }
    return layout;
}
} // namespace enginetest
