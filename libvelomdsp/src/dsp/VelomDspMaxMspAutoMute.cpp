/*
 * Counts per input how many frames it has carried only zeros and marks it inactive once that count
 * reaches a limit derived from the threshold in seconds and the sample rate. Connection and
 * activity flags are shorts accessed through atomic_ref, so Process on the audio thread and
 * readers elsewhere use them without locks. silentFrames is written only by Process, SetNumInputs
 * and SetSamplerate. SetThreshold and SetSamplerate recompute the frame limit that Process
 * compares against.
 */
#include "dsp/VelomDspMaxMspAutoMute.h"

#include <cmath>
#include <ostream>

namespace velomdsp
{

const float MaxMspAutoMute::MaxThreshold = 500.0f;
const float MaxMspAutoMute::DefaultThreshold = 20.0f;

namespace
{
// Truncates seconds times rate to whole frames; zero, negative and not-a-number products give 0.
// Example: 1.5 s at 44100 Hz gives 66150.
std::uint64_t framesFor(float seconds, float rate)
{
    const float frames = seconds * rate;
    if (!(frames > 0.0f))
        return 0;
    return static_cast<std::uint64_t>(frames);
}

// True when some sample is above or below 0: not-a-number samples count as zeros.
bool carriesSignal(const float* x, unsigned long n)
{
    for (unsigned long i = 0; i < n; ++i)
        if (x[i] > 0.0f || x[i] < 0.0f)
            return true;
    return false;
}
} // namespace

MaxMspAutoMute::MaxMspAutoMute(unsigned int numInputs, unsigned int numOutputs)
    : samplerate(44100.0f), enabled(false), threshold(DefaultThreshold),
      thresholdFrames(framesFor(DefaultThreshold, 44100.0f))
{
    SetNumInputsAndOutputs(numInputs, numOutputs);
}

void MaxMspAutoMute::SetNumInputs(unsigned int n)
{
    // An unchanged count keeps all flags and counters; a new count resets every input.
    if (n == inletsConnected.size())
        return;
    ResizeVector(inletsConnected, n);
    ResizeVector(inletsActive, n);
    ResizeVector(silentFrames, n);
    for (unsigned int i = 0; i < n; ++i)
    {
        store(inletsConnected[i], 1);
        store(inletsActive[i], 1);
        silentFrames[i] = 0;
    }
}

void MaxMspAutoMute::SetNumOutputs(unsigned int n)
{
    if (n == outletsConnected.size())
        return;
    ResizeVector(outletsConnected, n);
    for (unsigned int i = 0; i < n; ++i)
        store(outletsConnected[i], 1);
}

void MaxMspAutoMute::SetNumInputsAndOutputs(unsigned int numInputs, unsigned int numOutputs)
{
    SetNumInputs(numInputs);
    SetNumOutputs(numOutputs);
}

void MaxMspAutoMute::SetInletsAndOutletsStatus(const short* counts)
{
    // counts must hold GetNumInputs() + GetNumOutputs() entries.
    const unsigned int nIn = GetNumInputs();
    for (unsigned int i = 0; i < nIn; ++i)
        store(inletsConnected[i], counts[i]);
    for (unsigned int i = 0; i < GetNumOutputs(); ++i)
        store(outletsConnected[i], counts[nIn + i]);
}

void MaxMspAutoMute::SetSamplerate(float rate)
{
    // An unchanged or not-a-number rate keeps the counters. A new rate restarts every silent count
    // and marks every input active until the next Process.
    if (rate == samplerate || std::isnan(rate) || std::isnan(samplerate))
        return;
    samplerate = rate;
    thresholdFrames.store(framesFor(rate, threshold.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    for (unsigned int i = 0; i < GetNumInputs(); ++i)
    {
        silentFrames[i] = 0;
        store(inletsActive[i], 1);
    }
}

void MaxMspAutoMute::SetThreshold(float seconds)
{
    if (seconds > 0.0f)
    {
        // Example: 0.2 s becomes 1 s and 600 s becomes 500 s. The release store below pairs with
        // the acquire in Process, so an audio thread that sees detection on also sees the new
        // frame count.
        if (seconds < 1.0f)
            seconds = 1.0f;
        if (seconds > MaxThreshold)
            seconds = MaxThreshold;
        threshold.store(seconds, std::memory_order_relaxed);
        thresholdFrames.store(framesFor(seconds, samplerate), std::memory_order_relaxed);
        enabled.store(true, std::memory_order_release);
    }
    else
        enabled.store(false, std::memory_order_release);
}

void MaxMspAutoMute::EnableAutoMute(bool on)
{
    enabled.store(on, std::memory_order_release);
}

void MaxMspAutoMute::Process(const float** in, unsigned long n)
{
    const unsigned int nIn = GetNumInputs();
    // With detection off, activity just mirrors the connection, and silent counts are left as they
    // are.
    if (!enabled.load(std::memory_order_acquire))
    {
        for (unsigned int j = 0; j < nIn; ++j)
            store(inletsActive[j], load(inletsConnected[j]));
        return;
    }
    const std::uint64_t limit = thresholdFrames.load(std::memory_order_relaxed);
    for (unsigned int j = 0; j < nIn; ++j)
    {
        if (!IsInletConnected(j))
        {
            store(inletsActive[j], 0);
            continue;
        }
        // With 64-frame blocks and the default 882000-frame limit, 13782 fully silent blocks in a
        // row are needed; after 13781 the count is 881984.
        if (carriesSignal(in[j], n))
        {
            silentFrames[j] = 0;
            store(inletsActive[j], 1);
        }
        else
            silentFrames[j] += n;
        if (silentFrames[j] >= limit)
        {
            // Clamping stops the count from growing without bound during long silence; a single
            // block with signal resets it.
            silentFrames[j] = limit;
            store(inletsActive[j], 0);
        }
    }
}

bool MaxMspAutoMute::AreAllInletsConnected() const
{
    for (unsigned int i = 0; i < GetNumInputs(); ++i)
        if (!IsInletConnected(i))
            return false;
    return true;
}

bool MaxMspAutoMute::AreAllInletsAndOutletConnected() const
{
    if (!AreAllInletsConnected())
        return false;
    for (unsigned int i = 0; i < GetNumOutputs(); ++i)
        if (!IsOutletConnected(i))
            return false;
    return true;
}

bool MaxMspAutoMute::AtLeastOneInletActive() const
{
    for (unsigned int i = 0; i < GetNumInputs(); ++i)
        if (IsInletConnected(i) && IsInletActive(i))
            return true;
    return false;
}

bool MaxMspAutoMute::AtLeastOneOutletConnected() const
{
    for (unsigned int i = 0; i < GetNumOutputs(); ++i)
        if (IsOutletConnected(i))
            return true;
    return false;
}

unsigned int MaxMspAutoMute::GetNumInletsConnected() const
{
    unsigned int count = 0;
    for (unsigned int i = 0; i < GetNumInputs(); ++i)
        if (IsInletConnected(i))
            ++count;
    return count;
}

unsigned int MaxMspAutoMute::GetNumOutletsConnected() const
{
    unsigned int count = 0;
    for (unsigned int i = 0; i < GetNumOutputs(); ++i)
        if (IsOutletConnected(i))
            ++count;
    return count;
}

void MaxMspAutoMute::PrintDspStatus(std::ostream& stream) const
{
    const unsigned int nIn = GetNumInputs();
    stream << "numinputs connected  : " << GetNumInletsConnected() << " / " << nIn << std::endl;
    if (IsEnabled())
    {
        unsigned int active = 0;
        unsigned long shortest = 0;
        for (unsigned int i = 0; i < nIn; ++i)
        {
            if (IsInletActive(i))
                ++active;
            // This is the smallest silent count over all inputs, connected or not; with no inputs
            // it stays 0.
            if (i == 0 || silentFrames[i] < shortest)
                shortest = silentFrames[i];
        }
        stream << "numinputs active     : " << active << " / " << nIn << std::endl;
        stream << "auto-mute threshold  : " << GetThreshold() << " sec" << std::endl;
        // Frames become milliseconds: 22050 frames at 44100 Hz prints 500.
        const float period = static_cast<float>(static_cast<double>(shortest) * 1000.0 / samplerate);
        stream << "inactivity period   >= " << period << " msec" << std::endl;
    }
    else
        stream << "auto-mute is disabled" << std::endl;
    stream << "numoutputs connected : " << GetNumOutletsConnected() << " / " << GetNumOutputs() << std::endl;
}

} // namespace velomdsp
