#pragma once

#include "dsp/VelomDspSignalProcessing.h"

namespace velomdsp
{

/// A 90-degree phase-difference network: one input, two outputs, each the input through its own
/// chain of six first-order all-pass sections H(z) = (a + z^-1) / (1 + a z^-1). Both outputs keep
/// the input's magnitude; over the audio band output 1 leads output 0 by 90 degrees (within 0.2
/// degrees from 20 Hz to 10 kHz at 44.1 kHz). Coefficients follow the sample rate; the state is
/// kept across a rate change and reset by Clear.
class HilbertTransform : public SignalProcessing
{
public:
    /// Pole constants k of the sections: a = (k w - 1) / (k w + 1), w = 15 pi / rate.
    static const float PoleConstants[12];

    HilbertTransform();
    ~HilbertTransform() override;

    /// Input 0 not active: zeros into the connected outputs, state untouched.
    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float rate) override;
    void Clear() override;

    const float* GetCoefficients() const { return coefficients; }
    const float* GetState() const { return state; }
    /// For tests of the end-of-block flush.
    void SetState(const float* values);

private:
    void computeCoefficients();

    float coefficients[12];
    float state[12];
};

} // namespace velomdsp
