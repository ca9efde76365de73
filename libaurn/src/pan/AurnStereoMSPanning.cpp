/*
 * Gives each source a mid gain, a front-facing cardioid, and a side gain, a figure of eight along
 * the x axis, both scaled by the horizontal directivity of the position.
 */
#include "pan/AurnStereoMSPanning.h"

#include <cmath>

#include "pan/AurnPanFactory.h"
#include "pan/AurnStereoXYPanning.h"

namespace Aurn
{

StereoMSPanning::StereoMSPanning(unsigned numInputs, unsigned numOutputs) : AmplitudePanning(numInputs, numOutputs) {}

StereoMSPanning::~StereoMSPanning() = default;

Pan* StereoMSPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numOutputs != 2)
        return new NullPanning(numInputs, numOutputs);
    return new StereoMSPanning(numInputs, numOutputs);
}

void StereoMSPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray& layout)
{
    // The pair ignores the layout, but refuses one that could not serve its outputs, as every
    // panner does.
    checkLayout(layout, "SetLoudspeakerPositions");
}

bool StereoMSPanning::Is2DPanner() const
{
    return false;
}

velomdsp::String StereoMSPanning::GetOutputDescription(int index) const
{
    if (index == 0)
        return "mid";
    if (index == 1)
        return "side";
    // Any other index, negative ones included, gets the empty text.
    return "";
}

void StereoMSPanning::convert(const velomdsp::CartesianVector& p, float* gains, unsigned)
{
    if (numOutputs < 2)
        return;
    const double theta = std::atan2(double(p.y), double(p.x));
    const double d = StereoXYPanning::Directivity(p);
    // Examples with D = 1: (0, 1, 0) gives mid 1 and side 0, (-1, 0, 0) gives mid 0.5 and side
    // 0.5, and (1, 0, 0) gives mid 0.5 and side -0.5. D = 0 gives mid 0.5 and side 0.
    gains[0] = static_cast<float>((std::sin(theta) * d + 1.0) * 0.5);
    gains[1] = static_cast<float>(-0.5 * d * std::cos(theta));
}

Pan* PanClasses::CreateStereoMSPanning(unsigned numInputs, unsigned numOutputs)
{
    return StereoMSPanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
