/*
 * Builds a sum/difference crosstalk canceller at run time from a binaural biquad set. buildNetwork
 * inverts the left-ear filter of the direction nearest the left loudspeaker with StableInverse. It
 * passes that inverse, the same direction's right-ear filter and half the ITD difference to
 * BiquadLoopsNetwork. The network forms sum and difference, equalises each, and runs a per-sample
 * feedback loop. The loop's past values live in a LoopLine read at a LinearRamp-driven fractional
 * delay and scaled by a ramped loop gain. Configure must run before Process, since it sizes the
 * lines, scratch and ramps from the sample rate; TakeStateFrom hands filter state, line contents,
 * delay and gain to a new network.
 */
#include "decoder/AurnTransauralDecoderRecursiveSymmetricBiquads.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "decoder/AurnTransauralLoops.h"
#include "hrtf/AurnHrtf.h"

namespace Aurn
{

namespace
{

/// A loop's delay line: a power-of-two ring written one sample at a time and read at a
/// fractional delay of at least one sample with four-point Lagrange interpolation.
class LoopLine
{
public:
    /// Control side: room for maxSamples of delay; the line is emptied.
    void Size(unsigned long maxSamples)
    {
        // The length is a power of two, at least 8 and at least maxSamples + 8, so mask = length -
        // 1 wraps every index; for example, maxSamples 9600 gives 16384.
        unsigned long length = 8;
        while (length < maxSamples + 8)
            length *= 2;
        velomdsp::ResizeVector(ring, length);
        mask = length - 1;
        Zero();
    }

    /// The longest delay a read reaches, in samples.
    float Reach() const { return static_cast<float>(ring.size() - 4); }

    float Read(float d) const noexcept
    {
        // Delays below one sample are raised to one, because the sample being computed is not yet
        // written. Delays above Reach are capped so all four nodes stay inside the ring.
        d = std::clamp(d, 1.0f, Reach());
        const auto whole = static_cast<unsigned long>(d);
        // Nodes at delays base .. base + 3, centred on the read where the newest sample allows.
        const unsigned long base = whole >= 2 ? whole - 1 : 1;
        const float x = d - static_cast<float>(base);
        float y[4];
        for (unsigned long i = 0; i < 4; ++i)
            y[i] = ring[(write - base - i) & mask];
        const float xm1 = x - 1.0f;
        const float xm2 = x - 2.0f;
        const float xm3 = x - 3.0f;
        // These are the Lagrange weights for nodes at x = 0, 1, 2 and 3. At an integer x that
        // node's weight is 1 and the others are 0, so whole delays read exact samples.
        return -xm1 * xm2 * xm3 / 6.0f * y[0] + x * xm2 * xm3 / 2.0f * y[1] - x * xm1 * xm3 / 2.0f * y[2] +
               x * xm1 * xm2 / 6.0f * y[3];
    }

    void Write(float v) noexcept
    {
        ring[write] = v;
        // The mask wraps write back to 0 after the last slot.
        write = (write + 1) & mask;
    }

    void Zero() noexcept
    {
        std::fill(ring.begin(), ring.end(), 0.0f);
        write = 0;
    }

    /// Takes other's contents when both have the same length.
    void CopyFrom(const LoopLine& other) noexcept
    {
        // Lines of different lengths, such as after Configure at another sample rate, are left
        // unchanged.
        if (other.ring.size() != ring.size())
            return;
        std::copy(other.ring.begin(), other.ring.end(), ring.begin());
        write = other.write;
    }

private:
    velomdsp::Vector<float> ring;
    unsigned long mask = 0;
    unsigned long write = 0;
};

/// A value moving linearly to its target, one step per sample.
struct LinearRamp
{
    float value = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    unsigned long remaining = 0;

    void MoveTo(float to, unsigned long samples)
    {
        target = to;
        remaining = samples;
        // With zero samples the value jumps to the target at once. Otherwise step spreads the
        // distance evenly; for example, from 0 to 1 over 4 samples gives step = 0.25.
        step = samples > 0 ? (to - value) / static_cast<float>(samples) : 0.0f;
        if (samples == 0)
            value = to;
    }
    float Next() noexcept
    {
        const float v = value;
        // Next returns the value before stepping, and the last step sets the target exactly so
        // rounding in step never leaves it short. From 0 to 1 over 4 samples it yields 0, 0.25,
        // 0.5 and 0.75, then 1 from then on.
        if (remaining > 0 && --remaining == 0)
            value = target;
        else if (remaining > 0)
            value += step;
        return v;
    }
};

using Biquads = TransauralDecoderRecursiveSymmetricBiquads;

/// S' = EqS(S) - g XS(LqS(S' delayed)), D' = EqD(D) + g XD(LqD(D' delayed)); outL = S' + D',
/// outR = S' - D'.
class BiquadLoopsNetwork : public TransauralDecoder::Network
{
public:
    BiquadLoopsNetwork(const std::vector<float>& inverse, const float* hc, unsigned c, float delayMs,
                       unsigned int order)
        : Network(Decoder::RecursiveSymmetricBiquads, Hrtfs::BiquadCells, order), delayMs(delayMs)
    {
        // The same inverse is built four times, once per channel and place, so each instance keeps
        // its own state.
        for (auto* f : {&eqS, &eqD, &lqS, &lqD})
            *f = TransauralLoops::MakeFilter(Hrtfs::BiquadCells, c, inverse.data());
        // Both loops run the contralateral filter hc, each in its own instance.
        xS = TransauralLoops::MakeFilter(Hrtfs::BiquadCells, c, hc);
        xD = TransauralLoops::MakeFilter(Hrtfs::BiquadCells, c, hc);
    }

    void Configure(float samplerate, unsigned int maxBlockSize) override
    {
        for (auto* f : {&eqS, &eqD, &lqS, &lqD, &xS, &xD})
        {
            (*f)->SetSamplerate(samplerate);
            (*f)->SetMaxBlockSize(maxBlockSize);
        }
        velomdsp::ResizeVector(sum, maxBlockSize);
        velomdsp::ResizeVector(difference, maxBlockSize);
        // perMs converts milliseconds to samples. At 48000 Hz it is 48, so the 200 ms lines hold
        // 9600 samples of delay and the 30 ms ramp is 1440 samples.
        const double perMs = static_cast<double>(samplerate) * 0.001;
        sumLine.Size(static_cast<unsigned long>(std::ceil(Biquads::MaxDelayMs * perMs)));
        differenceLine.Size(static_cast<unsigned long>(std::ceil(Biquads::MaxDelayMs * perMs)));
        // rampSamples is at least one, so every ramp takes at least one sample.
        rampSamples = static_cast<unsigned long>(std::max(1.0, std::round(Biquads::RampTimeMs * perMs)));
        // The delay starts at its value with no ramp; only TakeStateFrom ramps it.
        delay.value = static_cast<float>(delayMs * perMs);
        delay.MoveTo(delay.value, 0);
        // A gain still at its initial 0 gets the whole ramp and the loops fade in; a gain partway
        // up continues at the same rate.
        gain.MoveTo(1.0f, gainRemaining());
    }

    void Process(float* outL, float* outR, const float* inL, const float* inR, unsigned long n) noexcept override
    {
        float* s = sum.data();
        float* d = difference.data();
        for (unsigned long k = 0; k < n; ++k)
        {
            // Sum and difference are formed here and recombined at the end of each sample.
            s[k] = inL[k] + inR[k];
            d[k] = inL[k] - inR[k];
        }
        // The equalisers run in place on the whole block ahead of the loop, because they do not
        // depend on the feedback.
        eqS->Process(s, s, n);
        eqD->Process(d, d, n);
        for (unsigned long k = 0; k < n; ++k)
        {
            // Gain and delay advance once per sample, so ramps move smoothly within a block.
            const float g = gain.Next();
            const float t = delay.Next();
            // The line is read before this sample is written, so a delay of at least one sample
            // keeps the loop causal.
            float x = sumLine.Read(t);
            lqS->Process(&x, &x, 1);
            xS->Process(&x, &x, 1);
            float y = differenceLine.Read(t);
            lqD->Process(&y, &y, 1);
            xD->Process(&y, &y, 1);
            // The sum loop subtracts its feedback and the difference loop adds it.
            const float a = s[k] - g * x;
            const float b = d[k] + g * y;
            if (TransauralLoops::RunsAway(a) || TransauralLoops::RunsAway(b))
            {
                // Runaway: the loops start again from silence (their gain fading in anew), and so
                // does the rest of the block.
                Clear();
                // After a runaway the gain restarts from 0 and fades in over rampSamples; Clear
                // alone leaves gain and delay as they are.
                gain.value = 0.0f;
                gain.MoveTo(1.0f, rampSamples);
                std::fill(outL + k, outL + n, 0.0f);
                std::fill(outR + k, outR + n, 0.0f);
                return;
            }
            sumLine.Write(a);
            differenceLine.Write(b);
            // For example, a = 0.5 and b = 0.1 give outL 0.6 and outR 0.4.
            outL[k] = a + b;
            outR[k] = a - b;
        }
    }

    void TakeStateFrom(const Network& old) noexcept override
    {
        // The lines go on from the old network's samples when every filter went on from its
        // state (same coefficients); otherwise the network keeps what its warm-up gave it.
        const auto& other = static_cast<const BiquadLoopsNetwork&>(old);
        // Each filter is copied even after one fails, because the call comes before && all.
        bool all = eqS->CopyStateFrom(*other.eqS);
        all = eqD->CopyStateFrom(*other.eqD) && all;
        all = lqS->CopyStateFrom(*other.lqS) && all;
        all = lqD->CopyStateFrom(*other.lqD) && all;
        all = xS->CopyStateFrom(*other.xS) && all;
        all = xD->CopyStateFrom(*other.xD) && all;
        if (all)
        {
            sumLine.CopyFrom(other.sumLine);
            differenceLine.CopyFrom(other.differenceLine);
        }
        // The delay moves from the old one along the ramp; the loop gain goes on from where it is.
        const float target = delay.target;
        // The delay starts from the old value and moves to this network's own target. For example,
        // 10 samples moving to 14 takes rampSamples; equal delays skip the ramp.
        delay.value = other.delay.value;
        delay.MoveTo(target, target == delay.value ? 0 : rampSamples);
        // For example, a gain at 0.5 then needs round(0.5 * rampSamples) more samples, so the fade
        // keeps its rate across the change.
        gain.value = other.gain.value;
        gain.MoveTo(1.0f, gainRemaining());
    }

    void Clear() override
    {
        // Clear leaves the gain and delay ramps untouched; after a runaway, Process resets the
        // gain itself.
        for (auto* f : {&eqS, &eqD, &lqS, &lqD, &xS, &xD})
            (*f)->ClearState();
        sumLine.Zero();
        differenceLine.Zero();
    }

private:
    /// Samples left for the loop gain to reach 1 at the fade-in's rate.
    unsigned long gainRemaining() const
    {
        // For example, gain 0.25 with rampSamples 1440 leaves 1080 samples. A gain at 1 leaves 0,
        // so MoveTo sets it at once.
        const double left = (1.0 - static_cast<double>(gain.value)) * static_cast<double>(rampSamples);
        return static_cast<unsigned long>(std::max(0.0, std::round(left)));
    }

    float delayMs;
    std::unique_ptr<TransauralFilter> eqS, eqD, lqS, lqD, xS, xD;
    LoopLine sumLine;
    LoopLine differenceLine;
    LinearRamp delay;
    LinearRamp gain;
    unsigned long rampSamples = 1;
    // The sum and difference scratch buffers are sized to maxBlockSize in Configure, which bounds
    // n in Process.
    velomdsp::Vector<float> sum;
    velomdsp::Vector<float> difference;
};

} // namespace

TransauralDecoderRecursiveSymmetricBiquads::TransauralDecoderRecursiveSymmetricBiquads(unsigned numInputs,
                                                                                       unsigned numOutputs)
    : TransauralDecoder(numInputs, numOutputs)
{
}

TransauralDecoderRecursiveSymmetricBiquads::~TransauralDecoderRecursiveSymmetricBiquads() = default;

Decoder* TransauralDecoderRecursiveSymmetricBiquads::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numInputs == 2 && numOutputs == 2)
        return new TransauralDecoderRecursiveSymmetricBiquads(numInputs, numOutputs);
    return new NullDecoder(numInputs, numOutputs);
}

Decoder* DecoderClasses::CreateTransauralDecoderRecursiveSymmetricBiquads(unsigned numInputs, unsigned numOutputs)
{
    return TransauralDecoderRecursiveSymmetricBiquads::Create(numInputs, numOutputs);
}

// Ignored, since every filter here is a biquad cascade.
void TransauralDecoderRecursiveSymmetricBiquads::SetFIRFiltersImplementationMethod(const velomdsp::String&) {}

bool TransauralDecoderRecursiveSymmetricBiquads::CanProcessThisTypeOfFilter(const Hrtfs::FilterType& type) const
{
    return type == Hrtfs::BiquadCells;
}

void TransauralDecoderRecursiveSymmetricBiquads::GetSpeakersPositions(velomdsp::CartesianVector& left,
                                                                      velomdsp::CartesianVector& right) const
{
    left = right = velomdsp::CartesianVector(0.0f, 0.0f, 0.0f);
    if (GetFilterSet().points == nullptr)
        return;
    left = GetFilterSet().points->GetNearestHrtfPoint(GetLeftPosition()).position;
    right = velomdsp::CartesianVector(-left.x, left.y, left.z);
}

std::vector<float> TransauralDecoderRecursiveSymmetricBiquads::StableInverse(const float* cascade,
                                                                             unsigned numCoefficients)
{
    using Complex = std::complex<double>;
    // One gain is followed by four values per section; for example, 9 values give 2 sections.
    // Fewer than 5 give no sections and only the inverted gain.
    const unsigned sections = numCoefficients >= 5 ? (numCoefficients - 1) / 4 : 0;
    std::vector<float> inverse(4ul * sections + 1, 0.0f);
    // The gain gathers the factor |z| of every zero that is mirrored.
    double gain = cascade[0];
    for (unsigned s = 0; s < sections; ++s)
    {
        const float* c = cascade + 1 + 4 * s;
        // The numerator 1 + n1 z^-1 + n2 z^-2 has the zeros of z^2 + n1 z + n2.
        const double n1 = c[0];
        const double n2 = c[1];
        // The sign of disc chooses between two real zeros and a conjugate pair.
        const double disc = n1 * n1 - 4.0 * n2;
        Complex zeros[2];
        if (disc >= 0.0)
        {
            zeros[0] = Complex((-n1 + std::sqrt(disc)) / 2.0, 0.0);
            zeros[1] = Complex((-n1 - std::sqrt(disc)) / 2.0, 0.0);
        }
        else
        {
            zeros[0] = Complex(-n1 / 2.0, std::sqrt(-disc) / 2.0);
            zeros[1] = std::conj(zeros[0]);
        }
        for (Complex& z : zeros)
        {
            double r = std::abs(z);
            // For example, a zero at radius 2 becomes one at radius 0.5 with the same angle, and
            // the gain doubles to keep the magnitude.
            if (r > 1.0)
            {
                // |1 - z e^-jw| = |z| |1 - e^-jw / conj(z)|: the mirrored zero, the magnitude kept.
                gain *= r;
                z = 1.0 / std::conj(z);
                r = 1.0 / r;
            }
            // Zeros still above ZeroRadius are scaled in along their radius, so the inverse's
            // poles stay strictly inside the unit circle.
            if (r > ZeroRadius)
                z *= ZeroRadius / r;
        }
        float* out = inverse.data() + 1 + 4 * s;
        out[0] = c[2]; // the poles of the section become the zeros of its inverse
        out[1] = c[3];
        // The moved zeros are rebuilt as 1 + b1 z^-1 + b2 z^-2, with b1 = -(z0 + z1) and b2 = z0
        // z1, which are real for a real or a conjugate pair.
        out[2] = static_cast<float>(-(zeros[0] + zeros[1]).real());
        out[3] = static_cast<float>((zeros[0] * zeros[1]).real());
    }
    // A zero, tiny or non-finite gain gives gain 0, the silent cascade, instead of an infinite
    // one.
    inverse[0] = std::isfinite(gain) && std::fabs(gain) > 1.0e-30 ? static_cast<float>(1.0 / gain) : 0.0f;
    return inverse;
}

TransauralDecoder::FilterSet TransauralDecoderRecursiveSymmetricBiquads::readSet(const velomdsp::File& file) const
{
    FilterSet set;
    // A plain Hrtf set is read, and only points is filled.
    set.points = std::make_unique<Hrtf>(file);
    return set;
}

std::unique_ptr<TransauralDecoder::Network> TransauralDecoderRecursiveSymmetricBiquads::buildNetwork(
    const FilterSet& set, const velomdsp::CartesianVector& left, const velomdsp::CartesianVector& right) const
{
    const HrtfHeaderInfos& header = *set.Header();
    const unsigned c = header.numCoefficients;
    const HrtfPoint& p = set.points->GetNearestHrtfPoint(left);
    const HrtfPoint& q = set.points->GetNearestHrtfPoint(right);
    // Only P's filters are used; Q contributes nothing but its ITD.
    const std::vector<float> inverse = StableInverse(filterOf(p.coefficients, c, 2, 0), c);
    // For example, itd values of 0.3 at P and -0.3 at Q give delayMs 0.3.
    const float delayMs = std::fabs(p.itd - q.itd) / 2.0f;
    return std::make_unique<BiquadLoopsNetwork>(inverse, filterOf(p.coefficients, c, 2, 1), c, delayMs,
                                                orderOf(header));
}

} // namespace Aurn
