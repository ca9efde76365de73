// Every crossfading form and the FIR with gliding taps change parameters without clicks, and no
// filter allocates while it processes.
#include <gtest/gtest.h>

#include <random>

#include "BlockHarness.h"
#include "FilterTestHelpers.h"
#include "dsp/VelomDspEqualizer.h"
#include "dsp/VelomDspFirXfadingTaps.h"
#include "dsp/VelomDspLowPassFilter.h"

namespace filter_clicks_test
{

using namespace velomdsp;
using velomdsp::testing::LargestStep;

namespace
{
// The sample rate shared by every filter in this file; with the 64-sample block below, one block
// lasts about 1.33 ms.
constexpr float Rate = 48000.0f;
constexpr unsigned long Block = 64;
constexpr unsigned long Length = 6400; // 100 blocks
// A crossfade mixes two steady signals with weights moving by at most 1/L per sample, so its
// largest step may exceed theirs only slightly.
constexpr double ClickFactor = 1.5;

// A function-local static, built on the first call and then shared by every test, so all of them
// judge the same three-sine signal.
const std::vector<float>& Input()
{
    static const std::vector<float> x = filtertest::ThreeSines(Length, Rate);
    return x;
}

/// The largest step of the steady filters, each run alone over the whole input.
double SteadyJump(const std::vector<std::function<std::vector<float>(const std::vector<float>&)>>& steady)
{
    // Starting at 0 means an empty list yields a reference of 0, and every click test would then
    // fail.
    double j = 0.0;
    for (const auto& run : steady)
        j = std::max(j, LargestStep(run(Input())));
    return j;
}

// Builds `count` tap sets of `taps` values each; the third argument to Noise changes with i (100,
// 101, ...), so the sets differ from one another.
std::vector<std::vector<float>> RandomTapSets(unsigned int count, unsigned int taps)
{
    std::vector<std::vector<float>> sets;
    for (unsigned int i = 0; i < count; ++i)
    {
        std::vector<float> h = filtertest::Noise(taps, 0.15f, 100 + i);
        // Lifting the first tap by 0.5 keeps it near 0.5 instead of near zero in every set.
        h[0] += 0.5f;
        sets.push_back(h);
    }
    return sets;
}

std::vector<float> SteadyFir(const std::vector<float>& h, const std::vector<float>& x)
{
    // The constructor takes the order, which is the tap count minus one: 64 taps give 63, matching
    // the FadedFirFilter(63) and FirXfadingTaps(63) below.
    FirTimeDomain f(static_cast<unsigned int>(h.size() - 1));
    f.SetCoefficients(h.data());
    std::vector<float> y(x.size());
    f.Process(y.data(), x.data(), x.size());
    return y;
}

TEST(Clicks, FadedFirFilterWithNewTapsEveryBlock)
{
    // Length / Block is 6400 / 64 = 100 sets, one for each block of the run.
    const auto sets = RandomTapSets(Length / Block, 64);
    std::vector<std::function<std::vector<float>(const std::vector<float>&)>> steady;
    for (const auto& h : sets)
        steady.push_back([h](const std::vector<float>& x) { return SteadyFir(h, x); });
    // The bound is the largest step that any single tap set produces on its own. A faded change
    // should add only a little to that.
    const double reference = SteadyJump(steady);

    for (Crossfade::Type law : {Crossfade::Linear, Crossfade::Cosine, Crossfade::SquareCosine})
    {
        FadedFirFilter f(63);
        f.crossfadeType = law;
        f.Configure(Rate, Block, true);
        // Taps are set before the loop so the first block already has them; the loop's first call
        // then passes sets[0] again.
        f.SetCoefficients(sets[0].data(), true);
        unsigned long b = 0;
        const std::vector<float> y = filtertest::RunBlocks(Input(), Block, [&](float* o, const float* i, unsigned long n) {
            // b counts blocks, so with 100 blocks and 100 sets every block asks for a new set, and
            // the modulo only guards the index.
            f.SetCoefficients(sets[b++ % sets.size()].data(), false);
            f.processBlock(o, i, n, false);
        });
        EXPECT_LT(LargestStep(y), ClickFactor * reference) << "law " << law;
    }
}

TEST(Clicks, FirXfadingTapsWithNewTapsEveryBlock)
{
    const auto sets = RandomTapSets(Length / Block, 64);
    std::vector<std::function<std::vector<float>(const std::vector<float>&)>> steady;
    for (const auto& h : sets)
        steady.push_back([h](const std::vector<float>& x) { return SteadyFir(h, x); });
    const double reference = SteadyJump(steady);

    FirXfadingTaps f(63);
    f.Configure(Rate, Block, true);
    unsigned long b = 0;
    const std::vector<float> y = filtertest::RunBlocks(Input(), Block, [&](float* o, const float* i, unsigned long n) {
        // No fade flag is passed here; the filter's own gliding taps are what keeps the change
        // from clicking.
        f.SetCoefficients(sets[b++ % sets.size()].data());
        f.Process(o, i, n);
    });
    // The taps start at 0: judge from the second block on.
    EXPECT_LT(LargestStep(std::vector<float>(y.begin() + Block, y.end())), ClickFactor * reference);
}

/// Random peaking and shelving cells above 500 Hz.
CascadeCoefficients RandomCascade(std::mt19937& rng)
{
    // Centre frequencies from 500 to 8000 Hz, Q from 0.5 to 3, and gains of ±12 dB for each of the
    // three cells.
    std::uniform_real_distribution<float> hz(500, 8000), q(0.5f, 3), dB(-12, 12);
    CascadeCoefficients c;
    c.SetNumCascades(3);
    const BiquadCookbook::Type types[] = {BiquadCookbook::PeakingEQ, BiquadCookbook::LowShelf,
                                          BiquadCookbook::HighShelf};
    for (unsigned int k = 0; k < 3; ++k)
    {
        BiquadCookbook s;
        s.samplerate = Rate;
        // 6.2831855 is 2π in float, so this is 2π / 48000, about 1.309e-4.
        s.angularFactor = 6.2831855f / Rate;
        s.type = types[k];
        s.frequency = hz(rng);
        s.Q = q(rng);
        s.gain = dB(rng);
        s.updateBiquadCookbook();
        c.SetCascade(k, s.coefficients);
    }
    return c;
}

std::vector<float> SteadyCascade(const CascadeCoefficients& c, const std::vector<float>& x)
{
    // GetAsVelom yields the cascade as one flat coefficient array, which this unfaded filter takes
    // as its steady reference.
    BiquadCascade f(c.GetNumCascades());
    f.SetCoefficients(c.GetAsVelom().data());
    std::vector<float> y(x.size());
    f.Process(y.data(), x.data(), x.size());
    return y;
}

TEST(Clicks, FadedBiquadCascadeWithNewSectionsEveryBlock)
{
    // A fixed seed makes the random cascades, and so the bound, the same on every run.
    std::mt19937 rng(5);
    std::vector<CascadeCoefficients> sets;
    std::vector<std::function<std::vector<float>(const std::vector<float>&)>> steady;
    for (unsigned long i = 0; i < Length / Block; ++i)
    {
        sets.push_back(RandomCascade(rng));
        // The lambda captures a copy rather than a reference to sets.back(), because later
        // push_back calls may reallocate sets.
        const CascadeCoefficients c = sets.back();
        steady.push_back([c](const std::vector<float>& x) { return SteadyCascade(c, x); });
    }
    const double reference = SteadyJump(steady);
    for (Crossfade::Type law : {Crossfade::Linear, Crossfade::Cosine, Crossfade::SquareCosine})
    {
        FadedBiquadCascade f(3);
        f.crossfadeType = law;
        f.Configure(Rate, Block, true);
        f.SetCoefficients(sets[0], true);
        unsigned long b = 0;
        const std::vector<float> y = filtertest::RunBlocks(Input(), Block, [&](float* o, const float* i, unsigned long n) {
            // As in the FIR test, each block's call hands over the next cascade, so the fade
            // restarts on every block.
            f.SetCoefficients(sets[b++ % sets.size()], false);
            f.Process(o, i, n);
        });
        EXPECT_LT(LargestStep(y), ClickFactor * reference) << "law " << law;
    }
}

TEST(Clicks, MultiFadedHLShelfWithNewParametersEveryBlock)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dB(-12, 12), low(100, 1000), high(2000, 10000);
    std::vector<HLShelf::Parameters> sets;
    std::vector<std::function<std::vector<float>(const std::vector<float>&)>> steady;
    for (unsigned long i = 0; i < Length / Block; ++i)
    {
        // The first gain is halved to ±6 dB. The other three span ±12 dB, and the two corners come
        // from 100–1000 Hz and 2000–10000 Hz.
        sets.emplace_back(dB(rng) * 0.5f, dB(rng), dB(rng), dB(rng), low(rng), high(rng));
        const HLShelf::Parameters p = sets.back();
        steady.push_back([p](const std::vector<float>& x) {
            HLShelf f;
            f.SetSamplerate(Rate);
            f.SetParameters(p);
            std::vector<float> y(x.size());
            f.Process(y.data(), x.data(), x.size());
            return y;
        });
    }
    const double reference = SteadyJump(steady);
    // A bank of two shelves driven through the harness; both inputs get the same chunk, and only
    // output 1 is collected.
    MultiFadedHLShelf bank(2);
    velomdsp::testing::BlockDriver driver(bank);
    driver.Configure(Rate, Block, true);
    driver.Connect();
    // The block driver works on double samples, so the float input is widened once here.
    const std::vector<double> x(Input().begin(), Input().end());
    std::vector<double> y;
    for (unsigned long i = 0; i < Length; i += Block)
    {
        bank.SetParameters(sets[i / Block]);
        // i runs in steps of Block over 6400 samples, so the chunk never reaches past the end, and
        // sets[i / Block] runs from 0 to 99.
        const std::vector<double> chunk(x.begin() + static_cast<long>(i), x.begin() + static_cast<long>(i + Block));
        driver.Perform({chunk, chunk}, Block);
        y.insert(y.end(), driver.outputs[1].begin(), driver.outputs[1].end());
    }
    // The bound is the larger of the steady shelves' steps and the raw input's own step.
    EXPECT_LT(LargestStep(y), ClickFactor * std::max(reference, LargestStep(Input())));
}

TEST(Clicks, MultiEqualizerWithNewCellsEveryBlock)
{
    std::mt19937 rng(13);
    // type picks one of three consecutive BiquadCookbook::Type values, and cell picks section 0 or
    // 1.
    std::uniform_int_distribution<int> type(7, 9), cell(0, 1);
    std::uniform_real_distribution<float> hz(500, 8000), q(0.5f, 3), dB(-12, 12);
    MultiEqualizer eq(1, 2);
    eq.Configure(Rate, Block, true);
    std::vector<std::function<std::vector<float>(const std::vector<float>&)>> steady;
    std::vector<float> y;
    for (unsigned long i = 0; i < Length; i += Block)
    {
        // Only one randomly chosen section changes per block; the other keeps its earlier
        // settings.
        const unsigned int c = static_cast<unsigned int>(cell(rng));
        eq.SetFilterType(0, c, static_cast<BiquadCookbook::Type>(type(rng)), false);
        eq.SetFreq(0, c, hz(rng), false);
        eq.SetQ(0, c, q(rng), false);
        eq.SetdBGain(0, c, dB(rng), false);
        // The sections are copied right after the changes, so each steady reference is the cascade
        // that this block's fade heads for.
        CascadeCoefficients now;
        now.SetNumCascades(2);
        for (unsigned int k = 0; k < 2; ++k)
            now.SetCascade(k, eq.GetChannel(0).GetSection(k).coefficients);
        steady.push_back([now](const std::vector<float>& x) { return SteadyCascade(now, x); });
        std::vector<float> out(Block);
        // Only channel 0 is processed, called directly on its channel object with the input window
        // that starts at sample i.
        eq.GetChannel(0).Process(out.data(), Input().data() + i, Block);
        y.insert(y.end(), out.begin(), out.end());
    }
    // The raw input's step joins the maximum here too, as in the shelf test.
    const double reference = std::max(SteadyJump(steady), LargestStep(Input()));
    EXPECT_LT(LargestStep(y), ClickFactor * reference);
}

/// Processing after configuration allocates nothing, also while changes are under way.
TEST(FilterRealTime, NoFilterAllocatesWhileProcessing)
{
    // Without the counter the test is skipped rather than passed.
    if (!velomdsp::testing::AllocationCounter::Available())
        GTEST_SKIP() << "allocation counting needs the AddressSanitizer build";
    const std::vector<float> x = filtertest::Noise(2048, 0.25f);
    std::vector<float> y(2048);
    const std::vector<float> taps = filtertest::Noise(64, 0.2f, 3);

    FirTimeDomain fir(63);
    Fir wrapped(63, Filter::FFTConvolution);
    FadedFirFilter fadedFir(63);
    FadedFirTimeDomain fadedDirect(63);
    FadedBiquadCascade fadedCascade(4);
    HLShelf shelf;
    FadedHLShelf fadedShelf;
    MultiFadedHLShelf bank(4);
    MultiEqualizer eq(4, 3);
    LowPassFilter lowpass(3000, 1.0f);
    FirXfadingTaps gliding(63);
    BiquadCascade cascade(4);
    std::vector<SignalProcessing*> blocks = {&fir,  &wrapped, &fadedFir, &fadedDirect, &fadedCascade, &shelf,
                                             &fadedShelf, &bank, &eq, &lowpass, &gliding, &cascade};
    // Configuration happens before the counter exists, so any allocation made while configuring is
    // not counted.
    for (SignalProcessing* b : blocks)
        b->Configure(Rate, 256, true);
    fir.SetCoefficients(taps.data());
    wrapped.SetCoefficients(taps.data());
    fadedFir.SetCoefficients(taps.data(), false);
    fadedDirect.SetCoefficients(taps.data(), false);
    CascadeCoefficients c;
    c.SetNumCascades(2);
    c.SetCascade(0, BiquadCoefficients(1, 0.5f, 0.2f, 1, -0.3f, 0.1f));
    fadedCascade.SetCoefficients(c, false);
    shelf.SetParameters(-3, 6, 0, -6, 300, 5000);
    const float shelfParameters[] = {-3, 6, 0, -6, 300, 5000};
    fadedShelf.SetCoefficients(shelfParameters, false);
    bank.SetParameters(HLShelf::Parameters(-3, 6, 0, -6, 300, 5000));
    eq.SetFilterType(2, 1, BiquadCookbook::PeakingEQ, false);
    gliding.SetCoefficients(taps.data());

    // Four pointer slots per direction serve the blocks that process several channels; they are
    // reset each pass so every channel reads and writes the same 256-sample window.
    std::vector<float*> outs(4, y.data());
    std::vector<const float*> ins(4, x.data());
    velomdsp::testing::AllocationCounter counter;
    // 2048 / 256 gives eight passes.
    for (unsigned long i = 0; i + 256 <= x.size(); i += 256)
    {
        for (unsigned int k = 0; k < 4; ++k)
        {
            outs[k] = y.data() + i;
            ins[k] = x.data() + i;
        }
        // Each block is processed through the common interface first; the direct calls after it
        // repeat some filters on their single-channel paths, including the faded ones with true.
        for (SignalProcessing* b : blocks)
            b->Process(outs.data(), ins.data(), 256);
        fadedFir.processBlock(y.data() + i, x.data() + i, 256, true);
        fadedDirect.processBlock(y.data() + i, x.data() + i, 256, true);
        fir.Process(y.data() + i, x.data() + i, 256);
        shelf.Process(y.data() + i, x.data() + i, 256);
        gliding.Process(y.data() + i, x.data() + i, 256);
        // Longer than the configured block: processed in pieces of the scratch lists.
        fadedCascade.Process(y.data(), x.data(), 1000);
    }
    // Any allocation anywhere in the processing loop, even one, fails the test.
    EXPECT_EQ(counter.Count(), 0);
}
} // namespace

} // namespace filter_clicks_test
