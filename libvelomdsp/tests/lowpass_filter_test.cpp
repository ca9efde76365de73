// The two-pole low-pass filter.
#include <gtest/gtest.h>

#include "FilterTestHelpers.h"
#include "dsp/VelomDspLowPassFilter.h"

namespace lowpass_filter_test
{

using namespace velomdsp;

namespace
{
// Copies the filter's five coefficients into a std::vector so the tests can index them and compare
// them with ==.
std::vector<float> Coefficients(const LowPassFilter& f)
{
    Vector<float> v;
    f.GetCoefficients(v);
    return std::vector<float>(v.begin(), v.end());
}

// Gain at zero frequency. c[0] scales every numerator tap, so the response at z = 1 is
// c0(1+c1+c2)/(1+c3+c4). With the 7 kHz values, 0.14331*4 / (1 - 0.67989 + 0.25314) comes to about
// 1.
double DcGain(const std::vector<float>& c)
{
    return c[0] * (1.0 + c[1] + c[2]) / (1.0 + c[3] + c[4]);
}

TEST(LowPassFilter, SectionFromCutOffAndDamping)
{
    LowPassFilter f(7000, LowPassFilter::DefaultDamping);
    EXPECT_EQ(LowPassFilter::DefaultDamping, 1.4142135f);
    const std::vector<float> c = Coefficients(f);
    ASSERT_EQ(c.size(), 5u);
    const float expected[] = {0.14331f, 2, 1, -0.67989f, 0.25314f};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(c[i], expected[i], 1e-5) << i;
    EXPECT_NEAR(DcGain(c), 1.0, 1e-6);
    EXPECT_TRUE(f.IsStable());

    // The filter runs the section: a constant input settles at the same constant.
    const std::vector<float> x(2000, 0.5f);
    std::vector<float> y(2000);
    f.Process(y.data(), x.data(), 2000);
    EXPECT_NEAR(y.back(), 0.5f, 1e-6);
    // Clear empties the delay state, so a second run over the same input must reproduce the first
    // output exactly.
    f.Clear();
    std::vector<float> again(2000);
    f.Process(again.data(), x.data(), 2000);
    EXPECT_EQ(again, y);
}

TEST(LowPassFilter, LimitsOfCutOffAndDamping)
{
    LowPassFilter silent(0, 1.0f);
    EXPECT_EQ(Coefficients(silent)[0], 0.0f);

    // Cut-offs at and above half the default rate give the same c[3], showing that the cut-off is
    // held at that limit.
    for (float hz : {22050.0f, 30000.0f})
    {
        LowPassFilter nyquist(hz, 1.0f);
        const std::vector<float> c = Coefficients(nyquist);
        const float k = 2.0f / (0.0f * 0.5f + 1.002f);
        EXPECT_NEAR(c[3], k, 1e-5) << hz; // -c k with c = -1
    }

    LowPassFilter f(1000, 1.0f);
    // SetDamping keeps values between 0 and 2, so 5 reads back as 2 and -1 as 0.
    f.SetDamping(5);
    EXPECT_EQ(f.GetDamping(), 2.0f);
    f.SetDamping(-1);
    EXPECT_EQ(f.GetDamping(), 0.0f);
    const std::vector<float> c = Coefficients(f);
    EXPECT_NEAR(c[4], 2.0f / 1.002f - 1.0f, 1e-6);
    EXPECT_NEAR(std::sqrt(c[4]), 0.998, 1e-3); // poles just inside the circle
    EXPECT_TRUE(f.IsStable());

    // The constructor keeps the damping it was given (3) but builds the same section as damping 2.
    LowPassFilter three(1000, 3.0f), two(1000, 2.0f);
    EXPECT_EQ(three.GetDamping(), 3.0f);
    EXPECT_EQ(Coefficients(three), Coefficients(two));

    // Not-a-number values leave the section as it was.
    const std::vector<float> before = Coefficients(two);
    two.SetCutOffFrequency(NAN);
    two.SetDamping(NAN);
    EXPECT_EQ(Coefficients(two), before);
}

TEST(LowPassFilter, RateAndCoefficientChanges)
{
    LowPassFilter f(7000, LowPassFilter::DefaultDamping);
    const std::vector<float> at44 = Coefficients(f);
    f.SetSamplerate(48000);
    EXPECT_NE(Coefficients(f), at44);
    EXPECT_NEAR(DcGain(Coefficients(f)), 1.0, 1e-6);

    const float v[] = {0.5f, 1, 0, 0, 0};
    f.SetCoefficients(v);
    EXPECT_EQ(Coefficients(f), std::vector<float>(v, v + 5));
    const std::vector<float> x = {1, 3, -2, 5};
    std::vector<float> y(4);
    f.Clear();
    // With c[0] scaling the numerator and no feedback, y[n] = 0.5(x[n] + x[n-1]), giving 0.5*1,
    // 0.5*(3+1), 0.5*(-2+3) and 0.5*(5-2).
    f.Process(y.data(), x.data(), 4);
    EXPECT_EQ(y, (std::vector<float>{0.5f, 2, 0.5f, 1.5f}));
    // Loading coefficients leaves the stored cut-off unchanged.
    EXPECT_EQ(f.GetCutOffFrequency(), 7000.0f);
    f.SetCutOffFrequency(2000); // overwrites the loaded section
    EXPECT_NEAR(DcGain(Coefficients(f)), 1.0, 1e-6);

    // ClearTaps zeros every coefficient but keeps the section's order and coefficient count.
    f.ClearTaps();
    EXPECT_EQ(Coefficients(f), std::vector<float>(5, 0.0f));
    EXPECT_EQ(f.GetOrder(), 2u);
    EXPECT_EQ(f.GetNumCoefficients(), 5u);
}
} // namespace

} // namespace lowpass_filter_test
