// Position messages of aurn.aurn_~: the 22 coordinate formats against their closed forms, the
// readers' posts, and the layout messages.
#include "support/AurnHost.h"

#include "aurn_aurn.h"
#include "engine/AurnLowLevelAurnomator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

using aurntest::AurnHost;
using aurntest::Config;

namespace
{

using P = std::array<double, 3>;

// Closed forms, in double: navigation azimuth az (clockwise, 0 front), phi = 90 - az (or 90 + az
// for the left-positive formats), elevation theta, distance d.
P cart(double az, double el, double d, bool leftPositive = false)
{
    // A negative distance points the opposite way. For d -2, az 30, el 10 this gives d 2, az 210,
    // el -10, which is the "ade 30 -2 10" case.
    if (d < 0)
    {
        d = -d;
        az += 180.0;
        el = -el;
    }
    // Wraps the elevation into [-180, 180). For example, 300 becomes fmod(480, 360) = 120, and 120
    // - 180 gives -60.
    el = std::fmod(el + 180.0, 360.0);
    if (el < 0)
        el += 360.0;
    el -= 180.0;
    // Past a pole, the elevation folds back and the azimuth turns half a circle. For example, el
    // 100 becomes 80 at az + 180, and el -120 becomes -60 at az + 180.
    if (el > 90.0)
    {
        el = 180.0 - el;
        az += 180.0;
    }
    else if (el < -90.0)
    {
        el = -180.0 - el;
        az += 180.0;
    }
    // With az 0, phi is 90, which points along +y (front). With az 90, phi is 0, which points
    // along +x. In the left-positive form, az 90 gives phi 180, which points along -x.
    const double phi = (leftPositive ? 90.0 + az : 90.0 - az) * M_PI / 180.0;
    const double t = el * M_PI / 180.0;
    return {d * std::cos(t) * std::cos(phi), d * std::cos(t) * std::sin(phi), d * std::sin(t)};
}

struct Sph
{
    double az, el, d;
};

// Inverts cart for the default form. For example, (0, 1, 0) gives az 0, el 0, d 1. The zero vector
// gives el 0 and d 0 instead of dividing by zero.
Sph sph(const P& p)
{
    const double d = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    return {90.0 - std::atan2(p[1], p[0]) * 180.0 / M_PI, d > 0 ? std::asin(p[2] / d) * 180.0 / M_PI : 0.0, d};
}

// Keeps the direction and sets the distance, with a floor of 0.00001. This floor is what "dist 0"
// and "dist++ -100" are expected to reach.
P withDistance(const P& p, double d)
{
    const Sph s = sph(p);
    return cart(s.az, s.el, std::max(d, 0.00001));
}

struct FormatCase
{
    const char* values; // the message after "source 1 "
    // Maps the position before the message to the expected one. The relative formats read it, and
    // the absolute ones ignore it.
    std::function<P(const P&)> expected;
};

class AurnPositions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        box = h.Create(Config{});
        ASSERT_NE(box, nullptr) << h.PostText();
    }
    // The attribute is a flat list of x, y and z for each source, and i starts at 1. For source 2
    // this reads v[3] to v[5].
    P source(int i) const
    {
        const auto v = h.GetNumbers(box, "sourcespositions");
        return {v[3 * (i - 1)], v[3 * (i - 1) + 1], v[3 * (i - 1) + 2]};
    }
    P speaker(int i) const
    {
        const auto v = h.GetNumbers(box, "speakerspositions");
        return {v[3 * (i - 1)], v[3 * (i - 1) + 1], v[3 * (i - 1) + 2]};
    }
    // Sets the start through the xyz format, with nine significant digits.
    void place(const P& p)
    {
        char text[128];
        std::snprintf(text, sizeof text, "source 1 xyz %.9g %.9g %.9g", p[0], p[1], p[2]);
        h.Send(box, text);
    }
    AurnHost h;
    t_object* box = nullptr;
};

// Each coordinate must lie within 1e-5 of the closed form.
void expectNear(const P& got, const P& want, const std::string& what)
{
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], want[k], 1e-5) << what << " coordinate " << k;
}

TEST_F(AurnPositions, EveryFormatFollowsItsClosedForm)
{
    // For example, "elev 120" folds over the pole to elevation 60 at az + 180, and "azim++ 3.6"
    // from (0, 1, 0) gives cart(3.6, 0, 1).
    const FormatCase cases[] = {
        {"xyz 1.5 -2 0.25", [](const P&) { return P{1.5, -2, 0.25}; }},
        {"xy 3 4", [](const P&) { return P{3, 4, 0}; }},
        {"x++ 0.5", [](const P& c) { return P{c[0] + 0.5, c[1], c[2]}; }},
        {"y++ -0.5", [](const P& c) { return P{c[0], c[1] - 0.5, c[2]}; }},
        {"z++ 2", [](const P& c) { return P{c[0], c[1], c[2] + 2}; }},
        {"ade 30 2 10", [](const P&) { return cart(30, 10, 2); }},
        {"ade 30 -2 10", [](const P&) { return cart(210, -10, 2); }},
        {"ade 30 2 100", [](const P&) { return cart(210, 80, 2); }},
        {"ade 30 2 -120", [](const P&) { return cart(210, -60, 2); }},
        {"ade 30 2 300", [](const P&) { return cart(30, -60, 2); }},
        {"aed -45 20 3", [](const P&) { return cart(-45, 20, 3); }},
        {"ae 90 45", [](const P&) { return cart(90, 45, 1); }},
        {"ad 135 2.5", [](const P&) { return cart(135, 0, 2.5); }},
        {"az -90", [](const P&) { return cart(-90, 0, 1); }},
        {"azim 60", [](const P& c) { const Sph s = sph(c); return cart(60, s.el, s.d); }},
        {"azim++ 3.6", [](const P& c) { const Sph s = sph(c); return cart(s.az + 3.6, s.el, s.d); }},
        {"elev 20", [](const P& c) { const Sph s = sph(c); return cart(s.az, 20, s.d); }},
        {"elev 120", [](const P& c) { const Sph s = sph(c); return cart(s.az + 180, 60, s.d); }},
        {"elev++ 15", [](const P& c) { const Sph s = sph(c); return cart(s.az, s.el + 15, s.d); }},
        {"dist 3", [](const P& c) { return withDistance(c, 3); }},
        {"dist -2", [](const P& c) { return withDistance(c, 2); }},
        {"dist 0", [](const P& c) { return withDistance(c, 0.00001); }},
        {"dist++ 0.5", [](const P& c) { return withDistance(c, sph(c).d + 0.5); }},
        {"dist++ -100", [](const P& c) { return withDistance(c, 0.00001); }},
        {"dist*= 2", [](const P& c) { return withDistance(c, sph(c).d * 2); }},
        {"aurn3 45 2 10", [](const P&) { return cart(45, 10, 2, true); }},
        {"aurn3 45 2", [](const P& c) { return cart(45, sph(c).el, 2, true); }},
        {"aurn3 45", [](const P& c) { const Sph s = sph(c); return cart(45, s.el, s.d, true); }},
        {"wfs 30 1.5", [](const P&) { return cart(30, 0, 1.5, true); }},
        {"x 0.25", [](const P& c) { return P{0.25, c[1], c[2]}; }},
        {"y -1", [](const P& c) { return P{c[0], -1, c[2]}; }},
        {"z 0.5", [](const P& c) { return P{c[0], c[1], 0.5}; }},
    };
    // Every case runs from each of three starts: front at unit distance, a point below the plane,
    // and one above it behind.
    const P currents[] = {{0, 1, 0}, {1, 2, -0.5}, {-2, -0.25, 1}};
    for (const P& current : currents)
        for (const FormatCase& c : cases)
        {
            place(current);
            h.Clear();
            h.Send(box, std::string("source 1 ") + c.values);
            // A valid message must post nothing.
            EXPECT_TRUE(h.Posts().empty()) << c.values << "\n" << h.PostText();
            expectNear(source(1), c.expected(current), c.values);
        }
}

TEST_F(AurnPositions, ThePositionReachesTheEngineAndNotifiesTheBox)
{
    h.Clear();
    h.Send(box, "source 2 ade 90 3 0");
    // The position is cart(90, 0, 3), which is about (3, 0, 0).
    const P want = cart(90, 0, 3);
    expectNear(source(2), want, "stored");
    EXPECT_FALSE(h.host().notifications().empty());
}

struct PostCase
{
    const char* message;
    std::vector<std::string> posts;
    // Whether source 1 leaves (0, 1, 0). The posts must match exactly and in order.
    bool changes;
};

TEST_F(AurnPositions, ReadersPostWhatIsWrong)
{
    const PostCase cases[] = {
        {"source 1 foo 1 2 3", {"error: invalid message : source 1 foo 1 2 3 "}, false},
        {"source 1 xyz 1 2",
         {"error: not enough source coordinates. expected 3 coordinates", "error: invalid message : source 1 xyz 1 2 "},
         false},
        {"source 1 xyz 1 2 3 4", {"warning: too many source coordinates. only 3 coordinates will be read"}, true},
        {"source 3 xyz 1 2 3", {"error: invalid source index 3"}, false},
        {"source 1 xyz 1 two 3",
         {"error: error reading source coordinates", "error: invalid message : source 1 xyz 1 two 3 "}, false},
        {"source 1 aurn3 foo", {"error: error reading source coordinates", "error: invalid message : source 1 aurn3 foo "},
         false},
        {"source 1", {"error: invalid message : source 1 "}, false},
        {"source xyz 1 2 3", {"error: invalid message : source xyz 1 2 3 "}, false},
    };
    for (const PostCase& c : cases)
    {
        // Each case starts from the same known position, so changes can be judged by exact
        // comparison.
        h.Send(box, "source 1 xyz 0 1 0");
        h.Clear();
        h.Send(box, c.message);
        EXPECT_EQ(h.Posts(), c.posts) << c.message;
        const P p = source(1);
        EXPECT_EQ(p != (P{0, 1, 0}), c.changes) << c.message;
    }
}

TEST_F(AurnPositions, NonFiniteNumbersAreRefused)
{
    h.Send(box, "source 1 xyz 0 1 0");
    // Each bad value goes in as the y coordinate. The post of the reading error must come first,
    // and the position must stay at (0, 1, 0).
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300})
    {
        h.Clear();
        h.host().send(box, 0, gensym("source"),
                      {maxhost::atomLong(1), maxhost::atomSym("xyz"), maxhost::atomFloat(1), maxhost::atomFloat(bad),
                       maxhost::atomFloat(0)});
        const auto posts = h.Posts();
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_EQ(posts[0], "error: error reading source coordinates");
        expectNear(source(1), {0, 1, 0}, "unchanged");
    }
}

TEST_F(AurnPositions, LayoutMessages)
{
    h.Clear();
    // With no type given, ade is assumed: azimuths 0, 90, 180 and -90, with distances 1, 1, 1 and
    // 2.
    h.Send(box, "speakers 0 1 0 90 1 0 180 1 0 -90 2 0");
    EXPECT_EQ(h.Posts(), std::vector<std::string>{"warning: using default coordinate type (ade)"});
    expectNear(speaker(2), cart(90, 0, 1), "speaker 2");
    expectNear(speaker(4), cart(-90, 0, 2), "speaker 4");
    velomdsp::CartesianArray layout;
    aurnext::engine(AurnHost::Record(box))->GetLoudspeakersPositions(layout);
    // Speaker 4 at cart(-90, 0, 2) is (-2, 0, 0). Index 3 of the zero-based engine layout confirms
    // that the engine received it.
    EXPECT_NEAR(layout[3].x, -2.0, 1e-5);

    h.Clear();
    // Four speakers need 12 numbers and only 11 are given, so the whole layout is refused and
    // speaker 4 stays where it was.
    h.Send(box, "speakers xyz 1 0 0 0 1 0 -1 0 0 0 -1");
    EXPECT_EQ(h.Posts(), (std::vector<std::string>{
                             "error: not enough loudspeakers positions. expected 4 loudspeakers positions",
                             "error: invalid message : speakers xyz 1 0 0 0 1 0 -1 0 0 0 -1 "}));
    expectNear(speaker(4), cart(-90, 0, 2), "unchanged");

    h.Clear();
    // The first eight numbers set four speakers and the trailing 5 is dropped, so speaker 3 is (0,
    // -1, 0).
    h.Send(box, "speakers xy 0 1 1 0 0 -1 -1 0 5");
    EXPECT_EQ(h.Posts(), std::vector<std::string>{"warning: too many loudspeakers positions. only 4 positions will be read"});
    expectNear(speaker(3), {0, -1, 0}, "speaker 3");

    h.Clear();
    h.Send(box, "speakers foo 1 2");
    EXPECT_EQ(h.Posts(), std::vector<std::string>{"error: invalid message : speakers foo 1 2 "});
}

TEST_F(AurnPositions, OneSpeakerStartsFromItsStoredPosition)
{
    // All four speakers sit at distance 2, so the azim message that follows keeps that distance.
    h.Send(box, "speakers ade 0 2 0 90 2 0 180 2 0 -90 2 0");
    h.Clear();
    h.Send(box, "speaker 2 azim 30");
    EXPECT_TRUE(h.Posts().empty()) << h.PostText();
    expectNear(speaker(2), cart(30, 0, 2), "speaker 2 turned at its distance");
    // Without an index, the position goes to speaker 1.
    h.Send(box, "loudspeaker xyz 1 1 0");
    expectNear(speaker(1), {1, 1, 0}, "speaker 1 by default");

    // One extra number still moves speaker 1, to cart(0, 0, 3) = (0, 3, 0). The untyped message
    // reaches the same point through the default ade.
    const PostCase cases[] = {
        {"speaker 5 xyz 1 1 1", {"error: invalid speaker index 5", "error: invalid message : speaker 5 xyz 1 1 1 "}, false},
        {"speaker 1 foo 1", {"error: unknown coordinate type", "error: invalid message : speaker 1 foo 1 "}, false},
        {"speaker 1 xyz 1", {"error: invalid speaker message", "error: invalid message : speaker 1 xyz 1 "}, false},
        {"speaker 1 ade 0 3 0 9", {"warning: too many loudspeakers positions. only 1 position will be read"}, true},
        {"speaker 1 0 3 0", {"warning: using default coordinate type (ade)"}, true},
    };
    for (const PostCase& c : cases)
    {
        // Resets speaker 1 to (0, 2, 0) so each case starts from the same place.
        h.Send(box, "speaker 1 xyz 0 2 0");
        h.Clear();
        h.Send(box, c.message);
        EXPECT_EQ(h.Posts(), c.posts) << c.message;
        EXPECT_EQ(speaker(1) != (P{0, 2, 0}), c.changes) << c.message;
    }
}

} // namespace
