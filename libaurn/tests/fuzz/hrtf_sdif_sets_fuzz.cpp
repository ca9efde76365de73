// Fuzz target hrtf_sdif_sets: the input is an SDIF measurement file, loaded by every set loader that
// reads one: as "fuzz.hrtf" into a binaural HRTF set, as "fuzz.near" into near-field compensation
// filters, and as "fuzz.b2t" into a symmetric and an asymmetric transaural set. A load may be
// refused with an Exception, and then the set it replaces stays as it was; a set that loads must
// hold as many points as its header says, each with its full count of values, all finite, and
// answer a search.
//
// Test-only: the toolkit's system-log report of every Exception is silenced by standing in for
// the C library's log calls in this program (the fuzzer makes thousands).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "hrtf/AurnAsymmetricTransauralDataLoader.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnNearfieldCompensationFilters.h"
#include "hrtf/AurnSymmetricTransauralDataLoader.h"
#include "text/VelomDspException.h"

#include "FuzzFiles.h"

namespace
{

const std::string& Folder()
{
    return fuzzfiles::Folder("sdif-sets");
}

using fuzzfiles::Finding;

std::string WriteAs(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = Folder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

bool Finite(const velomdsp::CartesianVector& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

template <typename Values> bool AllFinite(const Values& values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

/// A set of points as every loaded set must be.
void CheckPoints(const Aurn::HrtfData& set)
{
    if (set.GetPoints().size() != set.GetNumPoints())
        Finding("the set holds another count of points than its header");
    for (const Aurn::HrtfPoint& point : set.GetPoints())
    {
        if (point.coefficients.size() != static_cast<size_t>(point.numChannels) * point.numCoefficients)
            Finding("a point holds another count of coefficients than it says");
        if (!Finite(point.position) || !std::isfinite(point.itd) || !AllFinite(point.coefficients))
            Finding("a loaded point holds a NaN or an infinity");
    }
    for (const velomdsp::CartesianVector& d : {velomdsp::CartesianVector(-1, 0, 0), velomdsp::CartesianVector(0, 0, 1)})
    {
        const Aurn::HrtfPoint& found = set.GetNearestHrtfPoint(d);
        if (!set.GetPoints().empty() && found.index >= set.GetPoints().size())
            Finding("a search of a loaded set found no point");
    }
}

/// Loads the file into a set that holds a point already; a refusal must leave that point.
template <typename Set> void LoadOver(Set& set, const std::string& path)
{
    const size_t before = set.GetPoints().size();
    try
    {
        set.LoadFromFile(velomdsp::File(path.c_str()));
    }
    catch (const velomdsp::Exception&)
    {
        if (set.GetPoints().size() != before)
            Finding("a refused load changed the set");
    }
    CheckPoints(set);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::string hrtf = WriteAs("fuzz.hrtf", data, size);
    const std::string near = WriteAs("fuzz.near", data, size);
    const std::string b2t = WriteAs("fuzz.b2t", data, size);

    {
        Aurn::Hrtf set; // the built-in set, replaced or kept
        LoadOver(set, hrtf);
    }
    {
        Aurn::NearfieldCompensationFilters set;
        LoadOver(set, near);
        if (!std::isfinite(set.GetMaxDistance()))
            Finding("the largest distance of a loaded near-field set is not finite");
    }
    {
        Aurn::SymmetricTransauralDataLoader set{velomdsp::File()}; // the built-in set
        LoadOver(set, b2t);
    }
    try
    {
        const Aurn::AsymmetricTransauralDataLoader set{velomdsp::File(b2t.c_str())};
        if (set.GetPoints().size() != set.GetHrtfHeaderInfos().numPoints)
            Finding("an asymmetric set holds another count of points than its header");
        for (const Aurn::TransauralPoint& point : set.GetPoints())
        {
            if (point.filters.size() != static_cast<size_t>(point.numChannels) * point.numCoefficients)
                Finding("an asymmetric point holds another count of filter values than it says");
            if (!Finite(point.leftLoudspeaker) || !Finite(point.rightLoudspeaker) ||
                !std::isfinite(point.timeDifferences[0]) || !std::isfinite(point.timeDifferences[1]) ||
                !AllFinite(point.filters))
                Finding("a loaded asymmetric point holds a NaN or an infinity");
        }
        const Aurn::TransauralPoint& found = set.GetNearestTransauralPoint(velomdsp::CartesianVector(-1, 1, 0),
                                                                           velomdsp::CartesianVector(1, 1, 0));
        if (!set.GetPoints().empty() && found.index >= set.GetPoints().size())
            Finding("a search of a loaded asymmetric set found no pair");
    }
    catch (const velomdsp::Exception&)
    {
    }
    return 0;
}
