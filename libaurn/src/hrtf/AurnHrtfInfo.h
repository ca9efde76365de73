#pragma once

#include <cstdint>

#include "geometry/VelomDspCartesianVector.h"
#include "math/VelomDspVector.h"

namespace Aurn
{

/// A measurement grid of elevation rings. Each ring holds evenly spaced azimuths, point 0 at the
/// front and the next ones following towards the left; a ring's points are numbered globally
/// from its first point on.
class HrtfInfo
{
public:
    HrtfInfo();
    virtual ~HrtfInfo();

    /// The unit direction of point l of a ring: elevation lowest + ring * step degrees,
    /// navigational azimuth -360 * l / (points of the ring) degrees.
    velomdsp::CartesianVector GetPointPosition(unsigned int ring, unsigned int l) const;
    /// The point of the same ring at the opposite azimuth: (n - l) mod n.
    unsigned int GetMirroredPoint(unsigned int ring, unsigned int l) const;
    /// Points of the last ring plus its first point.
    unsigned int GetNumPoints() const;

    std::int32_t lowestElevation;
    std::int32_t highestElevation;
    std::int32_t elevationStep;
    std::int32_t numRings;
    std::int32_t lowestAzimuth;
    std::int32_t highestAzimuth;
    /// Values per direction: one delay, then the coefficients of one filter.
    std::int32_t recordLength;
    velomdsp::Vector<unsigned int> pointsPerRing;
    velomdsp::Vector<unsigned int> firstPoint;
};

/// The 710-point full-sphere grid of 14 rings from -40 to 90 degrees, shared by the built-in set
/// and coll HRTF files.
class HrtfInfoBinauralBiquadFullSphere : public HrtfInfo
{
public:
    HrtfInfoBinauralBiquadFullSphere();
    ~HrtfInfoBinauralBiquadFullSphere() override;

    static const unsigned int az[14];
    static const unsigned int offsets[14];
};

} // namespace Aurn
