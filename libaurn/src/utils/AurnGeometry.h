#pragma once

#include "geometry/VelomDspCartesianVector.h"

namespace Aurn
{

namespace Geometry
{
/// The angle between two vectors in radians: acos of their normalised dot product (clamped to
/// [-1, 1]); when exactly one is the zero vector, |atan2(y, x)| of the other; 0 for two zero
/// vectors.
double Angle(const velomdsp::CartesianVector& u, const velomdsp::CartesianVector& v);
/// The same on double-precision components.
double Angle(const double* u, const double* v);
} // namespace Geometry

} // namespace Aurn
