#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hrtf/AurnNearfieldCompensationFilters.h"
#include "pan/AurnBinauralPanning.h"
#include "pan/AurnHrtfFiltering.h"
#include "utils/VelomDspRamp.h"

namespace Aurn
{

struct HrtfPoint;

/// The binaural panner for sources that come close to the head, with a set measured at one
/// distance (the measurement sphere, 2.08 m): each ear takes the filter of the direction in which
/// that ear sees the source on the sphere (the point nearest to where the ray from the ear
/// through the source meets it), and the level follows the distance, R / max(r, 0.2 m), up to
/// 10.4 (+20 dB) at 0.2 m. A source within 0.2 m is lifted onto the 0.2 m sphere (keeping the side
/// of the horizontal plane it is on) for the choice of points. Filters crossfade, gains ramp over
/// 30 ms sample by sample, delays come from the ITD model for biquad sets.
///
/// The panner holds a near-field compensation set, empty from construction on: nothing loads one,
/// so the compensation stage passes the signal through and is not run; "info" prints the set's
/// header.
class BinauralPanningNearfield : public BinauralPanning
{
public:
    struct Voice
    {
        explicit Voice(const HRTFFilterType& type) : left(type, true), right(type, true) {}
        HrtfFiltering left;
        HrtfFiltering right;
        velomdsp::Ramp leftGain;
        velomdsp::Ramp rightGain;
        std::int64_t leftPoint = -1;
        std::int64_t rightPoint = -1;
        velomdsp::CartesianVector leftProjection;
        velomdsp::CartesianVector rightProjection;
        float leftDelay = 0.0f;
        float rightDelay = 0.0f;
    };

    static Pan* Create(unsigned numSources, unsigned numSpeakers);
    BinauralPanningNearfield(unsigned numSources, unsigned numOutputs);
    ~BinauralPanningNearfield() override;

    void Process(float** out, const float** in, unsigned long n) override;
    void ProcessAdding(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    void SetInterpolationTime(float ms) override;
    const HrtfHeaderInfos* GetHrtfHeaderInfos() const override;
    /// "HRTF INFOS : " and the set's header lines, then "NEARFIELD INFOS : " and the compensation
    /// set's header lines.
    void PrintInfos(velomdsp::StringArray& lines) override;
    /// Clamped to [0, measurement sphere radius]; moves the ears, reaches the ITD model and
    /// re-positions every source when it changes.
    void SetListenerHeadRadius(float metres) override;
    void SetFilterCrossFadeTime(float ms) override;
    void SetCrossFadeType(const velomdsp::String& name) override;
    void SetFIRFiltersImplementationMethod(const velomdsp::Filter::FIRImplementation& method) override;
    void setSourceRelativePosition(unsigned index, const velomdsp::CartesianVector& relative, bool immediate,
                                   bool force) override;

    bool UsesHrtfSets() const override { return true; }
    std::unique_ptr<PreparedHrtf> PrepareHrtf(const std::shared_ptr<const HrtfData>& set) override;
    void CommitHrtf(PreparedHrtf& prepared) override;

    /// A position within the minimum radius moved onto the minimum sphere, on its side of the
    /// horizontal plane; others unchanged.
    static velomdsp::CartesianVector Lifted(const velomdsp::CartesianVector& relative, float minRadius);
    /// Where the ray from the ear through q meets the sphere of radius R round the centre; false
    /// when q is the ear itself.
    static bool Project(const velomdsp::CartesianVector& ear, const velomdsp::CartesianVector& q,
                        const velomdsp::CartesianVector& centre, float R, velomdsp::CartesianVector& projection);

    Voice& GetVoice(unsigned i) { return *voices[i]; }
    velomdsp::CartesianVector GetLeftEar() const { return leftEar; }
    velomdsp::CartesianVector GetRightEar() const { return rightEar; }
    float GetMinRadius() const { return minRadius; }
    float GetMeasurementSphereRadius() const { return sphereRadius; }
    const NearfieldCompensationFilters& GetNearfieldCompensationFilters() const { return *compensation; }

private:
    struct Prepared;
    using VoiceList = std::vector<std::unique_ptr<Voice>>;

    VoiceList makeVoices(const HRTFFilterType& type, unsigned c) const;
    void applyPosition(Voice& voice, const HrtfData& hrtf, unsigned c, const velomdsp::CartesianVector& relative,
                       bool fresh) const;

    std::shared_ptr<const HrtfData> set;
    std::unique_ptr<NearfieldCompensationFilters> compensation;
    unsigned numCoefficients;
    HRTFFilterType filterType;
    VoiceList voices;
    float minRadius;
    float sphereRadius;
    velomdsp::CartesianVector centre;
    velomdsp::CartesianVector leftEar;
    velomdsp::CartesianVector rightEar;
    velomdsp::Vector<float> leftScratch;
    velomdsp::Vector<float> rightScratch;
    velomdsp::Vector<float> gains;
    float interpolationTime;
    float crossfadeTime;
    velomdsp::Crossfade::Type crossfadeLaw;
    velomdsp::Filter::FIRImplementation firMethod;
};

} // namespace Aurn
