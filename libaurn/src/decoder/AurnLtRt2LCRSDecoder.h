#pragma once

#include "decoder/AurnDecoder.h"
#include "dsp/VelomDspDelay.h"
#include "dsp/VelomDspHLShelf.h"
#include "dsp/VelomDspLowPassFilter.h"
#include "utils/VelomDspAudioBuffer.h"

namespace Aurn
{

/// The passive matrix surround decoder: Lt and Rt in, L,C,R,S out. The surround is the
/// difference of the two inputs, delayed by 15 ms, band-limited by a shelf and a 7 kHz
/// low-pass. Inputs are not tested for cords; blocks longer than the largest block size are
/// processed in pieces. Positions play no part.
class LtRt2LCRSDecoder : public Decoder
{
public:
    LtRt2LCRSDecoder();
    ~LtRt2LCRSDecoder() override;

    /// A new LtRt2LCRSDecoder for 2 x 4, else a NullDecoder with the asked counts.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);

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

    velomdsp::Delay surroundDelay;
    velomdsp::HLShelf surroundShelf;
    velomdsp::LowPassFilter surroundLowPass;
    /// The surround and the centre of one piece.
    velomdsp::AudioBuffer scratch;
};

} // namespace Aurn
