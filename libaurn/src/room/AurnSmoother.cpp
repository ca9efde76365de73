/*
 * Drives one output from stepwise targets. SetValue queues a request with the target and a ramp
 * length through the pending handoff. Process takes that request at the start of its block and
 * rebuilds the linear ramp from wherever the ramp stands. Each output sample then feeds the ramp
 * value through a one-pole whose coefficient is derived from the time constant and the sample
 * rate. Clear only raises a flag; the audio thread zeroes the one-pole state at its next block.
 */
#include "room/AurnSmoother.h"

#include <algorithm>
#include <cmath>

#include "utils/VelomDspRamp.h"

namespace Aurn
{

const float Smoother::DefaultTimeConstant = 150.0f;

// No inputs and one output.
Smoother::Smoother() : SignalProcessing(0, 1), timeConstant(DefaultTimeConstant)
{
    SignalProcessing::SetSamplerate(DefaultSampleRate);
    SignalProcessing::SetMaxBlockSize(DefaultBlockSize);
}

void Smoother::computeCoefficient()
{
    // The time constant in samples; the coefficient is the per-sample factor that makes the memory
    // fall tenfold over that span. At 150 ms and 48000 Hz this gives 7200 samples and c =
    // 10^(-1/7200), about 0.99968.
    const double samples = static_cast<double>(timeConstant) * 0.001 * static_cast<double>(samplerate);
    // A zero time constant gives c = 0, so the one-pole passes the ramp straight through.
    coefficient.store(samples > 0.0 ? std::pow(10.0, -1.0 / samples) : 0.0, std::memory_order_relaxed);
}

void Smoother::SetTimeConstant(float ms)
{
    // Negative or non-finite times are ignored and the old coefficient stays; 0 is accepted.
    if (!std::isfinite(ms) || ms < 0.0f)
        return;
    timeConstant = ms;
    computeCoefficient();
}

void Smoother::SetValue(float v)
{
    if (!std::isfinite(v))
        return;
    target.store(v, std::memory_order_relaxed);
    // The ramp length is fixed here from the present time constant and rate, so a later
    // SetTimeConstant does not change a ramp already queued.
    const unsigned long count = velomdsp::Ramp::CountSamples(timeConstant, samplerate);
    pending.Write([&](Request& r) {
        r.value = v;
        r.count = count;
    });
}

void Smoother::Process(float* out, unsigned long n) noexcept
{
    // The new ramp starts from the present ramp value, not from the old target, so a retarget
    // mid-ramp causes no jump. A zero-length ramp lands on the target at once.
    pending.Take([this](Request& r) {
        rampStart = rampValue;
        rampEnd = r.value;
        rampLength = r.count;
        rampDone = 0;
        if (rampLength == 0)
            rampValue = rampEnd;
    });
    // The relaxed load skips the exchange on most blocks; the exchange makes each Clear reset the
    // state exactly once.
    if (clearRequested.load(std::memory_order_relaxed) && clearRequested.exchange(false, std::memory_order_acquire))
        state = 0.0;
    const double c = coefficient.load(std::memory_order_relaxed);
    const double g = 1.0 - c;
    double y = state;
    // Settled: the ramp is over and one more step of the one-pole gives back the very same value,
    // so every step of the block does; the block is that value.
    if (rampDone >= rampLength && n != 0 && c * y + g * rampValue == y)
    {
        std::fill(out, out + n, static_cast<float>(y));
        return;
    }
    // rampDone is advanced before the value is computed, so the first sample already moves and the
    // last one is exactly rampEnd. With start 0, end 10 and length 4, the ramp gives 2.5, 5, 7.5,
    // 10.
    for (unsigned long k = 0; k < n; ++k)
    {
        if (rampDone < rampLength)
        {
            ++rampDone;
            rampValue = rampDone == rampLength
                            ? rampEnd
                            : rampStart + (rampEnd - rampStart) * (static_cast<double>(rampDone) /
                                                                   static_cast<double>(rampLength));
        }
        y = c * y + g * rampValue;
        out[k] = static_cast<float>(y);
    }
    state = y;
}

void Smoother::Process(float** out, const float**, unsigned long n) noexcept
{
    // Only out[0] is written; the inputs are ignored.
    Process(out[0], n);
}

void Smoother::Clear()
{
    SignalProcessing::Clear();
    clearRequested.store(true, std::memory_order_release);
}

void Smoother::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    // The coefficient follows the new rate at once, but ramps already queued keep their old sample
    // count.
    computeCoefficient();
}

void Smoother::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
}

} // namespace Aurn
