// Planar convex hull and the even-odd polygon test.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/VelomDspConvexHull2D.h"

namespace hull_test
{

using velomdsp::CartesianArray;
using velomdsp::CartesianVector;
using velomdsp::ConvexHull2D;
using velomdsp::InPolygon;

namespace
{
// Copies the points into a CartesianArray of the same size, for the overloads that take an array.
CartesianArray makeArray(const std::vector<CartesianVector>& points)
{
    CartesianArray a(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        a[i] = points[i];
    return a;
}

// Z component of (a - o) x (b - o), computed in double. It is positive when b lies left of the
// line o to a, negative when right, and zero when collinear. Example: o = (0,0), a = (1,0), b =
// (0,1) gives 1*1 - 0*0 = 1.
double cross(const CartesianVector& o, const CartesianVector& a, const CartesianVector& b)
{
    return (static_cast<double>(a.x) - o.x) * (static_cast<double>(b.y) - o.y) -
           (static_cast<double>(b.x) - o.x) * (static_cast<double>(a.y) - o.y);
}

// Brute-force hull vertices: the points p for which some line through p and another point q has
// every point on one side, and that are extreme on that line (not between two others).
std::vector<CartesianVector> bruteHullVertices(const std::vector<CartesianVector>& points)
{
    // Every candidate p is tried against every q and every r, cubic in the point count. That is
    // fine for the sizes of at most 100 used here.
    std::vector<CartesianVector> result;
    for (const CartesianVector& p : points)
    {
        bool vertex = false;
        for (const CartesianVector& q : points)
        {
            // A q that coincides with p in x and y defines no line, so it is skipped.
            if (q.x == p.x && q.y == p.y)
                continue;
            bool allRight = true, extreme = true;
            for (const CartesianVector& r : points)
            {
                const double c = cross(p, q, r);
                // Any point strictly left of the line from p to q rules out that line.
                if (c > 0)
                    allRight = false;
                // On the line, r must not lie beyond p (away from q).
                if (c == 0 && ((r.x - p.x) * (q.x - p.x) + (r.y - p.y) * (q.y - p.y)) < 0)
                    extreme = false;
            }
            if (allRight && extreme)
            {
                vertex = true;
                break;
            }
        }
        // Duplicate inputs are added once, compared by x and y only, and stored with z set to 0.
        bool seen = false;
        for (const CartesianVector& v : result)
            seen = seen || (v.x == p.x && v.y == p.y);
        if (vertex && !seen)
            result.push_back(CartesianVector(p.x, p.y, 0));
    }
    return result;
}

bool sameSet(std::vector<CartesianVector> a, std::vector<CartesianVector> b)
{
    // Sorts by x, then y, so two sets in different orders compare equal with the vector's ==.
    auto less = [](const CartesianVector& u, const CartesianVector& v) { return u.x < v.x || (u.x == v.x && u.y < v.y); };
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    return a == b;
}
} // namespace

TEST(ConvexHull2D, SquareAndCollinearExamples)
{
    ConvexHull2D hull;
    // The first point has z = 5, yet the expected vertex is (0,0,0), so returned vertices lose z.
    // Expected order is clockwise from (0,0): (0,1), then (1,1), then (1,0). The centre point
    // (0.5,0.5) is left out.
    hull.SetPoints(makeArray({{0, 0, 5}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 0}}));
    CartesianArray vertices;
    hull.GetHullVertex(vertices);
    const std::vector<CartesianVector> clockwise = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    EXPECT_EQ(std::vector<CartesianVector>(vertices.begin(), vertices.end()), clockwise);
    // Contains ignores z (9 here), and edge and vertex points count as inside.
    EXPECT_TRUE(hull.Contains(CartesianVector(0.5f, 0.5f, 9)));
    EXPECT_TRUE(hull.Contains(CartesianVector(1, 0.5f, 0))); // on an edge
    EXPECT_TRUE(hull.Contains(CartesianVector(1, 1, 0)));    // a vertex
    EXPECT_FALSE(hull.Contains(CartesianVector(1.01f, 0.5f, 0)));
    EXPECT_FALSE(hull.Contains(CartesianVector(0.5f, -0.01f, 0)));

    // For three collinear points only the two ends are kept as vertices.
    hull.SetPoints(makeArray({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
    hull.GetHullVertex(vertices);
    EXPECT_EQ(std::vector<CartesianVector>(vertices.begin(), vertices.end()),
              (std::vector<CartesianVector>{{0, 0, 0}, {2, 0, 0}}));
    // With a segment hull, a point anywhere on its line counts as contained, even (-7,0) beyond
    // the ends. Points 0.1 off the line do not.
    EXPECT_TRUE(hull.Contains(CartesianVector(-7, 0, 0)));
    EXPECT_TRUE(hull.Contains(CartesianVector(1.5f, 0, 0)));
    EXPECT_FALSE(hull.Contains(CartesianVector(1, 0.1f, 0)));
    EXPECT_FALSE(hull.Contains(CartesianVector(1, -0.1f, 0)));
}

TEST(ConvexHull2D, DegenerateSets)
{
    ConvexHull2D hull;
    CartesianArray vertices;
    // A hull that was never given points contains every point and has no vertices.
    EXPECT_TRUE(hull.Contains(CartesianVector(4, 4, 4))); // empty hull
    hull.GetHullVertex(vertices);
    EXPECT_TRUE(vertices.empty());

    // A single point comes back unchanged with its z, and every query point counts as contained.
    hull.SetPoints(makeArray({{1, 2, 3}}));
    hull.GetHullVertex(vertices);
    ASSERT_EQ(vertices.size(), 1u);
    EXPECT_EQ(vertices[0], CartesianVector(1, 2, 3)); // a copy, z included
    EXPECT_TRUE(hull.Contains(CartesianVector(-5, 9, 0)));

    // Coincident points, and points that are not finite (left out).
    hull.SetPoints(makeArray({{1, 1, 0}, {1, 1, 0}, {1, 1, 0}}));
    hull.GetHullVertex(vertices);
    // Coincident points may come back as one or two copies.
    EXPECT_GE(vertices.size(), 1u);
    EXPECT_LE(vertices.size(), 2u);
    for (const CartesianVector& v : vertices)
        EXPECT_EQ(v, CartesianVector(1, 1, 0));

    // Once the NaN and infinite points are dropped, the hull is the triangle of the three finite
    // points.
    hull.SetPoints(makeArray({{0, 0, 0}, {NAN, 0, 0}, {1, 0, 0}, {0, INFINITY, 0}, {0, 1, 0}}));
    hull.GetHullVertex(vertices);
    EXPECT_TRUE(sameSet(std::vector<CartesianVector>(vertices.begin(), vertices.end()),
                        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
}

// Five kinds of point set are tried: random, small integer grid, slanted line, duplicates, and a
// rounded circle. Each runs at seven sizes with 20 trials, from a fixed seed, so failures repeat.
TEST(ConvexHull2D, MatchesABruteForceHullAndTerminates)
{
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> u(-1, 1);
    std::uniform_int_distribution<int> g(-2, 2);
    for (int kind = 0; kind < 5; ++kind)
        for (unsigned n : {2u, 3u, 4u, 5u, 8u, 20u, 100u})
            for (int trial = 0; trial < 20; ++trial)
            {
                std::vector<CartesianVector> points(n);
                for (unsigned i = 0; i < n; ++i)
                {
                    switch (kind)
                    {
                    case 0: points[i] = CartesianVector(u(rng), u(rng), u(rng)); break;
                    case 1: // small integer grid: collinear triples, duplicates
                        points[i] = CartesianVector(static_cast<float>(g(rng)), static_cast<float>(g(rng)), 0);
                        break;
                    case 2: // collinear along a slanted line
                    {
                        const int t = g(rng);
                        points[i] = CartesianVector(static_cast<float>(t), static_cast<float>(2 * t), 0);
                        break;
                    }
                    case 3: // duplicates of earlier points
                        // For even i > 1 the point copies points[i / 2]. Since i / 2 < i, that
                        // point is already set.
                        points[i] = i > 1 && i % 2 == 0 ? points[i / 2] : CartesianVector(u(rng), u(rng), 0);
                        break;
                    default: // a circle with repeated vertices
                    {
                        // Six angles k = 0..5 in radians, scaled by 8 and rounded to integers.
                        // Because k repeats every six points, larger n gives exact duplicates.
                        const int k = static_cast<int>(i) % 6;
                        points[i] = CartesianVector(static_cast<float>(std::round(std::cos(k) * 8)),
                                                    static_cast<float>(std::round(std::sin(k) * 8)), 0);
                        break;
                    }
                    }
                }
                ConvexHull2D hull;
                hull.SetPoints(points.data(), n);
                CartesianArray vertices;
                hull.GetHullVertex(vertices);
                const std::vector<CartesianVector> found(vertices.begin(), vertices.end());
                const std::vector<CartesianVector> expected = bruteHullVertices(points);
                // With three or more brute-force vertices the hull is a true polygon. Count and
                // set must then match exactly, so points lying on edges must not appear as
                // vertices.
                if (expected.size() >= 3)
                {
                    EXPECT_EQ(found.size(), expected.size()) << "kind " << kind << " n " << n;
                    EXPECT_TRUE(sameSet(found, expected)) << "kind " << kind << " n " << n;
                    // Clockwise: every turn is to the right.
                    for (size_t i = 0; i < found.size(); ++i)
                        EXPECT_LT(cross(found[i], found[(i + 1) % found.size()], found[(i + 2) % found.size()]), 0);
                }
                else
                {
                    // Degenerate: the extremes of the segment (or the single point) are kept.
                    for (const CartesianVector& v : expected)
                    {
                        bool present = false;
                        for (const CartesianVector& f : found)
                            present = present || (f.x == v.x && f.y == v.y);
                        EXPECT_TRUE(present) << "kind " << kind;
                    }
                }
                // Every input point is contained.
                for (const CartesianVector& p : points)
                    EXPECT_TRUE(hull.Contains(p)) << "kind " << kind;
            }
}

TEST(InPolygon, EvenOddRuleAgainstACrossingTest)
{
    InPolygon square;
    square.SetVertices(makeArray({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
    // IsInside ignores z (7 here).
    EXPECT_TRUE(square.IsInside(CartesianVector(0.5f, 0.5f, 7)));
    EXPECT_FALSE(square.IsInside(CartesianVector(1.5f, 0.5f, 0)));
    EXPECT_FALSE(square.IsInside(CartesianVector(0.5f, -0.5f, 0)));

    InPolygon single;
    // A polygon of one vertex contains nothing, not even that vertex, and neither does an empty
    // one.
    single.SetVertices(makeArray({{0, 0, 0}}));
    EXPECT_FALSE(single.IsInside(CartesianVector(0, 0, 0)));
    EXPECT_FALSE(InPolygon().IsInside(CartesianVector(0, 0, 0)));

    // Its own vertices given back are kept.
    square.SetVertices(square);
    EXPECT_TRUE(square.IsInside(CartesianVector(0.25f, 0.75f, 0)));

    // Random star-shaped (non-convex) polygons against a reference crossing test, points off edges.
    std::mt19937 rng(37);
    std::uniform_real_distribution<float> u(-1.2f, 1.2f), radius(0.3f, 1.0f);
    for (int trial = 0; trial < 50; ++trial)
    {
        // The vertex count cycles through 3 to 14 over the trials.
        const unsigned n = 3 + static_cast<unsigned>(trial) % 12;
        std::vector<CartesianVector> vertices(n);
        for (unsigned i = 0; i < n; ++i)
        {
            // Vertices sit at equal angle steps around the origin with random radii in [0.3, 1).
            // This gives a simple polygon that is star-shaped about the origin but usually not
            // convex.
            const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
            const float r = radius(rng);
            vertices[i] = CartesianVector(r * std::cos(a), r * std::sin(a), 0);
        }
        InPolygon polygon;
        polygon.SetVertices(makeArray(vertices));
        for (int k = 0; k < 200; ++k)
        {
            const CartesianVector q(u(rng), u(rng), 0);
            bool inside = false;
            bool nearEdge = false;
            // Reference even-odd test: cast a ray from q towards +x and flip inside at each edge
            // it crosses. j trails i, so the pair (j, i) walks every edge, including the closing
            // one.
            for (unsigned i = 0, j = n - 1; i < n; j = i++)
            {
                const double xi = vertices[i].x, yi = vertices[i].y, xj = vertices[j].x, yj = vertices[j].y;
                // The edge counts only if its ends lie on opposite sides of the line y = q.y. The
                // strict > gives a half-open rule, so a vertex on that line is not counted twice.
                if ((yi > q.y) != (yj > q.y))
                {
                    // X where the edge meets y = q.y. For the edge (0,0)-(1,1) and q.y = 0.5 this
                    // is 0.5.
                    const double x = xi + (q.y - yi) * (xj - xi) / (yj - yi);
                    // Within 1e-4 of a crossing the answer depends on rounding, so such queries
                    // are left unchecked below.
                    nearEdge = nearEdge || std::fabs(x - q.x) < 1e-4;
                    if (q.x < x)
                        inside = !inside;
                }
            }
            if (!nearEdge)
            {
                EXPECT_EQ(polygon.IsInside(q), inside) << trial << " " << k;
            }
        }
    }
}

} // namespace hull_test
