#pragma once

#include <atomic>
#include <memory>

#include "dsp/VelomDspDelay.h"
#include "dsp/VelomDspSignalMatrix.h"
#include "dsp/VelomDspSignalProcessing.h"
#include "geometry/VelomDspCartesianArray.h"
#include "geometry/VelomDspCartesianVector.h"
#include "math/VelomDspVector.h"

namespace Aurn
{

/// Per-loudspeaker delay and gain that make speakers at different distances from the listener
/// sound as if they stood at the same distance. Automatic mode derives them from the distances
/// (the farthest speaker plays first at gain 1, nearer ones later and softer); manual mode takes
/// delays set one by one (gains 1). Delays are applied at once; a delay beyond the lines' maximum
/// (about 220 ms) is clamped to it. Each line keeps the history of the delay it is made for and
/// grows, keeping that history, when a longer delay is set.
///
/// Threads: the setters run on one control thread at a time; SetSamplerate and SetMaxBlockSize
/// are configuration calls.
class SpeakersAlignment : public velomdsp::SignalProcessing
{
public:
    /// The delay each line is made for.
    static const float MaxDelay; // 30 ms

    explicit SpeakersAlignment(unsigned int n);
    SpeakersAlignment(const SpeakersAlignment&) = delete;
    SpeakersAlignment& operator=(const SpeakersAlignment&) = delete;

    void UseAutomaticDelaysAndGains(bool on);
    bool IsAutomatic() const { return automatic; }
    /// Manual delay of speaker k (k below n), at least 0 ms.
    void SetDelay(unsigned int k, float ms);
    /// Layout and listener used by automatic mode (the default ring and the origin at first).
    void SetSpeakerPositions(const velomdsp::CartesianArray& positions);
    void SetListenerPosition(const velomdsp::CartesianVector& position);
    void update();

    /// The delays (ms) and gains of the present mode, as applied.
    const velomdsp::Vector<float>& GetDelays() const { return automatic ? automaticDelays : manualDelays; }
    const velomdsp::Vector<float>& GetGains() const { return automatic ? automaticGains : manualGains; }
    /// The longest delay a line holds (ms).
    float GetMaxDelay() const;

    void Process(float** out, const float** in, unsigned long n) noexcept override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    velomdsp::String GetInputDescription(int index) const override;
    velomdsp::String GetOutputDescription(int index) const override;

private:
    void processChunk(float** out, const float** in, unsigned long n) noexcept;

    unsigned int numChannels;
    velomdsp::CartesianVector listener;
    velomdsp::CartesianArray speakers;
    velomdsp::Vector<float> automaticGains;
    velomdsp::Vector<float> automaticDelays;
    velomdsp::Vector<float> manualGains;
    velomdsp::Vector<float> manualDelays;
    std::unique_ptr<velomdsp::MultiDelay> delays;
    std::atomic<bool> delaysOn{true};
    std::atomic<bool> gainsOn{true};
    std::unique_ptr<velomdsp::DiagonalSignalMatrix> gains;
    bool automatic = true;
    velomdsp::Vector<float*> outView;
    velomdsp::Vector<const float*> inView;
};

} // namespace Aurn
