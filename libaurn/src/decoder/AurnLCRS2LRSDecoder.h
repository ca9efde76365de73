#pragma once

#include "decoder/AurnDecoder.h"

namespace Aurn
{

/// A plain remix between the surround layouts: L,C,R,S in, L,R,S out. No state; inputs are not
/// tested for cords and positions play no part.
class LCRS2LRSDecoder : public Decoder
{
public:
    LCRS2LRSDecoder();
    ~LCRS2LRSDecoder() override;

    /// A new LCRS2LRSDecoder for 4 x 3, else a NullDecoder with the asked counts.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);

    void Process(float** out, const float** in, unsigned long n) override;
    velomdsp::String GetInputDescription(int index) const override;
    velomdsp::String GetOutputDescription(int index) const override;
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Decoder::SetLoudspeakerPositions;
};

} // namespace Aurn
