#include "pan/AurnVbapPanning.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "math/VelomDspArray.h"
#include "pan/AurnPanFactory.h"
#include "utils/AurnGeometry.h"
#include "utils/AurnSpeakers.h"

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
    const unsigned long count = made->list.size();
    const unsigned long stride = TripletTable::Stride(count);
    made->rows.resize(9 * stride);
    std::fill(made->rows.begin(), made->rows.end(), 0.0f);
    for (unsigned long t = 0; t < count; ++t)
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                made->rows[(3 * r + k) * stride + t] = made->list[t].inverse.m[r][k];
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
    const float* rows = nullptr;
    if (flat)
    {
        static const auto none = std::make_shared<const TripletList>();
        list = none;
    }
    else
    {
        std::shared_ptr<const TripletTable> table = GetSharedTable(speakers);
        rows = table->rows.data();
        list = std::shared_ptr<const TripletList>(table, &table->list);
    }
    loudspeakers = std::move(speakers);
    flatLayout = flat;
    pairs.SetLayout(layout, numOutputs);
    triplets = std::move(list);
    tripletRows = rows;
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

void VectorBasedPanning::addGains(const velomdsp::CartesianVector& p, float* gains) const
{
    const TripletList& list = *triplets;
    const unsigned long count = list.size();
    if (tripletRows == nullptr || count == 0)
        return;
    // Each triplet's three gains in runs of triplets side by side (the same products and sums
    // as row . p), then the choice in the list's order.
    constexpr unsigned long Run = TripletTable::Run;
    const unsigned long stride = TripletTable::Stride(count);
    float g[3][Run];
    float least[Run];
    int negatives[Run];
    float bestMinimum = -100000.0f;
    int bestNegatives = 3;
    unsigned long chosen = count;
    float chosenGains[3] = {0.0f, 0.0f, 0.0f};
    const float x = p.x, y = p.y, z = p.z;
    for (unsigned long start = 0; start < count; start += Run)
    {
        const unsigned long m = std::min(Run, count - start);
        // Whole runs (the rows are padded with zeros) so that the loops run in vector lanes.
        for (int r = 0; r < 3; ++r)
        {
            const float* a = tripletRows + (3 * r) * stride + start;
            const float* b = a + stride;
            const float* c = b + stride;
            float* out = g[r];
            for (unsigned long t = 0; t < Run; ++t)
                out[t] = a[t] * x + b[t] * y + c[t] * z;
        }
        for (unsigned long t = 0; t < Run; ++t)
        {
            least[t] = std::min(g[0][t], std::min(g[1][t], g[2][t]));
            negatives[t] = (g[0][t] < -0.01f ? 1 : 0) + (g[1][t] < -0.01f ? 1 : 0) + (g[2][t] < -0.01f ? 1 : 0);
        }
        for (unsigned long t = 0; t < m; ++t)
        {
            if (least[t] > bestMinimum && negatives[t] <= bestNegatives)
            {
                chosen = start + t;
                bestMinimum = least[t];
                bestNegatives = negatives[t];
                for (int r = 0; r < 3; ++r)
                    chosenGains[r] = g[r][t];
            }
        }
    }
    if (chosen == count)
        return;
    for (int k = 0; k < 3; ++k)
        gains[list[chosen].speakers[k]] += std::max(chosenGains[k], 0.0f);
}

void VectorBasedPanning::convert(const velomdsp::CartesianVector& p, float* gains, unsigned)
{
    if (numOutputs == 0)
        return;
    velomdsp::Array::Fill(gains, 0.0f, numOutputs);
    if (flatLayout)
        pairs.AddGains(p, gains);
    else
        addGains(p, gains);
    normalizeGains(gains);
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

Pan* PanClasses::CreateVbapPanning(unsigned numInputs, unsigned numOutputs)
{
    return VbapPanning::Create(numInputs, numOutputs);
}

Pan* PanClasses::CreateVbipPanning(unsigned numInputs, unsigned numOutputs)
{
    return VbipPanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
