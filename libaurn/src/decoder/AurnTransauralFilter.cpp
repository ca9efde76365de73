/*
 * Wraps either a FIR or a biquad cascade behind one interface, chosen at construction from the
 * set's filter type and coefficient count; each call is forwarded to whichever of the two exists.
 * A filter starts as the identity and then takes the coefficients given by the network that owns
 * it. It can copy the running state of another filter when kind, size and, for biquads,
 * coefficients match, so a replacement network continues the old signal.
 */
#include "decoder/AurnTransauralFilter.h"

#include <algorithm>
#include <vector>

#include "dsp/VelomDspBiquadCascade.h"

namespace Aurn
{

/// A biquad cascade that can copy the section states of another of the same size.
class TransauralFilter::Biquads : public velomdsp::BiquadCascade
{
public:
    using velomdsp::BiquadCascade::BiquadCascade;

    /// Only from a cascade with the same coefficients: the section states of another cascade
    /// are not states of this one, and would ring.
    bool CopyStateFrom(const Biquads& other) noexcept
    {
        // The gain must match as well as the section count and every coefficient; otherwise
        // nothing is copied.
        if (other.memory.size() != memory.size() || other.GetGain() != GetGain() ||
            !std::equal(coefficients.begin(), coefficients.end(), other.coefficients.begin(), other.coefficients.end()))
            return false;
        std::copy(other.memory.begin(), other.memory.end(), memory.begin());
        return true;
    }
};

namespace
{
unsigned int sectionsFor(unsigned int numCoefficients)
{
    // Counts whole sections: 9 values give 2, 11 also give 2 with the last two values unused, and
    // fewer than 5 give 1.
    return numCoefficients >= 5 ? (numCoefficients - 1) / 4 : 1;
}
} // namespace

TransauralFilter::TransauralFilter(Hrtfs::FilterType type_, unsigned int numCoefficients_)
    : type(type_ == Hrtfs::BiquadCells ? Hrtfs::BiquadCells : Hrtfs::FIR),
      numCoefficients(std::max(numCoefficients_, 1u))
{
    if (type == Hrtfs::BiquadCells)
    {
        biquads = std::make_unique<Biquads>(sectionsFor(numCoefficients));
        // The count becomes the cascade's own, so SetIdentity, SetCoefficients and CopyStateFrom
        // all use the count actually read.
        numCoefficients = biquads->GetNumCoefficients();
    }
    else
    {
        fir = std::make_unique<velomdsp::FirTimeDomain>(numCoefficients - 1);
    }
    SetIdentity();
}

TransauralFilter::~TransauralFilter() = default;

void TransauralFilter::SetCoefficients(const float* coefficients)
{
    if (biquads)
        biquads->SetCoefficients(coefficients);
    else
        fir->SetCoefficients(coefficients);
}

void TransauralFilter::SetIdentity()
{
    std::vector<float> unit(numCoefficients, 0.0f);
    unit[0] = 1.0f;
    SetCoefficients(unit.data());
}

void TransauralFilter::SetSamplerate(float samplerate)
{
    if (biquads)
        biquads->SetSamplerate(samplerate);
    else
        fir->SetSamplerate(samplerate);
}

void TransauralFilter::SetMaxBlockSize(unsigned int blockSize)
{
    if (biquads)
        biquads->SetMaxBlockSize(blockSize);
    else
        fir->SetMaxBlockSize(blockSize);
}

void TransauralFilter::Process(float* out, const float* in, unsigned long n) noexcept
{
    if (biquads)
        biquads->Process(out, in, n);
    else
        fir->Process(out, in, n);
}

bool TransauralFilter::CopyStateFrom(const TransauralFilter& other) noexcept
{
    // Self-copies and filters of another kind or count are refused before either member is
    // touched.
    if (&other == this || other.type != type || other.numCoefficients != numCoefficients)
        return false;
    if (biquads)
        return biquads->CopyStateFrom(*other.biquads);
    fir->SetState(*other.fir);
    return true;
}

void TransauralFilter::ClearState() noexcept
{
    if (biquads)
        biquads->Clear();
    else
        fir->Clear();
}

unsigned int TransauralFilter::GetOrder() const
{
    return biquads ? 2 * biquads->GetNumCascades() : numCoefficients - 1;
}

} // namespace Aurn
