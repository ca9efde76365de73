// The SOFA reading process at its limits: a reused process that dies is asked again once in a
// fresh one, within what is left of the load's time cap; every load ends within its time cap,
// which grows with the data the reader declares up to that of the largest set taken, and every
// read within its CPU budget; a finite hard CPU limit is never reached; a set larger than the
// host takes is refused from its declared counts; and a read that fails for want of memory leaves
// nothing behind for the next one.
#include <gtest/gtest.h>

#include "FailingAllocations.h"

#include <fcntl.h>
#include <netcdf.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnSOFAReadingProcess.h"
#include "hrtf/AurnSOFASetTransfer.h"
#include "support/LargeSofaSet.h"
#include "support/SofaReaderProgram.h"
#include "support/SofaStandInAnswers.h"
#include "TestFolders.h"
#include "text/VelomDspException.h"

// Allocations fail as the tests say, and a refused one throws rather than ending the program.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace hrtf_sofa_limits_test
{

namespace
{

/// Puts back the reading process's settings that a test changes, and lets allocations succeed
/// again, however it ends.
struct ReaderSettings
{
    const sofaload::ReaderSettingsRestorer settings;
    ~ReaderSettings() { velomtest::StopFailingAllocations(); }
};

/// "loaded", or the refusal's message.
std::string load(const std::string& path)
{
    try
    {
        const Aurn::Hrtf set{velomdsp::File(path.c_str())};
        return "loaded";
    }
    catch (const velomdsp::Exception& e)
    {
        return e.GetMessage().Str();
    }
}


/// A stand-in reading program: a shell script in the folder that notes each start in "starts",
/// takes the first request (its length known: the set's path), then runs first (in the first
/// process started) or later (in the others).
std::string standIn(const velomtest::TemporaryFolder& folder, const std::string& name, const std::string& set,
                    const std::string& first, const std::string& later)
{
    const std::string program = folder / name;
    std::ofstream(program) << "#!/bin/sh\ncd '" << folder.Path() << "'\necho $$ >> starts\n"
                           << "request=" << 8 + set.size() << "\nhead -c $request > /dev/null\n"
                           << "if [ \"$(wc -l < starts)\" -eq 1 ]; then\n" << first << "\nelse\n" << later << "\nfi\n";
    EXPECT_EQ(chmod(program.c_str(), 0755), 0);
    return program;
}

/// A stand-in's lines that work some milliseconds every 0.2 s for the seconds given (a progress
/// limit of a second or more never passes), then run then.
std::string busyFor(const std::string& seconds, const std::string& then)
{
    return "end=$(( $(date +%s%N) + " + seconds +
           "000000000 ))\nwhile [ $(date +%s%N) -lt $end ]; do i=0; while [ $i -lt 5000 ]; do i=$((i+1)); done; "
           "sleep 0.2; done\n" + then;
}

/// The notice of that many bytes of data, as the reading program sends it ahead of its answer.
std::string notice(std::uint64_t bytes)
{
    const std::uint64_t value = Aurn::SOFASetTransfer::noticeBit | bytes;
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

/// The CPU time a process has used, in seconds; negative when it is gone.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1.0;
    std::istringstream rest(text.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    if (fields.size() < 13)
        return -1.0;
    return double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

/// The reading program of the tree behind a script that notes the process id of each start.
std::string notingReader(const velomtest::TemporaryFolder& folder)
{
    const std::string program = folder / "reader";
    std::ofstream(program) << "#!/bin/sh\necho $$ >> '" << (folder / "starts") << "'\nexec '"
                           << sofaload::ReaderProgram() << "' \"$@\"\n";
    EXPECT_EQ(chmod(program.c_str(), 0755), 0);
    return program;
}

/// A SimpleFreeFieldHRIR (with sos, SimpleFreeFieldSOS) set of m points of n values, deflated,
/// every value 0.5; without
/// written, its source positions and data are declared and never written, and an unread
/// variable makes the file as large as the written set would be.
std::string deflatedSet(const velomtest::TemporaryFolder& folder, const std::string& name, std::size_t m,
                        std::size_t n, bool written, bool sos = false)
{
    const std::string path = folder / (name + ".sofa");
    sofaload::WriteLargeSofaSet(
        path, NC_NETCDF4, 1, m, n,
        [](std::size_t i, double* xyz) {
            xyz[0] = double(i % 360);
            xyz[1] = 0.0;
            xyz[2] = 1.5;
        },
        [](std::size_t, std::size_t, std::size_t) { return 0.5; }, written, sos);
    if (!written)
    {
        // As large as the deflated set it stands for (a file declaring more than it could hold
        // even deflated is refused as such): an unread variable of data that does not compress.
        const std::size_t padding = m * n * 2 * sizeof(double) / 512 / sizeof(double) + 1;
        int nc = -1;
        int dim = -1;
        int var = -1;
        EXPECT_EQ(nc_open(path.c_str(), NC_WRITE, &nc), NC_NOERR);
        EXPECT_EQ(nc_redef(nc), NC_NOERR);
        EXPECT_EQ(nc_def_dim(nc, "P", padding, &dim), NC_NOERR);
        EXPECT_EQ(nc_def_var(nc, "Padding", NC_DOUBLE, 1, &dim, &var), NC_NOERR);
        EXPECT_EQ(nc_enddef(nc), NC_NOERR);
        std::vector<double> noise(padding);
        std::uint64_t state = 88172645463325252ull;
        for (double& v : noise)
        {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            v = double(state >> 11) * 0x1p-53;
        }
        EXPECT_EQ(nc_put_var_double(nc, var, noise.data()), NC_NOERR);
        EXPECT_EQ(nc_close(nc), NC_NOERR);
    }
    return path;
}

/// The resident memory of this process (kB): now, and its peak since the last reset.
long statusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
    {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace

// A process that served a read and then dies of a signal of its own is asked again once, in a
// fresh process, whose answer stands, SIGKILL from another process included; a process that dies
// on its first read, that the CPU budget stopped, or that the host killed (no progress, too long
// an answer, an answer closed without an end) is not asked again.
TEST(SofaReadingLimits, AReusedProcessThatDiesIsAskedAgainOnceInAFreshOne)
{
    const ReaderSettings restore;
    velomtest::TemporaryFolder folder;
    const std::string set = folder / "set.sofa";
    std::ofstream(set) << "any bytes: the program stands in for the reader\n";
    velomtest::WriteFileBytes(folder / "good_set", sofaload::WithLength(sofaload::OnePointSet().Copy()));
    velomtest::WriteFileBytes(folder / "refusal",
                              sofaload::WithLength(Aurn::SOFASetTransfer::EncodeRefusal("stand-in refusal").Copy()));
    // Answers a set, takes the next request and dies of the signal.
    const auto servesThenDies = [&](const char* signal) {
        return std::string("cat good_set >&3\nhead -c $request > /dev/null\nkill -") + signal + " $$";
    };
    const struct
    {
        const char* name;
        std::string first;
        std::string later;
        std::vector<std::string> messages;
        std::size_t starts;
    } cases[] = {
        {"the_fresh_process_refuses", servesThenDies("SEGV"), "cat refusal >&3", {"loaded", "stand-in refusal"}, 2},
        {"the_fresh_process_serves", servesThenDies("ABRT"), "cat good_set >&3; exec sleep 60", {"loaded", "loaded"}, 2},
        {"killed_by_another_process", servesThenDies("KILL"), "cat good_set >&3; exec sleep 60", {"loaded", "loaded"}, 2},
        {"the_fresh_process_dies_too", servesThenDies("SEGV"), "kill -SEGV $$",
         {"loaded", sofaload::NotRead(set, "the reading process stopped: signal 11")}, 2},
        {"the_first_read_dies", "kill -SEGV $$", "cat good_set >&3; exec sleep 60",
         {sofaload::NotRead(set, "the reading process stopped: signal 11")}, 1},
        {"the_cpu_budget_stops_it", servesThenDies("XCPU"), "cat good_set >&3; exec sleep 60",
         {"loaded", sofaload::NotRead(set, "the reading process used more than 15 s of processor time")}, 1},
        {"the_host_stops_it_without_progress", "cat good_set >&3\nhead -c $request > /dev/null\nexec sleep 60",
         "cat good_set >&3; exec sleep 60",
         {"loaded", sofaload::NotRead(set, "the reading process was stopped after 1 s")}, 1},
        {"the_host_stops_it_answering_too_much",
         "cat good_set >&3\nhead -c $request > /dev/null\nprintf 'AURNSOFA' >&3; exec sleep 60",
         "cat good_set >&3; exec sleep 60", {"loaded", sofaload::NotRead(set, "the reading process answered too much")},
         1},
        {"the_host_kills_it_after_it_closed_its_answer", "cat good_set >&3\nhead -c $request > /dev/null\nexec 3>&- sleep 60",
         "cat good_set >&3; exec sleep 60",
         {"loaded", sofaload::NotRead(set, "the reading process closed its answer and did not end")}, 1},
    };
    Aurn::SOFAReadingProcess::SetTimeLimit(1.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        unlink((folder / "starts").c_str());
        Aurn::SOFAReadingProcess::SetProgram(standIn(folder, c.name, set, c.first, c.later));
        for (const std::string& message : c.messages)
            EXPECT_EQ(load(set), message);
        Aurn::SOFAReadingProcess::Restart();
        EXPECT_EQ(sofaload::LinesOf(folder / "starts").size(), c.starts);
    }
}

// Whatever its progress, a read ends at its time cap, which grows with the data the program
// says the file declares; a read within it loads.
TEST(SofaReadingLimits, AReadEndsAtItsTimeCapWhateverItsProgress)
{
    const ReaderSettings restore;
    velomtest::TemporaryFolder folder;
    const std::string set = folder / "set.sofa";
    std::ofstream(set) << "any bytes\n";
    velomtest::WriteFileBytes(folder / "good_set", sofaload::WithLength(sofaload::OnePointSet().Copy()));
    // 64 MiB declared: the 1 s cap becomes 5 s.
    velomtest::WriteFileBytes(folder / "notice", notice(std::uint64_t(64) << 20));
    // Works for the seconds given, then answers the set.
    const auto busy = [](const char* seconds) { return busyFor(seconds, "cat good_set >&3\nexec sleep 60"); };
    const struct
    {
        const char* name;
        std::string script;
        std::string message;
        double atLeast;
        double atMost;
    } cases[] = {
        {"never_answers", busy("1000"), sofaload::NotRead(set, "the reading process did not answer within 1 s"), 0.9, 2.5},
        {"answers_within_the_grown_cap", "cat notice >&3\n" + busy("2"), "loaded", 1.9, 4.9},
        {"answers_past_the_grown_cap", "cat notice >&3\n" + busy("1000"),
         sofaload::NotRead(set, "the reading process did not answer within 5 s"), 4.9, 7.0},
    };
    // The progress limit alone would let every case run: a tick of CPU time every few rounds.
    Aurn::SOFAReadingProcess::SetTimeLimit(3.0);
    Aurn::SOFAReadingProcess::SetTimeCap(1.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        unlink((folder / "starts").c_str());
        Aurn::SOFAReadingProcess::SetProgram(standIn(folder, c.name, set, c.script, c.script));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(load(set), c.message);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(seconds, c.atLeast);
        EXPECT_LE(seconds, c.atMost);
        Aurn::SOFAReadingProcess::Restart();
    }
}

// A load has one time cap: a reused process that dies of a signal of its own late in the load
// leaves the fresh process that is asked again what is left of it, and the notices of either
// grow the same cap from the load's start.
TEST(SofaReadingLimits, AReadAskedAgainHasWhatIsLeftOfTheLoadsCap)
{
    const ReaderSettings restore;
    velomtest::TemporaryFolder folder;
    const std::string set = folder / "set.sofa";
    std::ofstream(set) << "any bytes\n";
    velomtest::WriteFileBytes(folder / "good_set", sofaload::WithLength(sofaload::OnePointSet().Copy()));
    // 32 MiB declared: the 3 s cap becomes 5 s.
    velomtest::WriteFileBytes(folder / "notice", notice(std::uint64_t(32) << 20));
    // The first process serves a set, then works on the next request and dies; the fresh one
    // works and never answers.
    const auto servesThenDiesAfter = [](const std::string& before, const char* seconds) {
        return "cat good_set >&3\nhead -c $request > /dev/null\n" + before + busyFor(seconds, "kill -SEGV $$");
    };
    const struct
    {
        const char* name;
        std::string first;
        std::string later;
        std::string message;
        double atMost;
    } cases[] = {
        {"no_notice", servesThenDiesAfter("", "2"), busyFor("1000", ""),
         sofaload::NotRead(set, "the reading process did not answer within 3 s"), 4.0},
        {"notices_from_both", servesThenDiesAfter("cat notice >&3\n", "3"), "cat notice >&3\n" + busyFor("1000", ""),
         sofaload::NotRead(set, "the reading process did not answer within 5 s"), 6.0},
    };
    Aurn::SOFAReadingProcess::SetTimeLimit(2.0);
    Aurn::SOFAReadingProcess::SetTimeCap(3.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        unlink((folder / "starts").c_str());
        Aurn::SOFAReadingProcess::SetProgram(standIn(folder, c.name, set, c.first, c.later));
        ASSERT_EQ(load(set), "loaded");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(load(set), c.message);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LE(seconds, c.atMost);
        Aurn::SOFAReadingProcess::Restart();
        EXPECT_EQ(sofaload::LinesOf(folder / "starts").size(), 2u) << "the read was not asked again";
    }
}

// The CPU budget stops a read that needs more (the real program, a budget of one second, a small
// file on which HDF5 computes for as long as it is let run), and the reader dumps no core; with a
// budget to spare the large deflated set, read without large pages, loads.
TEST(SofaReadingBudget, AReadPastItsCpuBudgetIsStopped)
{
    const ReaderSettings restore;
    velomtest::TemporaryFolder folder;
    constexpr std::size_t m = 16384;
    constexpr std::size_t n = 1024;
    const std::string set = deflatedSet(folder, "large", m, n, true);
    // The user's own choice of heap pages stays the reader's: small pages, so that the read's
    // page faults count too.
    const velomtest::ScopedEnvironmentVariable smallPages("GLIBC_TUNABLES", "glibc.malloc.hugetlb=0");
    Aurn::SOFAReadingProcess::SetProgram(notingReader(folder));
    // Measured with room to spare: a sanitized reader takes several times the CPU time, and on
    // two busy processors twice that and more in wall time (the load's cap is not what is tested).
    Aurn::SOFAReadingProcess::SetCpuLimit(120.0);
    Aurn::SOFAReadingProcess::SetTimeCap(600.0);
    const std::string loaded = load(set);
    ASSERT_EQ(loaded, "loaded");
    const std::vector<std::string> starts = sofaload::LinesOf(folder / "starts");
    ASSERT_EQ(starts.size(), 1u);
    const pid_t reader = std::atoi(starts[0].c_str());
    // A reader stopped by its budget leaves no core file wherever the host runs.
    std::string coreLimit;
    for (const std::string& line : sofaload::LinesOf("/proc/" + std::to_string(reader) + "/limits"))
    {
        if (line.rfind("Max core file size", 0) == 0)
            coreLimit = line;
    }
    // Soft and hard limits both 0 (the soft one alone is often 0 already).
    char soft[32] = {};
    char hard[32] = {};
    ASSERT_EQ(std::sscanf(coreLimit.c_str(), "Max core file size %31s %31s", soft, hard), 2) << coreLimit;
    EXPECT_STREQ(soft, "0");
    EXPECT_STREQ(hard, "0");

    const std::string spins = std::string(VELOM_TESTDATA_DIR) + "/cpu-bound/spins-in-hdf5.sofa";
    if (access(spins.c_str(), R_OK) != 0)
        GTEST_SKIP() << spins << " is absent: the shared test-data folder is not here";
    // A budget of 1 s leaves a read at most 2 s (the limit counts whole seconds); the bound holds
    // the process's start and a busy machine's delays. The read is not asked again.
    Aurn::SOFAReadingProcess::SetCpuLimit(1.0);
    unlink((folder / "starts").c_str());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(load(spins), sofaload::NotRead(spins, "the reading process used more than 1 s of processor time"));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
    EXPECT_EQ(sofaload::LinesOf(folder / "starts").size(), 1u);
}

/// Reads the path through the reading process as the loader does; "loaded", the refusal's
/// message or the cause in message.
Aurn::SOFAReadingProcess::Outcome readThrough(const std::string& path, std::string& message)
{
    Aurn::SOFASetTransfer::Decoder decoder;
    const Aurn::SOFAReadingProcess::Outcome outcome = Aurn::SOFAReadingProcess::Read(path, false, decoder);
    Aurn::HrtfHeaderInfos header;
    std::vector<Aurn::HrtfPoint> points;
    std::string fault;
    if (!outcome.answered)
        message = outcome.cause;
    else if (decoder.Finish(header, points, message, fault) == Aurn::SOFASetTransfer::Kind::Set)
        message = "loaded";
    else if (!fault.empty())
        message = "malformed: " + fault;
    return outcome;
}

// The reading program tells the host the data a file declares before it reads it, and the load's
// time cap grows by a second per 16 MiB of it, up to the data of the largest set the host takes
// (1 GiB as doubles). The figures come from the real reader, whatever its speed: a written set of
// 64 MiB as doubles grows a cap of 120 s to 124 s; an HRIR set and an SOS set at the bounds (whose
// files declare 1.4 GiB, six values for every four the host keeps) both get the 94 s the loader's
// 30 s grow to, no more (their data never written, they are refused after the notice; a sanitized
// reader ends before, for want of memory: its allocator gives no more than 1 GiB at once). The
// growth at work, on a read of a known length: a stand-in that sends the notice of the large
// deflated set (256 MiB) and answers after three times its cap of 1 s loads, the cap grown to 17 s.
TEST(SofaDeclaredData, TheCapGrowsWithTheDataTheReaderDeclaresUpToTheLargestSet)
{
    const ReaderSettings restore;
    velomtest::TemporaryFolder folder;
    std::string message;
    {
        const std::string set = deflatedSet(folder, "written", 4096, 1024, true);
        Aurn::SOFAReadingProcess::SetTimeCap(120.0);
        const Aurn::SOFAReadingProcess::Outcome outcome = readThrough(set, message);
        EXPECT_EQ(message, "loaded");
        EXPECT_DOUBLE_EQ(outcome.cap, 124.0);
    }
    Aurn::SOFAReadingProcess::SetTimeCap(30.0);
    const struct
    {
        const char* name;
        std::size_t n;
        bool sos;
    } cases[] = {{"hrir_at_the_bounds", 64, false}, {"sos_at_the_bounds", 90, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = deflatedSet(folder, c.name, 1048576, c.n, false, c.sos);
        const Aurn::SOFAReadingProcess::Outcome outcome = readThrough(path, message);
        EXPECT_EQ(message.find("larger than the host takes"), std::string::npos) << message;
        EXPECT_DOUBLE_EQ(outcome.cap, 94.0) << message;
    }
    {
        SCOPED_TRACE("stand_in");
        const std::string set = folder / "set.sofa";
        std::ofstream(set) << "any bytes: the program stands in for the reader\n";
        velomtest::WriteFileBytes(folder / "good_set", sofaload::WithLength(sofaload::OnePointSet().Copy()));
        velomtest::WriteFileBytes(folder / "notice", notice(std::uint64_t(16384) * 2 * 1024 * sizeof(double)));
        const std::string script = "cat notice >&3\n" + busyFor("3", "cat good_set >&3\nexec sleep 60");
        Aurn::SOFAReadingProcess::SetProgram(standIn(folder, "stand_in", set, script, script));
        Aurn::SOFAReadingProcess::SetTimeCap(1.0);
        const auto start = std::chrono::steady_clock::now();
        const Aurn::SOFAReadingProcess::Outcome outcome = readThrough(set, message);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(message, "loaded");
        EXPECT_DOUBLE_EQ(outcome.cap, 17.0);
        EXPECT_GE(seconds, 3.0) << "the stand-in answered before its time";
    }
}

// Under a finite hard CPU limit inherited from the host (here 3 s, in a child of the test), a
// long session of loads never meets it: a reader lets its reads reach at most a second less (2 s),
// and a fresh reader serves a read whose whole budget (1 s here) that would pass, so no read is
// stopped for its CPU time and every load loads.
TEST(SofaReadingLimits, AFiniteHardCpuLimitIsNeverReached)
{
    velomtest::TemporaryFolder folder;
    // A small set: the reader's part of a load is mostly netCDF's and HDF5's own work, the
    // host's (which counts against the same limit) next to nothing.
    const std::string set = folder / "small.sofa";
    sofaload::WriteLargeSofaSet(
        set, NC_NETCDF4, 0, 4, 16,
        [](std::size_t i, double* xyz) {
            xyz[0] = double(i * 90);
            xyz[1] = 0.0;
            xyz[2] = 1.5;
        },
        [](std::size_t, std::size_t, std::size_t j) { return j == 0 ? 1.0 : 0.0; });
    const std::string program = notingReader(folder);
    const std::string report = folder / "report";
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0)
    {
        const rlimit three = {3, 3};
        setrlimit(RLIMIT_CPU, &three);
        Aurn::SOFAReadingProcess::SetProgram(program);
        Aurn::SOFAReadingProcess::SetCpuLimit(1.0);
        std::ofstream out(report);
        // Each reader's CPU time after every load it served, until the readers have used 4 s
        // or the host itself 2.4 s (its own work counts against its limit too).
        std::map<pid_t, double> most;
        double total = 0.0;
        int loads = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        const auto ownSeconds = [] {
            rusage self = {};
            getrusage(RUSAGE_SELF, &self);
            return double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                   double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) * 1e-6;
        };
        while (total < 4.0 && ownSeconds() < 2.4 && std::chrono::steady_clock::now() < until)
        {
            // The reading process alone: the host's part is the decoding of a small answer.
            Aurn::SOFASetTransfer::Decoder decoder;
            const Aurn::SOFAReadingProcess::Outcome outcome = Aurn::SOFAReadingProcess::Read(set, false, decoder);
            Aurn::HrtfHeaderInfos header;
            std::vector<Aurn::HrtfPoint> points;
            std::string message;
            std::string fault;
            if (!outcome.answered)
                message = outcome.cause;
            else if (decoder.Finish(header, points, message, fault) == Aurn::SOFASetTransfer::Kind::Set)
                message = "loaded";
            else
                message += fault;
            ++loads;
            if (message != "loaded")
            {
                out << "load " << loads << ": " << message << "\n";
                break;
            }
            const pid_t reader = std::atoi(sofaload::LinesOf(folder / "starts").back().c_str());
            const double used = cpuSeconds(reader);
            if (used > most[reader])
                most[reader] = used;
            total = 0.0;
            for (const auto& entry : most)
                total += entry.second;
        }
        for (const auto& entry : most)
            out << "reader " << entry.first << " " << entry.second << "\n";
        out << "loads " << loads << " total " << total << " host " << ownSeconds() << "\n";
        out.close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    ASSERT_TRUE(WIFEXITED(status)) << "the host ended by signal " << WTERMSIG(status);
    const std::vector<std::string> lines = sofaload::LinesOf(report);
    ASSERT_FALSE(lines.empty());
    std::size_t readers = 0;
    for (const std::string& line : lines)
    {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("load ", 0), std::string::npos) << "a load was refused";
        if (line.rfind("reader ", 0) == 0)
        {
            ++readers;
            // A reader stopped at its ceiling would have been seen near 2 s, one killed at the hard
            // limit near 3 s.
            EXPECT_LT(std::stod(line.substr(line.rfind(' ') + 1)), 2.5);
        }
    }
    EXPECT_GE(readers, 2u) << lines.back();
    double total = 0.0;
    EXPECT_EQ(std::sscanf(lines.back().c_str(), "loads %*d total %lf", &total), 1) << lines.back();
    EXPECT_GE(total, 1.0) << lines.back();
}

// A set larger than the host takes is refused by the reader from its declared counts, at once
// and with the sizes named, before any of it is read; the host stays small. The files declare
// the counts of the deflated sets they stand for, their data never written.
TEST(SofaDeclaredData, SetsLargerThanTheHostTakesAreRefusedFromTheirCounts)
{
    const ReaderSettings restore;
    velomtest::TemporaryFolder folder;
    const struct
    {
        std::size_t m;
        std::size_t n;
        const char* sizes;
        bool sos = false;
    } cases[] = {
        {8388608, 4, "8388608 measurements x 2 receivers x 4 coefficients (256.0 MiB"},
        {16777216, 4, "16777216 measurements x 2 receivers x 4 coefficients (512.0 MiB"},
        {65536, 2048, "65536 measurements x 2 receivers x 2048 coefficients (1024.0 MiB"},
        {1048577, 1, "1048577 measurements x 2 receivers x 1 coefficients (8.0 MiB"},
        // Past the limit by less than one decimal shows: as many as show it.
        {67113, 1000, "67113 measurements x 2 receivers x 1000 coefficients (512.03 MiB"},
        {67109, 1000, "67109 measurements x 2 receivers x 1000 coefficients (512.001 MiB"},
        // An SOS set: sixteen sections of six values, kept as 4 x 16 + 1 coefficients.
        {1048576, 96, "1048576 measurements x 2 receivers x 65 coefficients (520.0 MiB", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sizes);
        const std::string path = deflatedSet(folder, "declared_" + std::to_string(c.m), c.m, c.n, false, c.sos);
        resetPeakMemory();
        const long before = statusKb("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        const std::string message = load(path);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(message, std::string("a set of ") + c.sizes +
                               " as the host keeps them) is larger than the host takes (1048576 measurements, 512 MiB)"
                               " occured when loading " + path);
        // A fresh reader starts for each (a refusal ends it): about half a second, several on two
        // busy processors in a sanitized tree; a read of the data would fill hundreds of MiB.
        EXPECT_LT(seconds, 15.0);
        EXPECT_LT(statusKb("VmHWM:") - before, 100L * 1024) << "kB more at the peak";
    }
}

// The host checks the same bounds in the answer's head before it keeps anything of the set: a
// reading program that answers a head of too many points or coefficients is refused.
TEST(SofaReadingLimits, TheHostRefusesAnAnswerLargerThanItTakes)
{
    const ReaderSettings restore;
    velomtest::TemporaryFolder folder;
    const std::string set = folder / "set.sofa";
    std::ofstream(set) << "any bytes\n";
    const std::string good = sofaload::OnePointSet().Copy();
    const struct
    {
        const char* name;
        std::uint32_t points;
        std::uint32_t coefficients;
        const char* oversize;
    } cases[] = {
        {"points", 8388608, 2, "a set of 8388608 measurements x 2 receivers x 2 coefficients (128.0 MiB"},
        {"coefficients", 1, 67108865, "a set of 1 measurements x 2 receivers x 67108865 coefficients (512.00001 MiB"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The one-point set's head with other counts, and as many bytes after it as the counts
        // say: the host must refuse it from the head alone.
        std::string answer = good;
        const std::size_t countsAt = 8 + 4 + 4 + 4 + 4;
        std::memcpy(&answer[countsAt], &c.points, 4);
        std::memcpy(&answer[countsAt + 8], &c.coefficients, 4);
        const std::uint64_t length = std::uint64_t(1) << 30;
        velomtest::WriteFileBytes(folder / c.name,
                                  std::string(reinterpret_cast<const char*>(&length), sizeof length) + answer);
        Aurn::SOFAReadingProcess::SetProgram(
            standIn(folder, c.name + std::string(".sh"), set,
                    std::string("cat ") + c.name + " >&3; exec cat /dev/zero >&3", "exit 1"));
        resetPeakMemory();
        const long before = statusKb("VmRSS:");
        unlink((folder / "starts").c_str());
        EXPECT_EQ(load(set), sofaload::NotRead(set, std::string("the reading process answered malformed data: ") + c.oversize +
                                              " as the host keeps them) is larger than the host takes (1048576 "
                                              "measurements, 512 MiB)"));
        EXPECT_LT(statusKb("VmHWM:") - before, 100L * 1024) << "kB more at the peak";
    }
    // At the bounds exactly a set is taken.
    EXPECT_EQ(Aurn::SOFASetTransfer::Oversize(1048576, 2, 64), "");
    EXPECT_NE(Aurn::SOFASetTransfer::Oversize(1048576, 2, 65), "");
    // One float past them shows.
    EXPECT_NE(Aurn::SOFASetTransfer::Oversize(1, 1, 134217729).find("(512.000004 MiB as"), std::string::npos);
    EXPECT_NE(Aurn::SOFASetTransfer::Oversize(4294967295u, 4294967295u, 4294967295u), "");
}

// An allocation that fails at any point of a read (here each in turn) ends the reading process
// with the read: the next read gets its own answer, never what was left of the failed one.
TEST(SofaReadingLimits, AReadThatRunsOutOfMemoryLeavesNothingForTheNext)
{
    const ReaderSettings restore;
    velomtest::TemporaryFolder folder;
    const std::string set = folder / "set.sofa";
    std::ofstream(set) << "any bytes\n";
    velomtest::WriteFileBytes(folder / "good_set", sofaload::WithLength(sofaload::OnePointSet().Copy()));
    // Serves every request with the set.
    const std::string serves = "while :; do cat good_set >&3; [ \"$(head -c $request | wc -c)\" -gt 0 ] || exit 0; done";
    Aurn::SOFAReadingProcess::SetProgram(standIn(folder, "serves", set, serves, serves));
    int failed = 0;
    for (long passing = 0; passing < 2000; ++passing)
    {
        bool threw = false;
        velomtest::FailAllocationAfter(passing);
        try
        {
            const Aurn::Hrtf loaded{velomdsp::File(set.c_str())};
        }
        catch (...)
        {
            threw = true;
        }
        velomtest::StopFailingAllocations();
        if (!threw)
            break;
        ++failed;
        const std::string next = load(set);
        ASSERT_EQ(next, "loaded") << "after the allocation " << passing << " failed";
    }
    EXPECT_GT(failed, 5) << "too few allocations failed: no case";
}

} // namespace hrtf_sofa_limits_test
