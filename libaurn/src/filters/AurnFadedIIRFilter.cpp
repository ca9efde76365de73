/*
 * Sizes both crossfaded IIRFilter members and the pending coefficient list for one order; order 2
 * gives a 6-float list, b0..b2 then a0..a2.
 */
#include "filters/AurnFadedIIRFilter.h"

namespace Aurn
{

FadedIIRFilter::FadedIIRFilter(unsigned int order_)
    : velomdsp::FadedFilters<IIRFilter>(velomdsp::Crossfade::DefaultCrossFadeType), order(order_)
{
    SetOrder(order_);
}

FadedIIRFilter::~FadedIIRFilter() = default;

void FadedIIRFilter::SetOrder(unsigned int newOrder)
{
    velomdsp::ReserveVector(pending, 2ul * newOrder + 2);
    first.SetOrder(newOrder);
    second.SetOrder(newOrder);
    velomdsp::ResizeVector(pending, 2ul * newOrder + 2);
    order = newOrder;
}

} // namespace Aurn
