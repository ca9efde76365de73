#pragma once

#include "math/VelomDspVector.h"

namespace velomdsp
{

/// A decimator by two: a half-band low-pass filter that computes only the outputs it keeps.
/// State carries from one call to the next, so a continuous signal stays continuous across
/// blocks. Process reads 2 x numOut input samples and writes numOut output samples.
class Downsampler
{
public:
    /// 5, 7 or 9 taps give those filters; any other value the 3-tap one. Owned by the caller.
    static Downsampler* Create(unsigned int taps);

    virtual ~Downsampler();
    virtual void Process(float* out, const float* in, unsigned int numOut) = 0;
    virtual void Clear() = 0;

    unsigned int GetNumTaps() const { return numTaps; }

protected:
    explicit Downsampler(unsigned int taps) : numTaps(taps) {}
    unsigned int numTaps;
};

/// Weights 0.25, 0.5, 0.25 centred on the even sample of each pair: no delay.
class Downsampler3Taps : public Downsampler
{
public:
    Downsampler3Taps();
    void Process(float* out, const float* in, unsigned int numOut) override;
    void Clear() override;

private:
    float state = 0.0f; // 0.25 x the last odd sample of the previous block
};

/// The symmetric half-band filter of length 2N + 1 with centre 0.5 on the odd sample and side
/// taps c1 .. c(N+1)/2 on even samples, run as a transposed chain of N states; delays by N
/// samples at the input rate.
template <unsigned int N>
class HalfBandDownsampler : public Downsampler
{
public:
    static constexpr unsigned int NumSideTaps = (N + 1) / 2;

    void Process(float* out, const float* in, unsigned int numOut) override;
    void Clear() override;

    /// c[k] for k = 1 .. NumSideTaps (c[0] is the centre, 0.5).
    float GetCoefficient(unsigned int k) const { return c[k]; }

protected:
    explicit HalfBandDownsampler(const float (&side)[NumSideTaps]);

private:
    float c[NumSideTaps + 1];
    float chainGain[N]; // per state: the side tap its update adds
    float s[N] = {};
};

class Downsampler5Taps : public HalfBandDownsampler<5>
{
public:
    Downsampler5Taps();
};

class Downsampler7Taps : public HalfBandDownsampler<7>
{
public:
    Downsampler7Taps();
};

class Downsampler9Taps : public HalfBandDownsampler<9>
{
public:
    Downsampler9Taps();
};

/// Linear interpolation by two: each input lands on an odd output, even outputs are midpoints
/// (the first one with the last sample of the previous block).
class Upsampler
{
public:
    /// numOut / 2 inputs give numOut outputs. An odd numOut repeats the output before the last;
    /// a numOut below 2 writes zeros.
    void Process(float* out, const float* in, unsigned int numOut);
    float GetLast() const { return last; }

private:
    float last = 0.0f;
};

/// One decimator per channel, all of one length.
class MultiDownsampler
{
public:
    MultiDownsampler(unsigned int numChannels, unsigned int taps);
    ~MultiDownsampler();
    MultiDownsampler(const MultiDownsampler&) = delete;
    MultiDownsampler& operator=(const MultiDownsampler&) = delete;

    void Process(float** out, const float** in, unsigned int numOut);
    unsigned int GetNumChannels() const { return static_cast<unsigned int>(channels.size()); }

private:
    Vector<Downsampler*> channels;
};

/// One interpolator per channel.
class MultiUpsampler
{
public:
    explicit MultiUpsampler(unsigned int numChannels);
    ~MultiUpsampler();
    MultiUpsampler(const MultiUpsampler&) = delete;
    MultiUpsampler& operator=(const MultiUpsampler&) = delete;

    void Process(float** out, const float** in, unsigned int numOut);
    unsigned int GetNumChannels() const { return static_cast<unsigned int>(channels.size()); }

private:
    Vector<Upsampler*> channels;
};

} // namespace velomdsp
