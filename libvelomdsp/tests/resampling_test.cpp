// Decimators against their direct-form formula and their frequency response, the interpolator
// against its worked example.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "dsp/VelomDspResampling.h"

namespace resampling_test
{

using namespace velomdsp;

namespace
{
// Side taps c1 .. cm as exact fractions (the filters hold them rounded to single precision).
std::vector<double> sideTaps(unsigned int taps)
{
    // Five and seven taps have their own lists; any other count falls to the five-entry list.
    // Callers handle 3 taps before calling, so only 9 reaches the default. A filter of N taps has
    // (N + 1) / 2 side taps: 3, 4 and 5 here.
    switch (taps)
    {
    case 5:
        return {52.0 / 173, -11.0 / 173, 9.0 / 692};
    case 7:
        return {245.0 / 802, -29.0 / 401, 33.0 / 1604, -3.0 / 802};
    default:
        return {20168.0 / 65536, -5108.0 / 65536, 1716.0 / 65536, -464.0 / 65536, 72.0 / 65536};
    }
}

// y[i] = 0.5 x[2i - N] + sum_k c_k (x[2i - N + 2k - 1] + x[2i - N - 2k + 1]), in double, with the
// single-precision coefficients; 3 taps: 0.25 x[2i - 1] + 0.5 x[2i] + 0.25 x[2i + 1].
std::vector<double> directForm(unsigned int taps, const std::vector<float>& x)
{
    // Indexes outside the input read 0, so the formula models a filter that starts from zeroed
    // history, and the first outputs see only part of their window.
    auto at = [&x](long k) { return k < 0 || k >= static_cast<long>(x.size()) ? 0.0 : static_cast<double>(x[k]); };
    // One output per two inputs; an odd last input would be left out.
    std::vector<double> y(x.size() / 2);
    for (long i = 0; i < static_cast<long>(y.size()); ++i)
    {
        if (taps == 3)
        {
            // Centred on x[2i] with no delay; with all-ones input, y[0] = 0 + 0.5 + 0.25 = 0.75,
            // the value ConstantSettlesAndAlternatingDies expects.
            y[i] = 0.25 * at(2 * i - 1) + 0.5 * at(2 * i) + 0.25 * at(2 * i + 1);
            continue;
        }
        // For 5, 7 and 9 taps the newest input read is x[2i]. For example, N = 9 with 5 side taps
        // gives 2i - 9 + 2·5 - 1 = 2i, so the formula never looks ahead.
        const long N = taps;
        const auto c = sideTaps(taps);
        double sum = 0.5 * at(2 * i - N);
        for (long k = 1; k <= static_cast<long>(c.size()); ++k)
            sum += static_cast<double>(static_cast<float>(c[k - 1])) * (at(2 * i - N + 2 * k - 1) + at(2 * i - N - 2 * k + 1));
        y[i] = sum;
    }
    return y;
}

class Decimator : public ::testing::TestWithParam<unsigned int>
{
};

TEST_P(Decimator, MatchesTheDirectFormAcrossBlocksOfVaryingSize)
{
    const unsigned int taps = GetParam();
    std::unique_ptr<Downsampler> d(Downsampler::Create(taps));
    EXPECT_EQ(d->GetNumTaps(), taps);
    std::mt19937 rng(taps);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(2 * 1000);
    for (float& v : x)
        v = u(rng);
    const auto want = directForm(taps, x);
    std::vector<float> y(want.size());
    // Block sizes of 0 to 37 outputs, zero included, show that history carried between calls gives
    // the same output as one long run.
    std::uniform_int_distribution<unsigned int> size(0, 37);
    unsigned int done = 0;
    while (done < y.size())
    {
        unsigned int n = std::min<unsigned int>(size(rng), static_cast<unsigned int>(y.size()) - done);
        // Each output takes two inputs, so the input pointer moves by twice the outputs done.
        d->Process(y.data() + done, x.data() + 2 * done, n);
        done += n;
    }
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(y[i], want[i], 4e-7) << "output " << i;
}

TEST_P(Decimator, IsHalfBandWithUnitGainAtZero)
{
    // From the impulse response at the input rate: gain 1 at 0, 0.5 at a quarter of the rate,
    // 0 at half the rate.
    const unsigned int taps = GetParam();
    std::vector<double> h;
    if (taps == 3)
        h = {0.25, 0.5, 0.25};
    else
    {
        const auto c = sideTaps(taps);
        // Impulse response at the input rate: centre at index taps, side taps at odd distances,
        // zeros at even ones. For 9 taps this is 19 entries, with h[9] = 0.5, h[10] = h[8] = c1
        // and so on up to h[18] = h[0] = c5.
        h.assign(2 * taps + 1, 0.0);
        h[taps] = 0.5;
        for (size_t k = 1; k <= c.size(); ++k)
            h[taps + 2 * k - 1] = h[taps - 2 * k + 1] = static_cast<float>(c[k - 1]);
    }
    // The magnitude of the sum of h[k]·e^(-iwk); taking the magnitude drops the phase of the
    // filter's delay.
    auto gain = [&h](double w) {
        double re = 0, im = 0;
        for (size_t k = 0; k < h.size(); ++k)
        {
            re += h[k] * std::cos(w * k);
            im -= h[k] * std::sin(w * k);
        }
        return std::hypot(re, im);
    };
    EXPECT_NEAR(gain(0.0), 1.0, 1e-7);
    // For 3 taps at w = π/2: 0.25 - 0.5i - 0.25 = -0.5i, magnitude 0.5.
    EXPECT_NEAR(gain(M_PI / 2), 0.5, 1e-7);
    EXPECT_NEAR(gain(M_PI), 0.0, 1e-7);
}

TEST_P(Decimator, ConstantSettlesAndAlternatingDies)
{
    const unsigned int taps = GetParam();
    std::unique_ptr<Downsampler> d(Downsampler::Create(taps));
    std::vector<float> ones(64, 1.0f), y(32);
    d->Process(y.data(), ones.data(), 32);
    // A delayed filter reads back to x[2i - 2·taps], so its window is full of ones from output
    // taps onward. The 3-tap window is full from output 1.
    const unsigned int settled = taps == 3 ? 1 : taps;
    if (taps == 3)
    {
        EXPECT_EQ(y[0], 0.75f);
    }
    for (unsigned int i = settled; i < 32; ++i)
    {
        // The 9-tap coefficients are multiples of 1/65536 and sum exactly to 0.5 + 2·16384/65536 =
        // 1, as do 0.25, 0.5 and 0.25. The fractions for 5 and 7 taps round in float.
        if (taps == 9 || taps == 3)
            ASSERT_EQ(y[i], 1.0f) << i;
        else
            ASSERT_NEAR(y[i], 1.0f, 2e-7f) << i;
    }
    std::unique_ptr<Downsampler> a(Downsampler::Create(taps));
    // Alternating ±1 sits at half the input rate, where the gain is 0.
    std::vector<float> alternating(256);
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = i % 2 ? -1.0f : 1.0f;
    std::vector<float> z(128);
    a->Process(z.data(), alternating.data(), 128);
    EXPECT_NEAR(z[127], 0.0f, 1e-6f);
    // After Clear the history reads as zeros again, so a single output on ones falls short of 1.
    a->Clear();
    a->Process(z.data(), ones.data(), 1);
    EXPECT_NE(z[0], 1.0f); // fresh state again
}

INSTANTIATE_TEST_SUITE_P(Taps, Decimator, ::testing::Values(3u, 5u, 7u, 9u));

TEST(Decimator9, ImpulseResponsesOnEvenAndOddSamples)
{
    // Single-precision values of sideTaps(9), for example 20168/65536 = 0.307739258.
    const float c[] = {0.307739258f, -0.0779418945f, 0.026184082f, -0.00708007812f, 0.00109863281f};
    for (int phase : {0, 1})
    {
        std::unique_ptr<Downsampler> d(Downsampler::Create(9));
        std::vector<float> x(40, 0.0f), y(20);
        x[phase] = 1.0f;
        d->Process(y.data(), x.data(), 20);
        for (int i = 0; i < 20; ++i)
        {
            float want = 0.0f;
            // Side taps read even inputs (2i - 9 ± odd), so an impulse at x[1] meets only the
            // centre tap, and does so when 2i - 9 = 1, that is at output 5.
            if (phase == 1)
                want = i == 5 ? 0.5f : 0.0f;
            else if (i < 10)
                want = c[i < 5 ? 4 - i : i - 5];
            EXPECT_EQ(y[i], want) << "phase " << phase << " output " << i;
        }
    }
}

TEST(Decimator, CreateFallsBackToThreeTaps)
{
    // Counts other than 5, 7 and 9 give the 3-tap type.
    for (unsigned int taps : {0u, 1u, 3u, 4u, 11u})
    {
        std::unique_ptr<Downsampler> d(Downsampler::Create(taps));
        EXPECT_EQ(d->GetNumTaps(), 3u) << taps;
        EXPECT_NE(dynamic_cast<Downsampler3Taps*>(d.get()), nullptr);
    }
}

TEST(Interpolator, WorkedExampleAndShortBlocks)
{
    Upsampler u;
    float out[4];
    const float a[] = {1, 3};
    // Outputs alternate between the midpoint with the previous input and the input itself. On the
    // first call the previous input is 0, so the outputs are 0.5, 1, 2, 3.
    u.Process(out, a, 4);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0.5f, 1, 2, 3}));
    EXPECT_EQ(u.GetLast(), 3.0f);
    const float b[] = {5, 7};
    // The stored last input 3 gives the first midpoint (3 + 5) / 2 = 4.
    u.Process(out, b, 4);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{4, 5, 6, 7}));

    // Two outputs use only the first and the midpoint with the previous block.
    const float c[] = {9};
    float two[2];
    u.Process(two, c, 2);
    EXPECT_EQ(two[0], 8.0f);
    EXPECT_EQ(two[1], 9.0f);

    // Odd counts write every output (the last repeats the one before); 1 output is silence.
    float five[6] = {-1, -1, -1, -1, -1, 42};
    const float d[] = {11, 13};
    // 10 = (9 + 11) / 2; the fifth output repeats 13, and the sixth slot keeps 42.
    u.Process(five, d, 5);
    EXPECT_EQ(std::vector<float>(five, five + 6), (std::vector<float>{10, 11, 12, 13, 13, 42}));
    EXPECT_EQ(u.GetLast(), 13.0f);
    float one[2] = {-1, 42};
    u.Process(one, d, 1);
    EXPECT_EQ(one[0], 0.0f);
    EXPECT_EQ(one[1], 42.0f);
}

TEST(MultiResamplers, ProcessEveryChannel)
{
    MultiDownsampler down(2, 9);
    MultiUpsampler up(2);
    EXPECT_EQ(down.GetNumChannels(), 2u);
    std::vector<float> a(64, 1.0f), b(64, -2.0f), ha(32), hb(32), oa(64), ob(64);
    const float* in[] = {a.data(), b.data()};
    float* half[] = {ha.data(), hb.data()};
    down.Process(half, in, 32);
    // The 9-tap filter has settled by output 31, and its taps sum exactly to 1.
    EXPECT_EQ(ha[31], 1.0f);
    EXPECT_EQ(hb[31], -2.0f);
    float* out[] = {oa.data(), ob.data()};
    up.Process(out, const_cast<const float**>(half), 64);
    // Odd upsampled outputs are the inputs themselves, so oa[63] is ha[31].
    EXPECT_EQ(oa[63], 1.0f);
    EXPECT_EQ(ob[63], -2.0f);
}
} // namespace

} // namespace resampling_test
