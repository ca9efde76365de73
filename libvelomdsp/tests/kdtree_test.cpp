// Nearest-point search: k-d trees over points and over pairs of points, against brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "geometry/VelomDspKdTree.h"

namespace kdtree_test
{

using velomdsp::CartesianVector;
using velomdsp::KdTree;
using velomdsp::KdTree2;
using velomdsp::Vector;
using Point = velomdsp::KdTreeHelper::NPoint<3u>;

namespace
{
// Euclidean distance in float. The tests compare it exactly with the tree's distances, so both
// must come from the same coordinates.
float distance(const CartesianVector& a, const CartesianVector& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Smallest distance from q to any point, or infinity for an empty list.
float nearestDistance(const std::vector<CartesianVector>& points, const CartesianVector& q)
{
    float best = std::numeric_limits<float>::infinity();
    for (const CartesianVector& p : points)
        best = std::min(best, distance(p, q));
    return best;
}

// The sorted distances of the k points nearest to p, p's own index excluded.
std::vector<float> bruteNeighbours(const std::vector<CartesianVector>& points, unsigned index, unsigned k)
{
    std::vector<float> d;
    for (unsigned i = 0; i < points.size(); ++i)
        if (i != index)
            d.push_back(distance(points[i], points[index]));
    std::sort(d.begin(), d.end());
    d.resize(k);
    return d;
}

// Point sets of several kinds: random, with duplicates, integer grids (ties), planar, collinear.
std::vector<CartesianVector> makeSet(int kind, unsigned n, std::mt19937& rng)
{
    // Kind 0 is uniform in a cube, and kind 1 is the same with copies added. Kind 2 is an integer
    // grid, kind 3 lies in the plane z = 0, and any other kind lies on the x axis.
    std::uniform_real_distribution<float> u(-1, 1);
    std::uniform_int_distribution<int> g(-3, 3);
    std::vector<CartesianVector> points(n);
    for (unsigned i = 0; i < n; ++i)
    {
        switch (kind)
        {
        case 0: points[i] = CartesianVector(u(rng), u(rng), u(rng)); break;
        // Every third index after 0 copies points[i / 2], which is already set because i / 2 < i.
        case 1: points[i] = i > 0 && i % 3 == 0 ? points[i / 2] : CartesianVector(u(rng), u(rng), u(rng)); break;
        case 2:
            // Each coordinate is an integer in -3..3, so many points share a position or a split
            // value, which makes for exact ties.
            points[i] = CartesianVector(static_cast<float>(g(rng)), static_cast<float>(g(rng)),
                                        static_cast<float>(g(rng)));
            break;
        case 3: points[i] = CartesianVector(u(rng), u(rng), 0.0f); break;
        default: points[i] = CartesianVector(u(rng), 0.0f, 0.0f); break;
        }
    }
    return points;
}
} // namespace

TEST(KdTree, NearestMatchesALinearScan)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.5f, 1.5f);
    std::uniform_int_distribution<int> g(-4, 4);
    for (int kind = 0; kind < 5; ++kind)
        for (unsigned n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 17u, 100u, 500u})
        {
            const std::vector<CartesianVector> points = makeSet(kind, n, rng);
            KdTree<3u> tree;
            tree.SetPositions(points.data(), n);
            for (int i = 0; i < 200; ++i)
            {
                // Queries include grid points (ties and split values) and stored points.
                const CartesianVector q = i % 4 == 0 ? points[static_cast<unsigned>(i) % n]
                                          : i % 4 == 1 ? CartesianVector(static_cast<float>(g(rng)) * 0.5f,
                                                                         static_cast<float>(g(rng)) * 0.5f, 0.0f)
                                                       : CartesianVector(u(rng), u(rng), u(rng));
                const int found = tree.GetNearestPointIndex(Point(q));
                ASSERT_GE(found, 0);
                ASSERT_LT(found, static_cast<int>(n));
                // Distances are compared rather than indices, because with ties any of the equally
                // near points is a right answer.
                EXPECT_EQ(distance(points[found], q), nearestDistance(points, q))
                    << "kind " << kind << " n " << n << " query " << i;
            }
        }
}

TEST(KdTree, BoxCountsAndSmallTrees)
{
    // Pairs of point count and expected number of boxes in the built tree.
    const std::pair<unsigned, int> counts[] = {{1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 5}, {6, 7}, {7, 7},
                                               {8, 7}, {9, 9}, {12, 15}, {100, 127}, {710, 907}};
    std::mt19937 rng(5);
    for (const auto& [n, boxes] : counts)
    {
        const std::vector<CartesianVector> points = makeSet(0, n, rng);
        KdTree<3u> tree;
        tree.SetPositions(points.data(), n);
        // m becomes the smallest power of two above n, doubling once per bit of n. Example n = 5:
        // m = 8, 2n - m/2 = 6, min(8, 6) - 1 = 5. For n = 1 the result is 0, raised to 1.
        long long m = 1;
        for (unsigned b = n; b; b >>= 1)
            m <<= 1;
        EXPECT_EQ(tree.GetNumBoxes(), std::max(1LL, std::min(m, 2LL * n - m / 2) - 1)) << n;
        // The literal table checks the same numbers independently of the formula.
        EXPECT_EQ(tree.GetNumBoxes(), boxes) << n;
    }

    // One point answers 0; two points are scanned in their given order, so the first wins a tie.
    const CartesianVector one[] = {{3, 3, 3}};
    KdTree<3u> single;
    single.SetPositions(one, 1);
    EXPECT_EQ(single.GetNearestPointIndex(Point(-100, 0, 0)), 0);
    const CartesianVector two[] = {{1, 0, 0}, {-1, 0, 0}};
    KdTree<3u> pair;
    pair.SetPositions(two, 2);
    EXPECT_EQ(pair.GetNearestPointIndex(Point(0, 5, 0)), 0);
    EXPECT_EQ(pair.GetNearestPointIndex(Point(-0.1f, 0, 0)), 1);
}

TEST(KdTree, StoredPointNeighboursMatchBruteForce)
{
    std::mt19937 rng(13);
    for (int kind = 0; kind < 5; ++kind)
        for (unsigned n : {2u, 3u, 5u, 9u, 64u, 300u})
        {
            const std::vector<CartesianVector> points = makeSet(kind, n, rng);
            KdTree<3u> tree;
            tree.SetPositions(points.data(), n);
            // k = n - 1 asks for every other point. Values above n - 1 (for example 2, 3 and 8
            // when n = 2) are skipped.
            for (unsigned k : {1u, 2u, 3u, 8u, n - 1})
            {
                if (k > n - 1)
                    continue;
                // Stepping by 1 + n/7 samples about seven stored points per set.
                for (unsigned index = 0; index < n; index += 1 + n / 7)
                {
                    Vector<unsigned int> indices;
                    Vector<float> distances;
                    // Stored-point form: the neighbours of point index, with the point itself left
                    // out. A copy at another index still counts, at distance 0.
                    tree.GetKNearestNeighbors(index, k, indices, distances);
                    ASSERT_EQ(indices.size(), k);
                    ASSERT_EQ(distances.size(), k);
                    std::vector<float> found(distances.begin(), distances.end());
                    for (unsigned i = 0; i < k; ++i)
                    {
                        EXPECT_NE(indices[i], index);
                        EXPECT_EQ(distances[i], distance(points[indices[i]], points[index]));
                    }
                    // Heap order: the farthest first.
                    EXPECT_EQ(found[0], *std::max_element(found.begin(), found.end()));
                    std::sort(found.begin(), found.end());
                    // After sorting, the distances must equal the brute-force ones exactly, though
                    // tied neighbours may be different indices.
                    EXPECT_EQ(found, bruteNeighbours(points, index, k)) << "kind " << kind << " n " << n;
                }
            }
        }
}

TEST(KdTree, PositionFormIsTheNearestPointAndItsNeighbourhood)
{
    // The example that shows it is not a true k-nearest search.
    const CartesianVector example[] = {{0, 0, 0}, {2.05f, 0, 0}, {-1, 0, 0}, {0, -1, 0}};
    KdTree<3u> tree;
    tree.SetPositions(example, 4);
    Vector<unsigned int> indices;
    Vector<float> distances;
    // Worked trace: the stored point nearest q = (1,0,0) is p = 0, at 1 (index 1 is at 1.05). p's
    // two nearest neighbours are 2 and 3, both at distance 1. Of these, 2 is farther from q (2
    // against sqrt 2), so it is swapped for p, giving {0, 3}. A true 2-nearest search would return
    // {0, 1}.
    tree.GetKNearestNeighbors(CartesianVector(1, 0, 0), 2, indices, distances);
    ASSERT_EQ(indices.size(), 2u);
    std::vector<std::pair<unsigned, float>> got = {{indices[0], distances[0]}, {indices[1], distances[1]}};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got[0].first, 0u);
    EXPECT_FLOAT_EQ(got[0].second, 1.0f);
    EXPECT_EQ(got[1].first, 3u);
    EXPECT_FLOAT_EQ(got[1].second, std::sqrt(2.0f));

    // Against an oracle coded to the definition: nearest p, p's brute-force neighbours, the one
    // farthest from q replaced by p.
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1.2f, 1.2f);
    for (int kind = 0; kind < 5; ++kind)
        for (unsigned n : {3u, 6u, 40u, 200u})
        {
            const std::vector<CartesianVector> points = makeSet(kind, n, rng);
            KdTree<3u> t;
            t.SetPositions(points.data(), n);
            for (int trial = 0; trial < 30; ++trial)
            {
                const CartesianVector q(u(rng), u(rng), u(rng));
                // k cycles through 1..n-1, so it never exceeds the number of other points.
                const unsigned k = 1 + static_cast<unsigned>(trial) % (n - 1);
                t.GetKNearestNeighbors(q, k, indices, distances);
                ASSERT_EQ(indices.size(), k);
                const unsigned p = static_cast<unsigned>(t.GetNearestPointIndex(Point(q)));
                EXPECT_EQ(distance(points[p], q), nearestDistance(points, q));
                // The oracle's distance multiset: p's k nearest neighbour distances from p fix the
                // neighbourhood up to ties, so compare the distances from q of the answer against
                // the candidates, as multisets, and check p is present.
                const std::vector<float> ring = bruteNeighbours(points, p, k);
                std::vector<unsigned> answer(indices.begin(), indices.end());
                EXPECT_NE(std::find(answer.begin(), answer.end(), p), answer.end());
                unsigned others = 0;
                for (unsigned i = 0; i < k; ++i)
                {
                    EXPECT_EQ(distances[i], distance(points[indices[i]], q));
                    if (indices[i] == p)
                        continue;
                    ++others;
                    // Every other member is one of p's k nearest neighbours.
                    EXPECT_LE(distance(points[indices[i]], points[p]), ring.back());
                }
                // Exactly k - 1 entries are not p, so p appears exactly once.
                EXPECT_EQ(others, k - 1);
                // k is at least 2 because for k = 1 the answer is just p, already checked above.
                if (kind == 0 && k >= 2)
                {
                    // With distinct distances the answer is exactly the oracle's.
                    std::vector<std::pair<float, unsigned>> neighbours;
                    for (unsigned i = 0; i < n; ++i)
                        if (i != p)
                            neighbours.push_back({distance(points[i], points[p]), i});
                    std::sort(neighbours.begin(), neighbours.end());
                    neighbours.resize(k);
                    std::vector<unsigned> oracle;
                    for (auto& nb : neighbours)
                        oracle.push_back(nb.second);
                    // Among p's k neighbours, the one farthest from q gives way to p, as in the
                    // worked example.
                    unsigned farthest = 0;
                    for (unsigned i = 1; i < k; ++i)
                        if (distance(points[oracle[i]], q) > distance(points[oracle[farthest]], q))
                            farthest = i;
                    oracle[farthest] = p;
                    std::sort(oracle.begin(), oracle.end());
                    std::sort(answer.begin(), answer.end());
                    EXPECT_EQ(answer, oracle);
                }
            }
        }
}

TEST(KdTree, OutOfRangeRequestsAndEmptyTrees)
{
    const CartesianVector points[] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {-4, 0, 0}};
    KdTree<3u> tree;
    tree.SetPositions(points, 5);
    // Both lists start with three entries, to show that each call resizes or clears them.
    Vector<unsigned int> indices(3);
    Vector<float> distances(3);

    // Stored-point form: k is clamped to n - 1; k = 0 or a bad index gives empty lists.
    tree.GetKNearestNeighbors(0u, 10u, indices, distances);
    // Point 0 lies at distances 1, 2, 3 and 4 from the other four points.
    EXPECT_EQ(indices.size(), 4u);
    std::vector<float> d(distances.begin(), distances.end());
    std::sort(d.begin(), d.end());
    EXPECT_EQ(d, (std::vector<float>{1, 2, 3, 4}));
    tree.GetKNearestNeighbors(0u, 0u, indices, distances);
    EXPECT_TRUE(indices.empty() && distances.empty());
    tree.GetKNearestNeighbors(5u, 2u, indices, distances);
    EXPECT_TRUE(indices.empty() && distances.empty());

    // Position form: k >= n gives every point with its distance from the position; k = 0 empties.
    tree.GetKNearestNeighbors(CartesianVector(1, 0, 0), 7, indices, distances);
    ASSERT_EQ(indices.size(), 5u);
    for (unsigned i = 0; i < 5; ++i)
    {
        // When k is not below n, the points come back in stored order with distances from the
        // query.
        EXPECT_EQ(indices[i], i);
        EXPECT_EQ(distances[i], distance(points[i], CartesianVector(1, 0, 0)));
    }
    tree.GetKNearestNeighbors(CartesianVector(1, 0, 0), 1, indices, distances);
    ASSERT_EQ(indices.size(), 1u);
    // For k = 1 the answer is just the nearest stored point, index 1, which coincides with the
    // query.
    EXPECT_EQ(indices[0], 1u);
    EXPECT_EQ(distances[0], 0.0f);
    tree.GetKNearestNeighbors(CartesianVector(1, 0, 0), 0, indices, distances);
    EXPECT_TRUE(indices.empty() && distances.empty());

    // A query that is not finite still answers a stored point.
    const float inf = std::numeric_limits<float>::infinity();
    // Queries with NaN or infinity must still give a valid index in both forms.
    for (const Point& q : {Point(NAN, 0, 0), Point(inf, 0, 0), Point(-inf, inf, NAN)})
    {
        const int found = tree.GetNearestPointIndex(q);
        EXPECT_GE(found, 0);
        EXPECT_LT(found, 5);
        tree.GetKNearestNeighbors(CartesianVector(q[0], q[1], q[2]), 3, indices, distances);
        ASSERT_EQ(indices.size(), 3u);
        for (unsigned i : indices)
            EXPECT_LT(i, 5u);
    }

    // Empty and never-built trees answer -1 and empty lists.
    KdTree<3u> never;
    EXPECT_EQ(never.GetNearestPointIndex(Point(0, 0, 0)), -1);
    never.GetKNearestNeighbors(CartesianVector(), 2, indices, distances);
    EXPECT_TRUE(indices.empty());
    never.GetKNearestNeighbors(0u, 2u, indices, distances);
    EXPECT_TRUE(indices.empty());
    // Setting a count of 0 on a tree that was already built empties it.
    tree.SetPositions(points, 0);
    EXPECT_EQ(tree.GetNearestPointIndex(Point(0, 0, 0)), -1);
    tree.GetKNearestNeighbors(CartesianVector(), 1, indices, distances);
    EXPECT_TRUE(indices.empty() && distances.empty());
}

TEST(KdTree, TwoThreadsSearchingOneTree)
{
    std::mt19937 rng(23);
    // Expected answers are computed serially first. Two threads then repeat every query three
    // times at once, and each difference counts as a mismatch.
    const std::vector<CartesianVector> points = makeSet(0, 710, rng);
    KdTree<3u> tree;
    tree.SetPositions(points.data(), 710);
    std::vector<CartesianVector> queries = makeSet(0, 4000, rng);
    std::vector<int> expected(queries.size());
    std::vector<std::vector<unsigned>> expectedNeighbours(queries.size());
    for (size_t i = 0; i < queries.size(); ++i)
    {
        expected[i] = tree.GetNearestPointIndex(Point(queries[i]));
        Vector<unsigned int> indices;
        Vector<float> distances;
        tree.GetKNearestNeighbors(queries[i], 4, indices, distances);
        expectedNeighbours[i].assign(indices.begin(), indices.end());
    }
    std::vector<int> mismatches(2, 0);
    // Each worker has its own output lists and writes only its own slot of mismatches, so the
    // threads share nothing but the tree.
    auto worker = [&](int id) {
        Vector<unsigned int> indices;
        Vector<float> distances;
        for (int round = 0; round < 3; ++round)
            for (size_t i = 0; i < queries.size(); ++i)
            {
                if (tree.GetNearestPointIndex(Point(queries[i])) != expected[i])
                    ++mismatches[id];
                tree.GetKNearestNeighbors(queries[i], 4, indices, distances);
                if (std::vector<unsigned>(indices.begin(), indices.end()) != expectedNeighbours[i])
                    ++mismatches[id];
            }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    EXPECT_EQ(mismatches[0], 0);
    EXPECT_EQ(mismatches[1], 0);
}

TEST(KdTree2, NearestPairMatchesA6DScan)
{
    KdTree2 example;
    example.AddPairOfPoints(CartesianVector(-1, 1, 0), CartesianVector(1, 1, 0));
    example.AddPairOfPoints(CartesianVector(-2, 0, 0), CartesianVector(2, 0, 0));
    // Before Build nothing is searched, even a pair that was added exactly.
    EXPECT_EQ(example.GetNearestPointIndex(CartesianVector(-1, 1, 0), CartesianVector(1, 1, 0)), -1); // not built
    example.Build();
    // The query lies about 0.14 in 6-D from pair 0 and well over 1 from pair 1.
    EXPECT_EQ(example.GetNearestPointIndex(CartesianVector(-1.1f, 0.9f, 0), CartesianVector(1.1f, 0.9f, 0)), 0);
    // Pairs added after Build are not searched until the next Build.
    example.AddPairOfPoints(CartesianVector(-1.1f, 0.9f, 0), CartesianVector(1.1f, 0.9f, 0));
    EXPECT_EQ(example.GetNearestPointIndex(CartesianVector(-1.1f, 0.9f, 0), CartesianVector(1.1f, 0.9f, 0)), 0);
    example.Build();
    // After the rebuild, the pair added last matches the query exactly, so index 2 wins.
    EXPECT_EQ(example.GetNearestPointIndex(CartesianVector(-1.1f, 0.9f, 0), CartesianVector(1.1f, 0.9f, 0)), 2);

    KdTree2 empty;
    empty.Build();
    // An empty tree answers -1 even after Build.
    EXPECT_EQ(empty.GetNearestPointIndex(KdTree2::PointPair()), -1);

    std::mt19937 rng(29);
    std::uniform_real_distribution<float> u(-2, 2);
    std::uniform_int_distribution<int> g(-1, 1);
    for (unsigned n : {1u, 2u, 3u, 7u, 50u, 333u})
    {
        KdTree2 tree;
        std::vector<KdTree2::PointPair> pairs;
        for (unsigned i = 0; i < n; ++i)
        {
            // Even pairs use coordinates from {-1, 0, 1}, with a in the xy plane and b in the xz
            // plane, so ties and repeats are common. Odd pairs are random.
            const bool grid = i % 2 == 0;
            const CartesianVector a = grid ? CartesianVector(static_cast<float>(g(rng)), static_cast<float>(g(rng)), 0)
                                           : CartesianVector(u(rng), u(rng), u(rng));
            const CartesianVector b = grid ? CartesianVector(static_cast<float>(g(rng)), 0, static_cast<float>(g(rng)))
                                           : CartesianVector(u(rng), u(rng), u(rng));
            tree.AddPairOfPoints(a, b);
            pairs.emplace_back(a, b);
        }
        tree.Build();
        for (int i = 0; i < 300; ++i)
        {
            const KdTree2::PointPair q(CartesianVector(u(rng), u(rng), u(rng)),
                                       CartesianVector(u(rng), u(rng), u(rng)));
            // Distance over the six coordinates of a pair, indexed 0..5. As above, distances are
            // compared rather than indices because of ties.
            auto dist6 = [&](const KdTree2::PointPair& p) {
                float s = 0;
                for (unsigned d = 0; d < 6; ++d)
                    s += (p[d] - q[d]) * (p[d] - q[d]);
                return std::sqrt(s);
            };
            float best = std::numeric_limits<float>::infinity();
            for (const auto& p : pairs)
                best = std::min(best, dist6(p));
            const int found = tree.GetNearestPointIndex(q);
            ASSERT_GE(found, 0);
            EXPECT_EQ(dist6(pairs[found]), best) << n;
        }
        // A NaN in one coordinate must still give a valid pair index.
        const KdTree2::PointPair bad(CartesianVector(NAN, 0, 0), CartesianVector(0, 0, 0));
        EXPECT_GE(tree.GetNearestPointIndex(bad), 0);
    }
}

} // namespace kdtree_test
