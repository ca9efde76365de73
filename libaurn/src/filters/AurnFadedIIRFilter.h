#pragma once

#include "dsp/VelomDspFadedFilters.h"
#include "filters/AurnIIRFilter.h"

namespace Aurn
{

/// Two recursive filters of one order that change coefficients without clicks: the pending
/// list holds 2N + 2 floats in the layout of IIRFilter::SetCoefficients. Linear law, 5 ms fades.
/// The incoming filter starts from silence (IIRFilter::SetState clears), which the 0.5 ms warm-up
/// lets die out for the low-order filters of the head models.
class FadedIIRFilter : public velomdsp::FadedFilters<IIRFilter>
{
public:
    explicit FadedIIRFilter(unsigned int order);
    ~FadedIIRFilter() override;
    /// Both filters take the order; the pending list holds 2N + 2 floats (kept values stay).
    void SetOrder(unsigned int order);
    unsigned int GetOrder() const { return order; }

private:
    unsigned int order;
};

} // namespace Aurn
