// Digital Butterworth designs: closed forms for low orders, scipy.signal.butter's roots, gain and
// response over a table of types, orders, rates and corners, the section order, the stability of
// every near-field high-pass the panners can ask for, and the mended rate handling.
#include "filterdesign/VelomDspButterworthDesign.h"
#include "filterdesign_tables.h"
#include "text/VelomDspException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace filterdesign_butterworth_test
{

using namespace velomdsp;
using DFD = DigitalFilterDesign;
using cd = std::complex<double>;

namespace
{
const DFD::Type kTypes[4] = {DFD::LowPass, DFD::HighPass, DFD::BandPass, DFD::BandStop};

struct Roots
{
    std::vector<cd> zeros;
    std::vector<cd> poles;
    double gain = 1.0;
};

// The roots of a + b x + c x^2 as the factors of a section (x = z^-1): first-order rows give one.
void sectionRoots(std::vector<cd>& out, double c0, double c1, double c2)
{
    if (c2 == 0.0)
    {
        if (c1 != 0.0)
            out.push_back(-c1 / c0);
        return;
    }
    const cd d = std::sqrt(cd(c1 * c1 - 4.0 * c0 * c2));
    out.push_back((-c1 + d) / (2.0 * c0));
    out.push_back((-c1 - d) / (2.0 * c0));
}

Roots rootsOf(const CascadeCoefficients& cascade)
{
    Roots r;
    for (const BiquadCoefficients* s : cascade)
    {
        sectionRoots(r.zeros, s->b0, s->b1, s->b2);
        sectionRoots(r.poles, s->a0, s->a1, s->a2);
        r.gain *= static_cast<double>(s->b0) / s->a0;
    }
    return r;
}

double response(const CascadeCoefficients& cascade, double f, double fs)
{
    const cd zi = std::exp(cd(0.0, -2.0 * M_PI * f / fs));
    cd h = 1.0;
    for (const BiquadCoefficients* s : cascade)
        h *= (cd(s->b0) + cd(s->b1) * zi + cd(s->b2) * zi * zi) / (cd(s->a0) + cd(s->a1) * zi + cd(s->a2) * zi * zi);
    return 20.0 * std::log10(std::max(std::abs(h), 1e-300));
}

// The largest distance from a value of `got` to the nearest unused value of `expected`.
double multisetDistance(const std::vector<cd>& got, const std::vector<cd>& expected)
{
    if (got.size() != expected.size())
        return 1e300;
    std::vector<bool> used(expected.size(), false);
    double worst = 0.0;
    for (const cd& g : got)
    {
        int best = -1;
        double bestDistance = 1e300;
        for (unsigned long j = 0; j < expected.size(); ++j)
            if (!used[j] && std::abs(g - expected[j]) < bestDistance)
            {
                bestDistance = std::abs(g - expected[j]);
                best = static_cast<int>(j);
            }
        used[best] = true;
        worst = std::max(worst, bestDistance);
    }
    return worst;
}

void expectStable(const CascadeCoefficients& cascade)
{
    for (const BiquadCoefficients* s : cascade)
    {
        EXPECT_TRUE(std::isfinite(s->b0) && std::isfinite(s->b1) && std::isfinite(s->b2));
        std::vector<cd> poles;
        sectionRoots(poles, s->a0, s->a1, s->a2);
        for (const cd& p : poles)
            EXPECT_LT(std::abs(p), 1.0);
    }
}

bool sameCascade(const CascadeCoefficients& a, const CascadeCoefficients& b)
{
    if (a.GetNumCascades() != b.GetNumCascades())
        return false;
    for (unsigned int i = 0; i < a.GetNumCascades(); ++i)
    {
        const BiquadCoefficients& x = *a[i];
        const BiquadCoefficients& y = *b[i];
        if (x.b0 != y.b0 || x.b1 != y.b1 || x.b2 != y.b2 || x.a0 != y.a0 || x.a1 != y.a1 || x.a2 != y.a2)
            return false;
    }
    return true;
}

float prewarp(float f, float fs)
{
    return 4.0f * std::tan(3.1415927f * f / fs);
}
} // namespace

TEST(ButterworthDesign, ClosedFormsForLowOrders)
{
    const float fs = 48000.0f;
    const float f = 1000.0f;
    const float u = prewarp(f, fs);
    const float p = (4.0f - u) / (4.0f + u);

    CascadeCoefficients c = ButterworthDesign::DigitalDesign(1, f, 0.0f, fs, DFD::HighPass);
    ASSERT_EQ(c.GetNumCascades(), 1u);
    const float g = 4.0f / (4.0f + u);
    EXPECT_NEAR(c[0]->b0, g, 1e-6f);
    EXPECT_NEAR(c[0]->b1, -g, 1e-6f);
    EXPECT_EQ(c[0]->b2, 0.0f);
    EXPECT_EQ(c[0]->a0, 1.0f);
    EXPECT_NEAR(c[0]->a1, -p, 1e-6f);
    EXPECT_EQ(c[0]->a2, 0.0f);

    c = ButterworthDesign::DigitalDesign(1, f, 0.0f, fs, DFD::LowPass);
    ASSERT_EQ(c.GetNumCascades(), 1u);
    const float gl = u / (4.0f + u);
    EXPECT_NEAR(c[0]->b0, gl, 1e-6f);
    EXPECT_NEAR(c[0]->b1, gl, 1e-6f);
    EXPECT_NEAR(c[0]->a1, -p, 1e-6f);

    c = ButterworthDesign::DigitalDesign(2, f, 0.0f, fs, DFD::LowPass);
    ASSERT_EQ(c.GetNumCascades(), 1u);
    EXPECT_FLOAT_EQ(c[0]->b1, 2.0f * c[0]->b0);
    EXPECT_FLOAT_EQ(c[0]->b2, c[0]->b0);

    c = ButterworthDesign::DigitalDesign(3, f, 0.0f, fs, DFD::LowPass);
    ASSERT_EQ(c.GetNumCascades(), 2u);
    EXPECT_EQ(c[0]->b0, 1.0f);
    EXPECT_EQ(c[0]->b1, 2.0f);
    EXPECT_EQ(c[0]->b2, 1.0f);
    EXPECT_NE(c[0]->a2, 0.0f);
    EXPECT_EQ(c[1]->b0, c[1]->b1);
    EXPECT_EQ(c[1]->b2, 0.0f);
    EXPECT_NEAR(c[1]->a1, -p, 1e-5f);

    // Band-stop zeros at +-2 atan(Wn / 4) on the unit circle.
    c = ButterworthDesign::DigitalDesign(2, 1000.0f, 2000.0f, 44100.0f, DFD::BandStop);
    ASSERT_EQ(c.GetNumCascades(), 2u);
    const double notch = 2.0 * std::atan(std::sqrt(std::tan(M_PI * 1000.0 / 44100.0) * std::tan(M_PI * 2000.0 / 44100.0)));
    for (const BiquadCoefficients* s : c)
    {
        EXPECT_NEAR(s->b1 / s->b0, -2.0 * std::cos(notch), 1e-5);
        EXPECT_NEAR(s->b2 / s->b0, 1.0, 1e-6);
    }

    for (unsigned int order = 1; order <= 9; ++order)
    {
        const CascadeCoefficients hp = ButterworthDesign::DigitalDesign(order, 300.0f, 0.0f, fs, DFD::HighPass);
        EXPECT_EQ(hp.GetNumCascades(), (order + 1) / 2);
        for (const cd& z : rootsOf(hp).zeros)
            EXPECT_NEAR(std::abs(z - 1.0), 0.0, 1e-12);
        EXPECT_EQ(ButterworthDesign::DigitalDesign(order, 300.0f, 900.0f, fs, DFD::BandPass).GetNumCascades(), order);
        EXPECT_EQ(ButterworthDesign::DigitalDesign(order, 300.0f, 900.0f, fs, DFD::BandStop).GetNumCascades(), order);
    }
}

TEST(ButterworthDesign, FrequencyClampAndIgnoredEdge)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const CascadeCoefficients at10 = ButterworthDesign::DigitalDesign(3, 10.0f, 0.0f, 48000.0f, DFD::HighPass);
    for (float f : {0.0f, -5.0f, nan, 3.0f})
        EXPECT_TRUE(sameCascade(ButterworthDesign::DigitalDesign(3, f, 0.0f, 48000.0f, DFD::HighPass), at10)) << f;
    // A high-pass does not read f2.
    EXPECT_TRUE(sameCascade(ButterworthDesign::DigitalDesign(3, 10.0f, nan, 48000.0f, DFD::HighPass), at10));
    EXPECT_TRUE(sameCascade(ButterworthDesign::DigitalDesign(3, 10.0f, 5000.0f, 48000.0f, DFD::HighPass), at10));
    // Above 22050 Hz the design uses 22050 Hz when the rate allows it.
    EXPECT_TRUE(sameCascade(ButterworthDesign::DigitalDesign(4, 30000.0f, 0.0f, 96000.0f, DFD::LowPass),
                            ButterworthDesign::DigitalDesign(4, 22050.0f, 0.0f, 96000.0f, DFD::LowPass)));
    // Band-pass with equal edges: a band whose upper pre-warped edge is 1.01 times the lower one.
    const CascadeCoefficients narrow = ButterworthDesign::DigitalDesign(2, 1000.0f, 1000.0f, 48000.0f, DFD::BandPass);
    ASSERT_EQ(narrow.GetNumCascades(), 2u);
    expectStable(narrow);
    const double centre = 2.0 * std::atan(std::sqrt(1.01) * std::tan(M_PI * 1000.0 / 48000.0)) * 48000.0 / (2 * M_PI);
    // A band this narrow is sensitive to the float rows; its pass band stands out all the same.
    EXPECT_GT(response(narrow, centre, 48000.0), response(narrow, 0.5 * centre, 48000.0) + 20.0);
    EXPECT_GT(response(narrow, centre, 48000.0), response(narrow, 2.0 * centre, 48000.0) + 20.0);
}

// Mended: the cut-off is limited to 0.45 fs, so a near-field corner above Nyquist stays stable.
TEST(ButterworthDesign, CornerAboveNyquistIsDesignedAtTheLimit)
{
    const CascadeCoefficients high = ButterworthDesign::DigitalDesign(30, 8260.0f, 0.0f, 16000.0f, DFD::HighPass);
    const CascadeCoefficients limit = ButterworthDesign::DigitalDesign(30, 7200.0f, 0.0f, 16000.0f, DFD::HighPass);
    EXPECT_TRUE(sameCascade(high, limit));
    EXPECT_EQ(high.GetNumCascades(), 15u);
    expectStable(high);
    for (DFD::Type type : kTypes)
    {
        const CascadeCoefficients c = ButterworthDesign::DigitalDesign(4, 20000.0f, 21000.0f, 32000.0f, type);
        expectStable(c);
        EXPECT_TRUE(sameCascade(c, ButterworthDesign::DigitalDesign(4, 14400.0f, 14400.0f, 32000.0f, type)));
    }
    EXPECT_FLOAT_EQ(ButterworthDesign::ClampFrequency(30000.0f, 44100.0f), 19845.0f);
    EXPECT_FLOAT_EQ(ButterworthDesign::ClampFrequency(30000.0f, 96000.0f), 22050.0f);
}

// Mended: a rate that is no positive number throws instead of designing garbage.
TEST(ButterworthDesign, BadRatesThrow)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float fs : {0.0f, -48000.0f, nan, std::numeric_limits<float>::infinity()})
        for (DFD::Type type : kTypes)
            EXPECT_THROW(ButterworthDesign::DigitalDesign(2, 1000.0f, 2000.0f, fs, type), Exception) << fs;
}

TEST(ButterworthDesign, OrderZeroIsOneIdentitySection)
{
    for (DFD::Type type : kTypes)
    {
        const CascadeCoefficients c = ButterworthDesign::DigitalDesign(0, 1000.0f, 2000.0f, 48000.0f, type);
        ASSERT_EQ(c.GetNumCascades(), 1u);
        EXPECT_TRUE(sameCascade(c, [] {
            CascadeCoefficients one;
            one.SetNumCascades(1);
            return one;
        }()));
    }
}

// scipy.signal.butter: roots and gain from output='zpk', the response from output='sos'. Rounding
// scipy's own rows to float moves the roots and the response (most at a 10 Hz corner); the
// generator writes that move per case. Our poles come from a single-precision eigenvalue
// iteration on clustered eigenvalues, so the tolerances are a multiple of that move (8 for the
// roots, 40 for the response in dB) plus a floor (5e-6 per root, 0.01 dB).
TEST(ButterworthDesign, MatchesScipy)
{
    for (int t = 0; t < filterdesign_tables::kNumButterCases; ++t)
    {
        const auto& c = filterdesign_tables::kButterCases[t];
        SCOPED_TRACE("type " + std::to_string(c.type) + " order " + std::to_string(c.order) + " f1 " +
                     std::to_string(c.f1) + " f2 " + std::to_string(c.f2) + " fs " + std::to_string(c.fs));
        const CascadeCoefficients cascade =
            ButterworthDesign::DigitalDesign(static_cast<unsigned>(c.order), c.f1, c.f2, c.fs, kTypes[c.type]);
        const unsigned int expectedRows = c.type < 2 ? (c.order + 1) / 2 : c.order;
        ASSERT_EQ(cascade.GetNumCascades(), expectedRows);
        expectStable(cascade);

        const Roots r = rootsOf(cascade);
        std::vector<cd> zeros, poles;
        for (int i = 0; i < c.numRoots; ++i)
        {
            zeros.emplace_back(c.zeroRe[i], c.zeroIm[i]);
            poles.emplace_back(c.poleRe[i], c.poleIm[i]);
        }
        const double rootTolerance = 8.0 * c.floatPoleDeviation + 5e-6 * c.numRoots;
        EXPECT_LE(multisetDistance(r.poles, poles), rootTolerance);
        // Multiple zeros at +-1 split by sqrt of the rounding: compare them loosely.
        EXPECT_LE(multisetDistance(r.zeros, zeros), c.type == 3 ? 1e-3 : 2e-3);
        EXPECT_NEAR(r.gain, c.k, (1e-3 + c.floatPoleDeviation) * std::fabs(c.k));

        const double dbTolerance = 40.0 * c.floatDbDeviation + 0.01;
        for (int i = 0; i < c.numFrequencies; ++i)
        {
            if (c.dB[i] <= -60.0)
                continue;
            EXPECT_NEAR(response(cascade, c.frequencies[i], c.fs), c.dB[i], dbTolerance) << c.frequencies[i] << " Hz";
        }

        // Section order: complex pairs by increasing distance from the unit circle, rows of real
        // poles after them, the gain only in the last row.
        double previous = -1.0;
        bool realRowSeen = false;
        for (unsigned int i = 0; i < cascade.GetNumCascades(); ++i)
        {
            const BiquadCoefficients& s = *cascade[i];
            std::vector<cd> rowPoles;
            sectionRoots(rowPoles, s.a0, s.a1, s.a2);
            const bool realPoles = rowPoles.size() == 1 || rowPoles[0].imag() == 0.0;
            if (realPoles)
                realRowSeen = true;
            else
            {
                EXPECT_FALSE(realRowSeen) << "row " << i << ": a complex pair after real poles";
                const double distance = 1.0 - std::abs(rowPoles[0]);
                EXPECT_GE(distance, previous - 1e-6) << "row " << i;
                previous = distance;
            }
            if (i + 1 < cascade.GetNumCascades())
            {
                EXPECT_EQ(s.b0, 1.0f) << "row " << i;
            }
        }
        if (c.type < 2 && c.order % 2 == 1)
        {
            const BiquadCoefficients& last = *cascade[cascade.GetNumCascades() - 1];
            EXPECT_EQ(last.a2, 0.0f) << "the real pole stands last";
        }
    }
}

// Every near-field high-pass the panners can ask for (orders 1 to 40, corners from 10 Hz to the
// limit) is stable. Above order 10 single-precision pole errors grow steeply; their size is
// printed, not asserted.
TEST(ButterworthDesign, NearFieldRangeIsStable)
{
    double worstAbove10 = 0.0;
    for (float fs : {16000.0f, 44100.0f, 48000.0f, 96000.0f})
    {
        for (unsigned int order = 1; order <= 40; ++order)
        {
            for (float f : {10.0f, 40.0f, 200.0f, 1000.0f, 5000.0f, 0.3f * fs, 0.45f * fs, 30000.0f})
            {
                SCOPED_TRACE("fs " + std::to_string(fs) + " order " + std::to_string(order) + " f " + std::to_string(f));
                CascadeCoefficients c;
                ASSERT_NO_THROW(c = ButterworthDesign::DigitalDesign(order, f, 0.0f, fs, DFD::HighPass));
                ASSERT_EQ(c.GetNumCascades(), (order + 1) / 2);
                expectStable(c);
                if (order > 10)
                {
                    // Pole error against the exact digital Butterworth poles.
                    const double fc = ButterworthDesign::ClampFrequency(f, fs);
                    const double u = 4.0 * std::tan(M_PI * fc / fs);
                    std::vector<cd> exact;
                    for (unsigned int i = 0; i < order; ++i)
                    {
                        const cd s = std::polar(1.0, M_PI * (2.0 * i + order + 1) / (2.0 * order));
                        const cd hp = u / s;
                        exact.push_back((4.0 + hp) / (4.0 - hp));
                    }
                    worstAbove10 = std::max(worstAbove10, multisetDistance(rootsOf(c).poles, exact));
                }
            }
        }
    }
    std::printf("near-field high-pass, orders 11-40: largest pole error %.3g\n", worstAbove10);
}

} // namespace filterdesign_butterworth_test
