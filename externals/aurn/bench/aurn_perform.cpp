// Time per vector of aurn.aurn_~'s perform routine (double conversion, auto-mute scan, dispatch)
// against the engine's Process alone on float buffers, in the same run; the ratio is reported as
// the counter "perform_over_process" of each perform benchmark.
#include "aurn_aurn.h"
#include "engine/AurnLowLevelAurnomator.h"
#include "maxhost/harness.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace
{

// The counts that size both the box text and the engine, so the perform and Process benchmarks
// build the same configuration.
struct Scene
{
    // Sources give the signal inlets and speakers the outlets; the connection counts below are
    // sized sources + speakers.
    long sources, speakers, rooms;
};

// Fixes 8 internals, one cascade, angular panning and null decoding, the same values
// processSeconds passes to the engine; kDemo, for example, yields "@numsources 2 @numspeakers 4
// ... @numreverbs 1".
std::string boxText(const Scene& s)
{
    std::ostringstream t;
    t << "aurn.aurn_~ @numsources " << s.sources << " @numspeakers " << s.speakers << " @numinternals 8 @numreverbs "
      << s.rooms << " @numcascades 1 @stereo 0 @panning angular @decoding null";
    return t.str();
}

/// Seconds per vector of the engine's Process alone.
double processSeconds(const Scene& s, long frames)
{
    // The speaker count appears in two argument positions here.
    Aurn::LowLevelAurnomator engine(static_cast<unsigned>(s.sources), static_cast<unsigned>(s.speakers), 8,
                                    static_cast<unsigned>(s.rooms), Aurn::Pan::GetType("angular"),
                                    static_cast<unsigned>(s.speakers), Aurn::Decoder::GetType("null"), 1,
                                    Aurn::AurnConfiguration::Mono, nullptr, false);
    // Configures at 48 kHz for vectors of the given length before any Process call, the same rate
    // the host path is configured and started with.
    engine.Configure(48000.0f, static_cast<unsigned>(frames), true);
    // Every inlet and outlet counts as connected, as in BM_Perform, so both sides render the same
    // channels.
    std::vector<short> counts(static_cast<size_t>(s.sources + s.speakers), 1);
    engine.SetInletsAndOutletsStatus(counts.data());
    // Seed 1 gives the same noise on every call.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.25f, 0.25f);
    std::vector<std::vector<float>> in(static_cast<size_t>(s.sources), std::vector<float>(static_cast<size_t>(frames)));
    std::vector<std::vector<float>> out(static_cast<size_t>(s.speakers), std::vector<float>(static_cast<size_t>(frames)));
    for (auto& c : in)
        for (float& v : c)
            v = d(rng);
    std::vector<const float*> ins;
    std::vector<float*> outs;
    for (auto& c : in)
        ins.push_back(c.data());
    for (auto& c : out)
        outs.push_back(c.data());
    // 200 untimed warm-up vectors, then n timed ones; 2000 vectors taking 0.02 s on the steady
    // clock give 10 µs per vector.
    const int n = 2000;
    for (int i = 0; i < 200; ++i)
        engine.Process(outs.data(), ins.data(), static_cast<unsigned long>(frames));
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        engine.Process(outs.data(), ins.data(), static_cast<unsigned long>(frames));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
}

// Each iteration builds and configures a fresh engine and reports its seconds per vector as the
// manual time; with Iterations(3) that is three engines.
void BM_Process(benchmark::State& state, Scene s)
{
    const long frames = state.range(0);
    for (auto _ : state)
    {
        const double seconds = processSeconds(s, frames);
        state.SetIterationTime(seconds);
    }
}

// Calls the perform routine directly on a box that the harness host created and started, so the
// timing covers the object's own per-vector work.
void BM_Perform(benchmark::State& state, Scene s)
{
    const long frames = state.range(0);
    maxhost::Host host;
    host.registerSetup(aurn_aurn_setup);
    host.configure(48000.0, frames);
    t_object* box = host.createBox(boxText(s));
    // Creation can fail and yield a null box; the benchmark is then marked as an error and nothing
    // else runs.
    if (!box)
    {
        state.SkipWithError("no object");
        return;
    }
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> d(-0.25, 0.25);
    // Each source inlet receives a vector of noise before DSP starts.
    for (long i = 0; i < s.sources; ++i)
    {
        std::vector<double> v(static_cast<size_t>(frames));
        for (double& x : v)
            x = d(rng);
        host.setInput(box, static_cast<int>(i), v);
    }
    host.startDsp(48000.0, frames);
    // The box's object is the aurn_aurn_t record, which is what perform and aurnext::engine take.
    auto* x = reinterpret_cast<aurn_aurn_t*>(maxhost::Host::object(box));
    // Every outlet counts as connected, as behind a patch cord.
    std::vector<short> counts(static_cast<size_t>(s.sources + s.speakers), 1);
    aurnext::engine(x)->SetInletsAndOutletsStatus(counts.data());
    std::vector<std::vector<double>> in(static_cast<size_t>(s.sources), std::vector<double>(static_cast<size_t>(frames)));
    std::vector<std::vector<double>> out(static_cast<size_t>(s.speakers), std::vector<double>(static_cast<size_t>(frames)));
    for (auto& c : in)
        for (double& v : c)
            v = d(rng);
    std::vector<double*> ins, outs;
    for (auto& c : in)
        ins.push_back(c.data());
    for (auto& c : out)
        outs.push_back(c.data());
    // 200 untimed warm-up calls, with no DSP object, flags 0 and no user parameter.
    for (int i = 0; i < 200; ++i)
        aurn_aurn_perform(x, nullptr, ins.data(), s.sources, outs.data(), s.speakers, frames, 0, nullptr);
    const int n = 2000;
    double perform = 0;
    // perform keeps only the last iteration's seconds per vector, and that value feeds the
    // counters below.
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i)
            aurn_aurn_perform(x, nullptr, ins.data(), s.sources, outs.data(), s.speakers, frames, 0, nullptr);
        perform = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
        state.SetIterationTime(perform);
    }
    // The host is stopped and freed before the Process reference builds its own engine.
    host.stopDsp();
    host.freeAll();
    const double process = processSeconds(s, frames);
    state.counters["perform_us"] = perform * 1e6;
    state.counters["process_us"] = process * 1e6;
    // A zero Process time gives 0 rather than a division by zero; 12 µs against 10 µs reads 1.2.
    state.counters["perform_over_process"] = process > 0 ? perform / process : 0;
}

/// Resident memory of the process in MB, now (/proc/self/statm).
double residentMegabytes()
{
    // The first two fields of statm are total and resident size in pages; 38400 resident pages of
    // 4096 bytes give 150 MB.
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    // If the file cannot be read, resident stays 0 and the result is 0 MB.
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/// Processor time of this thread, in seconds.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/// Processor seconds to make megabytes of fresh memory resident (mapped anew and filled, so
/// that every page is faulted in as the object's own are) and to give them back: the least that
/// making that much memory resident costs on this machine, now.
double touchSeconds(double megabytes)
{
    // Below 1 MB (or negative) rounds up to 1 MB; the megabytes are truncated before scaling, so
    // 2.7 becomes 2 MB, 2097152 bytes.
    const std::size_t bytes = static_cast<std::size_t>(megabytes > 1.0 ? megabytes : 1.0) * 1024 * 1024;
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mapping returns 0, which makes creation_cpu_over_touch read 0.
    if (region == MAP_FAILED)
        return 0.0;
    const double t0 = threadSeconds();
    // Writing every byte faults in each page; only the fill is timed, not mmap or munmap.
    std::memset(region, 0, bytes);
    const double seconds = threadSeconds() - t0;
    munmap(region, bytes);
    return seconds;
}

// Creating the reference object (250 sources, 128 loudspeakers, VBAP, 8 rooms; target 1 s) and
// what is resident once it has rendered 10 s (target 150 MB). Creation is timed on the clock and
// in this thread's processor time (what a loaded machine's waits leave out), and set against
// making as much memory resident as the object keeps, measured in the same run.
void BM_ReferenceCreation(benchmark::State& state)
{
    // With 64-frame vectors, blocks is 10 * 48000 / 64 = 7500 vectors, 10 s at 48 kHz.
    const long frames = 64;
    double creation = 0.0;
    double creationCpu = 0.0;
    double resident = 0.0;
    double before = 0.0;
    for (auto _ : state)
    {
        maxhost::Host host;
        host.registerSetup(aurn_aurn_setup);
        host.configure(48000.0, frames);
        // Read after the host is configured but before the box exists, so resident - before is
        // what the object and its rendering added.
        before = residentMegabytes();
        const auto t0 = std::chrono::steady_clock::now();
        // Both clocks bracket createBox alone; the wall time becomes the manual iteration time.
        const double c0 = threadSeconds();
        t_object* box = host.createBox("aurn.aurn_~ @numsources 250 @numspeakers 128 @numinternals 8 "
                                       "@numreverbs 8 @numcascades 1 @stereo 0 @panning vbap @decoding null");
        creationCpu = threadSeconds() - c0;
        creation = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(creation);
        if (!box)
        {
            state.SkipWithError("no object");
            return;
        }
        host.startDsp(48000.0, frames);
        auto* x = reinterpret_cast<aurn_aurn_t*>(maxhost::Host::object(box));
        // 250 + 128 entries match the sources and speakers in the box text.
        std::vector<short> counts(250 + 128, 1);
        aurnext::engine(x)->SetInletsAndOutletsStatus(counts.data());
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> d(-0.25, 0.25);
        std::vector<std::vector<double>> in(250, std::vector<double>(frames));
        std::vector<std::vector<double>> out(128, std::vector<double>(frames));
        for (auto& c : in)
            for (double& v : c)
                v = d(rng);
        std::vector<double*> ins, outs;
        for (auto& c : in)
            ins.push_back(c.data());
        for (auto& c : out)
            outs.push_back(c.data());
        const long blocks = 10 * 48000 / frames;
        for (long b = 0; b < blocks; ++b)
            aurn_aurn_perform(x, nullptr, ins.data(), 250, outs.data(), 128, frames, 0, nullptr);
        // Read while DSP is still running, before stopDsp and freeAll release the object.
        resident = residentMegabytes();
        host.stopDsp();
        host.freeAll();
    }
    // Uses the last iteration's figures; Iterations(1) makes that the only one.
    const double touch = touchSeconds(resident - before);
    state.SetLabel("250 sources, 128 speakers VBAP, 8 rooms; targets: creation <= 1 s, resident <= 150 MB");
    state.counters["creation_s"] = creation;
    state.counters["creation_cpu_s"] = creationCpu;
    state.counters["creation_target_s"] = 1.0;
    state.counters["creation_over_target"] = creation / 1.0;
    // A zero touch time reads 0 rather than dividing by zero.
    state.counters["creation_cpu_over_touch"] = touch > 0.0 ? creationCpu / touch : 0.0;
    state.counters["resident_MB_after_10s"] = resident;
    state.counters["resident_target_MB"] = 150.0;
    state.counters["resident_over_target"] = resident / 150.0;
}

// 2 sources, 4 speakers, 1 room; kLarge is 32, 16, 2.
const Scene kDemo{2, 4, 1};
const Scene kLarge{32, 16, 2};

} // namespace

// Vector sizes 64 and 512, each run three times on manual time.
BENCHMARK_CAPTURE(BM_Perform, demo, kDemo)->Arg(64)->Arg(512)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Perform, sources32_speakers16_rooms2, kLarge)->Arg(64)->Arg(512)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Process, demo, kDemo)->Arg(64)->Arg(512)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Process, sources32_speakers16_rooms2, kLarge)->Arg(64)->Arg(512)->UseManualTime()->Iterations(3);

// One pass only, since each pass creates the reference object and renders 10 s; reported in
// milliseconds.
BENCHMARK(BM_ReferenceCreation)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
