#pragma once

#include <atomic>

#include "dsp/VelomDspSignalProcessing.h"
#include "math/VelomDspVector.h"
#include "room/AurnHandoff.h"

namespace Aurn
{

/// Turns a stepwise target into a smooth trajectory: a linear ramp of T ms towards the target,
/// followed by a one-pole whose memory falls by a factor 10 in T ms. No step in value or slope.
///
/// The ramp and the one-pole run in double precision: in single precision a one-pole this slow
/// stops moving some tenths of a unit short of a target in the thousands.
///
/// Threads: SetValue and Clear run on a control thread and are taken by the next Process;
/// SetTimeConstant, SetSamplerate and SetMaxBlockSize are configuration calls.
class Smoother : public velomdsp::SignalProcessing
{
public:
    static const float DefaultTimeConstant; // 150 ms

    Smoother();

    void SetTimeConstant(float ms);
    float GetTimeConstant() const { return timeConstant; }
    /// Starts a linear move from the present ramp value to v over the time constant.
    void SetValue(float v);
    /// The target of the last SetValue.
    float GetTarget() const { return target.load(std::memory_order_relaxed); }
    double GetCoefficient() const { return coefficient.load(std::memory_order_relaxed); }
    /// The last value put out (audio thread).
    float GetValue() const noexcept { return static_cast<float>(state); }

    /// n values; any n.
    void Process(float* out, unsigned long n) noexcept;
    void Process(float** out, const float** in, unsigned long n) noexcept override;
    /// The one-pole's state to 0 (the ramp goes on).
    void Clear() override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;

private:
    struct Request
    {
        double value = 0.0;
        unsigned long count = 0;
    };
    void computeCoefficient();

    float timeConstant;
    std::atomic<double> coefficient{0.0};
    std::atomic<float> target{0.0f};
    Handoff<Request> pending;
    std::atomic<bool> clearRequested{false};

    // Audio side.
    double state = 0.0;
    double rampValue = 0.0;
    double rampStart = 0.0;
    double rampEnd = 0.0;
    unsigned long rampDone = 0;
    unsigned long rampLength = 0;
};

} // namespace Aurn
