// Loading a large SOFA set (16384 points x 2 ears x 1024 samples: 256 MiB of doubles) through the
// reading process, against netCDF4-python (Debian's python3-netcdf4) reading the variables a load
// needs from the same file, and against netCDF-C's nc_get_var_double of them in this process, in
// the same run, alternating. The set is written here in its three forms: netCDF-4, classic with
// 64-bit offsets, and netCDF-4 deflated. The counters "over_netcdf4_python" and
// "over_nc_get_var" are how many times longer our load takes; the reference times are measured
// inside netCDF4-python's process, so its start-up and the pipe to it count for nothing.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netcdf.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnSOFAReadingProcess.h"
#include "support/LargeSofaSet.h"
#include "support/NetcdfRead.h"

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr std::size_t points = 16384;
constexpr std::size_t samples = 1024;
const char* const readVariables[] = {"Data.IR", "SourcePosition", "ListenerPosition", "Data.SamplingRate",
                                     "Data.Delay"};

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void check(int status, const std::string& what)
{
    if (status != NC_NOERR)
        throw std::runtime_error(what + ": " + nc_strerror(status));
}

const std::string& folder()
{
    static const std::string made = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/velom-sofa-large-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a folder");
        return pattern;
    }();
    return made;
}

/// The set in one form, written once per run (format: NC_NETCDF4 or NC_64BIT_OFFSET; level > 0
/// deflates the data).
std::string largeSet(const std::string& name, int format, int level)
{
    const std::string path = folder() + "/" + name + ".sofa";
    if (access(path.c_str(), R_OK) == 0)
        return path;
    // Decaying noise-like responses: what compresses about as a measured set does.
    std::uint32_t seed = 12345;
    sofaload::WriteLargeSofaSet(
        path, format, level, points, samples,
        [](std::size_t i, double* xyz) {
            // A grid of 128 azimuths by 128 elevations.
            xyz[0] = double(i % 128) * 360.0 / 128.0;
            xyz[1] = -90.0 + double(i / 128) * 180.0 / 127.0;
            xyz[2] = 1.5;
        },
        [&seed](std::size_t, std::size_t, std::size_t j) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = double(seed >> 8) / double(1u << 24) - 0.5;
            return noise * std::exp(-double(j) / 64.0);
        });
    return path;
}

/// netCDF-C's read of the variables a load needs, in this process.
void readWithNetcdfC(const std::string& path)
{
    int id = 0;
    check(nc_open(path.c_str(), NC_NOWRITE, &id), path);
    velombench::ReadNetcdfVariables(id, readVariables);
    nc_close(id);
}

/// A netCDF4-python process that reads the variables of the path written to it and answers the
/// seconds its read took, timed inside it.
class Python
{
public:
    Python()
    {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string python = "/usr/bin/python3";
        std::string flag = "-c";
        std::string script = "import sys, time, netCDF4\n"
                             "names = ['Data.IR', 'SourcePosition', 'ListenerPosition', 'Data.SamplingRate', 'Data.Delay']\n"
                             "for line in sys.stdin:\n"
                             "    t0 = time.perf_counter()\n"
                             "    with netCDF4.Dataset(line.strip()) as d:\n"
                             "        values = [d.variables[n][:] for n in names]\n"
                             "    t1 = time.perf_counter()\n"
                             "    del values\n"
                             "    print(t1 - t0, flush=True)\n";
        char* argv[] = {python.data(), flag.data(), script.data(), nullptr};
        const int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (spawned != 0)
            throw std::runtime_error("cannot start " + python);
        requests = fdopen(in[1], "w");
        answers = fdopen(out[0], "r");
    }
    ~Python()
    {
        std::fclose(requests);
        std::fclose(answers);
        int status = 0;
        waitpid(pid, &status, 0);
    }

    double Read(const std::string& path)
    {
        std::fprintf(requests, "%s\n", path.c_str());
        std::fflush(requests);
        char line[128];
        if (std::fgets(line, sizeof line, answers) == nullptr)
            throw std::runtime_error("netCDF4-python did not answer (python3-netcdf4 installed?)");
        return std::atof(line);
    }

private:
    pid_t pid = 0;
    std::FILE* requests = nullptr;
    std::FILE* answers = nullptr;
};

void BM_LargeSofaLoad(benchmark::State& state, const char* name, int format, int level)
{
    Aurn::SOFAReadingProcess::SetProgram(std::string(VELOM_EXTERNALS_DIR) + "/" +
                                         Aurn::SOFAReadingProcess::programName);
    std::string path;
    try
    {
        path = largeSet(name, format, level);
    }
    catch (const std::exception& e)
    {
        state.SkipWithError(e.what());
        return;
    }
    static Python python;
    // The file in the page cache and a reading process started before the first timed load.
    python.Read(path);
    {
        const Aurn::Hrtf warm{velomdsp::File(path.c_str())};
    }
    double ours = 0.0, reference = 0.0, bare = 0.0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        {
            const Aurn::Hrtf set{velomdsp::File(path.c_str())};
            benchmark::DoNotOptimize(set.GetNumPoints());
        }
        const auto t1 = Clock::now();
        readWithNetcdfC(path);
        const auto t2 = Clock::now();
        ours += seconds(t1 - t0);
        bare += seconds(t2 - t1);
        reference += python.Read(path);
    }
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["netcdf4_python_s"] = reference / double(state.iterations());
    state.counters["over_netcdf4_python"] = ours / reference;
    state.counters["over_nc_get_var"] = ours / bare;
}

BENCHMARK_CAPTURE(BM_LargeSofaLoad, netcdf4, "netcdf4", NC_NETCDF4, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LargeSofaLoad, classic_64bit_offset, "classic", NC_64BIT_OFFSET, 0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_LargeSofaLoad, deflated, "deflated", NC_NETCDF4, 1)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The written sets are 256 MiB each: removed at the end.
    for (const char* name : {"netcdf4", "classic", "deflated"})
        unlink((folder() + "/" + name + ".sofa").c_str());
    rmdir(folder().c_str());
    return 0;
}
