#pragma once

#include <cstdint>
#include <vector>

#include "files/VelomDspFile.h"
#include "geometry/VelomDspCartesianVector.h"
#include "geometry/VelomDspKdTree.h"
#include "hrtf/AurnHrtfHeaderInfos.h"
#include "math/VelomDspVector.h"

namespace Aurn
{

/// One asymmetric transaural measurement: the filters for one pair of loudspeaker positions.
struct TransauralPoint
{
    velomdsp::CartesianVector leftLoudspeaker;
    velomdsp::CartesianVector rightLoudspeaker;
    /// numChannels * numCoefficients values, channel after channel.
    velomdsp::Vector<float> filters;
    /// The two values of the point's "XITD" matrix.
    float timeDifferences[2] = {0.0f, 0.0f};
    std::uint32_t numCoefficients = 0;
    std::uint32_t numChannels = 0;
    std::uint32_t index = 0;
    bool hasConditionValues = false;
    /// The one row of the point's "COND" matrix.
    velomdsp::Vector<float> conditionValues;
};

/// A set of transaural filters with one point per pair of loudspeaker positions, searchable by
/// pair. Filled by a subclass's load, read-only afterwards.
class TransauralData
{
public:
    TransauralData();
    TransauralData(const TransauralData&) = delete;
    TransauralData& operator=(const TransauralData&) = delete;
    virtual ~TransauralData();

    virtual void LoadFromFile(const velomdsp::File& file) = 0;

    const HrtfHeaderInfos& GetHrtfHeaderInfos() const { return header; }
    const std::vector<TransauralPoint>& GetPoints() const { return points; }

    /// The point whose pair is nearest to (left, right) in six dimensions; a set without points
    /// answers GetEmptyPoint().
    const TransauralPoint& GetNearestTransauralPoint(const velomdsp::CartesianVector& left,
                                                     const velomdsp::CartesianVector& right) const;

    /// Zero positions, empty lists, counts 0, index 4294967295.
    static const TransauralPoint& GetEmptyPoint();

protected:
    std::vector<TransauralPoint> points;
    HrtfHeaderInfos header;
    velomdsp::KdTree2 tree;
};

} // namespace Aurn
