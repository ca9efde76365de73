/*
 * Splits signals into a low band, made by two trapezoidal one-pole low-passes in series, and a
 * high band, which is a first-order allpass of the input minus that low band, so low plus high
 * equals the allpass. The coefficients follow the crossover and the sample rate, and they are
 * recomputed when either one changes. MultiAmbisonicShelving keeps one splitter per channel and
 * passes each call on to all of them.
 */
#include "filters/AurnAmbisonicShelving.h"

#include <algorithm>
#include <cmath>

namespace Aurn
{

AmbisonicShelving::AmbisonicShelving() : velomdsp::SignalProcessing(1, 2)
{
    computeCoefficients();
}

AmbisonicShelving::~AmbisonicShelving() = default;

void AmbisonicShelving::computeCoefficients()
{
    const float fs = samplerate;
    float f = crossover;
    // The negated test also sends NaN to 20 Hz. The stored crossover stays unclamped, so
    // GetCrossover reports the value that was asked for.
    if (!(f >= 20.0f))
        f = 20.0f;
    if (f > 0.49f * fs)
        f = 0.49f * fs;
    const float w = 2.0f * 3.14159265358979323846f * f / fs;
    const float t = std::tan(0.5f * w);
    k = (t - 1.0f) / (t + 1.0f);
    // g works out to t / (1 + t), the one-pole gain. At 48 kHz and 700 Hz: t ≈ 0.0458, k ≈ -0.912,
    // g ≈ 0.0438.
    g = (k + 1.0f) / 2.0f;
}

void AmbisonicShelving::SetCrossover(float hz)
{
    if (std::isnan(hz))
        return;
    crossover = hz;
    computeCoefficients();
}

void AmbisonicShelving::SetSamplerate(float rate)
{
    velomdsp::SignalProcessing::SetSamplerate(rate);
    computeCoefficients();
}

void AmbisonicShelving::Clear()
{
    allpassState = lowState1 = lowState2 = 0.0f;
}

void AmbisonicShelving::Process(const float* in, float* low, float* high, unsigned long n) noexcept
{
    float a = allpassState, s1 = lowState1, s2 = lowState2;
    const float kk = k, gg = g;
    for (unsigned long i = 0; i < n; ++i)
    {
        const float x = in[i];
        const float p = (x - s1) * gg;
        const float y1 = s1 + p;
        s1 = s1 + 2.0f * p;
        const float q = (y1 - s2) * gg;
        const float l = s2 + q;
        s2 = l + q;
        // In this direct-form allpass, d is the new state and k d + a is the allpass output, so
        // subtracting l leaves the high band.
        const float d = x - kk * a;
        const float h = kk * d + a - l;
        a = d;
        low[i] = l;
        high[i] = h;
    }
    allpassState = a;
    lowState1 = s1;
    lowState2 = s2;
}

void AmbisonicShelving::Process(float** out, const float** in, unsigned long n)
{
    // When the input is inactive, both outputs are left as they were.
    if (IsInletActive(0))
        Process(in[0], out[0], out[1], n);
}

MultiAmbisonicShelving::MultiAmbisonicShelving(unsigned numChannels)
    : velomdsp::SignalProcessing(numChannels, 2 * numChannels)
{
    splitters.reserve(numChannels);
    for (unsigned j = 0; j < numChannels; ++j)
        splitters.push_back(std::make_unique<AmbisonicShelving>());
}

MultiAmbisonicShelving::~MultiAmbisonicShelving() = default;

void MultiAmbisonicShelving::Process(float** out, const float** in, unsigned long n)
{
    for (unsigned j = 0; j < splitters.size(); ++j)
        if (IsInletActive(j))
            splitters[j]->Process(in[j], out[2 * j], out[2 * j + 1], n);
}

void MultiAmbisonicShelving::Process(const float** in, float** low, float** high, unsigned long n)
{
    for (unsigned j = 0; j < splitters.size(); ++j)
        if (IsInletActive(j))
            splitters[j]->Process(in[j], low[j], high[j], n);
}

void MultiAmbisonicShelving::SetSamplerate(float rate)
{
    velomdsp::SignalProcessing::SetSamplerate(rate);
    for (auto& s : splitters)
        s->SetSamplerate(rate);
}

void MultiAmbisonicShelving::SetMaxBlockSize(unsigned int blockSize)
{
    velomdsp::SignalProcessing::SetMaxBlockSize(blockSize);
    for (auto& s : splitters)
        s->SetMaxBlockSize(blockSize);
}

void MultiAmbisonicShelving::Clear()
{
    for (auto& s : splitters)
        s->Clear();
}

void MultiAmbisonicShelving::SetCrossover(float hz)
{
    for (auto& s : splitters)
        s->SetCrossover(hz);
}

float MultiAmbisonicShelving::GetCrossover() const
{
    // Returns the first splitter's requested value, since SetCrossover gives every splitter the
    // same one; with no channels it returns the default.
    return splitters.empty() ? AmbisonicShelving::DefaultCrossover : splitters[0]->GetCrossover();
}

} // namespace Aurn
