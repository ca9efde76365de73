#pragma once

#include "pan/AurnAmplitudePanning.h"

namespace Aurn
{

/// Speaker-placement-corrected amplitude panning on a horizontal ring: each loudspeaker gets a
/// cardioid weight 0.5 (1 + cos(phi_i - theta)) of the source azimuth, divided by its spacing
/// weight E_i = 0.5 sum_j (1 + cos(phi_i - phi_j)) (closely spaced loudspeakers share), the row
/// normalised to a sum of squares of 1. Elevation and distance play no part.
class SPCAmplitudePanning : public AmplitudePanning
{
public:
    /// Starts from the regular ring of numOutputs loudspeakers, the first at the front.
    SPCAmplitudePanning(unsigned numInputs, unsigned numOutputs);
    ~SPCAmplitudePanning() override;

    /// At least one source, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    /// Uses the azimuths of the first numOutputs points, then recomputes every source. Throws
    /// velomdsp::Exception, changing nothing, for fewer points or a point that is not finite.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    bool Is2DPanner() const override;
    /// A source that no loudspeaker faces at all (every cardioid weight 0) gets 1/sqrt(n) on
    /// every loudspeaker.
    void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) override;

    float GetSpacingWeight(unsigned i) const { return spacing[i]; }

private:
    /// atan2(y, x) of every loudspeaker, radians.
    velomdsp::Vector<float> azimuths;
    velomdsp::Vector<float> spacing;
    velomdsp::Vector<double> ratios;
};

} // namespace Aurn
