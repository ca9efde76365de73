/*
 * Checks the file layer of the library. It covers how File turns text into absolute paths using
 * HOME and the working directory, its name and extension pieces, creating and deleting on disk,
 * moves into a Trash under XDG_DATA_HOME, and OverwriteIfNeeded. It also covers the byte readers
 * and writers with their position clamping, RegularFile's refusals of things that are not regular
 * files, and TextFileReader's line splitting. Failures are checked through thrownMessage, which
 * returns the message and can also record the unit and line the exception carries. Fixtures use a
 * TemporaryFolder for disk state, while ScopedEnvironmentVariable and ScopedWorkingDirectory
 * change process state only for their scope.
 */
#include "files/VelomDspFile.h"
#include "files/VelomDspFileHandle.h"
#include "files/VelomDspFileReader.h"
#include "files/VelomDspFileWriter.h"
#include "files/VelomDspRegularFile.h"
#include "files/VelomDspTextFileReader.h"
#include "text/VelomDspException.h"
#include "text/VelomDspStringArray.h"

#include "TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace file_test
{

using velomdsp::File;
using velomdsp::String;
using velomtest::ReadFileBytes;
using velomtest::ScopedEnvironmentVariable;
using velomtest::ScopedWorkingDirectory;
using velomtest::TemporaryFolder;
using velomtest::WriteFileBytes;

namespace
{
std::string path(const File& f)
{
    // Gives the normalised full path as a std::string, so results can be compared directly with
    // expected text.
    return f.GetFullPathName().Str();
}

// Returns the sixth colon-separated field of root's passwd entry, which is the home folder. For
// "root:x:0:0:root:/root:/bin/bash", skipping five colons leaves start at "/root" and the next
// colon ends it.
std::string rootHome()
{
    std::string line = velomtest::RunCommand("getent passwd root");
    // name:password:uid:gid:gecos:home:shell
    size_t field = 0, start = 0;
    for (int i = 0; i < 5; ++i)
        start = line.find(':', start) + 1;
    field = line.find(':', start);
    return line.substr(start, field - start);
}

// Runs body and returns the what() of any velomdsp::Exception it throws. It also stores the
// exception's file name and line when pointers are given. It returns "(nothing thrown)" when body
// finishes normally, so a single string comparison covers both outcomes. Exceptions of other types
// pass through.
template <typename Body>
std::string thrownMessage(Body body, std::string* unit = nullptr, unsigned long* line = nullptr)
{
    try
    {
        body();
    }
    catch (const velomdsp::Exception& e)
    {
        if (unit)
            *unit = e.GetFileName().Str();
        if (line)
            *line = e.GetLine();
        return e.what();
    }
    return "(nothing thrown)";
}
} // namespace

class FilePaths : public ::testing::Test
{
protected:
    // Makes w and w/x inside the temporary folder. That leaves cwd two levels deep, so ".." has
    // parents to climb to.
    void SetUp() override
    {
        ASSERT_EQ(mkdir((folder / "w").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((folder / "w/x").c_str(), 0755), 0);
        cwd = folder / "w/x";
    }
    TemporaryFolder folder;
    std::string cwd;
};

// HOME and the working directory are pinned, so the expected paths are fixed.
TEST_F(FilePaths, NormalisationOfTexts)
{
    ScopedEnvironmentVariable home("HOME", "/home/tester");
    ScopedWorkingDirectory inside(cwd);
    const std::string w = folder / "w";
    const struct
    {
        const char* text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"   ", cwd},
        {"/a/b/", "/a/b"},
        {"/a/b///", "/a/b"},
        {"/", "/"},
        {"///", "/"},
        {"/a//b/./c", "/a//b/./c"},
        {"  /a/My\\ Song.wav \t", "/a/My Song.wav"},
        {"~", "/home/tester"},
        {"~/", "/home/tester"},
        {"~/Music/", "/home/tester/Music"},
        {"~bob", "~bob"},
        {"~no_such_user_velom/x", "~no_such_user_velom/x"},
        {"~root/", rootHome()},
        {"~root/data/x.wav", rootHome() + (rootHome() == "/" ? "" : "/") + "data/x.wav"},
        {"y", cwd + "/y"},
        {"./y", cwd + "/y"},
        {"../y", w + "/y"},
        {"..", w},
        {".", cwd + "/."},
        {".hidden", cwd + "/.hidden"},
        {"y/../z/", cwd + "/y/../z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path(File(String(c.text))), c.expected) << "text: '" << c.text << "'";
    // Shows that the scoped change of working directory is what the relative cases were resolved
    // against.
    EXPECT_EQ(File::GetCurrentWorkingDirectoryAsString().Str(), cwd);
}

// A relative child is resolved against the absolute base. Each leading ".." climbs one level and
// stops at the root. A lone ".", "..." and "..y" stay ordinary names. An absolute child replaces
// the base, and an empty child gives the base itself.
TEST_F(FilePaths, ChildFilesClimbButNeverAboveTheRoot)
{
    const File base("/w/x");
    const struct
    {
        const char* child;
        const char* expected;
    } cases[] = {
        {"y", "/w/x/y"},     {"./y", "/w/x/y"},    {"../y", "/w/y"},     {"../../../y", "/y"},
        {"..", "/w"},        {".", "/w/x/."},      {".hidden", "/w/x/.hidden"},
        {"", "/w/x"},        {"/abs/", "/abs"},    {"./../y", "/w/y"},   {"...", "/w/x/..."},
        {"..y", "/w/x/..y"}, {"../../../..", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path(base.GetChildFile(c.child)), c.expected) << "child: '" << c.child << "'";
    EXPECT_EQ(path(File("/").GetChildFile("..")), "/");
}

// An empty HOME falls back to the lowercase "home" variable, with its trailing slash dropped. When
// both values begin with "~", neither is used and the working directory is taken instead, for "~"
// paths as well.
TEST_F(FilePaths, HomeFallsBackPastEmptyAndTildeValues)
{
    ScopedWorkingDirectory inside(cwd);
    {
        ScopedEnvironmentVariable home("HOME", "");
        ScopedEnvironmentVariable lower("home", "/lower/home/");
        EXPECT_EQ(path(File::GetUserHomeDirectory()), "/lower/home");
        EXPECT_EQ(path(File("~/a")), "/lower/home/a");
    }
    {
        ScopedEnvironmentVariable home("HOME", "~");
        ScopedEnvironmentVariable lower("home", "~/again");
        EXPECT_EQ(path(File::GetUserHomeDirectory()), cwd);
        EXPECT_EQ(path(File("~")), cwd);
    }
}

// The folder is entered first and then removed, so the process keeps a working directory that no
// longer exists. Relative texts then resolve to an empty path, while absolute ones are untouched.
TEST_F(FilePaths, LostWorkingDirectoryGivesEmptyPathsForRelativeTexts)
{
    const std::string doomed = folder / "doomed";
    ASSERT_EQ(mkdir(doomed.c_str(), 0755), 0);
    ScopedWorkingDirectory inside(doomed);
    ASSERT_EQ(rmdir(doomed.c_str()), 0);
    EXPECT_EQ(path(File::GetCurrentWorkingDirectory()), "");
    EXPECT_EQ(path(File("relative/name")), "");
    EXPECT_EQ(path(File("/still/absolute")), "/still/absolute");
}

// The extension runs from the last dot of the last component and includes the dot. A dot file is
// all extension, and a dot in a parent folder does not count. The root and "~bob" are their own
// parents. Equality compares normalised paths and is case sensitive.
TEST(FilePieces, NameExtensionAndParent)
{
    EXPECT_EQ(File("/a/b.tar.gz").GetFileExtension().Str(), ".gz");
    EXPECT_EQ(File("/a/b").GetFileExtension().Str(), "");
    EXPECT_EQ(File("/a/.profile").GetFileExtension().Str(), ".profile");
    EXPECT_EQ(File("/a.b/c").GetFileExtension().Str(), "");
    EXPECT_EQ(File("/a/b.wav").GetFileName().Str(), "b.wav");
    EXPECT_EQ(File("/").GetFileName().Str(), "");
    EXPECT_EQ(path(File("/a").GetParentDirectory()), "/");
    EXPECT_EQ(path(File("/").GetParentDirectory()), "/");
    EXPECT_EQ(path(File("/a/b/c").GetParentDirectory()), "/a/b");
    EXPECT_EQ(path(File("~bob").GetParentDirectory()), "~bob");
    EXPECT_TRUE(File("/a/b") == File("/a/b/"));
    EXPECT_FALSE(File("/a/B") == File("/a/b"));
    EXPECT_EQ(path(File::NonExistent), "");
    EXPECT_EQ(File::SeparatorString.Str(), "/");
}

// The list holds space-separated extensions, matched without regard to case and with an optional
// leading dot. An empty list matches only a file with no extension, and extra blanks are skipped.
// HasOneOfTheseExtensions matches if any entry matches, so an empty array matches nothing.
TEST(FilePieces, ExtensionLists)
{
    const struct
    {
        const char* file;
        const char* list;
        bool expected;
    } cases[] = {
        {"/x/take.Wav", "wav", true},      {"/x/take.Wav", ".wav", true},  {"/x/take.Wav", "WAV", true},
        {"/x/take.Wav", "aif wav", true},  {"/x/take", "wav", false},      {"/a/b", "", true},
        {"/a/b.txt", "", false},           {"/a/b", "wav  aif", true},     {"/a/b", " wav", true},
        {"/a/b.txt", "wav  aif", false},   {"/a/b.sofa", "wav aif", false}, {"/a/b.SOFA", "sofa", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(File(c.file).HasFileExtension(c.list), c.expected) << c.file << " in '" << c.list << "'";
    velomdsp::StringArray lists;
    lists.PushBack("aif aiff");
    lists.PushBack("wav");
    EXPECT_TRUE(File("/m/a.wav").HasOneOfTheseExtensions(lists));
    EXPECT_FALSE(File("/m/a.mp3").HasOneOfTheseExtensions(lists));
    EXPECT_FALSE(File("/m/a.wav").HasOneOfTheseExtensions(velomdsp::StringArray()));
}

// CreateDirectory makes every missing parent and returns true for a folder that already exists.
// CreateDirectoryFor makes only the folders above the file, not the file itself.
TEST(FileDisk, CreateDirectoryMakesEveryMissingParent)
{
    TemporaryFolder folder;
    const File deep(String((folder / "a/b/c").c_str()));
    EXPECT_TRUE(deep.CreateDirectory());
    EXPECT_TRUE(File(String((folder / "a/b").c_str())).IsDirectory());
    EXPECT_TRUE(deep.IsDirectory());
    EXPECT_TRUE(deep.CreateDirectory()); // already there
    const File inDeep(String((folder / "p/q/file.txt").c_str()));
    EXPECT_TRUE(inDeep.CreateDirectoryFor());
    EXPECT_TRUE(File(String((folder / "p/q").c_str())).IsDirectory());
    EXPECT_FALSE(inDeep.ExistsAsFile());

    std::string unit;
    unsigned long line = 0;
    // For a path that stays "~bob", the exception's unit and line are checked as well as its text.
    EXPECT_EQ(thrownMessage([] { File("~bob").CreateDirectory(); }, &unit, &line), "Cannot create directory ~bob");
    EXPECT_EQ(unit, "VelomDspFile");
    EXPECT_EQ(line, 1744u);

    // Below a plain file nothing can be created.
    WriteFileBytes(folder / "plain", "x");
    EXPECT_FALSE(File(String((folder / "plain/sub").c_str())).CreateDirectory());
}

// DeleteFile returns true when nothing is there, including an empty File. It removes empty folders
// but returns false for a folder that still has contents.
TEST(FileDisk, DeleteFileRemovesFilesAndOnlyEmptyFolders)
{
    TemporaryFolder folder;
    WriteFileBytes(folder / "f", "data");
    ASSERT_EQ(mkdir((folder / "full").c_str(), 0755), 0);
    WriteFileBytes(folder / "full/inner", "x");
    ASSERT_EQ(mkdir((folder / "empty").c_str(), 0755), 0);
    const File f(String((folder / "f").c_str()));
    EXPECT_TRUE(f.ExistsAsFile());
    EXPECT_TRUE(f.DeleteFile());
    EXPECT_FALSE(f.ExistsAsFile());
    EXPECT_TRUE(f.DeleteFile()); // nothing there
    EXPECT_FALSE(File(String((folder / "full").c_str())).DeleteFile());
    EXPECT_TRUE(File(String((folder / "empty").c_str())).DeleteFile());
    EXPECT_FALSE(File(String((folder / "empty").c_str())).IsDirectory());
    EXPECT_TRUE(File().DeleteFile());
}

// Points XDG_DATA_HOME into the temporary folder, so every move lands in folder/data/Trash.
// Members are built in declaration order, so folder must come before dataHome and trash, which use
// its path.
class Trash : public ::testing::Test
{
protected:
    TemporaryFolder folder;
    ScopedEnvironmentVariable dataHome{"XDG_DATA_HOME", (folder / "data").c_str()};
    std::string trash = folder / "data/Trash";
};

// The name holds a space and a percent sign so that the Path line's percent-encoding is exercised.
// The files folder must be created with mode 0700.
TEST_F(Trash, MovesTheFileAndRecordsWhereItWas)
{
    ASSERT_EQ(mkdir((folder / "work").c_str(), 0755), 0);
    const std::string original = folder / "work/take 1%.wav";
    WriteFileBytes(original, "first");
    const File file{String(original.c_str())};
    ASSERT_TRUE(file.macMoveToTrash());
    EXPECT_FALSE(file.ExistsAsFile());
    EXPECT_EQ(ReadFileBytes(trash + "/files/take 1%.wav"), "first");
    struct stat status{};
    ASSERT_EQ(stat((trash + "/files").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    const std::string info = ReadFileBytes(trash + "/info/take 1%.wav.trashinfo");
    std::string encoded;
    // Percent-encodes only the space and the percent sign. Other characters of the temporary path
    // are expected to stay as they are.
    for (char c : original)
        encoded += c == ' ' ? std::string("%20") : c == '%' ? std::string("%25") : std::string(1, c);
    const std::string prefix = "[Trash Info]\nPath=" + encoded + "\nDeletionDate=";
    ASSERT_EQ(info.substr(0, prefix.size()), prefix);
    const std::string date = info.substr(prefix.size());
    EXPECT_EQ(date.size(), 20u) << date; // YYYY-MM-DDThh:mm:ss and the line feed
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[10], 'T');
    EXPECT_EQ(date.back(), '\n');

    // A second file of the same name gets the next free name; nothing is replaced.
    WriteFileBytes(original, "second");
    // Moving a same-named file a second time adds ".2" to both the files entry and the info entry.
    ASSERT_TRUE(file.macMoveToTrash());
    EXPECT_EQ(ReadFileBytes(trash + "/files/take 1%.wav"), "first");
    EXPECT_EQ(ReadFileBytes(trash + "/files/take 1%.wav.2"), "second");
    EXPECT_NE(ReadFileBytes(trash + "/info/take 1%.wav.2.trashinfo").find("Path=" + encoded + "\n"),
              std::string::npos);

    // An independent reader of the Trash lists both under their original path.
    int status_ = -1;
    // Needs a trash-list command that exits with status 0. The original path must then appear once
    // for each of the two entries.
    const std::string listed = velomtest::RunCommand("trash-list 2>/dev/null", &status_);
    ASSERT_EQ(status_, 0);
    size_t count = 0;
    for (size_t at = listed.find(original); at != std::string::npos; at = listed.find(original, at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << listed;
}

// Moving an empty File or a missing path counts as success. A folder is moved whole, contents
// included.
TEST_F(Trash, FoldersNothingAndTheRoot)
{
    EXPECT_TRUE(File().macMoveToTrash());
    EXPECT_TRUE(File(String((folder / "missing").c_str())).macMoveToTrash());
    const std::string dir = folder / "album";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    WriteFileBytes(dir + "/song", "x");
    EXPECT_TRUE(File(String(dir.c_str())).macMoveToTrash());
    EXPECT_EQ(ReadFileBytes(trash + "/files/album/song"), "x");
}

// With false, an existing file makes OverwriteIfNeeded throw and the file stays. With true, the
// file goes to the Trash and the call returns true, after which false succeeds because nothing is
// left. A folder is refused whichever value is passed.
TEST_F(Trash, OverwriteIfNeededRefusesOrMovesAside)
{
    const std::string target = folder / "out.wav";
    WriteFileBytes(target, "old");
    const File file{String(target.c_str())};
    std::string unit;
    unsigned long line = 0;
    EXPECT_EQ(thrownMessage([&] { file.OverwriteIfNeeded(false); }, &unit, &line), "File already exists : " + target);
    EXPECT_EQ(line, 1854u);
    EXPECT_TRUE(file.ExistsAsFile());
    EXPECT_TRUE(file.OverwriteIfNeeded(true));
    EXPECT_FALSE(file.ExistsAsFile());
    EXPECT_EQ(ReadFileBytes(trash + "/files/out.wav"), "old");
    EXPECT_TRUE(file.OverwriteIfNeeded(false)); // nothing there any more

    const File folderFile{String(folder.Path().c_str())};
    for (bool overwrite : {false, true})
    {
        EXPECT_EQ(thrownMessage([&] { folderFile.OverwriteIfNeeded(overwrite); }, &unit, &line),
                  folder.Path() + " is a folder");
        EXPECT_EQ(line, 1865u);
    }
}

// With the data path taken by a plain file, moving to the Trash fails. OverwriteIfNeeded then
// throws and leaves the target's contents as they were.
TEST_F(Trash, OverwriteReportsATrashThatCannotBeMade)
{
    // The data folder is a plain file, so no Trash can be created below it.
    WriteFileBytes(folder / "data", "not a folder");
    const std::string target = folder / "keep.txt";
    WriteFileBytes(target, "keep");
    std::string unit;
    unsigned long line = 0;
    EXPECT_EQ(thrownMessage([&] { File(String(target.c_str())).OverwriteIfNeeded(true); }, &unit, &line),
              "Error deleting " + target);
    EXPECT_EQ(line, 1847u);
    EXPECT_EQ(ReadFileBytes(target), "keep");
}

class FileIO : public ::testing::Test
{
protected:
    // Writes the bytes into the temporary folder and returns a File for them.
    File make(const std::string& name, const std::string& bytes)
    {
        WriteFileBytes(folder / name, bytes);
        return File(String((folder / name).c_str()));
    }
    TemporaryFolder folder;
};

// Seventeen bytes are read back with typed reads. The first four, 01 02 03 04, read little-endian
// as 0x04030201. FF FE read big-endian is 0xFFFE, which is −2 as a short, and FE FF read
// little-endian is also −2. The sequential reads take 4 + 2 + 2 + 8 + 1 = 17 bytes, which leaves
// the reader exhausted.
TEST_F(FileIO, TypedReadsInBothByteOrders)
{
    velomdsp::FileReader reader(make("bytes", std::string("\x01\x02\x03\x04\xFF\xFE\xFE\xFF"
                                                          "\x01\x02\x03\x04\x05\x06\x07\x88\x80",
                                                          17)));
    EXPECT_EQ(reader.GetSize(), 17);
    EXPECT_EQ(reader.ReadInt(), 0x04030201);
    EXPECT_EQ(reader.ReadShortBigEndian(), -2);
    EXPECT_EQ(reader.ReadShort(), -2);
    EXPECT_EQ(reader.ReadInt64(), static_cast<long long>(0x8807060504030201ull));
    EXPECT_EQ(reader.ReadByte(), static_cast<char>(0x80));
    EXPECT_TRUE(reader.IsExhausted());
    reader.SetPosition(0);
    EXPECT_EQ(reader.ReadIntBigEndian(), 0x01020304);
    EXPECT_EQ(reader.ReadUnsignedIntBigEndian(), 0xFFFEFEFFu);
    reader.SetPosition(4);
    EXPECT_EQ(reader.ReadUnsignedInt(), 0xFFFEFEFFu);
    reader.SetPosition(2);
    reader.SkipNextBytes(3);
    EXPECT_EQ(reader.GetPosition(), 5);
    EXPECT_EQ(reader.GetFileName().Str(), folder / "bytes");
}

// SetPosition clamps to the range 0 to size and still returns true. A typed read that runs short
// gives 0 but moves to the end. Read returns the number of bytes it actually read, here 3 from
// position 7.
TEST_F(FileIO, PositionsAreClampedAndShortReadsGiveZero)
{
    velomdsp::FileReader reader(make("ten", "0123456789"));
    EXPECT_TRUE(reader.SetPosition(-5));
    EXPECT_EQ(reader.GetPosition(), 0);
    EXPECT_TRUE(reader.SetPosition(20));
    EXPECT_EQ(reader.GetPosition(), 10);
    EXPECT_TRUE(reader.IsExhausted());
    char buffer[4];
    EXPECT_EQ(reader.Read(buffer, 4), 0);
    reader.SetPosition(8);
    EXPECT_EQ(reader.ReadInt(), 0);
    EXPECT_EQ(reader.GetPosition(), 10);
    reader.SetPosition(7);
    EXPECT_EQ(reader.Read(buffer, 4), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
}

// A copy starts at the original's position, then moves on its own, while both read the same open
// file.
TEST_F(FileIO, CopiedReadersReadAtTheirOwnPositions)
{
    const std::string text = "abcdefghijklmnopqrstuvwxyz";
    auto first = std::make_unique<velomdsp::FileReader>(make("letters", text));
    first->SetPosition(10);
    velomdsp::FileReader second(*first);
    EXPECT_EQ(second.GetPosition(), 10);
    second.SetPosition(0);
    std::string a, b;
    for (int i = 0; i < 5; ++i)
    {
        a += first->ReadByte();
        b += second.ReadByte();
    }
    EXPECT_EQ(a, "klmno");
    EXPECT_EQ(b, "abcde");
    first.reset(); // the copy keeps the shared file open
    EXPECT_EQ(second.ReadByte(), 'f');
}

// A missing file is refused by the reader with its own unit.
TEST_F(FileIO, ReaderFailuresThrowWithTheirLocations)
{
    std::string unit;
    unsigned long line = 0;
    const std::string missing = folder / "missing";
    EXPECT_EQ(thrownMessage([&] { velomdsp::FileReader r{File(String(missing.c_str()))}; }, &unit, &line),
              "File : " + missing + " does not exist");
    EXPECT_EQ(unit, "VelomDspFileReader");
    EXPECT_EQ(line, 57u);

    // A socket exists and is no folder, but no one (not even root) can open it: refused by name
    // before an open is tried, by the reader and by the handle asked directly.
    const std::string socketPath = folder / "socket";
    // A socket exists and is no folder, so ExistsAsFile is true. The reader passes on
    // RegularFile's refusal, with that unit, while OpenFileForReading reports under its own unit.
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const File socketFile{String(socketPath.c_str())};
    ASSERT_TRUE(socketFile.ExistsAsFile());
    EXPECT_EQ(thrownMessage([&] { velomdsp::FileReader r(socketFile); }, &unit, &line),
              socketPath + " is a socket, not a file");
    EXPECT_EQ(unit, "VelomDspRegularFile");
    EXPECT_EQ(thrownMessage([&] { velomdsp::FileHandle::OpenFileForReading(socketFile); }, &unit, &line),
              socketPath + " is a socket, not a file");
    close(s);
    EXPECT_EQ(unit, "VelomDspFileHandle");
    EXPECT_EQ(line, 87u); // the guard's location
}

// What a loader is handed, and what the check makes of it: refusals by name for what is no regular
// file once links are followed and for a file above the cap, nothing for what names nothing (the
// loader's own refusal follows). The opens never wait, even on a FIFO without a writer.
TEST_F(FileIO, RegularFileRefusesWhatIsNoFileBeforeAnyReadWaits)
{
    // Truncating the empty file to 11 bytes makes it one byte over the cap of 10 without writing
    // any data.
    const std::string small = folder / "small";
    WriteFileBytes(small, "0123456789");
    const std::string sparse = folder / "sparse";
    WriteFileBytes(sparse, "");
    ASSERT_EQ(truncate(sparse.c_str(), 11), 0);
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink((folder / "fifo").c_str(), (folder / "link-to-fifo").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder / "zero").c_str()), 0);
    ASSERT_EQ(symlink("/dev/urandom", (folder / "urandom").c_str()), 0);
    ASSERT_EQ(mkdir((folder / "folder").c_str(), 0700), 0);
    // A link to itself cannot be resolved, so, like a missing name, it gets no refusal and simply
    // does not open.
    ASSERT_EQ(symlink((folder / "loop").c_str(), (folder / "loop").c_str()), 0);
    ASSERT_EQ(symlink("small", (folder / "link-to-small").c_str()), 0);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (folder / "socket").c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    struct Case
    {
        const char* name;
        std::string refusal; // after the path; empty: none
        bool opens;
    };
    const Case cases[] = {
        {"small", "", true},
        {"link-to-small", "", true},
        {"sparse", " is too large for a test file (11 bytes, at most 10)", false},
        {"fifo", " is a FIFO, not a file", false},
        {"link-to-fifo", " is a FIFO, not a file", false},
        {"zero", " is a device, not a file", false},
        {"urandom", " is a device, not a file", false},
        {"folder", " is a folder, not a file", false},
        {"socket", " is a socket, not a file", false},
        {"loop", "", false},
        {"missing", "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        const File file{String(path.c_str())};
        // A refusal is the full path followed by its suffix, and Check, Open and ReadAll throw
        // exactly that text. An empty refusal means that nothing is thrown.
        const std::string expected = c.refusal.empty() ? "" : path + c.refusal;
        const std::string thrown = c.refusal.empty() ? "(nothing thrown)" : expected;
        EXPECT_EQ(velomdsp::RegularFile::Refusal(file, 10, "a test file").Str(), expected);
        EXPECT_EQ(thrownMessage([&] { velomdsp::RegularFile::Check(file, 10, "a test file"); }), thrown);
        // Starting at −1 keeps fd negative when Open throws or fails.
        int fd = -1;
        EXPECT_EQ(thrownMessage([&] { fd = velomdsp::RegularFile::Open(file, 10, "a test file"); }), thrown);
        EXPECT_EQ(fd >= 0, c.opens);
        if (fd >= 0)
        {
            // Reads block again once the check is done.
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            close(fd);
        }
        // The marker shows that ReadAll leaves its output alone unless it reads the file.
        std::string bytes = "untouched";
        bool read = false;
        EXPECT_EQ(thrownMessage([&] { read = velomdsp::RegularFile::ReadAll(file, 10, "a test file", bytes); }),
                  thrown);
        EXPECT_EQ(read, c.opens);
        EXPECT_EQ(bytes, c.opens ? "0123456789" : "untouched");
    }
    close(s);
}

TEST_F(FileIO, ReaderWorksOnDescriptorZero)
{
    const File file = make("zero", "xyz");
    // In the child process the standard input is closed, so the reader's open gets descriptor 0,
    // and reading must still work. Closing it there leaves the test process unchanged.
    EXPECT_EXIT(
        {
            close(0);
            velomdsp::FileReader reader(file);
            std::exit(reader.ReadByte() == 'x' && reader.ReadByte() == 'y' ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The writer creates the missing folders new/sub. The writes add up to 4 + 8 + 4 + 2 + 2 + 8 + 1 +
// 0 + 3 + 0 = 32 bytes, and the zero-length writes still return true.
TEST_F(FileIO, WriterBytesAppendingAndPositions)
{
    const std::string name = folder / "new/sub/out.bin";
    {
        velomdsp::FileWriter writer{File(String(name.c_str()))};
        EXPECT_EQ(writer.GetPosition(), 0);
        EXPECT_TRUE(writer.WriteIntBigEndian(1));
        EXPECT_TRUE(writer.WriteDouble(1.0));
        EXPECT_TRUE(writer.WriteInt(-2));
        EXPECT_TRUE(writer.WriteShort(0x1234));
        EXPECT_TRUE(writer.WriteShortBigEndian(0x1234));
        EXPECT_TRUE(writer.WriteInt64(0x0102030405060708ll));
        EXPECT_TRUE(writer.WriteByte('z'));
        EXPECT_TRUE(writer.WriteRepeatedByte(0, 0));
        EXPECT_TRUE(writer.WriteRepeatedByte(0xAB, 3));
        EXPECT_TRUE(writer.Write("", 0));
        EXPECT_EQ(writer.GetPosition(), 32);
    }
    EXPECT_EQ(ReadFileBytes(name), std::string("\x00\x00\x00\x01"
                                               "\x00\x00\x00\x00\x00\x00\xF0\x3F"
                                               "\xFE\xFF\xFF\xFF"
                                               "\x34\x12\x12\x34"
                                               "\x08\x07\x06\x05\x04\x03\x02\x01"
                                               "z\xAB\xAB\xAB",
                                               32));

    WriteFileBytes(folder / "hundred", std::string(100, 'h'));
    // An existing file is opened for appending, so the position starts at its size of 100.
    velomdsp::FileWriter appender{File(String((folder / "hundred").c_str()))};
    EXPECT_EQ(appender.GetPosition(), 100);
    EXPECT_TRUE(appender.WriteByte('!'));
    EXPECT_TRUE(appender.SetPosition(101)); // no seek needed
    // A position that cannot be reached fails and leaves GetPosition at −1, while a later valid
    // SetPosition still works. Writing at 3 overwrites a byte, so the size stays 101. After Close,
    // writes return false.
    EXPECT_FALSE(appender.SetPosition(~0ull));
    EXPECT_EQ(appender.GetPosition(), -1);
    EXPECT_TRUE(appender.SetPosition(3));
    EXPECT_TRUE(appender.WriteByte('3'));
    EXPECT_TRUE(appender.Close());
    EXPECT_FALSE(appender.WriteByte('x')); // no file any more
    const std::string bytes = ReadFileBytes(folder / "hundred");
    EXPECT_EQ(bytes.size(), 101u);
    EXPECT_EQ(bytes[3], '3');
    EXPECT_EQ(bytes[100], '!');
}

// A folder in place of the file fails in the handle's open. A plain file in place of a parent
// folder fails in the writer, which names that file.
TEST_F(FileIO, WriterFailuresThrowWithTheirLocations)
{
    std::string unit;
    unsigned long line = 0;
    // A folder where the file should be.
    EXPECT_EQ(thrownMessage([&] { velomdsp::FileWriter w{File(String(folder.Path().c_str()))}; }, &unit, &line),
              "Couldnt open file " + folder.Path());
    EXPECT_EQ(unit, "VelomDspFileHandle");
    EXPECT_EQ(line, 172u);
    // A plain file where the folder should be.
    WriteFileBytes(folder / "plain", "x");
    EXPECT_EQ(thrownMessage([&] { velomdsp::FileWriter w{File(String((folder / "plain/out").c_str()))}; }, &unit,
                            &line),
              "Couldnt create or write in folder : " + folder / "plain");
    EXPECT_EQ(unit, "VelomDspFileWriter");
    EXPECT_EQ(line, 38u);
}

// Lines end at a line feed. With carriageReturn true, a carriage return also ends a line, so
// "\r\n" leaves an empty line between. With false, the '\r' stays in the text. A final line feed
// yields a last empty line, and an empty stream yields one empty line.
TEST(TextFileReader, LinesAndTheirEnds)
{
    const struct
    {
        std::string text;
        bool carriageReturn;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb", false, {"a", "b"}},
        {"a\n", false, {"a", ""}},
        {"", false, {""}},
        {"a\r\nb", true, {"a", "", "b"}},
        {"a\r\nb", false, {"a\r", "b"}},
        {"one\rtwo\n\nthree", true, {"one", "two", "", "three"}},
    };
    for (const auto& c : cases)
    {
        std::istringstream stream(c.text);
        std::vector<std::string> lines;
        String line("untouched");
        while (velomdsp::TextFileReader::GetLine(stream, line, c.carriageReturn))
            lines.push_back(line.Str());
        EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.text);
        // Once the stream is used up, further calls keep returning false.
        EXPECT_FALSE(velomdsp::TextFileReader::GetLine(stream, line, c.carriageReturn));
    }
    // A stream already in a failed state returns false and leaves line as it was.
    std::istringstream failed("text");
    failed.setstate(std::ios::failbit);
    String line("kept");
    EXPECT_FALSE(velomdsp::TextFileReader::GetLine(failed, line, false));
    EXPECT_EQ(line.Str(), "kept");
}

} // namespace file_test
