#pragma once

#include "dsp/VelomDspBiquadCascade.h"

namespace velomdsp
{

/// A second-order low-pass set by a cut-off frequency in Hz and a damping (the inverse of Q),
/// run as one biquad section in an inner cascade. Its coefficients are the section in the
/// exchange layout (gain, b1/b0, b2/b0, a1, a2).
class LowPassFilter : public Filter
{
public:
    /// sqrt(2): a Butterworth response.
    static float DefaultDamping;

    /// Both values stored as given; the section is computed at the block's rate.
    LowPassFilter(float cutoff, float damping);
    ~LowPassFilter() override;

    /// A not-a-number cut-off leaves the filter unchanged.
    void SetCutOffFrequency(float hz);
    /// Clamped to 0 ... 2; a not-a-number damping leaves the filter unchanged.
    void SetDamping(float damping);
    float GetCutOffFrequency() const { return cutoff; }
    float GetDamping() const { return damping; }

    void Process(float** out, const float** in, unsigned long n) override;
    void Process(float* out, const float* in, unsigned long n) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    /// Five floats in the exchange layout; cut-off and damping stay.
    void SetCoefficients(const float* v) override;
    void SetState(const Filter& other) override;
    void SetOrder(unsigned int) override {}
    void ClearTaps() override;
    bool IsStable() const override { return cascade.IsStable(); }
    bool IsMinimumPhase() const override { return cascade.IsMinimumPhase(); }
    void GetCoefficients(Vector<float>& out) const override;
    unsigned int GetNumCoefficients() const override { return 5; }

private:
    void computeSection();

    BiquadCascade cascade;
    float cutoff;
    float damping;
};

} // namespace velomdsp
