#pragma once

#include "pan/AurnAmplitudePanning.h"

namespace Aurn
{

/// First-order B-format encoder (pan type "bformat"): 3 channels W, X, Y (horizontal) or 4
/// channels W, X, Y, Z. The loudspeaker layout plays no part.
///
/// Channel definitions, with a = atan2(y, x) (x to the right, y to the front) and e the
/// elevation: X is the RIGHT axis and Y the FRONT axis (a tool that expects X to the front hears
/// the stream turned by 90 degrees).
///   3 channels: W = sqrt(1 - 2/3 cos^2 e), X = sqrt(2/3) cos a cos e, Y = sqrt(2/3) sin a cos e
///               (Furse-Malham times sqrt(2/3) on the horizontal plane, unit energy there);
///   4 channels: W = 1/sqrt(3), X = sqrt(2) cos a cos e, Y = sqrt(2) sin a cos e, Z = sqrt(2) sin e
///               (neither Furse-Malham nor SN3D).
/// The first-order decoder (decoder type "bformat") and the UHJ converters match these
/// definitions.
class AmbisonicPanning : public AmplitudePanning
{
public:
    AmbisonicPanning(unsigned numInputs, unsigned numOutputs);
    ~AmbisonicPanning() override;

    /// 3 or 4 outputs, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    /// "W", "X", "Y", "Z"; "dumpout" outside the panner's channels.
    velomdsp::String GetOutputDescription(int index) const override;
    /// Does nothing: the encoding ignores the layout.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    /// True unless there are 4 outputs.
    bool Is2DPanner() const override;
    /// The 3 or 4 channel gains of the position; any other output count writes nothing.
    void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) override;
};

} // namespace Aurn
