#pragma once

#include <atomic>

#include "dsp/VelomDspDelay.h"

namespace velomdsp
{

/// Economy delays read with their configured mode only while their delay ramps; once it is
/// steady they read the nearest sample (a block copy). Every line or head keeps the configured
/// mode (set by its owner), the current mode (what the next read uses) and the switch that turns
/// the rule on (the default).
///
/// The rule, at the start of every read: with the switch on, when the current mode is 0 or 4 or
/// the delay is not ramping, the current mode becomes 0. Setting a delay, a mode, the rate or the
/// block size, and switching the rule off, put the configured mode back.
///
/// Threads as for Delay: reads on the audio thread, setters on a control thread.

/// One economy line as a one-input, one-output block.
class DelayEconomy : public SignalProcessing
{
public:
    DelayEconomy(float maxDelayMs, const Delay::InterpolationMode& mode);
    /// On a held line (Delay) sized for heldMs.
    DelayEconomy(float maxDelayMs, const Delay::InterpolationMode& mode, float heldMs);
    ~DelayEconomy() override;

    /// One channel: the rule, then the line's write, read and advance. out may equal in.
    void Process(float* out, const float* in, unsigned long n) noexcept;
    void Process(float** out, const float** in, unsigned long n) override;
    /// The ring regions of the next block (see Delay::AddCacheHints).
    void AddCacheHints(CacheHints& hints, unsigned long n) const noexcept { line.AddCacheHints(hints, n); }
    void SetDelay(float ms, bool immediate);
    float GetDelay() const { return line.GetDelay(); }
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    /// Configured and current mode.
    void SetInterpolationMode(const Delay::InterpolationMode& mode);
    void SetInterpolationTime(float ms) { line.SetInterpolationTime(ms); }
    void SwitchToNearestDelayValueWhenPossible(bool on);

    Delay::InterpolationMode GetConfiguredMode() const;
    Delay::InterpolationMode GetCurrentMode() const;
    Delay& GetLine() { return line; }

private:
    std::atomic<int> configuredMode;
    Delay line;
    std::atomic<bool> switchOn{true};
    std::atomic<int> currentMode;
};

/// An economy read head on a shared line (see TapOut); configured mode 0 until set.
class TapOutEconomy
{
public:
    explicit TapOutEconomy(Delay* line);
    ~TapOutEconomy();

    /// The rule, then the head's read.
    void Process(float* out, unsigned long n) noexcept;
    /// The ring region of the head's next read (see Delay::AddReadHints).
    void AddCacheHints(CacheHints& hints, unsigned long n) const noexcept { head.AddCacheHints(hints, n); }
    void SetInterpolationMode(const Delay::InterpolationMode& mode);
    void SetInterpolationTime(float ms) { head.SetInterpolationTime(ms); }
    float GetInterpolationTime() const { return head.GetInterpolationTime(); }
    /// May grow (and empty) the shared line.
    void SetDelay(float ms, bool immediate);
    float GetDelay() const { return head.GetDelay(); }
    void SetSamplerate(float rate);
    void SetMaxBlockSize(unsigned int blockSize);
    void Clear() { head.Clear(); }
    void SwitchToNearestDelayValueWhenPossible(bool on);

    Delay::InterpolationMode GetConfiguredMode() const;
    Delay::InterpolationMode GetCurrentMode() const;

private:
    std::atomic<int> configuredMode{0};
    TapOut head;
    std::atomic<bool> switchOn{true};
    std::atomic<int> currentMode{0};
};

/// n economy lines as an n-input, n-output block (configured mode 1).
class MultiDelayEconomy : public SignalProcessing
{
public:
    MultiDelayEconomy(unsigned int n, float maxDelayMs);
    /// n held lines (Delay), each sized for heldMs.
    MultiDelayEconomy(unsigned int n, float maxDelayMs, float heldMs);
    ~MultiDelayEconomy() override;

    /// Per channel: connected, the line's one-channel Process; otherwise zeros and the line is
    /// left alone (it starts from silence when the channel comes back).
    void Process(float** out, const float** in, unsigned long n) override;
    /// The ring regions of every line's next block (see Delay::AddCacheHints); audio thread.
    void AddCacheHints(CacheHints& hints, unsigned long n) const noexcept;
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    void SetInterpolationMode(const Delay::InterpolationMode& mode);
    void SetInterpolationTime(float ms);
    /// The caller keeps i below the channel count.
    void SetDelay(unsigned int i, float ms, bool immediate);
    /// The delays being ramped to, in milliseconds.
    void GetDelays(Vector<float>& ms) const;
    void SwitchToNearestDelayValueWhenPossible(bool on);
    DelayEconomy& GetLine(unsigned int i) { return *lines[i]; }

private:
    Vector<DelayEconomy*> lines;
    Vector<unsigned char> wasConnected;
};

/// One line written once and read by n economy heads: a one-input, n-output block.
///
/// SetNumDelays changes the number of heads and outputs and is a configuration call: it runs
/// while the audio thread does not process this block (as SetNumOutputs).
class MultiTapOutEconomy : public SignalProcessing
{
public:
    MultiTapOutEconomy(unsigned int n, float maxDelayMs);
    /// On a held line (Delay) sized for heldMs.
    MultiTapOutEconomy(unsigned int n, float maxDelayMs, float heldMs);
    ~MultiTapOutEconomy() override;

    /// New heads take the block's rate and head 0's configured mode and interpolation time.
    void SetNumDelays(unsigned int m);
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    void SetInterpolationMode(const Delay::InterpolationMode& mode);
    void SetInterpolationTime(float ms);
    /// The caller keeps i below the head count.
    void SetDelay(unsigned int i, float ms, bool immediate);
    float GetDelay(unsigned int i) const { return heads[i]->GetDelay(); }
    void GetDelays(Vector<float>& ms) const;
    void SwitchToNearestDelayValueWhenPossible(bool on);
    /// Input not active: zeros into the connected outputs, nothing written. Otherwise the block
    /// is written once, every connected output reads its head, and the line advances.
    void Process(float** out, const float* in, unsigned long n) noexcept;
    void Process(float** out, const float** in, unsigned long n) override;
    /// The ring regions of the next block: the line's write and every head's read; audio thread.
    void AddCacheHints(CacheHints& hints, unsigned long n) const noexcept;
    /// "tap out #" and the head's number from 1; "dumpout" for any other index.
    String GetOutputDescription(int index) const override;

    TapOutEconomy& GetHead(unsigned int i) { return *heads[i]; }
    Delay& GetLine() { return *line; }

private:
    MultiTapOutEconomy(unsigned int n, float maxDelayMs, float heldMs, bool isHeld);

    Delay* line;
    Vector<TapOutEconomy*> heads;
    bool inputWasActive = true;
};

} // namespace velomdsp
