#pragma once

#include <atomic>

#include "math/VelomDspVector.h"
#include "utils/VelomDspRealtimeGuard.h"

namespace velomdsp
{

/// A linear parameter ramp: one value moves from where it stands to a new target in a straight
/// line, over a time in milliseconds counted in samples at the ramp's own rate
/// (llrint(time x 0.001 x rate), in single precision). A time that gives 0 samples, and any time
/// of 0 or less, sets the value at once.
///
/// Threads: SetValue, Start, SetTimeConstant and SetSamplerate run on a control thread, Process
/// and AdvanceBlock on the audio thread; a request is taken whole at the next processed block.
/// The fields can be read from any thread.
class Ramp
{
public:
    static const float DefaultRampDuration; // 30 ms
    static float DefaultSampleRate;         // 44100 Hz

    Ramp();
    Ramp(const Ramp& other);
    Ramp& operator=(const Ramp& other);
    virtual ~Ramp();

    bool IsRamping() const { return remainingSamples.load(std::memory_order_relaxed) != 0; }
    /// Ramps to value over the time constant; jumps when immediate or when the time is 0.
    void SetValue(float value, bool immediate);
    /// Stores ms as the time constant, then ramps to value over it (jumps for 0).
    void Start(float value, float ms);
    void SetTimeConstant(float ms);
    /// Rescales the counts to the new rate; a finished ramp restarts from its present value.
    void SetSamplerate(float rate);
    /// The next n values of the ramp; advances it by n samples.
    void Process(float* values, unsigned long n) noexcept;
    /// Advances by up to n samples without writing values: gainBefore is the value at the
    /// start, gainAfter the value the block ends on (from the fraction done while a ramp has a
    /// length).
    void AdvanceBlock(unsigned long n, float& gainBefore, float& gainAfter) noexcept;

    float GetValue() const { return currentValue.load(std::memory_order_relaxed); }
    float GetTarget() const { return targetValue.load(std::memory_order_relaxed); }

    /// Samples for a time in milliseconds at a rate; times of 0 or less give 0.
    static unsigned long CountSamples(float ms, float rate);

    std::atomic<float> startValue;
    std::atomic<float> currentValue;
    std::atomic<float> targetValue;
    std::atomic<float> increment;
    std::atomic<float> samplerate;
    std::atomic<unsigned long> remainingSamples;
    std::atomic<unsigned long> totalSamples;
    std::atomic<float> timeConstant;

private:
    void setImmediately(float value);
    void startRamp(float value, unsigned long count);

    RealtimeGuard guard;
};

/// Linear ramps of a list of values sharing one time, one sample count and one rate.
/// Threads as for Ramp.
class MultiRamp
{
public:
    explicit MultiRamp(unsigned int numRamps);
    MultiRamp(const MultiRamp&) = delete;
    MultiRamp& operator=(const MultiRamp&) = delete;
    virtual ~MultiRamp();

    /// Surviving values are kept, new ones are 0; the counts are not touched.
    void SetNumRamps(unsigned int n);
    void SetTimeConstant(float ms);
    void SetValues(const float* values, bool immediate);
    void Start(const float* values, float ms);
    void SetSamplerate(float rate);
    /// Advances every value by up to n samples and returns the current values.
    const float* GetValues(unsigned long n) noexcept;
    void Advance(unsigned long n) noexcept;
    float GetValue(unsigned int i) const;
    bool IsRamping() const { return remainingSamples.load(std::memory_order_relaxed) != 0; }
    unsigned int GetNumRamps() const { return numRamps; }

    float samplerate;
    unsigned int numRamps;
    Vector<float> startValues;
    Vector<float> currentValues;
    Vector<float> targetValues;
    std::atomic<unsigned long> totalSamples;
    Vector<float> increments;
    std::atomic<unsigned long> remainingSamples;
    float timeConstant;

private:
    void setImmediately(const float* values);

    RealtimeGuard guard;
};

} // namespace velomdsp
