#pragma once

#include "decoder/AurnDecoder.h"
#include "decoder/AurnLtRt.h"

namespace Aurn
{

/// The matrix surround encoder as a decoder: L,C,R,S in, Lt and Rt out (see LtRt). Positions play
/// no part.
class LCRS2LtRtDecoder : public Decoder
{
public:
    LCRS2LtRtDecoder();
    ~LCRS2LtRtDecoder() override;

    /// A new LCRS2LtRtDecoder for 4 x 2, else a NullDecoder with the asked counts.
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
    LtRt encoder;
};

} // namespace Aurn
