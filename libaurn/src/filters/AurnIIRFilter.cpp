/*
 * Runs a direct-form recursive filter with coefficient arrays of N + 1 entries and input and
 * output histories of N entries, newest first. SetOrder resizes all four while keeping existing
 * entries, and SetCoefficients and GetCoefficients share the b-then-a layout.
 */
#include "filters/AurnIIRFilter.h"

#include <algorithm>

namespace Aurn
{

IIRFilter::IIRFilter(unsigned int order_)
{
    // Starting from order 0 makes SetOrder zero every tap above index 0 and every history slot.
    // ClearTaps then leaves b0 = 0, so the output is silent.
    order = 0;
    velomdsp::ResizeVector(a, 1);
    velomdsp::ResizeVector(b, 1);
    SetOrder(order_);
    Clear();
    ClearTaps();
}

IIRFilter::~IIRFilter() = default;

void IIRFilter::Process(float** out, const float** in, unsigned long n)
{
    velomdsp::Filter::Process(out, in, n);
}

void IIRFilter::SetSamplerate(float samplerate)
{
    velomdsp::Filter::SetSamplerate(samplerate);
}

void IIRFilter::SetMaxBlockSize(unsigned int blockSize)
{
    velomdsp::Filter::SetMaxBlockSize(blockSize);
}

void IIRFilter::Clear()
{
    std::fill(inputHistory.begin(), inputHistory.end(), 0.0f);
    std::fill(outputHistory.begin(), outputHistory.end(), 0.0f);
}

void IIRFilter::Process(float* out, const float* in, unsigned long n)
{
    const unsigned int N = order;
    const float* bk = b.data();
    const float* ak = a.data();
    float* xh = inputHistory.data();
    float* yh = outputHistory.data();
    for (unsigned long i = 0; i < n; ++i)
    {
        const float x = in[i];
        // Each output uses the histories before they shift, and x is read before out[i] is
        // written, so in and out may share a buffer. For N = 2: y = b0 x + b1 xh0 + b2 xh1 - a1
        // yh0 - a2 yh1.
        float y = bk[0] * x;
        for (unsigned int k = 1; k <= N; ++k)
            y += bk[k] * xh[k - 1] - ak[k] * yh[k - 1];
        for (unsigned int k = N; k > 1; --k)
        {
            xh[k - 1] = xh[k - 2];
            yh[k - 1] = yh[k - 2];
        }
        if (N > 0)
        {
            xh[0] = x;
            yh[0] = y;
        }
        out[i] = y;
    }
}

void IIRFilter::SetCoefficients(const float* c)
{
    for (unsigned int k = 0; k <= order; ++k)
    {
        b[k] = c[k];
        // a[0] is overwritten with c[N + 1], but Process never reads it; only IsStable and
        // GetCoefficients see that value.
        a[k] = c[order + 1 + k];
    }
}

void IIRFilter::SetState(const velomdsp::Filter&)
{
    Clear();
}

void IIRFilter::SetOrder(unsigned int newOrder)
{
    const unsigned long size = static_cast<unsigned long>(newOrder) + 1;
    velomdsp::ResizeVector(a, size);
    velomdsp::ResizeVector(b, size);
    velomdsp::ResizeVector(inputHistory, newOrder);
    velomdsp::ResizeVector(outputHistory, newOrder);
    // Entries beyond the old order start at zero.
    for (unsigned long k = static_cast<unsigned long>(order) + 1; k < size; ++k)
        a[k] = b[k] = 0.0f;
    for (unsigned long k = order; k < newOrder; ++k)
        inputHistory[k] = outputHistory[k] = 0.0f;
    a[0] = 1.0f;
    // order is updated last because both zeroing loops start from the old order. Growing from 1 to
    // 3 zeroes a2, a3, b2, b3 and history slots 1 and 2.
    order = newOrder;
}

void IIRFilter::ClearTaps()
{
    std::fill(a.begin(), a.end(), 0.0f);
    std::fill(b.begin(), b.end(), 0.0f);
    a[0] = 1.0f;
}

bool IIRFilter::IsStable() const
{
    return DurbinStepDownRecursion(a);
}

bool IIRFilter::IsMinimumPhase() const
{
    return DurbinStepDownRecursion(b);
}

void IIRFilter::GetCoefficients(velomdsp::Vector<float>& out) const
{
    velomdsp::ResizeVector(out, 2ul * order + 2);
    for (unsigned int k = 0; k <= order; ++k)
    {
        out[k] = b[k];
        out[order + 1 + k] = a[k];
    }
}

} // namespace Aurn
