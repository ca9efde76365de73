// Vector-base panning: the 2-D pair law, the 3-D triplet law, the triangulation against the
// convex hulls of scipy, flat layouts and shared triangulations.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DomeLayout.h"
#include "PanTestSupport.h"
#include "pan/AurnVbap2DPanning.h"
#include "pan/AurnVbapPanning.h"
#include "simd/VelomDspSimdTargets.h"
#include "text/VelomDspException.h"
#include "utils/AurnSpeakers.h"

namespace vbap_test
{

using Aurn::Vbap2DPanning;
using Aurn::VbapPanning;
using Aurn::VbipPanning;
using Aurn::Vbip2DPanning;
using Aurn::VectorBasedPanning;
using aurntest::Channels;
using aurntest::Direction;
using aurntest::Layout;
using aurntest::Pi;
using aurntest::Row;
using aurntest::SumOfSquares;

namespace
{

/// The angle between p and the gain-weighted sum of the loudspeaker directions (gains raised to
/// a power: 1 for amplitude, 2 for intensity).
double directionError(const velomdsp::CartesianArray& layout, const std::vector<float>& g,
                      const velomdsp::CartesianVector& p, int power)
{
    // Sums g[k] raised to the power times each loudspeaker vector, in double, over g.size()
    // entries, so the layout must hold at least as many points as the row has gains. The result's
    // magnitude is irrelevant because only its angle to p is returned.
    double s[3] = {0, 0, 0};
    for (unsigned k = 0; k < g.size(); ++k)
    {
        const double w = std::pow(double(g[k]), power);
        s[0] += w * layout[k].x;
        s[1] += w * layout[k].y;
        s[2] += w * layout[k].z;
    }
    const double q[3] = {p.x, p.y, p.z};
    const double dotSQ = s[0] * q[0] + s[1] * q[1] + s[2] * q[2];
    const double ns = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    const double nq = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    // The clamp keeps acos defined when rounding lifts the cosine a hair past 1; for gains that
    // point exactly along p the ratio can come out as 1.0000001, and the clamp turns that into an
    // error of 0 rather than NaN.
    return std::acos(std::clamp(dotSQ / (ns * nq), -1.0, 1.0));
}

// 2-D --------------------------------------------------------------------------------------------

TEST(Vbap2D, TangentLawOnASymmetricPair)
{
    // Layout({-phi0, phi0}) puts index 0 on the left at -phi0 and index 1 at +phi0, so (g1 - g0) /
    // (g1 + g0) must equal tan(phi) / tan(phi0). For example, phi0 = 45 and phi = 45 give 1,
    // meaning loudspeaker 0 is silent.
    for (double phi0 : {15.0, 30.0, 45.0, 60.0})
    {
        Vbap2DPanning vbap(1, 2);
        Vbip2DPanning vbip(1, 2);
        vbap.SetLoudspeakerPositions(Layout({-phi0, phi0}));
        vbip.SetLoudspeakerPositions(Layout({-phi0, phi0}));
        // Steps of 0.5 are exact in double, so the sweep lands on both ends of the pair, where one
        // gain must be 0.
        for (double phi = -phi0; phi <= phi0; phi += 0.5)
        {
            const double expected = std::tan(phi * Pi / 180) / std::tan(phi0 * Pi / 180);
            const auto a = Row(vbap, Direction(phi));
            EXPECT_NEAR((a[1] - a[0]) / (a[1] + a[0]), expected, 1e-5) << phi0 << " " << phi;
            EXPECT_NEAR(SumOfSquares(a), 1.0, 1e-6);
            const auto b = Row(vbip, Direction(phi));
            // The intensity panner applies the same tangent law to the squared gains. Each gain is
            // squared in double before the difference is taken.
            const double l = double(b[0]) * b[0], r = double(b[1]) * b[1];
            EXPECT_NEAR((r - l) / (r + l), expected, 1e-5) << phi0 << " " << phi;
            EXPECT_NEAR(SumOfSquares(b), 1.0, 1e-6);
        }
    }
}

TEST(Vbap2D, SweepsOverRings)
{
    // Each entry of SweepLayouts is a list of azimuths; the two panners are set up once per layout
    // and then swept over the whole circle.
    for (const auto& azimuths : aurntest::SweepLayouts())
    {
        const unsigned n = static_cast<unsigned>(azimuths.size());
        const auto layout = Layout(azimuths);
        Vbap2DPanning vbap(1, n);
        Vbip2DPanning vbip(1, n);
        vbap.SetLoudspeakerPositions(layout);
        vbip.SetLoudspeakerPositions(layout);
        SCOPED_TRACE(testing::Message() << n << " loudspeakers");
        // 720 directions at half-degree steps cover [-180, 180) once, with the wrap between the
        // last and first loudspeaker included.
        for (double az = -180.0; az < 180.0; az += 0.5)
        {
            const auto p = Direction(az, 0.0, 2.0);
            const auto a = Row(vbap, p);
            const auto b = Row(vbip, p);
            ASSERT_NEAR(SumOfSquares(a), 1.0, 1e-5) << az;
            ASSERT_NEAR(SumOfSquares(b), 1.0, 1e-5) << az;
            // The two loudspeakers reported active are the ones that sound.
            unsigned active[2];
            // GetActiveSpeakers writes exactly two indices. Every loudspeaker whose gain exceeds
            // 1e-6 must be one of them, so the reported pair and the computed row cannot disagree.
            vbap.GetActiveSpeakers(p, active);
            for (unsigned k = 0; k < n; ++k)
                if (a[k] > 1e-6f)
                {
                    ASSERT_TRUE(k == active[0] || k == active[1]) << az << ": loudspeaker " << k;
                }
            if (n >= 3) // a pair narrower than 180 degrees holds the direction
            {
                ASSERT_LT(directionError(layout, a, p, 1), 1e-4) << az;
                ASSERT_LT(directionError(layout, b, p, 2), 1e-4) << az;
            }
        }
        // A source placed on loudspeaker k must give it gain 1; because the sum of squares is 1,
        // every other loudspeaker is then near 0.
        for (unsigned k = 0; k < n; ++k)
        {
            EXPECT_NEAR(Row(vbap, layout[k])[k], 1.0f, 1e-6) << "at loudspeaker " << k;
            EXPECT_NEAR(Row(vbip, layout[k])[k], 1.0f, 1e-5) << "at loudspeaker " << k;
        }
    }
}

TEST(Vbap2D, EdgeCases)
{
    // Diagonal quad: a source in front sounds on the two front loudspeakers; behind, on the back.
    Vbap2DPanning quad(1, 4);
    Vbip2DPanning quadI(1, 4);
    // The indices are 0 at -45, 1 at 45, 2 at 135 and 3 at -135. A source at 0 lies midway between
    // 0 and 1, so each gets sqrt(0.5) under unit energy; intensities of 0.5 each give the same
    // gains for the intensity panner.
    const auto diagonals = Layout({-45, 45, 135, -135});
    quad.SetLoudspeakerPositions(diagonals);
    quadI.SetLoudspeakerPositions(diagonals);
    // Both panners are driven through the shared 2-D base pointer, so every check below holds for
    // the amplitude law and for the intensity law alike.
    for (auto* p : std::vector<Aurn::VectorBased2DPanning*>{&quad, &quadI})
    {
        const auto front = Row(*p, Direction(0));
        EXPECT_NEAR(front[0], std::sqrt(0.5), 1e-6);
        EXPECT_NEAR(front[1], std::sqrt(0.5), 1e-6);
        const auto back = Row(*p, Direction(180));
        EXPECT_NEAR(back[2], std::sqrt(0.5), 1e-6);
        EXPECT_NEAR(back[3], std::sqrt(0.5), 1e-6);
        unsigned active[2];
        p->GetActiveSpeakers(Direction(180), active);
        EXPECT_EQ(active[0], 2u); // the wrap pair: 135, then -135
        EXPECT_EQ(active[1], 3u);
    }

    // A ring in front of the listener is refused after it is in force.
    Vbap2DPanning front(1, 3);
    EXPECT_THROW(front.SetLoudspeakerPositions(Layout({-30, 0, 30})), velomdsp::Exception);
    // A source at 15 degrees, midway between the loudspeakers at 0 and 30 (indices 1 and 2),
    // splits equally between them and leaves index 0 at -30 silent. This row can only come from
    // the positions passed to the call that threw.
    const auto g = Row(front, Direction(15));
    EXPECT_NEAR(g[1], g[2], 1e-6);
    EXPECT_NEAR(g[0], 0.0, 1e-7);
    Vbap2DPanning two(1, 2);
    // A narrow two-loudspeaker pair 20 degrees wide is accepted, so the throw above is not set off
    // simply by every loudspeaker being in front.
    EXPECT_NO_THROW(two.SetLoudspeakerPositions(Layout({-10, 10})));

    // Equal azimuths keep their layout order: the later one is the next in the ring.
    Vbap2DPanning shared(1, 5);
    // Sorted by azimuth, the ring runs 3 (-90), 0 (0), 2 (0), 1 (90), 4 (180).
    shared.SetLoudspeakerPositions(Layout({0, 90, 0, -90, 180}));
    unsigned active[2];
    // A source at -45 lies between 3 and the first loudspeaker at 0, which is index 0, so index 2
    // at the same azimuth is not chosen.
    shared.GetActiveSpeakers(Direction(-45), active);
    EXPECT_EQ(active[0], 3u);
    EXPECT_EQ(active[1], 0u);
}

TEST(Vbap2D, OppositeLoudspeakersShareTheSourceAcrossTheirArc)
{
    for (bool intensity : {false, true})
    {
        std::unique_ptr<Aurn::VectorBased2DPanning> p;
        if (intensity)
            p = std::make_unique<Vbip2DPanning>(1, 2);
        else
            p = std::make_unique<Vbap2DPanning>(1, 2);
        // The pair spans 180 degrees, so every direction, behind included, falls between the two
        // loudspeakers.
        p->SetLoudspeakerPositions(Layout({90, -90})); // right, left
        struct Case
        {
            double azimuth;
            double right;
            double left;
        };
        // The table follows right = cos(theta/2) and left = sin(theta/2), where theta is the angle
        // from the loudspeaker at 90. At 45 degrees theta is 45, which gives c = cos 22.5 and s =
        // sin 22.5; at 135 theta is also 45, so a source behind gets the same row as its front
        // mirror.
        const double c = std::cos(Pi / 8), s = std::sin(Pi / 8), h = std::sqrt(0.5);
        const Case cases[] = {{-90, 0, 1}, {-45, s, c}, {0, h, h}, {45, c, s}, {90, 1, 0},
                              {135, c, s}, {180, h, h}, {-135, s, c}};
        for (const Case& k : cases)
        {
            const auto g = Row(*p, Direction(k.azimuth));
            // At 0 degrees the intensity shares are h / (h + h) = 0.5, and their square roots give
            // h again, matching the amplitude row there.
            if (intensity) // the intensities follow the law; the gains are their square roots
            {
                const double sum = k.right + k.left;
                EXPECT_NEAR(g[0], std::sqrt(k.right / sum), 1e-6) << k.azimuth;
                EXPECT_NEAR(g[1], std::sqrt(k.left / sum), 1e-6) << k.azimuth;
            }
            else
            {
                EXPECT_NEAR(g[0], k.right, 1e-6) << k.azimuth;
                EXPECT_NEAR(g[1], k.left, 1e-6) << k.azimuth;
            }
            EXPECT_NEAR(SumOfSquares(g), 1.0, 1e-6);
        }
    }
}

// 3-D --------------------------------------------------------------------------------------------

struct PointSet
{
    // A fixture name used only in failure messages.
    std::string name;
    velomdsp::CartesianArray points;
    // Each facet is compared as an ordered triple of point indices, so the fixture must list each
    // facet in the same index order that GetTriplets reports.
    std::set<std::array<unsigned, 3>> facets;
};

std::vector<PointSet> readFixture()
{
    // If the file cannot be opened, the loop never runs and the result is empty. The count check
    // below then fails, while the tests that call at() throw.
    std::ifstream file(std::string(VELOM_SOURCE_DIR) + "/libaurn/tests/data/vbap_triangulations.txt");
    std::vector<PointSet> sets;
    std::string line;
    while (std::getline(file, line))
    {
        // A prefix test: only lines beginning "set " start a block, and any other line outside a
        // block is skipped.
        if (line.rfind("set ", 0) != 0)
            continue;
        // The header after "set " holds the name, the point count and the facet count. The x y z
        // triples and index triples that follow are read with >>, so they may span lines freely.
        std::istringstream header(line.substr(4));
        PointSet s;
        unsigned numPoints = 0, numFacets = 0;
        header >> s.name >> numPoints >> numFacets;
        s.points = velomdsp::CartesianArray(numPoints);
        // The points are read into an array sized beforehand from the header count.
        for (auto& p : s.points)
            file >> p.x >> p.y >> p.z;
        for (unsigned f = 0; f < numFacets; ++f)
        {
            std::array<unsigned, 3> t;
            file >> t[0] >> t[1] >> t[2];
            s.facets.insert(t);
        }
        sets.push_back(s);
    }
    return sets;
}

std::set<std::array<unsigned, 3>> tripletsOf(const VectorBasedPanning& p)
{
    std::set<std::array<unsigned, 3>> result;
    // The indices are copied in the order GetTriplets stores them, so two tables holding the same
    // facets with rotated index order compare unequal.
    for (const auto& t : p.GetTriplets())
        result.insert({t.speakers[0], t.speakers[1], t.speakers[2]});
    return result;
}

velomdsp::CartesianArray spiral(unsigned n)
{
    // The golden angle, pi * (3 - sqrt 5), is about 2.4 radians; stepping longitude by it spreads
    // the points evenly around the sphere.
    const double golden = Pi * (3 - std::sqrt(5.0));
    velomdsp::CartesianArray points(n);
    for (unsigned i = 0; i < n; ++i)
    {
        // z runs from 1 - 1/n down to -1 + 1/n in equal steps, so no point sits exactly on a pole;
        // for n = 64 the first z is 0.984375. r is then chosen so that each point has unit length.
        const double z = 1 - (2.0 * i + 1) / n;
        const double r = std::sqrt(1 - z * z);
        points[i] = velomdsp::CartesianVector(float(r * std::cos(i * golden)), float(r * std::sin(i * golden)),
                                              float(z));
    }
    return points;
}

TEST(VbapTriangulation, TripletsAreTheConvexHullFacets)
{
    const auto sets = readFixture();
    // The fixture must hold exactly seven point sets; the tests below pick the octahedron by index
    // 0 and the icosahedron by index 1.
    ASSERT_EQ(sets.size(), 7u) << "fixture libaurn/tests/data/vbap_triangulations.txt";
    for (const PointSet& s : sets)
    {
        VbapPanning p(1, static_cast<unsigned>(s.points.size()));
        p.SetLoudspeakerPositions(s.points);
        EXPECT_EQ(tripletsOf(p), s.facets) << s.name;
    }
}

TEST(VbapTriangulation, PrintInfosListsTheOctahedronsTriplets)
{
    VbapPanning p(1, 6);
    p.SetLoudspeakerPositions(readFixture().at(0).points);
    velomdsp::StringArray lines;
    p.PrintInfos(lines);
    ASSERT_EQ(lines.Size(), 10u);
    EXPECT_STREQ(lines[0].C_Str(), "panning type : null"); // built directly, not by the factory
    EXPECT_STREQ(lines[2].C_Str(), "Triplet #1 : 1 3 5 ");
    EXPECT_STREQ(lines[9].C_Str(), "Triplet #8 : 2 4 6 ");
}

TEST(VbapTriangulation, DenseSetsCoverEveryDirection)
{
    for (unsigned n : {64u, 128u})
    {
        VbapPanning p(1, n);
        p.SetLoudspeakerPositions(spiral(n));
        const auto& triplets = p.GetTriplets();
        ASSERT_FALSE(triplets.empty());
        // Elevations run from -89 to 87 and azimuths from -180 to 176 in 4-degree steps, keeping
        // off the exact poles.
        for (double el = -89.0; el <= 89.0; el += 4.0)
            for (double az = -180.0; az < 180.0; az += 4.0)
            {
                const auto d = Direction(az, el);
                bool inside = false;
                // Each triplet's inverse matrix maps a direction to its three gains. The direction
                // counts as covered when the smallest gain is at least -1e-4, which allows for
                // rounding on an edge.
                for (const auto& t : triplets)
                {
                    // Starting at 1 means only the three products can lower the minimum; a gain
                    // above 1 still counts as inside.
                    float smallest = 1.0f;
                    for (int r = 0; r < 3; ++r)
                        smallest = std::min(smallest, t.inverse.m[r][0] * d.x + t.inverse.m[r][1] * d.y +
                                                          t.inverse.m[r][2] * d.z);
                    if (smallest >= -1e-4f)
                    {
                        inside = true;
                        break;
                    }
                }
                ASSERT_TRUE(inside) << n << " points: " << az << " " << el;
            }
    }
}

TEST(Vbap3D, GainsPointTowardTheSourceOnClosedSets)
{
    for (const PointSet& s : readFixture())
    {
        const unsigned n = static_cast<unsigned>(s.points.size());
        VbapPanning vbap(1, n);
        VbipPanning vbip(1, n);
        vbap.SetLoudspeakerPositions(s.points);
        vbip.SetLoudspeakerPositions(s.points);
        for (double el = -85.0; el <= 85.0; el += 5.0)
            for (double az = -180.0; az < 180.0; az += 7.5)
            {
                const auto p = Direction(az, el, 1.7);
                const auto a = Row(vbap, p);
                const auto b = Row(vbip, p);
                ASSERT_NEAR(SumOfSquares(a), 1.0, 1e-5);
                ASSERT_NEAR(SumOfSquares(b), 1.0, 1e-5);
                // The amplitude row is checked with power 1 and the intensity row with power 2,
                // since the intensity panner makes the squared gains follow the vector law.
                ASSERT_LT(directionError(s.points, a, p, 1), 1e-3) << s.name << " " << az << " " << el;
                ASSERT_LT(directionError(s.points, b, p, 2), 1e-3) << s.name << " " << az << " " << el;
            }
        // A source on a loudspeaker must give that loudspeaker full gain.
        for (unsigned k = 0; k < n; ++k)
            EXPECT_NEAR(Row(vbap, s.points[k])[k], 1.0f, 1e-5) << s.name << " loudspeaker " << k;
    }
}

TEST(Vbap3D, MirroredSourceGivesTheMirroredRow)
{
    const auto icosahedron = readFixture().at(1).points;
    const unsigned n = static_cast<unsigned>(icosahedron.size());
    std::vector<unsigned> mirror(n);
    // mirror[k] becomes the index of the point with x negated. The icosahedron fixture must be
    // symmetric under x -> -x, since an index with no match keeps the value 0 from the vector's
    // initialisation.
    for (unsigned k = 0; k < n; ++k)
        for (unsigned m = 0; m < n; ++m)
            if (std::fabs(icosahedron[m].x + icosahedron[k].x) < 1e-6f &&
                std::fabs(icosahedron[m].y - icosahedron[k].y) < 1e-6f &&
                std::fabs(icosahedron[m].z - icosahedron[k].z) < 1e-6f)
                mirror[k] = m;
    VbapPanning p(1, n);
    p.SetLoudspeakerPositions(icosahedron);
    // The ring is never given positions, so it pans over whatever layout it holds from
    // construction.
    Vbap2DPanning ring(1, 8);
    for (double el = -80.0; el <= 80.0; el += 10.0)
        for (double az = -177.0; az < 180.0; az += 6.0)
        {
            const auto d = Direction(az, el);
            const auto g = Row(p, d);
            // Negating x mirrors the source through the y-z plane, so the mirrored source's row,
            // permuted by mirror, must equal the original row.
            const auto m = Row(p, velomdsp::CartesianVector(-d.x, d.y, d.z));
            for (unsigned k = 0; k < n; ++k)
                ASSERT_NEAR(g[k], m[mirror[k]], 1e-5) << az << " " << el;
            const auto h = Row(ring, Direction(az));
            const auto hm = Row(ring, Direction(-az));
            // octoMirror pairs each index with its image under az -> -az: it fixes 1 and 5 and
            // swaps 0 with 2, 3 with 7, and 4 with 6.
            const unsigned octoMirror[] = {2, 1, 0, 7, 6, 5, 4, 3};
            for (unsigned k = 0; k < 8; ++k)
                ASSERT_NEAR(h[k], hm[octoMirror[k]], 1e-5) << az;
        }
}

TEST(Vbap3D, FlatLayoutsUseThePairLaw)
{
    std::vector<velomdsp::CartesianArray> layouts;
    for (unsigned n = 3; n <= 8; ++n)
    {
        velomdsp::CartesianArray l;
        Aurn::Speakers::GetDefaultPositions(l, n);
        layouts.push_back(l);
    }
    // A 16-loudspeaker ring in which four loudspeakers are tilted by under one degree of
    // elevation. The panner must still report it as flat and use the pair law.
    layouts.push_back(Layout({0, 22.5, 45, 67.5, 90, 112.5, 135, 157.5, 180, -157.5, -135, -112.5, -90, -67.5, -45,
                              -22.5},
                             {0.5, -0.5, 0.9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -0.9}));
    for (const auto& layout : layouts)
    {
        const unsigned n = static_cast<unsigned>(layout.size());
        VbapPanning vbap(1, n);
        VbipPanning vbip(1, n);
        Vbap2DPanning vbap2d(1, n);
        Vbip2DPanning vbip2d(1, n);
        vbap.SetLoudspeakerPositions(layout);
        vbip.SetLoudspeakerPositions(layout);
        vbap2d.SetLoudspeakerPositions(layout);
        vbip2d.SetLoudspeakerPositions(layout);
        // A flat layout gets no triplets; the 3-D panner must then give, to within 1e-6, the 2-D
        // panner's row.
        EXPECT_TRUE(vbap.IsFlatLayout());
        EXPECT_TRUE(vbap.GetTriplets().empty());
        for (double az = -180.0; az < 180.0; az += 0.5)
        {
            // The source is raised 20 degrees, so the flat path must ignore elevation and pan by
            // azimuth alone.
            const auto p = Direction(az, 20.0);
            const auto a = Row(vbap, p), a2 = Row(vbap2d, p);
            const auto b = Row(vbip, p), b2 = Row(vbip2d, p);
            for (unsigned k = 0; k < n; ++k)
            {
                ASSERT_NEAR(a[k], a2[k], 1e-6) << n << " " << az;
                ASSERT_NEAR(b[k], b2[k], 1e-6) << n << " " << az;
            }
        }
    }
}

TEST(Vbap3D, SoundsOnTheDefaultLayoutAndOnceALoudspeakerIsRaised)
{
    // Built by the factory with "vbap", so the dynamic_cast below must find a VbapPanning behind
    // the base pointer.
    std::unique_ptr<Aurn::Pan> p(Aurn::Pan::Create(1, 8, "vbap", "direct"));
    velomdsp::CartesianArray defaults;
    Aurn::Speakers::GetDefaultPositions(defaults, 8);
    // The loudspeakers are set first, then the source, and Configure is called before Process.
    p->SetLoudspeakerPositions(defaults);
    p->SetSourcePosition(0, Direction(20), true, false);
    p->Configure(44100.0f, 64, true);
    Channels in(1, 64);
    in.Noise(5);
    Channels out(8, 64);
    p->Process(out.out(), in.in(), 64);
    // Energy summed over all eight outputs and 64 samples; noise input that the panner silenced
    // would fail the bound.
    double energy = 0.0;
    for (const auto& c : out.data)
        for (float y : c)
            energy += double(y) * y;
    EXPECT_GT(energy, 1.0);

    // One loudspeaker at 30 degrees: the layout is triangulated and a source toward it gets it
    // alone.
    auto raised = Layout({-45, 0, 45, 90, 135, 180, -135, -90}, {0, 30, 0, 0, 0, 0, 0, 0});
    auto* vbap = dynamic_cast<VbapPanning*>(p.get());
    ASSERT_NE(vbap, nullptr);
    vbap->SetLoudspeakerPositions(raised);
    EXPECT_FALSE(vbap->IsFlatLayout());
    EXPECT_FALSE(vbap->GetTriplets().empty());
    // A source placed exactly on the raised loudspeaker gives it gain 1.
    const auto g = Row(*vbap, raised[1]);
    EXPECT_NEAR(g[1], 1.0f, 1e-5);
    // Directions within the triangulated cap are held by the gains.
    for (double az = -30.0; az <= 30.0; az += 5.0)
    {
        const auto d = Direction(az, 12.0);
        const auto row = Row(*vbap, d);
        EXPECT_NEAR(SumOfSquares(row), 1.0, 1e-5);
        EXPECT_LT(directionError(raised, row, d, 1), 1e-3) << az;
    }
}

TEST(Vbap3D, PannersWithOneLayoutShareItsTriangulation)
{
    const auto points = spiral(40);
    // Two VbapPanning objects built with different first arguments, and a VbipPanning, all take
    // one layout.
    VbapPanning a(1, 40), b(2, 40);
    VbipPanning c(1, 40);
    a.SetLoudspeakerPositions(points);
    b.SetLoudspeakerPositions(points);
    c.SetLoudspeakerPositions(points);
    // The addresses match, so all three hold one shared table, not copies of it.
    EXPECT_EQ(&a.GetTriplets(), &b.GetTriplets());
    EXPECT_EQ(&a.GetTriplets(), &c.GetTriplets());
    auto moved = points;
    // Moving one point by 0.01 in z must give b a table of its own, while a and c keep the shared
    // one with the same facets.
    moved[3].z += 0.01f;
    b.SetLoudspeakerPositions(moved);
    EXPECT_NE(&a.GetTriplets(), &b.GetTriplets());
    EXPECT_EQ(tripletsOf(a), tripletsOf(c));
}

velomdsp::CartesianVector scaled(const velomdsp::CartesianVector& p, float f)
{
    return velomdsp::CartesianVector(p.x * f, p.y * f, p.z * f);
}

struct SearchCase
{
    std::string name;
    velomdsp::CartesianArray layout;
};

/// Layouts closed and open, regular and random, and one of long thin triplets; the random ones
/// drawn from random.
std::vector<SearchCase> searchLayouts(std::mt19937& random)
{
    // randomSphere draws points in the cube and keeps them only when 0.1 <= r <= 1 and z / r >=
    // lowest. Because the accepted points are uniform in a shell, their directions are uniform;
    // each is then scaled to radius 1.5.
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    auto randomSphere = [&](unsigned n, float lowest) {
        velomdsp::CartesianArray points(n);
        for (unsigned i = 0; i < n; ++i)
        {
            velomdsp::CartesianVector p;
            float r = 0.0f;
            do
            {
                p = velomdsp::CartesianVector(uniform(random), uniform(random), uniform(random));
                r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
            } while (r > 1.0f || r < 0.1f || p.z / r < lowest);
            points[i] = scaled(p, 1.5f / r);
        }
        return points;
    };
    // The default layouts are rings (panned by pairs): one loudspeaker raised makes them 3-D.
    auto defaults = [](unsigned n) {
        velomdsp::CartesianArray points;
        Aurn::Speakers::GetDefaultPositions(points, n);
        // The default positions form a flat ring; lifting point 1 by 0.6 in z turns it into a
        // layout that must be triangulated.
        points[1].z += 0.6f;
        return points;
    };
    // Two rings a hair apart in elevation and a pole: long thin triplets, near-singular rows.
    velomdsp::CartesianArray thin(25);
    for (unsigned i = 0; i < 24; ++i)
    {
        // Index i takes azimuth step i % 12, and the upper ring is turned by 0.1 radian; for
        // example i = 13 gives 2*pi/12 + 0.1 at elevation +1e-3.
        const double a = 2 * Pi * (i % 12) / 12 + (i >= 12 ? 0.1 : 0.0);
        const double e = i >= 12 ? 1e-3 : -1e-3;
        thin[i] = velomdsp::CartesianVector(float(std::cos(e) * std::cos(a)), float(std::cos(e) * std::sin(a)),
                                            float(std::sin(e)));
    }
    // A single pole above the two rings closes the upper part.
    thin[24] = velomdsp::CartesianVector(0.0f, 0.0f, 1.0f);
    return {
        {"128 dome", enginetest::dome(128)},
        {"32 dome", enginetest::dome(32)},
        {"default 5 raised", defaults(5)},
        {"default 8 raised", defaults(8)},
        {"default 24 raised", defaults(24)},
        {"spiral 200", spiral(200)},
        {"random 60", randomSphere(60, -1.0f)},
        {"random upper 50", randomSphere(50, 0.0f)},
        {"random cap 30", randomSphere(30, 0.6f)},
        {"thin rings", thin},
    };
}

std::shared_ptr<const VectorBasedPanning::TripletTable> tableOf(const velomdsp::CartesianArray& layout)
{
    // Each LoudSpeaker record carries its own index plus coordinates, and GetSharedTable builds or
    // reuses the triangulation for that set.
    velomdsp::Vector<VectorBasedPanning::LoudSpeaker> speakers(layout.size());
    for (unsigned i = 0; i < layout.size(); ++i)
        speakers[i] = VectorBasedPanning::LoudSpeaker{i, layout[i].x, layout[i].y, layout[i].z};
    return VectorBasedPanning::GetSharedTable(speakers);
}

// The indexed triplet search against the whole search: the same triplet and the same gains, bit
// for bit, on layouts closed and open, regular and random, over directions that fall on
// loudspeakers, triplet edges, cube-cell borders, poles and outside every triplet, at distances
// from the smallest to the largest the index takes and beyond.
TEST(VbapTripletSearch, IndexChoosesAsTheWholeSearch)
{
    auto sum = [](const velomdsp::CartesianVector& a, const velomdsp::CartesianVector& b) {
        return velomdsp::CartesianVector(a.x + b.x, a.y + b.y, a.z + b.z);
    };
    // A fixed seed makes the random layouts and directions the same on every run, so a failure can
    // be replayed.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const std::vector<SearchCase> cases = searchLayouts(random);
    constexpr unsigned Cells = VectorBasedPanning::TripletTable::Cells;
    // The scales run from 1e-7 to 1e13, reaching past both ends of the range the index takes.
    const float scales[] = {1e-7f, 1e-6f, 1e-3f, 0.5f, 1.0f, 2.0f, 1e3f, 1e12f, 1e13f};
    unsigned long decided = 0;
    for (const SearchCase& c : cases)
    {
        velomdsp::Vector<VectorBasedPanning::LoudSpeaker> speakers(c.layout.size());
        for (unsigned i = 0; i < c.layout.size(); ++i)
            speakers[i] = VectorBasedPanning::LoudSpeaker{i, c.layout[i].x, c.layout[i].y, c.layout[i].z};
        // Flat sets get no triplet table, so every case must be 3-D.
        ASSERT_FALSE(VectorBasedPanning::IsFlat(speakers)) << c.name;
        const auto table = VectorBasedPanning::GetSharedTable(speakers);
        ASSERT_FALSE(table->list.empty()) << c.name;
        ASSERT_FALSE(table->nearStart.empty()) << c.name << ": no index";

        std::vector<velomdsp::CartesianVector> directions;
        // The loudspeaker directions themselves are tested first; they lie on triplet corners.
        for (const auto& l : c.layout)
            directions.push_back(l);
        for (const auto& t : table->list)
            for (int k = 0; k < 3; ++k)
            {
                // For each edge a-b of a triplet, the edge direction a+b, its opposite, and a+b
                // plus the third corner are tested.
                const auto& a = c.layout[t.speakers[k]];
                const auto& b = c.layout[t.speakers[(k + 1) % 3]];
                directions.push_back(sum(a, b));
                directions.push_back(scaled(sum(a, b), -1.0f));
                directions.push_back(sum(sum(a, b), c.layout[t.speakers[(k + 2) % 3]]));
            }
        for (int axis = 0; axis < 3; ++axis)
            for (float sign : {1.0f, -1.0f})
            {
                // The unit vector on each signed axis is tested, then a grid on the cube face
                // through it.
                float v[3] = {0, 0, 0};
                v[axis] = sign;
                directions.emplace_back(v[0], v[1], v[2]);
                // Cell corners and borders of this face, and points just beside them.
                for (unsigned i = 0; i <= Cells; ++i)
                    for (unsigned j = 0; j <= Cells; ++j)
                        for (float nudge : {0.0f, 1e-7f, -1e-7f})
                        {
                            // i = 0 gives -1 and i = Cells gives 1, in equal steps. The nudge
                            // shifts the two free coordinates in opposite directions, testing both
                            // sides of each cell border.
                            v[(axis + 1) % 3] = -1.0f + 2.0f * i / Cells + nudge;
                            v[(axis + 2) % 3] = -1.0f + 2.0f * j / Cells - nudge;
                            directions.emplace_back(v[0], v[1], v[2]);
                        }
            }
        for (int k = 0; k < 4000; ++k)
            directions.emplace_back(uniform(random), uniform(random), uniform(random));
        // The zero vector has no direction and must still get the same answer from both searches.
        directions.emplace_back(0.0f, 0.0f, 0.0f);

        for (const auto& d : directions)
            for (float scale : scales)
            {
                const velomdsp::CartesianVector p = scaled(d, scale);
                float indexed[3], whole[3];
                // Both searches return a triplet index and write three gains. The gains are
                // compared with memcmp, so they must match bit for bit, not just within a
                // tolerance.
                const unsigned long a = table->Search(p.x, p.y, p.z, indexed);
                const unsigned long b = table->SearchAll(p.x, p.y, p.z, whole);
                ASSERT_EQ(a, b) << c.name << " at " << p.x << " " << p.y << " " << p.z;
                ASSERT_EQ(std::memcmp(indexed, whole, sizeof(indexed)), 0)
                    << c.name << " at " << p.x << " " << p.y << " " << p.z;
            }
        // Summed so the test fails if no table built any near entries.
        decided += table->near.size();
    }
    EXPECT_GT(decided, 0u);
}

// The search's kernels on every instruction set the machine runs choose as the whole search, bit
// for bit: on the layouts above over random directions at scales inside and outside the index's
// range, and over coordinates only the whole list takes (zeros of both signs, subnormals, the
// largest floats, infinities, NaN).
TEST(VbapTripletSearch, EveryInstructionSetChoosesAsTheWholeSearch)
{
    // The destructor unpins the instruction set even when an ASSERT leaves the test early, so
    // later tests do not run pinned.
    struct Unpin
    {
        ~Unpin() { velomdsp::SimdTargets::Unpin(); }
    } unpin;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const std::vector<SearchCase> cases = searchLayouts(random);
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float largest = std::numeric_limits<float>::max();
    // Twelve special values give 1728 points in all combinations: signed zeros, the smallest
    // subnormal, the largest floats, the infinities and NaN.
    const float specials[] = {0.0f, -0.0f, tiny, -tiny, 1e-30f, 0.3f, -1.0f, largest, -largest, inf, -inf,
                              std::numeric_limits<float>::quiet_NaN()};
    const std::vector<std::int64_t> targets = velomdsp::SimdTargets::GetRunnable();
    ASSERT_FALSE(targets.empty());
    for (const SearchCase& c : cases)
    {
        const auto table = tableOf(c.layout);
        std::vector<velomdsp::CartesianVector> points;
        // 300 random points at each of four scales, two inside the index's range and two outside
        // it.
        for (int k = 0; k < 300; ++k)
            for (float scale : {1e-7f, 1.0f, 7.0f, 1e13f})
                points.push_back(scaled({uniform(random), uniform(random), uniform(random)}, scale));
        for (float a : specials)
            for (float b : specials)
                for (float d : specials)
                    points.emplace_back(a, b, d);
        for (std::int64_t target : targets)
        {
            // Pinning forces the search kernels onto one target; the reported current name must
            // agree with the name of the target pinned.
            velomdsp::SimdTargets::Pin(target);
            const std::string name = velomdsp::SimdTargets::GetName(target);
            ASSERT_EQ(name, velomdsp::SimdTargets::GetCurrentName());
            for (const auto& p : points)
            {
                float indexed[3], whole[3];
                const unsigned long a = table->Search(p.x, p.y, p.z, indexed);
                const unsigned long b = table->SearchAll(p.x, p.y, p.z, whole);
                ASSERT_EQ(a, b) << c.name << " on " << name << " at " << p.x << " " << p.y << " " << p.z;
                ASSERT_EQ(std::memcmp(indexed, whole, sizeof(indexed)), 0)
                    << c.name << " on " << name << " at " << p.x << " " << p.y << " " << p.z;
            }
        }
    }
}

// Rows normalised over the triplet alone equal, bit for bit, the law over every output: the
// triplet's gains (negative ones as 0) with zeros elsewhere, the amplitudes scaled to unit energy
// or the intensities' square roots of their shares.
TEST(VbapTripletSearch, RowsEqualTheLawOverEveryOutput)
{
    // The expected rows are rebuilt here from SearchAll's raw triplet gains and compared with the
    // panners' rows by memcmp. They therefore must apply the same float operations in the same
    // order.
    const unsigned n = 128;
    const auto layout = enginetest::dome(n);
    VbapPanning vbap(1, n);
    VbipPanning vbip(1, n);
    vbap.SetLoudspeakerPositions(layout);
    vbip.SetLoudspeakerPositions(layout);
    velomdsp::Vector<VectorBasedPanning::LoudSpeaker> speakers(n);
    for (unsigned i = 0; i < n; ++i)
        speakers[i] = VectorBasedPanning::LoudSpeaker{i, layout[i].x, layout[i].y, layout[i].z};
    const auto table = VectorBasedPanning::GetSharedTable(speakers);
    for (double el = -60.0; el <= 90.0; el += 3.7)
        for (double az = -180.0; az < 180.0; az += 4.3)
        {
            const auto p = Direction(az, el, 2.0);
            float g[3];
            const unsigned long t = table->SearchAll(p.x, p.y, p.z, g);
            std::vector<float> amplitude(n, 0.0f), intensity(n, 0.0f);
            // An index at or past the list's end means no triplet was found. Every output then
            // stays 0, and both rows are zero apart from the tiny guards.
            if (t < table->list.size())
                for (int k = 0; k < 3; ++k)
                    amplitude[table->list[t].speakers[k]] = intensity[table->list[t].speakers[k]] =
                        std::max(g[k], 0.0f);
            float energy = 0.0f, total = 0.0f;
            for (unsigned j = 0; j < n; ++j)
            {
                energy += amplitude[j] * amplitude[j];
                total += intensity[j];
            }
            // The 1e-20 keeps the division finite for an all-zero row. For example, gains of 0.6
            // and 0.8 give energy 1, so the amplitudes stay unchanged.
            const float scale = 1.0f / (std::sqrt(energy) + 1e-20f);
            for (unsigned j = 0; j < n; ++j)
            {
                amplitude[j] *= scale;
                // Each intensity becomes the square root of its share of the total: with 0.6 and
                // 0.8 the total is 1.4, giving sqrt(0.6/1.4) ≈ 0.655 and sqrt(0.8/1.4) ≈ 0.756.
                intensity[j] = std::sqrt(intensity[j] / std::max(total, 1e-20f));
            }
            const auto a = Row(vbap, p);
            const auto b = Row(vbip, p);
            ASSERT_EQ(std::memcmp(a.data(), amplitude.data(), n * sizeof(float)), 0) << az << " " << el;
            ASSERT_EQ(std::memcmp(b.data(), intensity.data(), n * sizeof(float)), 0) << az << " " << el;
        }
}

} // namespace

} // namespace vbap_test
