// Cookbook sections (against sox's biquad effects), their stability at every rate, and the mono
// and multichannel equalisers.
#include <gtest/gtest.h>

#include <sstream>

#include "BlockHarness.h"
#include "FilterTestHelpers.h"
#include "SoxEffect.h"
#include "dsp/VelomDspEqualizer.h"

namespace equalizer_test
{

using namespace velomdsp;
using filtertest::Response;

namespace
{
// Fills the section's fields directly and designs it; angularFactor turns hertz into radians per
// sample, e.g. 1000 Hz at 44100 Hz gives 2π·1000/44100 ≈ 0.1425.
BiquadCookbook Design(BiquadCookbook::Type type, float hz, float q, float dB, float fs = 44100)
{
    BiquadCookbook s;
    s.samplerate = fs;
    s.angularFactor = 6.2831855f / fs;
    s.type = type;
    s.frequency = hz;
    s.Q = q;
    s.gain = dB;
    s.updateBiquadCookbook();
    return s;
}

TEST(BiquadCookbook, TypeNames)
{
    // Name lookup is case-sensitive: only the all-lowercase and the exact mixed-case spellings are
    // accepted, and an unknown, upper-case or space-prefixed name gives Null.
    EXPECT_EQ(BiquadCookbook::GetFilterType("lowshelf"), BiquadCookbook::LowShelf);
    EXPECT_EQ(BiquadCookbook::GetFilterType("LowShelf"), BiquadCookbook::LowShelf);
    // The gain type is found under "Gain" and "gain", not under its own lowercased type name.
    EXPECT_EQ(BiquadCookbook::GetFilterType("Gain"), BiquadCookbook::SimpleGain);
    EXPECT_EQ(BiquadCookbook::GetFilterType("gain"), BiquadCookbook::SimpleGain);
    EXPECT_EQ(BiquadCookbook::GetFilterType("AurnDoubleShelving"), BiquadCookbook::AurnDoubleShelving);
    EXPECT_EQ(BiquadCookbook::GetFilterType("LOWSHELF"), BiquadCookbook::Null);
    EXPECT_EQ(BiquadCookbook::GetFilterType("simplegain"), BiquadCookbook::Null);
    EXPECT_EQ(BiquadCookbook::GetFilterType(" notch"), BiquadCookbook::Null);
    EXPECT_EQ(BiquadCookbook::biquadFilterTypeMap.size(), 24u);
    EXPECT_EQ(BiquadCookbook::GetFilterTypeName(BiquadCookbook::BandPassPeak), String("BandPassPeak"));
    EXPECT_EQ(BiquadCookbook::GetFilterTypeName(BiquadCookbook::SimpleGain), String("SimpleGain"));
    // A value past the last designed type (types 0 to 11) is named "Null".
    EXPECT_EQ(BiquadCookbook::GetFilterTypeName(static_cast<BiquadCookbook::Type>(12)), String("Null"));
}

TEST(BiquadCookbook, ClosedForms)
{
    // A default section is the identity: b0 of 1 and no feedback.
    const BiquadCookbook fresh;
    EXPECT_EQ(fresh.type, BiquadCookbook::Null);
    EXPECT_EQ(fresh.coefficients.b0, 1.0f);
    EXPECT_EQ(fresh.coefficients.a1, 0.0f);

    // At 0 dB the peaking numerator equals its denominator, so the section is flat.
    const BiquadCoefficients peak = Design(BiquadCookbook::PeakingEQ, 1000, 2, 0).coefficients;
    EXPECT_FLOAT_EQ(peak.b0, peak.a0);
    EXPECT_FLOAT_EQ(peak.b2, peak.a2);
    // Shelves at 0 dB must have unit magnitude from DC (w 0) up to w 3, close to half the rate
    // (π).
    for (BiquadCookbook::Type t : {BiquadCookbook::LowShelf, BiquadCookbook::HighShelf})
        for (double w : {0.0, 0.3, 1.5, 3.0})
            EXPECT_NEAR(std::abs(Response(Design(t, 1000, 0.7f, 0).coefficients, w)), 1.0, 1e-5) << t << " " << w;

    // 6 dB of plain gain is the linear factor 10^(6/20) ≈ 1.99526 in b0 alone, with a0 1 and every
    // other coefficient 0.
    const BiquadCoefficients gain = Design(BiquadCookbook::SimpleGain, 1000, 1, 6).coefficients;
    EXPECT_NEAR(gain.b0, 1.99526, 1e-4);
    EXPECT_EQ(std::vector<float>({gain.b1, gain.b2, gain.a0, gain.a1, gain.a2}),
              std::vector<float>({0, 0, 1, 0, 0}));

    const BiquadCoefficients lp = Design(BiquadCookbook::LowPass, 1000, 0.70710678f, 0).coefficients;
    // The response at DC is the sum of the b over the sum of the a; a low-pass passes DC at unit
    // gain.
    EXPECT_NEAR((lp.b0 + lp.b1 + lp.b2) / (lp.a0 + lp.a1 + lp.a2), 1.0, 1e-5);

    // 2000 Hz at 44100 Hz is about 0.285 rad per sample.
    const double w0 = 2 * M_PI * 2000 / 44100;
    // At the centre BandPassPeak's magnitude equals Q (3) whatever the 12 dB, while BandPass
    // applies the dB gain, 6 dB giving 1.99526.
    EXPECT_NEAR(std::abs(Response(Design(BiquadCookbook::BandPassPeak, 2000, 3, 12).coefficients, w0)), 3.0, 1e-4);
    EXPECT_NEAR(std::abs(Response(Design(BiquadCookbook::BandPass, 2000, 3, 6).coefficients, w0)), 1.99526, 1e-4);

    // The double-shelving type with the default shelf parameters is flat.
    const BiquadCookbook shelf = Design(BiquadCookbook::AurnDoubleShelving, 1000, 1, 6);
    for (double w : {0.0, 1.0, 3.0})
        EXPECT_NEAR(std::abs(Response(shelf.coefficients, w)), 1.0, 1e-6);
    // The double-shelving design is normalised so that a0 is exactly 1.
    EXPECT_EQ(shelf.coefficients.a0, 1.0f);
}

TEST(BiquadCookbook, NonFiniteValuesLeaveTheSectionUnchanged)
{
    BiquadCookbook s = Design(BiquadCookbook::PeakingEQ, 1000, 2, 6);
    const BiquadCoefficients before = s.coefficients;
    // NaN frequency, infinite Q, NaN gain and a gain of a million dB are each tried on a fresh
    // copy, so every case starts from the same valid design.
    for (auto change : std::vector<std::function<void(BiquadCookbook&)>>{
             [](BiquadCookbook& c) { c.frequency = NAN; }, [](BiquadCookbook& c) { c.Q = INFINITY; },
             [](BiquadCookbook& c) { c.gain = NAN; }, [](BiquadCookbook& c) { c.gain = 1e6f; }})
    {
        BiquadCookbook t = s;
        change(t);
        // Redesigning with the bad value must keep the coefficients of the last valid design.
        t.updateBiquadCookbook();
        EXPECT_EQ(t.coefficients.b0, before.b0);
        EXPECT_EQ(t.coefficients.a2, before.a2);
    }
}

/// Every type at every rate, frequencies below 0, up to, at and above half the rate, Q and gain
/// at and beyond the engine's limits: the poles lie inside the unit circle.
TEST(BiquadCookbook, EveryDesignIsStable)
{
    // 5 rates × 12 types × 11 frequencies × 5 Q values × 3 gains: 9900 designs, each checked
    // separately.
    for (float fs : {22050.0f, 32000.0f, 44100.0f, 48000.0f, 96000.0f})
        for (int type = 0; type <= 11; ++type)
            for (float hz : {-100.0f, 0.0f, 20.0f, 1000.0f, 0.45f * fs, 0.49f * fs, 0.5f * fs, 0.6f * fs, 15000.0f,
                             20000.0f, 30000.0f})
                for (float q : {-1.0f, 0.0f, 0.1f, 1.0f, 25.0f})
                    for (float dB : {-30.0f, 0.0f, 30.0f})
                    {
                        BiquadCookbook s = Design(static_cast<BiquadCookbook::Type>(type), hz, q, dB, fs);
                        // Shelf parameters built from the same dB, then their high frequency set
                        // to the test frequency.
                        s.shelfParameters = HLShelf::Parameters(0, dB, 0, -dB, 20, 20000);
                        s.shelfParameters.highFreq = hz; // written directly, unclamped
                        s.updateBiquadCookbook();
                        const BiquadCoefficients& c = s.coefficients;
                        ASSERT_TRUE(std::isfinite(c.b0) && std::isfinite(c.a0) && std::isfinite(c.a1));
                        // The poles are the roots of a0·z² + a1·z + a2; a largest radius below 1
                        // means the section is stable.
                        const double r = filtertest::LargestRootRadius(c.a0, c.a1, c.a2);
                        ASSERT_LT(r, 1.0) << "type " << type << " fs " << fs << " f " << hz << " Q " << q << " "
                                          << dB << " dB";
                    }
}

/// The engine's case: peaking +6 dB, Q 1 at 15 kHz with a 22.05 kHz processing rate, and others
/// above half the rate, run for 10 s of noise through the equaliser.
TEST(MultiEqualizer, StaysBoundedWithFrequenciesAboveHalfTheRate)
{
    const struct
    {
        float fs;
        BiquadCookbook::Type type;
        float hz, q, dB;
    } cases[] = {
        {22050, BiquadCookbook::PeakingEQ, 15000, 1, 6},  {22050, BiquadCookbook::LowPass, 15000, 1, 0},
        {22050, BiquadCookbook::HighShelf, 11025, 25, 30}, {32000, BiquadCookbook::Notch, 20000, 25, 0},
        {48000, BiquadCookbook::BandPass, 24000, 0, 30},   {96000, BiquadCookbook::AllPass, -50, 1, 0},
    };
    for (const auto& c : cases)
    {
        // One channel with two sections; only section 1 is set, section 0 stays as constructed.
        MultiEqualizer eq(1, 2);
        eq.Configure(c.fs, 512, true);
        eq.SetFilterType(0, 1, c.type, true);
        eq.SetFreq(0, 1, c.hz, true);
        eq.SetQ(0, 1, c.q, true);
        eq.SetdBGain(0, 1, c.dB, true);
        const std::vector<float> x = filtertest::Noise(512, 0.25f, 17);
        std::vector<float> y(512);
        double peak = 0.0;
        // Ten seconds of samples in 512-sample blocks, e.g. 220500 samples at 22050 Hz is 431
        // calls, all on the same noise block.
        for (long done = 0; done < static_cast<long>(10 * c.fs); done += 512)
        {
            eq.GetChannel(0).Process(y.data(), x.data(), 512);
            // Any NaN or infinity in a block fails at once, before the peak is taken.
            ASSERT_TRUE(filtertest::AllFinite(y)) << c.type << " " << c.hz;
            peak = std::max(peak, filtertest::MaxAbs(y));
        }
        EXPECT_LT(peak, 100.0) << c.type << " " << c.hz;
    }
}

/// Each type against the matching sox effect.
TEST(BiquadCookbook, MatchesSox)
{
    const struct
    {
        BiquadCookbook::Type type;
        float hz, q, dB;
        const char* effect;
    } cases[] = {
        {BiquadCookbook::PeakingEQ, 1000, 2, 6, "equalizer 1000 2q 6"},
        {BiquadCookbook::PeakingEQ, 5000, 0.7f, -9, "equalizer 5000 0.7q -9"},
        {BiquadCookbook::LowPass, 2000, 0.7071f, 0, "lowpass -2 2000 0.7071q"},
        {BiquadCookbook::HighPass, 300, 1.5f, 0, "highpass -2 300 1.5q"},
        {BiquadCookbook::BandPass, 1500, 2, 0, "bandpass 1500 2q"},
        {BiquadCookbook::BandPassPeak, 1500, 2, 0, "bandpass -c 1500 2q"},
        {BiquadCookbook::Notch, 3000, 4, 0, "bandreject 3000 4q"},
        {BiquadCookbook::AllPass, 800, 0.9f, 0, "allpass 800 0.9q"},
        {BiquadCookbook::LowShelf, 300, 0.7f, 6, "bass 6 300 0.7s"},
        {BiquadCookbook::HighShelf, 4000, 1, -6, "treble -6 4000 1s"},
    };
    for (unsigned int rate : {44100u, 48000u})
        for (const auto& c : cases)
        {
            const std::vector<float> x = filtertest::Noise(4000, 0.25f, 23);
            std::vector<float> expected;
            std::string error;
            // sox filters the same noise at the same rate; its error text is shown if it fails to
            // run.
            ASSERT_TRUE(velomtest::RunSoxEffect(x, rate, c.effect, expected, error)) << error;
            ASSERT_EQ(expected.size(), x.size());

            MultiEqualizer eq(1, 1);
            eq.Configure(static_cast<float>(rate), 256, true);
            eq.SetFilterType(0, 0, c.type, true);
            eq.SetFreq(0, 0, c.hz, true);
            eq.SetQ(0, 0, c.q, true);
            eq.SetdBGain(0, 0, c.dB, true);
            // The equaliser processes the noise in 256-sample blocks, which must not change the
            // result against sox's continuous run.
            const std::vector<float> y = filtertest::RunBlocks(
                x, 256, [&](float* o, const float* i, unsigned long n) { eq.GetChannel(0).Process(o, i, n); });
            const double scale = filtertest::MaxAbs(expected);
            // The largest difference, relative to the peak of sox's output, must stay below 2e-4.
            EXPECT_LT(filtertest::MaxDifference(y, expected) / scale, 2e-4) << c.effect << " at " << rate;
        }
}

TEST(MultiEqualizer, NewEqualiserPassesThroughAndSettersTakeEffect)
{
    // Two channels of three sections each; the driver feeds both channels the same block.
    MultiEqualizer eq(2, 3);
    velomdsp::testing::BlockDriver driver(eq);
    driver.Configure(48000, 64, true);
    driver.Connect();
    const std::vector<float> noise = filtertest::Noise(64, 0.25f, 29);
    // The driver carries doubles, so the float noise is widened for it and kept as float for the
    // reference cascade.
    const std::vector<double> x(noise.begin(), noise.end());
    // The configuration crossfades to the (identity) sections: equal within the fade's rounding.
    for (int b = 0; b < 6; ++b)
    {
        driver.Perform({x, x}, 64);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                ASSERT_NEAR(driver.outputs[c][i], x[i], 1e-6);
    }

    // Immediate: the peaking response from the next block, from a cleared state.
    eq.SetFilterType(0, 1, BiquadCookbook::PeakingEQ, true);
    eq.SetFreq(0, 1, 2000, true);
    eq.SetQ(0, 1, 2, true);
    eq.SetdBGain(0, 1, 9, true);
    // A fresh one-section cascade with the section's new coefficients starts from zero state;
    // equal output shows the immediate change also cleared the equaliser's state.
    BiquadCascade reference(1);
    reference.SetCoefficients(eq.GetChannel(0).GetSection(1).coefficients);
    std::vector<float> r(64);
    reference.Process(r.data(), noise.data(), 64);
    driver.Perform({x, x}, 64);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_NEAR(driver.outputs[0][i], r[i], 1e-6) << i;
        // Only channel 0 was changed, so channel 1 still passes its input.
        EXPECT_NEAR(driver.outputs[1][i], x[i], 1e-6) << i;
    }

    // Not immediate: the old response during the warm-up block, the new one after the fade.
    eq.SetdBGain(0, 1, -9, false);
    // The reference keeps the +9 dB coefficients and its state, so it stands for the old response
    // running on through this block.
    reference.Process(r.data(), noise.data(), 64);
    driver.Perform({x, x}, 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(driver.outputs[0][i], r[i], 1e-6) << i;
    // Four more blocks let the crossfade to -9 dB finish.
    for (int b = 0; b < 4; ++b)
        driver.Perform({x, x}, 64);
    EXPECT_LE(eq.GetChannel(0).GetCascade().GetState(), 1); // steady again
    // A second reference with the -9 dB coefficients is fed the same repeated block six times so
    // its state approaches the equaliser's; the tolerance is looser because the two histories
    // differ.
    BiquadCascade cut(1);
    cut.SetCoefficients(eq.GetChannel(0).GetSection(1).coefficients);
    std::vector<float> settle(64);
    for (int b = 0; b < 6; ++b)
        cut.Process(settle.data(), noise.data(), 64);
    driver.Perform({x, x}, 64);
    cut.Process(settle.data(), noise.data(), 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(driver.outputs[0][i], settle[i], 1e-4) << i;

    // An inactive inlet gives zeros even with its outlet connected.
    driver.Connect({1, 0}, {1, 1});
    driver.Perform({x, x}, 64);
    EXPECT_EQ(driver.outputs[1], std::vector<double>(64, 0.0));
}

TEST(MultiEqualizer, ChannelAndSectionCounts)
{
    MultiEqualizer eq(2, 2);
    eq.Configure(96000, 128, true);
    // Channels added after Configure take its rate, 96000 Hz.
    eq.SetNumChannels(4);
    EXPECT_EQ(eq.GetNumInputs(), 4u);
    EXPECT_EQ(eq.GetNumOutputs(), 4u);
    EXPECT_EQ(eq.GetChannel(3).GetSamplerate(), 96000.0f);
    // Process reads the status of every channel: with four connected channels all are filtered.
    velomdsp::testing::BlockDriver driver(eq);
    driver.Connect();
    // Sixteen-sample blocks on four channels; a constant 0.1 through identity sections comes out
    // as 0.1.
    driver.Perform({std::vector<double>(16, 0.1), std::vector<double>(16, 0.1), std::vector<double>(16, 0.1),
                    std::vector<double>(16, 0.1)},
                   16);
    EXPECT_FALSE(driver.overrun);
    EXPECT_NEAR(driver.outputs[3][15], 0.1, 1e-6);

    // Sections added later work at the block's rate.
    eq.SetNumCascades(4);
    const BiquadCookbook& added = eq.GetChannel(0).GetSection(3);
    EXPECT_EQ(added.samplerate, 96000.0f);
    eq.SetFilterType(0, 3, BiquadCookbook::PeakingEQ, true);
    eq.SetFreq(0, 3, 20000, true);
    eq.SetdBGain(0, 3, 6, true);
    const BiquadCookbook& s = eq.GetChannel(0).GetSection(3);
    // 20 kHz at 96 kHz is about 1.309 rad, below half the rate, so the peaking section reaches its
    // full 6 dB, 1.99526.
    const double w0 = 2 * M_PI * 20000 / 96000;
    EXPECT_NEAR(std::abs(Response(s.coefficients, w0)), 1.99526, 1e-3);

    // Shrinking to one channel drops the other inputs and outputs.
    eq.SetNumChannels(1);
    EXPECT_EQ(eq.GetNumOutputs(), 1u);
}

TEST(MonoEqualizer, RateChangesAndReset)
{
    MonoEqualizer eq(2);
    eq.Configure(48000, 64, true);
    eq.SetFilterType(0, BiquadCookbook::LowPass, true);
    eq.SetFreq(0, 3000, true);
    const BiquadCoefficients before = eq.GetSection(0).coefficients;
    const std::vector<float> x(64, 0.1f);
    std::vector<float> y(64);
    eq.Process(y.data(), x.data(), 64);
    // After one block with no pending change the cascade is in state 1.
    ASSERT_EQ(eq.GetCascade().GetState(), 1);
    // Same rate: no section recomputed, but the (unchanged) set is crossfaded in.
    eq.SetSamplerate(48000);
    EXPECT_EQ(eq.GetSection(0).coefficients.b0, before.b0);
    EXPECT_TRUE(eq.GetCascade().IsPending());
    eq.Process(y.data(), x.data(), 64);
    // The block that starts the crossfade leaves the cascade in state 4 rather than 1.
    EXPECT_EQ(eq.GetCascade().GetState(), 4);
    // Another rate redesigns.
    eq.SetSamplerate(96000);
    EXPECT_NE(eq.GetSection(0).coefficients.b0, before.b0);

    // Resets the rate to 44100 Hz and every section to type Null at the default frequency, with
    // the new rate passed on to each section.
    eq.ResetToDefaults(true);
    EXPECT_EQ(eq.GetSamplerate(), 44100.0f);
    EXPECT_EQ(eq.GetSection(0).type, BiquadCookbook::Null);
    EXPECT_EQ(eq.GetSection(0).frequency, MonoEqualizer::DefaultFreq);
    EXPECT_EQ(eq.GetSection(1).samplerate, 44100.0f);
}
} // namespace

} // namespace equalizer_test
