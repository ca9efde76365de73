#pragma once

#include "decoder/AurnDecoder.h"

namespace Aurn
{

/// A plain remix between the surround layouts: L,R,S in, L,C,R,S out. No state; inputs are not
/// tested for cords and positions play no part.
class LRS2LCRSDecoder : public Decoder
{
public:
    LRS2LCRSDecoder();
    ~LRS2LCRSDecoder() override;

    /// A new LRS2LCRSDecoder for 3 x 4, else a NullDecoder with the asked counts.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);

    void Process(float** out, const float** in, unsigned long n) override;
    velomdsp::String GetInputDescription(int index) const override;
    velomdsp::String GetOutputDescription(int index) const override;
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Decoder::SetLoudspeakerPositions;
};

} // namespace Aurn
