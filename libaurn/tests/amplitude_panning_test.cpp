// The gain-matrix panner base (rows, spread, hand-over to the matrix, refused input) and the
// angular law.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "BlockHarness.h"
#include "PanTestSupport.h"
#include "pan/AurnAmplitudePanning.h"
#include "pan/AurnVbap2DPanning.h"
#include "pan/AurnVbapPanning.h"
#include "text/VelomDspException.h"
#include "utils/AurnSpeakers.h"

namespace amplitude_panning_test
{

using Aurn::AmplitudePanning;
using Aurn::AngularPanning;
using aurntest::Channels;
using aurntest::Direction;
using aurntest::Layout;
using aurntest::Pi;
using aurntest::Row;
using aurntest::SumOfSquares;

namespace
{

/// The angular law in double precision: the source between the loudspeakers below and above it
/// in mathematical angle (wrapping round), cos t on the lower one and sin t on the upper one.
std::vector<double> angularOracle(const std::vector<double>& azimuths, double sourceAzimuth)
{
    // Keys are each loudspeaker's mathematical angle, so the map walks them counter-clockwise. A
    // later loudspeaker at an angle already present overwrites the earlier index, and the
    // shared-azimuth case below expects the same of the panner.
    std::map<double, unsigned> byAngle;
    for (unsigned i = 0; i < azimuths.size(); ++i)
    {
        const auto p = Direction(azimuths[i]);
        byAngle[std::atan2(double(p.y), double(p.x))] = i;
    }
    const auto s = Direction(sourceAzimuth);
    // The source angle lies in (-pi, pi], the same range as the map keys.
    double a = std::atan2(double(s.y), double(s.x));
    // upper_bound takes the first loudspeaker strictly above the source. A source exactly on a
    // loudspeaker therefore takes it as the lower one, giving t = 0 and gain cos 0 = 1, which the
    // check after the sweep relies on.
    auto upper = byAngle.upper_bound(a);
    auto lower = upper;
    // Either no loudspeaker lies above the source or all do, so the source sits in the gap across
    // the ±pi seam. The pair is then the highest angle as lower and the lowest angle as upper.
    if (upper == byAngle.end() || upper == byAngle.begin())
    {
        lower = std::prev(byAngle.end());
        upper = byAngle.begin();
    }
    else
        lower = std::prev(upper);
    // Unwrapping makes lower < upper and lower <= a. Example: loudspeakers at 3.0 and -3.0 rad
    // with the source at -3.1 give lower 3.0, upper 3.283 and a 3.183, so t = 0.183 / 0.283 * pi /
    // 2.
    double phiU = upper->first;
    while (phiU <= lower->first)
        phiU += 2 * Pi;
    while (a < lower->first)
        a += 2 * Pi;
    // The arc fraction maps onto a quarter turn, so cos² + sin² = 1, the energy rule asserted in
    // the sweep. std::min keeps a from passing the upper loudspeaker.
    const double t = (std::min(a, phiU) - lower->first) / (phiU - lower->first) * Pi / 2;
    std::vector<double> g(azimuths.size(), 0.0);
    g[lower->second] = std::cos(t);
    g[upper->second] = std::sin(t);
    return g;
}

TEST(AngularPanning, LawOverSweeps)
{
    // Each sweep layout is a list of azimuths in degrees; n is taken from its size so the panner
    // matches it.
    for (const auto& azimuths : aurntest::SweepLayouts())
    {
        const unsigned n = static_cast<unsigned>(azimuths.size());
        AngularPanning panner(1, n);
        panner.SetLoudspeakerPositions(Layout(azimuths));
        SCOPED_TRACE(testing::Message() << n << " loudspeakers");
        // Half-degree steps over a full turn: 720 source directions per layout.
        for (double az = -180.0; az < 180.0; az += 0.5)
        {
            // The oracle sees only the azimuth, so matching it shows the panner ignores elevation
            // and distance.
            const auto g = Row(panner, Direction(az, 10.0, 3.0)); // elevation and distance play no part
            const auto expected = angularOracle(azimuths, az);
            int nonZero = 0;
            for (unsigned j = 0; j < n; ++j)
            {
                ASSERT_NEAR(g[j], expected[j], 2e-5) << "azimuth " << az << " loudspeaker " << j;
                // Gains above 1e-6 count as sounding; at most the pair around the source may
                // sound.
                nonZero += g[j] > 1e-6f;
            }
            ASSERT_LE(nonZero, 2);
            ASSERT_NEAR(SumOfSquares(g), 1.0, 1e-5) << az;
        }
        // A source at each loudspeaker's own azimuth must give that loudspeaker full gain.
        for (unsigned k = 0; k < n; ++k)
            EXPECT_NEAR(Row(panner, Direction(azimuths[k]))[k], 1.0f, 1e-5) << "at loudspeaker " << k;
    }
}

TEST(AngularPanning, EdgeCases)
{
    // Four default loudspeakers (front, right, back, left): a source at 45 degrees.
    AngularPanning four(1, 4);
    // At 45 degrees the source is halfway between front and right, so t = pi/4 and both get
    // cos(pi/4) ≈ 0.7071.
    const auto g = Row(four, Direction(45));
    EXPECT_NEAR(g[0], std::cos(Pi / 4), 1e-6);
    EXPECT_NEAR(g[1], std::cos(Pi / 4), 1e-6);
    EXPECT_NEAR(g[2], 0.0, 1e-7);
    EXPECT_NEAR(g[3], 0.0, 1e-7);

    // With a single loudspeaker every direction must give exactly 1.
    AngularPanning one(1, 1);
    for (double az : {0.0, 90.0, -170.0})
        EXPECT_EQ(Row(one, Direction(az))[0], 1.0f);

    // Two loudspeakers at one azimuth: the later one is used, the earlier one never sounds.
    AngularPanning shared(1, 3);
    // Indices 0 and 1 share azimuth 0; index 2 is at 180.
    shared.SetLoudspeakerPositions(Layout({0, 0, 180}));
    for (double az = -180.0; az < 180.0; az += 7.5)
    {
        const auto row = Row(shared, Direction(az));
        EXPECT_EQ(row[0], 0.0f) << az;
        // The energy still sums to 1, carried by the later loudspeaker at 0 and the one at 180.
        EXPECT_NEAR(SumOfSquares(row), 1.0, 1e-5) << az;
    }
}

TEST(AngularPanning, MirroredSourceGivesTheMirroredRow)
{
    // The octo preset is symmetric: loudspeaker k mirrors to the one at minus its azimuth.
    const std::vector<double> azimuths = {-45, 0, 45, 90, 135, 180, -135, -90};
    // mirror[k] is the index of the loudspeaker at minus azimuths[k]. For example 0 (-45) maps to
    // 2 (45), while 1 (0) and 5 (180) map to themselves.
    const unsigned mirror[] = {2, 1, 0, 7, 6, 5, 4, 3};
    AngularPanning panner(1, 8);
    panner.SetLoudspeakerPositions(Layout(azimuths));
    // The quarter-degree offset keeps every source off the loudspeaker azimuths.
    for (double az = -179.75; az < 180.0; az += 0.5)
    {
        const auto g = Row(panner, Direction(az));
        const auto m = Row(panner, Direction(-az));
        for (unsigned k = 0; k < 8; ++k)
            ASSERT_NEAR(g[k], m[mirror[k]], 2e-5) << az;
    }
}

// The base ---------------------------------------------------------------------------------------

TEST(AmplitudePanning, RowsReachTheMatrixWhole)
{
    AngularPanning panner(2, 4);
    // The third argument applies the row at once and the fourth forces a rebuild, as the comments
    // below use them.
    panner.SetSourcePosition(1, Direction(30), false, false);
    // The row waiting in the matrix must equal the computed row exactly, with no scaling on the
    // way.
    const auto pending = aurntest::PendingRow(panner, 1);
    const auto expected = Row(panner, Direction(30));
    for (unsigned j = 0; j < 4; ++j)
        EXPECT_EQ(pending[j], expected[j]);
    // Without force an unchanged position is ignored; with force the row is rebuilt.
    panner.SetOmniSpreadFactor(1, 0.0f);
    const float sentinel[] = {9, 9, 9, 9};
    // Nines are written straight into the matrix, bypassing the panner, so any rewrite shows as
    // the sentinel vanishing.
    const_cast<velomdsp::SignalMatrix&>(panner.GetGainMatrix()).SetRowGains(1, sentinel, false);
    panner.SetSourcePosition(1, Direction(30), false, false);
    // The same position without force leaves the sentinel in place.
    EXPECT_EQ(aurntest::PendingRow(panner, 1)[0], 9.0f);
    panner.SetSourcePosition(1, Direction(30), false, true);
    EXPECT_EQ(aurntest::PendingRow(panner, 1)[0], expected[0]);

    // Applied at once, the row is the current gain straight away.
    panner.SetSourcePosition(0, Direction(-60), true, false);
    // Source 0's gains are read as the first four current values.
    const float* current = panner.GetGainMatrix().GetCurrentGains();
    const auto row = Row(panner, Direction(-60));
    for (unsigned j = 0; j < 4; ++j)
        EXPECT_EQ(current[j], row[j]);
}

TEST(AmplitudePanning, InterpolationTimeIsClampedAndZeroSoundsInTheNextBlock)
{
    AngularPanning panner(1, 4);
    // The time is clamped to [0, 200]. Infinity, like NaN and negatives, gives 0, not the upper
    // limit.
    panner.SetInterpolationTime(500.0f);
    EXPECT_EQ(panner.GetInterpolationTime(), 200.0f);
    panner.SetInterpolationTime(-5.0f);
    EXPECT_EQ(panner.GetInterpolationTime(), 0.0f);
    panner.SetInterpolationTime(std::nanf(""));
    EXPECT_EQ(panner.GetInterpolationTime(), 0.0f);
    panner.SetInterpolationTime(INFINITY);
    EXPECT_EQ(panner.GetInterpolationTime(), 0.0f);

    panner.Configure(48000.0f, 64, true);
    Channels in(1, 64);
    in.Fill(1.0f);
    Channels out(4, 64);
    // The call is forced but not applied at once; with interpolation time 0 the right loudspeaker
    // must still reach full gain on the first sample of this block.
    panner.SetSourcePosition(0, Direction(90), false, true); // right loudspeaker
    panner.Process(out.out(), in.in(), 64);
    EXPECT_NEAR(out.data[1][0], 1.0f, 1e-6);
    EXPECT_NEAR(out.data[0][63], 0.0f, 1e-6);
    // The move to front is not applied at once, yet the next block starts at full gain: zero time
    // means no ramp.
    panner.SetSourcePosition(0, Direction(0), false, false); // front, without applying at once
    panner.Process(out.out(), in.in(), 64);
    EXPECT_NEAR(out.data[0][0], 1.0f, 1e-6);
    EXPECT_NEAR(out.data[1][0], 0.0f, 1e-6);
}

TEST(AmplitudePanning, RefusedAndIgnoredInput)
{
    AngularPanning panner(2, 4);
    panner.SetSourcePosition(0, Direction(45), true, false);
    // This is the reference row that every refused call below must leave untouched.
    const auto before = aurntest::PendingRow(panner, 0);

    // Short layouts and bad indices are refused, changing nothing.
    EXPECT_THROW(panner.SetLoudspeakerPositions(Layout({0, 90, 180})), velomdsp::Exception);
    // Eleven floats give only three complete points at three coordinates each, so this is refused
    // like the short layout.
    velomdsp::Vector<float> flat(11); // three whole points
    EXPECT_THROW(panner.SetLoudspeakerPositions(flat), velomdsp::Exception);
    auto withNaN = Layout({0, 90, 180, 270});
    withNaN[2].x = std::nanf("");
    EXPECT_THROW(panner.SetLoudspeakerPositions(withNaN), velomdsp::Exception);
    EXPECT_EQ(aurntest::PendingRow(panner, 0), before);
    // A forced rebuild after the refusals gives the same row, so the stored layout is still the
    // default.
    panner.SetSourcePosition(0, Direction(45), false, true);
    EXPECT_EQ(aurntest::PendingRow(panner, 0), before);
    // Valid source indices are 0 and 1 here.
    EXPECT_THROW(panner.SetSourcePosition(2, Direction(0), false, false), velomdsp::Exception);
    EXPECT_THROW(panner.SetOmniSpreadFactor(7, 10.0f), velomdsp::Exception);

    // Values that are not finite are ignored (a NaN azimuth would never leave the angle wrap).
    panner.SetSourcePosition(0, velomdsp::CartesianVector(std::nanf(""), 1.0f, 0.0f), false, true);
    panner.SetSourcePosition(0, velomdsp::CartesianVector(0.0f, INFINITY, 0.0f), false, true);
    EXPECT_EQ(aurntest::PendingRow(panner, 0), before);
    EXPECT_EQ(panner.GetSourcePositions()[0], Direction(45));
    // A NaN spread leaves the factor at 0.
    panner.SetOmniSpreadFactor(0, std::nanf(""));
    EXPECT_EQ(panner.GetOmniSpreadFactor(0), 0.0f);

    // Surplus points are ignored.
    panner.SetLoudspeakerPositions(Layout({0, 90, 180, 270, 45, 45}));
    for (float g : aurntest::PendingRow(panner, 0))
        EXPECT_TRUE(std::isfinite(g));
}

TEST(AmplitudePanning, ZeroInputsOrOutputsStaySilentAndInBounds)
{
    // The cases are zero inputs, zero outputs, and both.
    for (auto counts : {std::pair{0u, 4u}, std::pair{2u, 0u}, std::pair{0u, 0u}})
    {
        std::vector<std::unique_ptr<AmplitudePanning>> panners;
        panners.emplace_back(new AngularPanning(counts.first, counts.second));
        panners.emplace_back(new Aurn::Vbap2DPanning(counts.first, counts.second));
        panners.emplace_back(new Aurn::VbipPanning(counts.first, counts.second));
        for (auto& p : panners)
        {
            p->Configure(44100.0f, 32, true);
            // Source 0 and spread index 1 exist only when there are inputs; with two inputs index
            // 1 is valid.
            if (counts.first > 0)
            {
                p->SetSourcePosition(0, Direction(10), true, true);
                p->SetOmniSpreadFactor(1, 50.0f);
            }
            velomdsp::CartesianArray ring;
            Aurn::Speakers::GetRegularlySpaced(ring, counts.second);
            p->SetLoudspeakerPositions(ring);
            Channels in(counts.first, 32);
            in.Fill(1.0f);
            Channels out(counts.second, 32);
            p->Process(out.out(), in.in(), 32);
            // Every output sample must be exactly zero. With no outputs the loop is empty, so that
            // case checks only that the calls above run without throwing.
            for (const auto& c : out.data)
                for (float y : c)
                    EXPECT_EQ(y, 0.0f);
        }
    }
}

// Spread -----------------------------------------------------------------------------------------

TEST(AmplitudeSpread, KeepsEnergyCapsAndRenormalises)
{
    std::vector<std::unique_ptr<AmplitudePanning>> panners;
    panners.emplace_back(new AngularPanning(1, 8));
    panners.emplace_back(new Aurn::Vbap2DPanning(1, 8));
    // This 3-D panner uses the octo ring with the last loudspeaker raised 60 degrees.
    auto* dome = new Aurn::VbapPanning(1, 8);
    dome->SetLoudspeakerPositions(Layout({-45, 0, 45, 90, 135, 180, -135, -90}, {0, 0, 0, 0, 0, 0, 0, 60}));
    panners.emplace_back(dome);
    for (auto& p : panners)
    {
        const auto& panner = *p;
        SCOPED_TRACE(testing::Message() << (p->Is2DPanner() ? "2-D " : "3-D ") << typeid(panner).name());
        for (double az : {-170.0, -33.0, 0.0, 12.5, 100.0})
        {
            const auto position = Direction(az, 5.0);
            const auto plain = Row(*p, position);
            // Spread 0 must reproduce the plain row bit for bit.
            p->SetOmniSpreadFactor(0, 0.0f);
            p->SetSourcePosition(0, position, false, true);
            EXPECT_EQ(aurntest::PendingRow(*p, 0), plain) << "spread 0 is the plain row";

            // Spreading redistributes gain but keeps the sum of squares of the plain row.
            for (float spread : {10.0f, 50.0f, 99.0f})
            {
                p->SetOmniSpreadFactor(0, spread);
                const auto row = aurntest::PendingRow(*p, 0);
                EXPECT_NEAR(SumOfSquares(row), SumOfSquares(plain), 1e-4) << spread;
            }
            p->SetOmniSpreadFactor(0, 99.0f);
            const auto capped = aurntest::PendingRow(*p, 0);
            // 150 is stored as given but must act as 99 when the row is built.
            p->SetOmniSpreadFactor(0, 150.0f);
            EXPECT_EQ(p->GetOmniSpreadFactor(0), 150.0f);
            const auto over = aurntest::PendingRow(*p, 0);
            for (unsigned j = 0; j < 8; ++j)
                EXPECT_NEAR(over[j], capped[j], 1e-6) << "150 acts as 99";

            // A negative spread must come back to the plain row within 1e-5.
            p->SetOmniSpreadFactor(0, -20.0f);
            const auto negative = aurntest::PendingRow(*p, 0);
            for (unsigned j = 0; j < 8; ++j)
                EXPECT_NEAR(negative[j], plain[j], 1e-5) << "a negative spread only renormalises";
        }
        // A wide spread reaches more loudspeakers than the plain row.
        p->SetOmniSpreadFactor(0, 80.0f);
        p->SetSourcePosition(0, Direction(20), false, true);
        const auto wide = aurntest::PendingRow(*p, 0);
        EXPECT_GT(std::count_if(wide.begin(), wide.end(), [](float g) { return g > 1e-3f; }), 2);
    }
}

// Clicks and real time ---------------------------------------------------------------------------

struct ClickCase
{
    const char* name;
    std::unique_ptr<AmplitudePanning> panner;
};

std::vector<ClickCase> clickPanners()
{
    std::vector<ClickCase> cases;
    // Each case has one source and eight outputs; "vbap flat" keeps its default layout.
    cases.push_back({"angular", std::make_unique<AngularPanning>(1, 8)});
    cases.push_back({"vbap2d", std::make_unique<Aurn::Vbap2DPanning>(1, 8)});
    cases.push_back({"vbap flat", std::make_unique<Aurn::VbapPanning>(1, 8)});
    auto elevated = std::make_unique<Aurn::VbapPanning>(1, 8);
    // Only loudspeaker 1 is raised, by 30 degrees.
    elevated->SetLoudspeakerPositions(Layout({-45, 0, 45, 90, 135, 180, -135, -90}, {0, 30, 0, 0, 0, 0, 0, 0}));
    cases.push_back({"vbap elevated", std::move(elevated)});
    return cases;
}

TEST(AmplitudeClicks, JumpsLayoutsAndSpreadsAreRamped)
{
    const float rate = 48000.0f;
    const unsigned long block = 64;
    // 240 blocks of 64 samples, 15360 in all, or 0.32 s at 48 kHz.
    const int blocks = 240;
    for (bool sine : {false, true})
        for (auto& c : clickPanners())
        {
            SCOPED_TRACE(testing::Message() << c.name << (sine ? " sine" : " DC"));
            AmplitudePanning& p = *c.panner;
            p.Configure(rate, block, true);
            p.SetSourcePosition(0, Direction(0, 10), true, true);
            // The ramp length sets the step bound below, so it must be positive.
            const int rampSamples = p.GetGainMatrix().GetRampSamples();
            ASSERT_GT(rampSamples, 0);

            std::vector<float> x(block * blocks);
            for (unsigned long t = 0; t < x.size(); ++t)
                x[t] = sine ? 0.8f * std::sin(2.0f * float(Pi) * 440.0f * t / rate) : 0.8f;
            const double inputPeak = 0.8;
            // inputStep is the sine's own largest change per sample: 0.8 · 2π · 440 / 48000 ≈
            // 0.046. DC has none.
            const double inputStep = sine ? aurntest::Pi * 2 * 440.0 / rate * 0.8 : 0.0;

            std::vector<std::vector<float>> y(8);
            Channels out(8, block);
            double az = 0.0;
            for (int b = 0; b < blocks; ++b)
            {
                // (b · 37) % 81 lies in 0..80, so each jump is 10 to 90 degrees. Elevation cycles
                // through 0, 10 and 20.
                az += 10.0 + (b * 37) % 81; // a jump of 10 to 90 degrees every block
                p.SetSourcePosition(0, Direction(az, (b % 3) * 10.0), false, false);
                // Layout and spread changes land mid-run while the source keeps moving, so they
                // too must be ramped.
                if (b == 60)
                    p.SetLoudspeakerPositions(Layout({-40, 0, 40, 95, 140, 180, -140, -95}, {0, 35, 0, 0, 0, 0, 0, 0}));
                if (b == 120)
                    p.SetOmniSpreadFactor(0, 60.0f);
                const float* in[] = {x.data() + b * block};
                p.Process(out.out(), in, block);
                for (unsigned j = 0; j < 8; ++j)
                    y[j].insert(y[j].end(), out.data[j].begin(), out.data[j].end());
            }
            // Gains stay within [0, 1] and ramp over rampSamples: a gain moves by about
            // 1 / rampSamples per sample at most (a little more where a period ends within a block).
            const double bound = 1.1 * inputPeak / rampSamples + inputStep * 1.0 + 1e-5;
            for (unsigned j = 0; j < 8; ++j)
                EXPECT_LE(velomdsp::testing::LargestStep(y[j]), bound) << "output " << j;
        }
}

TEST(AmplitudeRealTime, ProcessAllocatesNothingAfterTheFirstBlock)
{
    // Without the hooks the test cannot count allocations, so it is skipped.
    if (!velomdsp::testing::AllocationCounter::Available())
        GTEST_SKIP() << "allocation hooks need the AddressSanitizer build";
    for (auto& c : clickPanners())
    {
        AmplitudePanning& p = *c.panner;
        p.Configure(44100.0f, 512, true);
        Channels in(1, 512);
        in.Noise(1);
        Channels out(8, 512);
        // The first block may allocate; only later blocks are counted.
        p.Process(out.out(), in.in(), 512);
        long allocations = 0;
        // Block lengths vary, including 1 and 17, and never exceed the configured 512.
        const unsigned long lengths[] = {64, 512, 1, 300, 17, 512};
        for (int b = 0; b < 30; ++b)
        {
            // The position is set before the counter exists, so only Process and ProcessAdding are
            // counted.
            p.SetSourcePosition(0, Direction(b * 23.0, 5.0), false, false);
            velomdsp::testing::AllocationCounter counter;
            p.Process(out.out(), in.in(), lengths[b % 6]);
            p.ProcessAdding(out.out(), in.in(), lengths[(b + 1) % 6]);
            // Each round's count is added before its counter goes out of scope.
            allocations += counter.Count();
        }
        EXPECT_EQ(allocations, 0) << c.name;
    }
}

} // namespace

} // namespace amplitude_panning_test
