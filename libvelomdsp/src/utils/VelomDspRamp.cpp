/*
 * Moves a value in a straight line from where it stands to a target over a number of samples,
 * worked out from a time in milliseconds and the sample rate. SetValue, Start, SetSamplerate and
 * assignment hold the guard while they rewrite the relaxed atomics. Process, AdvanceBlock and
 * MultiRamp::Advance only try the guard; when that fails the ramp stays where it stands, and
 * Process fills its block with the current value. MultiRamp moves many values with one shared
 * sample count and keeps them in vectors whose current values are read across threads through
 * atomic_ref.
 */
#include "utils/VelomDspRamp.h"

#include <cmath>

#include "math/VelomDspArray.h"

namespace velomdsp
{

const float Ramp::DefaultRampDuration = 30.0f;
float Ramp::DefaultSampleRate = 44100.0f;

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

unsigned long roundCount(float x)
{
    // The negated tests also catch NaN, which gives 0, and values too large for the cast are
    // capped instead.
    if (!(x > 0.0f))
        return 0;
    if (!(x < 9.0e18f))
        return 9000000000000000000ul;
    // Rounds to nearest, so 0.441 gives 0 and 1322.6 gives 1323.
    return static_cast<unsigned long>(std::llrint(x));
}

// The counts of a ramp after a change of rate; false when nothing is to be rescaled.
bool rescaleCounts(float oldRate, float newRate, unsigned long& total, unsigned long& remaining)
{
    if (newRate == oldRate || std::isnan(newRate) || std::isnan(oldRate) || !(oldRate > 0.0f))
        return false;
    // The total goes back to milliseconds at the old rate and then forward at the new one: 1323
    // samples at 44100 are 30 ms, which are 1440 samples at 48000.
    const unsigned long newTotal =
        roundCount(newRate * 0.001f * (static_cast<float>(total) * 1000.0f / oldRate));
    if (remaining != 0)
        remaining = roundCount(static_cast<float>(remaining) * 1000.0f / oldRate * 0.001f * newRate);
    else
        remaining = newTotal;
    total = newTotal;
    return true;
}

float loadElement(const float& x)
{
    // With atomic_ref another thread reads a vector element whole while the audio thread writes
    // it, though the element itself is a plain float.
    return std::atomic_ref<float>(const_cast<float&>(x)).load(relaxed);
}

void storeElement(float& x, float v)
{
    std::atomic_ref<float>(x).store(v, relaxed);
}
} // namespace

unsigned long Ramp::CountSamples(float ms, float rate)
{
    if (!(ms > 0.0f))
        return 0;
    // Example: 30 ms at 44100 Hz give 1323 samples.
    return roundCount(ms * 0.001f * rate);
}

Ramp::Ramp()
    : startValue(0.0f), currentValue(0.0f), targetValue(0.0f), increment(0.0f), samplerate(DefaultSampleRate),
      remainingSamples(0), totalSamples(0), timeConstant(DefaultRampDuration)
{
}

// Copies each value with a relaxed load; the guard is not copied but default-built.
Ramp::Ramp(const Ramp& other)
    : startValue(other.startValue.load(relaxed)), currentValue(other.currentValue.load(relaxed)),
      targetValue(other.targetValue.load(relaxed)), increment(other.increment.load(relaxed)),
      samplerate(other.samplerate.load(relaxed)), remainingSamples(other.remainingSamples.load(relaxed)),
      totalSamples(other.totalSamples.load(relaxed)), timeConstant(other.timeConstant.load(relaxed))
{
}

Ramp& Ramp::operator=(const Ramp& other)
{
    if (this == &other)
        return *this;
    // Only this ramp's guard is held; the values of other are read with relaxed loads.
    ScopedRealtimeGuard lock(guard);
    startValue.store(other.startValue.load(relaxed), relaxed);
    currentValue.store(other.currentValue.load(relaxed), relaxed);
    targetValue.store(other.targetValue.load(relaxed), relaxed);
    increment.store(other.increment.load(relaxed), relaxed);
    samplerate.store(other.samplerate.load(relaxed), relaxed);
    remainingSamples.store(other.remainingSamples.load(relaxed), relaxed);
    totalSamples.store(other.totalSamples.load(relaxed), relaxed);
    timeConstant.store(other.timeConstant.load(relaxed), relaxed);
    return *this;
}

Ramp::~Ramp() {}

void Ramp::setImmediately(float value)
{
    startValue.store(value, relaxed);
    currentValue.store(value, relaxed);
    targetValue.store(value, relaxed);
    increment.store(0.0f, relaxed);
    totalSamples.store(0, relaxed);
    remainingSamples.store(0, relaxed);
}

void Ramp::startRamp(float value, unsigned long count)
{
    // A count of 0 (a time below half a sample) would never reach the target: set it at once.
    if (count == 0)
    {
        setImmediately(value);
        return;
    }
    const float current = currentValue.load(relaxed);
    startValue.store(current, relaxed);
    targetValue.store(value, relaxed);
    // Example: from 0 to 1 over 4 samples the increment is 0.25.
    increment.store((value - current) / static_cast<float>(count), relaxed);
    totalSamples.store(count, relaxed);
    remainingSamples.store(count, relaxed);
}

void Ramp::SetValue(float value, bool immediate)
{
    ScopedRealtimeGuard lock(guard);
    const float ms = timeConstant.load(relaxed);
    // With a time constant of 0, every SetValue jumps straight to its value.
    if (immediate || ms == 0.0f)
        setImmediately(value);
    else
        startRamp(value, CountSamples(ms, samplerate.load(relaxed)));
}

void Ramp::Start(float value, float ms)
{
    ScopedRealtimeGuard lock(guard);
    // A negative time is clamped to 0, and the time is kept as the time constant for later
    // SetValue calls.
    if (ms < 0.0f)
        ms = 0.0f;
    timeConstant.store(ms, relaxed);
    if (ms == 0.0f)
        setImmediately(value);
    else
        startRamp(value, CountSamples(ms, samplerate.load(relaxed)));
}

void Ramp::SetTimeConstant(float ms)
{
    // Takes no guard and leaves a running ramp alone; only the next SetValue uses the new time.
    timeConstant.store(ms < 0.0f ? 0.0f : ms, relaxed);
}

void Ramp::SetSamplerate(float rate)
{
    ScopedRealtimeGuard lock(guard);
    const float oldRate = samplerate.load(relaxed);
    samplerate.store(rate, relaxed);
    unsigned long total = totalSamples.load(relaxed);
    const unsigned long oldRemaining = remainingSamples.load(relaxed);
    unsigned long remaining = oldRemaining;
    // When nothing is rescaled, only the new rate is kept.
    if (!rescaleCounts(oldRate, rate, total, remaining))
        return;
    if (remaining != 0)
    {
        const float current = currentValue.load(relaxed);
        // The increment is rebuilt from where the ramp stands now, so the ramp reaches its target
        // within the new remaining count.
        increment.store((targetValue.load(relaxed) - current) / static_cast<float>(remaining), relaxed);
        // A finished ramp that starts again does so from where it stands, not from its old start.
        if (oldRemaining == 0)
            startValue.store(current, relaxed);
    }
    totalSamples.store(total, relaxed);
    remainingSamples.store(remaining, relaxed);
}

void Ramp::Process(float* values, unsigned long n) noexcept
{
    ScopedRealtimeTry entered(guard);
    float c = currentValue.load(relaxed);
    // Another thread holds the guard: the block gets the current value and the ramp does not move.
    if (!entered.Entered())
    {
        Array::Fill(values, c, n);
        return;
    }
    unsigned long remaining = remainingSamples.load(relaxed);
    const unsigned long total = totalSamples.load(relaxed);
    const float start = startValue.load(relaxed);
    const float inc = increment.load(relaxed);
    const float target = targetValue.load(relaxed);
    while (n != 0)
    {
        if (remaining != 0)
        {
            // The value after t samples of the ramp is start + t x (target - start) / total,
            // computed from t itself: a ramp reads the same however its blocks are cut, and
            // its last sample is the target.
            const unsigned long k = remaining < n ? remaining : n;
            // When remaining exceeds total, the fraction done cannot be computed, so the ramp
            // steps from the current value by the increment instead.
            if (total >= remaining)
            {
                // Example: start 0, target 1, total 4 and a block of 3 give 0.25, 0.5 and 0.75;
                // the first sample of the next block is 4 x 0.25 = 1.
                const float slope = (target - start) / static_cast<float>(total);
                const unsigned long done = total - remaining;
                for (unsigned long j = 0; j < k; ++j)
                    values[j] = static_cast<float>(done + j + 1) * slope + start;
            }
            else
                for (unsigned long j = 0; j < k; ++j)
                    values[j] = static_cast<float>(j + 1) * inc + c;
            remaining -= k;
            if (remaining == 0)
                values[k - 1] = target;
            c = values[k - 1];
            values += k;
            n -= k;
        }
        else
        {
            if (c != target)
                c = target;
            Array::Fill(values, c, n);
            n = 0;
        }
    }
    // Only the current value and the remaining count are written back; start, total and target
    // stay, for AdvanceBlock's fraction.
    currentValue.store(c, relaxed);
    remainingSamples.store(remaining, relaxed);
}

void Ramp::AdvanceBlock(unsigned long n, float& gainBefore, float& gainAfter) noexcept
{
    ScopedRealtimeTry entered(guard);
    float c = currentValue.load(relaxed);
    gainBefore = c;
    // When the guard cannot be taken, both gains are the current value and nothing moves.
    gainAfter = c;
    if (!entered.Entered())
        return;
    unsigned long remaining = remainingSamples.load(relaxed);
    const unsigned long total = totalSamples.load(relaxed);
    const float target = targetValue.load(relaxed);
    if (remaining != 0)
    {
        const unsigned long k = remaining < n ? remaining : n;
        // Steps the current value by k increments without writing any samples.
        c = c + static_cast<float>(k) * increment.load(relaxed);
        remaining -= k;
        if (remaining == 0)
            c = target;
        currentValue.store(c, relaxed);
        remainingSamples.store(remaining, relaxed);
    }
    gainAfter = c;
    if (total != 0)
    {
        const float s = startValue.load(relaxed);
        // gainAfter comes from the fraction done: with start 0, target 1 and total 4, 3 of 4
        // samples done give 0.75. With total 0 (a value set at once) it stays the current value.
        gainAfter = s + (target - s) * (1.0f - static_cast<float>(remaining) / static_cast<float>(total));
    }
}

// MultiRamp

MultiRamp::MultiRamp(unsigned int n)
    : samplerate(Ramp::DefaultSampleRate), numRamps(n), totalSamples(0), remainingSamples(0),
      timeConstant(Ramp::DefaultRampDuration)
{
    ResizeVector(startValues, n);
    ResizeVector(currentValues, n);
    ResizeVector(targetValues, n);
    ResizeVector(increments, n);
}

MultiRamp::~MultiRamp() {}

void MultiRamp::SetNumRamps(unsigned int n)
{
    ScopedRealtimeGuard lock(guard);
    // Runs under the guard, so Advance, which gives up when it cannot take the guard, never steps
    // through vectors that are being resized.
    if (n == numRamps)
        return;
    ResizeVector(startValues, n);
    ResizeVector(targetValues, n);
    ResizeVector(currentValues, n);
    ResizeVector(increments, n);
    numRamps = n;
}

void MultiRamp::SetTimeConstant(float ms)
{
    // Takes no guard; only the next SetValues that is not immediate reads it.
    timeConstant = ms < 0.0f ? 0.0f : ms;
}

void MultiRamp::setImmediately(const float* values)
{
    for (unsigned int i = 0; i < numRamps; ++i)
    {
        startValues[i] = values[i];
        targetValues[i] = values[i];
        storeElement(currentValues[i], values[i]);
        increments[i] = 0.0f;
    }
    totalSamples.store(0, relaxed);
    remainingSamples.store(0, relaxed);
}

void MultiRamp::SetValues(const float* values, bool immediate)
{
    if (!immediate)
    {
        // A change that is not immediate is a Start with the stored time constant.
        Start(values, timeConstant);
        return;
    }
    ScopedRealtimeGuard lock(guard);
    setImmediately(values);
}

void MultiRamp::Start(const float* values, float ms)
{
    ScopedRealtimeGuard lock(guard);
    if (ms < 0.0f)
        ms = 0.0f;
    timeConstant = ms;
    const unsigned long count = Ramp::CountSamples(ms, samplerate);
    // A count of 0 (a time below half a sample) would never reach the targets: set them at once.
    if (count == 0)
    {
        setImmediately(values);
        return;
    }
    // One reciprocal serves every ramp; values must hold numRamps entries.
    const float r = 1.0f / static_cast<float>(count);
    for (unsigned int i = 0; i < numRamps; ++i)
    {
        const float current = currentValues[i];
        startValues[i] = current;
        targetValues[i] = values[i];
        increments[i] = (values[i] - current) * r;
    }
    totalSamples.store(count, relaxed);
    remainingSamples.store(count, relaxed);
}

void MultiRamp::SetSamplerate(float rate)
{
    ScopedRealtimeGuard lock(guard);
    const float oldRate = samplerate;
    samplerate = rate;
    unsigned long total = totalSamples.load(relaxed);
    const unsigned long oldRemaining = remainingSamples.load(relaxed);
    unsigned long remaining = oldRemaining;
    if (!rescaleCounts(oldRate, rate, total, remaining))
        return;
    // Rescales as Ramp::SetSamplerate does, applied to each value, with the one shared count.
    if (remaining != 0 && numRamps != 0)
    {
        const float r = 1.0f / static_cast<float>(remaining);
        for (unsigned int i = 0; i < numRamps; ++i)
        {
            increments[i] = (targetValues[i] - currentValues[i]) * r;
            if (oldRemaining == 0)
                startValues[i] = currentValues[i];
        }
    }
    totalSamples.store(total, relaxed);
    remainingSamples.store(remaining, relaxed);
}

void MultiRamp::Advance(unsigned long n) noexcept
{
    ScopedRealtimeTry entered(guard);
    if (!entered.Entered())
        return;
    unsigned long remaining = remainingSamples.load(relaxed);
    if (remaining == 0)
        return;
    const unsigned long k = n < remaining ? n : remaining;
    const float fk = static_cast<float>(k);
    for (unsigned int i = 0; i < numRamps; ++i)
    {
        // The values step by k increments at once; when the ramp finishes they snap to their
        // targets below, so no drift from the float steps remains.
        const float step = k == 1 ? increments[i] : increments[i] * fk;
        storeElement(currentValues[i], currentValues[i] + step);
    }
    remaining -= k;
    if (remaining == 0)
        for (unsigned int i = 0; i < numRamps; ++i)
            storeElement(currentValues[i], targetValues[i]);
    remainingSamples.store(remaining, relaxed);
}

const float* MultiRamp::GetValues(unsigned long n) noexcept
{
    Advance(n);
    // The pointer is into currentValues and shows the values after n samples.
    return currentValues.data();
}

float MultiRamp::GetValue(unsigned int i) const
{
    // A relaxed atomic load, so a control thread can read one value while Advance stores.
    return loadElement(currentValues[i]);
}

} // namespace velomdsp
