#pragma once

#include "geometry/VelomDspCartesianArray.h"

namespace Aurn
{

/// Default loudspeaker layouts: presets for 1 to 8 loudspeakers and regular horizontal rings.
/// Every point is a horizontal unit vector (x = sin azimuth, y = cos azimuth, z = 0) given by its
/// navigation azimuth (0 front, +90 right).
class Speakers
{
public:
    // The presets, built once on first use from their mathematical angles (90 degrees minus the
    // azimuth) with single-precision cosines and sines.
    static const velomdsp::CartesianArray& mono();        // 0
    static const velomdsp::CartesianArray& stereo();      // -30, 30
    static const velomdsp::CartesianArray& lrs();         // -30, 30, 180
    static const velomdsp::CartesianArray& quadri();      // -45, 45, 135, -135
    static const velomdsp::CartesianArray& fiveDotOne();  // -30, 0, 30, 110, -110
    static const velomdsp::CartesianArray& hexa();        // -45, 45, 90, 135, -135, -90
    static const velomdsp::CartesianArray& sevenDotOne(); // -30, 0, 30, 90, 150, -150, -90
    static const velomdsp::CartesianArray& octo();        // -45, 0, 45, 90, 135, 180, -135, -90

    /// n points: none for 0, the preset of that count for 1 to 8, a regular ring beyond.
    static void GetDefaultPositions(velomdsp::CartesianArray& layout, unsigned n);
    /// n points on the horizontal unit circle, point i at navigation azimuth i x 360 / n degrees:
    /// the first at the front, the next ones clockwise seen from above.
    static void GetRegularlySpaced(velomdsp::CartesianArray& layout, unsigned n);
    /// The same ring as 3n floats x, y, z into storage that holds them.
    static void GetRegularlySpaced(float* xyz, unsigned n);
    /// Point i of the regular ring of n.
    static velomdsp::CartesianVector GetRingPosition(unsigned i, unsigned n);
};

} // namespace Aurn
