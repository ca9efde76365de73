// Damaged and hostile SOFA files (the shared test data's sofa/malformed and hostile folders)
// loaded into a binaural engine after a good set: each is refused with its message, quickly, by
// a reading process that stays small, and the good set plays on bit for bit.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnSOFAReadingProcess.h"
#include "hrtf/AurnSOFASetTransfer.h"
#include "support/SofaReaderProgram.h"
#include "TestFolders.h"
#include "text/VelomDspException.h"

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

std::string notRead(const std::string& path, const std::string& cause)
{
    return path + " could not be read (" + cause + ")";
}

/// An answer as the reading program writes it: its length, then the bytes.
std::string withLength(const std::string& answer)
{
    const std::uint64_t length = answer.size();
    return std::string(reinterpret_cast<const char*>(&length), sizeof length) + answer;
}

/// A set of one point (up to three channels of two coefficients each: well formed with two), as
/// the reading side builds it.
Aurn::SOFASetTransfer::Answer onePointSet(std::uint32_t channels = 2)
{
    Aurn::HrtfHeaderInfos header;
    header.filterType = Aurn::Hrtfs::FIR;
    header.numChannels = channels;
    header.numCoefficients = 2;
    header.samplingRate = 48000;
    Aurn::SOFASetTransfer::Answer answer = Aurn::SOFASetTransfer::BeginSet(header, 1);
    const float head[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    std::copy(head, head + 4, answer.heads);
    const double values[6] = {1.0, 0.5, -1.0, 0.25, 0.125, -0.5};
    std::copy(values, values + std::min<std::uint32_t>(channels, 3) * 2, answer.values);
    return answer;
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
    velomtest::WriteFileBytes(refusal, withLength(Aurn::SOFASetTransfer::EncodeRefusal("stand-in refusal").Copy()));
    {
        // The first point's y; the second coefficient of the second channel.
        const Aurn::SOFASetTransfer::Answer answer = onePointSet();
        velomtest::WriteFileBytes(folder / "nan_position", withLength(withNanAt(answer, answer.heads + 1)));
        velomtest::WriteFileBytes(folder / "nan_coefficient", withLength(withNanAt(answer, answer.values + 3)));
    }
    velomtest::WriteFileBytes(folder / "bytes_after", withLength(onePointSet().Copy() + std::string(8, '\0')));
    velomtest::WriteFileBytes(folder / "good_set", withLength(onePointSet().Copy()));
    // Sizes that match the counts, but for a channel count other than the two ears.
    velomtest::WriteFileBytes(folder / "one_channel", withLength(onePointSet(1).Copy()));
    velomtest::WriteFileBytes(folder / "three_channels", withLength(onePointSet(3).Copy()));
    // A refusal whose answer goes on after its message.
    velomtest::WriteFileBytes(folder / "refusal_bytes_after",
                              withLength(Aurn::SOFASetTransfer::EncodeRefusal("stand-in refusal").Copy() +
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
        {"aborts", "kill -ABRT $$", notRead(set, "the reading process stopped: signal 6")},
        {"fails", "exit 3", notRead(set, "the reading process stopped: exit status 3")},
        {"hangs", "exec sleep 60", notRead(set, "the reading process was stopped after 1 s")},
        {"answers_nothing", takesRequest + "exit 0", notRead(set, malformed + "no answer")},
        {"answers_garbage",
         takesRequest +
             "printf '\\021\\000\\000\\000\\000\\000\\000\\000AURNSOFA\\002\\000\\000\\000\\001\\000\\000\\000\\377' >&3",
         notRead(set, malformed + "a set cut short")},
        {"answers_other_version",
         takesRequest + "printf '\\014\\000\\000\\000\\000\\000\\000\\000AURNSOFA\\001\\000\\000\\000' >&3",
         notRead(set, malformed + "not an answer of this version")},
        {"answers_too_much", "printf 'AURNSOFA' >&3; exec sleep 60", notRead(set, "the reading process answered too much")},
        {"answers_a_nan_position", "cat nan_position >&3; exec sleep 60",
         notRead(set, malformed + "a set with a value that is not finite")},
        {"answers_a_nan_coefficient", "cat nan_coefficient >&3; exec sleep 60",
         notRead(set, malformed + "a set with a value that is not finite")},
        {"answers_one_channel", "cat one_channel >&3; exec sleep 60",
         notRead(set, malformed + "a set with impossible counts")},
        {"answers_three_channels", "cat three_channels >&3; exec sleep 60",
         notRead(set, malformed + "a set with impossible counts")},
        {"answers_bytes_after_the_values", "cat bytes_after >&3; exec sleep 60",
         notRead(set, malformed + "a set whose values do not match its counts")},
        {"answers_bytes_after_a_refusal", "cat refusal_bytes_after >&3; exec sleep 60",
         notRead(set, malformed + "a refusal of the wrong form")},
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

/// The lines of a text file (none when it is absent).
std::vector<std::string> linesOf(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/// Waits until the file has count lines, at most 20 s; its lines then.
std::vector<std::string> waitForLines(const std::string& path, std::size_t count)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> lines = linesOf(path);
    while (lines.size() < count && std::chrono::steady_clock::now() < until)
    {
        usleep(2000);
        lines = linesOf(path);
    }
    return lines;
}

/// The reading program of this tree behind a script that notes the process id of each start.
std::string notingReader(const velomtest::TemporaryFolder& folder, const std::string& starts)
{
    const std::string program = folder / "reader";
    std::ofstream(program) << "#!/bin/sh\necho $$ >> '" << starts << "'\nexec '" << VELOM_EXTERNALS_DIR << "/"
                           << Aurn::SOFAReadingProcess::programName << "' \"$@\"\n";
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
    EXPECT_EQ(linesOf(starts), first) << "the first load did not go to the process started ahead";
    EXPECT_TRUE(engine->LoadHrtfFile(velomdsp::File(goodSet.c_str())));
    EXPECT_EQ(linesOf(starts), first);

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
    // The one that refused has been reaped; the next one waits idle (its two pipes and its
    // process descriptor).
    EXPECT_EQ(openDescriptors(), descriptors + 3);
    EXPECT_TRUE(engine->LoadHrtfFile(velomdsp::File(goodSet.c_str())));
    EXPECT_EQ(linesOf(starts).size(), 2u);

    // Another configuration finds the process running and starts none.
    auto other = makeEngine(setup);
    EXPECT_TRUE(other->LoadHrtfFile(velomdsp::File(goodSet.c_str())));
    EXPECT_EQ(linesOf(starts).size(), 2u);

    Aurn::SOFAReadingProcess::Restart();
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child was left behind";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(openDescriptors(), descriptors);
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

// One reading process serves read after read well past its CPU limit (one second here): the
// limit counts each read, not the process's whole life.
TEST(SofaReadingProcess, TheCpuLimitCountsEachRead)
{
    if (access(goodSet.c_str(), R_OK) != 0)
        GTEST_SKIP() << goodSet << " is absent (Debian package libmysofa1)";
    velomtest::TemporaryFolder folder;
    const std::string starts = folder / "starts";
    const sofaload::ReaderSettingsRestorer restorer;
    Aurn::SOFAReadingProcess::SetProgram(notingReader(folder, starts));
    Aurn::SOFAReadingProcess::SetCpuLimit(1.0);
    const long ticks = sysconf(_SC_CLK_TCK);
    double cpu = 0.0;
    int loads = 0;
    pid_t reader = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (cpu < 3.0 && loads < 1000 && std::chrono::steady_clock::now() < until)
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
    EXPECT_GE(cpu, 3.0) << "after " << loads << " loads";
    EXPECT_EQ(linesOf(starts).size(), 1u) << "the loads took more than one reading process";
}

// A reading process ends with its host: a host (a child of this test) killed while its reader
// blocks reading a FIFO, or while the reader waits for a request, leaves no reader for more than
// a second.
TEST(SofaReadingProcess, TheReaderEndsWithItsHost)
{
    velomtest::TemporaryFolder folder;
    const std::string fifo = folder / "blocks.sofa";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string starts = folder / "starts";
    const sofaload::ReaderSettingsRestorer restorer;
    Aurn::SOFAReadingProcess::SetProgram(notingReader(folder, starts));
    for (const bool reading : {true, false})
    {
        SCOPED_TRACE(reading ? "reading" : "waiting");
        unlink(starts.c_str());
        const pid_t host = fork();
        ASSERT_GE(host, 0);
        if (host == 0)
        {
            if (reading)
            {
                Aurn::SOFASetTransfer::Decoder decoder;
                Aurn::SOFAReadingProcess::Read(fifo, false, decoder);
            }
            else
            {
                Aurn::SOFAReadingProcess::SetPrestart(true);
                Aurn::SOFAReadingProcess::Prestart();
            }
            for (;;)
                pause();
        }
        const std::vector<std::string> lines = waitForLines(starts, 1);
        ASSERT_EQ(lines.size(), 1u) << "the host started no reading process";
        const pid_t reader = std::atoi(lines[0].c_str());
        int writer = -1;
        if (reading)
        {
            // A writer may open the FIFO without waiting once the reader has it open; the reader
            // then blocks reading it, as nothing is written.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while ((writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
                   std::chrono::steady_clock::now() < until)
                usleep(2000);
            ASSERT_GE(writer, 0) << "the reader never opened the FIFO";
        }
        else
        {
            // Waiting: the program has started and sleeps on its request pipe.
            const auto waiting = [reader] {
                std::string name;
                std::getline(std::ifstream("/proc/" + std::to_string(reader) + "/comm"), name);
                const std::vector<std::string> fields = statOf(reader);
                return name.rfind("aurn-sofa", 0) == 0 && !fields.empty() && fields[0] == "S";
            };
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!waiting() && std::chrono::steady_clock::now() < until)
                usleep(2000);
            ASSERT_TRUE(waiting()) << "the reader never waited for a request";
        }
        ASSERT_EQ(kill(host, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(host, &status, 0), host);
        const auto killed = std::chrono::steady_clock::now();
        while (!hasEnded(reader) && std::chrono::steady_clock::now() - killed < std::chrono::seconds(10))
            usleep(2000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
        EXPECT_TRUE(hasEnded(reader)) << "the reader outlived its host by 10 s";
        EXPECT_LT(seconds, 1.0);
        if (!hasEnded(reader))
            kill(reader, SIGKILL);
        if (writer >= 0)
            close(writer);
    }
}
} // namespace

} // namespace hrtf_sofa_hostile_test
