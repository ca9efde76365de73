/*
 * Pans sources onto 3 (L R S) or 4 (L C R S) loudspeakers. convert passes a position's azimuth,
 * elevation and distance with the four corners to RecursivePanning::panc, which gives a left-right
 * value x and a front-back value y, each clamped to [-1, 1]. From these it builds intensities and
 * turns them into amplitudes by square root. Only the two front corners follow the layout, and
 * each layout change recomputes every source through convert.
 */
#include "pan/AurnSurroundPanning.h"

#include <algorithm>
#include <cmath>

#include "pan/AurnPanFactory.h"
#include "pan/AurnRecursivePanning.h"

namespace Aurn
{

namespace
{
// Degrees per radian.
constexpr double Degrees = 180.0 / 3.14159265358979323846;

double clamp01(double v)
{
    return std::min(std::max(v, 0.0), 1.0);
}

double clampUnit(double v)
{
    return std::min(std::max(v, -1.0), 1.0);
}
} // namespace

SurroundPanning::SurroundPanning(unsigned numInputs, unsigned numOutputs)
    : AmplitudePanning(numInputs, numOutputs), corners{-30.0f, 30.0f, 180.0f, 180.0f}
{
    // Every source starts straight ahead at (0, 1, 0).
    for (unsigned i = 0; i < numInputs; ++i)
        SetSourcePosition(i, velomdsp::CartesianVector(0.0f, 1.0f, 0.0f), false, false);
}

SurroundPanning::~SurroundPanning() = default;

Pan* SurroundPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numOutputs == 3 || numOutputs == 4)
        return new SurroundPanning(numInputs, numOutputs);
    return new NullPanning(numInputs, numOutputs);
}

void SurroundPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray& layout)
{
    checkLayout(layout, "SetLoudspeakerPositions");
    // With 4 outputs L and R are layout points 0 and 2 (C is 1); with 3 they are points 0 and 1.
    if (numOutputs == 4)
    {
        corners[0] = static_cast<float>(RecursivePanning::NavigationAzimuth(layout[0]));
        corners[1] = static_cast<float>(RecursivePanning::NavigationAzimuth(layout[2]));
    }
    else if (numOutputs == 3)
    {
        corners[0] = static_cast<float>(RecursivePanning::NavigationAzimuth(layout[0]));
        corners[1] = static_cast<float>(RecursivePanning::NavigationAzimuth(layout[1]));
    }
    // convert reads the corners, so every source must be recomputed after they change.
    updateAllSources();
}

bool SurroundPanning::Is2DPanner() const
{
    return false;
}

velomdsp::String SurroundPanning::GetOutputDescription(int index) const
{
    static const char* const Four[] = {"L", "C", "R", "S"};
    static const char* const Three[] = {"L", "R", "S"};
    // Checked before indexing the name tables.
    if (index < 0 || static_cast<unsigned>(index) >= numOutputs)
        return "";
    if (numOutputs == 4)
        return Four[index];
    if (numOutputs == 3)
        return Three[index];
    return "";
}

void SurroundPanning::convert(const velomdsp::CartesianVector& p, float* gains, unsigned)
{
    const double px = p.x, py = p.y, pz = p.z;
    const double distance = std::sqrt(px * px + py * py + pz * pz);
    // Elevation in degrees from the asin of z over distance, clamped against rounding past ±1; a
    // source at the origin gets elevation 0.
    const double elevation = distance > 0.0 ? std::asin(clampUnit(pz / distance)) * Degrees : 0.0;
    double lr = 0.0, fb = 0.0;
    RecursivePanning::panc(RecursivePanning::NavigationAzimuth(p), elevation, distance, corners, lr, fb);
    const double x = clampUnit(lr);
    const double y = clampUnit(fb);
    // F is the front share: y = 1 gives 1 and y = -1 gives 0.
    const double F = (1.0 + y) / 2.0;
    double in[4] = {};
    if (numOutputs == 4)
    {
        // The front share goes to L when x < 0 and to R when x > 0, the rest to C; at most one of
        // u and v is nonzero. Example x = 0.5, y = 1: F = 1, v = 0.5, C = 0.5, S = 0, giving
        // amplitudes 0, 0.71, 0.71, 0.
        const double u = clamp01(-x * F);
        const double v = clamp01(x * F);
        in[0] = u;
        in[2] = v;
        in[1] = F - v - u;
        in[3] = clamp01((1.0 - y) / 2.0);
    }
    else if (numOutputs == 3)
    {
        // Three outputs: L and R split the front share linearly by x. The two S terms add up to (1
        // - y) / 2; for x = 0, y = 0 this gives intensities 0.25, 0.25, 0.5 and amplitudes 0.5,
        // 0.5, 0.71.
        in[0] = (1.0 - x) / 2.0 * F;
        in[1] = (1.0 + x) / 2.0 * F;
        in[2] = clamp01((1.0 + x) / 2.0 * (1.0 - y) / 2.0 + (1.0 - x) / 2.0 * (1.0 - y) / 2.0);
    }
    else
        return;
    for (unsigned j = 0; j < numOutputs; ++j)
        gains[j] = static_cast<float>(std::sqrt(std::max(in[j], 0.0)));
}

Pan* PanClasses::CreateSurroundPanning(unsigned numInputs, unsigned numOutputs)
{
    return SurroundPanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
