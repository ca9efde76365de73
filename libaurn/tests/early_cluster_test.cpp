// Early reflections and the cluster: taps at the generated delays, the stereo mapping, the
// cluster's energy and per-channel delays, clamped delays, descriptions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "RoomTestSupport.h"
#include "room/AurnCluster.h"
#include "room/AurnEarly.h"

namespace early_cluster_test
{

using namespace roomtest;

namespace
{

// Copies into std::string so that EXPECT_EQ compares contents rather than pointers.
std::string Text(const velomdsp::String& s)
{
    return s.C_Str();
}

unsigned long Samples(float ms, float rate)
{
    // Converts ms to samples, rounded to the nearest: 22.22 ms at 44100 Hz is 979.902, which gives
    // 980.
    return static_cast<unsigned long>(std::nearbyint(ms * 0.001f * rate));
}

TEST(Early, ImpulseGivesTapsAtTheGeneratedDelays)
{
    for (float rate : {44100.0f, 48000.0f})
    {
        // One input and eight taps. The delays match the eight-delay 22.22 to 39.71 ms set of the
        // generator test, and the length is the last minus the first, 17.49 ms.
        Aurn::Early early(8, 1, rate);
        velomdsp::Vector<float> ms;
        early.GetDelays(ms);
        const float expected[8] = {22.22f, 25.30f, 26.64f, 28.91f, 32.27f, 34.41f, 36.78f, 39.71f};
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(ms[i], expected[i], 0.005f);
        EXPECT_NEAR(early.GetLength(), 39.71f - 22.22f, 1e-3f);

        // 4000 samples cover the longest tap, 39.71 ms, which is 1906 samples at 48000 Hz.
        Signal impulse(4000, 0.0f);
        impulse[0] = 1.0f;
        const Signals y = RunBlocks(early, {impulse}, 8, 512);
        for (int i = 0; i < 8; ++i)
        {
            // Each output is a single copy of the impulse: its peak sits at the tap's rounded
            // delay, its height is 1 and its total energy is 1.
            EXPECT_EQ(PeakIndex(y[i]), Samples(ms[i], rate)) << "tap " << i;
            EXPECT_FLOAT_EQ(y[i][PeakIndex(y[i])], 1.0f);
            EXPECT_DOUBLE_EQ(Energy({y[i]}), 1.0);
        }
    }
}

TEST(Early, StereoTapsAlternateBetweenTheInputs)
{
    Aurn::Early early(8, 2, 44100.0f);
    Signal left(3000, 0.0f), right(3000, 0.0f);
    // The inputs have opposite signs, so the sign of each tap's peak shows which input fed it:
    // even taps come from the left and odd taps from the right.
    left[0] = 1.0f;
    right[0] = -1.0f;
    const Signals y = RunBlocks(early, {left, right}, 8, 256);
    velomdsp::Vector<float> ms;
    early.GetDelays(ms);
    for (int i = 0; i < 8; ++i)
    {
        const unsigned long at = PeakIndex(y[i]);
        EXPECT_EQ(at, Samples(ms[i], 44100.0f)) << i;
        EXPECT_FLOAT_EQ(y[i][at], i % 2 == 0 ? 1.0f : -1.0f) << "output " << i;
    }
}

TEST(Early, DelaysBeyondTheLineAreClampedWithoutGrowth)
{
    Aurn::Early early(4, 1, 48000.0f);
    const float maximum = early.GetMaxDelay();
    // The maximum is 110 + 185.7596 + 5 = 300.7596 ms. Setting 600 clamps to it, and -4 clamps to
    // 0.
    EXPECT_NEAR(maximum, 110.0f + 185.7596f + 5.0f, 0.01f);
    velomdsp::Vector<float> ms(4);
    ms[0] = 600.0f;
    ms[1] = 10.0f;
    ms[2] = 20.0f;
    ms[3] = -4.0f;
    early.SetDelays(ms, false);
    velomdsp::Vector<float> got;
    early.GetDelays(got);
    EXPECT_NEAR(got[0], maximum, 0.01f);
    EXPECT_FLOAT_EQ(got[1], 10.0f);
    EXPECT_FLOAT_EQ(got[3], 0.0f);
    // Passing false to SetDelays clamps the delays without enlarging the lines, so the maximum
    // stays the same.
    EXPECT_EQ(early.GetMaxDelay(), maximum);
}

TEST(Early, Descriptions)
{
    // A stereo stage labels its two inputs left and right. Taps count from 1, and the index equal
    // to the tap count is "dumpout".
    Aurn::Early mono(4, 1, 44100.0f), stereo(4, 2, 44100.0f);
    EXPECT_EQ(Text(mono.GetInputDescription(0)), "input #1");
    EXPECT_EQ(Text(mono.GetInputDescription(1)), "");
    EXPECT_EQ(Text(stereo.GetInputDescription(0)), "input (left) #1");
    EXPECT_EQ(Text(stereo.GetInputDescription(1)), "input (right) #2");
    EXPECT_EQ(Text(mono.GetOutputDescription(3)), "tap #4");
    EXPECT_EQ(Text(mono.GetOutputDescription(4)), "dumpout");
}

TEST(Cluster, InitialDelaysAreEvenlySpaced)
{
    Aurn::Cluster two(2, 44100.0f);
    velomdsp::Vector<float> ms;
    two.GetDelays(ms);
    // Initial delays run evenly from 20 to 80 ms: 20 + i·60/(n−1). With 8 lines the step is 8.571
    // ms.
    EXPECT_FLOAT_EQ(ms[0], 20.0f);
    EXPECT_FLOAT_EQ(ms[1], 80.0f);
    Aurn::Cluster eight(8, 44100.0f);
    eight.GetDelays(ms);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(ms[i], 20.0f + i * 60.0f / 7.0f, 1e-3f);
    EXPECT_NEAR(ms[1], 28.571f, 1e-3f);
    EXPECT_NEAR(ms[2], 37.143f, 1e-3f);
}

// A unit impulse on any single input must leave total output energy 1, so the cluster
// redistributes energy without gain or loss. Each output that sounds does so only at its own
// line's delay, whichever input fed it.
TEST(Cluster, KeepsEnergyAndDelaysChannelByItsLine)
{
    for (unsigned x : {3u, 8u, 12u})
    {
        Aurn::Cluster cluster(x, 48000.0f);
        velomdsp::Vector<float> ms;
        cluster.GetDelays(ms);
        for (unsigned c = 0; c < x; ++c)
        {
            // Clearing between inputs keeps the previous impulse's delayed samples from adding to
            // this run.
            cluster.Clear();
            Signals in = Zeros(x, 6000);
            in[c][0] = 1.0f;
            const Signals y = RunBlocks(cluster, in, x, 512);
            EXPECT_NEAR(Energy(y), 1.0, 1e-5) << "x " << x << ", input " << c;
            for (unsigned i = 0; i < x; ++i)
            {
                // Output i holds one nonzero sample, at line i's delay.
                const unsigned long at = PeakIndex(y[i]);
                // Some outputs may stay silent for a given input, and those have no peak position
                // to check.
                if (y[i][at] != 0.0f)
                {
                    EXPECT_EQ(at, Samples(ms[i], 48000.0f)) << "x " << x << ", output " << i;
                }
            }
        }
    }
}

TEST(Cluster, DelaysBeyondTheLineAreClampedWithoutGrowth)
{
    Aurn::Cluster cluster(4, 48000.0f);
    const float maximum = cluster.GetMaxDelay();
    // The cluster's maximum is 300 + 185.7596 + 5 = 490.7596 ms, and every 600 ms delay clamps to
    // it.
    EXPECT_NEAR(maximum, 300.0f + 185.7596f + 5.0f, 0.01f);
    velomdsp::Vector<float> ms(4);
    std::fill(ms.begin(), ms.end(), 600.0f);
    cluster.SetDelays(ms, false);
    velomdsp::Vector<float> got;
    cluster.GetDelays(got);
    for (float d : got)
        EXPECT_NEAR(d, maximum, 0.01f);
    EXPECT_EQ(cluster.GetMaxDelay(), maximum);
}

// A delay beyond what the stage's lines held at first, set while audio runs, grows them and keeps
// what they held: an impulse that entered before the change comes out at the new delay.
TEST(EarlyAndCluster, ALongerDelayOnARunningStageKeepsWhatTheLinesHeld)
{
    const float rate = 48000.0f;
    // 200 ms at 48000 Hz is 9600 samples.
    const unsigned long at = Samples(200.0f, rate); // beyond the 110 ms and 80 ms held at first
    velomdsp::Vector<float> ms(4);
    std::fill(ms.begin(), ms.end(), 200.0f);
    Aurn::Early early(4, 1, rate);
    Aurn::Cluster cluster(4, rate);
    for (velomdsp::SignalProcessing* stage : {static_cast<velomdsp::SignalProcessing*>(&early),
                                              static_cast<velomdsp::SignalProcessing*>(&cluster)})
    {
        // Early takes one input and the cluster takes one per line (four here). The impulse goes
        // in on input 0 either way.
        const unsigned inputs = stage == &early ? 1 : 4;
        Signals in = Zeros(inputs, 1024);
        in[0][0] = 1.0f;
        // The first 1024 samples carry the impulse into the lines, then all delays become 200 ms
        // with growth allowed while the stage keeps running.
        RunBlocks(*stage, in, 4, 512);
        if (stage == &early)
            early.SetDelays(ms, true);
        else
            cluster.SetDelays(ms, true);
        const Signals after = RunBlocks(*stage, Zeros(inputs, 2 * at), 4, 512);
        for (unsigned i = 0; i < 4; ++i)
        {
            const unsigned long peak = PeakIndex(after[i]);
            if (after[i][peak] != 0.0f)
            {
                // The second run starts 1024 samples after the impulse entered, so a peak at index
                // 9600 − 1024 means the delay is measured from when the impulse entered.
                EXPECT_EQ(peak + 1024, at) << (stage == &early ? "early" : "cluster") << " output " << i;
            }
        }
        // Early's four taps each repeat the unit impulse, giving energy 4, while the cluster
        // spreads one impulse's energy, giving 1.
        EXPECT_NEAR(Energy(after), stage == &early ? 4.0 : 1.0, 1e-5) << "the impulse plays once more, whole";
    }
}

TEST(Cluster, Descriptions)
{
    Aurn::Cluster cluster(4, 44100.0f);
    // Inputs and outputs are labelled as taps counted from 1. An input index past the end is
    // empty, and the output index equal to the count is "dumpout".
    EXPECT_EQ(Text(cluster.GetInputDescription(0)), "in tap #1");
    EXPECT_EQ(Text(cluster.GetInputDescription(4)), "");
    EXPECT_EQ(Text(cluster.GetOutputDescription(3)), "out tap #4");
    EXPECT_EQ(Text(cluster.GetOutputDescription(4)), "dumpout");
}

} // namespace

} // namespace early_cluster_test
