#pragma once

#include <atomic>
#include <memory>

#include "pan/AurnPan.h"
#include "utils/VelomDspAudioBuffer.h"

namespace Aurn
{

class Reverb;

/// Renders one room: the late reverberation fed by the room's bus, spread over the pan channels
/// by a diffuse panner. The engine drives it block by block.
///
/// Threads: as for SourceVoice; the enable flag is read by the audio thread.
class ReverbVoice
{
public:
    ReverbVoice(unsigned int numPan, unsigned int numInternals, const Pan::Type& type);
    ~ReverbVoice();
    ReverbVoice(const ReverbVoice&) = delete;
    ReverbVoice& operator=(const ReverbVoice&) = delete;

    void Configure(float samplerate, unsigned int blockSize);
    void SetMaxBlockSize(unsigned int blockSize);
    /// Stores the rate and passes it to the panner and the reverberation.
    void SetSamplerate(float samplerate);
    /// A change of state clears the reverberation, the panner and the output: a room switched
    /// back on starts from silence. The engine publishes the state itself around the clearing
    /// (see LowLevelAurnomator::EnableReverb); this form does both at once.
    void Enable(bool on);
    bool IsEnabled() const { return enabled.load(); }
    void SetEnabled(bool on) { enabled.store(on); }
    /// The reverberation, the panner and the output from silence.
    void Clear();

    /// n frames (at most the maximum block size) of the room bus through the reverberation, and
    /// added into the mix by the diffuse panner.
    void process(float** mix, const float** roomBus, unsigned long n) noexcept;

    /// Replaces the diffuse panner (the old one is deleted) and reconfigures the voice.
    void SetPanner(Pan* panner, const Pan::Type& type, unsigned int numPan);

    Reverb& GetReverb() const { return *reverb; }
    Pan& GetPanner() const { return *panner; }
    Pan::Type GetPanType() const { return panType; }
    unsigned int GetNumPanChannels() const { return numPan; }
    float GetSamplerate() const { return samplerate; }
    unsigned int GetBlockSize() const { return blockSize; }

private:
    std::unique_ptr<Reverb> reverb;
    Pan* panner = nullptr;
    velomdsp::AudioBuffer output;
    Pan::Type panType;
    unsigned int numPan;
    unsigned int numInternals;
    unsigned int blockSize;
    float samplerate;
    std::atomic<bool> enabled{true};
};

} // namespace Aurn
