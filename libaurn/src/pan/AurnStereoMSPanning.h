#pragma once

#include "pan/AurnAmplitudePanning.h"

namespace Aurn
{

/// A simulated coincident mid/side microphone pair: output 0 ("mid") a front-facing cardioid,
/// output 1 ("side") a sideways figure of eight, positive for sources on the left. The outputs
/// carry mid and side, not left and right. Directivity and start-up as for the XY pair.
class StereoMSPanning : public AmplitudePanning
{
public:
    StereoMSPanning(unsigned numInputs, unsigned numOutputs);
    ~StereoMSPanning() override;

    /// Two outputs, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    /// The pair ignores the layout; throws velomdsp::Exception for fewer points than outputs or a
    /// point that is not finite.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    bool Is2DPanner() const override;
    /// "mid", "side", the empty text for any other index.
    velomdsp::String GetOutputDescription(int index) const override;
    void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) override;
};

} // namespace Aurn
