#include "dsp/VelomDspSignalMatrix.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "math/VelomDspArray.h"
#include "text/VelomDspException.h"

namespace velomdsp
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
const float kSteadyTolerance = 0.000001f; // |target - current| at or below: no ramp
const float kSilentGain = 0.0001f;        // |gain| at or below: the pair adds nothing

// Gains are written on control threads while the audio thread reads them.
float loadGain(const float& g)
{
    return std::atomic_ref<float>(const_cast<float&>(g)).load(relaxed);
}

void storeGain(float& g, float v)
{
    std::atomic_ref<float>(g).store(v, relaxed);
}

void copyGains(float* d, const float* s, unsigned long n)
{
    for (unsigned long i = 0; i < n; ++i)
        storeGain(d[i], loadGain(s[i]));
}

// int(x) for a count of samples: 0 below one, INT_MAX beyond what an int holds.
int truncateCount(float x)
{
    if (!(x >= 1.0f))
        return 0;
    if (!(x < 2147483520.0f))
        return INT_MAX;
    return static_cast<int>(x);
}

// The gain of one pair over a chunk of e samples at period position P, from its value at the
// chunk's start position to its value at the chunk's end position, both ends included.
template <bool Adding>
void rampChunk(float* out, const float* in, int e, int position, float s, float t, float inv)
{
    const float d = (t - s) * inv;
    const float gEnd = static_cast<float>(position + e) * d + s;
    auto put = [out](int k, float v) {
        if constexpr (Adding)
            out[k] += v;
        else
            out[k] = v;
    };
    if (e == 1)
    {
        put(0, gEnd * in[0]);
        return;
    }
    const float g0 = static_cast<float>(position) * d + s;
    const float step = static_cast<float>(e) * d / static_cast<float>(e - 1);
    for (int k = 0; k + 1 < e; ++k)
        put(k, (static_cast<float>(k) * step + g0) * in[k]);
    put(e - 1, gEnd * in[e - 1]);
}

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
    try
    {
        currentGains = allocateGains(numGains());
        targetGains = allocateGains(numGains());
        pendingGains = allocateGains(numGains());
    }
    catch (...)
    {
        std::free(currentGains);
        std::free(targetGains);
        throw;
    }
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
    copyGains(currentGains, targetGains, numGains());
    copyGains(targetGains, pendingGains, numGains());
}

void SignalMatrix::SetRampTime(float ms)
{
    const int samples = truncateCount(ms * 0.001f * samplerate);
    if (samples <= 0)
    {
        rampSamples.store(0, relaxed);
        inverse = 1.0f;
        startNewPeriod();
    }
    else
    {
        inverse = 1.0f / static_cast<float>(samples);
        rampSamples.store(samples, relaxed);
    }
    rampPosition.store(0, relaxed);
}

void SignalMatrix::SetSamplerate(float sr)
{
    const int oldSamples = rampSamples.load(relaxed);
    const float oldRate = samplerate;
    const int oldPosition = rampPosition.load(relaxed);
    SignalProcessing::SetSamplerate(sr);
    if (!(oldRate > 0.0f))
    {
        SetRampTime(DefaultRampTime);
        return;
    }
    SetRampTime(static_cast<float>(oldSamples) * 1000.0f / oldRate);
    rampPosition.store(truncateCount(sr * 0.001f * (static_cast<float>(oldPosition) * 1000.0f / oldRate)), relaxed);
}

void SignalMatrix::SetGains(float gain, bool immediate)
{
    for (unsigned long k = 0; k < numGains(); ++k)
        storeGain(pendingGains[k], gain);
    if (immediate || rampSamples.load(relaxed) == 0)
    {
        copyGains(targetGains, pendingGains, numGains());
        copyGains(currentGains, targetGains, numGains());
    }
}

void SignalMatrix::SetRowGains(unsigned int row, const float* gains, bool immediate)
{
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

void SignalMatrix::SetGain(unsigned int row, unsigned int col, float gain, bool immediate)
{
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

void SignalMatrix::processAddingWithoutRamping(float** out, const float** in, unsigned long n)
{
    rampPosition.store(0, relaxed);
    if (n == 0)
        return;
    for (unsigned int i = 0; i < numInputs; ++i)
    {
        if (!IsInletActive(i))
            continue;
        const float* row = targetGains + static_cast<unsigned long>(i) * numOutputs;
        for (unsigned int j = 0; j < numOutputs; ++j)
        {
            const float t = loadGain(row[j]);
            if (IsOutletConnected(j) && std::fabs(t) > kSilentGain)
                Array::MulAdd(out[j], in[i], t, n);
        }
    }
}

void SignalMatrix::ProcessAdding(float** out, const float** in, unsigned long n)
{
    const int period = rampSamples.load(relaxed);
    if (period == 0)
    {
        processAddingWithoutRamping(out, in, n);
        return;
    }
    int left = static_cast<int>(n);
    if (left < 1)
        return;
    const float inv = 1.0f / static_cast<float>(period);
    int position = rampPosition.load(relaxed);
    unsigned long offset = 0;
    while (left > 0)
    {
        // A position past the period end (the period was shortened meanwhile) ends it now.
        if (position >= period || position < 0)
        {
            startNewPeriod();
            position = 0;
        }
        const int e = left < period - position ? left : period - position;
        for (unsigned int i = 0; i < numInputs; ++i)
        {
            if (!IsInletActive(i))
                continue;
            const float* x = in[i] + offset;
            const unsigned long rowStart = static_cast<unsigned long>(i) * numOutputs;
            for (unsigned int j = 0; j < numOutputs; ++j)
            {
                if (!IsOutletConnected(j))
                    continue;
                const float s = loadGain(currentGains[rowStart + j]);
                const float t = loadGain(targetGains[rowStart + j]);
                if (std::fabs(t - s) > kSteadyTolerance)
                    rampChunk<true>(out[j] + offset, x, e, position, s, t, inv);
                else if (std::fabs(t) > kSilentGain)
                    Array::MulAdd(out[j] + offset, x, t, static_cast<unsigned long>(e));
            }
        }
        position += e;
        if (position >= period)
        {
            startNewPeriod();
            position = 0;
        }
        offset += static_cast<unsigned long>(e);
        left -= e;
    }
    rampPosition.store(position, relaxed);
}

// StaticSignalMatrix

StaticSignalMatrix::StaticSignalMatrix(unsigned int numInputs, unsigned int numOutputs)
    : SignalProcessing(numInputs, numOutputs)
{
    ResizeVector(gains, static_cast<unsigned long>(numInputs) * numOutputs);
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
    if (n != 0 && autoMute.AtLeastOneInletActive())
        ProcessAdding(out, in, n);
}

void StaticSignalMatrix::ProcessAdding(float** out, const float** in, unsigned long n)
{
    if (n == 0)
        return;
    for (unsigned int i = 0; i < numInputs; ++i)
    {
        if (!IsInletActive(i))
            continue;
        for (unsigned int j = 0; j < numOutputs; ++j)
        {
            const float g = GetGain(i, j);
            if (IsOutletConnected(j) && std::fabs(g) > kSilentGain)
                Array::MulAdd(out[j], in[i], g, n);
        }
    }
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
    int samples = truncateCount(samplerate * 0.030000001f);
    if (samples < 1)
        samples = 1;
    rampSamples.store(samples, relaxed);
    inverse = 1.0f / static_cast<float>(samples);
}

DiagonalSignalMatrix::~DiagonalSignalMatrix() {}

void DiagonalSignalMatrix::SetGains(const float* gains, bool immediate)
{
    ScopedRealtimeGuard lock(guard);
    copyGains(pendingGains.data(), gains, numInputs);
    if (immediate)
    {
        // Kept apart from the pending gains, which a later set may change before the next block.
        copyGains(immediateGains.data(), gains, numInputs);
        immediatePending = true;
    }
}

void DiagonalSignalMatrix::takeImmediate() noexcept
{
    ScopedRealtimeTry lock(guard);
    if (!lock.Entered() || !immediatePending)
        return;
    copyGains(targetGains.data(), immediateGains.data(), numInputs);
    copyGains(currentGains.data(), targetGains.data(), numInputs);
    immediatePending = false;
}

void DiagonalSignalMatrix::startNewPeriod() noexcept
{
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
    takeImmediate();
    if (!autoMute.AtLeastOneInletActive())
    {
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
        std::fill(writtenFlags.begin(), writtenFlags.end(), static_cast<unsigned short>(0));
        for (unsigned int c = 0; c < numInputs; ++c)
        {
            if (IsInletActive(c))
            {
                const float s = loadGain(currentGains[c]);
                const float t = loadGain(targetGains[c]);
                if (t == s)
                    Array::Mul(out[c] + offset, in[c] + offset, t, static_cast<unsigned long>(e));
                else
                    rampChunk<false>(out[c] + offset, in[c] + offset, e, position, s, t, inv);
                writtenFlags[c] = 1;
            }
            else if (IsOutletConnected(c))
                Array::Fill(out[c] + offset, 0.0f, static_cast<unsigned long>(e));
        }
        position += e;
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
