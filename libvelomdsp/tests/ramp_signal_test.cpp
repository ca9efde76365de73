// Signal ramps, and click tests of every ramped gain block: gains rewritten every block (never
// immediately) and a new rate mid-run must not make the output jump by more than the ramps allow.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "BlockHarness.h"
#include "dsp/VelomDspRampSignal.h"
#include "dsp/VelomDspSignalMatrix.h"

namespace ramp_signal_test
{

using namespace velomdsp;
using velomdsp::testing::BlockDriver;
using velomdsp::testing::LargestStep;
using velomdsp::testing::ScopedFloatingPointMode;

namespace
{
TEST(MultiRampSignal, PassesThroughAtGainOne)
{
    MultiRampSignal m(4);
    BlockDriver driver(m);
    driver.Configure(44100, 64);
    driver.Connect();
    std::vector<std::vector<double>> x(4, std::vector<double>(64));
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 64; ++i)
            x[c][i] = static_cast<float>(std::sin(0.1 * i + c));
    driver.Perform(x, 64);
    EXPECT_EQ(driver.outputs, x);
}

TEST(RampSignal, FadeOutOverThirtyMilliseconds)
{
    RampSignal r;
    r.GetRamp().SetValue(1.0f, true);
    r.GetRamp().SetValue(0.0f, false);
    std::vector<float> in(64, 1.0f), out(64);
    std::vector<float> all;
    for (int b = 0; b < 25; ++b)
    {
        r.Process(out.data(), in.data(), 64);
        all.insert(all.end(), out.begin(), out.end());
    }
    EXPECT_EQ(all[0], 1.0f);
    EXPECT_EQ(all[63], 1.0f + (0.0f - 1.0f) * (1.0f - 1259.0f / 1323.0f));
    EXPECT_EQ(all[64], all[63]); // the next block starts from the value stored at the end
    // The block holding the ramp's end (samples 1280 .. 1343) goes all the way to 0.
    EXPECT_GT(all[1280], 0.0f);
    EXPECT_EQ(all[1343], 0.0f);
    for (size_t i = 1344; i < all.size(); ++i)
        ASSERT_EQ(all[i], 0.0f) << i;

    // An immediate value applies from the first sample of the next block.
    r.GetRamp().SetValue(0.5f, true);
    r.Process(out.data(), in.data(), 64);
    EXPECT_EQ(out[0], 0.5f);

    // A one-sample block on a ramping stage: the end gain times the input.
    r.GetRamp().SetValue(1.0f, false);
    float one = 2.0f;
    r.Process(&one, &one, 1);
    EXPECT_EQ(one, 2.0f * (0.5f + 0.5f * (1.0f - 1322.0f / 1323.0f)));
}

TEST(MultiRampSignal, UnconnectedChannelIsSilentAndItsRampWaits)
{
    MultiRampSignal m(2);
    BlockDriver driver(m);
    driver.Configure(44100, 64);
    driver.Connect({1, 0}, {1, 1});
    m.SetValue(0.0f, false);
    std::vector<std::vector<double>> x(2, std::vector<double>(64, 1.0));
    driver.Perform(x, 64);
    EXPECT_EQ(driver.outputs[1][0], 0.0);
    EXPECT_EQ(m.GetStage(1).GetRamp().remainingSamples.load(), 1323u);
    EXPECT_EQ(m.GetStage(0).GetRamp().remainingSamples.load(), 1323u - 64);

    // The block form mutes when its channel is not connected.
    RampSignal r;
    const short counts[] = {0, 1};
    r.SetInletsAndOutletsStatus(counts);
    float in[4] = {1, 1, 1, 1}, out[4] = {5, 5, 5, 5};
    float* o[] = {out};
    const float* i[] = {in};
    r.Process(o, i, 4);
    EXPECT_EQ(out[3], 0.0f);
}

TEST(MultiRampSignal, NewRateReachesEveryStageAndTheBlock)
{
    MultiRampSignal m(2);
    m.SetTimeConstant(10.0f);
    m.Configure(48000, 64, false);
    EXPECT_EQ(m.GetSamplerate(), 48000.0f);
    EXPECT_EQ(m.GetStage(1).GetRamp().samplerate.load(), 48000.0f);
    m.SetValue(0.0f, false);
    EXPECT_EQ(m.GetStage(0).GetRamp().totalSamples.load(), 480u);
}

// Click test: DC on channel 0 and a 100 Hz sine on channel 1 through a gain block whose gains
// get new random targets every block; a stretch where the gains rest at 0 is followed by a new
// rate. The largest sample-to-sample jump stays below the ramp's largest per-sample gain step
// times the input peak plus the input's own largest step times the largest gain.
struct ClickCase
{
    const char* name;
    std::function<std::unique_ptr<SignalProcessing>()> make;
    std::function<void(SignalProcessing&, const float* targets)> setTargets; // two targets
};

void PrintTo(const ClickCase& c, std::ostream* os)
{
    *os << c.name;
}

class Clicks : public ::testing::TestWithParam<ClickCase>
{
};

TEST_P(Clicks, GainChangesAndRateChangesStaySmooth)
{
    ScopedFloatingPointMode keep;
    const ClickCase& c = GetParam();
    auto block = c.make();
    BlockDriver driver(*block);
    driver.Configure(44100, 64, true);
    driver.Connect();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float zeros[] = {0.0f, 0.0f};
    std::vector<std::vector<double>> y(2);
    double inputStep = 0.0;
    double phase = 0.0;
    auto block64 = [&](float rate) {
        std::vector<std::vector<double>> x(2, std::vector<double>(64, 1.0));
        for (int i = 0; i < 64; ++i)
        {
            x[1][i] = std::sin(phase);
            const double next = std::sin(phase + 2 * M_PI * 100 / rate);
            inputStep = std::max(inputStep, std::fabs(next - x[1][i]));
            phase += 2 * M_PI * 100 / rate;
        }
        driver.Perform(x, 64);
        for (int j = 0; j < 2; ++j)
            y[j].insert(y[j].end(), driver.outputs[j].begin(), driver.outputs[j].end());
    };
    for (int b = 0; b < 60; ++b)
    {
        const float t[] = {u(rng), u(rng)};
        c.setTargets(*block, t);
        block64(44100);
    }
    c.setTargets(*block, zeros);
    for (int b = 0; b < 100; ++b)
        block64(44100);
    driver.Configure(48000, 64, false);
    for (int b = 0; b < 40; ++b)
        block64(48000);
    for (int b = 0; b < 60; ++b)
    {
        const float t[] = {u(rng), u(rng)};
        c.setTargets(*block, t);
        block64(48000);
    }
    // Targets lie in 0..1; a period of 30 ms at 44100 Hz has 1323 samples, and a chunk's steps are
    // at most twice the period's per-sample change.
    const double gainStep = 2.0 / 1323.0;
    for (int j = 0; j < 2; ++j)
    {
        const double bound = gainStep * 1.0 + (j == 0 ? 0.0 : inputStep) * 1.0 + 1e-6;
        EXPECT_LE(LargestStep(y[j]), bound) << "channel " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Clicks,
    ::testing::Values(
        ClickCase{"SignalMatrixRows", [] { return std::make_unique<SignalMatrix>(2, 2); },
                  [](SignalProcessing& b, const float* t) {
                      auto& m = static_cast<SignalMatrix&>(b);
                      const float row0[] = {t[0], 0.0f};
                      m.SetRowGains(0, row0, false);
                      float* pending = m.GetPendingGains() + 2;
                      pending[0] = 0.0f;
                      pending[1] = t[1];
                      m.SetRowGains(1, pending, false);
                  }},
        ClickCase{"DiagonalSignalMatrix", [] { return std::make_unique<DiagonalSignalMatrix>(2); },
                  [](SignalProcessing& b, const float* t) { static_cast<DiagonalSignalMatrix&>(b).SetGains(t, false); }},
        ClickCase{"MultiRampSignal", [] { return std::make_unique<MultiRampSignal>(2); },
                  [](SignalProcessing& b, const float* t) {
                      auto& m = static_cast<MultiRampSignal&>(b);
                      m.GetStage(0).GetRamp().SetValue(t[0], false);
                      m.GetStage(1).GetRamp().SetValue(t[1], false);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace

} // namespace ramp_signal_test
