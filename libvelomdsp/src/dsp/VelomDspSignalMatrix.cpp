/*
 * Implements three mixers that read a control thread's gain writes on the audio thread through
 * relaxed atomic element access. SignalMatrix keeps current, target and pending arrays and splits
 * each block into chunks at period boundaries: within a chunk the SIMD kernel ramps current toward
 * target, and at each period end startNewPeriod shifts the arrays one step. StaticSignalMatrix
 * mixes with one gain array and no ramp. DiagonalSignalMatrix ramps one gain per channel itself
 * and takes the pending gains only when its guard is free. In each class Process clears the
 * connected outputs and then adds into them.
 */
#include "dsp/VelomDspSignalMatrix.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "math/VelomDspArray.h"
#include "simd/VelomDspSimdArray.h"
#include "simd/VelomDspSimdMatrix.h"
#include "text/VelomDspException.h"

namespace velomdsp
{
namespace
{
// Gains and ramp counters use relaxed order; only the period count uses sequentially consistent
// order.
constexpr auto relaxed = std::memory_order_relaxed;

// Gains are written on control threads while the audio thread reads them.
float loadGain(const float& g)
{
    // atomic_ref needs a non-const object; the cast is used only for a load.
    return std::atomic_ref<float>(const_cast<float&>(g)).load(relaxed);
}

void storeGain(float& g, float v)
{
    std::atomic_ref<float>(g).store(v, relaxed);
}

// Each element is atomic on its own, not the array as a whole, so a concurrent reader may see a
// copy half done.
void copyGains(float* d, const float* s, unsigned long n)
{
    for (unsigned long i = 0; i < n; ++i)
        storeGain(d[i], loadGain(s[i]));
}

// int(x) for a count of samples: 0 below one, INT_MAX beyond what an int holds.
int truncateCount(float x)
{
    // The negated test also sends NaN and negatives to 0; for example 0.9 gives 0.
    if (!(x >= 1.0f))
        return 0;
    // 2147483520 is the largest float below 2^31, so the cast below cannot overflow; larger values
    // and infinity give INT_MAX.
    if (!(x < 2147483520.0f))
        return INT_MAX;
    return static_cast<int>(x);
}

// The gain of one channel over a chunk of e samples at period position P, from its value at the
// chunk's start position to its value at the chunk's end position, both ends included.
void rampChunk(float* out, const float* in, int e, int position, float s, float t, float inv)
{
    // d is the gain change per sample, so the gain at position p is s + p x d. With s = 0, t = 1
    // and a period of 4 (inv = 0.25), a chunk at position 0 with e = 4 gives gEnd = 1, g0 = 0 and
    // step = 1/3, so g0 + (e - 1) x step lands exactly on gEnd.
    const float d = (t - s) * inv;
    const float gEnd = static_cast<float>(position + e) * d + s;
    const float last = in[e - 1];
    // With e = 1 only the end value is written.
    if (e > 1)
    {
        const float g0 = static_cast<float>(position) * d + s;
        const float step = static_cast<float>(e) * d / static_cast<float>(e - 1);
        SimdArray::RampMul(out, in, g0, step, static_cast<unsigned long>(e - 1));
    }
    out[e - 1] = gEnd * last;
}

// The active inputs and connected outputs of this block into the lists (at most their sizes);
// returns the counts.
struct Routing
{
    unsigned int inputs;
    unsigned int outputs;
};

unsigned int listInputs(const SignalProcessing& block, Vector<unsigned int>& inputs)
{
    unsigned int count = 0;
    // Capping at the list size keeps every write in range, because count never exceeds i.
    const unsigned int numIn = std::min<unsigned long>(block.GetNumInputs(), inputs.size());
    // Without branches: which channels are live varies from block to block.
    for (unsigned int i = 0; i < numIn; ++i)
    {
        // The index is written before the test, and count advances only when the inlet is active,
        // so the next index overwrites an inactive one. With 0 inactive and 1 and 2 active, the
        // list ends as [1, 2] with count 2. Entries past count are stale.
        inputs[count] = i;
        count += block.IsInletActive(i) ? 1 : 0;
    }
    return count;
}

Routing listRouting(const SignalProcessing& block, Vector<unsigned int>& inputs, Vector<unsigned int>& outputs)
{
    Routing r{listInputs(block, inputs), 0};
    const unsigned int numOut = std::min<unsigned long>(block.GetNumOutputs(), outputs.size());
    for (unsigned int j = 0; j < numOut; ++j)
    {
        outputs[r.outputs] = j;
        r.outputs += block.IsOutletConnected(j) ? 1 : 0;
    }
    return r;
}

// Only connected outlets are cleared, and their whole block; the other buffers are left as they
// are.
void zeroConnected(const SignalProcessing& block, float** out, unsigned long n)
{
    if (n == 0)
        return;
    for (unsigned int j = 0; j < block.GetNumOutputs(); ++j)
        if (block.IsOutletConnected(j))
            Array::Fill(out[j], 0.0f, n);
}

float* allocateGains(unsigned long count)
{
    // calloc starts every gain at 0. A count of 0 still requests one element, so the pointer is
    // non-null.
    auto* p = static_cast<float*>(std::calloc(count == 0 ? 1 : count, sizeof(float)));
    if (p == nullptr)
        throw Exception(String("SignalMatrix: memory allocation failed (") + count + " gains)",
                        "VelomDspSignalMatrix", __LINE__, true, false);
    return p;
}
} // namespace

const float SignalMatrix::DefaultRampTime = 30.0f;

SignalMatrix::SignalMatrix(unsigned int numInputs, unsigned int numOutputs)
    : SignalProcessing(numInputs, numOutputs), currentGains(nullptr), targetGains(nullptr), pendingGains(nullptr),
      rampPosition(0), rampSamples(0), inverse(1.0f)
{
    // The pointers start null, and free(nullptr) does nothing, so the catch can free all three
    // whatever step threw.
    try
    {
        currentGains = allocateGains(numGains());
        targetGains = allocateGains(numGains());
        pendingGains = allocateGains(numGains());
        ResizeVector(activeInputs, numInputs);
        ResizeVector(connectedOutputs, numOutputs);
        ResizeVector(listedScratch, numOutputs);
    }
    catch (...)
    {
        std::free(currentGains);
        std::free(targetGains);
        std::free(pendingGains);
        throw;
    }
    // 0.030000001f is the 30 ms default in seconds. At 48000 Hz this gives 1440 samples; with no
    // rate set yet it gives 0, which means no ramping.
    const int samples = truncateCount(samplerate * 0.030000001f);
    rampSamples.store(samples, relaxed);
    inverse = samples > 0 ? 1.0f / static_cast<float>(samples) : 1.0f;
}

SignalMatrix::~SignalMatrix()
{
    std::free(currentGains);
    std::free(targetGains);
    std::free(pendingGains);
}

void SignalMatrix::startNewPeriod()
{
    // This order matters: current takes the old target before pending overwrites it, so each ramp
    // ends where the previous one aimed.
    copyGains(currentGains, targetGains, numGains());
    copyGains(targetGains, pendingGains, numGains());
    // A full barrier: the next period's copies read what a writer stored before it last read
    // the count (see GetPeriodEnds).
    periodEnds.fetch_add(1, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void SignalMatrix::SetRampTime(float ms)
{
    // For example, 20 ms at 44100 Hz gives 882 samples.
    const int samples = truncateCount(ms * 0.001f * samplerate);
    if (samples <= 0)
    {
        rampSamples.store(0, relaxed);
        inverse = 1.0f;
        // Turning ramping off shifts the arrays once; the target then sounds at once, since
        // mixListed uses it as both ends.
        startNewPeriod();
    }
    else
    {
        inverse = 1.0f / static_cast<float>(samples);
        rampSamples.store(samples, relaxed);
    }
    // Both branches restart the period from position 0.
    rampPosition.store(0, relaxed);
}

void SignalMatrix::SetSamplerate(float sr)
{
    // The old length, rate and position are read before the base class replaces samplerate.
    const int oldSamples = rampSamples.load(relaxed);
    const float oldRate = samplerate;
    const int oldPosition = rampPosition.load(relaxed);
    SignalProcessing::SetSamplerate(sr);
    // The negated test also catches NaN. A matrix that never had a rate gets the default time.
    if (!(oldRate > 0.0f))
    {
        SetRampTime(DefaultRampTime);
        return;
    }
    // The ramp keeps its time in ms: 1440 samples at 48000 Hz is 30 ms, which becomes 2880 samples
    // at 96000 Hz.
    SetRampTime(static_cast<float>(oldSamples) * 1000.0f / oldRate);
    // This overrides the 0 that SetRampTime stored, so the point in the period survives: position
    // 720 at 48000 Hz (15 ms) becomes 1440 at 96000 Hz.
    rampPosition.store(truncateCount(sr * 0.001f * (static_cast<float>(oldPosition) * 1000.0f / oldRate)), relaxed);
}

void SignalMatrix::SetGains(float gain, bool immediate)
{
    for (unsigned long k = 0; k < numGains(); ++k)
        storeGain(pendingGains[k], gain);
    if (immediate || rampSamples.load(relaxed) == 0)
    {
        // Target is filled before current, so both end equal to pending and no ramp remains.
        copyGains(targetGains, pendingGains, numGains());
        copyGains(currentGains, targetGains, numGains());
    }
}

void SignalMatrix::SetRowGains(unsigned int row, const float* gains, bool immediate)
{
    // row indexes the arrays directly, so it must be below numInputs.
    float* pending = pendingGains + static_cast<unsigned long>(row) * numOutputs;
    if (gains != pending)
        copyGains(pending, gains, numOutputs);
    if (immediate || rampSamples.load(relaxed) == 0)
    {
        float* target = targetGains + static_cast<unsigned long>(row) * numOutputs;
        copyGains(target, pending, numOutputs);
        copyGains(currentGains + static_cast<unsigned long>(row) * numOutputs, target, numOutputs);
    }
}

void SignalMatrix::SetRowGains(unsigned int row, const float* gains, bool immediate, const std::uint64_t* columns)
{
    float* pending = pendingGains + static_cast<unsigned long>(row) * numOutputs;
    if (gains != pending)
    {
        // For 70 outputs this gives 2 words; bits 70 to 127 are dropped by the j test below.
        const unsigned int words = (numOutputs + 63) / 64;
        for (unsigned int w = 0; w < words; ++w)
            for (std::uint64_t bits = columns[w]; bits != 0; bits &= bits - 1)
            {
                // bits &= bits - 1 clears the lowest set bit, and countr_zero gives its index: a
                // word 0b1010 visits j = 1 and then j = 3.
                const unsigned int j = 64 * w + static_cast<unsigned int>(std::countr_zero(bits));
                if (j < numOutputs)
                    storeGain(pending[j], gains[j]);
            }
    }
    // Here the whole pending row is copied, not only the listed columns.
    if (immediate || rampSamples.load(relaxed) == 0)
    {
        float* target = targetGains + static_cast<unsigned long>(row) * numOutputs;
        copyGains(target, pending, numOutputs);
        copyGains(currentGains + static_cast<unsigned long>(row) * numOutputs, target, numOutputs);
    }
}

void SignalMatrix::SetGain(unsigned int row, unsigned int col, float gain, bool immediate)
{
    // For example, row 2, column 1 with 4 outputs gives k = 9.
    const unsigned long k = static_cast<unsigned long>(row) * numOutputs + col;
    storeGain(pendingGains[k], gain);
    if (immediate || rampSamples.load(relaxed) == 0)
    {
        storeGain(targetGains[k], gain);
        storeGain(currentGains[k], gain);
    }
}

void SignalMatrix::Process(float** out, const float** in, unsigned long n)
{
    ProcessAddingAndClearAtFirstPass(out, in, n);
}

void SignalMatrix::ProcessAddingAndClearAtFirstPass(float** out, const float** in, unsigned long n)
{
    zeroConnected(*this, out, n);
    ProcessAdding(out, in, n);
}

void SignalMatrix::ProcessAdding(float** out, const float** in, unsigned long n)
{
    // The routing is listed again each block, because which inlets are active and which outlets
    // are connected can change between blocks.
    const Routing r = listRouting(*this, activeInputs, connectedOutputs);
    mixListed(out, in, n, r.inputs, r.outputs, false);
}

void SignalMatrix::ProcessAddingToOutputs(float** out, const float** in, unsigned long n, const unsigned int* outputs,
                                          unsigned int count)
{
    // The same kernel over the listed outputs only, so each output sums exactly as in ProcessAdding.
    Routing r{listInputs(*this, activeInputs), 0};
    // Indices that are out of range or unconnected are dropped; limit caps the writes. Duplicates
    // are not removed.
    const unsigned int limit = std::min<unsigned long>(numOutputs, connectedOutputs.size());
    for (unsigned int k = 0; k < count && r.outputs < limit; ++k)
        if (outputs[k] < numOutputs && IsOutletConnected(outputs[k]))
            connectedOutputs[r.outputs++] = outputs[k];
    mixListed(out, in, n, r.inputs, r.outputs, true);
}

bool SignalMatrix::targetWithinListed(unsigned int inputs, unsigned int outputs)
{
    // The scratch holds one flag per output: 1 when the caller listed it.
    unsigned char* listed = listedScratch.data();
    std::fill(listedScratch.begin(), listedScratch.end(), static_cast<unsigned char>(0));
    for (unsigned int k = 0; k < outputs; ++k)
        listed[connectedOutputs[k]] = 1;
    for (unsigned int k = 0; k < inputs; ++k)
    {
        // Only the rows of active inputs are checked, so a gain from an inactive input never
        // blocks a period end.
        const float* row = targetGains + static_cast<unsigned long>(activeInputs[k]) * numOutputs;
        for (unsigned int j = 0; j < numOutputs; ++j)
            if (listed[j] == 0 && loadGain(row[j]) != 0.0f && IsOutletConnected(j))
                return false;
    }
    return true;
}

bool SignalMatrix::endPeriodWithinListed(unsigned int inputs, unsigned int outputs)
{
    // The arrays shift first so that the check sees the new target.
    copyGains(currentGains, targetGains, numGains());
    copyGains(targetGains, pendingGains, numGains());
    if (!targetWithinListed(inputs, outputs))
    {
        // A row written after the caller listed its outputs reaches one it left out: this block
        // keeps the gains the ramp reached, and the next one (listing it) takes the row. Not
        // counted as a period end: the new row is not the target yet.
        copyGains(targetGains, currentGains, numGains());
        return false;
    }
    periodEnds.fetch_add(1, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return true;
}

void SignalMatrix::mixListed(float** out, const float** in, unsigned long n, unsigned int inputs,
                             unsigned int outputs, bool onlyListed)
{
    // Loaded once, so a concurrent SetRampTime takes effect from the next block.
    const int period = rampSamples.load(relaxed);
    if (period == 0)
    {
        rampPosition.store(0, relaxed);
        if (n == 0)
            return;
        // Without ramping the target gains hold alone: current = target for the kernel.
        SimdMatrix::MixAdding(out, connectedOutputs.data(), outputs, in, activeInputs.data(), inputs, targetGains,
                              targetGains, numOutputs, 0, SimdMatrix::Chunk{n, 0.0f, 1.0f});
        return;
    }
    // Example: period 1440, position 1400, n 256. A 40-sample chunk finishes the period, the
    // arrays shift, and a 216-sample chunk follows; the stored position is then 216.
    int left = static_cast<int>(n);
    if (left < 1)
        return;
    const float inv = 1.0f / static_cast<float>(period);
    int position = rampPosition.load(relaxed);
    unsigned long offset = 0;
    // With only the listed outputs, a period that ends within the block must not start ramping
    // an output the caller left out (a row written after the list was made): that end waits for
    // the next block, whose list holds it, and the gains stay where the ramp arrived meanwhile.
    // A period that ends with the block ends as usual: the next list is made after it.
    while (left > 0)
    {
        // A position past the period end (the period was shortened meanwhile, or its end waited
        // for this block) ends it now.
        if (position >= period || position < 0)
        {
            if (onlyListed && !endPeriodWithinListed(inputs, outputs))
            {
                // Current and target now match, so the rest of the block mixes at constant gains.
                // Storing period makes the next block retry the period end first.
                SimdMatrix::MixAdding(out, connectedOutputs.data(), outputs, in, activeInputs.data(), inputs,
                                      currentGains, targetGains, numOutputs, offset,
                                      SimdMatrix::Chunk{static_cast<unsigned long>(left), 0.0f, inv});
                rampPosition.store(period, relaxed);
                return;
            }
            if (!onlyListed)
                startNewPeriod();
            position = 0;
        }
        const int e = left < period - position ? left : period - position;
        // Each chunk gives the kernel its length, its start position in the period and 1 / period.
        SimdMatrix::MixAdding(out, connectedOutputs.data(), outputs, in, activeInputs.data(), inputs, currentGains,
                              targetGains, numOutputs, offset,
                              SimdMatrix::Chunk{static_cast<unsigned long>(e), static_cast<float>(position), inv});
        position += e;
        offset += static_cast<unsigned long>(e);
        left -= e;
        // With onlyListed, a period that ends mid-block is left for the test at the loop top,
        // where endPeriodWithinListed checks the new target. At the block's end it ends plainly,
        // because the next list is made after it.
        if (position >= period && (!onlyListed || left == 0))
        {
            startNewPeriod();
            position = 0;
        }
    }
    rampPosition.store(position, relaxed);
}

void SignalMatrix::MarkNonZeroOutputs(unsigned char* flags) const
{
    // Flags are only ORed in, never cleared; the caller zeroes them. All three arrays are checked
    // so that an output a ramp leaves, enters or will enter is marked.
    for (unsigned int i = 0; i < numInputs; ++i)
    {
        const unsigned long rowStart = static_cast<unsigned long>(i) * numOutputs;
        for (unsigned int j = 0; j < numOutputs; ++j)
        {
            const unsigned long k = rowStart + j;
            const bool any = loadGain(currentGains[k]) != 0.0f || loadGain(targetGains[k]) != 0.0f ||
                             loadGain(pendingGains[k]) != 0.0f;
            flags[j] |= any ? 1 : 0;
        }
    }
}

// StaticSignalMatrix

StaticSignalMatrix::StaticSignalMatrix(unsigned int numInputs, unsigned int numOutputs)
    : SignalProcessing(numInputs, numOutputs)
{
    ResizeVector(gains, static_cast<unsigned long>(numInputs) * numOutputs);
    ResizeVector(activeInputs, numInputs);
    ResizeVector(connectedOutputs, numOutputs);
}

StaticSignalMatrix::~StaticSignalMatrix() {}

void StaticSignalMatrix::SetGains(float gain)
{
    for (float& g : gains)
        storeGain(g, gain);
}

void StaticSignalMatrix::SetColumnGains(unsigned int col, const float* columnGains)
{
    for (unsigned int i = 0; i < numInputs; ++i)
        storeGain(gains[static_cast<unsigned long>(i) * numOutputs + col], columnGains[i]);
}

void StaticSignalMatrix::SetGains(const Matrix<float>& m)
{
    for (unsigned int i = 0; i < numInputs; ++i)
        for (unsigned int j = 0; j < numOutputs; ++j)
            storeGain(gains[static_cast<unsigned long>(i) * numOutputs + j], m(i, j));
}

float StaticSignalMatrix::GetGain(unsigned int row, unsigned int col) const
{
    return loadGain(gains[static_cast<unsigned long>(row) * numOutputs + col]);
}

void StaticSignalMatrix::Process(float** out, const float** in, unsigned long n)
{
    ProcessAddingAndClearAtFirstPass(out, in, n);
}

void StaticSignalMatrix::ProcessAddingAndClearAtFirstPass(float** out, const float** in, unsigned long n)
{
    zeroConnected(*this, out, n);
    // The outputs are cleared even when nothing is added.
    if (n != 0 && autoMute.AtLeastOneInletActive())
        ProcessAdding(out, in, n);
}

void StaticSignalMatrix::ProcessAdding(float** out, const float** in, unsigned long n)
{
    if (n == 0)
        return;
    const Routing r = listRouting(*this, activeInputs, connectedOutputs);
    // One array serves as both current and target, with position 0 and inverse 1, so the gains
    // stay constant across the block.
    SimdMatrix::MixAdding(out, connectedOutputs.data(), r.outputs, in, activeInputs.data(), r.inputs, gains.data(),
                          gains.data(), numOutputs, 0, SimdMatrix::Chunk{n, 0.0f, 1.0f});
}

// DiagonalSignalMatrix

DiagonalSignalMatrix::DiagonalSignalMatrix(unsigned int n)
    : SignalProcessing(n, n), rampPosition(0), rampSamples(1), inverse(1.0f)
{
    ResizeVector(currentGains, n);
    ResizeVector(targetGains, n);
    ResizeVector(pendingGains, n);
    ResizeVector(immediateGains, n);
    ResizeVector(writtenFlags, n);
    // Unlike SignalMatrix, this class keeps at least one sample per period, so it always ramps and
    // inv stays finite. A 1-sample period shifts the gains every sample.
    int samples = truncateCount(samplerate * 0.030000001f);
    if (samples < 1)
        samples = 1;
    rampSamples.store(samples, relaxed);
    inverse = 1.0f / static_cast<float>(samples);
}

DiagonalSignalMatrix::~DiagonalSignalMatrix() {}

void DiagonalSignalMatrix::SetGains(const float* gains, bool immediate)
{
    // Holding the guard while writing makes the audio side's try fail, so it never takes a set
    // that is half written.
    ScopedRealtimeGuard lock(guard);
    copyGains(pendingGains.data(), gains, numInputs);
    if (immediate)
    {
        // Kept apart from the pending gains, which a later set may change before the next block.
        copyGains(immediateGains.data(), gains, numInputs);
        // The flag is set while the guard is still held.
        immediatePending = true;
    }
}

void DiagonalSignalMatrix::takeImmediate() noexcept
{
    ScopedRealtimeTry lock(guard);
    // When the writer holds the guard, the flag stays set, and the next block tries again.
    if (!lock.Entered() || !immediatePending)
        return;
    copyGains(targetGains.data(), immediateGains.data(), numInputs);
    copyGains(currentGains.data(), targetGains.data(), numInputs);
    immediatePending = false;
}

void DiagonalSignalMatrix::startNewPeriod() noexcept
{
    // Current moves even without the guard. If the guard is busy, target keeps its value, so the
    // gain holds steady for a period.
    copyGains(currentGains.data(), targetGains.data(), numInputs);
    ScopedRealtimeTry lock(guard);
    if (lock.Entered())
        copyGains(targetGains.data(), pendingGains.data(), numInputs);
}

void DiagonalSignalMatrix::SetSamplerate(float sr)
{
    const int oldSamples = rampSamples.load(relaxed);
    const float oldRate = samplerate;
    const int oldPosition = rampPosition.load(relaxed);
    SignalProcessing::SetSamplerate(sr);
    int samples = 1;
    int position = 0;
    if (oldRate > 0.0f)
    {
        // The ramp keeps its time in ms and the position its point in time, as in SignalMatrix.
        // Both stay 1 and 0 when there was no rate.
        samples = truncateCount(((static_cast<float>(oldSamples) * 1000.0f) / oldRate) * 0.001f * sr);
        position = truncateCount(sr * 0.001f * (static_cast<float>(oldPosition) * 1000.0f / oldRate));
    }
    if (samples < 1)
        samples = 1;
    inverse = 1.0f / static_cast<float>(samples);
    rampSamples.store(samples, relaxed);
    rampPosition.store(position, relaxed);
}

void DiagonalSignalMatrix::Process(float** out, const float** in, unsigned long n)
{
    ProcessAddingAndClearAtFirstPass(out, in, n);
}

void DiagonalSignalMatrix::ProcessAddingAndClearAtFirstPass(float** out, const float** in, unsigned long n)
{
    // This runs first, so an immediate set applies from the block's first sample.
    takeImmediate();
    if (!autoMute.AtLeastOneInletActive())
    {
        // The ramp position does not advance while every inlet is inactive.
        zeroConnected(*this, out, n);
        return;
    }
    int left = static_cast<int>(n);
    if (left < 1)
        return;
    const int period = rampSamples.load(relaxed);
    const float inv = 1.0f / static_cast<float>(period);
    int position = rampPosition.load(relaxed);
    unsigned long offset = 0;
    auto newPeriod = [this]() { startNewPeriod(); };
    while (left > 0)
    {
        if (position >= period || position < 0)
        {
            newPeriod();
            position = 0;
        }
        const int e = left < period - position ? left : period - position;
        // The flags are reset for each chunk and set for each channel written.
        std::fill(writtenFlags.begin(), writtenFlags.end(), static_cast<unsigned short>(0));
        for (unsigned int c = 0; c < numInputs; ++c)
        {
            if (IsInletActive(c))
            {
                const float s = loadGain(currentGains[c]);
                const float t = loadGain(targetGains[c]);
                // Equal ends need only a plain multiply. Otherwise rampChunk walks from position
                // to position + e.
                if (t == s)
                    Array::Mul(out[c] + offset, in[c] + offset, t, static_cast<unsigned long>(e));
                else
                    rampChunk(out[c] + offset, in[c] + offset, e, position, s, t, inv);
                writtenFlags[c] = 1;
            }
            else if (IsOutletConnected(c))
                Array::Fill(out[c] + offset, 0.0f, static_cast<unsigned long>(e));
        }
        position += e;
        // A chunk never passes the period end; the check at the loop top also covers a period
        // shortened between blocks.
        if (position >= period)
        {
            newPeriod();
            position = 0;
        }
        offset += static_cast<unsigned long>(e);
        left -= e;
    }
    rampPosition.store(position, relaxed);
}

} // namespace velomdsp
