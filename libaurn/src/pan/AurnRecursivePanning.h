#pragma once

#include "pan/AurnAmplitudePanning.h"

namespace Aurn
{

/// Recursive panning for the fixed layouts of 4, 5, 6, 7, 8 and 12 loudspeakers: the source
/// direction is mapped onto a square of left-right and front-back coordinates anchored at four
/// corner azimuths taken from the layout, and that position is split recursively into
/// intensities (summing to 1) whose square roots are the gains. Height and nearness pull the
/// square towards its centre, where every corner is equally loud.
class RecursivePanning : public AmplitudePanning
{
public:
    /// Corners at -45, 45, 135 and -135 degrees; every source straight ahead.
    RecursivePanning(unsigned numInputs, unsigned numOutputs);
    ~RecursivePanning() override;

    /// 4 to 8 or 12 loudspeakers, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    /// The corners become the azimuths of four fixed loudspeakers of the layout, then every source
    /// is recomputed. The laws assume the loudspeakers numbered clockwise from the front. Throws
    /// velomdsp::Exception, changing nothing, for fewer points than loudspeakers or a point that
    /// is not finite.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    bool Is2DPanner() const override;
    void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) override;

    /// Navigation degrees: front-left, front-right, back-right, back-left.
    const float* GetCorners() const { return corners; }

    /// The corner mapping: lr from -1 (left) to +1 (right), fb from -1 (back) to +1 (front), for a
    /// navigation azimuth and an elevation in degrees and a distance in metres. Corner 1 maps to
    /// (-1, +1), corner 2 to (+1, +1), corner 3 to (+1, -1), corner 4 to (-1, -1).
    static void panc(double azimuth, double elevation, double distance, const float* corners, double& lr,
                     double& fb);
    /// The 12 intensities of the 12-loudspeaker layout for a square position.
    static void panr12(double x, double y, double* out);
    /// Navigation azimuth (0 front, +90 right, [-180, 180)) of a point, in degrees.
    static double NavigationAzimuth(const velomdsp::CartesianVector& p);

private:
    float corners[4];
};

} // namespace Aurn
