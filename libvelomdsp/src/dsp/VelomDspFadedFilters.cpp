/*
 * Maps crossfade type names to values and sets the order of two crossfading FIR wrappers. Each
 * wrapper keeps its two inner filters, first and second, and a pending tap list at a common length
 * of order + 1.
 */
#include "dsp/VelomDspFadedFilters.h"

namespace velomdsp
{

const Crossfade::Type Crossfade::DefaultCrossFadeType = Crossfade::Linear;
std::map<String, Crossfade::Type> Crossfade::crossFadeTypeMap;

void Crossfade::initCrossFadeTypeMap()
{
    if (!crossFadeTypeMap.empty())
        return;
    crossFadeTypeMap[String("linear")] = Linear;
    crossFadeTypeMap[String("cosine")] = Cosine;
    crossFadeTypeMap[String("squareCosine")] = SquareCosine;
}

Crossfade::Type Crossfade::GetType(const String& name)
{
    initCrossFadeTypeMap();
    const auto found = crossFadeTypeMap.find(name);
    // The look-up is case-sensitive, and an unknown name gives Linear, the default type.
    return found == crossFadeTypeMap.end() ? Linear : found->second;
}

// FadedFirTimeDomain

FadedFirTimeDomain::FadedFirTimeDomain(unsigned int order_)
    : FadedFilters<FirTimeDomain>(Crossfade::DefaultCrossFadeType), order(0)
{
    ResizeVector(pending, 1);
    // Order 0 still gives both filters and the pending list one tap.
    if (order_ == 0)
    {
        first.SetOrder(0);
        second.SetOrder(0);
    }
    // For order 0 this returns at once, because order is already 0, so pending keeps the single
    // tap sized above.
    SetOrder(order_);
}

void FadedFirTimeDomain::SetOrder(unsigned int newOrder)
{
    if (newOrder == order)
        return;
    const unsigned long length = static_cast<unsigned long>(newOrder) + 1;
    ReserveVector(pending, length);
    // Inner filters already at the new order are not reset.
    if (first.GetOrder() != newOrder)
        first.SetOrder(newOrder);
    if (second.GetOrder() != newOrder)
        second.SetOrder(newOrder);
    ResizeVector(pending, length);
    // After a change of order, every pending tap is cleared to zero.
    std::fill(pending.begin(), pending.end(), 0.0f);
    order = newOrder;
}

// FadedFirFilter

FadedFirFilter::FadedFirFilter(unsigned int order_)
    : FadedFilters<Fir>(Crossfade::DefaultCrossFadeType), order(order_)
{
    SetOrder(order_);
}

void FadedFirFilter::SetOrder(unsigned int newOrder)
{
    // Unlike FadedFirTimeDomain, this sets both implementations to the order even when it has not
    // changed.
    ReserveVector(pending, static_cast<unsigned long>(newOrder) + 1);
    first.GetImplementation().SetOrder(newOrder);
    second.GetImplementation().SetOrder(newOrder);
    ResizeVector(pending, static_cast<unsigned long>(newOrder) + 1);
    order = newOrder;
}

void FadedFirFilter::SetImplementationMethod(Filter::FIRImplementation selector)
{
    first.SetImplementationMethod(selector);
    second.SetImplementationMethod(selector);
}

} // namespace velomdsp
