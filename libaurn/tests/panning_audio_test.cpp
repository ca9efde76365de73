// The panners with audio of their own (the spaced AB pair and the subwoofers) and the audio side
// of the distance-based laws: delays and gains measured on impulses, the subwoofer low-pass
// measured with steady sines against scipy's figures, clicks under jumps, and no allocation on
// the audio thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BlockHarness.h"
#include "PanTestSupport.h"
#include "pan/AurnDbapPanning.h"
#include "pan/AurnStereoABPanning.h"
#include "pan/AurnSubwoofersPanning.h"
#include "pan/AurnVDbapPanning.h"
#include "text/VelomDspException.h"
#include "utils/AurnSpeakers.h"

namespace panning_audio_test
{

using Aurn::AmplitudePanning;
using Aurn::Pan;
using Aurn::StereoABPanning;
using Aurn::SubwoofersPanning;
using aurntest::Channels;
using aurntest::Direction;
using aurntest::Layout;
using aurntest::Pi;

namespace
{

// Every panner is configured at this rate, so delays measured in samples at 48 kHz correspond to
// 48 samples per millisecond.
constexpr float Rate = 48000.0f;

/// Runs a signal per input through a panner in blocks of the given length; the outputs in full.
std::vector<std::vector<float>> render(Pan& p, const std::vector<std::vector<float>>& inputs, unsigned long block)
{
    // The length comes from the first input, and every input is assumed to be that long; outputs
    // start at zero.
    const unsigned long total = inputs[0].size();
    std::vector<std::vector<float>> y(p.GetNumOutputs(), std::vector<float>(total, 0.0f));
    std::vector<const float*> in(inputs.size());
    std::vector<float*> out(y.size());
    for (unsigned long t = 0; t < total; t += block)
    {
        // The last block can be short: 2100 samples in blocks of 700 give three full blocks, while
        // blocks of 100 give twenty-one.
        const unsigned long n = std::min(block, total - t);
        for (unsigned i = 0; i < inputs.size(); ++i)
            in[i] = inputs[i].data() + t;
        for (unsigned j = 0; j < y.size(); ++j)
            out[j] = y[j].data() + t;
        // The pointers are offset by t, so the panner writes straight into y at the current block.
        p.Process(out.data(), in.data(), n);
    }
    return y;
}

std::vector<float> impulse(unsigned long n)
{
    std::vector<float> x(n, 0.0f);
    x[0] = 1.0f;
    return x;
}

std::vector<float> noise(unsigned long n, unsigned seed)
{
    Channels c(1, n);
    c.Noise(seed);
    return c.data[0];
}

// Index of the largest absolute value; on ties max_element returns the first.
unsigned long peakIndex(const std::vector<float>& y)
{
    return std::max_element(y.begin(), y.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
           y.begin();
}

/// The lag (in samples) of b behind a at the peak of their cross-correlation.
int crossCorrelationLag(const std::vector<float>& a, const std::vector<float>& b, int maxLag)
{
    // t runs over [maxLag, size - maxLag), so b[t + lag] stays in range for every lag tried. The
    // strict comparison keeps the smallest lag on ties, and a positive result means b lags a.
    int best = 0;
    double bestValue = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double s = 0;
        for (long t = maxLag; t + maxLag < long(a.size()); ++t)
            s += double(a[t]) * b[t + lag];
        if (s > bestValue)
        {
            bestValue = s;
            best = lag;
        }
    }
    return best;
}

// AB ---------------------------------------------------------------------------------------------

TEST(StereoAB, DelaysAndGainsOfTheSpacedPair)
{
    struct Case
    {
        const char* name;
        velomdsp::CartesianVector position;
        unsigned long leftDelay, rightDelay; // samples at 48 kHz
        double leftGain, rightGain;
    };
    // Delays are in samples at 48 kHz: 36, 48 and 60 are 0.75, 1 and 1.25 ms, inside the range
    // SettingsMirrorAndStayInRange checks. The listener and overhead cases both give 0.44936 per
    // side.
    const Case cases[] = {
        {"right", velomdsp::CartesianVector(1, 0, 0), 60, 36, 0.1316, 0.7671},
        {"left", velomdsp::CartesianVector(-3, 0, 0), 36, 60, 0.7671, 0.1316},
        {"listener", velomdsp::CartesianVector(0, 0, 0), 48, 48, 0.44936, 0.44936},
        {"overhead", velomdsp::CartesianVector(0, 0, 2), 48, 48, 0.44936, 0.44936},
        {"front", velomdsp::CartesianVector(0, 1, 0), 48, 48, 0.7671, 0.7671},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Pan> p(Pan::Create(1, 2, "ab", "direct"));
        p->Configure(Rate, 64, true);
        // atOnce is true, so delay and gain apply without a ramp, and the impulse peaks land
        // exactly on the table's indices.
        p->SetSourcePosition(0, c.position, true, false);
        const auto y = render(*p, {impulse(256)}, 64);
        EXPECT_EQ(peakIndex(y[0]), c.leftDelay);
        EXPECT_EQ(peakIndex(y[1]), c.rightDelay);
        EXPECT_NEAR(y[0][c.leftDelay], c.leftGain, 1e-4);
        EXPECT_NEAR(y[1][c.rightDelay], c.rightGain, 1e-4);
    }
    // Noise from the right: the left channel lags by 0.5 ms.
    StereoABPanning p(1, 2);
    p.Configure(Rate, 64, true);
    p.SetSourcePosition(0, Direction(90, 0, 2.0), true, true);
    const auto y = render(p, {noise(4800, 5)}, 64);
    // Comparing y[1] against y[0] gives the lag of the left output: 24 samples, which is 0.5 ms at
    // 48 kHz.
    EXPECT_EQ(crossCorrelationLag(y[1], y[0], 40), 24);
}

TEST(StereoAB, SettingsMirrorAndStayInRange)
{
    // Distances from 0 to 7 and azimuths from -180 up to 175 in steps of 5.
    for (double r : {0.0, 0.5, 1.0, 7.0})
        for (double a = -180; a < 180; a += 5)
        {
            float l, rr, gl, gr, ml, mr, mgl, mgr;
            const velomdsp::CartesianVector q = Direction(a, 0, r);
            StereoABPanning::VoiceSettings(q, l, rr, gl, gr);
            // Negating x mirrors the source, which must swap the left and right delays and gains.
            StereoABPanning::VoiceSettings(velomdsp::CartesianVector(-q.x, q.y, q.z), ml, mr, mgl, mgr);
            EXPECT_NEAR(ml, rr, 1e-6);
            EXPECT_NEAR(mr, l, 1e-6);
            EXPECT_NEAR(mgl, gr, 1e-6);
            EXPECT_NEAR(mgr, gl, 1e-6);
            // Only the left delay is bounded here; the mirror equalities above extend the same
            // range to the right delay.
            EXPECT_GE(l, 0.75f - 1e-6f);
            EXPECT_LE(l, 1.25f + 1e-6f);
        }
}

TEST(StereoAB, SilenceControlsAndRefusals)
{
    // One source with an unconnected inlet: silence, driven as the host drives it.
    StereoABPanning p(1, 2);
    p.SetSourcePosition(0, Direction(30), true, true);
    velomdsp::testing::BlockDriver host(p);
    host.Configure(Rate, 64, true);
    // The inlet given as 0 is the unconnected one here; the outputs are both 1.
    host.Connect({0}, {1, 1});
    const std::vector<float> x = noise(512, 8);
    const std::vector<double> xd(x.begin(), x.end());
    host.Perform({xd}, 64);
    for (const auto& channel : host.outputs)
        for (unsigned t = 0; t < 64; ++t)
            ASSERT_EQ(channel[t], 0.0);
    // Several sources: one unconnected inlet leaves the other sounding alone.
    StereoABPanning two(2, 2), one(1, 2);
    for (Pan* q : {static_cast<Pan*>(&two), static_cast<Pan*>(&one)})
        q->SetSourcePosition(0, Direction(-40, 0, 2), true, true);
    two.SetSourcePosition(1, Direction(100), true, true);
    velomdsp::testing::BlockDriver hostTwo(two), hostOne(one);
    hostTwo.Configure(Rate, 64, true);
    hostOne.Configure(Rate, 64, true);
    // In the two-source panner, source 0 is connected and source 1 is not, so its output must
    // equal that of the one-source panner alone.
    hostTwo.Connect({1, 0}, {1, 1});
    hostOne.Connect({1}, {1, 1});
    const std::vector<float> other = noise(512, 9);
    const auto y2 = hostTwo.Run({xd, std::vector<double>(other.begin(), other.end())}, 64);
    const auto y1 = hostOne.Run({xd}, 64);
    double energy = 0;
    for (unsigned j = 0; j < 2; ++j)
        for (unsigned t = 0; t < 512; ++t)
        {
            ASSERT_NEAR(y2[j][t], y1[j][t], 1e-6);
            energy += y1[j][t] * y1[j][t];
        }
    // Nonzero energy keeps the comparison from passing with two silent outputs.
    EXPECT_GT(energy, 1.0);

    // Interpolation times are clamped to 0..200 ms and reach the ramps and the lines.
    const float times[][2] = {{-5, 0}, {500, 200}, {12, 12}, {NAN, 12}, {INFINITY, 12}};
    for (const auto& t : times)
    {
        p.SetInterpolationTime(t[0]);
        EXPECT_EQ(p.GetInterpolationTime(), t[1]) << t[0];
        EXPECT_EQ(p.GetVoice(0).leftGain.timeConstant.load(), t[1]);
        EXPECT_EQ(p.GetVoice(0).right.GetInterpolationTime(), t[1]);
    }
    // One source means index 1 is out of range; one position for two outputs is refused, and two
    // are accepted.
    EXPECT_THROW(p.SetSourcePosition(1, Direction(0), true, true), velomdsp::Exception);
    EXPECT_THROW(p.SetLoudspeakerPositions(velomdsp::CartesianArray(1)), velomdsp::Exception);
    EXPECT_NO_THROW(p.SetLoudspeakerPositions(velomdsp::CartesianArray(2)));
    // A NaN position is accepted without an exception.
    EXPECT_NO_THROW(p.SetSourcePosition(0, velomdsp::CartesianVector(NAN, 0, 0), true, true));
    EXPECT_FALSE(p.Is2DPanner());
}

TEST(StereoAB, LongBlocksAreCutIntoPieces)
{
    // Blocks longer than the configured size give what shorter blocks give.
    for (unsigned sources : {1u, 3u})
    {
        SCOPED_TRACE(sources);
        StereoABPanning a(sources, 2), b(sources, 2);
        std::vector<std::vector<float>> x;
        for (unsigned i = 0; i < sources; ++i)
        {
            x.push_back(noise(2100, 20 + i));
            a.Configure(Rate, 512, true);
            b.Configure(Rate, 512, true);
        }
        for (unsigned i = 0; i < sources; ++i)
        {
            a.SetSourcePosition(i, Direction(70.0 * i - 60, 0, 1.5), false, true);
            b.SetSourcePosition(i, Direction(70.0 * i - 60, 0, 1.5), false, true);
        }
        // Blocks of 700 exceed the 512 configured, so the panner must cut them up; blocks of 100
        // fit. Both renders must agree to 1e-6.
        const auto ya = render(a, x, 700);
        const auto yb = render(b, x, 100);
        for (unsigned j = 0; j < 2; ++j)
            for (unsigned t = 0; t < ya[j].size(); ++t)
                ASSERT_NEAR(ya[j][t], yb[j][t], 1e-6) << "output " << j << " sample " << t;
    }
}

// Subwoofers -------------------------------------------------------------------------------------

std::map<double, double> lowpassReference()
{
    // Lines that start with "lowpass " carry a frequency and a level in dB; substr(8) skips that
    // prefix.
    std::ifstream file(std::string(VELOM_SOURCE_DIR) + "/libaurn/tests/data/panning_law_cases.txt");
    std::map<double, double> reference;
    std::string line;
    while (std::getline(file, line))
        if (line.rfind("lowpass ", 0) == 0)
        {
            std::istringstream in(line.substr(8));
            double f = 0, db = 0;
            in >> f >> db;
            reference[f] = db;
        }
    return reference;
}

TEST(Subwoofers, LowPassMeasuredWithSteadySines)
{
    const std::map<double, double> reference = lowpassReference();
    // A missing fixture yields an empty map, and the test fails here instead of checking nothing.
    ASSERT_EQ(reference.size(), 4u) << "fixture libaurn/tests/data/panning_law_cases.txt";
    // The map iterates in ascending frequency, so these four figures line up with it in that
    // order; they check the fixture to 0.006 dB.
    const double issued[] = {-0.14, -3.10, -12.35, -36.15};
    int k = 0;
    for (const auto& [f, db] : reference)
    {
        EXPECT_NEAR(db, issued[k++], 0.006);
        std::unique_ptr<Pan> p(Pan::Create(1, 1, "subwoofers", "direct"));
        p->Configure(Rate, 512, true);
        // One second of sine at 48 kHz.
        std::vector<float> x(48000);
        for (unsigned t = 0; t < x.size(); ++t)
            x[t] = float(std::sin(2 * Pi * f * t / Rate));
        const auto y = render(*p, {x}, 512);
        // The last 19200 samples hold whole periods of every frequency.
        const unsigned long n = 19200, start = x.size() - n;
        double s = 0, c = 0;
        for (unsigned long t = start; t < x.size(); ++t)
        {
            s += y[0][t] * std::sin(2 * Pi * f * t / Rate);
            c += y[0][t] * std::cos(2 * Pi * f * t / Rate);
        }
        // Over whole periods, a sine of amplitude A gives hypot(s, c) = A·n/2, so 2/n times it
        // recovers A; for example, A = 1 gives n/2 = 9600.
        const double amplitude = 2.0 / n * std::hypot(s, c);
        EXPECT_NEAR(20 * std::log10(amplitude), db, 0.05) << f << " Hz";
    }
}

TEST(Subwoofers, OneSubwooferSumsTheLowPassedSources)
{
    SubwoofersPanning all(3, 1);
    all.Configure(Rate, 256, true);
    EXPECT_FALSE(all.Is2DPanner());
    std::vector<std::vector<float>> x = {noise(3000, 1), noise(3000, 2), noise(3000, 3)};
    // The three sources sit at different azimuths, yet the single output must equal the sum of
    // each source low-passed alone.
    for (unsigned i = 0; i < 3; ++i)
        all.SetSourcePosition(i, Direction(100.0 * i), false, false);
    const auto y = render(all, x, 256);
    std::vector<double> sum(3000, 0.0);
    for (unsigned i = 0; i < 3; ++i)
    {
        SubwoofersPanning alone(1, 1);
        alone.Configure(Rate, 256, true);
        const auto yi = render(alone, {x[i]}, 256);
        for (unsigned t = 0; t < 3000; ++t)
            sum[t] += yi[0][t];
    }
    for (unsigned t = 0; t < 3000; ++t)
        ASSERT_NEAR(y[0][t], sum[t], 1e-5) << t;
    // ProcessAdding adds the same onto what the output holds.
    Channels in(3, 64), out(1, 64);
    in.Noise(4);
    // The output is prefilled with 0.25, and two fresh panners start from the same filter state,
    // so the adding variant must equal Process plus 0.25.
    out.Fill(0.25f);
    SubwoofersPanning a(3, 1), b(3, 1);
    a.Configure(Rate, 64, true);
    b.Configure(Rate, 64, true);
    a.ProcessAdding(out.out(), in.in(), 64);
    Channels ref(1, 64);
    b.Process(ref.out(), in.in(), 64);
    for (unsigned t = 0; t < 64; ++t)
        ASSERT_NEAR(out.data[0][t], ref.data[0][t] + 0.25f, 1e-6);
}

TEST(Subwoofers, PairsFollowTheSourcesAndLayoutsHoldWhenRefused)
{
    SubwoofersPanning pair(1, 2);
    pair.Configure(Rate, 128, true);
    pair.SetLoudspeakerPositions(Layout({-45, 45}));
    EXPECT_TRUE(pair.Is2DPanner());
    // The source sits exactly at the left subwoofer, so output 0 must equal a lone subwoofer and
    // output 1 must be exactly zero.
    pair.SetSourcePosition(0, Direction(-45), true, true);
    const std::vector<float> x = noise(2048, 7);
    const auto y = render(pair, {x}, 128);
    SubwoofersPanning alone(1, 1);
    alone.Configure(Rate, 128, true);
    const auto reference = render(alone, {x}, 128);
    for (unsigned t = 0; t < x.size(); ++t)
    {
        ASSERT_NEAR(y[0][t], reference[0][t], 1e-5);
        ASSERT_EQ(y[1][t], 0.0f);
    }
    // A mirrored source swaps the pair.
    for (double a : {-30.0, 10.0, 60.0})
    {
        SubwoofersPanning l(1, 2), r(1, 2);
        for (SubwoofersPanning* s : {&l, &r})
        {
            s->Configure(Rate, 128, true);
            s->SetLoudspeakerPositions(Layout({-45, 45}));
        }
        l.SetSourcePosition(0, Direction(a), true, true);
        r.SetSourcePosition(0, Direction(-a), true, true);
        const auto yl = render(l, {x}, 128);
        const auto yr = render(r, {x}, 128);
        for (unsigned t = 0; t < x.size(); ++t)
        {
            ASSERT_NEAR(yl[0][t], yr[1][t], 1e-5);
            ASSERT_NEAR(yl[1][t], yr[0][t], 1e-5);
        }
    }
    // Three subwoofers all in front: refused, with the layout in force all the same.
    SubwoofersPanning three(1, 3);
    three.Configure(Rate, 128, true);
    EXPECT_THROW(three.SetLoudspeakerPositions(Layout({-30, 0, 30})), velomdsp::Exception);
    // A source at 30 degrees matches the third subwoofer of the refused layout, so only output 2
    // sounds.
    three.SetSourcePosition(0, Direction(30), true, true);
    const auto y3 = render(three, {x}, 128);
    for (unsigned t = 0; t < x.size(); ++t)
    {
        ASSERT_EQ(y3[0][t], 0.0f);
        ASSERT_EQ(y3[1][t], 0.0f);
        ASSERT_NEAR(y3[2][t], reference[0][t], 1e-5);
    }
    // Two positions for three outputs are refused, and index 1 is out of range for one source.
    EXPECT_THROW(three.SetLoudspeakerPositions(velomdsp::CartesianArray(2)), velomdsp::Exception);
    EXPECT_THROW(three.SetSourcePosition(1, Direction(0), true, true), velomdsp::Exception);
}

// Clicks and real time ---------------------------------------------------------------------------

struct ClickCase
{
    const char* name;
    // The case owns its panner; clickCases moves each one in.
    std::unique_ptr<Pan> panner;
    /// Largest gain, per-sample gain step and per-sample delay change (samples) of the law.
    double largestGain;
    double gainStep;
    double delayChange;
};

std::vector<ClickCase> clickCases()
{
    velomdsp::CartesianArray octo;
    Aurn::Speakers::GetDefaultPositions(octo, 8);
    std::vector<ClickCase> cases;
    for (const char* type : {"dbap", "vdbap", "dbap3d"})
    {
        std::unique_ptr<Pan> p(Pan::Create(1, 8, type, "direct"));
        p->Configure(Rate, 64, true);
        p->SetLoudspeakerPositions(octo);
        // Gains within [0, 1] ramp linearly over the matrix's period; a little more where a period
        // ends inside a block.
        const int period = dynamic_cast<AmplitudePanning&>(*p).GetGainMatrix().GetRampSamples();
        cases.push_back({type, std::move(p), 1.0, 1.1 / period, 0.0});
    }
    // AB: gains up to 2 x 0.44936, delays moving by at most 0.5 ms over the 30 ms ramp.
    std::unique_ptr<Pan> ab(Pan::Create(1, 2, "ab", "direct"));
    ab->Configure(Rate, 64, true);
    // The AB ramp is 30 ms, converted to samples at the test rate.
    const double ramp = double(velomdsp::Ramp::CountSamples(30.0f, Rate));
    // A largest gain of 0.9 covers 2 × 0.44936 = 0.89872. The delay change is 1.1 × 24 samples
    // (0.5 ms) spread over the ramp, per sample.
    cases.push_back({"ab", std::move(ab), 0.9, 1.1 * 0.9 / ramp, 1.1 * 0.0005 * Rate / ramp});
    return cases;
}

TEST(PanningClicks, JumpsAndSpreadChangesAreRamped)
{
    const unsigned long block = 64;
    // The first 20 blocks settle the panner at 0 degrees and are not recorded; 240 blocks are
    // measured.
    const int warmup = 20, blocks = 240;
    for (bool sine : {false, true})
        for (auto& c : clickCases())
        {
            SCOPED_TRACE(testing::Message() << c.name << (sine ? " sine" : " DC"));
            Pan& p = *c.panner;
            const unsigned outputs = p.GetNumOutputs();
            p.SetSourcePosition(0, Direction(0, 0, 1.0), true, true);
            const double peak = 0.8;
            // The largest per-sample change of the input: for the sine, 2π·440/48000·0.8 ≈ 0.046;
            // for DC it is zero.
            const double inputStep = sine ? 2 * Pi * 440.0 / Rate * peak : 0.0;
            std::vector<float> x(block * (warmup + blocks));
            for (unsigned long t = 0; t < x.size(); ++t)
                x[t] = sine ? float(peak * std::sin(2 * Pi * 440.0 * t / Rate)) : float(peak);
            std::vector<std::vector<float>> y(outputs);
            Channels out(outputs, block);
            double az = 0.0;
            for (int b = 0; b < warmup + blocks; ++b)
            {
                if (b >= warmup)
                {
                    // (b·37) mod 81 lies in 0..80, so each jump is 10 to 90 degrees; elevation
                    // cycles through 0, 10 and 20, and distance through 0.4 to 2.0.
                    az += 10.0 + (b * 37) % 81; // a jump of 10 to 90 degrees every block
                    p.SetSourcePosition(0, Direction(az, (b % 3) * 10.0, 0.4 + (b % 5) * 0.4), false, false);
                }
                // The spread changes halfway through the measured blocks, so its ramp is measured
                // too.
                if (b == warmup + 120)
                    p.SetOmniSpreadFactor(0, 60.0f);
                const float* in[] = {x.data() + b * block};
                p.Process(out.out(), in, block);
                if (b >= warmup)
                    for (unsigned j = 0; j < outputs; ++j)
                        y[j].insert(y[j].end(), out.data[j].begin(), out.data[j].end());
            }
            // The bound combines the gain ramp's step times the input peak with the input's own
            // step times the largest gain, widened by the delay change, plus a small tolerance.
            const double bound = c.gainStep * peak + inputStep * c.largestGain * (1 + c.delayChange) + 1e-5;
            for (unsigned j = 0; j < outputs; ++j)
            {
                EXPECT_LE(velomdsp::testing::LargestStep(y[j]), bound) << "output " << j;
                // A nonzero step shows the output actually moved during the run.
                EXPECT_GT(velomdsp::testing::LargestStep(y[j]), 0.0) << "output " << j;
            }
        }
}

TEST(PanningRealTime, ProcessAllocatesNothingForAnyBlockLength)
{
    if (!velomdsp::testing::AllocationCounter::Available())
        GTEST_SKIP() << "allocation hooks need the AddressSanitizer build";
    struct Case
    {
        const char* type;
        unsigned sources, outputs;
    };
    const Case cases[] = {{"ab", 1, 2}, {"ab", 3, 2}, {"subwoofers", 1, 1}, {"subwoofers", 3, 1},
                          {"subwoofers", 2, 2}, {"subwoofers", 8, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.sources << " x " << c.outputs);
        std::unique_ptr<Pan> p(Pan::Create(c.sources, c.outputs, c.type, "direct"));
        p->Configure(Rate, 512, true);
        Channels in(c.sources, 700), out(c.outputs, 700);
        in.Noise(3);
        // One block is processed before counting starts, so only the 32 measured iterations are
        // counted.
        p->Process(out.out(), in.in(), 512);
        long allocations = 0;
        // The lengths include 1, odd sizes and sizes above the configured 512 (513, 600, 700); the
        // buffers hold 700, so every length fits. b mod 8 and (b + 3) mod 8 give each call a
        // different length.
        const unsigned long lengths[] = {1, 64, 512, 700, 17, 333, 513, 600};
        for (int b = 0; b < 32; ++b)
        {
            for (unsigned i = 0; i < c.sources; ++i)
                p->SetSourcePosition(i, Direction(b * 23.0 + i * 40, 0, 1 + b % 3), false, false);
            // The counter covers only this iteration's two process calls, after the position
            // updates.
            velomdsp::testing::AllocationCounter counter;
            p->Process(out.out(), in.in(), lengths[b % 8]);
            p->ProcessAdding(out.out(), in.in(), lengths[(b + 3) % 8]);
            allocations += counter.Count();
        }
        EXPECT_EQ(allocations, 0);
        // After every length has run, all outputs must still be finite.
        for (const auto& channel : out.data)
            for (float v : channel)
                ASSERT_TRUE(std::isfinite(v));
    }
}

} // namespace

} // namespace panning_audio_test
