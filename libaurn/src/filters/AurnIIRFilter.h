#pragma once

#include "dsp/VelomDspFadedFilters.h"
#include "dsp/VelomDspFilter.h"
#include "math/VelomDspVector.h"

namespace Aurn
{

/// A direct-form recursive filter of any order N on one channel:
///   y[n] = b0 x[n] + sum_{k=1..N} (bk x[n-k] - ak y[n-k]),
/// with a0 fixed at 1 and never divided by. Order 0 is the gain b0. A new filter outputs zeros
/// until coefficients are set.
class IIRFilter : public velomdsp::Filter
{
public:
    explicit IIRFilter(unsigned int order);
    ~IIRFilter() override;

    using velomdsp::Filter::Process;
    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    /// Zeros both histories.
    void Clear() override;
    /// out may be in. Allocates nothing.
    void Process(float* out, const float* in, unsigned long n) override;
    /// 2N + 2 floats: b0 ... bN, then a0 ... aN (the caller supplies a0 = 1).
    void SetCoefficients(const float* coefficients) override;
    /// Clears this filter's histories: a crossfading pair's incoming filter starts from silence
    /// (the other filter's state is not copied).
    void SetState(const velomdsp::Filter& other) override;
    /// Coefficients and histories keep their places; new entries are 0; a0 = 1.
    void SetOrder(unsigned int order) override;
    /// Every coefficient 0, then a0 = 1.
    void ClearTaps() override;
    /// All roots of the feedback polynomial inside the unit circle.
    bool IsStable() const override;
    /// All roots of the feed-forward polynomial inside the unit circle.
    bool IsMinimumPhase() const override;
    /// The 2N + 2 coefficients in the layout of SetCoefficients.
    void GetCoefficients(velomdsp::Vector<float>& out) const override;
    unsigned int GetNumCoefficients() const override { return 2 * order + 2; }

private:
    velomdsp::Vector<float> a;
    velomdsp::Vector<float> b;
    /// The last N inputs and outputs, newest first.
    velomdsp::Vector<float> inputHistory;
    velomdsp::Vector<float> outputHistory;
};

} // namespace Aurn

namespace velomdsp
{
template <>
struct FadedFilterConstruction<Aurn::IIRFilter>
{
    static std::tuple<unsigned int> Arguments() { return {1u}; }
};
} // namespace velomdsp
