/*
 * Holds near-field compensation filters as an HRTF-style point set, loaded from files with the
 * "near" extension. LoadFromFile loads and then rebuilds the search tree. loadFromNear rethrows
 * every error from the shared loader as a velomdsp::Exception tagged with this file, so callers
 * catch a single type. GetMaxDistance gives the distance of the farthest point from the origin.
 */
#include "hrtf/AurnNearfieldCompensationFilters.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "text/VelomDspException.h"

namespace Aurn
{

NearfieldCompensationFilters::NearfieldCompensationFilters()
{
    header.architecture = Hrtfs::NearfieldCompensationFilter;
    header.filterType = Hrtfs::BiquadCells;
    header.symmetrization = "true";
    header.spatialInterpolation = "unknown";
}

NearfieldCompensationFilters::~NearfieldCompensationFilters() = default;

void NearfieldCompensationFilters::LoadFromFile(const velomdsp::File& file)
{
    const velomdsp::String& path = file.GetFullPathName();
    // An empty path matches neither branch and does nothing.
    if (file.HasFileExtension("near"))
    {
        // loadFromHRTF changes header and points only once the whole file was read; the tree is
        // rebuilt over the new points, so a failure leaves the previous set searchable.
        loadFromNear(file);
        buildKdTree();
    }
    else if (!path.IsEmpty())
    {
        throw velomdsp::Exception("invalid file extension " + path, "AurnHRTF", __LINE__, true, false);
    }
}

void NearfieldCompensationFilters::loadFromNear(const velomdsp::File& file)
{
    try
    {
        loadFromHRTF(file);
    }
    catch (const velomdsp::Exception& e)
    {
        throw velomdsp::Exception(e.GetMessage(), __FILE__, __LINE__, true, false);
    }
    catch (const std::exception& e)
    {
        throw velomdsp::Exception(e.what(), __FILE__, __LINE__, true, false);
    }
    catch (...)
    {
        throw velomdsp::Exception("unknown exception while loading file " + file.GetFullPathName(), __FILE__,
                                  __LINE__, true, false);
    }
}

float NearfieldCompensationFilters::GetMaxDistance() const
{
    float largest = 0.0f;
    // Only points counted in the header are measured, and never more than are stored.
    const std::size_t n = std::min<std::size_t>(points.size(), header.numPoints);
    for (std::size_t i = 0; i < n; ++i)
    {
        const velomdsp::CartesianVector& p = points[i].position;
        largest = std::max(largest, std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
    }
    return largest;
}

} // namespace Aurn
