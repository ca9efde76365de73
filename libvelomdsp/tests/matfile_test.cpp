/*
 * Checks the MAT-file writer byte for byte: each file is a 128-byte header followed by one element
 * per variable, and the tests compare those elements with layouts built from little-endian words,
 * blank-padded names and doubles. A write with true starts the file again, while a write with
 * false appends after the existing header; AppendToMatFile first checks the header of a file that
 * is already there. Failure paths use impossible dimensions, a folder in place of a file and a
 * per-process file-size limit. Each failure must leave the old file as it was, or leave no file
 * and no dot-prefixed temporary. The last test writes sample files and a JSON manifest of their
 * contents for outside readers.
 */
#include "files/VelomDspFile.h"
#include "math/VelomDspMatlabFile.h"
#include "math/VelomDspMatrix.h"
#include "text/VelomDspException.h"

#include "TestFolders.h"
#include "TestMatrices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <cctype>
#include <functional>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace matfile_test
{

using velomdsp::Complex;
using velomdsp::File;
using velomdsp::MatlabFile;
using velomdsp::MatlabFileNoAPI;
using velomdsp::Matrix;
using velomdsp::MatrixComplex;
using velomdsp::String;
using velomtest::ReadFileBytes;
using velomtest::TemporaryFolder;
using velomtest::WriteFileBytes;
using velomtest::fromRows;

namespace
{
// Builds a library File for a name inside the temporary folder, using the folder's / operator to
// form the path string.
File fileIn(const TemporaryFolder& folder, const std::string& name)
{
    return File(String((folder / name).c_str()));
}

// Emits the four bytes of v, least significant first, so 14 becomes the bytes 0E 00 00 00.
std::string le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// Copies the double's bit pattern into an integer and emits its eight bytes least significant
// first, in the same byte order le32 uses.
std::string le64(double x)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, 8);
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i)
        s[i] = static_cast<char>(bits >> (8 * i));
    return s;
}

// Concatenates the four-byte encodings, so a list of n values gives 4n bytes.
std::string ints(std::initializer_list<std::uint32_t> values)
{
    std::string s;
    for (auto v : values)
        s += le32(v);
    return s;
}

// Files in a folder whose name starts with a dot (temporary files of the writer).
std::vector<std::string> hiddenFiles(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            // The . and .. entries also start with a dot, so they are excluded to count only real
            // hidden files.
            if (name != "." && name != ".." && name[0] == '.')
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Expected element for a 1 x 1 double named x holding 1: twelve words (48 bytes), the name padded
// with blanks to 8 bytes, two more words and the eight-byte value, 72 bytes in all.
const std::string kOneByOneX = ints({14, 64, 6, 8, 6, 0, 5, 8, 1, 1, 1, 1}) + "x       " + ints({9, 8}) + le64(1.0);
} // namespace

TEST(MatFile, SmallestVariableIsByteExact)
{
    TemporaryFolder folder;
    const File file = fileIn(folder, "x.mat");
    ASSERT_TRUE(MatlabFile::WriteToMatFile(file, fromRows<double>({{1.0}}), "x", true));
    const std::string bytes = ReadFileBytes(folder / "x.mat");
    // The header is always 128 bytes, so a single 1 x 1 variable gives a 200-byte file.
    ASSERT_EQ(bytes.size(), 128u + 72u);
    EXPECT_EQ(bytes.substr(128), kOneByOneX);
    // The header's last 12 bytes follow its 116 bytes of text: eight blanks, then four fixed
    // bytes.
    EXPECT_EQ(bytes.substr(116, 12), std::string("        \x00\x01IM", 12));
}

TEST(MatFile, HeaderTextNamesTheWriterAndTheTime)
{
    // Forcing UTC makes the local time printed in the header equal to the UTC time that timegm
    // reads back, so it can be compared with time().
    velomtest::ScopedEnvironmentVariable zone("TZ", "UTC");
    tzset();
    TemporaryFolder folder;
    const time_t before = time(nullptr);
    ASSERT_TRUE(MatlabFile::WriteToMatFile(fileIn(folder, "h.mat"), Matrix<double>(), "e", false));
    const time_t after = time(nullptr);
    const std::string header = ReadFileBytes(folder / "h.mat").substr(0, 116);
    // "Created by Velom - Mac OS  - DD/MM/YYYY - HHhMMmSSs" and 65 blanks
    const std::string prefix = "Created by Velom - Mac OS  - ";
    ASSERT_EQ(header.substr(0, prefix.size()), prefix);
    // The text is a 29-character prefix, a 22-character stamp and 65 blanks, which together fill
    // the 116 text bytes.
    const std::string stampText = header.substr(prefix.size(), 22);
    EXPECT_EQ(header.substr(prefix.size() + 22), std::string(65, ' '));
    const std::string layout = "dd/dd/dddd - ddhddmdds";
    for (size_t i = 0; i < layout.size(); ++i)
        ASSERT_TRUE(layout[i] == 'd' ? std::isdigit(static_cast<unsigned char>(stampText[i])) != 0
                                     : stampText[i] == layout[i])
            << stampText;
    // Stamp fields sit at fixed offsets: day at 0, month at 3, year at 6, hour at 13, minute at 16
    // and second at 19.
    auto number = [&](size_t at, size_t length) { return std::stoi(stampText.substr(at, length)); };
    struct tm stamp{};
    stamp.tm_mday = number(0, 2);
    stamp.tm_mon = number(3, 2) - 1;
    stamp.tm_year = number(6, 4) - 1900;
    stamp.tm_hour = number(13, 2);
    stamp.tm_min = number(16, 2);
    stamp.tm_sec = number(19, 2);
    const time_t written = timegm(&stamp);
    // The stamp holds whole seconds, so bracketing it between times taken before and after the
    // write is enough.
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
    tzset();
}

TEST(MatFile, ElementLayoutForRealComplexWidenedAndEmptyMatrices)
{
    TemporaryFolder folder;
    const std::string blanks7(7, ' ');
    // Each case writes one variable to its own file; only the bytes after the 128-byte header are
    // compared.
    struct Case
    {
        const char* name;
        std::function<bool(const File&)> write;
        std::string element;
    };
    const Case cases[] = {
        {"decoder", [](const File& f) {
             // Elements are written column by column: rows 1 2 3 and 4 5 6 are stored as 1 4 2 5 3
             // 6. The nine-character name is padded with seven blanks to 16 bytes.
             return MatlabFile::WriteToMatFile(f, fromRows<double>({{1, 2, 3}, {4, 5, 6}}), "decoder_m", true);
         },
         ints({14, 112, 6, 8, 6, 0, 5, 8, 2, 3, 1, 9}) + "decoder_m" + blanks7 + ints({9, 48}) + le64(1) + le64(4) +
             le64(2) + le64(5) + le64(3) + le64(6)},
        {"widened", [](const File& f) {
             // Float input is widened to double, so the stored value is double(0.1f), not 0.1. The
             // eight-character name needs no padding.
             return MatlabFile::WriteToMatFile(f, fromRows<float>({{0.1f, -3.5f}}), "eightchr", true);
         },
         ints({14, 72, 6, 8, 6, 0, 5, 8, 1, 2, 1, 8}) + "eightchr" + ints({9, 16}) + le64(double(0.1f)) + le64(-3.5)},
        {"complex", [](const File& f) {
             // Complex data go out as a block of all real parts (1 and 0.25) followed by a block
             // of all imaginary parts (-2 and 3).
             MatrixComplex<float> z(2, 1);
             z.data[0] = {1, -2};
             z.data[1] = {0.25f, 3};
             return MatlabFile::WriteToMatFile(f, z, "z", true);
         },
         ints({14, 96, 6, 8, 0x0806, 0, 5, 8, 2, 1, 1, 1}) + "z" + blanks7 + ints({9, 16}) + le64(1) + le64(0.25) +
             ints({9, 16}) + le64(-2) + le64(3)},
        {"empty", [](const File& f) { return MatlabFile::WriteToMatFile(f, Matrix<double>(), "", true); },
         ints({14, 48, 6, 8, 6, 0, 5, 8, 0, 0, 1, 0, 9, 0})},
        {"emptycomplex",
         [](const File& f) { return MatlabFileNoAPI::WriteToMatFile(f, MatrixComplex<double>(), "c", true); },
         ints({14, 64, 6, 8, 0x0806, 0, 5, 8, 0, 0, 1, 1}) + "c" + blanks7 + ints({9, 0, 9, 0})},
        {"saveas", [](const File& f) { return MatrixComplex<double>(1, 1, {2, -1}).SaveAsMatFile(f, "s", true); },
         ints({14, 80, 6, 8, 0x0806, 0, 5, 8, 1, 1, 1, 1}) + "s" + blanks7 + ints({9, 8}) + le64(2) + ints({9, 8}) +
             le64(-1)},
    };
    // Size is asserted first so that substr(128) never runs on a file shorter than a header.
    for (const auto& c : cases)
    {
        const File file = fileIn(folder, std::string(c.name) + ".mat");
        ASSERT_TRUE(c.write(file)) << c.name;
        const std::string bytes = ReadFileBytes(file.GetFullPathName().Str());
        ASSERT_GE(bytes.size(), 128u) << c.name;
        EXPECT_EQ(bytes.substr(128), c.element) << c.name;
    }
}

TEST(MatFile, AppendAddsElementsAndOverwriteStartsAgain)
{
    TemporaryFolder folder;
    const File file = fileIn(folder, "log.mat");
    const auto one = fromRows<double>({{1.0}});
    // With false the write appends, so the second call adds another element after the unchanged
    // header.
    ASSERT_TRUE(MatlabFile::WriteToMatFile(file, one, "x", false));
    // The header is captured after the first write so the timestamp it contains cannot make the
    // comparison depend on the clock.
    const std::string header = ReadFileBytes(folder / "log.mat").substr(0, 128);
    ASSERT_TRUE(MatlabFile::WriteToMatFile(file, one, "x", false));
    EXPECT_EQ(ReadFileBytes(folder / "log.mat"), header + kOneByOneX + kOneByOneX);
    // An appended float 1.0 is widened to double and adds the same 72 bytes as kOneByOneX, giving
    // 128 + 3 * 72 = 344 bytes.
    ASSERT_TRUE(MatlabFile::AppendToMatFile(file, fromRows<float>({{1.0f}}), "x", true));
    EXPECT_EQ(ReadFileBytes(folder / "log.mat").size(), 128u + 3 * 72u);
    // With false, appending to this existing file is refused and the file keeps its 344 bytes.
    EXPECT_FALSE(MatlabFile::AppendToMatFile(file, fromRows<float>({{1.0f}}), "x", false));
    EXPECT_EQ(ReadFileBytes(folder / "log.mat").size(), 128u + 3 * 72u);

    // With true the file is replaced and holds just one element again, and no dot-prefixed
    // temporary is left in the folder.
    ASSERT_TRUE(MatlabFile::WriteToMatFile(file, one, "x", true));
    EXPECT_EQ(ReadFileBytes(folder / "log.mat").size(), 200u);
    EXPECT_EQ(ReadFileBytes(folder / "log.mat").substr(128), kOneByOneX);
    EXPECT_TRUE(hiddenFiles(folder.Path()).empty());

    // A new file in missing folders: the folders are made first.
    ASSERT_TRUE(MatlabFile::AppendToMatFile(fileIn(folder, "a/b/new.mat"), fromRows<float>({{1.0f}}), "x", true));
    EXPECT_EQ(ReadFileBytes(folder / "a/b/new.mat").substr(128), kOneByOneX);
    struct stat status{};
    ASSERT_EQ(stat((folder / "a/b/new.mat").c_str(), &status), 0);
    // umask can only be read by setting it, so it is set to 0 and restored at once. With a mask of
    // 022, the expected mode is 0644 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0644u & ~mask);
}

TEST(MatFile, AppendChecksWhatIsAlreadyThere)
{
    TemporaryFolder folder;
    // An empty file gets the header first.
    WriteFileBytes(folder / "empty.mat", "");
    // A zero-length file is treated like a new one: a header is written, then the element, 200
    // bytes in all.
    ASSERT_TRUE(MatlabFile::AppendToMatFile(fileIn(folder, "empty.mat"), fromRows<float>({{1.0f}}), "x", true));
    const std::string bytes = ReadFileBytes(folder / "empty.mat");
    ASSERT_EQ(bytes.size(), 200u);
    EXPECT_EQ(bytes.substr(0, 19), "Created by Velom - ");
    EXPECT_EQ(bytes.substr(128), kOneByOneX);

    // Files that are not MAT files are refused and left byte for byte as they were.
    const std::string notes = std::string(300, 'n');
    const std::string shortFile = "tiny";
    // 128 bytes shaped like the written header, except that the last two letters are swapped.
    std::string almost = std::string(124, ' ') + std::string("\x00\x01MI", 4);
    // Covers a long file with no header, a file shorter than a header and a file whose header is
    // wrong only at its end. The append must refuse each one and leave it untouched.
    for (const std::string& content : {notes, shortFile, almost})
    {
        WriteFileBytes(folder / "other.mat", content);
        EXPECT_FALSE(MatlabFile::AppendToMatFile(fileIn(folder, "other.mat"), fromRows<float>({{1.0f}}), "x", true));
        EXPECT_EQ(ReadFileBytes(folder / "other.mat"), content);
    }
}

TEST(MatFile, RefusalsAndExceptions)
{
    TemporaryFolder folder;
    // Dimensions that the 32-bit fields cannot hold.
    Matrix<double> tall;
    // Only the dimension fields are set and no storage exists, so the writer must refuse before it
    // creates the file.
    tall.numRows = 1ul << 31;
    EXPECT_FALSE(MatlabFile::WriteToMatFile(fileIn(folder, "tall.mat"), tall, "t", true));
    EXPECT_FALSE(fileIn(folder, "tall.mat").ExistsAsFile());
    Matrix<float> wide;
    // Each dimension here stays below 2^31, yet the write is still refused and no file appears.
    wide.numColumns = (1ul << 31) - 1;
    wide.numRows = 1;
    EXPECT_FALSE(MatlabFile::WriteToMatFile(fileIn(folder, "wide.mat"), wide, "w", true));
    EXPECT_FALSE(fileIn(folder, "wide.mat").ExistsAsFile());

    // A folder in place of the file: the writer's exception.
    ASSERT_EQ(mkdir((folder / "dir.mat").c_str(), 0755), 0);
    try
    {
        // A folder at the target path makes the writer throw rather than return false.
        MatlabFile::WriteToMatFile(fileIn(folder, "dir.mat"), Matrix<double>(1, 1), "d", true);
        ADD_FAILURE() << "no exception";
    }
    catch (const velomdsp::Exception& e)
    {
        EXPECT_EQ(std::string(e.what()), "Couldnt open file " + folder / "dir.mat");
    }
    // A plain file in place of the folder: the folder cannot be made.
    WriteFileBytes(folder / "plain", "x");
    // The parent folder cannot be made because a plain file already has its name, so the writer
    // returns false and leaves that file's single byte as it was.
    EXPECT_FALSE(MatlabFile::WriteToMatFile(fileIn(folder, "plain/m.mat"), Matrix<double>(1, 1), "d", true));
    EXPECT_EQ(ReadFileBytes(folder / "plain"), "x");
    EXPECT_TRUE(hiddenFiles(folder.Path()).empty());
}

namespace
{
// Runs body in a child process whose files may not grow beyond limit bytes (writes beyond it
// fail with EFBIG instead of killing the process).
template <typename Body>
void withFileSizeLimit(rlim_t limit, Body body)
{
    // These settings affect only the forked death-test child, so the main test process keeps its
    // normal limits and signal handling.
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    // Exit code 0 means body returned true and 3 means it returned false. Callers pass lambdas
    // that return true when the write failed.
    std::exit(body() ? 0 : 3);
}
} // namespace

TEST(MatFileDeathTest, FailedWritesLeaveTheOldFileAndNoTemporary)
{
    TemporaryFolder folder;
    const File file = fileIn(folder, "keep.mat");
    ASSERT_TRUE(MatlabFile::WriteToMatFile(file, fromRows<double>({{1.0}}), "x", true));
    const std::string old = ReadFileBytes(folder / "keep.mat");
    // 100 x 100 doubles take 80000 bytes, far past the 4096-byte limit, while the existing
    // 200-byte file fits under it.
    const Matrix<double> big(100, 100);

    // Overwrite that runs out of room: false, the old file stays.
    EXPECT_EXIT(withFileSizeLimit(4096, [&] { return !MatlabFile::WriteToMatFile(file, big, "big", true); }),
                ::testing::ExitedWithCode(0), "");
    // The parent checks the file after the child has exited, so it sees exactly what the failed
    // write left on disk.
    EXPECT_EQ(ReadFileBytes(folder / "keep.mat"), old);
    EXPECT_TRUE(hiddenFiles(folder.Path()).empty());

    // Append that runs out of room: false, the file is cut back to its old length.
    EXPECT_EXIT(withFileSizeLimit(4096, [&] { return !MatlabFile::WriteToMatFile(file, big, "big", false); }),
                ::testing::ExitedWithCode(0), "");
    // After the failed append the file is back to its old 200 bytes with identical content.
    EXPECT_EQ(ReadFileBytes(folder / "keep.mat"), old);

    // A new file that cannot be completed is not left behind.
    EXPECT_EXIT(withFileSizeLimit(4096, [&] {
                    // The target does not exist yet, so this write creates it and must remove it
                    // when the write fails.
                    return !MatlabFile::WriteToMatFile(fileIn(folder, "new.mat"), big, "big", false);
                }),
                ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fileIn(folder, "new.mat").ExistsAsFile());
    EXPECT_TRUE(hiddenFiles(folder.Path()).empty());
}

// Writes a set of MAT files and a manifest of their exact contents for the independent readers
// (scipy.io.loadmat and matdump) that the matfile_readers test runs afterwards.
TEST(MatFileOracle, WritesFilesForIndependentReaders)
{
    // The output folder must be an absolute path; without one the test is skipped, so ordinary
    // runs write nothing.
    const char* out = std::getenv("VELOM_MATFILE_OUT");
    if (out == nullptr || out[0] != '/')
        GTEST_SKIP() << "VELOM_MATFILE_OUT not set (the matfile reader fixture sets it)";
    const std::string folder = out;
    std::string manifest = "[\n";
    bool first = true;
    // %a prints the exact binary value in hexadecimal, so readers can compare the doubles bit for
    // bit.
    auto hex = [](double x) {
        char buffer[64];
        std::snprintf(buffer, sizeof(buffer), "\"%a\"", x);
        return std::string(buffer);
    };
    // Appends one JSON object per variable, with a comma before every object after the first. Each
    // object lists the shape, the complex flag and the expected real and imaginary parts.
    auto record = [&](const std::string& file, const std::string& name, unsigned long rows, unsigned long columns,
                      bool complex, const std::vector<double>& re, const std::vector<double>& im) {
        manifest += std::string(first ? "" : ",\n") + "{\"file\": \"" + file + "\", \"name\": \"" + name +
                    "\", \"rows\": " + std::to_string(rows) + ", \"columns\": " + std::to_string(columns) +
                    ", \"complex\": " + (complex ? "true" : "false") + ", \"re\": [";
        for (size_t i = 0; i < re.size(); ++i)
            manifest += (i ? ", " : "") + hex(re[i]);
        manifest += "], \"im\": [";
        for (size_t i = 0; i < im.size(); ++i)
            manifest += (i ? ", " : "") + hex(im[i]);
        manifest += "]}";
        first = false;
    };
    auto path = [&](const std::string& name) { return File(String((folder + "/" + name).c_str())); };

    // A fixed seed makes the random values, and so the written files, the same on every run. noise
    // gives values between -500 and 500.
    std::srand(7);
    auto noise = [] { return (std::rand() / double(RAND_MAX) - 0.5) * 1e3; };

    Matrix<double> d(3, 4);
    for (auto& x : d.data)
        x = noise();
    ASSERT_TRUE(MatlabFile::WriteToMatFile(path("double.mat"), d, "decoder_m", true));
    record("double.mat", "decoder_m", 3, 4, false, std::vector<double>(d.data.begin(), d.data.end()), {});

    Matrix<float> f(2, 5);
    for (auto& x : f.data)
        x = static_cast<float>(noise());
    ASSERT_TRUE(f.SaveAsMatFile(path("float.mat"), "gains", true));
    // The float values are recorded after widening to double, which gives the exact value the
    // writer stores.
    record("float.mat", "gains", 2, 5, false, std::vector<double>(f.data.begin(), f.data.end()), {});

    MatrixComplex<float> z(2, 3);
    std::vector<double> zre, zim;
    for (auto& x : z.data)
    {
        x = {static_cast<float>(noise()), static_cast<float>(noise())};
        zre.push_back(x.re);
        zim.push_back(x.im);
    }
    ASSERT_TRUE(MatlabFile::WriteToMatFile(path("complex.mat"), z, "hrtf", true));
    record("complex.mat", "hrtf", 2, 3, true, zre, zim);

    // Several variables in one file, appended one after the other.
    const auto a = fromRows<float>({{1, 2, 3}});
    const auto b = fromRows<float>({{4}, {5}});
    // The first append creates several.mat, and each later call adds an element after it; the last
    // one goes through SaveAsMatFile with false.
    ASSERT_TRUE(MatlabFile::AppendToMatFile(path("several.mat"), a, "first", true));
    ASSERT_TRUE(MatlabFile::AppendToMatFile(path("several.mat"), b, "second_var", true));
    ASSERT_TRUE(MatrixComplex<double>(1, 2, {0.5, -0.25}).SaveAsMatFile(path("several.mat"), "third", false));
    record("several.mat", "first", 1, 3, false, {1, 2, 3}, {});
    record("several.mat", "second_var", 2, 1, false, {4, 5}, {});
    // MatrixComplex(1, 2, value) fills both elements with 0.5 - 0.25j, so each part lists the same
    // value twice.
    record("several.mat", "third", 1, 2, true, {0.5, 0.5}, {-0.25, -0.25});

    ASSERT_TRUE(MatlabFile::WriteToMatFile(path("empty.mat"), Matrix<double>(), "nothing", true));
    record("empty.mat", "nothing", 0, 0, false, {}, {});
    ASSERT_TRUE(MatlabFile::WriteToMatFile(path("one.mat"), fromRows<double>({{1.0}}), "x", true));
    record("one.mat", "x", 1, 1, false, {1.0}, {});

    manifest += "\n]\n";
    // Every write above is asserted, so the manifest is written only when all of the files it
    // describes exist.
    std::ofstream(folder + "/manifest.json") << manifest;
}

} // namespace matfile_test
