// Control-thread setters against the audio thread for the blocks that take new values at the
// start of a block: every set the audio side takes is whole, and nothing is read while it is
// being written (run under ThreadSanitizer with the label tsan).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BlockHarness.h"
#include "FilterTestHelpers.h"
#include "RaceRunner.h"
#include "dsp/VelomDspFirXfadingTaps.h"
#include "dsp/VelomDspHLShelf.h"
#include "dsp/VelomDspSignalMatrix.h"

namespace handover_race_test
{

using namespace velomdsp;
using velomdsp::testing::RunRace;

namespace
{

/// Every value of v equals the first.
bool AllEqual(const Vector<float>& v)
{
    for (float x : v)
        if (x != v[0])
            return false;
    return true;
}

TEST(HandoverRace, FirXfadingTapsTakesWholeSetsWhileItProcesses)
{
    // Every set holds one value in all its taps: whole sets glide all taps alike, so the taps in
    // use stay equal to each other after every block.
    const unsigned int order = 31;
    FirXfadingTaps f(order);
    f.Configure(48000.0f, 64, true);
    const std::vector<float> x = filtertest::Noise(64, 0.5f);
    std::vector<float> y(64);
    Vector<float> inUse;
    long torn = 0;
    bool finite = true;
    std::vector<float> set(order + 1);
    float last = 0.0f;
    int k = 0;
    const auto counts = RunRace(
        [&] {
            f.Process(y.data(), x.data(), 64);
            f.GetCoefficients(inUse);
            torn += AllEqual(inUse) ? 0 : 1;
            for (float v : y)
                finite = finite && std::isfinite(v);
        },
        {[&] {
            ++k;
            if (k % 11 == 0)
            {
                f.ClearTaps();
                last = 0.0f;
            }
            else
            {
                last = static_cast<float>(k % 5) * 0.1f;
                std::fill(set.begin(), set.end(), last);
                f.SetCoefficients(set.data());
            }
            Vector<float> seen;
            f.GetCoefficients(seen);
            (void)f.IsGliding();
            (void)f.IsMinimumPhase();
        }},
        200, 2000);
    EXPECT_GE(counts.blocks, 200u);
    EXPECT_EQ(torn, 0);
    EXPECT_TRUE(finite);

    // The last set arrives whole.
    for (int b = 0; b < 8 && f.IsGliding(); ++b)
        f.Process(y.data(), x.data(), 64);
    EXPECT_FALSE(f.IsGliding());
    f.GetCoefficients(inUse);
    EXPECT_EQ(std::vector<float>(inUse.begin(), inUse.end()), std::vector<float>(order + 1, last));
}

TEST(HandoverRace, DiagonalSignalMatrixGainsChangeForEveryChannelTogether)
{
    // Every set gives all channels one gain, immediate or ramped: with the same input on every
    // channel, every output sample is the same on all channels.
    const unsigned int n = 6;
    DiagonalSignalMatrix m(n);
    m.Configure(48000.0f, 64, true);
    m.SetGains(std::vector<float>(n, 1.0f).data(), true);
    std::vector<std::vector<float>> in(n, std::vector<float>(64, 0.5f)), out(n, std::vector<float>(64));
    std::vector<const float*> ip;
    std::vector<float*> op;
    for (unsigned int c = 0; c < n; ++c)
    {
        ip.push_back(in[c].data());
        op.push_back(out[c].data());
    }
    long torn = 0;
    std::vector<float> gains(n);
    float last = 1.0f;
    int k = 0;
    const auto counts = RunRace(
        [&] {
            m.Process(op.data(), ip.data(), 64);
            for (unsigned int c = 1; c < n; ++c)
                torn += out[c] == out[0] ? 0 : 1;
        },
        {[&] {
            ++k;
            last = static_cast<float>(k % 9) * 0.25f;
            std::fill(gains.begin(), gains.end(), last);
            m.SetGains(gains.data(), k % 2 == 0);
        }},
        300, 3000);
    EXPECT_GE(counts.blocks, 300u);
    EXPECT_EQ(torn, 0);

    // An immediate set sounds whole from the next block.
    std::fill(gains.begin(), gains.end(), 0.125f);
    m.SetGains(gains.data(), true);
    m.Process(op.data(), ip.data(), 64);
    for (unsigned int c = 0; c < n; ++c)
        EXPECT_EQ(out[c], std::vector<float>(64, 0.0625f)) << c;
}

TEST(HandoverRace, MultiFadedHLShelfParametersAreReadWhileItProcesses)
{
    // Each set is (g, g / 2, 0, -g / 2, 250, 4000) for one g: a reading of the parameters a
    // block leads to is always one whole set.
    MultiFadedHLShelf bank(2);
    bank.Configure(48000.0f, 64, true);
    for (unsigned int c = 0; c < 2; ++c)
        bank.GetChannel(c).fadeTime = 1.0f;
    const std::vector<float> x = filtertest::Noise(64, 0.5f);
    std::vector<float> y0(64), y1(64);
    const float* ip[] = {x.data(), x.data()};
    float* op[] = {y0.data(), y1.data()};
    long mixed = 0;
    bool finite = true;
    int k = 0;
    const auto counts = RunRace(
        [&] {
            bank.Process(op, ip, 64);
            for (unsigned int i = 0; i < 64; ++i)
                finite = finite && std::isfinite(y0[i]) && std::isfinite(y1[i]);
        },
        {[&] {
            ++k;
            const float g = -static_cast<float>(k % 13);
            bank.SetParameters(HLShelf::Parameters(g, g / 2, 0, -g / 2, 250, 4000));
            HLShelf::Parameters seen;
            bank.GetParameters(seen);
            mixed += seen.low == seen.gain / 2 && seen.high == -seen.gain / 2 ? 0 : 1;
        }},
        300, 2000);
    EXPECT_GE(counts.blocks, 300u);
    EXPECT_EQ(mixed, 0);
    EXPECT_TRUE(finite);
}

} // namespace

} // namespace handover_race_test
