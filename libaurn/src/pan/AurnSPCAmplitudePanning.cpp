/*
 * Places each source on a horizontal ring of loudspeakers by a cardioid weight of its azimuth,
 * divided by a spacing weight per loudspeaker, then normalises the gains to unit energy.
 * SetLoudspeakerPositions fills the azimuths and spacing weights that every later convert reads,
 * and the constructor runs it once with a regular ring so gains are defined from the start.
 */
#include "pan/AurnSPCAmplitudePanning.h"

#include <cmath>

#include "pan/AurnPanFactory.h"
#include "utils/AurnSpeakers.h"

namespace Aurn
{

SPCAmplitudePanning::SPCAmplitudePanning(unsigned numInputs, unsigned numOutputs)
    : AmplitudePanning(numInputs, numOutputs), azimuths(numOutputs), spacing(numOutputs), ratios(numOutputs)
{
    velomdsp::CartesianArray ring;
    Speakers::GetRegularlySpaced(ring, numOutputs);
    SPCAmplitudePanning::SetLoudspeakerPositions(ring);
}

SPCAmplitudePanning::~SPCAmplitudePanning() = default;

Pan* SPCAmplitudePanning::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numInputs < 1)
        return new NullPanning(numInputs, numOutputs);
    return new SPCAmplitudePanning(numInputs, numOutputs);
}

void SPCAmplitudePanning::SetLoudspeakerPositions(const velomdsp::CartesianArray& layout)
{
    checkLayout(layout, "SetLoudspeakerPositions");
    for (unsigned i = 0; i < numOutputs; ++i)
        azimuths[i] = std::atan2(layout[i].y, layout[i].x);
    // On a regular ring the cosines cancel and E_i = n/2: four loudspeakers at 0, 90, 180 and 270
    // degrees each get 0.5 (2 + 1 + 0 + 1) = 2.
    for (unsigned i = 0; i < numOutputs; ++i)
    {
        double e = 0.0;
        for (unsigned j = 0; j < numOutputs; ++j)
            e += 1.0 + std::cos(double(azimuths[i]) - azimuths[j]);
        spacing[i] = static_cast<float>(0.5 * e);
    }
    updateAllSources();
}

bool SPCAmplitudePanning::Is2DPanner() const
{
    return true;
}

void SPCAmplitudePanning::convert(const velomdsp::CartesianVector& p, float* gains, unsigned)
{
    if (numOutputs == 0)
        return;
    // atan2(0, 0) is 0, so a source at the listener is treated as lying along the x axis.
    const double theta = std::atan2(double(p.y), double(p.x));
    double sum = 0.0;
    for (unsigned i = 0; i < numOutputs; ++i)
    {
        // E_i holds its own term 1, so it is never below 1.
        const double w = 0.5 * (1.0 + std::cos(azimuths[i] - theta));
        ratios[i] = w / spacing[i];
        sum += ratios[i] * ratios[i];
    }
    // The negated test also takes a NaN sum, as from a position that is not finite.
    if (!(sum > 0.0))
    {
        const float equal = static_cast<float>(1.0 / std::sqrt(double(numOutputs)));
        for (unsigned i = 0; i < numOutputs; ++i)
            gains[i] = equal;
        return;
    }
    // Example, four-ring and a source at azimuth 0: weights 1, 0.5, 0, 0.5 over E = 2 give ratios
    // 0.5, 0.25, 0, 0.25, a sum of squares of 0.375, and gains of about 0.816, 0.408, 0, 0.408.
    const double scale = 1.0 / std::sqrt(sum);
    for (unsigned i = 0; i < numOutputs; ++i)
        gains[i] = static_cast<float>(ratios[i] * scale);
}

Pan* PanClasses::CreateSPCAmplitudePanning(unsigned numInputs, unsigned numOutputs)
{
    return SPCAmplitudePanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
