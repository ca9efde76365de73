// "clear" on a running engine: the slowest block among the 16 that follow a clear, as a fraction
// of the block period, beside the slowest of 16 blocks without a clear measured in the same run
// and the target (a quarter of the period); each the median over 50 clears. Eight sources, each in its own room of eight
// internal channels: 64 reverberation lines.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "engine/AurnLowLevelAurnomator.h"

namespace
{

using Aurn::AurnConfiguration;
using Aurn::Decoder;
using Aurn::LowLevelAurnomator;
using Aurn::Pan;

constexpr unsigned int Block = 64;
constexpr unsigned int Rooms = 8;
constexpr unsigned int BlocksWatched = 16;
constexpr double Target = 0.25;

struct Rig
{
    explicit Rig(float rate)
        : engine(Rooms, 8, 8, Rooms, Pan::Angular, 8, Decoder::Null, 1, AurnConfiguration::Mono, nullptr, false),
          in(Rooms, std::vector<double>(Block)), out(8, std::vector<double>(Block))
    {
        engine.Configure(rate, Block, false);
        std::vector<short> counts(Rooms + 8, 1);
        engine.SetInletsAndOutletsStatus(counts.data());
        for (unsigned int i = 0; i < Rooms; ++i)
            engine.SetSourceRoomId(i, i);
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
        // Fill every line: three seconds of noise.
        for (unsigned long b = 0; b < static_cast<unsigned long>(3.0 * rate / Block); ++b)
            block();
    }

    void block() { engine.Perform(outPointers.data(), inPointers.data(), Block, 0, 0, 0); }

    /// The slowest of the next blocks, in seconds of this thread's processor time (a block the
    /// machine preempts is not counted as slow).
    double slowest()
    {
        double worst = 0.0;
        for (unsigned int b = 0; b < BlocksWatched; ++b)
        {
            const double start = threadSeconds();
            block();
            worst = std::max(worst, threadSeconds() - start);
        }
        return worst;
    }

    static double threadSeconds()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }

    LowLevelAurnomator engine;
    std::vector<std::vector<double>> in;
    std::vector<std::vector<double>> out;
    std::vector<const double*> inPointers;
    std::vector<double*> outPointers;
};

void BM_ClearWhileRendering(benchmark::State& state)
{
    const float rate = static_cast<float>(state.range(0));
    const double period = Block / static_cast<double>(rate);
    Rig rig(rate);
    std::vector<double> steady, afterClear;
    for (auto _ : state)
    {
        steady.push_back(rig.slowest());
        rig.engine.Clear();
        afterClear.push_back(rig.slowest());
    }
    // The median over the clears of the slowest block: one block the machine disturbed does not
    // decide.
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const double worstSteady = median(steady);
    const double worstAfterClear = median(afterClear);
    state.counters["worst_block_after_clear"] = worstAfterClear / period;
    state.counters["worst_block_steady"] = worstSteady / period;
    state.counters["target"] = Target;
    state.counters["skipped_blocks"] = static_cast<double>(rig.engine.GetNumSkippedBlocks());
    state.SetLabel(worstAfterClear / period < Target ? "below target" : "ABOVE TARGET");
}
BENCHMARK(BM_ClearWhileRendering)->ArgName("rate")->Arg(48000)->Arg(96000)->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
