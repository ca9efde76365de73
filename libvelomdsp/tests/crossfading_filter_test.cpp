// Crossfading filter pairs: warm-up and fade lengths, the three laws against two filters run
// apart, the state machine's fault cases and the guarded hand-over of new sets.
#include <gtest/gtest.h>

#include "BlockHarness.h"
#include "FilterTestHelpers.h"
#include "RaceRunner.h"
#include "dsp/VelomDspFadedFilters.h"

namespace crossfading_filter_test
{

using namespace velomdsp;

namespace
{
constexpr float Unwritten = 12345.0f;

/// An order-0 pair: each filter is a plain gain, so the output shows the weights directly.
struct GainPair
{
    explicit GainPair(float rate = 44100.0f)
    {
        pair.SetSamplerate(rate);
        // Steady on the first filter with gain 1: two immediate switches.
        Set(1.0f, true);
        Run(1);
        Set(1.0f, true);
        Run(1);
    }
    void Set(float gain, bool immediate) { pair.SetCoefficients(&gain, immediate); }
    /// One block over a constant 1 input; every sample must be written.
    std::vector<float> Run(unsigned long n, bool adding = false)
    {
        std::vector<float> ones(n, 1.0f);
        std::vector<float> out(n, adding ? 0.0f : Unwritten);
        pair.processBlock(out.data(), ones.data(), n, adding);
        return out;
    }
    FadedFirTimeDomain pair{0};
};

bool AllWritten(const std::vector<float>& y)
{
    for (float v : y)
        if (v == Unwritten || !std::isfinite(v))
            return false;
    return true;
}

float Tap(const FirTimeDomain& f)
{
    Vector<float> c;
    f.GetCoefficients(c);
    return c[0];
}

TEST(Crossfade, NamesOfTheLaws)
{
    EXPECT_EQ(Crossfade::GetType("linear"), Crossfade::Linear);
    EXPECT_EQ(Crossfade::GetType("cosine"), Crossfade::Cosine);
    EXPECT_EQ(Crossfade::GetType("squareCosine"), Crossfade::SquareCosine);
    EXPECT_EQ(Crossfade::GetType("Cosine"), Crossfade::Linear);
    EXPECT_EQ(Crossfade::GetType(""), Crossfade::Linear);
    EXPECT_EQ(Crossfade::crossFadeTypeMap.size(), 3u);
}

TEST(FadedFilters, WarmUpAndFadeLengths)
{
    const struct
    {
        float rate;
        float fadeMs;
        unsigned long warmUp;
        long fade;
    } cases[] = {
        {44100, 5, 22, 221},
        {48000, 5, 24, 241}, // the single-precision product is just above 240
        {96000, 5, 48, 481}, // 5 x 0.001 in single precision is a little above 0.005
        {32000, 5, 16, 161},
        {22050, 30, 11, 662},
        {44100, 0.01f, 22, 1}, // shorter than a sample: one sample
        {1000, 5, 1, 6},       // below 2000 Hz the warm-up is still one sample
    };
    for (const auto& c : cases)
    {
        FadedFirTimeDomain f(3);
        f.SetSamplerate(c.rate);
        EXPECT_EQ(f.warmUpLength(), c.warmUp) << c.rate;
        EXPECT_EQ(f.fadeLength(c.fadeMs), c.fade) << c.rate << " " << c.fadeMs;
    }
}

TEST(FadedFilters, FollowsTheBlockExample)
{
    // 44100 Hz, 5 ms, linear, blocks of 64: warm-up block, three faded blocks, then 29 faded
    // samples and 35 of the new filter alone.
    GainPair p;
    ASSERT_EQ(p.pair.GetState(), 0);
    p.Set(0.5f, false);
    const std::vector<float> warm = p.Run(64);
    EXPECT_EQ(p.pair.GetState(), 2);
    EXPECT_EQ(warm, std::vector<float>(64, 1.0f));
    EXPECT_EQ(Tap(p.pair.GetSecondFilter()), 0.5f);

    std::vector<float> fade;
    for (int b = 0; b < 4; ++b)
    {
        const std::vector<float> y = p.Run(64);
        fade.insert(fade.end(), y.begin(), y.end());
        if (b < 3)
        {
            EXPECT_EQ(p.pair.GetState(), 3) << b;
        }
    }
    EXPECT_EQ(p.pair.GetState(), 1);
    for (int k = 0; k < 221; ++k)
        EXPECT_NEAR(fade[k], (1.0 - k / 221.0) + 0.5 * k / 221.0, 2e-6) << k;
    for (int k = 221; k < 256; ++k)
        EXPECT_EQ(fade[k], 0.5f) << k;
}

TEST(FadedFilters, LinearGainsSumToOneInBothDirections)
{
    GainPair p(48000.0f);
    // Both filters at 1: the output is the sum of the two weights.
    for (int change = 0; change < 2; ++change)
    {
        p.Set(1.0f, false);
        for (int b = 0; b < 6; ++b)
        {
            const std::vector<float> y = p.Run(64);
            for (float v : y)
                ASSERT_NEAR(v, 1.0f, 2e-6) << "change " << change << " block " << b;
        }
        EXPECT_EQ(p.pair.GetState(), change == 0 ? 1 : 0);
    }
}

TEST(FadedFilters, FadeBackEndsOnTheFirstFilterExactly)
{
    GainPair p;
    p.Set(0.25f, false);
    for (int b = 0; b < 6; ++b)
        p.Run(64);
    ASSERT_EQ(p.pair.GetState(), 1);
    p.Set(0.75f, false); // back to the first filter: steps of 1 / (L - 1)
    p.Run(64);
    ASSERT_EQ(p.pair.GetState(), 4);
    const std::vector<float> y = p.Run(221);
    EXPECT_EQ(p.pair.GetState(), 0);
    EXPECT_EQ(y[0], 0.25f);
    EXPECT_NEAR(y[220], 0.75f, 1e-6);
    for (int k = 0; k < 221; ++k)
        EXPECT_NEAR(y[k], 0.25 + 0.5 * k / 220.0, 2e-6) << k;
}

/// The crossfade against the two filters run apart over the whole signal and mixed by the law.
TEST(FadedFilters, MatchesTwoFiltersMixedByTheLaw)
{
    const unsigned int order = 15;
    const std::vector<float> x = filtertest::Noise(2048, 0.5f, 11);
    const std::vector<float> hOld = filtertest::Noise(order + 1, 1.0f, 21);
    const std::vector<float> hNew = filtertest::Noise(order + 1, 1.0f, 22);
    const double halfPi = 1.5707963267948966;
    for (Crossfade::Type law : {Crossfade::Linear, Crossfade::Cosine, Crossfade::SquareCosine})
    {
        FadedFirTimeDomain faded(order);
        faded.crossfadeType = law;
        // Steady on the first filter with hOld: two immediate switches, each taken by an
        // empty block.
        for (int twice = 0; twice < 2; ++twice)
        {
            faded.SetCoefficients(hOld.data(), true);
            faded.processBlock(nullptr, nullptr, 0, false);
        }
        ASSERT_EQ(faded.GetState(), 0);
        FirTimeDomain a(order), b(order);
        a.SetCoefficients(hOld.data());
        b.SetCoefficients(hNew.data());
        std::vector<float> ya(x.size()), yb(x.size());
        a.Process(ya.data(), x.data(), x.size());
        b.Process(yb.data(), x.data(), x.size());

        std::vector<float> y(x.size());
        const unsigned long block = 64;
        const unsigned long changeBlock = 4; // the set arrives before block 4
        for (unsigned long i = 0, blockIndex = 0; i < x.size(); i += block, ++blockIndex)
        {
            if (blockIndex == changeBlock)
                faded.SetCoefficients(hNew.data(), false);
            faded.processBlock(y.data() + i, x.data() + i, block, false);
        }
        const unsigned long fadeStart = (changeBlock + 1) * block;
        const unsigned long L = 221;
        for (unsigned long i = 0; i < x.size(); ++i)
        {
            double w1 = 0.0, w2 = 1.0;
            if (i < fadeStart)
                w1 = 1.0, w2 = 0.0;
            else if (i < fadeStart + L)
            {
                const double k = static_cast<double>(i - fadeStart);
                const double angle = halfPi * k / L;
                switch (law)
                {
                case Crossfade::Linear:
                    w1 = 1.0 - k / L, w2 = k / L;
                    break;
                case Crossfade::Cosine:
                    w1 = std::cos(angle), w2 = std::sin(angle);
                    break;
                default:
                    w1 = std::cos(angle) * std::cos(angle), w2 = std::sin(angle) * std::sin(angle);
                    break;
                }
            }
            // A FIR pair hands the history over, so the second filter equals the new filter run
            // from the start.
            const double expected = w1 * ya[i] + w2 * yb[i];
            ASSERT_NEAR(y[i], expected, 2e-5) << "law " << law << " sample " << i;
        }
    }
}

/// Every case leaves the pair steady on the expected filter, and every block is written in full.
TEST(FadedFilters, ChangesDuringWarmUpAndFadeNeverStickOrLeaveSamplesUnwritten)
{
    struct Case
    {
        const char* name;
        float rate;
        int stateBefore;                 // where the disturbance hits: 2, 3, 4 or 5
        std::function<void(GainPair&)> disturb;
        float expectedGain;             // what the pair sounds at the end
    };
    const std::vector<Case> cases = {
        {"immediate during warm-up", 44100, 2, [](GainPair& p) { p.Set(0.3f, true); }, 0.3f},
        {"fade time 0 during warm-up", 44100, 2, [](GainPair& p) { p.pair.fadeTime = 0.0f; }, 0.5f},
        {"fade time 0 and a newer set during warm-up", 44100, 2,
         [](GainPair& p) {
             p.pair.fadeTime = -1.0f;
             p.Set(0.3f, false);
         },
         0.3f},
        {"immediate during fade", 44100, 3, [](GainPair& p) { p.Set(0.3f, true); }, 0.3f},
        {"fade time 0 during fade", 44100, 3, [](GainPair& p) { p.pair.fadeTime = 0.0f; }, 0.5f},
        {"immediate during warm-up back", 44100, 4, [](GainPair& p) { p.Set(0.3f, true); }, 0.3f},
        {"fade time 0 during warm-up back", 44100, 4, [](GainPair& p) { p.pair.fadeTime = 0.0f; }, 0.8f},
        {"immediate during fade back", 44100, 5, [](GainPair& p) { p.Set(0.3f, true); }, 0.3f},
        {"below 2000 Hz", 1000, 2, [](GainPair&) {}, 0.5f},
        {"below 2000 Hz back", 1000, 4, [](GainPair&) {}, 0.8f},
    };
    for (const Case& c : cases)
    {
        GainPair p(c.rate);
        p.Set(0.5f, false);
        if (c.stateBefore >= 4)
        {
            for (int b = 0; b < 12; ++b)
                ASSERT_TRUE(AllWritten(p.Run(32))) << c.name;
            ASSERT_EQ(p.pair.GetState(), 1) << c.name;
            p.Set(0.8f, false);
        }
        ASSERT_TRUE(AllWritten(p.Run(32))) << c.name;
        const int warmState = c.stateBefore >= 4 ? 4 : 2;
        ASSERT_EQ(p.pair.GetState(), warmState) << c.name;
        if (c.stateBefore == 3 || c.stateBefore == 5)
        {
            ASSERT_TRUE(AllWritten(p.Run(32))) << c.name;
            ASSERT_EQ(p.pair.GetState(), c.stateBefore) << c.name;
        }
        c.disturb(p);
        std::vector<float> last;
        for (int b = 0; b < 12; ++b)
        {
            last = p.Run(32);
            ASSERT_TRUE(AllWritten(last)) << c.name << " block " << b;
        }
        EXPECT_TRUE(p.pair.GetState() == 0 || p.pair.GetState() == 1) << c.name;
        EXPECT_EQ(p.pair.GetRemaining(), 0) << c.name;
        EXPECT_NEAR(last.back(), c.expectedGain, 1e-6) << c.name;
    }
}

TEST(FadedFilters, ImmediateSwitchActsAtTheNextBlockWithoutLeftovers)
{
    GainPair p;
    p.Set(0.5f, false);
    p.Run(64); // warm-up
    p.Run(64); // fade under way: 157 samples left
    ASSERT_EQ(p.pair.GetState(), 3);
    p.Set(0.2f, true);
    const std::vector<float> y = p.Run(64);
    EXPECT_EQ(y, std::vector<float>(64, 0.2f));
    EXPECT_EQ(p.pair.GetState(), 1);
}

TEST(FadedFilters, PendingSetsWaitForTheFadeAndOnlyTheLastCounts)
{
    GainPair p;
    p.Set(0.9f, false);
    p.Set(0.5f, false); // two sets before the next block: only the second is heard
    p.Run(64);
    EXPECT_EQ(Tap(p.pair.GetSecondFilter()), 0.5f);
    p.Run(64);
    ASSERT_EQ(p.pair.GetState(), 3);
    p.Set(0.25f, false); // during the fade: waits
    p.Run(64);
    EXPECT_EQ(p.pair.GetState(), 3);
    EXPECT_TRUE(p.pair.IsPending());
    p.Run(64);
    p.Run(64); // the fade ends in this block
    EXPECT_EQ(p.pair.GetState(), 1);
    p.Run(64); // the waiting set starts its warm-up on the first filter
    EXPECT_EQ(p.pair.GetState(), 4);
    EXPECT_EQ(Tap(p.pair.GetFirstFilter()), 0.25f);
    for (int b = 0; b < 5; ++b)
        p.Run(64);
    EXPECT_EQ(p.pair.GetState(), 0);
    EXPECT_EQ(p.Run(8), std::vector<float>(8, 0.25f));
}

TEST(FadedFilters, BlocksLongerThanTheScratchAreProcessedInPieces)
{
    // Scratch lists of 16 samples, blocks of 1000: warm-up, fade and adding all in pieces. The
    // result equals a pair whose scratch holds the whole block.
    const std::vector<float> x = filtertest::Noise(4000, 0.5f, 5);
    const std::vector<float> h1 = filtertest::Noise(8, 1.0f, 1), h2 = filtertest::Noise(8, 1.0f, 2);
    std::vector<float> results[2];
    for (int variant = 0; variant < 2; ++variant)
    {
        FadedFirTimeDomain f(7);
        f.SetMaxBlockSize(variant == 0 ? 16 : 1000);
        f.fadeTime = 20.0f; // 882 samples: a fade across two blocks
        f.SetCoefficients(h1.data(), true);
        std::vector<float>& y = results[variant];
        y.assign(x.size(), 0.25f);
        for (unsigned long i = 0; i < x.size(); i += 1000)
        {
            if (i == 1000)
                f.SetCoefficients(h2.data(), false);
            f.processBlock(y.data() + i, x.data() + i, 1000, i >= 2000);
        }
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST(FadedFilters, AddingModeAddsTheSameSignal)
{
    const std::vector<float> x = filtertest::Noise(1024, 0.5f, 8);
    const std::vector<float> h1 = filtertest::Noise(4, 1.0f, 1), h2 = filtertest::Noise(4, 1.0f, 2);
    std::vector<float> written(x.size()), added(x.size(), 1.0f);
    FadedFirTimeDomain a(3), b(3);
    for (FadedFirTimeDomain* f : {&a, &b})
    {
        f->crossfadeType = Crossfade::Cosine;
        f->SetCoefficients(h1.data(), true);
    }
    for (unsigned long i = 0; i < x.size(); i += 64)
    {
        if (i == 128)
        {
            a.SetCoefficients(h2.data(), false);
            b.SetCoefficients(h2.data(), false);
        }
        a.processBlock(written.data() + i, x.data() + i, 64, false);
        b.processBlock(added.data() + i, x.data() + i, 64, true);
    }
    for (unsigned long i = 0; i < x.size(); ++i)
        ASSERT_NEAR(added[i], 1.0f + written[i], 1e-6) << i;
}

TEST(FadedFilters, ClearDuringAFadeClearsBothFiltersAndTheFadeGoesOn)
{
    FadedFirTimeDomain f(3);
    const float h1[] = {0, 0, 0, 1}, h2[] = {0, 0, 1, 0};
    f.SetCoefficients(h1, true); // taken by the second filter: the change fades back to the first
    const std::vector<float> x = filtertest::Noise(128, 0.5f, 4);
    std::vector<float> y(128);
    f.processBlock(y.data(), x.data(), 64, false);
    f.SetCoefficients(h2, false);
    f.processBlock(y.data(), x.data(), 64, false);
    f.processBlock(y.data(), x.data(), 64, false);
    ASSERT_EQ(f.GetState(), 5);
    const std::int64_t left = f.GetRemaining();
    f.Clear();
    Vector<float> m;
    f.GetFirstFilter().GetMemory(m);
    EXPECT_EQ(std::vector<float>(m.begin(), m.end()), std::vector<float>(4, 0.0f));
    f.GetSecondFilter().GetMemory(m);
    EXPECT_EQ(std::vector<float>(m.begin(), m.end()), std::vector<float>(4, 0.0f));
    EXPECT_EQ(f.GetState(), 5);
    EXPECT_EQ(f.GetRemaining(), left);
    // Both histories empty: the first samples after Clear are silent.
    const std::vector<float> ones(64, 1.0f);
    f.processBlock(y.data(), ones.data(), 64, false);
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(f.GetRemaining(), left - 64);
}

TEST(FadedFirForms, OrdersAndImplementations)
{
    FadedFirTimeDomain zero(0);
    EXPECT_EQ(zero.GetFirstFilter().GetNumCoefficients(), 1u);
    EXPECT_EQ(zero.GetPendingCoefficients().size(), 1u);

    FadedFirTimeDomain t(4);
    const float h[] = {1, 2, 3, 4, 5};
    t.SetCoefficients(h, false);
    t.SetOrder(6); // zeroes the pending list
    EXPECT_EQ(std::vector<float>(t.GetPendingCoefficients().begin(), t.GetPendingCoefficients().end()),
              std::vector<float>(7, 0.0f));
    EXPECT_EQ(t.GetSecondFilter().GetOrder(), 6u);

    FadedFirFilter f(4);
    EXPECT_EQ(f.GetFirstFilter().GetOrder(), 4u);
    f.SetCoefficients(h, true);
    f.SetOrder(6); // keeps the pending values
    const Vector<float>& pending = f.GetPendingCoefficients();
    EXPECT_EQ(std::vector<float>(pending.begin(), pending.end()), (std::vector<float>{1, 2, 3, 4, 5, 0, 0}));

    // A change of implementation keeps the taps and clears the histories.
    FadedFirFilter g(2);
    const float delay[] = {0, 1, 0};
    g.SetCoefficients(delay, true);
    std::vector<float> y(4);
    const std::vector<float> x = {1, 2, 3, 4};
    g.processBlock(y.data(), x.data(), 4, false);
    EXPECT_EQ(y, (std::vector<float>{0, 1, 2, 3}));
    g.SetImplementationMethod(Filter::FFTConvolution);
    g.processBlock(y.data(), x.data(), 4, false);
    EXPECT_EQ(y, (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(g.GetFirstFilter().GetImplementationMethod(), Filter::FFTConvolution);
}

TEST(FadedFilters, MultichannelProcessSilencesAnInactiveInlet)
{
    FadedFirTimeDomain f(0);
    const float two = 2.0f;
    f.SetCoefficients(&two, true);
    velomdsp::testing::BlockDriver driver(f);
    driver.Configure(44100, 64, true);
    driver.Connect();
    driver.Perform({std::vector<double>(8, 1.0)}, 8);
    EXPECT_EQ(driver.outputs[0], std::vector<double>(8, 2.0));
    driver.Connect({0}, {1});
    driver.Perform({std::vector<double>(8, 1.0)}, 8);
    EXPECT_EQ(driver.outputs[0], std::vector<double>(8, 0.0));
}

/// Sets written on a control thread while the audio thread processes: every set the filters
/// take is whole (all taps of a set carry one value), however the writes and blocks interleave.
TEST(FadedFilters, SetsWrittenDuringProcessingAreNeverTorn)
{
    const unsigned int order = 63;
    FadedFirTimeDomain f(order);
    f.fadeTime = 0.5f;
    std::vector<float> set(order + 1);
    int k = 0;
    const std::vector<float> x = filtertest::Noise(16, 0.5f);
    std::vector<float> y(16);
    Vector<float> taps;
    int torn = 0;
    // Both sides go on until the audio side has processed 5000 blocks and the control side has
    // written 5000 sets, however the machine is loaded.
    velomdsp::testing::RunRace(
        [&] {
            f.processBlock(y.data(), x.data(), 16, false);
            for (const FirTimeDomain* filter : {&f.GetFirstFilter(), &f.GetSecondFilter()})
            {
                filter->GetCoefficients(taps);
                for (float v : taps)
                    torn += v != taps[0];
            }
        },
        {[&] {
            ++k;
            std::fill(set.begin(), set.end(), static_cast<float>(k));
            f.SetCoefficients(set.data(), (k % 7) == 0);
        }},
        5000, 5000);
    EXPECT_EQ(torn, 0);
}
} // namespace

} // namespace crossfading_filter_test
