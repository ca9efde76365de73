#pragma once

#include "geometry/VelomDspCartesianVector.h"
#include "math/VelomDspVector.h"

namespace velomdsp
{

/// An ordered list of points (loudspeaker layouts, measurement grids). Copies are deep.
class CartesianArray : public Vector<CartesianVector>
{
public:
    CartesianArray() = default;
    /// n points at the origin.
    explicit CartesianArray(unsigned long n);
    CartesianArray(const CartesianArray& other) = default;
    CartesianArray(CartesianArray&& other) noexcept = default;
    CartesianArray& operator=(const CartesianArray& other) = default;
    CartesianArray& operator=(CartesianArray&& other) noexcept = default;
    ~CartesianArray() override = default;

    /// n points read from 3n floats x0, y0, z0, x1, ...
    static CartesianArray FromXYZArray(const float* values, unsigned long n);
    /// floor(size / 3) points; values after the last whole triple are ignored.
    static CartesianArray FromXYZArray(const Vector<float>& values);

    /// The mean of the points; the origin for an empty list.
    CartesianVector GetBarycenter() const;
    /// The largest distance from the centre to a point; 0 for an empty list.
    float GetRadiusOfTheLargestSphereEncompassing(const CartesianVector& centre) const;
    /// The index of the point at the smallest squared distance (the lowest index among equals);
    /// 0 for a list of fewer than two points.
    unsigned long GetClosestPointIndex(const CartesianVector& position) const;
};

} // namespace velomdsp
