/*
 * Encodes a source direction into first-order B-format gains for 3 or 4 outputs; distance and
 * loudspeaker layout play no part. Create answers any other output count with a NullPanning, and
 * convert writes nothing for such counts. The rows convert fills are mixed by the base class's
 * gain matrix.
 */
#include "pan/AurnAmbisonicPanning.h"

#include <cmath>

#include "math/VelomDspConstants.h"
#include "pan/AurnPanFactory.h"

namespace Aurn
{

AmbisonicPanning::AmbisonicPanning(unsigned numInputs, unsigned numOutputs) : AmplitudePanning(numInputs, numOutputs)
{
}

AmbisonicPanning::~AmbisonicPanning() = default;

Pan* AmbisonicPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numOutputs != 3 && numOutputs != 4)
        return new NullPanning(numInputs, numOutputs);
    return new AmbisonicPanning(numInputs, numOutputs);
}

velomdsp::String AmbisonicPanning::GetOutputDescription(int index) const
{
    static const char* const names[] = {"W", "X", "Y", "Z"};
    // Any negative index, or index 3 on a 3-output panner, gives dumpout.
    if (index < 0 || static_cast<unsigned>(index) >= numOutputs || index > 3)
        return "dumpout";
    return names[index];
}

void AmbisonicPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}

bool AmbisonicPanning::Is2DPanner() const
{
    return numOutputs != 4;
}

void AmbisonicPanning::convert(const velomdsp::CartesianVector& p, float* gains, unsigned)
{
    if (numOutputs != 3 && numOutputs != 4)
        return;
    using velomdsp::Constants;
    const float a = std::atan2(p.y, p.x);
    const float d = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    // Elevation from z over the length, clamped to [-1, 1] so rounding cannot push asin out of its
    // domain; the zero vector gets elevation 0.
    const float e = d > 0.0f ? std::asin(std::fmax(-1.0f, std::fmin(1.0f, p.z / d))) : 0.0f;
    const float ce = std::cos(e);
    if (numOutputs == 3)
    {
        // Example: on the horizon W = sqrt(1/3) and X^2 + Y^2 = 2/3, a total of 1; straight up W =
        // 1 and X = Y = 0. The fmax keeps rounding from taking the root of a negative.
        gains[0] = std::sqrt(std::fmax(0.0f, 1.0f - (2.0f / 3.0f) * ce * ce));
        gains[1] = Constants::sqrt2_over_sqrt3 * std::cos(a) * ce;
        gains[2] = Constants::sqrt2_over_sqrt3 * std::sin(a) * ce;
    }
    else
    {
        gains[0] = Constants::one_over_sqrt3;
        gains[1] = Constants::sqrt2 * std::cos(a) * ce;
        gains[2] = Constants::sqrt2 * std::sin(a) * ce;
        gains[3] = Constants::sqrt2 * std::sin(e);
    }
}

Pan* PanClasses::CreateAmbisonicPanning(unsigned numInputs, unsigned numOutputs)
{
    return AmbisonicPanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
