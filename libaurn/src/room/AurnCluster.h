#pragma once

#include <memory>

#include "dsp/VelomDspDelay.h"
#include "dsp/VelomDspDelayEconomy.h"
#include "dsp/VelomDspSignalProcessing.h"
#include "math/VelomDspVector.h"
#include "utils/VelomDspCacheLines.h"
#include "utils/VelomDspAudioBuffer.h"

namespace Aurn
{

class Shuffle;

/// The cluster of later reflections: the x early reflections mixed by an energy-preserving
/// channel shuffle, then each mixed channel delayed by its own line (20 to 80 ms at
/// construction). Delays beyond the lines' maximum (about 490 ms) are clamped to it. A line
/// keeps the history of the delays it has been given (80 ms at first: an engine holds thousands
/// of these lines) and grows, keeping that history, when it is given a longer delay.
///
/// Threads as for Early.
class Cluster : public velomdsp::SignalProcessing
{
public:
    /// The delay each line is made for.
    static const float MaxDelay; // 300 ms
    /// The longest of the delays set at construction (evenly spaced from 20 ms).
    static const float InitialLongest; // 80 ms

    Cluster(unsigned int numChannels, float samplerate);
    ~Cluster() override;
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

    /// Line i takes ms[i] for i below x.
    void SetDelays(const velomdsp::Vector<float>& ms, bool immediate);
    void GetDelays(velomdsp::Vector<float>& ms) const;
    /// The longest delay a line can take, in ms.
    float GetMaxDelay() const;
    void SetInterpolationMode(const velomdsp::Delay::InterpolationMode& mode);
    void SetInterpolationTime(float ms);
    void SwitchToNearestDelayValueWhenPossible(bool on);

    /// The object and the memory its next block reads (see velomdsp::CacheLines).
    void CollectCacheLines(velomdsp::CacheLines& lines) const;
    void Process(float** out, const float** in, unsigned long n) noexcept override;
    /// The ring regions of the lines' next block (audio thread).
    void AddCacheHints(velomdsp::CacheHints& hints, unsigned long n) const noexcept { lines->AddCacheHints(hints, n); }
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    velomdsp::String GetInputDescription(int index) const override;
    velomdsp::String GetOutputDescription(int index) const override;

private:
    void processChunk(float** out, const float** in, unsigned long n) noexcept;

    std::unique_ptr<Shuffle> mixer;
    velomdsp::AudioBuffer mixing;
    std::unique_ptr<velomdsp::MultiDelayEconomy> lines;
    velomdsp::Vector<float*> outView;
    velomdsp::Vector<const float*> inView;
};

} // namespace Aurn
