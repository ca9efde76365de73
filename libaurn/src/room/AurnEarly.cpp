/*
 * Runs the early reflections as one multi-tap line per input, each tap feeding one output; tap()
 * maps an output to its head, directly in mono and alternately left and right in stereo. The
 * constructor sizes the lines and views, then gives the taps delays from a Delgen set to the
 * default early start, end and distribution. Process zeroes every output when there is no input.
 * Otherwise it hands processChunk pieces no longer than maxBlockSize through outView and inView,
 * and processChunk points each tap line at its outputs.
 */
#include "room/AurnEarly.h"

#include <algorithm>

#include "room/AurnBlockChunks.h"
#include "room/AurnDelgen.h"
#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

const velomdsp::Delay::InterpolationMode Early::DefaultInterpolationMode =
    static_cast<velomdsp::Delay::InterpolationMode>(0);
const float Early::MaxDelay = 110.0f;

Early::Early(unsigned int numDelays, unsigned int numInputs, float rate)
    : SignalProcessing(numInputs, numDelays), stereo(numInputs == 2)
{
    // Stereo halves the taps per line, and with an odd count the last output gets no tap.
    const unsigned int taps = stereo ? numDelays / 2 : numDelays;
    left = std::make_unique<velomdsp::MultiTapOutEconomy>(taps, MaxDelay, MaxDelay);
    if (stereo)
        right = std::make_unique<velomdsp::MultiTapOutEconomy>(taps, MaxDelay, MaxDelay);
    // At least one entry, so the view exists even with no inputs.
    velomdsp::ResizeVector(inView, std::max(numInputs, 1u));
    SetNumDelays(numDelays);
    SetSamplerate(rate);
    SetMaxBlockSize(maxBlockSize);

    // SetParameters replaces the 20 to 40 ms the generator is made with, and recalc must follow it
    // before the delays are read.
    Delgen generator(numDelays, 20.0f, 40.0f, Delgen::DefaultDistribution);
    generator.SetParameters(DefaultParameters::DefaultEarlyStart, DefaultParameters::DefaultEarlyEnd,
                            DefaultParameters::DefaultEarlyDistr);
    generator.recalc();
    SetInterpolationMode(DefaultInterpolationMode);
    // Immediate, so the taps start at their delays without gliding.
    SetDelays(generator.GetDelays(), true);
    SwitchToNearestDelayValueWhenPossible(false);
}

velomdsp::TapOutEconomy& Early::tap(unsigned int output) const
{
    if (!stereo)
        return left->GetHead(output);
    // Output 4 is left head 2, and output 5 is right head 2.
    return output % 2 == 0 ? left->GetHead(output / 2) : right->GetHead(output / 2);
}

void Early::SetNumDelays(unsigned int k)
{
    // Taken before SetNumOutputs, so only outputs added by this call get starting delays below.
    const unsigned int old = numOutputs;
    if (stereo)
    {
        left->SetNumDelays(k / 2);
        right->SetNumDelays(k / 2);
        velomdsp::ResizeVector(leftOutputs, k / 2);
        velomdsp::ResizeVector(rightOutputs, k / 2);
    }
    else
        left->SetNumDelays(k);
    SetNumOutputs(k);
    velomdsp::ResizeVector(outView, std::max(k, 1u));
    // Outputs that have a tap: k = 7 in stereo gives 6.
    const unsigned int mapped = stereo ? k / 2 * 2 : k;
    for (unsigned int i = old; i < mapped; ++i)
        tap(i).SetDelay(20.0f + static_cast<float>(i) * 20.0f / static_cast<float>(k - 1), false);
}

float Early::GetMaxDelay() const
{
    return left->GetLine().GetMaxDelay();
}

void Early::SetDelays(const velomdsp::Vector<float>& ms, bool immediate)
{
    const unsigned int mapped = stereo ? numOutputs / 2 * 2 : numOutputs;
    // A shorter ms leaves the remaining taps at their delays, and extra values are ignored.
    const unsigned long count = std::min<unsigned long>(mapped, ms.size());
    const float maximum = GetMaxDelay();
    for (unsigned int i = 0; i < count; ++i)
        tap(i).SetDelay(ClampDelayToLine(ms[i], maximum, samplerate), immediate);
}

void Early::GetDelays(velomdsp::Vector<float>& ms) const
{
    const unsigned int mapped = stereo ? numOutputs / 2 * 2 : numOutputs;
    velomdsp::ResizeVector(ms, mapped);
    for (unsigned int i = 0; i < mapped; ++i)
        ms[i] = tap(i).GetDelay();
}

float Early::GetLength() const
{
    velomdsp::Vector<float> ms;
    GetDelays(ms);
    if (ms.empty())
        return 0.0f;
    // Delays of 20, 35 and 28 give 15.
    const auto [lo, hi] = std::minmax_element(ms.begin(), ms.end());
    return *hi - *lo;
}

void Early::SetInterpolationMode(const velomdsp::Delay::InterpolationMode& mode)
{
    left->SetInterpolationMode(mode);
    if (right)
        right->SetInterpolationMode(mode);
}

void Early::SetInterpolationTime(float ms)
{
    left->SetInterpolationTime(ms);
    if (right)
        right->SetInterpolationTime(ms);
}

void Early::SwitchToNearestDelayValueWhenPossible(bool on)
{
    left->SwitchToNearestDelayValueWhenPossible(on);
    if (right)
        right->SwitchToNearestDelayValueWhenPossible(on);
}

void Early::processChunk(float** out, const float** in, unsigned long n) noexcept
{
    if (!stereo)
    {
        left->Process(out, in[0], n);
        return;
    }
    const unsigned int half = numOutputs / 2;
    // Interleaved outputs: out[2k] is left head k, and out[2k+1] is right head k.
    for (unsigned int k = 0; k < half; ++k)
    {
        leftOutputs[k] = out[2 * k];
        rightOutputs[k] = out[2 * k + 1];
    }
    left->Process(leftOutputs.data(), in[0], n);
    right->Process(rightOutputs.data(), in[1], n);
    // The odd last output has no tap and is silenced.
    if (numOutputs % 2 != 0)
        std::fill(out[numOutputs - 1], out[numOutputs - 1] + n, 0.0f);
}

void Early::AddCacheHints(velomdsp::CacheHints& hints, unsigned long n) const noexcept
{
    // No input is processed then, so no ring region is touched.
    if (numInputs == 0)
        return;
    left->AddCacheHints(hints, n);
    if (right)
        right->AddCacheHints(hints, n);
}

void Early::Process(float** out, const float** in, unsigned long n) noexcept
{
    // With no inputs the lines are neither written nor advanced; only the outputs are cleared.
    if (numInputs == 0)
    {
        for (unsigned int i = 0; i < numOutputs; ++i)
            std::fill(out[i], out[i] + n, 0.0f);
        return;
    }
    ForEachChunk(out, in, numOutputs, numInputs, n, maxBlockSize, outView, inView,
                 [this](float** o, const float** i, unsigned long m) { processChunk(o, i, m); });
}

void Early::CollectCacheLines(velomdsp::CacheLines& lines) const
{
    // Not the conversion buffers of the base: a block run from the voice never reads them.
    lines.AddObjectExcept(*this, &halfRateInputs, &singleOutputs + 1);
    lines.AddObject(*left);
    if (right)
        lines.AddObject(*right);
    lines.AddVector(outView);
    lines.AddVector(inView);
    lines.AddVector(leftOutputs);
    lines.AddVector(rightOutputs);
}

void Early::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    left->SetSamplerate(rate);
    if (right)
        right->SetSamplerate(rate);
}

void Early::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
    left->SetMaxBlockSize(blockSize);
    if (right)
        right->SetMaxBlockSize(blockSize);
}

void Early::Clear()
{
    SignalProcessing::Clear();
    left->Clear();
    if (right)
        right->Clear();
}

velomdsp::String Early::GetInputDescription(int index) const
{
    // Any index other than the inputs the stage has gets an empty string.
    if (!stereo && numInputs == 1 && index == 0)
        return velomdsp::String("input #") + velomdsp::String(1);
    if (stereo && index == 0)
        return velomdsp::String("input (left) #") + velomdsp::String(1);
    if (stereo && index == 1)
        return velomdsp::String("input (right) #") + velomdsp::String(2);
    return "";
}

velomdsp::String Early::GetOutputDescription(int index) const
{
    // Indexes outside the outputs are named dumpout.
    if (index >= 0 && static_cast<unsigned int>(index) < numOutputs)
        return velomdsp::String("tap #") + velomdsp::String(index + 1);
    return "dumpout";
}

} // namespace Aurn
