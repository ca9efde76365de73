// The rendering engine at 48 kHz in blocks of 64 frames, every result as a fraction of the
// real-time budget of one block (1.333 ms) and, where it applies, sources per core.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/AurnLowLevelAurnomator.h"

namespace
{

using Aurn::AurnConfiguration;
using Aurn::Decoder;
using Aurn::LowLevelAurnomator;
using Aurn::Pan;
using Aurn::SourceVoice;

constexpr float Rate = 48000.0f;
constexpr unsigned int Block = 64;
constexpr double BudgetSeconds = Block / 48000.0;

/// Resident memory of the process in kB (VmRSS).
long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

/// Seconds per iteration from the benchmark's own clock, as a fraction of one block's budget.
struct BudgetClock
{
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double fraction(const benchmark::State& state) const
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return state.iterations() > 0 ? seconds / state.iterations() / BudgetSeconds : 0.0;
    }
};

/// An engine driven as the host drives it: connected, fed with noise through the double entry.
struct Rig
{
    Rig(unsigned int sources, unsigned int speakers, unsigned int rooms)
        : engine(sources, speakers, 8, rooms, Pan::Angular, speakers, Decoder::Null, 1, AurnConfiguration::Mono,
                 nullptr, false),
          in(sources, std::vector<double>(Block)), out(speakers, std::vector<double>(Block))
    {
        engine.Configure(Rate, Block, false);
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
            engine.SetSourcePosition(i, {std::sin(a) * 2.0f, std::cos(a) * 2.0f, 0.0f});
        }
    }

    LowLevelAurnomator engine;
    std::vector<std::vector<double>> in;
    std::vector<std::vector<double>> out;
    std::vector<const double*> inPointers;
    std::vector<double*> outPointers;
};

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

// The reference configuration.
void BM_Reference(benchmark::State& state)
{
    const long before = residentKilobytes();
    Rig rig(250, 128, 8);
    const long after = residentKilobytes();
    for (int b = 0; b < 20; ++b)
        rig.block();
    BudgetClock clock;
    for (auto _ : state)
        rig.block();
    state.SetLabel("250 sources, 128 speakers, 8 rooms");
    const double fraction = clock.fraction(state);
    state.counters["budget_fraction"] = fraction;
    state.counters["resident_MB"] = static_cast<double>(after - before) / 1024.0;
}
BENCHMARK(BM_Reference)->Unit(benchmark::kMillisecond)->MinTime(0.5);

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
