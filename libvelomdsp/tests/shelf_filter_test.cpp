// The double-shelving filter: parameter limits, closed-form responses, the flat path, stability
// at every rate with crossovers at and above half the rate, and the multichannel crossfading bank.
#include <gtest/gtest.h>

#include "BlockHarness.h"
#include "FilterTestHelpers.h"
#include "dsp/VelomDspHLShelf.h"

namespace shelf_filter_test
{

using namespace velomdsp;

namespace
{
// Packs the five values from GetSection as b0, b1, b2, a1, a2 and inserts a0 = 1, so the
// recurrence below can use the section as already normalized.
BiquadCoefficients Section(const HLShelf& f)
{
    float s[5];
    f.GetSection(s);
    return BiquadCoefficients(s[0], s[1], s[2], 1.0f, s[3], s[4]);
}

// Magnitude of the section alone, without the overall gain, at omega = 2π·hz/rate; at the default
// 44100 Hz, 22050 Hz maps to π.
double GainAt(const HLShelf& f, double hz)
{
    return std::abs(filtertest::Response(Section(f), 2.0 * M_PI * hz / f.GetSamplerate()));
}

// The six stored values, in the order gain, low, mid, high, lowFreq, highFreq.
std::vector<float> Params(const HLShelf& f)
{
    Vector<float> v;
    f.GetCoefficients(v);
    return std::vector<float>(v.begin(), v.end());
}

TEST(HLShelfParameters, ClampsAndPrints)
{
    // The constructor clamps gain to at most 10, band gains to ±30 and crossovers to 20–20000 Hz.
    const HLShelf::Parameters p(12, -40, 0, 35, 10, 30000);
    EXPECT_EQ((std::vector<float>{p.gain, p.low, p.mid, p.high, p.lowFreq, p.highFreq}),
              (std::vector<float>{10, -30, 0, 30, 20, 20000}));
    // Not-a-number takes the lower limit: -60 for the gain and 20 Hz for a crossover.
    EXPECT_EQ(HLShelf::Parameters(NAN, NAN, 0, 0, NAN, 100).gain, -60.0f);
    EXPECT_EQ(HLShelf::Parameters(NAN, NAN, 0, 0, NAN, 100).lowFreq, 20.0f);
    EXPECT_EQ(HLShelf::Parameters().ConvertToString(" "), String("0.00 0.00 0.00 0.00 250.00 4000.00"));
    EXPECT_EQ(HLShelf::Parameters(-6.5f, 1, 2, 3, 300, 5000).ConvertToString(", "),
              String("-6.50, 1.00, 2.00, 3.00, 300.00, 5000.00"));
}

TEST(HLShelf, ClosedFormResponses)
{
    HLShelf f;
    EXPECT_TRUE(f.IsFlat());
    EXPECT_EQ(f.GetOrder(), 2u);
    EXPECT_EQ(f.GetNumCoefficients(), 6u);
    const std::vector<float> x = filtertest::Noise(100, 0.5f);
    std::vector<float> y(100);
    // With all defaults the output is bit-identical to the input.
    f.Process(y.data(), x.data(), 100);
    EXPECT_EQ(y, x);
    // Only the overall gain is set, so every sample is scaled by 10^(-6/20) = 0.501187.
    f.SetParameters(-6, 0, 0, 0, 250, 4000);
    f.Process(y.data(), x.data(), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_NEAR(y[i], 0.501187 * x[i], 1e-6);

    // All three bands +6 dB: not flat, a constant 1.995.
    f.SetParameters(0, 6, 6, 6, 250, 4000);
    EXPECT_FALSE(f.IsFlat());
    // 1.99526 = 10^(6/20); 22050 Hz is half the default rate of 44100.
    for (double hz : {0.0, 100.0, 250.0, 1000.0, 4000.0, 15000.0, 22050.0})
        EXPECT_NEAR(GainAt(f, hz), 1.99526, 1e-4) << hz;

    // Low shelf +6 dB: 1.995 at 0 Hz, 1 at half the rate, +3 dB at the low crossover.
    f.SetParameters(0, 6, 0, 0, 250, 4000);
    EXPECT_NEAR(GainAt(f, 0), 1.99526, 1e-4);
    EXPECT_NEAR(GainAt(f, 22050), 1.0, 1e-5);
    // +3 dB at the crossover is half of the +6 dB shelf.
    EXPECT_NEAR(20 * std::log10(GainAt(f, 250)), 3.0, 0.1);
    // High shelf -12 dB: half-way in dB at the high crossover.
    f.SetParameters(0, 0, 0, -12, 250, 4000);
    EXPECT_NEAR(20 * std::log10(GainAt(f, 22050)), -12.0, 1e-3);
    EXPECT_NEAR(20 * std::log10(GainAt(f, 4000)), -6.0, 0.3);
    EXPECT_TRUE(f.IsStable());
    EXPECT_TRUE(f.IsMinimumPhase());

    // The filter runs the section and then the overall gain.
    f.SetParameters(-6, 3, -2, 5, 300, 3000);
    // Reference output: a direct-form recurrence in double over the same section, then the -6 dB
    // gain.
    const BiquadCoefficients s = Section(f);
    std::vector<float> expected(100);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int i = 0; i < 100; ++i)
    {
        const double v = s.b0 * x[i] + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
        x2 = x1, x1 = x[i], y2 = y1, y1 = v;
        expected[i] = static_cast<float>(v * std::pow(10.0, -6.0 / 20.0));
    }
    // Without this, the state left by the earlier runs would feed the filter and its output would
    // not match the reference, which starts from zero.
    f.Clear();
    f.Process(y.data(), x.data(), 100);
    EXPECT_LT(filtertest::MaxDifference(y, expected), 1e-5);
}

TEST(HLShelf, StoredCrossoverCorrections)
{
    // Swapped crossovers are stored in order, a high crossover above half the default rate is
    // stored as 22050, and a negative low one is stored as 0. The 20–20000 clamps of Parameters
    // are not applied here.
    const struct
    {
        float lowFreq, highFreq;
        float storedLow, storedHigh;
    } cases[] = {
        {5000, 1000, 1000, 5000},
        {250, 30000, 250, 22050},
        {-10, 4000, 0, 4000},
        {30000, 100, 100, 22050},
    };
    for (const auto& c : cases)
    {
        HLShelf f;
        f.SetParameters(0, 3, 0, -3, c.lowFreq, c.highFreq);
        const std::vector<float> p = Params(f);
        EXPECT_EQ(p[4], c.storedLow) << c.lowFreq;
        EXPECT_EQ(p[5], c.storedHigh) << c.highFreq;
    }

    // Not-a-number and infinite values leave their parameter unchanged.
    HLShelf f;
    f.SetParameters(-3, 2, 1, 4, 300, 5000);
    // Only the third value, the mid gain, is finite, so it is the only parameter that changes, to
    // 0.
    const float values[] = {NAN, INFINITY, 0, -INFINITY, NAN, NAN};
    f.SetCoefficients(values);
    EXPECT_EQ(Params(f), (std::vector<float>{-3, 2, 0, 4, 300, 5000}));
    const BiquadCoefficients s = Section(f);
    // The section and gain are still finite, because the rejected values never reach the design.
    EXPECT_TRUE(std::isfinite(s.b0) && std::isfinite(s.a1) && std::isfinite(s.a2));
    EXPECT_TRUE(std::isfinite(f.GetLinearGain()));
}

TEST(HLShelf, SampleRateChangeClampsAndClears)
{
    HLShelf f;
    f.SetParameters(20, 40, 0, 0, 250, 4000); // stored as given
    EXPECT_EQ(Params(f)[1], 40.0f);
    const std::vector<float> x = filtertest::Noise(10, 0.5f);
    std::vector<float> y(10);
    f.Process(y.data(), x.data(), 10);
    Vector<float> m;
    f.SetSamplerate(44100); // unchanged rate: nothing happens
    f.GetMemory(m);
    // Non-zero memory shows that setting the same rate did not clear the state.
    EXPECT_NE(m[0], 0.0f);
    EXPECT_EQ(Params(f)[1], 40.0f);
    // A new rate clears the four state values and applies the Parameters limits: gain 20 becomes
    // 10 and low 40 becomes 30.
    f.SetSamplerate(48000);
    f.GetMemory(m);
    EXPECT_EQ(std::vector<float>(m.begin(), m.end()), std::vector<float>(4, 0.0f));
    EXPECT_EQ(Params(f)[0], 10.0f);
    EXPECT_EQ(Params(f)[1], 30.0f);
}

TEST(HLShelf, FlatPathShiftsTheStateByTheSamplesThereAre)
{
    HLShelf f;
    f.SetParameters(-6, 0, 0, 0, 250, 4000);
    const float g = f.GetLinearGain();
    const std::vector<float> x = {1, 2, 3};
    std::vector<float> y(3);
    f.Process(y.data(), x.data(), 3);
    Vector<float> m;
    f.GetMemory(m);
    // Memory is {x1, x2, y1, y2} of the recurrence: the last two inputs, and the same inputs times
    // the linear gain as outputs.
    EXPECT_EQ(std::vector<float>(m.begin(), m.end()), (std::vector<float>{3, 2, 3 * g, 2 * g}));
    f.Process(y.data(), x.data(), 0); // nothing to shift
    f.GetMemory(m);
    EXPECT_EQ(std::vector<float>(m.begin(), m.end()), (std::vector<float>{3, 2, 3 * g, 2 * g}));
    const float five = 5;
    // One sample shifts the history by one: 5 enters and 3 moves to the second slot.
    f.Process(y.data(), &five, 1);
    f.GetMemory(m);
    EXPECT_EQ(std::vector<float>(m.begin(), m.end()), (std::vector<float>{5, 3, 5 * g, 3 * g}));
    // In place: the state holds the inputs, not the scaled outputs.
    std::vector<float> z = {7, 8};
    // In place, the outputs overwrite z. The state still records 8 and 7, so inputs are read
    // before being overwritten.
    f.Process(z.data(), z.data(), 2);
    f.GetMemory(m);
    EXPECT_EQ(std::vector<float>(m.begin(), m.end()), (std::vector<float>{8, 7, 8 * g, 7 * g}));
}

TEST(HLShelf, ComputeTapsLimitsTheCrossovers)
{
    float a[5], b[5];
    // A low crossover of 0.6 with a high one of 0.01 designs the same taps as 0.01 and 0.49. The
    // two are ordered, and the upper one is limited to 0.49.
    HLShelf::ComputeTaps(6, 0, -6, 0.6f, 0.01f, a[0], a[1], a[2], a[3], a[4]);
    HLShelf::ComputeTaps(6, 0, -6, 0.01f, 0.49f, b[0], b[1], b[2], b[3], b[4]);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(a[i], b[i]) << i;
    // The radius is that of the larger root of z² + a1·z + a2, the section's poles.
    EXPECT_LT(filtertest::LargestRootRadius(1, a[3], a[4]), 1.0);
}

/// Every rate, crossovers up to, at and above half the rate, gains at their limits: the poles of
/// the designed section lie inside the unit circle and noise stays bounded.
TEST(HLShelf, StableAtEveryRateAndCrossover)
{
    // Caps the ten-second noise runs at ten, because each one processes 10·fs samples.
    int longRuns = 0;
    for (float fs : {22050.0f, 32000.0f, 44100.0f, 48000.0f, 96000.0f})
    {
        // 20000 and 30000 Hz are above half of 22050 and 32000, so they test crossovers past half
        // the rate at the low rates too.
        for (float high : {0.45f * fs, 0.49f * fs, 0.5f * fs, 0.51f * fs, 20000.0f, 30000.0f})
            for (float low : {-5.0f, 0.0f, 20.0f, 1000.0f, 0.5f * fs})
                for (float gain : {-30.0f, 30.0f})
                {
                    HLShelf f;
                    f.SetSamplerate(fs);
                    // The mid gain is opposite to the shelves, so the section spans the full 60 dB
                    // between bands.
                    f.SetParameters(10, gain, -gain, gain, low, high);
                    const BiquadCoefficients s = Section(f);
                    const double r = filtertest::LargestRootRadius(1.0, s.a1, s.a2);
                    ASSERT_LT(r, 1.0) << fs << " " << low << " " << high << " " << gain;
                    EXPECT_TRUE(f.IsStable());
                    // Long runs only for the hardest case, a high crossover at or above half the
                    // rate with a 20 Hz low one.
                    if (high >= 0.5f * fs && low == 20.0f && longRuns < 10)
                    {
                        ++longRuns;
                        const std::vector<float> x = filtertest::Noise(static_cast<unsigned long>(10 * fs), 0.5f);
                        std::vector<float> y(x.size());
                        f.Process(y.data(), x.data(), x.size());
                        ASSERT_TRUE(filtertest::AllFinite(y));
                        EXPECT_LT(filtertest::MaxAbs(y), 2000.0) << fs << " " << high;
                    }
                }
    }
}

TEST(MultiFadedHLShelf, StartsFlatAndCrossfadesNewParameters)
{
    // Three HLShelf channels, each with a 30 ms default fade time.
    MultiFadedHLShelf bank(3);
    EXPECT_EQ(bank.GetNumInputs(), 3u);
    EXPECT_EQ(bank.GetChannel(2).fadeTime.load(), 30.0f);
    velomdsp::testing::BlockDriver driver(bank);
    // 48 kHz with 64-sample blocks: the 30 ms fade is 1440 samples, which the 24 blocks (1536
    // samples) cover.
    driver.Configure(48000, 64, true);
    driver.Connect();
    const std::vector<float> noise = filtertest::Noise(64, 0.5f);
    std::vector<double> x(noise.begin(), noise.end());
    // The defaults arrive through a 30 ms fade (1440 samples) that ends within 24 blocks.
    for (int b = 0; b < 24; ++b)
    {
        driver.Perform({x, x, x}, 64);
        // The initial default set crossfades between two flat filters: equal within the
        // rounding of the fade gains.
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 64; ++i)
                ASSERT_NEAR(driver.outputs[c][i], x[i], 1e-5) << b;
    }

    HLShelf::Parameters p;
    // New parameters are held until the next block starts, so reading them back still gives the
    // old set.
    bank.SetParameters(HLShelf::Parameters(-6, 3, 0, -3, 500, 6000));
    bank.GetParameters(p);
    EXPECT_EQ(p.gain, 0.0f); // still pending
    driver.Perform({x, x, x}, 64);
    bank.GetParameters(p);
    EXPECT_EQ(p.gain, -6.0f); // the warm-up has started
    EXPECT_EQ(p.highFreq, 6000.0f);

    // After the 30 ms fade every channel is the new shelf.
    for (int b = 0; b < 24; ++b)
        driver.Perform({x, x, x}, 64);
    // Each block repeats the same noise, so after enough blocks both the reference and the bank
    // settle to the same periodic output. That lets one reference block be compared with every
    // channel.
    HLShelf reference;
    reference.SetSamplerate(48000);
    reference.SetParameters(-6, 3, 0, -3, 500, 6000);
    std::vector<float> settle(64 * 25 + 64);
    for (int b = 0; b < 26; ++b)
        reference.Process(settle.data(), noise.data(), 64);
    driver.Perform({x, x, x}, 64);
    std::vector<float> r(64);
    reference.Process(r.data(), noise.data(), 64);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 64; ++i)
            EXPECT_NEAR(driver.outputs[c][i], r[i], 1e-5) << c << " " << i;

    // An unconnected channel outputs zeros.
    driver.Connect({1, 0, 1}, {1, 1, 1});
    driver.Perform({x, x, x}, 64);
    EXPECT_EQ(driver.outputs[1], std::vector<double>(64, 0.0));
    EXPECT_NE(driver.outputs[0], std::vector<double>(64, 0.0));
}

TEST(MultiFadedHLShelf, ChannelCountSetsTheBlockCounts)
{
    MultiFadedHLShelf bank(2);
    // The rate and block size set before growing the bank reach the channels added by
    // SetNumChannels.
    bank.Configure(96000, 128, true);
    bank.SetNumChannels(5);
    EXPECT_EQ(bank.GetNumChannels(), 5u);
    EXPECT_EQ(bank.GetNumInputs(), 5u);
    EXPECT_EQ(bank.GetNumOutputs(), 5u);
    EXPECT_EQ(bank.GetChannel(4).GetSamplerate(), 96000.0f);
    EXPECT_EQ(bank.GetChannel(4).GetMaxBlockSize(), 128u);
    // Shrinking the bank lowers the output count as well.
    bank.SetNumChannels(1);
    EXPECT_EQ(bank.GetNumOutputs(), 1u);
}
} // namespace

} // namespace shelf_filter_test
