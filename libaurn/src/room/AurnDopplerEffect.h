#pragma once

#include <atomic>

#include "dsp/VelomDspDelay.h"
#include "dsp/VelomDspSignalProcessing.h"
#include "math/VelomDspVector.h"
#include "utils/VelomDspCacheLines.h"
#include "room/AurnSmoother.h"

namespace Aurn
{

/// The propagation delay of a source: a delay line read at a delay that follows its target
/// smoothly, sample by sample (Smoother, 150 ms), with four-point Lagrange interpolation. The
/// pitch shift of a moving source comes from that motion. Delays are kept within 0 .. 250 ms;
/// the line holds the history of that whole range and never grows.
///
/// Threads: SetDelay and Clear on a control thread (taken by the next Process); SetSamplerate
/// and SetMaxBlockSize are configuration calls.
class DopplerEffect : public velomdsp::SignalProcessing
{
public:
    explicit DopplerEffect(float maxDelayMs);
    DopplerEffect(const DopplerEffect&) = delete;
    DopplerEffect& operator=(const DopplerEffect&) = delete;

    void SetDelay(float ms);
    float GetDelay() const { return delay.load(std::memory_order_relaxed); }

    /// One channel, any n; out may equal in.
    void Process(float* out, const float* in, unsigned long n) noexcept;
    /// Zeros unless every input is connected.
    void Process(float** out, const float** in, unsigned long n) noexcept override;
    /// The ring regions of the next n samples: the line's write and its read near the present
    /// delay (audio thread).
    void AddCacheHints(velomdsp::CacheHints& hints, unsigned long n) const noexcept
    {
        line.AddWriteHints(hints, n);
        line.AddReadHints(hints, n, smoother.GetValue());
    }
    void Clear() override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;

    const velomdsp::Delay& GetLine() const { return line; }
    const Smoother& GetSmoother() const { return smoother; }
    /// The object and the memory its next block reads (see velomdsp::CacheLines).
    void CollectCacheLines(velomdsp::CacheLines& lines) const;

private:
    std::atomic<float> delay{0.0f};
    velomdsp::Delay line;
    Smoother smoother;
    velomdsp::Vector<float> delays;
    velomdsp::Delay::InterpolationMode mode;
    float readState = 0.0f;
};

} // namespace Aurn
