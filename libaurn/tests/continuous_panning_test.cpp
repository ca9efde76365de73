// The continuous binaural panner against the direct panner: a source on a virtual speaker, and
// sources within an arc, sound as the two enclosing directions' direct renderings mixed with the
// squared tangent-law pair gains (floored at 0.1); several sources sound as the sum of their
// single renderings; moving within an arc changes no filter; an inactive input is silent; a new
// ITD model reaches both speakers' delays; a loaded set keeps the virtual speakers; no allocation
// while processing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "BlockHarness.h"
#include "PanTestSupport.h"
#include "hrtf/AurnHrtf.h"
#include "pan/AurnBinauralPanningContinuous.h"
#include "pan/AurnBinauralPanningDirect.h"
#include "pan/AurnInterauralTimeDifference.h"

namespace continuous_panning_test
{

using Aurn::BinauralPanning;
using Aurn::BinauralPanningContinuous;
using Aurn::BinauralPanningDirect;
using Aurn::InterauralTimeDifference;
using Aurn::Pan;
using aurntest::Direction;
using aurntest::Pi;

namespace
{
constexpr float Rate = 48000.0f;
constexpr unsigned Block = 64;
using Signal = std::vector<float>;
using Stereo = std::vector<Signal>;

template <typename P> std::unique_ptr<P> Make(unsigned sources)
{
    auto p = std::make_unique<P>(sources, 2);
    p->Configure(Rate, Block, true);
    return p;
}

Signal Noise(unsigned long n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    Signal s(n);
    for (float& x : s)
        x = uniform(generator);
    return s;
}

/// Renders the inputs block by block; before block k, move(k) may change the panner.
template <typename Move> Stereo Render(Pan& pan, const std::vector<Signal>& inputs, Move move)
{
    const unsigned long n = inputs[0].size();
    Stereo out(2, Signal(n, 0.0f));
    for (unsigned long t = 0, k = 0; t < n; t += Block, ++k)
    {
        move(k);
        std::vector<const float*> in;
        for (const Signal& x : inputs)
            in.push_back(x.data() + t);
        float* o[2] = {out[0].data() + t, out[1].data() + t};
        pan.Process(o, in.data(), Block);
    }
    return out;
}

Stereo Render(Pan& pan, const std::vector<Signal>& inputs)
{
    return Render(pan, inputs, [](unsigned long) {});
}

/// The direct panner's rendering of a source placed exactly on a measured direction.
Stereo DirectAt(const velomdsp::CartesianVector& point, const Signal& input)
{
    auto direct = Make<BinauralPanningDirect>(1);
    direct->SetSourcePosition(0, point, true, false);
    return Render(*direct, {input});
}

const Aurn::HrtfPoint& PointNear(double azimuth)
{
    return BinauralPanning::GetBuiltInHrtf()->GetNearestHrtfPoint(Direction(azimuth));
}

double AzimuthOf(const velomdsp::CartesianVector& p) { return std::atan2(p.x, p.y) * 180.0 / Pi; }

/// Amplitude weights of the two speakers at azimuths a1 < a2 for a source at azimuth a between
/// them: the tangent law's gains, power-normalised, squared, floored at 0.1.
void TangentLawWeights(double a1, double a2, double a, double& w1, double& w2)
{
    const double half = (a2 - a1) / 2.0 * Pi / 180.0;
    const double phi = (a - (a1 + a2) / 2.0) * Pi / 180.0;
    const double r = std::tan(phi) / std::tan(half); // (g2 - g1) / (g2 + g1)
    const double g1 = 1.0 - r, g2 = 1.0 + r;
    w1 = std::max(g1 * g1 / (g1 * g1 + g2 * g2), 0.1);
    w2 = std::max(g2 * g2 / (g1 * g1 + g2 * g2), 0.1);
}

/// Largest difference from sample `from` on.
double MaxDifference(const Signal& a, const Signal& b, unsigned long from)
{
    double d = 0.0;
    for (unsigned long k = from; k < a.size(); ++k)
        d = std::max(d, std::fabs(static_cast<double>(a[k]) - b[k]));
    return d;
}

double Energy(const Stereo& s)
{
    double e = 0.0;
    for (const Signal& c : s)
        for (float x : c)
            e += static_cast<double>(x) * x;
    return e;
}

/// A panner whose inputs the host's activity scan has marked.
class Scanned : public BinauralPanningContinuous
{
public:
    using BinauralPanningContinuous::BinauralPanningContinuous;
    void SetActivity(const std::vector<bool>& active)
    {
        EnableAutoMute(true);
        SetAutoMuteThreshold(1.0f);
        const unsigned long n = static_cast<unsigned long>(GetSamplerate()) + 16;
        const std::vector<float> silence(n, 0.0f), sound(n, 1.0f);
        std::vector<const float*> in;
        for (bool a : active)
            in.push_back(a ? sound.data() : silence.data());
        autoMute.Process(in.data(), n);
    }
};
} // namespace

TEST(BinauralContinuous, VirtualSpeakersAreTheHorizontalDirectionsOfTheBuiltInSet)
{
    auto pan = Make<BinauralPanningContinuous>(1);
    const auto& ring = pan->GetVirtualSpeakers();
    ASSERT_EQ(ring.size(), 72u);
    for (const auto& p : ring)
        EXPECT_LE(std::fabs(p.z), 0.1f);
}

// A source on a virtual speaker and sources within the arc to its neighbour: the mix of the two
// directions' direct renderings with weights from the tangent law.
TEST(BinauralContinuous, MixesTheTwoEnclosingDirectionsWithSquaredPairGains)
{
    const Aurn::HrtfPoint& p1 = PointNear(30.0);
    const Aurn::HrtfPoint& p2 = PointNear(35.0);
    ASSERT_NE(p1.index, p2.index);
    const double a1 = AzimuthOf(p1.position), a2 = AzimuthOf(p2.position);
    ASSERT_NEAR(a2 - a1, 5.0, 0.01);
    const Signal input = Noise(2048, 7);
    const Stereo d1 = DirectAt(p1.position, input), d2 = DirectAt(p2.position, input);

    // Just off the first speaker (so the pair is the arc to the second), within the arc, and just
    // off the second speaker.
    for (double f : {0.001, 0.25, 0.3, 0.5, 0.7, 0.999})
    {
        SCOPED_TRACE(testing::Message() << "fraction " << f);
        const double a = a1 + f * (a2 - a1);
        double w1 = 0.0, w2 = 0.0;
        TangentLawWeights(a1, a2, a, w1, w2);
        if (f == 0.5)
        {
            EXPECT_NEAR(w1, 0.5, 1e-12);
        }
        auto pan = Make<BinauralPanningContinuous>(1);
        pan->SetSourcePosition(0, Direction(a), true, false);
        const Stereo got = Render(*pan, {input});
        for (unsigned ear = 0; ear < 2; ++ear)
        {
            Signal expected(input.size());
            for (unsigned long k = 0; k < input.size(); ++k)
                expected[k] = static_cast<float>(w1 * d1[ear][k] + w2 * d2[ear][k]);
            // The gain ramps (2 ms) have settled after two blocks.
            EXPECT_LT(MaxDifference(got[ear], expected, 2 * Block), 2e-5) << "ear " << ear;
        }
    }
}

// Several sources, moving from block to block, sound as the sum of their single renderings.
TEST(BinauralContinuous, SeveralSourcesSumTheirSingleRenderings)
{
    const std::vector<velomdsp::CartesianVector> start = {Direction(-70.0), Direction(12.5, 20.0),
                                                          Direction(133.0, -5.0, 3.0)};
    std::vector<Signal> inputs;
    for (unsigned i = 0; i < 3; ++i)
        inputs.push_back(Noise(4096, 11 + i));
    auto positionOf = [&](unsigned i, unsigned long k) {
        return Direction(AzimuthOf(start[i]) + 0.8 * static_cast<double>(k) * (i + 1.0), 4.0 * i);
    };
    auto all = Make<BinauralPanningContinuous>(3);
    const Stereo sum = Render(*all, inputs, [&](unsigned long k) {
        for (unsigned i = 0; i < 3; ++i)
            all->SetSourcePosition(i, positionOf(i, k), k == 0, false);
    });
    Stereo expected(2, Signal(inputs[0].size(), 0.0f));
    for (unsigned i = 0; i < 3; ++i)
    {
        auto one = Make<BinauralPanningContinuous>(1);
        const Stereo single = Render(*one, {inputs[i]}, [&](unsigned long k) {
            one->SetSourcePosition(0, positionOf(i, k), k == 0, false);
        });
        for (unsigned ear = 0; ear < 2; ++ear)
            for (unsigned long k = 0; k < single[ear].size(); ++k)
                expected[ear][k] += single[ear][k];
    }
    ASSERT_GT(Energy(sum), 1.0);
    for (unsigned ear = 0; ear < 2; ++ear)
        EXPECT_LT(MaxDifference(sum[ear], expected[ear], 0), 1e-6) << "ear " << ear;

    // ProcessAdding adds the same into what the outputs hold.
    auto adding = Make<BinauralPanningContinuous>(3);
    for (unsigned i = 0; i < 3; ++i)
        adding->SetSourcePosition(i, positionOf(i, 0), true, false);
    auto reference = Make<BinauralPanningContinuous>(3);
    for (unsigned i = 0; i < 3; ++i)
        reference->SetSourcePosition(i, positionOf(i, 0), true, false);
    Stereo added(2, Signal(Block, 0.5f)), processed(2, Signal(Block));
    std::vector<const float*> in = {inputs[0].data(), inputs[1].data(), inputs[2].data()};
    float* a[2] = {added[0].data(), added[1].data()};
    float* p[2] = {processed[0].data(), processed[1].data()};
    adding->ProcessAdding(a, in.data(), Block);
    reference->Process(p, in.data(), Block);
    for (unsigned ear = 0; ear < 2; ++ear)
        for (unsigned k = 0; k < Block; ++k)
            EXPECT_NEAR(added[ear][k], processed[ear][k] + 0.5f, 1e-6);
}

// Within one arc only the weights change: with a one-second filter crossfade the output after the
// move is already the settled mix of the new position. Across a speaker the filters change and
// the long crossfade shows.
TEST(BinauralContinuous, MovingWithinAnArcChangesNoFilter)
{
    const Aurn::HrtfPoint& p1 = PointNear(30.0);
    const Aurn::HrtfPoint& p2 = PointNear(35.0);
    const double a1 = AzimuthOf(p1.position), a2 = AzimuthOf(p2.position);
    const Signal input = Noise(4096, 5);
    const unsigned long moveBlock = 16;
    for (double to : {a1 + 0.8 * (a2 - a1), a2 + 2.5})
    {
        SCOPED_TRACE(testing::Message() << "to " << to);
        auto moving = Make<BinauralPanningContinuous>(1);
        moving->SetFilterCrossFadeTime(1000.0f);
        const Stereo got = Render(*moving, {input}, [&](unsigned long k) {
            if (k == 0)
                moving->SetSourcePosition(0, Direction(a1 + 0.3 * (a2 - a1)), true, false);
            if (k == moveBlock)
                moving->SetSourcePosition(0, Direction(to), false, false);
        });
        auto settled = Make<BinauralPanningContinuous>(1);
        settled->SetSourcePosition(0, Direction(to), true, false);
        const Stereo expected = Render(*settled, {input});
        const double d = std::max(MaxDifference(got[0], expected[0], (moveBlock + 2) * Block),
                                  MaxDifference(got[1], expected[1], (moveBlock + 2) * Block));
        if (to < a2)
            EXPECT_LT(d, 1e-5);
        else
            EXPECT_GT(d, 1e-2);
    }
}

TEST(BinauralContinuous, InactiveInputIsSilent)
{
    Scanned pan(1, 2);
    pan.Configure(Rate, Block, true);
    pan.SetSourcePosition(0, Direction(60.0), true, false);
    pan.SetActivity({false});
    ASSERT_FALSE(pan.IsInletActive(0));
    EXPECT_EQ(Energy(Render(pan, {Noise(512, 1)})), 0.0);
}

// A new ITD model re-positions with force: both speakers' delays follow it at once.
TEST(BinauralContinuous, ItdModelChangeReachesBothSpeakers)
{
    const Aurn::HrtfPoint& p1 = PointNear(60.0);
    const Aurn::HrtfPoint& p2 = PointNear(65.0);
    const velomdsp::CartesianVector source = Direction(AzimuthOf(p1.position) + 2.0);
    auto pan = Make<BinauralPanningContinuous>(1);
    pan->SetSourcePosition(0, source, true, false);
    pan->SetITDType(InterauralTimeDifference::Woodworth);
    // Let the delay lines reach their new values.
    Render(*pan, {Signal(9600, 0.0f)});
    InterauralTimeDifference model;
    model.SetType(InterauralTimeDifference::Woodworth);
    model.SetListenerHeadRadius(pan->GetListenerHeadRadius());
    auto& voice = pan->GetVoice(0);
    float l1 = 0, r1 = 0, l2 = 0, r2 = 0;
    model.GetMonauralDelays(source, p1, l1, r1);
    model.GetMonauralDelays(source, p2, l2, r2);
    ASSERT_GT(std::fabs(l1 - r1), 0.1f);
    // Speaker A left, B left, A right, B right: the pair is (p1, p2) in either order.
    const bool aIsFirst = std::fabs(voice.paths[0].GetDelay() - l1) < 1e-4f;
    EXPECT_NEAR(voice.paths[0].GetDelay(), aIsFirst ? l1 : l2, 1e-4f);
    EXPECT_NEAR(voice.paths[2].GetDelay(), aIsFirst ? r1 : r2, 1e-4f);
    EXPECT_NEAR(voice.paths[1].GetDelay(), aIsFirst ? l2 : l1, 1e-4f);
    EXPECT_NEAR(voice.paths[3].GetDelay(), aIsFirst ? r2 : r1, 1e-4f);
}

TEST(BinauralContinuous, NoAllocationWhileProcessing)
{
    auto pan = Make<BinauralPanningContinuous>(3);
    aurntest::Channels in(3, Block), out(2, Block);
    in.Noise(3);
    for (unsigned i = 0; i < 3; ++i)
        pan->SetSourcePosition(i, Direction(40.0 * i), true, false);
    pan->Process(out.out(), in.in(), Block);
    long total = 0;
    for (unsigned k = 0; k < 50; ++k)
    {
        for (unsigned i = 0; i < 3; ++i)
            pan->SetSourcePosition(i, Direction(7.0 * k + 40.0 * i), false, false);
        velomdsp::testing::AllocationCounter allocations;
        pan->Process(out.out(), in.in(), Block);
        pan->ProcessAdding(out.out(), in.in(), Block);
        total += allocations.Count();
    }
    if (velomdsp::testing::AllocationCounter::Available())
    {
        EXPECT_EQ(total, 0);
    }
    for (unsigned k = 0; k < Block; ++k)
        ASSERT_TRUE(std::isfinite(out.data[0][k]) && std::isfinite(out.data[1][k]));
}

// A refused set changes nothing; a loaded set keeps the built-in ring and takes its filters from
// the new set's points ("kemar" is the built-in table again, so the sound settles back).
TEST(BinauralContinuous, LoadingASetKeepsTheVirtualSpeakers)
{
    const Signal input = Noise(8192, 9);
    auto reference = Make<BinauralPanningContinuous>(1);
    reference->SetSourcePosition(0, Direction(47.0, 3.0), true, false);
    const Stereo expected = Render(*reference, {input});

    auto pan = Make<BinauralPanningContinuous>(1);
    pan->SetSourcePosition(0, Direction(47.0, 3.0), true, false);
    const Stereo got = Render(*pan, {input}, [&](unsigned long k) {
        if (k != 10)
            return;
        EXPECT_FALSE(pan->InstallHrtf(nullptr));
        EXPECT_TRUE(pan->LoadHrtfFromFile(velomdsp::File(velomdsp::String("kemar"))));
    });
    EXPECT_EQ(pan->GetVirtualSpeakers().size(), 72u);
    EXPECT_EQ(pan->GetNumCoefficients(), 25u);
    for (unsigned ear = 0; ear < 2; ++ear)
        EXPECT_LT(MaxDifference(got[ear], expected[ear], 4096), 1e-4) << "ear " << ear;
}

} // namespace continuous_panning_test
