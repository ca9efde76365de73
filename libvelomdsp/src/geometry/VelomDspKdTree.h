#pragma once

#include "geometry/VelomDspCartesianVector.h"
#include "math/VelomDspVector.h"

namespace velomdsp
{

namespace KdTreeHelper
{
/// A point of D coordinates, one per axis (x, y, z for D = 3).
template <unsigned D>
struct NPoint
{
    float x[D];

    NPoint()
    {
        for (unsigned d = 0; d < D; ++d)
            x[d] = 0.0f;
    }
    NPoint(const CartesianVector& p)
        requires(D == 3)
        : x{p.x, p.y, p.z}
    {
    }
    NPoint(float x0, float y0, float z0)
        requires(D == 3)
        : x{x0, y0, z0}
    {
    }

    float& operator[](unsigned d) { return x[d]; }
    float operator[](unsigned d) const { return x[d]; }
};

/// An axis-aligned box: the lower and the upper corner.
template <unsigned D>
struct NBox
{
    NPoint<D> lo;
    NPoint<D> hi;
    virtual ~NBox() = default;
};

/// A box of the tree: its parent, its daughters (0 when none: the root is never a daughter) and
/// the run [first, last] of the order list that it covers.
template <unsigned D>
struct NBoxNode : public NBox<D>
{
    int parent = 0;
    int lowerDaughter = 0;
    int upperDaughter = 0;
    int first = 0;
    int last = -1;
};
} // namespace KdTreeHelper

/// k-d tree over points of D dimensions (instantiated for D = 3): the points are split at medians
/// along cycling axes into boxes, and a search visits only the boxes that can still hold a nearer
/// point. Build once, search many times. Searches are const and keep their scratch space on the
/// stack, so several threads may search one built tree at once.
template <unsigned D>
class KdTree
{
public:
    using Point = KdTreeHelper::NPoint<D>;

    KdTree() = default;
    KdTree(const KdTree&) = delete;
    KdTree& operator=(const KdTree&) = delete;
    ~KdTree() = default;

    /// Replaces the points by copies of the n positions and builds the tree. With n = 0 the tree
    /// is empty and every search answers -1 or empty lists.
    void SetPositions(const CartesianVector* positions, unsigned n)
        requires(D == 3);

    /// The index (in the order given to SetPositions) of the stored point nearest to the query in
    /// the Euclidean distance; the first point scanned wins a tie. -1 for an empty tree.
    int GetNearestPointIndex(const Point& query) const;

    /// The k stored points nearest to the stored point of that index (the point itself excluded),
    /// with their distances from it, in heap order (the farthest first), not sorted.
    /// k is clamped to n - 1; k = 0 or an index out of range gives empty lists.
    void GetKNearestNeighbors(unsigned index, unsigned k, Vector<unsigned int>& indices,
                              Vector<float>& distances) const;

    /// The nearest point and its neighbourhood (this is NOT a true k-nearest search):
    /// - k = 0: both lists are emptied;
    /// - k = 1: the point nearest to the position and its distance;
    /// - 2 <= k < n: p = the point nearest to the position, then the k nearest neighbours of p
    ///   (p excluded) with their distances recomputed from the position, of which the farthest
    ///   (the first of equals) is replaced by p. The answer is p together with the k - 1 of its own
    ///   neighbours that lie closest to the position, which need not be the k points nearest to it;
    /// - k >= n: every point, in index order, with its distance from the position.
    /// Distances are Euclidean, from the position.
    void GetKNearestNeighbors(const CartesianVector& position, unsigned k, Vector<unsigned int>& indices,
                              Vector<float>& distances) const
        requires(D == 3);

    unsigned GetNumPoints() const { return numPoints; }
    int GetNumBoxes() const { return numBoxes; }

private:
    int numBoxes = 0;
    unsigned numPoints = 0;
    Vector<Point> points;
    Vector<KdTreeHelper::NBoxNode<D>> boxes;
    Vector<unsigned int> order;
    Vector<unsigned int> rank;
};

extern template class KdTree<3u>;

/// k-d tree over pairs of 3-D points, searched as 6-D points (loudspeaker pairs of transaural
/// filter sets). Pairs added after Build are not searched until the next Build.
class KdTree2
{
public:
    /// x1, y1, z1 of the first point, then x2, y2, z2 of the second.
    struct PointPair
    {
        float x1 = 0.0f, y1 = 0.0f, z1 = 0.0f;
        float x2 = 0.0f, y2 = 0.0f, z2 = 0.0f;

        PointPair() = default;
        PointPair(const CartesianVector& first, const CartesianVector& second)
            : x1(first.x), y1(first.y), z1(first.z), x2(second.x), y2(second.y), z2(second.z)
        {
        }

        float& operator[](unsigned d) { return this->*members[d]; }
        float operator[](unsigned d) const { return this->*members[d]; }

    private:
        static constexpr float PointPair::* members[6] = {&PointPair::x1, &PointPair::y1, &PointPair::z1,
                                                          &PointPair::x2, &PointPair::y2, &PointPair::z2};
    };

    struct NBox2
    {
        PointPair lo;
        PointPair hi;
        virtual ~NBox2() = default;
    };

    struct NBoxNode2 : public NBox2
    {
        int parent = 0;
        int lowerDaughter = 0;
        int upperDaughter = 0;
        int first = 0;
        int last = -1;
    };

    KdTree2() = default;
    KdTree2(const KdTree2&) = delete;
    KdTree2& operator=(const KdTree2&) = delete;
    ~KdTree2() = default;

    /// Appends a pair with the next index (0 for the first); the tree is not rebuilt.
    void AddPairOfPoints(const CartesianVector& first, const CartesianVector& second);
    /// Builds the tree over every pair added so far.
    void Build();

    /// The index of the stored pair nearest in the 6-D Euclidean distance; -1 when the tree was
    /// never built or holds no pair.
    int GetNearestPointIndex(const CartesianVector& first, const CartesianVector& second) const;
    int GetNearestPointIndex(const PointPair& query) const;

    unsigned GetNumPairs() const { return static_cast<unsigned>(pairs.size()); }
    int GetNumBoxes() const { return numBoxes; }

private:
    int numBoxes = 0;
    unsigned numPairs = 0; // pairs covered by the last Build
    Vector<PointPair> pairs;
    Vector<NBoxNode2> boxes;
    Vector<unsigned int> order;
    Vector<unsigned int> rank;
};

} // namespace velomdsp
