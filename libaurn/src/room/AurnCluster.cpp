/*
 * Runs the late-reflection cluster in pieces no longer than the mixing buffer. Each piece is first
 * mixed by the Shuffle into that buffer, then delayed channel by channel by the multi-delay lines
 * into the outputs. Delay setters forward to the lines, with each requested delay clamped to what
 * a line can hold at the current rate. Rate, block size and Clear go to both the lines and the
 * mixer, and the block size also resizes the mixing buffer.
 */
#include "room/AurnCluster.h"

#include <algorithm>

#include "pan/AurnShuffle.h"
#include "room/AurnBlockChunks.h"

namespace Aurn
{

const float Cluster::MaxDelay = 300.0f;
const float Cluster::InitialLongest = 80.0f;

Cluster::Cluster(unsigned int x, float rate)
    : SignalProcessing(x, x), mixer(std::make_unique<Shuffle>(x)), mixing(x, DefaultBlockSize, true),
      lines(std::make_unique<velomdsp::MultiDelayEconomy>(x, MaxDelay, InitialLongest))
{
    // At least one entry each, so the chunk views hold every channel and are never empty.
    velomdsp::ResizeVector(outView, std::max(x, 1u));
    velomdsp::ResizeVector(inView, std::max(x, 1u));
    Configure(rate, maxBlockSize, true);
    lines->SetInterpolationMode(static_cast<velomdsp::Delay::InterpolationMode>(0));
    lines->SetInterpolationTime(50.0f);
    for (unsigned int i = 0; i < x; ++i)
        lines->SetDelay(i, x > 1 ? 20.0f + static_cast<float>(i) * (InitialLongest - 20.0f) / static_cast<float>(x - 1) : 20.0f, true);
    lines->SwitchToNearestDelayValueWhenPossible(false);
}

Cluster::~Cluster() = default;

float Cluster::GetMaxDelay() const
{
    return numInputs == 0 ? 0.0f : lines->GetLine(0).GetLine().GetMaxDelay();
}

void Cluster::SetDelays(const velomdsp::Vector<float>& ms, bool immediate)
{
    // Extra entries are ignored, and channels without an entry keep their delay.
    const unsigned long count = std::min<unsigned long>(numInputs, ms.size());
    const float maximum = GetMaxDelay();
    for (unsigned int i = 0; i < count; ++i)
        lines->SetDelay(i, ClampDelayToLine(ms[i], maximum, samplerate), immediate);
}

void Cluster::GetDelays(velomdsp::Vector<float>& ms) const
{
    lines->GetDelays(ms);
}

void Cluster::SetInterpolationMode(const velomdsp::Delay::InterpolationMode& mode)
{
    lines->SetInterpolationMode(mode);
}

void Cluster::SetInterpolationTime(float ms)
{
    lines->SetInterpolationTime(ms);
}

void Cluster::SwitchToNearestDelayValueWhenPossible(bool on)
{
    lines->SwitchToNearestDelayValueWhenPossible(on);
}

void Cluster::processChunk(float** out, const float** in, unsigned long n) noexcept
{
    // The mix must be written before the lines read it, and each piece fits the buffer because
    // pieces are cut to its length.
    mixer->Process(mixing.GetChannels(), in, n);
    lines->Process(out, mixing.GetConstChannels(), n);
}

void Cluster::Process(float** out, const float** in, unsigned long n) noexcept
{
    // Worked example: with a 512-frame buffer, n = 1200 runs as pieces of 512, 512 and 176 frames.
    ForEachChunk(out, in, numOutputs, numInputs, n, mixing.GetNumSamples(), outView, inView,
                 [this](float** o, const float** i, unsigned long m) { processChunk(o, i, m); });
}

void Cluster::CollectCacheLines(velomdsp::CacheLines& lines) const
{
    // Not the conversion buffers of the base: a block run from the voice never reads them.
    lines.AddObjectExcept(*this, &halfRateInputs, &singleOutputs + 1);
    mixer->CollectCacheLines(lines);
    lines.AddObject(*this->lines);
    lines.Add(mixing.GetConstChannels(), mixing.GetNumChannels() * sizeof(float*));
    lines.AddVector(outView);
    lines.AddVector(inView);
}

void Cluster::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    lines->SetSamplerate(rate);
    mixer->SetSamplerate(rate);
}

void Cluster::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
    lines->SetMaxBlockSize(blockSize);
    mixer->SetMaxBlockSize(blockSize);
    // A zero block size still gets a one-frame buffer, so the chunk length passed to ForEachChunk
    // is never 0.
    mixing.Resize(numInputs, blockSize == 0 ? 1 : blockSize);
}

void Cluster::Clear()
{
    SignalProcessing::Clear();
    lines->Clear();
    mixer->Clear();
}

velomdsp::String Cluster::GetInputDescription(int index) const
{
    if (index >= 0 && static_cast<unsigned int>(index) < numInputs)
        return velomdsp::String("in tap #") + velomdsp::String(index + 1);
    return "";
}

velomdsp::String Cluster::GetOutputDescription(int index) const
{
    if (index >= 0 && static_cast<unsigned int>(index) < numOutputs)
        return velomdsp::String("out tap #") + velomdsp::String(index + 1);
    // Out-of-range outputs are described as "dumpout", while out-of-range inputs get an empty
    // string.
    return "dumpout";
}

} // namespace Aurn
