#pragma once

#include "dsp/VelomDspFilter.h"
#include "utils/VelomDspRamp.h"

namespace velomdsp
{

/// A FIR whose taps glide linearly from their old to their new values (5 ms) while one circular
/// history keeps running: one convolution per sample, also while the taps move. During a glide
/// the taps advance every third sample of a block.
///
/// Threads: SetCoefficients and ClearTaps run on a control thread while Process runs on the
/// audio thread. They write a pending set under a guard; the audio thread takes it at the start
/// of its next block (one block later when a write is in progress) and is the only one that
/// moves the taps in use. GetCoefficients, IsGliding and IsMinimumPhase may be called from any
/// thread. SetOrder, SetSamplerate and Clear are configuration calls, made while the block is not
/// processed.
class FirXfadingTaps : public Filter
{
public:
    explicit FirXfadingTaps(unsigned int order);
    ~FirXfadingTaps() override;

    void Process(float** out, const float** in, unsigned long n) override;
    void Process(float* out, const float* in, unsigned long n) override;
    /// order + 1 taps; from the next block every tap glides from where it is to its new value.
    void SetCoefficients(const float* coefficients) override;
    /// Has no effect: the history is this filter's own.
    void SetState(const Filter&) override {}
    /// Growing keeps the history and the write position; shrinking restarts at 0 with a cleared
    /// history. New taps are 0.
    void SetOrder(unsigned int order) override;
    /// Every tap to 0 from the next block on, without a glide; ends a glide and drops a set not
    /// yet taken.
    void ClearTaps() override;
    /// The history only; the taps stay.
    void Clear() override;
    void SetSamplerate(float samplerate) override;
    bool IsStable() const override { return true; }
    bool IsMinimumPhase() const override;
    /// The taps in use, between the old and the new set during a glide (zeros once ClearTaps
    /// has been called).
    void GetCoefficients(Vector<float>& out) const override;
    unsigned int GetNumCoefficients() const override { return order + 1; }

    /// True while the taps glide or a set waits for the next block.
    bool IsGliding() const;
    unsigned int GetWritePosition() const { return writePosition; }

private:
    enum : unsigned char
    {
        GlidePending = 1,
        ClearPending = 2
    };

    /// Audio side: applies what the control side has left pending.
    void takePending() noexcept;

    MultiRamp taps;
    unsigned int writePosition;
    Vector<float> pendingTaps;
    Vector<float> zeroTaps;
    unsigned char pendingFlags = 0;
    RealtimeGuard guard;
};

} // namespace velomdsp
