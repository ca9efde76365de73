#include "pan/AurnVbapPanning.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "math/VelomDspArray.h"
#include "pan/AurnPanFactory.h"
#include "utils/AurnGeometry.h"
#include "utils/AurnSpeakers.h"

// The triplet search's kernels are compiled once per instruction set and chosen at run time; the
// rest of the file once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pan/AurnVbapPanning.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Aurn
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using Table = VectorBasedPanning::TripletTable;

// Gain r of the triplets t.. of the rows, lanes side by side, with the products and sums of the
// scalar rule: (a * x + b * y) + c * z, multiply and add apart.
template <class D>
HWY_INLINE hn::Vec<D> laneGain(D d, const float* rows, unsigned long stride, unsigned long t, int r, hn::Vec<D> x,
                               hn::Vec<D> y, hn::Vec<D> z)
{
    const float* a = rows + (3 * r) * stride + t;
    return hn::Add(hn::Add(hn::Mul(hn::LoadU(d, a), x), hn::Mul(hn::LoadU(d, a + stride), y)),
                   hn::Mul(hn::LoadU(d, a + 2 * stride), z));
}

// std::min(a, b) lane by lane: b only when below a (so a of 0 and -0, and a when b is NaN).
template <class V>
HWY_INLINE V scalarMin(V a, V b)
{
    return hn::IfThenElse(hn::Lt(b, a), b, a);
}

/// The three gains of the lanes' triplets at t and their least.
template <class D>
struct LaneGains
{
    HWY_INLINE LaneGains(D d, const float* rows, unsigned long stride, unsigned long t, hn::Vec<D> x, hn::Vec<D> y,
                         hn::Vec<D> z)
        : g{laneGain(d, rows, stride, t, 0, x, y, z), laneGain(d, rows, stride, t, 1, x, y, z),
            laneGain(d, rows, stride, t, 2, x, y, z)},
          least(scalarMin(g[0], scalarMin(g[1], g[2])))
    {
    }
    hn::Vec<D> g[3];
    hn::Vec<D> least;
};

// The blocks whose bits are set in the masks (every block when masks is nullptr), in list order.
class BlockWalk
{
public:
    HWY_INLINE BlockWalk(unsigned long count, const std::uint64_t* masks)
        : masks(masks), numBlocks((count + Table::Block - 1) / Table::Block)
    {
        bits = wordBits();
    }

    HWY_INLINE bool Next(unsigned long& block)
    {
        while (bits == 0)
        {
            if (64 * ++word >= numBlocks)
                return false;
            bits = wordBits();
        }
        block = 64 * word + hwy::Num0BitsBelowLS1Bit_Nonzero64(bits);
        bits &= bits - 1;
        return true;
    }

private:
    HWY_INLINE std::uint64_t wordBits() const
    {
        if (masks != nullptr)
            return masks[word];
        const unsigned long left = numBlocks - 64 * word;
        return left >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << left) - 1;
    }

    const std::uint64_t* masks;
    unsigned long numBlocks;
    unsigned long word = 0;
    std::uint64_t bits = 0;
};

// f(t, valid) for every vector of triplets of the masks' blocks in list order: the vector from
// triplet t, of which the first valid lanes lie in the block.
template <class D, class F>
HWY_INLINE void forEachVector(D d, unsigned long count, const std::uint64_t* masks, F&& f)
{
    const size_t lanes = hn::Lanes(d);
    BlockWalk walk(count, masks);
    for (unsigned long block = 0; walk.Next(block);)
    {
        const unsigned long end = std::min((block + 1) * Table::Block, count);
        for (unsigned long t = block * Table::Block; t < end; t += lanes)
            f(t, end - t);
    }
}

// The choice rule over the triplets of the masks' blocks in order (see SearchAll): a triplet
// replaces the choice when its least gain is above the choice's and its count of gains below
// the threshold is not above the choice's. The least gain only grows and the count only falls,
// so a lane that fails against the choice before its vector fails throughout. When the lanes
// left all have the choice's count, the rule takes the first of them with their largest least
// gain; otherwise they go through it one by one. Returns the chosen index (count for none).
unsigned long chooseInOrder(const float* rows, unsigned long stride, unsigned long count, const std::uint64_t* masks,
                            float px, float py, float pz, float negativeGain, float gains[3])
{
    using D = hn::CappedTag<float, Table::Block>; // a vector never reaches past its block
    using V = hn::Vec<D>;
    const D d;
    const V x = hn::Set(d, px), y = hn::Set(d, py), z = hn::Set(d, pz);
    const V negative = hn::Set(d, negativeGain), one = hn::Set(d, 1.0f);
    const V none = hn::Set(d, -hwy::HighestValue<float>());
    float bestMinimum = -100000.0f;
    float bestNegatives = 3.0f;
    unsigned long chosen = count;
    gains[0] = gains[1] = gains[2] = 0.0f;
    forEachVector(d, count, masks, [&](unsigned long t, unsigned long valid) HWY_ATTR {
        const LaneGains<D> lane(d, rows, stride, t, x, y, z);
        const V &g0 = lane.g[0], &g1 = lane.g[1], &g2 = lane.g[2];
        const V least = lane.least;
        const V negatives = hn::Add(hn::Add(hn::IfThenElseZero(hn::Lt(g0, negative), one),
                                            hn::IfThenElseZero(hn::Lt(g1, negative), one)),
                                    hn::IfThenElseZero(hn::Lt(g2, negative), one));
        const V count0 = hn::Set(d, bestNegatives);
        const auto open = hn::And(hn::And(hn::Gt(least, hn::Set(d, bestMinimum)), hn::Le(negatives, count0)),
                                  hn::FirstN(d, valid));
        if (hn::AllFalse(d, open))
            return;
        size_t i = 0;
        if (hn::AllFalse(d, hn::And(open, hn::Lt(negatives, count0))))
        {
            const V candidates = hn::IfThenElse(open, least, none);
            const V top = hn::MaxOfLanes(d, candidates);
            i = static_cast<size_t>(hn::FindFirstTrue(d, hn::Eq(candidates, top)));
            bestMinimum = hn::GetLane(top);
        }
        else
        {
            HWY_ALIGN float leastOf[HWY_MAX_BYTES / sizeof(float)];
            HWY_ALIGN float negativesOf[HWY_MAX_BYTES / sizeof(float)];
            hn::Store(least, d, leastOf);
            hn::Store(negatives, d, negativesOf);
            std::uint8_t maskBytes[8] = {};
            hn::StoreMaskBits(d, open, maskBytes);
            std::uint64_t bits = 0;
            std::memcpy(&bits, maskBytes, sizeof(bits));
            for (; bits != 0; bits &= bits - 1)
            {
                const size_t lane = hwy::Num0BitsBelowLS1Bit_Nonzero64(bits);
                if (leastOf[lane] > bestMinimum && negativesOf[lane] <= bestNegatives)
                {
                    i = lane;
                    bestMinimum = leastOf[lane];
                    bestNegatives = negativesOf[lane];
                }
            }
        }
        HWY_ALIGN float g[HWY_MAX_BYTES / sizeof(float)];
        hn::Store(g0, d, g);
        gains[0] = g[i];
        hn::Store(g1, d, g);
        gains[1] = g[i];
        hn::Store(g2, d, g);
        gains[2] = g[i];
        chosen = t + i;
    });
    return chosen;
}

// The first triplet of the masks' blocks with the largest least gain (count for none), its gains,
// and that gain in largest: where the rule ends when that gain is at least the threshold. No gain
// may be NaN. Each lane keeps the first of its largest; the first of the lanes' largest wins.
unsigned long chooseLargestLeast(const float* rows, unsigned long stride, unsigned long count,
                                 const std::uint64_t* masks, float px, float py, float pz, float gains[3],
                                 float& largest)
{
    using D = hn::CappedTag<float, Table::Block>; // a vector never reaches past its block
    using V = hn::Vec<D>;
    const D d;
    const hn::RebindToSigned<D> di;
    using VI = hn::Vec<decltype(di)>;
    const V x = hn::Set(d, px), y = hn::Set(d, py), z = hn::Set(d, pz);
    const V none = hn::Set(d, -hwy::HighestValue<float>());
    V best = none;
    VI bestIndex = hn::Set(di, static_cast<std::int32_t>(count));
    const VI iota = hn::Iota(di, 0);
    forEachVector(d, count, masks, [&](unsigned long t, unsigned long valid) HWY_ATTR {
        const LaneGains<D> lane(d, rows, stride, t, x, y, z);
        const V least = lane.least;
        const auto better = hn::And(hn::Gt(least, best), hn::FirstN(d, valid));
        best = hn::IfThenElse(better, least, best);
        const VI index = hn::Add(iota, hn::Set(di, static_cast<std::int32_t>(t)));
        bestIndex = hn::IfThenElse(hn::RebindMask(di, better), index, bestIndex);
    });
    const V top = hn::MaxOfLanes(d, best);
    const VI first =
        hn::MinOfLanes(di, hn::IfThenElse(hn::RebindMask(di, hn::Eq(best, top)), bestIndex,
                                          hn::Set(di, static_cast<std::int32_t>(count))));
    const unsigned long chosen = static_cast<unsigned long>(hn::GetLane(first));
    largest = hn::GetLane(top);
    gains[0] = gains[1] = gains[2] = 0.0f;
    if (chosen < count)
        for (int r = 0; r < 3; ++r)
        {
            const float* a = rows + (3 * r) * stride + chosen;
            gains[r] = a[0] * px + a[stride] * py + a[2 * stride] * pz;
        }
    return chosen;
}
} // namespace HWY_NAMESPACE
} // namespace Aurn
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace Aurn
{

namespace
{
constexpr double Pi = 3.14159265358979323846;

struct V3
{
    double v[3];
    double operator[](int i) const { return v[i]; }
};

V3 toV3(const VectorBasedPanning::LoudSpeaker& l)
{
    return V3{{l.x, l.y, l.z}};
}

V3 cross(const V3& a, const V3& b)
{
    return V3{{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}

double dot(const V3& a, const V3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

/// Divided by its length when that is positive.
V3 normalised(const V3& a)
{
    const double n = std::sqrt(dot(a, a));
    if (n > 0.0)
        return V3{{a[0] / n, a[1] / n, a[2] / n}};
    return a;
}

double angle(const V3& a, const V3& b)
{
    return Geometry::Angle(a.v, b.v);
}

constexpr double ArcTolerance = 0.01; // rad

/// The triangulation of a layout: candidate triplets of some volume, crossing sides removed
/// shortest first, then every triplet with a removed side or a loudspeaker inside.
class Triangulation
{
public:
    explicit Triangulation(const velomdsp::Vector<VectorBasedPanning::LoudSpeaker>& speakers)
        : n(static_cast<unsigned>(speakers.size())), points(n), angles(static_cast<std::size_t>(n) * n),
          connections(static_cast<std::size_t>(n) * n, -1)
    {
        for (unsigned i = 0; i < n; ++i)
            points[i] = toV3(speakers[i]);
        for (unsigned i = 0; i < n; ++i)
            for (unsigned j = 0; j < n; ++j)
                angles[i * n + j] = angle(points[i], points[j]);
    }

    VectorBasedPanning::TripletList Run(const velomdsp::Vector<VectorBasedPanning::LoudSpeaker>& speakers)
    {
        VectorBasedPanning::TripletList result;
        if (n < 3)
            return result;
        double threshold = 0.01;
        while (countCandidates(threshold) > 1000000)
            threshold *= 5;

        std::vector<std::array<unsigned, 3>> candidates;
        for (unsigned i = 0; i < n; ++i)
            for (unsigned j = i + 1; j < n; ++j)
                for (unsigned k = j + 1; k < n; ++k)
                    if (volumePerSideLength(i, j, k) > threshold)
                    {
                        connect(i, j, 1);
                        connect(i, k, 1);
                        connect(j, k, 1);
                        candidates.push_back({i, j, k});
                    }

        removeCrossingSides();

        for (const auto& t : candidates)
        {
            if (connection(t[0], t[1]) != 1 || connection(t[0], t[2]) != 1 || connection(t[1], t[2]) != 1)
                continue;
            VectorBasedPanning::Triplet triplet;
            triplet.inverse.createInverseFrom(speakers[t[0]], speakers[t[1]], speakers[t[2]]);
            if (anyLoudspeakerInside(t))
                continue;
            for (int c = 0; c < 3; ++c)
                triplet.speakers[c] = static_cast<std::uint16_t>(t[c]);
            result.PushBack(triplet);
        }
        return result;
    }

private:
    double volumePerSideLength(unsigned i, unsigned j, unsigned k) const
    {
        const V3 c = normalised(cross(points[i], points[j]));
        const double volume = std::fabs(dot(c, points[k]));
        const double length = angles[i * n + j] + angles[i * n + k] + angles[j * n + k];
        return length > 1e-5 ? volume / length : 0.0;
    }

    unsigned long countCandidates(double threshold) const
    {
        unsigned long count = 0;
        for (unsigned i = 0; i < n; ++i)
            for (unsigned j = i + 1; j < n; ++j)
                for (unsigned k = j + 1; k < n; ++k)
                    if (volumePerSideLength(i, j, k) > threshold)
                        ++count;
        return count;
    }

    short connection(unsigned i, unsigned j) const { return connections[i * n + j]; }
    void connect(unsigned i, unsigned j, short value)
    {
        connections[i * n + j] = value;
        connections[j * n + i] = value;
    }

    bool linesIntersect(unsigned a, unsigned b, unsigned c, unsigned d) const
    {
        const V3& la = points[a];
        const V3& lb = points[b];
        const V3& lc = points[c];
        const V3& ld = points[d];
        const V3 u1 = normalised(cross(la, lb));
        const V3 u2 = normalised(cross(lc, ld));
        const V3 v = normalised(cross(u1, u2));
        const V3 w{{-v[0], -v[1], -v[2]}};
        const double av = angle(la, v), vb = angle(v, lb), aw = angle(la, w), wb = angle(w, lb);
        const double cv = angle(lc, v), vd = angle(v, ld), cw = angle(lc, w), wd = angle(w, ld);
        // A loudspeaker at the crossing point: the arcs only touch.
        if (av <= ArcTolerance || vb <= ArcTolerance || aw <= ArcTolerance || wb <= ArcTolerance ||
            cv <= ArcTolerance || vd <= ArcTolerance || cw <= ArcTolerance || wd <= ArcTolerance)
            return false;
        const double ab = angles[a * n + b];
        const double cd = angles[c * n + d];
        if (std::fabs(ab - av - vb) <= ArcTolerance && std::fabs(cd - cv - vd) <= ArcTolerance)
            return true;
        return std::fabs(ab - aw - wb) <= ArcTolerance && std::fabs(cd - cw - wd) <= ArcTolerance;
    }

    void removeCrossingSides()
    {
        struct Side
        {
            unsigned a;
            unsigned b;
            double length;
            unsigned order;
        };
        std::vector<Side> sides;
        for (unsigned i = 0; i < n; ++i)
            for (unsigned j = i + 1; j < n; ++j)
                if (connection(i, j) == 1)
                    sides.push_back(Side{i, j, angles[i * n + j], static_cast<unsigned>(sides.size())});
        // Shortest first; of equal lengths the one listed later goes first.
        std::sort(sides.begin(), sides.end(), [](const Side& l, const Side& r) {
            return l.length < r.length || (l.length == r.length && l.order > r.order);
        });
        for (const Side& s : sides)
        {
            if (connection(s.a, s.b) != 1)
                continue;
            // Only sides still connected can change.
            for (const Side& other : sides)
            {
                if (other.a == s.a || other.a == s.b || other.b == s.a || other.b == s.b)
                    continue;
                if (connection(other.a, other.b) != 1)
                    continue;
                if (linesIntersect(s.a, s.b, other.a, other.b))
                    connect(other.a, other.b, -1);
            }
        }
    }

    bool anyLoudspeakerInside(const std::array<unsigned, 3>& t) const
    {
        const V3& l1 = points[t[0]];
        const V3& l2 = points[t[1]];
        const V3& l3 = points[t[2]];
        V3 rows[3] = {cross(l2, l3), cross(l3, l1), cross(l1, l2)};
        const double d = dot(l1, rows[0]);
        for (V3& r : rows)
            for (double& x : r.v)
                x = d == 0.0 ? 0.0 : x / d;
        for (unsigned s = 0; s < n; ++s)
        {
            if (s == t[0] || s == t[1] || s == t[2])
                continue;
            if (dot(rows[0], points[s]) >= -0.001 && dot(rows[1], points[s]) >= -0.001 &&
                dot(rows[2], points[s]) >= -0.001)
                return true;
        }
        return false;
    }

    unsigned n;
    std::vector<V3> points;
    std::vector<double> angles;
    std::vector<short> connections;
};

/// Layout coordinates to their shared triangulation, kept while a panner holds it.
struct TriangulationStore
{
    std::mutex mutex;
    std::map<std::vector<float>, std::weak_ptr<const VectorBasedPanning::TripletTable>> lists;
};

TriangulationStore& store()
{
    static TriangulationStore s;
    return s;
}
} // namespace

// Triplets ---------------------------------------------------------------------------------------

void VectorBasedPanning::Matrix3D::createInverseFrom(const LoudSpeaker& l1, const LoudSpeaker& l2,
                                                     const LoudSpeaker& l3)
{
    const V3 a = toV3(l1), b = toV3(l2), c = toV3(l3);
    const V3 rows[3] = {cross(b, c), cross(c, a), cross(a, b)};
    const double d = dot(a, rows[0]);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            m[r][k] = d == 0.0 ? 0.0f : static_cast<float>(rows[r][k] / d);
}

VectorBasedPanning::TripletList VectorBasedPanning::ChooseTriplets(const velomdsp::Vector<LoudSpeaker>& speakers)
{
    Triangulation triangulation(speakers);
    return triangulation.Run(speakers);
}

std::shared_ptr<const VectorBasedPanning::TripletList>
VectorBasedPanning::GetSharedTriplets(const velomdsp::Vector<LoudSpeaker>& speakers)
{
    std::shared_ptr<const TripletTable> table = GetSharedTable(speakers);
    return std::shared_ptr<const TripletList>(table, &table->list);
}

std::shared_ptr<const VectorBasedPanning::TripletTable>
VectorBasedPanning::GetSharedTable(const velomdsp::Vector<LoudSpeaker>& speakers)
{
    std::vector<float> key;
    key.reserve(3 * speakers.size());
    for (const LoudSpeaker& l : speakers)
    {
        key.push_back(l.x);
        key.push_back(l.y);
        key.push_back(l.z);
    }
    TriangulationStore& s = store();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto found = s.lists.find(key);
        if (found != s.lists.end())
            if (auto list = found->second.lock())
                return list;
    }
    auto made = std::make_shared<TripletTable>();
    made->list = ChooseTriplets(speakers);
    made->Build();
    std::shared_ptr<const TripletTable> computed = std::move(made);
    std::lock_guard<std::mutex> lock(s.mutex);
    // Forget layouts that no panner uses any more.
    for (auto it = s.lists.begin(); it != s.lists.end();)
        it = it->second.expired() ? s.lists.erase(it) : std::next(it);
    auto& slot = s.lists[key];
    if (auto list = slot.lock())
        return list; // another thread got there first
    slot = computed;
    return computed;
}

bool VectorBasedPanning::IsFlat(const velomdsp::Vector<LoudSpeaker>& speakers)
{
    const double limit = 1.0 * Pi / 180.0;
    for (const LoudSpeaker& l : speakers)
    {
        const double r = std::sqrt(double(l.x) * l.x + double(l.y) * l.y + double(l.z) * l.z);
        const double elevation = r > 0.0 ? std::asin(std::clamp(l.z / r, -1.0, 1.0)) : 0.0;
        if (std::fabs(elevation) > limit)
            return false;
    }
    return true;
}

// The triplet search ------------------------------------------------------------------------------
//
// The choice rule (SearchAll) keeps a best least gain m and a count of gains below -0.01 c; a
// triplet replaces the choice when its least gain is above m and its count is not above c. The
// gains of a triplet are linear in p and only scale with |p|, so the direction index works on
// the cube around the listener: p = s q with s the largest magnitude of a coordinate and q on a
// face (one coordinate +-1, the others in [-1, 1]). Over a cell (a rectangle of a face) each gain
// of q takes its least and largest value at a corner.
//
// Near list. With the bounds of every triplet's least gain over the cell, a triplet whose upper
// bound lies below the best lower bound of any triplet has, everywhere in the cell, a smaller
// least gain than that triplet. If the largest least gain M of the whole list is at least -0.01,
// the triplet with M has no gain below -0.01, so the rule ends on the FIRST triplet with the
// largest least gain: it is taken when reached (everything before it is smaller, its count 0 is
// never above c) and nothing after it is larger. The near list keeps every triplet that may hold
// M, in list order, so the rule over it ends on the same triplet with the same gains (the same
// products and sums) whenever its own best least gain is at least -0.01.
//
// Path list. Otherwise (directions outside every triplet, such as below a dome) the rule's path
// matters. After a triplet t has been passed, either m >= least(t) or c < count(t): it was taken,
// or its least gain was not above m, or its count was above c (and m only grows, c only falls).
// So a triplet u after some t with least(t) >= least(u) and count(t) <= count(u) is never
// taken. The count depends on |p| (the threshold is absolute): it is bounded, for every s, by
// comparing the gains' bounds below zero sorted by size (the i-th most negative upper bound of u
// at least as negative as the i-th most negative lower bound of t). The triplets not so dominated
// in every direction of the cell form its path list; the rule over it takes the same triplets as
// over the whole list.
//
// Every bound is widened by a margin well above the rounding of a * x + b * y + c * z in float
// (three roundings of terms no larger than s (|a| + |b| + |c|)), and the index is only used for
// s between 2^-20 and 2^40 with rows that keep every product far from overflow and underflow.
//
// Reading. The search reads whole blocks of Block triplets along the rows, the gains of a vector
// of triplets side by side with the scalar rule's products and sums (no fused multiply-add), the
// blocks in list order: those that hold the cell's near list, then those that hold its path
// list. The extra triplets change nothing: one off the near list has a smaller least gain than
// one on it, and one off the path list is kept from being taken by an earlier one, which is on
// the path or kept out in turn by an earlier one (domination carries over). Where s times the
// largest upper bound of a least gain over the cell lies below -0.01, no triplet can end the rule
// on the near list, and the search goes straight to the path.

namespace
{
constexpr float NegativeGain = -0.01f;
constexpr double SmallestScale = 1.0 / (1 << 20);
constexpr double LargestScale = 1099511627776.0; // 2^40
constexpr double LargestRow = 1e20;

/// Bounds of one triplet over one cell, in units of s.
struct CellBounds
{
    double lower;       // of the least gain
    double upper;       // of the least gain
    double below[3];    // the lower bounds' magnitudes below zero, largest first
    double surely[3];   // the upper bounds' magnitudes below zero, largest first
};

void sortDescending(double (&v)[3])
{
    if (v[0] < v[1])
        std::swap(v[0], v[1]);
    if (v[1] < v[2])
        std::swap(v[1], v[2]);
    if (v[0] < v[1])
        std::swap(v[0], v[1]);
}

/// t passed before u keeps u from ever being taken anywhere in the cell.
bool dominates(const CellBounds& t, const CellBounds& u)
{
    if (!(t.lower >= u.upper))
        return false;
    for (int i = 0; i < 3; ++i)
        if (t.below[i] > 0.0 && !(u.surely[i] >= t.below[i]))
            return false;
    return true;
}
} // namespace

HWY_EXPORT(chooseInOrder);
HWY_EXPORT(chooseLargestLeast);

void VectorBasedPanning::TripletTable::Build()
{
    const unsigned long count = list.size();
    const unsigned long stride = Stride(count);
    rows.resize(9 * stride);
    std::fill(rows.begin(), rows.end(), 0.0f);
    for (unsigned long t = 0; t < count; ++t)
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                rows[(3 * r + k) * stride + t] = list[t].inverse.m[r][k];

    nearStart.clear();
    near.clear();
    pathStart.clear();
    path.clear();
    hasPath.clear();
    cells.clear();
    if (count == 0 || count > 65535)
        return;
    for (unsigned long t = 0; t < count; ++t)
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                if (!(std::fabs(double(list[t].inverse.m[r][k])) <= LargestRow))
                    return;

    constexpr unsigned numCells = 6 * Cells * Cells;
    constexpr double Widen = 1e-7; // cell edges, against the rounding of the cell's choice
    nearStart.reserve(numCells + 1);
    pathStart.reserve(numCells + 1);
    hasPath.reserve(numCells);
    std::vector<double> ceilings;
    ceilings.reserve(numCells);
    std::vector<CellBounds> bounds(count);
    for (unsigned face = 0; face < 6; ++face)
    {
        const int axis = static_cast<int>(face / 2);
        const double sign = face % 2 == 0 ? 1.0 : -1.0;
        const int b = (axis + 1) % 3;
        const int c = (axis + 2) % 3;
        for (unsigned i = 0; i < Cells; ++i)
            for (unsigned j = 0; j < Cells; ++j)
            {
                const double u0 = -1.0 + 2.0 * i / Cells - Widen, u1 = -1.0 + 2.0 * (i + 1) / Cells + Widen;
                const double v0 = -1.0 + 2.0 * j / Cells - Widen, v1 = -1.0 + 2.0 * (j + 1) / Cells + Widen;
                double corners[4][3];
                const double us[2] = {u0, u1}, vs[2] = {v0, v1};
                for (int q = 0; q < 4; ++q)
                {
                    corners[q][axis] = sign;
                    corners[q][b] = us[q / 2];
                    corners[q][c] = vs[q % 2];
                }
                double best = -1e300;
                for (unsigned long t = 0; t < count; ++t)
                {
                    CellBounds& cb = bounds[t];
                    cb.lower = 1e300;
                    cb.upper = 1e300;
                    for (int r = 0; r < 3; ++r)
                    {
                        const double m[3] = {list[t].inverse.m[r][0], list[t].inverse.m[r][1],
                                             list[t].inverse.m[r][2]};
                        double lo = 1e300, hi = -1e300;
                        for (const auto& q : corners)
                        {
                            const double g = m[0] * q[0] + m[1] * q[1] + m[2] * q[2];
                            lo = std::min(lo, g);
                            hi = std::max(hi, g);
                        }
                        const double margin = 1e-5 * (std::fabs(m[0]) + std::fabs(m[1]) + std::fabs(m[2])) + 1e-30;
                        lo -= margin;
                        hi += margin;
                        cb.lower = std::min(cb.lower, lo);
                        cb.upper = std::min(cb.upper, hi);
                        cb.below[r] = std::max(0.0, -lo);
                        cb.surely[r] = std::max(0.0, -hi);
                    }
                    sortDescending(cb.below);
                    sortDescending(cb.surely);
                    best = std::max(best, cb.lower);
                }
                nearStart.push_back(static_cast<std::uint32_t>(near.size()));
                double ceiling = -1e300;
                for (unsigned long t = 0; t < count; ++t)
                {
                    if (bounds[t].upper >= best)
                        near.push_back(static_cast<std::uint16_t>(t));
                    ceiling = std::max(ceiling, bounds[t].upper);
                }
                ceilings.push_back(ceiling);
                // Where the best least gain cannot fall below zero, the near list decides.
                pathStart.push_back(static_cast<std::uint32_t>(path.size()));
                bool built = false;
                if (best < 0.0)
                {
                    const std::size_t start = path.size();
                    built = true;
                    for (unsigned long u = 0; u < count && built; ++u)
                    {
                        bool dominated = false;
                        for (unsigned long t = 0; t < u && !dominated; ++t)
                            dominated = dominates(bounds[t], bounds[u]);
                        if (!dominated)
                            path.push_back(static_cast<std::uint16_t>(u));
                        // Beyond half the list the whole search is as quick.
                        built = path.size() - start <= count / 2;
                    }
                    if (!built)
                        path.resize(start);
                }
                hasPath.push_back(built ? 1 : 0);
            }
    }
    nearStart.push_back(static_cast<std::uint32_t>(near.size()));
    pathStart.push_back(static_cast<std::uint32_t>(path.size()));

    // Every triplet off a cell's near list has a smaller least gain than one on it, and every
    // triplet off its path list is passed by the rule over it (one earlier on the path keeps it
    // from being taken, and so on back to the path): the rule over blocks that hold the list ends
    // as over the list.
    const unsigned long words = CellWords(), maskWords = MaskWords();
    cells.assign(numCells * words, 0);
    for (unsigned cell = 0; cell < numCells; ++cell)
    {
        std::uint64_t* record = cells.data() + cell * words;
        float ceiling = static_cast<float>(ceilings[cell]);
        if (double(ceiling) < ceilings[cell])
            ceiling = std::nextafter(ceiling, std::numeric_limits<float>::infinity());
        std::uint32_t bits = 0;
        std::memcpy(&bits, &ceiling, sizeof(bits));
        record[0] = bits | (std::uint64_t(hasPath[cell]) << 32);
        for (std::uint32_t k = nearStart[cell]; k < nearStart[cell + 1]; ++k)
            record[2 + near[k] / Block / 64] |= std::uint64_t(1) << (near[k] / Block % 64);
        for (std::uint32_t k = pathStart[cell]; k < pathStart[cell + 1]; ++k)
            record[2 + maskWords + path[k] / Block / 64] |= std::uint64_t(1) << (path[k] / Block % 64);
    }
}

unsigned long VectorBasedPanning::TripletTable::SearchAll(float x, float y, float z, float gains[3]) const
{
    const unsigned long count = list.size();
    gains[0] = gains[1] = gains[2] = 0.0f;
    // Each triplet's three gains in runs of triplets side by side (the same products and sums
    // as row . p), then the choice in the list's order.
    const unsigned long stride = Stride(count);
    const float* table = rows.data();
    float g[3][Run];
    float least[Run];
    int negatives[Run];
    float bestMinimum = -100000.0f;
    int bestNegatives = 3;
    unsigned long chosen = count;
    for (unsigned long start = 0; start < count; start += Run)
    {
        const unsigned long m = std::min(Run, count - start);
        // Whole runs (the rows are padded with zeros) so that the loops run in vector lanes.
        for (int r = 0; r < 3; ++r)
        {
            const float* a = table + (3 * r) * stride + start;
            const float* b = a + stride;
            const float* c = b + stride;
            float* out = g[r];
            for (unsigned long t = 0; t < Run; ++t)
                out[t] = a[t] * x + b[t] * y + c[t] * z;
        }
        for (unsigned long t = 0; t < Run; ++t)
        {
            least[t] = std::min(g[0][t], std::min(g[1][t], g[2][t]));
            negatives[t] = (g[0][t] < NegativeGain ? 1 : 0) + (g[1][t] < NegativeGain ? 1 : 0) +
                           (g[2][t] < NegativeGain ? 1 : 0);
        }
        for (unsigned long t = 0; t < m; ++t)
        {
            if (least[t] > bestMinimum && negatives[t] <= bestNegatives)
            {
                chosen = start + t;
                bestMinimum = least[t];
                bestNegatives = negatives[t];
                for (int r = 0; r < 3; ++r)
                    gains[r] = g[r][t];
            }
        }
    }
    return chosen;
}

unsigned long VectorBasedPanning::TripletTable::Search(float x, float y, float z, float gains[3]) const
{
    const unsigned long count = list.size();
    const unsigned long stride = Stride(count);
    const float* table = rows.data();
    auto all = [&] {
        return HWY_DYNAMIC_DISPATCH(chooseInOrder)(table, stride, count, nullptr, x, y, z, NegativeGain, gains);
    };
    if (nearStart.empty())
        return all();
    const float p[3] = {x, y, z};
    int axis = 0;
    float s = std::fabs(x);
    if (std::fabs(y) > s)
    {
        axis = 1;
        s = std::fabs(y);
    }
    if (std::fabs(z) > s)
    {
        axis = 2;
        s = std::fabs(z);
    }
    if (!(s >= SmallestScale && s <= LargestScale))
        return all();
    const unsigned face = 2 * static_cast<unsigned>(axis) + (p[axis] < 0.0f ? 1 : 0);
    auto cellOf = [](double w) {
        const double f = std::floor((w + 1.0) * 0.5 * Cells);
        return static_cast<unsigned>(std::clamp(f, 0.0, double(Cells - 1)));
    };
    const unsigned i = cellOf(double(p[(axis + 1) % 3]) / s);
    const unsigned j = cellOf(double(p[(axis + 2) % 3]) / s);
    const unsigned cell = (face * Cells + i) * Cells + j;

    // The rule over the near list ends on its first triplet with the largest least gain when that
    // gain is at least the threshold (see above), as over the whole list. Every least gain lies
    // below s times the cell's ceiling (the bounds' margins cover the rounding).
    const unsigned long words = CellWords(), maskWords = MaskWords();
    const std::uint64_t* record = cells.data() + cell * words;
    float ceiling = 0.0f;
    const auto ceilingBits = static_cast<std::uint32_t>(record[0]);
    std::memcpy(&ceiling, &ceilingBits, sizeof(ceiling));
    if (double(s) * double(ceiling) >= double(NegativeGain))
    {
        float largest = 0.0f;
        const unsigned long chosen = HWY_DYNAMIC_DISPATCH(chooseLargestLeast)(table, stride, count, record + 2, x,
                                                                              y, z, gains, largest);
        if (chosen != count && largest >= NegativeGain)
            return chosen;
    }
    if ((record[0] >> 32) != 0)
        return HWY_DYNAMIC_DISPATCH(chooseInOrder)(table, stride, count, record + 2 + maskWords, x, y, z,
                                                   NegativeGain, gains);
    return all();
}

// The 3-D panners --------------------------------------------------------------------------------

VectorBasedPanning::VectorBasedPanning(unsigned numInputs, unsigned numOutputs)
    : AmplitudePanning(numInputs, numOutputs), tripletsStale(true), flatLayout(true)
{
    velomdsp::CartesianArray layout;
    Speakers::GetDefaultPositions(layout, numOutputs);
    applyLayout(layout);
}

VectorBasedPanning::~VectorBasedPanning() = default;

void VectorBasedPanning::applyLayout(const velomdsp::CartesianArray& layout)
{
    checkLayout(layout, "SetLoudspeakerPositions");
    velomdsp::Vector<LoudSpeaker> speakers(numOutputs);
    for (unsigned i = 0; i < numOutputs; ++i)
        speakers[i] = LoudSpeaker{i, layout[i].x, layout[i].y, layout[i].z};
    const bool flat = IsFlat(speakers);
    std::shared_ptr<const TripletList> list;
    const TripletTable* searchTable = nullptr;
    if (flat)
    {
        static const auto none = std::make_shared<const TripletList>();
        list = none;
    }
    else
    {
        std::shared_ptr<const TripletTable> shared = GetSharedTable(speakers);
        searchTable = shared.get();
        list = std::shared_ptr<const TripletList>(shared, &shared->list);
    }
    loudspeakers = std::move(speakers);
    flatLayout = flat;
    pairs.SetLayout(layout, numOutputs);
    triplets = std::move(list);
    table = searchTable;
    tripletsStale = false;
}

void VectorBasedPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray& layout)
{
    applyLayout(layout);
    updateAllSources();
}

bool VectorBasedPanning::Is2DPanner() const
{
    return false;
}

const VectorBasedPanning::TripletList& VectorBasedPanning::GetTriplets() const
{
    return *triplets;
}

void VectorBasedPanning::PrintInfos(velomdsp::StringArray& lines)
{
    Pan::PrintInfos(lines);
    const TripletList& list = *triplets;
    for (unsigned t = 0; t < list.size(); ++t)
    {
        velomdsp::String line = velomdsp::String("Triplet #") + (t + 1) + " : ";
        for (int k = 0; k < 3; ++k)
            line = line + static_cast<unsigned>(list[t].speakers[k] + 1) + " ";
        lines.PushBack(line);
    }
}

const std::uint16_t* VectorBasedPanning::addGains(const velomdsp::CartesianVector& p, float* gains) const
{
    if (table == nullptr || table->list.size() == 0)
        return nullptr;
    float chosenGains[3];
    const unsigned long chosen = table->Search(p.x, p.y, p.z, chosenGains);
    if (chosen == table->list.size())
        return nullptr;
    const std::uint16_t* outputs = table->list[chosen].speakers;
    for (int k = 0; k < 3; ++k)
        gains[outputs[k]] += std::max(chosenGains[k], 0.0f);
    return outputs;
}

void VectorBasedPanning::convert(const velomdsp::CartesianVector& p, float* gains, unsigned)
{
    if (numOutputs == 0)
        return;
    velomdsp::Array::Fill(gains, 0.0f, numOutputs);
    if (flatLayout)
    {
        pairs.AddGains(p, gains);
        normalizeGains(gains);
        return;
    }
    // Only the triplet's outputs hold gains; with none the row stays 0 either way.
    if (const std::uint16_t* outputs = addGains(p, gains))
        normalizeTriplet(gains, outputs);
}

unsigned VectorBasedPanning::convertListed(const velomdsp::CartesianVector& p, float* zeroedGains,
                                           unsigned sourceIndex, std::uint16_t* outputs)
{
    if (numOutputs == 0 || flatLayout)
    {
        convert(p, zeroedGains, sourceIndex);
        return Unlisted;
    }
    // convert's row without its fill: the normalisation touches the triplet's outputs only.
    const std::uint16_t* chosen = addGains(p, zeroedGains);
    if (chosen == nullptr)
        return 0;
    normalizeTriplet(zeroedGains, chosen);
    std::copy(chosen, chosen + 3, outputs);
    return 3;
}

VbapPanning::VbapPanning(unsigned numInputs, unsigned numOutputs) : VectorBasedPanning(numInputs, numOutputs)
{
    updateAllSources();
}

Pan* VbapPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    return CreateWithAtLeast<VbapPanning>(3, numInputs, numOutputs);
}

void VbapPanning::normalizeGains(float* gains)
{
    float sum = 0.0f;
    for (unsigned j = 0; j < numOutputs; ++j)
        sum += gains[j] * gains[j];
    const float scale = 1.0f / (std::sqrt(sum) + 1e-20f);
    for (unsigned j = 0; j < numOutputs; ++j)
        gains[j] *= scale;
}

void VbapPanning::normalizeTriplet(float* gains, const std::uint16_t* outputs)
{
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k)
        sum += gains[outputs[k]] * gains[outputs[k]];
    const float scale = 1.0f / (std::sqrt(sum) + 1e-20f);
    for (int k = 0; k < 3; ++k)
        gains[outputs[k]] *= scale;
}

VbipPanning::VbipPanning(unsigned numInputs, unsigned numOutputs) : VectorBasedPanning(numInputs, numOutputs)
{
    updateAllSources();
}

Pan* VbipPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    return CreateWithAtLeast<VbipPanning>(3, numInputs, numOutputs);
}

void VbipPanning::normalizeGains(float* gains)
{
    intensitiesToAmplitudes(gains, 1e-20f);
}

void VbipPanning::normalizeTriplet(float* gains, const std::uint16_t* outputs)
{
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k)
        sum += gains[outputs[k]];
    const float divisor = std::max(sum, 1e-20f);
    for (int k = 0; k < 3; ++k)
        gains[outputs[k]] = std::sqrt(gains[outputs[k]] / divisor);
}

Pan* PanClasses::CreateVbapPanning(unsigned numInputs, unsigned numOutputs)
{
    return VbapPanning::Create(numInputs, numOutputs);
}

Pan* PanClasses::CreateVbipPanning(unsigned numInputs, unsigned numOutputs)
{
    return VbipPanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
#endif // HWY_ONCE
