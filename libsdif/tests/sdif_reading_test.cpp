// Reading SDIF files made by the test writer: general headers, frames, matrices and rows of every
// data type, skips and padding; text chunks in both forms; declared and predefined types; the
// loaders' calling order over a measurement file; and the guards against sizes from the file.
#include "SdifTestSupport.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <unistd.h>

using namespace sdiftest;

namespace
{

// A global environment as in the core tests: every test of this program runs inside the folder
// EnterWorkFolder sets, which is where WriteFile puts its files.
class Init : public ::testing::Environment
{
public:
    void SetUp() override { EnterWorkFolder(true); }
    void TearDown() override { LeaveWorkFolder(); }
};
const auto* const init = ::testing::AddGlobalTestEnvironment(new Init);

/// The name-value pairs of a table, by name.
std::map<std::string, std::string> Entries(SdifNameValueTableT* table)
{
    // A std::map sorts by name, so comparisons do not depend on the hash table's iteration order.
    std::map<std::string, std::string> entries;
    SdifHashTableIteratorT* it = SdifCreateHashTableIterator(table->NVHT);
    while (SdifHashTableIteratorIsNext(it))
    {
        auto* nv = static_cast<SdifNameValueT*>(SdifHashTableIteratorGetNext(it));
        entries[nv->Name] = nv->Value;
    }
    SdifKillHashTableIterator(it);
    return entries;
}

std::vector<SdifNameValueTableT*> Tables(SdifFileT* file)
{
    std::vector<SdifNameValueTableT*> tables;
    // NVTList holds the tables in the order they were read, so index 0 is the first text chunk's
    // table.
    for (const SdifListNT* node = file->NameValues->NVTList->Head; node; node = node->Next)
        tables.push_back(static_cast<SdifNameValueTableT*>(node->Data));
    return tables;
}

/// Reads the current matrix's rows; returns every value, row after row.
std::vector<double> ReadRows(SdifFileT* file, size_t* bytes = nullptr)
{
    // The row and column counts are read again from the current matrix header on every pass, and
    // columns are numbered from 1. The byte counts returned by SdifFReadOneRow are summed so that
    // the caller can work out the padding.
    std::vector<double> values;
    size_t read = 0;
    for (SdifUInt4 r = 0; r < SdifFCurrNbRow(file); ++r)
    {
        read += SdifFReadOneRow(file);
        for (SdifUInt4 c = 1; c <= SdifFCurrNbCol(file); ++c)
            values.push_back(SdifFCurrOneRowCol(file, c));
    }
    if (bytes)
        *bytes = read;
    return values;
}

/// Opens a writer-made file and reads its general header and text chunks.
SdifFileT* OpenAndReadChunks(const std::string& name, const std::string& bytes)
{
    // EXPECT is used rather than ASSERT because the helper returns a value; on failure it answers
    // null, and callers check that with ASSERT.
    SdifFileT* file = OpenBytes(name, bytes);
    EXPECT_NE(file, nullptr);
    if (!file)
        return nullptr;
    EXPECT_EQ(SdifFReadGeneralHeader(file), 16u);
    // After the chunks, the handle's CurrSignature holds the first signature that follows them, or
    // 0 at the end of the file.
    SdifFReadAllASCIIChunks(file);
    return file;
}

/// The HRTF loaders' walk: frame after frame while no error is recorded, reading every matrix
/// (rows, then padding); answers the values read, matrix signature by matrix signature.
std::vector<std::pair<std::string, std::vector<double>>> WalkLikeLoader(SdifFileT* file, bool& errorSeen)
{
    std::vector<std::pair<std::string, std::vector<double>>> read;
    errorSeen = false;
    // Reading the chunks has already fetched the first frame signature, so a zero signature means
    // there is no frame to read.
    int result = file->CurrSignature ? 1 : eEof;
    while (!SdifFLastError(file) && result != eEof)
    {
        SdifFReadFrameHeader(file);
        // The error check runs before each matrix, so a matrix whose header records an error is
        // still read in full and added to the result before the walk stops.
        for (SdifUInt4 m = 0; m < SdifFCurrNbMatrix(file) && !SdifFLastError(file); ++m)
        {
            SdifFReadMatrixHeader(file);
            size_t bytes = 0;
            std::vector<double> values = ReadRows(file, &bytes);
            // The padding length comes from the data bytes just read, which leaves the stream on
            // the next header.
            SdifFReadPadding(file, SdifFPaddingCalculate(file->Stream, bytes));
            read.emplace_back(SdifSignatureToString(SdifFCurrMatrixSignature(file)), values);
        }
        // Loads the next frame signature into CurrSignature and returns eEof at the end of the
        // file, which ends the loop.
        result = SdifFGetSignature(file, nullptr);
    }
    errorSeen = SdifFLastError(file) != nullptr;
    return read;
}

// Three matrix types and one frame type, HRTF, whose components take one matrix of each type.
const std::string hrtfTypes = "1MTD XCAR {x, y, z}\n1MTD XITD {ITD}\n1MTD XFIR {Coefficients}\n"
                              "1FTD HRTF\n{\n  XCAR Position;\n  XITD Delay;\n  XFIR Filters;\n}\n";

// ---------------------------------------------------------------------------------------------
// Predefined types
// ---------------------------------------------------------------------------------------------

TEST(SdifTypes, PredefinedTypesAreTheBuiltInText)
{
    SdifFileT* predefined = SdifGetPredefinedTypesFile();
    ASSERT_NE(predefined, nullptr);
    EXPECT_EQ(SdifFLastError(predefined), nullptr) << Messages(predefined);
    // The built-in text declares 43 matrix types and 27 frame types.
    EXPECT_EQ(predefined->MatrixTypesTable->NbOfData, 43u);
    EXPECT_EQ(predefined->FrameTypesTable->NbOfData, 27u);
    SdifMatrixTypeT* fof = SdifGetMatrixType(predefined->MatrixTypesTable, SdifStringToSignature("1FOF"));
    ASSERT_NE(fof, nullptr);
    // 1FOF has 7 columns and no modification (ModifMode 0); column numbers start at 1, so DebAtt
    // is its fifth column.
    EXPECT_EQ(fof->NbColumnDef, 7u);
    EXPECT_EQ(fof->ModifMode, 0);
    EXPECT_EQ(SdifMatrixTypeGetColumnDef(fof, "Saliance"), nullptr) << "1RES, not 1FOF, has Saliance";
    EXPECT_EQ(SdifMatrixTypeGetColumnDef(fof, "DebAtt")->Num, 5u);
    SdifMatrixTypeT* res = SdifGetMatrixType(predefined->MatrixTypesTable, SdifStringToSignature("1RES"));
    ASSERT_NE(res, nullptr);
    ASSERT_NE(SdifMatrixTypeGetColumnDef(res, "Saliance"), nullptr);
    EXPECT_EQ(SdifMatrixTypeGetColumnDef(res, "Saliance")->Num, 4u);
    SdifFrameTypeT* mrk = SdifGetFrameType(predefined->FrameTypesTable, SdifStringToSignature("1MRK"));
    ASSERT_NE(mrk, nullptr);
    // 1MRK has 7 components; a component can be found by its name or by its matrix signature, and
    // 1LAB is the fourth.
    EXPECT_EQ(mrk->NbComponent, 7u);
    ASSERT_NE(SdifFrameTypeGetComponent(mrk, "TransientMarkerIdentifier"), nullptr);
    EXPECT_EQ(SdifFrameTypeGetComponent(mrk, "TransientMarkerIdentifier")->MtrxS, SdifStringToSignature("ITMI"));
    EXPECT_EQ(SdifFrameTypeGetComponent_MtrxS(mrk, SdifStringToSignature("1LAB"))->Num, 4u);
}

// ---------------------------------------------------------------------------------------------
// General header, frames, matrices
// ---------------------------------------------------------------------------------------------

TEST(SdifBinary, GeneralHeaders)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        size_t result;
        int tag;
        const char* message;
    };
    // Writes a header with the given format version and extra bytes, then a 1GAI signature, so
    // that a header that reads can be followed by SdifFGetSignature.
    auto header = [](uint32_t version, const std::string& extra = {}) {
        SdifTestWriter w;
        w.Header(version, 1, extra).Signature("1GAI");
        return w.Bytes();
    };
    // Only format version 3 reads; versions 2 and 4 fail with different messages. The header's
    // chunk size makes the reader skip the eight extra bytes, a first field other than "SDIF" is a
    // bad header, and a file cut at 10 bytes ends in eEof_. A result of 0 means failure, and a tag
    // of -1 means no error is expected.
    const Case cases[] = {
        {"plain", header(3), 16, -1, ""},
        {"old", header(2), 0, eBadFormatVersion,
         "File is in an old SDIF format version (2).  The library (version 3) is not backwards compatible."},
        {"newer", header(4), 0, eBadFormatVersion, "file is in a newer SDIF format version (4) than the library (3)"},
        {"extra bytes", header(3, "12345678"), 16, -1, ""},
        {"not SDIF", "RIFF" + header(3).substr(4), 0, eBadHeader, "SDIF not correctly read"},
        {"truncated", header(3).substr(0, 10), 0, eEof_, "Sdiffread 10"},
    };
    for (const Case& c : cases)
    {
        SdifFileT* file = OpenBytes("header.sdif", c.bytes);
        ASSERT_NE(file, nullptr);
        // Output is disabled around the read so that the failing cases print nothing; their errors
        // are still recorded and checked below.
        SdifDisableErrorOutput();
        EXPECT_EQ(SdifFReadGeneralHeader(file), c.result) << c.what;
        SdifEnableErrorOutput();
        if (c.tag < 0)
        {
            EXPECT_EQ(SdifFLastError(file), nullptr) << c.what;
            // The next signature follows the header and its extra bytes.
            EXPECT_EQ(SdifFGetSignature(file, nullptr), 1) << c.what;
            EXPECT_EQ(file->CurrSignature, SdifStringToSignature("1GAI")) << c.what;
        }
        else
        {
            ASSERT_NE(SdifFLastError(file), nullptr) << c.what;
            EXPECT_EQ(Tags(file).front(), c.tag) << c.what;
            // Only the text before the first '|' of Messages is compared, which is the first
            // recorded error.
            EXPECT_EQ(Messages(file).substr(0, Messages(file).find('|')), c.message) << c.what;
        }
        SdifFClose(file);
    }
}

TEST(SdifBinary, CheckFileFormatReadsTheFirstFourBytes)
{
    ErrorCapture errors;
    // The check reads the first four bytes and answers true only when they are "SDIF"; an empty,
    // foreign or missing file and an empty name give false, and nothing is printed.
    EXPECT_TRUE(SdifCheckFileFormat(WriteFile("four.sdif", "SDIF").c_str()));
    EXPECT_FALSE(SdifCheckFileFormat(WriteFile("empty.sdif", "").c_str()));
    EXPECT_FALSE(SdifCheckFileFormat(WriteFile("riff.sdif", "RIFF....").c_str()));
    EXPECT_FALSE(SdifCheckFileFormat((WorkFolder() + "/missing.sdif").c_str()));
    EXPECT_FALSE(SdifCheckFileFormat(""));
    EXPECT_EQ(errors.Text(), "");
    // The error-output flag is left as it was.
    SdifDisableErrorOutput();
    // The check does not turn error output back on when it was disabled before the call.
    SdifCheckFileFormat(WriteFile("four.sdif", "SDIF").c_str());
    EXPECT_FALSE(SdifErrorOutputEnabled());
    SdifEnableErrorOutput();
}

TEST(SdifBinary, EveryDataTypeReadsWithItsWidthAndSign)
{
    struct Case
    {
        uint32_t type;
        std::string raw; // big-endian bytes of two values
        double first, second;
    };
    const Case cases[] = {
        {eFloat4, std::string("\x3f\xc0\x00\x00\xc1\x20\x00\x00", 8), 1.5, -10.0},
        {eFloat8, std::string("\x3f\xf8\x00\x00\x00\x00\x00\x00\xc0\x24\x00\x00\x00\x00\x00\x00", 16), 1.5, -10.0},
        {eInt1, std::string("\xff\x7f", 2), -1, 127},
        {eInt2, std::string("\xff\xfe\x01\x00", 4), -2, 256},
        {eInt4, std::string("\xff\xff\xff\xfe\x00\x01\x00\x00", 8), -2, 65536},
        {eUInt1, std::string("\xff\x7f", 2), 255, 127},
        {eUInt2, std::string("\xff\xfe\x01\x00", 4), 65534, 256},
        {eUInt4, std::string("\xff\xff\xff\xfe\x00\x01\x00\x00", 8), 4294967294.0, 65536},
        {eText, std::string("A\xe9", 2), 65, -23},
    };
    for (const Case& c : cases)
    {
        // Each case is one row of two columns whose data bytes are replaced by the case's raw
        // bytes, so the type's width and sign decide the values read.
        Matrix m = Matrix::Of("1GAI", c.type, 1, 2, {});
        m.rawData = c.raw;
        SdifTestWriter w;
        // A one-value Float4 matrix follows, so reading its header shows that the padding after
        // the first matrix was consumed exactly.
        w.Header().AddFrame(Frame::Of("1GAI", 0, 1, {m, Matrix::Of("1GAI", eFloat4, 1, 1, {7})}));
        SdifFileT* file = OpenAndReadChunks("types.sdif", w.Bytes());
        ASSERT_NE(file, nullptr);
        SdifFReadFrameHeader(file);
        ASSERT_EQ(SdifFReadMatrixHeader(file), 16u);
        EXPECT_EQ(SdifFCurrDataType(file), c.type);
        size_t bytes = 0;
        // Signed integer types are sign-extended and unsigned ones are not; eText bytes come back
        // as signed characters, so 'A' is 65 and 0xE9 is 233 - 256 = -23.
        EXPECT_EQ(ReadRows(file, &bytes), (std::vector<double>{c.first, c.second})) << std::hex << c.type;
        // The bytes read equal width × columns, for example 2 × 2 = 4 for eInt2.
        EXPECT_EQ(bytes, c.raw.size());
        // The padding brings the next matrix header: its one value reads back.
        EXPECT_EQ(SdifFReadPadding(file, SdifFPaddingCalculate(file->Stream, bytes)), SdifPaddingCalculate(bytes));
        ASSERT_EQ(SdifFReadMatrixHeader(file), 16u);
        EXPECT_EQ(ReadRows(file), std::vector<double>{7.0});
        EXPECT_EQ(SdifFLastError(file), nullptr) << Messages(file);
        SdifFClose(file);
    }
    EXPECT_EQ(SdifSizeofDataType(eFloat8), 8u);
    EXPECT_EQ(SdifSizeofDataType(eUInt2), 2u);
    ErrorCapture errors;
    // Int8 and UInt8 are refused with one printed line each; the third value is refused without
    // printing anything.
    EXPECT_FALSE(SdifDataTypeKnown(eInt8));
    EXPECT_FALSE(SdifDataTypeKnown(eUInt8));
    EXPECT_FALSE(SdifDataTypeKnown(0x0204 + 0x100));
    EXPECT_EQ(errors.Text(), "*Sdif* standard datatypes Int8, UInt8 not yet handled\n"
                             "*Sdif* standard datatypes Int8, UInt8 not yet handled\n");
}

TEST(SdifBinary, PaddingAndSwaps)
{
    // Padding brings a count up to the next multiple of 8: 1 needs 7, 60 needs 4, and 1201 = 150 ×
    // 8 + 1 needs 7. The last case gives 5 because the count keeps its bits above 32.
    const std::pair<uint64_t, size_t> cases[] = {{0, 0}, {1, 7}, {4, 4}, {7, 1}, {8, 0}, {60, 4}, {1201, 7},
                                                 {(1ull << 32) + 3, 5}};
    for (const auto& [n, padding] : cases)
        EXPECT_EQ(SdifPaddingCalculate(n), padding) << n;
    // A null stream gives the same answer as the plain calculation.
    EXPECT_EQ(SdifFPaddingCalculate(nullptr, 60), 4u);
    unsigned char two[4] = {1, 2, 3, 4};
    // SdifSwap2 swaps the two bytes of each of its 2 items in place; SdifSwap8 reverses the 8
    // bytes of its one item.
    SdifSwap2(two, 2);
    EXPECT_EQ(std::memcmp(two, "\x02\x01\x04\x03", 4), 0);
    unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    SdifSwap8(eight, 1);
    EXPECT_EQ(std::memcmp(eight, "\x08\x07\x06\x05\x04\x03\x02\x01", 8), 0);
}

TEST(SdifBinary, MatricesFramesAndTheEnd)
{
    std::vector<double> fifteen, three00;
    for (int i = 0; i < 15; ++i)
        fifteen.push_back(i);
    for (int i = 0; i < 300; ++i)
        three00.push_back(i * 0.25);
    // Two matrices in a frame written without a size: a 3 × 5 Float4 matrix and a 1 × 3 Int2
    // matrix.
    Frame unknown = Frame::Of("1GAI", 2.0, 2, {Matrix::Of("1GAI", eFloat4, 3, 5, fifteen),
                                               Matrix::Of("1GAI", eInt2, 1, 3, {1, 2, 3})});
    unknown.unknownSize = true;
    SdifTestWriter w;
    w.Header()
        .AddFrame(Frame::Of("1GAI", 1.0, 1, {Matrix::Of("1GAI", eFloat4, 3, 5, fifteen)}))
        .AddFrame(Frame::Of("1GAI", 1.5, 1, {Matrix::Of("1GAI", eFloat4, 1, 300, three00)}))
        .AddFrame(unknown)
        .AddFrame(Frame::Of("1GAI", 3.0, 4, {Matrix::Of("1GAI", eFloat4, 1, 1, {1}), Matrix::Of("1GAI", eFloat4, 1, 1, {2})}));
    // Four frames: a 3 × 5 matrix, a 1 × 300 matrix, the unknown-size frame, and a frame of two
    // one-value matrices.
    SdifFileT* file = OpenAndReadChunks("frames.sdif", w.Bytes());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->CurrSignature, SdifStringToSignature("1GAI"));

    // 3 × 5 Float4: 60 bytes of data and 4 of padding.
    EXPECT_EQ(SdifFReadFrameHeader(file), 20u);
    EXPECT_EQ(SdifFCurrNbMatrix(file), 1u);
    EXPECT_EQ(SdifFReadMatrixHeader(file), 16u);
    EXPECT_EQ(SdifFSkipMatrixData(file), 64u);

    // 1 × 300 Float4: the row buffer grows to two granules; column 300 is the last value.
    ASSERT_EQ(SdifFGetSignature(file, nullptr), 1);
    SdifFReadFrameHeader(file);
    SdifFReadMatrixHeader(file);
    // One row of 300 Float4 values is 1200 bytes and needs a buffer of two granules; 1200 is a
    // multiple of 8, so the padding read after it is 0 bytes.
    EXPECT_EQ(SdifFReadOneRow(file), 1200u);
    EXPECT_EQ(file->CurrOneRow->NbGranuleAlloc, 2u);
    // Column 300 holds 299 × 0.25 = 74.75, and column 1 holds 0.
    EXPECT_EQ(SdifFCurrOneRowCol(file, 300), 299 * 0.25);
    EXPECT_EQ(SdifFCurrOneRowCol(file, 1), 0.0);
    SdifFReadPadding(file, SdifFPaddingCalculate(file->Stream, 1200));

    // An unknown frame size is skipped matrix by matrix: 16 + 64 and 16 + 8.
    ASSERT_EQ(SdifFGetSignature(file, nullptr), 1);
    // With no frame size, the skip walks each matrix: 16 + 60 + 4 bytes for the first and 16 + 6 +
    // 2 for the Int2 one, 104 bytes in all.
    SdifFReadFrameHeader(file);
    EXPECT_EQ(SdifFCurrID(file), 2u);
    EXPECT_EQ(SdifFSkipFrameData(file), 16u + 64u + 16u + 8u);

    // Matrices that repeat a signature read without complaint; a known size skips as a seek.
    ASSERT_EQ(SdifFGetSignature(file, nullptr), 1);
    // Two matrices of one Float4 value each: 4 data bytes and 4 padding bytes apiece.
    SdifFReadFrameHeader(file);
    for (double expected : {1.0, 2.0})
    {
        SdifFReadMatrixHeader(file);
        EXPECT_EQ(ReadRows(file), std::vector<double>{expected});
        SdifFReadPadding(file, 4);
    }
    EXPECT_EQ(SdifFLastError(file), nullptr) << Messages(file);

    // The end of the file.
    size_t counter = 0;
    // At the end SdifFGetSignature returns eEof, sets CurrSignature to 0 and counts no bytes.
    EXPECT_EQ(SdifFGetSignature(file, &counter), eEof);
    EXPECT_EQ(file->CurrSignature, 0u);
    EXPECT_EQ(counter, 0u);

    // Columns outside the row: error 23, recorded on the file.
    ErrorCapture errors;
    // Columns start at 1, so 0 is out of range, and so is 2 in a row of one column; each returns
    // 4294967295.0 and records eArrayPosition on the file, with the column in its text.
    EXPECT_EQ(SdifFCurrOneRowCol(file, 0), 4294967295.0);
    ASSERT_NE(SdifFLastError(file), nullptr);
    EXPECT_EQ(SdifFLastError(file)->Tag, eArrayPosition);
    EXPECT_STREQ(SdifFLastError(file)->UserMess, "OneRow Get Value Col : 0 ");
    EXPECT_EQ(SdifFCurrOneRowCol(file, 2), 4294967295.0);
    EXPECT_EQ(Tags(file), (std::vector<int>{eArrayPosition, eArrayPosition}));
    // Without a handle the row answers the same and records nothing.
    EXPECT_EQ(SdifOneRowGetValue(file->CurrOneRow, 5), 4294967295.0);
    EXPECT_EQ(Tags(file).size(), 2u);
    EXPECT_NE(errors.Text().find("OneRow Get Value Col : 5 "), std::string::npos);
    SdifFClose(file);
}

TEST(SdifBinary, StandardStreams)
{
    ErrorCapture errors;
    // An empty name in read mode is the standard input (here /dev/null).
    SdifFileT* in = SdifFOpen("", eReadFile);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->Stream, stdin);
    EXPECT_FALSE(in->isSeekable);
    SdifDisableErrorOutput();
    EXPECT_EQ(SdifFReadGeneralHeader(in), 0u);
    SdifEnableErrorOutput();
    SdifFClose(in);
    // Closing it left the standard input open.
    EXPECT_NE(fcntl(0, F_GETFD), -1);
    EXPECT_EQ(std::fgetc(stdin), EOF);

    // "stdout" cannot be opened for reading: error 16 is printed first, then warning 24, and null
    // is returned.
    EXPECT_EQ(SdifFOpen("stdout", eReadFile), nullptr);
    const std::string text = errors.Text();
    EXPECT_NE(text.find("*Sdif* Error 16:\n  SdifFile: stdout\n--> Bad standart file or bad mode (2), stdout\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("*Sdif* Warning 24:\n  SdifFile: (no sdiffile)--> File not found or permission denied: "
                        "\"stdout\"\n"),
              std::string::npos)
        << text;
    EXPECT_LT(text.find("Error 16"), text.find("Warning 24"));
    // A missing file and a mode value of 9 both give null; the report for the mode says that mode
    // does not exist.
    EXPECT_EQ(SdifFOpen((WorkFolder() + "/no-such-file.sdif").c_str(), eReadFile), nullptr);
    EXPECT_EQ(SdifFOpen("x.sdif", static_cast<SdifFileModeET>(9)), nullptr);
    EXPECT_NE(errors.Text().find("Bad mode at sdif file opening (9), this mode doesn't exist"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Text chunks
// ---------------------------------------------------------------------------------------------

TEST(SdifText, NameValueTablesInBothForms)
{
    // Both chunk forms must give the same tables and the same following signature; only the
    // printed notice differs.
    for (ChunkForm form : {ChunkForm::Standard, ChunkForm::Intermediate})
    {
        SdifTestWriter w;
        // The second chunk repeats "Author": the first value stays, and one eReDefined error names
        // it.
        w.Header()
            .NameValueChunk({{"TableName", "HrtfInfos"}, {"SamplingRate", "44100"}}, form)
            .NameValueChunk({{"Author", "John  Paul Smith"}, {"Author", "Else"}, {"Owner", "IRCAM"}}, form)
            .AddFrame(Frame::Of("1GAI", 0, 1, {Matrix::Of("1GAI", eFloat4, 1, 1, {3})}));
        // The notice about the intermediate form is still printed while error output is disabled,
        // so it reaches the capture.
        ErrorCapture errors;
        SdifDisableErrorOutput();
        SdifFileT* file = OpenAndReadChunks("nvt.sdif", w.Bytes());
        SdifEnableErrorOutput();
        ASSERT_NE(file, nullptr);
        // The next signature follows the chunks directly.
        EXPECT_EQ(file->CurrSignature, SdifStringToSignature("1GAI"));
        const auto tables = Tables(file);
        ASSERT_EQ(tables.size(), 2u);
        // Tables are numbered from 1 and carry eNoStreamID here, and CurrNVT points at the last
        // one read.
        EXPECT_EQ(tables[0]->NumTable, 1u);
        EXPECT_EQ(tables[1]->NumTable, 2u);
        EXPECT_EQ(tables[0]->StreamID, eNoStreamID);
        EXPECT_EQ(file->NameValues->CurrNVT, tables[1]);
        EXPECT_EQ(Entries(tables[0]), (std::map<std::string, std::string>{{"TableName", "HrtfInfos"},
                                                                          {"SamplingRate", "44100"}}));
        EXPECT_EQ(Entries(tables[1]),
                  (std::map<std::string, std::string>{{"Author", "John  Paul Smith"}, {"Owner", "IRCAM"}}));
        EXPECT_EQ(Tags(file), std::vector<int>{eReDefined});
        EXPECT_STREQ(SdifFLastError(file)->UserMess, "NameValue : Author ");
        const std::string printed = errors.Text();
        const bool warned =
            printed.find("*Sdif* Warning, this file uses an intermediate format for the Name-Value Table.  "
                         "Portablity with programs not using the VELOM SDIF library is not guaranteed.  Tip: Use "
                         "'chunkmend file newfile' to convert to compliant format.\n") != std::string::npos;
        EXPECT_EQ(warned, form == ChunkForm::Intermediate) << printed;
        // The frame after the chunks reads normally.
        SdifFReadFrameHeader(file);
        SdifFReadMatrixHeader(file);
        EXPECT_EQ(ReadRows(file), std::vector<double>{3});
        SdifFClose(file);
    }
}

TEST(SdifText, NameValueLinesWithoutTabEndTheText)
{
    SdifTestWriter w;
    // The second line has no tab, so reading stops there and "B" is never added; with no frame
    // after the chunk, CurrSignature is 0.
    w.Header().TextChunk("1NVT", {"A\tone\nno tab here\nB\ttwo\n"}, ChunkForm::Standard);
    SdifFileT* file = OpenAndReadChunks("notab.sdif", w.Bytes());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Entries(Tables(file).at(0)), (std::map<std::string, std::string>{{"A", "one"}}));
    EXPECT_EQ(file->CurrSignature, 0u);
    SdifFClose(file);
}

TEST(SdifText, StreamIDsInBothForms)
{
    for (ChunkForm form : {ChunkForm::Standard, ChunkForm::Intermediate})
    {
        SdifTestWriter w;
        // "2x" is not a number followed by a space, so that entry is skipped with one eSyntax
        // error, while the entries before and after it are kept. The chunk is followed by a 1GAI
        // signature.
        w.Header().StreamIDChunk("1 Source:first tree;\n2x:other:x;\n3 Mic:left ear;\n", form).Signature("1GAI");
        ErrorCapture errors;
        SdifDisableErrorOutput();
        SdifFileT* file = OpenAndReadChunks("ids.sdif", w.Bytes());
        SdifEnableErrorOutput();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->CurrSignature, SdifStringToSignature("1GAI"));
        std::vector<std::string> ids;
        SdifHashTableIteratorT* it = SdifCreateHashTableIterator(file->StreamIDsTable->SIDHT);
        while (SdifHashTableIteratorIsNext(it))
        {
            auto* sid = static_cast<SdifStreamIDT*>(SdifHashTableIteratorGetNext(it));
            // Each entry is shown as NumID|Source|TreeWay.
            ids.push_back(std::to_string(sid->NumID) + "|" + sid->Source + "|" + sid->TreeWay);
        }
        SdifKillHashTableIterator(it);
        EXPECT_EQ(ids, (std::vector<std::string>{"1|Source|first tree", "3|Mic|left ear"}));
        EXPECT_EQ(Tags(file), std::vector<int>{eSyntax});
        EXPECT_STREQ(SdifFLastError(file)->UserMess, "Wait a space_char after NumId '2x', read char: (58) ':'");
        // StreamIDPass is 1 after the stream ID chunk, in both forms.
        EXPECT_EQ(file->StreamIDPass, 1);
        const bool warned = errors.Text().find("*Sdif* Warning, this file uses an intermediate format for the "
                                               "stream ID table.  Portablity with programs not using the VELOM "
                                               "SDIF library is not guaranteed.\n") != std::string::npos;
        EXPECT_EQ(warned, form == ChunkForm::Intermediate);
        SdifFClose(file);
    }
}

TEST(SdifText, TextFilesOfDeclarations)
{
    // The handle is opened by name in predefined-types mode; SdifFOpenText then attaches the text
    // file to scan.
    SdifFileT* file = SdifFOpen("Declarations", ePredefinedTypes);
    ASSERT_NE(file, nullptr);
    // In the text form a value ends at ';': the text after it is dropped, while spaces before it
    // stay ("value  "); a value without ';' loses its trailing spaces. "SDFC" ends the scan, so
    // the table after it is never read.
    const std::string path = WriteFile("decl.txt", "SDIF\n\n1NVT\n{\nOwner\tvalue  ;   \nPlain\tno semicolon   \n}\n"
                                                   "1IDS\n{\n4 Src:a b;\n}\n"
                                                   "1TYP\n{\n1MTD XCAR {x, y, z}\n}\n"
                                                   "SDFC\n1NVT\n{\nLate\tnever\n}\n");
    ASSERT_NE(SdifFOpenText(file, path.c_str(), ePredefinedTypes), nullptr);
    EXPECT_GT(SdifFScanGeneralHeader(file), 0u);
    SdifFScanAllASCIIChunks(file);
    EXPECT_EQ(SdifFLastError(file), nullptr) << Messages(file);
    ASSERT_EQ(Tables(file).size(), 1u);
    EXPECT_EQ(Entries(Tables(file)[0]),
              (std::map<std::string, std::string>{{"Owner", "value  "}, {"Plain", "no semicolon"}}));
    // Stream 4's TreeWay keeps its inner space.
    ASSERT_NE(SdifStreamIDTableGetSID(file->StreamIDsTable, 4), nullptr);
    EXPECT_STREQ(SdifStreamIDTableGetSID(file->StreamIDsTable, 4)->TreeWay, "a b");
    SdifMatrixTypeT* xcar = SdifGetMatrixType(file->MatrixTypesTable, SdifStringToSignature("XCAR"));
    ASSERT_NE(xcar, nullptr);
    EXPECT_EQ(xcar->NbColumnDef, 3u);
    SdifFClose(file);

    SdifFileT* wrong = SdifFOpen("Declarations", ePredefinedTypes);
    // A text file that starts with "SDFC" fails the header scan with 0 and eBadHeader, and no
    // table is read.
    ASSERT_NE(SdifFOpenText(wrong, WriteFile("sdfc.txt", "SDFC\n1NVT\n{\nA\tb\n}\n").c_str(), ePredefinedTypes),
              nullptr);
    SdifDisableErrorOutput();
    EXPECT_EQ(SdifFScanGeneralHeader(wrong), 0u);
    SdifEnableErrorOutput();
    EXPECT_EQ(Tags(wrong), std::vector<int>{eBadHeader});
    EXPECT_STREQ(SdifFLastError(wrong)->UserMess, "'SDIF' not correctly read\t: 'SDFC'.");
    EXPECT_TRUE(Tables(wrong).empty());
    SdifFClose(wrong);
}

// ---------------------------------------------------------------------------------------------
// Types declared by files
// ---------------------------------------------------------------------------------------------

TEST(SdifTypes, DeclaredTypesInBothForms)
{
    for (ChunkForm form : {ChunkForm::Standard, ChunkForm::Intermediate})
    {
        SdifTestWriter w;
        w.Header().TypesChunk(hrtfTypes, form);
        // Three frames with IDs 1 to 3 and three matrices each, so the walk reads nine; index 6 is
        // the third frame's XCAR, whose first value is 1.0 × 3, and index 8 is that frame's XFIR.
        for (uint32_t i = 1; i <= 3; ++i)
            w.AddFrame(Frame::Of("HRTF", 0, i,
                                 {Matrix::Of("XCAR", eFloat4, 1, 3, {1.0 * i, 2, 3}),
                                  Matrix::Of("XITD", eFloat8, 1, 1, {0.25}),
                                  Matrix::Of("XFIR", eFloat4, 2, 3, {1, 2, 3, 4, 5, 6})}));
        ErrorCapture errors;
        SdifDisableErrorOutput();
        SdifFileT* file = OpenAndReadChunks("hrtf.sdif", w.Bytes());
        SdifEnableErrorOutput();
        ASSERT_NE(file, nullptr);
        // TypeDefPass is 1 only after an intermediate-form types chunk.
        EXPECT_EQ(file->TypeDefPass, form == ChunkForm::Intermediate ? 1 : 0);
        bool errorSeen = true;
        const auto read = WalkLikeLoader(file, errorSeen);
        EXPECT_FALSE(errorSeen) << Messages(file);
        ASSERT_EQ(read.size(), 9u);
        EXPECT_EQ(read[6].first, "XCAR");
        EXPECT_EQ(read[6].second, (std::vector<double>{3, 2, 3}));
        EXPECT_EQ(read[8].second, (std::vector<double>{1, 2, 3, 4, 5, 6}));
        const bool warned = errors.Text().find("*Sdif* Warning, this file uses an intermediate format for the user "
                                               "defined types.  Portablity with programs not using the VELOM SDIF "
                                               "library is not guaranteed.\n") != std::string::npos;
        EXPECT_EQ(warned, form == ChunkForm::Intermediate);
        SdifFClose(file);
    }
}

TEST(SdifTypes, DeclarationFaults)
{
    struct Case
    {
        const char* what;
        std::string declarations;
        std::vector<Frame> frames;
        std::vector<int> tags;
        const char* lastMessage;
    };
    // withGain adds a 1GAI matrix, for which the HRTF frame type has no component.
    const Frame hrtf = Frame::Of("HRTF", 0, 1, {Matrix::Of("XCAR", eFloat4, 1, 3, {1, 2, 3})});
    const Frame withGain = Frame::Of("HRTF", 0, 1, {Matrix::Of("XCAR", eFloat4, 1, 3, {1, 2, 3}),
                                                    Matrix::Of("1GAI", eFloat4, 1, 1, {5})});
    // Each case lists every expected error in order, plus the text of the last one. A repeated
    // matrix type keeps its first declaration, and a component missing ';' stops the frame type
    // after one component. A three-character signature and an undefined component type fail while
    // the declarations are read, so those cases need no frame.
    const Case cases[] = {
        {"frame type undeclared", "1MTD XCAR {x, y, z}", {hrtf}, {eUnDefined}, "Frame Type 'HRTF' (0x48525446)"},
        {"matrix outside the components", hrtfTypes, {withGain}, {eMtrxNotInFrame}, "1GAI"},
        {"matrix type twice", "1MTD XCAR {x, y, z}\n1MTD XCAR {u, v}\n1FTD HRTF {XCAR Position;}", {hrtf},
         {eUserDefInFileYet}, "Matrix Type 'XCAR' "},
        {"component without ';'", "1MTD XCAR {x, y, z}\n1MTD XITD {ITD}\n1FTD HRTF {XCAR Position; XITD Delay}",
         {hrtf}, {eSyntax},
         "In Component must be finished by ';', Attempt to read ';' (59): actually read 'Delay}' (125) "},
        {"three-character signature", "1MTD XCA{x}\n1MTD XCAR {x, y, z}\n1FTD HRTF {XCAR Position;}", {},
         {eNameLength}, "Matrix Invalid character in signature : 'XCA'. Last char read : '{' (hex: 7b)"},
        {"undefined matrix type", "1FTD HRTF {XCAR Position;}", {}, {eUnDefined}, "Matrix Type : 'XCAR' (0x58434152)"},
    };
    for (const Case& c : cases)
    {
        SdifTestWriter w;
        w.Header().TypesChunk(c.declarations);
        for (const Frame& f : c.frames)
            w.AddFrame(f);
        // Output stays disabled over both the chunks and the walk, since both record errors.
        SdifDisableErrorOutput();
        SdifFileT* file = OpenAndReadChunks("faults.sdif", w.Bytes());
        bool errorSeen = false;
        const auto read = WalkLikeLoader(file, errorSeen);
        SdifEnableErrorOutput();
        EXPECT_EQ(Tags(file), c.tags) << c.what << ": " << Messages(file);
        // The message is compared only when an error was recorded.
        if (SdifFLastError(file))
        {
            EXPECT_STREQ(SdifFLastError(file)->UserMess, c.lastMessage) << c.what;
        }
        // eMtrxNotInFrame is recorded for the 1GAI matrix, yet its row is read in the same pass,
        // so both matrices of the frame appear in the result.
        if (std::string(c.what) == "matrix outside the components")
        {
            // A warning: the matrix is still read.
            ASSERT_EQ(read.size(), 2u);
            EXPECT_EQ(read[1].second, std::vector<double>{5});
        }
        if (std::string(c.what) == "matrix type twice")
        {
            // The first XCAR declaration is kept: it has 3 columns and no column "u".
            SdifMatrixTypeT* xcar = SdifGetMatrixType(file->MatrixTypesTable, SdifStringToSignature("XCAR"));
            EXPECT_EQ(xcar->NbColumnDef, 3u);
            EXPECT_EQ(SdifMatrixTypeGetColumnDef(xcar, "u"), nullptr);
            // The declaration after the skipped one is read.
            EXPECT_NE(SdifGetFrameType(file->FrameTypesTable, SdifStringToSignature("HRTF")), nullptr);
        }
        if (std::string(c.what) == "component without ';'")
        {
            // The frame type keeps the one component read before the fault, with ModifMode 0.
            SdifFrameTypeT* type = SdifGetFrameType(file->FrameTypesTable, SdifStringToSignature("HRTF"));
            ASSERT_NE(type, nullptr);
            EXPECT_EQ(type->NbComponent, 1u);
            EXPECT_EQ(type->ModifMode, 0);
        }
        SdifFClose(file);
    }
}

TEST(SdifTypes, FilesExtendPredefinedTypes)
{
    SdifTestWriter w;
    // Redeclaring 1GAI adds a column to the predefined type, and 1FTD 1GAI gains a 1TRC component;
    // the frame's matrices have 2 and 4 columns.
    w.Header().TypesChunk("1MTD 1GAI {Weight}\n1FTD 1GAI {1TRC Tracks;}");
    w.AddFrame(Frame::Of("1GAI", 0, 1, {Matrix::Of("1GAI", eFloat4, 1, 2, {1, 2}), Matrix::Of("1TRC", eFloat4, 1, 4, {1, 2, 3, 4})}));
    SdifFileT* file = OpenAndReadChunks("extend.sdif", w.Bytes());
    ASSERT_NE(file, nullptr);
    SdifMatrixTypeT* gain = SdifGetMatrixType(file->MatrixTypesTable, SdifStringToSignature("1GAI"));
    ASSERT_NE(gain, nullptr);
    // MatrixTypePre links the file's type to the predefined one; the predefined column Gain keeps
    // number 1, and Weight becomes number 2.
    ASSERT_NE(gain->MatrixTypePre, nullptr);
    EXPECT_EQ(gain->MatrixTypePre->Signature, SdifStringToSignature("1GAI"));
    EXPECT_EQ(gain->NbColumnDef, 2u);
    ASSERT_NE(SdifMatrixTypeGetColumnDef(gain, "Weight"), nullptr);
    EXPECT_EQ(SdifMatrixTypeGetColumnDef(gain, "Weight")->Num, 2u);
    EXPECT_EQ(SdifMatrixTypeGetColumnDef(gain, "Gain")->Num, 1u);
    SdifFrameTypeT* frame = SdifGetFrameType(file->FrameTypesTable, SdifStringToSignature("1GAI"));
    ASSERT_NE(frame, nullptr);
    // The frame type has 2 components, and Tracks is the second.
    EXPECT_EQ(frame->NbComponent, 2u);
    EXPECT_EQ(SdifFrameTypeGetComponent(frame, "Tracks")->Num, 2u);
    bool errorSeen = true;
    WalkLikeLoader(file, errorSeen);
    EXPECT_FALSE(errorSeen) << Messages(file);
    // The predefined type itself is unchanged.
    EXPECT_EQ(gain->MatrixTypePre->NbColumnDef, 1u);
    SdifFClose(file);
}

// ---------------------------------------------------------------------------------------------
// A measurement file through the loaders' calling order
// ---------------------------------------------------------------------------------------------

/// A measurement file of three points, FIR filters, one point with a "COND" row.
std::string ThreePointSet()
{
    // Three points at azimuth 0, 30 and 60, elevation -10 and distance 1.5, each with two rows of
    // four coefficients; the third point also has a condition row of two values.
    MeasurementFile m;
    m.infos = {{"Author", "test"}, {"SamplingRate", "44100"}, {"NumChannels", "2"}, {"NumPoints", "3"},
               {"FiltersLength", "4"}, {"FiltersType", "FIR"}};
    for (int i = 0; i < 3; ++i)
    {
        MeasurementPoint p;
        p.azimuth = 30.0 * i;
        p.elevation = -10;
        p.distance = 1.5;
        p.coefficients = {{1.0 * i, 0.5, 0.25, 0}, {-1.0 * i, -0.5, -0.25, 0}};
        if (i == 2)
            p.condition = std::vector<double>{7, 8};
        m.points.push_back(p);
    }
    return MakeMeasurementFile(m);
}

TEST(SdifMeasurement, WriterMadeFileReadsWithoutAnyError)
{
    SdifFileT* file = SdifFOpenNamed(WriteFile("set.hrtf", ThreePointSet()).c_str(), eReadFile);
    ASSERT_NE(file, nullptr);
    // The check goes by the first bytes of the file, not by the ".hrtf" extension.
    EXPECT_TRUE(SdifCheckFileFormat(file->Name));
    ASSERT_EQ(SdifFReadGeneralHeader(file), 16u);
    SdifFReadAllASCIIChunks(file);
    EXPECT_EQ(SdifFLastError(file), nullptr) << Messages(file);
    const auto infos = Entries(Tables(file).at(0));
    EXPECT_EQ(infos.at("TableName"), "HrtfInfos");
    EXPECT_EQ(infos.at("NumPoints"), "3");
    std::vector<SdifUInt4> ids;
    bool errorSeen = true;
    const auto read = WalkLikeLoader(file, errorSeen);
    EXPECT_FALSE(errorSeen) << Messages(file);
    // Seven matrices: position and filters for each of the three points, then the third point's
    // condition row; index 5 holds the third point's filters, where i = 2.
    ASSERT_EQ(read.size(), 7u);
    EXPECT_EQ(read[0].first, "XAED");
    EXPECT_EQ(read[0].second, (std::vector<double>{0, -10, 1.5}));
    EXPECT_EQ(read[5].first, "XFIR");
    EXPECT_EQ(read[5].second, (std::vector<double>{2, 0.5, 0.25, 0, -2, -0.5, -0.25, 0}));
    EXPECT_EQ(read[6].first, "COND");
    EXPECT_EQ(read[6].second, (std::vector<double>{7, 8}));
    // The last frame read has ID 3.
    EXPECT_EQ(SdifFCurrID(file), 3u);
    SdifFClose(file);
}

// ---------------------------------------------------------------------------------------------
// Opening on a descriptor the caller opened
// ---------------------------------------------------------------------------------------------

/// Whether fd names an open descriptor (the test programs start no thread that could reuse it).
bool IsOpen(int fd)
{
    // F_GETFD fails only for a descriptor that is not open.
    return fcntl(fd, F_GETFD) != -1;
}

/// A pipe holding bytes, its writing end closed; the reading end.
int PipeOf(const std::string& bytes)
{
    int ends[2];
    // On a failed pipe or a short write, -1 is returned; on a short write the reading end is
    // closed first.
    if (pipe(ends) != 0)
        return -1;
    const ssize_t written = write(ends[1], bytes.data(), bytes.size());
    // The writing end is closed so that a reader meets the end of data after the bytes.
    close(ends[1]);
    if (written != static_cast<ssize_t>(bytes.size()))
    {
        close(ends[0]);
        return -1;
    }
    return ends[0];
}

TEST(SdifDescriptor, ReadsWhatTheOpeningByNameReads)
{
    // The file read by name gives the reference tables and values that the descriptor cases must
    // match.
    const std::string bytes = ThreePointSet();
    const std::string path = WriteFile("by descriptor.hrtf", bytes);
    SdifFileT* named = SdifFOpenNamed(path.c_str(), eReadFile);
    ASSERT_NE(named, nullptr);
    ASSERT_EQ(SdifFReadGeneralHeader(named), 16u);
    SdifFReadAllASCIIChunks(named);
    const auto namedInfos = Entries(Tables(named).at(0));
    bool errorSeen = true;
    const auto namedRead = WalkLikeLoader(named, errorSeen);
    ASSERT_FALSE(errorSeen) << Messages(named);
    ASSERT_EQ(namedRead.size(), 7u);
    SdifFClose(named);

    struct Case
    {
        const char* what;
        int fd;
        bool seekable;
        int64_t size;
    };
    // A regular file is seekable and reports its size; a pipe is not seekable and reports -1.
    const Case cases[] = {
        {"regular file", open(path.c_str(), O_RDONLY | O_CLOEXEC), true, static_cast<int64_t>(bytes.size())},
        {"pipe", PipeOf(bytes), false, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.fd, 0);
        // The name given is used only as the handle's Name.
        SdifFileT* file = SdifFOpenFd(c.fd, "the set", eReadFile);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(std::string(file->Name), "the set");
        EXPECT_EQ(file->isSeekable, c.seekable);
        EXPECT_EQ(file->FileSize, c.size);
        ASSERT_EQ(SdifFReadGeneralHeader(file), 16u);
        SdifFReadAllASCIIChunks(file);
        EXPECT_EQ(Entries(Tables(file).at(0)), namedInfos);
        const auto read = WalkLikeLoader(file, errorSeen);
        EXPECT_FALSE(errorSeen) << Messages(file);
        EXPECT_EQ(read, namedRead);
        EXPECT_EQ(SdifFCurrID(file), 3u);
        // The handle owns the descriptor: closing it closes the descriptor.
        EXPECT_TRUE(IsOpen(c.fd));
        SdifFClose(file);
        EXPECT_FALSE(IsOpen(c.fd));
    }
}

TEST(SdifDescriptor, FormatCheckReadsFromTheStartAndLeavesThePosition)
{
    struct Case
    {
        const char* bytes;
        bool sdif;
    };
    const Case cases[] = {
        {"SDIF", true}, {"SDIF\0\0\0\x08", true}, {"", false}, {"SDI", false}, {"RIFF....", false}, {"xSDIF", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        // The file holds the characters of the case up to its first NUL.
        const int fd = open(WriteFile("check.sdif", std::string(c.bytes, std::strlen(c.bytes))).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // From the first byte whatever the position, which stays where it was.
        const off_t at = std::strlen(c.bytes) > 1 ? 1 : 0;
        ASSERT_EQ(lseek(fd, at, SEEK_SET), at);
        EXPECT_EQ(SdifCheckFileFormatFd(fd), c.sdif);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), at);
        close(fd);
    }

    // On an open handle, between two reads: the reading goes on where it was.
    SdifTestWriter w;
    w.Header().Signature("1GAI");
    SdifFileT* file = SdifFOpenFd(open(WriteFile("between.sdif", w.Bytes()).c_str(), O_RDONLY), "between", eReadFile);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(SdifFReadGeneralHeader(file), 16u);
    // The check runs on the handle's own descriptor between two reads, and SdifFGetSignature still
    // reads 1GAI afterwards.
    EXPECT_TRUE(SdifCheckFileFormatFd(fileno(file->Stream)));
    EXPECT_EQ(SdifFGetSignature(file, nullptr), 1);
    EXPECT_EQ(file->CurrSignature, SdifStringToSignature("1GAI"));
    SdifFClose(file);

    // A pipe cannot be read from its start: refused, and nothing is taken from it.
    const int pipeEnd = PipeOf("SDIF");
    ASSERT_GE(pipeEnd, 0);
    // A pipe cannot seek back to its start, so the check refuses it, and all four bytes are still
    // there to read.
    EXPECT_FALSE(SdifCheckFileFormatFd(pipeEnd));
    char left[5] = {};
    EXPECT_EQ(read(pipeEnd, left, 4), 4);
    EXPECT_STREQ(left, "SDIF");
    close(pipeEnd);
    const int closed = open(WriteFile("closed.sdif", "SDIF").c_str(), O_RDONLY);
    close(closed);
    // Closed and negative descriptors are refused.
    EXPECT_FALSE(SdifCheckFileFormatFd(closed));
    EXPECT_FALSE(SdifCheckFileFormatFd(-1));
}

TEST(SdifDescriptor, UnusableDescriptorsAreRefusedAndClosed)
{
    const std::string path = WriteFile("refused.sdif", "SDIF");
    struct Case
    {
        const char* what;
        std::function<int()> descriptor; // opened right before the call
        SdifFileModeET mode;
        const char* message;
    };
    // Every case is refused: a missing or closed descriptor, one opened write-only for reading,
    // one opened read-only for writing, and any descriptor in predefined-types mode.
    const Case cases[] = {
        {"no descriptor", [] { return -1; }, eReadFile, "File not found or permission denied: \"no descriptor\""},
        {"closed",
         [&] {
             const int fd = open(path.c_str(), O_RDONLY);
             close(fd);
             return fd;
         },
         eReadFile, "File not found or permission denied: \"closed\""},
        {"write only", [&] { return open(path.c_str(), O_WRONLY); }, eReadFile,
         "File not found or permission denied: \"write only\""},
        {"read only", [&] { return open(path.c_str(), O_RDONLY); }, eWriteFile,
         "File not found or permission denied: \"read only\""},
        {"types", [&] { return open(path.c_str(), O_RDONLY); }, ePredefinedTypes,
         "Bad mode at sdif file opening (4), a descriptor is opened for reading or writing"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ErrorCapture errors;
        const int fd = c.descriptor();
        EXPECT_EQ(SdifFOpenFd(fd, c.what, c.mode), nullptr);
        const std::string text = errors.Text();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        // SdifFOpenFd must close each descriptor it refuses.
        EXPECT_FALSE(IsOpen(fd)) << "the refused descriptor is closed";
    }
}

// ---------------------------------------------------------------------------------------------
// A file packed by tools/make_sdif_oracle.py, independent of the test writer
// ---------------------------------------------------------------------------------------------

TEST(SdifOracle, PythonPackedFileReadsAndTheWriterMakesTheSameBytes)
{
    // VELOM_SOURCE_DIR is a compile-time definition that gives the source tree; the file is 416
    // bytes long.
    const std::string path = std::string(VELOM_SOURCE_DIR) + "/libsdif/tests/data/oracle.sdif";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::string oracle((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(oracle.size(), 416u);

    SdifFileT* file = SdifFOpenNamed(path.c_str(), eReadFile);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(SdifFReadGeneralHeader(file), 16u);
    SdifFReadAllASCIIChunks(file);
    EXPECT_EQ(Entries(Tables(file).at(0)),
              (std::map<std::string, std::string>{{"TableName", "HrtfInfos"}, {"SamplingRate", "48000"}}));
    // After the chunks, CurrSignature holds the first frame's signature, HRTF.
    ASSERT_EQ(file->CurrSignature, SdifStringToSignature("HRTF"));
    SdifFReadFrameHeader(file);
    EXPECT_EQ(SdifFCurrID(file), 1u);
    EXPECT_EQ(file->CurrFramH->Time, 0.25);
    SdifFReadMatrixHeader(file);
    size_t bytes = 0;
    EXPECT_EQ(ReadRows(file, &bytes), (std::vector<double>{30, -10, 1.5}));
    // The second matrix is 2 × 3 Float8, 48 bytes and a multiple of 8, so the next frame signature
    // follows it directly.
    SdifFReadPadding(file, SdifFPaddingCalculate(file->Stream, bytes));
    SdifFReadMatrixHeader(file);
    EXPECT_EQ(ReadRows(file), (std::vector<double>{1, 0.5, 0.25, -1, -0.5, -0.25}));
    ASSERT_EQ(SdifFGetSignature(file, nullptr), 1);
    SdifFReadFrameHeader(file);
    // The second frame carries the unknown-size marker; its Int2 matrix holds 6 data bytes and 2
    // bytes of padding.
    EXPECT_EQ(file->CurrFramH->Size, eUnknownFrameSize);
    SdifFReadMatrixHeader(file);
    EXPECT_EQ(ReadRows(file), (std::vector<double>{-2, 300, 7}));
    SdifFReadPadding(file, 2);
    EXPECT_EQ(SdifFGetSignature(file, nullptr), eEof);
    EXPECT_EQ(SdifFLastError(file), nullptr) << Messages(file);
    SdifFClose(file);

    // Given the same content, the writer must produce the same 416 bytes, which checks it against
    // bytes it did not make.
    SdifTestWriter w;
    w.Header()
        .NameValueChunk({{"TableName", "HrtfInfos"}, {"SamplingRate", "48000"}})
        .TypesChunk("1MTD XAED {Azimuth, Elevation, Distance}\n1MTD XFIR {Coefficients}\n"
                    "1FTD HRTF {XAED Position; XFIR Filters;}\n")
        .AddFrame(Frame::Of("HRTF", 0.25, 1,
                            {Matrix::Of("XAED", eFloat4, 1, 3, {30, -10, 1.5}),
                             Matrix::Of("XFIR", eFloat8, 2, 3, {1, 0.5, 0.25, -1, -0.5, -0.25})}));
    Frame gain = Frame::Of("1GAI", 1.0, 2, {Matrix::Of("1GAI", eInt2, 1, 3, {-2, 300, 7})});
    gain.unknownSize = true;
    w.AddFrame(gain);
    EXPECT_EQ(w.Bytes(), oracle);
}

// ---------------------------------------------------------------------------------------------
// Sizes and names from outside: the mended faults
// ---------------------------------------------------------------------------------------------

TEST(SdifMends, ExactNamesAndEmptyNames)
{
    SdifTestWriter w;
    w.Header();
    // A file named "a::b.sdif" and a file named "a" exist side by side.
    const std::string path = WriteFile("a::b.sdif", w.Bytes());
    WriteFile("a", "SDIFxxxx");
    // SdifFOpenNamed takes the name as it is: it parses no selection and leaves the frame
    // selection empty.
    SdifFileT* exact = SdifFOpenNamed(path.c_str(), eReadFile);
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(std::string(exact->Name), path);
    EXPECT_EQ(SdifFReadGeneralHeader(exact), 16u);
    EXPECT_TRUE(SdifListIsEmpty(exact->Selection->frame));
    SdifFClose(exact);
    EXPECT_TRUE(SdifCheckFileFormat(path.c_str()));
    // The selection-parsing opening opens another file.
    Fd2Capture fd2;
    SdifFileT* split = SdifFOpen(path.c_str(), eReadFile);
    // The text printed for the selection part is read only to discard it.
    fd2.Text();
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(std::string(split->Name), WorkFolder() + "/a");
    SdifFClose(split);

    ErrorCapture errors;
    // SdifFOpenNamed refuses an empty name, a null name and "stdin"; it opens no standard stream.
    EXPECT_EQ(SdifFOpenNamed("", eReadFile), nullptr);
    EXPECT_EQ(SdifFOpenNamed(nullptr, eReadFile), nullptr);
    EXPECT_EQ(SdifFOpenNamed("stdin", eReadFile), nullptr);
    EXPECT_NE(errors.Text().find("File not found or permission denied: \"\"\n"), std::string::npos);
    EXPECT_FALSE(SdifCheckFileFormat(""));
}

TEST(SdifMends, SizesFromTheFileAreChecked)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        int tag;  // the first error recorded, -1 for none
        char walk; // 'm': a matrix whose rows are refused, 's': a frame skip that fails, 'r': read on
    };
    auto withFrame = [](const Frame& f) {
        SdifTestWriter w;
        w.Header().AddFrame(f);
        return w.Bytes();
    };
    // Frame size 8 is too small for the frame's contents, so skipping its data fails.
    Frame small = Frame::Of("1GAI", 0, 1, {Matrix::Of("1GAI", eFloat4, 1, 1, {1})});
    small.sizeOverride = 8;
    // 2^31 rows of Float4 with only 8 data bytes: the row buffer must stay at one granule, and the
    // row read must give 0.
    Matrix huge = Matrix::Of("1GAI", eFloat4, 0x80000000u, 1, {});
    huge.rawData = std::string(8, '\0');
    // No rows but 2^32 - 1 Float8 columns: a row buffer sized from this header must be refused in
    // the same way.
    Matrix wide = Matrix::Of("1GAI", eFloat8, 0, 0xFFFFFFFFu, {});
    wide.rawData = std::string();
    Frame beyond = Frame::Of("1GAI", 0, 1, {Matrix::Of("1GAI", eFloat4, 1, 1, {1})});
    // A frame size near 2^31 reaches far beyond the end of the file, so the skip fails.
    beyond.sizeOverride = 0x7FFFFFF0u;
    Frame manyMatrices = Frame::Of("1GAI", 0, 1, {Matrix::Of("1GAI", eFloat4, 1, 1, {1})});
    // 2^32 - 1 matrices are declared but only one is written: reading stops when
    // SdifFReadMatrixHeader gives 0 at the end, and no error is recorded.
    manyMatrices.countOverride = 0xFFFFFFFFu;
    SdifTestWriter chunk4;
    // A general header whose chunk size, 4, is below the 8 bytes of its two version fields gives
    // eBadHeader.
    chunk4.Raw(std::string("SDIF\x00\x00\x00\x04\x00\x00\x00\x03\x00\x00\x00\x01", 16));
    Matrix text = Matrix::Text("1NVT", "A\tb\n");
    // A text matrix of 0xFFFFFFF0 rows in a small file must end in eEof_ rather than in an
    // allocation of that size.
    text.rows = 0xFFFFFFF0u;
    SdifTestWriter bigText;
    bigText.Header().AddFrame(Frame::Of("1NVT", 0, 0, {text}));
    const Case cases[] = {
        {"general header chunk size 4", chunk4.Bytes(), eBadHeader, 'r'},
        {"frame size 8", withFrame(small), eEof_, 's'},
        {"2^31 rows in a small file", withFrame(Frame::Of("1GAI", 0, 1, {huge})), eEof_, 'm'},
        {"2^32 - 1 columns of no rows", withFrame(Frame::Of("1GAI", 0, 1, {wide})), eEof_, 'm'},
        {"frame skip beyond the end", withFrame(beyond), eEof_, 's'},
        {"2^32 - 1 matrices", withFrame(manyMatrices), -1, 'r'},
        {"text of 4 GB", bigText.Bytes(), eEof_, 'r'},
    };
    ErrorCapture errors;
    for (const Case& c : cases)
    {
        SdifFileT* file = OpenBytes("sizes.sdif", c.bytes);
        ASSERT_NE(file, nullptr);
        SdifDisableErrorOutput();
        if (SdifFReadGeneralHeader(file))
        {
            SdifFReadAllASCIIChunks(file);
            int result = file->CurrSignature ? 1 : eEof;
            int frames = 0;
            // At most 10 frames are walked, so a case that never reaches the end cannot loop for
            // long.
            while (!SdifFLastError(file) && result != eEof && frames++ < 10)
            {
                SdifFReadFrameHeader(file);
                if (c.walk == 'm')
                {
                    SdifFReadMatrixHeader(file);
                    EXPECT_EQ(file->CurrOneRow->NbGranuleAlloc, 1u) << c.what;
                    EXPECT_EQ(SdifFReadOneRow(file), 0u) << c.what;
                }
                else if (c.walk == 's')
                    EXPECT_EQ(SdifFSkipFrameData(file), 0u) << c.what;
                else
                    for (SdifUInt4 m = 0; m < SdifFCurrNbMatrix(file) && SdifFReadMatrixHeader(file); ++m)
                        SdifFReadPadding(file, SdifFPaddingCalculate(nullptr, SdifFReadOneRow(file)));
                result = SdifFGetSignature(file, nullptr);
            }
        }
        SdifEnableErrorOutput();
        const std::vector<int> tags = Tags(file);
        if (c.tag < 0)
            EXPECT_TRUE(tags.empty()) << c.what << ": " << Messages(file);
        else
        {
            ASSERT_FALSE(tags.empty()) << c.what;
            EXPECT_EQ(tags.front(), c.tag) << c.what << ": " << Messages(file);
        }
        // No case may record eAllocFail, and the MtrxUsed table's capacity stays at most 16 even
        // with 2^32 - 1 matrices declared.
        EXPECT_EQ(std::count(tags.begin(), tags.end(), static_cast<int>(eAllocFail)), 0) << c.what;
        EXPECT_LE(file->MtrxUsed->NbSignMax, 16u) << c.what;
        SdifFClose(file);
    }
}

TEST(SdifMends, TextChunksResynchroniseAndKeepTheirCharacters)
{
    // A "1TYP" chunk of two matrices, then a "1NVT" chunk whose size is 8 bytes too large: the
    // frame after them still reads.
    SdifTestWriter w;
    // The second text matrix of the 1TYP chunk is not read as declarations, so JUNK stays
    // undeclared, and a size message is printed for the chunk.
    w.Header()
        .TextChunk("1TYP", {hrtfTypes, "1MTD JUNK {a}"}, ChunkForm::Standard)
        .TextChunk("1NVT", {"Long\t" + std::string(1500, 'v') + "\nByte\t\xff\n"}, ChunkForm::Standard);
    std::string bytes = w.Bytes();
    // Grow the declared size of the "1NVT" chunk by 8 and add the 8 bytes it now claims.
    const size_t nvt = bytes.find("1NVT");
    uint32_t size = (static_cast<uint8_t>(bytes[nvt + 4]) << 24) | (static_cast<uint8_t>(bytes[nvt + 5]) << 16) |
                    (static_cast<uint8_t>(bytes[nvt + 6]) << 8) | static_cast<uint8_t>(bytes[nvt + 7]);
    size += 8;
    for (int i = 0; i < 4; ++i)
        bytes[nvt + 4 + i] = static_cast<char>(size >> (8 * (3 - i)));
    // The eight 'J' bytes are the ones the larger size now covers; the reader must get past them
    // to find the next chunk.
    bytes += std::string(8, 'J');
    // The intermediate form: a 0xFF byte is data, and a line of more than 1024 characters loses
    // none of them.
    SdifTestWriter inter;
    // The intermediate chunk is text between braces; its entries "Byte" and "K" must both come
    // back as written.
    inter.TextChunk("1NVT", {"{\nByte\tA\xff" "B\n" + std::string(1024, 'x') + "K\tV\n}\n"}, ChunkForm::Intermediate);
    bytes += inter.Bytes();
    // The frame after all the chunks must still be reached.
    bytes += FrameBytes(Frame::Of("HRTF", 0, 1, {Matrix::Of("XCAR", eFloat4, 1, 3, {4, 5, 6})}));

    ErrorCapture errors;
    SdifDisableErrorOutput();
    SdifFileT* file = OpenAndReadChunks("resync.sdif", bytes);
    bool errorSeen = true;
    const auto read = WalkLikeLoader(file, errorSeen);
    SdifEnableErrorOutput();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(errorSeen) << Messages(file);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].second, (std::vector<double>{4, 5, 6}));
    const std::string printed = errors.Text();
    // Both standard chunks print a size message, yet no error is recorded.
    EXPECT_NE(printed.find("*Sdif* erreur size 1TYP: lu: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("*Sdif* erreur size 1NVT: lu: "), std::string::npos) << printed;
    EXPECT_EQ(SdifGetMatrixType(file->MatrixTypesTable, SdifStringToSignature("JUNK")), nullptr);
    const auto tables = Tables(file);
    ASSERT_EQ(tables.size(), 2u);
    const auto first = Entries(tables[0]);
    // The 1500-character value and the single 0xFF byte are kept whole.
    EXPECT_EQ(first.at("Long"), std::string(1500, 'v'));
    EXPECT_EQ(first.at("Byte"), "\xff");
    const auto second = Entries(tables[1]);
    EXPECT_EQ(second.at("Byte"), "A\xff" "B");
    EXPECT_EQ(second.at("K"), "V");
    SdifFClose(file);
}

} // namespace
