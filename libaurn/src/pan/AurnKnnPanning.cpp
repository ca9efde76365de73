/*
 * Inverse-distance amplitude panning over the k nearest loudspeakers of each source.
 * SetLoudspeakerPositions keeps a copy of the layout, a k-d tree over it and a flag for a
 * horizontal layout, then has every source recomputed. convert later asks the tree for a source's
 * neighbours and fills the source's gain row from their distances.
 */
#include "pan/AurnKnnPanning.h"

#include <algorithm>
#include <cmath>

#include "math/VelomDspArray.h"
#include "pan/AurnPanFactory.h"
#include "utils/AurnSpeakers.h"

namespace Aurn
{

namespace
{
constexpr double FlatToleranceDegrees = 0.1;
constexpr double Pi = 3.14159265358979323846;

// Points at the origin have no elevation and are skipped, and an empty layout counts as flat.
bool isFlat(const velomdsp::CartesianArray& layout)
{
    for (const velomdsp::CartesianVector& l : layout)
    {
        const double r = std::sqrt(double(l.x) * l.x + double(l.y) * l.y + double(l.z) * l.z);
        if (r == 0.0)
            continue;
        const double elevation = std::asin(std::clamp(l.z / r, -1.0, 1.0)) * (180.0 / Pi);
        if (std::fabs(elevation) > FlatToleranceDegrees)
            return false;
    }
    return true;
}
} // namespace

KnnPanning::KnnPanning(unsigned numInputs, unsigned numOutputs)
    : AmplitudePanning(numInputs, numOutputs), neighbourCounts(numInputs), flat(true)
{
    std::fill(neighbourCounts.begin(), neighbourCounts.end(), 1u);
    velomdsp::CartesianArray ring;
    Speakers::GetRegularlySpaced(ring, numOutputs);
    // A qualified call, so this class's version builds the first layout while the object is still
    // being constructed.
    KnnPanning::SetLoudspeakerPositions(ring);
}

KnnPanning::~KnnPanning() = default;

Pan* KnnPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    return CreateWithAtLeast<KnnPanning>(2, numInputs, numOutputs);
}

void KnnPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray& points)
{
    checkLayout(points, "SetLoudspeakerPositions");
    velomdsp::CartesianArray first(numOutputs);
    // checkLayout has already ensured at least numOutputs points; any points beyond them are
    // ignored.
    std::copy(points.begin(), points.begin() + numOutputs, first.begin());
    // The tree and layout are built in locals and moved in only at the end, so an exception while
    // building leaves the previous layout and tree in place.
    std::unique_ptr<velomdsp::KdTree<3u>> newTree;
    if (numOutputs > 0)
    {
        newTree = std::make_unique<velomdsp::KdTree<3u>>();
        newTree->SetPositions(first.data(), numOutputs);
    }
    layout = std::move(first);
    tree = std::move(newTree);
    flat = isFlat(layout);
    updateAllSources();
}

bool KnnPanning::Is2DPanner() const
{
    return flat;
}

void KnnPanning::convert(const velomdsp::CartesianVector& p, float* gains, unsigned source)
{
    if (numOutputs == 0)
        return;
    velomdsp::Array::Fill(gains, 0.0f, numOutputs);
    if (!tree)
        return;
    const unsigned k = neighbourCounts[source];
    // When k covers every loudspeaker, the tree search is skipped and all indices are used.
    if (k >= numOutputs)
    {
        velomdsp::ResizeVector(neighbours, numOutputs);
        for (unsigned j = 0; j < numOutputs; ++j)
            neighbours[j] = j;
    }
    else
        tree->GetKNearestNeighbors(p, k, neighbours, distances);
    // Inverse distances, normalised to a sum of squares of 1; formed twice in double so that far
    // sources lose nothing to single precision.
    auto inverseDistance = [&](unsigned j) {
        const double dx = double(p.x) - layout[j].x;
        const double dy = double(p.y) - layout[j].y;
        const double dz = double(p.z) - layout[j].z;
        const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
        // A source within 1e-10 m of a loudspeaker gets a finite but very large weight, so that
        // loudspeaker dominates after normalising.
        return dist > 1e-10 ? 1.0 / dist : 1e10;
    };
    // Example with two neighbours at 1 m and 2 m: g = 1 and 0.5, sum of squares 1.25, norm 1.118,
    // gains 0.894 and 0.447.
    double sum = 0.0;
    for (unsigned j : neighbours)
        if (j < numOutputs)
        {
            const double g = inverseDistance(j);
            sum += g * g;
        }
    const double n = std::sqrt(sum);
    const double scale = n > 1e-20 ? 1.0 / n : 1e20;
    for (unsigned j : neighbours)
        if (j < numOutputs)
            gains[j] = static_cast<float>(inverseDistance(j) * scale);
}

Pan* PanClasses::CreateKnnPanning(unsigned numInputs, unsigned numOutputs)
{
    return KnnPanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
