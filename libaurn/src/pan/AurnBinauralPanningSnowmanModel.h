#pragma once

#include <memory>
#include <vector>

#include "dsp/VelomDspDelay.h"
#include "filters/AurnFadedIIRFilter.h"
#include "pan/AurnBinauralPanning.h"

namespace Aurn
{

/// Headphone panner from a "snowman" model (no measured set): a head sphere above a torso
/// sphere. Each ear hears a direct path shaped by head shadow and, when the torso blocks the line
/// of sight, by torso shadow; out of the torso's shadow it also hears a torso reflection (gain
/// 0.3, then both paths scaled by 1 / 1.3). Head radius, torso radius and neck height change at
/// run time; every filter change is crossfaded unless immediate. The ITD model is not used.
/// Library class: the engine does not build it ("torsoradius" and "neckheight" reach only it).
///
/// Sizes are kept in the model's domain: head and torso radii at least 0.01 m, neck height at
/// least 0, so the ears always lie outside the torso. A source closer than 1 mm to the head's
/// centre sounds from the front (0, 1, 0).
class BinauralPanningSnowmanModel : public BinauralPanning
{
public:
    static constexpr float MaxDelayMs = 200.0f;
    static constexpr float MinRadius = 0.01f; // m, head and torso
    static constexpr float DefaultTorsoReflectionGain = 0.3f;

    /// One ear's model and signal paths.
    class SnowmanProcessing
    {
    public:
        SnowmanProcessing();
        /// Filters and delays for the normalised direction u, the ear E, the torso centre C and
        /// radius Rt, the head radius a and the rate fs.
        void ApplyModel(const velomdsp::CartesianVector& u, const velomdsp::CartesianVector& E, bool inShadow,
                        float Rt, const velomdsp::CartesianVector& C, float a, float fs, bool immediate);
        /// n samples (at most the scratch length) into out, replacing.
        void Process(float* out, const float* in, unsigned long n) noexcept;
        void SetSamplerate(float rate);
        void SetMaxBlockSize(unsigned int blockSize);
        void Clear();
        void SetInterpolationTime(float ms);
        void SetFilterCrossFadeTime(float ms);
        void SetCrossFadeType(velomdsp::Crossfade::Type law);

        velomdsp::Delay torsoDelay;
        velomdsp::Delay directDelay;
        FadedIIRFilter torsoFilter;
        FadedIIRFilter torsoShadowFilter;
        FadedIIRFilter headShadowFilter;
        bool inShadow;
        float torsoReflectionGain;
        velomdsp::Vector<float> directScratch;
        velomdsp::Vector<float> torsoScratch;
    };
    struct DelayAndFilterVoice
    {
        SnowmanProcessing left;
        SnowmanProcessing right;
    };

    static Pan* Create(unsigned numSources, unsigned numSpeakers);
    BinauralPanningSnowmanModel(unsigned numSources, unsigned numOutputs);
    ~BinauralPanningSnowmanModel() override;

    /// The path delay (ms) around a sphere of radius rho for an angle theta.
    static float PathDelay(float theta, float rho);
    /// Whether the torso sphere (centre C, radius Rt) blocks the ray from the ear E towards the
    /// normalised direction u.
    static bool IsInTorsoShadow(const velomdsp::CartesianVector& u, const velomdsp::CartesianVector& E,
                                const velomdsp::CartesianVector& C, float Rt);

    void Process(float** out, const float** in, unsigned long n) override;
    void ProcessAdding(float** out, const float** in, unsigned long n) override;
    /// Also re-designs every source's filters for the new rate at once.
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    void SetInterpolationTime(float ms) override;
    void SetFilterCrossFadeTime(float ms) override;
    /// The law of all six filters of every voice.
    void SetCrossFadeType(const velomdsp::String& name) override;
    /// Raised to 0.01 m.
    void SetListenerHeadRadius(float metres) override;
    /// Raised to 0.01 m.
    void SetListenerTorsoRadius(float metres) override;
    /// Raised to 0.
    void SetListenerNeckHeight(float metres) override;
    void setSourceRelativePosition(unsigned index, const velomdsp::CartesianVector& relative, bool immediate,
                                   bool force) override;

    DelayAndFilterVoice& GetVoice(unsigned i) { return *voices[i]; }
    const velomdsp::CartesianVector& GetTorsoCentre() const { return torsoCentre; }
    float GetTorsoRadius() const { return torsoRadius; }
    float GetNeckHeight() const { return neckHeight; }
    const velomdsp::CartesianVector& GetLeftEar() const { return leftEar; }
    const velomdsp::CartesianVector& GetRightEar() const { return rightEar; }

private:
    void updateGeometry();

    velomdsp::CartesianVector leftEar;
    velomdsp::CartesianVector rightEar;
    velomdsp::CartesianVector torsoCentre;
    float torsoRadius;
    float neckHeight;
    float torsoReflectionGain;
    std::vector<std::unique_ptr<DelayAndFilterVoice>> voices;
    velomdsp::Vector<float> leftScratch;
    velomdsp::Vector<float> rightScratch;
};

} // namespace Aurn
