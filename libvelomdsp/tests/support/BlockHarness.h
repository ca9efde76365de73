#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "dsp/VelomDspSignalProcessing.h"

namespace velomdsp::testing
{

/// Drives a block as the host does: Configure, SetInletsAndOutletsStatus with the host's layout
/// (inlet counts, then outlet counts) and Perform on double-precision vectors. Outputs are
/// pre-filled with Marker before every block, so a block that leaves an output unwritten shows.
class BlockDriver
{
public:
    static constexpr double Marker = 12345.0;

    explicit BlockDriver(SignalProcessing& block) : block(block) {}

    void Configure(float samplerate, unsigned int blockSize, bool force = false)
    {
        block.Configure(samplerate, blockSize, force);
    }
    /// Counts per inlet, then per outlet; an empty list means every cord is there once.
    void Connect(std::vector<short> inlets = {}, std::vector<short> outlets = {});

    /// One host vector of n frames from inputs (channel by channel); outputs hold the result.
    void Perform(const std::vector<std::vector<double>>& inputs, unsigned long n, long mute = 0, long bypass = 0,
                 long disabled = 0);
    /// Drives a whole signal through in blocks of blockSize (the last block may be shorter) and
    /// returns every output channel in full.
    std::vector<std::vector<double>> Run(const std::vector<std::vector<double>>& inputs, unsigned long blockSize);

    std::vector<std::vector<double>> outputs;
    /// True when the last Perform wrote beyond its n frames.
    bool overrun = false;

private:
    SignalProcessing& block;
};

/// Echoes input i to output i (outputs beyond the inputs get -1) and counts what the contract
/// calls on it.
class RecordingBlock : public SignalProcessing
{
public:
    RecordingBlock(unsigned int numInputs, unsigned int numOutputs) : SignalProcessing(numInputs, numOutputs) {}

    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float rate) override
    {
        ++setSamplerateCalls;
        SignalProcessing::SetSamplerate(rate);
    }
    void SetMaxBlockSize(unsigned int size) override
    {
        ++setMaxBlockSizeCalls;
        SignalProcessing::SetMaxBlockSize(size);
    }
    void Clear() override { ++clearCalls; }

    void ResetCounts() { processCalls = setSamplerateCalls = setMaxBlockSizeCalls = clearCalls = 0; }

    int processCalls = 0;
    int setSamplerateCalls = 0;
    int setMaxBlockSizeCalls = 0;
    int clearCalls = 0;
    unsigned long lastFrames = 0;
    bool lastInputActive = false;
};

/// Counts heap allocations made on this thread while armed (through the sanitizer's malloc hooks;
/// Available() is false in a build without AddressSanitizer).
class AllocationCounter
{
public:
    static bool Available();
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    long Count() const;
};

/// Saves the floating-point control state of this thread and puts it back when destroyed
/// (flush-to-zero stays set once a block turned it on).
class ScopedFloatingPointMode
{
public:
    ScopedFloatingPointMode();
    ~ScopedFloatingPointMode();
    ScopedFloatingPointMode(const ScopedFloatingPointMode&) = delete;
    ScopedFloatingPointMode& operator=(const ScopedFloatingPointMode&) = delete;
    /// The control register now (MXCSR on x86-64, FPCR on aarch64).
    static unsigned long Current();

private:
    unsigned long saved;
};

/// The largest absolute difference between neighbouring samples.
double LargestStep(const std::vector<double>& x);
double LargestStep(const std::vector<float>& x);

} // namespace velomdsp::testing
