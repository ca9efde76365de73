// The rendering engine at 48 kHz in blocks of 64 frames, every result as a fraction of the
// real-time budget of one block (1.333 ms) and, where it applies, sources per core.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "DomeLayout.h"
#include "engine/AurnLowLevelAurnomator.h"

namespace
{

using Aurn::AurnConfiguration;
using Aurn::Decoder;
using Aurn::LowLevelAurnomator;
using Aurn::Pan;
using Aurn::SourceVoice;
using enginetest::dome;

constexpr float Rate = 48000.0f;
constexpr unsigned int Block = 64;
constexpr double BudgetSeconds = Block / 48000.0;

/// Resident memory of the process in MB, now (the second field of /proc/self/statm, in pages).
double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}


/// Seconds per iteration from the benchmark's own clock, as a fraction of one block's budget.
struct BudgetClock
{
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double cpuStart = threadSeconds();
    double fraction(const benchmark::State& state) const
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return state.iterations() > 0 ? seconds / state.iterations() / BudgetSeconds : 0.0;
    }
    /// The same from the thread's own processor time: what a loaded machine's waits leave out.
    double cpuFraction(const benchmark::State& state) const
    {
        const double seconds = threadSeconds() - cpuStart;
        return state.iterations() > 0 ? seconds / state.iterations() / BudgetSeconds : 0.0;
    }
    static double threadSeconds()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
};

/// An engine driven as the host drives it: connected, fed with noise through the double entry.
struct Rig
{
    Rig(unsigned int sources, unsigned int speakers, unsigned int rooms, Pan::Type pan = Pan::Angular)
        : engine(sources, speakers, 8, rooms, pan, speakers, Decoder::Null, 1, AurnConfiguration::Mono, nullptr,
                 false),
          in(sources, std::vector<double>(Block)), out(speakers, std::vector<double>(Block))
    {
        engine.Configure(Rate, Block, false);
        if (pan == Pan::Vbap)
            engine.SetLoudspeakerPositions(dome(speakers));
        std::vector<short> counts(sources + speakers, 1);
        engine.SetInletsAndOutletsStatus(counts.data());
        for (unsigned int i = 0; i < sources; ++i)
        {
            engine.SetSourceRoomId(i, i % rooms);
            const float a = 6.2831853f * i / sources;
            engine.SetSourcePosition(i, {std::sin(a) * 2.0f, std::cos(a) * 2.0f, 0.0f});
        }
        engine.SetOutputFilterType(0, 0, velomdsp::BiquadCookbook::PeakingEQ);
        unsigned int seed = 1;
        for (auto& channel : in)
            for (double& v : channel)
            {
                seed = seed * 1664525u + 1013904223u;
                v = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.5;
            }
        for (auto& c : in)
            inPointers.push_back(c.data());
        for (auto& c : out)
            outPointers.push_back(c.data());
    }

    void block() { engine.Perform(outPointers.data(), inPointers.data(), Block, 0, 0, 0); }

    void moveAll(unsigned long step)
    {
        const unsigned int sources = engine.GetNumSources();
        for (unsigned int i = 0; i < sources; ++i)
        {
            const float a = 6.2831853f * i / sources + 0.001f * step;
            const float z = 0.8f * std::sin(0.37f * i + 0.002f * step);
            engine.SetSourcePosition(i, {std::sin(a) * 2.0f, std::cos(a) * 2.0f, z});
        }
    }

    LowLevelAurnomator engine;
    std::vector<std::vector<double>> in;
    std::vector<std::vector<double>> out;
    std::vector<const double*> inPointers;
    std::vector<double*> outPointers;
};

// What the reference engine keeps resident once it has rendered 10 s (every line written through),
// target 150 MB; run first, once, so that no earlier engine's freed memory is counted or reused.
void BM_ReferenceMemory(benchmark::State& state)
{
    double engineMB = 0.0;
    double processMB = 0.0;
    for (auto _ : state)
    {
        const double before = residentMegabytes();
        Rig rig(250, 128, 8, Pan::Vbap);
        const int blocks = static_cast<int>(10.0 * Rate / Block);
        for (int b = 0; b < blocks; ++b)
            rig.block();
        processMB = residentMegabytes();
        engineMB = processMB - before;
    }
    state.SetLabel("250 sources, 128 speakers VBAP dome, 8 rooms, after 10 s; target <= 150 MB");
    state.counters["engine_resident_MB"] = engineMB;
    state.counters["process_resident_MB"] = processMB;
    state.counters["target_MB"] = 150.0;
    state.counters["engine_over_target"] = engineMB / 150.0;
}
BENCHMARK(BM_ReferenceMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// One source voice: angular panning on 8 speakers, x = 8, without its room's reverberation.
void BM_SourceVoice(benchmark::State& state)
{
    const bool moving = state.range(0) != 0;
    SourceVoice voice(8, 8, Pan::Angular, SourceVoice::Mono, false);
    voice.SetSamplerate(Rate);
    voice.SetMaxBlockSize(Block);
    velomdsp::AudioBuffer mix(8, Block, true);
    velomdsp::AudioBuffer bus(8, Block, true);
    velomdsp::AudioBuffer input(1, Block, true);
    input.FillWithNoise(0.25f);
    velomdsp::Denormals::TurnOff();
    unsigned long step = 0;
    BudgetClock clock;
    for (auto _ : state)
    {
        if (moving)
        {
            const float a = 0.01f * ++step;
            voice.SetPosition({std::sin(a), std::cos(a), 0.0f});
        }
        voice.process(mix, bus, input, true);
        benchmark::DoNotOptimize(mix.GetChannel(0));
    }
    const double fraction = clock.fraction(state);
    state.counters["budget_fraction"] = fraction;
    state.counters["cpu_budget_fraction"] = clock.cpuFraction(state);
    state.counters["sources_per_core"] = fraction > 0.0 ? 1.0 / fraction : 0.0;
}
BENCHMARK(BM_SourceVoice)->ArgName("moving")->Arg(0)->Arg(1);

// Whole engines: sources x speakers, 8 rooms with the sources spread evenly, equaliser on.
void BM_Engine(benchmark::State& state)
{
    const unsigned int sources = static_cast<unsigned int>(state.range(0));
    const unsigned int speakers = static_cast<unsigned int>(state.range(1));
    const bool moving = state.range(2) != 0;
    Rig rig(sources, speakers, 8);
    for (int b = 0; b < 50; ++b)
        rig.block();
    unsigned long step = 0;
    BudgetClock clock;
    for (auto _ : state)
    {
        if (moving)
            rig.moveAll(++step);
        rig.block();
    }
    const double fraction = clock.fraction(state);
    state.counters["budget_fraction"] = fraction;
    state.counters["sources_per_core"] = fraction > 0.0 ? sources / fraction : 0.0;
    state.counters["skipped_blocks"] = static_cast<double>(rig.engine.GetNumSkippedBlocks());
}
BENCHMARK(BM_Engine)
    ->ArgNames({"sources", "speakers", "moving"})
    ->ArgsProduct({{32, 128, 250}, {8, 32, 128}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

// The reference scene: 250 sources on 128 loudspeakers of a dome panned by VBAP, 8 rooms, static
// or with every source moving every block (their panners recomputed on this thread, as the control
// thread would). Target 100 % of one core (stretch 50 %); also how long the engine takes to build.
void BM_Reference(benchmark::State& state)
{
    const bool moving = state.range(0) != 0;
    const bool sparse = state.range(1) != 0;
    const auto start = std::chrono::steady_clock::now();
    Rig rig(250, 128, 8, Pan::Vbap);
    const double creation = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rig.engine.SetSparsePanning(sparse);
    // Long enough for every delay line to be written through once (the longest is 1.5 s).
    const int warmup = static_cast<int>(2.0 * Rate / Block);
    unsigned long step = 0;
    for (int b = 0; b < warmup; ++b)
    {
        if (moving)
            rig.moveAll(++step);
        rig.block();
    }
    BudgetClock clock;
    for (auto _ : state)
    {
        if (moving)
            rig.moveAll(++step);
        rig.block();
    }
    const double fraction = clock.fraction(state);
    state.SetLabel(moving ? "250 moving sources, 128 speakers VBAP dome, 8 rooms; target <= 1 core (stretch 0.5)"
                          : "250 sources, 128 speakers VBAP dome, 8 rooms; target <= 1 core (stretch 0.5)");
    state.counters["budget_fraction"] = fraction;
    state.counters["target_fraction"] = 1.0;
    state.counters["engine_creation_s"] = creation;
    state.counters["cpu_budget_fraction"] = clock.cpuFraction(state);
    state.counters["skipped_blocks"] = static_cast<double>(rig.engine.GetNumSkippedBlocks());
}
// The dense form (every pan channel of every source) is measured once for comparison.
BENCHMARK(BM_Reference)
    ->ArgNames({"moving", "sparse"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

/// The budget fraction (from processor time) of a warmed-up static VBAP dome engine.
double measureEngine(unsigned int sources, unsigned int rooms)
{
    Rig rig(sources, 128, rooms, Pan::Vbap);
    for (int b = 0; b < 200; ++b)
        rig.block();
    const int blocks = 600;
    // Processor time of this thread: a busy machine's waits would swamp the differences.
    const double start = BudgetClock::threadSeconds();
    for (int b = 0; b < blocks; ++b)
        rig.block();
    return (BudgetClock::threadSeconds() - start) / blocks / BudgetSeconds;
}

// The marginal cost of one source voice (target <= 0.3 % of a core) and of one room, from the
// difference between reference-sized engines with fewer sources or rooms (fastest of three).
void BM_MarginalCosts(benchmark::State& state)
{
    double perSource = 0.0;
    double perRoom = 0.0;
    for (auto _ : state)
    {
        double full = 1e9, fewerSources = 1e9, fewerRooms = 1e9;
        for (int k = 0; k < 3; ++k)
        {
            full = std::min(full, measureEngine(250, 8));
            fewerSources = std::min(fewerSources, measureEngine(200, 8));
            fewerRooms = std::min(fewerRooms, measureEngine(250, 4));
        }
        perSource = (full - fewerSources) / 50.0;
        perRoom = (full - fewerRooms) / 4.0;
    }
    state.SetLabel("VBAP dome, 128 speakers; target per source <= 0.003 of a core");
    state.counters["source_fraction"] = perSource;
    state.counters["source_target"] = 0.003;
    state.counters["room_fraction"] = perRoom;
}
BENCHMARK(BM_MarginalCosts)->Iterations(1)->Unit(benchmark::kMillisecond);

// The control side: one position change.
void BM_SetSourcePosition(benchmark::State& state)
{
    Rig rig(32, 8, 8);
    unsigned long step = 0;
    for (auto _ : state)
    {
        const float a = 0.001f * ++step;
        rig.engine.SetSourcePosition(step % 32, {std::sin(a), std::cos(a), 0.0f});
    }
    state.SetLabel("us per SetSourcePosition");
}
BENCHMARK(BM_SetSourcePosition)->Unit(benchmark::kMicrosecond);

// How long a layout change on the reference configuration holds the structure guard, and the
// silent blocks that costs a running audio thread.
void BM_LayoutChange(benchmark::State& state)
{
    Rig rig(250, 128, 8);
    velomdsp::CartesianArray layout(128);
    unsigned long step = 0;
    BudgetClock clock;
    for (auto _ : state)
    {
        const float turn = 0.01f * ++step;
        for (unsigned int k = 0; k < 128; ++k)
        {
            const float a = 6.2831853f * (k + turn) / 128.0f;
            layout[k] = {std::sin(a) * 2.0f, std::cos(a) * 2.0f, 0.0f};
        }
        rig.engine.SetLoudspeakerPositions(layout);
    }
    // The guard is held for nearly the whole change: the blocks it silences.
    state.counters["silent_blocks_per_change"] = clock.fraction(state);
    state.SetLabel("250 sources, 128 speakers, 8 rooms");
}
BENCHMARK(BM_LayoutChange)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

BENCHMARK_MAIN();
