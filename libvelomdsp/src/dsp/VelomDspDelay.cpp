#include "dsp/VelomDspDelay.h"

#include "dsp/VelomDspDelayChannels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "math/VelomDspArray.h"
#include "simd/VelomDspSimdDelay.h"
#include "text/VelomDspException.h"

namespace velomdsp
{

const Delay::InterpolationMode Delay::DefaultInterpolationMode = static_cast<Delay::InterpolationMode>(1);
const float Delay::DefaultInterpolationTime = 30.0f;
const float Delay::DefaultDelayLineLength = 200.0f;
const unsigned int Delay::ScratchLength = 512;

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

// The largest ring a line makes (2^28 samples, 1 GiB); a larger request fails as an allocation.
constexpr unsigned long LargestRing = 1ul << 28;

// Modes outside 1..3 and 5..8 read the nearest sample.
inline int readMode(int m)
{
    return (m >= 1 && m <= 3) || (m >= 5 && m <= 8) ? m : 0;
}

constexpr bool isFourPoint(int m)
{
    return m == 2 || m >= 5;
}

// The four weights of y-1, y0, y1, y2 at fraction x.
inline void fourPointWeights(int m, float x, float* w)
{
    const float x2 = x * x;
    const float x3 = x2 * x;
    switch (m)
    {
    case 2:
        w[0] = -x / 3.0f + x2 / 2.0f - x3 / 6.0f;
        w[1] = 1.0f - x / 2.0f - x2 + x3 / 2.0f;
        w[2] = x * (2.0f + x - x2) / 2.0f;
        w[3] = (x3 - x) / 6.0f;
        break;
    case 5:
        w[0] = x2 - x / 2.0f - x3 / 2.0f;
        w[1] = 1.0f - 2.5f * x2 + 1.5f * x3;
        w[2] = 2.0f * x2 + x / 2.0f - 1.5f * x3;
        w[3] = (x3 - x2) / 2.0f;
        break;
    case 6:
        w[0] = (x2 - x) / 2.0f;
        w[1] = 1.0f - x / 2.0f - x2 / 2.0f;
        w[2] = 1.5f * x - x2 / 2.0f;
        w[3] = w[0];
        break;
    case 7:
    {
        const float u = 1.0f - x;
        w[0] = u * u * u / 6.0f;
        w[1] = (3.0f * x3 - 6.0f * x2 + 4.0f) / 6.0f;
        w[2] = (-3.0f * x3 + 3.0f * x2 + 3.0f * x + 1.0f) / 6.0f;
        w[3] = x3 / 6.0f;
        break;
    }
    default: // 8
        w[0] = 0.25f - x / 2.0f + x2 / 4.0f;
        w[1] = 0.5f - x2 / 4.0f;
        w[2] = 0.25f + x / 2.0f - x2 / 4.0f;
        w[3] = x2 / 4.0f;
        break;
    }
}

// Four-point modes in nested form; y points at y-1.
__attribute__((always_inline)) inline float fourPointNested(int m, const float* y, float x)
{
    const float ym = y[0], y0 = y[1], y1 = y[2], y2 = y[3];
    switch (m)
    {
    case 2:
    {
        const float c1 = (6.0f * y1 - 2.0f * ym - 3.0f * y0 - y2) / 6.0f;
        const float c2 = (ym + y1) / 2.0f - y0;
        const float c3 = ((y2 - ym) + 3.0f * (y0 - y1)) / 6.0f;
        return ((c3 * x + c2) * x + c1) * x + y0;
    }
    case 5:
    {
        const float c1 = (y1 - ym) / 2.0f;
        const float c2 = ym - 2.5f * y0 + 2.0f * y1 - y2 / 2.0f;
        const float c3 = 1.5f * (y0 - y1) + (y2 - ym) / 2.0f;
        return ((c3 * x + c2) * x + c1) * x + y0;
    }
    case 6:
    {
        const float c1 = 1.5f * y1 - (ym + y0 + y2) / 2.0f;
        const float c2 = (ym + y2 - y0 - y1) / 2.0f;
        return (c2 * x + c1) * x + y0;
    }
    case 7:
    {
        const float c0 = (2.0f / 3.0f) * y0 + (ym + y1) / 6.0f;
        const float c1 = (y1 - ym) / 2.0f;
        const float c2 = (ym + y1) / 2.0f - y0;
        const float c3 = (y0 - y1) / 2.0f + (y2 - ym) / 6.0f;
        return ((c3 * x + c2) * x + c1) * x + c0;
    }
    default: // 8
    {
        const float c0 = y0 / 2.0f + (ym + y1) / 4.0f;
        const float c1 = (y1 - ym) / 2.0f;
        const float c2 = (y2 - y0 - y1 + ym) / 4.0f;
        return (c2 * x + c1) * x + c0;
    }
    }
}

// Two-point modes; y points at y0.
inline float twoPoint(int m, const float* y, float x, float& state)
{
    if (m == 1)
        return y[0] + (y[1] - y[0]) * x;
    const float eta = x / (2.0f - x);
    const float v = y[0] + eta * (y[1] - state);
    state = v;
    return v;
}

inline float interpolate(int m, const float* y, float x, float& state)
{
    // y points at y-1
    return isFourPoint(m) ? fourPointNested(m, y, x) : twoPoint(m, y + 1, x, state);
}

// A delay in samples limited to 0 .. largest; 0 for NaN, infinities and values at or below 0.
inline float clampToLine(float d, float largest)
{
    if (!(d > 0.0f) || !(d <= std::numeric_limits<float>::max()))
        return 0.0f;
    return d > largest ? largest : d;
}

// nearbyint in the default rounding mode (to nearest, ties to even) without a library call:
// adding and taking away 2^23 leaves no fraction bits; larger magnitudes are whole already.
inline float roundToNearest(float v)
{
    constexpr float big = 8388608.0f; // 2^23
    if (!(std::fabs(v) < big))
        return v;
    const float b = v < 0.0f ? -big : big;
    return (v + b) - b; // kept as written: the tree never reassociates floating-point sums
}
} // namespace

/// A ring length prepared on the control thread for the audio thread. storage is empty when the
/// ring in use is large enough; after adoption it holds the storage it replaced, if any.
struct Delay::RingRequest
{
    Vector<float> storage;
    int length = 1;
    float maxSamples = 0.0f;
    float readLimit = 0.0f;
    // A growth of a held line: the audio side copies its ring into the new storage (which is
    // always fresh then) instead of emptying it. ahead is how far writes may run ahead of the
    // write position (the block size the ring was sized with).
    bool keepHistory = false;
    unsigned long ahead = 0;
    RingRequest* next = nullptr;
};

Delay::Delay(float maxDelayMs, const InterpolationMode& m) : Delay(maxDelayMs, m, 0.0f, false) {}

Delay::Delay(float maxDelayMs, const InterpolationMode& m, float heldMs) : Delay(maxDelayMs, m, heldMs, true) {}

Delay::Delay(float maxDelayMs, const InterpolationMode& m, float heldMs, bool isHeld)
    : SignalProcessing(1, 1), held(isHeld), mode(m), interpolationTime(DefaultInterpolationTime)
{
    heldDelay.store(std::isfinite(heldMs) && heldMs > 0.0f ? heldMs : 0.0f, relaxed);
    ResizeVector(ring, 8);
    SignalProcessing::SetMaxBlockSize(DefaultBlockSize);
    SignalProcessing::SetSamplerate(DefaultSampleRate);
    try
    {
        SetMaxDelay(maxDelayMs + 8192.0f * 1000.0f / 44100.0f);
    }
    catch (...)
    {
        collectRetired();
        delete pending.exchange(nullptr);
        throw;
    }
    ramp.Start(0.0f, 0.0f);
    adopt();
}

Delay::~Delay()
{
    delete pending.exchange(nullptr);
    collectRetired();
}

// Control side: sizing and hand-over

void Delay::collectRetired() noexcept
{
    RingRequest* r = retired.exchange(nullptr, std::memory_order_acquire);
    while (r != nullptr)
    {
        RingRequest* next = r->next;
        delete r;
        r = next;
    }
}

namespace
{
/// Open ClearAtOnce scopes of this thread.
thread_local int clearsAtOnce = 0;
} // namespace

void Delay::publish(RingRequest* request) noexcept
{
    publishRequest(request);
    if (clearsAtOnce > 0)
    {
        // The audio thread is kept away: the request is taken up here, and what it replaced goes.
        adopt();
        collectRetired();
    }
}

void Delay::publishRequest(RingRequest* request) noexcept
{
    collectRetired();
    // A request still pending is taken back first: the audio thread can no longer adopt it, and
    // its storage, when it had new storage, is what the new request relies on. The new request
    // is complete before the audio thread can see it.
    for (;;)
    {
        RingRequest* old = pending.exchange(nullptr, std::memory_order_acquire);
        if (old != nullptr)
        {
            if (request->storage.empty() && !old->storage.empty())
                request->storage.swap(old->storage);
            // An emptying the audio side has not carried out yet still happens.
            if (!old->keepHistory)
                request->keepHistory = false;
            delete old;
        }
        RingRequest* expected = nullptr;
        if (pending.compare_exchange_strong(expected, request, std::memory_order_release, relaxed))
            return;
    }
}

unsigned long Delay::ringFor(float samples) const
{
    unsigned long length = 1;
    if (samples < static_cast<float>(LargestRing) && maxBlockSize < LargestRing)
    {
        // A held ring keeps a few samples more than the held delay: the delay may fall between
        // two samples and the four-point reads take one sample beyond it.
        const unsigned long margin = held ? 4 : 0;
        const unsigned long needed = maxBlockSize + static_cast<unsigned long>(samples) + 1 + margin;
        while (length < needed)
            length <<= 1;
    }
    else
        length = LargestRing << 1;
    return length;
}

void Delay::sizeRing()
{
    const float rate = samplerate;
    const float product = maxDelay.load(relaxed) * 0.001f * rate;
    const float samples = product > 0.0f ? product : 0.0f;
    unsigned long length = ringFor(samples);
    if (held)
    {
        const float kept = std::min(heldDelay.load(relaxed), maxDelay.load(relaxed)) * 0.001f * rate;
        length = std::min(length, ringFor(kept > 0.0f ? kept : 0.0f));
    }
    if (length > LargestRing)
        throw Exception("out of memory occured in velomdsp::Delay::SetMaxDelay(float)", "", 0, false, false);

    RingRequest* request = nullptr;
    try
    {
        request = new RingRequest;
    }
    catch (const std::bad_alloc&)
    {
        throw Exception("out of memory occured in velomdsp::Delay::SetMaxDelay(float)", "", 0, false, false);
    }
    request->length = static_cast<int>(length);
    request->maxSamples = std::trunc(samples);
    request->readLimit = std::min(request->maxSamples, static_cast<float>(length - maxBlockSize - 1));
    // A held line's storage follows its ring both ways (a rate and a block size set one after the
    // other must not leave it at the larger ring of the two); other lines only ever grow theirs.
    const bool fresh = held ? length != static_cast<unsigned long>(allocatedLength)
                            : length > static_cast<unsigned long>(allocatedLength);
    if (fresh)
    {
        try
        {
            // A held line grows by its own requests, which copy: no room is kept for a doubling.
            if (!held)
                ReserveVector(request->storage, 2 * length + 16);
            ResizeVector(request->storage, length + 8);
        }
        catch (...)
        {
            delete request;
            throw;
        }
        allocatedLength = static_cast<int>(length);
    }
    ringLength.store(static_cast<int>(length), relaxed);
    publish(request);
}

void Delay::SetMaxDelay(float ms)
{
    if (!std::isfinite(ms))
        return;
    if (ms < 0.0f)
        ms = 0.0f;
    const float old = maxDelay.load(relaxed);
    maxDelay.store(ms + 5.0f, relaxed);
    try
    {
        sizeRing();
    }
    catch (...)
    {
        maxDelay.store(old, relaxed);
        throw;
    }
}

void Delay::SetDelay(float ms, bool immediate)
{
    if (!std::isfinite(ms))
        return;
    if (ms < 0.0f)
        ms = 0.0f;
    collectRetired();
    const float rate = samplerate;
    const float s = ms * 0.001f * rate;
    const float back = s * 1000.0f / rate;
    if (back > maxDelay.load(relaxed))
        SetMaxDelay(back);
    HoldDelay(back);
    ramp.Start(s, immediate ? 0.0f : interpolationTime.load(relaxed));
}

bool Delay::HoldDelay(float ms) noexcept
{
    if (std::isnan(ms))
        return false;
    const float maximum = maxDelay.load(relaxed);
    if (!held)
        return true;
    collectRetired();
    const float wanted = std::min(ms > 0.0f ? ms : 0.0f, maximum);
    if (wanted <= heldDelay.load(relaxed))
        return true;
    const float product = wanted * 0.001f * samplerate;
    const unsigned long length = ringFor(product > 0.0f ? product : 0.0f);
    if (length <= static_cast<unsigned long>(ringLength.load(relaxed)))
    {
        heldDelay.store(wanted, relaxed);
        return true;
    }
    if (length > LargestRing)
        return false;
    RingRequest* request = nullptr;
    try
    {
        request = new RingRequest;
        ResizeVector(request->storage, length + 8);
    }
    catch (...)
    {
        delete request;
        return false;
    }
    const float full = maximum * 0.001f * samplerate;
    request->length = static_cast<int>(length);
    request->maxSamples = std::trunc(full > 0.0f ? full : 0.0f);
    request->readLimit = std::min(request->maxSamples, static_cast<float>(length - maxBlockSize - 1));
    request->keepHistory = true;
    request->ahead = maxBlockSize;
    allocatedLength = static_cast<int>(length);
    heldDelay.store(wanted, relaxed);
    ringLength.store(static_cast<int>(length), relaxed);
    publish(request);
    return true;
}

float Delay::GetHeldDelay() const
{
    const float maximum = maxDelay.load(relaxed);
    return held ? std::min(heldDelay.load(relaxed), maximum) : maximum;
}

float Delay::GetDelay() const
{
    return ramp.GetTarget() * 1000.0f / samplerate;
}

void Delay::SetInterpolationMode(const InterpolationMode& m)
{
    mode.store(m, relaxed);
}

void Delay::SetInterpolationTime(float ms)
{
    if (!std::isfinite(ms))
        return;
    interpolationTime.store(ms < 0.0f ? 0.0f : ms, relaxed);
}

void Delay::SetSamplerate(float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return;
    float ms = ramp.GetTarget() * 1000.0f / samplerate;
    const float maximum = maxDelay.load(relaxed);
    if (!(ms > 0.0f))
        ms = 0.0f;
    if (ms > maximum)
        ms = maximum;
    SignalProcessing::SetSamplerate(rate);
    sizeRing();
    ramp.SetSamplerate(rate);
    const float s = ms * 0.001f * rate;
    if (s * 1000.0f / rate > maxDelay.load(relaxed))
        SetMaxDelay(s * 1000.0f / rate);
    ramp.Start(s, interpolationTime.load(relaxed));
}

void Delay::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
    sizeRing();
}

Delay::ClearAtOnce::ClearAtOnce() noexcept { ++clearsAtOnce; }

Delay::ClearAtOnce::~ClearAtOnce() { --clearsAtOnce; }

void Delay::Clear()
{
    if (clearsAtOnce > 0)
    {
        ClearNow();
        return;
    }
    clearRequested.store(true, std::memory_order_release);
}

// Audio side

void Delay::adopt() noexcept
{
    if (pending.load(relaxed) != nullptr)
    {
        RingRequest* request = pending.exchange(nullptr, std::memory_order_acq_rel);
        if (request != nullptr)
        {
            const bool fresh = !request->storage.empty();
            const unsigned long newLength = static_cast<unsigned long>(request->length);
            if (request->keepHistory && fresh && newLength >= static_cast<unsigned long>(length) &&
                request->storage.size() >= newLength + 8)
            {
                // A held line grows: its history moves over, and it carries on where it was.
                copyHistory(request->storage.data() + 4, newLength, request->ahead);
                const bool wasClean = cleanExtent >= static_cast<unsigned long>(length) + 8;
                ring.swap(request->storage);
                cleanExtent = wasClean ? ring.size() : 0;
                length = request->length;
                mask = length - 1;
                readLimit = request->readLimit;
            }
            else
            {
            if (fresh)
            {
                ring.swap(request->storage);
                cleanExtent = ring.size(); // made zero on the control side
            }
            length = request->length;
            mask = length - 1;
            readLimit = request->readLimit;
            writePosition = 0;
            clearRing();
            }
            // Handed back to the control thread, which frees it.
            request->next = retired.load(relaxed);
            while (!retired.compare_exchange_weak(request->next, request, std::memory_order_release, relaxed))
            {
            }
        }
    }
    if (clearRequested.load(relaxed) && clearRequested.exchange(false, std::memory_order_acquire))
        clearRing();
}

void Delay::copyHistory(float* to, unsigned long toLength, unsigned long ahead) const noexcept
{
    // Relative to the write position, the old ring holds the samples written ahead of it
    // (0 .. ahead - 1) and, before it, the past back to what it can hold; each keeps its place
    // relative to the write position in the new ring. The rest of the new ring is zero.
    const unsigned long fromLength = static_cast<unsigned long>(length);
    const float* from = ring.data() + 4;
    if (ahead > fromLength)
        ahead = fromLength;
    const long w = writePosition;
    auto run = [&](long start, unsigned long count) {
        for (unsigned long k = 0; k < count;)
        {
            const long at = w + start + static_cast<long>(k);
            const unsigned long i = static_cast<unsigned long>(at) & (fromLength - 1);
            const unsigned long j = static_cast<unsigned long>(at) & (toLength - 1);
            unsigned long m = count - k;
            m = std::min(m, fromLength - i);
            m = std::min(m, toLength - j);
            std::memcpy(to + j, from + i, m * sizeof(float));
            k += m;
        }
    };
    run(-static_cast<long>(fromLength - ahead), fromLength - ahead);
    run(0, ahead);
}

void Delay::ClearNow() noexcept
{
    adopt();
    clearRing();
}

void Delay::clearRing() noexcept
{
    // A ring nothing has been written to since it was last emptied is not filled again (a line is
    // sized and cleared several times while it is configured).
    const unsigned long extent = static_cast<unsigned long>(length) + 8;
    if (cleanExtent < extent)
    {
        std::memset(ring.data(), 0, extent * sizeof(float));
        cleanExtent = extent;
    }
    allpassState = 0.0f;
}

void Delay::addRingHints(CacheHints& hints, long start, unsigned long count) const noexcept
{
    const unsigned long L = static_cast<unsigned long>(length);
    if (count > L)
        count = L;
    const unsigned long i = static_cast<unsigned long>(start) & static_cast<unsigned long>(mask);
    const float* s = ring.data() + 4;
    const unsigned long first = L - i < count ? L - i : count;
    hints.Add(s + i, first * sizeof(float));
    if (first < count)
        hints.Add(s, (count - first) * sizeof(float));
}

void Delay::AddWriteHints(CacheHints& hints, unsigned long n) const noexcept
{
    // The line's own members (from held to the end), which every call reads first: its writer
    // hints them once for all its readers.
    const char* members = reinterpret_cast<const char*>(&held);
    hints.Add(members, static_cast<unsigned long>(reinterpret_cast<const char*>(this + 1) - members));
    addRingHints(hints, writePosition, n);
}

void Delay::AddReadHints(CacheHints& hints, unsigned long n, float d) const noexcept
{
    // The four-point reads take one sample before and two after the span.
    const long back = static_cast<long>(clampDelay(d)) + 2;
    addRingHints(hints, writePosition - back, n + 4);
}

void Delay::AddCacheHints(CacheHints& hints, unsigned long n) const noexcept
{
    AddWriteHints(hints, n);
    AddReadHints(hints, n, ramp.GetValue());
}

void Delay::AdvanceWritePosition(unsigned long n) noexcept
{
    writePosition = static_cast<int>((static_cast<unsigned long>(writePosition) + n) & static_cast<unsigned long>(mask));
}

void Delay::write(const float* in, unsigned long n, int offset) noexcept
{
    const unsigned long L = static_cast<unsigned long>(length);
    unsigned long i = static_cast<unsigned long>(static_cast<long>(writePosition) + offset) & static_cast<unsigned long>(mask);
    float* s = ring.data() + 4;
    if (n != 0)
        cleanExtent = 0;
    while (n != 0)
    {
        const unsigned long k = L - i < n ? L - i : n;
        std::memcpy(s + i, in, k * sizeof(float));
        in += k;
        n -= k;
        i = 0;
    }
}

void Delay::refreshGuards() noexcept
{
    float* s = ring.data() + 4;
    s[-1] = s[length - 1];
    s[length] = s[0];
    s[length + 1] = s[length > 1 ? 1 : 0];
}

float Delay::clampDelay(float d) const noexcept
{
    return clampToLine(d, readLimit);
}

// A tap relative to the write position; taps past the newest written sample read that sample.
float Delay::tapClamped(long relative, long newest) const noexcept
{
    if (relative > newest)
        relative = newest;
    return ring[static_cast<unsigned long>((static_cast<long>(writePosition) + relative) & mask) + 4];
}

void Delay::readConstant(float* out, unsigned long n, float d, int m, float& state) noexcept
{
    if (n == 0)
        return;
    const float* s = ring.data() + 4;
    const unsigned long L = static_cast<unsigned long>(length);
    d = clampDelay(d);
    if (m == 0)
    {
        const long r = static_cast<long>(roundToNearest(-d));
        unsigned long e = static_cast<unsigned long>(writePosition + r) & static_cast<unsigned long>(mask);
        unsigned long i = 0;
        while (i < n)
        {
            const unsigned long k = L - e < n - i ? L - e : n - i;
            std::memcpy(out + i, s + e, k * sizeof(float));
            i += k;
            e = 0;
        }
        state = out[n - 1];
        return;
    }
    refreshGuards();
    const float q = -d;
    const float fb = std::floor(q);
    const float x = q - fb;
    const long b = static_cast<long>(fb); // 0 or below
    const long newest = static_cast<long>(n) - 1;
    const long top = isFourPoint(m) ? 2 : 1;
    // Outputs whose taps all lie at or before the newest written sample.
    long safeCount = static_cast<long>(n) - top - b;
    if (safeCount > static_cast<long>(n))
        safeCount = static_cast<long>(n);
    if (safeCount < 0)
        safeCount = 0;
    const unsigned long safe = static_cast<unsigned long>(safeCount);

    unsigned long e = static_cast<unsigned long>(writePosition + b) & static_cast<unsigned long>(mask);
    unsigned long i = 0;
    float w[4] = {};
    if (isFourPoint(m))
        fourPointWeights(m, x, w);
    while (i < safe)
    {
        const unsigned long k = L - e < safe - i ? L - e : safe - i;
        const float* y = s + e;
        float* o = out + i;
        if (m == 1)
            Array::LinearInterpolation(o, y, x, k);
        else if (m == 3)
        {
            const float eta = x / (2.0f - x);
            float st = state;
            for (unsigned long j = 0; j < k; ++j)
            {
                st = y[j] + eta * (y[j + 1] - st);
                o[j] = st;
            }
            state = st;
        }
        else
            for (unsigned long j = 0; j < k; ++j)
                o[j] = w[0] * y[j - 1] + w[1] * y[j] + w[2] * y[j + 1] + w[3] * y[j + 2];
        i += k;
        e = 0;
    }
    for (; i < n; ++i)
    {
        const long r = static_cast<long>(i) + b;
        const float y[4] = {tapClamped(r - 1, newest), tapClamped(r, newest), tapClamped(r + 1, newest),
                            tapClamped(r + 2, newest)};
        if (isFourPoint(m))
            out[i] = w[0] * y[0] + w[1] * y[1] + w[2] * y[2] + w[3] * y[3];
        else
            out[i] = twoPoint(m, y + 1, x, state);
    }
}

void Delay::readPerSample(float* out, const float* delays, unsigned long n, int m, float& state,
                          unsigned long offset, unsigned long blockLength) noexcept
{
    // One loop per mode, so the mode's choice and the interpolation inline out of the loop.
    switch (m)
    {
    case 0: readPerSampleIn<0>(out, delays, n, state, offset, blockLength); break;
    case 1: readPerSampleIn<1>(out, delays, n, state, offset, blockLength); break;
    case 2: readPerSampleIn<2>(out, delays, n, state, offset, blockLength); break;
    case 3: readPerSampleIn<3>(out, delays, n, state, offset, blockLength); break;
    case 5: readPerSampleIn<5>(out, delays, n, state, offset, blockLength); break;
    case 6: readPerSampleIn<6>(out, delays, n, state, offset, blockLength); break;
    case 7: readPerSampleIn<7>(out, delays, n, state, offset, blockLength); break;
    default: readPerSampleIn<8>(out, delays, n, state, offset, blockLength); break;
    }
}

template <int M>
void Delay::readPerSampleIn(float* out, const float* delays, unsigned long n, float& state, unsigned long offset,
                            unsigned long blockLength) noexcept
{
    const float* s = ring.data() + 4;
    const long newest = static_cast<long>(blockLength) - 1;
    constexpr long top = isFourPoint(M) ? 2 : 1;
    const float largest = readLimit;
    const unsigned long wrap = static_cast<unsigned long>(mask);
    const long write = writePosition;
    unsigned long i = 0;
    // Whole vectors of outputs while their taps lie before the newest sample (the allpass
    // carries its state from sample to sample: one at a time).
    if constexpr (M != 3)
        i = SimdDelay::ReadPerSample(M, out, delays, n, offset,
                                     SimdDelay::Ring{s, static_cast<long>(wrap), write, newest, largest});
    for (; i < n; ++i)
    {
        // The position offset + i - d, split into an integer and a fraction without adding the
        // sample index to the delay in single precision.
        const float back = -clampToLine(delays[i], largest);
        const long at = static_cast<long>(offset + i);
        if constexpr (M == 0)
        {
            const long r = at + static_cast<long>(roundToNearest(back));
            out[i] = s[static_cast<unsigned long>(write + r) & wrap];
            continue;
        }
        else
        {
            const float fb = std::floor(back);
            const float x = back - fb;
            const long b = at + static_cast<long>(fb);
            if (b + top <= newest)
            {
                const unsigned long e = static_cast<unsigned long>(write + b) & wrap;
                out[i] = interpolate(M, s + e - 1, x, state);
            }
            else
            {
                const float y[4] = {tapClamped(b - 1, newest), tapClamped(b, newest), tapClamped(b + 1, newest),
                                    tapClamped(b + 2, newest)};
                out[i] = interpolate(M, y, x, state);
            }
        }
    }
    if (M == 0 && n != 0)
        state = out[n - 1];
}

void Delay::TapIn(const float* in, unsigned long n, int offset) noexcept
{
    adopt();
    write(in, n, offset);
}

void Delay::TapOut(float* out, unsigned long n, float d, const InterpolationMode& m, float& state) noexcept
{
    adopt();
    readConstant(out, n, d, readMode(m), state);
}

void Delay::TapOut(float* out, const float* delays, unsigned long n, const InterpolationMode& m,
                   float& state) noexcept
{
    adopt();
    const int rm = readMode(m);
    if (rm != 0)
        refreshGuards();
    readPerSample(out, delays, n, rm, state, 0, n);
}

void Delay::TapOut(float* out, unsigned long n, Ramp& r, const InterpolationMode& m, float& state) noexcept
{
    adopt();
    const int rm = readMode(m);
    if (!r.IsRamping())
    {
        readConstant(out, n, r.GetValue(), rm, state);
        return;
    }
    if (rm != 0)
        refreshGuards();
    // The per-sample delays of a chunk; the same chunks whatever the line.
    float delays[ScratchLength];
    for (unsigned long done = 0; done < n;)
    {
        const unsigned long k = n - done < ScratchLength ? n - done : ScratchLength;
        r.Process(delays, k);
        readPerSample(out + done, delays, k, rm, state, done, n);
        done += k;
    }
}

void Delay::Process(float* out, const float* in, unsigned long n) noexcept
{
    adopt();
    write(in, n, 0);
    TapOut(out, n, ramp, GetInterpolationMode(), allpassState);
    AdvanceWritePosition(n);
}

void Delay::Process(float** out, const float** in, unsigned long n)
{
    if (!IsChannelConnected(0))
    {
        Mute(out, n);
        inputWasConnected = false;
        return;
    }
    if (!inputWasConnected)
    {
        // Audio from before the input went away must not play again.
        ClearNow();
        inputWasConnected = true;
    }
    Process(out[0], in[0], n);
}

// TapOut

TapOut::TapOut(Delay* l)
    : line(l), samplerate(SignalProcessing::DefaultSampleRate), mode(0), interpolationTime(Delay::DefaultInterpolationTime),
      allpassState(0.0f)
{
}

TapOut::~TapOut() {}

void TapOut::Process(float* out, unsigned long n) noexcept
{
    line->TapOut(out, n, ramp, GetInterpolationMode(), allpassState);
}

void TapOut::SetDelay(float ms, bool immediate)
{
    if (!std::isfinite(ms))
        return;
    if (ms < 0.0f)
        ms = 0.0f;
    if (ms > line->GetMaxDelay())
        line->SetMaxDelay(ms);
    line->HoldDelay(ms);
    ramp.Start(ms * 0.001f * samplerate, immediate ? 0.0f : interpolationTime);
}

float TapOut::GetDelay() const
{
    return ramp.GetTarget() * 1000.0f / samplerate;
}

void TapOut::SetSamplerate(float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return;
    const float ms = ramp.GetTarget() * 1000.0f / samplerate;
    samplerate = rate;
    ramp.SetSamplerate(rate);
    if (ms > line->GetMaxDelay())
        line->SetMaxDelay(ms);
    line->HoldDelay(ms);
    ramp.Start(ms * 0.001f * rate, interpolationTime);
}

void TapOut::SetInterpolationTime(float ms)
{
    if (std::isfinite(ms))
        interpolationTime = ms < 0.0f ? 0.0f : ms;
}

// MultiDelay

MultiDelay::MultiDelay(unsigned int n, float maxDelayMs) : SignalProcessing(n, n)
{
    ResizeVector(lines, n);
    ResizeVector(wasConnected, n);
    for (unsigned int i = 0; i < n; ++i)
        wasConnected[i] = 1;
    delaychannels::BuildOwned(lines, 0, n, "velomdsp::MultiDelay::MultiDelay(unsigned int, float)",
                              [maxDelayMs] { return new Delay(maxDelayMs, Delay::DefaultInterpolationMode); });
}

MultiDelay::MultiDelay(unsigned int n, float maxDelayMs, float heldMs) : SignalProcessing(n, n)
{
    ResizeVector(lines, n);
    ResizeVector(wasConnected, n);
    for (unsigned int i = 0; i < n; ++i)
        wasConnected[i] = 1;
    delaychannels::BuildOwned(lines, 0, n, "velomdsp::MultiDelay::MultiDelay(unsigned int, float, float)",
                              [maxDelayMs, heldMs] { return new Delay(maxDelayMs, Delay::DefaultInterpolationMode, heldMs); });
}

MultiDelay::~MultiDelay()
{
    lines.ResizeAndDelete(0);
}

void MultiDelay::Process(float** out, const float** in, unsigned long n)
{
    delaychannels::ProcessChannels(*this, lines, wasConnected, out, in, n, [](Delay& line) { line.ClearNow(); });
}

void MultiDelay::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    for (Delay* line : lines)
        line->SetSamplerate(rate);
}

void MultiDelay::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
    for (Delay* line : lines)
        line->SetMaxBlockSize(blockSize);
}

void MultiDelay::Clear()
{
    for (Delay* line : lines)
        line->Clear();
}

void MultiDelay::SetInterpolationMode(const Delay::InterpolationMode& m)
{
    for (Delay* line : lines)
        line->SetInterpolationMode(m);
}

void MultiDelay::SetDelays(const float* ms, bool immediate)
{
    for (unsigned int i = 0; i < lines.size(); ++i)
        lines[i]->SetDelay(ms[i], immediate);
}

} // namespace velomdsp
