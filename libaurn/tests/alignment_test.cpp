// Speaker alignment: automatic delays and gains from distances, manual delays, clamps, the
// degenerate layout, processing order and descriptions.

#include <gtest/gtest.h>

#include <cmath>

#include "RoomTestSupport.h"
#include "engine/AurnSpeakersAlignment.h"

namespace alignment_test
{

using namespace roomtest;

namespace
{

// Copies the points in list order into a fixed-size array, so the tests can write a layout inline
// as Cartesian triples.
velomdsp::CartesianArray Layout(std::initializer_list<velomdsp::CartesianVector> points)
{
    velomdsp::CartesianArray a(points.size());
    unsigned long i = 0;
    for (const auto& p : points)
        a[i++] = p;
    return a;
}

TEST(Alignment, AutomaticFromDistances)
{
    Aurn::SpeakersAlignment a(2);
    // Speaker 0 is 1 m from the listener and speaker 1 is 2 m away. Automatic alignment delays the
    // nearer speaker by the 1 m difference, about 2.914 ms at roughly 343.2 m/s. It scales its
    // gain by the distance ratio 1/2, and the farthest speaker is left at unit gain and no delay.
    a.SetSpeakerPositions(Layout({{0.0f, 1.0f, 0.0f}, {0.0f, -2.0f, 0.0f}}));
    ASSERT_TRUE(a.IsAutomatic());
    EXPECT_NEAR(a.GetDelays()[0], 2.9137528f, 1e-5f);
    EXPECT_FLOAT_EQ(a.GetDelays()[1], 0.0f);
    EXPECT_FLOAT_EQ(a.GetGains()[0], 0.5f);
    EXPECT_FLOAT_EQ(a.GetGains()[1], 1.0f);

    // The near speaker plays later and softer.
    a.Configure(44100.0f, 512, true);
    // Both channels get a unit impulse at frame 0, so each output peak shows that channel's delay
    // and gain directly.
    Signals in = Zeros(2, 1000);
    in[0][0] = 1.0f;
    in[1][0] = 1.0f;
    const Signals y = RunBlocks(a, in, 2, 512);
    EXPECT_EQ(PeakIndex(y[0]), 128u); // 2.9137528 ms at 44.1 kHz
    EXPECT_FLOAT_EQ(y[0][128], 0.5f);
    EXPECT_EQ(PeakIndex(y[1]), 0u);
    EXPECT_FLOAT_EQ(y[1][0], 1.0f);
}

TEST(Alignment, EverySpeakerAtTheListenerGivesUnitGainsAndNoDelay)
{
    Aurn::SpeakersAlignment a(3);
    // With every distance zero there is no farthest speaker to align to, and the expected result
    // is unit gains and zero delays rather than a division fault.
    a.SetSpeakerPositions(Layout({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(a.GetGains()[i], 1.0f);
        EXPECT_EQ(a.GetDelays()[i], 0.0f);
    }
}

TEST(Alignment, ManualDelaysAreAppliedAtOnceAndClamped)
{
    Aurn::SpeakersAlignment a(2);
    // Manual mode has to be set before the delays are written; in automatic mode the distances
    // would supply them.
    a.UseAutomaticDelaysAndGains(false);
    a.Configure(48000.0f, 64, true);
    const float maximum = a.GetMaxDelay();
    EXPECT_NEAR(maximum, 30.0f + 185.7596f + 5.0f, 0.01f);

    // A negative delay is raised to zero.
    a.SetDelay(0, -3.0f);
    EXPECT_EQ(a.GetDelays()[0], 0.0f);
    a.SetDelay(1, 50.0f); // above the 30 ms the lines are made for
    EXPECT_FLOAT_EQ(a.GetDelays()[1], 50.0f);
    a.SetDelay(5, 10.0f); // out of range: ignored
    Signals in = Zeros(2, 4000);
    in[1][0] = 1.0f;
    const Signals y = RunBlocks(a, in, 2, 64);
    // 50 ms at 48 kHz is 2400 frames, so the impulse must come out exactly there.
    EXPECT_EQ(PeakIndex(y[1]), 2400u);
    EXPECT_FLOAT_EQ(y[1][2400], 1.0f) << "applied at once, no interpolation";

    // A request past the line's length is held at the maximum reported after Configure, and
    // clamping does not change that maximum.
    a.SetDelay(1, 300.0f);
    EXPECT_NEAR(a.GetDelays()[1], maximum, 0.01f);
    EXPECT_EQ(a.GetMaxDelay(), maximum);
}

TEST(Alignment, Descriptions)
{
    Aurn::SpeakersAlignment a(2);
    // Out-of-range inputs get an empty description, while out-of-range outputs are named
    // "dumpout".
    EXPECT_STREQ(a.GetInputDescription(1).C_Str(), "speaker #2");
    EXPECT_STREQ(a.GetInputDescription(2).C_Str(), "");
    EXPECT_STREQ(a.GetOutputDescription(0).C_Str(), "speaker #1");
    EXPECT_STREQ(a.GetOutputDescription(2).C_Str(), "dumpout");
}

} // namespace

} // namespace alignment_test
