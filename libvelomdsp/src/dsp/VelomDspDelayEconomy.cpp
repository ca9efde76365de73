/*
 * Wraps Delay and TapOut so that they read with their configured mode only while the delay ramps,
 * and with the nearest sample once it is steady. Each wrapper keeps three atomics: the configured
 * mode, the current mode and the switch. Every read runs economyRule on the current mode, hands
 * the result to the line or head, and only then reads. Setters store the configured mode back as
 * the current mode. MultiDelayEconomy runs one such line per channel, and MultiTapOutEconomy
 * writes one shared line once per block, lets each head read, then advances it.
 */
#include "dsp/VelomDspDelayEconomy.h"

#include "dsp/VelomDspDelayChannels.h"

#include <cstring>
#include <new>

#include "text/VelomDspException.h"

namespace velomdsp
{

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

// The economy rule; a control thread that puts the configured mode back meanwhile wins.
inline void economyRule(std::atomic<int>& current, const std::atomic<bool>& switchOn, bool ramping) noexcept
{
    // Example: with the switch on and c = 1, c stays 1 while the ramp runs and becomes 0 on the
    // first read after it settles; c = 4 becomes 0 even mid-ramp. The exchange only succeeds if
    // current still holds c, so a configured mode stored by a control thread after the load is
    // kept.
    int c = current.load(relaxed);
    if (c != 0 && switchOn.load(relaxed) && (c == 4 || !ramping))
        current.compare_exchange_strong(c, 0, relaxed);
}

// No range check: any stored int is passed on as a mode.
inline Delay::InterpolationMode asMode(int m)
{
    return static_cast<Delay::InterpolationMode>(m);
}

} // namespace

// DelayEconomy

DelayEconomy::DelayEconomy(float maxDelayMs, const Delay::InterpolationMode& mode)
    : SignalProcessing(1, 1), configuredMode(mode), line(maxDelayMs, mode), currentMode(mode)
{
}

DelayEconomy::DelayEconomy(float maxDelayMs, const Delay::InterpolationMode& mode, float heldMs)
    : SignalProcessing(1, 1), configuredMode(mode), line(maxDelayMs, mode, heldMs), currentMode(mode)
{
}

DelayEconomy::~DelayEconomy() {}

Delay::InterpolationMode DelayEconomy::GetConfiguredMode() const
{
    return asMode(configuredMode.load(relaxed));
}

Delay::InterpolationMode DelayEconomy::GetCurrentMode() const
{
    return asMode(currentMode.load(relaxed));
}

void DelayEconomy::Process(float* out, const float* in, unsigned long n) noexcept
{
    // The order matters: the rule picks the mode, the line is given it, and only then does the
    // read run, so this block already uses the chosen mode. A nearest-sample read leaves the
    // line's all-pass state at the last sample, so a later return to mode 3 continues without a
    // jump.
    economyRule(currentMode, switchOn, line.IsRamping());
    line.SetInterpolationMode(asMode(currentMode.load(relaxed)));
    line.Process(out, in, n);
}

void DelayEconomy::Process(float** out, const float** in, unsigned long n)
{
    economyRule(currentMode, switchOn, line.IsRamping());
    // Same sequence for the multichannel form; the line's own Process handles an unconnected
    // input.
    line.SetInterpolationMode(asMode(currentMode.load(relaxed)));
    line.Process(out, in, n);
}

void DelayEconomy::SetDelay(float ms, bool immediate)
{
    // The line is given the delay before the configured mode is restored. A read in between
    // therefore sees the ramp already set rather than an old steady delay. With immediate set
    // there is no ramp, so the next read's rule drops straight back to 0.
    line.SetDelay(ms, immediate);
    currentMode.store(configuredMode.load(relaxed), relaxed);
}

void DelayEconomy::SetSamplerate(float rate)
{
    // The base block takes the rate first, then the line converts its delay to the new sample
    // count.
    SignalProcessing::SetSamplerate(rate);
    line.SetSamplerate(rate);
    currentMode.store(configuredMode.load(relaxed), relaxed);
}

void DelayEconomy::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
    line.SetMaxBlockSize(blockSize);
    currentMode.store(configuredMode.load(relaxed), relaxed);
}

void DelayEconomy::Clear()
{
    line.Clear();
}

void DelayEconomy::SetInterpolationMode(const Delay::InterpolationMode& mode)
{
    // Both are stored, so the next read starts from the new mode; a configured 0 or 4 still turns
    // into 0 there while the switch is on.
    configuredMode.store(mode, relaxed);
    currentMode.store(mode, relaxed);
}

void DelayEconomy::SwitchToNearestDelayValueWhenPossible(bool on)
{
    // Turning the switch on changes nothing until the next read applies the rule; turning it off
    // restores the configured mode at once.
    switchOn.store(on, relaxed);
    if (!on)
        currentMode.store(configuredMode.load(relaxed), relaxed);
}

// TapOutEconomy

TapOutEconomy::TapOutEconomy(Delay* line) : head(line) {}

TapOutEconomy::~TapOutEconomy() {}

Delay::InterpolationMode TapOutEconomy::GetConfiguredMode() const
{
    return asMode(configuredMode.load(relaxed));
}

Delay::InterpolationMode TapOutEconomy::GetCurrentMode() const
{
    return asMode(currentMode.load(relaxed));
}

void TapOutEconomy::Process(float* out, unsigned long n) noexcept
{
    // Same rule as DelayEconomy, applied to the head's own ramp rather than the line's.
    economyRule(currentMode, switchOn, head.IsRamping());
    head.SetInterpolationMode(asMode(currentMode.load(relaxed)));
    head.Process(out, n);
}

void TapOutEconomy::SetInterpolationMode(const Delay::InterpolationMode& mode)
{
    configuredMode.store(mode, relaxed);
    currentMode.store(mode, relaxed);
}

void TapOutEconomy::SetDelay(float ms, bool immediate)
{
    head.SetDelay(ms, immediate);
    currentMode.store(configuredMode.load(relaxed), relaxed);
}

void TapOutEconomy::SetSamplerate(float rate)
{
    head.SetSamplerate(rate);
    currentMode.store(configuredMode.load(relaxed), relaxed);
}

// The block size is not used (TapOut ignores it); only the configured mode is put back.
void TapOutEconomy::SetMaxBlockSize(unsigned int)
{
    currentMode.store(configuredMode.load(relaxed), relaxed);
}

void TapOutEconomy::SwitchToNearestDelayValueWhenPossible(bool on)
{
    switchOn.store(on, relaxed);
    if (!on)
        currentMode.store(configuredMode.load(relaxed), relaxed);
}

// MultiDelayEconomy

MultiDelayEconomy::MultiDelayEconomy(unsigned int n, float maxDelayMs) : SignalProcessing(n, n)
{
    ResizeVector(lines, n);
    // Every channel starts as connected, so the first Process does not empty any line.
    ResizeVector(wasConnected, n);
    for (unsigned int i = 0; i < n; ++i)
        wasConnected[i] = 1;
    // On failure BuildOwned deletes the lines already made and throws Exception; every line starts
    // with the default mode.
    delaychannels::BuildOwned(lines, 0, n, "velomdsp::MultiDelayEconomy::MultiDelayEconomy(unsigned int, float)",
             [maxDelayMs] { return new DelayEconomy(maxDelayMs, Delay::DefaultInterpolationMode); });
}

MultiDelayEconomy::MultiDelayEconomy(unsigned int n, float maxDelayMs, float heldMs) : SignalProcessing(n, n)
{
    ResizeVector(lines, n);
    ResizeVector(wasConnected, n);
    for (unsigned int i = 0; i < n; ++i)
        wasConnected[i] = 1;
    delaychannels::BuildOwned(lines, 0, n, "velomdsp::MultiDelayEconomy::MultiDelayEconomy(unsigned int, float, float)",
             [maxDelayMs, heldMs] { return new DelayEconomy(maxDelayMs, Delay::DefaultInterpolationMode, heldMs); });
}

MultiDelayEconomy::~MultiDelayEconomy()
{
    // Deletes every line the vector owns.
    lines.ResizeAndDelete(0);
}

void MultiDelayEconomy::Process(float** out, const float** in, unsigned long n)
{
    // ClearNow empties a returning channel's line within this audio call, so its old audio is not
    // played.
    delaychannels::ProcessChannels(*this, lines, wasConnected, out, in, n,
                                   [](DelayEconomy& line) { line.GetLine().ClearNow(); });
}

void MultiDelayEconomy::AddCacheHints(CacheHints& hints, unsigned long n) const noexcept
{
    for (const DelayEconomy* line : lines)
        line->AddCacheHints(hints, n);
}

void MultiDelayEconomy::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    for (DelayEconomy* line : lines)
        line->SetSamplerate(rate);
}

void MultiDelayEconomy::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
    for (DelayEconomy* line : lines)
        line->SetMaxBlockSize(blockSize);
}

void MultiDelayEconomy::Clear()
{
    for (DelayEconomy* line : lines)
        line->Clear();
}

void MultiDelayEconomy::SetInterpolationMode(const Delay::InterpolationMode& mode)
{
    for (DelayEconomy* line : lines)
        line->SetInterpolationMode(mode);
}

void MultiDelayEconomy::SetInterpolationTime(float ms)
{
    for (DelayEconomy* line : lines)
        line->SetInterpolationTime(ms);
}

void MultiDelayEconomy::SetDelay(unsigned int i, float ms, bool immediate)
{
    lines[i]->SetDelay(ms, immediate);
}

void MultiDelayEconomy::GetDelays(Vector<float>& ms) const
{
    // The output vector is resized to one entry per line.
    ResizeVector(ms, lines.size());
    for (unsigned long i = 0; i < lines.size(); ++i)
        ms[i] = lines[i]->GetDelay();
}

void MultiDelayEconomy::SwitchToNearestDelayValueWhenPossible(bool on)
{
    for (DelayEconomy* line : lines)
        line->SwitchToNearestDelayValueWhenPossible(on);
}

// MultiTapOutEconomy

MultiTapOutEconomy::MultiTapOutEconomy(unsigned int n, float maxDelayMs)
    : MultiTapOutEconomy(n, maxDelayMs, 0.0f, false)
{
}

MultiTapOutEconomy::MultiTapOutEconomy(unsigned int n, float maxDelayMs, float heldMs)
    : MultiTapOutEconomy(n, maxDelayMs, heldMs, true)
{
}

MultiTapOutEconomy::MultiTapOutEconomy(unsigned int n, float maxDelayMs, float heldMs, bool isHeld)
    : SignalProcessing(1, n), line(nullptr)
{
    ResizeVector(heads, n);
    try
    {
        // The line is made before any head because every head keeps a pointer to it; allocation
        // failure is turned into Exception.
        line = isHeld ? new Delay(maxDelayMs, Delay::DefaultInterpolationMode, heldMs)
                      : new Delay(maxDelayMs, Delay::DefaultInterpolationMode);
    }
    catch (const std::bad_alloc&)
    {
        throw Exception("out of memory occured in velomdsp::MultiTapOutEconomy::MultiTapOutEconomy(unsigned int, float)",
                        "", 0, false, false);
    }
    try
    {
        Delay* l = line;
        // If building the heads fails, BuildOwned has already deleted the heads it made; the line
        // is then deleted here before the exception passes on.
        delaychannels::BuildOwned(heads, 0, n, "velomdsp::MultiTapOutEconomy::MultiTapOutEconomy(unsigned int, float)",
                 [l] { return new TapOutEconomy(l); });
    }
    catch (...)
    {
        delete line;
        throw;
    }
}

MultiTapOutEconomy::~MultiTapOutEconomy()
{
    // Heads go before the line they point at, which must outlive them.
    heads.ResizeAndDelete(0);
    delete line;
}

void MultiTapOutEconomy::SetNumDelays(unsigned int m)
{
    // k is the old head count; heads at indices k and up are new.
    const unsigned long k = heads.size();
    if (m > k)
    {
        ResizeVector(heads, m);
        Delay* l = line;
        delaychannels::BuildOwned(heads, k, m, "velomdsp::MultiTapOutEconomy::SetNumDelays(unsigned int)",
                 [l] { return new TapOutEconomy(l); });
        // New heads follow head 0's configuration: its configured mode (not the nearest-sample
        // mode the rule may have switched it to) and its interpolation time.
        const Delay::InterpolationMode mode = k != 0 ? heads[0]->GetConfiguredMode() : asMode(0);
        const float time = k != 0 ? heads[0]->GetInterpolationTime() : Delay::DefaultInterpolationTime;
        for (unsigned long i = k; i < m; ++i)
        {
            // Each new head takes the block's rate so that its milliseconds convert to the same
            // sample counts as the others. Clear then zeroes its all-pass state.
            heads[i]->SetSamplerate(samplerate);
            heads[i]->Clear();
            heads[i]->SetInterpolationMode(mode);
            heads[i]->SetInterpolationTime(time);
        }
    }
    else if (m < k)
        heads.ResizeAndDelete(m);
    // Outputs follow the head count, both when growing and when shrinking (which deletes the
    // trailing heads).
    SetNumOutputs(m);
}

void MultiTapOutEconomy::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    line->SetSamplerate(rate);
    for (TapOutEconomy* head : heads)
        head->SetSamplerate(rate);
}

void MultiTapOutEconomy::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
    line->SetMaxBlockSize(blockSize);
    for (TapOutEconomy* head : heads)
        head->SetMaxBlockSize(blockSize);
}

void MultiTapOutEconomy::Clear()
{
    line->Clear();
    for (TapOutEconomy* head : heads)
        head->Clear();
}

void MultiTapOutEconomy::SetInterpolationMode(const Delay::InterpolationMode& mode)
{
    line->SetInterpolationMode(mode);
    for (TapOutEconomy* head : heads)
        head->SetInterpolationMode(mode);
}

void MultiTapOutEconomy::SetInterpolationTime(float ms)
{
    line->SetInterpolationTime(ms);
    for (TapOutEconomy* head : heads)
        head->SetInterpolationTime(ms);
}

void MultiTapOutEconomy::SetDelay(unsigned int i, float ms, bool immediate)
{
    heads[i]->SetDelay(ms, immediate);
}

void MultiTapOutEconomy::GetDelays(Vector<float>& ms) const
{
    ResizeVector(ms, heads.size());
    for (unsigned long i = 0; i < heads.size(); ++i)
        ms[i] = heads[i]->GetDelay();
}

void MultiTapOutEconomy::SwitchToNearestDelayValueWhenPossible(bool on)
{
    for (TapOutEconomy* head : heads)
        head->SwitchToNearestDelayValueWhenPossible(on);
}

void MultiTapOutEconomy::Process(float** out, const float* in, unsigned long n) noexcept
{
    if (!IsInletActive(0))
    {
        // While the inlet is inactive nothing is written and the write position stays put.
        Mute(out, n);
        inputWasActive = false;
        return;
    }
    if (!inputWasActive)
    {
        // Audio from before the input went quiet must not play again.
        line->ClearNow();
        for (TapOutEconomy* head : heads)
            head->Clear();
        inputWasActive = true;
    }
    // The block is written at the write position, and the heads read before it advances. A head
    // with a delay shorter than n can therefore reach samples of this very block.
    line->TapIn(in, n, 0);
    for (unsigned int i = 0; i < heads.size(); ++i)
        if (IsOutletConnected(i))
            heads[i]->Process(out[i], n);
    // The write position advances once per block, after every head has read.
    line->AdvanceWritePosition(n);
}

void MultiTapOutEconomy::AddCacheHints(CacheHints& hints, unsigned long n) const noexcept
{
    // One write region for the shared line, then one read region per head.
    line->AddWriteHints(hints, n);
    for (const TapOutEconomy* head : heads)
        head->AddCacheHints(hints, n);
}

void MultiTapOutEconomy::Process(float** out, const float** in, unsigned long n)
{
    // Only the first input is used.
    Process(out, in[0], n);
}

String MultiTapOutEconomy::GetOutputDescription(int index) const
{
    if (index >= 0 && static_cast<unsigned long>(index) < heads.size())
        return String("tap out #") + static_cast<unsigned int>(index + 1);
    return String("dumpout");
}

} // namespace velomdsp
