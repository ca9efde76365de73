/*
 * Loads a symmetric transaural set of biquad cells into header and points, then rebuilds the k-d
 * tree. LoadFromFile picks the source by path. An empty path, NonExistent or a name ending in
 * "kemar" loads the built-in KEMAR coll text. A ".coll" path goes to the file overload of
 * loadFromColl, and a ".b2t" path to loadFromHRTF after a size check; any other path throws. Both
 * coll routes set header first, because the stream parser takes its expected counts from it, and
 * points are swapped in only after the whole text has been checked.
 */
#include "hrtf/AurnSymmetricTransauralDataLoader.h"

#include <cmath>
#include <sstream>

#include "files/VelomDspRegularFile.h"
#include "geometry/VelomDspSphericalVector.h"
#include "hrtf/AurnFiniteValues.h"
#include "hrtf/AurnKemar.h"
#include "hrtf/AurnMaxMSPCollFile.h"
#include "hrtf/AurnSetFileLimits.h"
#include "text/VelomDspException.h"

namespace Aurn
{

namespace
{

[[noreturn]] void fail(const velomdsp::String& message, unsigned long line)
{
    throw velomdsp::Exception(message, "AurnTransauralDataLoader", line, true, false);
}

} // namespace

SymmetricTransauralDataLoader::SymmetricTransauralDataLoader(const velomdsp::File& file)
{
    header.architecture = Hrtfs::BinauralToTransauralShufflerSymmetric;
    header.filterType = Hrtfs::BiquadCells;
    header.symmetrization = "unknown";
    header.spatialInterpolation = "unknown";
    LoadFromFile(file);
}

SymmetricTransauralDataLoader::~SymmetricTransauralDataLoader() = default;

void SymmetricTransauralDataLoader::LoadFromFile(const velomdsp::File& file)
{
    const velomdsp::String& path = file.GetFullPathName();
    // The "kemar" suffix is matched in any case, so "/sets/KEMAR" also loads the built-in set.
    if (path.IsEmpty() || file == velomdsp::File::NonExistent || path.EndsWithIgnoreCase("kemar"))
        LoadDefault();
    else if (file.HasFileExtension("coll"))
        loadFromColl(file);
    else if (file.HasFileExtension("b2t"))
    {
        velomdsp::RegularFile::Check(file, SetFileLimits::TransauralBytes, "a transaural set");
        loadFromHRTF(file);
    }
    else
        fail("invalid file extension " + path, __LINE__);
    // A refused file leaves points and tree as they were; a taken one gets its own tree.
    buildKdTree();
}

void SymmetricTransauralDataLoader::LoadDefault()
{
    std::istringstream stream(Kemar::hrtf_2bt_KEMAR_44100_coll);
    HrtfHeaderInfos fresh;
    fresh.owner = "MIT";
    fresh.copyright = "MIT";
    fresh.subject = "KEMAR";
    fresh.originalMeasurementSet = "MIT";
    fresh.interpolationSet = "unknown";
    fresh.architecture = Hrtfs::BinauralToTransauralShufflerSymmetric;
    fresh.filterType = Hrtfs::BiquadCells;
    fresh.symmetrization = "unknown";
    fresh.spatialInterpolation = "unknown";
    fresh.numCoefficients = 25;
    fresh.numChannels = 2;
    fresh.samplingRate = 44100;
    fresh.numPoints = 17;
    // header must hold 25 coefficients and 17 points before the stream is parsed, so the text must
    // hold 34 entries of 26 numbers each.
    header = fresh;
    loadFromColl(stream);
}

void SymmetricTransauralDataLoader::loadFromColl(const velomdsp::File& file)
{
    const velomdsp::String& path = file.GetFullPathName();
    std::string text;
    // ReadAll's false answer becomes an exception, so a file that cannot be read leaves the set
    // unchanged.
    if (!velomdsp::RegularFile::ReadAll(file, SetFileLimits::TransauralBytes, "a transaural set", text))
        fail("can't open the file", __LINE__);
    std::istringstream stream(std::move(text));
    HrtfHeaderInfos fresh;
    fresh.fileName = path;
    fresh.owner = "VELOM";
    fresh.copyright = "Public";
    // The subject and the rate below come from the file name, with an empty subject and 44100 Hz
    // as the fallbacks.
    fresh.subject = GetSubjectFromCollFilename(file, velomdsp::String());
    fresh.originalMeasurementSet = "Tovarin";
    fresh.interpolationSet = "unknown";
    fresh.architecture = Hrtfs::BinauralToTransauralShufflerSymmetric;
    fresh.filterType = Hrtfs::BiquadCells;
    fresh.symmetrization = "true";
    fresh.spatialInterpolation = "true";
    fresh.numChannels = 2;
    fresh.samplingRate = GetSamplingRateFromCollFileName(file, 44100);
    fresh.numCoefficients = 25;
    fresh.numPoints = 17;
    // The set changes only when the whole file was taken.
    const HrtfHeaderInfos previous = header;
    header = fresh;
    try
    {
        loadFromColl(stream);
    }
    catch (...)
    {
        header = previous;
        throw;
    }
}

void SymmetricTransauralDataLoader::loadFromColl(std::istream& stream)
{
    const MaxMSPCollFileParser coll(stream);
    const std::uint32_t c = header.numCoefficients;
    const std::uint32_t p = header.numPoints;
    // An entry holds c + 1 numbers: a leading delay that is not used, then c coefficients; with c
    // = 25 that is 26 numbers.
    if (coll.numbersPerEntry != static_cast<std::int32_t>(c) + 1)
        fail("The number of coefficients doesn't match", __LINE__);
    // Each point takes two entries, one per channel, so 17 points need 34 entries.
    if (coll.numEntries != 2 * static_cast<std::int64_t>(p))
        fail("Not enough measures : " + velomdsp::String(static_cast<int>(coll.numEntries)), __LINE__);
    // Every entry must be whole: a shorter later entry is refused rather than read beyond its end.
    std::vector<const float*> entries(2 * static_cast<std::size_t>(p));
    for (std::size_t k = 0; k < entries.size(); ++k)
    {
        // Coll keys start at 1, so key k + 1 fills entries[k].
        const auto found = coll.entries.find(static_cast<std::int32_t>(k + 1));
        if (found == coll.entries.end() || found->second.size() != static_cast<std::size_t>(c) + 1)
            fail("The number of coefficients doesn't match", __LINE__);
        // Every number of the entry finite, its unused delay included: a NaN or an infinity
        // is damage.
        if (!AllFinite(found->second))
            fail("invalid file " + header.fileName, __LINE__);
        entries[k] = found->second.data();
    }
    std::vector<HrtfPoint> read;
    velomdsp::ResizeVector(read, p);
    for (std::uint32_t e = 0; e < p; ++e)
    {
        HrtfPoint& point = read[e];
        point.numCoefficients = c;
        point.index = e;
        // Point e lies at 90 + 10 * (e + 1) degrees on the horizontal unit circle: e = 0 gives 100
        // degrees and e = 16 gives 260 degrees.
        const float angle = velomdsp::Angles::WrapDegrees(90.0f + 10.0f * static_cast<float>(e + 1)) *
                            velomdsp::Angles::DegreesToRadians;
        point.position = velomdsp::CartesianVector(std::cos(angle), std::sin(angle), 0.0f);
        point.numChannels = 2;
        point.itd = 0.0f;
        velomdsp::ResizeVector(point.coefficients, 2ul * c);
        // The first c coefficients come from entry 2e (key 2e + 1) and the next c from entry 2e +
        // 1. Reading from j + 1 skips each entry's leading delay.
        for (std::uint32_t j = 0; j < c; ++j)
        {
            point.coefficients[j] = entries[2 * e][j + 1];
            point.coefficients[c + j] = entries[2 * e + 1][j + 1];
        }
    }
    // The swap commits the new points, and the old ones are freed along with read.
    points.swap(read);
}

} // namespace Aurn
