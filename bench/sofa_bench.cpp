// Loading SOFA HRTF sets: Hrtf(File) (validity test, read, conversion, tree) against libmysofa's
// mysofa_load and against a bare netCDF-C read of the four variables a load needs, on the same
// files in the same run. The counters "over_mysofa" and "over_bare_netcdf" are how many times
// longer our load takes.
#include <benchmark/benchmark.h>

#include <mysofa.h>
#include <netcdf.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnSOFAReadingProcess.h"
#include "support/NetcdfRead.h"

namespace
{
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void loadOurs(const std::string& path)
{
    const Aurn::Hrtf set{velomdsp::File(path.c_str())};
    benchmark::DoNotOptimize(set.GetNumPoints());
}

void loadMysofa(const std::string& path)
{
    int error = 0;
    MYSOFA_HRTF* hrtf = mysofa_load(path.c_str(), &error);
    if (hrtf == nullptr)
        throw std::runtime_error("mysofa_load refused " + path);
    benchmark::DoNotOptimize(hrtf->M);
    mysofa_free(hrtf);
}

void loadBare(const std::string& path)
{
    int id = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR)
        throw std::runtime_error("nc_open refused " + path);
    const char* const names[] = {"Data.IR", "SourcePosition", "Data.SamplingRate", "Data.Delay"};
    velombench::ReadNetcdfVariables(id, names);
    nc_close(id);
}

void BM_SofaLoad(benchmark::State& state, const std::string& path)
{
    // The library is linked in: its reading program is the build's, not one next to this program.
    Aurn::SOFAReadingProcess::SetProgram(std::string(VELOM_EXTERNALS_DIR) + "/" +
                                         Aurn::SOFAReadingProcess::programName);
    if (access(path.c_str(), R_OK) != 0)
    {
        state.SkipWithError((path + " is absent").c_str());
        return;
    }
    Clock::duration ours{}, mysofa{}, bare{};
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        loadOurs(path);
        const auto t1 = Clock::now();
        loadMysofa(path);
        const auto t2 = Clock::now();
        loadBare(path);
        const auto t3 = Clock::now();
        ours += t1 - t0;
        mysofa += t2 - t1;
        bare += t3 - t2;
    }
    state.counters["over_mysofa"] = seconds(ours) / seconds(mysofa);
    state.counters["over_bare_netcdf"] = seconds(ours) / seconds(bare);
}

const std::string testData = std::string(VELOM_TESTDATA_DIR) + "/sofa/";

BENCHMARK_CAPTURE(BM_SofaLoad, mit_kemar, std::string("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SofaLoad, pulse, testData + "Pulse.sofa")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SofaLoad, fhk, testData + "FHK_HRIR_L2354.sofa")->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
