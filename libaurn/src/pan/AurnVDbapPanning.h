#pragma once

#include <memory>

#include "pan/AurnDbapPanning.h"
#include "pan/AurnVbapPanning.h"

namespace Aurn
{

/// Virtual DBAP: 3-D DBAP near the centre of the array, 3-D VBAP far from it. With b the
/// source's distance from the barycenter of the layout and R the largest distance from the
/// barycenter to a loudspeaker, sources within 0.7 R take the DBAP row, sources beyond 1.3 R the
/// VBAP row, and in between the two rows are mixed linearly in amplitude (VBAP weight
/// (b - 0.7 R) / 0.6 R), so that the squared gains sum to between 0.5 and 1 there. With R = 0 (no
/// layout yet, or every loudspeaker at one point) the DBAP row is used alone.
///
/// The two inner panners serve as gain laws only: their own gain matrices never process audio,
/// and the spread of this panner (the rotated copies of the amplitude-panning base) is not
/// passed on to the inner DBAP.
class VDbapPanning : public AmplitudePanning
{
public:
    /// The layout starts with every loudspeaker at the origin (R = 0).
    VDbapPanning(unsigned numInputs, unsigned numOutputs);
    ~VDbapPanning() override;

    /// At least 3 loudspeakers, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    /// Uses the first numOutputs points: barycenter and R, then the inner DBAP and VBAP, then
    /// every source. Throws velomdsp::Exception, changing nothing, for fewer points or a point that
    /// is not finite.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    bool Is2DPanner() const override;
    void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) override;

    float GetRadius() const { return radius; }
    const velomdsp::CartesianVector& GetBarycenter() const { return barycenter; }
    /// The VBAP weight of a source at distance b from the barycenter (the DBAP weight is 1 minus it).
    float GetVbapWeight(float b) const;

private:
    float radius;
    velomdsp::CartesianArray layout;
    velomdsp::CartesianVector barycenter;
    std::unique_ptr<DbapPanning3D> dbap;
    std::unique_ptr<VbapPanning> vbap;
    /// The rows of the two inner laws for the position being converted.
    velomdsp::Vector<float> dbapRow;
    velomdsp::Vector<float> vbapRow;
};

} // namespace Aurn
