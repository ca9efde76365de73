#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pan/AurnBinauralPanning.h"
#include "pan/AurnHrtfFiltering.h"

namespace Aurn
{

/// Renders mono sources for headphones with the measured filters of the set's direction nearest
/// to each source: one ear path per ear and source (a delay line from the ITD model and a biquad
/// cascade for biquad sets; the measured FIR, delay included, for FIR sets). The filters change,
/// crossfaded, when the nearest point changes (or with force); with an analytic ITD model the
/// delays follow every move, ramped. Both outputs carry the ear paths scaled by sqrt(2)/2, in
/// Process and ProcessAdding alike.
///
/// Starts with the built-in set; sources get their filters on their first SetSourcePosition.
class BinauralPanningDirect : public BinauralPanning
{
public:
    struct Voice
    {
        explicit Voice(const HRTFFilterType& type) : left(type, true), right(type, true) {}
        HrtfFiltering left;
        HrtfFiltering right;
        /// The point last applied; -1 when none.
        std::int64_t lastIndex = -1;
    };

    static Pan* Create(unsigned numSources, unsigned numSpeakers);
    BinauralPanningDirect(unsigned numSources, unsigned numOutputs);
    ~BinauralPanningDirect() override;

    void Process(float** out, const float** in, unsigned long n) override;
    void ProcessAdding(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;

    void SetInterpolationTime(float ms) override;
    const HrtfHeaderInfos* GetHrtfHeaderInfos() const override;
    /// The set's header lines, or "no hrtf info available".
    void PrintInfos(velomdsp::StringArray& lines) override;

    void SetFilterCrossFadeTime(float ms) override;
    void SetCrossFadeType(const velomdsp::String& name) override;
    /// The FIR paths take the method; then every source is recomputed.
    void SetFIRFiltersImplementationMethod(const velomdsp::Filter::FIRImplementation& method) override;
    void setSourceRelativePosition(unsigned index, const velomdsp::CartesianVector& relative, bool immediate,
                                   bool force) override;

    bool UsesHrtfSets() const override { return true; }
    std::unique_ptr<PreparedHrtf> PrepareHrtf(const std::shared_ptr<const HrtfData>& set) override;
    void CommitHrtf(PreparedHrtf& prepared) override;
    /// New storage came with the filters of the present positions, set at once: nothing to do.
    /// Otherwise every source crossfades to the new set's filters.
    void RepositionSources() override;

    const std::shared_ptr<const HrtfData>& GetHrtfSet() const { return set; }
    HRTFFilterType GetFilterType() const { return filterType; }
    unsigned GetNumCoefficients() const { return numCoefficients; }
    Voice& GetVoice(unsigned i) { return *voices[i]; }

private:
    struct Prepared;
    using VoiceList = std::vector<std::unique_ptr<Voice>>;

    /// New voices of a type and size, configured with the panner's settings.
    VoiceList makeVoices(const HRTFFilterType& type, unsigned c) const;
    /// Filters and delays of one voice for a head-relative position under a set.
    void applyPosition(Voice& voice, const HrtfData& hrtf, unsigned c, const velomdsp::CartesianVector& relative,
                       bool immediate, bool force) const;
    /// Sources whose ears run side by side in one pass (ProcessAdding).
    static constexpr unsigned int SourcesPerGroup = 8;
    unsigned int groupSize() const;
    /// Samples per pass: the scratch holds both ears of a group.
    unsigned long chunkLength() const;

    std::shared_ptr<const HrtfData> set;
    unsigned numCoefficients;
    HRTFFilterType filterType;
    VoiceList voices;
    /// Both ears of a group of sources, a maximum block each.
    velomdsp::Vector<float> scratch;
    /// The last commit brought new storage, already positioned.
    bool freshVoices = false;
    float interpolationTime;
    float crossfadeTime;
    velomdsp::Crossfade::Type crossfadeLaw;
    velomdsp::Filter::FIRImplementation firMethod;
};

} // namespace Aurn
