// Connection state and silence detection of a block's inlets and outlets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "dsp/VelomDspMaxMspAutoMute.h"

namespace automute_test
{

using namespace velomdsp;

namespace
{
// Captures the text PrintDspStatus writes, so a test can compare the whole report as one string.
std::string status(const MaxMspAutoMute& m)
{
    std::ostringstream s;
    m.PrintDspStatus(s);
    return s.str();
}

TEST(AutoMute, FreshStateIsFullyConnectedAndOff)
{
    MaxMspAutoMute m(2, 2);
    EXPECT_TRUE(m.IsChannelConnected(1));
    EXPECT_TRUE(m.AreAllInletsAndOutletConnected());
    EXPECT_TRUE(m.AtLeastOneInletActive());
    // With no threshold set, the frame limit is the 20 second default at 44100 frames per second
    // (20 × 44100 = 882000), and the report shows detection as disabled.
    EXPECT_EQ(m.GetThresholdFrames(), 882000u);
    EXPECT_EQ(status(m), "numinputs connected  : 2 / 2\nauto-mute is disabled\nnumoutputs connected : 2 / 2\n");
    EXPECT_EQ(MaxMspAutoMute::MaxThreshold, 500.0f);
    EXPECT_EQ(MaxMspAutoMute::DefaultThreshold, 20.0f);
}

TEST(AutoMute, ThresholdIsClampedOrSwitchesOff)
{
    struct Case
    {
        float seconds;
        bool on;
        float stored;
    };
    // Values below 1 second are raised to 1 and values above MaxThreshold lowered to 500. Zero,
    // negative and NaN seconds turn detection off and leave the stored 20 second default
    // unchanged.
    for (const Case& c : {Case{0.5f, true, 1.0f}, Case{1000.0f, true, 500.0f}, Case{3.0f, true, 3.0f},
                          Case{0.0f, false, 20.0f}, Case{-3.0f, false, 20.0f},
                          Case{std::numeric_limits<float>::quiet_NaN(), false, 20.0f}})
    {
        MaxMspAutoMute m(1, 1);
        m.SetThreshold(c.seconds);
        EXPECT_EQ(m.IsEnabled(), c.on) << c.seconds;
        EXPECT_EQ(m.GetThreshold(), c.stored) << c.seconds;
        if (!c.on)
        {
            EXPECT_NE(status(m).find("auto-mute is disabled"), std::string::npos);
        }
    }
}

TEST(AutoMute, SilentInputTurnsInactiveOnThe690thBlock)
{
    MaxMspAutoMute m(2, 1);
    m.SetThreshold(1.0f);
    std::vector<float> zeros(64, 0.0f), nans(64, std::numeric_limits<float>::quiet_NaN()), sound(64, 0.0f);
    // A single tiny nonzero sample in each block is enough to keep inlet 1 active.
    sound[17] = -1e-20f;
    const float* in[] = {zeros.data(), sound.data()};
    // At 1 second and 44100 frames per second the limit is 44100 frames. 689 blocks of 64 give
    // 44096 frames, still 4 short, so inlet 0 stays active until the 690th block.
    for (int b = 1; b <= 689; ++b)
    {
        in[0] = b % 2 ? zeros.data() : nans.data(); // not-a-number samples count as silence
        m.Process(in, 64);
    }
    EXPECT_TRUE(m.IsInletActive(0));
    EXPECT_EQ(m.GetSilentFrames(0), 44096u);
    m.Process(in, 64);
    EXPECT_FALSE(m.IsInletActive(0));
    // The 690th block brings the total to 44160 frames, but the reported count stops at the 44100
    // frame limit.
    EXPECT_EQ(m.GetSilentFrames(0), 44100u);
    EXPECT_TRUE(m.IsInletActive(1));
    // With detection on, the report adds the active count, the threshold in seconds and an
    // inactivity period, which reads 0 msec while inlet 1 keeps receiving sound.
    EXPECT_EQ(status(m), "numinputs connected  : 2 / 2\n"
                         "numinputs active     : 1 / 2\n"
                         "auto-mute threshold  : 1 sec\n"
                         "inactivity period   >= 0 msec\n"
                         "numoutputs connected : 1 / 1\n");
    // Zero frames examine nothing but still compare with the threshold.
    m.Process(in, 0);
    // The count still equals the limit after the empty block, so inlet 0 remains inactive.
    EXPECT_FALSE(m.IsInletActive(0));
    in[0] = sound.data();
    m.Process(in, 64);
    EXPECT_TRUE(m.IsInletActive(0));
    // One block containing sound sets the silent count back to 0 and makes the inlet active again.
    EXPECT_EQ(m.GetSilentFrames(0), 0u);

    // Switching off and on keeps the counts.
    in[0] = zeros.data();
    m.Process(in, 64);
    m.EnableAutoMute(false);
    m.EnableAutoMute(true);
    EXPECT_EQ(m.GetSilentFrames(0), 64u);
}

TEST(AutoMute, ConnectionsDecideActivityWhenOff)
{
    MaxMspAutoMute m(3, 2);
    const short counts[] = {2, 0, 1, 0, 3};
    // The five counts are read as three inlets followed by two outlets: inlets 2, 0 and 1, then
    // outlets 0 and 3.
    m.SetInletsAndOutletsStatus(counts);
    std::vector<float> zeros(8, 0.0f);
    const float* in[] = {zeros.data(), zeros.data(), zeros.data()};
    m.Process(in, 8);
    // While detection is off, an inlet's activity is its connection count. Inlet 0 reports 2 and
    // the unconnected inlet 1 is inactive, whatever samples they carry.
    EXPECT_EQ(m.GetInletActivity(0), 2);
    EXPECT_FALSE(m.IsInletActive(1));
    EXPECT_TRUE(m.IsInletActive(2));
    EXPECT_EQ(m.GetNumInletsConnected(), 2u);
    EXPECT_FALSE(m.AreAllInletsConnected());
    // Reads false even though inlet 0 has two connections.
    EXPECT_FALSE(m.IsChannelConnected(0));
    EXPECT_TRUE(m.AtLeastOneOutletConnected());

    // With detection on an unconnected inlet is inactive and its count stays.
    m.SetThreshold(5.0f);
    m.Process(in, 8);
    EXPECT_FALSE(m.IsInletActive(1));
    // Zeros were fed to inlet 1, yet its silent count stays at 0.
    EXPECT_EQ(m.GetSilentFrames(1), 0u);

    // The current count keeps the host's report; another count reconnects everything.
    m.SetNumInputs(3);
    EXPECT_FALSE(m.IsInletConnected(1));
    m.SetNumInputs(4);
    // Changing the input count marks every inlet connected again, which discards the earlier
    // report for inlet 1.
    EXPECT_TRUE(m.IsInletConnected(1));
    EXPECT_TRUE(m.AreAllInletsConnected());
}

TEST(AutoMute, NewRateRestartsCountsAndRescalesTheThreshold)
{
    MaxMspAutoMute m(1, 1);
    m.SetThreshold(1.0f);
    std::vector<float> zeros(44100, 0.0f);
    const float* in[] = {zeros.data()};
    m.Process(in, 44100);
    EXPECT_FALSE(m.IsInletActive(0));
    // Setting the rate already in use leaves the counts and activity untouched.
    m.SetSamplerate(44100.0f);
    EXPECT_FALSE(m.IsInletActive(0));
    m.SetSamplerate(48000.0f);
    EXPECT_TRUE(m.IsInletActive(0));
    EXPECT_EQ(m.GetSilentFrames(0), 0u);
    // A new rate clears every silent count and rebuilds the limit from the seconds: 1 s × 48000 =
    // 48000 frames.
    EXPECT_EQ(m.GetThresholdFrames(), 48000u);
    std::ostringstream s;
    m.Process(in, 24000);
    // 24000 silent frames at 48000 frames per second are reported as 500 msec.
    EXPECT_NE(status(m).find("inactivity period   >= 500 msec"), std::string::npos) << status(m);
}
} // namespace

} // namespace automute_test
