/*
 * Turns a source distance into the corner frequency of a Butterworth high-pass and runs one
 * channel through it. A bank gives each order signal above 0 its own high-pass. Corner computes
 * the frequency, updateTaps designs the filter at the current rate and hands its sections to the
 * crossfading cascade. SetSourceDistance and SetSamplerate both end in that same path. Order 0
 * keeps no design and passes its input through.
 */
#include "filters/AurnNFCHOAHighPass.h"

#include <algorithm>
#include <cmath>

#include "filterdesign/VelomDspButterworthDesign.h"
#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

NFCHOAHighPass::NFCHOAHighPass(unsigned order_, unsigned dimension_)
    : velomdsp::SignalProcessing(1, 1), dimension(dimension_), order(order_), cascade((order_ + 1) / 2)
{
    cascade.fadeTime.store(10.0f);
    sourceDistance = std::max(1.0f, DefaultParameters::MinRadius);
    if (order > 0)
        updateTaps(Corner(order, dimension, sourceDistance), false);
}

NFCHOAHighPass::~NFCHOAHighPass() = default;

float NFCHOAHighPass::Corner(unsigned n, unsigned dim, float distance)
{
    // Worked case: order 1, 3-D, 1 m gives k = 1.794 and a corner of 1.794 * 343.2 / 6.2832, about
    // 98 Hz; halving the distance doubles the corner.
    const float d = std::max(distance, DefaultParameters::MinRadius);
    // Any dimension other than 2 or 3 leaves k at 0, so the corner is 0.
    float k = 0.0f;
    if (dim == 3)
        k = 1.048f * static_cast<float>(n) + 0.746f;
    else if (dim == 2)
        k = 0.9942727f * static_cast<float>(n) + 0.4176f;
    return k * 343.2f / (2.0f * 3.14159265358979323846f * d);
}

void NFCHOAHighPass::updateTaps(float frequency, bool immediate)
{
    if (order == 0)
        return;
    // The corner is capped below half the rate: at 48000 Hz a 30 kHz request becomes 21600 Hz.
    const float f = std::min(frequency, 0.45f * samplerate);
    coefficients = velomdsp::ButterworthDesign::DigitalDesign(order, f, 0.0f, samplerate,
                                                                velomdsp::DigitalFilterDesign::HighPass);
    // The cascade is resized only when the design's section count differs from its own; otherwise
    // the running sections are kept.
    if (coefficients.GetNumCascades() != cascade.GetNumCascades())
        cascade.SetNumCascades(coefficients.GetNumCascades());
    cascade.SetCoefficients(coefficients, immediate);
}

void NFCHOAHighPass::SetSourceDistance(float metres, bool immediate)
{
    const float d = std::max(metres, DefaultParameters::MinRadius);
    // The comparison is exact and made on the clamped value, so every distance below the minimum
    // maps to one stored value and redesigns nothing after the first.
    if (d == sourceDistance)
        return;
    sourceDistance = d;
    updateTaps(Corner(order, dimension, d), immediate);
}

void NFCHOAHighPass::Process(float** out, const float** in, unsigned long n)
{
    // An inactive inlet leaves the output buffer untouched.
    if (!IsInletActive(0))
        return;
    if (order == 0)
    {
        // In-place processing needs no copy.
        if (out[0] != in[0])
            std::copy(in[0], in[0] + n, out[0]);
        return;
    }
    Process(out[0], in[0], n);
}

void NFCHOAHighPass::Process(float* out, const float* in, unsigned long n) noexcept
{
    cascade.Process(out, in, n);
}

void NFCHOAHighPass::SetSamplerate(float rate)
{
    velomdsp::SignalProcessing::SetSamplerate(rate);
    cascade.SetSamplerate(rate);
    // A static source would otherwise keep the design of the previous rate.
    if (order > 0)
        updateTaps(Corner(order, dimension, sourceDistance), true);
}

void NFCHOAHighPass::SetMaxBlockSize(unsigned int blockSize)
{
    velomdsp::SignalProcessing::SetMaxBlockSize(blockSize);
    cascade.SetMaxBlockSize(blockSize);
}

void NFCHOAHighPass::Clear()
{
    cascade.Clear();
}

NFCHOAHighPassFilterBank::NFCHOAHighPassFilterBank(unsigned order_, unsigned dimension)
    : velomdsp::SignalProcessing(order_ + 1, order_ + 1), order(order_)
{
    // Slot 0 stays empty, and every loop here starts at 1, so it is never dereferenced.
    highPasses.resize(order + 1);
    for (unsigned n = 1; n <= order; ++n)
        highPasses[n] = std::make_unique<NFCHOAHighPass>(n, dimension);
}

NFCHOAHighPassFilterBank::~NFCHOAHighPassFilterBank() = default;

void NFCHOAHighPassFilterBank::Process(float** out, const float** in, unsigned long m)
{
    // Order 0 gets no high-pass: its signal is copied, and the copy is skipped for an in-place
    // buffer.
    if (out[0] != in[0])
        std::copy(in[0], in[0] + m, out[0]);
    for (unsigned n = 1; n <= order; ++n)
        highPasses[n]->Process(out[n], in[n], m);
}

void NFCHOAHighPassFilterBank::SetSamplerate(float rate)
{
    velomdsp::SignalProcessing::SetSamplerate(rate);
    for (unsigned n = 1; n <= order; ++n)
        highPasses[n]->SetSamplerate(rate);
}

void NFCHOAHighPassFilterBank::SetMaxBlockSize(unsigned int blockSize)
{
    velomdsp::SignalProcessing::SetMaxBlockSize(blockSize);
    for (unsigned n = 1; n <= order; ++n)
        highPasses[n]->SetMaxBlockSize(blockSize);
}

void NFCHOAHighPassFilterBank::Clear()
{
    for (unsigned n = 1; n <= order; ++n)
        highPasses[n]->Clear();
}

void NFCHOAHighPassFilterBank::SetSourceDistance(float metres, bool immediate)
{
    for (unsigned n = 1; n <= order; ++n)
        highPasses[n]->SetSourceDistance(metres, immediate);
}

} // namespace Aurn
