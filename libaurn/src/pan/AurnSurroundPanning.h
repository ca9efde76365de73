#pragma once

#include "pan/AurnAmplitudePanning.h"

namespace Aurn
{

/// Panning for the surround layouts L C R S (4 loudspeakers) and L R S (3): the corner mapping
/// of the recursive panner with the front corners at L and R and both back corners at 180
/// degrees, the back half going to the surround channel.
class SurroundPanning : public AmplitudePanning
{
public:
    /// Corners at -30, 30, 180 and 180 degrees; every source straight ahead.
    SurroundPanning(unsigned numInputs, unsigned numOutputs);
    ~SurroundPanning() override;

    /// 3 or 4 loudspeakers, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    /// The front corners become the azimuths of L and R, then every source is recomputed. Throws
    /// velomdsp::Exception, changing nothing, for fewer points than loudspeakers or a point that is
    /// not finite.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    bool Is2DPanner() const override;
    /// "L", "C", "R", "S" (4) or "L", "R", "S" (3); the empty text out of range.
    velomdsp::String GetOutputDescription(int index) const override;
    void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) override;

    const float* GetCorners() const { return corners; }

private:
    float corners[4];
};

} // namespace Aurn
