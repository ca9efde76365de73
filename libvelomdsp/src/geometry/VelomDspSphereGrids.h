#pragma once

#include "geometry/VelomDspCartesianArray.h"
#include "math/VelomDspVector.h"

namespace velomdsp
{

/// Points spread nearly evenly on the unit sphere along a spiral from the south to the north pole.
class SpiralPoints
{
public:
    /// Resizes the list to n points and fills it: the first point is the south pole and, for
    /// n >= 2, the last the north pole. n = 1 gives the south pole alone.
    static void GetSpiralPoints(CartesianArray& points, unsigned n);
};

/// The equiangular grid of a spherical-harmonic order N: (2N + 2)^2 unit points, colatitudes
/// pi (i + 1/2) / K and azimuths 2 pi j / K with K = 2N + 2 (point i K + j), with quadrature
/// weights that integrate the harmonics up to order N exactly (they add up to 4 pi).
class EquiAngle
{
public:
    static void GetEquiAngle(CartesianArray& points, Vector<float>& weights, unsigned order);
    static void GetEquiAngle(CartesianArray& points, unsigned order);
};

} // namespace velomdsp
