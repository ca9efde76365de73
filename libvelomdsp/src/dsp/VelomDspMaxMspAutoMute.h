#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>

#include "math/VelomDspVector.h"

namespace velomdsp
{

/// What the host knows about a block's patch cords (cords per inlet and per outlet) and what the
/// block has seen on its inputs: an input that has carried only zeros (not-a-number samples
/// count as zeros) for the threshold time is inactive while silence detection is on. With
/// detection off, an input is active exactly when its inlet is connected.
///
/// Threads: the connection counts are set on the host's main thread while the audio chain is
/// stopped or rebuilt; the threshold and the on/off switch may change from any control thread
/// while Process runs on the audio thread (the frame count is published before the switch).
class MaxMspAutoMute
{
public:
    static const float MaxThreshold;     // 500 s
    static const float DefaultThreshold; // 20 s

    MaxMspAutoMute(unsigned int numInputs, unsigned int numOutputs);

    /// A new count gives every input a connected inlet, activity and a silent count of 0.
    void SetNumInputs(unsigned int n);
    /// A new count marks every outlet connected.
    void SetNumOutputs(unsigned int n);
    void SetNumInputsAndOutputs(unsigned int numInputs, unsigned int numOutputs);
    /// Inlet counts first, then outlet counts (the host's dsp layout).
    void SetInletsAndOutletsStatus(const short* counts);
    void SetSamplerate(float samplerate);
    /// Above 0: detection on, threshold clamped to 1..500 s; otherwise detection off.
    void SetThreshold(float seconds);
    void EnableAutoMute(bool on);
    /// The silence detection of one block; allocates nothing.
    void Process(const float** in, unsigned long n);

    bool IsChannelConnected(unsigned int i) const { return IsInletConnected(i) && IsOutletConnected(i); }
    bool AreAllInletsConnected() const;
    bool AreAllInletsAndOutletConnected() const;
    bool AtLeastOneInletActive() const;
    bool AtLeastOneOutletConnected() const;
    unsigned int GetNumInletsConnected() const;
    unsigned int GetNumOutletsConnected() const;

    bool IsInletConnected(unsigned int i) const { return load(inletsConnected[i]) > 0; }
    bool IsOutletConnected(unsigned int i) const { return load(outletsConnected[i]) > 0; }
    bool IsInletActive(unsigned int i) const { return load(inletsActive[i]) > 0; }
    short GetInletActivity(unsigned int i) const { return load(inletsActive[i]); }
    unsigned long GetSilentFrames(unsigned int i) const { return silentFrames[i]; }

    unsigned int GetNumInputs() const { return static_cast<unsigned int>(inletsConnected.size()); }
    unsigned int GetNumOutputs() const { return static_cast<unsigned int>(outletsConnected.size()); }
    bool IsEnabled() const { return enabled.load(std::memory_order_acquire); }
    float GetThreshold() const { return threshold.load(std::memory_order_relaxed); }
    std::uint64_t GetThresholdFrames() const { return thresholdFrames.load(std::memory_order_relaxed); }
    float GetSamplerate() const { return samplerate; }

    void PrintDspStatus(std::ostream& stream) const;

private:
    static short load(const short& s) { return std::atomic_ref<short>(const_cast<short&>(s)).load(std::memory_order_relaxed); }
    static void store(short& s, short v) { std::atomic_ref<short>(s).store(v, std::memory_order_relaxed); }

    Vector<short> inletsConnected;
    Vector<short> outletsConnected;
    Vector<short> inletsActive;
    Vector<unsigned long> silentFrames;
    float samplerate;
    std::atomic<bool> enabled;
    std::atomic<float> threshold;
    std::atomic<std::uint64_t> thresholdFrames;
};

} // namespace velomdsp
