#pragma once

#include <atomic>

#include "dsp/VelomDspHLShelf.h"
#include "dsp/VelomDspSignalProcessing.h"
#include "room/AurnHandoff.h"

namespace Aurn
{

/// Air absorption of one path as one double-shelving section: a high band above the roll-off
/// frequency loses 2e-9 x f^2 dB per metre, a middle band a thousandth of that, the low band
/// nothing. Distances count by their magnitude up to 100 m.
///
/// Threads: SetDistance and SetRolloffFrequency run on a control thread and reach the filter at
/// the start of the next processed block, whole; Clear is carried out by the next processed
/// block; SetSamplerate is a configuration call (audio stopped).
class AirAbsorptionSecondOrder : public velomdsp::SignalProcessing
{
public:
    AirAbsorptionSecondOrder();

    void SetDistance(float metres);
    float GetDistance() const { return distance.load(std::memory_order_relaxed); }
    /// Clamped to [0, sample rate / sqrt(10)].
    void SetRolloffFrequency(float hz);
    float GetRolloffFrequency() const { return parameters.highFreq; }
    /// The filter parameters of the present distance and roll-off (control side).
    void GetParameters(velomdsp::HLShelf::Parameters& p) const { p = parameters; }
    /// The filter's state and parameters (the object itself is its owner's).
    void CollectCacheLines(velomdsp::CacheLines& lines) const { filter.CollectCacheLines(lines); }

    /// One channel; out may equal in.
    void Process(float* out, const float* in, unsigned long n) noexcept;
    /// Channel 0 when it is connected, zeros otherwise.
    void Process(float** out, const float** in, unsigned long n) noexcept override;
    void Clear() override;
    void SetSamplerate(float samplerate) override;

private:
    void apply();
    void takePending() noexcept;

    velomdsp::HLShelf filter;
    velomdsp::HLShelf::Parameters parameters;
    std::atomic<float> distance{0.0f};
    Handoff<velomdsp::HLShelf::Parameters> pending;
    std::atomic<bool> clearRequested{false};
};

/// The air absorption of a source path or of a reverberation line.
class AirAbsorption : public velomdsp::SignalProcessing
{
public:
    static const float defaultFreqHigh;  // 10000 Hz
    static const float defaultFreqLow;   // defaultFreqHigh / sqrt(1000)
    static const float MaxDistance;      // 100 m
    static const velomdsp::HLShelf::Parameters DefaultHLShelfParams;

    /// Every order gives the same second-order filter.
    explicit AirAbsorption(unsigned int order);
    AirAbsorption(const AirAbsorption&) = delete;
    AirAbsorption& operator=(const AirAbsorption&) = delete;

    void Process(float* out, const float* in, unsigned long n) noexcept { filter.Process(out, in, n); }
    void Process(float** out, const float** in, unsigned long n) noexcept override;
    void SetDistance(float metres) { filter.SetDistance(metres); }
    float GetDistance() const { return filter.GetDistance(); }
    void SetRolloffFrequency(float hz) { filter.SetRolloffFrequency(hz); }
    float GetRolloffFrequency() const { return filter.GetRolloffFrequency(); }
    void GetParameters(velomdsp::HLShelf::Parameters& p) const { filter.GetParameters(p); }
    /// The object and the memory its next block reads (see velomdsp::CacheLines).
    void CollectCacheLines(velomdsp::CacheLines& lines) const
    {
        // Not the conversion buffers of the base: a block run from the voice never reads them.
        lines.AddObjectExcept(*this, &halfRateInputs, &singleOutputs + 1);
        filter.CollectCacheLines(lines);
    }
    void Clear() override;
    void SetSamplerate(float samplerate) override;

private:
    AirAbsorptionSecondOrder filter;
};

} // namespace Aurn
