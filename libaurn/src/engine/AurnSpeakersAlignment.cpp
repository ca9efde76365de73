/*
 * Aligns a speaker array in time and level: each channel passes through a gain and then a delay.
 * In automatic mode, update derives both from the speaker-to-listener distances, so every
 * speaker's sound arrives together with the nearer ones played quieter; otherwise the manual
 * values are used. Every setter ends in update, which pushes the chosen set to the gain matrix and
 * the delay lines. Process hands blocks to ForEachChunk, which runs processChunk on each piece.
 */
#include "engine/AurnSpeakersAlignment.h"

#include <algorithm>
#include <cmath>

#include "room/AurnBlockChunks.h"
#include "utils/AurnSpeakers.h"

namespace Aurn
{

// The bound the delay lines are built with, in the same units as SetDelay's ms.
const float SpeakersAlignment::MaxDelay = 30.0f;

namespace
{
// The time sound takes to travel one metre at 343.2 m/s.
constexpr float MsPerMetre = 2.9137528f;
// Distances below this count as this much when gains are derived.
constexpr float ClosestDistance = 0.01f;
} // namespace

// Starts at the default speaker positions, with unity gains and zero delays in both sets. The
// views get at least one entry even for zero channels.
SpeakersAlignment::SpeakersAlignment(unsigned int n)
    : SignalProcessing(n, n), numChannels(n), delays(std::make_unique<velomdsp::MultiDelay>(n, MaxDelay, MaxDelay)),
      gains(std::make_unique<velomdsp::DiagonalSignalMatrix>(n))
{
    Speakers::GetDefaultPositions(speakers, n);
    for (velomdsp::Vector<float>* v : {&automaticGains, &manualGains})
    {
        velomdsp::ResizeVector(*v, n);
        std::fill(v->begin(), v->end(), 1.0f);
    }
    for (velomdsp::Vector<float>* v : {&automaticDelays, &manualDelays})
    {
        velomdsp::ResizeVector(*v, n);
        std::fill(v->begin(), v->end(), 0.0f);
    }
    delays->SetInterpolationMode(static_cast<velomdsp::Delay::InterpolationMode>(0));
    velomdsp::ResizeVector(outView, std::max(n, 1u));
    velomdsp::ResizeVector(inView, std::max(n, 1u));
    SpeakersAlignment::SetSamplerate(DefaultSampleRate);
    SpeakersAlignment::SetMaxBlockSize(DefaultBlockSize);
    update();
}

float SpeakersAlignment::GetMaxDelay() const
{
    return numChannels == 0 ? 0.0f : delays->GetLine(0).GetMaxDelay();
}

void SpeakersAlignment::UseAutomaticDelaysAndGains(bool on)
{
    automatic = on;
    update();
}

void SpeakersAlignment::SetDelay(unsigned int k, float ms)
{
    // An index past the last channel, or a NaN, is ignored. A negative delay becomes 0 before it
    // is clamped to what the line holds.
    if (k >= numChannels || std::isnan(ms))
        return;
    manualDelays[k] = ClampDelayToLine(std::max(ms, 0.0f), GetMaxDelay(), samplerate);
    update();
}

void SpeakersAlignment::SetSpeakerPositions(const velomdsp::CartesianArray& positions)
{
    // Copies as many positions as both sides have: extra positions are ignored, and speakers
    // beyond the list keep theirs.
    for (unsigned int i = 0; i < numChannels && i < positions.size(); ++i)
        speakers[i] = positions[i];
    update();
}

void SpeakersAlignment::SetListenerPosition(const velomdsp::CartesianVector& position)
{
    listener = position;
    update();
}

void SpeakersAlignment::update()
{
    if (automatic && numChannels != 0)
    {
        velomdsp::Vector<float>& d = automaticDelays; // distances first, delays after
        for (unsigned int i = 0; i < numChannels; ++i)
        {
            const float dx = speakers[i].x - listener.x;
            const float dy = speakers[i].y - listener.y;
            const float dz = speakers[i].z - listener.z;
            d[i] = std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        // With distances of 2 m and 3 m, the gains are 2/2 and 3/2 with a largest of 1.5,
        // normalised to 0.667 and 1. The delays are (3 - 2) * 2.914 = 2.914 ms and 0, so the
        // nearer speaker waits for the farther one and plays quieter.
        const auto [lo, hi] = std::minmax_element(d.begin(), d.end());
        const float dMin = *lo;
        const float dMax = *hi;
        float largest = 0.0f;
        for (unsigned int i = 0; i < numChannels; ++i)
        {
            automaticGains[i] = d[i] / std::max(dMin, ClosestDistance);
            largest = std::max(largest, automaticGains[i]);
        }
        for (unsigned int i = 0; i < numChannels; ++i)
        {
            // Every speaker at the listener: nothing to align.
            automaticGains[i] = largest > 0.0f ? automaticGains[i] / largest : 1.0f;
            const float delay = largest > 0.0f ? (dMax - d[i]) * MsPerMetre : 0.0f;
            automaticDelays[i] = ClampDelayToLine(delay, GetMaxDelay(), samplerate);
        }
    }
    // Pushed in both modes, so a change of mode, position or manual value takes effect here.
    const velomdsp::Vector<float>& ms = GetDelays();
    delays->SetDelays(ms.data(), true);
    gains->SetGains(GetGains().data(), true);
}

void SpeakersAlignment::processChunk(float** out, const float** in, unsigned long n) noexcept
{
    // Each switch is read once per chunk and holds for the whole chunk. Gains run first, and the
    // delays then work in place on out.
    const bool g = gainsOn.load(std::memory_order_relaxed);
    const bool d = delaysOn.load(std::memory_order_relaxed);
    if (g)
    {
        gains->Process(out, in, n);
        if (d)
            delays->Process(out, const_cast<const float**>(out), n);
    }
    else if (d)
        delays->Process(out, in, n);
    else
        Bypass(out, in, n);
}

void SpeakersAlignment::Process(float** out, const float** in, unsigned long n) noexcept
{
    // Passes maxBlockSize and the two views, so ForEachChunk can hand processChunk pieces the
    // stages can take.
    ForEachChunk(out, in, numOutputs, numInputs, n, maxBlockSize, outView, inView,
                 [this](float** o, const float** i, unsigned long m) { processChunk(o, i, m); });
}

void SpeakersAlignment::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    delays->SetSamplerate(rate);
    gains->SetSamplerate(rate);
}

void SpeakersAlignment::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
    delays->SetMaxBlockSize(blockSize);
    gains->SetMaxBlockSize(blockSize);
}

void SpeakersAlignment::Clear()
{
    SignalProcessing::Clear();
    delays->Clear();
    gains->Clear();
}

velomdsp::String SpeakersAlignment::GetInputDescription(int index) const
{
    // Channels are numbered from 1, so index 0 reads speaker #1; an index out of range gives an
    // empty name.
    if (index >= 0 && static_cast<unsigned int>(index) < numInputs)
        return velomdsp::String("speaker #") + velomdsp::String(index + 1);
    return "";
}

velomdsp::String SpeakersAlignment::GetOutputDescription(int index) const
{
    // An output index out of range is named dumpout instead.
    if (index >= 0 && static_cast<unsigned int>(index) < numOutputs)
        return velomdsp::String("speaker #") + velomdsp::String(index + 1);
    return "dumpout";
}

} // namespace Aurn
