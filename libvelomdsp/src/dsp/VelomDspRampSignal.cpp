/*
 * Applies click-free gain. RampSignal multiplies one channel by a Ramp's gain, interpolated
 * linearly across each block. MultiRampSignal owns one RampSignal per channel and passes rate,
 * time constant and target to all of them.
 */
#include "dsp/VelomDspRampSignal.h"

#include "math/VelomDspArray.h"

namespace velomdsp
{

RampSignal::RampSignal() : SignalProcessing(1, 1) {}

RampSignal::~RampSignal() {}

void RampSignal::Process(float* out, const float* in, unsigned long n)
{
    if (n == 0)
        return;
    float a = 0.0f;
    float e = 0.0f;
    // AdvanceBlock fills a and e with the first and last gains for these n samples.
    ramp.AdvanceBlock(n, a, e);
    if (e == a)
    {
        Array::Mul(out, in, a, n);
        return;
    }
    if (n == 1)
    {
        out[0] = e * in[0];
        return;
    }
    // The step puts a on sample 0 and e on sample n - 1. For a = 0, e = 1, n = 5 the gains are 0,
    // 0.25, 0.5, 0.75, 1.
    const float g = (e - a) / static_cast<float>(n - 1);
    for (unsigned long i = 0; i + 1 < n; ++i)
        out[i] = (static_cast<float>(i) * g + a) * in[i];
    // Taken from e directly so rounding in the step cannot leave the block off its end gain.
    out[n - 1] = e * in[n - 1];
}

void RampSignal::Process(float** out, const float** in, unsigned long n)
{
    if (IsChannelConnected(0))
        Process(out[0], in[0], n);
    else
        Mute(out, n);
}

void RampSignal::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    ramp.SetSamplerate(rate);
}

MultiRampSignal::MultiRampSignal(unsigned int n) : SignalProcessing(n, n), numChannels(n)
{
    ResizeVector(stages, 0);
    ResizeVector(stages, n);
    try
    {
        for (auto& stage : stages)
        {
            stage = new RampSignal();
            // Set immediately, so each stage starts at gain 1 without ramping.
            stage->GetRamp().SetValue(1.0f, true);
        }
    }
    catch (...)
    {
        // Any failure while creating stages empties the vector and is reported as a storage
        // failure.
        stages.ResizeAndDelete(0);
        ThrowStorageFailure("MultiRampSignal::MultiRampSignal");
    }
}

MultiRampSignal::~MultiRampSignal()
{
    stages.ResizeAndDelete(0);
}

void MultiRampSignal::Process(float** out, const float** in, unsigned long n)
{
    for (unsigned int i = 0; i < numChannels; ++i)
    {
        if (IsChannelConnected(i))
            stages[i]->Process(out[i], in[i], n);
        else if (n != 0)
            Array::Fill(out[i], 0.0f, n);
    }
}

void MultiRampSignal::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    for (auto* stage : stages)
        stage->SetSamplerate(rate);
}

void MultiRampSignal::SetTimeConstant(float ms)
{
    for (auto* stage : stages)
        stage->GetRamp().SetTimeConstant(ms);
}

void MultiRampSignal::SetValue(float value, bool immediate)
{
    for (auto* stage : stages)
        stage->GetRamp().SetValue(value, immediate);
}

} // namespace velomdsp
