// Delay lines and read heads: ring sizes, sox as the integer-delay oracle, what each read mode
// must reproduce, the fault cases (bad delays, small delays in four-point modes, large blocks,
// reconnection, growth while processing), held lines that grow keeping their history, click
// tests, and the cache hints that must change nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "BlockHarness.h"
#include "RaceRunner.h"
#include "SoxEffect.h"
#include "dsp/VelomDspDelay.h"
#include "dsp/VelomDspDelayEconomy.h"
#include "text/VelomDspException.h"
#include "utils/VelomDspCacheHints.h"

namespace delay_test
{

using namespace velomdsp;

namespace
{
// Casts a plain integer to the interpolation mode with that enum value, so the tests can loop over
// modes written as 0 to 8.
Delay::InterpolationMode Mode(int m)
{
    return static_cast<Delay::InterpolationMode>(m);
}

// The fixed seed gives the same noise on every run, so two lines fed the same seed see identical
// input; the values are uniform between minus and plus the amplitude.
std::vector<float> Noise(unsigned long n, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> x(n);
    for (auto& v : x)
        v = u(rng);
    return x;
}

// Writes x through the line in blocks, reading every block with read(out, n) before advancing.
template <typename Read>
std::vector<float> RunHead(Delay& line, const std::vector<float>& x, unsigned long block, Read read)
{
    // The output has the input's length, and each block fills the same stretch of y that it wrote
    // from x.
    std::vector<float> y(x.size());
    for (unsigned long i = 0; i < x.size(); i += block)
    {
        // The last block is shorter when the length is not a multiple of the block: 1000 samples
        // in blocks of 300 run as 300, 300, 300 and 100.
        const unsigned long n = std::min(block, x.size() - i);
        // The block is written at offset 0 before it is read, so a zero delay returns the sample
        // just written; reading after the advance would shift every result by n samples.
        line.TapIn(x.data() + i, n, 0);
        read(y.data() + i, n);
        line.AdvanceWritePosition(n);
    }
    return y;
}

// The line's own Process over x in blocks.
std::vector<float> RunLine(Delay& line, const std::vector<float>& x, unsigned long block)
{
    // Unlike RunHead, nothing is written or advanced here, because Process itself writes the
    // block, reads it at the line's own delay and advances the write position.
    std::vector<float> y(x.size());
    for (unsigned long i = 0; i < x.size(); i += block)
    {
        const unsigned long n = std::min(block, x.size() - i);
        line.Process(y.data() + i, x.data() + i, n);
    }
    return y;
}

// The four-point taps of mode m at fraction x, evaluated in double from the table formulas.
double FourPointReference(int m, const double* y, double x)
{
    // The weights are the polynomial interpolators in double precision, with y[1] as the sample at
    // fraction 0 and y[2] as the one at fraction 1.
    const double x2 = x * x, x3 = x2 * x;
    double w[4];
    switch (m)
    {
    // At x = 0 the weights are 0, 1, 0, 0 and at x = 1 they are 0, 0, 1, 0, so mode 2 passes
    // exactly through the samples.
    case 2:
        w[0] = -x / 3 + x2 / 2 - x3 / 6, w[1] = 1 - x / 2 - x2 + x3 / 2, w[2] = x * (2 + x - x2) / 2,
        w[3] = (x3 - x) / 6;
        break;
    // At x = 0 this gives weights 0, 1, 0, 0, so mode 5 also returns the sample itself at fraction
    // 0.
    case 5:
        w[0] = x2 - x / 2 - x3 / 2, w[1] = 1 - 2.5 * x2 + 1.5 * x3, w[2] = 2 * x2 + x / 2 - 1.5 * x3,
        w[3] = (x3 - x2) / 2;
        break;
    // The outer weights are equal here, and at x = 0 they give 0, 1, 0, 0.
    case 6:
        w[0] = w[3] = (x2 - x) / 2, w[1] = 1 - x / 2 - x2 / 2, w[2] = 1.5 * x - x2 / 2;
        break;
    case 7:
    {
        // Written as coefficients rather than weights: at x = 0 only c0 remains, (y0 + 4 y1 + y2)
        // / 6, which is the neighbour mix checked for mode 7 at a delay of exactly 4.
        const double c0 = 2.0 / 3 * y[1] + (y[0] + y[2]) / 6, c1 = (y[2] - y[0]) / 2,
                     c2 = (y[0] + y[2]) / 2 - y[1], c3 = (y[1] - y[2]) / 2 + (y[3] - y[0]) / 6;
        return c0 + c1 * x + c2 * x2 + c3 * x3;
    }
    default:
        // Mode 8 lands here. At x = 0 the weights are 0.25, 0.5, 0.25, 0, which gives the (ym + 2
        // y0 + y1) / 4 mix checked for mode 8.
        w[0] = 0.25 - x / 2 + x2 / 4, w[1] = 0.5 - x2 / 4, w[2] = 0.25 + x / 2 - x2 / 4, w[3] = x2 / 4;
        break;
    }
    return w[0] * y[0] + w[1] * y[1] + w[2] * y[2] + w[3] * y[3];
}
} // namespace

// Ring sizes and maxima

TEST(DelayRing, SizesAndMaximaFollowTheConstructorAndConfiguration)
{
    struct Case
    {
        float maxMs;
        float storedMs;
        int ring;
    };
    // Each case gives the maximum passed to the constructor, the maximum the line is expected to
    // report, and the expected ring length.
    for (const Case& c : {Case{0.0f, 190.7596f, 16384}, Case{200.0f, 390.7596f, 32768}, Case{1000.0f, 1190.7596f, 65536}})
    {
        Delay line(c.maxMs, Delay::DefaultInterpolationMode);
        EXPECT_NEAR(line.GetMaxDelay(), c.storedMs, 1e-3) << c.maxMs;
        EXPECT_EQ(line.GetRingLength(), c.ring) << c.maxMs;
        // Setting 44100 Hz and a block of 512, twice over, must leave the maximum and ring exactly
        // as the constructor left them.
        line.SetSamplerate(44100.0f);
        line.SetMaxBlockSize(512);
        line.SetSamplerate(44100.0f);
        EXPECT_NEAR(line.GetMaxDelay(), c.storedMs, 1e-3);
        EXPECT_EQ(line.GetRingLength(), c.ring);
    }
    Delay line(0.0f, Delay::DefaultInterpolationMode);
    line.SetSamplerate(96000.0f); // 512 + 18312 + 1
    EXPECT_EQ(line.GetRingLength(), 32768);
    line.SetMaxBlockSize(8192); // 8192 + 18312 + 1
    EXPECT_EQ(line.GetRingLength(), 32768);
    // 16384 + 18312 + 1 = 34697 no longer fits in 32768, so the ring doubles to 65536.
    line.SetMaxBlockSize(16384);
    EXPECT_EQ(line.GetRingLength(), 65536);
    line.SetMaxDelay(1.0f); // shrinks the ring, never the storage
    EXPECT_EQ(line.GetRingLength(), 32768);
    EXPECT_EQ(line.GetAllocatedLength(), 65536);
}

TEST(DelayRing, EverySizingEmptiesTheLine)
{
    Delay line(0.0f, Mode(0));
    // With a zero delay, the 512 noise samples go straight through and also fill the ring's
    // history.
    line.SetDelay(0.0f, true);
    const std::vector<float> x = Noise(512, 1);
    std::vector<float> y(512);
    line.Process(y.data(), x.data(), 512);
    // 100 samples at 44100 Hz is within the maximum, so this call alone does not grow the line.
    // Only the resize below is expected to empty it; without that, the first 100 outputs would
    // replay noise.
    line.SetDelay(1000.0f * 100 / 44100.0f, true);
    line.SetMaxBlockSize(512);
    const std::vector<float> zeros(512, 0.0f);
    // Zeros in and zeros out shows that no noise survived the resize.
    line.Process(y.data(), zeros.data(), 512);
    for (float v : y)
        ASSERT_EQ(v, 0.0f);
}

TEST(DelayRing, DelayBeyondTheMaximumGrowsAndClears)
{
    Delay line(0.0f, Mode(1));
    std::vector<float> x = Noise(4096, 2);
    line.SetDelay(10.0f, true);
    RunLine(line, x, 512);
    line.SetDelay(400.0f, true);
    // The grown maximum is the requested 400 ms plus 5 ms, the same 5 ms margin the head test
    // below expects.
    EXPECT_NEAR(line.GetMaxDelay(), 405.0f, 1e-3);
    EXPECT_EQ(line.GetRingLength(), 32768); // 512 + 17860 + 1
    // 10 ms of earlier audio would reappear at 400 ms; the grown line is silent.
    std::vector<float> zeros(44100 * 2 / 5, 0.0f);
    // 44100 * 2 / 5 = 17640 zero samples is 400 ms, enough for a whole delay's worth of reads.
    for (float v : RunLine(line, zeros, 512))
        ASSERT_EQ(v, 0.0f);
    EXPECT_NEAR(line.GetDelay(), 400.0f, 1e-3);
}

TEST(DelayRing, AFailedGrowthKeepsTheLine)
{
    Delay line(0.0f, Mode(0));
    line.SetDelay(1.0f, true);
    const float maximum = line.GetMaxDelay();
    // Each request is far beyond any ring that could be allocated; both must throw, and the checks
    // that follow show that the throw leaves the maximum, the ring and the delay untouched.
    EXPECT_THROW(line.SetDelay(1e12f, true), Exception);
    EXPECT_THROW(line.SetMaxDelay(3e11f), Exception);
    EXPECT_EQ(line.GetMaxDelay(), maximum);
    EXPECT_EQ(line.GetRingLength(), 16384);
    EXPECT_NEAR(line.GetDelay(), 1.0f, 1e-4);
    const std::vector<float> x = Noise(2048, 3);
    const std::vector<float> y = RunLine(line, x, 512);
    // A mode 0 line at 1 ms must still delay by exactly 44 samples after the failed growths.
    for (unsigned long i = 44; i < x.size(); ++i) // 1 ms = 44.1 samples, nearest 44
        ASSERT_EQ(y[i], x[i - 44]);
}

// sox "delay Ns" against integer delays read through heads, in every mode that passes through
// the samples; blocks of 500 cross the end of the 16384-sample ring several times.

TEST(DelaySox, IntegerDelaysMatchSoxInEveryPassingMode)
{
    // The delays reach 8000 samples, which is inside the 16384-sample ring that a line constructed
    // with a zero maximum has at 44100 Hz.
    const std::vector<float> x = Noise(40000, 4);
    for (int k : {0, 1, 7, 300, 8000})
    {
        const std::vector<float> expected = velomtest::RunSoxEffect(x, 44100.0, "delay " + std::to_string(k) + "s");
        // sox may return more samples than it was given, so only the first x.size() samples are
        // compared.
        ASSERT_GE(expected.size(), x.size());
        for (int m : {0, 1, 2, 3, 4, 5, 6})
        {
            Delay line(0.0f, Delay::DefaultInterpolationMode);
            // The state carries the read's running value from block to block and is given back to
            // the same read on every call.
            float state = 0.0f;
            const std::vector<float> constant = RunHead(line, x, 500, [&](float* out, unsigned long n) {
                line.TapOut(out, n, static_cast<float>(k), Mode(m), state);
            });
            Delay line2(0.0f, Delay::DefaultInterpolationMode);
            float state2 = 0.0f;
            // Every entry of the per-sample delay array is k, so the per-sample read must give the
            // same bits as the constant-delay read.
            std::vector<float> delays(500, static_cast<float>(k));
            const std::vector<float> perSample = RunHead(line2, x, 500, [&](float* out, unsigned long n) {
                line2.TapOut(out, delays.data(), n, Mode(m), state2);
            });
            for (unsigned long i = 0; i < x.size(); ++i)
            {
                // sox carries samples as 32-bit integers
                ASSERT_NEAR(constant[i], expected[i], 1e-7) << "delay " << k << " mode " << m << " at " << i;
                ASSERT_EQ(perSample[i], constant[i]) << "delay " << k << " mode " << m << " at " << i;
            }
        }
    }
}

// What each mode reproduces

TEST(DelayModes, PolynomialsEachModeReproduces)
{
    // mode 1: linear ramps; 2 (Lagrange) cubics; 5 (Catmull-Rom) quadratics; 6 straight lines
    struct Case
    {
        int mode;
        int degree;
    };
    // The polynomial is evaluated at t - 2000, so its argument stays within about 2000 in either
    // direction and the cubic term stays near 8 in size.
    const double coefficients[4] = {0.1, 0.002, -3e-6, 1e-9};
    for (const Case& c : {Case{1, 1}, Case{2, 3}, Case{5, 2}, Case{6, 1}})
    {
        std::vector<float> x(4000);
        auto poly = [&](double t) {
            double v = 0, p = 1;
            for (int j = 0; j <= c.degree; ++j, p *= t)
                v += coefficients[j] * p;
            return v;
        };
        for (unsigned long t = 0; t < x.size(); ++t)
            x[t] = static_cast<float>(poly(static_cast<double>(t) - 2000.0));
        for (float d : {3.25f, 10.5f, 77.8125f})
        {
            Delay line(0.0f, Delay::DefaultInterpolationMode);
            float state = 0.0f;
            const std::vector<float> y = RunHead(line, x, 256, [&](float* out, unsigned long n) {
                line.TapOut(out, n, d, Mode(c.mode), state);
            });
            // The first 100 samples are skipped, because at delays up to about 78 samples the taps
            // there would reach back before the signal began.
            for (unsigned long t = 100; t < x.size(); ++t)
                ASSERT_NEAR(y[t], poly(static_cast<double>(t) - d - 2000.0), 2e-5)
                    << "mode " << c.mode << " delay " << d << " at " << t;
        }
    }
}

TEST(DelayModes, FourPointModesFollowTheirFormulasAndBothReadsAgree)
{
    const std::vector<float> x = Noise(3000, 5);
    for (int m : {2, 5, 6, 7, 8})
        for (float d : {4.0f, 4.3f, 12.75f, 100.125f})
        {
            // Two fresh lines let the constant-delay read and the per-sample read be compared on
            // identical histories.
            Delay line(0.0f, Delay::DefaultInterpolationMode), line2(0.0f, Delay::DefaultInterpolationMode);
            float s1 = 0.0f, s2 = 0.0f;
            const std::vector<float> y = RunHead(line, x, 300, [&](float* out, unsigned long n) {
                line.TapOut(out, n, d, Mode(m), s1);
            });
            std::vector<float> delays(300, d);
            const std::vector<float> z = RunHead(line2, x, 300, [&](float* out, unsigned long n) {
                line2.TapOut(out, delays.data(), n, Mode(m), s2);
            });
            // Example: d = 4.3 gives fb = floor(-4.3) = -5 and frac = -4.3 + 5 = 0.7, so the read
            // sits at 0.7 of the way from x[t-5] to x[t-4].
            const double fb = std::floor(-static_cast<double>(d));
            const double frac = -static_cast<double>(d) - fb;
            for (unsigned long t = 200; t < x.size(); ++t)
            {
                const long b = static_cast<long>(t) + static_cast<long>(fb);
                // The four taps are one sample before the base and two after it: for d = 4.3 they
                // are x[t-6], x[t-5], x[t-4] and x[t-3].
                const double taps[4] = {x[b - 1], x[b], x[b + 1], x[b + 2]};
                const double expected = FourPointReference(m, taps, frac);
                ASSERT_NEAR(y[t], expected, 2e-6) << "mode " << m << " delay " << d << " at " << t;
                ASSERT_NEAR(z[t], y[t], 2e-6) << "mode " << m << " delay " << d << " at " << t;
            }
            // At d = 4.0 the fraction is 0 and the base is t - 4, so the interpolating modes must
            // return x[t-4] exactly.
            if (d == 4.0f)
            {
                // Fraction 0: the smoothing modes mix the neighbours.
                const unsigned long t = 1000;
                const double ym = x[t - 5], y0 = x[t - 4], y1 = x[t - 3];
                if (m == 7)
                    EXPECT_NEAR(y[t], (ym + 4 * y0 + y1) / 6, 1e-6);
                else if (m == 8)
                    EXPECT_NEAR(y[t], (ym + 2 * y0 + y1) / 4, 1e-6);
                else
                    EXPECT_EQ(y[t], x[t - 4]);
            }
        }
}

TEST(DelayModes, LinearHalfSampleIsTheMean)
{
    const std::vector<float> x = Noise(2000, 6);
    Delay line(0.0f, Mode(1));
    float state = 0.0f;
    const std::vector<float> y =
        RunHead(line, x, 128, [&](float* out, unsigned long n) { line.TapOut(out, n, 10.5f, Mode(1), state); });
    // A delay of 10.5 sits halfway between x[t-10] and x[t-11], so linear weights of one half each
    // give their mean.
    for (unsigned long t = 20; t < x.size(); ++t)
        ASSERT_NEAR(y[t], 0.5f * (x[t - 10] + x[t - 11]), 1e-7);
}

TEST(DelayModes, AllPassMatchesAFirstOrderAllPassInDouble)
{
    const std::vector<float> x = Noise(5000, 7);
    for (float d : {0.25f, 5.7f, 33.5f})
    {
        // y[n] = eta x[n - D] + x[n - D - 1] - eta y[n - 1], D = floor(d), eta from the fraction
        // of the read position -d.
        const long D = static_cast<long>(std::floor(d));
        const double frac = 1.0 - (static_cast<double>(d) - static_cast<double>(D));
        const double eta = frac / (2.0 - frac);
        std::vector<double> expected(x.size());
        double previous = 0.0;
        for (long t = 0; t < static_cast<long>(x.size()); ++t)
        {
            // Samples before the start count as zero, matching the empty ring of a new line.
            const double a = t - D >= 0 ? x[t - D] : 0.0;
            const double b = t - D - 1 >= 0 ? x[t - D - 1] : 0.0;
            previous = eta * a + b - eta * previous;
            expected[t] = previous;
        }
        Delay line(0.0f, Mode(3));
        // d is given in samples, so it is turned into milliseconds at 44100 Hz.
        line.SetDelay(d * 1000.0f / 44100.0f, true);
        const std::vector<float> y = RunLine(line, x, 512);
        for (unsigned long t = 0; t < x.size(); ++t)
            ASSERT_NEAR(y[t], expected[t], 2e-4) << "delay " << d << " at " << t;
    }
}

TEST(DelayRamp, ASetDelayRampsOverTheInterpolationTime)
{
    Delay line(0.0f, Mode(1));
    line.SetDelay(20.0f, false);
    EXPECT_NEAR(line.GetDelay(), 20.0f, 1e-4);
    // 1323 samples is 30 ms at 44100 Hz: the ramp length before any interpolation time is set.
    EXPECT_EQ(line.GetRamp().totalSamples.load(), 1323u);
    line.SetInterpolationTime(10.0f);
    line.SetDelay(5.0f, false);
    // After SetInterpolationTime(10), the next ramp is 441 samples long, which is 10 ms.
    EXPECT_EQ(line.GetRamp().totalSamples.load(), 441u);
    // A linear signal read while the delay ramps from 0 to 100 samples: every output lies on it
    // at a delay between the two.
    Delay ramped(0.0f, Mode(1));
    // The ramp lasts 1000 samples, and the target is 100 samples, both given in milliseconds at
    // 44100 Hz.
    ramped.SetInterpolationTime(1000.0f * 1000 / 44100.0f);
    ramped.SetDelay(1000.0f * 100 / 44100.0f, false);
    std::vector<float> x(3000);
    for (unsigned long t = 0; t < x.size(); ++t)
        x[t] = 0.01f * static_cast<float>(t);
    const std::vector<float> y = RunLine(ramped, x, 64);
    double previousDelay = 0.0;
    for (unsigned long t = 200; t < x.size(); ++t)
    {
        // x[t] = 0.01 t, so an output equal to 0.01 (t - delay) gives back the delay as t - y /
        // 0.01.
        const double delay = static_cast<double>(t) - y[t] / 0.01;
        // The recovered delay may fall by at most 0.01 from one sample to the next and never pass
        // 100 samples, so the ramp rises steadily and does not overshoot.
        ASSERT_GE(delay, previousDelay - 1e-2);
        ASSERT_LE(delay, 100.0 + 1e-2);
        previousDelay = delay;
    }
    EXPECT_NEAR(previousDelay, 100.0, 1e-2);
}

TEST(DelayRamp, ARampedDelaySoundsTheSameHoweverTheBlocksAreCut)
{
    // The delay ramps from 10 to 100 samples over 1000 samples, then from 100 to 30 over 1000
    // samples starting at sample 3584 (a multiple of 7, 64 and 512); the same noise is read in
    // blocks of 7, 64 and 512 samples, in a two-point and a four-point mode. (Below two samples
    // a four-point read depends on how much of the block is written: not looked at here.)
    const std::vector<float> x = Noise(3584 * 2, 21);
    for (int m : {1, 5})
    {
        std::vector<std::vector<float>> outputs;
        for (unsigned long block : {512ul, 64ul, 7ul})
        {
            Delay line(0.0f, Mode(m));
            // The start at 10 samples is set immediately, so only the move to 100 ramps, and it
            // ramps over the 1000 samples set just before.
            line.SetDelay(1000.0f * 10 / 44100.0f, true);
            line.SetInterpolationTime(1000.0f * 1000 / 44100.0f);
            line.SetDelay(1000.0f * 100 / 44100.0f, false);
            std::vector<float> y(x.size());
            for (unsigned long i = 0; i < x.size(); i += block)
            {
                // 3584 = 7 x 512 = 56 x 64 = 512 x 7, so every block size reaches this point on a
                // block boundary and the second ramp starts at the same sample in all three runs.
                if (i == 3584)
                    line.SetDelay(1000.0f * 30 / 44100.0f, false);
                line.Process(y.data() + i, x.data() + i, std::min(block, x.size() - i));
            }
            outputs.push_back(y);
        }
        // Every block size is compared against the 512-sample run.
        for (std::size_t k = 1; k < outputs.size(); ++k)
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_NEAR(outputs[k][i], outputs[0][i], 1e-5) << "mode " << m << ", cut " << k << ", sample " << i;
    }
}

TEST(DelayRamp, RateChangeKeepsTheDelayInMilliseconds)
{
    Delay line(0.0f, Mode(1));
    line.SetDelay(10.0f, true);
    // The delay is held in milliseconds, so at 48000 Hz the ramp's target becomes 10 ms x 48 = 480
    // samples.
    line.SetSamplerate(48000.0f);
    EXPECT_NEAR(line.GetDelay(), 10.0f, 1e-3);
    EXPECT_NEAR(line.GetRamp().GetTarget(), 480.0f, 1e-3);
}

// Faults

TEST(DelayFaults, BadDelaysAreClampedOrIgnored)
{
    const std::vector<float> x = Noise(4096, 8);
    for (int m : {0, 1, 2, 3, 5, 6, 7, 8})
    {
        struct Case
        {
            float delay;
            float reads;
        };
        // Negative, NaN and both infinite delays must read like a delay of 0. A huge finite delay,
        // or 20000 samples, must read like a delay of 8412 samples.
        for (const Case& c : {Case{-5.0f, 0.0f}, Case{NAN, 0.0f}, Case{INFINITY, 0.0f}, Case{-INFINITY, 0.0f},
                              Case{1e9f, 8412.0f}, Case{20000.0f, 8412.0f}})
        {
            Delay a(0.0f, Mode(m)), b(0.0f, Mode(m));
            float sa = 0.0f, sb = 0.0f;
            const std::vector<float> ya =
                RunHead(a, x, 512, [&](float* out, unsigned long n) { a.TapOut(out, n, c.delay, Mode(m), sa); });
            const std::vector<float> yb =
                RunHead(b, x, 512, [&](float* out, unsigned long n) { b.TapOut(out, n, c.reads, Mode(m), sb); });
            EXPECT_EQ(ya, yb) << "mode " << m << " delay " << c.delay;
            Delay e(0.0f, Mode(m));
            float se = 0.0f;
            std::vector<float> delays(512, c.delay);
            const std::vector<float> ye = RunHead(
                e, x, 512, [&](float* out, unsigned long n) { e.TapOut(out, delays.data(), n, Mode(m), se); });
            for (unsigned long t = 0; t < x.size(); ++t)
                ASSERT_NEAR(ye[t], yb[t], 1e-6) << "mode " << m << " delay " << c.delay;
        }
    }
    Delay line(0.0f, Mode(1));
    line.SetDelay(3.0f, true);
    // NaN and infinite values passed to SetDelay leave the 3 ms delay in place, whether or not the
    // change is immediate.
    line.SetDelay(NAN, true);
    line.SetDelay(INFINITY, false);
    EXPECT_NEAR(line.GetDelay(), 3.0f, 1e-4);
    // A NaN maximum is ignored, and 190.7596 ms stays as it was.
    line.SetMaxDelay(NAN);
    EXPECT_NEAR(line.GetMaxDelay(), 190.7596f, 1e-3);
    // A negative delay is set to zero, not ignored; the head below does the same.
    line.SetDelay(-2.0f, true);
    EXPECT_EQ(line.GetDelay(), 0.0f);
    TapOut head(&line);
    head.SetDelay(NAN, true);
    head.SetDelay(-1.0f, true);
    EXPECT_EQ(head.GetDelay(), 0.0f);
}

TEST(DelayFaults, SubSampleDelaysInFourPointModesNeverReadStaleAudio)
{
    // The ring is filled with 1000, then the signal is a constant 1: every mode reproduces a
    // constant, so any output other than 1 read audio a ring length old.
    for (int m : {1, 2, 3, 5, 6, 7, 8})
        for (float d : {0.0f, 0.25f, 0.5f, 0.999f, 1.0f, 1.5f})
        {
            Delay line(0.0f, Delay::DefaultInterpolationMode);
            const std::vector<float> stale(512, 1000.0f), ones(512, 1.0f);
            // 40 blocks of 512 make 20480 samples, more than the 16384-sample ring, so every slot
            // holds 1000 before the ones arrive.
            for (int i = 0; i < 40; ++i)
            {
                line.TapIn(stale.data(), 512, 0);
                line.AdvanceWritePosition(512);
            }
            // The state starts at 1, the output of the constant signal, so a mode that feeds its
            // previous output back starts already settled on 1.
            float state = 1.0f;
            std::vector<float> out(512), delays(512, d);
            // One block of ones is written and passed before any read, so the taps of the small
            // delays, including those a sample or two behind, land on ones.
            line.TapIn(ones.data(), 512, 0);
            line.AdvanceWritePosition(512);
            for (int i = 0; i < 3; ++i)
            {
                // The current block is written before both reads, so a delay of 0 reads ones and
                // not the 1000s left a ring ago.
                line.TapIn(ones.data(), 512, 0);
                line.TapOut(out.data(), 512, d, Mode(m), state);
                for (float v : out)
                    ASSERT_NEAR(v, 1.0f, 1e-5) << "constant read, mode " << m << " delay " << d;
                // The per-sample read reuses the same state and must also read only ones.
                line.TapOut(out.data(), delays.data(), 512, Mode(m), state);
                for (float v : out)
                    ASSERT_NEAR(v, 1.0f, 1e-5) << "per-sample read, mode " << m << " delay " << d;
                line.AdvanceWritePosition(512);
            }
        }
}

TEST(DelayFaults, BlocksLargerThanTheScratchOrTheConfiguredSize)
{
    // An unconfigured line, a host block of 3000 samples while the delay ramps.
    for (int m : {0, 1, 2, 3, 5, 7})
    {
        // The line is left unconfigured, so the 3000-sample block is larger than the 512-sample
        // size it was built for, and the delay ramps during that one call.
        Delay line(0.0f, Mode(m));
        line.SetDelay(50.0f, false);
        std::vector<float> x(3000);
        for (unsigned long t = 0; t < x.size(); ++t)
            x[t] = 0.001f * static_cast<float>(t);
        std::vector<float> y(3000);
        line.Process(y.data(), x.data(), 3000);
        for (unsigned long t = 0; t < y.size(); ++t)
        {
            ASSERT_TRUE(std::isfinite(y[t]));
            // The input is a rising ramp starting at 0, and the delay never drops below 0. Each
            // output must therefore lie between 0 (silence before the start) and the current
            // input, within 1e-3.
            ASSERT_LE(y[t], x[t] + 1e-3f) << "mode " << m;
            ASSERT_GE(y[t], -1e-3f) << "mode " << m;
        }
    }
}

TEST(DelayFaults, AReconnectedInputDoesNotReplayOldAudio)
{
    Delay line(0.0f, Mode(1));
    velomdsp::testing::BlockDriver driver(line);
    // The driver is set to 44100 Hz and blocks of 64, with both ports connected, before the
    // 100-sample delay is set immediately.
    driver.Configure(44100.0f, 64, true);
    driver.Connect();
    line.SetDelay(1000.0f * 100 / 44100.0f, true);
    std::vector<double> noise(64), zeros(64, 0.0);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    for (int b = 0; b < 4; ++b)
    {
        for (auto& v : noise)
            v = u(rng);
        driver.Perform({noise}, 64);
    }
    // The input is disconnected and the output kept, so the noise passed to this block must not
    // reach the line.
    driver.Connect({0}, {1});
    driver.Perform({noise}, 64);
    // Even with a 100-sample history of noise in the ring, the output is silent while the input is
    // disconnected.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(driver.outputs[0][i], 0.0);
    // Six blocks of 64 make 384 samples, well past the 100-sample delay, so any noise kept from
    // before the disconnection would show up here.
    driver.Connect({1}, {1});
    for (int b = 0; b < 6; ++b)
    {
        driver.Perform({zeros}, 64);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(driver.outputs[0][i], 0.0) << "block " << b;
    }
}

TEST(DelayFaults, UnconnectedInputWritesNothing)
{
    Delay line(0.0f, Mode(0));
    velomdsp::testing::BlockDriver driver(line);
    driver.Configure(44100.0f, 64, true);
    // With the input unconnected, the block of 0.25 must neither move the write position nor give
    // any output.
    driver.Connect({0}, {1});
    std::vector<double> x(64, 0.25);
    driver.Perform({x}, 64);
    EXPECT_EQ(line.GetWritePosition(), 0);
    EXPECT_EQ(driver.outputs[0][0], 0.0);
}

TEST(DelayFaults, GrowthWhileAnotherThreadProcesses)
{
    // Growth, rate and size changes and Clear on this side while another thread writes and reads
    // the line and a head on it; the sides keep going until both have done enough.
    for (int round = 0; round < 6; ++round)
    {
        Delay line(0.0f, Mode(2));
        TapOut head(&line);
        head.SetInterpolationMode(Mode(5));
        std::vector<float> x(256, 0.5f), y(256), z(256);
        bool finite = true;
        int i = 0;
        // The first function runs the audio side: it writes, reads the head and runs the line's
        // own Process. The second makes the changes from the other side. The arguments 20 and 40
        // go to RunRace.
        const auto counts = velomdsp::testing::RunRace(
            [&] {
                line.TapIn(x.data(), 256, 0);
                head.Process(z.data(), 256);
                line.Process(y.data(), x.data(), 256);
                for (int k = 0; k < 256; ++k)
                    finite = finite && std::isfinite(y[k]) && std::isfinite(z[k]);
            },
            {[&] {
                // The delays cycle from 100 ms to 4000 ms, alternately immediate and ramped, so
                // growth is requested many times while the audio side runs.
                line.SetDelay(100.0f * static_cast<float>(i % 40 + 1), i % 2 == 0);
                head.SetDelay(120.0f * static_cast<float>(i % 40 + 1), false);
                line.SetSamplerate(i % 3 == 0 ? 48000.0f : 44100.0f);
                line.SetMaxBlockSize(i % 2 == 0 ? 256 : 1024);
                line.Clear();
                // Shrinking the maximum straight after Clear is part of the churn, and is done on
                // every pass.
                line.SetMaxDelay(1.0f);
                ++i;
            }},
            20, 40);
        // At least 20 audio blocks must have run, and the only check on the samples is that they
        // stay finite, because the settings change under them.
        EXPECT_GE(counts.blocks, 20u);
        EXPECT_TRUE(finite);
    }
}

// Held lines: rings sized for the delay a stage holds, grown with their history kept.

TEST(DelayHeld, TheRingHoldsTheHeldDelayWhileTheMaximumStays)
{
    struct Case
    {
        float maxMs;
        float heldMs;
        float rate;
        unsigned block;
        int ring;
    };
    // Ring = the smallest power of two not below block + held samples + 1 + a margin of 4.
    for (const Case& c : {Case{300.0f, 80.0f, 44100.0f, 512, 4096}, Case{300.0f, 80.0f, 48000.0f, 64, 4096},
                          Case{250.0f, 250.0f, 48000.0f, 64, 16384}, Case{0.0f, 0.0f, 44100.0f, 512, 1024},
                          Case{30.0f, 500.0f, 44100.0f, 512, 16384}}) // held beyond the maximum: the maximum
    {
        Delay classic(c.maxMs, Mode(1));
        Delay held(c.maxMs, Mode(1), c.heldMs);
        held.SetSamplerate(c.rate);
        held.SetMaxBlockSize(c.block);
        EXPECT_TRUE(held.IsHeld());
        EXPECT_FALSE(classic.IsHeld());
        // Holding a delay changes the ring, not the maximum, which must equal that of a line built
        // without one.
        EXPECT_EQ(held.GetMaxDelay(), classic.GetMaxDelay()) << c.maxMs;
        // The held delay is limited to the maximum: in the last case, 500 ms is cut down to the 30
        // ms line's maximum.
        EXPECT_FLOAT_EQ(held.GetHeldDelay(), std::min(c.heldMs, classic.GetMaxDelay()));
        EXPECT_EQ(held.GetRingLength(), c.ring) << c.maxMs << " / " << c.heldMs;
        EXPECT_EQ(held.GetAllocatedLength(), c.ring) << "the storage follows the ring";
    }
}

TEST(DelayHeld, GrowingKeepsTheHistorySoReadsMatchALineSizedForTheMaximum)
{
    // A delay moved beyond what the line held, along a ramp no faster than time itself, only
    // reads samples the line held: the held line sounds exactly like a line made for its maximum.
    enum Reader
    {
        OwnRead,
        Head,
        HeadWrittenAhead // written one block ahead of the position, as the reverberation does
    };
    struct Case
    {
        int mode;
        unsigned long block;
        float fromMs, toMs, rampMs;
        Reader reader;
    };
    for (const Case& c : {Case{1, 64, 10.0f, 30.0f, 30.0f, OwnRead}, Case{3, 64, 10.0f, 30.0f, 30.0f, OwnRead},
                          Case{5, 100, 5.0f, 20.0f, 40.0f, Head}, Case{0, 37, 2.0f, 120.0f, 200.0f, Head},
                          Case{2, 64, 10.0f, 40.0f, 60.0f, HeadWrittenAhead}})
    {
        // Both lines allow 300 ms, but the held one starts with a ring only big enough for fromMs.
        // It has to grow during the run, while the classic line never does.
        Delay classic(300.0f, Mode(c.mode));
        Delay held(300.0f, Mode(c.mode), c.fromMs);
        TapOut classicHead(&classic), heldHead(&held);
        for (Delay* line : {&classic, &held})
        {
            line->SetMaxBlockSize(static_cast<unsigned>(c.block));
            line->SetInterpolationTime(c.rampMs);
            line->SetDelay(c.fromMs, true);
        }
        // A head on a line written ahead reads that much nearer, as the reverberation's do.
        const float nearer = c.reader == HeadWrittenAhead ? 1000.0f * static_cast<float>(c.block) / 44100.0f : 0.0f;
        for (TapOut* head : {&classicHead, &heldHead})
        {
            head->SetInterpolationMode(Mode(c.mode));
            head->SetInterpolationTime(c.rampMs);
            head->SetDelay(c.fromMs - nearer, true);
        }
        const std::vector<float> x = Noise(44100, 21);
        std::vector<float> a(x.size()), b(x.size());
        // The ring length is saved now so the test can show afterwards that the held line really
        // grew.
        const int ringBefore = held.GetRingLength();
        for (unsigned long i = 0; i < x.size(); i += c.block)
        {
            const unsigned long n = std::min(c.block, x.size() - i);
            // At block 200 the delay moves to toMs along a ramp of rampMs, which is no faster than
            // real time, so no read goes back before what the held line kept.
            if (i / c.block == 200 && c.reader == OwnRead)
            {
                classic.SetDelay(c.toMs, false);
                held.SetDelay(c.toMs, false);
            }
            else if (i / c.block == 200)
            {
                // The head's delay grows the line it reads.
                classicHead.SetDelay(c.toMs - nearer, false);
                heldHead.SetDelay(c.toMs - nearer, false);
            }
            if (c.reader == OwnRead)
            {
                classic.Process(a.data() + i, x.data() + i, n);
                held.Process(b.data() + i, x.data() + i, n);
                continue;
            }
            // A positive offset writes the block that many samples beyond the write position, one
            // block ahead.
            const int ahead = c.reader == HeadWrittenAhead ? static_cast<int>(n) : 0;
            classic.TapIn(x.data() + i, n, ahead);
            held.TapIn(x.data() + i, n, ahead);
            classicHead.Process(a.data() + i, n);
            heldHead.Process(b.data() + i, n);
            classic.AdvanceWritePosition(n);
            held.AdvanceWritePosition(n);
        }
        EXPECT_GT(held.GetRingLength(), ringBefore) << "the line grew";
        // The held line grew but stayed smaller than the classic one, and must still match it bit
        // for bit.
        EXPECT_LT(held.GetRingLength(), classic.GetRingLength());
        for (unsigned long i = 0; i < x.size(); ++i)
            ASSERT_EQ(b[i], a[i]) << "mode " << c.mode << ", block " << c.block << ", sample " << i;
    }
}

TEST(DelayHeld, AJumpBeyondTheHeldHistoryReadsSilenceWhereNothingWasKept)
{
    const unsigned long block = 64;
    Delay line(300.0f, Mode(0), 10.0f);
    line.SetMaxBlockSize(block);
    line.SetDelay(10.0f, true); // 441 samples
    const std::vector<float> x = Noise(44100 + 4096, 22);
    std::vector<float> y(x.size());
    // 44100 % 64 = 4, so T = 44096, the last block boundary at or before one second.
    const unsigned long T = 44100 - 44100 % block;
    // The held line keeps its whole ring except one block, and that span is what survives the
    // jump.
    const unsigned long kept = static_cast<unsigned long>(line.GetRingLength()) - block;
    for (unsigned long i = 0; i < x.size(); i += block)
    {
        const unsigned long n = std::min(block, x.size() - i);
        if (i == T)
            line.SetDelay(1000.0f * 2000.0f / 44100.0f, true); // 2000 samples, at once
        line.Process(y.data() + i, x.data() + i, n);
    }
    // Before the jump, a mode 0 read at exactly 441 samples returns the input unchanged.
    for (unsigned long t = 441; t < T; ++t)
        ASSERT_EQ(y[t], x[t - 441]) << t;
    for (unsigned long t = T; t < x.size(); ++t)
    {
        const long from = static_cast<long>(t) - 2000;
        // What the line held when it grew, and everything written since, plays; older samples
        // were never kept.
        const float expected = from >= static_cast<long>(T - kept) ? x[static_cast<unsigned long>(from)] : 0.0f;
        ASSERT_EQ(y[t], expected) << t;
    }
}

TEST(DelayHeld, AGrowthWithoutStorageLeavesTheLineAndReadsWhatItHolds)
{
    // A maximum far beyond the largest ring: growing to it fails; the line keeps its ring, and a
    // delay set there reads the oldest sample the ring holds.
    Delay line(1e7f, Mode(0), 10.0f);
    const int ring = line.GetRingLength(); // 512 + 441 + 5: 1024
    EXPECT_EQ(ring, 1024);
    // A 7e6 ms hold needs more storage than any ring can offer, so HoldDelay reports false and the
    // ring and the 10 ms hold stay as they were.
    EXPECT_FALSE(line.HoldDelay(7e6f));
    EXPECT_EQ(line.GetRingLength(), ring);
    EXPECT_NEAR(line.GetHeldDelay(), 10.0f, 1e-4);
    // A smaller hold succeeds, but a NaN hold is refused.
    EXPECT_TRUE(line.HoldDelay(5.0f));
    EXPECT_FALSE(line.HoldDelay(std::nanf("")));
    // The delay set here lies far beyond what the ring holds, so the read is limited to the oldest
    // sample the ring keeps.
    line.SetDelay(7e6f, true);
    const std::vector<float> x = Noise(4096, 23);
    const std::vector<float> y = RunLine(line, x, 512);
    // 1024 - 512 - 1 = 511, so the huge delay reads as a delay of 511 samples.
    const unsigned long limit = static_cast<unsigned long>(ring) - 512 - 1;
    for (unsigned long t = 0; t < x.size(); ++t)
        ASSERT_EQ(y[t], t >= limit ? x[t - limit] : 0.0f) << t;
}

TEST(DelayHeld, UnderClearAtOnceANewRingIsTakenUpAtOnce)
{
    Delay held(300.0f, Mode(1), 80.0f);
    Delay classic(300.0f, Mode(1));
    {
        // While the scope lasts, a new ring is taken up at once, without waiting for an audio-side
        // call.
        Delay::ClearAtOnce atOnce;
        held.SetSamplerate(96000.0f);
        classic.SetSamplerate(96000.0f);
        EXPECT_TRUE(held.HoldDelay(200.0f));
    }
    // No audio-side call has run: the rings in use are already the new ones.
    EXPECT_EQ(held.GetMask() + 1, held.GetRingLength());
    EXPECT_EQ(held.GetRingLength(), 32768); // 512 + 19200 + 5
    EXPECT_EQ(classic.GetMask() + 1, classic.GetRingLength());
    // Without the scope the audio side takes it at its next call.
    EXPECT_TRUE(held.HoldDelay(250.0f));
    EXPECT_EQ(held.GetMask() + 1, 32768);
    EXPECT_EQ(held.GetRingLength(), 32768); // 512 + 24000 + 5
    // 380 ms at 96000 Hz is 36480 samples, so the prepared ring is 65536. The ring in use stays at
    // 32768 until the next Process.
    held.HoldDelay(380.0f); // 512 + 36480 + 5
    EXPECT_EQ(held.GetRingLength(), 65536);
    EXPECT_EQ(held.GetMask() + 1, 32768);
    std::vector<float> x(64, 0.5f), y(64);
    held.Process(y.data(), x.data(), 64);
    EXPECT_EQ(held.GetMask() + 1, 65536);
}

TEST(DelayHeld, GrowthWhileAnotherThreadProcesses)
{
    for (int round = 0; round < 3; ++round)
    {
        // The line uses mode 3 and its head mode 2, so both kinds of read run while the ring
        // grows.
        Delay line(400.0f, Mode(3), 5.0f);
        TapOut head(&line);
        head.SetInterpolationMode(Mode(2));
        std::vector<float> x(128, 0.5f), y(128), z(128);
        bool finite = true;
        int i = 0;
        const auto counts = velomdsp::testing::RunRace(
            [&] {
                line.TapIn(x.data(), 128, 0);
                head.Process(z.data(), 128);
                line.Process(y.data(), x.data(), 128);
                for (int k = 0; k < 128; ++k)
                    finite = finite && std::isfinite(y[k]) && std::isfinite(z[k]) && std::fabs(y[k]) <= 1.0f;
            },
            {[&] {
                line.SetDelay(7.0f * static_cast<float>(i % 50 + 1), i % 3 == 0);
                head.SetDelay(9.0f * static_cast<float>(i % 40 + 1), false);
                // The holds cycle from 11 ms to 330 ms, inside the 400 ms maximum, so the ring
                // grows and the history is copied over during the race.
                line.HoldDelay(11.0f * static_cast<float>(i % 30 + 1));
                if (i % 7 == 0)
                    line.SetSamplerate(i % 2 == 0 ? 48000.0f : 44100.0f);
                ++i;
            }},
            20, 40);
        EXPECT_GE(counts.blocks, 20u);
        EXPECT_TRUE(finite);
    }
}

// Heads and multichannel lines

TEST(DelayHeads, AHeadReadsTheSharedLine)
{
    Delay line(0.0f, Mode(2));
    TapOut head(&line);
    // A new head reads in mode 0 even though the line uses mode 2.
    EXPECT_EQ(head.GetInterpolationMode(), 0);
    const std::vector<float> x = Noise(1024, 10);
    std::vector<float> same(512);
    line.TapIn(x.data(), 512, 0);
    // The head's delay starts at 0, so it reads back the 512 samples just written, unchanged.
    head.Process(same.data(), 512);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(same[i], x[i]);
    const float maximum = line.GetMaxDelay();
    // A delay equal to the maximum fits, so the line is not grown.
    head.SetDelay(maximum, true);
    EXPECT_EQ(line.GetMaxDelay(), maximum);
    // Going 100 ms past the maximum grows the shared line to that delay plus 5 ms, and that growth
    // empties the ring.
    head.SetDelay(maximum + 100.0f, true);
    EXPECT_NEAR(line.GetMaxDelay(), maximum + 105.0f, 1e-3);
    head.SetDelay(1000.0f * 3 / 44100.0f, true);
    // Moving past the first 512 samples puts RunHead's new writes after them. The ring was emptied
    // when it grew, so the first three outputs are silent.
    line.AdvanceWritePosition(512);
    const std::vector<float> y = RunHead(line, x, 128, [&](float* out, unsigned long n) { head.Process(out, n); });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(y[i], 0.0f); // cleared by the growth
    for (unsigned long i = 3; i < x.size(); ++i)
        ASSERT_EQ(y[i], x[i - 3]);
}

TEST(DelayHeads, MultiDelayChannels)
{
    MultiDelay delays(3, 100.0f);
    velomdsp::testing::BlockDriver driver(delays);
    driver.Configure(44100.0f, 64, true);
    // The second channel's input is disconnected and all three outputs are connected.
    driver.Connect({1, 0, 1}, {1, 1, 1});
    // The delays are 2 samples, 1 ms and 5 samples, each given in milliseconds at 44100 Hz.
    const float ms[3] = {1000.0f * 2 / 44100.0f, 1.0f, 1000.0f * 5 / 44100.0f};
    delays.SetDelays(ms, true);
    std::vector<double> a(64), b(64, 0.7), c(64);
    for (int i = 0; i < 64; ++i)
        a[i] = i + 1, c[i] = -(i + 1);
    driver.Perform({a, b, c}, 64);
    for (int i = 0; i < 64; ++i)
    {
        // a[i] = i + 1, so a read 2 samples back returns i - 1. Channel 2 reads -(i - 4) after 5
        // samples.
        EXPECT_NEAR(driver.outputs[0][i], i >= 2 ? i - 1 : 0.0, 1e-4);
        EXPECT_EQ(driver.outputs[1][i], 0.0);
        EXPECT_NEAR(driver.outputs[2][i], i >= 5 ? -(i - 4) : 0.0, 1e-4);
    }
    // The disconnected channel does not move its write position, while the connected ones move by
    // the 64-sample block.
    EXPECT_EQ(delays.GetLine(1).GetWritePosition(), 0);
    EXPECT_EQ(delays.GetLine(0).GetWritePosition(), 64);
    const float later[3] = {10.0f, 10.0f, 10.0f};
    delays.SetDelays(later, false);
    // A ramped change on a MultiDelay takes the 1323-sample, 30 ms ramp, the same as a single
    // line.
    EXPECT_EQ(delays.GetLine(0).GetRamp().totalSamples.load(), 1323u);
}

// Click test: ramp new delays every block while a 440 Hz sine plays; the largest sample-to-
// sample jump stays within a small factor of the sine's own largest step.

TEST(DelayClicks, RampedDelaysStaySmoothInEveryMode)
{
    const unsigned long block = 64, blocks = 300;
    std::vector<float> sine(block * blocks);
    for (unsigned long t = 0; t < sine.size(); ++t)
        sine[t] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(t) / 44100.0));
    // The sine's largest step from one sample to the next is the yardstick for every output.
    const double step = velomdsp::testing::LargestStep(sine);
    // The targets are 5 + 3k/13 ms for k from 0 to 12, and (b x 7919) % 13 picks k in a shuffled
    // order, so every block ramps to a different delay between 5 and about 7.8 ms.
    auto target = [](unsigned long b) { return 5.0f + 3.0f * static_cast<float>((b * 7919) % 13) / 13.0f; };
    for (int m = 0; m <= 8; ++m)
    {
        Delay line(0.0f, Mode(m));
        DelayEconomy economy(0.0f, Mode(m));
        MultiTapOutEconomy taps(2, 0.0f);
        taps.SetInterpolationMode(Mode(m));
        std::vector<float> a(sine.size()), e(sine.size()), t0(sine.size()), t1(sine.size());
        for (unsigned long b = 0; b < blocks; ++b)
        {
            const unsigned long o = b * block;
            line.SetDelay(target(b), false);
            // The economy line is a few blocks ahead in the same sequence, so its ramps differ
            // from the main line's.
            economy.SetDelay(target(b + 3), false);
            if (b % 40 == 0) // economy lines and heads also settle and switch to the nearest sample
            {
                taps.SetDelay(0, target(b + 5), false);
                taps.SetDelay(1, target(b + 9), false);
            }
            line.Process(a.data() + o, sine.data() + o, block);
            economy.Process(e.data() + o, sine.data() + o, block);
            float* outs[2] = {t0.data() + o, t1.data() + o};
            taps.Process(outs, sine.data() + o, block);
        }
        const unsigned long skip = 600; // the first delay reached from 0
        auto largest = [&](const std::vector<float>& y) {
            return velomdsp::testing::LargestStep(std::vector<float>(y.begin() + skip, y.end()));
        };
        // Each output may step at most 2.5 times the sine's largest step; a click would go well
        // beyond that.
        EXPECT_LT(largest(a), 2.5 * step) << "line mode " << m;
        EXPECT_LT(largest(e), 2.5 * step) << "economy mode " << m;
        EXPECT_LT(largest(t0), 2.5 * step) << "tap 0 mode " << m;
        EXPECT_LT(largest(t1), 2.5 * step) << "tap 1 mode " << m;
    }
}

TEST(DelayHints, HintsCoverTheRegionsAndSplitAtTheRingsEnd)
{
    // Regions as (offset from the write position, samples), for write positions that leave the
    // span whole or cut it at the ring's end; the regions of a span add up to it and a cut span
    // starts again at the ring's first sample.
    const unsigned long block = 64;
    // Write positions 0, 100, 850 (the read cut), and 64, 10 and 1 before the ring's end.
    for (int c = 0; c < 6; ++c)
    {
        // 20 ms at 44100 Hz is 882 samples, inside the 50 ms maximum.
        Delay line(50.0f, Mode(0));
        line.SetSamplerate(44100.0f);
        line.SetMaxBlockSize(block);
        line.SetDelay(20.0f, true); // 882 samples
        float sample = 0.0f;
        line.Process(&sample, &sample, 1); // takes up the ring
        // L is the ring in use once the single sample above has taken it up.
        const unsigned long L = static_cast<unsigned long>(line.GetMask()) + 1;
        const unsigned long targets[6] = {L, 100, 850, L - 64, L - 10, L - 1};
        const unsigned long target = targets[c];
        std::vector<float> x(L), y(L);
        // One sample has already been written, so target - 1 more put the write position at target
        // modulo L. For target L that is 0.
        line.Process(y.data(), x.data(), target - 1);
        const unsigned long w = static_cast<unsigned long>(line.GetWritePosition());
        ASSERT_EQ(w, target % L);
        CacheHints writes, reads;
        // The write hints cover the line's state and the next block. The read hints cover the span
        // read at 882 samples.
        line.AddWriteHints(writes, block);
        line.AddReadHints(reads, block, 882.0f);
        // The write's hints start with the line's own state, which lies within the line.
        ASSERT_GE(writes.GetCount(), 1u);
        const char* self = reinterpret_cast<const char*>(&line);
        const char* state = static_cast<const char*>(writes.GetBegin(0));
        EXPECT_GE(state, self);
        // The state region must end exactly at the end of the Delay object.
        EXPECT_EQ(state + writes.GetBytes(0), self + sizeof(Delay));
        for (const CacheHints* h : {&writes, &reads})
        {
            // The write hints cover block floats from the write position, after the state region.
            // The read hints cover block + 4 floats starting 884 samples behind it, two more than
            // the 882-sample delay.
            const unsigned skip = h == &writes ? 1 : 0;
            const unsigned long expected = (h == &writes ? block : block + 4) * sizeof(float);
            const unsigned long start = h == &writes ? w : (w + L - 884) % L;
            // A span that runs past the ring's end must be split into two regions.
            const bool cut = start + expected / sizeof(float) > L;
            ASSERT_EQ(h->GetCount(), skip + (cut ? 2u : 1u)) << "write position " << w;
            unsigned long total = 0;
            for (unsigned r = skip; r < h->GetCount(); ++r)
                total += h->GetBytes(r);
            EXPECT_EQ(total, expected) << "write position " << w;
            if (cut)
            {
                const char* first = static_cast<const char*>(h->GetBegin(skip));
                const char* second = static_cast<const char*>(h->GetBegin(skip + 1));
                // The first region starts at start and the second at the ring's first sample, so
                // they are start floats apart. The first runs up to the ring's end.
                EXPECT_EQ(first - second, static_cast<long>(start * sizeof(float)));
                EXPECT_EQ(h->GetBytes(skip), (L - start) * sizeof(float));
            }
        }
    }
    // Past the capacity, regions are dropped, never written out of bounds.
    CacheHints hints;
    float sample = 0.0f;
    // Five adds more than the capacity must leave the count at the capacity.
    for (unsigned k = 0; k < CacheHints::Capacity + 5; ++k)
        hints.Add(&sample, sizeof(float));
    EXPECT_EQ(hints.GetCount(), CacheHints::Capacity);
    // A zero-byte add after the hints are full must not disturb them, and Clear must empty the
    // count.
    hints.Add(&sample, 0);
    hints.Clear();
    EXPECT_EQ(hints.GetCount(), 0u);
}

TEST(DelayHints, CacheHintsChangeNothing)
{
    // The hints are given at every point of a line's life (a ring waiting to be adopted, a held
    // line growing, a head moving beyond the line's maximum, write positions near the ring's end,
    // delays out of range) and must leave every sample and the ring state as they were.
    struct Rig
    {
        Delay line{50.0f, Mode(2)};
        TapOut head{&line};
        Delay held{300.0f, Mode(0), 10.0f};
        TapOut heldHead{&held};
        MultiTapOutEconomy taps{3, 40.0f, 20.0f};
        MultiDelayEconomy economy{2, 80.0f, 30.0f};
    };
    // Two identical rigs get the same setup and input; only the hinted one has hints issued.
    Rig plain, hinted;
    for (Rig* r : {&plain, &hinted})
    {
        r->line.SetMaxBlockSize(100);
        r->held.SetMaxBlockSize(100);
        r->taps.SetMaxBlockSize(100);
        r->economy.SetMaxBlockSize(100);
        r->line.SetDelay(12.5f, true);
        r->head.SetInterpolationMode(Mode(5));
        r->head.SetDelay(3.3f, true);
        r->heldHead.SetDelay(7.0f, true);
        for (unsigned i = 0; i < 3; ++i)
            r->taps.SetDelay(i, 2.0f + 7.0f * static_cast<float>(i), true);
        r->economy.SetDelay(0, 25.0f, true);
        r->economy.SetDelay(1, 0.0f, true);
    }
    const std::vector<float> x = Noise(100 * 300, 8);
    std::vector<std::vector<float>> outputs[2];
    for (int which = 0; which < 2; ++which)
    {
        Rig& r = which == 0 ? plain : hinted;
        std::vector<std::vector<float>> y(9, std::vector<float>(x.size()));
        for (unsigned long b = 0; b * 100 < x.size(); ++b)
        {
            const unsigned long i = b * 100;
            const unsigned long n = b % 3 == 0 ? 100 : 37 + b % 50;
            // At block 40 every part moves its delay: the head and the held lines grow, and the
            // taps and the economy lines ramp to new delays.
            if (b == 40)
            {
                r.line.SetDelay(45.0f, false);
                r.head.SetDelay(90.0f, false); // grows the shared line, which empties it
                r.held.SetDelay(200.0f, false);
                r.heldHead.SetDelay(250.0f, false);
                r.taps.SetDelay(1, 60.0f, false);
                r.economy.SetDelay(0, 70.0f, false);
            }
            if (which == 1)
            {
                // The hints are issued before each block, including read hints for delays far too
                // large and negative, so any effect on the state would show in the samples.
                CacheHints hints;
                r.line.AddCacheHints(hints, n);
                r.line.AddReadHints(hints, n, 1.0e9f);
                r.line.AddReadHints(hints, n, -5.0f);
                r.head.AddCacheHints(hints, n);
                r.held.AddCacheHints(hints, n);
                r.heldHead.AddCacheHints(hints, n);
                r.taps.AddCacheHints(hints, n);
                r.economy.AddCacheHints(hints, n);
                hints.Issue();
            }
            const float* in[2] = {x.data() + i, x.data() + i};
            float* o[3] = {y[4].data() + i, y[5].data() + i, y[6].data() + i};
            float* e[2] = {y[7].data() + i, y[8].data() + i};
            r.line.TapIn(x.data() + i, n, 0);
            r.head.Process(y[0].data() + i, n);
            r.line.Process(y[1].data() + i, x.data() + i, n); // written again, read, advanced
            r.held.Process(y[2].data() + i, x.data() + i, n);
            r.heldHead.Process(y[3].data() + i, n);
            r.taps.Process(o, x.data() + i, n);
            r.economy.Process(e, in, n);
        }
        outputs[which] = y;
    }
    // All nine outputs must match bit for bit, together with the write positions and the held
    // line's ring in use.
    for (unsigned k = 0; k < outputs[0].size(); ++k)
        for (unsigned long i = 0; i < x.size(); ++i)
            ASSERT_EQ(outputs[1][k][i], outputs[0][k][i]) << "output " << k << ", sample " << i;
    EXPECT_EQ(hinted.line.GetWritePosition(), plain.line.GetWritePosition());
    EXPECT_EQ(hinted.held.GetMask(), plain.held.GetMask());
    EXPECT_EQ(hinted.taps.GetLine().GetWritePosition(), plain.taps.GetLine().GetWritePosition());
}

TEST(DelayFaults, TheAudioPathNeverAllocatesOrFrees)
{
    // The counter only works in the AddressSanitizer build; without it the test is skipped.
    if (!velomdsp::testing::AllocationCounter::Available())
        GTEST_SKIP() << "allocation counting needs the AddressSanitizer build";
    Delay line(0.0f, Mode(2));
    TapOut head(&line);
    MultiTapOutEconomy taps(4, 10.0f);
    std::vector<float> x(512, 0.25f), y(512);
    std::vector<std::vector<float>> outs(4, std::vector<float>(512));
    float* o[4] = {outs[0].data(), outs[1].data(), outs[2].data(), outs[3].data()};
    // Held lines that grow keeping their history: copied over by the reads below.
    Delay held(400.0f, Mode(1), 10.0f);
    TapOut heldHead(&held);
    std::vector<float> z(512);
    held.Process(z.data(), x.data(), 512);
    held.SetDelay(200.0f, false);
    heldHead.SetDelay(300.0f, false);
    // The ring saved here is the one prepared for the growth, which the audio calls below should
    // take up.
    const int heldRing = held.GetRingLength();
    // Growth, rate and size changes and Clear prepared on this thread; adopted by the reads below.
    line.SetDelay(900.0f, false);
    head.SetDelay(1200.0f, false);
    line.SetSamplerate(96000.0f);
    line.Clear();
    taps.SetDelay(2, 700.0f, false);
    long count = 0;
    CacheHints hints;
    {
        // Only the audio calls and the hints run inside the counter's scope, so all the preparing
        // growth, rate change and Clear lie outside it.
        velomdsp::testing::AllocationCounter counter;
        for (int b = 0; b < 4; ++b)
        {
            line.Process(y.data(), x.data(), 512);
            head.Process(y.data(), 512);
            taps.Process(o, x.data(), 512);
            held.Process(z.data(), x.data(), 512);
            heldHead.Process(z.data(), 512);
            hints.Clear();
            line.AddCacheHints(hints, 512);
            head.AddCacheHints(hints, 512);
            taps.AddCacheHints(hints, 512);
            hints.Issue();
        }
        count = counter.Count();
    }
    EXPECT_EQ(count, 0);
    // After the counted calls, the prepared ring must be the one in use, so the growth was taken
    // up without any allocation.
    EXPECT_EQ(held.GetMask() + 1, heldRing) << "the grown ring is in use";
}

} // namespace delay_test
