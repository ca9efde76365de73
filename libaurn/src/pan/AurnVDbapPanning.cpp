/*
 * Blends two inner gain laws, a 3-D DBAP and a VBAP, by the source's distance from the barycenter
 * of the layout. convert turns that distance into a VBAP weight, runs only the laws whose share is
 * nonzero into scratch rows, and writes their weighted sum. SetLoudspeakerPositions passes the
 * first numOutputs points to both inner laws before storing the layout, barycenter and radius that
 * the weight uses, then recomputes every source.
 */
#include "pan/AurnVDbapPanning.h"

#include <algorithm>
#include <cmath>

#include "math/VelomDspArray.h"
#include "pan/AurnPanFactory.h"

namespace Aurn
{

namespace
{
constexpr float InnerZone = 0.7f; // x R: DBAP alone below
constexpr float OuterZone = 1.3f; // x R: VBAP alone above
} // namespace

VDbapPanning::VDbapPanning(unsigned numInputs, unsigned numOutputs)
    : AmplitudePanning(numInputs, numOutputs), radius(0.0f), layout(numOutputs),
      dbap(std::make_unique<DbapPanning3D>(numInputs, numOutputs)),
      vbap(std::make_unique<VbapPanning>(numInputs, numOutputs)), dbapRow(numOutputs), vbapRow(numOutputs)
{
    // An all-zero layout makes the radius 0, so the DBAP row is used alone until a real layout
    // arrives; the qualified call binds to this class's version.
    const velomdsp::CartesianArray origin(numOutputs);
    VDbapPanning::SetLoudspeakerPositions(origin);
}

VDbapPanning::~VDbapPanning() = default;

Pan* VDbapPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    return CreateWithAtLeast<VDbapPanning>(3, numInputs, numOutputs);
}

void VDbapPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray& points)
{
    checkLayout(points, "SetLoudspeakerPositions");
    velomdsp::CartesianArray first(numOutputs);
    // checkLayout has already made sure there are at least numOutputs points.
    std::copy(points.begin(), points.begin() + numOutputs, first.begin());
    // Both inner laws accept any finite layout of numOutputs points; they take it before this
    // panner does, so that a failure would leave everything as it was.
    dbap->SetLoudspeakerPositions(first);
    vbap->SetLoudspeakerPositions(first);
    layout = std::move(first);
    barycenter = layout.GetBarycenter();
    radius = layout.GetRadiusOfTheLargestSphereEncompassing(barycenter);
    updateAllSources();
}

bool VDbapPanning::Is2DPanner() const
{
    return false;
}

float VDbapPanning::GetVbapWeight(float b) const
{
    // The negated test also sends a NaN radius to DBAP alone. Example R = 2: weight 0 below 1.4, 1
    // above 2.6, and b = 2 gives (2 - 1.4) / 1.2 = 0.5.
    if (!(radius > 0.0f) || b < InnerZone * radius)
        return 0.0f;
    if (b > OuterZone * radius)
        return 1.0f;
    return (b - InnerZone * radius) / ((OuterZone - InnerZone) * radius);
}

void VDbapPanning::convert(const velomdsp::CartesianVector& p, float* gains, unsigned source)
{
    if (numOutputs == 0)
        return;
    const double dx = double(p.x) - barycenter.x;
    const double dy = double(p.y) - barycenter.y;
    const double dz = double(p.z) - barycenter.z;
    const float b = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
    const float w = GetVbapWeight(b);
    // A law whose share is zero is skipped; each row is zeroed first so it keeps no values from an
    // earlier position.
    if (w < 1.0f)
    {
        velomdsp::Array::Fill(dbapRow.data(), 0.0f, numOutputs);
        dbap->convert(p, dbapRow.data(), source);
    }
    if (w > 0.0f)
    {
        velomdsp::Array::Fill(vbapRow.data(), 0.0f, numOutputs);
        vbap->convert(p, vbapRow.data(), source);
    }
    for (unsigned i = 0; i < numOutputs; ++i)
    {
        float g = 0.0f;
        // These tests match the ones above, so a row not recomputed in this call is never read.
        if (w > 0.0f)
            g += vbapRow[i] * w;
        if (w < 1.0f)
            g += dbapRow[i] * (1.0f - w);
        gains[i] = g;
    }
}

Pan* PanClasses::CreateVDbapPanning(unsigned numInputs, unsigned numOutputs)
{
    return VDbapPanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
