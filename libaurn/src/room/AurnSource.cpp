/*
 * Runs each input channel through air absorption and then the Doppler delay, writing in place into
 * that channel's output buffer. A mono source uses one processor pair and copies the result into
 * both outputs. A stereo source uses one pair per channel, with left going to output 0 and right
 * to output 1. The enable switches are read once per block, and the cache, clear, rate and
 * block-size calls reach every channel's pair.
 */
#include "room/AurnSource.h"

#include <algorithm>

#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

// Two channels only for exactly two inputs; any other count gets one processor pair, and Process
// then outputs silence unless there is exactly one input.
Source::Source(unsigned int numInputs) : SignalProcessing(numInputs, 2), channels(numInputs == 2 ? 2 : 1)
{
    for (unsigned int c = 0; c < channels; ++c)
    {
        airAbsorption[c] = std::make_unique<AirAbsorption>(2);
        doppler[c] = std::make_unique<DopplerEffect>(DefaultParameters::DopplerMaxDelay);
    }
    // Sets the base and every channel's processors to the defaults.
    Source::SetSamplerate(DefaultSampleRate);
    Source::SetMaxBlockSize(DefaultBlockSize);
}

void Source::AddCacheHints(velomdsp::CacheHints& hints, unsigned long n) const noexcept
{
    // Only the Doppler lines are hinted, so nothing is added when Doppler is off.
    if (!IsDopplerEnabled())
        return;
    for (unsigned int c = 0; c < channels; ++c)
        doppler[c]->AddCacheHints(hints, n);
}

void Source::Process(float** out, const float** in, unsigned long n) noexcept
{
    const bool air = IsAirAbsorptionEnabled();
    const bool dop = IsDopplerEnabled();
    if (numInputs == 1)
    {
        if (!IsInletActive(0))
        {
            std::fill(out[0], out[0] + n, 0.0f);
            std::fill(out[1], out[1] + n, 0.0f);
            return;
        }
        // s tracks where the current signal lives. Each enabled stage reads s and writes out[0],
        // then later stages work in place.
        const float* s = in[0];
        if (air)
        {
            airAbsorption[0]->Process(out[0], s, n);
            s = out[0];
        }
        if (dop)
        {
            doppler[0]->Process(out[0], s, n);
            s = out[0];
        }
        // With both stages off, s still points at the input and must be copied.
        if (s != out[0])
            std::copy(s, s + n, out[0]);
        // The room output carries the same samples as the direct output.
        std::copy(out[0], out[0] + n, out[1]);
        return;
    }
    // Any input count other than two, or a stereo source with no connected inlet, gives silence on
    // both outputs.
    if (numInputs != 2 || GetNumInletsConnected() == 0)
    {
        std::fill(out[0], out[0] + n, 0.0f);
        std::fill(out[1], out[1] + n, 0.0f);
        return;
    }
    if (!air && !dop)
    {
        // With neither stage on, the base's Bypass supplies the outputs.
        Bypass(out, in, n);
        return;
    }
    for (unsigned int c = 0; c < 2; ++c)
    {
        const float* s = in[c];
        if (air)
        {
            airAbsorption[c]->Process(out[c], s, n);
            s = out[c];
        }
        // When air absorption ran, Doppler reads and writes out[c] in place; otherwise it reads
        // the input directly.
        if (dop)
            doppler[c]->Process(out[c], s, n);
    }
}

void Source::CollectCacheLines(velomdsp::CacheLines& lines) const
{
    // Not the conversion buffers of the base: a block run from the voice never reads them.
    lines.AddObjectExcept(*this, &halfRateInputs, &singleOutputs + 1);
    // Adds each channel's processors after the object itself.
    for (unsigned int c = 0; c < channels; ++c)
    {
        airAbsorption[c]->CollectCacheLines(lines);
        doppler[c]->CollectCacheLines(lines);
    }
}

void Source::Clear()
{
    // Clears the base and then every channel's processors.
    SignalProcessing::Clear();
    for (unsigned int c = 0; c < channels; ++c)
    {
        airAbsorption[c]->Clear();
        doppler[c]->Clear();
    }
}

void Source::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    for (unsigned int c = 0; c < channels; ++c)
    {
        airAbsorption[c]->SetSamplerate(rate);
        doppler[c]->SetSamplerate(rate);
    }
}

void Source::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
    for (unsigned int c = 0; c < channels; ++c)
    {
        airAbsorption[c]->SetMaxBlockSize(blockSize);
        doppler[c]->SetMaxBlockSize(blockSize);
    }
}

velomdsp::String Source::GetInputDescription(int index) const
{
    if (numInputs == 1 && index == 0)
        return "source";
    if (numInputs == 2 && index == 0)
        return "source (L)";
    if (numInputs == 2 && index == 1)
        return "source (R)";
    // Indices outside the source's inputs get an empty description.
    return "";
}

velomdsp::String Source::GetOutputDescription(int index) const
{
    if (index == 0)
        return "direct signal";
    if (index == 1)
        return "room signal";
    // Every index from 2 up is described as the dumpout.
    return "dumpout";
}

} // namespace Aurn
