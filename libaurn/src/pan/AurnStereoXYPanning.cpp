#include "pan/AurnStereoXYPanning.h"

#include <algorithm>
#include <cmath>

#include "pan/AurnPanFactory.h"

namespace Aurn
{

namespace
{
constexpr double Pi = 3.14159265358979323846;
/// Scales the front direction to 0.7071 on both outputs.
constexpr double XYScale = 0.41421;
} // namespace

StereoXYPanning::StereoXYPanning(unsigned numInputs, unsigned numOutputs) : AmplitudePanning(numInputs, numOutputs) {}

StereoXYPanning::~StereoXYPanning() = default;

Pan* StereoXYPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numOutputs != 2)
        return new NullPanning(numInputs, numOutputs);
    return new StereoXYPanning(numInputs, numOutputs);
}

void StereoXYPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray& layout)
{
    // The pair ignores the layout, but refuses one that could not serve its outputs, as every
    // panner does.
    checkLayout(layout, "SetLoudspeakerPositions");
}

bool StereoXYPanning::Is2DPanner() const
{
    return false;
}

double StereoXYPanning::Directivity(const velomdsp::CartesianVector& p)
{
    // |p| cos(asin(z / |p|)) is the distance in the horizontal plane.
    return std::min(std::hypot(double(p.x), double(p.y)), 1.0);
}

void StereoXYPanning::convert(const velomdsp::CartesianVector& p, float* gains, unsigned)
{
    if (numOutputs < 2)
        return;
    const double theta = std::atan2(double(p.y), double(p.x));
    const double d = Directivity(p);
    gains[0] = static_cast<float>((std::sin(theta - Pi / 4) * d + 1.0) * XYScale);
    gains[1] = static_cast<float>((std::sin(3 * Pi / 4 - theta) * d + 1.0) * XYScale);
}

Pan* PanClasses::CreateStereoXYPanning(unsigned numInputs, unsigned numOutputs)
{
    return StereoXYPanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
