/*
 * Generates sample point sets on the unit sphere. One is a spiral climbing from the south to the
 * north pole; the other is the equiangular grid of a given order, with optional quadrature
 * weights. Both functions resize the caller's list themselves.
 */
#include "geometry/VelomDspSphereGrids.h"

#include <cmath>

#include "geometry/VelomDspSphericalVector.h"

namespace velomdsp
{

void SpiralPoints::GetSpiralPoints(CartesianArray& points, unsigned n)
{
    ResizeVector(points, n);
    if (n == 0)
        return;
    if (n == 1)
    {
        points[0] = CartesianVector(0.0f, 0.0f, -1.0f);
        return;
    }
    const float twoPi = 6.2831855f;
    // z runs evenly from -1 to 1. The longitude advances by a fixed step divided by the circle
    // radius s, so consecutive points stay about the same arc apart. The poles get longitude 0,
    // where s = 0 puts the point on the axis anyway.
    const float step = 3.6f / std::sqrt(static_cast<float>(n));
    float longitude = 0.0f;
    for (unsigned i = 0; i < n; ++i)
    {
        const float z = -1.0f + 2.0f * static_cast<float>(i) / static_cast<float>(n - 1);
        // fmax keeps rounding from making 1 - z*z slightly negative, which would make sqrt return
        // NaN.
        const float s = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
        if (i == 0 || i == n - 1)
            longitude = 0.0f;
        else
            longitude = std::fmod(longitude + step / s, twoPi);
        points[i] = CartesianVector(s * std::cos(longitude), s * std::sin(longitude), z);
    }
}

namespace
{
void fillEquiAngle(CartesianArray& points, Vector<float>* weights, unsigned order)
{
    const unsigned k = 2 * order + 2;
    ResizeVector(points, static_cast<unsigned long>(k) * k);
    if (weights != nullptr)
        ResizeVector(*weights, static_cast<unsigned long>(k) * k);
    const double degrees = 180.0 / M_PI;
    // Every point of row i gets the same weight: scale times sin(theta) times the sum over q of
    // sin((2q+1) theta)/(2q+1). For order 0, K = 2 and theta is pi/4 or 3pi/4, each weight is 2 pi
    // * 0.7071 * 0.7071 = pi, and the four points sum to 4 pi.
    const double scale = 2.0 * M_PI / ((order + 1.0) * (order + 1.0));
    for (unsigned i = 0; i < k; ++i)
    {
        const double theta = M_PI * (i + 0.5) / k;
        double sum = 0.0;
        for (unsigned q = 0; q <= order; ++q)
            sum += std::sin((2.0 * q + 1.0) * theta) / (2.0 * q + 1.0);
        const float weight = static_cast<float>(scale * std::sin(theta) * sum);
        for (unsigned j = 0; j < k; ++j)
        {
            const double phi = 2.0 * M_PI * j / k;
            // Azimuth 90 - phi and elevation 90 - theta; with the navigational sense,
            // Aed2Cartesian turns these back into angle phi from +x towards +y and colatitude
            // theta from +z.
            points[i * k + j] = Aed2Cartesian(static_cast<float>(90.0 - phi * degrees),
                                              static_cast<float>(90.0 - theta * degrees), 1.0f);
            if (weights != nullptr)
                (*weights)[i * k + j] = weight;
        }
    }
}
} // namespace

void EquiAngle::GetEquiAngle(CartesianArray& points, Vector<float>& weights, unsigned order)
{
    fillEquiAngle(points, &weights, order);
}

void EquiAngle::GetEquiAngle(CartesianArray& points, unsigned order)
{
    fillEquiAngle(points, nullptr, order);
}

} // namespace velomdsp
