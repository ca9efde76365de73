#include "dsp/VelomDspFirXfadingTaps.h"

namespace velomdsp
{

FirXfadingTaps::FirXfadingTaps(unsigned int order_) : taps(order_ + 1), writePosition(0)
{
    order = order_;
    ResizeVector(memory, static_cast<unsigned long>(order_) + 1);
    FirXfadingTaps::Clear();
    FirXfadingTaps::ClearTaps();
    taps.SetTimeConstant(5.0f);
}

FirXfadingTaps::~FirXfadingTaps() {}

void FirXfadingTaps::Process(float** out, const float** in, unsigned long n)
{
    Filter::Process(out, in, n);
}

void FirXfadingTaps::Process(float* out, const float* in, unsigned long n)
{
    const unsigned int length = order + 1;
    float* m = memory.data();
    unsigned int p = writePosition;
    const float* h = taps.GetValues(0);
    for (unsigned long i = 0; i < n; ++i)
    {
        if (i % 3 == 0 && taps.IsRamping())
            h = taps.GetValues(3);
        const unsigned int q = p;
        m[q] = in[i];
        p = q == order ? 0 : q + 1;
        out[i] = FirTimeDomain::Convolve(h, m, q, length);
    }
    writePosition = p;
}

void FirXfadingTaps::SetCoefficients(const float* c)
{
    taps.SetValues(c, false);
}

void FirXfadingTaps::SetOrder(unsigned int newOrder)
{
    const unsigned long length = static_cast<unsigned long>(newOrder) + 1;
    ReserveVector(memory, length);
    taps.SetNumRamps(newOrder + 1);
    const bool shrinking = newOrder < order;
    order = newOrder;
    ResizeVector(memory, length);
    if (shrinking)
        FirXfadingTaps::Clear();
}

void FirXfadingTaps::ClearTaps()
{
    Vector<float> zeros(static_cast<unsigned long>(order) + 1);
    taps.SetValues(zeros.data(), true);
}

void FirXfadingTaps::Clear()
{
    writePosition = 0;
    std::fill(memory.begin(), memory.end(), 0.0f);
}

void FirXfadingTaps::SetSamplerate(float rate)
{
    Filter::SetSamplerate(rate);
    taps.SetSamplerate(rate);
}

bool FirXfadingTaps::IsMinimumPhase() const
{
    Vector<float> h;
    GetCoefficients(h);
    return DurbinStepDownRecursion(h);
}

void FirXfadingTaps::GetCoefficients(Vector<float>& out) const
{
    ResizeVector(out, static_cast<unsigned long>(order) + 1);
    for (unsigned int i = 0; i <= order; ++i)
        out[i] = taps.GetValue(i);
}

} // namespace velomdsp
