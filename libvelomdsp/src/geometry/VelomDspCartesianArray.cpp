/*
 * Builds point lists from packed x, y, z floats and answers simple questions about them: their
 * mean, the farthest distance from a centre and the nearest point to a position.
 */
#include "geometry/VelomDspCartesianArray.h"

#include <cmath>

namespace velomdsp
{

CartesianArray::CartesianArray(unsigned long n) : Vector<CartesianVector>(n) {}

CartesianArray CartesianArray::FromXYZArray(const float* values, unsigned long n)
{
    CartesianArray points(n);
    for (unsigned long i = 0; i < n; ++i)
        points[i] = CartesianVector(values[3 * i], values[3 * i + 1], values[3 * i + 2]);
    return points;
}

CartesianArray CartesianArray::FromXYZArray(const Vector<float>& values)
{
    return FromXYZArray(values.data(), values.size() / 3);
}

CartesianVector CartesianArray::GetBarycenter() const
{
    if (empty())
        return CartesianVector();
    // Sums in double so that long lists lose less precision before the division.
    double x = 0.0, y = 0.0, z = 0.0;
    for (const CartesianVector& p : *this)
    {
        x += p.x;
        y += p.y;
        z += p.z;
    }
    const double n = static_cast<double>(size());
    return CartesianVector(static_cast<float>(x / n), static_cast<float>(y / n), static_cast<float>(z / n));
}

namespace
{
float squaredDistance(const CartesianVector& a, const CartesianVector& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}
} // namespace

float CartesianArray::GetRadiusOfTheLargestSphereEncompassing(const CartesianVector& centre) const
{
    // Compares squared distances and takes one square root at the end; starting at 0 makes an
    // empty list give 0.
    float largest = 0.0f;
    for (const CartesianVector& p : *this)
    {
        const float d = squaredDistance(p, centre);
        if (d > largest)
            largest = d;
    }
    return std::sqrt(largest);
}

unsigned long CartesianArray::GetClosestPointIndex(const CartesianVector& position) const
{
    // A single point is its own answer; an empty list also gives 0, which is not a valid index.
    if (size() < 2)
        return 0;
    unsigned long best = 0;
    float bestDistance = squaredDistance((*this)[0], position);
    for (unsigned long i = 1; i < size(); ++i)
    {
        const float d = squaredDistance((*this)[i], position);
        // The strict comparison keeps the earlier index when distances tie.
        if (d < bestDistance)
        {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

} // namespace velomdsp
