/*
 * Reads the "HrtfInfos" name-value table of SDIF measurement files into a header record.
 * OpenForReading opens the path once, checks that the descriptor holds SDIF data, hands it to the
 * SDIF library and reads the general header and text chunks, so the table is ready for lookups.
 * Each getter reads one key through getText or getCount. The overloads that take a File open it
 * through OpenForReading and close it through SdifFileGuard on every return. GetHrtfHeaderInfos
 * gathers every key into a fresh record before writing the caller's.
 */
#include "hrtf/AurnSdifHrtfUtils.h"

#include "files/VelomDspRegularFile.h"
#include "hrtf/AurnSdifFileGuard.h"
#include "hrtf/AurnSetFileLimits.h"
#include "sdif/Sdif.h"
#include "sdif/VelomDspSdifUtils.h"
#include "text/VelomDspException.h"

#include <unistd.h>

namespace Aurn
{
namespace SdifHrtfUtils
{

namespace
{

const char* const tableName = "HrtfInfos";

bool getText(SdifFileS* file, const char* key, velomdsp::String& value)
{
    return velomdsp::SdifUtils::GetValueFromNVT(value, file, tableName, key);
}

// count is written only on success. A negative number is refused so that the cast to uint32 cannot
// wrap; "-1" would otherwise become 4294967295.
bool getCount(SdifFileS* file, const char* key, std::uint32_t& count)
{
    velomdsp::String text;
    if (!getText(file, key, text))
        return false;
    const int value = text.GetIntValue();
    if (value < 0)
        return false;
    count = static_cast<std::uint32_t>(value);
    return true;
}

/// The file opened once through RegularFile::Open (which throws its refusals) and handed to the
/// SDIF library if it holds an SDIF file; null otherwise.
SdifFileT* openChecked(const velomdsp::File& file)
{
    // An empty name would read standard input: RegularFile::Open opens nothing for it.
    const int fd = velomdsp::RegularFile::Open(file, SetFileLimits::SdifBytes, "an SDIF file");
    // A negative descriptor means nothing was opened, as for an empty name, so there is nothing to
    // close.
    if (fd < 0)
        return nullptr;
    if (!velomdsp::SdifUtils::IsValidSdifDescriptor(fd))
    {
        // No SDIF handle owns the descriptor yet, so it must be closed here or it would leak.
        close(fd);
        return nullptr;
    }
    // The handle owns the descriptor from here, also when the library refuses it.
    return SdifFOpenFd(fd, file.GetFullPathName().C_Str(), eReadFile);
}

} // namespace

SdifFileS* OpenForReading(const velomdsp::File& file)
{
    SdifFileT* opened = nullptr;
    // RegularFile::Open signals its refusals as velomdsp::Exception. They become a null answer, so
    // callers of this function only test for null.
    try
    {
        opened = openChecked(file);
    }
    catch (const velomdsp::Exception&)
    {
        return nullptr;
    }
    if (opened == nullptr)
        return nullptr;
    // The table lookups search the text chunks read here, so both reads must finish before any
    // getter is called on the handle.
    SdifFReadGeneralHeader(opened);
    SdifFReadAllASCIIChunks(opened);
    return opened;
}

bool GetHrtfHeaderInfos(SdifFileS* file, HrtfHeaderInfos& header)
{
    HrtfHeaderInfos fresh;
    velomdsp::String ignored;
    // "Author" is required for a true answer, but its value is discarded. Each lookup runs before
    // "&& found", so every key is still tried after one is missing, and each value found still
    // lands in fresh.
    bool found = getText(file, "Author", ignored);
    found = getText(file, "Owner", fresh.owner) && found;
    found = getText(file, "Subject", fresh.subject) && found;
    found = getText(file, "Generated", fresh.date) && found;
    found = getText(file, "Copyright", fresh.copyright) && found;
    found = GetSampleRate(file, fresh.samplingRate) && found;
    found = GetHrtfType(file, fresh.architecture) && found;
    found = GetFilterType(file, fresh.filterType) && found;
    found = GetNumChannels(file, fresh.numChannels) && found;
    found = GetNumPoints(file, fresh.numPoints) && found;
    found = GetNumCoefficients(file, fresh.numCoefficients) && found;
    found = getText(file, "MeasurementSet", fresh.originalMeasurementSet) && found;
    found = getText(file, "InterpolationSet", fresh.interpolationSet) && found;
    found = getText(file, "Symmetrization", fresh.symmetrization) && found;
    found = getText(file, "SpatialInterpolation", fresh.spatialInterpolation) && found;
    // The header is overwritten even on false. Keys that were not found hold fresh's initial
    // values, not the caller's earlier ones.
    header = fresh;
    return found;
}

bool GetHrtfHeaderInfos(const velomdsp::File& file, HrtfHeaderInfos& header)
{
    // The guard closes the handle on each return; a null handle is not closed.
    SdifFileGuard opened(OpenForReading(file));
    if (opened.Get() == nullptr)
        return false;
    return GetHrtfHeaderInfos(opened.Get(), header);
}

bool GetHrtfType(SdifFileS* file, Hrtfs::Architecture& architecture)
{
    velomdsp::String name;
    return getText(file, "DataType", name) && Hrtfs::FindArchitecture(name, architecture);
}

bool GetHrtfType(const velomdsp::File& file, Hrtfs::Architecture& architecture)
{
    SdifFileGuard opened(OpenForReading(file));
    if (opened.Get() == nullptr)
        return false;
    return GetHrtfType(opened.Get(), architecture);
}

bool GetFilterType(SdifFileS* file, Hrtfs::FilterType& filterType)
{
    velomdsp::String name;
    return getText(file, "FiltersType", name) && Hrtfs::FindFilterType(name, filterType);
}

bool GetSampleRate(SdifFileS* file, std::uint32_t& samplingRate)
{
    return getCount(file, "SamplingRate", samplingRate);
}

bool GetNumChannels(SdifFileS* file, std::uint32_t& numChannels)
{
    return getCount(file, "NumChannels", numChannels);
}

bool GetNumPoints(SdifFileS* file, std::uint32_t& numPoints)
{
    return getCount(file, "NumPoints", numPoints);
}

bool GetNumCoefficients(SdifFileS* file, std::uint32_t& numCoefficients)
{
    return getCount(file, "FiltersLength", numCoefficients);
}

bool CheckHrtfType(const velomdsp::File& file, const Hrtfs::Architecture& expected)
{
    // This initial value is only compared when GetHrtfType returned true, because "&&"
    // short-circuits.
    Hrtfs::Architecture found = Hrtfs::Binaural;
    return GetHrtfType(file, found) && found == expected;
}

} // namespace SdifHrtfUtils
} // namespace Aurn
