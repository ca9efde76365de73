/*
 * Turns a cut-off and a damping into one low-pass biquad section and forwards processing, rate,
 * block size and state calls to an inner one-section cascade. computeSection reruns on every
 * cut-off, damping or rate change, replacing any coefficients set directly.
 */
#include "dsp/VelomDspLowPassFilter.h"

#include <cmath>

namespace velomdsp
{

float LowPassFilter::DefaultDamping = 1.4142135f;

LowPassFilter::LowPassFilter(float cutoff_, float damping_) : cascade(1), cutoff(cutoff_), damping(damping_)
{
    order = 2;
    // Sized before computeSection, which writes all five entries.
    ResizeVector(coefficients, 5);
    computeSection();
}

LowPassFilter::~LowPassFilter() {}

void LowPassFilter::computeSection()
{
    const float pi = 3.1415927f;
    // Normalised angular frequency, clamped below to 0 and above to pi.
    float w = cutoff * 6.2831855f / samplerate;
    if (w < 0.0f)
        w = 0.0f;
    if (w > pi)
        w = pi;
    const float c = std::cos(w);
    const float s = std::sin(w);
    const float d = damping < 0.0f ? 0.0f : damping;
    const float q = d < 2.0f ? d / 2.0f : 1.0f;
    // The numerator is 1 + 2 z^-1 + z^-2 and 1 + a1 + a2 = k (1 - c), so DC gain is exactly 1. The
    // 1.002 keeps a2 = k - 1 below 1 even at zero damping. Example: 1 kHz at 44.1 kHz, damping
    // 1.4142 gives w 0.1425, k 1.8142, gain 0.00459, a1 -1.7958, a2 0.8142.
    const float k = 2.0f / (s * q + 1.002f);
    coefficients[0] = (k - c * k) * 0.25f;
    coefficients[1] = 2.0f;
    coefficients[2] = 1.0f;
    coefficients[3] = -c * k;
    coefficients[4] = k - 1.0f;
    cascade.SetCoefficients(coefficients.data());
}

void LowPassFilter::SetCutOffFrequency(float hz)
{
    if (std::isnan(hz))
        return;
    cutoff = hz;
    computeSection();
}

void LowPassFilter::SetDamping(float d)
{
    if (std::isnan(d))
        return;
    damping = d < 0.0f ? 0.0f : (d > 2.0f ? 2.0f : d);
    computeSection();
}

void LowPassFilter::Process(float** out, const float** in, unsigned long n)
{
    cascade.Process(out, in, n);
}

void LowPassFilter::Process(float* out, const float* in, unsigned long n)
{
    cascade.Process(out, in, n);
}

void LowPassFilter::SetSamplerate(float rate)
{
    Filter::SetSamplerate(rate);
    cascade.SetSamplerate(rate);
    computeSection();
}

void LowPassFilter::SetMaxBlockSize(unsigned int blockSize)
{
    Filter::SetMaxBlockSize(blockSize);
    cascade.SetMaxBlockSize(blockSize);
}

void LowPassFilter::Clear()
{
    cascade.Clear();
}

void LowPassFilter::SetCoefficients(const float* v)
{
    std::copy(v, v + 5, coefficients.begin());
    cascade.SetCoefficients(coefficients.data());
}

void LowPassFilter::SetState(const Filter&)
{
    // Nothing is copied from the other filter; the cascade just restarts from silence.
    cascade.Clear();
}

void LowPassFilter::ClearTaps()
{
    std::fill(coefficients.begin(), coefficients.end(), 0.0f);
    cascade.ClearTaps();
}

void LowPassFilter::GetCoefficients(Vector<float>& out) const
{
    if (&out != &coefficients)
        out = coefficients;
}

} // namespace velomdsp
