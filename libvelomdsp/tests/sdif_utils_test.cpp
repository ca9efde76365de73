// The measurement-matrix readers and name-value lookups over files made by the SDIF test writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "SdifTestWriter.h"
#include "TestFolders.h"
#include "files/VelomDspFile.h"
#include "geometry/VelomDspSphericalVector.h"
#include "sdif/Sdif.h"
#include "sdif/VelomDspSdifUtils.h"
#include "text/VelomDspException.h"

namespace sdif_utils_test
{

using namespace velomdsp;
using sdiftest::Matrix;

namespace
{

std::string Folder()
{
    // Created once on the first call and shared by every test here; files written under the same
    // name replace each other.
    static const velomtest::TemporaryFolder folder;
    return folder.Path();
}

std::string Write(const std::string& name, const std::string& bytes)
{
    const std::string path = Folder() + "/" + name;
    velomtest::WriteFileBytes(path, bytes);
    return path;
}

/// A file of one "HRTF" frame holding the matrix, opened and read up to that matrix's header.
class OpenMatrix
{
public:
    /// A second matrix follows the first: the library sizes a row for the first matrix's columns
    /// from what is left of the file, even when that matrix has no rows.
    explicit OpenMatrix(const Matrix& matrix, const std::string& types = sdiftest::MeasurementTypes())
    {
        // The library is set up before the writer's bytes are read back, as in NameValueLookups.
        SdifGenInitCond("");
        sdiftest::SdifTestWriter w;
        w.Header().NameValueChunk({{"TableName", "HrtfInfos"}});
        if (!types.empty())
            w.TypesChunk(types);
        // The tested matrix is followed by a 1 x 1 XITD matrix in the same frame.
        w.AddFrame(sdiftest::Frame::Of("HRTF", 0.0, 1, {matrix, Matrix::Of("XITD", eFloat8, 1, 1, {0.0})}));
        file = SdifFOpenNamed(Write("m.sdif", w.Bytes()).c_str(), eReadFile);
        EXPECT_NE(file, nullptr);
        // These calls run in the order the file is laid out and stop after the first matrix
        // header. Each reader under test therefore starts with the header read and none of the
        // data.
        SdifFReadGeneralHeader(file);
        SdifFReadAllASCIIChunks(file);
        SdifFReadFrameHeader(file);
        SdifFReadMatrixHeader(file);
    }
    // Each object owns its own open file, so the cases do not share reading positions.
    ~OpenMatrix() { SdifFClose(file); }
    SdifFileT* file = nullptr;
};

void ExpectNear(const CartesianVector& a, const CartesianVector& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// Gives the text of a thrown velomdsp Exception, or "no exception" when f returns. Other exception
// types pass through.
std::string Message(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const Exception& e)
    {
        return e.GetMessage().C_Str();
    }
    return "no exception";
}

} // namespace

TEST(SdifUtils, NameValueLookups)
{
    SdifGenInitCond("");
    sdiftest::SdifTestWriter w;
    w.Header()
        .NameValueChunk({{"Other", "x"}, {"NumPoints", "9"}})
        .NameValueChunk({{"TableName", "hrtfinfos"}, {"NumPoints", "8"}})
        .NameValueChunk({{"TableName", "HrtfInfos"}, {"NumPoints", "7"}})
        .NameValueChunk({{"TableName", "HrtfInfos"}, {"NumPoints", "6"}, {"Extra", "e"}});
    SdifFileT* file = SdifFOpenNamed(Write("nvt.sdif", w.Bytes()).c_str(), eReadFile);
    ASSERT_NE(file, nullptr);
    SdifFReadGeneralHeader(file);
    SdifFReadAllASCIIChunks(file);
    // Tables are numbered from 1 and the first match wins. hrtfinfos is table 2 and the first
    // HrtfInfos is table 3; the later HrtfInfos table at 4 is never returned. Names are
    // case-sensitive, and a prefix does not match.
    EXPECT_EQ(SdifUtils::GetIndexOfNVTByName(file, "HrtfInfos"), 3);
    EXPECT_EQ(SdifUtils::GetIndexOfNVTByName(file, "hrtfinfos"), 2);
    EXPECT_EQ(SdifUtils::GetIndexOfNVTByName(file, "HRTFINFOS"), -1);
    EXPECT_EQ(SdifUtils::GetIndexOfNVTByName(file, "HrtfInfo"), -1);
    String value("kept");
    // Read from table 3, so 7 rather than 6.
    EXPECT_TRUE(SdifUtils::GetValueFromNVT(value, file, "HrtfInfos", "NumPoints"));
    EXPECT_EQ(std::string(value.C_Str()), "7");
    value = "kept";
    // Extra lives only in the later HrtfInfos table, so only the first matching table is searched.
    // On each failure the value is left as it was.
    EXPECT_FALSE(SdifUtils::GetValueFromNVT(value, file, "HrtfInfos", "Extra"));
    EXPECT_FALSE(SdifUtils::GetValueFromNVT(value, file, "HrtfInfos", "numpoints"));
    EXPECT_FALSE(SdifUtils::GetValueFromNVT(value, file, "Nothing", "NumPoints"));
    EXPECT_EQ(std::string(value.C_Str()), "kept");
    SdifFClose(file);
}

TEST(SdifUtils, IsValidSdifFile)
{
    sdiftest::SdifTestWriter w;
    w.Header();
    EXPECT_TRUE(SdifUtils::IsValidSdifFile(File(String(Write("ok.sdif", w.Bytes())))));
    EXPECT_FALSE(SdifUtils::IsValidSdifFile(File(String(Write("no.sdif", "NOTSDIF-bytes")))));
    // A missing file, an empty path and File::NonExistent all give false.
    EXPECT_FALSE(SdifUtils::IsValidSdifFile(File(String(Folder() + "/missing.sdif"))));
    EXPECT_FALSE(SdifUtils::IsValidSdifFile(File(String(""))));
    EXPECT_FALSE(SdifUtils::IsValidSdifFile(File::NonExistent));

    // On a descriptor: from the first byte, the position and the descriptor left as they were.
    for (const auto& [name, valid] : {std::pair<const char*, bool>{"ok.sdif", true}, {"no.sdif", false}})
    {
        SCOPED_TRACE(name);
        const int fd = open((Folder() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The offset is moved to 3 first: the check must read from byte 0 and still leave the
        // offset at 3 and the descriptor open.
        ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
        EXPECT_EQ(SdifUtils::IsValidSdifDescriptor(fd), valid);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);
        EXPECT_EQ(close(fd), 0);
    }
    EXPECT_FALSE(SdifUtils::IsValidSdifDescriptor(-1));
}

TEST(SdifUtils, PositionReaders)
{
    {
        OpenMatrix m(Matrix::Of("XCAR", eFloat8, 2, 3, {1, 2, 3, -4, 5.5, 6}));
        CartesianArray points;
        // Returns bytes read: 2 rows × 3 columns × 8 bytes = 48, one point per row.
        EXPECT_EQ(SdifUtils::ReadXCARMatrix(m.file, points), 48u);
        ASSERT_EQ(points.Size(), 2u);
        EXPECT_EQ(points[0], CartesianVector(1, 2, 3));
        EXPECT_EQ(points[1], CartesianVector(-4, 5.5f, 6));
    }
    struct Aed
    {
        double a, e, d;
        float expectA, expectE, expectD;
    };
    // Rows beyond the canonical ranges give the same point as their canonical form.
    const std::vector<Aed> rows{{0, 0, 1, 0, 0, 1},       {90, 0, 2, 90, 0, 2},   {0, 100, 1, 180, 80, 1},
                                {30, 10, -2, 210, -10, 2}, {-190, -95, 1, -10, -85, 1}, {720, 0, 3, 0, 0, 3}};
    for (bool normalise : {false, true})
    {
        std::vector<double> values;
        for (const Aed& r : rows)
            values.insert(values.end(), {r.a, r.e, r.d});
        OpenMatrix m(Matrix::Of("XAED", eFloat4, static_cast<uint32_t>(rows.size()), 3, values));
        CartesianArray points;
        // 6 rows × 3 Float4 columns = 72 bytes, that is 12 per row.
        EXPECT_EQ(SdifUtils::ReadXAEDMatrix(m.file, points, normalise), rows.size() * 12u);
        ASSERT_EQ(points.Size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
        {
            SCOPED_TRACE(i);
            ExpectNear(points[i], Aed2Cartesian(rows[i].expectA, rows[i].expectE, rows[i].expectD));
        }
        // Azimuth 0 lies along y and azimuth 90 along x.
        ExpectNear(points[0], CartesianVector(0, 1, 0));
        ExpectNear(points[1], CartesianVector(2, 0, 0));
    }
    float a = 400, e = -100, d = -2;
    // Elevation -100 folds to -80 with azimuth 220, and distance -2 flips to 2, giving elevation
    // 80 and azimuth 400, which wraps to 40.
    SdifUtils::NormaliseAed(a, e, d);
    EXPECT_NEAR(a, 40, 1e-4);
    EXPECT_NEAR(e, 80, 1e-4);
    EXPECT_NEAR(d, 2, 1e-6);
}

TEST(SdifUtils, ValueAndCoefficientReaders)
{
    {
        OpenMatrix m(Matrix::Of("XITD", eFloat8, 1, 1, {0.25}));
        float itd = 0;
        EXPECT_EQ(SdifUtils::ReadXITDMatrix(m.file, itd), 8u);
        EXPECT_EQ(itd, 0.25f);
    }
    for (const char* signature : {"XFIR", "XIIR"})
    {
        OpenMatrix m(Matrix::Of(signature, eFloat4, 2, 3, {1, 2, 3, 4, 5, 6}));
        Vector<float> c(6);
        // 2 × 3 Float4 = 24 bytes, read row by row into six coefficients.
        const auto bytes = std::string(signature) == "XFIR" ? SdifUtils::ReadXFIRMatrix(m.file, c)
                                                             : SdifUtils::ReadXIIRMatrix(m.file, c);
        EXPECT_EQ(bytes, 24u);
        EXPECT_EQ(std::vector<float>(c.begin(), c.end()), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    }
    {
        OpenMatrix m(Matrix::Of("XFIR", eFloat4, 0, 3, {}));
        Vector<float> c;
        // A matrix of no rows reads 0 bytes; the XITD matrix that follows it keeps the file long
        // enough for the library.
        EXPECT_EQ(SdifUtils::ReadFilterCoeffsMatrix(m.file, c), 0u);
    }
    {
        OpenMatrix m(Matrix::Of("XITD", eFloat8, 2, 2, {1, 2, 3, 4}));
        Vector<float> col(2);
        // Only column 0 of each row is kept (1 and 3), but the count covers the whole 2 × 2 Float8
        // matrix: 32 bytes.
        EXPECT_EQ(SdifUtils::ReadOneCol(m.file, col), 32u);
        EXPECT_EQ(col[0], 1.0f);
        EXPECT_EQ(col[1], 3.0f);
    }
    {
        OpenMatrix m(Matrix::Of("COND", eInt4, 1, 3, {7, 8, 9}));
        Vector<float> row(3);
        // Int4 values come back as floats; 3 × 4 = 12 bytes.
        EXPECT_EQ(SdifUtils::ReadRowVectorCoefficients(m.file, row), 12u);
        EXPECT_EQ(std::vector<float>(row.begin(), row.end()), (std::vector<float>{7, 8, 9}));
    }
}

TEST(SdifUtils, MatricesThatDoNotFitThrowBeforeReading)
{
    struct Case
    {
        const char* name;
        Matrix matrix;
        std::function<void(SdifFileT*)> read;
    };
    CartesianArray points;
    float value = 0;
    Vector<float> v5(5), v2(2), v3(3);
    // Each case has a wrong shape, a wrong data type or a destination of the wrong size. The
    // message names the signature taken from the header.
    const std::vector<Case> cases{
        {"XCAR of 4 columns", Matrix::Of("XCAR", eFloat8, 2, 4, std::vector<double>(8, 1.0)),
         [&](SdifFileT* f) { SdifUtils::ReadXCARMatrix(f, points); }},
        {"XCAR of Int4", Matrix::Of("XCAR", eInt4, 2, 3, std::vector<double>(6, 1.0)),
         [&](SdifFileT* f) { SdifUtils::ReadXCARMatrix(f, points); }},
        {"XAED of 2 columns", Matrix::Of("XAED", eFloat4, 1, 2, {1, 2}),
         [&](SdifFileT* f) { SdifUtils::ReadXAEDMatrix(f, points, true); }},
        {"XITD of 1 x 2", Matrix::Of("XITD", eFloat8, 1, 2, {1, 2}),
         [&](SdifFileT* f) { SdifUtils::ReadXITDMatrix(f, value); }},
        {"XITD of 2 x 1", Matrix::Of("XITD", eFloat8, 2, 1, {1, 2}),
         [&](SdifFileT* f) { SdifUtils::ReadXITDMatrix(f, value); }},
        {"XFIR into 5", Matrix::Of("XFIR", eFloat4, 2, 3, std::vector<double>(6, 1.0)),
         [&](SdifFileT* f) { SdifUtils::ReadXFIRMatrix(f, v5); }},
        {"XIIR of Int2", Matrix::Of("XIIR", eInt2, 1, 5, std::vector<double>(5, 1.0)),
         [&](SdifFileT* f) { SdifUtils::ReadXIIRMatrix(f, v5); }},
        {"row vector of 2 rows", Matrix::Of("COND", eFloat4, 2, 3, std::vector<double>(6, 1.0)),
         [&](SdifFileT* f) { SdifUtils::ReadRowVectorCoefficients(f, v3); }},
        {"one row into 2", Matrix::Of("COND", eFloat4, 1, 3, std::vector<double>(3, 1.0)),
         [&](SdifFileT* f) { SdifUtils::ReadOneRow(f, v2); }},
        {"one column into 3", Matrix::Of("XITD", eFloat4, 2, 1, {1, 2}),
         [&](SdifFileT* f) { SdifUtils::ReadOneCol(f, v3); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OpenMatrix m(c.matrix);
        // Reset to one point so that a resize before the check would show.
        points = CartesianArray(1);
        const std::string expected = "Invalid " + c.matrix.signature + " matrix";
        EXPECT_EQ(Message([&] { c.read(m.file); }), expected);
        EXPECT_EQ(points.Size(), 1u) << "the list was resized before the check";
        // The rejection comes before any read, so the library records no error.
        EXPECT_EQ(SdifFLastError(m.file), nullptr);
    }
}

TEST(SdifUtils, RefusesAfterARecordedError)
{
    // A matrix claiming 2^31 rows of a file far smaller is recorded by the library; the readers
    // then refuse without resizing anything.
    Matrix huge = Matrix::Of("XCAR", eFloat4, 1, 3, {1, 2, 3});
    // 2^31 rows; reading the header in OpenMatrix makes the library record an error.
    huge.rows = 0x80000000u;
    OpenMatrix m(huge);
    ASSERT_NE(SdifFLastError(m.file), nullptr);
    CartesianArray points(1);
    EXPECT_EQ(Message([&] { SdifUtils::ReadXCARMatrix(m.file, points); }), "Invalid XCAR matrix");
    EXPECT_EQ(points.Size(), 1u);
    Vector<float> col(1);
    // ReadOneCol also names XCAR, the signature of the header just read.
    EXPECT_EQ(Message([&] { SdifUtils::ReadOneCol(m.file, col); }), "Invalid XCAR matrix");
}

} // namespace sdif_utils_test
