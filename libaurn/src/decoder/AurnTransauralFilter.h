#pragma once

#include <memory>

#include "dsp/VelomDspFilter.h"
#include "hrtf/AurnHrtfHeaderInfos.h"

namespace Aurn
{

/// One filter of a crosstalk-cancelling network, of the kind of the set it was read from: a
/// direct-form FIR of numCoefficients taps, or a cascade of (numCoefficients - 1) / 4 biquad
/// sections in the exchange layout (gain, then four values per section). Unlike the toolkit's
/// filters it can take over the running state of a filter of the same kind and size, so that a
/// network built for new coefficients continues where the old one was.
///
/// Threads: built, sized and given coefficients on the control side; Process, CopyStateFrom and
/// ClearState on the audio side (they allocate nothing).
class TransauralFilter
{
public:
    /// type is BiquadCells or FIR; any other type gives a FIR. A biquad filter needs 4N + 1
    /// values, N >= 1 (other counts use the whole sections they hold, at least one).
    TransauralFilter(Hrtfs::FilterType type, unsigned int numCoefficients);
    ~TransauralFilter();
    TransauralFilter(const TransauralFilter&) = delete;
    TransauralFilter& operator=(const TransauralFilter&) = delete;

    /// Reads GetNumCoefficients() values; the state stays.
    void SetCoefficients(const float* coefficients);
    /// Every coefficient 0 but a unit pass-through (FIR tap 0 or the cascade's gain): the identity.
    void SetIdentity();
    void SetSamplerate(float samplerate);
    void SetMaxBlockSize(unsigned int blockSize);

    /// One channel; out may be in.
    void Process(float* out, const float* in, unsigned long n) noexcept;
    /// Takes other's state when it is of the same kind and size, and for a biquad cascade also
    /// of the same coefficients (the section states of other sections would ring); false (and
    /// nothing changed) otherwise. A FIR's history is its input, valid for any taps.
    bool CopyStateFrom(const TransauralFilter& other) noexcept;
    void ClearState() noexcept;

    Hrtfs::FilterType GetType() const { return type; }
    unsigned int GetNumCoefficients() const { return numCoefficients; }
    /// FIR: taps - 1; biquad: 2 per section.
    unsigned int GetOrder() const;

private:
    class Biquads;

    Hrtfs::FilterType type;
    unsigned int numCoefficients;
    std::unique_ptr<velomdsp::FirTimeDomain> fir;
    std::unique_ptr<Biquads> biquads;
};

} // namespace Aurn
