#pragma once

#include <memory>
#include <vector>

#include "dsp/VelomDspBiquadCascade.h"
#include "dsp/VelomDspSignalProcessing.h"
#include "filters/AurnFadedSectionCascade.h"

namespace Aurn
{

/// A Butterworth high-pass of order n whose corner follows the source distance d:
/// f = k 343.2 / (2 pi d), k = 1.048 n + 0.746 in 3-D and 0.9942727 n + 0.4176 in 2-D, the
/// corner limited to 0.45 fs. Changes crossfade over 10 ms from the running filter's state; a
/// rate change redesigns at once at the stored distance.
class NFCHOAHighPass : public velomdsp::SignalProcessing
{
public:
    NFCHOAHighPass(unsigned order, unsigned dimension);
    ~NFCHOAHighPass() override;

    /// When input 0 is active: order 0 copies, otherwise the one-channel form.
    void Process(float** out, const float** in, unsigned long n) override;
    /// One channel, any length (the crossfading cascade works in pieces).
    void Process(float* out, const float* in, unsigned long n) noexcept;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;

    /// Stores max(d, 0.2) and redesigns when it differs.
    void SetSourceDistance(float metres, bool immediate);
    /// Designs the high-pass at f for the current rate and hands it to the cascade.
    void updateTaps(float frequency, bool immediate);

    /// The corner for an order, dimension and distance (the distance raised to 0.2 m).
    static float Corner(unsigned order, unsigned dimension, float distance);

    float GetSourceDistance() const { return sourceDistance; }
    const velomdsp::CascadeCoefficients& GetCoefficients() const { return coefficients; }
    FadedSectionCascade& GetCascade() { return cascade; }

private:
    unsigned dimension;
    unsigned order;
    FadedSectionCascade cascade;
    velomdsp::CascadeCoefficients coefficients;
    float sourceDistance = 1.0f;
};

/// High-passes of orders 1..N, one per order signal: output 0 copies input 0, output n is
/// input n through the order-n high-pass.
class NFCHOAHighPassFilterBank : public velomdsp::SignalProcessing
{
public:
    NFCHOAHighPassFilterBank(unsigned order, unsigned dimension);
    ~NFCHOAHighPassFilterBank() override;

    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;

    void SetSourceDistance(float metres, bool immediate);
    NFCHOAHighPass& GetHighPass(unsigned n) { return *highPasses[n]; }

private:
    unsigned order;
    std::vector<std::unique_ptr<NFCHOAHighPass>> highPasses; // entry 0 empty
};

} // namespace Aurn
