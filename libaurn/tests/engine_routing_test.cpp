// Where the paths of a source land: the early taps on the two sides of the source, the share of
// the cluster that pan-rev moves to the early panner, and the three loudspeakers of 3-D VBAP on a
// dome, each against a closed form.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "EngineTestSupport.h"

namespace engine_routing_test
{

namespace
{

using namespace enginetest;

constexpr double Rate = 48000.0;
constexpr unsigned long Settle = 9600; // 200 ms: every ramp the set-up started has ended

unsigned long frames(double ms) { return static_cast<unsigned long>(std::lround(ms * 0.001 * Rate)); }

/// A point at a navigation azimuth (0 front, +90 right) and an elevation, in degrees.
velomdsp::CartesianVector direction(double azimuth, double elevation = 0.0)
{
    const double a = azimuth * M_PI / 180.0, e = elevation * M_PI / 180.0;
    return {static_cast<float>(std::cos(e) * std::sin(a)), static_cast<float>(std::cos(e) * std::cos(a)),
            static_cast<float>(std::sin(e))};
}

// Early taps -------------------------------------------------------------------------------------

// With an early width of 180 degrees the two early virtual sources of a source at +90 degrees
// (right) lie at the front (the source's left) and at the back (its right); for a source at -90
// degrees the other way round. Loudspeakers at 0, 90, 180 and -90 degrees receive each virtual
// source whole, so every tap shows on exactly one loudspeaker: even taps on the source's left,
// odd taps on its right, each with the energy 1/x.
TEST(EngineRouting, EarlyTapsAlternateBetweenTheSidesOfTheSource)
{
    struct Side
    {
        double azimuth;
        unsigned int left, right; // loudspeakers of the two early virtual sources
    };
    for (const Side& side : {Side{90.0, 0, 2}, Side{-90.0, 2, 0}})
    {
        SCOPED_TRACE(side.azimuth);
        auto engine = makeEngine({});
        connect(*engine);
        plainSources(*engine);
        engine->EnableReverb(0, false);
        velomdsp::CartesianArray ring(4);
        for (unsigned int k = 0; k < 4; ++k)
            ring[k] = direction(90.0 * k);
        engine->SetLoudspeakerPositions(ring);
        engine->SetEarlyWidth(0, 180.0f);
        engine->SetSourcePosition(0, direction(side.azimuth));
        run(*engine, silence(*engine, Settle), 64);

        const Signals out = run(*engine, impulse(*engine, 0, frames(42)), 64);
        velomdsp::Vector<float> delays;
        engine->GetEarlyDelays(0, delays);
        ASSERT_EQ(delays.size(), 8u);
        double leftEnergy = 0.0, rightEnergy = 0.0;
        for (unsigned int t = 0; t < 8; ++t)
        {
            const unsigned long at = frames(delays[t]);
            const double onLeft = energy({out[side.left]}, at - 1, at + 2);
            const double onRight = energy({out[side.right]}, at - 1, at + 2);
            const bool even = t % 2 == 0;
            EXPECT_NEAR(even ? onLeft : onRight, 1.0 / 8.0, 1e-4) << "tap " << t;
            EXPECT_LT(even ? onRight : onLeft, 1e-10) << "tap " << t;
            leftEnergy += onLeft;
            rightEnergy += onRight;
        }
        EXPECT_NEAR(leftEnergy, 0.5, 1e-3);
        EXPECT_NEAR(rightEnergy, 0.5, 1e-3);
        // Nothing else sounds on the two sides before the cluster.
        EXPECT_NEAR(energy({out[side.left], out[side.right]}, frames(20), frames(42)), leftEnergy + rightEnergy,
                    1e-9);
    }
}

// Pan-rev ----------------------------------------------------------------------------------------

struct ClusterEnergies
{
    /// Early mix after the last early tap: what pan-rev moved there from the cluster.
    double early = 0.0;
    /// Filtered cluster channel by channel, as the cluster panner receives it.
    std::vector<double> cluster;
    double clusterTotal() const
    {
        double s = 0.0;
        for (double e : cluster)
            s += e;
        return s;
    }
};

/// An impulse through a mono source with pan-rev q, block by block, reading the voice's buffers.
ClusterEnergies clusterEnergies(float q)
{
    auto engine = makeEngine({});
    connect(*engine);
    plainSources(*engine);
    engine->EnableReverb(0, false);
    engine->SetSourcePanRev(0, q);
    run(*engine, silence(*engine, Settle), 64);
    const SourceVoice& voice = engine->GetSourceVoice(0);
    const unsigned long afterTaps = frames(41); // the last tap is at 39.71 ms, the cluster starts at 42.22 ms
    ClusterEnergies e;
    e.cluster.assign(8, 0.0);
    for (unsigned long b = 0; b < frames(200) / 64; ++b)
    {
        run(*engine, b == 0 ? impulse(*engine, 0, 64) : silence(*engine, 64), 64);
        const auto& mix = voice.GetEarlyMixBuffer();
        const auto& filtered = voice.GetFilteredClusterBuffer();
        for (unsigned long j = 0; j < 64; ++j)
        {
            if (b * 64 + j >= afterTaps)
                e.early += double(mix[0][j]) * mix[0][j] + double(mix[1][j]) * mix[1][j];
            for (unsigned int c = 0; c < 8; ++c)
                e.cluster[c] += double(filtered[c][j]) * filtered[c][j];
        }
    }
    return e;
}

// A mono source's pan-rev q sends its filtered cluster channels 0 and 1 through the early panner
// with the gain q sqrt(2) and keeps (1 - q) of every channel for the cluster panner. With E_c the
// energy of filtered cluster channel c at q = 0, the early path carries 2 q^2 (E_0 + E_1) and
// the cluster path (1 - q)^2 sum(E_c).
TEST(EngineRouting, PanRevSharesTheClusterBetweenTheEarlyAndClusterPanners)
{
    const ClusterEnergies plain = clusterEnergies(0.0f);
    EXPECT_EQ(plain.early, 0.0);
    ASSERT_GT(plain.clusterTotal(), 0.1);
    for (float q : {0.25f, 0.5f, 0.8f})
    {
        SCOPED_TRACE(q);
        const ClusterEnergies got = clusterEnergies(q);
        const double toEarly = 2.0 * q * q * (plain.cluster[0] + plain.cluster[1]);
        const double toCluster = (1.0 - q) * (1.0 - q) * plain.clusterTotal();
        EXPECT_NEAR(got.early / toEarly, 1.0, 1e-4);
        EXPECT_NEAR(got.clusterTotal() / toCluster, 1.0, 1e-4);
        EXPECT_NEAR((got.early / got.clusterTotal()) / (toEarly / toCluster), 1.0, 1e-4);
    }
}

// 3-D VBAP on a dome -----------------------------------------------------------------------------

/// Eight loudspeakers on the horizon every 45 degrees from the front (0 to 7), four at 45 degrees
/// of elevation at azimuths 45, 135, -135 and -45 (8 to 11), one overhead (12).
velomdsp::CartesianArray dome()
{
    velomdsp::CartesianArray points(13);
    for (unsigned int k = 0; k < 8; ++k)
        points[k] = direction(45.0 * k);
    for (unsigned int k = 0; k < 4; ++k)
        points[8 + k] = direction(45.0 + 90.0 * k, 45.0);
    points[12] = direction(0.0, 90.0);
    return points;
}

/// The gains g of p = g1 l1 + g2 l2 + g3 l3 by Cramer's rule, scaled to a unit sum of squares.
std::array<double, 3> vbapGains(const velomdsp::CartesianArray& l, const std::array<unsigned int, 3>& t,
                                const velomdsp::CartesianVector& p)
{
    auto det = [](const double a[3], const double b[3], const double c[3]) {
        return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0]);
    };
    double v[4][3];
    for (int i = 0; i < 3; ++i)
        v[i][0] = l[t[i]].x, v[i][1] = l[t[i]].y, v[i][2] = l[t[i]].z;
    v[3][0] = p.x, v[3][1] = p.y, v[3][2] = p.z;
    const double d = det(v[0], v[1], v[2]);
    std::array<double, 3> g = {det(v[3], v[1], v[2]) / d, det(v[0], v[3], v[2]) / d, det(v[0], v[1], v[3]) / d};
    const double norm = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    for (double& x : g)
        x /= norm;
    return g;
}

// The dome's triangles are those of its convex hull (the open bottom aside): per upper
// loudspeaker the two below and beside it, between two upper ones the horizon loudspeaker
// midway, and the four around the top. A source inside a triangle sounds on its three
// loudspeakers alone, with the gains of the closed-form solution.
TEST(EngineRouting, VbapOnADomeUsesTheEnclosingTriangle)
{
    struct Case
    {
        double azimuth, elevation;
        std::array<unsigned int, 3> triangle;
    };
    const Case cases[] = {
        {20.0, 10.0, {0, 1, 8}},   {90.0, 20.0, {2, 8, 9}},    {170.0, 30.0, {4, 9, 10}},
        {-30.0, 25.0, {0, 7, 11}}, {60.0, 70.0, {8, 9, 12}},   {-100.0, 60.0, {10, 11, 12}},
        {-160.0, 5.0, {4, 5, 10}}, {-95.0, 20.0, {6, 10, 11}},
    };
    EngineSetup setup;
    setup.speakers = 13;
    setup.pan = Pan::Vbap;
    auto engine = makeEngine(setup);
    connect(*engine);
    plainSources(*engine);
    engine->EnableReverb(0, false);
    const velomdsp::CartesianArray speakers = dome();
    engine->SetLoudspeakerPositions(speakers);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.azimuth << " " << c.elevation);
        const velomdsp::CartesianVector p = direction(c.azimuth, c.elevation);
        engine->SetSourcePosition(0, p);
        run(*engine, silence(*engine, Settle), 64);
        const Signals out = run(*engine, impulse(*engine, 0, 64), 64);
        const std::array<double, 3> want = vbapGains(speakers, c.triangle, p);
        for (unsigned int k = 0; k < 13; ++k)
        {
            double expected = 0.0;
            for (int i = 0; i < 3; ++i)
                if (c.triangle[i] == k)
                    expected = want[i];
            EXPECT_NEAR(out[k][0], expected, 1e-5) << "loudspeaker " << k;
        }
    }
}

} // namespace

} // namespace engine_routing_test
