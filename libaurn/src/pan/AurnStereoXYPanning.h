#pragma once

#include "pan/AurnAmplitudePanning.h"

namespace Aurn
{

/// A simulated coincident XY microphone pair: two cardioids aimed 45 degrees left (output 0)
/// and right (output 1). The directivity D, the source's horizontal distance clamped to 0..1,
/// blends nearer sources towards omnidirectional pickup. The loudspeaker layout plays no part.
/// Sources start at the listener, where the panner stays silent until a position differs.
class StereoXYPanning : public AmplitudePanning
{
public:
    StereoXYPanning(unsigned numInputs, unsigned numOutputs);
    ~StereoXYPanning() override;

    /// Two outputs, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    /// The pair ignores the layout; throws velomdsp::Exception for fewer points than outputs or a
    /// point that is not finite.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    bool Is2DPanner() const override;
    void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) override;

    /// The directivity of a position: |p| cos(elevation) clamped to 0..1.
    static double Directivity(const velomdsp::CartesianVector& p);
};

} // namespace Aurn
