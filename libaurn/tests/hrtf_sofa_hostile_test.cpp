// Damaged and hostile SOFA files (the shared test data's sofa/malformed and hostile folders)
// loaded into a binaural engine after a good set: each is refused with its message, quickly, by
// a reading process that stays small, and the good set plays on bit for bit.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnSOFAReadingProcess.h"
#include "support/SofaReaderProgram.h"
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

// Reading programs that die, hang, fail or answer nonsense: the load is refused with the cause,
// in time, and the host keeps no child and no descriptor.
TEST(SofaReadingProcess, DeathsHangsAndMalformedAnswersAreRefused)
{
    char pattern[] = "/tmp/velom-sofa-reader-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string set = folder + "/set.sofa";
    std::ofstream(set) << "any bytes: the program stands in for the reader\n";
    struct Case
    {
        const char* name;
        const char* script;
        std::string cause;
    };
    const Case cases[] = {
        {"aborts", "kill -ABRT $$", "the reading process stopped: signal 6"},
        {"fails", "exit 3", "the reading process stopped: exit status 3"},
        {"hangs", "exec sleep 60", "the reading process was stopped after 1 s"},
        {"answers_nothing", "exit 0", "the reading process answered malformed data: no answer"},
        {"answers_garbage",
         "printf '\\021\\000\\000\\000\\000\\000\\000\\000AURNSOFA\\001\\000\\000\\000\\001\\000\\000\\000\\377' >&3",
         "the reading process answered malformed data: a set cut short"},
        {"answers_other_version", "printf '\\014\\000\\000\\000\\000\\000\\000\\000AURNSOFA\\002\\000\\000\\000' >&3",
         "the reading process answered malformed data: not an answer of this version"},
        {"answers_too_much", "printf 'AURNSOFA' >&3; exec sleep 60", "the reading process answered too much"},
    };
    Aurn::SOFAReadingProcess::SetTimeLimit(1.0);
    const std::size_t descriptors = openDescriptors();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string program = folder + "/" + c.name;
        std::ofstream(program) << "#!/bin/sh\n" << c.script << "\n";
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
        EXPECT_EQ(message, neither(set) + c.cause + ")");
        EXPECT_LT(seconds, 5.0);
        int status = 0;
        EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child was left behind";
        EXPECT_EQ(errno, ECHILD);
        EXPECT_EQ(openDescriptors(), descriptors);
    }
    Aurn::SOFAReadingProcess::SetTimeLimit(10.0);
    Aurn::SOFAReadingProcess::SetProgram(std::string(VELOM_EXTERNALS_DIR) + "/" +
                                         Aurn::SOFAReadingProcess::programName);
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

// A binaural engine starts the reading process when it is made; the first load is served by that
// process (no other starts), a refusal ends it and starts the next one at once, and once the
// reader class ends the idle process the host has no child and no extra descriptor left.
TEST(SofaReadingProcess, APrestartedReaderServesTheFirstLoadAndLeavesNoChild)
{
    if (access(goodSet.c_str(), R_OK) != 0)
        GTEST_SKIP() << goodSet << " is absent (Debian package libmysofa1)";
    char pattern[] = "/tmp/velom-sofa-prestart-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string starts = folder + "/starts";
    const std::string refused = folder + "/refused.sofa";
    std::ofstream(refused) << "not a SOFA file\n";
    // The reading program of this tree, behind a script that notes each start.
    const std::string program = folder + "/reader";
    std::ofstream(program) << "#!/bin/sh\necho $$ >> '" << starts << "'\nexec '" << VELOM_EXTERNALS_DIR << "/"
                           << Aurn::SOFAReadingProcess::programName << "' \"$@\"\n";
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    Aurn::SOFAReadingProcess::SetProgram(program);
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
    // The one that refused has been reaped; the next one waits idle.
    EXPECT_EQ(openDescriptors(), descriptors + 2);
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

    Aurn::SOFAReadingProcess::SetPrestart(false);
    Aurn::SOFAReadingProcess::SetProgram(std::string(VELOM_EXTERNALS_DIR) + "/" +
                                         Aurn::SOFAReadingProcess::programName);
    for (const std::string& file : {starts, refused, program})
        unlink(file.c_str());
    rmdir(folder.c_str());
}
} // namespace

} // namespace hrtf_sofa_hostile_test
