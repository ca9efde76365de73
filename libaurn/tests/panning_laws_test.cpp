// The loudspeaker gain laws: DBAP in the plane and in space with its spreads, virtual DBAP, the
// recursive and surround corner laws, SPCAP, k-nearest and the coincident XY and MS pairs.
// Closed forms evaluated here in double precision, reference rows of
// tools/make_panning_law_cases.py (numpy and Qhull), normalisation invariants and mirror symmetry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DomeLayout.h"
#include "PanTestSupport.h"
#include "pan/AurnDbapPanning.h"
#include "pan/AurnKnnPanning.h"
#include "pan/AurnRecursivePanning.h"
#include "pan/AurnSPCAmplitudePanning.h"
#include "pan/AurnStereoMSPanning.h"
#include "pan/AurnStereoXYPanning.h"
#include "pan/AurnSurroundPanning.h"
#include "pan/AurnVDbapPanning.h"
#include "pan/AurnVbapPanning.h"
#include "text/VelomDspException.h"
#include "utils/AurnSpeakers.h"

namespace panning_laws_test
{

using Aurn::AmplitudePanning;
using Aurn::DbapPanning;
using Aurn::DbapPanning2D;
using Aurn::DbapPanning3D;
using Aurn::KnnPanning;
using Aurn::Pan;
using Aurn::RecursivePanning;
using Aurn::SPCAmplitudePanning;
using Aurn::StereoMSPanning;
using Aurn::StereoXYPanning;
using Aurn::SurroundPanning;
using Aurn::VDbapPanning;
using aurntest::Direction;
using aurntest::Layout;
using aurntest::Pi;
using aurntest::Row;
using aurntest::SumOfSquares;

namespace
{

// Layouts ----------------------------------------------------------------------------------------

struct NamedLayout
{
    std::string name;
    velomdsp::CartesianArray points;
    // Marks a layout that lies in the horizontal plane. Only these layouts get a 2-D DBAP panner
    // and the ring-side checks, and their sweeps use no elevation.
    bool flat;
};

/// The presets for 2 to 8, rings of 12, 16 and 128, an irregular ring and an elevated dome.
std::vector<NamedLayout> sweepLayouts()
{
    // Layouts come in a fixed order: presets 2 to 8, rings of 12, 16 and 128, the irregular ring,
    // then the dome. Only the dome has flat set to false.
    std::vector<NamedLayout> layouts;
    for (unsigned n = 2; n <= 8; ++n)
    {
        velomdsp::CartesianArray preset;
        // The preset layout for n outputs, the same one defaultLayout returns further down.
        Aurn::Speakers::GetDefaultPositions(preset, n);
        layouts.push_back({"preset " + std::to_string(n), preset, true});
    }
    for (unsigned n : {12u, 16u, 128u})
    {
        velomdsp::CartesianArray ring;
        Aurn::Speakers::GetRegularlySpaced(ring, n);
        layouts.push_back({"ring " + std::to_string(n), ring, true});
    }
    // Built from a list of azimuths. The spacing is uneven, so the ring has no mirror partner for
    // most of its points.
    layouts.push_back({"irregular", Layout({-100, -20, 10, 35, 80, 170}), true});
    layouts.push_back({"dome", enginetest::dome(24), false});
    return layouts;
}

/// The loudspeaker at (-x, y, z) of each loudspeaker, or -1 when the layout has none.
std::vector<int> mirrorMap(const velomdsp::CartesianArray& layout)
{
    // Brute-force O(n²) search with a 1e-5 tolerance per coordinate. If several points match, the
    // last index wins. A point on the plane x = 0 maps to itself, so a front loudspeaker at (0, 1,
    // 0) gives map[i] = i.
    std::vector<int> map(layout.size(), -1);
    for (unsigned i = 0; i < layout.size(); ++i)
        for (unsigned j = 0; j < layout.size(); ++j)
            if (std::fabs(layout[j].x + layout[i].x) < 1e-5 && std::fabs(layout[j].y - layout[i].y) < 1e-5 &&
                std::fabs(layout[j].z - layout[i].z) < 1e-5)
                map[i] = int(j);
    return map;
}

bool isSymmetric(const std::vector<int>& map)
{
    // True only when every loudspeaker found a mirror partner. The mirror test with mode 0 needs a
    // complete map to index the row.
    return std::none_of(map.begin(), map.end(), [](int j) { return j < 0; });
}

double dist2(const velomdsp::CartesianVector& a, const velomdsp::CartesianVector& b, bool flat)
{
    // Coordinates are widened to double before subtracting. A far source at 1e30 m would give 1e60
    // as a float square, which is past the float range of about 3.4e38. With flat set, z is
    // dropped and the distance is horizontal.
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = flat ? 0.0 : double(a.z) - b.z;
    return dx * dx + dy * dy + dz * dz;
}

velomdsp::CartesianVector barycenterOf(const velomdsp::CartesianArray& layout)
{
    // Summed in double and narrowed to float only once, so large layouts such as the ring of 128
    // add little rounding to the centre.
    double x = 0, y = 0, z = 0;
    for (const auto& p : layout)
    {
        x += p.x;
        y += p.y;
        z += p.z;
    }
    const double n = double(layout.size());
    return velomdsp::CartesianVector(float(x / n), float(y / n), float(z / n));
}

/// 0.5-degree steps at three distances (and four elevations with height); the ring of 128 in
/// 2-degree steps, which keeps the sweeps fast under the sanitizers.
std::vector<velomdsp::CartesianVector> sweepPositions(bool withHeight, unsigned speakers = 0)
{
    // The 64 threshold picks out only the ring of 128 among the sweep layouts. The default
    // speakers = 0 keeps the 0.5-degree step. Counts: 720 azimuths × 3 distances = 2160 positions
    // flat, 8640 with four elevations, and 540 for the ring of 128.
    const double step = speakers > 64 ? 2.0 : 0.5;
    std::vector<velomdsp::CartesianVector> positions;
    const double distances[] = {0.5, 1.0, 2.0};
    std::vector<double> elevations = {0.0};
    if (withHeight)
        elevations = {0.0, 30.0, -20.0, 75.0};
    for (double r : distances)
        for (double e : elevations)
            for (double a = -180.0; a < 180.0; a += step)
                positions.push_back(Direction(a, e, r));
    return positions;
}

/// Points from a flat x, y, z list.
velomdsp::CartesianArray points(std::initializer_list<float> xyz)
{
    const std::vector<float> v(xyz);
    // The count is v.size() / 3 with integer division. A trailing one or two values would be
    // dropped.
    return velomdsp::CartesianArray::FromXYZArray(v.data(), v.size() / 3);
}

// DBAP -------------------------------------------------------------------------------------------

/// Reference gains with the squared distances of the law, in double.
std::vector<double> dbapClosedForm(const velomdsp::CartesianArray& layout, const velomdsp::CartesianVector& p,
                                   double omni, const double* directional, bool flat)
{
    // Two models. With directional set, each axis difference is scaled by (1 - factor), and omni,
    // flat and the barycentre play no part. Otherwise the squared distance blends the
    // source-to-barycentre distance and the source-to-loudspeaker distance. With omni = 1 every
    // loudspeaker gets the same distance, so each gain is 1/sqrt(n).
    const velomdsp::CartesianVector b = barycenterOf(layout);
    std::vector<double> d2(layout.size());
    for (unsigned i = 0; i < layout.size(); ++i)
    {
        if (directional != nullptr)
        {
            const double dx = (1 - directional[0]) * (double(p.x) - layout[i].x);
            const double dy = (1 - directional[1]) * (double(p.y) - layout[i].y);
            const double dz = (1 - directional[2]) * (double(p.z) - layout[i].z);
            d2[i] = dx * dx + dy * dy + dz * dz;
        }
        else
            d2[i] = omni * dist2(p, b, flat) + (1 - omni) * dist2(p, layout[i], flat);
        // Keeps every squared distance above zero when the source sits on a loudspeaker or a
        // directional factor of 1 zeroes all axes. In that case the row stays finite and the
        // on-point loudspeaker dominates.
        d2[i] += 1e-10;
    }
    double s = 0;
    for (double d : d2)
        s += 1 / d;
    std::vector<double> g(layout.size());
    for (unsigned i = 0; i < layout.size(); ++i)
        g[i] = 1 / std::sqrt(d2[i]) / std::sqrt(s);
    return g;
}

/// The nearest loudspeaker of a layout whose points all lie on its convex hull (rings); -1 when
/// two are nearly as near.
int nearestPoint(const velomdsp::CartesianArray& layout, const velomdsp::CartesianVector& p)
{
    // Uses full 3-D distances. A gap under 1e-5 between the two smallest squared distances counts
    // as a tie, because either loudspeaker might be the one the panner picks.
    std::vector<std::pair<double, int>> d;
    for (unsigned i = 0; i < layout.size(); ++i)
        d.push_back({dist2(p, layout[i], false), int(i)});
    std::sort(d.begin(), d.end());
    if (d.size() > 1 && d[1].first - d[0].first < 1e-5)
        return -1;
    return d[0].second;
}

/// Where p lies against the convex polygon of a layout whose points all lie on a circle about the
/// origin (so every point is a vertex): 1 inside, -1 outside, 0 within 1e-6 of an edge.
int sideOfRing(const velomdsp::CartesianArray& layout, const velomdsp::CartesianVector& p)
{
    // Sorting by atan2 orders the vertices counter-clockwise from +x, which makes the interior lie
    // to the left of each edge a→b. Only x and y are used.
    std::vector<std::pair<double, velomdsp::CartesianVector>> sorted;
    for (const auto& l : layout)
        sorted.push_back({std::atan2(double(l.y), double(l.x)), l});
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const unsigned n = sorted.size();
    double smallest = 1e300;
    for (unsigned i = 0; i < n; ++i)
    {
        const auto& a = sorted[i].second;
        const auto& b = sorted[(i + 1) % n].second;
        const double ex = double(b.x) - a.x, ey = double(b.y) - a.y;
        // The signed distance of p from the edge line, divided by the edge length, is positive on
        // the interior side. The minimum over all edges is positive only when p is inside every
        // edge.
        const double cross = (ex * (double(p.y) - a.y) - ey * (double(p.x) - a.x)) / std::hypot(ex, ey);
        // With two points the polygon degenerates to a segment traversed both ways. Taking
        // -|cross| makes any point off the line count as outside, and a point on the line (within
        // 1e-6) count as on an edge.
        smallest = std::min(smallest, n == 2 ? -std::fabs(cross) : cross);
    }
    // Points within 1e-6 of an edge are reported as 0, and callers skip them because either branch
    // of the panner could apply.
    if (std::fabs(smallest) < 1e-6)
        return 0;
    return smallest > 0 ? 1 : -1;
}

TEST(DbapLaw, RatiosAndEnergyOverSweeps)
{
    for (const NamedLayout& l : sweepLayouts())
    {
        SCOPED_TRACE(l.name);
        const unsigned n = l.points.size();
        // A 3-D panner runs for every layout. The 2-D panner is built only for flat ones and stays
        // null for the dome.
        DbapPanning3D space(1, n);
        space.SetLoudspeakerPositions(l.points);
        std::unique_ptr<DbapPanning2D> plane;
        if (l.flat)
        {
            plane = std::make_unique<DbapPanning2D>(1, n);
            plane->SetLoudspeakerPositions(l.points);
        }
        const velomdsp::CartesianVector b = barycenterOf(l.points);
        // Height is swept only for the dome. Passing n gives the ring of 128 its coarser step.
        for (const auto& p : sweepPositions(!l.flat, n))
        {
            const std::vector<float> g3 = Row(space, p);
            const std::vector<double> e3 = dbapClosedForm(l.points, p, 0, nullptr, false);
            for (unsigned i = 0; i < n; ++i)
                ASSERT_NEAR(g3[i], e3[i], 2e-6 + 2e-6 * e3[i]) << "3-D, loudspeaker " << i;
            ASSERT_NEAR(SumOfSquares(g3), 1.0, 1e-5);
            if (!plane)
                continue;
            // The plane: horizontal distances; outside the hull the row is scaled by (c + 1) / (f + 1).
            const std::vector<float> g2 = Row(*plane, p);
            std::vector<double> e2 = dbapClosedForm(l.points, p, 0, nullptr, true);
            // Every point of these rings is a hull vertex, the nearest to an outside source too.
            const int side = sideOfRing(l.points, p);
            if (side == 0)
                continue;
            const bool outside = side < 0;
            double expectedEnergy = 1.0;
            if (outside)
            {
                // The scale uses the loudspeaker nearest the source. A near tie makes that choice
                // ambiguous, so those positions are skipped.
                const int nearest = nearestPoint(l.points, p);
                if (nearest < 0)
                    continue;
                const double c = std::sqrt(dist2(b, l.points[nearest], false));
                const double f = std::sqrt(dist2(b, p, false));
                // c is the distance from the barycentre to the nearest loudspeaker and f is the
                // distance from the barycentre to the source. Example: a unit ring centred on the
                // origin with a source 3 m out gives k = 2/4 = 0.5, so the expected energy is 0.25
                // instead of 1.
                const double k = (c + 1) / (f + 1);
                for (double& x : e2)
                    x *= k;
                expectedEnergy = k * k;
            }
            for (unsigned i = 0; i < n; ++i)
                ASSERT_NEAR(g2[i], e2[i], 2e-6 + 2e-6 * e2[i]) << "2-D, loudspeaker " << i;
            ASSERT_NEAR(SumOfSquares(g2), expectedEnergy, 1e-5);
        }
    }
}

TEST(DbapLaw, SixDecibelsPerDoublingOfDistance)
{
    // Two loudspeakers 1 m and 2 m from the source: 6.02 dB apart.
    DbapPanning3D p(1, 3);
    // Loudspeakers at 1 m, 2 m and 5 m from the origin, where the source sits. The gain ratios are
    // therefore 2 and 5, which are 6.0206 dB and 13.98 dB.
    p.SetLoudspeakerPositions(points({1.0f, 0.0f, 0.0f, -2.0f, 0.0f, 0.0f, 0.0f, 5.0f, 0.0f}));
    const std::vector<float> g = Row(p, velomdsp::CartesianVector(0, 0, 0));
    EXPECT_NEAR(20 * std::log10(g[0] / g[1]), 6.0206, 1e-4);
    EXPECT_NEAR(20 * std::log10(g[0] / g[2]), 20 * std::log10(5.0), 1e-4);
}

TEST(DbapLaw, ReferenceRowsOfTheGenerator)
{
    // VELOM_SOURCE_DIR is a build-time macro, so the fixture is read from the source tree whatever
    // directory the test runs in.
    std::ifstream file(std::string(VELOM_SOURCE_DIR) + "/libaurn/tests/data/panning_law_cases.txt");
    ASSERT_TRUE(file.good()) << "fixture libaurn/tests/data/panning_law_cases.txt";
    std::map<std::string, velomdsp::CartesianArray> layouts;
    std::string line;
    int cases = 0;
    while (std::getline(file, line))
    {
        // Format: a "layout name n" row is followed by n coordinate rows. Each gain row reads "law
        // layout mode s0 s1 s2 x y z" and then n expected gains. Blank lines and '#' lines are
        // ignored.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::string law;
        in >> law;
        if (law == "layout")
        {
            std::string name;
            unsigned n = 0;
            in >> name >> n;
            velomdsp::CartesianArray points(n);
            // The coordinate rows are consumed here, so the outer loop never parses them as law
            // rows.
            for (unsigned i = 0; i < n && std::getline(file, line); ++i)
            {
                std::istringstream xyz(line);
                xyz >> points[i].x >> points[i].y >> points[i].z;
            }
            layouts[name] = points;
            continue;
        }
        // Rows for the low-pass law belong to another test and are passed over.
        if (law == "lowpass")
            continue;
        std::string name, mode;
        float s[3], pos[3];
        in >> name >> mode >> s[0] >> s[1] >> s[2] >> pos[0] >> pos[1] >> pos[2];
        // at() throws if a gain row names a layout that has not been defined above it in the file,
        // so layouts must come first.
        const velomdsp::CartesianArray& points = layouts.at(name);
        const unsigned n = points.size();
        std::vector<double> expected(n);
        for (double& g : expected)
            in >> g;
        // Catches a row with fewer gains than the layout has points, or with a field that is not a
        // number.
        ASSERT_FALSE(in.fail()) << line;
        SCOPED_TRACE(line.substr(0, 80));
        std::unique_ptr<AmplitudePanning> p;
        if (law == "spcap")
            p = std::make_unique<SPCAmplitudePanning>(1, n);
        else if (law == "dbap2d")
            p = std::make_unique<DbapPanning2D>(1, n);
        else
            p = std::make_unique<DbapPanning3D>(1, n);
        p->SetLoudspeakerPositions(points);
        p->SetSpreadMode(velomdsp::String(mode.c_str()));
        // The fixture stores spreads as fractions from 0 to 1, while the setters take percentages,
        // hence the factor of 100.
        if (mode == "omni")
            p->SetOmniSpreadFactor(0, s[0] * 100.0f);
        else
            p->SetDirectionalSpreadFactor(0, s[0] * 100.0f, s[1] * 100.0f, s[2] * 100.0f);
        const std::vector<float> g = Row(*p, velomdsp::CartesianVector(pos[0], pos[1], pos[2]));
        for (unsigned i = 0; i < n; ++i)
            EXPECT_NEAR(g[i], expected[i], 1e-6 + 1e-5 * expected[i]) << "loudspeaker " << i;
        ++cases;
    }
    // Guards against an empty or truncated fixture passing with no comparisons made.
    EXPECT_GT(cases, 400);
}

TEST(DbapLaw, SpreadsAndTheirModes)
{
    struct ModeCase
    {
        const char* name;
        Pan::SpreadingMode mode;
    };
    // Only the exact lower-case "xyz" and "directional" select directional spreading. Capitalised
    // names, the empty string and anything else fall back to omni.
    const ModeCase modes[] = {{"omni", Pan::Omni},       {"xyz", Pan::Directional}, {"directional", Pan::Directional},
                              {"Omni", Pan::Omni},       {"XYZ", Pan::Omni},        {"", Pan::Omni}};
    DbapPanning3D named(1, 8);
    for (const ModeCase& c : modes)
    {
        // Resetting to directional before each name means an omni result must come from parsing
        // the name, not from the previous iteration's mode.
        named.SetSpreadMode(Pan::Directional);
        named.SetSpreadMode(c.name);
        EXPECT_EQ(named.GetSpreadingMode(), c.mode) << '"' << c.name << '"';
    }
    EXPECT_TRUE(named.SupportsOmniSpread());

    for (const NamedLayout& l : sweepLayouts())
    {
        SCOPED_TRACE(l.name);
        const unsigned n = l.points.size();
        DbapPanning3D space(1, n);
        space.SetLoudspeakerPositions(l.points);
        DbapPanning2D plane(1, n);
        plane.SetLoudspeakerPositions(l.points);
        // Spread 100 (and beyond: clamped): every loudspeaker equally loud, in space anywhere and
        // in the plane inside the hull.
        space.SetOmniSpreadFactor(0, 250.0f);
        plane.SetOmniSpreadFactor(250.0f);
        EXPECT_EQ(space.GetOmniSpread(0), 1.0f);
        EXPECT_EQ(space.GetOmniSpreadFactor(0), 0.0f) << "the rotated-copy spread stays off";
        for (const auto& p : {Direction(30, 20, 3.0), Direction(-170, 0, 0.2), Direction(0, 0, 0)})
        {
            for (float g : Row(space, p))
                EXPECT_NEAR(g, 1 / std::sqrt(double(n)), 1e-6);
            // The plane law rescales rows outside the hull, so equal gains are expected there only
            // for points strictly inside the ring.
            if (l.flat && sideOfRing(l.points, p) > 0)
            {
                for (float g : Row(plane, p))
                    EXPECT_NEAR(g, 1 / std::sqrt(double(n)), 1e-6);
            }
        }
        // A directional factor of 100 removes its axis from the distances.
        space.SetSpreadMode("directional");
        // Includes partial factors (0.5 and 0.25) and all three axes at once. With all three at
        // 100 every squared distance becomes 1e-10, so the gains come out equal.
        const double axes[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, 0, 0.25}, {1, 1, 1}};
        for (const auto& a : axes)
        {
            space.SetDirectionalSpreadFactor(0, float(a[0] * 100), float(a[1] * 100), float(a[2] * 100));
            for (const auto& p : {Direction(30, 20, 3.0), Direction(-100, -10, 0.7)})
            {
                const std::vector<float> g = Row(space, p);
                const std::vector<double> e = dbapClosedForm(l.points, p, 0, a, false);
                for (unsigned i = 0; i < n; ++i)
                    ASSERT_NEAR(g[i], e[i], 2e-6 + 2e-6 * e[i]) << "loudspeaker " << i;
            }
        }
    }

    // Setters clamp, refuse a source that does not exist and ignore values that are not finite;
    // every change recomputes the rows.
    DbapPanning3D p(2, 4);
    p.SetSourcePosition(0, Direction(0, 0, 0.5), true, true);
    const std::vector<float> before = aurntest::PendingRow(p, 0);
    // A negative percentage clamps to 0.
    p.SetOmniSpreadFactor(0, -4.0f);
    EXPECT_EQ(p.GetOmniSpread(0), 0.0f);
    p.SetOmniSpreadFactor(0, NAN);
    EXPECT_EQ(p.GetOmniSpread(0), 0.0f);
    p.SetOmniSpreadFactor(0, 50.0f);
    // 50 percent gives a spread of 0.5. Source 1 is left at 0, so the two-argument form changes
    // only the named source.
    EXPECT_EQ(p.GetOmniSpread(0), 0.5f);
    EXPECT_EQ(p.GetOmniSpread(1), 0.0f);
    EXPECT_NE(aurntest::PendingRow(p, 0), before);
    // One infinite component drops the whole call. x stays 0 even though a finite 10 was passed
    // for it.
    p.SetDirectionalSpreadFactor(0, 10.0f, INFINITY, 10.0f);
    EXPECT_EQ(p.GetDirectionalSpread(0).x, 0.0f);
    // The three-argument form is checked on source 1: 20 becomes 0.2, 200 clamps to 1 and -3
    // clamps to 0.
    p.SetDirectionalSpreadFactor(20.0f, 200.0f, -3.0f);
    EXPECT_EQ(p.GetDirectionalSpread(1).x, 0.2f);
    EXPECT_EQ(p.GetDirectionalSpread(1).y, 1.0f);
    EXPECT_EQ(p.GetDirectionalSpread(1).z, 0.0f);
    EXPECT_THROW(p.SetOmniSpreadFactor(2, 10.0f), velomdsp::Exception);
    EXPECT_THROW(p.SetDirectionalSpreadFactor(2, 1.0f, 1.0f, 1.0f), velomdsp::Exception);
    // A throwing setter leaves source 0's omni spread at the 0.5 set earlier.
    EXPECT_EQ(p.GetOmniSpread(0), 0.5f);
}

TEST(DbapLaw, SourceOnALoudspeakerTakesNearlyAllThePower)
{
    for (const NamedLayout& l : sweepLayouts())
    {
        // On the ring of 128, neighbours 4.9 cm away keep 2e-4 of the amplitude.
        if (l.points.size() > 24)
            continue;
        SCOPED_TRACE(l.name);
        const unsigned n = l.points.size();
        std::vector<std::unique_ptr<AmplitudePanning>> panners;
        panners.push_back(std::make_unique<DbapPanning3D>(1, n));
        if (l.flat)
            panners.push_back(std::make_unique<DbapPanning2D>(1, n));
        for (auto& p : panners)
        {
            p->SetLoudspeakerPositions(l.points);
            for (unsigned k = 0; k < n; ++k)
            {
                // Passes a loudspeaker's own position as the source. Through the 1e-10 floor, that
                // loudspeaker's distance term outweighs all the others by orders of magnitude.
                const std::vector<float> g = Row(*p, l.points[k]);
                for (unsigned i = 0; i < n; ++i)
                {
                    ASSERT_TRUE(std::isfinite(g[i]));
                    if (i == k)
                        ASSERT_GE(g[i], 0.9999f);
                    else
                        ASSERT_LE(g[i], 1e-4f) << "loudspeaker " << i << " with the source on " << k;
                }
            }
        }
    }
}

TEST(DbapLaw, SurplusLayoutPointsChangeNothing)
{
    velomdsp::CartesianArray octo;
    Aurn::Speakers::GetDefaultPositions(octo, 8);
    // The five extra points lie far from the octagon, at (40..44, -30, 12). If they were used they
    // would visibly change the rows.
    velomdsp::CartesianArray longer = octo;
    for (int k = 0; k < 5; ++k)
        longer.push_back(velomdsp::CartesianVector(40.0f + k, -30.0f, 12.0f));
    DbapPanning3D exact(1, 8), surplus(1, 8);
    exact.SetLoudspeakerPositions(octo);
    surplus.SetLoudspeakerPositions(longer);
    DbapPanning2D exact2(1, 8), surplus2(1, 8);
    exact2.SetLoudspeakerPositions(octo);
    surplus2.SetLoudspeakerPositions(longer);
    // The stored layout is cut to the output count.
    EXPECT_EQ(surplus.GetLayout().size(), 8u);
    for (const auto& p : {Direction(20, 10, 0.6), Direction(-150, 0, 4.0)})
    {
        EXPECT_EQ(Row(surplus, p), Row(exact, p));
        EXPECT_EQ(Row(surplus2, p), Row(exact2, p));
    }
    // A short layout or one with a point that is not finite changes nothing.
    velomdsp::CartesianArray shortLayout(7);
    // Seven points are fewer than the eight outputs.
    EXPECT_THROW(surplus.SetLoudspeakerPositions(shortLayout), velomdsp::Exception);
    // Index 3 lies inside the first eight points, so the layout that is used holds a NaN and is
    // refused. Both panners keep their previous layouts, which the two checks below confirm.
    longer[3].y = NAN;
    EXPECT_THROW(surplus2.SetLoudspeakerPositions(longer), velomdsp::Exception);
    EXPECT_EQ(Row(surplus, Direction(20, 10, 0.6)), Row(exact, Direction(20, 10, 0.6)));
    EXPECT_EQ(Row(surplus2, Direction(20, 10, 0.6)), Row(exact2, Direction(20, 10, 0.6)));
}

// Virtual DBAP -----------------------------------------------------------------------------------

TEST(VDbapLaw, RowsMixTheInnerLawsByDistance)
{
    struct Case
    {
        const char* name;
        velomdsp::CartesianArray layout;
    };
    velomdsp::CartesianArray ring2;
    // Scaling only x and y doubles the radius of the flat ring, so the mixing radius of 2 follows
    // from the geometry.
    Aurn::Speakers::GetRegularlySpaced(ring2, 8);
    for (auto& p : ring2)
    {
        p.x *= 2.0f;
        p.y *= 2.0f;
    }
    const Case cases[] = {{"ring of radius 2", ring2}, {"dome", enginetest::dome(24)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const unsigned n = c.layout.size();
        VDbapPanning v(1, n);
        v.SetLoudspeakerPositions(c.layout);
        DbapPanning3D dbap(1, n);
        dbap.SetLoudspeakerPositions(c.layout);
        Aurn::VbapPanning vbap(1, n);
        vbap.SetLoudspeakerPositions(c.layout);
        const velomdsp::CartesianVector b = barycenterOf(c.layout);
        // The expected radius is the largest 3-D distance from the barycentre to any loudspeaker.
        double radius = 0;
        for (const auto& p : c.layout)
            radius = std::max(radius, std::sqrt(dist2(p, b, false)));
        EXPECT_NEAR(v.GetRadius(), radius, 1e-5);
        // The radius factors straddle the 0.7 and 1.3 boundaries of the crossfade on both sides.
        for (double r : {0.2, 0.69, 0.7, 0.85, 1.0, 1.2, 1.3, 1.31, 3.0})
            for (double a = -180; a < 180; a += 7.5)
                for (double e : {0.0, 25.0})
                {
                    const velomdsp::CartesianVector p = Direction(a, e, r * radius);
                    const double dist = std::sqrt(dist2(p, b, false));
                    double w = 0;
                    // The VBAP weight w is 0 within 0.7R, rises linearly to 1 at 1.3R, and stays 1
                    // beyond. Example with R = 2: the boundaries are 1.4 and 2.6, so a source 2 m
                    // out gives w = (2 - 1.4) / 1.2 = 0.5.
                    if (dist > 1.3 * radius)
                        w = 1;
                    else if (dist >= 0.7 * radius)
                        w = (dist - 0.7 * radius) / (0.6 * radius);
                    const std::vector<float> gd = Row(dbap, p), gv = Row(vbap, p);
                    const std::vector<float> row = Row(v, p);
                    for (unsigned i = 0; i < n; ++i)
                        ASSERT_NEAR(row[i], w * gv[i] + (1 - w) * gd[i], 1e-5) << "r " << r << " a " << a;
                    // Linear in amplitude: between 0.5 and 1 in the crossfade.
                    ASSERT_GE(SumOfSquares(row), 0.5 - 1e-5);
                    ASSERT_LE(SumOfSquares(row), 1.0 + 1e-5);
                }
    }
    // The example: R = 2, pure DBAP at 1 m, w = 0.5 at 2 m, pure VBAP beyond 2.6 m.
    VDbapPanning v(1, 8);
    v.SetLoudspeakerPositions(ring2);
    EXPECT_FLOAT_EQ(v.GetRadius(), 2.0f);
    // 1 m is below 0.7R = 1.4 m, so the weight is 0. At 2.61 m the source is past 1.3R = 2.6 m, so
    // the weight is 1.
    EXPECT_EQ(v.GetVbapWeight(1.0f), 0.0f);
    EXPECT_NEAR(v.GetVbapWeight(2.0f), 0.5f, 1e-6);
    EXPECT_EQ(v.GetVbapWeight(2.61f), 1.0f);
}

TEST(VDbapLaw, MendedFaults)
{
    // Right after construction every loudspeaker is at the origin (R = 0): DBAP alone, finite.
    VDbapPanning fresh(2, 8);
    // Covers the origin, a mid distance and 1e30 m. The last would overflow if squared distances
    // were taken in float.
    for (const auto& p : {velomdsp::CartesianVector(0, 0, 0), Direction(45, 10, 2.0), Direction(0, 0, 1e30)})
    {
        const std::vector<float> g = Row(fresh, p);
        for (float x : g)
            ASSERT_TRUE(std::isfinite(x));
        EXPECT_NEAR(SumOfSquares(g), 1.0, 1e-5);
    }
    for (unsigned s = 0; s < 2; ++s)
        for (float x : aurntest::PendingRow(fresh, s))
            EXPECT_TRUE(std::isfinite(x));
    // All loudspeakers at one point.
    VDbapPanning clump(1, 4);
    // Four identical points make every barycentre distance 0, so the radius is 0.
    clump.SetLoudspeakerPositions(points({1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0}));
    EXPECT_EQ(clump.GetRadius(), 0.0f);
    for (const auto& p : {velomdsp::CartesianVector(1, 2, 0), Direction(45, 10, 2.0)})
        for (float x : Row(clump, p))
            ASSERT_TRUE(std::isfinite(x));

    // The engine's default 8-ring: far sources sound through the pair law of the inner VBAP.
    velomdsp::CartesianArray octo;
    Aurn::Speakers::GetDefaultPositions(octo, 8);
    VDbapPanning v(1, 8);
    v.SetLoudspeakerPositions(octo);
    for (double a = -180; a < 180; a += 5)
    {
        EXPECT_NEAR(SumOfSquares(Row(v, Direction(a, 0, 3.0))), 1.0, 1e-5) << a;
        // At exactly the radius the source is inside the crossfade, so the power can drop toward
        // the 0.5 lower bound of the linear mix.
        EXPECT_GE(SumOfSquares(Row(v, Direction(a, 0, v.GetRadius()))), 0.5 - 1e-5) << a;
    }

    // Surplus points count nowhere.
    velomdsp::CartesianArray longer = octo;
    // One point beyond the eight outputs, well outside the ring. It must not enlarge the radius.
    longer.push_back(velomdsp::CartesianVector(50, 50, 50));
    VDbapPanning surplus(1, 8);
    surplus.SetLoudspeakerPositions(longer);
    EXPECT_EQ(surplus.GetRadius(), v.GetRadius());
    for (const auto& p : {Direction(20, 10, 0.6), Direction(-150, 0, 1.0), Direction(60, 0, 3.0)})
        EXPECT_EQ(Row(surplus, p), Row(v, p));
    // Seven points are too few. The throw leaves the radius from the previous layout unchanged.
    EXPECT_THROW(surplus.SetLoudspeakerPositions(velomdsp::CartesianArray(7)), velomdsp::Exception);
    EXPECT_EQ(surplus.GetRadius(), v.GetRadius());
}

// Recursive and surround -------------------------------------------------------------------------

velomdsp::CartesianArray defaultLayout(unsigned n)
{
    velomdsp::CartesianArray layout;
    Aurn::Speakers::GetDefaultPositions(layout, n);
    return layout;
}

TEST(RecursiveLaw, IntensitiesSumToOneAndSourcesOnLoudspeakersAreAlone)
{
    for (unsigned n : {4u, 5u, 6u, 7u, 8u, 12u})
    {
        SCOPED_TRACE(n);
        // Only the counts the recursive law accepts are used: 4 to 8 and 12.
        RecursivePanning p(1, n);
        p.SetLoudspeakerPositions(defaultLayout(n));
        for (const auto& pos : sweepPositions(true))
        {
            const std::vector<float> g = Row(p, pos);
            ASSERT_NEAR(SumOfSquares(g), 1.0, 1e-5) << pos.x << " " << pos.y << " " << pos.z;
        }
        // The 12-loudspeaker ring gets its own on-loudspeaker check in
        // TwelveCornersOnTheDefaultRing.
        if (n == 12)
            continue;
        const velomdsp::CartesianArray layout = defaultLayout(n);
        for (unsigned k = 0; k < n; ++k)
        {
            const std::vector<float> g = Row(p, layout[k]);
            EXPECT_NEAR(g[k], 1.0f, 1e-6) << "loudspeaker " << k;
        }
    }
}

TEST(RecursiveLaw, EdgeCases)
{
    RecursivePanning p(1, 4);
    // Before any layout the panner holds four default corners, starting at -45 degrees and ending
    // at -135.
    EXPECT_EQ(p.GetCorners()[0], -45.0f);
    EXPECT_EQ(p.GetCorners()[3], -135.0f);
    EXPECT_FALSE(p.Is2DPanner());
    // Sources start straight ahead.
    const std::vector<float> start = aurntest::PendingRow(p, 0);
    // A source that has never been positioned gives outputs 0 and 1 equal weights. 0.5 + 0.5 keeps
    // the power at 1.
    EXPECT_NEAR(start[0], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(start[1], std::sqrt(0.5), 1e-6);
    // +x is to the right, between outputs 1 and 2 of the default corners (45 and 135 degrees), so
    // output 0 at -45 is silent.
    const std::vector<float> right = Row(p, velomdsp::CartesianVector(1, 0, 0));
    EXPECT_NEAR(right[1], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(right[2], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(right[0], 0.0, 1e-6);
    // At the listener and overhead: lr = fb = 0, every output 0.5.
    for (const auto& pos : {velomdsp::CartesianVector(0, 0, 0), velomdsp::CartesianVector(0, 0, 1)})
        for (float g : Row(p, pos))
            EXPECT_NEAR(g, 0.5, 1e-6);
    // Half a metre ahead: d = cos 60 = 0.5, fb = 0.5; the back outputs sound.
    const std::vector<float> near = Row(p, velomdsp::CartesianVector(0, 0.5f, 0));
    // Each front output gets 0.5 × 0.75 = 0.375 of the power and each back output 0.5 × 0.25 =
    // 0.125. The total is 2 × 0.375 + 2 × 0.125 = 1.
    EXPECT_NEAR(near[0] * near[0], 0.5 * 0.75, 1e-6);
    EXPECT_NEAR(near[3] * near[3], 0.5 * 0.25, 1e-6);
    // The corner mapping itself.
    double lr = 0, fb = 0;
    const float corners[] = {-45, 45, 135, -135};
    const double expected[][3] = {{-45, -1, 1}, {45, 1, 1}, {135, 1, -1}, {-135, -1, -1}, {0, 0, 1}, {90, 1, 0}};
    for (const auto& e : expected)
    {
        // Each corner azimuth maps to a corner of the unit square. 0 degrees, midway between -45
        // and 45, maps to the front edge centre (0, 1), and 90 degrees maps to the right edge
        // centre (1, 0).
        RecursivePanning::panc(e[0], 0, 1, corners, lr, fb);
        EXPECT_NEAR(lr, e[1], 1e-9) << e[0];
        EXPECT_NEAR(fb, e[2], 1e-9) << e[0];
    }
    // Counts other than 4-8 and 12 keep nothing; a short layout throws and changes nothing.
    EXPECT_THROW(p.SetLoudspeakerPositions(velomdsp::CartesianArray(3)), velomdsp::Exception);
    EXPECT_EQ(p.GetCorners()[0], -45.0f);
}

TEST(RecursiveLaw, TwelveCornersOnTheDefaultRing)
{
    // The corners are loudspeakers 0, 4, 6 and 10. Loudspeaker 6 sits at +-180 degrees: either
    // sign gives the same square.
    velomdsp::CartesianArray ring = defaultLayout(12);
    // The first value is the default x. The other two give atan2 results of just over and just
    // under ±180 degrees, so the wrap at the rear is exercised from both sides.
    for (float x6 : {ring[6].x, 1e-7f, -1e-7f})
    {
        SCOPED_TRACE(x6);
        ring[6] = velomdsp::CartesianVector(x6, -1.0f, 0.0f);
        RecursivePanning p(1, 12);
        p.SetLoudspeakerPositions(ring);
        const float expected[] = {0, 120, 180, -60};
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(std::remainder(p.GetCorners()[k] - expected[k], 360.0f), 0.0f, 1e-3) << "corner " << k;
        // Tracks each output's largest gain over a 0.5-degree sweep. Reaching 1 means every
        // loudspeaker sounds alone at some azimuth.
        std::vector<float> loudest(12, 0.0f);
        for (double a = -180; a < 180; a += 0.5)
        {
            const std::vector<float> g = Row(p, Direction(a));
            for (unsigned i = 0; i < 12; ++i)
                loudest[i] = std::max(loudest[i], g[i]);
        }
        for (unsigned i = 0; i < 12; ++i)
            EXPECT_NEAR(loudest[i], 1.0f, 1e-5) << "output " << i;
        // A source on any loudspeaker of the ring sounds from it alone.
        for (unsigned k = 0; k < 12; ++k)
            EXPECT_NEAR(Row(p, ring[k])[k], 1.0f, 1e-5) << "loudspeaker " << k;
    }
}

TEST(RecursiveLaw, EnergyVectorFollowsTheSourceOnRegularClockwiseRings)
{
    // Regular rings numbered clockwise from the front, loudspeaker 0 at each first azimuth; the
    // energy vector rE = sum g_i^2 u_i / sum g_i^2 of the row points at the source, every 10
    // degrees all round.
    struct Ring
    {
        unsigned n;
        double first;
    };
    std::vector<Ring> rings;
    for (unsigned n : {8u, 12u})
        for (double first : {0.0, 15.0, 45.0, -15.0, -30.0, -45.0, -150.0})
            rings.push_back({n, first});
    for (const Ring& ring : rings)
    {
        SCOPED_TRACE(testing::Message() << ring.n << " loudspeakers from " << ring.first);
        std::vector<double> azimuths;
        for (unsigned i = 0; i < ring.n; ++i)
            azimuths.push_back(ring.first + 360.0 * i / ring.n);
        const velomdsp::CartesianArray layout = Layout(azimuths);
        RecursivePanning p(1, ring.n);
        p.SetLoudspeakerPositions(layout);
        double worst = 0.0;
        for (double a = -180; a < 180; a += 10)
        {
            const std::vector<float> g = Row(p, Direction(a));
            double ex = 0.0, ey = 0.0;
            for (unsigned i = 0; i < ring.n; ++i)
            {
                // The normalising denominator of rE is left out because only the direction of (ex,
                // ey) is compared.
                ex += double(g[i]) * g[i] * layout[i].x;
                ey += double(g[i]) * g[i] * layout[i].y;
            }
            // atan2(x, y) measures from the front (+y) toward +x, the same convention as the
            // Direction azimuth used for the source.
            const double direction = std::atan2(ex, ey) * 180.0 / Pi;
            // The wrap makes 179 against -179 a 2-degree error, not a 358-degree one.
            const double error = std::fabs(std::remainder(direction - a, 360.0));
            worst = std::max(worst, error);
            EXPECT_LT(error, 2.0) << "source at " << a << " images at " << direction;
        }
        // Printed in every run, whether or not the check passes, so the worst case can be
        // followed.
        std::printf("%u loudspeakers from %g: worst error %.3f degrees\n", ring.n, ring.first, worst);
    }
}

TEST(SurroundLaw, IntensitiesAndEdgeCases)
{
    for (unsigned n : {3u, 4u})
    {
        SCOPED_TRACE(n);
        SurroundPanning p(1, n);
        // The last index is the single rear output in both layouts: 3 for four loudspeakers and 2
        // for three.
        p.SetLoudspeakerPositions(n == 4 ? Layout({-30, 0, 30, 180}) : Layout({-30, 30, 180}));
        for (const auto& pos : sweepPositions(true))
            ASSERT_NEAR(SumOfSquares(Row(p, pos)), 1.0, 1e-5);
        // Straight behind, (0, -1, 0), only the rear output sounds.
        const std::vector<float> behind = Row(p, velomdsp::CartesianVector(0, -1, 0));
        EXPECT_NEAR(behind[n - 1], 1.0, 1e-6);
        EXPECT_NEAR(behind[0], 0.0, 1e-6);
        // Negative azimuths are to the left, so -30 degrees is output 0, named "L".
        const std::vector<float> left = Row(p, Direction(-30));
        EXPECT_NEAR(left[0], 1.0, 1e-6);
        EXPECT_FALSE(p.Is2DPanner());
    }
    SurroundPanning four(1, 4), three(1, 3);
    const char* const names4[] = {"L", "C", "R", "S"};
    const char* const names3[] = {"L", "R", "S"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(four.GetOutputDescription(i).C_Str(), names4[i]);
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(three.GetOutputDescription(i).C_Str(), names3[i]);
    // Indices past either end, 4 and -1, give an empty description rather than throwing.
    EXPECT_STREQ(four.GetOutputDescription(4).C_Str(), "");
    EXPECT_STREQ(three.GetOutputDescription(-1).C_Str(), "");
    // Straight ahead the four-output law sounds only the centre output.
    EXPECT_NEAR(Row(four, Direction(0))[1], 1.0, 1e-6);
}

// SPCAP and k-nearest ----------------------------------------------------------------------------

TEST(SpcapLaw, NormalisedCorrectedCardioids)
{
    for (const NamedLayout& l : sweepLayouts())
    {
        SCOPED_TRACE(l.name);
        const unsigned n = l.points.size();
        SPCAmplitudePanning p(1, n);
        p.SetLoudspeakerPositions(l.points);
        for (const auto& pos : sweepPositions(false, n))
            ASSERT_NEAR(SumOfSquares(Row(p, pos)), 1.0, 1e-5);
    }
    // Four loudspeakers at 0, 90, 180, 270 degrees: E = 2 each; a source on one gives 1, 0.5, 0, 0.5.
    SPCAmplitudePanning p(1, 4);
    p.SetLoudspeakerPositions(Layout({0, 90, 180, 270}));
    // On a regular ring of four, each loudspeaker's spacing weight is 2.
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_NEAR(p.GetSpacingWeight(i), 2.0f, 1e-6);
    // A source on loudspeaker 0 gives raw cardioid gains of 1, 0.5, 0 and 0.5. Dividing by
    // sqrt(1.5) makes the squares sum to 1.
    const std::vector<float> g = Row(p, Direction(0));
    const double norm = std::sqrt(1 + 0.25 + 0.25);
    EXPECT_NEAR(g[0], 1 / norm, 1e-6);
    EXPECT_NEAR(g[1], 0.5 / norm, 1e-6);
    EXPECT_NEAR(g[2], 0.0, 1e-6);
    EXPECT_NEAR(g[3], 0.5 / norm, 1e-6);
    EXPECT_TRUE(p.Is2DPanner());
}

TEST(SpcapLaw, MendedFaults)
{
    // One loudspeaker with the source exactly opposite: no cardioid energy, gain 1.
    SPCAmplitudePanning one(1, 1);
    one.SetLoudspeakerPositions(Layout({0}));
    // A single loudspeaker is normalised to gain 1 even where its cardioid is zero, so 180 and 90
    // degrees both give 1.
    EXPECT_EQ(Row(one, Direction(180))[0], 1.0f);
    EXPECT_EQ(Row(one, Direction(90))[0], 1.0f);
    // Positioned before any layout: the default ring is in force.
    SPCAmplitudePanning fresh(1, 6);
    fresh.SetSourcePosition(0, Direction(33), true, true);
    const std::vector<float> g = aurntest::PendingRow(fresh, 0);
    for (float x : g)
        EXPECT_TRUE(std::isfinite(x));
    EXPECT_NEAR(SumOfSquares(g), 1.0, 1e-5);
}

TEST(KnnLaw, NearestLoudspeakerAlone)
{
    for (const NamedLayout& l : sweepLayouts())
    {
        SCOPED_TRACE(l.name);
        const unsigned n = l.points.size();
        KnnPanning p(1, n);
        p.SetLoudspeakerPositions(l.points);
        EXPECT_EQ(p.Is2DPanner(), l.flat);
        // The neighbour count defaults to one.
        EXPECT_EQ(p.GetNeighbourCount(0), 1u);
        for (const auto& pos : sweepPositions(!l.flat, n))
        {
            const std::vector<float> g = Row(p, pos);
            // The brute-force nearest, skipping near ties.
            std::vector<double> d(n);
            // Full 3-D squared distances, the same measure used to check the panner's choice.
            for (unsigned i = 0; i < n; ++i)
                d[i] = dist2(pos, l.points[i], false);
            std::vector<double> sorted = d;
            std::sort(sorted.begin(), sorted.end());
            // A near tie under 1e-5 could let either loudspeaker win, so the position is skipped.
            if (n > 1 && sorted[1] - sorted[0] < 1e-5)
                continue;
            const unsigned nearest = unsigned(std::min_element(d.begin(), d.end()) - d.begin());
            for (unsigned i = 0; i < n; ++i)
                ASSERT_EQ(g[i], i == nearest ? 1.0f : 0.0f) << "loudspeaker " << i;
        }
        for (unsigned k = 0; k < n; ++k)
            ASSERT_NEAR(Row(p, l.points[k])[k], 1.0f, 1e-6);
    }
    // A loudspeaker at the origin counts as horizontal; one 0.2 degrees up does not.
    KnnPanning p(1, 3);
    // The third value of the second point is its height. At 1 m, 0.001 is about 0.06 degrees of
    // elevation, and the layout stays planar.
    p.SetLoudspeakerPositions(points({0, 0, 0, 1, 0, 0.001f, 0, 1, 0}));
    EXPECT_TRUE(p.Is2DPanner());
    p.SetLoudspeakerPositions(points({0, 0, 0, 1, 0, 0.0035f, 0, 1, 0}));
    EXPECT_FALSE(p.Is2DPanner());
}

TEST(KnnLaw, SurplusPointsAreNeverUsed)
{
    // The far points would be the nearest ones; they must neither sound nor be written.
    velomdsp::CartesianArray ring = defaultLayout(4);
    velomdsp::CartesianArray longer = ring;
    // At the 5 m source distance these points would coincide with sources ahead and to the right.
    longer.push_back(velomdsp::CartesianVector(0, 5, 0));
    longer.push_back(velomdsp::CartesianVector(5, 0, 1));
    KnnPanning exact(1, 4), surplus(1, 4);
    exact.SetLoudspeakerPositions(ring);
    surplus.SetLoudspeakerPositions(longer);
    EXPECT_TRUE(surplus.Is2DPanner()) << "the raised surplus point does not count";
    for (double a = -180; a < 180; a += 10)
        EXPECT_EQ(Row(surplus, Direction(a, 0, 5.0)), Row(exact, Direction(a, 0, 5.0))) << a;
}

// Coincident stereo pairs ------------------------------------------------------------------------

TEST(StereoCoincidentLaws, CardioidsAndFigureOfEight)
{
    StereoXYPanning xy(1, 2);
    StereoMSPanning ms(1, 2);
    for (double r : {0.0, 0.3, 1.0, 10.0})
        for (double e : {0.0, 40.0, 90.0})
            for (double a = -180; a < 180; a += 0.5)
            {
                const velomdsp::CartesianVector p = Direction(a, e, r);
                // theta is measured counter-clockwise from +x, so straight ahead is π/2 and left
                // is π.
                const double theta = std::atan2(double(p.y), double(p.x));
                // Only the horizontal projection counts, capped at 1. At the origin or overhead d
                // = 0, which leaves the omni term alone.
                const double d = std::min(r * std::cos(e * Pi / 180), 1.0);
                const std::vector<float> g = Row(xy, p);
                // Cardioids aimed at 3π/4 (front left) and π/4 (front right). Ahead: 0.41421 × (1
                // + cos π/4) = 0.7071. Left: 0.41421 × (1 - 0.7071) = 0.1213 on the right channel.
                ASSERT_NEAR(g[0], 0.41421 * (1 + d * std::cos(theta - 3 * Pi / 4)), 1e-6);
                ASSERT_NEAR(g[1], 0.41421 * (1 + d * std::cos(theta - Pi / 4)), 1e-6);
                const std::vector<float> m = Row(ms, p);
                // Mid is a forward cardioid: it gives 1 ahead and 0 behind. Side is a figure of
                // eight: it gives -0.5·d·cos θ, which is +0.5 at the far left where θ = π.
                ASSERT_NEAR(m[0], 0.5 * (1 + d * std::sin(theta)), 1e-6);
                ASSERT_NEAR(m[1], -0.5 * d * std::cos(theta), 1e-6);
            }
    // The examples: straight ahead 0.7071 on both; on the left 0.7071 and 0.1213; left is a
    // positive side signal.
    EXPECT_NEAR(Row(xy, Direction(0))[0], 0.7071, 1e-4);
    EXPECT_NEAR(Row(xy, Direction(-90))[0], 0.7071, 1e-4);
    EXPECT_NEAR(Row(xy, Direction(-90))[1], 0.1213, 1e-4);
    EXPECT_GT(Row(ms, Direction(-90))[1], 0.0f);
    // A new panner is silent; a source forced onto the listener gets the omni pickup.
    for (float g : aurntest::PendingRow(xy, 0))
        EXPECT_EQ(g, 0.0f);
    // At the origin d = 0, so each XY output is the constant 0.41421 and the side output is 0.
    xy.SetSourcePosition(0, velomdsp::CartesianVector(0, 0, 0), true, true);
    for (float g : aurntest::PendingRow(xy, 0))
        EXPECT_NEAR(g, 0.41421f, 1e-6);
    ms.SetSourcePosition(0, velomdsp::CartesianVector(0, 0, 0), true, true);
    EXPECT_NEAR(aurntest::PendingRow(ms, 0)[0], 0.5f, 1e-6);
    EXPECT_EQ(aurntest::PendingRow(ms, 0)[1], 0.0f);
    EXPECT_STREQ(ms.GetOutputDescription(0).C_Str(), "mid");
    EXPECT_STREQ(ms.GetOutputDescription(1).C_Str(), "side");
    EXPECT_STREQ(ms.GetOutputDescription(2).C_Str(), "");
    // The layout plays no part.
    xy.SetLoudspeakerPositions(Layout({10, 170}));
    EXPECT_NEAR(Row(xy, Direction(0))[0], 0.7071, 1e-4);
    EXPECT_THROW(xy.SetLoudspeakerPositions(velomdsp::CartesianArray(1)), velomdsp::Exception);
    EXPECT_THROW(ms.SetLoudspeakerPositions(velomdsp::CartesianArray()), velomdsp::Exception);
    EXPECT_FALSE(xy.Is2DPanner());
    EXPECT_FALSE(ms.Is2DPanner());
}

// Every law --------------------------------------------------------------------------------------

struct LawCase
{
    std::string name;
    // Takes the loudspeaker count. The XY and MS factories ignore it and always build two outputs.
    std::function<std::unique_ptr<AmplitudePanning>(unsigned n)> make;
    /// How a mirrored source's row relates to the row: 0 permuted by the layout's mirror, 1 the
    /// two outputs swapped, 2 the second output negated, -1 not mirror-symmetric.
    int mirror;
};

std::vector<LawCase> laws()
{
    // Nine laws. The DBAP, recursive, surround, SPCAP and k-nearest laws mirror by permutation, XY
    // by swapping its outputs and MS by negating the side.
    return {
        {"dbap", [](unsigned n) { return std::make_unique<DbapPanning2D>(1, n); }, 0},
        {"dbap3d", [](unsigned n) { return std::make_unique<DbapPanning3D>(1, n); }, 0},
        {"vdbap", [](unsigned n) { return std::make_unique<VDbapPanning>(1, n); }, 0},
        {"panr", [](unsigned n) { return std::make_unique<RecursivePanning>(1, n); }, 0},
        {"surround", [](unsigned n) { return std::make_unique<SurroundPanning>(1, n); }, 0},
        {"spcap", [](unsigned n) { return std::make_unique<SPCAmplitudePanning>(1, n); }, 0},
        {"knn", [](unsigned n) { return std::make_unique<KnnPanning>(1, n); }, 0},
        {"xy", [](unsigned) { return std::make_unique<StereoXYPanning>(1, 2); }, 1},
        {"ms", [](unsigned) { return std::make_unique<StereoMSPanning>(1, 2); }, 2},
    };
}

/// The layouts a law is checked on.
std::vector<velomdsp::CartesianArray> layoutsFor(const std::string& law)
{
    std::vector<velomdsp::CartesianArray> layouts;
    if (law == "surround")
        return {Layout({-30, 0, 30, 180}), Layout({-30, 30, 180})};
    if (law == "xy" || law == "ms")
        return {defaultLayout(2)};
    for (unsigned n = 4; n <= 8; ++n)
        layouts.push_back(defaultLayout(n));
    // The recursive law is not given the 12- or 16-point layouts. Only the 3-D laws get the dome.
    if (law != "panr")
        for (unsigned n : {12u, 16u})
            layouts.push_back(defaultLayout(n));
    if (law == "dbap3d" || law == "vdbap" || law == "knn")
        layouts.push_back(enginetest::dome(24));
    return layouts;
}

TEST(PanningLaws, MirroredSourceGivesTheMirroredRow)
{
    for (const LawCase& law : laws())
        for (const velomdsp::CartesianArray& layout : layoutsFor(law.name))
        {
            SCOPED_TRACE(testing::Message() << law.name << " on " << layout.size());
            const unsigned n = layout.size();
            auto p = law.make(n);
            p->SetLoudspeakerPositions(layout);
            const std::vector<int> map = mirrorMap(layout);
            if (law.mirror == 0)
            {
                // Permutation mode needs every loudspeaker to have a mirror partner.
                ASSERT_TRUE(isSymmetric(map));
            }
            for (double r : {0.4, 1.0, 2.5})
                for (double e : {0.0, 20.0})
                    for (double a = -179.75; a < 180; a += 2.5)
                    {
                        const velomdsp::CartesianVector q = Direction(a, e, r);
                        const velomdsp::CartesianVector mq(-q.x, q.y, q.z);
                        // A near tie could resolve to different loudspeakers for q and its mirror,
                        // so k-nearest skips positions whose two nearest squared distances differ
                        // by less than 1e-4.
                        if (law.name == "knn")
                        {
                            std::vector<double> d;
                            for (const auto& l : layout)
                                d.push_back(dist2(q, l, false));
                            std::sort(d.begin(), d.end());
                            if (d[1] - d[0] < 1e-4)
                                continue;
                        }
                        const std::vector<float> g = Row(*p, q), m = Row(*p, mq);
                        for (unsigned i = 0; i < g.size(); ++i)
                        {
                            float expected = 0;
                            switch (law.mirror)
                            {
                            // Output i of the mirrored row equals the original output of i's
                            // mirror partner.
                            case 0: expected = g[map[i]]; break;
                            case 1: expected = g[1 - i]; break;
                            // Mode 2: mid unchanged and side sign-flipped.
                            default: expected = i == 1 ? -g[1] : g[0]; break;
                            }
                            ASSERT_NEAR(m[i], expected, 1e-5) << "output " << i << " at " << a << " " << e << " "
                                                              << r;
                        }
                    }
        }
}

TEST(PanningLaws, FiniteGainsAtTheOriginAndFarAway)
{
    for (const LawCase& law : laws())
        for (const velomdsp::CartesianArray& layout : layoutsFor(law.name))
            for (bool spread : {false, true})
            {
                SCOPED_TRACE(testing::Message() << law.name << " on " << layout.size() << (spread ? " spread" : ""));
                auto p = law.make(layout.size());
                p->SetLoudspeakerPositions(layout);
                if (spread)
                {
                    // The omni spread is set first, then the mode and the directional factors. A
                    // spread row therefore carries both settings at their maximum of 100.
                    p->SetOmniSpreadFactor(0, 100.0f);
                    p->SetSpreadMode("directional");
                    p->SetDirectionalSpreadFactor(0, 100.0f, 100.0f, 100.0f);
                }
                std::vector<velomdsp::CartesianVector> positions = {velomdsp::CartesianVector(0, 0, 0)};
                // Distances up to 1e30 m push squared distances far past the float range.
                for (double r : {1e3, 1e10, 1e20, 1e30})
                    for (double a : {0.0, 77.0, -150.0})
                        positions.push_back(Direction(a, a == 77.0 ? 30.0 : 0.0, r));
                for (const auto& q : positions)
                {
                    p->SetSourcePosition(0, q, true, true);
                    for (float g : aurntest::PendingRow(*p, 0))
                        ASSERT_TRUE(std::isfinite(g)) << q.x << " " << q.y << " " << q.z;
                }
                // Positions that are not finite are ignored.
                p->SetSourcePosition(0, Direction(10, 0, 1), true, true);
                const std::vector<float> kept = aurntest::PendingRow(*p, 0);
                // NaN and infinite coordinates are both ignored, so the row from the 10-degree
                // position is kept.
                p->SetSourcePosition(0, velomdsp::CartesianVector(NAN, 0, 0), true, true);
                p->SetSourcePosition(0, velomdsp::CartesianVector(0, INFINITY, 0), true, true);
                EXPECT_EQ(aurntest::PendingRow(*p, 0), kept);
                // Each panner is built with a single source, so index 1 is out of range.
                EXPECT_THROW(p->SetSourcePosition(1, Direction(0), true, true), velomdsp::Exception);
            }
}

TEST(PanningLaws, DbapFarAwayFallsOffOutsideTheHullAndStaysNormalisedInSpace)
{
    // Against overflow: squared distances in double. In space the row stays a unit row; in the
    // plane it keeps its direction and falls off as (c + 1) / (f + 1).
    DbapPanning3D space(1, 8);
    DbapPanning2D plane(1, 8);
    for (double r : {1e19, 1e25, 1e30})
    {
        const velomdsp::CartesianVector q = Direction(60, 0, r);
        EXPECT_NEAR(SumOfSquares(Row(space, q)), 1.0, 1e-5) << r;
        // The expected scale is (c + 1) / (f + 1) with c = 1 and f = r. For r = 1e19 this is about
        // 2e-19.
        const double k = 2.0 / (r + 1);
        // The row's norm is compared with k as a ratio, since an absolute tolerance would be
        // meaningless at 1e-19.
        EXPECT_NEAR(std::sqrt(SumOfSquares(Row(plane, q))) / k, 1.0, 1e-4) << r;
    }
}

} // namespace

} // namespace panning_laws_test
