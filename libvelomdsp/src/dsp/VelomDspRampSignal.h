#pragma once

#include "dsp/VelomDspSignalProcessing.h"
#include "math/VelomDspVector.h"
#include "utils/VelomDspRamp.h"

namespace velomdsp
{

/// A one-channel gain stage whose gain is a Ramp: a gain set from the message side reaches the
/// signal without clicks. Within a block the gain moves linearly from its value before the block
/// to its value at the block's end.
class RampSignal : public SignalProcessing
{
public:
    RampSignal();
    ~RampSignal() override;

    /// Channel 0 when its inlet and outlet are connected, otherwise the base's Mute.
    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float samplerate) override;

    /// Applies the ramp to one channel (in place allowed).
    void Process(float* out, const float* in, unsigned long n);

    Ramp& GetRamp() { return ramp; }
    const Ramp& GetRamp() const { return ramp; }

protected:
    Ramp ramp;
};

/// n ramped gain stages, one per channel, set together; each starts at gain 1.
class MultiRampSignal : public SignalProcessing
{
public:
    explicit MultiRampSignal(unsigned int n);
    ~MultiRampSignal() override;

    /// Stage i on channel i when that channel is connected; zeros otherwise.
    void Process(float** out, const float** in, unsigned long n) override;
    /// Stores the rate (as every block does) and passes it to every stage.
    void SetSamplerate(float samplerate) override;

    void SetTimeConstant(float ms);
    /// The same target for every channel.
    void SetValue(float value, bool immediate);

    unsigned int GetNumChannels() const { return numChannels; }
    RampSignal& GetStage(unsigned int i) { return *stages[i]; }

protected:
    unsigned int numChannels;
    Vector<RampSignal*> stages;
};

} // namespace velomdsp
