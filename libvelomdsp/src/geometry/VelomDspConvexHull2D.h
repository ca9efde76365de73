#pragma once

#include <cstdint>

#include "geometry/VelomDspCartesianArray.h"

namespace velomdsp
{

/// Convex hull of points in the horizontal plane (x and y; z is ignored) by a Graham scan, and the
/// test whether a point lies inside it.
class ConvexHull2D
{
public:
    /// One working record per input point; the pivot is copied into every record so that the
    /// ordering function needs no other context.
    struct Point2D
    {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        std::uint64_t number = 0; // input index + 1
        std::uint8_t deleted = 0;
        float pivotX = 0.0f, pivotY = 0.0f, pivotZ = 0.0f;
    };

    ConvexHull2D() = default;

    /// Copy the points and recompute the hull. Points whose x or y is not finite are left out.
    void SetPoints(const CartesianVector* points, unsigned long n);
    void SetPoints(const CartesianArray& points);

    /// The hull's vertices (z = 0): clockwise seen from above, the pivot (lowest y, then largest
    /// x) last. With fewer than two points the hull is a copy of the points.
    void GetHullVertex(CartesianArray& vertices) const;

    /// True when (x, y) is not strictly outside any hull edge (edges and vertices count as inside;
    /// an empty hull contains every point).
    bool Contains(const CartesianVector& point) const;

    /// The ordering function of the scan (for qsort): by angle around the pivot, counter-clockwise;
    /// of two records at the same angle the nearer is flagged for deletion.
    static int ComparePoint2D(const void* a, const void* b);

private:
    void computeHull();

    CartesianArray points;
    CartesianArray hull;
    std::uint64_t numPoints = 0;
    Vector<Point2D> records;
};

/// Even-odd test of a point's (x, y) against a polygon given by its vertices in order.
class InPolygon : public CartesianArray
{
public:
    InPolygon() = default;

    /// Copies the vertices and recomputes the edge lines.
    void SetVertices(const CartesianArray& vertices);

    /// The even-odd rule; false with fewer than two vertices.
    bool IsInside(const CartesianVector& point) const;

private:
    // For edge i (from vertex i - 1 to vertex i): slope * y + offset is the x where the edge
    // crosses the height y.
    Vector<float> offsets;
    Vector<float> slopes;
};

} // namespace velomdsp
