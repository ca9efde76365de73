// SDIF measurement files: the HRTF reader against the built-in set, its failures, and the header
// table. Every file is made at test time by the SDIF test writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "SdifTestWriter.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnNearfieldCompensationFilters.h"
#include "hrtf/AurnSdifHrtfUtils.h"
#include "sdif/Sdif.h"
#include "text/VelomDspException.h"

namespace hrtf_sdif_test
{

using namespace Aurn;
using sdiftest::Frame;
using sdiftest::Matrix;

namespace
{

// Every test in this file writes into one folder that is made on first use. mkdtemp fills the six
// X's with a unique suffix, and if it fails the files go straight into /tmp. The blank in the
// pattern puts a blank into every path the loaders see.
const std::string& Folder()
{
    // The lambda runs only on the first call, so later calls return the same folder.
    static const std::string folder = [] {
        char pattern[] = "/tmp/hrtf sdif test-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

std::string Write(const std::string& name, const std::string& bytes)
{
    // The stream is opened with trunc, so writing a name a second time replaces the earlier bytes
    // instead of adding to them.
    const std::string path = Folder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Counts this process's open descriptors by listing /proc/self/fd. The iterator's own handle on
// that directory is counted the same way in every call, so comparing two counts shows only
// descriptors opened or closed between them.
size_t OpenDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

using Infos = std::vector<std::pair<std::string, std::string>>;

/// The fifteen keys of a measurement header (after the table name).
Infos HeaderKeys(const std::string& dataType, const std::string& filtersType, int channels, int points, int length)
{
    // NumChannels, NumPoints and FiltersLength come from the arguments, so a case can make them
    // disagree with its frames. With() can then replace or drop any one key.
    return {{"Author", "velom tests"},
            {"Owner", "VELOM"},
            {"Subject", "kemar"},
            {"Generated", "today"},
            {"Copyright", "Public"},
            {"SamplingRate", "44100"},
            {"DataType", dataType},
            {"FiltersType", filtersType},
            {"NumChannels", std::to_string(channels)},
            {"NumPoints", std::to_string(points)},
            {"FiltersLength", std::to_string(length)},
            {"MeasurementSet", "Tovarin"},
            {"InterpolationSet", "unknown"},
            {"Symmetrization", "true"},
            {"SpatialInterpolation", "true"}};
}

std::string FileOf(const Infos& keys, const std::vector<Frame>& frames)
{
    // TableName goes ahead of the fifteen keys. The writer then emits the file header, the
    // name-value chunk and the type declarations before the frames. Frames are appended in the
    // order given, so a test can put ids out of order or insert foreign frames.
    Infos infos{{"TableName", "HrtfInfos"}};
    infos.insert(infos.end(), keys.begin(), keys.end());
    sdiftest::SdifTestWriter w;
    w.Header().NameValueChunk(infos).TypesChunk(sdiftest::MeasurementTypes());
    for (const Frame& f : frames)
        w.AddFrame(f);
    return w.Bytes();
}

// The keys are taken by value, so the function returns a changed copy. The same base can feed many
// cases, and calls can nest, as in the wrapping product case.
Infos With(Infos keys, const std::string& key, const std::optional<std::string>& value)
{
    for (auto it = keys.begin(); it != keys.end(); ++it)
        if (it->first == key)
        {
            // A value replaces the key's value; std::nullopt removes the key, as the "no author"
            // case does.
            if (value)
                it->second = *value;
            else
                keys.erase(it);
            // Only the first matching key is touched. The break is also needed after erase, which
            // invalidates the iterator.
            break;
        }
    return keys;
}

std::string LoadMessage(const std::string& path)
{
    try
    {
        // The set lives only inside the try block, so it is destroyed before the caller counts
        // descriptors again. A load that throws returns the exception's message; a successful one
        // returns "loaded".
        Hrtf set{velomdsp::File(velomdsp::String(path))};
    }
    catch (const velomdsp::Exception& e)
    {
        return e.GetMessage().C_Str();
    }
    return "loaded";
}

/// The built-in set as an SDIF file, positions as XCAR or XAED.
std::string BuiltInAsSdif(bool cartesian)
{
    Hrtf builtIn;
    std::vector<Frame> frames;
    for (const HrtfPoint& p : builtIn.GetPoints())
    {
        std::vector<Matrix> m;
        if (cartesian)
            m.push_back(Matrix::Of("XCAR", eFloat4, 1, 3, {p.position.x, p.position.y, p.position.z}));
        else
        {
            // Example: a point at (1, 0, 0) gives d = 1, az = atan2(1, 0) = 90 degrees and el =
            // asin(0) = 0. So azimuth 0 faces +y and 90 faces +x.
            const double x = p.position.x, y = p.position.y, z = p.position.z;
            const double d = std::sqrt(x * x + y * y + z * z);
            const double az = std::atan2(x, y) * 180.0 / M_PI;
            const double el = std::asin(z / d) * 180.0 / M_PI;
            // The angles are stored as eFloat8 so they lose little before the reader converts them
            // back. The test still compares these positions only within 1e-6.
            m.push_back(Matrix::Of("XAED", eFloat8, 1, 3, {az, el, d}));
        }
        m.push_back(Matrix::Of("XITD", eFloat4, 1, 1, {p.itd}));
        m.push_back(Matrix::Of("XIIR", eFloat4, 2, 25, std::vector<double>(p.coefficients.begin(), p.coefficients.end())));
        // Frame ids are 1-based: point index i is written as id i + 1, which the reader turns back
        // into index i.
        frames.push_back(Frame::Of("HRTF", 0.0, p.index + 1, m));
    }
    // NumPoints is the frame count (710), and FiltersLength 25 matches the 2 x 25 XIIR matrices.
    return FileOf(HeaderKeys("Binaural", "BiquadCells", 2, static_cast<int>(frames.size()), 25), frames);
}

/// A point of a small set: position, ITD and a 2 x 3 filter.
Frame SmallFrame(uint32_t id, const char* filters = "XIIR")
{
    // The position's x is the id, so point 1 lies at (1, 0, 0) and point 2 at (2, 0, 0). Every
    // small frame has ITD 0.5 and filter values 1 to 6, the last one being 6.
    return Frame::Of("HRTF", 0.0, id,
                     {Matrix::Of("XCAR", eFloat4, 1, 3, {1.0 * id, 0, 0}), Matrix::Of("XITD", eFloat4, 1, 1, {0.5}),
                      Matrix::Of(filters, eFloat4, 2, 3, {1, 2, 3, 4, 5, 6})});
}

} // namespace

// Round-trips the 710-point built-in set through SDIF in both position encodings and checks every
// field of every point.
TEST(SdifHrtf, BuiltInSetReadBackFromSdif)
{
    Hrtf builtIn;
    const std::vector<HrtfPoint>& expected = builtIn.GetPoints();
    ASSERT_EQ(expected.size(), 710u);
    // XCAR positions are written as float and compared exactly. XAED positions pass through
    // trigonometry twice and are compared within a tolerance.
    for (bool cartesian : {true, false})
    {
        SCOPED_TRACE(cartesian ? "XCAR" : "XAED");
        const std::string path = Write(cartesian ? "kemar-xcar.hrtf" : "kemar-xaed.hrtf", BuiltInAsSdif(cartesian));
        Hrtf loaded{velomdsp::File(velomdsp::String(path))};
        ASSERT_EQ(loaded.GetPoints().size(), expected.size());
        // The header keeps the path the set was loaded from.
        EXPECT_EQ(std::string(loaded.GetHrtfHeaderInfos().fileName.C_Str()), path);
        EXPECT_EQ(loaded.GetHrtfHeaderInfos().numCoefficients, 25u);
        EXPECT_EQ(loaded.GetHrtfHeaderInfos().samplingRate, 44100u);
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const HrtfPoint& a = loaded.GetPoints()[i];
            const HrtfPoint& b = expected[i];
            ASSERT_EQ(a.index, b.index);
            ASSERT_EQ(a.numChannels, 2u);
            ASSERT_EQ(a.numCoefficients, 25u);
            ASSERT_EQ(a.itd, b.itd);
            ASSERT_TRUE(std::equal(a.coefficients.begin(), a.coefficients.end(), b.coefficients.begin(),
                                   b.coefficients.end()));
            if (cartesian)
                ASSERT_EQ(a.position, b.position) << i;
            else
            {
                ASSERT_NEAR(a.position.x, b.position.x, 1e-6) << i;
                ASSERT_NEAR(a.position.y, b.position.y, 1e-6) << i;
                ASSERT_NEAR(a.position.z, b.position.z, 1e-6) << i;
            }
        }
        // The tree is built: a measured direction finds its own point.
        EXPECT_EQ(loaded.GetNearestHrtfPoint(expected[123].position).index, 123u);
    }
}

TEST(SdifHrtf, AcceptedVariants)
{
    const Infos iir = HeaderKeys("Binaural", "BiquadCells", 2, 2, 3);
    // An FFT set takes XITD and XIIR; the later of XCAR and XAED wins; a frame of another type
    // between the points is skipped; a path with "::" and blanks is read as it stands.
    const Frame both = Frame::Of("HRTF", 0.0, 2,
                                 {Matrix::Of("XCAR", eFloat4, 1, 3, {5, 5, 5}), Matrix::Of("XAED", eFloat4, 1, 3, {90, 0, 2}),
                                  Matrix::Of("XIIR", eFloat4, 2, 3, {1, 2, 3, 4, 5, 6})});
    const Frame other = Frame::Of("1GAI", 0.0, 7, {Matrix::Of("1GAI", eFloat4, 1, 1, {1})});
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // Each case is a two-point set whose point 1 must come out the same, so each variant only
    // changes what the reader has to skip or prefer.
    const std::vector<Case> cases{
        {"fft.hrtf", FileOf(With(iir, "FiltersType", "FFT"), {SmallFrame(1), SmallFrame(2)})},
        {"later position.hrtf", FileOf(iir, {SmallFrame(1), both})},
        {"other frame.hrtf", FileOf(iir, {SmallFrame(1), other, SmallFrame(2)})},
        {"a::b 1.hrtf", FileOf(iir, {SmallFrame(2), SmallFrame(1)})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        Hrtf set{velomdsp::File(velomdsp::String(path))};
        ASSERT_EQ(set.GetPoints().size(), 2u);
        EXPECT_EQ(set.GetPoints()[0].position, velomdsp::CartesianVector(1, 0, 0));
        // "a::b 1.hrtf" writes id 2 before id 1, yet point 1 still has index 1 and point 0 sits at
        // (1, 0, 0). Points are stored by id, not by file order.
        EXPECT_EQ(set.GetPoints()[1].index, 1u);
        // The "both" frame has no XITD matrix, so its point has an ITD of 0 instead of
        // SmallFrame's 0.5.
        EXPECT_EQ(set.GetPoints()[1].itd, std::string(c.name) == "later position.hrtf" ? 0.0f : 0.5f);
        EXPECT_EQ(set.GetPoints()[1].coefficients[5], 6.0f);
    }
    // Rereads the file written in the loop. XAED (90, 0, 2) came after XCAR (5, 5, 5), and by the
    // conversion above it is (2, 0, 0), so the later matrix decided the position.
    Hrtf later{velomdsp::File(velomdsp::String(Folder() + "/later position.hrtf"))};
    EXPECT_NEAR(later.GetPoints()[1].position.x, 2.0f, 1e-6);
    EXPECT_NEAR(later.GetPoints()[1].position.y, 0.0f, 1e-6);
}

TEST(SdifHrtf, FailuresCloseTheFile)
{
    const Infos iir = HeaderKeys("Binaural", "BiquadCells", 2, 2, 3);
    const Infos fir = HeaderKeys("Binaural", "FIR", 2, 2, 3);
    // Frames without a position or without filters are not counted as points, so a set holding one
    // of them ends short of NumPoints.
    const Frame noPosition = Frame::Of("HRTF", 0.0, 2, {Matrix::Of("XIIR", eFloat4, 2, 3, {1, 2, 3, 4, 5, 6})});
    const Frame noFilters = Frame::Of("HRTF", 0.0, 2, {Matrix::Of("XCAR", eFloat4, 1, 3, {0, 1, 0})});
    const Frame twoRows = Frame::Of("HRTF", 0.0, 2,
                                    {Matrix::Of("XCAR", eFloat4, 2, 3, {0, 1, 0, 1, 0, 0}),
                                     Matrix::Of("XIIR", eFloat4, 2, 3, {1, 2, 3, 4, 5, 6})});
    const Frame twoRowsAed = Frame::Of("HRTF", 0.0, 2, {Matrix::Of("XAED", eFloat4, 2, 3, {0, 0, 1, 0, 0, 1})});
    const Frame wrongShape = Frame::Of("HRTF", 0.0, 2,
                                       {Matrix::Of("XCAR", eFloat4, 1, 3, {0, 1, 0}),
                                        Matrix::Of("XIIR", eFloat4, 2, 2, {1, 2, 3, 4})});
    std::string truncated = FileOf(iir, {SmallFrame(1), SmallFrame(2)});
    // Cutting the last 20 bytes ends the file inside the second frame, so the reader fails partway
    // through rather than at the header.
    truncated.resize(truncated.size() - 20);

    struct Case
    {
        const char* name;
        std::string bytes; // empty: no file is written
        std::string message;
    };
    // In "wrapping product", 1073741825 x 4 = 4294967300, which is 4 more than 2^32, so a product
    // taken in 32 bits would come out as 4; the header must be refused all the same. With
    // NumPoints 2, an id of 0, an id of 3 or a repeated id gives "too many".
    const std::vector<Case> cases{
        {"missing.hrtf", "", "couldnt find file "},
        {"text.hrtf", "not an SDIF file at all", "invalid file "},
        {"no author.hrtf", FileOf(With(iir, "Author", std::nullopt), {SmallFrame(1), SmallFrame(2)}), "invalid header "},
        {"points -1.hrtf", FileOf(With(iir, "NumPoints", "-1"), {SmallFrame(1)}), "invalid header "},
        {"points x.hrtf", FileOf(With(iir, "NumPoints", "x"), {}), "invalid header "},
        {"points 0.hrtf", FileOf(With(iir, "NumPoints", "0"), {}), "invalid header "},
        {"channels 0.hrtf", FileOf(With(iir, "NumChannels", "0"), {SmallFrame(1), SmallFrame(2)}), "invalid header "},
        {"length 0.hrtf", FileOf(With(iir, "FiltersLength", "0"), {SmallFrame(1), SmallFrame(2)}), "invalid header "},
        {"beyond size.hrtf", FileOf(With(iir, "FiltersLength", "100000"), {SmallFrame(1), SmallFrame(2)}),
         "invalid header "},
        {"wrapping product.hrtf",
         FileOf(With(With(iir, "FiltersLength", "1073741825"), "NumChannels", "4"), {SmallFrame(1), SmallFrame(2)}),
         "invalid header "},
        {"lower fir.hrtf", FileOf(With(iir, "FiltersType", "fir"), {SmallFrame(1), SmallFrame(2)}), "invalid header "},
        {"unknown kind.hrtf", FileOf(With(iir, "DataType", "Binaural2"), {SmallFrame(1), SmallFrame(2)}),
         "invalid header "},
        {"id 0.hrtf", FileOf(iir, {SmallFrame(0), SmallFrame(1)}), "too many HRTF frames ? "},
        {"id 3.hrtf", FileOf(iir, {SmallFrame(1), SmallFrame(3)}), "too many HRTF frames ? "},
        {"same id.hrtf", FileOf(iir, {SmallFrame(1), SmallFrame(1), SmallFrame(2)}), "too many HRTF frames ? "},
        {"one frame.hrtf", FileOf(iir, {SmallFrame(1)}), "invalid number of HRTF frames ? "},
        {"no position.hrtf", FileOf(iir, {SmallFrame(1), noPosition}), "invalid number of HRTF frames ? "},
        {"no filters.hrtf", FileOf(iir, {SmallFrame(1), noFilters}), "invalid number of HRTF frames ? "},
        {"fir itd.hrtf", FileOf(fir, {SmallFrame(1, "XFIR")}), "XITD matrix with FIR filters ? "},
        {"fir iir.hrtf",
         FileOf(fir, {Frame::Of("HRTF", 0, 1, {Matrix::Of("XIIR", eFloat4, 2, 3, {1, 2, 3, 4, 5, 6})})}),
         "XIIR matrix with FIR filters ? "},
        {"iir fir.hrtf", FileOf(iir, {SmallFrame(1, "XFIR")}), "unexpected XFIR matrix ? "},
        {"two xcar rows.hrtf", FileOf(iir, {SmallFrame(1), twoRows}), "exception reading XCAR matrix "},
        {"two xaed rows.hrtf", FileOf(iir, {SmallFrame(1), twoRowsAed}), "exception reading XAED matrix "},
        {"wrong shape.hrtf", FileOf(iir, {SmallFrame(1), wrongShape}), "Invalid XIIR matrix"},
        {"truncated.hrtf", truncated, "error reading file "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = Folder() + "/" + c.name;
        // An empty byte string writes nothing, so "missing.hrtf" never exists and the loader has
        // to report it missing.
        if (!c.bytes.empty())
            Write(c.name, c.bytes);
        // Descriptors are counted around each load, so every failure, at whatever stage it is
        // thrown, must close what it opened.
        const size_t before = OpenDescriptors();
        const std::string message = LoadMessage(path);
        EXPECT_EQ(OpenDescriptors(), before) << "the file stayed open";
        // A message ending in a blank is followed by the file's path; "Invalid XIIR matrix" is
        // compared as it stands.
        const bool withPath = c.message.back() == ' ';
        EXPECT_EQ(message, withPath ? c.message + path : c.message);
    }
}

TEST(SdifHrtf, HeaderTable)
{
    const std::string path =
        Write("header.hrtf", FileOf(HeaderKeys("NearfieldCompensationFilter", "Biquads", 2, 1, 3), {SmallFrame(1)}));
    HrtfHeaderInfos header;
    // Set before the call to show that the reader overwrites it with the file's Owner.
    header.owner = "stale";
    ASSERT_TRUE(SdifHrtfUtils::GetHrtfHeaderInfos(velomdsp::File(velomdsp::String(path)), header));
    EXPECT_EQ(header.architecture, Hrtfs::NearfieldCompensationFilter);
    EXPECT_EQ(header.filterType, Hrtfs::BiquadCells);
    EXPECT_EQ(std::string(header.owner.C_Str()), "VELOM");
    EXPECT_EQ(std::string(header.date.C_Str()), "today");
    EXPECT_EQ(header.numPoints, 1u);
    // Reading only the header table leaves fileName unset.
    EXPECT_TRUE(header.fileName.IsEmpty());

    // The empty path, a missing file and a plain text file must each give false without leaving a
    // descriptor open.
    const size_t before = OpenDescriptors();
    EXPECT_FALSE(SdifHrtfUtils::GetHrtfHeaderInfos(velomdsp::File(velomdsp::String("")), header));
    EXPECT_FALSE(SdifHrtfUtils::GetHrtfHeaderInfos(velomdsp::File(velomdsp::String(Folder() + "/none.hrtf")), header));
    // The architecture read from the header's DataType must match the one asked for.
    EXPECT_TRUE(SdifHrtfUtils::CheckHrtfType(velomdsp::File(velomdsp::String(path)), Hrtfs::NearfieldCompensationFilter));
    EXPECT_FALSE(SdifHrtfUtils::CheckHrtfType(velomdsp::File(velomdsp::String(path)), Hrtfs::Binaural));
    EXPECT_FALSE(SdifHrtfUtils::CheckHrtfType(velomdsp::File(velomdsp::String("")), Hrtfs::Binaural));
    EXPECT_FALSE(SdifHrtfUtils::CheckHrtfType(velomdsp::File(velomdsp::String(Write("plain.txt", "hello"))),
                                              Hrtfs::Binaural));
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(NearfieldFilters, LoadsAreAllOrNothing)
{
    NearfieldCompensationFilters set;
    // A fresh set has no points and a maximum distance of 0, and a search returns the shared empty
    // point, compared by address.
    EXPECT_EQ(set.GetMaxDistance(), 0.0f);
    EXPECT_EQ(set.GetNumPoints(), 0u);
    EXPECT_EQ(set.GetHrtfHeaderInfos().architecture, Hrtfs::NearfieldCompensationFilter);
    EXPECT_EQ(&set.GetNearestHrtfPoint(velomdsp::CartesianVector(0, 1, 0)), &HrtfData::GetEmptyPoint());
    // An empty path is not an error: the load does nothing and the set stays empty.
    EXPECT_NO_THROW(set.LoadFromFile(velomdsp::File(velomdsp::String(""))));
    EXPECT_EQ(set.GetNumPoints(), 0u);

    // Each frame puts its id in its first filter value, so a found point shows which frame it came
    // from. One channel of five values matches NumChannels 1 and FiltersLength 5.
    auto frameAt = [](uint32_t id, double x, double y, double z) {
        return Frame::Of("HRTF", 0.0, id,
                         {Matrix::Of("XCAR", eFloat4, 1, 3, {x, y, z}),
                          Matrix::Of("XIIR", eFloat4, 1, 5, {1.0 * id, 0, 0, 0, 0})});
    };
    // The ".NEAR" extension is accepted here, while ".hrtf" is refused below with "invalid file
    // extension".
    const std::string good =
        Write("filters.NEAR", FileOf(HeaderKeys("NearfieldCompensationFilter", "BiquadCells", 1, 3, 5),
                                     {frameAt(1, 0, 0.1, 0), frameAt(2, 0.5, 0, 0), frameAt(3, 0, 0, -1.2)}));
    set.LoadFromFile(velomdsp::File(velomdsp::String(good)));
    EXPECT_EQ(set.GetNumPoints(), 3u);
    // The maximum distance is the largest distance from the origin among the points: of 0.1, 0.5
    // and 1.2, that gives 1.2.
    EXPECT_NEAR(set.GetMaxDistance(), 1.2f, 1e-6f);
    // (0.4, 0.1, 0) is nearest to (0.5, 0, 0), the frame with id 2, which is index 1.
    EXPECT_EQ(set.GetNearestHrtfPoint(velomdsp::CartesianVector(0.4f, 0.1f, 0)).index, 1u);
    EXPECT_EQ(std::string(set.GetHrtfHeaderInfos().fileName.C_Str()), good);

    // Two frames with the same id 1 are refused as "too many HRTF frames".
    const std::string broken = Write("broken.near", FileOf(HeaderKeys("NearfieldCompensationFilter", "BiquadCells",
                                                                      1, 3, 5),
                                                           {frameAt(1, 0, 0.1, 0), frameAt(1, 0, 9, 0)}));
    struct Case
    {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases{
        {broken, "too many HRTF frames ? " + broken},
        {Folder() + "/missing.near", "couldnt find file " + Folder() + "/missing.near"},
        {Folder() + "/filters.hrtf", "invalid file extension " + Folder() + "/filters.hrtf"},
    };
    // Each refused load, whether from frame ids, a missing file or a wrong extension, must leave
    // the earlier good set in place.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        try
        {
            set.LoadFromFile(velomdsp::File(velomdsp::String(c.path)));
            ADD_FAILURE() << "loaded";
        }
        catch (const velomdsp::Exception& e)
        {
            EXPECT_EQ(std::string(e.GetMessage().C_Str()), c.message);
        }
        // The good set is still there and searchable.
        EXPECT_EQ(set.GetNumPoints(), 3u);
        EXPECT_EQ(std::string(set.GetHrtfHeaderInfos().fileName.C_Str()), good);
        // (0, 0, -2) is nearest to (0, 0, -1.2), index 2, whose first filter value is its id 3.
        EXPECT_EQ(set.GetNearestHrtfPoint(velomdsp::CartesianVector(0, 0, -2)).index, 2u);
        EXPECT_EQ(set.GetNearestHrtfPoint(velomdsp::CartesianVector(0, 0, -2)).coefficients[0], 3.0f);
    }
}

} // namespace hrtf_sdif_test
