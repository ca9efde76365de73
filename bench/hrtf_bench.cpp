// The built-in HRTF set: nearest-direction search through the k-d tree against a scan of the 710
// points, and the cost of building the set, which every binaural panner pays when it is made.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "hrtf/AurnHrtf.h"

namespace
{
// 1024 unit directions, normal coordinates scaled to length one, with a fixed seed so that every
// benchmark asks the same questions.
std::vector<velomdsp::CartesianVector> directions()
{
    std::mt19937 random(7u);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<velomdsp::CartesianVector> out(1024);
    for (auto& d : out)
    {
        d = velomdsp::CartesianVector(normal(random), normal(random), normal(random));
        const float n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        d = velomdsp::CartesianVector(d.x / n, d.y / n, d.z / n);
    }
    return out;
}

const Aurn::Hrtf& builtIn()
{
    // Built once, on the first call, and shared by the search benchmarks, so building the set
    // stays out of their timings.
    static const Aurn::Hrtf set;
    return set;
}

void BM_NearestPointTree(benchmark::State& state)
{
    const Aurn::Hrtf& set = builtIn();
    const auto queries = directions();
    std::size_t i = 0;
    for (auto _ : state)
    {
        // Masking the growing counter with 1023 cycles through the 1024 queries.
        benchmark::DoNotOptimize(set.GetNearestHrtfPoint(queries[i++ & 1023]).index);
    }
}
BENCHMARK(BM_NearestPointTree);

// Returns the point's own index field rather than its position in the list, so the result compares
// with GetNearestHrtfPoint(...).index. The strict comparison keeps the first of equal points.
std::uint32_t scanNearest(const std::vector<Aurn::HrtfPoint>& points, const velomdsp::CartesianVector& q)
{
    std::size_t best = 0;
    float bestDistance = 1e30f;
    for (std::size_t p = 0; p < points.size(); ++p)
    {
        const float dx = points[p].position.x - q.x, dy = points[p].position.y - q.y, dz = points[p].position.z - q.z;
        const float d = dx * dx + dy * dy + dz * dz;
        if (d < bestDistance)
        {
            bestDistance = d;
            best = p;
        }
    }
    return points[best].index;
}

void BM_NearestPointLinearScan(benchmark::State& state)
{
    const Aurn::Hrtf& set = builtIn();
    const auto queries = directions();
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(scanNearest(set.GetPoints(), queries[i++ & 1023]));
}
BENCHMARK(BM_NearestPointLinearScan);

// Both searches over the same 1024 directions per iteration; the counter "scan_over_tree" is how
// many times slower the scan is.
void BM_NearestPointScanOverTree(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const Aurn::Hrtf& set = builtIn();
    const auto queries = directions();
    // Each search's time is summed over all iterations, and the two sums are divided only at the
    // end.
    Clock::duration tree{}, scan{};
    for (auto _ : state)
    {
        // The tree goes first and the scan second in every iteration, over the same queries, so
        // both run under nearly the same conditions.
        const auto t0 = Clock::now();
        for (const auto& q : queries)
            benchmark::DoNotOptimize(set.GetNearestHrtfPoint(q).index);
        const auto t1 = Clock::now();
        for (const auto& q : queries)
            benchmark::DoNotOptimize(scanNearest(set.GetPoints(), q));
        const auto t2 = Clock::now();
        tree += t1 - t0;
        scan += t2 - t1;
    }
    // For example, 2 s of scanning against 0.5 s of tree searching gives 4.
    state.counters["scan_over_tree"] =
        std::chrono::duration<double>(scan).count() / std::chrono::duration<double>(tree).count();
}
BENCHMARK(BM_NearestPointScanOverTree)->Unit(benchmark::kMicrosecond);

void BM_BuildBuiltInSet(benchmark::State& state)
{
    for (auto _ : state)
    {
        // A complete set is built and destroyed in each iteration; reading its size keeps the
        // construction from being optimised away.
        Aurn::Hrtf set;
        benchmark::DoNotOptimize(set.GetNumPoints());
    }
}
BENCHMARK(BM_BuildBuiltInSet)->Unit(benchmark::kMicrosecond);
} // namespace

// The library supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
