#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>

#include "dsp/VelomDspFilter.h"
#include "math/VelomDspArray.h"
#include "utils/VelomDspRealtimeGuard.h"

namespace velomdsp
{

/// Crossfade laws of the crossfading filters.
class Crossfade
{
public:
    enum Type
    {
        Linear = 0,
        Cosine = 1,
        SquareCosine = 2
    };
    static const Type DefaultCrossFadeType; // Linear

    /// "linear" 0, "cosine" 1, "squareCosine" 2.
    static std::map<String, Type> crossFadeTypeMap;
    static void initCrossFadeTypeMap();
    /// Exact, case-sensitive look-up; an unknown name gives Linear.
    static Type GetType(const String& name);
};

/// What the two filters of a crossfading pair are built with; each filter kind that needs
/// constructor arguments specialises it next to its declaration.
template <typename T>
struct FadedFilterConstruction
{
    static std::tuple<> Arguments() { return {}; }
};

template <>
struct FadedFilterConstruction<FirTimeDomain>
{
    static std::tuple<unsigned int> Arguments() { return {1u}; }
};

template <>
struct FadedFilterConstruction<Fir>
{
    static std::tuple<unsigned int, Filter::FIRImplementation> Arguments()
    {
        return {1u, Filter::DefaultFIRImplementation};
    }
};

/// Two filters of one kind that change coefficients without clicks. A new set is written into
/// the pending list; at the start of the next block the idle filter takes it together with the
/// sounding filter's state, both filters run on the live input for a warm-up of 0.5 ms (to the
/// end of that block, at least one sample), then the output crossfades from the old to the new
/// filter over the fade time. A set that arrives during a fade waits for its end; of several sets
/// written before a warm-up starts, the last is used. An immediate set, or any set while the
/// fade time is 0 or less, switches at the start of the next block without warm-up or fade.
///
/// States: 0 steady on the first filter, 1 steady on the second, 2 warm-up of the second,
/// 3 fade to the second, 4 warm-up of the first, 5 fade to the first.
///
/// Threads: SetCoefficients, fadeTime and crossfadeType are written on the control side while
/// processBlock runs on the audio thread. The pending list is guarded: the audio thread only
/// tries to enter, and when a write is in progress it takes the set one block later. Filters,
/// scratch lists and the order are changed (SetOrder, SetMaxBlockSize, SetSamplerate, Clear) only
/// while the block is not processed. processBlock always writes (or adds) all n samples.
template <typename T>
class FadedFilters : public SignalProcessing
{
public:
    explicit FadedFilters(const Crossfade::Type& type)
        : SignalProcessing(1, 1), fadeTime(5.0f), crossfadeType(type), firstGain(1.0f), secondGain(0.0f),
          firstStep(0.0f), secondStep(0.0f), remaining(0), state(0), flags(0),
          first(std::make_from_tuple<T>(FadedFilterConstruction<T>::Arguments())),
          second(std::make_from_tuple<T>(FadedFilterConstruction<T>::Arguments()))
    {
        ResizeVector(firstScratch, DefaultBlockSize);
        ResizeVector(secondScratch, DefaultBlockSize);
    }

    ~FadedFilters() override {}

    /// Filters input 0 into output 0 when input 0 is active; otherwise zeros into every
    /// connected output.
    void Process(float** out, const float** in, unsigned long n) override
    {
        if (IsInletActive(0))
            processBlock(out[0], in[0], n, false);
        else
            SignalProcessing::Mute(out, n);
    }

    /// One channel: processBlock(out, in, n, false).
    void Process(float* out, const float* in, unsigned long n) noexcept { processBlock(out, in, n, false); }

    /// A fade in progress keeps its length; the next ones are measured at the new rate.
    void SetSamplerate(float rate) override
    {
        SignalProcessing::SetSamplerate(rate);
        first.SetSamplerate(rate);
        second.SetSamplerate(rate);
    }

    void SetMaxBlockSize(unsigned int blockSize) override
    {
        const unsigned long size = blockSize == 0 ? 1 : blockSize;
        if (firstScratch.capacity() != size || secondScratch.capacity() != size)
        {
            // Made to measure, so that a smaller block gives the memory back (thousands of these
            // filters live in an engine); a failure leaves both lists as they were.
            Vector<float> a(size);
            Vector<float> b(size);
            firstScratch.swap(a);
            secondScratch.swap(b);
        }
        ResizeVector(firstScratch, size);
        ResizeVector(secondScratch, size);
        SignalProcessing::SetMaxBlockSize(blockSize);
        first.SetMaxBlockSize(blockSize);
        second.SetMaxBlockSize(blockSize);
    }

    /// Both filters' states; state machine, gains and pending set stay.
    void Clear() override
    {
        first.Clear();
        second.Clear();
    }

    /// Copies as many floats as the pending list holds and marks them pending; immediate
    /// switches without warm-up or fade at the start of the next block.
    void SetCoefficients(const float* values, bool immediate)
    {
        ScopedRealtimeGuard lock(guard);
        std::copy(values, values + pending.size(), pending.begin());
        flags = static_cast<unsigned char>(PendingFlag | (immediate ? ImmediateFlag : 0));
    }

    /// The state machine; runs at the start of every processBlock.
    void update() noexcept
    {
        ScopedRealtimeTry lock(guard);
        const bool readable = lock.Entered();
        const bool hasPending = readable && (flags & PendingFlag) != 0;
        const bool immediate = readable && (flags & ImmediateFlag) != 0;
        const float fade = fadeTime.load(std::memory_order_relaxed);
        const bool abrupt = immediate || !(fade > 0.0f);

        if (!hasPending && state != 2 && state != 4)
            return;

        if (abrupt && (hasPending || state == 2 || state == 4))
        {
            // The incoming filter takes the set (the warming one during a warm-up) and is
            // heard alone from now on.
            switch (state)
            {
            case 0:
            case 3:
            case 2:
                if (hasPending)
                    takeChange(second, first);
                state = 1;
                break;
            default:
                if (hasPending)
                    takeChange(first, second);
                state = 0;
                break;
            }
            setSteadyGains();
            return;
        }

        const bool cosineLaw = crossfadeType.load(std::memory_order_relaxed) != Crossfade::Linear;
        const float halfPi = 1.5707964f;
        switch (state)
        {
        case 0:
            remaining = warmUpLength();
            takeChange(second, first);
            firstGain = cosineLaw ? 0.0f : 1.0f;
            secondGain = 0.0f;
            firstStep = secondStep = 0.0f;
            state = 2;
            break;
        case 1:
            remaining = warmUpLength();
            takeChange(first, second);
            firstGain = cosineLaw ? halfPi : 0.0f;
            secondGain = cosineLaw ? halfPi : 1.0f;
            firstStep = secondStep = 0.0f;
            state = 4;
            break;
        case 2:
        {
            const std::int64_t l = fadeLength(fade);
            remaining = l;
            const float fl = static_cast<float>(l);
            if (cosineLaw)
            {
                firstGain = secondGain = 0.0f;
                firstStep = secondStep = halfPi / fl;
            }
            else
            {
                firstGain = 1.0f;
                secondGain = 0.0f;
                firstStep = -1.0f / fl;
                secondStep = 1.0f / fl;
            }
            state = 3;
            break;
        }
        case 4:
        {
            const std::int64_t l = fadeLength(fade);
            remaining = l;
            const float fl = static_cast<float>(l - 1);
            if (cosineLaw)
            {
                firstGain = secondGain = halfPi;
                firstStep = secondStep = -halfPi / fl;
            }
            else
            {
                firstGain = 0.0f;
                secondGain = 1.0f;
                firstStep = 1.0f / fl;
                secondStep = -1.0f / fl;
            }
            state = 5;
            break;
        }
        default: // a set during a fade waits for its end
            break;
        }
    }

    /// n samples into out (adding: onto out); out may be in.
    void processBlock(float* out, const float* in, unsigned long n, bool adding) noexcept
    {
        update();
        processPreparedBlock(out, in, n, adding);
    }

    /// For owners of many pairs that run steady filters side by side: runs the state machine
    /// for the next block (of at least one sample) and answers the filter that alone makes that
    /// whole block (written, not added), which the caller then runs over the block; or nullptr
    /// while a warm-up or fade goes on, and the caller runs processPreparedBlock.
    T* prepareBlock() noexcept
    {
        update();
        if (remaining > 0)
            return nullptr;
        const bool useSecond = state == 1 || state == 3 || state == 4;
        if (state == 3)
            state = 1;
        else if (state == 5)
            state = 0;
        return useSecond ? &second : &first;
    }

    /// processBlock after the state machine has run (see prepareBlock).
    void processPreparedBlock(float* out, const float* in, unsigned long n, bool adding) noexcept
    {
        if (n == 0)
            return;
        const std::int64_t r = remaining;
        const auto count = static_cast<std::int64_t>(n);
        if (r >= count)
        {
            processFading(out, in, n, adding);
            remaining = r - count;
        }
        else if (r <= 0)
        {
            processSteady(out, in, n, adding);
        }
        else
        {
            const auto faded = static_cast<unsigned long>(r);
            processFading(out, in, faded, adding);
            remaining = 0;
            if (state == 2 || state == 4)
                processFading(out + faded, in + faded, n - faded, adding);
            else
                processSteady(out + faded, in + faded, n - faded, adding);
        }
        if (remaining == 0)
        {
            if (state == 3)
                state = 1;
            else if (state == 5)
                state = 0;
        }
    }

    /// processPreparedBlock for owners that ran both filters themselves (side by side with other
    /// filters): after prepareBlock answered nullptr, a and b hold the first and the second
    /// filter's output over the block's n samples, each run from its own state on the block's
    /// input. Writes (adding: adds) the block the pair makes of them, the same samples as
    /// processPreparedBlock, and moves the warm-up or fade on. A filter that stops sounding
    /// within the block has run past its end, which is never heard: it takes a new state (SetState)
    /// with its next set. out may be a or b when not adding.
    void mixPreparedBlock(float* out, const float* a, const float* b, unsigned long n, bool adding) noexcept
    {
        if (n == 0)
            return;
        const std::int64_t r = remaining;
        const auto count = static_cast<std::int64_t>(n);
        if (r >= count)
        {
            mixFading(out, a, b, n, adding, crossfadeType.load(std::memory_order_relaxed));
            remaining = r - count;
        }
        else if (r <= 0)
        {
            mixSteady(out, a, b, n, adding);
        }
        else
        {
            const auto faded = static_cast<unsigned long>(r);
            mixFading(out, a, b, faded, adding, crossfadeType.load(std::memory_order_relaxed));
            remaining = 0;
            if (state == 2 || state == 4)
                mixFading(out + faded, a + faded, b + faded, n - faded, adding,
                          crossfadeType.load(std::memory_order_relaxed));
            else
                mixSteady(out + faded, a + faded, b + faded, n - faded, adding);
        }
        if (remaining == 0)
        {
            if (state == 3)
                state = 1;
            else if (state == 5)
                state = 0;
        }
    }

    /// Both filters over n samples, mixed by the crossfade law with the running gains; in
    /// pieces of the scratch length.
    void processFading(float* out, const float* in, unsigned long n, bool adding) noexcept
    {
        const unsigned long chunk = firstScratch.size();
        const Crossfade::Type law = crossfadeType.load(std::memory_order_relaxed);
        for (unsigned long done = 0; done < n;)
        {
            const unsigned long m = std::min(chunk, n - done);
            float* a = firstScratch.data();
            float* b = secondScratch.data();
            first.Process(a, in + done, m);
            second.Process(b, in + done, m);
            mixFading(out + done, a, b, m, adding, law);
            done += m;
        }
    }

    /// Audio side: true when one filter sounds steadily with no set waiting (and the guard was
    /// free to look); the next blocks then make no change until a new set arrives.
    bool IsSettled() noexcept
    {
        ScopedRealtimeTry lock(guard);
        return lock.Entered() && (flags & PendingFlag) == 0 && remaining <= 0 && (state == 0 || state == 1);
    }
    /// The filter that sounds steadily (or that a warm-up or fade leads from or to, by state).
    T& GetSoundingFilter() { return (state == 1 || state == 3 || state == 4) ? second : first; }

    int GetState() const { return state; }
    std::int64_t GetRemaining() const { return remaining; }
    bool IsPending() const { return (flags & PendingFlag) != 0; }
    const Vector<float>& GetPendingCoefficients() const { return pending; }
    float GetFirstGain() const { return firstGain; }
    float GetSecondGain() const { return secondGain; }
    T& GetFirstFilter() { return first; }
    T& GetSecondFilter() { return second; }
    const T& GetFirstFilter() const { return first; }
    const T& GetSecondFilter() const { return second; }

    /// The coefficients of the filter that sounds steadily or that the warm-up or fade in
    /// progress leads to (sets still pending are not seen).
    void GetTargetCoefficients(Vector<float>& out) const
    {
        ScopedRealtimeGuard lock(guard);
        (leadingToSecond ? second : first).GetCoefficients(out);
    }

    /// Warm-up samples at the block's rate: 0.5 ms truncated, at least 1.
    unsigned long warmUpLength() const noexcept
    {
        const float w = samplerate * 0.0005f;
        if (!(w >= 1.0f))
            return 1;
        return w > 1.0e9f ? 1000000000ul : static_cast<unsigned long>(w);
    }

    /// Fade samples for a fade time at the block's rate: ceil(ms x 0.001 x rate), at least 1.
    std::int64_t fadeLength(float ms) const noexcept
    {
        const float l = std::ceil((ms * 0.001f) * samplerate);
        if (!(l >= 1.0f))
            return 1;
        return l > 1.0e9f ? 1000000000 : static_cast<std::int64_t>(l);
    }

    /// Fade length in milliseconds; public, set directly by the owner.
    std::atomic<float> fadeTime;
    /// Crossfade law; public, set directly by the owner.
    std::atomic<Crossfade::Type> crossfadeType;

protected:
    enum : unsigned char
    {
        PendingFlag = 1,
        ImmediateFlag = 2
    };

    /// to takes the pending set and the state of from; the pending flags are cleared. Runs under
    /// the guard: the filter a block leads to changes only here.
    void takeChange(T& to, const T& from) noexcept
    {
        to.SetCoefficients(pending.data());
        to.SetState(from);
        flags = 0;
        leadingToSecond = &to == &second;
    }

    /// The two filters' outputs a and b mixed by the law with the running gains, which move on
    /// by n steps. out may be a or b when not adding.
    void mixFading(float* o, const float* a, const float* b, unsigned long m, bool adding,
                   Crossfade::Type law) noexcept
    {
        // The gains in locals: the output cannot then alias them, and they stay in registers.
        float ga = firstGain;
        float gb = secondGain;
        const float sa = firstStep;
        const float sb = secondStep;
        for (unsigned long i = 0; i < m; ++i)
        {
            float wa, wb;
            switch (law)
            {
            case Crossfade::Linear:
                wa = ga;
                wb = gb;
                break;
            case Crossfade::Cosine:
                wa = std::cos(ga);
                wb = std::sin(gb);
                break;
            default:
            {
                const float ca = std::cos(ga);
                const float sn = std::sin(gb);
                wa = ca * ca;
                wb = sn * sn;
                break;
            }
            }
            const float ta = wa * a[i];
            const float tb = wb * b[i];
            o[i] = adding ? (o[i] + ta) + tb : ta + tb;
            ga += sa;
            gb += sb;
        }
        firstGain = ga;
        secondGain = gb;
    }

    /// The sounding filter's output (a for the first, b for the second, by state) written or added.
    void mixSteady(float* out, const float* a, const float* b, unsigned long n, bool adding) noexcept
    {
        const bool useSecond = state == 1 || state == 3 || state == 4;
        const float* from = useSecond ? b : a;
        if (adding)
            Array::Add(out, from, n);
        else if (out != from)
            std::copy(from, from + n, out);
    }

    void setSteadyGains() noexcept
    {
        const bool cosineLaw = crossfadeType.load(std::memory_order_relaxed) != Crossfade::Linear;
        const bool onSecond = state == 1;
        if (cosineLaw)
            firstGain = secondGain = onSecond ? 1.5707964f : 0.0f;
        else
        {
            firstGain = onSecond ? 0.0f : 1.0f;
            secondGain = onSecond ? 1.0f : 0.0f;
        }
        firstStep = secondStep = 0.0f;
        remaining = 0;
    }

    /// The sounding filter alone (the one a warm-up or fade leads from or to, by state).
    void processSteady(float* out, const float* in, unsigned long n, bool adding) noexcept
    {
        const bool useSecond = state == 1 || state == 3 || state == 4;
        T& filter = useSecond ? second : first;
        if (!adding)
        {
            filter.Process(out, in, n);
            return;
        }
        Vector<float>& scratch = useSecond ? secondScratch : firstScratch;
        const unsigned long chunk = scratch.size();
        for (unsigned long done = 0; done < n;)
        {
            const unsigned long m = std::min(chunk, n - done);
            filter.Process(scratch.data(), in + done, m);
            Array::Add(out + done, scratch.data(), m);
            done += m;
        }
    }

    float firstGain;
    float secondGain;
    float firstStep;
    float secondStep;
    std::int64_t remaining;
    int state;
    unsigned char flags;
    Vector<float> pending;
    Vector<float> firstScratch;
    Vector<float> secondScratch;
    T first;
    T second;
    RealtimeGuard guard;
    /// The filter that sounds steadily or that the warm-up or fade in progress leads to (states
    /// 1, 2 and 3); written and read under the guard, so that readers on a control thread need
    /// not look at the state the audio thread moves.
    bool leadingToSecond = false;
};

/// Crossfading direct-form FIRs.
class FadedFirTimeDomain : public FadedFilters<FirTimeDomain>
{
public:
    explicit FadedFirTimeDomain(unsigned int order);
    /// Both filters and the pending list take order + 1 taps; the pending list is zeroed.
    void SetOrder(unsigned int order);
    unsigned int GetOrder() const { return order; }

private:
    unsigned int order;
};

/// Crossfading FIRs with a selectable implementation.
class FadedFirFilter : public FadedFilters<Fir>
{
public:
    explicit FadedFirFilter(unsigned int order);
    /// Both filters and the pending list take order + 1 taps (kept values stay, new ones 0).
    void SetOrder(unsigned int order);
    unsigned int GetOrder() const { return order; }
    /// Both filters; a change of selector clears their histories, the crossfade goes on.
    void SetImplementationMethod(Filter::FIRImplementation selector);

private:
    unsigned int order;
};

} // namespace velomdsp
