/*
 * Halves or doubles the sample rate of each channel. Downsamplers read 2 numOut input samples per
 * call and keep their filter state between calls, and Create picks the filter length. The Multi
 * classes own one resampler per channel and run every channel with the same numOut.
 */
#include "dsp/VelomDspResampling.h"

#include "text/VelomDspException.h"

namespace velomdsp
{

Downsampler::~Downsampler() {}

Downsampler* Downsampler::Create(unsigned int taps)
{
    switch (taps)
    {
    case 5:
        return new Downsampler5Taps();
    case 7:
        return new Downsampler7Taps();
    case 9:
        return new Downsampler9Taps();
    default:
        // Any count other than 5, 7 or 9, 0 included, gives the 3-tap filter.
        return new Downsampler3Taps();
    }
}

Downsampler3Taps::Downsampler3Taps() : Downsampler(3) {}

void Downsampler3Taps::Process(float* out, const float* in, unsigned int numOut)
{
    float previous = state;
    for (unsigned int i = 0; i < numOut; ++i)
    {
        const float xe = in[2 * i];
        const float xo = in[2 * i + 1];
        // This gives out[i] = 0.25 x[2i-1] + 0.5 x[2i] + 0.25 x[2i+1], where the first term is
        // carried in state from the previous pair or call. Constant input 1 from cleared state
        // gives 0.75, then 1.
        out[i] = previous + 0.5f * xe + 0.25f * xo;
        previous = 0.25f * xo;
    }
    state = previous;
}

void Downsampler3Taps::Clear()
{
    state = 0.0f;
}

template <unsigned int N>
HalfBandDownsampler<N>::HalfBandDownsampler(const float (&side)[NumSideTaps]) : Downsampler(N)
{
    constexpr unsigned int m = NumSideTaps;
    c[0] = 0.5f;
    for (unsigned int k = 1; k <= m; ++k)
        c[k] = side[k - 1];
    // State i is updated from state i - 1 plus one side tap times the even sample; the state at
    // m - 1 also takes the centre tap times the odd sample.
    chainGain[0] = c[m];
    for (unsigned int i = 1; i + 1 < m; ++i)
        chainGain[i] = c[m - i];
    chainGain[m - 1] = c[1];
    for (unsigned int i = m; i < N; ++i)
        chainGain[i] = c[i - m + 1];
}

template <unsigned int N>
void HalfBandDownsampler<N>::Process(float* out, const float* in, unsigned int numOut)
{
    constexpr unsigned int m = NumSideTaps;
    for (unsigned int i = 0; i < numOut; ++i)
    {
        const float xe = in[2 * i];
        const float xo = in[2 * i + 1];
        out[i] = s[N - 1] + c[m] * xe;
        // Walking j downward reads each s[j - 1] before it is overwritten. For N = 5 the output is
        // c3 xe(t) + c2 xe(t-1) + c1 xe(t-2) + c1 xe(t-3) + c2 xe(t-4) + c3 xe(t-5) + 0.5 xo(t-3),
        // where xe and xo are the even and odd samples of pair t.
        for (unsigned int j = N - 1; j > 0; --j)
        {
            float v = s[j - 1] + chainGain[j] * xe;
            if (j == m - 1)
                v = v + 0.5f * xo;
            s[j] = v;
        }
        s[0] = chainGain[0] * xe;
    }
}

template <unsigned int N>
void HalfBandDownsampler<N>::Clear()
{
    for (float& v : s)
        v = 0.0f;
}

template class HalfBandDownsampler<5>;
template class HalfBandDownsampler<7>;
template class HalfBandDownsampler<9>;

namespace
{
const float kSide5[] = {52.0f / 173.0f, -11.0f / 173.0f, 9.0f / 692.0f};
const float kSide7[] = {245.0f / 802.0f, -29.0f / 401.0f, 33.0f / 1604.0f, -3.0f / 802.0f};
// Each side-tap set sums to 0.25, so twice that plus the centre 0.5 gives a DC gain of 1.
const float kSide9[] = {20168.0f / 65536.0f, -5108.0f / 65536.0f, 1716.0f / 65536.0f, -464.0f / 65536.0f,
                        72.0f / 65536.0f};
} // namespace

Downsampler5Taps::Downsampler5Taps() : HalfBandDownsampler<5>(kSide5) {}
Downsampler7Taps::Downsampler7Taps() : HalfBandDownsampler<7>(kSide7) {}
Downsampler9Taps::Downsampler9Taps() : HalfBandDownsampler<9>(kSide9) {}

void Upsampler::Process(float* out, const float* in, unsigned int numOut)
{
    if (numOut < 2)
    {
        if (numOut == 1)
            out[0] = 0.0f;
        return;
    }
    // Odd outputs copy the h inputs, and each even output averages its input with the one before
    // it. Example: last 0, in {2, 4}, numOut 4 gives {1, 2, 3, 4} and last 4.
    const unsigned int h = numOut / 2;
    out[1] = in[0];
    for (unsigned int j = 1; j < h; ++j)
    {
        out[2 * j + 1] = in[j];
        out[2 * j] = 0.5f * (in[j] + out[2 * j - 1]);
    }
    out[0] = 0.5f * (in[0] + last);
    if (numOut % 2 != 0)
        out[numOut - 1] = out[numOut - 2];
    last = out[numOut - 1];
}

MultiDownsampler::MultiDownsampler(unsigned int numChannels, unsigned int taps)
{
    ResizeVector(channels, numChannels);
    try
    {
        for (auto& d : channels)
            d = Downsampler::Create(taps);
    }
    catch (...)
    {
        channels.ResizeAndDelete(0);
        ThrowStorageFailure("MultiDownsampler::MultiDownsampler");
    }
}

MultiDownsampler::~MultiDownsampler()
{
    for (auto* d : channels)
        delete d;
}

void MultiDownsampler::Process(float** out, const float** in, unsigned int numOut)
{
    // Each channel's input must hold 2 numOut samples.
    for (unsigned int i = 0; i < channels.size(); ++i)
        channels[i]->Process(out[i], in[i], numOut);
}

MultiUpsampler::MultiUpsampler(unsigned int numChannels)
{
    ResizeVector(channels, numChannels);
    try
    {
        for (auto& u : channels)
            u = new Upsampler();
    }
    catch (...)
    {
        channels.ResizeAndDelete(0);
        ThrowStorageFailure("MultiUpsampler::MultiUpsampler");
    }
}

MultiUpsampler::~MultiUpsampler()
{
    for (auto* u : channels)
        delete u;
}

void MultiUpsampler::Process(float** out, const float** in, unsigned int numOut)
{
    for (unsigned int i = 0; i < channels.size(); ++i)
        channels[i]->Process(out[i], in[i], numOut);
}

} // namespace velomdsp
