// Choosing the reader of a binaural HRTF set, the SDIF measurement-file reader and the coll text reader.
#include <algorithm>
#include <sstream>
#include <unistd.h>

#include "files/VelomDspRegularFile.h"
#include "hrtf/AurnFiniteValues.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnHrtfInfo.h"
#include "hrtf/AurnMaxMSPCollFile.h"
#include "hrtf/AurnSdifFileGuard.h"
#include "hrtf/AurnSdifHrtfUtils.h"
#include "hrtf/AurnSetFileLimits.h"
#include "sdif/Sdif.h"
#include "sdif/VelomDspSdifUtils.h"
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

namespace
{

[[noreturn]] void fail(const velomdsp::String& message, unsigned long line)
{
    throw velomdsp::Exception(message, "AurnHRTF", line, true, false);
}

/// Checks the library's record after a matrix or frame header, before anything reads on.
void checkNoError(SdifFileT* file, const velomdsp::String& path)
{
    if (SdifFLastError(file) != nullptr)
        fail("error reading file " + path, __LINE__);
}

/// Reads the points of an open measurement file into points (sized by the header), one "HRTF"
/// frame per point; every point must receive a position and its filters exactly once.
void readHrtfFrames(SdifFileT* file, const HrtfHeaderInfos& header, std::vector<HrtfPoint>& points,
                    const velomdsp::String& path)
{
    std::vector<char> hasPosition(points.size(), 0), hasFilters(points.size(), 0), seen(points.size(), 0);
    const bool fir = header.filterType == Hrtfs::FIR;
    int result = file->CurrSignature == 0 ? eEof : 1;
    while (result != eEof && SdifFLastError(file) == nullptr)
    {
        SdifFReadFrameHeader(file);
        checkNoError(file, path);
        if (SdifFCurrFrameSignature(file) != SdifSignatureConst('H', 'R', 'T', 'F'))
        {
            SdifFSkipFrameData(file);
        }
        else
        {
            const std::uint32_t i = SdifFCurrID(file) - 1u;
            if (i >= points.size() || seen[i] != 0)
                fail("too many HRTF frames ? " + path, __LINE__);
            seen[i] = 1;
            HrtfPoint& point = points[i];
            point.index = i;
            const SdifUInt4 count = SdifFCurrNbMatrix(file);
            for (SdifUInt4 m = 0; m < count; ++m)
            {
                SdifFReadMatrixHeader(file);
                checkNoError(file, path);
                const SdifSignature type = SdifFCurrMatrixSignature(file);
                std::uint64_t bytes = 0;
                if (type == SdifSignatureConst('X', 'C', 'A', 'R') || type == SdifSignatureConst('X', 'A', 'E', 'D'))
                {
                    const bool cartesian = type == SdifSignatureConst('X', 'C', 'A', 'R');
                    if (SdifFCurrNbRow(file) != 1)
                        fail(velomdsp::String(cartesian ? "exception reading XCAR matrix " : "exception reading XAED matrix ") + path,
                             __LINE__);
                    velomdsp::CartesianArray position;
                    bytes = cartesian ? velomdsp::SdifUtils::ReadXCARMatrix(file, position)
                                      : velomdsp::SdifUtils::ReadXAEDMatrix(file, position, true);
                    point.position = position[0];
                    hasPosition[i] = 1;
                }
                else if (type == SdifSignatureConst('X', 'I', 'T', 'D'))
                {
                    if (fir)
                        fail("XITD matrix with FIR filters ? " + path, __LINE__);
                    bytes = velomdsp::SdifUtils::ReadXITDMatrix(file, point.itd);
                }
                else if (type == SdifSignatureConst('X', 'I', 'I', 'R'))
                {
                    if (fir)
                        fail("XIIR matrix with FIR filters ? " + path, __LINE__);
                    bytes = velomdsp::SdifUtils::ReadXIIRMatrix(file, point.coefficients);
                    hasFilters[i] = 1;
                }
                else if (type == SdifSignatureConst('X', 'F', 'I', 'R'))
                {
                    if (!fir)
                        fail("unexpected XFIR matrix ? " + path, __LINE__);
                    bytes = velomdsp::SdifUtils::ReadXFIRMatrix(file, point.coefficients);
                    hasFilters[i] = 1;
                }
                else
                {
                    bytes = SdifFSkipMatrixData(file);
                }
                SdifFReadPadding(file, SdifFPaddingCalculate(file->Stream, static_cast<size_t>(bytes)));
                checkNoError(file, path);
            }
        }
        result = SdifFGetSignature(file, nullptr);
        checkNoError(file, path);
    }
    checkNoError(file, path);
    for (std::size_t i = 0; i < points.size(); ++i)
        if (hasPosition[i] == 0 || hasFilters[i] == 0)
            fail("invalid number of HRTF frames ? " + path, __LINE__);
}

} // namespace

SdifFileS* HrtfData::openSdifSet(const velomdsp::File& file, HrtfHeaderInfos& fresh)
{
    const velomdsp::String& path = file.GetFullPathName();
    // One opening for the checks and the reading: RegularFile::Open refuses what it opened when
    // that is no regular file, and the SDIF library reads that descriptor, never the path.
    const int fd = velomdsp::RegularFile::Open(file, SetFileLimits::SdifBytes, "an SDIF file");
    if (fd < 0)
        fail((file.ExistsAsFile() ? "invalid file " : "couldnt find file ") + path, __LINE__);
    if (!velomdsp::SdifUtils::IsValidSdifDescriptor(fd))
    {
        close(fd);
        fail("invalid file " + path, __LINE__);
    }
    SdifFileGuard opened(SdifFOpenFd(fd, path.C_Str(), eReadFile));
    if (opened.Get() == nullptr)
        fail("couldnt open file " + path, __LINE__);
    SdifFReadGeneralHeader(opened.Get());
    SdifFReadAllASCIIChunks(opened.Get());
    if (!SdifHrtfUtils::GetHrtfHeaderInfos(opened.Get(), fresh))
        fail("invalid header " + path, __LINE__);
    // The counts size the lists before any frame is read: each at least 1, and all the
    // coefficients they claim must fit in the file as 4-byte floats at least.
    const std::int64_t fileSize = opened.Get()->FileSize;
    const std::uint64_t values = static_cast<std::uint64_t>(fresh.numPoints) * fresh.numChannels * fresh.numCoefficients;
    if (fileSize < 0 || fresh.numPoints < 1 || fresh.numChannels < 1 || fresh.numCoefficients < 1 ||
        values > static_cast<std::uint64_t>(fileSize) / 4)
        fail("invalid header " + path, __LINE__);
    fresh.fileName = path;
    return opened.Release();
}

void HrtfData::loadFromHRTF(const velomdsp::File& file)
{
    const velomdsp::String& path = file.GetFullPathName();
    HrtfHeaderInfos fresh;
    SdifFileGuard opened(openSdifSet(file, fresh));

    std::vector<HrtfPoint> read;
    velomdsp::ResizeVector(read, fresh.numPoints);
    for (HrtfPoint& point : read)
    {
        point.numCoefficients = fresh.numCoefficients;
        point.numChannels = fresh.numChannels;
        velomdsp::ResizeVector(point.coefficients, static_cast<unsigned long>(fresh.numChannels) * fresh.numCoefficients);
    }

    try
    {
        checkNoError(opened.Get(), path);
        readHrtfFrames(opened.Get(), fresh, read, path);
        // A NaN or an infinity in a position, a delay or a filter is damage, not a measurement.
        if (!std::all_of(read.begin(), read.end(), [](const HrtfPoint& p) { return IsFinite(p); }))
            fail("invalid file " + path, __LINE__);
    }
    catch (const velomdsp::Exception& e)
    {
        fail(e.GetMessage(), __LINE__);
    }
    catch (const std::exception& e)
    {
        fail(e.what(), __LINE__);
    }
    catch (...)
    {
        fail("unknown exception while loading file " + path, __LINE__);
    }
    header = fresh;
    points.swap(read);
}

void Hrtf::loadFromColl(const velomdsp::File& file, const HrtfInfo* grid)
{
    const velomdsp::String& path = file.GetFullPathName();
    std::string text;
    if (!velomdsp::RegularFile::ReadAll(file, SetFileLimits::CollBytes, "a coll file", text))
        throw velomdsp::Exception("can't open the file " + path, __FILE__, __LINE__, true, false);
    std::istringstream stream(std::move(text));
    const MaxMSPCollFileParser coll(stream);

    // The set changes only when the whole file was taken: a refusal puts the header and the
    // points back as they were (the tree was not touched).
    const HrtfHeaderInfos previousHeader = header;
    std::vector<HrtfPoint> previousPoints;
    previousPoints.swap(points);
    try
    {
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
        // Every number finite, and so the differences of the delays (two large delays of
        // opposite signs overflow).
        for (const auto& entry : coll.entries)
            if (!AllFinite(entry.second))
                throw velomdsp::Exception("invalid hrtf file : " + path, __FILE__, __LINE__, true, false);
        fillFromGridRecords(*grid, records);
        if (!std::all_of(points.begin(), points.end(), [](const HrtfPoint& p) { return IsFinite(p); }))
            throw velomdsp::Exception("invalid hrtf file : " + path, __FILE__, __LINE__, true, false);
    }
    catch (...)
    {
        header = previousHeader;
        points.swap(previousPoints);
        throw;
    }
}

} // namespace Aurn
