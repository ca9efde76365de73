#include "dsp/VelomDspHLShelf.h"

#include <algorithm>
#include <cmath>

#include "simd/VelomDspSimdBiquad.h"

namespace velomdsp
{

const float HLShelf::DefaultGain = 0.0f;
const float HLShelf::DefaultGainLow = 0.0f;
const float HLShelf::DefaultGainMed = 0.0f;
const float HLShelf::DefaultGainHigh = 0.0f;
const float HLShelf::DefaultFreqLow = 250.0f;
const float HLShelf::DefaultFreqHigh = 4000.0f;
const float HLShelf::MinGlobalGaindB = -60.0f;
const float HLShelf::MaxGlobalGaindB = 10.0f;
const float HLShelf::MinGaindB = -30.0f;
const float HLShelf::MaxGaindB = 30.0f;
const float HLShelf::MinFrequency = 20.0f;
const float HLShelf::MaxFrequency = 20000.0f;

namespace
{
constexpr float Pi = 3.1415927f;
constexpr float HalfPi = 1.5707964f;
// Highest crossover the section is designed with, as a fraction of the sample rate.
constexpr float HighestCrossover = 0.49f;

// Not-a-number fails both comparisons, so it is caught explicitly and mapped to lo; for example,
// clampToLimits(NaN, 20, 20000) gives 20.
float clampToLimits(float x, float lo, float hi)
{
    if (x > hi)
        return hi;
    if (x < lo || std::isnan(x))
        return lo;
    return x;
}

/// The two first-order shelves in series for band gains in dB and crossover angles.
void designSection(float low, float mid, float high, float thetaL, float thetaH, float& b0, float& b1, float& b2,
                   float& a1, float& a2)
{
    // Each first-order shelf has its gain at DC and 1 at half the rate. gL lifts the low band over
    // the middle, gH lifts the middle over the high, and g sets the high band, so DC gets g*gL*gH,
    // which equals the low gain. With low = mid = high = 0 dB every zero equals its pole and the
    // section is exactly 1.
    const float gL = std::pow(10.0f, (low - mid) * 0.05f);
    const float gH = std::pow(10.0f, (mid - high) * 0.05f);
    const float g = std::pow(10.0f, high * 0.05f);
    const float tL = std::tan(thetaL);
    const float tH = std::tan(thetaH);
    // k is tan(theta) divided by the square root of the shelf's gain. The factor's zero is (g k -
    // 1)/(g k + 1) and its pole is (k - 1)/(k + 1).
    const float kL = tL / std::sqrt(gL);
    const float kH = tH / std::sqrt(gH);
    const float gkL = gL * kL;
    const float gkH = gH * kH;
    // b0 is the product of the two shelves' leading terms, times g. b1 and b2 follow from
    // multiplying out b0 (1 + zL z^-1)(1 + zH z^-1).
    b0 = g * (gkL + 1.0f) / (kL + 1.0f) * (gkH + 1.0f) / (kH + 1.0f);
    const float zL = (gkL - 1.0f) / (gkL + 1.0f);
    const float zH = (gkH - 1.0f) / (gkH + 1.0f);
    b1 = (zH + zL) * b0;
    b2 = zH * zL * b0;
    const float pL = (kL - 1.0f) / (kL + 1.0f);
    const float pH = (kH - 1.0f) / (kH + 1.0f);
    // The denominator is (1 + pL z^-1)(1 + pH z^-1). Process subtracts a1*y1 and a2*y2, so the
    // coefficients are stored with this plus sign.
    a1 = pH + pL;
    a2 = pH * pL;
}
} // namespace

// Parameters

HLShelf::Parameters::Parameters()
    : gain(DefaultGain), low(DefaultGainLow), mid(DefaultGainMed), high(DefaultGainHigh), lowFreq(DefaultFreqLow),
      highFreq(DefaultFreqHigh)
{
}

HLShelf::Parameters::Parameters(float gain_, float low_, float mid_, float high_, float lowFreq_, float highFreq_)
    : gain(clampToLimits(gain_, MinGlobalGaindB, MaxGlobalGaindB)), low(clampToLimits(low_, MinGaindB, MaxGaindB)),
      mid(clampToLimits(mid_, MinGaindB, MaxGaindB)), high(clampToLimits(high_, MinGaindB, MaxGaindB)),
      lowFreq(clampToLimits(lowFreq_, MinFrequency, MaxFrequency)),
      highFreq(clampToLimits(highFreq_, MinFrequency, MaxFrequency))
{
}

// No clamping or finiteness check here, unlike the six-value constructor.
void HLShelf::Parameters::SetFromList(const float* v)
{
    gain = v[0];
    low = v[1];
    mid = v[2];
    high = v[3];
    lowFreq = v[4];
    highFreq = v[5];
}

String HLShelf::Parameters::ConvertToString(const String& separator) const
{
    const float values[6] = {gain, low, mid, high, lowFreq, highFreq};
    String text;
    for (int i = 0; i < 6; ++i)
    {
        if (i != 0)
            text += separator;
        text += String(values[i], 2u);
    }
    return text;
}

// HLShelf

void HLShelf::ComputeTaps(float low, float mid, float high, float f1, float f2, float& b0_, float& b1_, float& b2_,
                          float& a1_, float& a2_)
{
    // Sorts the two crossovers, caps both at 0.49 of the rate and turns them into angles pi*f. For
    // f1 = 0.3 and f2 = 0.05, the low angle is 0.05 pi and the high angle 0.3 pi.
    float fl = f1 < f2 ? f1 : f2;
    float fh = f1 < f2 ? f2 : f1;
    fl = fl > HighestCrossover ? HighestCrossover : fl;
    fh = fh > HighestCrossover ? HighestCrossover : fh;
    const float thetaL = fl < 0.0f ? 0.0f : Pi * fl;
    const float thetaH = fh > 0.5f ? HalfPi : Pi * fh;
    designSection(low, mid, high, thetaL, thetaH, b0_, b1_, b2_, a1_, a2_);
}

HLShelf::HLShelf() : linearGain(0.0f), b0(0.0f), b1(0.0f), b2(0.0f), a1(0.0f), a2(0.0f), flat(false)
{
    order = 2;
    // coefficients holds the six parameters, not the section. memory holds the four history values
    // x1, x2, y1, y2.
    ResizeVector(coefficients, 6);
    ResizeVector(memory, 4);
    HLShelf::SetParameters(DefaultGain, DefaultGainLow, DefaultGainMed, DefaultGainHigh, DefaultFreqLow,
                           DefaultFreqHigh);
}

HLShelf::~HLShelf() {}

void HLShelf::SetParameters(const Parameters& p)
{
    HLShelf::SetParameters(p.gain, p.low, p.mid, p.high, p.lowFreq, p.highFreq);
}

void HLShelf::SetParameters(float gain, float low, float mid, float high, float lowFreq, float highFreq)
{
    // A non-finite value keeps the stored one, so a NaN for one parameter changes only the others.
    const float values[6] = {gain, low, mid, high, lowFreq, highFreq};
    for (int i = 0; i < 6; ++i)
        if (std::isfinite(values[i]))
            coefficients[i] = values[i];
    updateHLShelfTaps();
    // Overall gain from dB: 0 dB gives 1, -60 dB gives 0.001 and 10 dB about 3.16.
    linearGain = std::pow(10.0f, coefficients[0] * 0.05f);
}

void HLShelf::SetCoefficients(const float* v)
{
    HLShelf::SetParameters(v[0], v[1], v[2], v[3], v[4], v[5]);
}

// Copies the other filter's six parameters but designs the section at this filter's own sample
// rate.
void HLShelf::SetCoefficients(const HLShelf& other)
{
    if (&other != this)
        std::copy(other.coefficients.begin(), other.coefficients.end(), coefficients.begin());
    updateHLShelfTaps();
    linearGain = std::pow(10.0f, coefficients[0] * 0.05f);
}

void HLShelf::GetParameters(Parameters& out) const
{
    out.SetFromList(coefficients.data());
}

void HLShelf::updateHLShelfTaps()
{
    // These are references, so the swap and the range fixes below are written back into the stored
    // parameters, and GetParameters sees them.
    float& lowFreq = coefficients[4];
    float& highFreq = coefficients[5];
    const float fs = samplerate;
    // Crossovers of 5000 and 300 become 300 and 5000. A NaN or negative low crossover is stored as
    // 0, and the high one is capped at half the rate.
    if (lowFreq > highFreq)
        std::swap(lowFreq, highFreq);
    if (lowFreq < 0.0f || std::isnan(lowFreq))
        lowFreq = 0.0f;
    if (highFreq > fs * 0.5f)
        highFreq = fs * 0.5f;
    // Flat only when all three band gains are exactly 0 dB; then Process skips the section and
    // only applies linearGain.
    flat = coefficients[1] == 0.0f && coefficients[2] == 0.0f && coefficients[3] == 0.0f;

    // Designed with both crossovers inside [MinFrequency, 0.49 fs]: a crossover at half the rate
    // makes tan(theta) change sign and puts a pole outside the unit circle.
    const float highest = HighestCrossover * fs;
    // Applied to the design only. At 48000 Hz a stored high crossover of 24000 is designed at
    // 23520, and a low crossover of 0 at 20.
    auto limit = [&](float f) { return std::min(std::max(f, MinFrequency), highest); };
    const float piOverFs = Pi / fs;
    designSection(coefficients[1], coefficients[2], coefficients[3], limit(lowFreq) * piOverFs,
                  limit(highFreq) * piOverFs, b0, b1, b2, a1, a2);
}

void HLShelf::GetSection(float section[5]) const
{
    section[0] = b0;
    section[1] = b1;
    section[2] = b2;
    section[3] = a1;
    section[4] = a2;
}

void HLShelf::GetHistory(float history[4]) const
{
    std::copy(memory.begin(), memory.begin() + 4, history);
}

void HLShelf::CollectCacheLines(CacheLines& lines) const
{
    lines.AddVector(coefficients);
    lines.AddVector(memory);
}

void HLShelf::SetHistory(const float history[4])
{
    std::copy(history, history + 4, memory.begin());
}

void HLShelf::Process(float* out, const float* in, unsigned long n)
{
    float* s = memory.data(); // x1, x2, y1, y2
    // Even without filtering, the flat path keeps the x1, x2, y1, y2 history current in the same
    // layout the biquad path uses. For n = 1 the old x1 moves to x2 and the old y1 moves to y2.
    if (flat)
    {
        if (n == 0)
            return;
        // The inputs are read before the block is written: out may be in.
        const float xLast = in[n - 1];
        const float xBefore = n >= 2 ? in[n - 2] : s[0];
        Array::Mul(out, in, linearGain, n);
        s[1] = xBefore;
        s[0] = xLast;
        s[3] = n >= 2 ? out[n - 2] : s[2];
        s[2] = out[n - 1];
        return;
    }
    float x1 = s[0], x2 = s[1], y1 = s[2], y2 = s[3];
    for (unsigned long i = 0; i < n; ++i)
    {
        const float x = in[i];
        float y = b0 * x + b1 * x1;
        y += b2 * x2;
        y -= a1 * y1;
        y -= a2 * y2;
        out[i] = y;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    s[0] = x1;
    s[1] = x2;
    s[2] = y1;
    s[3] = y2;
    if (linearGain != 1.0f)
        Array::Mul(out, linearGain, n);
}

void HLShelf::SetState(const Filter& other)
{
    // Filters of any other type are ignored.
    if (const auto* shelf = dynamic_cast<const HLShelf*>(&other))
        SetState(*shelf);
}

void HLShelf::SetState(const HLShelf& other)
{
    if (&other != this)
        std::copy(other.memory.begin(), other.memory.end(), memory.begin());
}

void HLShelf::ClearTaps()
{
    // Zeroes the section only; the flat flag, the parameters and linearGain stay as they are.
    b0 = b1 = b2 = a1 = a2 = 0.0f;
}

void HLShelf::Clear()
{
    std::fill(memory.begin(), memory.end(), 0.0f);
}

void HLShelf::SetSamplerate(float rate)
{
    // When the rate is unchanged nothing happens, and the history is kept.
    if (rate == samplerate)
        return;
    Filter::SetSamplerate(rate);
    // Apart from the Parameters constructor, this is the only place where parameters are clamped
    // to their limits.
    coefficients[0] = clampToLimits(coefficients[0], MinGlobalGaindB, MaxGlobalGaindB);
    for (int i = 1; i <= 3; ++i)
        coefficients[i] = clampToLimits(coefficients[i], MinGaindB, MaxGaindB);
    for (int i = 4; i <= 5; ++i)
        coefficients[i] = clampToLimits(coefficients[i], MinFrequency, MaxFrequency);
    updateHLShelfTaps();
    linearGain = std::pow(10.0f, coefficients[0] * 0.05f);
    // The history is cleared after every change of rate.
    Clear();
}

bool HLShelf::IsStable() const
{
    const float a[3] = {1.0f, a1, a2};
    return HasRootsInsideUnitCircle(a, 3);
}

bool HLShelf::IsMinimumPhase() const
{
    const float b[3] = {b0, b1, b2};
    return HasRootsInsideUnitCircle(b, 3);
}

void HLShelf::GetCoefficients(Vector<float>& out) const
{
    // Returns the six parameters, not the section. The address check avoids assigning the vector
    // to itself.
    if (&out != &coefficients)
        out = coefficients;
}

// FadedHLShelf

FadedHLShelf::FadedHLShelf() : FadedFilters<HLShelf>(Crossfade::DefaultCrossFadeType)
{
    // Room for the six parameters of a pending set.
    ResizeVector(pending, 6);
}

// MultiFadedHLShelf

MultiFadedHLShelf::MultiFadedHLShelf(unsigned int n) : SignalProcessing(n, n)
{
    try
    {
        SetNumChannels(n);
        // Pushes the base rate into the newly created channels. Every channel then gets the
        // default parameters with a 30 ms fade time.
        MultiFadedHLShelf::SetSamplerate(samplerate);
        const HLShelf::Parameters defaults;
        const float values[6] = {defaults.gain, defaults.low, defaults.mid, defaults.high, defaults.lowFreq,
                                 defaults.highFreq};
        for (FadedHLShelf* channel : channels)
        {
            channel->fadeTime = 30.0f;
            channel->SetCoefficients(values, false);
        }
        MultiFadedHLShelf::Clear();
    }
    catch (...)
    {
        // A throwing constructor skips the destructor, so the channels created so far are deleted
        // here before rethrowing.
        channels.ResizeAndDelete(0);
        throw;
    }
}

MultiFadedHLShelf::~MultiFadedHLShelf()
{
    channels.ResizeAndDelete(0);
}

// If the bank is in use and nothing has emptied the channels since it was gathered, its histories
// go back to the channels first so they continue from them. The bank is then dropped.
void MultiFadedHLShelf::SetNumChannels(unsigned int n)
{
    // Not while processing: the bank is given back to the channels here.
    if (bankReady && resets.load(std::memory_order_relaxed) == bankResets)
        returnBank();
    bankReady = false;
    // Sized for the larger of the old and new channel counts before the list changes.
    sizeBank(std::max<unsigned long>(n, channels.size()));
    ResizeOwnedList(channels, n, [this](unsigned long) {
        // The unique_ptr deletes the new channel if Configure throws; ownership passes to the list
        // on release.
        std::unique_ptr<FadedHLShelf> channel(NewFilterObject<FadedHLShelf>("MultiFadedHLShelf::SetNumChannels"));
        channel->Configure(samplerate, maxBlockSize, true);
        return channel.release();
    });
    SetNumInputs(n);
    SetNumOutputs(n);
    // Makes the next block leave any gathered bank.
    changes.fetch_add(1, std::memory_order_release);
}

void MultiFadedHLShelf::CollectCacheLines(CacheLines& lines) const
{
    // Not the conversion buffers of the base: a block run from the voice never reads them.
    lines.AddObjectExcept(*this, &halfRateInputs, &singleOutputs + 1);
    lines.AddVector(channels);
    lines.AddVector(bankSections);
    lines.AddVector(bankStates);
    lines.AddVector(bankGains);
    lines.AddVector(bankFlat);
    lines.AddVector(bankList);
}

void MultiFadedHLShelf::sizeBank(unsigned long n)
{
    // Five section values and four history values per channel, laid out one channel after another.
    ResizeVector(bankSections, 5 * n);
    ResizeVector(bankStates, 4 * n);
    ResizeVector(bankGains, n);
    ResizeVector(bankFlat, n);
    ResizeVector(bankList, n);
}

void MultiFadedHLShelf::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    for (FadedHLShelf* channel : channels)
        channel->SetSamplerate(rate);
    changes.fetch_add(1, std::memory_order_release);
    // Also counted as a reset, so the bank's histories are not handed back after the rate change.
    resets.fetch_add(1, std::memory_order_release);
}

void MultiFadedHLShelf::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
    for (FadedHLShelf* channel : channels)
        channel->SetMaxBlockSize(blockSize);
    changes.fetch_add(1, std::memory_order_release);
}

void MultiFadedHLShelf::Clear()
{
    for (FadedHLShelf* channel : channels)
        channel->Clear();
    // A reset only. The next block drops the bank without returning its histories, so the channels
    // keep their cleared state.
    resets.fetch_add(1, std::memory_order_release);
}

void MultiFadedHLShelf::SetParameters(const HLShelf::Parameters& p)
{
    const float values[6] = {p.gain, p.low, p.mid, p.high, p.lowFreq, p.highFreq};
    for (FadedHLShelf* channel : channels)
        channel->SetCoefficients(values, false);
    // On the next block the bank's histories go back to the channels, and the channels crossfade
    // to the new set.
    changes.fetch_add(1, std::memory_order_release);
}

void MultiFadedHLShelf::GetParameters(HLShelf::Parameters& out) const
{
    // With no channels, out is left unchanged.
    if (channels.empty())
        return;
    Vector<float> v;
    channels[0]->GetTargetCoefficients(v);
    out.SetFromList(v.data());
}

void MultiFadedHLShelf::Process(float** out, const float** in, unsigned long n)
{
    // These acquire loads pair with the control side's release increments. The counts read here
    // are the ones recorded with a new bank. So if changes goes from 4 to 5 during this block
    // while 4 is recorded, the next block goes back to the channels.
    const unsigned int changed = changes.load(std::memory_order_acquire);
    const unsigned int emptied = resets.load(std::memory_order_acquire);
    if (bankReady)
    {
        if (changed == bankChanges && emptied == bankResets)
        {
            processBank(out, in, n);
            return;
        }
        // Emptied channels keep their empty state; otherwise they continue from the bank's.
        if (emptied == bankResets)
            returnBank();
        bankReady = false;
    }

    // Channel path: each connected channel crossfades on its own, and the unconnected ones output
    // zeros.
    const unsigned long count = channels.size();
    for (unsigned long i = 0; i < count; ++i)
    {
        if (IsChannelConnected(static_cast<unsigned int>(i)))
            channels[i]->processBlock(out[i], in[i], n, false);
        else if (n != 0)
            Array::Fill(out[i], 0.0f, n);
    }

    // Every channel, connected or not, must be settled before the bank is gathered; otherwise the
    // next block runs per channel again.
    for (unsigned long i = 0; i < count; ++i)
        if (!channels[i]->IsSettled())
            return;
    gatherBank();
    bankChanges = changed;
    bankResets = emptied;
    bankReady = true;
}

void MultiFadedHLShelf::gatherBank() noexcept
{
    const unsigned long count = channels.size();
    for (unsigned long i = 0; i < count; ++i)
    {
        // The filter the channel currently sounds. Its section, history, gain and flat flag are
        // copied side by side.
        const HLShelf& f = channels[i]->GetSoundingFilter();
        f.GetSection(bankSections.data() + 5 * i);
        f.GetHistory(bankStates.data() + 4 * i);
        bankGains[i] = f.GetLinearGain();
        bankFlat[i] = f.IsFlat() ? 1 : 0;
    }
}

void MultiFadedHLShelf::returnBank() noexcept
{
    const unsigned long count = channels.size();
    // Only the histories are copied back; the bank's sections and gains are not.
    for (unsigned long i = 0; i < count; ++i)
        channels[i]->GetSoundingFilter().SetHistory(bankStates.data() + 4 * i);
}

void MultiFadedHLShelf::processBank(float** out, const float** in, unsigned long n) noexcept
{
    const auto count = static_cast<unsigned int>(channels.size());
    unsigned int shaped = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        if (!IsChannelConnected(i))
        {
            if (n != 0)
                Array::Fill(out[i], 0.0f, n);
            continue;
        }
        // Shaped channels are only listed here; SimdBiquad filters them together after the loop.
        if (bankFlat[i] == 0)
        {
            bankList[shaped++] = i;
            continue;
        }
        // A flat channel is its gain: the state as HLShelf keeps it (the last inputs and outputs).
        if (n == 0)
            continue;
        // The same gain-only path and history update as HLShelf::Process for a flat filter. The
        // last two inputs are read before the block is written.
        float* s = bankStates.data() + 4 * i;
        const float* x = in[i];
        float* y = out[i];
        const float xLast = x[n - 1];
        const float xBefore = n >= 2 ? x[n - 2] : s[0];
        Array::Mul(y, x, bankGains[i], n);
        s[1] = xBefore;
        s[0] = xLast;
        s[3] = n >= 2 ? y[n - 2] : s[2];
        s[2] = y[n - 1];
    }
    // bankList holds the shaped channels' indices, while the sections, states and gains are
    // indexed by channel number.
    if (shaped != 0)
        SimdBiquad::ProcessShelfBank(out, in, n, bankList.data(), shaped, bankSections.data(), bankStates.data(),
                                     bankGains.data());
}

} // namespace velomdsp
