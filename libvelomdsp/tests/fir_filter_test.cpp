// The filter base, direct-form FIRs (against sox's fir effect), the FIR with a selectable
// implementation and the FIR with gliding taps.
#include <gtest/gtest.h>

#include <sstream>

#include "BlockHarness.h"
#include "FilterTestHelpers.h"
#include "SoxEffect.h"
#include "dsp/VelomDspFilter.h"
#include "dsp/VelomDspFirXfadingTaps.h"

namespace fir_filter_test
{

using namespace velomdsp;
using filtertest::Noise;

namespace
{
// Causal convolution truncated to x's length and accumulated in double. Taps that would reach
// before x[0] are skipped, so the start behaves as zero history.
std::vector<float> Convolve(const std::vector<float>& h, const std::vector<float>& x)
{
    std::vector<float> y(x.size());
    for (unsigned long t = 0; t < x.size(); ++t)
    {
        double s = 0.0;
        for (unsigned long k = 0; k < h.size() && k <= t; ++k)
            s += static_cast<double>(h[k]) * x[t - k];
        y[t] = static_cast<float>(s);
    }
    return y;
}

// Copies into a std::vector so that EXPECT_EQ can compare whole sequences.
std::vector<float> Std(const Vector<float>& v)
{
    return std::vector<float>(v.begin(), v.end());
}

TEST(FirImplementation, NamesAndMap)
{
    // Lookup is case-sensitive. "FFT" and the empty string both fall back to TimeDomain rather
    // than failing.
    EXPECT_EQ(Filter::GetFIRImplementation("direct"), Filter::TimeDomain);
    EXPECT_EQ(Filter::GetFIRImplementation("timedomain"), Filter::TimeDomain);
    EXPECT_EQ(Filter::GetFIRImplementation("fft"), Filter::FFTConvolution);
    EXPECT_EQ(Filter::GetFIRImplementation("fftconvolution"), Filter::FFTConvolution);
    EXPECT_EQ(Filter::GetFIRImplementation("FFT"), Filter::TimeDomain);
    EXPECT_EQ(Filter::GetFIRImplementation(""), Filter::TimeDomain);
    EXPECT_EQ(Filter::firImplementationMap.size(), 4u);
}

TEST(FirTimeDomain, SmallCases)
{
    const std::vector<float> x = {1, -2, 3, 0.5f, 4};
    std::vector<float> y(5);

    // Order 0 means one coefficient; for each order used here the tap count is order + 1.
    FirTimeDomain gain(0);
    EXPECT_EQ(gain.GetNumCoefficients(), 1u);
    gain.Process(y.data(), x.data(), 5);
    EXPECT_EQ(y, std::vector<float>(5, 0.0f)); // silent until coefficients are set
    const float three = 3.0f;
    gain.SetCoefficients(&three);
    gain.Process(y.data(), x.data(), 5);
    EXPECT_EQ(y, (std::vector<float>{3, -6, 9, 1.5f, 12}));

    // Taps {0, 1, 0, 0} delay by one sample, so each output is the previous input and the first
    // output is 0.
    FirTimeDomain delay(3);
    const float d[] = {0, 1, 0, 0};
    delay.SetCoefficients(d);
    delay.Process(y.data(), x.data(), 5);
    EXPECT_EQ(y, (std::vector<float>{0, 1, -2, 3, 0.5f}));
    // Clear empties the history. The in-place run, with input and output sharing one buffer, then
    // repeats the first result.
    delay.Clear();
    std::vector<float> z = x; // in place
    delay.Process(z.data(), z.data(), 5);
    EXPECT_EQ(z, (std::vector<float>{0, 1, -2, 3, 0.5f}));

    EXPECT_TRUE(delay.IsStable());
    Vector<float> c;
    delay.GetCoefficients(c);
    EXPECT_EQ(Std(c), std::vector<float>(d, d + 4));
}

TEST(FirTimeDomain, MatchesDirectConvolutionAcrossWrapsAndBlocks)
{
    const std::vector<float> h = Noise(37, 1.0f, 3);
    const std::vector<float> x = Noise(1000, 0.5f, 4);
    const std::vector<float> expected = Convolve(h, x);
    // The block sizes are 1, the history length 37, and sizes larger than the input, so every wrap
    // of the circular history is exercised. Since 1000 = 27 * 37 + 1, the write position ends at
    // 1.
    for (unsigned long block : {1ul, 7ul, 37ul, 64ul, 1000ul})
    {
        FirTimeDomain f(36);
        f.SetCoefficients(h.data());
        const std::vector<float> y =
            filtertest::RunBlocks(x, block, [&](float* o, const float* i, unsigned long n) { f.Process(o, i, n); });
        EXPECT_LT(filtertest::MaxDifference(y, expected), 2e-6) << block;
        EXPECT_EQ(f.GetWritePosition(), 1000u % 37u);
    }
}

TEST(FirTimeDomain, SetStateContinuesTheOtherFilter)
{
    const std::vector<float> h = Noise(9, 1.0f, 5);
    const std::vector<float> x = Noise(40, 0.5f, 6);
    FirTimeDomain a(8), b(8);
    a.SetCoefficients(h.data());
    b.SetCoefficients(h.data());
    std::vector<float> ya(40), yb(40);
    // After 13 samples, b takes a's state. Identical taps then make both continue with exactly the
    // same outputs.
    a.Process(ya.data(), x.data(), 13);
    b.SetState(a);
    a.Process(ya.data(), x.data() + 13, 27);
    b.Process(yb.data(), x.data() + 13, 27);
    EXPECT_EQ(ya, yb);
}

TEST(FirTimeDomain, ShrinkingTheOrderRestartsTheHistory)
{
    // Six samples in: the write position is 6. Order 3 would store the next sample past the end.
    FirTimeDomain f(9);
    const std::vector<float> x = Noise(6, 0.5f, 7);
    std::vector<float> y(6);
    f.Process(y.data(), x.data(), 6);
    ASSERT_EQ(f.GetWritePosition(), 6u);
    // SetOrder therefore restarts at position 0 with four zeroed slots.
    f.SetOrder(3);
    EXPECT_EQ(f.GetWritePosition(), 0u);
    Vector<float> m;
    f.GetMemory(m);
    EXPECT_EQ(Std(m), std::vector<float>(4, 0.0f));
    // Taps {0, 0, 1, 0} delay by two samples, so the ramp comes out two samples late from the
    // fresh zero history.
    const float h[] = {0, 0, 1, 0};
    f.SetCoefficients(h);
    const std::vector<float> ramp = {1, 2, 3, 4, 5, 6};
    f.Process(y.data(), ramp.data(), 6);
    EXPECT_EQ(y, (std::vector<float>{0, 0, 1, 2, 3, 4}));

    // Growing keeps taps and history.
    f.SetOrder(5);
    Vector<float> c;
    // The four old taps are kept and the two new ones are zero.
    f.GetCoefficients(c);
    EXPECT_EQ(Std(c), (std::vector<float>{0, 0, 1, 0, 0, 0}));
    f.SetOrder(5);
    EXPECT_EQ(f.GetNumCoefficients(), 6u);
}

TEST(FirTimeDomain, MinimumPhaseReadsTheLeadingTap)
{
    // The expected answer is true exactly when there is a single tap, or when the first tap's
    // magnitude exceeds the last one's. For example, {1, 0.5} has its zero at -0.5, inside the
    // unit circle. {1, 0, 4} has zeros of modulus 2, outside it.
    const struct
    {
        std::vector<float> h;
        bool expected;
    } cases[] = {
        {{1, 0.5f}, true}, {{1, 2}, false}, {{2, 1}, true},       {{0.5f, 1}, false},
        {{4, 0, 1}, true}, {{1, 0, 4}, false}, {{0, 1}, false}, {{3}, true},
    };
    for (const auto& c : cases)
    {
        FirTimeDomain f(static_cast<unsigned int>(c.h.size() - 1));
        f.SetCoefficients(c.h.data());
        // 1 % size reads h[0] again for the single-tap case instead of going past its end.
        EXPECT_EQ(f.IsMinimumPhase(), c.expected) << c.h[0] << " " << c.h[1 % c.h.size()];
    }
}

TEST(FirTimeDomain, MatchesSoxFirWith512Taps)
{
    const unsigned int taps = 512;
    // Noise is shaped by exp(-k / 120) and scaled by 0.05, so the taps decay along the 512.
    const std::vector<float> h = [&] {
        std::vector<float> v = Noise(taps, 1.0f, 9);
        for (unsigned int k = 0; k < taps; ++k)
            v[k] *= static_cast<float>(std::exp(-static_cast<double>(k) / 120.0)) * 0.05f;
        return v;
    }();
    const std::vector<float> x = Noise(6000, 0.25f, 10);
    // sox advances its output by floor((N - 1) / 2) samples and keeps the length: the input is
    // led by that many zeros, and the first x.size() outputs are the causal convolution.
    const unsigned long shift = (taps - 1) / 2;
    std::vector<float> padded(shift, 0.0f);
    padded.insert(padded.end(), x.begin(), x.end());
    std::ostringstream effect;
    // Nine significant digits let each float tap survive the round trip through text.
    effect.precision(9);
    effect << "fir";
    for (float v : h)
        effect << ' ' << v;
    std::vector<float> soxOut;
    std::string error;
    ASSERT_TRUE(velomtest::RunSoxEffect(padded, 48000, effect.str(), soxOut, error)) << error;
    ASSERT_EQ(soxOut.size(), padded.size());
    const std::vector<float> expected(soxOut.begin(), soxOut.begin() + static_cast<long>(x.size()));

    FirTimeDomain f(taps - 1);
    f.SetCoefficients(h.data());
    const std::vector<float> y =
        filtertest::RunBlocks(x, 256, [&](float* o, const float* i, unsigned long n) { f.Process(o, i, n); });
    const double scale = filtertest::MaxAbs(expected);
    // The peak guards against near-silence. Errors are then measured as a fraction of that peak.
    ASSERT_GT(scale, 0.01);
    EXPECT_LT(filtertest::MaxDifference(y, expected) / scale, 1e-4);
}

TEST(Fir, ForwardsToItsImplementation)
{
    // Order 3 gives four taps. {0, 1, 0, 0} delays by one sample, so inputs 1, 2, 3 give 0, 1, 2.
    Fir f(3, Filter::FFTConvolution);
    EXPECT_EQ(f.GetImplementationMethod(), Filter::FFTConvolution);
    EXPECT_EQ(f.GetOrder(), 3u);
    EXPECT_EQ(f.GetNumCoefficients(), 4u);
    const float h[] = {0, 1, 0, 0};
    f.SetCoefficients(h);
    const std::vector<float> x = {1, 2, 3};
    std::vector<float> y(3);
    f.Process(y.data(), x.data(), 3);
    EXPECT_EQ(y, (std::vector<float>{0, 1, 2}));

    // The memory is the implementation's history, not the Fir's own empty list.
    Vector<float> m;
    f.GetMemory(m);
    EXPECT_EQ(Std(m), (std::vector<float>{1, 2, 3, 0}));

    // Same selector: the history stays.
    f.SetImplementationMethod(Filter::FFTConvolution);
    // The kept history holds 3 as the previous input, so the delayed output for x[0] is 3.
    f.Process(y.data(), x.data(), 1);
    EXPECT_EQ(y[0], 3.0f);
    // Another selector: taps kept, history cleared.
    f.SetImplementationMethod(Filter::TimeDomain);
    f.Process(y.data(), x.data(), 3);
    EXPECT_EQ(y, (std::vector<float>{0, 1, 2}));
    Vector<float> c;
    f.GetCoefficients(c);
    EXPECT_EQ(Std(c), std::vector<float>(h, h + 4));

    Fir g(3, Filter::TimeDomain);
    g.SetCoefficients(h);
    // g takes f's history, and f has just seen 1, 2, 3. Both therefore output 3 and then 1 for the
    // next inputs 1, 2.
    g.SetState(f);
    f.Process(y.data(), x.data(), 2);
    std::vector<float> z(2);
    g.Process(z.data(), x.data(), 2);
    EXPECT_EQ(std::vector<float>(y.begin(), y.begin() + 2), z);

    f.SetSamplerate(48000);
    // The sample rate set on the Fir reaches its implementation.
    EXPECT_EQ(f.GetImplementation().GetSamplerate(), 48000.0f);
}

TEST(Filter, BlockProcessWritesZerosWhenTheChannelIsNotConnected)
{
    FirTimeDomain f(0);
    const float two = 2.0f;
    f.SetCoefficients(&two);
    velomdsp::testing::BlockDriver driver(f);
    driver.Configure(44100, 16, true);
    driver.Connect();
    driver.Perform({std::vector<double>(4, 1.0)}, 4);
    EXPECT_EQ(driver.outputs[0], std::vector<double>(4, 2.0));
    // With the connection given as {0}, {1}, the block output is all zeros although the input is
    // unchanged.
    driver.Connect({0}, {1});
    driver.Perform({std::vector<double>(4, 1.0)}, 4);
    EXPECT_EQ(driver.outputs[0], std::vector<double>(4, 0.0));
}

// FIR with gliding taps

std::vector<float> ImpulseResponse(FirXfadingTaps& f, unsigned int length)
{
    // SetCoefficients starts a glide on the probe too, so zeros are fed in blocks of 3 until it
    // ends. Clear then resets the history, and the impulse response reads back the taps in order.
    FirXfadingTaps probe(f.GetOrder());
    Vector<float> taps;
    f.GetCoefficients(taps);
    // The taps of f at this moment, loaded without a glide.
    probe.SetCoefficients(taps.data());
    float z[3] = {0, 0, 0};
    while (probe.IsGliding())
        probe.Process(z, z, 3);
    probe.Clear();
    std::vector<float> impulse(length, 0.0f), y(length);
    impulse[0] = 1.0f;
    probe.Process(y.data(), impulse.data(), length);
    return y;
}

TEST(FirXfadingTaps, GlidesToTheNewTapsInStepsOfThree)
{
    FirXfadingTaps f(3);
    EXPECT_EQ(f.GetNumCoefficients(), 4u);
    const float c[] = {0.5f, -1, 0.25f, 2};
    f.SetCoefficients(c);
    EXPECT_TRUE(f.IsGliding());
    // 5 ms at 44100 Hz: 221 samples; blocks of 3 advance exactly that far.
    std::vector<float> zeros(3, 0.0f), y(3);
    Vector<float> mid;
    // 73 blocks of 3 make 219 samples, two short of the 221-sample glide. The mid-glide taps are
    // read after block 36, which is 111 samples.
    for (int b = 0; b < 73; ++b)
    {
        f.Process(y.data(), zeros.data(), 3);
        if (b == 36)
            f.GetCoefficients(mid);
    }
    EXPECT_TRUE(f.IsGliding()); // 219 samples done
    // Half-way the taps lie between 0 and their targets, in the same proportion.
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(mid[k] / c[k], 111.0f / 221.0f, 1e-5) << k;
    // The 74th block reaches 222 samples and ends the glide, leaving exactly the target taps.
    f.Process(y.data(), zeros.data(), 3);
    EXPECT_FALSE(f.IsGliding());
    EXPECT_EQ(ImpulseResponse(f, 4), std::vector<float>(c, c + 4));

    // Blocks of 64 advance 66 samples each: the glide ends after 4 blocks instead of 221 / 64.
    FirXfadingTaps g(3);
    g.SetCoefficients(c);
    std::vector<float> block(64, 0.0f), out(64);
    // Three blocks cover 3 * 66 = 198 samples, still short of 221. The fourth block reaches 264.
    for (int b = 0; b < 3; ++b)
        g.Process(out.data(), block.data(), 64);
    EXPECT_TRUE(g.IsGliding());
    g.Process(out.data(), block.data(), 64);
    EXPECT_FALSE(g.IsGliding());
}

TEST(FirXfadingTaps, OutputIsTheConvolutionWithTheTapsOfTheMoment)
{
    // Blocks of 30 samples: the taps step every third sample, the first step at the first
    // sample, so sample i uses the taps 3 (floor(i / 3) + 1) samples into the 221-sample glide.
    const unsigned int order = 7;
    const std::vector<float> target = Noise(order + 1, 1.0f, 12);
    const std::vector<float> x = Noise(300, 0.5f, 13);
    FirXfadingTaps f(order);
    f.SetCoefficients(target.data());
    const std::vector<float> y =
        filtertest::RunBlocks(x, 30, [&](float* o, const float* i, unsigned long n) { f.Process(o, i, n); });
    for (unsigned long i = 0; i < x.size(); ++i)
    {
        // Example: sample 0 uses 3 / 221 of the targets and sample 3 uses 6 / 221. From sample 219
        // on, 222 / 221 is capped at 1. The glide starts from zero taps, so the taps of the moment
        // are done * target.
        const double done = std::min(1.0, 3.0 * static_cast<double>(i / 3 + 1) / 221.0);
        double expected = 0.0;
        for (unsigned int k = 0; k <= order && k <= i; ++k)
            expected += done * target[k] * x[i - k];
        ASSERT_NEAR(y[i], expected, 1e-5) << i;
    }
}

TEST(FirXfadingTaps, SecondSetStartsFromTheIntermediateTapsAndClearTapsStops)
{
    FirXfadingTaps f(1);
    const float first[] = {1, 1}, second[] = {-1, 0};
    f.SetCoefficients(first);
    std::vector<float> z(60, 0.0f), y(60);
    // 60 samples are 20 steps of 3, so tap 0 is near 60 / 221, about 0.27.
    f.Process(y.data(), z.data(), 60);
    Vector<float> now;
    f.GetCoefficients(now);
    ASSERT_GT(now[0], 0.2f);
    ASSERT_LT(now[0], 0.4f);
    // The new glide starts from these intermediate taps. Three samples later, tap 0 is below its
    // old value but still far above -1.
    f.SetCoefficients(second);
    f.Process(y.data(), z.data(), 3);
    Vector<float> after;
    f.GetCoefficients(after);
    EXPECT_LT(after[0], now[0]);
    EXPECT_GT(after[0], -1.0f);
    EXPECT_GT(after[1], 0.2f); // moving down from where it was, not from 1

    // ClearTaps ends the glide and zeroes each tap. A leading zero tap reports not minimum phase,
    // while the FIR still reports stable.
    f.ClearTaps();
    EXPECT_FALSE(f.IsGliding());
    f.GetCoefficients(after);
    EXPECT_EQ(Std(after), (std::vector<float>{0, 0}));
    EXPECT_TRUE(f.IsMinimumPhase() == false); // a leading 0
    EXPECT_TRUE(f.IsStable());
}

TEST(FirXfadingTaps, SetStateDoesNothingAndShrinkingRestarts)
{
    FirXfadingTaps a(4), b(4);
    const float h[] = {0, 1, 0, 0, 0};
    a.SetCoefficients(h);
    b.SetCoefficients(h);
    const std::vector<float> x = Noise(300, 0.5f, 15);
    std::vector<float> ya(300), yb(300);
    a.Process(ya.data(), x.data(), 300);
    // b's history stays at zeros even though a has processed 300 samples.
    b.SetState(a);
    Vector<float> m;
    b.GetMemory(m);
    EXPECT_EQ(Std(m), std::vector<float>(5, 0.0f));

    // 300 = 60 * 5, so the five-slot history has wrapped back to 0.
    ASSERT_EQ(a.GetWritePosition(), 0u);
    a.Process(ya.data(), x.data(), 3);
    ASSERT_EQ(a.GetWritePosition(), 3u);
    // Order 1 has two slots while the write position is 3, so the history restarts at 0 and is
    // zeroed.
    a.SetOrder(1);
    EXPECT_EQ(a.GetWritePosition(), 0u);
    a.GetMemory(m);
    EXPECT_EQ(Std(m), std::vector<float>(2, 0.0f));
    const std::vector<float> ramp = {1, 2, 3, 4};
    a.Process(ya.data(), ramp.data(), 4);
    // The ramp comes out one sample late, matching the first two taps {0, 1} at full weight.
    EXPECT_EQ(std::vector<float>(ya.begin(), ya.begin() + 4), (std::vector<float>{0, 1, 2, 3}));
}
} // namespace

} // namespace fir_filter_test
