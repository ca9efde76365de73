#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "dsp/VelomDspDelay.h"
#include "dsp/VelomDspHLShelf.h"
#include "dsp/VelomDspSignalProcessing.h"
#include "math/VelomDspVector.h"
#include "room/AurnAirAbsorption.h"
#include "room/AurnDelgen.h"
#include "room/AurnHandoff.h"
#include "utils/VelomDspAudioBuffer.h"
#include "utils/VelomDspRamp.h"

namespace Aurn
{

class Shuffle;

/// The late reverberation of a room: a feedback delay network of n lines. Each line is followed
/// by a three-band decay filter whose losses follow the line's delay, so that every band decays
/// by 60 dB in its decay time (decay time x its relative decay), and by an optional air
/// absorption of the way sound travels during the line's delay. The line outputs are the
/// reverberation's outputs; mixed by an energy-preserving shuffle and added to the input (times
/// the input gain, which keeps the power of a steady input), they are fed back into the lines.
///
/// The loop runs in sub-blocks of L = min(64, shortest delay) samples. Every sub-block writes its
/// feedback F = min(L, largest block) samples ahead of its start, and line i is read D_i - F
/// behind: the loop of line i is exactly D_i samples however the host cuts its blocks.
///
/// The lines take delays up to 1500 ms, the longest SetDelays accepts. Each keeps the history of
/// 300 ms (or of its initial delay when that is longer) and grows, keeping that history, when it
/// is given a longer delay.
///
/// Threads: every setter runs on one control thread at a time; what it changes (delays, filter
/// settings, input gain, a clear) reaches the audio thread whole at the start of its next block.
/// SetSamplerate and SetMaxBlockSize are configuration calls (audio stopped).
class Reverb : public velomdsp::SignalProcessing
{
public:
    /// Decay time (s), relative decays low, medium and high, crossovers low and high (Hz).
    class Parameters
    {
    public:
        float decayTime;
        float relativeDecayLow;
        float relativeDecayMedium;
        float relativeDecayHigh;
        float crossoverFrequencyLow;
        float crossoverFrequencyHigh;
    };

    static const float MaxLineDelay;     // 1500 ms
    /// The delay every line keeps the history of at first.
    static const float HeldLineDelay;    // 300 ms
    static const float InitialShortest;  // 52.91 ms
    static const unsigned int MaxSubBlock; // 64 samples

    /// Null when n < 2, n > 64 or the rate is not above 0.
    static std::unique_ptr<Reverb> Create(unsigned int n, float samplerate);

    Reverb(unsigned int n, float samplerate);
    ~Reverb() override;
    Reverb(const Reverb&) = delete;
    Reverb& operator=(const Reverb&) = delete;

    /// Each delay within [64 samples, 1500 ms], applied at once.
    void SetDelays(const velomdsp::Vector<float>& ms);
    void GetDelays(velomdsp::Vector<float>& ms) const;

    void SetDecayTime(float seconds);
    void SetRelativeDecayLow(float r);
    void SetRelativeDecayMedium(float r);
    void SetRelativeDecayHigh(float r);
    void SetCrossoverFrequencyLow(float hz);
    void SetCrossoverFrequencyHigh(float hz);
    void SetInfinite(bool on);
    void GetParameters(Parameters& p) const { p = parameters; }
    bool IsInfinite() const { return infinite; }
    bool IsAirAbsorptionEnable() const { return airAbsorptionOn.load(std::memory_order_relaxed); }
    void UseAirAbsorption(bool on) { airAbsorptionOn.store(on, std::memory_order_relaxed); }
    void SetAirAbsorptionRolloffFrequency(float hz);
    void CompensateInputPower(bool on) { compensate.store(on, std::memory_order_relaxed); }
    void SetInterpolationMode(const velomdsp::Delay::InterpolationMode& mode);
    void SetInterpolationTime(float ms);
    void SwitchToNearestDelayValueWhenPossible(bool on);

    /// Recomputes the decay filters, the air absorption and the input gain from the delays and
    /// the parameters. A gain change of more than 10 dB clears the tail (at the next block) and
    /// jumps; a smaller one ramps over 30 ms, or jumps when immediate.
    void update(bool immediate);

    void Process(float** out, const float** in, unsigned long n) noexcept override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    /// Empties the tail from the start of the next block on; the input gain keeps its value.
    /// The lines are not filled with zeros at once (a whole ring of every line would not fit in
    /// one block): until every line has been written once over, each read first zeroes the
    /// samples it takes from before the clear, so a block does no more than its own reads.
    void Clear() override;

    // Read-outs of the last update (control side).
    void GetDecayFilterParameters(unsigned int line, velomdsp::HLShelf::Parameters& p) const { p = decaySettings[line]; }
    /// The energy left after one pass of every line at the decay time.
    float GetEnergyAfterOnePass() const { return energyAfterOnePass; }
    float GetInputGainTarget() const { return inputGainTarget; }
    /// The input gain the audio thread applies now.
    float GetInputGain() const { return inputGain.GetValue(); }
    float GetShortestDelay() const { return shortestDelay; }
    /// The longest delay a line holds (ms).
    float GetMaxDelay() const;
    unsigned int GetNumLines() const { return numLines; }
    const AirAbsorption& GetAirAbsorption(unsigned int line) const { return *airAbsorption[line]; }

private:
    struct Pending
    {
        velomdsp::Vector<float> delaySamples;
        float shortestSamples = 0.0f;
        bool delaysChanged = false;
        velomdsp::Vector<velomdsp::HLShelf::Parameters> decay;
        bool decayChanged = false;
        float gain = 1.0f;
        float gainMs = 0.0f;
        bool gainChanged = false;
        bool clearTail = false;
    };

    void publishDelays();
    void takePending() noexcept;
    void clearNow() noexcept;
    /// While a clear is in progress: zeroes what line i is about to read (m samples at delay d
    /// behind the write position, with the interpolation's neighbours) from before the clear.
    void zeroStaleRead(unsigned int i, float d, unsigned long m) noexcept;
    void setParameter(float& field, float value, bool positive);

    unsigned int numLines;
    // Control side.
    Parameters parameters;
    bool infinite;
    velomdsp::Vector<float> delaysMs;
    float shortestDelay;
    velomdsp::Vector<velomdsp::HLShelf::Parameters> decaySettings;
    float energyAfterOnePass = 0.0f;
    float inputGainTarget = 1.0f;
    Delgen generator;

    std::atomic<bool> airAbsorptionOn;
    std::atomic<bool> compensate{true};
    std::atomic<int> configuredMode{0};
    std::atomic<bool> nearestWhenPossible{false};
    std::atomic<float> interpolationTime{30.0f};
    std::atomic<bool> clearRequested{false};
    Handoff<Pending> pending;

    std::vector<std::unique_ptr<velomdsp::Delay>> lines;
    std::vector<std::unique_ptr<velomdsp::HLShelf>> decayFilters;
    std::vector<std::unique_ptr<AirAbsorption>> airAbsorption;
    std::unique_ptr<Shuffle> mixer;
    velomdsp::Ramp inputGain;

    // Audio side.
    velomdsp::AudioBuffer lineOutputs;
    velomdsp::AudioBuffer feedback;
    velomdsp::Vector<float> delaySamples;
    velomdsp::Vector<float> readStates;
    velomdsp::Vector<float> zeros;
    float shortestSamples = 0.0f;
    unsigned int feedbackOffset = 0;
    /// A clear in progress, and the samples every line has advanced since it began.
    bool clearing = false;
    unsigned long sinceClear = 0;
    /// The smallest feedback offset since the clear: where its first feedback went.
    unsigned int clearOffset = 0;
};

} // namespace Aurn
