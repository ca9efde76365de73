#pragma once

#include <memory>
#include <vector>

#include "dsp/VelomDspSignalProcessing.h"

namespace Aurn
{

/// Splits one signal into a low band (two identical one-pole low-passes in series) and the
/// complementary high band, so that low + high is the first-order allpass
/// (k + z^-1) / (1 + k z^-1) of the input: the two bands can be weighted apart and summed again
/// without a notch. Outputs: 0 low band, 1 high band.
///
/// The allpass coefficient is k = (t - 1) / (t + 1) with t = tan(w / 2), w = 2 pi f / fs, which
/// puts the allpass' -90 degree point at the crossover at every rate; the crossover used for the
/// coefficients is limited to [20 Hz, 0.49 fs].
class AmbisonicShelving : public velomdsp::SignalProcessing
{
public:
    static constexpr float DefaultCrossover = 700.0f; // Hz

    AmbisonicShelving();
    ~AmbisonicShelving() override;

    /// Low band to output 0, high band to output 1, when the input is active.
    void Process(float** out, const float** in, unsigned long n) override;
    /// One channel.
    void Process(const float* in, float* low, float* high, unsigned long n) noexcept;
    void SetSamplerate(float samplerate) override;
    /// Zeroes the three states.
    void Clear() override;

    void SetCrossover(float hz);
    float GetCrossover() const { return crossover; }
    float GetK() const { return k; }
    float GetG() const { return g; }

private:
    void computeCoefficients();

    float crossover = DefaultCrossover;
    float k = 0.0f;
    float g = 0.5f;
    float allpassState = 0.0f;
    float lowState1 = 0.0f;
    float lowState2 = 0.0f;
};

/// One AmbisonicShelving per Ambisonics channel: n inputs, 2n outputs (low band of channel j on
/// output 2j, high band on 2j + 1).
class MultiAmbisonicShelving : public velomdsp::SignalProcessing
{
public:
    explicit MultiAmbisonicShelving(unsigned numChannels);
    ~MultiAmbisonicShelving() override;

    void Process(float** out, const float** in, unsigned long n) override;
    /// The low band of channel j into low[j], the high band into high[j], for every active
    /// channel.
    void Process(const float** in, float** low, float** high, unsigned long n);
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;

    /// Every splitter takes the crossover.
    void SetCrossover(float hz);
    float GetCrossover() const;
    unsigned GetNumChannels() const { return static_cast<unsigned>(splitters.size()); }
    const AmbisonicShelving& GetSplitter(unsigned i) const { return *splitters[i]; }

private:
    std::vector<std::unique_ptr<AmbisonicShelving>> splitters;
};

} // namespace Aurn
