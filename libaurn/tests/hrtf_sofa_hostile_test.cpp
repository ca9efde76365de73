// Damaged and hostile SOFA files (the shared test data's sofa/malformed and hostile folders)
// loaded into a binaural engine after a good set: each is refused with its message, quickly, by
// a reading process that stays small, and the good set plays on bit for bit.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnSOFAReadingProcess.h"
#include "hrtf/AurnSOFASetTransfer.h"
#include "support/SofaReaderProgram.h"
#include "support/SofaStandInAnswers.h"
#include "TestFolders.h"
#include "ThreadSanitizer.h"
#include "text/VelomDspException.h"

extern char** environ;

namespace hrtf_sofa_hostile_test
{

namespace
{

using namespace enginetest;

const std::string goodSet = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

std::vector<std::string> sofaFilesIn(const std::string& folder)
{
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (const dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".sofa") == 0)
                files.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string neither(const std::string& path)
{
    return path + " is neither SimpleFreeFieldHRIR nor SimpleFreeFieldSOS (";
}

/// The message the file must be refused with: exactly, or (ending in "(") as a prefix of a
/// message that ends in ")".
std::string expectedRefusal(const std::string& path)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name == "hrir-no-data.sofa" || name == "hrir-no-data-classic.sofa")
        return "Could not read data samples in file " + path + " occured when loading " + path +
               " (Data.IR holds no data)";
    if (name == "big-declared.sofa")
        return neither(path) + "'Data.IR' declares more data than the file holds)";
    // Damaged files: netCDF's or HDF5's own error, or the reading process's end.
    return neither(path);
}

/// A binaural engine with the good set, a source to the front left, and then the load of file
/// (when given); what it renders of an impulse.
Signals renderAfter(const std::string& file, std::string& refusal, double& seconds)
{
    EngineSetup setup;
    setup.speakers = 2;
    setup.pan = Pan::Binaural;
    auto engine = makeEngine(setup);
    connect(*engine);
    plainSources(*engine);
    engine->SetSourcePosition(0, velomdsp::CartesianVector(-1.0f, 1.0f, 0.2f));
    EXPECT_TRUE(engine->LoadHrtfFile(velomdsp::File(goodSet.c_str())));
    if (!file.empty())
    {
        const auto start = std::chrono::steady_clock::now();
        try
        {
            engine->LoadHrtfFile(velomdsp::File(file.c_str()));
            refusal = "loaded";
        }
        catch (const velomdsp::Exception& e)
        {
            refusal = e.GetMessage().Str();
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return run(*engine, impulse(*engine, 0, 4096), setup.blockSize);
}

TEST(SofaHostileFiles, EachIsRefusedQuicklyAndTheGoodSetPlaysOn)
{
    const std::string data = VELOM_TESTDATA_DIR;
    std::vector<std::string> files = sofaFilesIn(data + "/sofa/malformed");
    const std::vector<std::string> hostile = sofaFilesIn(data + "/hostile");
    files.insert(files.end(), hostile.begin(), hostile.end());
    if (files.empty() || hostile.empty())
        GTEST_SKIP() << data << "/sofa/malformed or " << data << "/hostile is absent: the shared test-data folder is not here";
    if (access(goodSet.c_str(), R_OK) != 0)
        GTEST_SKIP() << goodSet << " is absent (Debian package libmysofa1)";

    std::string unused;
    double none = 0.0;
    const Signals reference = renderAfter("", unused, none);
    ASSERT_GT(energy(reference, 0, 4096), 0.0);
    for (const std::string& file : files)
    {
        SCOPED_TRACE(file);
        std::string refusal;
        double seconds = 0.0;
        const Signals played = renderAfter(file, refusal, seconds);
        const std::string expected = expectedRefusal(file);
        if (expected.back() == '(')
        {
            EXPECT_EQ(refusal.rfind(expected, 0), 0u) << refusal;
            EXPECT_GT(refusal.size(), expected.size() + 1) << refusal;
            EXPECT_EQ(refusal.back(), ')') << refusal;
        }
        else
        {
            EXPECT_EQ(refusal, expected);
        }
        EXPECT_LT(seconds, 10.0);
        EXPECT_TRUE(played == reference) << "the good set no longer plays as it did";
    }
    // The largest reading process (and every other child of this test) stayed under 1 GB.
    rusage children = {};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 1024L * 1024L) << "kB";
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        while (const dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

/// The answer's bytes with the float or double at the address replaced by a NaN.
template <class Number>
std::string withNanAt(const Aurn::SOFASetTransfer::Answer& answer, const Number* at)
{
    std::string bytes = answer.Copy();
    const Number nan = std::numeric_limits<Number>::quiet_NaN();
    bytes.replace(static_cast<std::size_t>(reinterpret_cast<const char*>(at) - answer.bytes.get()), sizeof nan,
                  reinterpret_cast<const char*>(&nan), sizeof nan);
    return bytes;
}

// Reading programs that die, hang, fail, answer nonsense or do not end after answering: the
// load is refused with the cause (a well-formed refusal with its own message), in time, and the
// host keeps no child and no descriptor.
TEST(SofaReadingProcess, DeathsHangsAndMalformedAnswersAreRefused)
{
    velomtest::TemporaryFolder folder;
    const std::string set = folder / "set.sofa";
    std::ofstream(set) << "any bytes: the program stands in for the reader\n";
    // Answers the stand-ins copy to their answer descriptor.
    const std::string refusal = folder / "refusal";
    velomtest::WriteFileBytes(refusal, sofaload::WithLength(Aurn::SOFASetTransfer::EncodeRefusal("stand-in refusal").Copy()));
    {
        // The first point's y; the second coefficient of the second channel.
        const Aurn::SOFASetTransfer::Answer answer = sofaload::OnePointSet();
        velomtest::WriteFileBytes(folder / "nan_position", sofaload::WithLength(withNanAt(answer, answer.heads + 1)));
        velomtest::WriteFileBytes(folder / "nan_coefficient", sofaload::WithLength(withNanAt(answer, answer.values + 3)));
    }
    velomtest::WriteFileBytes(folder / "bytes_after", sofaload::WithLength(sofaload::OnePointSet().Copy() + std::string(8, '\0')));
    velomtest::WriteFileBytes(folder / "good_set", sofaload::WithLength(sofaload::OnePointSet().Copy()));
    // Sizes that match the counts, but for a channel count other than the two ears.
    velomtest::WriteFileBytes(folder / "one_channel", sofaload::WithLength(sofaload::OnePointSet(1).Copy()));
    velomtest::WriteFileBytes(folder / "three_channels", sofaload::WithLength(sofaload::OnePointSet(3).Copy()));
    // A refusal whose answer goes on after its message.
    velomtest::WriteFileBytes(folder / "refusal_bytes_after",
                              sofaload::WithLength(Aurn::SOFASetTransfer::EncodeRefusal("stand-in refusal").Copy() +
                                         std::string(8, '\0')));
    struct Case
    {
        const char* name;
        std::string script;
        std::string message;
    };
    const std::string malformed = "the reading process answered malformed data: ";
    // A stand-in that answers and ends by itself takes its request first: one that ended before
    // the host wrote it would be refused as "the reading process took no request".
    const std::string takesRequest = "head -c 8 >/dev/null; ";
    const Case cases[] = {
        {"aborts", "kill -ABRT $$", sofaload::NotRead(set, "the reading process stopped: signal 6")},
        {"fails", "exit 3", sofaload::NotRead(set, "the reading process stopped: exit status 3")},
        {"hangs", "exec sleep 60", sofaload::NotRead(set, "the reading process was stopped after 1 s")},
        {"answers_nothing", takesRequest + "exit 0", sofaload::NotRead(set, malformed + "no answer")},
        {"answers_garbage",
         takesRequest +
             "printf '\\021\\000\\000\\000\\000\\000\\000\\000AURNSOFA\\002\\000\\000\\000\\001\\000\\000\\000\\377' >&3",
         sofaload::NotRead(set, malformed + "a set cut short")},
        {"answers_other_version",
         takesRequest + "printf '\\014\\000\\000\\000\\000\\000\\000\\000AURNSOFA\\001\\000\\000\\000' >&3",
         sofaload::NotRead(set, malformed + "not an answer of this version")},
        {"answers_too_much", "printf 'AURNSOFA' >&3; exec sleep 60", sofaload::NotRead(set, "the reading process answered too much")},
        {"answers_a_nan_position", "cat nan_position >&3; exec sleep 60",
         sofaload::NotRead(set, malformed + "a set with a value that is not finite")},
        {"answers_a_nan_coefficient", "cat nan_coefficient >&3; exec sleep 60",
         sofaload::NotRead(set, malformed + "a set with a value that is not finite")},
        {"answers_one_channel", "cat one_channel >&3; exec sleep 60",
         sofaload::NotRead(set, malformed + "a set with impossible counts")},
        {"answers_three_channels", "cat three_channels >&3; exec sleep 60",
         sofaload::NotRead(set, malformed + "a set with impossible counts")},
        {"answers_bytes_after_the_values", "cat bytes_after >&3; exec sleep 60",
         sofaload::NotRead(set, malformed + "a set whose values do not match its counts")},
        {"answers_bytes_after_a_refusal", "cat refusal_bytes_after >&3; exec sleep 60",
         sofaload::NotRead(set, malformed + "a refusal of the wrong form")},
        // Answered, then neither ends nor reads: the answer stands, and the process is killed.
        {"refuses_then_sleeps", "cat refusal >&3; exec sleep 30", "stand-in refusal"},
        {"answers_a_set", "cat good_set >&3; exec sleep 60", "loaded"},
    };
    const sofaload::ReaderSettingsRestorer restorer;
    Aurn::SOFAReadingProcess::SetTimeLimit(1.0);
    const std::size_t descriptors = openDescriptors();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string program = folder / c.name;
        std::ofstream(program) << "#!/bin/sh\ncd '" << folder.Path() << "'\n" << c.script << "\n";
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        Aurn::SOFAReadingProcess::SetProgram(program);
        const auto start = std::chrono::steady_clock::now();
        std::string message = "loaded";
        try
        {
            const Aurn::Hrtf loaded{velomdsp::File(set.c_str())};
        }
        catch (const velomdsp::Exception& e)
        {
            message = e.GetMessage().Str();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(message, c.message);
        EXPECT_LT(seconds, 5.0);
        // A set's process stays to serve the next load: the next program ends it.
        Aurn::SOFAReadingProcess::Restart();
        int status = 0;
        EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child was left behind";
        EXPECT_EQ(errno, ECHILD);
        EXPECT_EQ(openDescriptors(), descriptors);
    }
}


/// Waits until the file has count lines, at most 20 s; its lines then.
std::vector<std::string> waitForLines(const std::string& path, std::size_t count)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> lines = sofaload::LinesOf(path);
    while (lines.size() < count && std::chrono::steady_clock::now() < until)
    {
        usleep(2000);
        lines = sofaload::LinesOf(path);
    }
    return lines;
}

/// The tests' reading program behind a script that notes the process id of each start.
std::string notingReader(const velomtest::TemporaryFolder& folder, const std::string& starts)
{
    const std::string program = folder / "reader";
    std::ofstream(program) << "#!/bin/sh\necho $$ >> '" << starts << "'\nexec '" << sofaload::ReaderProgram()
                           << "' \"$@\"\n";
    EXPECT_EQ(chmod(program.c_str(), 0755), 0);
    return program;
}

// A binaural engine starts the reading process when it is made; the first load is served by that
// process (no other starts), a refusal ends it and starts the next one at once, and once the
// reader class ends the idle process the host has no child and no extra descriptor left.
TEST(SofaReadingProcess, APrestartedReaderServesTheFirstLoadAndLeavesNoChild)
{
    if (access(goodSet.c_str(), R_OK) != 0)
        GTEST_SKIP() << goodSet << " is absent (Debian package libmysofa1)";
    velomtest::TemporaryFolder folder;
    const std::string starts = folder / "starts";
    const std::string refused = folder / "refused.sofa";
    std::ofstream(refused) << "not a SOFA file\n";
    const sofaload::ReaderSettingsRestorer restorer;
    Aurn::SOFAReadingProcess::SetProgram(notingReader(folder, starts));
    Aurn::SOFAReadingProcess::SetPrestart(true);
    const std::size_t descriptors = openDescriptors();

    EngineSetup setup;
    setup.speakers = 2;
    setup.pan = Pan::Binaural;
    auto engine = makeEngine(setup);
    const std::vector<std::string> first = waitForLines(starts, 1);
    ASSERT_EQ(first.size(), 1u) << "making the binaural engine started no reading process";
    EXPECT_TRUE(engine->LoadHrtfFile(velomdsp::File(goodSet.c_str())));
    EXPECT_EQ(sofaload::LinesOf(starts), first) << "the first load did not go to the process started ahead";
    EXPECT_TRUE(engine->LoadHrtfFile(velomdsp::File(goodSet.c_str())));
    EXPECT_EQ(sofaload::LinesOf(starts), first);

    std::string message = "loaded";
    try
    {
        engine->LoadHrtfFile(velomdsp::File(refused.c_str()));
    }
    catch (const velomdsp::Exception& e)
    {
        message = e.GetMessage().Str();
    }
    EXPECT_EQ(message.rfind(neither(refused), 0), 0u) << message;
    const std::vector<std::string> second = waitForLines(starts, 2);
    ASSERT_EQ(second.size(), 2u) << "no reading process was started after the refusal";
    EXPECT_NE(second[1], second[0]);
    // The one that refused has been reaped; the next one waits idle (its pipes of requests,
    // answers and output, and its process descriptor).
    EXPECT_EQ(openDescriptors(), descriptors + 4);
    EXPECT_TRUE(engine->LoadHrtfFile(velomdsp::File(goodSet.c_str())));
    EXPECT_EQ(sofaload::LinesOf(starts).size(), 2u);

    // Another configuration finds the process running and starts none.
    auto other = makeEngine(setup);
    EXPECT_TRUE(other->LoadHrtfFile(velomdsp::File(goodSet.c_str())));
    EXPECT_EQ(sofaload::LinesOf(starts).size(), 2u);

    Aurn::SOFAReadingProcess::Restart();
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child was left behind";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(openDescriptors(), descriptors);
}

/// Runs the host (aurn_sofa_host) with the arguments, after the command and its arguments in
/// before when given (prlimit), with its standard output into the file out and its standard error
/// on the descriptor err (the file out itself when err is 1); its wait status, or -1 when it has
/// not ended within the seconds given (it is killed then).
int runHostTo(std::vector<std::string> before, const std::vector<std::string>& arguments, const std::string& out,
              int err, int seconds)
{
    before.push_back(VELOM_SOFA_HOST);
    before.insert(before.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : before)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > until)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return status;
}

/// Runs the host as runHostTo does, with its standard error into the file err, within 300 s.
int runHost(const std::vector<std::string>& before, const std::vector<std::string>& arguments, const std::string& out,
            const std::string& err)
{
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const int status = runHostTo(before, arguments, out, fd, 300);
    close(fd);
    return status;
}

/// The lines of the text that are not the reports of the loader's refusals ("velomdsp[<pid>]:
/// Exception occured in : ..." and the message after it).
std::vector<std::string> otherThanReports(const std::vector<std::string>& lines)
{
    std::vector<std::string> others;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        if (lines[i].rfind("velomdsp[", 0) == 0 && lines[i].find("]: Exception occured in : ") != std::string::npos &&
            i + 1 < lines.size() && lines[i + 1].rfind("  ", 0) == 0)
            ++i;
        else if (!lines[i].empty())
            others.push_back(lines[i]);
    }
    return others;
}

// Each damaged file read after a good set, by a host of its own (aurn_sofa_host): a reused reading
// process that HDF5 takes down on some of them (it frees what it never set, in a heap that is no
// longer fresh) is asked again in a fresh one, and what the first process wrote (glibc's "double
// free or corruption") never reaches the host's standard error; the report of each refusal that
// is told does.
TEST(SofaReadingProcess, AReaderAskedAgainLeavesNothingOnTheConsole)
{
    const std::vector<std::string> files = sofaFilesIn(std::string(VELOM_TESTDATA_DIR) + "/sofa/malformed");
    if (files.empty())
        GTEST_SKIP() << VELOM_TESTDATA_DIR << "/sofa/malformed is absent: the shared test-data folder is not here";
    if (access(goodSet.c_str(), R_OK) != 0)
        GTEST_SKIP() << goodSet << " is absent (Debian package libmysofa1)";
    velomtest::TemporaryFolder folder;
    const std::string starts = folder / "starts";
    std::vector<std::string> arguments = {notingReader(folder, starts), "loads"};
    for (const std::string& file : files)
    {
        arguments.push_back(goodSet);
        arguments.push_back(file);
    }
    const int status = runHost({}, arguments, folder / "out", folder / "err");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the host ended with status " << status;
    const std::vector<std::string> out = sofaload::LinesOf(folder / "out");
    ASSERT_EQ(out.size(), 2 * files.size());
    std::ifstream errors(folder / "err");
    const std::string err((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(out[2 * i], "loaded");
        EXPECT_EQ(out[2 * i + 1].rfind(neither(files[i]), 0), 0u) << out[2 * i + 1];
        EXPECT_NE(err.find("  " + neither(files[i])), std::string::npos) << "the refusal's report did not reach it";
    }
    for (const std::string& line : otherThanReports(sofaload::LinesOf(folder / "err")))
        ADD_FAILURE() << "the host's standard error holds: " << line;
    // A read of each file after a set, and one process for each good set after a refusal: more
    // starts than that are reads asked again.
    EXPECT_GT(sofaload::LinesOf(starts).size(), files.size()) << "no damaged file was asked again: no case";
}

// What a reading process writes reaches the host's standard error once its read has ended, and
// before the host goes on (its standard output and error are one file here): up to 64 KiB and a
// line for the rest, from a process that writes more than its output pipe holds, which is never
// held up by it (a stand-in that writes 2 MiB to its standard error, then refuses); and all of
// what a process that stays to serve the next read wrote before its answer, at the end of that
// read (a stand-in that writes a line before each set it answers).
TEST(SofaReadingProcess, TheReadersOutputReachesTheConsoleWhenItsReadEnds)
{
    velomtest::TemporaryFolder folder;
    const std::string set = folder / "set.sofa";
    std::ofstream(set) << "any bytes: the program stands in for the reader\n";
    velomtest::WriteFileBytes(folder / "refusal",
                              sofaload::WithLength(Aurn::SOFASetTransfer::EncodeRefusal("stand-in refusal").Copy()));
    velomtest::WriteFileBytes(folder / "good_set", sofaload::WithLength(sofaload::OnePointSet().Copy()));
    // Each takes a request (its length known), or ends at the end of the requests.
    const std::string request = std::to_string(8 + set.size());
    const std::string takesRequest = "[ \"$(head -c " + request + " | wc -c)\" -eq " + request + " ] || exit 0\n";
    const struct
    {
        const char* name;
        std::string script;
        std::vector<std::string> console;
    } cases[] = {
        {"writes_more_than_its_pipe_holds", takesRequest + "head -c 2097152 /dev/zero | tr '\\000' x >&2\ncat refusal >&3",
         {"65536 x", "[aurn-sofa-reader: 2031616 bytes more of its output left out]", "stand-in refusal"}},
        {"serves_two_reads", "n=0\nwhile :; do\n" + takesRequest + "n=$((n+1)); echo \"read $n\" >&2; cat good_set >&3\ndone",
         {"read 1", "loaded", "read 2", "loaded"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string program = folder / c.name;
        std::ofstream(program) << "#!/bin/sh\ncd '" << folder.Path() << "'\n" << c.script << "\n";
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        const std::size_t loads = c.console.back() == "loaded" ? 2 : 1;
        const std::vector<std::string> arguments = loads == 2 ? std::vector<std::string>{program, "loads", set, set}
                                                              : std::vector<std::string>{program, "loads", set};
        const int status = runHostTo({}, arguments, folder / "console", 1, 300);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the host ended with status " << status;
        // A line of x alone is told by its length.
        std::vector<std::string> console = sofaload::LinesOf(folder / "console");
        for (std::string& line : console)
        {
            if (!line.empty() && line.find_first_not_of('x') == std::string::npos)
                line = std::to_string(line.size()) + " x";
        }
        EXPECT_EQ(console, c.console);
    }
}

// A host whose standard error is a pipe whose reader has gone, or one that nobody reads, is
// neither ended (SIGPIPE) nor held (a write that waits for ever, holding the reading process's
// lock) by what its reader wrote: a stand-in that writes 70 KiB to its standard error, then
// refuses, twice. Its loads end within their time cap; what the standard error does not take is
// dropped.
TEST(SofaReadingProcess, AStandardErrorThatTakesNothingNeitherEndsNorHoldsTheHost)
{
    velomtest::TemporaryFolder folder;
    const std::string set = folder / "set.sofa";
    std::ofstream(set) << "any bytes: the program stands in for the reader\n";
    velomtest::WriteFileBytes(folder / "refusal",
                              sofaload::WithLength(Aurn::SOFASetTransfer::EncodeRefusal("stand-in refusal").Copy()));
    const std::string program = folder / "writes_then_refuses";
    const std::string request = std::to_string(8 + set.size());
    std::ofstream(program) << "#!/bin/sh\ncd '" << folder.Path() << "'\n[ \"$(head -c " << request << " | wc -c)\" -eq "
                           << request << " ] || exit 0\nhead -c 71680 /dev/zero | tr '\\000' x >&2\ncat refusal >&3\n";
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    for (const bool readerGone : {true, false})
    {
        SCOPED_TRACE(readerGone ? "the pipe's reader has gone" : "nobody reads the pipe");
        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        if (readerGone)
            close(err[0]);
        // Each load within its time cap (30 s) and the host's end within a second more.
        const int status = runHostTo({}, {program, "loads", set, set}, folder / "out", err[1], 61);
        close(err[1]);
        if (!readerGone)
            close(err[0]);
        ASSERT_NE(status, -1) << "the host did not end within the loads' time caps";
        ASSERT_FALSE(WIFSIGNALED(status)) << "the host ended by signal " << WTERMSIG(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the host ended with status " << status;
        EXPECT_EQ(sofaload::LinesOf(folder / "out"), (std::vector<std::string>{"stand-in refusal", "stand-in refusal"}));
    }
}

// Under a finite hard CPU limit on the host (prlimit), only the reader's own limit names a read
// for its CPU time: the real program on a file that HDF5 spins on stops itself a second before
// the hard limit (2 s: "more than 1 s"), and its read is not asked again; a reader killed from
// outside (SIGKILL, here a stand-in's own once it has used 2.5 s of CPU time under a hard limit of
// 4 s, as another process or the system's out-of-memory killer may) stopped of that signal, and
// one that had served a read is asked again once in a fresh process. A reader that has served
// reads serves the next only when what is left below its ceiling covers the read's whole budget:
// under 3 s (a ceiling of 2 s, the whole of the budget), one that has used 0.5 s is not asked.
TEST(SofaReadingProcess, UnderAHardCpuLimitOnlyTheReadersOwnStopIsNamedForCpuTime)
{
    const std::string prlimit = "/usr/bin/prlimit";
    if (access(prlimit.c_str(), X_OK) != 0)
        GTEST_SKIP() << prlimit << " is absent (Debian package util-linux)";
    velomtest::TemporaryFolder folder;
    const std::string set = folder / "set.sofa";
    std::ofstream(set) << "any bytes: the program stands in for the reader\n";
    velomtest::WriteFileBytes(folder / "good_set", sofaload::WithLength(sofaload::OnePointSet().Copy()));
    const std::string request = "head -c " + std::to_string(8 + set.size()) + " > /dev/null\n";
    // Works until this shell has used the tenths of a second of CPU time given (its own utime and
    // stime, in clock ticks).
    const auto worksFor = [](int tenths) {
        return "while :; do i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done; read -r stat < /proc/$$/stat; "
               "set -- ${stat##*) }; [ $(( ${12} + ${13} )) -lt " +
               std::to_string(sysconf(_SC_CLK_TCK) * tenths / 10) + " ] || break; done\n";
    };
    // Then kills itself as another process would.
    const std::string killedAt2500ms = worksFor(25) + "kill -KILL $$\n";
    // The first process started runs first after taking a request, the others later.
    const auto standIn = [&](const std::string& name, const std::string& first, const std::string& later) {
        const std::string program = folder / name;
        std::ofstream(program) << "#!/bin/sh\ncd '" << folder.Path() << "'\necho $$ >> starts\n" << request
                               << "if [ \"$(wc -l < starts)\" -eq 1 ]; then\n" << first << "else\n" << later << "fi\n";
        EXPECT_EQ(chmod(program.c_str(), 0755), 0);
        return program;
    };
    const std::string spins = std::string(VELOM_TESTDATA_DIR) + "/cpu-bound/spins-in-hdf5.sofa";
    const struct
    {
        const char* name;
        const char* limit;
        std::string program;
        std::vector<std::string> paths;
        std::vector<std::string> lines;
        std::size_t starts;
    } cases[] = {
        {"the reader stops itself", "--cpu=2:2", notingReader(folder, folder / "starts"), {spins},
         {"the reading process used more than 1 s of processor time"}, 1},
        {"a fresh reader killed from outside", "--cpu=4:4", standIn("killed", killedAt2500ms, "exec sleep 60\n"), {set},
         {"the reading process stopped: signal 9"}, 1},
        {"a used reader killed from outside", "--cpu=4:4",
         standIn("serves_then_killed", "cat good_set >&3\n" + request + killedAt2500ms, "cat good_set >&3; exec sleep 60\n"),
         {set, set}, {"loaded", "loaded"}, 2},
        {"a used reader with less than its budget left", "--cpu=3:3",
         standIn("works_then_serves",
                 worksFor(5) + "cat good_set >&3\n[ \"$(head -c " + std::to_string(8 + set.size()) +
                     " | wc -c)\" -eq 0 ] || touch asked_again\n",
                 "cat good_set >&3; exec sleep 60\n"),
         {set, set}, {"loaded", "loaded"}, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (access(c.paths[0].c_str(), R_OK) != 0)
        {
            std::printf("%s: skipped, %s is absent (the shared test-data folder is not here)\n", c.name,
                        c.paths[0].c_str());
            continue;
        }
        unlink((folder / "starts").c_str());
        std::vector<std::string> arguments = {c.program, "loads"};
        arguments.insert(arguments.end(), c.paths.begin(), c.paths.end());
        const int status = runHost({prlimit, c.limit, "--"}, arguments, folder / "out", folder / "err");
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the host ended with status " << status;
        EXPECT_EQ(sofaload::LinesOf(folder / "out"), c.lines);
        EXPECT_EQ(sofaload::LinesOf(folder / "starts").size(), c.starts);
        EXPECT_NE(access((folder / "asked_again").c_str(), F_OK), 0) << "a used reader was asked with too little left";
    }
}

/// The fields of /proc/<pid>/stat after the command's name; empty when the process is gone.
std::vector<std::string> statOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    std::vector<std::string> fields;
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return fields;
    std::istringstream rest(text.substr(close + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

/// Whether the process has ended: gone, or a zombie not yet reaped.
bool hasEnded(pid_t pid)
{
    const std::vector<std::string> fields = statOf(pid);
    return fields.empty() || fields[0] == "Z" || fields[0] == "X";
}

// One reading process serves read after read well past its CPU limit (one second here; three in
// a ThreadSanitizer build, whose reads take about half a second of CPU time and at times more
// than one): the limit counts each read, not the process's whole life.
TEST(SofaReadingProcess, TheCpuLimitCountsEachRead)
{
    if (access(goodSet.c_str(), R_OK) != 0)
        GTEST_SKIP() << goodSet << " is absent (Debian package libmysofa1)";
    velomtest::TemporaryFolder folder;
    const std::string starts = folder / "starts";
    const sofaload::ReaderSettingsRestorer restorer;
    Aurn::SOFAReadingProcess::SetProgram(notingReader(folder, starts));
    const double limit = velomdsp::testing::UnderThreadSanitizer ? 3.0 : 1.0;
    Aurn::SOFAReadingProcess::SetCpuLimit(limit);
    const long ticks = sysconf(_SC_CLK_TCK);
    double cpu = 0.0;
    int loads = 0;
    pid_t reader = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (cpu < 3.0 * limit && loads < 1000 && std::chrono::steady_clock::now() < until)
    {
        std::string message = "loaded";
        try
        {
            const Aurn::Hrtf loaded{velomdsp::File(goodSet.c_str())};
        }
        catch (const velomdsp::Exception& e)
        {
            message = e.GetMessage().Str();
        }
        ++loads;
        ASSERT_EQ(message, "loaded") << "load " << loads;
        if (reader == 0)
            reader = std::atoi(waitForLines(starts, 1).at(0).c_str());
        const std::vector<std::string> fields = statOf(reader);
        ASSERT_GT(fields.size(), 12u) << "the reading process is gone";
        cpu = double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(ticks);
    }
    EXPECT_GE(cpu, 3.0 * limit) << "after " << loads << " loads";
    EXPECT_EQ(sofaload::LinesOf(starts).size(), 1u) << "the loads took more than one reading process";
}

/// The first line of the file under /proc/<pid>/.
std::string procLine(pid_t pid, const char* name)
{
    std::string line;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/" + name), line);
    return line;
}

/// Whether the process waits for a request: the reading program, in a read of its standard input.
bool waitsForRequest(pid_t pid)
{
    return procLine(pid, "comm").rfind("aurn-sofa", 0) == 0 &&
           procLine(pid, "syscall").rfind(std::to_string(SYS_read) + " 0x0 ", 0) == 0;
}

/// Whether the process is the reading program blocked opening a FIFO that nobody writes.
bool blocksOnFifo(pid_t pid)
{
    return procLine(pid, "comm").rfind("aurn-sofa", 0) == 0 && procLine(pid, "wchan") == "wait_for_partner";
}

/// The children of this process (of all its threads).
std::set<pid_t> childrenOfThisProcess()
{
    std::set<pid_t> children;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (const dirent* entry = readdir(dir))
        {
            std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/children");
            for (pid_t pid = 0; in >> pid;)
                children.insert(pid);
        }
        closedir(dir);
    }
    return children;
}

/// Waits until the condition holds, at most 20 s; whether it does.
template <class Condition>
bool waitFor(const Condition& condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < until)
        usleep(2000);
    return condition();
}

/// A host (aurn_sofa_host, started with posix_spawn) and the reading process it starts, both
/// killed and reaped however the test ends. Meanwhile this process is a subreaper: the reader,
/// orphaned by its host's end, becomes its child, so that its end is seen (and reaped) here.
class HostAndReader
{
public:
    explicit HostAndReader(const std::string& readerStarts)
        : starts(readerStarts), childrenBefore(childrenOfThisProcess())
    {
        prctl(PR_GET_CHILD_SUBREAPER, &wasSubreaper);
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    ~HostAndReader()
    {
        KillHost();
        if (reader <= 0 && !readerReaped)
        {
            // Started, perhaps, after the test gave up waiting for it.
            const std::vector<std::string> lines = sofaload::LinesOf(starts);
            reader = lines.empty() ? 0 : std::atoi(lines[0].c_str());
        }
        // Only a child of this process is signalled: its number cannot have passed to another.
        int status = 0;
        if (reader > 0 && !readerReaped && waitpid(reader, &status, WNOHANG) == 0)
        {
            kill(reader, SIGKILL);
            waitpid(reader, &status, 0);
        }
        // Any other process of the host's was handed to this one when its parent ended (a
        // sanitizer's helper process, when the reader ended during its leak check): ended too.
        for (const pid_t orphan : childrenOfThisProcess())
        {
            if (childrenBefore.count(orphan) == 0)
            {
                kill(orphan, SIGKILL);
                waitpid(orphan, &status, 0);
            }
        }
        for (const int fd : {control, reports})
        {
            if (fd >= 0)
                close(fd);
        }
        prctl(PR_SET_CHILD_SUBREAPER, wasSubreaper);
    }

    HostAndReader(const HostAndReader&) = delete;
    HostAndReader& operator=(const HostAndReader&) = delete;

    /// Starts the host with the arguments (after its program): its standard input and output are
    /// pipes from and to this test, it inherits no other descriptor of it.
    bool Start(std::vector<std::string> arguments)
    {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return false;
        if (pipe2(out, O_CLOEXEC) != 0)
        {
            close(in[0]);
            close(in[1]);
            return false;
        }
        control = in[1];
        reports = out[0];
        arguments.insert(arguments.begin(), VELOM_SOFA_HOST);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
        const int spawned = posix_spawn(&host, VELOM_SOFA_HOST, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (spawned != 0)
            host = 0;
        return spawned == 0;
    }

    /// Kills and reaps the host: its reader is this process's child from then on.
    void KillHost()
    {
        if (host <= 0)
            return;
        kill(host, SIGKILL);
        int status = 0;
        waitpid(host, &status, 0);
        host = 0;
    }

    /// The next line the host writes, waiting at most 20 s; empty when none came.
    std::string ReadLine()
    {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char c = 0;
        while (std::chrono::steady_clock::now() < until)
        {
            pollfd p = {reports, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            if (read(reports, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line += c;
        }
        return std::string();
    }

    /// Whether the reader has ended (once the host is gone: reaped here).
    bool ReaderEnded()
    {
        if (readerReaped)
            return true;
        if (reader <= 0)
            return false;
        int status = 0;
        const pid_t got = waitpid(reader, &status, WNOHANG);
        if (got == reader)
        {
            readerReaped = true;
            return true;
        }
        return got < 0 && hasEnded(reader);
    }

    const std::string starts;
    pid_t host = 0;
    pid_t reader = 0;
    // The host's standard input and output.
    int control = -1;
    int reports = -1;

private:
    const std::set<pid_t> childrenBefore;
    bool readerReaped = false;
    int wasSubreaper = 0;
};

// A reading process ends with its host: a host (aurn_sofa_host) killed while its reader blocks
// on a FIFO, while the reader it started ahead of need waits for a request, or while a reader
// that a second thread started (and that outlived that thread) blocks on a FIFO for the host's
// main thread, leaves no reader behind. The reader ends on its host's end (its parent's death
// signal; from a second thread it has none, and the end of its request pipe tells it), not on a
// timeout of its own.
TEST(SofaReadingProcess, TheReaderEndsWithItsHost)
{
    velomtest::TemporaryFolder folder;
    const std::string fifo = folder / "blocks.sofa";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string starts = folder / "starts";
    const std::string program = notingReader(folder, starts);
    const struct
    {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"reading", {program, "reading", fifo}},
        {"waiting", {program, "waiting"}},
        {"started from a second thread", {program, "thread", fifo}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        unlink(starts.c_str());
        HostAndReader started(starts);
        ASSERT_TRUE(started.Start(c.arguments)) << "the host did not start";
        const std::vector<std::string> lines = waitForLines(starts, 1);
        ASSERT_EQ(lines.size(), 1u) << "the host started no reading process";
        started.reader = std::atoi(lines[0].c_str());
        const std::string& how = c.arguments[1];
        if (how != "reading")
        {
            ASSERT_TRUE(waitFor([&] { return waitsForRequest(started.reader); }))
                << "the reader never waited for a request";
        }
        if (how == "thread")
        {
            // The thread that started the reader ends; the host and its reader stay, and the host
            // then sends that reader the FIFO.
            ASSERT_EQ(write(started.control, "x", 1), 1);
            ASSERT_EQ(started.ReadLine(), "thread ended");
            ASSERT_TRUE(waitsForRequest(started.reader)) << "the reader ended with the thread that started it";
            ASSERT_EQ(write(started.control, "x", 1), 1);
        }
        if (how != "waiting")
        {
            // The reader blocks in its open of the FIFO (nobody writes it) until it ends.
            ASSERT_TRUE(waitFor([&] { return blocksOnFifo(started.reader); }))
                << "the reader never blocked on the FIFO";
            EXPECT_EQ(sofaload::LinesOf(starts).size(), 1u) << "the host started another reader";
        }
        started.KillHost();
        const auto killed = std::chrono::steady_clock::now();
        bool ended = started.ReaderEnded();
        while (!ended && std::chrono::steady_clock::now() - killed < std::chrono::seconds(10))
        {
            usleep(2000);
            ended = started.ReaderEnded();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
        std::printf("%s: the reader ended %.3f s after its host\n", c.name, seconds);
        EXPECT_TRUE(ended) << "the reader outlived its host by " << seconds << " s";
        // Its end follows the host's at once (a ThreadSanitizer build holds a process that has
        // threads for a second at its exit); the bound leaves room for a busy machine.
        EXPECT_LT(seconds, 3.0) << "the reader ended " << seconds << " s after its host";
    }
}
} // namespace

} // namespace hrtf_sofa_hostile_test
