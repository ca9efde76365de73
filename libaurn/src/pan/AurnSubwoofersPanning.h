#pragma once

#include <memory>

#include "dsp/VelomDspEqualizer.h"
#include "pan/AurnPan.h"
#include "utils/VelomDspAudioBuffer.h"

namespace Aurn
{

/// Feeds one or more subwoofers: every source is low-passed at 125 Hz (second order, Q 0.7),
/// then summed into a single subwoofer or, with two or more, distributed by an inner 2-D VBAP
/// panner that follows the source positions and the subwoofer layout.
///
/// The work buffer is sized in SetMaxBlockSize; a longer block is processed in pieces of that
/// size, so the audio thread allocates nothing.
class SubwoofersPanning : public Pan
{
public:
    static constexpr float CutoffFrequency = 125.0f; // Hz
    static constexpr float CutoffQ = 0.7f;

    SubwoofersPanning(unsigned numInputs, unsigned numOutputs);
    ~SubwoofersPanning() override;

    /// At least one subwoofer, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    void Process(float** out, const float** in, unsigned long n) override;
    void ProcessAdding(float** out, const float** in, unsigned long n) override;
    /// Throws velomdsp::Exception for an index that is not a source; otherwise the inner panner's.
    void SetSourcePosition(unsigned index, const velomdsp::CartesianVector& position, bool applyAtOnce,
                           bool force) override;
    /// Throws velomdsp::Exception, changing nothing, for fewer points than subwoofers or a point
    /// that is not finite. With three subwoofers or more that do not surround the listener the
    /// inner panner throws after the layout is in force.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    void SetInterpolationTime(float ms) override;
    /// True with two subwoofers or more.
    bool Is2DPanner() const override;
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;

    velomdsp::MultiEqualizer& GetEqualizer() { return equalizer; }
    Pan& GetInnerPanner() { return *inner; }

private:
    void process(float** out, const float** in, unsigned long n, bool adding);
    void processPiece(float** out, const float** in, unsigned long offset, unsigned long n, bool adding);

    velomdsp::MultiEqualizer equalizer;
    std::unique_ptr<Pan> inner;
    velomdsp::AudioBuffer work;
    // Channel pointers of the current piece.
    velomdsp::Vector<const float*> inputPiece;
    velomdsp::Vector<float*> workPiece;
    velomdsp::Vector<float*> outputPiece;
};

} // namespace Aurn
