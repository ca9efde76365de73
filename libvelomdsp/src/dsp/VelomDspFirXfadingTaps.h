#pragma once

#include "dsp/VelomDspFilter.h"
#include "utils/VelomDspRamp.h"

namespace velomdsp
{

/// A FIR whose taps glide linearly from their old to their new values (5 ms) while one circular
/// history keeps running: one convolution per sample, also while the taps move. During a glide
/// the taps advance every third sample of a block.
class FirXfadingTaps : public Filter
{
public:
    explicit FirXfadingTaps(unsigned int order);
    ~FirXfadingTaps() override;

    void Process(float** out, const float** in, unsigned long n) override;
    void Process(float* out, const float* in, unsigned long n) override;
    /// order + 1 taps; every tap glides from where it is to its new value.
    void SetCoefficients(const float* coefficients) override;
    /// Has no effect: the history is this filter's own.
    void SetState(const Filter&) override {}
    /// Growing keeps the history and the write position; shrinking restarts at 0 with a cleared
    /// history. New taps are 0.
    void SetOrder(unsigned int order) override;
    /// Every tap to 0 at once, ending a glide.
    void ClearTaps() override;
    /// The history only; the taps stay.
    void Clear() override;
    void SetSamplerate(float samplerate) override;
    bool IsStable() const override { return true; }
    bool IsMinimumPhase() const override;
    /// The taps in use, between the old and the new set during a glide.
    void GetCoefficients(Vector<float>& out) const override;
    unsigned int GetNumCoefficients() const override { return order + 1; }

    bool IsGliding() const { return taps.IsRamping(); }
    unsigned int GetWritePosition() const { return writePosition; }

private:
    MultiRamp taps;
    unsigned int writePosition;
};

} // namespace velomdsp
