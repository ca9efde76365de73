#pragma once

#include <memory>
#include <vector>

#include "dsp/VelomDspDelay.h"
#include "filters/AurnFadedIIRFilter.h"
#include "pan/AurnBinauralPanning.h"

namespace Aurn
{

/// Headphone panner from a rigid-sphere head model (no measured set): per ear a delay from the
/// ITD model ("larcherjot" when built, then whatever SetITDType chooses) and a first-order
/// head-shadow filter whose high-frequency gain follows the angle between the ear's axis and the
/// source, crossfaded on every change. The head radius can change at run time; it also sets the
/// ITD model's radius, so delays and shadow describe one head. Library class: the engine does
/// not build it.
class BinauralPanningSphericalHeadModel : public BinauralPanning
{
public:
    static constexpr float SpeedOfSound = 343.2f;        // m/s
    static constexpr float MaxDelayMs = 200.0f;
    static constexpr float MinHeadRadius = 0.01f;         // m

    /// One ear: delay line, shadow filter, scratch.
    struct DelayAndFilter
    {
        DelayAndFilter();
        velomdsp::Delay delay;
        FadedIIRFilter filter;
        velomdsp::Vector<float> scratch;
    };
    struct DelayAndFilterVoice
    {
        DelayAndFilter left;
        DelayAndFilter right;
    };

    static Pan* Create(unsigned numSources, unsigned numSpeakers);
    BinauralPanningSphericalHeadModel(unsigned numSources, unsigned numOutputs);
    ~BinauralPanningSphericalHeadModel() override;

    /// The head-shadow filter (b0, b1, a0, a1) for a corner factor K (343.2 / (radius x rate))
    /// and the angle theta (radians) between an ear's axis and the source: gain 1 at 0 Hz and
    /// alpha = 1.05 + 0.95 cos(1.2 theta) at the Nyquist frequency.
    static void ShadowCoefficients(float K, float theta, float* c);
    /// The angle between two vectors (clamped arc cosine); with one zero vector |atan2(y, x)| of
    /// the other, 0 when both are zero.
    static float AngleBetween(const velomdsp::CartesianVector& a, const velomdsp::CartesianVector& b);

    void Process(float** out, const float** in, unsigned long n) override;
    void ProcessAdding(float** out, const float** in, unsigned long n) override;
    /// Also re-designs every source's filters for the new rate at once.
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    void SetInterpolationTime(float ms) override;
    void SetFilterCrossFadeTime(float ms) override;
    void SetCrossFadeType(const velomdsp::String& name) override;
    /// Raised to 0.01 m; also the ITD model's radius; re-positions every source.
    void SetListenerHeadRadius(float metres) override;
    void setSourceRelativePosition(unsigned index, const velomdsp::CartesianVector& relative, bool immediate,
                                   bool force) override;

    DelayAndFilterVoice& GetVoice(unsigned i) { return *voices[i]; }
    const velomdsp::CartesianVector& GetLeftEar() const { return leftEar; }
    const velomdsp::CartesianVector& GetRightEar() const { return rightEar; }
    /// The corner factor K of the shadow filters at the current rate.
    float GetCornerFactor() const { return samplePeriod * shadowCornerFactor; }

private:
    void processEar(DelayAndFilter& ear, float* out, const float* in, unsigned long n) noexcept;

    float shadowCornerFactor;
    velomdsp::CartesianVector leftEar;
    velomdsp::CartesianVector rightEar;
    float samplePeriod;
    std::vector<std::unique_ptr<DelayAndFilterVoice>> voices;
};

} // namespace Aurn
