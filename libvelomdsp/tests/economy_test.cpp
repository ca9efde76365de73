// Economy delays: interpolation while the delay moves, the nearest sample once it is steady,
// compared with plain lines; the switch, immediate changes, heads added while steady, inactive
// inputs, reconnection and descriptions.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "BlockHarness.h"
#include "dsp/VelomDspDelay.h"
#include "dsp/VelomDspDelayEconomy.h"

namespace economy_test
{

using namespace velomdsp;

namespace
{
// Casts a plain integer to the delay's interpolation mode; the tests use 0, which they compare
// against the nearest-sample line, and 2 and 5 as configured modes.
Delay::InterpolationMode Mode(int m)
{
    return static_cast<Delay::InterpolationMode>(m);
}

// Uniform noise in [-0.5, 0.5) from a seeded Mersenne Twister, so each test sees the same samples
// on every run and two lines fed the same vector get identical input.
std::vector<float> Noise(unsigned long n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> x(n);
    for (auto& v : x)
        v = u(rng);
    return x;
}

// Every processing call in this file handles 64 samples.
constexpr unsigned long Block = 64;

// Runs blocks [first, last) of x through f(out, in, n).
template <typename F>
void Blocks(const std::vector<float>& x, std::vector<float>& y, unsigned long first, unsigned long last, F f)
{
    // Block b covers samples [b*64, b*64+64), so x and y must hold at least last*64 samples;
    // calling with [0, 20) and then [20, 60) gives the same stream as [0, 60).
    for (unsigned long b = first; b < last; ++b)
        f(y.data() + b * Block, x.data() + b * Block, Block);
}
} // namespace

TEST(Economy, RampedThenNearestAgainstPlainLines)
{
    const std::vector<float> x = Noise(Block * 60, 1);
    DelayEconomy economy(0.0f, Mode(2));
    Delay lagrange(0.0f, Mode(2)), nearest(0.0f, Mode(0));
    // Not immediate, so all three lines ramp towards 10.3 ms, and the economy line must
    // interpolate while the ramp lasts.
    economy.SetDelay(10.3f, false);
    lagrange.SetDelay(10.3f, false);
    nearest.SetDelay(10.3f, false);
    std::vector<float> e(x.size()), l(x.size()), n(x.size());
    // Each line writes to its own output vector, so the three stay independent while reading the
    // same input blocks.
    auto run = [&](unsigned long first, unsigned long last) {
        Blocks(x, e, first, last, [&](float* o, const float* i, unsigned long k) { economy.Process(o, i, k); });
        Blocks(x, l, first, last, [&](float* o, const float* i, unsigned long k) { lagrange.Process(o, i, k); });
        Blocks(x, n, first, last, [&](float* o, const float* i, unsigned long k) { nearest.Process(o, i, k); });
    };
    run(0, 60);
    // The ramp of 1323 samples ends inside block 20; from block 21 on the economy line reads
    // the nearest sample.
    for (unsigned long t = 0; t < 21 * Block; ++t)
        ASSERT_EQ(e[t], l[t]) << t;
    // 1323 is 20*64 + 43, so block 20 still ramps for its first 43 samples and only from sample
    // 1344 (block 21) on must the output equal the nearest line bit for bit.
    for (unsigned long t = 21 * Block; t < x.size(); ++t)
        ASSERT_EQ(e[t], n[t]) << t;
    // The current mode has dropped to the nearest sample while the configured mode is still the
    // one given at construction.
    EXPECT_EQ(economy.GetCurrentMode(), 0);
    EXPECT_EQ(economy.GetConfiguredMode(), 2);
    // 10.3 ms is 454.23 samples: the nearest sample differs from the interpolated one.
    EXPECT_NE(l.back(), n.back());
}

TEST(Economy, RuleOffAndImmediateChanges)
{
    const std::vector<float> x = Noise(Block * 40, 2);
    DelayEconomy economy(0.0f, Mode(2));
    Delay lagrange(0.0f, Mode(2));
    // Switched off before the delay is set, so after the ramp ends the economy line must keep
    // interpolating and match the Lagrange line over all 40 blocks.
    economy.SwitchToNearestDelayValueWhenPossible(false);
    economy.SetDelay(10.3f, false);
    lagrange.SetDelay(10.3f, false);
    std::vector<float> e(x.size()), l(x.size());
    Blocks(x, e, 0, 40, [&](float* o, const float* i, unsigned long k) { economy.Process(o, i, k); });
    Blocks(x, l, 0, 40, [&](float* o, const float* i, unsigned long k) { lagrange.Process(o, i, k); });
    EXPECT_EQ(e, l);

    // Rule on while steady: nearest from the next block; switched off again: mode 2 at once.
    DelayEconomy steady(0.0f, Mode(2));
    // Immediate, so there is no ramp and the delay is steady from the first block on.
    steady.SetDelay(10.3f, true);
    std::vector<float> out(Block);
    steady.Process(out.data(), x.data(), Block);
    EXPECT_EQ(steady.GetCurrentMode(), 0);
    // Takes effect at once: the configured mode is back before any further Process call.
    steady.SwitchToNearestDelayValueWhenPossible(false);
    EXPECT_EQ(steady.GetCurrentMode(), 2);
    steady.Process(out.data(), x.data() + Block, Block);
    EXPECT_EQ(steady.GetCurrentMode(), 2);
    // Mode, rate and block size changes put the configured mode back.
    steady.SwitchToNearestDelayValueWhenPossible(true);
    steady.Process(out.data(), x.data(), Block);
    EXPECT_EQ(steady.GetCurrentMode(), 0);
    // Changing the block size alone resets the current mode to the configured 2, with no Process
    // call in between.
    steady.SetMaxBlockSize(64);
    EXPECT_EQ(steady.GetCurrentMode(), 2);
    steady.Process(out.data(), x.data(), Block);
    // The rate change also resets it; the Process call before it had switched back to nearest,
    // since the rule is on again.
    steady.SetSamplerate(48000.0f);
    EXPECT_EQ(steady.GetCurrentMode(), 2);
    // A new interpolation mode becomes both the configured and the current mode.
    steady.SetInterpolationMode(Mode(5));
    EXPECT_EQ(steady.GetCurrentMode(), 5);
    EXPECT_EQ(steady.GetConfiguredMode(), 5);
}

TEST(Economy, MultiTapHeads)
{
    // Four heads, so valid output indices are 0 to 3.
    MultiTapOutEconomy taps(4, 100.0f);
    // Descriptions count heads from 1; index 4 (one past the last head) and -1 both give the name
    // of the extra output.
    EXPECT_EQ(std::string(taps.GetOutputDescription(0).C_Str()), "tap out #1");
    EXPECT_EQ(std::string(taps.GetOutputDescription(2).C_Str()), "tap out #3");
    EXPECT_EQ(std::string(taps.GetOutputDescription(4).C_Str()), "dumpout");
    EXPECT_EQ(std::string(taps.GetOutputDescription(-1).C_Str()), "dumpout");

    taps.SetInterpolationMode(Mode(2));
    taps.SetInterpolationTime(10.0f);
    // Only head 0 gets an immediate delay; one block later it is steady.
    taps.SetDelay(0, 5.0f, true);
    // One output buffer per head; Process takes an array of their pointers.
    std::vector<std::vector<float>> out(4, std::vector<float>(Block));
    std::vector<float*> o;
    for (auto& c : out)
        o.push_back(c.data());
    const std::vector<float> x = Noise(Block, 3);
    taps.Process(o.data(), x.data(), Block);
    EXPECT_EQ(taps.GetHead(0).GetCurrentMode(), 0); // steady: nearest sample
    // Heads added now follow head 0's configured mode and time, not the nearest-sample mode.
    taps.SetNumDelays(6);
    EXPECT_EQ(taps.GetNumOutputs(), 6u);
    EXPECT_EQ(taps.GetHead(5).GetConfiguredMode(), 2);
    EXPECT_EQ(taps.GetHead(5).GetCurrentMode(), 2);
    EXPECT_EQ(taps.GetHead(5).GetInterpolationTime(), 10.0f);
    // Asking again for the same count leaves the existing heads and their configured mode
    // unchanged.
    taps.SetNumDelays(6);
    EXPECT_EQ(taps.GetHead(5).GetConfiguredMode(), 2);
    // Shrinking drops the extra heads and their outputs.
    taps.SetNumDelays(2);
    EXPECT_EQ(taps.GetNumOutputs(), 2u);

    taps.SetDelay(1, 20.0f, false);
    // GetDelays fills one value per head, reporting the target delay rather than the position
    // reached on the ramp.
    Vector<float> delays;
    taps.GetDelays(delays);
    ASSERT_EQ(delays.size(), 2u);
    EXPECT_NEAR(delays[1], 20.0f, 1e-4); // the target, while it still ramps
    EXPECT_NEAR(taps.GetDelay(0), 5.0f, 1e-4);
    // The switch applies to every head: both return to the configured mode 2 at once.
    taps.SwitchToNearestDelayValueWhenPossible(false);
    EXPECT_EQ(taps.GetHead(0).GetCurrentMode(), 2);
    EXPECT_EQ(taps.GetHead(1).GetCurrentMode(), 2);

    // A line whose delay was never set reports exactly 0.
    MultiDelayEconomy lines(2, 50.0f);
    lines.SetDelay(0, 20.0f, false);
    lines.GetDelays(delays);
    EXPECT_NEAR(delays[0], 20.0f, 1e-4);
    EXPECT_EQ(delays[1], 0.0f);
}

TEST(Economy, InactiveInputAndReconnection)
{
    MultiTapOutEconomy taps(2, 50.0f);
    // The driver calls the object's configuration and processing the way a host does, with
    // connection flags per inlet and outlet.
    velomdsp::testing::BlockDriver driver(taps);
    driver.Configure(44100.0f, 64, true);
    driver.Connect();
    // Delays given in milliseconds: 100 samples at 44100 Hz is about 2.2676 ms, the second head 30
    // samples.
    taps.SetDelay(0, 1000.0f * 100 / 44100.0f, true);
    taps.SetDelay(1, 1000.0f * 30 / 44100.0f, true);
    std::vector<double> noise(64, 0.4), zeros(64, 0.0);
    // Three blocks write 192 samples of 0.4, more than either head's delay.
    for (int b = 0; b < 3; ++b)
        driver.Perform({noise}, 64);
    const int position = taps.GetLine().GetWritePosition();
    // The single inlet is marked inactive while both outlets stay connected.
    driver.Connect({0}, {1, 1});
    driver.Perform({noise}, 64);
    // No sample is written while the inlet is inactive: the write position stays where it was.
    EXPECT_EQ(taps.GetLine().GetWritePosition(), position);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(driver.outputs[0][i], 0.0);
    driver.Connect();
    for (int b = 0; b < 4; ++b)
    {
        // Four zero blocks (256 samples) exceed both delays; the 0.4 samples written earlier must
        // not appear on either output.
        driver.Perform({zeros}, 64);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(driver.outputs[c][i], 0.0) << "no replay, block " << b;
    }

    MultiDelayEconomy lines(2, 50.0f);
    velomdsp::testing::BlockDriver d2(lines);
    d2.Configure(44100.0f, 64, true);
    d2.Connect();
    lines.SetDelay(0, 1000.0f * 100 / 44100.0f, true);
    // One active block advances the write position from 0 to 64.
    d2.Perform({noise, noise}, 64);
    d2.Connect({0, 1}, {1, 1});
    d2.Perform({noise, noise}, 64);
    EXPECT_EQ(lines.GetLine(0).GetLine().GetWritePosition(), 64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(d2.outputs[0][i], 0.0);
    d2.Connect();
    // Three zero blocks after reconnection cover the 100-sample delay; the earlier noise must not
    // reappear.
    for (int b = 0; b < 3; ++b)
    {
        d2.Perform({zeros, zeros}, 64);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(d2.outputs[0][i], 0.0) << "no replay, block " << b;
    }
}

} // namespace economy_test
