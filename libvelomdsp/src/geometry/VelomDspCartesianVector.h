#pragma once

namespace velomdsp
{

/// A point or a direction: x to the right, y to the front, z up, in metres.
/// Plain value of three floats; the default value is the origin.
class CartesianVector
{
public:
    CartesianVector() : x(0.0f), y(0.0f), z(0.0f) {}
    CartesianVector(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    bool operator==(const CartesianVector& other) const
    {
        return x == other.x && y == other.y && z == other.z;
    }
    bool operator!=(const CartesianVector& other) const { return !(*this == other); }

    float x;
    float y;
    float z;
};

} // namespace velomdsp
