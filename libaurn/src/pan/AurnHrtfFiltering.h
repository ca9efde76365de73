#pragma once

#include <memory>

#include "dsp/VelomDspBiquadCascade.h"
#include "dsp/VelomDspDelay.h"
#include "dsp/VelomDspFadedFilters.h"
#include "dsp/VelomDspSignalProcessing.h"
#include "math/VelomDspVector.h"
#include "pan/AurnBinauralPanning.h"

namespace Aurn
{

/// One ear's filter path of the HRTF panners: a crossfading filter that is either a FIR (type 0)
/// or a biquad cascade behind a delay line (type 1), or a plain copy (type 2). New coefficients
/// crossfade in over the crossfade time (5 ms, linear law) unless given as immediate, in which
/// case they are heard from the next sample.
///
/// Only the filter pair of the type in use exists; changing the type or the size allocates and
/// belongs to the control side while no block runs. SetCoefficients and SetDelay are safe against
/// a running Process.
class HrtfFiltering : public velomdsp::SignalProcessing
{
public:
    using HRTFFilterType = BinauralPanning::HRTFFilterType;
    static constexpr HRTFFilterType DefaultHrtfFilterType = BinauralPanning::BiquadFilter;
    static constexpr int DefaultInterpolationModeForDelayLines = 3; // first-order all-pass
    static constexpr unsigned DefaultNumCascades = 6;
    static constexpr unsigned DefaultFirOrder = 511;
    static constexpr float MaxDelayMs = 5.0f;

    HrtfFiltering(const HRTFFilterType& type, bool useDelay);
    ~HrtfFiltering() override;

    /// Builds the pair of the new type (with the stored cell count or FIR order) when it changes.
    void SetFilterType(const HRTFFilterType& type);
    HRTFFilterType GetFilterType() const { return filterType; }
    /// Sizes the path to filters of c coefficients: FIR order c - 1, or (c - 1) / 4 cells.
    void SetNumCoefficients(unsigned c);
    /// Coefficients the current type reads (FIR order + 1, or 4 x cells + 1).
    unsigned GetNumCoefficients() const;
    unsigned GetNumCascades() const { return numCascades; }
    unsigned GetFirOrder() const { return firOrder; }
    /// Reads GetNumCoefficients() floats; type 2 ignores them.
    void SetCoefficients(const float* coefficients, bool immediate);
    /// The delay line (type 1 with the delay in use).
    void SetDelay(float ms, bool immediate);
    float GetDelay() const { return delay.GetDelay(); }
    void UseDelay(bool on) { useDelay = on; }
    bool IsUsingDelay() const { return useDelay; }
    void SetInterpolationTime(float ms);
    void SetCrossFadeTime(float ms);
    void SetCrossFadeType(const velomdsp::Crossfade::Type& law);
    void SetFIRImplementation(const velomdsp::Filter::FIRImplementation& method);

    /// One channel; out may be in.
    void Process(float* out, const float* in, unsigned long n) noexcept;
    /// Adds into out (out must not be in).
    void ProcessAdding(float* out, const float* in, unsigned long n) noexcept;
    /// Paths side by side: path k over in[k] into out[k] (written), for k < count, the same
    /// samples as count calls of Process. The biquad cascades of the paths run together in vector
    /// lanes, the steady ones alone and both of every crossfade in progress; other types and
    /// blocks longer than a path's maximum block size run one path after another. in[k] may be
    /// shared between paths; out[k] must be neither another path's output nor any path's input.
    /// Allocates nothing.
    static void ProcessBank(HrtfFiltering* const* paths, float* const* out, const float* const* in,
                            unsigned int count, unsigned long n) noexcept;
    /// Input 0 into output 0 when it is active, else silence.
    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;

    velomdsp::Delay& GetDelayLine() { return delay; }
    /// Null unless the type is 1 (biquads) or 0 (FIR).
    velomdsp::FadedBiquadCascade* GetBiquads() { return biquads.get(); }
    velomdsp::FadedFirFilter* GetFir() { return fir.get(); }

private:
    void buildPair();

    HRTFFilterType filterType;
    unsigned numCascades;
    unsigned firOrder;
    velomdsp::Delay delay;
    std::unique_ptr<velomdsp::FadedBiquadCascade> biquads;
    std::unique_ptr<velomdsp::FadedFirFilter> fir;
    bool useDelay;
    float crossfadeTime;
    velomdsp::Crossfade::Type crossfadeLaw;
    velomdsp::Filter::FIRImplementation firMethod;
    velomdsp::Vector<float> scratch;
};

} // namespace Aurn
