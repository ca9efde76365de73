#pragma once

#include <memory>

#include "geometry/VelomDspKdTree.h"
#include "pan/AurnAmplitudePanning.h"

namespace Aurn
{

/// Inverse-distance panning over the nearest loudspeakers of each source, found in a k-d tree
/// over the layout, the row normalised to a sum of squares of 1. Every source has one neighbour,
/// so a source sounds on its nearest loudspeaker alone, with gain 1.
class KnnPanning : public AmplitudePanning
{
public:
    /// Starts from the regular ring of numOutputs loudspeakers, the first at the front.
    KnnPanning(unsigned numInputs, unsigned numOutputs);
    ~KnnPanning() override;

    /// At least 2 loudspeakers, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    /// Builds a new tree over the first numOutputs points and recomputes every source. Throws
    /// velomdsp::Exception, changing nothing, for fewer points or a point that is not finite.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    /// True when every loudspeaker lies within 0.1 degree of the horizontal plane (one at the
    /// origin counting as 0).
    bool Is2DPanner() const override;
    void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) override;

    unsigned GetNeighbourCount(unsigned source) const { return neighbourCounts[source]; }

private:
    velomdsp::CartesianArray layout;
    velomdsp::Vector<unsigned int> neighbourCounts;
    std::unique_ptr<velomdsp::KdTree<3u>> tree;
    bool flat;
    // Search results of convert.
    velomdsp::Vector<unsigned int> neighbours;
    velomdsp::Vector<float> distances;
};

} // namespace Aurn
