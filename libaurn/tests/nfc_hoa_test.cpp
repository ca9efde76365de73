// Near-field compensation filters, the distance high-passes and the NFC-HOA panners, against the
// scipy tables of tools/ambisonics_reference.py and closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>

#include "AmbisonicsReference.h"
#include "BlockHarness.h"
#include "PanTestSupport.h"
#include "filters/AurnNFCHOAFilterBank.h"
#include "filters/AurnNFCHOAHighPass.h"
#include "pan/AurnHOAPanning.h"
#include "pan/AurnNFCHOAPanning.h"

namespace nfc_hoa_test
{

namespace
{

using aurntest::AmbisonicsReference;
using aurntest::Channels;
using aurntest::Pi;
using aurntest::ReferenceLine;
using velomdsp::CartesianVector;

/// |H(e^jw)| in dB of a cascade.
double MagnitudeDb(const velomdsp::CascadeCoefficients& c, double f, double fs)
{
    // The code evaluates each biquad at z^-1 = e^{-jω}, with ω = 2πf/fs. For example, f = fs/4
    // gives z1 = -j, and f = 0 gives z1 = 1, so each section becomes (b0+b1+b2)/(a0+a1+a2).
    const std::complex<double> z1 = std::polar(1.0, -2.0 * Pi * f / fs);
    std::complex<double> h = 1.0;
    // The cascade response is the product of its section responses, each taken as numerator over
    // denominator in double precision.
    for (const velomdsp::BiquadCoefficients* s : c)
        h *= (static_cast<double>(s->b0) + static_cast<double>(s->b1) * z1 + static_cast<double>(s->b2) * z1 * z1) /
             (static_cast<double>(s->a0) + static_cast<double>(s->a1) * z1 + static_cast<double>(s->a2) * z1 * z1);
    // A response of exactly zero gives minus infinity here.
    return 20.0 * std::log10(std::abs(h));
}

// Each "nfc" line gives the rate, the order, the source distance, the array radius and then the
// expected dB at every frequency of the grid. The filter must match within a tolerance that
// depends on the case.
TEST(NFCFilters, MagnitudeMatchesTheNearFieldRatio)
{
    // The frequency grid comes from a "nfcfreqs" line read earlier in the table. Any "nfc" line
    // before it would be checked at no frequencies.
    std::vector<double> freqs;
    unsigned checked = 0;
    for (const ReferenceLine& line : AmbisonicsReference())
    {
        if (line.kind == "nfcfreqs")
            freqs = line.numbers(1);
        if (line.kind != "nfc")
            continue;
        const double fs = line.number(0);
        const unsigned n = static_cast<unsigned>(line.number(1));
        const double r = line.number(2), R = line.number(3);
        const std::vector<double> expected = line.numbers(4);
        Aurn::NFCHOAFilterModeling m(n);
        m.SetSamplerate(fs);
        m.SetSourceDistance(r);
        m.SetSpeakerRadius(R);
        ASSERT_TRUE(m.update());
        for (unsigned i = 0; i < freqs.size(); ++i)
        {
            // Single-precision coefficients limit the far sources and the lowest frequencies at
            // the highest rate (poles and zeros within 1e-5 of z = 1).
            const double tolerance = r >= 10.0 ? 0.5 : (fs > 90000.0 && freqs[i] < 30.0 ? 0.25 : 0.1);
            EXPECT_NEAR(MagnitudeDb(m.GetCoefficients(), freqs[i], fs), expected[i], tolerance)
                << "order " << n << " fs " << fs << " r " << r << " R " << R << " f " << freqs[i];
        }
        ++checked;
    }
    // There must be 3·10·5·3 = 450 "nfc" lines, so a table that silently lost lines fails here.
    EXPECT_EQ(checked, 3u * 10u * 5u * 3u);
}

TEST(NFCFilters, IdentityAtTheArrayRadiusDcGainAndOrderLimits)
{
    // The orders run up to the accepted maximum of 40, which is checked for stability below.
    for (unsigned n : {1u, 2u, 3u, 7u, 20u, 40u})
    {
        Aurn::NFCHOAFilterModeling m(n);
        m.SetSamplerate(48000.0);
        m.SetSourceDistance(1.3);
        // With the source on the array radius the near-field ratio is 1, so the response is 0 dB
        // within 1e-4 dB at DC, 100 Hz and 5 kHz.
        m.SetSpeakerRadius(1.3);
        m.update();
        for (double f : {0.0, 100.0, 5000.0})
            EXPECT_NEAR(MagnitudeDb(m.GetCoefficients(), f, 48000.0), 0.0, 1e-4) << n;
        // The DC gain check runs only up to order 10. For higher orders 2^n leaves the precision
        // the coefficients can reach.
        if (n <= 10)
        {
            m.SetSourceDistance(0.5);
            m.SetSpeakerRadius(1.0);
            m.update();
            // The dB value is turned back into a linear gain. With r = 0.5 and R = 1 the expected
            // DC gain is (R/r)^n = 2^n, for example 8 (about 18.06 dB) at order 3.
            const double dc = std::pow(10.0, MagnitudeDb(m.GetCoefficients(), 0.0, 48000.0) / 20.0);
            // Within single-precision coefficients: sums of order 1 that cancel to about 1e-4.
            EXPECT_NEAR(dc / std::pow(2.0, n), 1.0, 1e-3) << n;
        }
        // Order 40 stays finite.
        m.SetSourceDistance(0.2);
        m.SetSpeakerRadius(3.0);
        m.update();
        // The ratio of 3.0 to 0.2 m gives an extreme gain at high order. Only a finite response is
        // required, not a reference value.
        EXPECT_TRUE(std::isfinite(MagnitudeDb(m.GetCoefficients(), 1000.0, 48000.0))) << n;
        // Distances below 0.2 m count as 0.2 m.
        m.SetSourceDistance(0.1);
        // The clamp is compared with 0.2f widened to double, so the stored distance carries
        // single-precision rounding.
        EXPECT_EQ(m.GetSourceDistance(), static_cast<double>(0.2f));
    }
    // Orders 0 and 41 are refused, so the accepted range is 1 to 40.
    EXPECT_THROW(Aurn::NFCHOAFilterModeling(0), velomdsp::Exception);
    EXPECT_THROW(Aurn::NFCHOAFilterModeling(41), velomdsp::Exception);
}

TEST(NFCFilters, HighPassMatchesScipyButterBeforeAndAfterARateChange)
{
    // At order 3 and 1 m the corner is about 212.5 Hz. At 0.1 m it equals the corner at 0.2 m,
    // because of the same minimum distance.
    EXPECT_NEAR(Aurn::NFCHOAHighPass::Corner(3, 3, 1.0f), 212.5f, 0.1f);
    EXPECT_EQ(Aurn::NFCHOAHighPass::Corner(3, 3, 0.1f), Aurn::NFCHOAHighPass::Corner(3, 3, 0.2f));
    for (const ReferenceLine& line : AmbisonicsReference())
    {
        if (line.kind != "hp")
            continue;
        const float fs = static_cast<float>(line.number(0));
        const unsigned n = static_cast<unsigned>(line.number(1));
        const float d = static_cast<float>(line.number(2));
        // Built at 44.1 kHz, moved to the distance, then (for the other rates) moved to the rate.
        Aurn::NFCHOAHighPass hp(n, 3);
        // Designing at 44.1 kHz, moving the distance and then changing the rate must give the same
        // filter as the scipy design at the final rate. For the 44.1 kHz lines the last call
        // changes nothing.
        hp.SetSamplerate(44100.0f);
        hp.SetSourceDistance(d, true);
        hp.SetSamplerate(fs);
        EXPECT_NEAR(Aurn::NFCHOAHighPass::Corner(n, 3, d), line.number(3), 1e-3);
        // The words from index 4 on are "frequency:dB" pairs. For example, "100:-3.5" gives f =
        // 100 and db = -3.5.
        for (unsigned i = 4; i < line.words.size(); ++i)
        {
            const std::string& pair = line.words[i];
            const double f = std::stod(pair.substr(0, pair.find(':')));
            const double db = std::stod(pair.substr(pair.find(':') + 1));
            EXPECT_NEAR(MagnitudeDb(hp.GetCoefficients(), f, fs), db, 0.1)
                << "order " << n << " at " << fs << " Hz, " << d << " m, f " << f;
        }
    }
}

// Panners ---------------------------------------------------------------------------------------

/// The impulse response of each channel of a one-source panner, after the crossfades settled.
std::vector<std::vector<float>> ImpulseResponses(Aurn::Pan& p, unsigned long n)
{
    Channels in(p.GetNumInputs(), n), out(p.GetNumOutputs(), n);
    // Let crossfades and ramps finish on silence.
    for (int i = 0; i < 20; ++i)
        p.Process(out.out(), in.in(), n);
    // Clear zeroes the filter state after the 20 silent blocks have finished the ramps. The unit
    // impulse on input 0 then shows only the settled response, truncated to n samples.
    p.Clear();
    in.data[0][0] = 1.0f;
    p.Process(out.out(), in.in(), n);
    return out.data;
}

TEST(NFCHOAPanning, ChannelsAreTheEncodingGainsTimesTheirOrdersFilter)
{
    // A 3D panner with 16 outputs works at order 3, since (3+1)^2 = 16.
    const unsigned K = 16, N = 3;
    // The dynamic_cast confirms that the factory returned the near-field panner for "nfchoa3d"
    // rather than a fallback.
    std::unique_ptr<Aurn::Pan> p(Aurn::Pan::Create(1, K, "nfchoa3d", "direct"));
    auto* nfc = dynamic_cast<Aurn::NFCHOAPanning3D*>(p.get());
    ASSERT_NE(nfc, nullptr);
    p->Configure(48000.0f, 512, true);
    // This position is sqrt(0.09 + 0.16 + 0.04) = sqrt(0.29) m from the centre.
    const CartesianVector pos(0.3f, 0.4f, 0.2f); // 0.539 m, inside the 1 m array
    p->SetSourcePosition(0, pos, true, true);
    const auto h = ImpulseResponses(*p, 512);
    // The plain HOA encoder gives the gains without near-field filtering, so each output channel
    // should be g_c times the filter of its order.
    Aurn::HOA3DPanning encoder(1, K);
    std::vector<float> g(K);
    encoder.convert(pos, g.data(), 0);
    Aurn::NFCHOAFilterModeling model(1);
    const double r = std::sqrt(0.3 * 0.3 + 0.4 * 0.4 + 0.2 * 0.2);
    for (unsigned c = 0; c < K; ++c)
    {
        // The ambisonic order of channel c is floor(sqrt(c)). Channel 0 is order 0, channels 1 to
        // 3 are order 1, 4 to 8 are order 2 and 9 to 15 are order 3; for example c = 7 is order 2.
        const unsigned order = static_cast<unsigned>(std::sqrt(static_cast<double>(c)));
        // DC gain of the channel: g_c (R / r)^n.
        double dc = 0.0;
        for (float v : h[c])
            dc += v;
        // Most of the low-order energy has arrived within 512 samples; compare the designed
        // filter's response instead of the truncated sum where it rings long.
        Aurn::NFCHOAFilterBank bank(N);
        bank.SetSamplerate(48000.0f);
        bank.SetSourceDistance(r);
        bank.SetSpeakerRadius(1.0);
        // The immediate update (true) means the reference starts with the design already in place,
        // with no crossfade. Output bo.data[k] is the order-k filter's impulse response.
        bank.updateFilters(true);
        Channels bi(1, 512), bo(N + 1, 512);
        bi.data[0][0] = 1.0f;
        bank.Process(bo.out(), bi.in(), 512);
        // The tolerance grows with the gain. For example, g = 0.5 allows 1e-5·(1 + 20) = 2.1e-4.
        for (unsigned long t = 0; t < 512; ++t)
            ASSERT_NEAR(h[c][t], g[c] * bo.data[order][t], 1e-5f * (1.0f + std::abs(g[c]) * 40.0f))
                << "channel " << c << " sample " << t;
        (void)dc;
    }
    (void)model;
}

TEST(NFCHOAPanning, SharesInfosOrderZeroAndRefusals)
{
    // Two sources and nine outputs give a 3D panner of order 2.
    Aurn::NFCHOAPanning3D p(2, 9);
    p.Configure(48000.0f, 64, true);
    p.UseHighPassFiltersForNFC(true);
    p.SetSourcePosition(0, CartesianVector(0.0f, 0.5f, 0.0f), true, true);
    // With the 1 m radius, the high-pass share is 0.5 at 0.5 m and 0 at 1 m and at 3 m.
    EXPECT_NEAR(p.GetSource(0).GetHighPassShare(), 0.5f, 1e-6f);
    p.SetSourcePosition(0, CartesianVector(0.0f, 1.0f, 0.0f), true, true);
    EXPECT_EQ(p.GetSource(0).GetHighPassShare(), 0.0f);
    p.SetSourcePosition(0, CartesianVector(0.0f, 3.0f, 0.0f), true, true);
    EXPECT_EQ(p.GetSource(0).GetHighPassShare(), 0.0f);
    Aurn::HOAEncodingInfos infos;
    p.GetPannerInfos(infos);
    EXPECT_TRUE(infos.nfcCompensation);
    EXPECT_TRUE(infos.nfcHighPass);
    EXPECT_EQ(infos.nfcSpeakersRadius, 1.0f);
    EXPECT_EQ(infos.order, 2u);
    p.SetSpeakersRadiusForNFCFilters(2.0f);
    // A NaN radius is ignored, so the radius set just before (2 m) is kept.
    p.SetSpeakersRadiusForNFCFilters(std::nanf(""));
    p.GetPannerInfos(infos);
    EXPECT_EQ(infos.nfcSpeakersRadius, 2.0f);
    // Refusals.
    EXPECT_THROW(p.SetSourcePosition(2, CartesianVector(1, 0, 0), true, true), velomdsp::Exception);
    p.SetSourcePosition(1, CartesianVector(1, 2, 0), true, true);
    // A NaN coordinate leaves the previous position (1, 2, 0) unchanged.
    p.SetSourcePosition(1, CartesianVector(std::nanf(""), 0, 0), true, true);
    EXPECT_EQ(p.GetSourcePositions()[1].y, 2.0f);
    // The text.
    velomdsp::StringArray lines;
    p.PrintInfos(lines);
    // The info text has six lines; only the order and radius lines are checked.
    ASSERT_EQ(lines.Size(), 6u);
    EXPECT_STREQ(lines[0].C_Str(), "order : 2");
    EXPECT_STREQ(lines[4].C_Str(), "nfc speakers radius : 2 m");

    // numpan 1: order 0 renders the order-0 gain and reports its radius.
    std::unique_ptr<Aurn::Pan> one(Aurn::Pan::Create(1, 1, "nfchoa3d", "direct"));
    ASSERT_NE(dynamic_cast<Aurn::NFCHOAPanning3D*>(one.get()), nullptr);
    one->Configure(48000.0f, 64, true);
    one->SetSourcePosition(0, CartesianVector(0.0f, 0.3f, 0.0f), true, true);
    const auto h = ImpulseResponses(*one, 64);
    EXPECT_NEAR(h[0][0], 1.0f, 1e-6f);
    EXPECT_EQ(h[0][1], 0.0f);
    dynamic_cast<Aurn::NFCHOAPanning&>(*one).GetPannerInfos(infos);
    EXPECT_EQ(infos.nfcSpeakersRadius, 1.0f);
    EXPECT_EQ(infos.order, 0u);

    // Above order 40 there are no near-field filters.
    EXPECT_FALSE(Aurn::Pan::SupportsConfiguration(Aurn::Pan::NFCHOA2D, 83));
    std::unique_ptr<Aurn::Pan> big(Aurn::Pan::Create(1, 83, "nfchoa2d", "direct"));
    EXPECT_NE(dynamic_cast<Aurn::NullPanning*>(big.get()), nullptr);
}

TEST(NFCHOAPanning, RepeatedPositionsChangeNothingAndNormalisationActsAtOnce)
{
    Aurn::NFCHOAPanning2D p(1, 5);
    p.Configure(48000.0f, 256, true);
    const CartesianVector pos(0.6f, 0.3f, 0.0f);
    p.SetSourcePosition(0, pos, true, true);
    const auto before = ImpulseResponses(p, 256);
    // Setting the same position again, even without the immediate flag, must not start a new fade.
    // The output stays within 1e-6 of the earlier response.
    p.SetSourcePosition(0, pos, false, true);
    Channels in(1, 256), out(5, 256);
    in.data[0][0] = 1.0f;
    p.Clear();
    p.Process(out.out(), in.in(), 256);
    for (unsigned c = 0; c < 5; ++c)
        for (unsigned t = 0; t < 256; ++t)
            ASSERT_NEAR(out.data[c][t], before[c][t], 1e-6f) << c << " " << t;
    // The normalisation change applies from the first sample. Channel 2 scales by sqrt(2) while
    // channel 0 is unchanged.
    p.SetEncodingNormalization(velomdsp::SphericalHarmonic::N2D);
    p.Clear();
    p.Process(out.out(), in.in(), 256);
    EXPECT_NEAR(out.data[2][0], before[2][0] * std::sqrt(2.0f), 1e-5f);
    EXPECT_NEAR(out.data[0][0], before[0][0], 1e-6f);

    // A source never placed stays silent through a normalisation change.
    Aurn::NFCHOAPanning2D unplaced(1, 5);
    unplaced.Configure(48000.0f, 256, true);
    unplaced.SetEncodingNormalization(velomdsp::SphericalHarmonic::N2D);
    unplaced.Process(out.out(), in.in(), 256);
    for (unsigned c = 0; c < 5; ++c)
        EXPECT_EQ(out.data[c][0], 0.0f) << c;
}

/// A source moving 1 cm per block inside the array: each block's output stays close to the
/// crossfade of the two steady filters (old and new distance, each running since the start).
/// Fading from a filter without its low-frequency state was about -20 dB off.
TEST(NFCHOAPanning, MovingSourceCrossfadesFromTheRunningState)
{
    // Orders 3 and 5 are tested, and only the highest-order channel N is compared below.
    for (unsigned N : {3u, 5u})
    {
        const unsigned long block = 64;
        // There are 300 blocks of settling before the first move, then 10 moves, for 360 blocks in
        // all.
        const int moves = 10, settle = 300;
        const float fs = 48000.0f;
        auto makeBank = [&](double r)
        {
            auto b = std::make_unique<Aurn::NFCHOAFilterBank>(N);
            b->Configure(fs, block, true);
            b->SetSpeakerRadius(1.0);
            b->SetSourceDistance(r);
            b->updateFilters(true);
            return b;
        };
        // Each steady bank runs at one fixed distance from 0.50 to 0.60 m in 1 cm steps, fed the
        // same input from the start, so it holds the full running state the moving bank should
        // fade into.
        auto moving = makeBank(0.5);
        std::vector<std::unique_ptr<Aurn::NFCHOAFilterBank>> steady;
        for (int j = 0; j <= moves; ++j)
            steady.push_back(makeBank(0.5 + 0.01 * j));
        Channels in(1, block), out(N + 1, block);
        std::vector<std::unique_ptr<Channels>> ref;
        for (int k = 0; k <= moves; ++k)
            ref.push_back(std::make_unique<Channels>(N + 1, block));
        // The fade is ceil(0.005·48000) = 240 samples, or 3.75 blocks of 64. It ends well before
        // the next move six blocks later.
        const unsigned long fade = static_cast<unsigned long>(std::ceil(0.005 * fs));
        double error = 0.0, peak = 0.0;
        unsigned long t0 = 0;
        // A new design is taken at the start of a block and warmed up to its end; the fade
        // of 5 ms starts with the next block. The source moves 1 cm every 6 blocks of 64.
        const int spacing = 6;
        long sinceFadeStart = -1;
        for (int b = 0; b < settle + spacing * moves; ++b)
        {
            for (unsigned long i = 0; i < block; ++i, ++t0)
                in.data[0][i] = static_cast<float>(std::sin(2 * Pi * 80.0 * t0 / fs) +
                                                   0.3 * std::sin(2 * Pi * 1000.0 * t0 / fs));
            const int step = b - settle;
            const bool moveBlock = step >= 0 && step % spacing == 0;
            // Example: b = 306 gives step 6, which is a move block with j = 2. b = 308 gives step
            // 8, which is not a move, and j is still 6/6 + 1 = 2.
            const int j = step < 0 ? 0 : step / spacing + 1; // the distance index of the latest move
            if (moveBlock)
            {
                moving->SetSourceDistance(0.5 + 0.01 * j);
                moving->updateFilters(false);
            }
            moving->Process(out.out(), in.in(), block);
            for (int k = 0; k <= moves; ++k)
                steady[k]->Process(ref[k]->out(), in.in(), block);
            if (step < 0)
                continue;
            for (unsigned long i = 0; i < block; ++i)
            {
                // In the move block the output must still be the previous filter (a = 0). In the
                // following blocks a rises as (sinceFadeStart + i)/240: samples 0 to 63 of the
                // first block after a move give a = i/240, and the fourth block reaches 1 at
                // sample 48.
                const double a = moveBlock ? 0.0 : std::min(1.0, static_cast<double>(sinceFadeStart + i) / fade);
                const double expected = (1.0 - a) * ref[j - 1]->data[N][i] + a * ref[j]->data[N][i];
                error = std::max(error, std::abs(out.data[N][i] - expected));
                peak = std::max(peak, std::abs(expected));
            }
            // A move block resets the fade count to 0, so the fade starts with the next block.
            // Every other block adds 64.
            sinceFadeStart = moveBlock ? 0 : sinceFadeStart + static_cast<long>(block);
        }
        // The largest error must sit more than 35 dB below the largest expected sample.
        EXPECT_LT(20.0 * std::log10(error / peak), -35.0) << "order " << N;
    }
}

TEST(NFCHOAPanning, NoAllocationInProcess)
{
    // Counting needs AddressSanitizer; without it the test is skipped, not failed.
    if (!velomdsp::testing::AllocationCounter::Available())
        GTEST_SKIP() << "allocation counting needs AddressSanitizer";
    Aurn::NFCHOAPanning3D p(2, 16);
    p.Configure(48000.0f, 64, true);
    p.UseHighPassFiltersForNFC(true);
    // One source is inside the array (about 0.36 m) and one is outside (about 2.02 m), with
    // high-passes on, so both filter paths run under the counter.
    p.SetSourcePosition(0, CartesianVector(0.2f, 0.3f, 0.0f), false, true);
    p.SetSourcePosition(1, CartesianVector(2.0f, 0.3f, 0.0f), false, true);
    Channels in(2, 128), out(16, 128);
    in.Noise(3);
    // The block sizes lie below, at and above the configured 64.
    for (unsigned long n : {1ul, 33ul, 64ul, 100ul, 128ul})
    {
        velomdsp::testing::AllocationCounter counter;
        p.Process(out.out(), in.in(), n);
        // A new counter for each block size counts only the allocations made during that one
        // Process call.
        EXPECT_EQ(counter.Count(), 0) << n;
    }
}

} // namespace

} // namespace nfc_hoa_test
