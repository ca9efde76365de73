/*
 * Answers nearest-pair lookups over a transaural set that a subclass's load fills. The kd tree
 * gives an index into points, and any lookup that cannot give a valid point returns one shared
 * static empty point.
 */
#include "hrtf/AurnTransauralData.h"

#include <limits>

namespace Aurn
{

TransauralData::TransauralData() = default;

TransauralData::~TransauralData() = default;

const TransauralPoint& TransauralData::GetEmptyPoint()
{
    // Built once, on first use; its maximal index tells it apart from any real point.
    static const TransauralPoint empty = [] {
        TransauralPoint p;
        p.index = std::numeric_limits<std::uint32_t>::max();
        return p;
    }();
    return empty;
}

const TransauralPoint& TransauralData::GetNearestTransauralPoint(const velomdsp::CartesianVector& left,
                                                                 const velomdsp::CartesianVector& right) const
{
    if (points.empty() || tree.GetNumPairs() == 0)
        return GetEmptyPoint();
    const int found = tree.GetNearestPointIndex(left, right);
    if (found < 0 || static_cast<std::size_t>(found) >= points.size())
        return GetEmptyPoint();
    return points[static_cast<std::size_t>(found)];
}

} // namespace Aurn
