/*
 * Computes a convex hull by a Graham scan and tests points against it. computeHull keeps the
 * finite points as records and moves the lowest one to the front as the pivot. It then sorts the
 * rest by angle around the pivot, drops the records the comparison flagged and scans the remainder
 * with a stack, which it writes out reversed so the hull runs clockwise. InPolygon instead
 * precomputes each edge's line in SetVertices, so IsInside only evaluates those lines.
 */
#include "geometry/VelomDspConvexHull2D.h"

#include <cmath>
#include <cstdlib>

namespace velomdsp
{

void ConvexHull2D::SetPoints(const CartesianVector* newPoints, unsigned long n)
{
    // The copy is built before points is replaced, so newPoints may point into the current points.
    CartesianArray copy(n);
    for (unsigned long i = 0; i < n; ++i)
        copy[i] = newPoints[i];
    points = std::move(copy);
    numPoints = n;
    computeHull();
}

void ConvexHull2D::SetPoints(const CartesianArray& newPoints)
{
    SetPoints(newPoints.data(), newPoints.size());
}

void ConvexHull2D::GetHullVertex(CartesianArray& vertices) const
{
    vertices = hull;
}

int ConvexHull2D::ComparePoint2D(const void* first, const void* second)
{
    // qsort hands out pointers into the (writable) record array.
    Point2D& a = *const_cast<Point2D*>(static_cast<const Point2D*>(first));
    Point2D& b = *const_cast<Point2D*>(static_cast<const Point2D*>(second));
    const float px = a.pivotX, py = a.pivotY;
    // Cross product of a and b relative to the pivot. It is positive when b lies counter-clockwise
    // of a, which puts a first. Example: pivot (0, 0), a = (1, 0) and b = (0, 1) give c = 1 and a
    // result of -1.
    const float c = (a.x - px) * (b.y - py) - (b.x - px) * (a.y - py);
    if (c > 0.0f)
        return -1;
    if (!(c == 0.0f))
        return 1; // negative or not a number
    // On the same ray the record nearer the pivot in x or y is flagged and ordered first.
    const float fx = std::fabs(a.x - px) - std::fabs(b.x - px);
    const float fy = std::fabs(a.y - py) - std::fabs(b.y - py);
    if (fx < 0.0f || fy < 0.0f)
    {
        a.deleted = 1;
        return -1;
    }
    if (fx > 0.0f || fy > 0.0f)
    {
        b.deleted = 1;
        return 1;
    }
    // Coincident records: the one with the smaller number goes. The sort may compare a record with
    // itself, which must not flag it.
    if (a.number < b.number)
        a.deleted = 1;
    else if (b.number < a.number)
        b.deleted = 1;
    return 0;
}

void ConvexHull2D::computeHull()
{
    // Points that are not finite would make the ordering inconsistent: they take no part.
    unsigned long finite = 0;
    for (const CartesianVector& p : points)
        if (std::isfinite(p.x) && std::isfinite(p.y))
            ++finite;

    // With no finite point or only one there is nothing to scan, and the hull is those points.
    if (finite < 2)
    {
        ResizeVector(records, 0);
        CartesianArray copy;
        ReserveVector(copy, finite);
        for (const CartesianVector& p : points)
            if (std::isfinite(p.x) && std::isfinite(p.y))
                copy.PushBack(p);
        hull = std::move(copy);
        return;
    }

    ResizeVector(records, finite);
    unsigned long r = 0;
    for (unsigned long i = 0; i < points.size(); ++i)
    {
        const CartesianVector& p = points[i];
        if (!(std::isfinite(p.x) && std::isfinite(p.y)))
            continue;
        Point2D& record = records[r++];
        record = Point2D();
        record.x = p.x;
        record.y = p.y;
        record.z = 0.0f;
        record.number = i + 1;
        record.deleted = 0;
    }

    // The pivot has the lowest y and, among ties, the largest x. It is swapped to record 0 before
    // its coordinates are copied into every record.
    unsigned long pivot = 0;
    for (unsigned long i = 1; i < finite; ++i)
        if (records[i].y < records[pivot].y || (records[i].y == records[pivot].y && records[i].x > records[pivot].x))
            pivot = i;
    std::swap(records[0], records[pivot]);
    for (Point2D& record : records)
    {
        record.pivotX = records[0].x;
        record.pivotY = records[0].y;
        record.pivotZ = records[0].z;
    }

    // Record 0, the pivot, stays out of the sort.
    std::qsort(records.data() + 1, finite - 1, sizeof(Point2D), &ConvexHull2D::ComparePoint2D);

    // Moves the unflagged records to the front, keeping their sorted order.
    unsigned long kept = 0;
    for (unsigned long i = 0; i < finite; ++i)
        if (!records[i].deleted)
            records[kept++] = records[i];
    ResizeVector(records, kept);

    // The stack of hull records, its top at the back; the pivot and record 1 are never removed.
    Vector<unsigned long> stack;
    ReserveVector(stack, kept);
    stack.PushBack(0);
    if (kept > 1)
        stack.PushBack(1);
    for (unsigned long i = 2; i < kept; ++i)
    {
        const Point2D& next = records[i];
        for (;;)
        {
            const Point2D& top = records[stack[stack.size() - 1]];
            const Point2D& under = records[stack[stack.size() - 2]];
            // c > 0 means a left turn at top, so next extends the hull; otherwise top is popped
            // and the test repeats.
            const float c = (top.x - under.x) * (next.y - under.y) - (next.x - under.x) * (top.y - under.y);
            if (c > 0.0f)
            {
                stack.PushBack(i);
                break;
            }
            if (stack.size() == 2)
            {
                // Record 1 is never popped, or the scan would retry forever. A record on the same
                // ray from the pivot and farther away (the sort need not have flagged the nearer
                // one) takes its place; any other record failing here is dropped.
                const float fx = std::fabs(next.x - under.x) - std::fabs(top.x - under.x);
                const float fy = std::fabs(next.y - under.y) - std::fabs(top.y - under.y);
                const bool sameDirection = (next.x - under.x) * (top.x - under.x) >= 0.0f &&
                                           (next.y - under.y) * (top.y - under.y) >= 0.0f;
                if (c == 0.0f && sameDirection && (fx > 0.0f || fy > 0.0f))
                    stack[1] = i;
                break;
            }
            stack.pop_back();
        }
    }

    // The stack runs counter-clockwise from the pivot, so reading it backwards gives clockwise
    // order with the pivot last.
    CartesianArray vertices(stack.size());
    for (unsigned long i = 0; i < stack.size(); ++i)
    {
        const Point2D& record = records[stack[stack.size() - 1 - i]];
        vertices[i] = CartesianVector(record.x, record.y, 0.0f);
    }
    hull = std::move(vertices);
}

bool ConvexHull2D::Contains(const CartesianVector& q) const
{
    const unsigned long n = hull.size();
    for (unsigned long i = 1; i <= n; ++i)
    {
        const CartesianVector& a = hull[i - 1];
        const CartesianVector& b = hull[i % n];
        // Because the hull is clockwise, a point to the left of an edge (positive cross product)
        // is outside. A one-point hull gives zero for every point and so contains all of them.
        if ((b.x - a.x) * (q.y - a.y) - (q.x - a.x) * (b.y - a.y) > 0.0f)
            return false;
    }
    return true;
}

void InPolygon::SetVertices(const CartesianArray& vertices)
{
    if (&vertices != static_cast<const CartesianArray*>(this))
        CartesianArray::operator=(vertices);
    const unsigned long n = size();
    ResizeVector(offsets, n);
    ResizeVector(slopes, n);
    for (unsigned long i = 0; i < n; ++i)
    {
        const CartesianVector& vi = (*this)[i];
        const CartesianVector& vj = (*this)[i == 0 ? n - 1 : i - 1];
        // The edge line x = vi.x + (y - vi.y)(vj.x - vi.x)/dy, rearranged into a slope and an
        // offset. Example: vi = (0, 0) and vj = (2, 2) give slope 1 and offset 0. A horizontal
        // edge is never used by IsInside.
        if (vj.y != vi.y)
        {
            const float dy = vj.y - vi.y;
            slopes[i] = (vj.x - vi.x) / dy;
            offsets[i] = vi.y * vi.x / dy + (vi.x - vi.y * vj.x / dy);
        }
        else
        {
            slopes[i] = 0.0f;
            offsets[i] = vi.x;
        }
    }
}

bool InPolygon::IsInside(const CartesianVector& q) const
{
    const unsigned long n = size();
    if (n < 2 || offsets.size() != n)
        return false;
    bool inside = false;
    for (unsigned long i = 0; i < n; ++i)
    {
        const float yi = (*this)[i].y;
        const float yj = (*this)[i == 0 ? n - 1 : i - 1].y;
        // Each edge's height span excludes its lower end, so a vertex at q's height is counted
        // once where the outline passes through it, and zero or two times at a peak or valley.
        if ((q.y > yi && q.y <= yj) || (q.y > yj && q.y <= yi))
        {
            // Toggles once for each edge crossed to the left of q.
            if (slopes[i] * q.y + offsets[i] < q.x)
                inside = !inside;
        }
    }
    return inside;
}

} // namespace velomdsp
