/*
 * Describes a measurement grid as rings of equal elevation. It maps a ring and a point index to a
 * unit direction and to its mirrored point, and gives the total point count. The base constructor
 * sets the full-sphere bounds but sizes the per-ring tables to 360 without filling them from a
 * grid. The derived constructor sets the 14 real ring sizes and their starting offsets from its
 * two tables.
 */
#include "hrtf/AurnHrtfInfo.h"

#include "geometry/VelomDspSphericalVector.h"

namespace Aurn
{

HrtfInfo::HrtfInfo()
    : lowestElevation(-40), highestElevation(90), elevationStep(10), numRings(14), lowestAzimuth(-180),
      highestAzimuth(180), recordLength(26), pointsPerRing(360), firstPoint(360)
{
}

HrtfInfo::~HrtfInfo() = default;

velomdsp::CartesianVector HrtfInfo::GetPointPosition(unsigned int ring, unsigned int l) const
{
    const float elevation = static_cast<float>(lowestElevation + static_cast<std::int32_t>(ring) * elevationStep);
    // The azimuth grows more negative as l increases: on a 72-point ring, point 18 sits at -90
    // degrees.
    const float azimuth = -360.0f * static_cast<float>(l) / static_cast<float>(pointsPerRing[ring]);
    return velomdsp::Aed2Cartesian(azimuth, elevation, 1.0f);
}

unsigned int HrtfInfo::GetMirroredPoint(unsigned int ring, unsigned int l) const
{
    const unsigned int n = pointsPerRing[ring];
    // Point 0 maps to itself, since (n - 0) mod n is 0; the ring must have at least one point.
    return (n - l) % n;
}

unsigned int HrtfInfo::GetNumPoints() const
{
    if (numRings <= 0)
        return 0;
    const unsigned int last = static_cast<unsigned int>(numRings - 1);
    // For the full-sphere grid, the last ring's 1 point plus its first point, 709, gives 710.
    return pointsPerRing[last] + firstPoint[last];
}

const unsigned int HrtfInfoBinauralBiquadFullSphere::az[14] = {56, 60, 72, 72, 72, 72, 72, 60, 56, 45, 36, 24, 12, 1};
const unsigned int HrtfInfoBinauralBiquadFullSphere::offsets[14] = {0,   56,  116, 188, 260, 332, 404,
                                                                    476, 536, 592, 637, 673, 697, 709};

HrtfInfoBinauralBiquadFullSphere::HrtfInfoBinauralBiquadFullSphere()
{
    lowestElevation = -40;
    highestElevation = 90;
    elevationStep = 10;
    numRings = 14;
    lowestAzimuth = -180;
    highestAzimuth = 180;
    recordLength = 26;
    velomdsp::ResizeVector(pointsPerRing, 14);
    velomdsp::ResizeVector(firstPoint, 14);
    for (unsigned int r = 0; r < 14; ++r)
    {
        pointsPerRing[r] = az[r];
        firstPoint[r] = offsets[r];
    }
}

HrtfInfoBinauralBiquadFullSphere::~HrtfInfoBinauralBiquadFullSphere() = default;

} // namespace Aurn
