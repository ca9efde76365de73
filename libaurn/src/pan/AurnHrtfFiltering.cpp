/*
 * Filters one ear's signal for binaural panning through the chosen filter type. The choices are a
 * crossfading FIR, a crossfading biquad cascade with an optional interpolated delay line in front,
 * or a pass-through. buildPair creates only the filter the type needs and drops the other, so
 * later methods check the type or null before touching either filter. Crossfade law, crossfade
 * time and FIR method are kept in members, so a rebuilt filter starts with them. ProcessBank runs
 * many paths together by gathering their biquad cascades into shared bank calls.
 */
#include "pan/AurnHrtfFiltering.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simd/VelomDspSimdArray.h"

namespace Aurn
{

HrtfFiltering::HrtfFiltering(const HRTFFilterType& type, bool use)
    : velomdsp::SignalProcessing(1, 1), filterType(type), numCascades(DefaultNumCascades), firOrder(DefaultFirOrder),
      delay(MaxDelayMs, velomdsp::Delay::DefaultInterpolationMode), useDelay(use), crossfadeTime(5.0f),
      crossfadeLaw(velomdsp::Crossfade::Linear), firMethod(velomdsp::Filter::DefaultFIRImplementation)
{
    delay.SetInterpolationMode(static_cast<velomdsp::Delay::InterpolationMode>(DefaultInterpolationModeForDelayLines));
    delay.SetInterpolationTime(30.0f);
    buildPair();
    // The qualified calls reach this class's versions and size the delay, the filter and the
    // scratch for the base's current rate and block size.
    HrtfFiltering::SetSamplerate(samplerate);
    HrtfFiltering::SetMaxBlockSize(maxBlockSize);
}

HrtfFiltering::~HrtfFiltering() = default;

void HrtfFiltering::buildPair()
{
    biquads.reset();
    fir.reset();
    if (filterType == BinauralPanning::BiquadFilter)
    {
        biquads = std::make_unique<velomdsp::FadedBiquadCascade>(numCascades);
        biquads->crossfadeType.store(crossfadeLaw);
        biquads->fadeTime.store(crossfadeTime);
    }
    else if (filterType == BinauralPanning::FIRFilter)
    {
        fir = std::make_unique<velomdsp::FadedFirFilter>(firOrder);
        fir->SetImplementationMethod(firMethod);
        fir->crossfadeType.store(crossfadeLaw);
        fir->fadeTime.store(crossfadeTime);
    }
}

void HrtfFiltering::SetFilterType(const HRTFFilterType& type)
{
    // Setting the same type does nothing, so the filter keeps its state.
    if (type == filterType)
        return;
    filterType = type;
    buildPair();
    SetSamplerate(samplerate);
    SetMaxBlockSize(maxBlockSize);
}

void HrtfFiltering::SetNumCoefficients(unsigned c)
{
    if (c == 0)
        return;
    if (filterType == BinauralPanning::FIRFilter)
    {
        // c coefficients mean an FIR of order c - 1, so 128 coefficients give order 127.
        firOrder = c - 1;
        fir->SetOrder(firOrder);
    }
    else if (filterType == BinauralPanning::BiquadFilter && c >= 5)
    {
        // Each cascade takes 4 coefficients, plus 1 shared. For example, c = 21 gives 5 cascades,
        // and c = 23 also gives 5, after which GetNumCoefficients reports 21. Any c below 5 is
        // ignored.
        numCascades = (c - 1) / 4;
        biquads->SetNumCascades(numCascades);
    }
}

unsigned HrtfFiltering::GetNumCoefficients() const
{
    if (filterType == BinauralPanning::FIRFilter)
        return firOrder + 1;
    if (filterType == BinauralPanning::BiquadFilter)
        return 4 * numCascades + 1;
    return 0;
}

void HrtfFiltering::SetCoefficients(const float* coefficients, bool immediate)
{
    if (biquads != nullptr)
        biquads->SetCoefficients(coefficients, immediate);
    else if (fir != nullptr)
        fir->SetCoefficients(coefficients, immediate);
}

void HrtfFiltering::SetDelay(float ms, bool immediate)
{
    // The delay only applies in biquad mode. A value that is not finite is ignored, and the rest
    // is clamped to 0..MaxDelayMs.
    if (filterType != BinauralPanning::BiquadFilter || !std::isfinite(ms))
        return;
    ms = std::clamp(ms, 0.0f, MaxDelayMs);
    // The line reads fractions with a first-order all-pass whose pole nears -1 when the read
    // point lies a hair past a whole sample: a delay that rounding leaves just above whole
    // samples (1 ms at 48 kHz gives 48.000004) would ring at the Nyquist frequency. Such a delay
    // is moved back onto the whole samples.
    const float rate = samplerate;
    const float whole = std::round(ms * 0.001f * rate);
    if (ms * 0.001f * rate - whole > 0.0f && ms * 0.001f * rate - whole < 1e-3f)
        for (int step = 0; step < 64 && ms * 0.001f * rate > whole; ++step)
            ms = std::nextafter(ms, 0.0f);
    delay.SetDelay(ms, immediate);
}

void HrtfFiltering::SetInterpolationTime(float ms)
{
    if (filterType == BinauralPanning::BiquadFilter)
        delay.SetInterpolationTime(ms);
}

void HrtfFiltering::SetCrossFadeTime(float ms)
{
    // Stored even when no filter exists, so the next buildPair uses it.
    crossfadeTime = ms;
    if (biquads != nullptr)
        biquads->fadeTime.store(ms);
    if (fir != nullptr)
        fir->fadeTime.store(ms);
}

void HrtfFiltering::SetCrossFadeType(const velomdsp::Crossfade::Type& law)
{
    crossfadeLaw = law;
    if (biquads != nullptr)
        biquads->crossfadeType.store(law);
    if (fir != nullptr)
        fir->crossfadeType.store(law);
}

void HrtfFiltering::SetFIRImplementation(const velomdsp::Filter::FIRImplementation& method)
{
    firMethod = method;
    if (fir != nullptr)
        fir->SetImplementationMethod(method);
}

void HrtfFiltering::Process(float* out, const float* in, unsigned long n) noexcept
{
    switch (filterType)
    {
    // Passing false makes the FIR overwrite out instead of adding to it.
    case BinauralPanning::FIRFilter: fir->processBlock(out, in, n, false); return;
    case BinauralPanning::BiquadFilter:
        if (useDelay)
        {
            // The delay writes into out, and the cascade then filters out in place.
            delay.Process(out, in, n);
            biquads->processBlock(out, out, n, false);
        }
        else
            biquads->processBlock(out, in, n, false);
        return;
    case BinauralPanning::PassThrough:
        // memmove is used because out and in may overlap.
        if (out != in)
            std::memmove(out, in, n * sizeof(float));
        return;
    }
    // Reached only for a type that matches none of the cases; the output is silenced.
    std::fill(out, out + n, 0.0f);
}

void HrtfFiltering::ProcessAdding(float* out, const float* in, unsigned long n) noexcept
{
    switch (filterType)
    {
    case BinauralPanning::FIRFilter: fir->processBlock(out, in, n, true); return;
    case BinauralPanning::BiquadFilter:
        if (!useDelay)
        {
            biquads->processBlock(out, in, n, true);
            return;
        }
        // In adding mode the delayed signal cannot go into out, so it goes through scratch in
        // chunks of its size. For example, 1024 samples with a 256-sample scratch take four
        // passes.
        for (unsigned long done = 0; done < n;)
        {
            const unsigned long m = std::min<unsigned long>(scratch.size(), n - done);
            delay.Process(scratch.data(), in + done, m);
            biquads->processBlock(out + done, scratch.data(), m, true);
            done += m;
        }
        return;
    // Pass-through adds the input to the output. A type that matches no case adds nothing.
    case BinauralPanning::PassThrough: velomdsp::SimdArray::Add(out, in, n); return;
    }
}

void HrtfFiltering::ProcessBank(HrtfFiltering* const* paths, float* const* out, const float* const* in,
                                unsigned int count, unsigned long n) noexcept
{
    // Cascades gathered per run of the bank: a steady path takes one lane, a crossfading one
    // two (its second filter into the path's scratch, then its first into the output).
    constexpr unsigned int group = 16;
    // Runs hold up to 16 lanes. At most 8 paths can be fading at once, since each fading path
    // takes two lanes.
    velomdsp::BiquadCascade* cascades[group] = {};
    float* bankOut[group] = {};
    const float* bankIn[group] = {};
    unsigned int gathered = 0;
    unsigned int fading[group / 2];
    unsigned int numFading = 0;
    const auto flush = [&] {
        velomdsp::BiquadCascade::ProcessBank(cascades, bankOut, bankIn, gathered, n);
        for (unsigned int f = 0; f < numFading; ++f)
        {
            HrtfFiltering& path = *paths[fading[f]];
            // After the bank has run, this mixes the first filter's output (already in out) with
            // the second filter's output (in scratch) back into out.
            path.biquads->mixPreparedBlock(out[fading[f]], out[fading[f]], path.scratch.data(), n, false);
        }
        gathered = 0;
        numFading = 0;
    };
    for (unsigned int k = 0; k < count; ++k)
    {
        HrtfFiltering& path = *paths[k];
        // Paths that are not biquad, empty blocks, and blocks longer than the path's scratch are
        // processed at once through the path's own Process, outside the bank.
        if (path.filterType != BinauralPanning::BiquadFilter || n == 0 || n > path.scratch.size())
        {
            path.Process(out[k], in[k], n);
            continue;
        }
        const float* source = in[k];
        if (path.useDelay)
        {
            // The delayed signal lands in out[k], which then becomes the cascade's input.
            path.delay.Process(out[k], in[k], n);
            source = out[k];
        }
        // Flushes when fewer than two lanes remain, so both halves of a fading path always land in
        // the same run.
        if (gathered + 2 > group)
            flush();
        // A non-null result means a single cascade is enough for this block. A null result means
        // both filters must run.
        if (velomdsp::BiquadCascade* steady = path.biquads->prepareBlock())
        {
            cascades[gathered] = steady;
            bankIn[gathered] = source;
            bankOut[gathered++] = out[k];
            continue;
        }
        // The second filter reads the source before the first writes over it (the delay case).
        cascades[gathered] = &path.biquads->GetSecondFilter();
        bankIn[gathered] = source;
        bankOut[gathered++] = path.scratch.data();
        cascades[gathered] = &path.biquads->GetFirstFilter();
        bankIn[gathered] = source;
        bankOut[gathered++] = out[k];
        fading[numFading++] = k;
    }
    // The last flush handles the final partial run; with count 0 it calls the bank with no lanes.
    flush();
}

void HrtfFiltering::Process(float** out, const float** in, unsigned long n)
{
    // An inactive inlet produces silence.
    if (IsInletActive(0))
        Process(out[0], in[0], n);
    else
        std::fill(out[0], out[0] + n, 0.0f);
}

void HrtfFiltering::SetSamplerate(float rate)
{
    velomdsp::SignalProcessing::SetSamplerate(rate);
    if (filterType == BinauralPanning::BiquadFilter)
    {
        delay.SetSamplerate(rate);
        biquads->SetSamplerate(rate);
    }
    else if (filterType == BinauralPanning::FIRFilter)
        fir->SetSamplerate(rate);
}

void HrtfFiltering::SetMaxBlockSize(unsigned int blockSize)
{
    velomdsp::SignalProcessing::SetMaxBlockSize(blockSize);
    if (filterType == BinauralPanning::BiquadFilter)
    {
        // Scratch exists only in biquad mode and holds at least one sample, even for a block size
        // of 0.
        velomdsp::ResizeVector(scratch, std::max(1u, blockSize));
        delay.SetMaxBlockSize(blockSize);
        biquads->SetMaxBlockSize(blockSize);
    }
    else if (filterType == BinauralPanning::FIRFilter)
        fir->SetMaxBlockSize(blockSize);
}

void HrtfFiltering::Clear()
{
    // Only the filter that exists for the type is cleared; pass-through has no state to clear.
    if (filterType == BinauralPanning::BiquadFilter)
    {
        delay.Clear();
        biquads->Clear();
    }
    else if (filterType == BinauralPanning::FIRFilter)
        fir->Clear();
}

} // namespace Aurn
