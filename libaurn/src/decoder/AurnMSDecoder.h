#pragma once

#include "decoder/AurnDecoder.h"

namespace Aurn
{

/// Mid/side to left/right: left = (mid + side) / sqrt 2, right = (mid - side) / sqrt 2. Both
/// outputs are silent while either input lacks a cord. No state; positions play no part.
class MSDecoder : public Decoder
{
public:
    MSDecoder();
    ~MSDecoder() override;

    /// A new MSDecoder for 2 x 2, else a NullDecoder with the asked counts.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);

    void Process(float** out, const float** in, unsigned long n) override;
    velomdsp::String GetInputDescription(int index) const override;
    velomdsp::String GetOutputDescription(int index) const override;
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Decoder::SetLoudspeakerPositions;
};

} // namespace Aurn
