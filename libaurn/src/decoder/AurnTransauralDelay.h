#pragma once

#include "math/VelomDspVector.h"

namespace Aurn
{

/// A constant delay of a crosstalk-cancelling network, in milliseconds, read with first-order
/// all-pass interpolation for the fractional part. Its delay is fixed when the network is built;
/// a network for another delay is a new network, crossfaded in by the decoder. It can take over
/// the history of another line, so that the new network continues the old one's signal.
///
/// Threads: SetDelay and Configure on the control side (Configure allocates); Process,
/// CopyStateFrom and ClearState on the audio side (nothing allocated).
class TransauralDelay
{
public:
    TransauralDelay();

    /// Negative or non-finite values give 0; at most MaxDelay.
    void SetDelay(float ms);
    float GetDelay() const { return delayMs; }
    /// Sizes the ring for the delay at the rate (and clears it).
    void Configure(float samplerate);

    /// One channel; out may be in.
    void Process(float* out, const float* in, unsigned long n) noexcept;
    /// The newest samples of other's history, as many as both rings hold; the all-pass state too
    /// when both lines read at the same delay.
    void CopyStateFrom(const TransauralDelay& other) noexcept;
    void ClearState() noexcept;

    /// Longest delay, milliseconds.
    static constexpr float MaxDelay = 200.0f;

private:
    float delayMs = 0.0f;
    float samplerate = 44100.0f;
    /// Integer part of the read position and the all-pass coefficient (0: integer delay).
    unsigned long whole = 0;
    float coefficient = 0.0f;
    bool fractional = false;
    float previousOut = 0.0f;
    velomdsp::Vector<float> ring;
    unsigned long mask = 0;
    unsigned long writePosition = 0;
};

} // namespace Aurn
