/*
 * Renders each source to headphones through a per-ear delay line followed by a first-order
 * head-shadow IIR. setSourceRelativePosition takes both ear delays from the `itd` model and
 * designs each ear's filter from the angle between that ear's position and the source, with K =
 * samplePeriod times 343.2 / radius. The radius setter moves the ears, the corner factor and the
 * ITD radius together and re-positions every source; the rate setter refreshes samplePeriod and
 * re-positions as well. Processing runs delay then filter in scratch-sized chunks and accumulates
 * into the outputs.
 */
#include "pan/AurnBinauralPanningSphericalHeadModel.h"

#include <algorithm>
#include <cmath>

#include "dsp/VelomDspFadedFilters.h"
#include "pan/AurnPanFactory.h"
#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

namespace
{
constexpr int DelayInterpolationMode = 3; // first-order all-pass
// Default glide time of every delay change.
constexpr float DelayInterpolationMs = 30.0f;
} // namespace

BinauralPanningSphericalHeadModel::DelayAndFilter::DelayAndFilter()
    : delay(MaxDelayMs, static_cast<velomdsp::Delay::InterpolationMode>(DelayInterpolationMode)), filter(1)
{
    delay.SetInterpolationTime(DelayInterpolationMs);
}

// Only a two-output layout gets this panner; any other speaker count gets a NullPanning.
Pan* BinauralPanningSphericalHeadModel::Create(unsigned numSources, unsigned numSpeakers)
{
    if (numSpeakers != 2)
        return new NullPanning(numSources, numSpeakers);
    return new BinauralPanningSphericalHeadModel(numSources, 2);
}

Pan* PanClasses::CreateBinauralPanningSphericalHeadModel(unsigned numInputs, unsigned numOutputs)
{
    return BinauralPanningSphericalHeadModel::Create(numInputs, numOutputs);
}

// samplePeriod is a placeholder until SetSamplerate below replaces it with the base's rate.
BinauralPanningSphericalHeadModel::BinauralPanningSphericalHeadModel(unsigned numSources, unsigned numOutputs)
    : BinauralPanning(numSources, numOutputs), shadowCornerFactor(SpeedOfSound / DefaultParameters::DefaultHeadRadius),
      leftEar(-DefaultParameters::DefaultHeadRadius, 0.0f, 0.0f),
      rightEar(DefaultParameters::DefaultHeadRadius, 0.0f, 0.0f), samplePeriod(1.0f / 44100.0f)
{
    voices.reserve(numSources);
    for (unsigned i = 0; i < numSources; ++i)
        voices.push_back(std::make_unique<DelayAndFilterVoice>());
    BinauralPanningSphericalHeadModel::SetSamplerate(samplerate);
    BinauralPanningSphericalHeadModel::SetMaxBlockSize(maxBlockSize);
    // The model starts on the LarcherJot ITD whatever the base chose.
    if (itd.GetCurrentType() != InterauralTimeDifference::LarcherJot)
        BinauralPanning::SetITDType(InterauralTimeDifference::LarcherJot);
    // The current radius is applied in full (ears, corner factor, ITD model).
    const float radius = std::max(headRadius, MinHeadRadius);
    headRadius = -1.0f;
    BinauralPanningSphericalHeadModel::SetListenerHeadRadius(radius);
    // The first filters and delays apply without a crossfade.
    for (unsigned i = 0; i < numSources; ++i)
        SetSourcePosition(i, sourcePositions[i], true, true);
}

BinauralPanningSphericalHeadModel::~BinauralPanningSphericalHeadModel() = default;

// Radius 0.1 m at 48 kHz gives K = 3432 / 48000 = 0.0715; with theta 0, alpha = 2.0, so b0 =
// 1.933, b1 = -1.800, a1 = -0.867. The pole (1 - K) / (1 + K) lies inside the unit circle for any
// positive K.
void BinauralPanningSphericalHeadModel::ShadowCoefficients(float K, float theta, float* c)
{
    const float alpha = 1.05f + 0.95f * std::cos(1.2f * theta);
    c[0] = (alpha + K) / (K + 1.0f);
    c[1] = (K - alpha) / (K + 1.0f);
    c[2] = 1.0f;
    c[3] = (K - 1.0f) / (K + 1.0f);
}

float BinauralPanningSphericalHeadModel::AngleBetween(const velomdsp::CartesianVector& a,
                                                       const velomdsp::CartesianVector& b)
{
    const float na = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    const float nb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    if (na == 0.0f && nb == 0.0f)
        return 0.0f;
    if (na == 0.0f)
        return std::fabs(std::atan2(b.y, b.x));
    if (nb == 0.0f)
        return std::fabs(std::atan2(a.y, a.x));
    // The clamp keeps rounding from giving acos a value beyond plus or minus 1. Example: the left
    // ear (-r, 0, 0) and a source at (1, 0, 0) give d = -1, angle pi, so alpha = 1.05 + 0.95
    // cos(1.2 pi), about 0.281, the strongest shadow.
    const float d = (a.x * b.x + a.y * b.y + a.z * b.z) / (na * nb);
    return std::acos(std::clamp(d, -1.0f, 1.0f));
}

void BinauralPanningSphericalHeadModel::setSourceRelativePosition(unsigned index,
                                                                  const velomdsp::CartesianVector& relative,
                                                                  bool immediate, bool)
{
    DelayAndFilterVoice& voice = *voices[index];
    float left = 0.0f, right = 0.0f;
    itd.GetMonauralDelays(relative, nullptr, left, right);
    voice.left.delay.SetDelay(left, immediate);
    voice.right.delay.SetDelay(right, immediate);
    // Read from the current rate and radius on each call, so every change of either reaches the
    // filters through repositionAll.
    const float K = samplePeriod * shadowCornerFactor;
    float c[4];
    // A source straight ahead at (0, 1, 0) is at pi/2 from both ears: alpha = 1.05 + 0.95 cos(0.6
    // pi), about 0.756.
    ShadowCoefficients(K, AngleBetween(leftEar, relative), c);
    voice.left.filter.SetCoefficients(c, immediate);
    ShadowCoefficients(K, AngleBetween(rightEar, relative), c);
    voice.right.filter.SetCoefficients(c, immediate);
}

void BinauralPanningSphericalHeadModel::processEar(DelayAndFilter& ear, float* out, const float* in,
                                                   unsigned long n) noexcept
{
    // The scratch is at least one sample long, so the loop always advances; each chunk is delayed
    // into scratch, then filtered into `out`.
    const unsigned long chunk = ear.scratch.size();
    for (unsigned long done = 0; done < n;)
    {
        const unsigned long m = std::min(chunk, n - done);
        ear.delay.Process(ear.scratch.data(), in + done, m);
        ear.filter.processBlock(out + done, ear.scratch.data(), m, true);
        done += m;
    }
}

void BinauralPanningSphericalHeadModel::ProcessAdding(float** out, const float** in, unsigned long n)
{
    for (unsigned i = 0; i < numInputs; ++i)
    {
        // Inactive or muted sources add nothing, and their delays and filters do not advance.
        if (!IsInletActive(i) || sourceMuteFlags[i])
            continue;
        DelayAndFilterVoice& voice = *voices[i];
        processEar(voice.left, out[0], in[i], n);
        processEar(voice.right, out[1], in[i], n);
    }
}

void BinauralPanningSphericalHeadModel::Process(float** out, const float** in, unsigned long n)
{
    // Outputs are cleared because ProcessAdding only accumulates.
    std::fill(out[0], out[0] + n, 0.0f);
    std::fill(out[1], out[1] + n, 0.0f);
    ProcessAdding(out, in, n);
}

void BinauralPanningSphericalHeadModel::SetSamplerate(float rate)
{
    BinauralPanning::SetSamplerate(rate);
    // Taken from the base's stored rate after the base call.
    samplePeriod = 1.0f / samplerate;
    for (auto& voice : voices)
        for (DelayAndFilter* ear : {&voice->left, &voice->right})
        {
            ear->delay.SetSamplerate(rate);
            ear->filter.SetSamplerate(rate);
        }
    // The shadow filters' corners depend on the rate: static sources get the new design now.
    repositionAll();
}

void BinauralPanningSphericalHeadModel::SetMaxBlockSize(unsigned int blockSize)
{
    BinauralPanning::SetMaxBlockSize(blockSize);
    // At least one sample, so processEar's chunk is never 0; the scratch is also zeroed.
    const unsigned long size = std::max(1u, blockSize);
    for (auto& voice : voices)
        for (DelayAndFilter* ear : {&voice->left, &voice->right})
        {
            ear->delay.SetMaxBlockSize(blockSize);
            ear->filter.SetMaxBlockSize(blockSize);
            velomdsp::ResizeVector(ear->scratch, size);
            std::fill(ear->scratch.begin(), ear->scratch.end(), 0.0f);
        }
}

void BinauralPanningSphericalHeadModel::Clear()
{
    BinauralPanning::Clear();
    for (auto& voice : voices)
        for (DelayAndFilter* ear : {&voice->left, &voice->right})
        {
            ear->delay.Clear();
            ear->filter.Clear();
        }
}

void BinauralPanningSphericalHeadModel::SetInterpolationTime(float ms)
{
    // Only the delay glides; filter changes follow the crossfade time.
    for (auto& voice : voices)
    {
        voice->left.delay.SetInterpolationTime(ms);
        voice->right.delay.SetInterpolationTime(ms);
    }
}

void BinauralPanningSphericalHeadModel::SetFilterCrossFadeTime(float ms)
{
    for (auto& voice : voices)
    {
        voice->left.filter.fadeTime = ms;
        voice->right.filter.fadeTime = ms;
    }
}

void BinauralPanningSphericalHeadModel::SetCrossFadeType(const velomdsp::String& name)
{
    const velomdsp::Crossfade::Type law = velomdsp::Crossfade::GetType(name);
    for (auto& voice : voices)
    {
        voice->left.filter.crossfadeType = law;
        voice->right.filter.crossfadeType = law;
    }
}

void BinauralPanningSphericalHeadModel::SetListenerHeadRadius(float metres)
{
    // Non-finite values are ignored and change nothing.
    if (!std::isfinite(metres))
        return;
    // 0.005 m becomes 0.01 m, giving K = 343.2 / 0.01 / 48000, about 0.715, at 48 kHz.
    const float r = std::max(metres, MinHeadRadius);
    headRadius = r;
    itd.SetListenerHeadRadius(r);
    shadowCornerFactor = SpeedOfSound / r;
    // The ears sit on the x axis at plus and minus r, the left ear at negative x.
    leftEar = velomdsp::CartesianVector(-r, 0.0f, 0.0f);
    rightEar = velomdsp::CartesianVector(r, 0.0f, 0.0f);
    repositionAll();
}

} // namespace Aurn
