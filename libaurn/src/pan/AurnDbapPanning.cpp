/*
 * Computes distance-based amplitude panning gains for a 2-D and a 3-D panner that share one base.
 * The base keeps the loudspeaker layout, its barycenter and the per-source spreads. Any setter
 * that changes these recomputes every source through updateAllSources, which reaches the leaf's
 * convert. Each convert calls inverseDistanceGains to fill the row, using a work vector of squared
 * distances sized to the outputs. The 2-D leaf then scales the row down for a source outside the
 * convex hull, which SetLoudspeakerPositions rebuilds after storeLayout.
 */
#include "pan/AurnDbapPanning.h"

#include <algorithm>
#include <cmath>

#include "math/VelomDspArray.h"
#include "pan/AurnPanFactory.h"
#include "utils/AurnSpeakers.h"

namespace Aurn
{

namespace
{
/// Keeps a source exactly on a loudspeaker finite: that loudspeaker takes nearly all the power.
constexpr double DistanceFloor = 1e-10;

// Maps a user spread in 0..100 onto 0..1: 40 gives 0.4, 150 gives 1, and -5 gives 0. Callers
// reject values that are not finite before calling this.
float spreadFraction(float v)
{
    return std::clamp(v, 0.0f, 100.0f) / 100.0f;
}

double distance(const velomdsp::CartesianVector& a, const velomdsp::CartesianVector& b)
{
    // The differences are formed in double, so large float coordinates keep their precision when
    // squared.
    const double dx = double(a.x) - b.x;
    const double dy = double(a.y) - b.y;
    const double dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
} // namespace

// The base ---------------------------------------------------------------------------------------

DbapPanning::DbapPanning(unsigned numInputs, unsigned numOutputs)
    : AmplitudePanning(numInputs, numOutputs), spreadMode(Omni), omniSpreads(numInputs),
      directionalSpreads(numInputs), squaredDistances(numOutputs)
{
    // Only the points are set here; the barycenter is computed when a leaf constructor passes this
    // ring back through storeLayout.
    Speakers::GetRegularlySpaced(layout, numOutputs);
}

DbapPanning::~DbapPanning() = default;

void DbapPanning::SetSpreadMode(const velomdsp::String& name)
{
    SetSpreadMode(GetSpreadMode(name));
}

void DbapPanning::SetSpreadMode(const SpreadingMode& mode)
{
    // Any mode other than Directional selects Omni. Every row is recomputed because the mode
    // changes the distance formula.
    spreadMode = mode == Directional ? Directional : Omni;
    updateAllSources();
}

void DbapPanning::SetOmniSpreadFactor(float spread)
{
    // Each per-source call recomputes every source, so this costs numInputs full updates.
    for (unsigned i = 0; i < numInputs; ++i)
        SetOmniSpreadFactor(i, spread);
}

void DbapPanning::SetOmniSpreadFactor(unsigned index, float spread)
{
    // The index is checked before the finiteness test, so a bad index throws even when the spread
    // is NaN.
    checkSourceIndex(index, "SetOmniSpreadFactor");
    if (!std::isfinite(spread))
        return;
    omniSpreads[index] = spreadFraction(spread);
    updateAllSources();
}

void DbapPanning::SetDirectionalSpreadFactor(unsigned index, float x, float y, float z)
{
    checkSourceIndex(index, "SetDirectionalSpreadFactor");
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return;
    directionalSpreads[index] = SpreadByDirection{spreadFraction(x), spreadFraction(y), spreadFraction(z)};
    updateAllSources();
}

void DbapPanning::SetDirectionalSpreadFactor(float x, float y, float z)
{
    for (unsigned i = 0; i < numInputs; ++i)
        SetDirectionalSpreadFactor(i, x, y, z);
}

bool DbapPanning::SupportsOmniSpread() const
{
    return true;
}

void DbapPanning::storeLayout(const velomdsp::CartesianArray& points)
{
    checkLayout(points, "SetLoudspeakerPositions");
    // The new layout is built in a temporary and moved in only after checkLayout has passed, so a
    // throw leaves the layout unchanged. Points past numOutputs are dropped.
    velomdsp::CartesianArray first(numOutputs);
    std::copy(points.begin(), points.begin() + numOutputs, first.begin());
    layout = std::move(first);
    barycenter = layout.GetBarycenter();
}

void DbapPanning::inverseDistanceGains(const velomdsp::CartesianVector& p, float* gains, unsigned source,
                                       bool flat)
{
    const double px = p.x, py = p.y, pz = p.z;
    double* d2 = squaredDistances.data();
    if (spreadMode == Directional)
    {
        const SpreadByDirection& s = directionalSpreads[source];
        // Each k is the share of that axis that is kept. A spread of 0.25 on x keeps 0.75 of dx,
        // which is 0.5625 once squared; a spread of 1 removes the axis. This mode ignores flat.
        const double kx = 1.0 - s.x, ky = 1.0 - s.y, kz = 1.0 - s.z;
        for (unsigned i = 0; i < numOutputs; ++i)
        {
            const double dx = kx * (px - layout[i].x);
            const double dy = ky * (py - layout[i].y);
            const double dz = kz * (pz - layout[i].z);
            // The floor keeps d2 above zero, so 1/d2 stays finite when the source sits on a
            // loudspeaker.
            d2[i] = dx * dx + dy * dy + dz * dz + DistanceFloor;
        }
    }
    else
    {
        // Blends a, the source's squared distance to the barycenter, with its squared distance to
        // loudspeaker i, using weight e. With e = 1 every d2 equals a, so all N gains come out as
        // 1/sqrt(N).
        const double e = omniSpreads[source];
        const double bx = px - barycenter.x, by = py - barycenter.y;
        const double bz = flat ? 0.0 : pz - barycenter.z;
        const double a = bx * bx + by * by + bz * bz;
        for (unsigned i = 0; i < numOutputs; ++i)
        {
            const double dx = px - layout[i].x;
            const double dy = py - layout[i].y;
            const double dz = flat ? 0.0 : pz - layout[i].z;
            d2[i] = e * a + (1.0 - e) * (dx * dx + dy * dy + dz * dz) + DistanceFloor;
        }
    }
    // Each gain squared equals 1/(d2_i * sum), so the squares add to 1. For example, with d2 of 1
    // and 4 the sum is 1.25 and the gains are 0.894 and 0.447; their squares are 0.8 and 0.2.
    double sum = 0.0;
    for (unsigned i = 0; i < numOutputs; ++i)
        sum += 1.0 / d2[i];
    // g_i = (1 / sqrt(d2_i)) / sqrt(sum), formed as one square root of a product that is at least 1.
    for (unsigned i = 0; i < numOutputs; ++i)
        gains[i] = static_cast<float>(1.0 / std::sqrt(d2[i] * sum));
}

// 2-D --------------------------------------------------------------------------------------------

DbapPanning2D::DbapPanning2D(unsigned numInputs, unsigned numOutputs) : DbapPanning(numInputs, numOutputs)
{
    const velomdsp::CartesianArray ring = layout;
    // Passes the base's regular ring through the full setter, so the barycenter, the hull and
    // every row get computed.
    DbapPanning2D::SetLoudspeakerPositions(ring);
}

DbapPanning2D::~DbapPanning2D() = default;

Pan* DbapPanning2D::Create(unsigned numInputs, unsigned numOutputs)
{
    return CreateWithAtLeast<DbapPanning2D>(1, numInputs, numOutputs);
}

void DbapPanning2D::SetLoudspeakerPositions(const velomdsp::CartesianArray& points)
{
    storeLayout(points);
    // The hull is built from the stored layout, so this must follow storeLayout. Its vertices are
    // kept for the nearest-vertex lookup in convert.
    hull.SetPoints(layout);
    hull.GetHullVertex(hullVertices);
    updateAllSources();
}

bool DbapPanning2D::Is2DPanner() const
{
    return true;
}

void DbapPanning2D::convert(const velomdsp::CartesianVector& p, float* gains, unsigned source)
{
    // With no outputs the row is empty and nothing is written.
    if (numOutputs == 0)
        return;
    inverseDistanceGains(p, gains, source, true);
    // Inside the hull, or with no hull vertices, the normalised row is left as it is.
    if (hullVertices.empty() || hull.Contains(p))
        return;
    const velomdsp::CartesianVector& vertex = hullVertices[hullVertices.GetClosestPointIndex(p)];
    const double c = distance(barycenter, vertex);
    const double f = distance(barycenter, p);
    // For example, with the nearest vertex 2 m from the barycenter and the source 5 m away, (2 +
    // 1) / (5 + 1) = 0.5, about -6 dB. The +1 keeps the ratio finite when the source sits at the
    // barycenter.
    const double attenuation = (c + 1.0) / (f + 1.0);
    for (unsigned i = 0; i < numOutputs; ++i)
        gains[i] = static_cast<float>(gains[i] * attenuation);
}

// 3-D --------------------------------------------------------------------------------------------

DbapPanning3D::DbapPanning3D(unsigned numInputs, unsigned numOutputs) : DbapPanning(numInputs, numOutputs)
{
    const velomdsp::CartesianArray ring = layout;
    DbapPanning3D::SetLoudspeakerPositions(ring);
}

DbapPanning3D::~DbapPanning3D() = default;

Pan* DbapPanning3D::Create(unsigned numInputs, unsigned numOutputs)
{
    return CreateWithAtLeast<DbapPanning3D>(1, numInputs, numOutputs);
}

void DbapPanning3D::SetLoudspeakerPositions(const velomdsp::CartesianArray& points)
{
    storeLayout(points);
    // The 3-D panner keeps no hull, so only the layout and the rows need refreshing.
    updateAllSources();
}

bool DbapPanning3D::Is2DPanner() const
{
    return false;
}

void DbapPanning3D::convert(const velomdsp::CartesianVector& p, float* gains, unsigned source)
{
    if (numOutputs == 0)
        return;
    // With flat set to false, omni distances include the z axis.
    inverseDistanceGains(p, gains, source, false);
}

Pan* PanClasses::CreateDbapPanning2D(unsigned numInputs, unsigned numOutputs)
{
    return DbapPanning2D::Create(numInputs, numOutputs);
}

Pan* PanClasses::CreateDbapPanning3D(unsigned numInputs, unsigned numOutputs)
{
    return DbapPanning3D::Create(numInputs, numOutputs);
}

} // namespace Aurn
