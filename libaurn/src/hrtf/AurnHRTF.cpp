// Choosing the reader of a binaural HRTF set, and the coll text reader.
#include <fstream>

#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnHrtfInfo.h"
#include "hrtf/AurnMaxMSPCollFile.h"
#include "text/VelomDspException.h"

namespace Aurn
{

void Hrtf::LoadFromFile(const velomdsp::File& file)
{
    const velomdsp::String& path = file.GetFullPathName();
    if (file.HasFileExtension("coll"))
    {
        const HrtfInfoBinauralBiquadFullSphere grid;
        loadFromColl(file, &grid);
        buildKdTree();
    }
    else if (file.HasFileExtension("hrtf"))
    {
        loadFromHRTF(file);
        buildKdTree();
    }
    else if (file.HasFileExtension("sofa"))
    {
        loadFromSOFA(file);
        buildKdTree();
    }
    else if (path.EndsWithIgnoreCase("kemar") || path.IsEmpty() || file == velomdsp::File::NonExistent)
    {
        LoadDefault();
        buildKdTree();
    }
    else
    {
        throw velomdsp::Exception("invalid hrtf file : " + path, __FILE__, __LINE__, true, false);
    }
}

void HrtfData::loadFromHRTF(const velomdsp::File& file)
{
    throw velomdsp::Exception("SDIF hrtf files cannot be read yet : " + file.GetFullPathName(), __FILE__, __LINE__,
                              true, false);
}

void Hrtf::loadFromColl(const velomdsp::File& file, const HrtfInfo* grid)
{
    const velomdsp::String& path = file.GetFullPathName();
    std::ifstream stream(path.C_Str());
    if (!stream.is_open())
        throw velomdsp::Exception("can't open the file " + path, __FILE__, __LINE__, true, false);
    const MaxMSPCollFileParser coll(stream);

    header.fileName = path;
    header.owner = "VELOM";
    header.copyright = "Public";
    header.subject = GetSubjectFromCollFilename(file, velomdsp::String());
    header.originalMeasurementSet = "Tovarin";
    header.interpolationSet = "unknown";
    header.symmetrization = "true";
    header.spatialInterpolation = "true";
    setGridHeader(*grid, GetSamplingRateFromCollFileName(file, 44100));

    // Without an entry 1 there is no count of numbers to compare: such a file has no entries.
    if (coll.numEntries > 0 && grid->recordLength != coll.numbersPerEntry)
        throw velomdsp::Exception("The number of coefficients doesn't match", __FILE__, __LINE__, true, false);
    if (static_cast<std::int64_t>(header.numPoints) != coll.numEntries)
        throw velomdsp::Exception("Not enough measures : " + velomdsp::String(static_cast<int>(coll.numEntries)),
                                  __FILE__, __LINE__, true, false);

    // Every entry must be whole: a shorter later entry is refused rather than read beyond its end.
    std::vector<const float*> records(header.numPoints);
    for (std::uint32_t g = 0; g < header.numPoints; ++g)
    {
        const std::vector<float>& entry = coll.entries.at(static_cast<std::int32_t>(g + 1));
        if (entry.size() != static_cast<std::size_t>(grid->recordLength))
            throw velomdsp::Exception("The number of coefficients doesn't match", __FILE__, __LINE__, true, false);
        records[g] = entry.data();
    }
    fillFromGridRecords(*grid, records);
}

} // namespace Aurn
