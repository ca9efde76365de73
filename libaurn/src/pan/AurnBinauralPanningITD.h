#pragma once

#include <memory>
#include <vector>

#include "dsp/VelomDspDelay.h"
#include "math/VelomDspVector.h"
#include "pan/AurnBinauralPanning.h"
#include "utils/VelomDspRamp.h"

namespace Aurn
{

/// The early binaural panner: each source gets only an interaural delay and level difference
/// from a fixed formula of its head-relative position, f = cos(el) x (-0.35) x min(r, 1) x
/// cos(azimuth from the x axis): delays 1 -/+ f ms and gains sqrt(2)/2 +/- f on the left and right
/// ear, ramped over the interpolation time (30 ms) unless immediate. Used by the engine for the
/// early reflections of mono sources.
class BinauralPanningITD : public BinauralPanning
{
public:
    static constexpr int DefaultInterpolationModeForDelayLines = 3; // first-order all-pass

    struct Voice
    {
        Voice();
        velomdsp::Delay leftDelay;
        velomdsp::Delay rightDelay;
        velomdsp::Ramp leftGain;
        velomdsp::Ramp rightGain;
    };

    static Pan* Create(unsigned numSources, unsigned numSpeakers);
    BinauralPanningITD(unsigned numSources, unsigned numOutputs);
    ~BinauralPanningITD() override;

    void Process(float** out, const float** in, unsigned long n) override;
    void ProcessAdding(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    /// Time constant of the gain ramps and interpolation time of the delay lines.
    void SetInterpolationTime(float ms) override;
    void setSourceRelativePosition(unsigned index, const velomdsp::CartesianVector& relative, bool immediate,
                                   bool force) override;

    /// The level-and-delay term f of a head-relative position.
    static float LateralTerm(const velomdsp::CartesianVector& relative);
    Voice& GetVoice(unsigned i) { return *voices[i]; }

private:
    void processEar(velomdsp::Delay& delay, velomdsp::Ramp& gain, float* out, const float* in, unsigned long n,
                    bool adding) noexcept;

    std::vector<std::unique_ptr<Voice>> voices;
    velomdsp::Vector<float> gains;
    velomdsp::Vector<float> samples;
    float interpolationTime;
};

} // namespace Aurn
