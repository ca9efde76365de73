// The SDIF library's base: the test writer against hand-written bytes, hash tables, lists,
// signatures, growable texts, error reports and the selection syntax of opening names.
#include "SdifTestSupport.h"

#include <cstring>

using namespace sdiftest;

namespace
{

// Global environment: gtest runs SetUp once before the first test of the program and TearDown once
// after the last, so every test here, including those that write files such as report.sdif, works
// inside the folder EnterWorkFolder sets.
class Init : public ::testing::Environment
{
public:
    void SetUp() override { EnterWorkFolder(true); }
    void TearDown() override { LeaveWorkFolder(); }
};
// AddGlobalTestEnvironment takes ownership of the Init object; the pointer is kept only so that
// the registration runs during static initialisation, before the tests start.
const auto* const init = ::testing::AddGlobalTestEnvironment(new Init);

// Gives two lowercase hex digits per byte, high half first, so "\x3f" becomes "3f" and an empty
// input gives an empty string; comparing in hex keeps zero bytes visible in failure messages.
std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
    {
        // The byte is taken as unsigned char, so bytes at or above 0x80 index digits with 8 to 15
        // rather than with a negative value.
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The writer against golden bytes written out by hand from the file layout
// ---------------------------------------------------------------------------------------------

TEST(SdifWriter, PlainHeaderIsSixteenBytes)
{
    // With no arguments the header is four big-endian fields of four bytes: the signature, a chunk
    // size of 8 that counts the two version fields after it, then the versions 3 and 1.
    SdifTestWriter w;
    w.Header();
    EXPECT_EQ(Hex(w.Bytes()), "53444946"   // "SDIF"
                              "00000008"   // chunk size
                              "00000003"   // format version
                              "00000001"); // types version
    // Eight extra bytes raise the chunk size from 8 to 16 (0x10); the types version 2 is written
    // as given, and the extra bytes follow the versions unchanged.
    SdifTestWriter extra;
    extra.Header(3, 2, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    EXPECT_EQ(Hex(extra.Bytes()), "53444946000000100000000300000002"
                                  "0102030405060708");
}

TEST(SdifWriter, NameValueChunkOfFortyTextRows)
{
    SdifTestWriter w;
    w.NameValueChunk({{"TableName", "HrtfInfos"}, {"SamplingRate", "44100"}});
    // Each pair becomes name, tab, value and newline, and one NUL ends the text: 20 + 19 + 1 = 40
    // bytes, which is also the row count of the text matrix below.
    const std::string text = "TableName\tHrtfInfos\nSamplingRate\t44100\n" + std::string(1, '\0');
    ASSERT_EQ(text.size(), 40u);
    // The frame size 0x48 = 72 counts everything after the size field: time 8, stream ID 4, matrix
    // count 4, matrix header 16 and text 40; 16 + 40 = 56 is already a multiple of 8, so nothing
    // is padded.
    const std::string expected = std::string("1NVT") + std::string("\x00\x00\x00\x48", 4) // 16 + 56
                                 + std::string(8, '\0')                                     // time 0.0
                                 + std::string(4, '\0')                                     // stream ID 0
                                 + std::string("\x00\x00\x00\x01", 4)                       // one matrix
                                 + "1NVT" + std::string("\x00\x00\x03\x01", 4)             // text data type
                                 + std::string("\x00\x00\x00\x28", 4)                       // 40 rows
                                 + std::string("\x00\x00\x00\x01", 4)                       // 1 column
                                 + text;                                                     // 56 bytes: no padding
    EXPECT_EQ(Hex(w.Bytes()), Hex(expected));
}

TEST(SdifWriter, FloatMatrixOfThreeRowsFiveColumnsIsPadded)
{
    // The fifteen values 0, 0.5, ..., 7.0 fill three rows of five columns, row after row.
    std::vector<double> values;
    for (int i = 0; i < 15; ++i)
        values.push_back(i * 0.5);
    const std::string bytes = MatrixBytes(Matrix::Of("1GAI", 0x0004, 3, 5, values));
    // 15 values of 4 bytes make 60 data bytes; padding brings 16 + 60 = 76 up to 80, the next
    // multiple of 8.
    ASSERT_EQ(bytes.size(), 16u + 60u + 4u);
    // The header fields in order are signature, data type 0x0004, 3 rows and 5 columns, all
    // big-endian.
    EXPECT_EQ(Hex(bytes.substr(0, 16)), "31474149000000040000000300000005");
    // 0.5 as an IEEE single is 0x3F000000, 7.0 is 0x40E00000.
    EXPECT_EQ(Hex(bytes.substr(16, 8)), "000000003f000000");
    // The fifteenth value (index 14, value 7.0) starts 14 × 4 = 56 bytes into the data, at byte
    // 72.
    EXPECT_EQ(Hex(bytes.substr(16 + 14 * 4, 4)), "40e00000");
    // The last four bytes are the padding, and they are zero.
    EXPECT_EQ(Hex(bytes.substr(76)), "00000000");
}

// ---------------------------------------------------------------------------------------------
// Containers
// ---------------------------------------------------------------------------------------------

std::vector<std::string> TextOrder(SdifHashTableT* table)
{
    // Iterates in the table's own order and reads each stored datum as a C string, so only tables
    // that hold C strings may be passed.
    std::vector<std::string> order;
    SdifHashTableIteratorT* it = SdifCreateHashTableIterator(table);
    while (SdifHashTableIteratorIsNext(it))
        order.push_back(static_cast<const char*>(SdifHashTableIteratorGetNext(it)));
    SdifKillHashTableIterator(it);
    return order;
}

TEST(SdifContainers, HashTablesIterateInTheirBucketOrders)
{
    char a[] = "alpha", b[] = "beta", c[] = "gamma";
    // With a single bucket every key shares one chain; the test expects the keys back newest
    // first, gamma before alpha.
    SdifHashTableT* text = SdifCreateHashTable(1, eHashChar, nullptr);
    // The key length passed includes the terminating NUL, and a search must use the same length to
    // find the key.
    for (char* key : {a, b, c})
        SdifHashTablePut(text, key, static_cast<uint32_t>(std::strlen(key) + 1), key);
    EXPECT_EQ(TextOrder(text), (std::vector<std::string>{"gamma", "beta", "alpha"}));
    // A key that already holds data keeps its first value.
    char other[] = "second";
    // A second Put on a key that already exists is ignored: the search still returns the first
    // datum, and NbOfData stays 3.
    SdifHashTablePut(text, "beta", 5, other);
    EXPECT_STREQ(static_cast<const char*>(SdifHashTableSearch(text, "beta", 5)), "beta");
    EXPECT_EQ(text->NbOfData, 3u);
    EXPECT_EQ(SdifHashTableSearch(text, "delta", 6), nullptr);
    SdifKillHashTable(text);

    char seven[] = "7", three[] = "3", five[] = "5";
    // For eHashInt4 the test expects ascending key order (3, 5, 7) although the keys went in as 7,
    // 3, 5; the length argument is 1 for an integer key.
    SdifHashTableT* numbers = SdifCreateHashTable(1, eHashInt4, nullptr);
    const uint32_t k7 = 7, k3 = 3, k5 = 5;
    SdifHashTablePut(numbers, &k7, 1, seven);
    SdifHashTablePut(numbers, &k3, 1, three);
    SdifHashTablePut(numbers, &k5, 1, five);
    EXPECT_EQ(TextOrder(numbers), (std::vector<std::string>{"3", "5", "7"}));
    SdifHashTablePut(numbers, &k5, 1, seven);
    EXPECT_STREQ(static_cast<const char*>(SdifHashTableSearch(numbers, &k5, 1)), "5");
    SdifKillHashTable(numbers);

    // Several buckets: every key is found again.
    SdifHashTableT* spread = SdifCreateHashTable(31, eHashChar, [](void* data) { std::free(data); });
    for (int i = 0; i < 200; ++i)
    {
        const std::string key = "key" + std::to_string(i);
        SdifHashTablePut(spread, key.c_str(), static_cast<uint32_t>(key.size() + 1), strdup(key.c_str()));
    }
    for (int i = 0; i < 200; ++i)
    {
        const std::string key = "key" + std::to_string(i);
        const auto* found = static_cast<const char*>(SdifHashTableSearch(spread, key.c_str(), static_cast<uint32_t>(key.size() + 1)));
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(key, found);
    }
    // The iterator moves on across all 31 buckets and so meets all 200 entries.
    EXPECT_EQ(TextOrder(spread).size(), 200u);
    SdifKillHashTable(spread);
}

TEST(SdifContainers, ListWalkEndsWithErrorTwentyThree)
{
    char one[] = "one";
    // A null kill function leaves the data with the caller, which matters here because "one" is a
    // stack array.
    SdifListT* list = SdifCreateList(nullptr);
    // On an empty list InitLoop and IsNext are false, and GetNext returns null.
    EXPECT_FALSE(SdifListInitLoop(list));
    EXPECT_FALSE(SdifListIsNext(list));
    EXPECT_EQ(SdifListGetNext(list), nullptr);
    SdifListPutTail(list, one);
    EXPECT_EQ(SdifListGetNbData(list), 1);
    EXPECT_EQ(SdifListGetTail(list), one);
    EXPECT_TRUE(SdifListInitLoop(list));
    EXPECT_TRUE(SdifListIsNext(list));
    EXPECT_EQ(SdifListGetNext(list), one);
    EXPECT_FALSE(SdifListIsNext(list));
    // The capture starts only now, so it holds just the report of the failing GetNext below.
    ErrorCapture errors;
    // Asking for the element after the tail returns null and prints a fatal error 23 that names no
    // file.
    EXPECT_EQ(SdifListGetNext(list), nullptr);
    EXPECT_EQ(errors.Text(), "*Sdif* Fatal Error 23:\n  SdifFile: (no sdiffile)--> Attempt to access to a "
                             "non-existing square in an array : 'ListGetNext error, current node is the tail'\n\n");
    SdifKillList(list);
}

TEST(SdifContainers, SignaturesAndGrowableTexts)
{
    // Texts shorter than four characters are filled with zero bytes ("AB" gives 0x41420000), and
    // longer ones keep their first four, so "1NVTxyz" equals "1NVT"; converting back drops the
    // zero bytes, and signature 0 gives "".
    EXPECT_EQ(SdifStringToSignature("AB"), 0x41420000u);
    EXPECT_EQ(SdifStringToSignature("SDIF"), eSDIF);
    EXPECT_EQ(SdifStringToSignature("1NVTxyz"), 0x314E5654u);
    EXPECT_STREQ(SdifSignatureToString(0x31545950u), "1TYP");
    EXPECT_STREQ(SdifSignatureToString(0x41420000u), "AB");
    EXPECT_STREQ(SdifSignatureToString(0), "");

    SdifStringT* s = SdifStringNew();
    // A new string has room for 128 characters.
    EXPECT_EQ(s->TotalSize, 128u);
    EXPECT_TRUE(SdifStringAppend(s, std::string(100, 'a').c_str()));
    EXPECT_EQ(s->TotalSize, 128u);
    // 100 + 100 = 200 characters no longer fit in 128, so the capacity grows to 256, and SizeW
    // counts the 200 characters written.
    EXPECT_TRUE(SdifStringAppend(s, std::string(100, 'b').c_str()));
    EXPECT_EQ(s->TotalSize, 256u);
    EXPECT_EQ(s->SizeW, 200u);
    // GetC returns the first unread character; one UngetC undoes it, and a second UngetC fails
    // because the read position is back at the start.
    EXPECT_EQ(SdifStringGetC(s), 'a');
    EXPECT_TRUE(SdifStringUngetC(s));
    EXPECT_FALSE(SdifStringUngetC(s));
    // Setting the read count to SizeW puts the position at the end, which IsEOS reports.
    s->NbCharRead = 200;
    EXPECT_TRUE(SdifStringIsEOS(s));
    SdifStringFree(s);

    SdifStringT* big = SdifStringNew();
    // A single append of 200 characters to a new string also ends with a capacity of 256.
    EXPECT_TRUE(SdifStringAppend(big, std::string(200, 'c').c_str()));
    EXPECT_EQ(big->TotalSize, 256u);
    SdifStringFree(big);

    // Only the text after the last ':' is kept; a name without ':' comes back whole.
    EXPECT_STREQ(SdifBaseName("a:b:c.sdif"), "c.sdif");
    EXPECT_STREQ(SdifBaseName("plain"), "plain");
    SdifSignatureTabT* tab = SdifCreateSignatureTab(2);
    // ReInit raises the capacity from 2 to 40.
    SdifReInitSignatureTab(tab, 40);
    EXPECT_EQ(tab->NbSignMax, 40u);
    // IsInSignatureTab returns the signature itself when present and 0 when not; the test appends
    // to Tab directly to make it present.
    EXPECT_EQ(SdifIsInSignatureTab(tab, e1NVT), 0u);
    tab->Tab[tab->NbSign++] = e1NVT;
    EXPECT_EQ(SdifIsInSignatureTab(tab, e1NVT), e1NVT);
    SdifKillSignatureTab(tab);
}

// ---------------------------------------------------------------------------------------------
// Error reports
// ---------------------------------------------------------------------------------------------

std::string Report(SdifFileT* file, SdifErrorTagET tag, const char* text)
{
    // SdifFsPrintError writes the whole report into the buffer, cut to the buffer's size, and the
    // text up to the first NUL is returned.
    char buffer[4096];
    SdifFsPrintError(buffer, sizeof buffer, file, tag, text);
    return buffer;
}

TEST(SdifErrors, ReportsHaveTheirSixParts)
{
    ErrorCapture errors;
    // Without a file the report shows "(no sdiffile)", and the given text fills the tag's message.
    EXPECT_EQ(_SdifError(eUnDefined, "Foo"), 0u);
    EXPECT_EQ(errors.Text(), "*Sdif* Error 6:\n  SdifFile: (no sdiffile)--> Foo undefined\n\n");

    // A one-frame file, so that the later reports can show the byte position, the frame header and
    // the matrix header.
    SdifTestWriter w;
    w.Header().AddFrame(Frame::Of("1GAI", 0.5, 3, {Matrix::Of("1GAI", 0x0004, 1, 1, {2.0})}));
    const std::string path = WriteFile("report.sdif", w.Bytes());
    SdifFileT* file = SdifFOpenNamed(path.c_str(), eReadFile);
    ASSERT_NE(file, nullptr);
    // Before any header is read, only the file name appears; a syntax report is a warning and a
    // bad mode is an error; the number in the bad-mode text is 2 with this read-mode handle and -1
    // without a handle.
    EXPECT_EQ(Report(file, eSyntax, "bad"), "*Sdif* Warning 7:\n  SdifFile: " + path + "\n--> Syntax error: bad\n\n");
    EXPECT_EQ(Report(file, eBadMode, "m"), "*Sdif* Error 15:\n  SdifFile: " + path +
                                               "\n--> Bad mode at sdif file opening (2), m\n\n");
    EXPECT_EQ(Report(nullptr, eBadStdFile, "m"),
              "*Sdif* Error 16:\n  SdifFile: (no sdiffile)--> Bad standart file or bad mode (-1), m\n\n");
    // eNoError is reported at message level: the text passed is ignored, and the report ends with
    // one newline instead of two.
    EXPECT_EQ(Report(nullptr, eNoError, "ignored"), "*Sdif* Message 1:\n  SdifFile: (no sdiffile)--> No Error\n");
    EXPECT_EQ(Report(nullptr, eFileNotFound, "x.sdif"),
              "*Sdif* Warning 24:\n  SdifFile: (no sdiffile)--> File not found or permission denied: \"x.sdif\"\n\n");

    // 16 bytes of general header, 4 of signature and 20 of frame header put the position at 40,
    // which is printed in decimal, hex and octal (050); the frame size 0x28 = 40 covers time, ID,
    // count, the 16-byte matrix header, one 4-byte value and 4 padding bytes.
    ASSERT_EQ(SdifFReadGeneralHeader(file), 16u);
    ASSERT_EQ(SdifFGetSignature(file, nullptr), 1);
    ASSERT_EQ(SdifFReadFrameHeader(file), 20u);
    EXPECT_EQ(Report(file, eSyntax, "bad"), "*Sdif* Warning 7:\n  SdifFile: " + path +
                                                " (byte:    40=0x0028=0000050)\n"
                                                "  FramH : 1GAI   Size: 0x0028   NbMatrix: 1   NumID: 3   Time: 0.5\n"
                                                "--> Syntax error: bad\n\n");
    // Reading the 16-byte matrix header moves the position to 56 (0x38, octal 070) and adds a
    // matrix-header line to the report.
    ASSERT_EQ(SdifFReadMatrixHeader(file), 16u);
    EXPECT_EQ(Report(file, eSyntax, "bad"), "*Sdif* Warning 7:\n  SdifFile: " + path +
                                                " (byte:    56=0x0038=0000070)\n"
                                                "  FramH : 1GAI   Size: 0x0028   NbMatrix: 1   NumID: 3   Time: 0.5\n"
                                                "  MtrxH :   1GAI   DataWidth: 0004   Rows: 1   Columns: 1\n"
                                                "--> Syntax error: bad\n\n");

    // The message part holds at most 1023 characters; the whole report is cut at its buffer.
    const std::string longText(5000, 'x');
    // The message part, "Syntax error: " included, stops at 1023 characters, and the report then
    // ends with a single newline.
    const std::string cut = Report(nullptr, eSyntax, longText.c_str());
    EXPECT_EQ(cut, "*Sdif* Warning 7:\n  SdifFile: (no sdiffile)--> Syntax error: " +
                       std::string(1023 - std::strlen("Syntax error: "), 'x') + "\n");
    char small[32];
    // With a 32-byte buffer, 31 characters and the NUL fit; the return value counts the characters
    // written.
    EXPECT_EQ(SdifFsPrintError(small, sizeof small, nullptr, eSyntax, "bad"), 31u);
    EXPECT_EQ(std::string(small), std::string("*Sdif* Warning 7:\n  SdifFile: (no sdiffile)").substr(0, 31));
    SdifFClose(file);
}

TEST(SdifErrors, DisabledOutputStillRecordsTheError)
{
    SdifFileT* file = OpenBytes("quiet.sdif", "SDIF");
    ASSERT_NE(file, nullptr);
    ErrorCapture errors;
    // With output disabled nothing is printed, yet every error is still recorded on the file.
    SdifDisableErrorOutput();
    // Each call returns the running count for its level: the first two calls are warnings (1, then
    // 2), and eUnDefined is the first error (1), as ErrorCount and Level below confirm.
    EXPECT_EQ(_SdifFError(file, eSyntax, "first"), 1u);
    EXPECT_EQ(_SdifFError(file, eUserDefInFileYet, "second"), 2u);
    EXPECT_EQ(_SdifFError(file, eUnDefined, "third"), 1u);
    SdifEnableErrorOutput();
    EXPECT_EQ(errors.Text(), "");
    // SdifFLastError gives the most recent record: the third call's tag, level and text.
    ASSERT_NE(SdifFLastError(file), nullptr);
    EXPECT_EQ(SdifFLastError(file)->Tag, eUnDefined);
    EXPECT_EQ(SdifFLastError(file)->Level, eError);
    EXPECT_STREQ(SdifFLastError(file)->UserMess, "third");
    EXPECT_EQ(file->ErrorCount[eWarning], 2u);
    SdifFClose(file);
}

// ---------------------------------------------------------------------------------------------
// Selection of opening names
// ---------------------------------------------------------------------------------------------

std::string Elements(const SdifListT* list, char kind)
{
    // Walks the list from Head and separates the elements with commas; kind 's' prints signatures,
    // 'r' prints reals with %g, and any other kind prints integers.
    std::string out;
    for (const SdifListNT* node = list->Head; node; node = node->Next)
    {
        const auto* e = static_cast<const SdifSelectElementT*>(node->Data);
        if (!out.empty())
            out += ",";
        if (kind == 's')
            out += SdifSignatureToString(e->value.signature);
        else if (kind == 'r')
        {
            char text[32];
            std::snprintf(text, sizeof text, "%g", e->value.real);
            out += text;
        }
        else
            out += std::to_string(e->value.integer);
        // A range is printed after its value: "-" plus the integer bound for sst_range, and "+"
        // for any other range type.
        if (e->rangetype != sst_norange)
        {
            out += e->rangetype == sst_range ? "-" : "+";
            out += std::to_string(e->range.integer);
        }
    }
    return out;
}

TEST(SdifSelection, OpeningNamesSplitIntoFileNameListsAndMessages)
{
    struct Case
    {
        const char* name;
        const char* file;
        const char* lists; // streams|frames|matrices|columns|rows|times
        const char* message;
    };
    // The file name is the text before the last "::", so "a::b::#1" opens "a::b"; after it, '#'
    // starts streams, a bare signature starts frames, '/' matrices, '.' columns, '_' rows and '@'
    // times. On a parse error the message goes to descriptor 2 and the elements parsed before it
    // stay in the lists, so "#2-5x" keeps 2-5.
    const Case cases[] = {
        {"plain.sdif", "plain.sdif", "|||||", ""},
        {"a::b::#1", "a::b", "1|||||", ""},
        {"f.sdif::#1,3", "f.sdif", "1,3|||||", ""},
        {"f.sdif::#2-5", "f.sdif", "2-5|||||", ""},
        {"f.sdif::#2+1", "f.sdif", "2+1|||||", ""},
        {"f.sdif::1TRCxyz", "f.sdif", "|1TRC||||", ""},
        {"f.sdif::#1/1GAI.2_3@0.5", "f.sdif", "1||1GAI|2|3|0.5", ""},
        {"f.sdif::1TRC-1HRM", "f.sdif", "|||||",
         "ERROR: SDIF selection: can't parse frame from '-1HRM'\n(recently read: '1TRC'):\n"
         "Range only permitted with numerical values\n\n\n"},
        {"f.sdif::#2-5x", "f.sdif", "2-5|||||",
         "ERROR: SDIF selection: can't parse stream from 'x'\n(recently read: '#2-5'):\n"
         "No separator after value 'x'\n\n\n"},
        {"f.sdif::.name", "f.sdif", "|||||",
         "ERROR: SDIF selection: can't parse column from 'name'\n(recently read: '.'):\n"
         "Can't read value from 'name'\n\n\n"},
        {"f.sdif::#1-", "f.sdif", "|||||",
         "ERROR: SDIF selection: can't parse stream from ''\n(recently read: '#1-'):\nMalformed range expression\n\n\n"},
        {"f.sdif::#1-2-3", "f.sdif", "1-2|||||",
         "ERROR: SDIF selection: can't parse stream from '-3'\n(recently read: '#1-2'):\n"
         "Another range symbol '-' after complete range\n\n"},
    };
    for (const Case& c : cases)
    {
        SdifSelectionT* selection = SdifCreateSelection();
        // Selection parse errors are written to descriptor 2 rather than through the SDIF error
        // reports, so Fd2Capture is what catches them.
        Fd2Capture fd2;
        const std::string file = SdifGetFilenameAndSelection(c.name, selection);
        const std::string message = fd2.Text();
        const std::string lists = Elements(selection->stream, 'i') + "|" + Elements(selection->frame, 's') + "|" +
                                  Elements(selection->matrix, 's') + "|" + Elements(selection->column, 'i') + "|" +
                                  Elements(selection->row, 'i') + "|" + Elements(selection->time, 'r');
        // Each expectation names its case, because all the cases share one test.
        EXPECT_EQ(file, c.file) << c.name;
        EXPECT_EQ(lists, c.lists) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        SdifFreeSelection(selection);
    }
}

TEST(SdifSelection, OpeningWithASelectionOpensThePartBeforeIt)
{
    SdifTestWriter w;
    w.Header();
    const std::string path = WriteFile("selected.sdif", w.Bytes());
    Fd2Capture fd2;
    // SdifFOpen parses the selection and prints its parse error, but it still opens the file named
    // before "::", and that file's header reads normally.
    SdifFileT* file = SdifFOpen((path + "::1TRC-x").c_str(), eReadFile);
    ASSERT_NE(file, nullptr);
    EXPECT_NE(fd2.Text().find("Range only permitted with numerical values"), std::string::npos);
    EXPECT_EQ(std::string(file->Name), path);
    EXPECT_EQ(SdifFReadGeneralHeader(file), 16u);
    SdifFClose(file);
}

} // namespace
