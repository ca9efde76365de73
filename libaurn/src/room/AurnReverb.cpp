/*
 * Runs an n-line feedback delay network split between a control side and the audio thread. Setters
 * clamp and store values, and update() derives per-line decay filter settings, air absorption
 * distances and the input gain; both update() and publishDelays write into the Handoff. Process
 * takes these values at the start of a block and fixes the sub-block length L and the feedback
 * offset F. In each sub-block it reads, filters and outputs every line, adds the scaled input,
 * mixes through the shuffle and writes the feedback F samples ahead. Clear only raises a flag:
 * clearNow resets the filters at once and leaves the rings to zeroStaleRead.
 */
#include "room/AurnReverb.h"

#include <algorithm>
#include <cmath>

#include "pan/AurnShuffle.h"
#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

const float Reverb::MaxLineDelay = 1500.0f;
const float Reverb::HeldLineDelay = 300.0f;
const float Reverb::InitialShortest = 52.91f;
const unsigned int Reverb::MaxSubBlock = 64;

namespace
{
// Turns a line's delay into the distance sound crosses in it: 0.05 s gives 17.16 m.
constexpr float SpeedOfSound = 343.2f; // m/s
constexpr float GainRampMs = 30.0f;
constexpr float LargestJumpDb = 10.0f;
constexpr float LongestPass = 1.5000001f; // s
/// Samples an interpolated read takes on either side of its position.
constexpr unsigned long ReadMargin = 4;

velomdsp::Delay::InterpolationMode asMode(int m)
{
    return static_cast<velomdsp::Delay::InterpolationMode>(m);
}
} // namespace

std::unique_ptr<Reverb> Reverb::Create(unsigned int n, float rate)
{
    if (n < 2 || n > 64 || !(rate > 0.0f))
        return nullptr;
    return std::make_unique<Reverb>(n, rate);
}

Reverb::Reverb(unsigned int n, float rate)
    : SignalProcessing(n, n), numLines(n),
      parameters{DefaultParameters::DefaultDecayTime,
                 DefaultParameters::DefaultRelativeDecayLow,
                 DefaultParameters::DefaultRelativeDecayMedium,
                 DefaultParameters::DefaultRelativeDecayHigh,
                 DefaultParameters::DefaultReverbCrossoverFrequencyLow,
                 DefaultParameters::DefaultReverbCrossoverFrequencyHigh},
      infinite(DefaultParameters::DefaultReverbInfinite), shortestDelay(InitialShortest),
      generator(n, 20.0f, 40.0f, Delgen::DefaultDistribution), airAbsorptionOn(DefaultParameters::DefaultReverbAirAbsorption),
      mixer(std::make_unique<Shuffle>(n)), lineOutputs(n, MaxSubBlock, true), feedback(n, MaxSubBlock, true)
{
    // Set before SetDelays, because its lower bound and its sample conversion read the rate.
    SignalProcessing::SetSamplerate(rate);
    velomdsp::ResizeVector(delaysMs, n);
    velomdsp::ResizeVector(decaySettings, n);
    velomdsp::ResizeVector(delaySamples, n);
    velomdsp::ResizeVector(readStates, n);
    velomdsp::ResizeVector(zeros, MaxSubBlock + 2 * ReadMargin + 1);
    std::fill(zeros.begin(), zeros.end(), 0.0f);
    // Sized while no audio thread runs, so neither Write nor Take allocates.
    velomdsp::ResizeVector(pending.Unguarded().delaySamples, n);
    velomdsp::ResizeVector(pending.Unguarded().decay, n);
    mixer->SetMaxBlockSize(MaxSubBlock);

    for (unsigned int i = 0; i < n; ++i)
    {
        decayFilters.push_back(std::make_unique<velomdsp::HLShelf>());
        airAbsorption.push_back(std::make_unique<AirAbsorption>(2));
    }
    inputGain.SetSamplerate(rate);
    inputGain.SetValue(1.0f, true);
    for (unsigned int i = 0; i < n; ++i)
        lines.push_back(
            std::make_unique<velomdsp::Delay>(MaxLineDelay, velomdsp::Delay::DefaultInterpolationMode, HeldLineDelay));

    // Initial delays: spread so that start + distribution x (end - start) = 800 / n ms.
    const float distribution = n <= 8 ? DefaultParameters::DefaultReverbDistr : 0.3f;
    // For n = 16 (distribution 0.3): end = (50 - 52.91) / 0.3 + 52.91 = 43.21, which is below
    // start, so the range becomes 43.21 .. 52.91.
    float start = shortestDelay;
    float end = (800.0f / static_cast<float>(n) - start) / distribution + start;
    if (end < start)
        std::swap(start, end);
    generator.SetParameters(std::max(start, 1.0f), end, distribution);
    generator.recalc();
    SetDelays(generator.GetDelays());

    Configure(rate, maxBlockSize, true);
    SetInterpolationMode(asMode(0));
    SetInterpolationTime(30.0f);
    SwitchToNearestDelayValueWhenPossible(false);
}

Reverb::~Reverb() = default;

float Reverb::GetMaxDelay() const
{
    return lines[0]->GetMaxDelay();
}

// Control side

void Reverb::publishDelays()
{
    const float rate = samplerate;
    const float shortest = shortestDelay;
    pending.Write([&](Pending& p) {
        for (unsigned int i = 0; i < numLines; ++i)
            p.delaySamples[i] = delaysMs[i] * 0.001f * rate;
        p.shortestSamples = shortest * 0.001f * rate;
        p.delaysChanged = true;
    });
}

void Reverb::SetDelays(const velomdsp::Vector<float>& ms)
{
    // 64 samples in ms, which is 1.33 ms at 48000 Hz.
    const float lowest = 64000.0f / samplerate;
    const unsigned long count = std::min<unsigned long>(numLines, ms.size());
    for (unsigned int i = 0; i < count; ++i)
    {
        // A NaN ms gives lowest, since std::max keeps its first argument when the comparison
        // fails.
        const float d = std::min(std::max(lowest, ms[i]), MaxLineDelay);
        // shortestDelay only ever falls here; lengthening the shortest line does not raise it.
        if (d < shortestDelay)
            shortestDelay = d;
        delaysMs[i] = d;
        // Made room for before the audio side can read at it (the new delays reach it later).
        lines[i]->HoldDelay(d);
    }
    publishDelays();
    // update follows because the decay losses and air distances depend on the new delays.
    update(false);
}

void Reverb::GetDelays(velomdsp::Vector<float>& ms) const
{
    ms = delaysMs;
}

void Reverb::setParameter(float& field, float value, bool positive)
{
    // Non-finite values, and for positive fields zero or less, leave the field and the settings
    // unchanged.
    if (!std::isfinite(value) || (positive && !(value > 0.0f)))
        return;
    field = value;
    update(false);
}

void Reverb::SetDecayTime(float seconds)
{
    setParameter(parameters.decayTime, seconds, true);
}

void Reverb::SetRelativeDecayLow(float r)
{
    setParameter(parameters.relativeDecayLow, r, true);
}

void Reverb::SetRelativeDecayMedium(float r)
{
    setParameter(parameters.relativeDecayMedium, r, true);
}

void Reverb::SetRelativeDecayHigh(float r)
{
    setParameter(parameters.relativeDecayHigh, r, true);
}

void Reverb::SetCrossoverFrequencyLow(float hz)
{
    setParameter(parameters.crossoverFrequencyLow, hz, true);
}

void Reverb::SetCrossoverFrequencyHigh(float hz)
{
    setParameter(parameters.crossoverFrequencyHigh, hz, true);
}

void Reverb::SetInfinite(bool on)
{
    infinite = on;
    update(false);
}

void Reverb::SetAirAbsorptionRolloffFrequency(float hz)
{
    for (auto& a : airAbsorption)
        a->SetRolloffFrequency(hz);
}

void Reverb::SetInterpolationMode(const velomdsp::Delay::InterpolationMode& mode)
{
    configuredMode.store(mode, std::memory_order_relaxed);
    for (auto& line : lines)
        line->SetInterpolationMode(mode);
}

void Reverb::SetInterpolationTime(float ms)
{
    interpolationTime.store(ms, std::memory_order_relaxed);
    for (auto& line : lines)
        line->SetInterpolationTime(ms);
}

void Reverb::SwitchToNearestDelayValueWhenPossible(bool on)
{
    nearestWhenPossible.store(on, std::memory_order_relaxed);
}

void Reverb::update(bool immediate)
{
    const float T = parameters.decayTime;
    // Loss in dB per second: T = 2 s gives -30, while infinite uses a loss near zero.
    const float k = infinite ? -6e-7f : -60.0f / T;
    float S = 0.0f;
    for (unsigned int i = 0; i < numLines; ++i)
    {
        // Pass time in s, capped: a 50 ms line gives 0.05.
        const float t = std::clamp(delaysMs[i] / 1000.0f, 0.0f, LongestPass);
        const float a = k * t;
        velomdsp::HLShelf::Parameters& p = decaySettings[i];
        p.gain = 0.0f;
        // Band losses per pass: with T = 2 s and a 50 ms line, a = -1.5 dB, and a relative low
        // decay of 2 gives -0.75 dB.
        p.low = a / parameters.relativeDecayLow;
        p.mid = a / parameters.relativeDecayMedium;
        p.high = a / parameters.relativeDecayHigh;
        p.lowFreq = parameters.crossoverFrequencyLow;
        p.highFreq = parameters.crossoverFrequencyHigh;
        airAbsorption[i]->SetDistance(SpeedOfSound * t);
        // Power left after one pass, 60 dB down at T: t = 0.05 and T = 2 give 10^-0.15 = 0.708. T
        // is used here even when infinite is on.
        S += std::pow(10.0f, -6.0f * t / T);
    }
    energyAfterOnePass = S;
    // Input gain g = sqrt(n / S - 1): two lines at 0.708 give S = 1.416 and g = 0.642.
    const float g = std::sqrt(static_cast<float>(numLines) / S - 1.0f);
    inputGainTarget = g;
    const float v = inputGain.GetValue();
    // Going from 1 to 0.642 is 3.85 dB, so the gain ramps over 30 ms.
    const bool jump = !(v > 0.0f) || !(g > 0.0f) ||
                      std::fabs(20.0f * std::log10(v) - 20.0f * std::log10(g)) > LargestJumpDb;
    pending.Write([&](Pending& p) {
        std::copy(decaySettings.begin(), decaySettings.end(), p.decay.begin());
        p.decayChanged = true;
        p.gain = g;
        p.gainMs = jump || immediate ? 0.0f : GainRampMs;
        // Kept set until taken, so a later ramping update cannot cancel the clear of a pending
        // jump.
        p.clearTail = p.clearTail || jump;
        p.gainChanged = true;
    });
}

void Reverb::Clear()
{
    SignalProcessing::Clear();
    // Only flagged, and the audio thread clears at its next block; the release pairs with the
    // acquire exchange in takePending.
    clearRequested.store(true, std::memory_order_release);
}

void Reverb::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    for (unsigned int i = 0; i < numLines; ++i)
    {
        lines[i]->SetSamplerate(rate);
        decayFilters[i]->SetSamplerate(rate);
        airAbsorption[i]->SetSamplerate(rate);
    }
    inputGain.SetSamplerate(rate);
    // After a rate change the tail is cleared, the gain is set back to 1 and the delays are
    // republished in samples of the new rate.
    Clear();
    inputGain.SetValue(1.0f, true);
    mixer->SetSamplerate(rate);
    publishDelays();
    update(false);
}

void Reverb::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
    for (auto& line : lines)
        line->SetMaxBlockSize(blockSize);
    mixer->SetMaxBlockSize(MaxSubBlock);
}

// Audio side

void Reverb::clearNow() noexcept
{
    // Filters, read states and buffers are reset at once; only the rings are zeroed later.
    for (unsigned int i = 0; i < numLines; ++i)
    {
        airAbsorption[i]->Clear();
        decayFilters[i]->Clear();
        readStates[i] = 0.0f;
    }
    lineOutputs.Zero();
    feedback.Zero();
    // The rings are emptied read by read (zeroStaleRead).
    clearing = true;
    sinceClear = 0;
    // The first feedback after the clear lands F samples ahead, and the samples from there on are
    // fresh.
    clearOffset = feedbackOffset;
}

void Reverb::zeroStaleRead(unsigned int i, float d, unsigned long m) noexcept
{
    // Relative to the write position, the samples written since the clear lie at
    // clearOffset - sinceClear and later (the feedback is written ahead of the position); the
    // read covers -(d + margin) .. -(d - m) + margin.
    const long oldest = -static_cast<long>(std::ceil(std::max(d, 0.0f))) - static_cast<long>(ReadMargin);
    const long fresh = static_cast<long>(clearOffset) - static_cast<long>(sinceClear);
    long end = oldest + static_cast<long>(m + 2 * ReadMargin) + 1;
    if (end > fresh)
        end = fresh;
    if (end > oldest)
        lines[i]->TapIn(zeros.data(), static_cast<unsigned long>(end - oldest), static_cast<int>(oldest));
}

void Reverb::takePending() noexcept
{
    // If the control side holds the guard, this block keeps the previous state.
    pending.Take([this](Pending& p) {
        if (p.delaysChanged)
        {
            std::copy(p.delaySamples.begin(), p.delaySamples.end(), delaySamples.begin());
            shortestSamples = p.shortestSamples;
            p.delaysChanged = false;
        }
        if (p.decayChanged)
        {
            for (unsigned int i = 0; i < numLines; ++i)
            {
                const velomdsp::HLShelf::Parameters& d = p.decay[i];
                decayFilters[i]->SetParameters(d.gain, d.low, d.mid, d.high, d.lowFreq, d.highFreq);
            }
            p.decayChanged = false;
        }
        if (p.gainChanged)
        {
            // The clear comes before the new gain starts, so the jumped gain meets an empty tail.
            if (p.clearTail)
                clearNow();
            inputGain.Start(p.gain, p.gainMs);
            p.gainChanged = false;
            p.clearTail = false;
        }
    });
    if (clearRequested.load(std::memory_order_relaxed) && clearRequested.exchange(false, std::memory_order_acquire))
        clearNow();
}

void Reverb::Process(float** out, const float** in, unsigned long n) noexcept
{
    takePending();

    // Sub-block length and feedback offset, once per block.
    const float shortest = std::trunc(shortestSamples);
    // L = min(64, shortest delay in samples), at least 1: 52.91 ms at 48000 Hz is 2539 samples, so
    // L = 64.
    unsigned int L = shortest < static_cast<float>(MaxSubBlock) ? static_cast<unsigned int>(shortest) : MaxSubBlock;
    if (L == 0)
        L = 1;
    // F never exceeds the host's largest block: with a largest block of 32, F = 32 and L drops to
    // 32 below.
    const unsigned int F = std::min(L, std::max(maxBlockSize, 1u));
    if (F != feedbackOffset)
    {
        // Positions the old offset never reached and the new one skips would replay old audio.
        if (F > feedbackOffset)
            for (auto& line : lines)
                line->TapIn(zeros.data(), F - feedbackOffset, static_cast<int>(feedbackOffset));
        feedbackOffset = F;
    }
    // Keeping m at or below F keeps the feedback write offset F - m at 0 or above.
    if (L > F)
        L = F;
    // A shorter offset writes the first feedback after a clear nearer: it is fresh from there.
    if (clearing && F < clearOffset)
        clearOffset = F;

    // Nearest-when-possible overrides the configured mode with mode 0 for the whole block.
    const velomdsp::Delay::InterpolationMode mode =
        nearestWhenPossible.load(std::memory_order_relaxed) ? asMode(0) : asMode(configuredMode.load(std::memory_order_relaxed));
    const bool air = airAbsorptionOn.load(std::memory_order_relaxed);
    const bool compensation = compensate.load(std::memory_order_relaxed);

    for (unsigned long offset = 0; offset < n;)
    {
        const unsigned long m = std::min<unsigned long>(L, n - offset);
        float d = 0.0f;
        float after = 0.0f;
        inputGain.AdvanceBlock(m, d, after);
        // Undoes the input gain on the outputs: d = 0.642 scales them by 1.558, and a gain of 0 or
        // below leaves them unscaled.
        const float outputScale = compensation && d > 0.0f ? 1.0f / d : 1.0f;
        for (unsigned int i = 0; i < numLines; ++i)
        {
            float* y = lineOutputs[i];
            velomdsp::Delay& line = *lines[i];
            if (clearing)
                zeroStaleRead(i, delaySamples[i] - static_cast<float>(F), m);
            // Read D - F behind because the feedback is written F ahead, so the loop is D: D =
            // 2400 and F = 64 read 2336 behind.
            line.TapOut(y, m, delaySamples[i] - static_cast<float>(F), mode, readStates[i]);
            line.AdvanceWritePosition(m);
            decayFilters[i]->Process(y, y, m);
            if (air)
                airAbsorption[i]->Process(y, y, m);
            const float* x = in[i] + offset;
            float* o = out[i] + offset;
            float* f = feedback[i];
            for (unsigned long k = 0; k < m; ++k)
            {
                const float s = y[k];
                // The feedback is the line output plus the input times the gain, taken before
                // mixing; the output gets the line output alone.
                f[k] = x[k] * d + s;
                o[k] = s * outputScale;
            }
        }
        mixer->Process(feedback.GetChannels(), feedback.GetConstChannels(), m);
        for (unsigned int i = 0; i < numLines; ++i)
            lines[i]->TapIn(feedback[i], m, static_cast<int>(F - m));
        if (clearing)
        {
            // Once the lines have been written over a whole ring, nothing from before is left.
            sinceClear += m;
            if (sinceClear >= static_cast<unsigned long>(lines[0]->GetMask()) + 1)
                clearing = false;
        }
        offset += m;
    }
}

} // namespace Aurn
