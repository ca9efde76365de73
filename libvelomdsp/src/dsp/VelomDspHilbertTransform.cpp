/*
 * Splits one input into two outputs with a 90-degree phase difference, each through its own chain
 * of six first-order all-pass sections. Coefficients are recomputed from the sample rate at
 * construction and on each rate change. Process works on local copies of the states and writes
 * them back, filtered, at the end of each block.
 */
#include "dsp/VelomDspHilbertTransform.h"

#include <cmath>

namespace velomdsp
{

const float HilbertTransform::PoleConstants[12] = {0.3609f,  2.7412f,  11.1573f,  44.7581f,  179.6242f, 798.4578f,
                                                   1.2524f,  5.5671f,  22.3423f,  89.6271f,  364.7914f, 2770.1113f};

HilbertTransform::HilbertTransform() : SignalProcessing(1, 2), coefficients{}, state{}
{
    computeCoefficients();
}

HilbertTransform::~HilbertTransform() {}

void HilbertTransform::computeCoefficients()
{
    // This is about 15 pi / rate. At 44.1 kHz w is about 0.00107, so pole constant 0.3609 gives a
    // = (0.000386 - 1) / (0.000386 + 1), about -0.99923.
    const float w = 47.12389f / samplerate;
    for (int i = 0; i < 12; ++i)
        coefficients[i] = (PoleConstants[i] * w - 1.0f) / (PoleConstants[i] * w + 1.0f);
}

void HilbertTransform::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    computeCoefficients();
}

void HilbertTransform::Clear()
{
    for (float& s : state)
        s = 0.0f;
}

void HilbertTransform::SetState(const float* values)
{
    for (int i = 0; i < 12; ++i)
        state[i] = values[i];
}

void HilbertTransform::Process(float** out, const float** in, unsigned long n)
{
    if (!IsInletActive(0))
    {
        Mute(out, n);
        return;
    }
    const float* x = in[0];
    float* y0 = out[0];
    float* y1 = out[1];
    float a[12], s[12];
    // Members are read once here and written once, after the flush below.
    for (int i = 0; i < 12; ++i)
        a[i] = coefficients[i], s[i] = state[i];
    for (unsigned long t = 0; t < n; ++t)
    {
        const float input = x[t]; // out may alias in
        float u = input;
        for (int i = 0; i < 6; ++i)
        {
            // One section: v = u - a s, output a v + s, with v becoming the new state; this
            // realises (a + z^-1) / (1 + a z^-1).
            const float v = u - a[i] * s[i];
            u = a[i] * v + s[i];
            s[i] = v;
        }
        float u1 = input;
        for (int i = 6; i < 12; ++i)
        {
            const float v = u1 - a[i] * s[i];
            u1 = a[i] * v + s[i];
            s[i] = v;
        }
        y0[t] = u;
        y1[t] = u1;
    }
    // Denormal values are flushed and a runaway state is reset.
    for (int i = 0; i < 12; ++i)
    {
        const float m = std::fabs(s[i]);
        // Not-a-number and infinite states fail both comparisons, so they are zeroed as well.
        state[i] = m > 1e-15f && m < 1e15f ? s[i] : 0.0f;
    }
}

} // namespace velomdsp
