// Helpers shared by the filter tests: signals, block-wise runs and section analysis in double.
#pragma once

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <vector>

#include "dsp/VelomDspBiquadCascade.h"

namespace filtertest
{
/// Uniform noise in [-amplitude, amplitude] from a fixed seed.
inline std::vector<float> Noise(unsigned long n, float amplitude, unsigned int seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> x(n);
    for (float& v : x)
        v = d(rng);
    return x;
}

/// 100 Hz, 1 kHz and 5 kHz, each at amplitude (0.25 is -12 dBFS).
inline std::vector<float> ThreeSines(unsigned long n, float samplerate, float amplitude = 0.25f)
{
    std::vector<float> x(n);
    const double tau = 6.283185307179586;
    for (unsigned long i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / samplerate;
        x[i] = static_cast<float>(amplitude * (std::sin(tau * 100 * t) + std::sin(tau * 1000 * t) +
                                               std::sin(tau * 5000 * t)) /
                                  3.0);
    }
    return x;
}

/// Runs process(out, in, n) over x in blocks of blockSize (the last may be shorter).
inline std::vector<float> RunBlocks(const std::vector<float>& x, unsigned long blockSize,
                                    const std::function<void(float*, const float*, unsigned long)>& process)
{
    std::vector<float> y(x.size());
    for (unsigned long i = 0; i < x.size(); i += blockSize)
        process(y.data() + i, x.data() + i, std::min(blockSize, x.size() - i));
    return y;
}

/// H(e^{jw}) of one section, in double.
inline std::complex<double> Response(const velomdsp::BiquadCoefficients& s, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    return (double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2) / (double(s.a0) + double(s.a1) * z1 + double(s.a2) * z2);
}

/// The larger magnitude of the two roots of c0 z^2 + c1 z + c2, in double.
inline double LargestRootRadius(double c0, double c1, double c2)
{
    if (c0 == 0.0)
        return std::numeric_limits<double>::infinity();
    const std::complex<double> disc = std::sqrt(std::complex<double>(c1 * c1 - 4.0 * c0 * c2));
    const std::complex<double> r1 = (-c1 + disc) / (2.0 * c0);
    const std::complex<double> r2 = (-c1 - disc) / (2.0 * c0);
    return std::max(std::abs(r1), std::abs(r2));
}

inline double MaxAbs(const std::vector<float>& x)
{
    double m = 0.0;
    for (float v : x)
        m = std::max(m, std::fabs(static_cast<double>(v)));
    return m;
}

inline bool AllFinite(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v))
            return false;
    return true;
}

/// The largest absolute difference of two signals over their common length.
inline double MaxDifference(const std::vector<float>& a, const std::vector<float>& b, unsigned long from = 0)
{
    double m = 0.0;
    for (unsigned long i = from; i < std::min(a.size(), b.size()); ++i)
        m = std::max(m, std::fabs(static_cast<double>(a[i]) - b[i]));
    return m;
}
} // namespace filtertest
