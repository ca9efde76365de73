// Parameter ramps of one value and of lists of values.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "utils/VelomDspRamp.h"

namespace ramp_test
{

using namespace velomdsp;

namespace
{
TEST(Ramp, StartsSteadyAndCountsThirtyMilliseconds)
{
    Ramp r;
    EXPECT_FALSE(r.IsRamping());
    EXPECT_EQ(r.samplerate.load(), 44100.0f);
    EXPECT_EQ(r.timeConstant.load(), 30.0f);
    r.SetValue(1.0f, false);
    EXPECT_TRUE(r.IsRamping());
    EXPECT_EQ(r.totalSamples.load(), 1323u);
    EXPECT_EQ(r.remainingSamples.load(), 1323u);
    EXPECT_EQ(r.increment.load(), 1.0f / 1323.0f);
    EXPECT_EQ(r.startValue.load(), 0.0f);
    EXPECT_EQ(r.currentValue.load(), 0.0f);
}

TEST(Ramp, JumpsInsteadOfRamping)
{
    // Includes times that count 0 samples and negative times: those set the value at once too.
    const std::vector<std::pair<const char*, std::function<void(Ramp&)>>> cases = {
        {"immediate", [](Ramp& r) { r.SetValue(0.7f, true); }},
        {"time constant 0", [](Ramp& r) { r.SetTimeConstant(0); r.SetValue(0.7f, false); }},
        {"start over 0 ms", [](Ramp& r) { r.Start(0.7f, 0); }},
        {"below half a sample", [](Ramp& r) { r.Start(0.7f, 0.01f); }},
        {"negative time", [](Ramp& r) { r.Start(0.7f, -5.0f); }},
        {"negative time constant", [](Ramp& r) { r.SetTimeConstant(-1.0f); r.SetValue(0.7f, false); }},
    };
    for (const auto& [name, set] : cases)
    {
        Ramp r;
        r.SetValue(0.2f, false); // a ramp in progress is replaced
        set(r);
        EXPECT_FALSE(r.IsRamping()) << name;
        EXPECT_EQ(r.currentValue.load(), 0.7f) << name;
        EXPECT_EQ(r.startValue.load(), 0.7f) << name;
        EXPECT_EQ(r.targetValue.load(), 0.7f) << name;
        std::vector<float> v(8, -1.0f);
        r.Process(v.data(), 8);
        EXPECT_EQ(v, std::vector<float>(8, 0.7f)) << name;
    }
}

TEST(Ramp, BlocksContinueWithoutRepeatingAndEndOnTheTarget)
{
    Ramp r;
    r.SetValue(1.0f, false);
    const float inc = 1.0f / 1323.0f;
    std::vector<float> v(64);
    r.Process(v.data(), 64);
    EXPECT_EQ(v[0], inc);
    EXPECT_EQ(v[10], 11.0f * inc);
    EXPECT_EQ(v[63], 64.0f * inc);
    r.Process(v.data(), 64);
    EXPECT_EQ(v[0], 65.0f * inc); // the next sample of the ramp, not the last one again

    // Run to 43 samples before the end, then a block of 64 ends the ramp inside it.
    for (int b = 2; b < 20; ++b)
        r.Process(v.data(), 64);
    EXPECT_EQ(r.remainingSamples.load(), 43u);
    const float c = r.currentValue.load();
    r.Process(v.data(), 64);
    EXPECT_NEAR(v[0], c + inc, 1e-7);
    EXPECT_NEAR(v[41], c + 42.0f * inc, 1e-6);
    for (int i = 42; i < 64; ++i)
        ASSERT_EQ(v[i], 1.0f) << i;
    EXPECT_FALSE(r.IsRamping());
    EXPECT_EQ(r.currentValue.load(), 1.0f);

    // One remaining sample: the single ramping output is current + increment.
    Ramp one;
    one.Start(2.0f, 1000.0f / 44100.0f);
    EXPECT_EQ(one.totalSamples.load(), 1u);
    float x[3];
    one.Process(x, 3);
    EXPECT_EQ(x[0], 2.0f);
    EXPECT_EQ(x[2], 2.0f);

    // Zero samples write and change nothing.
    one.SetValue(5.0f, false);
    one.Process(nullptr, 0);
    EXPECT_EQ(one.remainingSamples.load(), one.totalSamples.load());
}

/// The same ramps, one after another, read in blocks of one length.
std::vector<float> RampInBlocks(unsigned long block)
{
    // Two ramps at 48000 Hz: up over 100 ms, retargeted down over 20 ms at sample 3584 (a
    // multiple of 7, 64 and 512, so every cut sees it between the same two samples), then
    // steady.
    Ramp r;
    r.SetSamplerate(48000.0f);
    r.Start(0.75f, 100.0f);
    const unsigned long length = 3584 * 3;
    std::vector<float> v(length);
    for (unsigned long at = 0; at < length; at += block)
    {
        if (at == 3584)
            r.Start(-0.5f, 20.0f);
        r.Process(v.data() + at, std::min(block, length - at));
    }
    return v;
}

TEST(Ramp, TheSameRampHoweverTheBlocksAreCut)
{
    const std::vector<float> reference = RampInBlocks(512);
    // The ramp itself: up by 0.75 / 4800 per sample from 0, then down to -0.5 over 960 samples.
    EXPECT_NEAR(reference[0], 0.75f / 4800.0f, 1e-7);
    EXPECT_NEAR(reference[3583], 3584.0f * 0.75f / 4800.0f, 1e-6);
    EXPECT_LT(reference[3584], reference[3583]);
    EXPECT_EQ(reference[3584 + 959], -0.5f);
    EXPECT_EQ(reference.back(), -0.5f);
    for (unsigned long block : {7ul, 64ul, 1ul})
    {
        const std::vector<float> v = RampInBlocks(block);
        for (unsigned long i = 0; i < v.size(); ++i)
            ASSERT_NEAR(v[i], reference[i], 1e-6f) << "blocks of " << block << ", sample " << i;
    }
}

TEST(Ramp, NewRateRescalesAndRestartsFromWhereItStands)
{
    Ramp r;
    r.SetValue(1.0f, false);
    std::vector<float> v(2000);
    r.Process(v.data(), 2000);
    EXPECT_FALSE(r.IsRamping());
    r.SetSamplerate(44100.0f);
    EXPECT_FALSE(r.IsRamping());
    r.SetSamplerate(48000.0f);
    EXPECT_TRUE(r.IsRamping());
    EXPECT_EQ(r.remainingSamples.load(), 1440u);
    EXPECT_EQ(r.totalSamples.load(), 1440u);
    EXPECT_EQ(r.increment.load(), 0.0f);
    // A finished ramp restarted by a rate change starts from its present value.
    EXPECT_EQ(r.startValue.load(), 1.0f);
    float a = 0, e = 0;
    r.AdvanceBlock(64, a, e);
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(e, 1.0f);

    // A ramp in progress keeps its point in time: 661 samples left at 44100 Hz are 719 at 48000.
    Ramp m;
    m.SetValue(1.0f, false);
    m.Process(v.data(), 1323 - 661);
    m.SetSamplerate(48000.0f);
    EXPECT_EQ(m.remainingSamples.load(), 719u);
    EXPECT_EQ(m.increment.load(), (1.0f - m.currentValue.load()) / 719.0f);

    // A ramp only ever set at once stays steady.
    Ramp s;
    s.SetValue(3.0f, true);
    s.SetSamplerate(96000.0f);
    EXPECT_FALSE(s.IsRamping());
}

TEST(MultiRamp, RampsEveryValueTogether)
{
    MultiRamp m(3);
    EXPECT_EQ(m.GetNumRamps(), 3u);
    const float targets[] = {1.0f, -2.0f, 0.5f};
    m.SetValues(targets, false);
    EXPECT_EQ(m.totalSamples.load(), 1323u);
    const float r = 1.0f / 1323.0f;
    EXPECT_EQ(m.increments[1], -2.0f * r);
    const float* v = m.GetValues(0);
    EXPECT_EQ(v[0], 0.0f);
    v = m.GetValues(1);
    EXPECT_EQ(v[1], -2.0f * r);
    v = m.GetValues(100);
    EXPECT_EQ(v[1], -2.0f * r + (-2.0f * r) * 100.0f);
    v = m.GetValues(5000);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], -2.0f);
    EXPECT_EQ(m.GetValue(2), 0.5f);
    EXPECT_FALSE(m.IsRamping());

    // Times that count no sample set the values at once.
    const float back[] = {0.0f, 0.0f, 0.0f};
    m.Start(back, 0.001f);
    EXPECT_FALSE(m.IsRamping());
    EXPECT_EQ(m.GetValue(1), 0.0f);
    m.Start(targets, -1.0f);
    EXPECT_EQ(m.GetValue(1), -2.0f);

    m.SetNumRamps(3);
    EXPECT_EQ(m.GetValue(0), 1.0f);
    m.SetNumRamps(5);
    EXPECT_EQ(m.GetValue(0), 1.0f);
    EXPECT_EQ(m.GetValue(4), 0.0f);
    EXPECT_EQ(m.increments[4], 0.0f);
}

TEST(MultiRamp, NewRateRestartsFinishedRampsFromTheirValues)
{
    MultiRamp m(2);
    const float targets[] = {1.0f, 2.0f};
    m.SetValues(targets, false);
    m.Advance(2000);
    m.SetSamplerate(48000.0f);
    EXPECT_EQ(m.remainingSamples.load(), 1440u);
    EXPECT_EQ(m.increments[0], 0.0f);
    EXPECT_EQ(m.startValues[1], 2.0f);
    m.Advance(10);
    EXPECT_EQ(m.GetValue(1), 2.0f);
}
} // namespace

} // namespace ramp_test
