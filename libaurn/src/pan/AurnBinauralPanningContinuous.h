#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/VelomDspCartesianArray.h"
#include "pan/AurnBinauralPanning.h"
#include "pan/AurnHrtfFiltering.h"
#include "utils/VelomDspRamp.h"

namespace Aurn
{

class Vbap2DPanning;

/// Renders mono sources for headphones without the jumps of a nearest-point panner: the set's
/// directions near the horizontal plane (|z| <= 0.1) form a ring of virtual loudspeakers, each
/// source is panned over that ring with 2-D VBAP, and the two virtual speakers that enclose it are
/// rendered through their own ear paths (speaker A and B, left and right). The two speakers'
/// outputs are mixed with the squared pair gains, each floored at 0.1 and ramped over 2 ms, and
/// scaled by sqrt(2)/2. A source moving within one arc only changes the two ramps; its filters
/// change (crossfaded) when the enclosing pair changes.
///
/// The virtual speakers come from the built-in set at construction and stay after a new set is
/// installed; their filters then come from the new set's points nearest to them. Several sources
/// each run their own four ear paths and ramps, summed into the outputs.
class BinauralPanningContinuous : public BinauralPanning
{
public:
    struct Voice
    {
        explicit Voice(const HRTFFilterType& type);
        /// Speaker A left, speaker B left, speaker A right, speaker B right.
        HrtfFiltering paths[4];
        velomdsp::Ramp rampA;
        velomdsp::Ramp rampB;
        /// The points last applied for speakers A and B; -1 when none.
        std::int64_t lastIndexA = -1;
        std::int64_t lastIndexB = -1;
    };

    static constexpr float RampTime = 2.0f;      // ms
    static constexpr float WeightFloor = 0.1f;   // least weight of either speaker of the pair

    static Pan* Create(unsigned numSources, unsigned numSpeakers);
    BinauralPanningContinuous(unsigned numSources, unsigned numOutputs);
    ~BinauralPanningContinuous() override;

    void Process(float** out, const float** in, unsigned long n) override;
    void ProcessAdding(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;

    void SetInterpolationTime(float ms) override;
    const HrtfHeaderInfos* GetHrtfHeaderInfos() const override;

    void SetFilterCrossFadeTime(float ms) override;
    void SetCrossFadeType(const velomdsp::String& name) override;
    /// The FIR paths take the method; then every source is recomputed.
    void SetFIRFiltersImplementationMethod(const velomdsp::Filter::FIRImplementation& method) override;
    void setSourceRelativePosition(unsigned index, const velomdsp::CartesianVector& relative, bool immediate,
                                   bool force) override;

    bool UsesHrtfSets() const override { return true; }
    std::unique_ptr<PreparedHrtf> PrepareHrtf(const std::shared_ptr<const HrtfData>& set) override;
    void CommitHrtf(PreparedHrtf& prepared) override;
    void RepositionSources() override;

    const std::shared_ptr<const HrtfData>& GetHrtfSet() const { return set; }
    HRTFFilterType GetFilterType() const { return filterType; }
    unsigned GetNumCoefficients() const { return numCoefficients; }
    const velomdsp::CartesianArray& GetVirtualSpeakers() const { return virtualSpeakers; }
    Voice& GetVoice(unsigned i) { return *voices[i]; }

private:
    struct Prepared;
    using VoiceList = std::vector<std::unique_ptr<Voice>>;

    /// The ring of virtual speakers from the set's points near the horizontal plane, and its panner.
    void configureVirtualSpeakers();
    VoiceList makeVoices(const HRTFFilterType& type, unsigned c) const;
    /// Filters and delays of one speaker's two ear paths.
    void applySpeaker(HrtfFiltering& left, HrtfFiltering& right, std::int64_t& lastIndex, unsigned speaker,
                      const velomdsp::CartesianVector& relative, bool immediate, bool force) const;
    void processSource(unsigned i, float** out, const float* in, unsigned long n, bool adding) noexcept;

    std::shared_ptr<const HrtfData> set;
    unsigned numCoefficients;
    HRTFFilterType filterType;
    VoiceList voices;
    std::unique_ptr<Pan> panner2D;
    Vbap2DPanning* vbap = nullptr;
    velomdsp::Vector<float> gains;
    /// Speaker A and B outputs for each ear: aLeft, bLeft, aRight, bRight.
    std::vector<velomdsp::Vector<float>> work;
    velomdsp::CartesianArray virtualSpeakers;
    bool freshVoices = false;
    float interpolationTime;
    float crossfadeTime;
    velomdsp::Crossfade::Type crossfadeLaw;
    velomdsp::Filter::FIRImplementation firMethod;
};

} // namespace Aurn
