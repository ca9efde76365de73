#pragma once

#include "pan/AurnAmplitudePanning.h"

namespace Aurn
{

/// The pairwise vector-base law on a horizontal ring: the loudspeakers sorted by azimuth, each
/// joined to the next (the last to the first, through the back), and a direction written as a
/// weighted sum of the two loudspeakers of the pair whose arc holds it. Shared by the 2-D panners
/// and by the 3-D panners on a flat layout.
class LoudspeakerPairs
{
public:
    struct Point2D
    {
        double x;
        double y;
        /// Navigation degrees in [-180, 180): 0 front, +90 right.
        double azimuth;
        /// The loudspeaker's place in the layout.
        unsigned index;
    };

    /// (x, y) of a sorted loudspeaker, then of the next one, each rounded to 6 decimals.
    struct Pair
    {
        double a;
        double b;
        double c;
        double d;
    };

    /// The first n points of the layout (z ignored), sorted by azimuth; equal azimuths keep their
    /// layout order.
    void SetLayout(const velomdsp::CartesianArray& layout, unsigned n);
    /// Adds the pair's two unnormalised gains for the direction of p (gains untouched without
    /// loudspeakers). Two exactly opposite loudspeakers share the source by cos t and sin t, t
    /// going from 0 to pi/2 across their arc.
    void AddGains(const velomdsp::CartesianVector& p, float* gains) const;
    /// The layout indices of the pair's first loudspeaker and of the next one.
    void GetActiveSpeakers(const velomdsp::CartesianVector& p, unsigned* indices) const;
    /// Whether the polygon of the sorted loudspeakers holds the listener (0, 0).
    bool SurroundsListener() const;
    unsigned Size() const { return static_cast<unsigned>(speakers.size()); }
    const velomdsp::Vector<Point2D>& GetSpeakers() const { return speakers; }

    /// 270 - atan2(y, x) in degrees, brought into [0, 360), minus 180.
    static double NavigationAzimuth(double x, double y);

private:
    unsigned findPair(double azimuth) const;

    velomdsp::Vector<Point2D> speakers;
    velomdsp::Vector<Pair> pairs;
};

/// Vector-base panning on a horizontal ring (VBAP and VBIP, 2-D). Starts from the default layout
/// of its loudspeaker count.
class VectorBased2DPanning : public AmplitudePanning
{
public:
    using Point2D = LoudspeakerPairs::Point2D;

    /// The leaves compute the sources' rows once their normalisation exists.
    VectorBased2DPanning(unsigned numInputs, unsigned numOutputs);
    ~VectorBased2DPanning() override;

    /// Uses x and y of the first numOutputs points. Throws velomdsp::Exception, changing
    /// nothing, for fewer points or a point that is not finite. With three loudspeakers or more
    /// the ring must surround the listener: otherwise throws "reference position must be inside the
    /// speakers setup!" with the new layout in force all the same.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    bool Is2DPanner() const override;
    void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) override;
    /// The leaf's normalisation of the numOutputs gains.
    virtual void normalizeGains(float* gains) = 0;

    /// The layout indices of the two loudspeakers that convert uses for the position.
    void GetActiveSpeakers(const velomdsp::CartesianVector& position, unsigned* indices) const;

private:

    LoudspeakerPairs pairs;
};

/// Amplitude law: the squared gains sum to 1.
class Vbap2DPanning : public VectorBased2DPanning
{
public:
    Vbap2DPanning(unsigned numInputs, unsigned numOutputs);
    /// At least 2 loudspeakers, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);
    void normalizeGains(float* gains) override;
};

/// Intensity law: the solved gains are intensities; their square roots sum in square to 1.
class Vbip2DPanning : public VectorBased2DPanning
{
public:
    Vbip2DPanning(unsigned numInputs, unsigned numOutputs);
    /// At least 2 loudspeakers, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);
    void normalizeGains(float* gains) override;
};

} // namespace Aurn
