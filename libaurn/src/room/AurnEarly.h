#pragma once

#include <memory>

#include "dsp/VelomDspDelay.h"
#include "dsp/VelomDspDelayEconomy.h"
#include "dsp/VelomDspSignalProcessing.h"
#include "math/VelomDspVector.h"
#include "utils/VelomDspCacheLines.h"

namespace Aurn
{

/// The early reflections of a source: x taps on its room signal, one output per tap. A stereo
/// stage has a tap line per input: outputs 0, 2, 4, ... come from the left input, outputs 1,
/// 3, 5, ... from the right. Delays beyond the lines' maximum (about 300 ms) are clamped to it. A
/// tap line keeps the history of the delay it is made for and grows, keeping that history, when a
/// tap is given a longer delay.
///
/// Threads: SetDelays and the interpolation settings run on a control thread (the taps take them
/// at their next read); SetNumDelays, SetSamplerate and SetMaxBlockSize are configuration calls.
class Early : public velomdsp::SignalProcessing
{
public:
    static const velomdsp::Delay::InterpolationMode DefaultInterpolationMode; // 0, nearest sample
    /// The delay each tap line is made for.
    static const float MaxDelay; // 110 ms

    Early(unsigned int numDelays, unsigned int numInputs, float samplerate);
    Early(const Early&) = delete;
    Early& operator=(const Early&) = delete;

    void SetNumDelays(unsigned int numDelays);
    /// Output i's tap takes ms[i] (only the first x values are used).
    void SetDelays(const velomdsp::Vector<float>& ms, bool immediate);
    void GetDelays(velomdsp::Vector<float>& ms) const;
    /// The largest delay minus the smallest, in ms.
    float GetLength() const;
    /// The longest delay a tap can take, in ms.
    float GetMaxDelay() const;
    void SetInterpolationMode(const velomdsp::Delay::InterpolationMode& mode);
    void SetInterpolationTime(float ms);
    void SwitchToNearestDelayValueWhenPossible(bool on);

    /// The object and the memory its next block reads (see velomdsp::CacheLines).
    void CollectCacheLines(velomdsp::CacheLines& lines) const;
    void Process(float** out, const float** in, unsigned long n) noexcept override;
    /// The ring regions of the next block: the tap lines' writes and the taps' reads (audio
    /// thread).
    void AddCacheHints(velomdsp::CacheHints& hints, unsigned long n) const noexcept;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    velomdsp::String GetInputDescription(int index) const override;
    velomdsp::String GetOutputDescription(int index) const override;

private:
    velomdsp::TapOutEconomy& tap(unsigned int output) const;
    void processChunk(float** out, const float** in, unsigned long n) noexcept;

    bool stereo;
    std::unique_ptr<velomdsp::MultiTapOutEconomy> left;
    std::unique_ptr<velomdsp::MultiTapOutEconomy> right;
    // Output pointer tables of the two tap lines (stereo) and the chunk views.
    velomdsp::Vector<float*> leftOutputs;
    velomdsp::Vector<float*> rightOutputs;
    velomdsp::Vector<float*> outView;
    velomdsp::Vector<const float*> inView;
};

} // namespace Aurn
