/*
 * Computes the angle between two 3D vectors, with fixed answers when one or both are zero; the
 * vector overload copies into doubles and calls the array one.
 */
#include "utils/AurnGeometry.h"

#include <algorithm>
#include <cmath>

namespace Aurn::Geometry
{

double Angle(const double* u, const double* v)
{
    const double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double nv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (nu == 0.0 && nv == 0.0)
        return 0.0;
    // With one zero vector, the result is the other's horizontal angle folded into [0, pi].
    if (nu == 0.0)
        return std::fabs(std::atan2(v[1], v[0]));
    if (nv == 0.0)
        return std::fabs(std::atan2(u[1], u[0]));
    const double c = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (nu * nv);
    // The clamp keeps rounding, such as a cosine of 1.0000000002 for parallel vectors, from making
    // acos return NaN.
    return std::acos(std::clamp(c, -1.0, 1.0));
}

double Angle(const velomdsp::CartesianVector& u, const velomdsp::CartesianVector& v)
{
    const double a[3] = {u.x, u.y, u.z};
    const double b[3] = {v.x, v.y, v.z};
    return Angle(a, b);
}

} // namespace Aurn::Geometry
