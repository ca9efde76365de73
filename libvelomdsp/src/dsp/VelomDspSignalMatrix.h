#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/VelomDspSignalProcessing.h"
#include "math/VelomDspMatrix.h"
#include "math/VelomDspVector.h"
#include "utils/VelomDspRealtimeGuard.h"

namespace velomdsp
{

/// Mixes inputs into outputs through a matrix of gains that change smoothly. Rows are inputs,
/// columns outputs: the gain from input i to output j is element i x numOutputs + j.
///
/// The matrix works in periods of its ramp time (30 ms by default): within a period every gain
/// moves linearly from its current to its target value; at a period end the target becomes the
/// current gain and the pending gains (the only array users write into directly) the new target.
/// A new gain is therefore heard fully after one to two ramp times.
///
/// Threads: setters and writes into the pending gains run on a control thread without locks; the
/// audio thread takes whatever the pending array holds at a period end (a row caught half
/// written is smoothed by the ramp).
class SignalMatrix : public SignalProcessing
{
public:
    static const float DefaultRampTime; // 30 ms

    /// All gains 0. Throws Exception when the gain arrays cannot be allocated.
    SignalMatrix(unsigned int numInputs, unsigned int numOutputs);
    ~SignalMatrix() override;

    /// Replaces the connected outputs with the mix.
    void Process(float** out, const float** in, unsigned long n) override;
    /// Keeps the ramp time in milliseconds and the point in time within the period.
    void SetSamplerate(float samplerate) override;

    /// Period length int(ms x 0.001 x rate); below one sample there is no ramping and the pending
    /// gains take effect at once. Starts a new period.
    void SetRampTime(float ms);
    float* GetPendingGains() { return pendingGains; }
    void SetGains(float gain, bool immediate);
    /// The pending row takes gains (passing the pending row itself is allowed); with immediate,
    /// or without ramping, target and current take it too.
    void SetRowGains(unsigned int row, const float* gains, bool immediate);
    /// The same for a new row that differs from the pending one only in the listed columns (one
    /// bit a column, 64 a word, (numOutputs + 63) / 64 words): only those pending gains are
    /// written.
    void SetRowGains(unsigned int row, const float* gains, bool immediate, const std::uint64_t* columns);
    void SetGain(unsigned int row, unsigned int col, float gain, bool immediate);
    void ProcessAddingAndClearAtFirstPass(float** out, const float** in, unsigned long n);
    /// Adds the mix of every active input into every connected output.
    void ProcessAdding(float** out, const float** in, unsigned long n);

    /// ProcessAdding restricted to the listed outputs (each once): the same sums, in the same
    /// order, for those outputs; the others are left alone. The caller lists every output that
    /// may carry a gain (see MarkNonZeroOutputs). A period that ends within the block while the
    /// pending gains reach an output off the list (written after the list was made) holds its
    /// gains to the block's end and ends at the start of the next block instead.
    void ProcessAddingToOutputs(float** out, const float** in, unsigned long n, const unsigned int* outputs,
                                unsigned int count);
    /// Sets flags[j] to 1 for every output j that a current, target or pending gain of any input
    /// reaches (a gain that is not exactly 0); flags holds numOutputs entries.
    void MarkNonZeroOutputs(unsigned char* flags) const;

    const float* GetCurrentGains() const { return currentGains; }
    const float* GetTargetGains() const { return targetGains; }
    int GetRampSamples() const { return rampSamples.load(std::memory_order_relaxed); }
    int GetRampPosition() const { return rampPosition.load(std::memory_order_relaxed); }
    /// How many periods have ended (target taken from pending) since construction. A writer that
    /// finished a pending row, then (after a sequentially consistent fence) reads n here, knows
    /// that its values have reached the target once the count reaches n + 2 (the end counted n + 1
    /// may have copied while it wrote) and the current gains at n + 3.
    unsigned int GetPeriodEnds() const { return periodEnds.load(std::memory_order_seq_cst); }

protected:
    /// current <- target, then target <- pending; then counts the period end.
    void startNewPeriod();

    float* currentGains;
    float* targetGains;
    float* pendingGains;
    std::atomic<int> rampPosition;
    std::atomic<int> rampSamples;
    float inverse;
    std::atomic<unsigned int> periodEnds{0};

private:
    unsigned long numGains() const { return static_cast<unsigned long>(numInputs) * numOutputs; }
    // Mixes the first inputs/outputs entries of activeInputs/connectedOutputs over n samples,
    // ramping through the periods.
    // With onlyListed, those outputs are the caller's list (see ProcessAddingToOutputs).
    void mixListed(float** out, const float** in, unsigned long n, unsigned int inputs, unsigned int outputs,
                   bool onlyListed);
    // A period end for a listed block: current <- target, target <- pending, counted, when the new
    // target reaches no connected output outside the list; otherwise target <- current again,
    // uncounted, and false.
    bool endPeriodWithinListed(unsigned int inputs, unsigned int outputs);
    bool targetWithinListed(unsigned int inputs, unsigned int outputs);

    // The inputs active and the outputs connected in the current block (sized at construction).
    Vector<unsigned int> activeInputs;
    Vector<unsigned int> connectedOutputs;
    Vector<unsigned char> listedScratch;
};

/// A full matrix whose gains apply at once; pairs with a gain of magnitude 0.0001 or less are
/// skipped.
class StaticSignalMatrix : public SignalProcessing
{
public:
    StaticSignalMatrix(unsigned int numInputs, unsigned int numOutputs);
    ~StaticSignalMatrix() override;

    void Process(float** out, const float** in, unsigned long n) override;

    unsigned int GetNumRows() const { return numInputs; }
    unsigned int GetNumCols() const { return numOutputs; }
    void SetGains(float gain);
    /// gain (i, col) = gains[i] for every input i.
    void SetColumnGains(unsigned int col, const float* gains);
    /// gain (i, j) = m(i, j); m has at least numInputs rows and numOutputs columns.
    void SetGains(const Matrix<float>& m);
    float GetGain(unsigned int row, unsigned int col) const;

    void ProcessAddingAndClearAtFirstPass(float** out, const float** in, unsigned long n);
    void ProcessAdding(float** out, const float** in, unsigned long n);

protected:
    Vector<float> gains;

private:
    Vector<unsigned int> activeInputs;
    Vector<unsigned int> connectedOutputs;
};

/// One ramped gain per channel (input i to output i), in periods like SignalMatrix.
///
/// Threads: SetGains runs on a control thread while Process runs on the audio thread. It writes
/// the pending gains under a guard; the audio thread takes them whole at a period end, or, for an
/// immediate set, at the start of its next block (when a write is in progress, one period or one
/// block later). Only the audio thread writes the current and target gains. SetSamplerate is a
/// configuration call.
class DiagonalSignalMatrix : public SignalProcessing
{
public:
    explicit DiagonalSignalMatrix(unsigned int n);
    ~DiagonalSignalMatrix() override;

    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float samplerate) override;

    /// The pending gains take the first numInputs values; with immediate they sound from the
    /// next block on, without a ramp.
    void SetGains(const float* gains, bool immediate);
    void ProcessAddingAndClearAtFirstPass(float** out, const float** in, unsigned long n);

    const float* GetCurrentGains() const { return currentGains.data(); }
    const float* GetTargetGains() const { return targetGains.data(); }
    int GetRampSamples() const { return rampSamples.load(std::memory_order_relaxed); }
    int GetRampPosition() const { return rampPosition.load(std::memory_order_relaxed); }

protected:
    Vector<float> currentGains;
    Vector<float> targetGains;
    Vector<float> pendingGains;
    std::atomic<int> rampPosition;
    std::atomic<int> rampSamples;
    float inverse;
    Vector<unsigned short> writtenFlags;

private:
    /// Audio side: an immediate set left pending becomes the target and the current gains.
    void takeImmediate() noexcept;
    /// Audio side, at a period end: current <- target, then target <- pending when the pending
    /// gains are not being written.
    void startNewPeriod() noexcept;

    RealtimeGuard guard;
    Vector<float> immediateGains;
    bool immediatePending = false;
};

} // namespace velomdsp
