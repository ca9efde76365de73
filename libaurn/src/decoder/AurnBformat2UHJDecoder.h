#pragma once

#include <array>

#include "decoder/AurnDecoder.h"
#include "dsp/VelomDspHilbertTransform.h"
#include "utils/VelomDspAudioBuffer.h"

namespace Aurn
{

/// First-order B-format (W, X, Y and optionally Z, in the frame of the B-format panner: X to
/// the right, Y to the front) to 2-, 3- or 4-channel UHJ (L, R, T, Q) with the published
/// encoding equations. Every term goes through a wideband phase shifter of its own, the
/// quadrature ("j") terms from output 1, all others from output 0, so that all terms keep one
/// common phase. At the input the axes are turned to the frame of the equations (front X,
/// left Y); a 4-channel input has its directional channels scaled by 1/sqrt 3 to the W:X ratio
/// of the 3-channel form. All outputs are silent while an input lacks a cord.
class Bformat2UHJDecoder : public Decoder
{
public:
    Bformat2UHJDecoder(unsigned numInputs, unsigned numOutputs);
    ~Bformat2UHJDecoder() override;

    /// Accepts 3 or 4 inputs to 2 or 3 outputs and 4 to 4; else a NullDecoder with the asked
    /// counts.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);
    static bool Accepts(unsigned numInputs, unsigned numOutputs);

    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    velomdsp::String GetInputDescription(int index) const override;
    velomdsp::String GetOutputDescription(int index) const override;
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Decoder::SetLoudspeakerPositions;

private:
    void processChunk(float** out, const float** in, unsigned long n);
    void shift(unsigned index, const float* input, unsigned long n);

    /// The shifters of W, X, Y and Z (in the frame of the equations).
    std::array<velomdsp::HilbertTransform, 4> shifters;
    /// Both outputs of each shifter (channels 2i and 2i + 1), then S, D and the turned input.
    velomdsp::AudioBuffer scratch;
};

} // namespace Aurn
