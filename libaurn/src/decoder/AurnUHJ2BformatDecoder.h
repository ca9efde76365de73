#pragma once

#include <array>

#include "decoder/AurnDecoder.h"
#include "dsp/VelomDspHilbertTransform.h"
#include "utils/VelomDspAudioBuffer.h"

namespace Aurn
{

/// 2-, 3- or 4-channel UHJ (L, R, T, Q) to first-order B-format (W, X, Y and, from four
/// channels, Z) with the published decoding equations. The form is fixed by the counts: 2 x 3
/// two-channel, 3 x 3 and 4 x 3 three-channel (Q unused), 4 x 4 four-channel. As in the
/// encoder every term passes a phase shifter of its own (the "j" terms output 1, the others
/// output 0); at the output the axes are turned back to the frame of the B-format panner
/// (X to the right, Y to the front) and, for four outputs, X, Y and Z scaled by sqrt 3.
/// S and D are formed as L + R and L - R, the inverse of the encoder's halving, so that they
/// keep the scale of T and Q. All outputs are silent while L or R lacks a cord; T and Q are
/// read without a cord.
class UHJ2BformatDecoder : public Decoder
{
public:
    enum Form : int
    {
        TwoChannel = 2,
        ThreeChannel = 3,
        FourChannel = 4
    };

    UHJ2BformatDecoder(unsigned numInputs, unsigned numOutputs);
    ~UHJ2BformatDecoder() override;

    /// Accepts 2 or 3 inputs to 3 outputs and 4 to 3 or 4; else a NullDecoder with the asked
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

    Form GetForm() const { return form; }

private:
    void processChunk(float** out, const float** in, unsigned long n);
    void shift(unsigned index, const float* input, unsigned long n);

    /// The shifters of S, D, T and Q.
    std::array<velomdsp::HilbertTransform, 4> shifters;
    /// Both outputs of each shifter (channels 2i and 2i + 1), then S, D, c, W, X and Y of the
    /// equations' frame.
    velomdsp::AudioBuffer scratch;
    Form form;
};

} // namespace Aurn
