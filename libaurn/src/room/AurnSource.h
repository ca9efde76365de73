#pragma once

#include <atomic>
#include <memory>

#include "dsp/VelomDspSignalProcessing.h"
#include "room/AurnAirAbsorption.h"
#include "room/AurnDopplerEffect.h"

namespace Aurn
{

/// The first stage of a source: per channel, air absorption and the Doppler delay, each behind
/// its own switch (both on at construction). One input (mono) or two (stereo), two outputs: the
/// direct and the room signal, which for a mono source carry the same samples and for a stereo
/// source the left and the right channel.
///
/// Threads: the switches and the per-channel setters run on a control thread and are taken at
/// the next block; SetSamplerate and SetMaxBlockSize are configuration calls.
class Source : public velomdsp::SignalProcessing
{
public:
    explicit Source(unsigned int numInputs);
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    void Process(float** out, const float** in, unsigned long n) noexcept override;
    /// The ring regions of the next block's Doppler lines (audio thread).
    void AddCacheHints(velomdsp::CacheHints& hints, unsigned long n) const noexcept;
    void Clear() override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    velomdsp::String GetInputDescription(int index) const override;
    velomdsp::String GetOutputDescription(int index) const override;

    void UseAirAbsorption(bool on) { airAbsorptionOn.store(on, std::memory_order_relaxed); }
    bool IsAirAbsorptionEnabled() const { return airAbsorptionOn.load(std::memory_order_relaxed); }
    void UseDoppler(bool on) { dopplerOn.store(on, std::memory_order_relaxed); }
    bool IsDopplerEnabled() const { return dopplerOn.load(std::memory_order_relaxed); }

    /// Channel 0, or 1 for a stereo source.
    AirAbsorption& GetAirAbsorption(unsigned int channel) { return *airAbsorption[channel]; }
    DopplerEffect& GetDopplerEffect(unsigned int channel) { return *doppler[channel]; }
    /// The object and the memory its next block reads (see velomdsp::CacheLines).
    void CollectCacheLines(velomdsp::CacheLines& lines) const;

private:
    unsigned int channels;
    std::unique_ptr<AirAbsorption> airAbsorption[2];
    std::unique_ptr<DopplerEffect> doppler[2];
    std::atomic<bool> airAbsorptionOn{true};
    std::atomic<bool> dopplerOn{true};
};

} // namespace Aurn
