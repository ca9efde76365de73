#pragma once

#include "geometry/VelomDspConvexHull2D.h"
#include "pan/AurnAmplitudePanning.h"

namespace Aurn
{

/// Distance-based amplitude panning: every loudspeaker gets a gain inversely proportional to its
/// distance from the source (6.02 dB per doubling of distance), the row normalised to constant
/// power, whatever the placement of the loudspeakers. The base holds the layout and the two
/// spreads of its own, chosen by the spread mode:
/// - omni: the squared distances blend towards the source's distance from the barycenter of the
///   layout (spread 100: every loudspeaker equally loud);
/// - directional: each axis of the distances is scaled down by its own factor (100 removes it).
/// They replace the rotated-copy spread of the amplitude-panning base, whose factor stays 0.
///
/// Only the first numOutputs points of a layout are used. Distances, their sum and the
/// normalisation are computed in double precision, so that any finite position gives finite
/// gains.
class DbapPanning : public AmplitudePanning
{
public:
    /// x, y and z factors, each 0..1.
    struct SpreadByDirection
    {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
    };

    /// Starts from the regular ring of numOutputs loudspeakers, the first at the front; the
    /// leaves apply it.
    DbapPanning(unsigned numInputs, unsigned numOutputs);
    ~DbapPanning() override;

    /// "omni", "xyz" or "directional"; other names select omni.
    void SetSpreadMode(const velomdsp::String& name) override;
    /// Stores the mode and recomputes every source.
    void SetSpreadMode(const SpreadingMode& mode) override;
    /// The one-source form for every source.
    void SetOmniSpreadFactor(float spread) override;
    /// Stores the spread, clamped to 0..100, as a fraction and recomputes every source. A value
    /// that is not finite is ignored; throws velomdsp::Exception for an index that is not a source.
    void SetOmniSpreadFactor(unsigned index, float spread) override;
    /// As the omni form, one factor per axis; a triple with a value that is not finite is ignored.
    void SetDirectionalSpreadFactor(unsigned index, float x, float y, float z) override;
    /// The one-source form for every source.
    void SetDirectionalSpreadFactor(float x, float y, float z) override;
    bool SupportsOmniSpread() const override;

    SpreadingMode GetSpreadingMode() const { return spreadMode; }
    /// The stored fraction (0..1).
    float GetOmniSpread(unsigned index) const { return omniSpreads[index]; }
    const SpreadByDirection& GetDirectionalSpread(unsigned index) const { return directionalSpreads[index]; }
    const velomdsp::CartesianArray& GetLayout() const { return layout; }
    const velomdsp::CartesianVector& GetBarycenter() const { return barycenter; }

protected:
    /// Copies the first numOutputs points and computes their barycenter. Throws
    /// velomdsp::Exception, changing nothing, for fewer points or a point that is not finite.
    void storeLayout(const velomdsp::CartesianArray& points);
    /// The inverse-distance row, normalised to a sum of squares of 1; horizontal distances in the
    /// omni mode when flat (the directional mode always uses the three axes).
    void inverseDistanceGains(const velomdsp::CartesianVector& p, float* gains, unsigned sourceIndex, bool flat);

    velomdsp::CartesianArray layout;
    velomdsp::CartesianVector barycenter;
    SpreadingMode spreadMode;
    velomdsp::Vector<float> omniSpreads;
    velomdsp::Vector<SpreadByDirection> directionalSpreads;

private:
    /// The work row of convert.
    velomdsp::Vector<double> squaredDistances;
};

/// DBAP in the horizontal plane, with an extra attenuation (c + 1) / (f + 1) for a source outside
/// the convex hull of the layout: c is the distance from the barycenter to the hull vertex nearest
/// the source, f the source's distance from the barycenter.
class DbapPanning2D : public DbapPanning
{
public:
    DbapPanning2D(unsigned numInputs, unsigned numOutputs);
    ~DbapPanning2D() override;

    /// At least one loudspeaker, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    /// Uses the first numOutputs points, rebuilds the hull and recomputes every source. Throws
    /// velomdsp::Exception, changing nothing, for fewer points or a point that is not finite.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    bool Is2DPanner() const override;
    void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) override;

    const velomdsp::CartesianArray& GetHullVertices() const { return hullVertices; }

private:
    velomdsp::ConvexHull2D hull;
    velomdsp::CartesianArray hullVertices;
};

/// DBAP with distances in space.
class DbapPanning3D : public DbapPanning
{
public:
    DbapPanning3D(unsigned numInputs, unsigned numOutputs);
    ~DbapPanning3D() override;

    /// At least one loudspeaker, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    /// Uses the first numOutputs points and recomputes every source. Throws velomdsp::Exception,
    /// changing nothing, for fewer points or a point that is not finite.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    bool Is2DPanner() const override;
    void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) override;
};

} // namespace Aurn
