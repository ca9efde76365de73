#pragma once

#include <memory>

#include "dsp/VelomDspDelay.h"
#include "pan/AurnPan.h"
#include "utils/VelomDspRamp.h"

namespace Aurn
{

/// A simulated spaced (AB) microphone pair: every source reaches the left output (0) and the
/// right output (1) through its own delay line and gain ramp. A source on the right reaches the
/// left channel up to 0.5 ms later and weaker; delays stay within 0.75..1.25 ms. Directivity as for
/// the coincident pairs: the source's horizontal distance clamped to 0..1. The loudspeaker layout
/// plays no part.
///
/// Threads: SetSourcePosition and SetInterpolationTime write delay and ramp targets on the message
/// thread; the audio thread follows them sample by sample. The work buffers are sized in
/// SetMaxBlockSize; a longer block is processed in pieces of that size.
class StereoABPanning : public Pan
{
public:
    struct Voice
    {
        Voice();
        velomdsp::Delay left;
        velomdsp::Delay right;
        velomdsp::Ramp leftGain;
        velomdsp::Ramp rightGain;
    };

    StereoABPanning(unsigned numInputs, unsigned numOutputs);
    ~StereoABPanning() override;

    /// Two outputs, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    /// With more than one source: zeroes both outputs, then adds. One source: writes its pair, or
    /// silence when its inlet is not active or it is muted.
    void Process(float** out, const float** in, unsigned long n) override;
    /// Adds every active, unmuted source's pair into the two outputs.
    void ProcessAdding(float** out, const float** in, unsigned long n) override;
    /// Sets the voice's delays and gains, ramped (or at once with applyAtOnce), even for an
    /// unchanged position. Ignores a position that is not finite; throws velomdsp::Exception for an
    /// index that is not a source.
    void SetSourcePosition(unsigned index, const velomdsp::CartesianVector& position, bool applyAtOnce,
                           bool force) override;
    /// The pair ignores the layout; throws velomdsp::Exception for fewer points than outputs or a
    /// point that is not finite.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    /// The ramps' time and the delay lines' interpolation time, clamped to 0..200 ms; a value that
    /// is not finite is ignored.
    void SetInterpolationTime(float ms) override;
    bool Is2DPanner() const override;
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;

    const Voice& GetVoice(unsigned index) const { return *voices[index]; }
    float GetInterpolationTime() const { return interpolationTime; }

    /// Left and right delays (ms) and gains of a position.
    static void VoiceSettings(const velomdsp::CartesianVector& p, float& leftDelay, float& rightDelay,
                              float& leftGain, float& rightGain);

private:
    /// One piece of at most the work buffers' length; adding false overwrites (one source).
    void processPiece(float** out, const float** in, unsigned long offset, unsigned long n);
    void processSingle(float** out, const float** in, unsigned long offset, unsigned long n);
    bool sounds(unsigned source) const;

    velomdsp::Vector<std::unique_ptr<Voice>> voices;
    velomdsp::Vector<float> delayed;
    velomdsp::Vector<float> ramp;
    float interpolationTime;
};

} // namespace Aurn
