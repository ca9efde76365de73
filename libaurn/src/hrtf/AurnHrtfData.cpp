/*
 * Holds one filter set per measured direction and finds the set nearest to a direction through a
 * k-d tree built over the points' positions. Points are filled from grid records, each a delay
 * followed by one ear's coefficients; a point's second channel and its delay difference come from
 * the record of its mirrored point on the same ring. setGridHeader must run before
 * fillFromGridRecords, which sizes the points and coefficients from the header. buildKdTree must
 * follow the fill so that lookups see the new points. The default constructor loads the built-in
 * grid set at 44100 Hz and builds the tree.
 */
#include "hrtf/AurnHrtf.h"

#include <limits>

#include "hrtf/AurnHrtfInfo.h"
#include "hrtf/AurnKemar.h"

namespace Aurn
{

HrtfData::HrtfData() = default;

HrtfData::~HrtfData() = default;

const HrtfPoint& HrtfData::GetEmptyPoint()
{
    // An index equal to the largest uint32_t marks "no point found", so this point can be told
    // apart from a real one by its index. It is built once, on the first call.
    static const HrtfPoint empty = [] {
        HrtfPoint p;
        p.index = std::numeric_limits<std::uint32_t>::max();
        return p;
    }();
    return empty;
}

const HrtfPoint& HrtfData::GetNearestHrtfPoint(const velomdsp::CartesianVector& direction) const
{
    // An empty set, or a tree with no positions yet, gives the empty point instead of searching.
    if (points.empty() || tree.GetNumPoints() == 0)
        return GetEmptyPoint();
    const int found = tree.GetNearestPointIndex(velomdsp::KdTree<3u>::Point(direction));
    // A negative tree result, or one with no matching stored point, also gives the empty point.
    if (found < 0 || static_cast<std::size_t>(found) >= points.size())
        return GetEmptyPoint();
    return points[static_cast<std::size_t>(found)];
}

void HrtfData::buildKdTree()
{
    if (points.empty())
        return;
    velomdsp::CartesianArray positions(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        positions[i] = points[i].position;
    tree.SetPositions(positions.Data(), static_cast<unsigned>(positions.Size()));
}

void HrtfData::setGridHeader(const HrtfInfo& grid, std::uint32_t samplingRate)
{
    header.architecture = Hrtfs::Binaural;
    header.filterType = Hrtfs::BiquadCells;
    header.numChannels = 2;
    header.samplingRate = samplingRate;
    // The record length counts the leading delay too, so 26 values give 25 coefficients per
    // channel.
    header.numCoefficients = static_cast<std::uint32_t>(grid.recordLength - 1);
    header.numPoints = grid.GetNumPoints();
}

void HrtfData::fillFromGridRecords(const HrtfInfo& grid, const std::vector<const float*>& records)
{
    const std::uint32_t numCoefficients = header.numCoefficients;
    const std::uint32_t numChannels = header.numChannels;
    velomdsp::ResizeVector(points, header.numPoints);
    for (std::int32_t r = 0; r < grid.numRings; ++r)
    {
        const unsigned int ring = static_cast<unsigned int>(r);
        const unsigned int first = grid.firstPoint[ring];
        for (unsigned int l = 0; l < grid.pointsPerRing[ring]; ++l)
        {
            const unsigned int g = first + l;
            // On a 72-point ring, point 10 mirrors point 62. Point 0 mirrors itself, so its delay
            // difference is 0.
            const unsigned int m = first + grid.GetMirroredPoint(ring, l);
            const float* own = records[g];
            const float* mirrored = records[m];
            HrtfPoint& point = points[g];
            point.numCoefficients = numCoefficients;
            point.numChannels = numChannels;
            point.index = g;
            point.position = grid.GetPointPosition(ring, l);
            velomdsp::ResizeVector(point.coefficients, static_cast<unsigned long>(numChannels) * numCoefficients);
            point.itd = own[0] - mirrored[0];
            for (std::uint32_t j = 0; j < numCoefficients; ++j)
            {
                point.coefficients[j] = own[j + 1];
                // Channel 0 fills the first numCoefficients slots from this point's record and
                // channel 1 the next slots from the mirrored record, each skipping the record's
                // leading delay.
                point.coefficients[numCoefficients + j] = mirrored[j + 1];
            }
        }
    }
}

Hrtf::Hrtf()
{
    LoadDefault();
    buildKdTree();
}

Hrtf::Hrtf(const velomdsp::File& file)
{
    LoadFromFile(file);
}

Hrtf::~Hrtf() = default;

void Hrtf::GetPointsPositions(velomdsp::CartesianArray& positions) const
{
    velomdsp::ResizeVector(positions, points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        positions[i] = points[i].position;
}

void Hrtf::LoadDefault()
{
    const HrtfInfoBinauralBiquadFullSphere grid;
    header.fileName = "";
    header.owner = "MIT";
    header.subject = "KEMAR";
    header.copyright = "MIT";
    header.originalMeasurementSet = "unknown";
    header.interpolationSet = "none";
    header.symmetrization = "unknown";
    header.spatialInterpolation = "unknown";
    setGridHeader(grid, 44100);

    std::vector<const float*> records(Kemar::hrtf_2b_KEMAR_44100_numRecords);
    // Record g starts g * 26 floats into the flat built-in table.
    for (unsigned int g = 0; g < Kemar::hrtf_2b_KEMAR_44100_numRecords; ++g)
        records[g] = Kemar::hrtf_2b_KEMAR_44100 + g * Kemar::hrtf_2b_KEMAR_44100_recordLength;
    fillFromGridRecords(grid, records);
}

} // namespace Aurn
