/*
 * Designs the near-field compensation filters of each order and runs them on one input. Each
 * NFCHOAFilterModeling keeps one root per conjugate pair and turns distances into bilinear terms.
 * On update it rebuilds only the marked side before rewriting its CascadeCoefficients.
 * NFCHOAFilterBank owns a model and a FadedSectionCascade for each order 1..N; its setters only
 * mark the models, and updateFilters sends the changed designs.
 */
#include "filters/AurnNFCHOAFilterBank.h"

#include <algorithm>
#include <cmath>

#include "math/VelomDspSpecialFunctions.h"
#include "text/VelomDspException.h"
#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

namespace
{
double atLeastMinRadius(double d)
{
    return std::max(d, static_cast<double>(DefaultParameters::MinRadius));
}

/// 4 / c in single precision, as the design has always used it.
const double FourOverC = static_cast<double>(4.0f / static_cast<float>(NFCHOAFilterModeling::SpeedOfSound));
} // namespace

NFCHOAFilterModeling::NFCHOAFilterModeling(unsigned order_) : order(order_)
{
    if (order == 0 || order > MaxOrder)
        throw velomdsp::Exception(velomdsp::String("NFCHOAFilterModeling : order ") + order +
                                      " outside 1..40",
                                  "AurnNFCHOAFilterBank", __LINE__, true, false);
    velomdsp::Vector<velomdsp::Complex<double>> roots;
    velomdsp::RootsOfBesselPolynomial(order, roots);
    if (roots.size() != order)
        throw velomdsp::Exception(velomdsp::String("NFCHOAFilterModeling : no roots for order ") + order,
                                  "AurnNFCHOAFilterBank", __LINE__, true, false);
    std::vector<velomdsp::Complex<double>> sorted(roots.begin(), roots.end());
    // Sorting by imaginary part, largest first, puts one root of each conjugate pair ahead of the
    // real root and the other conjugates. The first ceil(n/2) roots are kept; for n = 3 these are
    // the upper root and the real one.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const velomdsp::Complex<double>& a, const velomdsp::Complex<double>& b)
                     { return a.im > b.im; });
    const unsigned kept = GetNumSections();
    for (unsigned j = 0; j < kept; ++j)
    {
        rootReal.push_back(sorted[j].re);
        rootSquaredModulus.push_back(sorted[j].re * sorted[j].re + sorted[j].im * sorted[j].im);
    }
    // For odd orders the real root closes the list.
    if (order % 2 == 1)
    {
        // Picks the root with the smallest absolute imaginary part, taking the first on ties, so a
        // real root carrying rounding noise still lands in the last slot with squared modulus re².
        double best = sorted[0].re;
        double smallest = std::abs(sorted[0].im);
        for (const auto& q : sorted)
            if (std::abs(q.im) < smallest)
            {
                smallest = std::abs(q.im);
                best = q.re;
            }
        rootReal.back() = best;
        rootSquaredModulus.back() = best * best;
    }
    sourceDistance = atLeastMinRadius(sourceDistance);
    speakerRadius = atLeastMinRadius(speakerRadius);
    sourceTerm = term(sourceDistance);
    radiusTerm = term(speakerRadius);
    coefficients.SetNumCascades(kept);
}

double NFCHOAFilterModeling::term(double d) const
{
    // For x = fs · 4 / c · d at 48 kHz, 1 m gives about 559.4 and 1.5 m about 839.2.
    return fs * FourOverC * d;
}

void NFCHOAFilterModeling::SetSourceDistance(double metres)
{
    const double d = atLeastMinRadius(metres);
    // Distances that are equal after flooring change nothing: 0.1 m and then 0.15 m both become
    // the minimum, so the second call marks no redesign.
    if (d == sourceDistance)
        return;
    sourceDistance = d;
    sourceTerm = term(d);
    sourceChanged = true;
}

void NFCHOAFilterModeling::SetSpeakerRadius(double metres)
{
    const double d = atLeastMinRadius(metres);
    if (d == speakerRadius)
        return;
    speakerRadius = d;
    radiusTerm = term(d);
    radiusChanged = true;
}

void NFCHOAFilterModeling::SetSamplerate(double rate)
{
    fs = rate;
    sourceTerm = term(sourceDistance);
    radiusTerm = term(speakerRadius);
    sourceChanged = radiusChanged = true;
}

void NFCHOAFilterModeling::computeSecondOrderCoefficients(std::vector<double>& sections, double x) const
{
    const unsigned count = GetNumSections();
    sections.assign(3ul * count, 0.0);
    const unsigned pairs = order % 2 == 0 ? count : count - 1;
    for (unsigned j = 0; j < pairs; ++j)
    {
        // The three values are (1 - z^-1)² - (2 rootReal / x)(1 - z^-1)(1 + z^-1) +
        // (rootSquaredModulus / x²)(1 + z^-1)², by powers of z^-1. At DC they sum to 4
        // rootSquaredModulus / x², giving (R / r)² per pair.
        const double b = rootSquaredModulus[j] / (x * x);
        const double r = 2.0 * rootReal[j] / x;
        sections[3 * j] = 1.0 - r + b;
        sections[3 * j + 1] = -2.0 * (1.0 - b);
        sections[3 * j + 2] = 1.0 + r + b;
    }
    if (order % 2 == 1)
    {
        const double q = rootReal[count - 1];
        // This is the first-order section for the real root, (1 - z^-1) - (q / x)(1 + z^-1); the
        // third value 0 pads it to three.
        sections[3 * (count - 1)] = 1.0 - q / x;
        sections[3 * (count - 1) + 1] = -1.0 - q / x;
        sections[3 * (count - 1) + 2] = 0.0;
    }
}

void NFCHOAFilterModeling::updateCascadeTaps()
{
    for (unsigned j = 0; j < GetNumSections(); ++j)
        coefficients.SetCascade(j, velomdsp::BiquadCoefficients(
                                       static_cast<float>(sourceSections[3 * j]),
                                       static_cast<float>(sourceSections[3 * j + 1]),
                                       static_cast<float>(sourceSections[3 * j + 2]),
                                       static_cast<float>(radiusSections[3 * j]),
                                       static_cast<float>(radiusSections[3 * j + 1]),
                                       static_cast<float>(radiusSections[3 * j + 2])));
}

bool NFCHOAFilterModeling::update()
{
    if (!sourceChanged && !radiusChanged)
        return false;
    // Both flags start true, so the first update fills both section vectors before
    // updateCascadeTaps reads them.
    if (sourceChanged)
        computeSecondOrderCoefficients(sourceSections, sourceTerm);
    if (radiusChanged)
        computeSecondOrderCoefficients(radiusSections, radiusTerm);
    sourceChanged = radiusChanged = false;
    updateCascadeTaps();
    return true;
}

// Bank ----------------------------------------------------------------------------------------------

NFCHOAFilterBank::NFCHOAFilterBank(unsigned order_) : velomdsp::SignalProcessing(1, order_ + 1), order(order_)
{
    // Entry 0 stays null because output 0 is an unfiltered copy, and every loop runs from 1.
    models.resize(order + 1);
    cascades.resize(order + 1);
    for (unsigned n = 1; n <= order; ++n)
    {
        models[n] = std::make_unique<NFCHOAFilterModeling>(n);
        cascades[n] = std::make_unique<FadedSectionCascade>(models[n]->GetNumSections());
    }
}

NFCHOAFilterBank::~NFCHOAFilterBank() = default;

void NFCHOAFilterBank::Process(float** out, const float** in, unsigned long m)
{
    if (!IsInletActive(0))
        return;
    // The copy is skipped when processing in place; each cascade then still reads the unchanged
    // input.
    if (out[0] != in[0])
        std::copy(in[0], in[0] + m, out[0]);
    for (unsigned n = 1; n <= order; ++n)
        cascades[n]->Process(out[n], in[0], m);
}

void NFCHOAFilterBank::SetSamplerate(float rate)
{
    velomdsp::SignalProcessing::SetSamplerate(rate);
    for (unsigned n = 1; n <= order; ++n)
    {
        models[n]->SetSamplerate(rate);
        cascades[n]->SetSamplerate(rate);
    }
    // Not immediate: the redesign at a new rate goes through each cascade's crossfade.
    updateFilters(false);
}

void NFCHOAFilterBank::SetMaxBlockSize(unsigned int blockSize)
{
    velomdsp::SignalProcessing::SetMaxBlockSize(blockSize);
    for (unsigned n = 1; n <= order; ++n)
        cascades[n]->SetMaxBlockSize(blockSize);
}

void NFCHOAFilterBank::Clear()
{
    for (unsigned n = 1; n <= order; ++n)
        cascades[n]->Clear();
}

void NFCHOAFilterBank::SetSourceDistance(double metres)
{
    for (unsigned n = 1; n <= order; ++n)
        models[n]->SetSourceDistance(metres);
}

void NFCHOAFilterBank::SetSpeakerRadius(double metres)
{
    for (unsigned n = 1; n <= order; ++n)
        models[n]->SetSpeakerRadius(metres);
}

void NFCHOAFilterBank::updateFilters(bool immediate)
{
    for (unsigned n = 1; n <= order; ++n)
        if (models[n]->update())
            cascades[n]->SetCoefficients(models[n]->GetCoefficients(), immediate);
}

} // namespace Aurn
