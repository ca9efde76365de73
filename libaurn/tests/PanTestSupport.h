#pragma once

// Helpers shared by the panner tests: channel buffers for direct block calls and the rows of a
// gain law.

#include <cmath>
#include <random>
#include <vector>

#include "geometry/VelomDspCartesianArray.h"
#include "pan/AurnAmplitudePanning.h"
#include "utils/AurnSpeakers.h"

namespace aurntest
{

constexpr double Pi = 3.14159265358979323846;

/// Channel buffers with the pointer tables that Process takes.
struct Channels
{
    Channels(unsigned count, unsigned long frames) : data(count, std::vector<float>(frames, 0.0f))
    {
        for (auto& c : data)
            pointers.push_back(c.data());
    }
    float** out() { return pointers.data(); }
    const float** in() { return const_cast<const float**>(pointers.data()); }
    void Noise(unsigned seed)
    {
        std::mt19937 generator(seed);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        for (auto& c : data)
            for (float& x : c)
                x = uniform(generator);
    }
    void Fill(float v)
    {
        for (auto& c : data)
            std::fill(c.begin(), c.end(), v);
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

/// The direction of a navigation azimuth (0 front, +90 right) and elevation, in degrees.
inline velomdsp::CartesianVector Direction(double azimuthDegrees, double elevationDegrees = 0.0, double r = 1.0)
{
    const double a = azimuthDegrees * Pi / 180.0;
    const double e = elevationDegrees * Pi / 180.0;
    return velomdsp::CartesianVector(static_cast<float>(r * std::sin(a) * std::cos(e)),
                                     static_cast<float>(r * std::cos(a) * std::cos(e)),
                                     static_cast<float>(r * std::sin(e)));
}

/// A layout from navigation azimuths (and elevations) in degrees.
inline velomdsp::CartesianArray Layout(const std::vector<double>& azimuths, const std::vector<double>& elevations = {})
{
    velomdsp::CartesianArray layout(azimuths.size());
    for (unsigned i = 0; i < azimuths.size(); ++i)
        layout[i] = Direction(azimuths[i], elevations.empty() ? 0.0 : elevations[i]);
    return layout;
}

/// The horizontal layouts the gain laws are swept over, as navigation azimuths in degrees: the
/// presets for 2 to 8, rings of 16 and 128 and an irregular ring.
inline std::vector<std::vector<double>> SweepLayouts()
{
    std::vector<std::vector<double>> layouts;
    for (unsigned n = 2; n <= 8; ++n)
    {
        velomdsp::CartesianArray preset;
        Aurn::Speakers::GetDefaultPositions(preset, n);
        std::vector<double> azimuths;
        for (const auto& p : preset)
            azimuths.push_back(std::atan2(p.x, p.y) * 180.0 / Pi);
        layouts.push_back(azimuths);
    }
    for (unsigned n : {16u, 128u})
    {
        std::vector<double> azimuths;
        for (unsigned i = 0; i < n; ++i)
            azimuths.push_back(360.0 * i / n);
        layouts.push_back(azimuths);
    }
    layouts.push_back({-100, -20, 10, 35, 80, 170});
    return layouts;
}

/// The gain law's row for a position.
inline std::vector<float> Row(Aurn::AmplitudePanning& panner, const velomdsp::CartesianVector& p)
{
    std::vector<float> gains(panner.GetNumOutputs(), 0.0f);
    panner.convert(p, gains.data(), 0);
    return gains;
}

inline double SumOfSquares(const std::vector<float>& g)
{
    double s = 0.0;
    for (float x : g)
        s += double(x) * x;
    return s;
}

/// The pending row of a source in the panner's gain matrix.
inline std::vector<float> PendingRow(const Aurn::AmplitudePanning& panner, unsigned source)
{
    const unsigned n = panner.GetNumOutputs();
    const float* pending = const_cast<velomdsp::SignalMatrix&>(panner.GetGainMatrix()).GetPendingGains();
    return std::vector<float>(pending + source * n, pending + (source + 1) * n);
}

} // namespace aurntest
