/*
 * Delays one channel by a time that glides to its target: SetDelay stores the clamped milliseconds
 * and gives the smoother a target in samples, and Process writes each chunk into the line, lets
 * the smoother fill one delay per sample, reads at those delays and then advances the write
 * position.
 */
#include "room/AurnDopplerEffect.h"

#include <algorithm>
#include <cmath>

#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

namespace
{
const velomdsp::Delay::InterpolationMode Lagrange = static_cast<velomdsp::Delay::InterpolationMode>(2);
}

DopplerEffect::DopplerEffect(float maxDelayMs)
    : SignalProcessing(1, 1), line(maxDelayMs, Lagrange, std::min(maxDelayMs, DefaultParameters::DopplerMaxDelay)),
      mode(Lagrange)
{
    SignalProcessing::SetSamplerate(DefaultSampleRate);
    SignalProcessing::SetMaxBlockSize(DefaultBlockSize);
    velomdsp::ResizeVector(delays, DefaultBlockSize);
    smoother.SetTimeConstant(Smoother::DefaultTimeConstant);
}

void DopplerEffect::SetDelay(float ms)
{
    // NaN would pass std::clamp unchanged, so it is dropped and the old target stays.
    if (std::isnan(ms))
        return;
    const float d = std::clamp(ms, 0.0f, DefaultParameters::DopplerMaxDelay);
    delay.store(d, std::memory_order_relaxed);
    // The target is in samples: 10 ms at 48000 Hz gives 480.
    smoother.SetValue(samplerate * 0.001f * d);
}

void DopplerEffect::Process(float* out, const float* in, unsigned long n) noexcept
{
    // The per-sample delay buffer bounds each chunk: n = 300 with 128 entries runs as 128, 128 and
    // 44.
    const unsigned long chunk = delays.size();
    while (n != 0)
    {
        const unsigned long m = n < chunk ? n : chunk;
        // The input is written before out is, which is what lets out equal in.
        line.TapIn(in, m, 0);
        smoother.Process(delays.data(), m);
        line.TapOut(out, delays.data(), m, mode, readState);
        line.AdvanceWritePosition(m);
        in += m;
        out += m;
        n -= m;
    }
}

void DopplerEffect::Process(float** out, const float** in, unsigned long n) noexcept
{
    if (!AreAllInletsConnected())
        std::fill(out[0], out[0] + n, 0.0f);
    else
        Process(out[0], in[0], n);
}

void DopplerEffect::CollectCacheLines(velomdsp::CacheLines& lines) const
{
    // Not the conversion buffers of the base: a block run from the voice never reads them.
    lines.AddObjectExcept(*this, &halfRateInputs, &singleOutputs + 1);
    lines.AddVector(delays);
}

void DopplerEffect::Clear()
{
    SignalProcessing::Clear();
    line.Clear();
    smoother.Clear();
}

void DopplerEffect::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    line.SetSamplerate(rate);
    smoother.SetSamplerate(rate);
    // Re-derives the target in samples at the new rate.
    SetDelay(GetDelay());
}

void DopplerEffect::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
    line.SetMaxBlockSize(blockSize);
    smoother.SetMaxBlockSize(blockSize);
    // At least one entry, so the chunk in Process is never 0.
    velomdsp::ResizeVector(delays, blockSize == 0 ? 1 : blockSize);
}

} // namespace Aurn
