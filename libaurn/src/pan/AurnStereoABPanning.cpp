/*
 * Renders each source as a spaced microphone pair: a position becomes two delays and two gains,
 * which SetSourcePosition hands to that source's voice as targets for its delay lines and gain
 * ramps. Process and ProcessAdding run each sounding source through both lines and ramps,
 * multiplying them sample by sample into the left and right outputs, in pieces no longer than the
 * work buffers sized by SetMaxBlockSize. SetSamplerate, SetMaxBlockSize, Clear and
 * SetInterpolationTime forward to every voice.
 */
#include "pan/AurnStereoABPanning.h"

#include <algorithm>
#include <cmath>

#include "math/VelomDspArray.h"
#include "pan/AurnAmplitudePanning.h"
#include "pan/AurnPanFactory.h"
#include "pan/AurnStereoXYPanning.h"

namespace Aurn
{

namespace
{
constexpr double Pi = 3.14159265358979323846;
constexpr float LineLength = 20.0f;    // ms, as built
constexpr float MaxDelay = 30.0f;      // ms
constexpr double ABScale = 0.44936;
constexpr double CentreDelay = 1.0;    // ms
constexpr double DelaySwing = 0.25;    // ms either way
} // namespace

StereoABPanning::Voice::Voice()
    : left(LineLength, velomdsp::Delay::DefaultInterpolationMode),
      right(LineLength, velomdsp::Delay::DefaultInterpolationMode)
{
}

StereoABPanning::StereoABPanning(unsigned numInputs, unsigned numOutputs)
    : Pan(numInputs, numOutputs), interpolationTime(AmplitudePanning::DefaultInterpolationTime)
{
    voices.reserve(numInputs);
    for (unsigned i = 0; i < numInputs; ++i)
        voices.push_back(std::make_unique<Voice>());
    Configure(samplerate, maxBlockSize, true);
    for (auto& v : voices)
    {
        v->left.SetMaxDelay(MaxDelay);
        v->right.SetMaxDelay(MaxDelay);
    }
    // Called rather than only set in the initialiser list, so the default time also reaches every
    // voice's ramps and delay lines.
    SetInterpolationTime(AmplitudePanning::DefaultInterpolationTime);
}

StereoABPanning::~StereoABPanning() = default;

Pan* StereoABPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numOutputs != 2)
        return new NullPanning(numInputs, numOutputs);
    return new StereoABPanning(numInputs, numOutputs);
}

void StereoABPanning::VoiceSettings(const velomdsp::CartesianVector& p, float& leftDelay, float& rightDelay,
                                    float& leftGain, float& rightGain)
{
    // Example at (1, 0, 0), where theta is 0 and D is 1: delays of 1.25 ms left and 0.75 ms right,
    // gains of about 0.293 x ABScale left and 1.707 x ABScale right. At (0, 1, 0) both delays are
    // 1 ms and both gains are equal.
    const double theta = std::atan2(double(p.y), double(p.x));
    const double d = StereoXYPanning::Directivity(p);
    leftDelay = static_cast<float>(CentreDelay + DelaySwing * d * std::cos(theta));
    rightDelay = static_cast<float>(CentreDelay - DelaySwing * d * std::cos(theta));
    leftGain = static_cast<float>((std::sin(theta - Pi / 4) * d + 1.0) * ABScale);
    rightGain = static_cast<float>((std::sin(3 * Pi / 4 - theta) * d + 1.0) * ABScale);
}

void StereoABPanning::SetSourcePosition(unsigned index, const velomdsp::CartesianVector& p, bool applyAtOnce,
                                        bool)
{
    // The index is checked first, so a bad index throws even when the position is not finite; a
    // position that is not finite leaves the voice unchanged.
    checkSourceIndex(index, "SetSourcePosition");
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        return;
    float leftDelay, rightDelay, leftGain, rightGain;
    VoiceSettings(p, leftDelay, rightDelay, leftGain, rightGain);
    Voice& v = *voices[index];
    v.left.SetDelay(leftDelay, applyAtOnce);
    v.right.SetDelay(rightDelay, applyAtOnce);
    v.leftGain.SetValue(leftGain, applyAtOnce);
    v.rightGain.SetValue(rightGain, applyAtOnce);
}

void StereoABPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray& layout)
{
    // The pair ignores the layout, but refuses one that could not serve its outputs, as every
    // panner does.
    checkLayout(layout, "SetLoudspeakerPositions");
}

void StereoABPanning::SetInterpolationTime(float ms)
{
    if (!std::isfinite(ms))
        return;
    // Example: -5 ms becomes 0, and a value above the limit becomes MaxInterpolationTime; all four
    // time settings of a voice share this one value.
    interpolationTime = std::clamp(ms, 0.0f, AmplitudePanning::MaxInterpolationTime);
    for (auto& v : voices)
    {
        v->leftGain.SetTimeConstant(interpolationTime);
        v->rightGain.SetTimeConstant(interpolationTime);
        v->left.SetInterpolationTime(interpolationTime);
        v->right.SetInterpolationTime(interpolationTime);
    }
}

bool StereoABPanning::Is2DPanner() const
{
    return false;
}

void StereoABPanning::SetSamplerate(float rate)
{
    Pan::SetSamplerate(rate);
    for (auto& v : voices)
    {
        v->left.SetSamplerate(samplerate);
        v->right.SetSamplerate(samplerate);
        v->leftGain.SetSamplerate(samplerate);
        v->rightGain.SetSamplerate(samplerate);
    }
}

void StereoABPanning::SetMaxBlockSize(unsigned int blockSize)
{
    Pan::SetMaxBlockSize(blockSize);
    for (auto& v : voices)
    {
        v->left.SetMaxBlockSize(maxBlockSize);
        v->right.SetMaxBlockSize(maxBlockSize);
    }
    // Buffers of at least one frame keep the piece loops advancing even for a block size of 0.
    const unsigned frames = std::max(maxBlockSize, 1u);
    velomdsp::ResizeVector(delayed, frames);
    velomdsp::ResizeVector(ramp, frames);
}

void StereoABPanning::Clear()
{
    Pan::Clear();
    for (auto& v : voices)
    {
        v->left.Clear();
        v->right.Clear();
    }
    std::fill(delayed.begin(), delayed.end(), 0.0f);
    std::fill(ramp.begin(), ramp.end(), 0.0f);
}

bool StereoABPanning::sounds(unsigned source) const
{
    // A silent source's lines are not run at all, so its delay history does not advance while it
    // is silent.
    return IsInletActive(source) && !sourceMuteFlags[source];
}

void StereoABPanning::processPiece(float** out, const float** in, unsigned long offset, unsigned long n)
{
    float* d = delayed.data();
    float* g = ramp.data();
    // delayed and ramp serve both sides in turn, so the left sum must finish before the right line
    // overwrites them.
    for (unsigned i = 0; i < numInputs; ++i)
    {
        if (!sounds(i))
            continue;
        Voice& v = *voices[i];
        const float* x = in[i] + offset;
        v.left.Process(d, x, n);
        v.leftGain.Process(g, n);
        float* left = out[0] + offset;
        for (unsigned long k = 0; k < n; ++k)
            left[k] += d[k] * g[k];
        v.right.Process(d, x, n);
        v.rightGain.Process(g, n);
        float* right = out[1] + offset;
        for (unsigned long k = 0; k < n; ++k)
            right[k] += d[k] * g[k];
    }
}

void StereoABPanning::processSingle(float** out, const float** in, unsigned long offset, unsigned long n)
{
    float* left = out[0] + offset;
    float* right = out[1] + offset;
    if (!sounds(0))
    {
        // This path overwrites instead of adding, so a silent source has to clear both outputs.
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        return;
    }
    Voice& v = *voices[0];
    const float* x = in[0] + offset;
    float* d = delayed.data();
    float* g = ramp.data();
    // Both lines read the input before either output is written: safe when an output shares the
    // input's memory.
    v.left.Process(d, x, n);
    // The right line writes straight into the output and is scaled in place; ramp is then reused
    // for the left gain, so the right scaling must come first.
    v.right.Process(right, x, n);
    v.rightGain.Process(g, n);
    for (unsigned long k = 0; k < n; ++k)
        right[k] *= g[k];
    v.leftGain.Process(g, n);
    for (unsigned long k = 0; k < n; ++k)
        left[k] = d[k] * g[k];
}

void StereoABPanning::ProcessAdding(float** out, const float** in, unsigned long n)
{
    if (numOutputs < 2 || delayed.empty())
        return;
    const unsigned long piece = delayed.size();
    // Example: with 256-frame buffers a block of 600 frames runs as pieces of 256, 256 and 88.
    for (unsigned long offset = 0; offset < n; offset += piece)
        processPiece(out, in, offset, std::min(piece, n - offset));
}

void StereoABPanning::Process(float** out, const float** in, unsigned long n)
{
    if (numOutputs < 2 || delayed.empty())
        return;
    // A single source overwrites directly and skips the zero fill; with no sources the zero fill
    // alone leaves silence.
    if (numInputs == 1)
    {
        const unsigned long piece = delayed.size();
        for (unsigned long offset = 0; offset < n; offset += piece)
            processSingle(out, in, offset, std::min(piece, n - offset));
        return;
    }
    std::fill(out[0], out[0] + n, 0.0f);
    std::fill(out[1], out[1] + n, 0.0f);
    ProcessAdding(out, in, n);
}

Pan* PanClasses::CreateStereoABPanning(unsigned numInputs, unsigned numOutputs)
{
    return StereoABPanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
