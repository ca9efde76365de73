// The inverse FFT against a direct DFT in double, single tones up to 2^16 points, the small
// cases, in-place use, size changes and bad sizes.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "RandomSignals.h"
#include "StderrCapture.h"
#include "dsp/VelomDspFFT.h"
#include "text/VelomDspException.h"

namespace fft_test
{

using namespace velomdsp;

namespace
{
using C = Complex<float>;


// The largest magnitude of the difference between the float result and the double reference, taken
// element by element. It indexes e by the size of y, so e must be at least as long.
double MaxError(const std::vector<C>& y, const std::vector<std::complex<double>>& e)
{
    double m = 0.0;
    for (unsigned long j = 0; j < y.size(); ++j)
        m = std::max(m, std::abs(std::complex<double>(y[j].re, y[j].im) - e[j]));
    return m;
}

// A direct O(n²) inverse DFT in double, with a positive exponent and 1/n scaling, which is the
// convention ifft is held to. Reducing j*k modulo n before the conversion keeps the angle small:
// for n = 8 and j = k = 5, 25 % 8 = 1 gives the angle 2π/8.
std::vector<std::complex<double>> DirectInverse(const std::vector<C>& x)
{
    const unsigned long n = x.size();
    std::vector<std::complex<double>> out(n);
    for (unsigned long j = 0; j < n; ++j)
    {
        std::complex<double> sum = 0.0;
        for (unsigned long k = 0; k < n; ++k)
            sum += std::complex<double>(x[k].re, x[k].im) *
                   std::polar(1.0, 2.0 * M_PI * static_cast<double>((j * k) % n) / static_cast<double>(n));
        out[j] = sum / static_cast<double>(n);
    }
    return out;
}
} // namespace

TEST(FFT, InverseMatchesADirectDFT)
{
    // The sizes go 1, 2, 4 up to 4096, with bits kept equal to log2 n. The seed is n, so each size
    // gets its own fixed spectrum.
    for (unsigned long n = 1, bits = 0; n <= 4096; n *= 2, ++bits)
    {
        const std::vector<C> x = velomtest::randomSpectrum(n, static_cast<unsigned>(n));
        ComplexFFTSplitRadix<float> fft(n);
        std::vector<C> y(n);
        fft.ifft(y.data(), x.data());
        // a random spectrum gives outputs of about 1/sqrt(n); rounding grows with log2 n
        const double tolerance = 2e-7 * (bits + 1) / std::sqrt(static_cast<double>(n)) * 4.0;
        EXPECT_LT(MaxError(y, DirectInverse(x)), tolerance) << "N = " << n;
    }
}

TEST(FFT, SingleTonesUpTo65536)
{
    // n grows by a factor of four from 8, and bits rises by two to stay equal to log2 n.
    for (unsigned long n = 8, bits = 3; n <= 65536; n *= 4, bits += 2)
    {
        ComplexFFTSplitRadix<float> fft(n);
        // The bins include n/2 − 1 and n/3, which is not a power-of-two fraction. For n = 8 these
        // are 3 and 2.
        for (unsigned long k : {1ul, 3ul, n / 2 - 1, n / 3})
        {
            std::vector<C> x(n), y(n);
            x[k].re = 1.0f;
            fft.ifft(y.data(), x.data());
            double m = 0.0;
            for (unsigned long j = 0; j < n; ++j)
            {
                const std::complex<double> e =
                    std::polar(1.0, 2.0 * M_PI * static_cast<double>((j * k) % n) / static_cast<double>(n)) /
                    static_cast<double>(n);
                m = std::max(m, std::abs(std::complex<double>(y[j].re, y[j].im) - e));
            }
            // Each exact output has magnitude 1/n, so scaling the error by n turns it into a
            // relative error.
            EXPECT_LT(m * static_cast<double>(n), 1e-6 * (bits + 1)) << "N = " << n << " k = " << k;
        }
    }
}

// Hand-checked sizes. N = 1 copies its input. N = 2 gives y0 = (x0 + x1)/2 = (2, 0) and y1 = (x0 −
// x1)/2 = (1, 1). N = 4 with bin 1 gives e^{iπj/2}/4, that is 0.25, 0.25i, −0.25, −0.25i. A
// constant input ends up entirely in y[0], and an impulse spreads into 1/256 at every point.
TEST(FFT, SmallCasesAndConstants)
{
    {
        ComplexFFTSplitRadix<float> fft(1);
        C x{2.5f, -1.0f}, y;
        fft.ifft(&y, &x);
        EXPECT_EQ(y.re, 2.5f);
        EXPECT_EQ(y.im, -1.0f);
    }
    {
        ComplexFFTSplitRadix<float> fft(2);
        C x[2] = {{3.0f, 1.0f}, {1.0f, -1.0f}}, y[2];
        fft.ifft(y, x);
        EXPECT_EQ(y[0].re, 2.0f);
        EXPECT_EQ(y[0].im, 0.0f);
        EXPECT_EQ(y[1].re, 1.0f);
        EXPECT_EQ(y[1].im, 1.0f);
    }
    {
        ComplexFFTSplitRadix<float> fft(4);
        C x[4] = {{0, 0}, {1, 0}, {0, 0}, {0, 0}}, y[4];
        fft.ifft(y, x);
        const float re[4] = {0.25f, 0.0f, -0.25f, 0.0f}, im[4] = {0.0f, 0.25f, 0.0f, -0.25f};
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_NEAR(y[j].re, re[j], 1e-7);
            EXPECT_NEAR(y[j].im, im[j], 1e-7);
        }
    }
    ComplexFFTSplitRadix<float> fft(256);
    std::vector<C> constant(256, C{0.5f, -0.25f}), impulse(256), y(256);
    impulse[0].re = 1.0f;
    fft.ifft(y.data(), constant.data());
    EXPECT_NEAR(y[0].re, 0.5f, 1e-6);
    EXPECT_NEAR(y[0].im, -0.25f, 1e-6);
    for (int j = 1; j < 256; ++j)
        ASSERT_LT(std::abs(y[j].re) + std::abs(y[j].im), 1e-6);
    fft.ifft(y.data(), impulse.data());
    for (int j = 0; j < 256; ++j)
    {
        ASSERT_NEAR(y[j].re, 1.0f / 256, 1e-8);
        ASSERT_NEAR(y[j].im, 0.0f, 1e-8);
    }
}

// In-place results must match separate output bit for bit, at the starting size and after each
// size change. Setting the same size keeps the table. A new size leaves IsTableBuilt false until
// the table is needed again.
TEST(FFT, InPlaceAndSizeChanges)
{
    const std::vector<C> x = velomtest::randomSpectrum(512, 11);
    ComplexFFTSplitRadix<float> fft(512);
    std::vector<C> separate(512), inPlace = x;
    fft.ifft(separate.data(), x.data());
    fft.ifft(inPlace.data(), inPlace.data());
    for (int j = 0; j < 512; ++j)
    {
        ASSERT_EQ(inPlace[j].re, separate[j].re);
        ASSERT_EQ(inPlace[j].im, separate[j].im);
    }
    EXPECT_TRUE(fft.IsTableBuilt());
    fft.SetSize(512, false);
    EXPECT_TRUE(fft.IsTableBuilt());
    for (unsigned long n : {2048ul, 64ul, 1024ul})
    {
        fft.SetSize(n, false);
        EXPECT_FALSE(fft.IsTableBuilt());
        const std::vector<C> z = velomtest::randomSpectrum(n, static_cast<unsigned>(n) + 1);
        std::vector<C> y(n), w = z;
        fft.ifft(y.data(), z.data());
        EXPECT_LT(MaxError(y, DirectInverse(z)), 1e-5) << n;
        // in place, the input goes through a scratch list that must follow the size
        fft.ifft(w.data(), w.data());
        for (unsigned long j = 0; j < n; ++j)
            ASSERT_TRUE(w[j].re == y[j].re && w[j].im == y[j].im) << "in place differs, N = " << n;
    }
    // Each failed size builds an Exception, which reports on standard error. This capture keeps
    // that report out of the test output.
    velomdsp::testing::StderrCapture quiet;
    // A failed SetSize leaves the earlier size of 1024 in place, as the last check shows.
    for (unsigned long bad : {0ul, 3ul, 1000ul})
    {
        EXPECT_THROW(fft.SetSize(bad, false), Exception);
        EXPECT_THROW(ComplexFFTSplitRadix<float> f(bad), Exception);
    }
    EXPECT_EQ(fft.GetSize(), 1024u);
}

} // namespace fft_test
