/*
 * Pans each mono source with just a delay and a gain per ear, both derived from one lateral term
 * of the head-relative position. setSourceRelativePosition turns the position into that term and
 * sets the voice's two delay lines and two gain ramps. processEar then runs one ear in chunks
 * bounded by the shared gains buffer. Process writes a single source directly; otherwise it clears
 * the outputs and calls ProcessAdding, which adds every active, unmuted source.
 */
#include "pan/AurnBinauralPanningITD.h"

#include <algorithm>
#include <cmath>

#include "math/VelomDspConstants.h"
#include "pan/AurnPanFactory.h"
#include "simd/VelomDspSimdArray.h"

namespace Aurn
{

namespace
{
// The maximum delay handed to every delay line at construction.
constexpr float MaxDelayMs = 5.0f;
}

BinauralPanningITD::Voice::Voice()
    : leftDelay(MaxDelayMs, velomdsp::Delay::DefaultInterpolationMode),
      rightDelay(MaxDelayMs, velomdsp::Delay::DefaultInterpolationMode)
{
}

Pan* BinauralPanningITD::Create(unsigned numSources, unsigned numSpeakers)
{
    if (numSpeakers != 2)
        return new NullPanning(numSources, numSpeakers);
    return new BinauralPanningITD(numSources, 2);
}

Pan* PanClasses::CreateBinauralPanningITD(unsigned numInputs, unsigned numOutputs)
{
    return BinauralPanningITD::Create(numInputs, numOutputs);
}

BinauralPanningITD::BinauralPanningITD(unsigned numSources, unsigned numOutputs)
    : BinauralPanning(numSources, numOutputs), interpolationTime(30.0f)
{
    voices.reserve(numSources);
    for (unsigned i = 0; i < numSources; ++i)
        voices.push_back(std::make_unique<Voice>());
    // Pushes the time into each voice's ramps and delay lines now that the voices exist.
    SetInterpolationTime(30.0f);
    const auto mode = static_cast<velomdsp::Delay::InterpolationMode>(DefaultInterpolationModeForDelayLines);
    for (auto& voice : voices)
    {
        voice->leftDelay.SetInterpolationMode(mode);
        voice->rightDelay.SetInterpolationMode(mode);
    }
    // Qualified calls run this class's versions during construction. SetMaxBlockSize sizes gains
    // and samples; without it, processEar's chunk would be zero.
    BinauralPanningITD::SetSamplerate(samplerate);
    BinauralPanningITD::SetMaxBlockSize(maxBlockSize);
}

BinauralPanningITD::~BinauralPanningITD() = default;

float BinauralPanningITD::LateralTerm(const velomdsp::CartesianVector& p)
{
    // r is the distance. The clamp keeps asin's argument in range despite rounding, and a zero
    // vector gets elevation 0.
    const float r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    const float el = r > 0.0f ? std::asin(std::clamp(p.z / r, -1.0f, 1.0f)) : 0.0f;
    // The sine of a right angle minus the azimuth equals the azimuth's cosine: 1 on the x axis and
    // 0 on the y axis.
    const float c = std::sin(1.5707964f - std::atan2(p.y, p.x));
    // r is never negative, so the clamp only caps it at 1, giving nearer sources a smaller term.
    // For (1, 0, 0): el = 0, c = 1, result -0.35. For (0, 1, 0): c = 0, result 0.
    return std::cos(el) * -0.35f * std::min(std::max(r, -1.0f), 1.0f) * c;
}

void BinauralPanningITD::setSourceRelativePosition(unsigned index, const velomdsp::CartesianVector& relative,
                                                   bool immediate, bool)
{
    const float f = LateralTerm(relative);
    Voice& voice = *voices[index];
    // The term moves the two ears in opposite directions around 1 and sqrt(2)/2. For f = -0.35,
    // the left delay is 1.35 and the right 0.65, with gains of about 0.357 left and 1.057 right.
    voice.leftDelay.SetDelay(1.0f - f, immediate);
    voice.rightDelay.SetDelay(1.0f + f, immediate);
    voice.leftGain.SetValue(velomdsp::Constants::sqrt2_over_two + f, immediate);
    voice.rightGain.SetValue(velomdsp::Constants::sqrt2_over_two - f, immediate);
}

void BinauralPanningITD::processEar(velomdsp::Delay& delay, velomdsp::Ramp& gain, float* out, const float* in,
                                    unsigned long n, bool adding) noexcept
{
    // The chunk equals the buffer size set from the block size, so each ramp step fills at most
    // one buffer.
    const unsigned long chunk = gains.size();
    for (unsigned long done = 0; done < n;)
    {
        const unsigned long m = std::min(chunk, n - done);
        gain.Process(gains.data(), m);
        if (adding)
        {
            // The adding path uses samples as scratch so it can scale and add without overwriting
            // what out already holds.
            delay.Process(samples.data(), in + done, m);
            velomdsp::SimdArray::MulAdd(out + done, samples.data(), gains.data(), m);
        }
        else
        {
            delay.Process(out + done, in + done, m);
            velomdsp::SimdArray::Mul(out + done, gains.data(), m);
        }
        done += m;
    }
}

void BinauralPanningITD::ProcessAdding(float** out, const float** in, unsigned long n)
{
    for (unsigned i = 0; i < numInputs; ++i)
    {
        // Skipped voices advance neither their delay lines nor their ramps.
        if (!IsInletActive(i) || sourceMuteFlags[i])
            continue;
        Voice& voice = *voices[i];
        processEar(voice.leftDelay, voice.leftGain, out[0], in[i], n, true);
        processEar(voice.rightDelay, voice.rightGain, out[1], in[i], n, true);
    }
}

void BinauralPanningITD::Process(float** out, const float** in, unsigned long n)
{
    // With several or zero sources, the outputs are cleared first and then summed into.
    if (numInputs != 1)
    {
        std::fill(out[0], out[0] + n, 0.0f);
        std::fill(out[1], out[1] + n, 0.0f);
        ProcessAdding(out, in, n);
        return;
    }
    if (!IsInletActive(0) || sourceMuteFlags[0])
    {
        std::fill(out[0], out[0] + n, 0.0f);
        std::fill(out[1], out[1] + n, 0.0f);
        return;
    }
    Voice& voice = *voices[0];
    processEar(voice.leftDelay, voice.leftGain, out[0], in[0], n, false);
    processEar(voice.rightDelay, voice.rightGain, out[1], in[0], n, false);
}

void BinauralPanningITD::SetSamplerate(float rate)
{
    BinauralPanning::SetSamplerate(rate);
    for (auto& voice : voices)
    {
        voice->leftDelay.SetSamplerate(rate);
        voice->rightDelay.SetSamplerate(rate);
        voice->leftGain.SetSamplerate(rate);
        voice->rightGain.SetSamplerate(rate);
    }
}

void BinauralPanningITD::SetMaxBlockSize(unsigned int blockSize)
{
    BinauralPanning::SetMaxBlockSize(blockSize);
    const unsigned long size = std::max(1u, blockSize);
    velomdsp::ResizeVector(gains, size);
    velomdsp::ResizeVector(samples, size);
    for (auto& voice : voices)
    {
        voice->leftDelay.SetMaxBlockSize(blockSize);
        voice->rightDelay.SetMaxBlockSize(blockSize);
    }
}

void BinauralPanningITD::Clear()
{
    BinauralPanning::Clear();
    // Only the buffers and delay lines are zeroed; the gain ramps keep their state.
    std::fill(gains.begin(), gains.end(), 0.0f);
    std::fill(samples.begin(), samples.end(), 0.0f);
    for (auto& voice : voices)
    {
        voice->leftDelay.Clear();
        voice->rightDelay.Clear();
    }
}

void BinauralPanningITD::SetInterpolationTime(float ms)
{
    interpolationTime = ms;
    for (auto& voice : voices)
    {
        voice->leftGain.SetTimeConstant(ms);
        voice->rightGain.SetTimeConstant(ms);
        voice->leftDelay.SetInterpolationTime(ms);
        voice->rightDelay.SetInterpolationTime(ms);
    }
}

} // namespace Aurn
