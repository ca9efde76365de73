// The source stage: air absorption against a double-shelving filter set by its formula, the
// Doppler delay's trajectory, its clamps, clears and rate changes, and the switches.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "RoomTestSupport.h"
#include "dsp/VelomDspHLShelf.h"
#include "room/AurnAirAbsorption.h"
#include "room/AurnDopplerEffect.h"
#include "room/AurnSmoother.h"
#include "room/AurnSource.h"
#include "utils/VelomDspRamp.h"

namespace source_stage_test
{

using namespace roomtest;

namespace
{

// Fills n samples with uniform noise in [-1, 1) from a Mersenne Twister seeded with seed, so equal
// seeds give equal signals, which the bit-for-bit comparisons below rely on.
Signal Noise(unsigned long n, unsigned seed)
{
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Signal s(n);
    for (float& x : s)
        x = u(g);
    return s;
}

// Air absorption --------------------------------------------------------------------------------

struct AirCase
{
    float rate;
    float distance;
    float rolloff;   // asked for
    float effective; // the roll-off the formula uses
    // Gain in dB the high shelf must get: -2e-9 × f² × distance, with the distance capped at 100
    // m; for f = 10000 Hz and 10 m that is -2 dB.
    float expectedHighDb;
};

// Parameterised fixture: each AirCase listed in the instantiation below runs the test once.
class AirAbsorptionCases : public ::testing::TestWithParam<AirCase>
{
};

// Checks the derived parameters against the formula, then that two calls of 1000 and 2000 samples
// give, bit for bit, what one HLShelf section set straight from those parameters gives over all
// 3000, so a split block changes nothing.
TEST_P(AirAbsorptionCases, FiltersLikeTheShelfOfItsFormula)
{
    const AirCase c = GetParam();
    Aurn::AirAbsorption air(2);
    air.SetSamplerate(c.rate);
    air.SetRolloffFrequency(c.rolloff);
    air.SetDistance(c.distance);
    // A negative distance is stored as its magnitude.
    EXPECT_FLOAT_EQ(air.GetDistance(), std::fabs(c.distance));

    velomdsp::HLShelf::Parameters p;
    air.GetParameters(p);
    EXPECT_NEAR(p.high, c.expectedHighDb, 1e-3);
    // The mid shelf gets a thousandth of the high gain: -2 dB high gives -0.002 dB mid.
    EXPECT_NEAR(p.mid, c.expectedHighDb * 0.001f, 1e-6);
    EXPECT_NEAR(p.highFreq, c.effective, 0.02f);

    // The reference: the section set directly by the formula.
    velomdsp::HLShelf reference;
    reference.SetSamplerate(c.rate);
    // The reference uses the absorption's own highFreq rather than c.effective, so it can differ
    // only in how the section is set and not within the 0.02 Hz tolerance above.
    const float f = p.highFreq;
    const float H = -2.0000002e-9f * f * f * std::min(std::fabs(c.distance), 100.0f);
    // Low gain 0, low corner f / sqrt(1000): for f = 10000 Hz about 316 Hz.
    reference.SetParameters(0.0f, 0.0f, H * 0.001f, H, f / std::sqrt(1000.0f), f);

    const Signal x = Noise(3000, 5);
    Signal y(x.size()), r(x.size());
    air.Process(y.data(), x.data(), 1000);
    air.Process(y.data() + 1000, x.data() + 1000, 2000);
    reference.Process(r.data(), x.data(), x.size());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(y[i], r[i]) << "sample " << i;
}

// 10 m and -10 m both give -2 dB; 100 m and 250 m both give -20 dB through the cap; 20000 Hz asked
// at 44100 Hz is clamped to 44100 / sqrt(10) ≈ 13945.6 Hz and 40000 Hz at 96000 Hz to 30357.85 Hz;
// a zero roll-off gives zero gain.
INSTANTIATE_TEST_SUITE_P(
    Distances, AirAbsorptionCases,
    ::testing::Values(AirCase{44100.0f, 10.0f, 10000.0f, 10000.0f, -2.0f},   // 0.2 dB per metre
                      AirCase{44100.0f, -10.0f, 10000.0f, 10000.0f, -2.0f},  // magnitude
                      AirCase{44100.0f, 100.0f, 10000.0f, 10000.0f, -20.0f}, // the cap
                      AirCase{44100.0f, 250.0f, 10000.0f, 10000.0f, -20.0f},
                      AirCase{44100.0f, 50.0f, 20000.0f, 13945.645f, -2.0000002e-9f * 13945.645f * 13945.645f * 50.0f},
                      AirCase{96000.0f, 50.0f, 40000.0f, 30357.85f, -2.0000002e-9f * 30357.85f * 30357.85f * 50.0f},
                      AirCase{48000.0f, 30.0f, 0.0f, 0.0f, 0.0f}));

// With a zero roll-off the output must equal the input bit for bit, even at 80 m.
TEST(AirAbsorption, ZeroRolloffIsIdentity)
{
    Aurn::AirAbsorption air(2);
    air.SetRolloffFrequency(0.0f);
    air.SetDistance(80.0f);
    const Signal x = Noise(512, 9);
    Signal y(x.size());
    air.Process(y.data(), x.data(), x.size());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(y[i], x[i]);
}

// 20000 Hz fits under 96000 / sqrt(10) ≈ 30358 Hz, so it is kept as asked; after the rate falls to
// 44100 Hz it must be clamped to 44100 / sqrt(10) ≈ 13946 Hz.
TEST(AirAbsorption, RateChangeClampsTheStoredRolloffAgain)
{
    Aurn::AirAbsorption air(2);
    air.SetSamplerate(96000.0f);
    air.SetRolloffFrequency(20000.0f);
    EXPECT_FLOAT_EQ(air.GetRolloffFrequency(), 20000.0f);
    air.SetSamplerate(44100.0f);
    EXPECT_NEAR(air.GetRolloffFrequency(), 44100.0f / std::sqrt(10.0f), 0.01f);
}

// Doppler ---------------------------------------------------------------------------------------

// A linear ramp in, Lagrange reproduces it: input minus output is the delay in samples.
std::vector<double> MeasureDelays(Aurn::DopplerEffect& d, unsigned long frames, unsigned long block,
                                  unsigned long start = 0)
{
    Signal x(frames);
    // A ramp of slope 0.01 per sample, shifted by start so a later call continues the ramp the
    // delay line already holds.
    for (unsigned long i = 0; i < frames; ++i)
        x[i] = static_cast<float>(start + i) * 0.01f;
    const Signals y = RunBlocks(d, {x}, 1, block);
    std::vector<double> delays(frames);
    for (unsigned long i = 0; i < frames; ++i)
        delays[i] = (static_cast<double>(x[i]) - y[0][i]) / 0.01;
    return delays;
}

TEST(Doppler, TrajectoryFollowsRampThenOnePole)
{
    // 100 ms at 44100 Hz is 4410 samples; the target moves linearly over 6615 samples (150 ms) and
    // a one-pole with c = 10^(-1/6615) follows it, so the gap to a fixed target shrinks tenfold
    // every 6615 samples; the loop below replays that closed form.
    Aurn::DopplerEffect d(250.0f);
    d.Configure(44100.0f, 512, true);
    d.SetDelay(100.0f);
    // One ramp length followed by four tenfold decays.
    const unsigned long frames = 6615 + 4 * 6615;
    const std::vector<double> measured = MeasureDelays(d, frames, 512);

    const double c = std::pow(10.0, -1.0 / (0.15 * 44100.0));
    double y = 0.0;
    double worst = 0.0;
    for (unsigned long k = 0; k < frames; ++k)
    {
        // The ramp reaches 4410 at k = 6614 and stays there.
        const double ramp = 4410.0 * std::min<double>(k + 1, 6615.0) / 6615.0;
        y = c * y + (1.0 - c) * ramp;
        if (y < 1.0 || k < 4)
            continue; // the newest-sample rule reads below one sample
        worst = std::max(worst, std::fabs(measured[k] - y));
    }
    EXPECT_LT(worst, 0.03) << "largest deviation from the closed form, in samples";

    // After the ramp the distance to the target falls by 20 dB every 150 ms.
    for (unsigned long k = 6615; k + 6615 < frames && 4410.0 - measured[k + 6615] > 0.5; k += 6615)
    {
        // Tenfold per 6615 samples; the loop stops once the gap is under half a sample, where the
        // ratio is mostly noise.
        const double ratio = (4410.0 - measured[k]) / (4410.0 - measured[k + 6615]);
        EXPECT_NEAR(ratio, 10.0, 0.05) << "at sample " << k;
    }
}

// A settled smoother writes its value without stepping the one-pole; the blocks it writes so, and
// the moves that start from there, are the recurrence's own samples, bit for bit.
TEST(Smoother, SettledBlocksAndTheMovesAfterThemFollowTheRecurrence)
{
    Aurn::Smoother s;
    s.SetTimeConstant(5.0f);
    s.Configure(48000.0f, 64, true);
    // The coefficient is read from the smoother, so the model's recurrence uses exactly the same
    // value.
    const double c = s.GetCoefficient();
    const unsigned long count = velomdsp::Ramp::CountSamples(5.0f, 48000.0f);
    double y = 0.0, value = 0.0, start = 0.0, end = 0.0;
    unsigned long done = 0, length = 0;
    std::vector<float> out(64);
    // Long stretches between the targets: the one-pole reaches its fixed point and stays there.
    const float targets[] = {480.0f, 1000.0f, -3.0f, -3.0f, 0.0f};
    for (float target : targets)
    {
        s.SetValue(target);
        // Each new target ramps linearly from the last value the model reached.
        start = value;
        end = target;
        length = count;
        done = 0;
        for (int block = 0; block < 400; ++block)
        {
            s.Process(out.data(), out.size());
            for (unsigned long k = 0; k < out.size(); ++k)
            {
                if (done < length)
                {
                    ++done;
                    // The last ramp step is set to end itself rather than computed, so the ramp
                    // lands exactly on the target.
                    value = done == length ? end : start + (end - start) * (static_cast<double>(done) / length);
                }
                // The model runs in double and each output must equal its value rounded to float.
                y = c * y + (1.0 - c) * value;
                ASSERT_EQ(out[k], static_cast<float>(y)) << "target " << target << ", block " << block;
            }
        }
        // After 400 blocks of 64 samples the block is flat; the repeated -3 gives a ramp from -3
        // to -3, so nothing moves.
        EXPECT_EQ(out.front(), out.back()) << "settled at " << target;
    }
}

TEST(Doppler, DelaysAreClampedTo0And250)
{
    // Configure is never called, so the target is converted at 44100 Hz: 250 ms is 11025 samples,
    // and the line stays at the size the constructor's 250 ms gave it.
    Aurn::DopplerEffect d(250.0f);
    const float before = d.GetLine().GetMaxDelay();
    d.SetDelay(300.0f);
    EXPECT_FLOAT_EQ(d.GetDelay(), 250.0f);
    EXPECT_FLOAT_EQ(d.GetSmoother().GetTarget(), 44100.0f * 0.001f * 250.0f);
    d.SetDelay(-5.0f);
    EXPECT_FLOAT_EQ(d.GetDelay(), 0.0f);
    EXPECT_FLOAT_EQ(d.GetLine().GetMaxDelay(), before) << "the line never grows";
}

TEST(Doppler, ClearGlidesFromZeroAgain)
{
    // 20 ms at 44100 Hz is 882 samples; after Clear the ramp stays at 882 and only the one-pole
    // restarts from 0, so the delay follows 882 × (1 - c^(k+1)), checked once it reaches one
    // sample.
    Aurn::DopplerEffect d(250.0f);
    d.Configure(44100.0f, 256, true);
    d.SetDelay(20.0f);
    MeasureDelays(d, 44100, 256); // settled on 882 samples
    d.Clear();
    // Starting at 44100 continues the ramp the first measurement fed in, so the line holds one
    // unbroken ramp.
    const std::vector<double> after = MeasureDelays(d, 2000, 256, 44100);
    // The one-pole restarts from 0 while its ramp stays at the target.
    const double c = std::pow(10.0, -1.0 / (0.15 * 44100.0));
    double y = 0.0;
    for (unsigned long k = 0; k < after.size(); ++k)
    {
        y = c * y + (1.0 - c) * 882.0;
        if (y >= 1.0)
        {
            ASSERT_NEAR(after[k], y, 0.03) << k;
        }
    }
}

TEST(Doppler, RateChangeKeepsTheDelayInMilliseconds)
{
    Aurn::DopplerEffect d(250.0f);
    d.Configure(44100.0f, 512, true);
    d.SetDelay(10.0f);
    // The new rate converts the stored 10 ms again, to 480 samples rather than the 441 it was at
    // 44100 Hz; one second later the measured delay has settled there.
    d.Configure(48000.0f, 512, false);
    EXPECT_FLOAT_EQ(d.GetDelay(), 10.0f);
    EXPECT_FLOAT_EQ(d.GetSmoother().GetTarget(), 480.0f);
    const std::vector<double> m = MeasureDelays(d, 48000, 512);
    EXPECT_NEAR(m.back(), 480.0, 0.05);
}

TEST(Doppler, LongCallsAreCutAndMatchShortOnes)
{
    Aurn::DopplerEffect a(250.0f), b(250.0f);
    a.Configure(44100.0f, 64, true);
    b.Configure(44100.0f, 64, true);
    a.SetDelay(30.0f);
    b.SetDelay(30.0f);
    const Signal x = Noise(5000, 3);
    // Calls of 1000 frames exceed the configured block of 64; the output must equal the run in
    // blocks of 64, bit for bit.
    const Signals ya = RunBlocks(a, {x}, 1, 1000); // longer than the largest block
    const Signals yb = RunBlocks(b, {x}, 1, 64);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(ya[0][i], yb[0][i]) << i;
}

// Source stage ----------------------------------------------------------------------------------

TEST(SourceStage, SwitchesOffPassTheInput)
{
    // With both switches off the source passes its input: a mono input reaches both outputs, a
    // stereo source's left channel the first output and its right channel the second.
    const Signal l = Noise(700, 1), r = Noise(700, 2);
    {
        Aurn::Source mono(1);
        mono.UseAirAbsorption(false);
        mono.UseDoppler(false);
        const Signals y = RunBlocks(mono, {l}, 2, 300);
        EXPECT_EQ(y[0], l);
        EXPECT_EQ(y[1], l);
    }
    {
        Aurn::Source stereo(2);
        stereo.UseAirAbsorption(false);
        stereo.UseDoppler(false);
        const Signals y = RunBlocks(stereo, {l, r}, 2, 300);
        EXPECT_EQ(y[0], l);
        EXPECT_EQ(y[1], r);
    }
}

TEST(SourceStage, ChannelsGoThroughTheirOwnAbsorptionAndDelay)
{
    Aurn::Source stereo(2);
    // Only the left channel gets a distance, and both delays are zero, so the impulse stays at
    // sample 10 on both channels.
    stereo.GetAirAbsorption(0).SetDistance(50.0f);
    stereo.GetDopplerEffect(1).SetDelay(0.0f);
    stereo.GetDopplerEffect(0).SetDelay(0.0f);
    Signal impulse(2000, 0.0f);
    impulse[10] = 1.0f;
    const Signals y = RunBlocks(stereo, {impulse, impulse}, 2, 512);
    // Right: no absorption, no delay; left: a low-passed impulse.
    EXPECT_FLOAT_EQ(y[1][10], 1.0f);
    // The low-pass spreads the left impulse: its peak falls below 1 but stays above 0.1.
    EXPECT_LT(y[0][10], 0.99f);
    EXPECT_GT(y[0][10], 0.1f);

    // The mono source at the same distance must give the stereo left channel on both outputs, bit
    // for bit.
    Aurn::Source mono(1);
    mono.GetAirAbsorption(0).SetDistance(50.0f);
    const Signals m = RunBlocks(mono, {impulse}, 2, 512);
    EXPECT_EQ(m[0], m[1]);
    EXPECT_EQ(m[0], y[0]);
}

TEST(SourceStage, Descriptions)
{
    Aurn::Source mono(1), stereo(2);
    EXPECT_EQ(std::string(mono.GetInputDescription(0).C_Str()), "source");
    // Inputs past the only one of a mono source have an empty description.
    EXPECT_EQ(std::string(mono.GetInputDescription(1).C_Str()), "");
    EXPECT_EQ(std::string(stereo.GetInputDescription(0).C_Str()), "source (L)");
    EXPECT_EQ(std::string(stereo.GetInputDescription(1).C_Str()), "source (R)");
    EXPECT_EQ(std::string(stereo.GetOutputDescription(0).C_Str()), "direct signal");
    EXPECT_EQ(std::string(stereo.GetOutputDescription(1).C_Str()), "room signal");
    EXPECT_EQ(std::string(stereo.GetOutputDescription(2).C_Str()), "dumpout");
}

} // namespace

} // namespace source_stage_test
