/*
 * Computes air absorption as one high/low double-shelving filter whose losses grow with distance.
 * The control calls SetDistance, SetRolloffFrequency and SetSamplerate rebuild the control-side
 * parameters in apply() and write the whole set to a handoff. At the start of each block,
 * takePending() loads the latest set into the filter and carries out any Clear requested since.
 * AirAbsorption owns one AirAbsorptionSecondOrder and forwards every call to it.
 */
#include "room/AurnAirAbsorption.h"

#include <algorithm>
#include <cmath>

#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

const float AirAbsorption::defaultFreqHigh = DefaultParameters::DefaultAirRolloffFrequency;
// The low corner sits sqrt(1000), about 31.6 times, below the high one, the same ratio apply()
// keeps.
const float AirAbsorption::defaultFreqLow = DefaultParameters::DefaultAirRolloffFrequency / std::sqrt(1000.0f);
const float AirAbsorption::MaxDistance = DefaultParameters::maxSourceDistance;
// All shelf gains are zero here, so the defaults pass audio unchanged until apply() sets a loss.
const velomdsp::HLShelf::Parameters AirAbsorption::DefaultHLShelfParams(0.0f, 0.0f, 0.0f, 0.0f,
                                                                        AirAbsorption::defaultFreqLow,
                                                                        AirAbsorption::defaultFreqHigh);

namespace
{
// High-band loss in dB per metre and per squared hertz.
constexpr float LossPerMetre = -2.0000002e-9f;
}

// AirAbsorptionSecondOrder

AirAbsorptionSecondOrder::AirAbsorptionSecondOrder() : SignalProcessing(1, 1), parameters(AirAbsorption::DefaultHLShelfParams)
{
    SignalProcessing::SetSamplerate(DefaultSampleRate);
    SignalProcessing::SetMaxBlockSize(DefaultBlockSize);
    filter.SetSamplerate(DefaultSampleRate);
    // Applying and taking the parameters at once gives the filter the distance-0 set before any
    // block runs.
    apply();
    takePending();
}

void AirAbsorptionSecondOrder::apply()
{
    const float f = parameters.highFreq;
    const float d = std::min(GetDistance(), AirAbsorption::MaxDistance);
    // Worked example: f = 10000 Hz and d = 10 m give -2e-9 x 1e8 x 10 = -2 dB on the high shelf
    // and -0.002 dB on the middle band.
    const float high = LossPerMetre * f * f * d;
    parameters.gain = 0.0f;
    parameters.low = 0.0f;
    parameters.mid = high * 0.001f;
    parameters.high = high;
    parameters.lowFreq = f / std::sqrt(1000.0f);
    // The audio side picks this set up in takePending(), so the filter never reads the
    // control-side copy directly.
    pending.Write([&](velomdsp::HLShelf::Parameters& p) { p = parameters; });
}

void AirAbsorptionSecondOrder::SetDistance(float metres)
{
    // A NaN keeps the previous distance, and a negative distance counts by its magnitude.
    if (std::isnan(metres))
        return;
    distance.store(std::fabs(metres), std::memory_order_relaxed);
    apply();
}

void AirAbsorptionSecondOrder::SetRolloffFrequency(float hz)
{
    // std::clamp would pass a NaN through, so it is rejected here, keeping the previous roll-off.
    if (std::isnan(hz))
        return;
    parameters.highFreq = std::clamp(hz, 0.0f, samplerate / std::sqrt(10.0f));
    apply();
}

void AirAbsorptionSecondOrder::takePending() noexcept
{
    pending.Take([this](velomdsp::HLShelf::Parameters& p) {
        filter.SetParameters(p.gain, p.low, p.mid, p.high, p.lowFreq, p.highFreq);
    });
    // The cheap relaxed load skips the exchange when nothing is pending. The exchange clears the
    // flag so each request clears the filter once, and acquire pairs with the release in Clear().
    if (clearRequested.load(std::memory_order_relaxed) && clearRequested.exchange(false, std::memory_order_acquire))
        filter.Clear();
}

void AirAbsorptionSecondOrder::Process(float* out, const float* in, unsigned long n) noexcept
{
    takePending();
    filter.Process(out, in, n);
}

void AirAbsorptionSecondOrder::Process(float** out, const float** in, unsigned long n) noexcept
{
    if (IsInletConnected(0))
        Process(out[0], in[0], n);
    else
        std::fill(out[0], out[0] + n, 0.0f);
}

void AirAbsorptionSecondOrder::Clear()
{
    SignalProcessing::Clear();
    // The audio thread owns the filter, so only a request is left for its next block.
    clearRequested.store(true, std::memory_order_release);
}

void AirAbsorptionSecondOrder::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    filter.SetSamplerate(rate);
    // Called after the base has stored the new rate, so the clamp bound and the shelf parameters
    // follow the new rate.
    SetRolloffFrequency(parameters.highFreq);
}

// AirAbsorption

AirAbsorption::AirAbsorption(unsigned int) : SignalProcessing(1, 1)
{
    SignalProcessing::SetSamplerate(DefaultSampleRate);
    SignalProcessing::SetMaxBlockSize(DefaultBlockSize);
}

void AirAbsorption::Process(float** out, const float** in, unsigned long n) noexcept
{
    // This is the inner filter's one-channel Process, so pending parameters and clears are taken
    // here as well.
    if (IsInletConnected(0))
        filter.Process(out[0], in[0], n);
    else
        std::fill(out[0], out[0] + n, 0.0f);
}

void AirAbsorption::Clear()
{
    SignalProcessing::Clear();
    filter.Clear();
}

void AirAbsorption::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    filter.SetSamplerate(rate);
}

} // namespace Aurn
