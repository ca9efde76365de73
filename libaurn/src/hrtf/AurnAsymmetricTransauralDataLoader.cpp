/*
 * Reads an asymmetric transaural set from an SDIF file with the "b2t" extension, and the
 * constructor indexes each point's pair of loudspeaker positions in a tree. LoadFromFile checks
 * the path, size and extension. loadFromB2T then opens the file through the shared HRTF opener,
 * sizes a local list from the header, fills it with readPairFrames and rejects non-finite values.
 * Header and points are replaced only after every check passes, so a refused file leaves the
 * previous set in place. Every failure is raised as a velomdsp::Exception tagged with this
 * loader's name.
 */
#include "hrtf/AurnAsymmetricTransauralDataLoader.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "files/VelomDspRegularFile.h"
#include "geometry/VelomDspCartesianArray.h"
#include "hrtf/AurnFiniteValues.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnSdifFileGuard.h"
#include "hrtf/AurnSetFileLimits.h"
#include "sdif/Sdif.h"
#include "sdif/VelomDspSdifUtils.h"
#include "text/VelomDspException.h"

namespace Aurn
{

namespace
{

[[noreturn]] void fail(const velomdsp::String& message, unsigned long line)
{
    throw velomdsp::Exception(message, "AurnTransauralDataLoader", line, true, false);
}

void checkNoError(SdifFileT* file, const velomdsp::String& path)
{
    // Each read call is followed by this check, so an error the library recorded stops the load
    // before later reads rely on the stream.
    if (SdifFLastError(file) != nullptr)
        fail("error reading file " + path, __LINE__);
}

constexpr SdifSignature signatureOf(const char (&s)[5])
{
    // Takes the four characters of a literal such as "HRTF"; the array's fifth element is its
    // terminator.
    return SdifSignatureConst(s[0], s[1], s[2], s[3]);
}

/// The frames of an open "b2t" file into points (sized by the header); every point must receive
/// its pair of positions and its filters from exactly one frame.
void readPairFrames(SdifFileT* file, const HrtfHeaderInfos& header, std::vector<TransauralPoint>& points,
                    const velomdsp::String& path)
{
    std::vector<char> hasPosition(points.size(), 0), hasFilters(points.size(), 0), seen(points.size(), 0);
    const bool fir = header.filterType == Hrtfs::FIR;
    // A current signature of 0 counts as end of file: no frame is read, and the completeness check
    // below refuses every point.
    int result = file->CurrSignature == 0 ? eEof : 1;
    while (result != eEof && SdifFLastError(file) == nullptr)
    {
        SdifFReadFrameHeader(file);
        checkNoError(file, path);
        if (SdifFCurrFrameSignature(file) != signatureOf("HRTF"))
        {
            SdifFSkipFrameData(file);
        }
        else
        {
            // Frame IDs count from 1. An ID of 0 wraps to the largest unsigned value and fails the
            // range test, and so does a second frame for the same point.
            const std::uint32_t i = SdifFCurrID(file) - 1u;
            if (i >= points.size() || seen[i] != 0)
                fail("too many HRTF frames ? " + path, __LINE__);
            seen[i] = 1;
            TransauralPoint& point = points[i];
            point.index = i;
            const SdifUInt4 count = SdifFCurrNbMatrix(file);
            for (SdifUInt4 m = 0; m < count; ++m)
            {
                SdifFReadMatrixHeader(file);
                checkNoError(file, path);
                const SdifSignature type = SdifFCurrMatrixSignature(file);
                std::uint64_t bytes = 0;
                if (type == signatureOf("XCAR") || type == signatureOf("XAED"))
                {
                    const bool cartesian = type == signatureOf("XCAR");
                    // Row 0 is the left loudspeaker and row 1 the right, so exactly two rows are
                    // required.
                    if (SdifFCurrNbRow(file) != 2)
                        fail(velomdsp::String(cartesian ? "exception reading XCAR matrix "
                                                        : "exception reading XAED matrix ") +
                                 path,
                             __LINE__);
                    velomdsp::CartesianArray pair;
                    bytes = cartesian ? velomdsp::SdifUtils::ReadXCARMatrix(file, pair)
                                      : velomdsp::SdifUtils::ReadXAEDMatrix(file, pair, true);
                    point.leftLoudspeaker = pair[0];
                    point.rightLoudspeaker = pair[1];
                    hasPosition[i] = 1;
                }
                else if (type == signatureOf("XITD"))
                {
                    // Time differences are refused in a FIR set. They are optional: a point
                    // without an XITD matrix keeps whatever its time differences already held.
                    if (fir)
                        fail("XITD matrix with FIR filters ? " + path, __LINE__);
                    velomdsp::Vector<float> differences(2);
                    bytes = velomdsp::SdifUtils::ReadOneCol(file, differences);
                    point.timeDifferences[0] = differences[0];
                    point.timeDifferences[1] = differences[1];
                }
                else if (type == signatureOf("XIIR"))
                {
                    if (fir)
                        fail("XIIR matrix with FIR filters ? " + path, __LINE__);
                    bytes = velomdsp::SdifUtils::ReadXIIRMatrix(file, point.filters);
                    hasFilters[i] = 1;
                }
                else if (type == signatureOf("XFIR"))
                {
                    if (!fir)
                        fail("unexpected XFIR matrix ? " + path, __LINE__);
                    bytes = velomdsp::SdifUtils::ReadXFIRMatrix(file, point.filters);
                    hasFilters[i] = 1;
                }
                else if (type == signatureOf("COND"))
                {
                    // Condition values form one row of any width; the vector is sized from the
                    // column count before it is read.
                    if (SdifFCurrNbRow(file) != 1)
                        fail(velomdsp::String("Invalid COND matrix"), __LINE__);
                    velomdsp::Vector<float> values(SdifFCurrNbCol(file));
                    bytes = velomdsp::SdifUtils::ReadRowVectorCoefficients(file, values);
                    point.conditionValues = std::move(values);
                    point.hasConditionValues = true;
                }
                else
                {
                    // Unknown matrices are skipped, but their byte count still feeds the padding
                    // step below.
                    bytes = SdifFSkipMatrixData(file);
                }
                // The padding after each matrix is computed from the bytes just read and then
                // consumed, so the next header is read from the right place.
                SdifFReadPadding(file, SdifFPaddingCalculate(file->Stream, static_cast<size_t>(bytes)));
                checkNoError(file, path);
            }
        }
        result = SdifFGetSignature(file, nullptr);
        checkNoError(file, path);
    }
    checkNoError(file, path);
    // Every point needs a position and filters; time differences and condition values may be
    // missing.
    for (std::size_t i = 0; i < points.size(); ++i)
        if (hasPosition[i] == 0 || hasFilters[i] == 0)
            fail("invalid number of HRTF frames ? " + path, __LINE__);
}

/// Both loudspeaker positions, both time differences and every filter value. The condition values
/// are left as they are: a singular pair has an infinite condition number.
bool isFinite(const TransauralPoint& point)
{
    return IsFinite(point.leftLoudspeaker) && IsFinite(point.rightLoudspeaker) &&
           std::isfinite(point.timeDifferences[0]) && std::isfinite(point.timeDifferences[1]) &&
           AllFinite(point.filters);
}

} // namespace

AsymmetricTransauralDataLoader::AsymmetricTransauralDataLoader(const velomdsp::File& file)
{
    header.architecture = Hrtfs::BinauralToTransauralRecursiveAsymmetric;
    header.filterType = Hrtfs::BiquadCells;
    header.symmetrization = "unknown";
    header.spatialInterpolation = "unknown";
    LoadFromFile(file);
    // The tree is built only for a set with points: the pairs are added in point order, then Build
    // runs once.
    if (header.numPoints != 0)
    {
        for (const TransauralPoint& p : points)
            tree.AddPairOfPoints(p.leftLoudspeaker, p.rightLoudspeaker);
        tree.Build();
    }
}

AsymmetricTransauralDataLoader::~AsymmetricTransauralDataLoader() = default;

void AsymmetricTransauralDataLoader::LoadFromFile(const velomdsp::File& file)
{
    const velomdsp::String& path = file.GetFullPathName();
    // The checks run in this order: empty path, the transaural byte limit through
    // RegularFile::Check, existence, then extension.
    if (path.IsEmpty())
        fail("no file specified ", __LINE__);
    velomdsp::RegularFile::Check(file, SetFileLimits::TransauralBytes, "a transaural set");
    if (!file.ExistsAsFile())
        fail("cant find file " + path, __LINE__);
    if (!file.HasFileExtension("b2t"))
        fail("invalid file extension " + path, __LINE__);
    loadFromB2T(file);
}

void AsymmetricTransauralDataLoader::loadFromB2T(const velomdsp::File& file)
{
    const velomdsp::String& path = file.GetFullPathName();
    HrtfHeaderInfos fresh;
    SdifFileT* handle = nullptr;
    try
    {
        handle = HrtfData::openSdifSetOf(file, fresh);
    }
    catch (const velomdsp::Exception& e)
    {
        // The opener's message is raised again under this loader's name.
        fail(e.GetMessage(), __LINE__);
    }
    // The guard closes the handle on every exit from here, including each throw below.
    SdifFileGuard opened(handle);

    std::vector<TransauralPoint> read;
    // Points are read into a local list sized from the header, so the stored set is untouched
    // until the end.
    velomdsp::ResizeVector(read, fresh.numPoints);
    for (TransauralPoint& point : read)
    {
        point.numCoefficients = fresh.numCoefficients;
        point.numChannels = fresh.numChannels;
        // Each point gets one block of numChannels * numCoefficients filter values, channel after
        // channel.
        velomdsp::ResizeVector(point.filters, static_cast<unsigned long>(fresh.numChannels) * fresh.numCoefficients);
    }

    try
    {
        checkNoError(opened.Get(), path);
        readPairFrames(opened.Get(), fresh, read, path);
        if (!std::all_of(read.begin(), read.end(), [](const TransauralPoint& p) { return isFinite(p); }))
            fail("invalid file " + path, __LINE__);
    }
    catch (const velomdsp::Exception& e)
    {
        // Every exception, including the refusals raised inside the try, is raised again as a
        // velomdsp::Exception that carries only its message.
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
    // This is reached only when the reading and every check succeeded, and header and points
    // change together here.
    header = fresh;
    points.swap(read);
}

} // namespace Aurn
