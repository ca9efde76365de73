/*
 * Builds and searches k-d trees. KdCore holds the construction and nearest-point search that
 * KdTree<3> (3-D points) and KdTree2 (pairs of points searched as 6-D points) share. Building does
 * not sort the points fully: it permutes an order list so that each box covers one contiguous run
 * of it, splitting at the median along axis depth mod D until boxes hold at most two points, and
 * rank records where each point ended up. A search first descends to one leaf to get a bound, then
 * walks the tree from the root on an explicit stack, skipping boxes that lie farther away than
 * that bound. SetPositions or Build must run before any search, and each refills order, rank and
 * the box list together.
 */
#include "geometry/VelomDspKdTree.h"

#include <cmath>
#include <limits>
#include <utility>

namespace velomdsp
{

namespace
{
// A search stack never holds more than one entry per level plus one; 64 levels is far beyond
// any 32-bit point count.
constexpr int StackSize = 64;

// Construction and nearest-point search shared by the trees: D axes, points of type P (indexable
// by axis) and box nodes of type B (lo, hi, parent, daughters, first, last).
template <unsigned D, typename P, typename B>
struct KdCore
{
    static float pointDistance(const P& a, const P& b)
    {
        float sum = 0.0f;
        for (unsigned d = 0; d < D; ++d)
        {
            const float delta = a[d] - b[d];
            sum += delta * delta;
        }
        return std::sqrt(sum);
    }

    // Distance from q to the nearest point of the box. Only axes where q lies outside [lo, hi] add
    // to it, so a query inside the box gives 0, and the root's infinite bounds never add anything.
    static float boxDistance(const B& box, const P& q)
    {
        float sum = 0.0f;
        for (unsigned d = 0; d < D; ++d)
        {
            if (q[d] < box.lo[d])
                sum += (box.lo[d] - q[d]) * (box.lo[d] - q[d]);
            if (q[d] > box.hi[d])
                sum += (q[d] - box.hi[d]) * (q[d] - box.hi[d]);
        }
        return std::sqrt(sum);
    }

    // Rearranges the r indices so that position k holds the index of rank k by value.
    static void select(unsigned k, unsigned* index, unsigned r, const float* value)
    {
        // Quickselect on index[0 .. r-1]: afterwards index[k] holds the point of rank k, entries
        // before it have no greater value and entries after it no smaller. It needs r >= 1; the
        // build calls it only on boxes of at least 3 points.
        unsigned left = 0, right = r - 1;
        for (;;)
        {
            // One or two entries are left, so they are ordered directly.
            if (right <= left + 1)
            {
                if (right == left + 1 && value[index[right]] < value[index[left]])
                    std::swap(index[left], index[right]);
                return;
            }
            // Median of three: after these swaps value[left] <= value[left+1] <= value[right]. The
            // pivot at left+1 is then the median of the first, middle and last entries, and the
            // outer two act as sentinels that stop the inner scans without bound checks.
            const unsigned mid = (left + right) >> 1;
            std::swap(index[mid], index[left + 1]);
            if (value[index[left]] > value[index[right]])
                std::swap(index[left], index[right]);
            if (value[index[left + 1]] > value[index[right]])
                std::swap(index[left + 1], index[right]);
            if (value[index[left]] > value[index[left + 1]])
                std::swap(index[left], index[left + 1]);
            unsigned i = left + 1, j = right;
            const unsigned pivot = index[left + 1];
            const float a = value[pivot];
            for (;;)
            {
                do
                    ++i;
                while (value[index[i]] < a);
                do
                    --j;
                while (value[index[j]] > a);
                if (j < i)
                    break;
                std::swap(index[i], index[j]);
            }
            // Once the scans have crossed, the pivot goes to j, its final rank position.
            index[left + 1] = index[j];
            index[j] = pivot;
            // Only the side holding rank k is kept. When j == k, left passes right and the next
            // pass returns at once.
            if (j >= k)
                right = j - 1;
            if (j <= k)
                left = i;
        }
    }

    static int boxCount(unsigned n)
    {
        // Counts the boxes the build makes: m is the smallest power of two above n, and boxes of 1
        // or 2 points are not split. For n = 5, m = 8 and min(8, 6) - 1 = 5: the root, its 3-point
        // lower daughter, that box's two leaves, and the 2-point upper daughter. n = 0 and n = 1
        // give less than 1, and the build still allocates one box.
        long long m = 1;
        for (unsigned bits = n; bits != 0; bits >>= 1)
            m <<= 1;
        const long long count = std::min<long long>(m, 2LL * n - m / 2) - 1;
        return static_cast<int>(count);
    }

    // Builds the boxes over the n points; order and rank must already hold n entries.
    static void build(const Vector<P>& points, unsigned n, Vector<B>& boxes, int& numBoxes,
                      Vector<unsigned int>& order, Vector<unsigned int>& rank)
    {
        // numBoxes stays 0 until the build ends, and 0 is what makes an empty tree answer -1.
        numBoxes = 0;
        const int count = boxCount(n);
        ResizeVector(boxes, static_cast<unsigned long>(count < 1 ? 1 : count));
        if (n == 0)
            return;

        // Coordinates are copied axis by axis, so axis d of point i sits at d*n + i and select can
        // read one axis as a flat array indexed by point number.
        Vector<float> coordinates(static_cast<unsigned long>(D) * n);
        for (unsigned d = 0; d < D; ++d)
            for (unsigned i = 0; i < n; ++i)
                coordinates[d * n + i] = points[i][d];
        for (unsigned i = 0; i < n; ++i)
            order[i] = i;

        // The root covers every point and is unbounded on every axis. Its parent is itself (0),
        // which ends the climb in GetKNearestNeighbors.
        B& root = boxes[0];
        for (unsigned d = 0; d < D; ++d)
        {
            root.lo[d] = -std::numeric_limits<float>::infinity();
            root.hi[d] = std::numeric_limits<float>::infinity();
        }
        root.parent = 0;
        root.lowerDaughter = root.upperDaughter = 0;
        root.first = 0;
        root.last = static_cast<int>(n) - 1;

        int nextBox = 1;
        // With n = 1 or 2 the root stays the only box, and it is a leaf.
        if (count >= 2)
        {
            // Depth-first work list of boxes still to split, each with its axis. The axis is depth
            // mod D, starting at 0 for the root, and the descent in nearest relies on this.
            int taskBox[StackSize], taskAxis[StackSize];
            int top = 0;
            taskBox[0] = 0;
            taskAxis[0] = 0;
            while (top >= 0)
            {
                const int b = taskBox[top];
                const unsigned d = static_cast<unsigned>(taskAxis[top]);
                --top;
                const int first = boxes[b].first, last = boxes[b].last;
                const int np = last - first + 1;
                // Splits at the lower median, so the lower daughter gets kk + 1 points and the
                // upper np - kk - 1. For np = 4, kk = 1 gives 2 and 2; for np = 5, kk = 2 gives 3
                // and 2.
                const int kk = (np - 1) / 2;
                select(static_cast<unsigned>(kk), order.data() + first, static_cast<unsigned>(np),
                       coordinates.data() + static_cast<unsigned long>(d) * n);
                // The split value is the median's own coordinate, so both daughters' shared face
                // lies on it, and points with an equal coordinate can fall on either side.
                const float split = coordinates[static_cast<unsigned long>(d) * n + order[first + kk]];

                const int lower = nextBox++, upper = nextBox++;
                B& lowerBox = boxes[lower];
                lowerBox.lo = boxes[b].lo;
                lowerBox.hi = boxes[b].hi;
                lowerBox.hi[d] = split;
                lowerBox.parent = b;
                lowerBox.lowerDaughter = lowerBox.upperDaughter = 0;
                lowerBox.first = first;
                lowerBox.last = first + kk;

                B& upperBox = boxes[upper];
                upperBox.lo = boxes[b].lo;
                upperBox.lo[d] = split;
                upperBox.hi = boxes[b].hi;
                upperBox.parent = b;
                upperBox.lowerDaughter = upperBox.upperDaughter = 0;
                upperBox.first = first + kk + 1;
                upperBox.last = last;

                boxes[b].lowerDaughter = lower;
                boxes[b].upperDaughter = upper;

                const int nextAxis = static_cast<int>((d + 1) % D);
                // A daughter is split again only when it holds 3 or more points (kk + 1 >= 3 for
                // the lower, np - kk - 1 >= 3 for the upper), so leaves hold 1 or 2 points.
                if (kk > 1)
                {
                    ++top;
                    taskBox[top] = lower;
                    taskAxis[top] = nextAxis;
                }
                if (np - kk > 3)
                {
                    ++top;
                    taskBox[top] = upper;
                    taskAxis[top] = nextAxis;
                }
            }
        }
        // rank is the inverse of order: it gives each point's position in the order list, which is
        // used to find the leaf that holds a given point.
        for (unsigned j = 0; j < n; ++j)
            rank[order[j]] = j;
        numBoxes = nextBox;
    }

    // Scans the points of one box; the first point scanned is taken whatever its distance, so a
    // query that is not a number still gets an answer.
    static void scan(const Vector<P>& points, const Vector<unsigned int>& order, const B& box, const P& q,
                     float& best, int& result)
    {
        for (int i = box.first; i <= box.last; ++i)
        {
            const unsigned p = order[i];
            const float d = pointDistance(points[p], q);
            if (result < 0 || d < best)
            {
                best = d;
                result = static_cast<int>(p);
            }
        }
    }

    static int nearest(const Vector<P>& points, const Vector<B>& boxes, int numBoxes, const Vector<unsigned int>& order,
                       const P& q)
    {
        // No boxes were built, so the tree is empty.
        if (numBoxes <= 0)
            return -1;
        int k = 0;
        unsigned depth = 0;
        // Descends to the leaf the query falls in, taking the split axis from the depth as the
        // build assigned it; a coordinate equal to the split goes to the lower side. That leaf's
        // points give the first finite bound.
        while (boxes[k].lowerDaughter != 0)
        {
            const unsigned d = depth % D;
            const int lower = boxes[k].lowerDaughter;
            k = (q[d] <= boxes[lower].hi[d]) ? lower : boxes[k].upperDaughter;
            ++depth;
        }
        float best = std::numeric_limits<float>::infinity();
        int result = -1;
        scan(points, order, boxes[k], q, best, result);

        // Then visits the tree from the root, opening a box only if it could hold a strictly
        // nearer point. The first leaf is met again but cannot change the result. Each pop pushes
        // at most two entries, so the stack grows by at most one per level.
        int stack[StackSize];
        int top = 0;
        stack[0] = 0;
        while (top >= 0)
        {
            const B& box = boxes[stack[top--]];
            if (boxDistance(box, q) < best)
            {
                if (box.lowerDaughter != 0)
                {
                    stack[++top] = box.lowerDaughter;
                    stack[++top] = box.upperDaughter;
                }
                else
                    scan(points, order, box, q, best, result);
            }
        }
        return result;
    }
};

using Core3 = KdCore<3u, KdTreeHelper::NPoint<3u>, KdTreeHelper::NBoxNode<3u>>;
using Core6 = KdCore<6u, KdTree2::PointPair, KdTree2::NBoxNode2>;

// Replaces entry 0 of a max-heap by (index, distance) and lets it sink to its place.
void siftDown(float* heap, unsigned* indices, unsigned n, unsigned index, float distance)
{
    // Children of position p are 2p + 1 and 2p + 2. The larger child moves up until the new
    // distance is no smaller than both, which keeps heap[0] the largest of the n distances.
    unsigned position = 0, child = 1;
    while (child < n)
    {
        if (child + 1 < n && heap[child] < heap[child + 1])
            ++child;
        if (distance >= heap[child])
            break;
        heap[position] = heap[child];
        indices[position] = indices[child];
        position = child;
        child = 2 * child + 1;
    }
    heap[position] = distance;
    indices[position] = index;
}
} // namespace

template <unsigned D>
void KdTree<D>::SetPositions(const CartesianVector* positions, unsigned n)
    requires(D == 3)
{
    // Both counts stay 0 until the build below completes.
    numBoxes = 0;
    numPoints = 0;
    ResizeVector(points, n);
    for (unsigned i = 0; i < n; ++i)
        points[i] = Point(positions[i]);
    // build expects order and rank to hold n entries already.
    ResizeVector(order, n);
    ResizeVector(rank, n);
    Core3::build(points, n, boxes, numBoxes, order, rank);
    numPoints = n;
}

template <unsigned D>
int KdTree<D>::GetNearestPointIndex(const Point& query) const
{
    if (numPoints == 0)
        return -1;
    return Core3::nearest(points, boxes, numBoxes, order, query);
}

template <unsigned D>
void KdTree<D>::GetKNearestNeighbors(unsigned index, unsigned k, Vector<unsigned int>& indices,
                                     Vector<float>& distances) const
{
    // Only n - 1 other points exist, so k is clamped to that. The numPoints > 0 test keeps
    // numPoints - 1 from wrapping at 0, and a single point clamps k to 0, which gives empty lists.
    if (k > numPoints - 1 && numPoints > 0)
        k = numPoints - 1;
    if (numPoints == 0 || numBoxes <= 0 || index >= numPoints || k == 0)
    {
        ResizeVector(indices, 0);
        ResizeVector(distances, 0);
        return;
    }
    ResizeVector(indices, k);
    ResizeVector(distances, k);
    float* heap = distances.data();
    unsigned* heapIndices = indices.data();
    // The max-heap starts with infinite distances so that any real neighbour replaces an entry;
    // the point's own index only fills the slots until then.
    for (unsigned i = 0; i < k; ++i)
    {
        heap[i] = std::numeric_limits<float>::infinity();
        heapIndices[i] = index;
    }

    const Point& p = points[index];
    const unsigned r = rank[index];
    // Finds the leaf holding the point by its rank: a lower daughter covers order positions
    // first..last, so rank <= last picks it.
    int leaf = 0;
    while (boxes[leaf].lowerDaughter != 0)
    {
        const int lower = boxes[leaf].lowerDaughter;
        leaf = (static_cast<int>(r) <= boxes[lower].last) ? lower : boxes[leaf].upperDaughter;
    }
    // Climbs until the box holds at least k + 1 points, the point plus k others. Scanning that box
    // then fills every heap slot with a real distance, so heap[0] becomes a finite bound. The root
    // holds all n >= k + 1 points and is its own parent, so the climb ends there at the latest.
    int around = boxes[leaf].parent;
    while (boxes[around].last - boxes[around].first + 1 < static_cast<int>(k) + 1)
        around = boxes[around].parent;

    // Offers every point of a box except the point itself; a candidate enters only if it is
    // strictly nearer than the current k-th best, heap[0].
    auto consider = [&](const KdTreeHelper::NBoxNode<D>& box) {
        for (int i = box.first; i <= box.last; ++i)
        {
            const unsigned q = order[i];
            if (q == index)
                continue;
            const float d = Core3::pointDistance(points[q], p);
            if (d < heap[0])
                siftDown(heap, heapIndices, k, q, d);
        }
    };
    consider(boxes[around]);

    int stack[StackSize];
    int top = 0;
    stack[0] = 0;
    while (top >= 0)
    {
        const int b = stack[top--];
        // The whole subtree of around was scanned already, so neither it nor its daughters are
        // pushed.
        if (b == around)
            continue;
        const KdTreeHelper::NBoxNode<D>& box = boxes[b];
        if (Core3::boxDistance(box, p) < heap[0])
        {
            if (box.lowerDaughter != 0)
            {
                stack[++top] = box.lowerDaughter;
                stack[++top] = box.upperDaughter;
            }
            else
                consider(box);
        }
    }
}

template <unsigned D>
void KdTree<D>::GetKNearestNeighbors(const CartesianVector& position, unsigned k, Vector<unsigned int>& indices,
                                     Vector<float>& distances) const
    requires(D == 3)
{
    const Point q(position);
    if (k == 0 || numPoints == 0)
    {
        ResizeVector(indices, 0);
        ResizeVector(distances, 0);
        return;
    }
    // When k is at least n, no search runs: every point is returned with its distance.
    if (k >= numPoints)
    {
        ResizeVector(indices, numPoints);
        ResizeVector(distances, numPoints);
        for (unsigned i = 0; i < numPoints; ++i)
        {
            indices[i] = i;
            distances[i] = Core3::pointDistance(points[i], q);
        }
        return;
    }
    // The tree is non-empty and built here, so nearest is a real index.
    const int nearest = GetNearestPointIndex(q);
    const unsigned p = static_cast<unsigned>(nearest);
    if (k == 1)
    {
        ResizeVector(indices, 1);
        ResizeVector(distances, 1);
        indices[0] = p;
        distances[0] = Core3::pointDistance(points[p], q);
        return;
    }
    // Since k < n, the neighbour search returns exactly k neighbours of p without clamping.
    GetKNearestNeighbors(p, k, indices, distances);
    // Distances are recomputed from the position, and the farthest (strict >, so the first of
    // equals) gives its slot to p. For neighbours a, b, c at 2, 5 and 3 from the position, b is
    // replaced, giving a, p, c.
    unsigned farthest = 0;
    for (unsigned i = 0; i < k; ++i)
    {
        distances[i] = Core3::pointDistance(points[indices[i]], q);
        if (distances[i] > distances[farthest])
            farthest = i;
    }
    indices[farthest] = p;
    distances[farthest] = Core3::pointDistance(points[p], q);
}

// Explicit instantiation. The header declares it extern, so only this unit compiles the 3-D tree.
template class KdTree<3u>;

void KdTree2::AddPairOfPoints(const CartesianVector& first, const CartesianVector& second)
{
    // order and rank grow with the pairs so that they hold n entries when Build runs, which resets
    // their content.
    const unsigned index = static_cast<unsigned>(pairs.size());
    pairs.PushBack(PointPair(first, second));
    order.PushBack(index);
    rank.PushBack(index);
}

void KdTree2::Build()
{
    // As in SetPositions, both counts stay 0 until the build has finished.
    numBoxes = 0;
    numPairs = 0;
    const unsigned n = static_cast<unsigned>(pairs.size());
    Core6::build(pairs, n, boxes, numBoxes, order, rank);
    numPairs = n;
}

int KdTree2::GetNearestPointIndex(const CartesianVector& first, const CartesianVector& second) const
{
    return GetNearestPointIndex(PointPair(first, second));
}

int KdTree2::GetNearestPointIndex(const PointPair& query) const
{
    // numPairs is 0 until Build has run, so a tree that was never built answers -1.
    if (numPairs == 0)
        return -1;
    return Core6::nearest(pairs, boxes, numBoxes, order, query);
}

} // namespace velomdsp
