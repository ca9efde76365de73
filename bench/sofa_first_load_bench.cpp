// The first SOFA load of a host, through the reading process against the same read in process
// (the reading program's own loader code, as the host ran it before the reading process), each
// in a fresh process of this program, alternating, in the same run. Prints the medians and their
// ratios ("first_over_in_process" is the figure the loader is held to: at most 1.5).
//
// usage: aurn_sofa_first_load_bench [rounds [file]]
//   modes, one per fresh process (this program runs itself with --one <mode> <file>):
//     in_process     the read in this process, then a second read (a later load)
//     cold           Hrtf(file) through a reading process started by the load itself
//     prestarted     a binaural configuration made (it starts the reading process), the load
//                    right after it
//     prestarted_idle  the same with 250 ms (IDLE_MS) between the configuration and the load
//     after_engine   a binaural engine made and configured as the external makes it, then the load
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnSOFAReadingProcess.h"
#include "engine/AurnLowLevelAurnomator.h"
#include "pan/AurnBinauralPanningDirect.h"

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

/// The read as the host ran it before the reading process: in this process, then the tree.
class ReadHere : public Aurn::Hrtf
{
public:
    explicit ReadHere(const std::string& path)
    {
        loadFromSOFAInThisProcess(velomdsp::File(path.c_str()));
        buildKdTree();
    }
};

template <class Load>
double timed(Load load)
{
    const auto t0 = Clock::now();
    load();
    return millis(Clock::now() - t0);
}

/// One mode in this fresh process: prints the first load's and a later load's milliseconds.
int one(const std::string& mode, const std::string& path)
{
    Aurn::SOFAReadingProcess::SetProgram(std::string(VELOM_EXTERNALS_DIR) + "/" +
                                         Aurn::SOFAReadingProcess::programName);
    double first = 0.0;
    double later = 0.0;
    if (mode == "in_process")
    {
        first = timed([&] { const ReadHere set(path); });
        later = timed([&] { const ReadHere set(path); });
    }
    else
    {
        std::unique_ptr<Aurn::BinauralPanningDirect> panning;
        std::unique_ptr<Aurn::LowLevelAurnomator> engine;
        if (mode == "after_engine")
        {
            engine = std::make_unique<Aurn::LowLevelAurnomator>(1, 2, 8, 1, Aurn::Pan::Binaural, 2, Aurn::Decoder::Null, 1,
                                                                Aurn::AurnConfiguration::Mono, nullptr, false);
            engine->Configure(48000.0f, 64, false);
        }
        else if (mode != "cold")
            panning = std::make_unique<Aurn::BinauralPanningDirect>(1, 2);
        if (mode == "prestarted_idle")
            std::this_thread::sleep_for(std::chrono::milliseconds(std::getenv("IDLE_MS") ? std::atoi(std::getenv("IDLE_MS")) : 250));
        first = timed([&] { const Aurn::Hrtf set{velomdsp::File(path.c_str())}; });
        later = timed([&] { const Aurn::Hrtf set{velomdsp::File(path.c_str())}; });
    }
    std::printf("%.3f %.3f\n", first, later);
    return 0;
}

/// Runs this program with --one mode path; its two figures.
bool runOne(const char* self, const std::string& mode, const std::string& path, double& first, double& later)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string a0 = self, a1 = "--one", a2 = mode, a3 = path;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while (spawned == 0 && (got = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    return std::sscanf(text.c_str(), "%lf %lf", &first, &later) == 2;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--one") == 0)
        return one(argv[2], argv[3]);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::string path = argc > 2 ? argv[2] : "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
    if (access(path.c_str(), R_OK) != 0)
    {
        std::fprintf(stderr, "%s is absent\n", path.c_str());
        return 77;
    }
    const char* const modes[] = {"in_process", "cold", "prestarted", "after_engine", "prestarted_idle"};
    std::map<std::string, std::vector<double>> firsts, laters;
    for (int r = 0; r < rounds; ++r)
    {
        for (const char* mode : modes)
        {
            double first = 0.0, later = 0.0;
            if (!runOne(argv[0], mode, path, first, later))
            {
                std::fprintf(stderr, "the %s run failed\n", mode);
                return 1;
            }
            firsts[mode].push_back(first);
            laters[mode].push_back(later);
        }
    }
    std::printf("%s, %d alternating rounds, medians (min-max) in ms:\n", path.c_str(), rounds);
    for (const char* mode : modes)
    {
        const auto& f = firsts[mode];
        std::printf("  %-16s first %7.1f (%.1f-%.1f)  later %6.1f\n", mode, median(f), *std::min_element(f.begin(), f.end()),
                    *std::max_element(f.begin(), f.end()), median(laters[mode]));
    }
    const double base = median(firsts["in_process"]);
    for (const char* mode : modes)
        std::printf("  first_over_in_process %-16s %.2f\n", mode, median(firsts[mode]) / base);
    return 0;
}
