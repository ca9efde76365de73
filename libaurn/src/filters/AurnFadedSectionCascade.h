#pragma once

#include "dsp/VelomDspBiquadCascade.h"
#include "dsp/VelomDspFadedFilters.h"

namespace Aurn
{

/// A biquad cascade that, when it takes over from another cascade of the same section count,
/// starts from that cascade's section memories instead of silence (the input history of the
/// first section rescaled to the new overall gain). Filters whose poles lie low (near-field
/// compensation, distance high-passes) would otherwise fade in from a state that lacks their
/// low-frequency content.
class SectionStateCascade : public velomdsp::BiquadCascade
{
public:
    explicit SectionStateCascade(unsigned int numCascades = 1);
    /// Copies the memories of another SectionStateCascade with as many sections; clears
    /// otherwise.
    void SetState(const velomdsp::Filter& other) override;
};

/// The crossfading form of SectionStateCascade; pending list in the exchange layout.
class FadedSectionCascade : public velomdsp::FadedFilters<SectionStateCascade>
{
public:
    explicit FadedSectionCascade(unsigned int numCascades);
    /// Both cascades and the pending list. Not while processing.
    void SetNumCascades(unsigned int n);
    unsigned int GetNumCascades() const { return first.GetNumCascades(); }
    using velomdsp::FadedFilters<SectionStateCascade>::SetCoefficients;
    /// The cascade as the next set; sections it lacks are identities. More sections than this
    /// cascade holds throw velomdsp::Exception.
    void SetCoefficients(const velomdsp::CascadeCoefficients& c, bool immediate);
};

} // namespace Aurn
