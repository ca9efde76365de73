/*
 * Lets a cascade that takes over in a crossfade inherit the section memories of the running one.
 * It also keeps the crossfading pair and its pending list sized to one section count, padding
 * smaller coefficient sets to that size before they are queued.
 */
#include "filters/AurnFadedSectionCascade.h"

#include <algorithm>

#include "text/VelomDspException.h"

namespace Aurn
{

SectionStateCascade::SectionStateCascade(unsigned int numCascades) : velomdsp::BiquadCascade(numCascades) {}

void SectionStateCascade::SetState(const velomdsp::Filter& other)
{
    const auto* from = dynamic_cast<const SectionStateCascade*>(&other);
    if (from == nullptr || from->GetNumCascades() != GetNumCascades() || from->memory.size() != memory.size())
    {
        Clear();
        return;
    }
    std::copy(from->memory.begin(), from->memory.end(), memory.begin());
    // The first section's input history holds the input times the running gain.
    const float oldGain = from->GetGain();
    // GetGain() is this cascade's current gain. Example: an old gain of 2 and a new gain of 0.5
    // scale the two first-section input memories by 0.25; a zero old gain leaves them as copied.
    if (!memory.empty() && oldGain != 0.0f && oldGain != GetGain())
    {
        const float ratio = GetGain() / oldGain;
        memory[0] *= ratio;
        memory[1] *= ratio;
    }
}

FadedSectionCascade::FadedSectionCascade(unsigned int n)
    : velomdsp::FadedFilters<SectionStateCascade>(velomdsp::Crossfade::DefaultCrossFadeType)
{
    SetNumCascades(n);
}

void FadedSectionCascade::SetNumCascades(unsigned int n)
{
    // Exchange layout length: 3 sections need 13 floats.
    const unsigned long length = 4ul * n + 1;
    velomdsp::ReserveVector(pending, length);
    first.SetNumCascades(n);
    second.SetNumCascades(n);
    velomdsp::ResizeVector(pending, length);
}

void FadedSectionCascade::SetCoefficients(const velomdsp::CascadeCoefficients& c, bool immediate)
{
    const unsigned int sections = GetNumCascades();
    if (c.GetNumCascades() > sections)
        throw velomdsp::Exception(velomdsp::String("FadedSectionCascade::SetCoefficients : ") + c.GetNumCascades() +
                                      " sections given to a cascade of " + sections,
                                  "AurnFadedSectionCascade", __LINE__, true, false);
    velomdsp::Vector<float> v = c.GetAsVelom();
    // The set is lengthened to the 4S + 1 floats the pending list holds, for example 13 for 3
    // sections, so the base SetCoefficients reads a full list.
    velomdsp::ResizeVector(v, 4ul * sections + 1);
    velomdsp::FadedFilters<SectionStateCascade>::SetCoefficients(v.data(), immediate);
}

} // namespace Aurn
