// The 90-degree all-pass network: coefficients, phase difference against scipy's response of
// the same chains (tools/make_hilbert_phase.py), unit magnitude, inactive input and the flush.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "BlockHarness.h"
#include "dsp/VelomDspHilbertTransform.h"

namespace hilbert_test
{

using namespace velomdsp;

namespace
{
// One reference point from the included data: sample rate, frequency and the phase difference in
// degrees.
struct PhasePoint
{
    double rate, frequency, degrees;
};
const PhasePoint ScipyPhase[] = {
#include "data/hilbert_phase.inc"
};

// The impulse responses of both outputs.
void ImpulseResponses(HilbertTransform& h, unsigned long n, std::vector<float>& y0, std::vector<float>& y1)
{
    // The input is a unit impulse at sample 0.
    std::vector<float> x(n, 0.0f);
    x[0] = 1.0f;
    y0.assign(n, 0.0f);
    y1.assign(n, 0.0f);
    // The impulse is fed in blocks of at most 512 samples, with the transform keeping its state
    // between Process calls. The last block takes the remaining n - i samples.
    for (unsigned long i = 0; i < n; i += 512)
    {
        const float* in[1] = {x.data() + i};
        float* out[2] = {y0.data() + i, y1.data() + i};
        h.Process(out, in, std::min(512ul, n - i));
    }
}

std::complex<double> Response(const std::vector<float>& h, double frequency, double rate)
{
    std::complex<double> sum = 0.0;
    // The spectrum is evaluated as the sum of h[n] e^(-i 2 pi f n / rate) over the truncated
    // response.
    const double w = -2.0 * M_PI * frequency / rate;
    for (unsigned long n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) * std::polar(1.0, w * static_cast<double>(n));
    return sum;
}
} // namespace

TEST(Hilbert, CoefficientsAt44100)
{
    // This transform is never given a rate, so GetCoefficients returns these 12 values.
    HilbertTransform h;
    const float expected[12] = {-0.99923f, -0.99416f, -0.97644f, -0.90871f, -0.67794f, -0.07921f,
                                -0.99733f, -0.98817f, -0.95336f, -0.82520f, -0.43905f, 0.49496f};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(h.GetCoefficients()[i], expected[i], 1e-5) << i;
}

TEST(Hilbert, PhaseDifferenceAndMagnitudeMatchScipy)
{
    for (double rate : {44100.0, 96000.0})
    {
        HilbertTransform h;
        h.SetSamplerate(static_cast<float>(rate));
        std::vector<float> y0, y1;
        // The impulse response uses 131072 samples at 96 kHz and 65536 at 44.1 kHz.
        ImpulseResponses(h, rate > 50000.0 ? 131072 : 65536, y0, y1);
        for (const PhasePoint& p : ScipyPhase)
        {
            if (p.rate != rate)
                continue;
            const std::complex<double> h0 = Response(y0, p.frequency, rate), h1 = Response(y1, p.frequency, rate);
            // The phase of output 1 relative to output 0, in degrees, taken from arg of their
            // ratio so the result lies in (-180, 180].
            const double degrees = std::arg(h1 / h0) * 180.0 / M_PI;
            EXPECT_NEAR(degrees, p.degrees, 0.02) << rate << " Hz, at " << p.frequency;
            // Each output is all-pass, so its magnitude stays 1 within 1e-3.
            EXPECT_NEAR(std::abs(h0), 1.0, 1e-3) << rate << " Hz, at " << p.frequency;
            EXPECT_NEAR(std::abs(h1), 1.0, 1e-3) << rate << " Hz, at " << p.frequency;
            // At 44.1 kHz the difference stays near 90 degrees up to 10 kHz, then falls to about
            // 83 at 15 kHz and 37 at 20 kHz.
            if (rate == 44100.0 && p.frequency <= 10000.0)
            {
                EXPECT_NEAR(degrees, 90.0, 0.2) << p.frequency;
            }
            if (rate == 44100.0 && p.frequency == 15000.0)
            {
                EXPECT_NEAR(degrees, 83.0, 0.5);
            }
            if (rate == 44100.0 && p.frequency == 20000.0)
            {
                EXPECT_NEAR(degrees, 37.0, 0.5);
            }
            if (rate == 96000.0 && p.frequency == 18000.0)
            {
                EXPECT_NEAR(degrees, 86.9, 0.05);
            }
        }
    }
}

TEST(Hilbert, InactiveInputLeavesTheStateAndMutes)
{
    HilbertTransform h;
    velomdsp::testing::BlockDriver driver(h);
    // The harness runs at 44100 Hz in blocks of 64 samples.
    driver.Configure(44100.0f, 64, true);
    driver.Connect();
    std::vector<double> x(64, 0.3);
    driver.Perform({x}, 64);
    // The 12 state values are captured after one block with the default connection.
    std::vector<float> before(h.GetState(), h.GetState() + 12);
    // After reconnecting with these arguments the input counts as inactive. Both outputs must be
    // exactly zero and the state must not move.
    driver.Connect({0}, {1, 1});
    driver.Perform({x}, 64);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ(driver.outputs[0][i], 0.0);
        EXPECT_EQ(driver.outputs[1][i], 0.0);
    }
    EXPECT_EQ(std::vector<float>(h.GetState(), h.GetState() + 12), before);
    // A rate change keeps the state, Clear resets it.
    h.SetSamplerate(48000.0f);
    EXPECT_EQ(std::vector<float>(h.GetState(), h.GetState() + 12), before);
    h.Clear();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(h.GetState()[i], 0.0f);
}

TEST(Hilbert, TinyAndRunawayStatesAreFlushedAfterABlock)
{
    HilbertTransform h;
    // Tiny (1e-20), huge (1e20) and NaN state values are all loaded together.
    float tiny[12];
    for (float& s : tiny)
        s = 1e-20f;
    tiny[3] = 1e20f;
    tiny[4] = NAN;
    h.SetState(tiny);
    std::vector<float> x(16, 0.0f), y0(16), y1(16);
    const float* in[1] = {x.data()};
    float* out[2] = {y0.data(), y1.data()};
    // One block of silence must leave every state value at exactly 0.
    h.Process(out, in, 16);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(h.GetState()[i], 0.0f) << i;
}

} // namespace hilbert_test
