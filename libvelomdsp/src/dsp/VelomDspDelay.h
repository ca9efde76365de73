#pragma once

#include <atomic>

#include "dsp/VelomDspSignalProcessing.h"
#include "math/VelomDspVector.h"
#include "utils/VelomDspCacheHints.h"
#include "utils/VelomDspRamp.h"

namespace velomdsp
{

/// A variable delay line in milliseconds on a power-of-two ring. A new delay is reached along a
/// ramp of the delay in samples over the interpolation time (30 ms by default); while the delay
/// moves, every output sample is read at its own fractional position with one of nine modes:
///   0 and 4 nearest sample (halves to even), 1 linear, 2 four-point Lagrange, 3 first-order
///   all-pass, 5 Catmull-Rom, 6 four-point second order, 7 cubic B-spline (smoothing),
///   8 four-point second-order smoothing.
///
/// Besides its own read, a line offers the pieces other readers are built from: TapIn writes a
/// block at an offset from the write position, the three TapOut forms read a block at a constant
/// delay, at a delay per sample or along a ramp. Every TapOut reads relative to the current write
/// position; a reader that wants the block just written reads before the position advances.
///
/// Threads. The audio thread runs Process, TapIn, TapOut, AdvanceWritePosition and the
/// write-position and mask getters. SetDelay, SetMaxDelay, SetInterpolationMode,
/// SetInterpolationTime, SetSamplerate, SetMaxBlockSize and Clear run on a control thread. A
/// new ring length (from SetMaxDelay, a delay beyond the maximum, a new rate or block size) is
/// prepared on the control thread, with new zeroed storage when the ring grows, and adopted by
/// the audio thread at the start of its next call; the storage it replaces is freed on the
/// control thread later. Clear, too, is carried out by the next audio-thread call. The audio
/// thread never allocates, frees or waits. Every sizing empties the line for every reader.
///
/// The state argument of the reads is the reader's own all-pass state, used by mode 3; a
/// nearest-sample read leaves it at the last sample read, so that a reader that switches back to
/// mode 3 (as the economy forms do when a delay starts moving) continues without a jump.
///
/// Delays are clamped on reading to 0 .. the stored maximum in samples; a non-finite delay reads
/// as 0. Setters ignore non-finite values and take negative ones as 0.
///
/// Held lines. A line made with a held delay keeps only the history that delay needs, not the
/// whole maximum: its ring is sized for the held delay (at most the maximum) and grows when a
/// longer delay within the maximum is set on it or on a head, or asked for with HoldDelay. Such a
/// growth keeps the line's history: the new ring is prepared and zeroed on the control thread,
/// and the audio thread's next call copies the old ring into it (a bounded copy of the old ring,
/// no allocation) and carries on where it was. Samples older than the old ring held read as
/// silence. The clamp on reading is then also the ring's own reach, so that a delay that has not
/// yet been made room for reads the oldest sample held, never newer audio. A delay beyond the
/// maximum grows the maximum and empties the line, as for every line.
class Delay : public SignalProcessing
{
public:
    /// Read modes, by number only (0 to 8).
    enum InterpolationMode : int
    {
    };

    static const InterpolationMode DefaultInterpolationMode; // 1, linear
    static const float DefaultInterpolationTime;             // 30 ms
    static const float DefaultDelayLineLength;               // 200 ms
    /// Samples per chunk of a ramp-driven read.
    static const unsigned int ScratchLength;                 // 512

    Delay(float maxDelayMs, const InterpolationMode& mode);
    /// A held line (see above): the maximum as for the other constructor, the ring sized for a
    /// delay of heldMs.
    Delay(float maxDelayMs, const InterpolationMode& mode, float heldMs);
    ~Delay() override;

    /// Stores ms + 5 as the maximum delay and sizes the ring for it (empties the line). A failed
    /// growth throws Exception and leaves length, mask and maximum as they were.
    void SetMaxDelay(float ms);
    float GetMaxDelay() const { return maxDelay.load(std::memory_order_relaxed); }
    /// Ramps to ms over the interpolation time, or jumps when immediate; a delay beyond the
    /// stored maximum first grows the line (which empties it).
    void SetDelay(float ms, bool immediate);
    /// The delay being ramped to, in milliseconds.
    float GetDelay() const;
    /// Held lines: makes the ring hold a delay of ms (at most the maximum), growing it with its
    /// history kept when it is too short. False when the storage could not be had (the line
    /// stays as it was) or ms is not a number. Lines without a held delay hold their maximum:
    /// true for any ms up to it.
    bool HoldDelay(float ms) noexcept;
    /// The delay the ring is sized for, in milliseconds (the maximum for a line without one).
    float GetHeldDelay() const;
    bool IsHeld() const { return held; }
    void SetInterpolationMode(const InterpolationMode& mode);
    InterpolationMode GetInterpolationMode() const
    {
        return static_cast<InterpolationMode>(mode.load(std::memory_order_relaxed));
    }
    void SetInterpolationTime(float ms);
    float GetInterpolationTime() const { return interpolationTime.load(std::memory_order_relaxed); }

    /// One channel: writes the block, reads it through the line's own ramp, mode and all-pass
    /// state, then advances the write position. out may equal in.
    void Process(float* out, const float* in, unsigned long n) noexcept;
    /// Input 0 unconnected: zeros to the connected output, nothing written. When the input
    /// comes back the line starts from silence.
    void Process(float** out, const float** in, unsigned long n) override;

    /// Writes n samples at (write position + offset), wrapping at the ring's end; neither reads
    /// nor advances.
    void TapIn(const float* in, unsigned long n, int offset) noexcept;
    /// n samples at a constant delay of d samples.
    void TapOut(float* out, unsigned long n, float d, const InterpolationMode& mode, float& state) noexcept;
    /// n samples, sample i at delays[i] samples.
    void TapOut(float* out, const float* delays, unsigned long n, const InterpolationMode& mode,
                float& state) noexcept;
    /// n samples along the ramp (in samples): per sample while it ramps, at its value when steady.
    void TapOut(float* out, unsigned long n, Ramp& ramp, const InterpolationMode& mode, float& state) noexcept;

    /// Keeps the delay in milliseconds across the rate change (ramped from the old count).
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    /// Empties the ring and the all-pass state (carried out by the next audio-thread call, or at
    /// once under a ClearAtOnce on the calling thread).
    void Clear() override;

    /// While one lives on a thread, Clear on that thread empties the line at once (ClearNow)
    /// rather than leaving the fill to the next audio-thread call, and a new ring (any sizing or
    /// growth) is taken up at once, the storage it replaces freed there and then. For callers
    /// that keep the audio thread away from the lines they clear or configure, so that no block
    /// has whole rings to fill and no replaced storage waits for a later control call.
    class ClearAtOnce
    {
    public:
        ClearAtOnce() noexcept;
        ~ClearAtOnce();
        ClearAtOnce(const ClearAtOnce&) = delete;
        ClearAtOnce& operator=(const ClearAtOnce&) = delete;
    };

    // Audio side.
    int GetWritePosition() const { return writePosition; }
    /// Moves the write position by n samples, wrapping (for users that write with TapIn).
    void AdvanceWritePosition(unsigned long n) noexcept;
    int GetMask() const { return mask; }
    /// Empties the ring and the all-pass state now (audio thread; a bounded fill).
    void ClearNow() noexcept;
    /// Adds to hints the ring regions the next n samples will touch (see CacheHints): the write
    /// from the write position (with the line's own state, which every call reads), and a read
    /// at a delay of d samples (with the samples the four-point modes reach on either side).
    /// Approximate: the ring in use now, the delay now.
    void AddWriteHints(CacheHints& hints, unsigned long n) const noexcept;
    void AddReadHints(CacheHints& hints, unsigned long n, float d) const noexcept;
    /// Both, for the line's own Process: the write and the read along its own ramp.
    void AddCacheHints(CacheHints& hints, unsigned long n) const noexcept;
    bool IsRamping() const { return ramp.IsRamping(); }

    /// The ring length the line is sized to (it is in use from the next audio-thread call).
    int GetRingLength() const { return ringLength.load(std::memory_order_relaxed); }
    int GetAllocatedLength() const { return allocatedLength; }
    const Ramp& GetRamp() const { return ramp; }

private:
    struct RingRequest;

    Delay(float maxDelayMs, const InterpolationMode& mode, float heldMs, bool held);
    /// The ring length for a delay of samples at the present block size.
    unsigned long ringFor(float samples) const;
    void sizeRing();
    void copyHistory(float* to, unsigned long toLength, unsigned long ahead) const noexcept;
    void publish(RingRequest* request) noexcept;
    void publishRequest(RingRequest* request) noexcept;
    void collectRetired() noexcept;
    void adopt() noexcept;
    void write(const float* in, unsigned long n, int offset) noexcept;
    void readConstant(float* out, unsigned long n, float d, int mode, float& state) noexcept;
    void readPerSample(float* out, const float* delays, unsigned long n, int mode, float& state,
                       unsigned long offset, unsigned long blockLength) noexcept;
    template <int Mode>
    void readPerSampleIn(float* out, const float* delays, unsigned long n, float& state, unsigned long offset,
                         unsigned long blockLength) noexcept;
    void refreshGuards() noexcept;
    void addRingHints(CacheHints& hints, long start, unsigned long count) const noexcept;
    void clearRing() noexcept;
    float clampDelay(float d) const noexcept;
    float tapClamped(long relative, long newest) const noexcept;

    // Control side.
    const bool held;
    std::atomic<float> heldDelay{0.0f};
    std::atomic<int> ringLength{0};
    int allocatedLength = 0;
    std::atomic<float> maxDelay{0.0f};
    std::atomic<int> mode;
    std::atomic<float> interpolationTime;
    Ramp ramp;
    std::atomic<RingRequest*> pending{nullptr};
    std::atomic<RingRequest*> retired{nullptr};
    std::atomic<bool> clearRequested{false};

    // Audio side.
    Vector<float> ring;
    int length = 1;
    int mask = 0;
    // The clamp of every read: the maximum, or less where the ring holds less.
    float readLimit = 0.0f;
    int writePosition = 0;
    float allpassState = 0.0f;
    bool inputWasConnected = true;
    // How many leading elements of the ring storage are known to be zero (nothing written since
    // they were emptied).
    unsigned long cleanExtent = 8;
};

/// An extra read head on a line somebody else writes: its own delay, ramp, mode (nearest sample
/// until set) and all-pass state. The line is not owned and must outlive the head. A delay
/// beyond the line's maximum grows the shared line, which empties it for every reader.
class TapOut
{
public:
    explicit TapOut(Delay* line);
    ~TapOut();
    TapOut(const TapOut&) = delete;
    TapOut& operator=(const TapOut&) = delete;

    /// The line's ramp-driven read with this head's ramp, mode and state; the line is neither
    /// written nor advanced.
    void Process(float* out, unsigned long n) noexcept;
    /// The ring region the head's next read of n samples will take (see Delay::AddReadHints).
    void AddCacheHints(CacheHints& hints, unsigned long n) const noexcept
    {
        line->AddReadHints(hints, n, ramp.GetValue());
    }
    void SetDelay(float ms, bool immediate);
    /// The delay being ramped to, in milliseconds.
    float GetDelay() const;
    void SetSamplerate(float rate);
    void SetMaxBlockSize(unsigned int) {}
    void SetInterpolationMode(const Delay::InterpolationMode& m) { mode.store(m, std::memory_order_relaxed); }
    Delay::InterpolationMode GetInterpolationMode() const
    {
        return static_cast<Delay::InterpolationMode>(mode.load(std::memory_order_relaxed));
    }
    void SetInterpolationTime(float ms);
    float GetInterpolationTime() const { return interpolationTime; }
    /// The head's all-pass state to 0 (audio side, or while the audio is stopped).
    void Clear() { allpassState = 0.0f; }
    float GetSamplerate() const { return samplerate; }
    bool IsRamping() const { return ramp.IsRamping(); }
    Delay* GetLine() const { return line; }

private:
    Delay* line;
    float samplerate;
    std::atomic<int> mode;
    float interpolationTime;
    Ramp ramp;
    float allpassState;
};

/// n independent lines as one n-input, n-output block; line i delays channel i.
class MultiDelay : public SignalProcessing
{
public:
    MultiDelay(unsigned int n, float maxDelayMs);
    /// n held lines (Delay), each sized for heldMs.
    MultiDelay(unsigned int n, float maxDelayMs, float heldMs);
    ~MultiDelay() override;

    /// Per channel: connected, the line's one-channel Process; otherwise zeros and the line is
    /// left alone (it starts from silence when the channel comes back).
    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    void SetInterpolationMode(const Delay::InterpolationMode& mode);
    /// ms holds one delay per channel.
    void SetDelays(const float* ms, bool immediate);
    Delay& GetLine(unsigned int i) { return *lines[i]; }

private:
    Vector<Delay*> lines;
    Vector<unsigned char> wasConnected;
};

} // namespace velomdsp
