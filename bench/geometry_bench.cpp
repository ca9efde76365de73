// Nearest-point search against a linear scan, and Ambisonics encoding gains read from one-degree
// tables against evaluating the harmonics, with the cost of building the tables. Ratios are printed
// after the runs; nothing fails.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "geometry/VelomDspKdTree.h"
#include "sphericalharmonics/VelomDspHoaEncodingVector.h"

using velomdsp::CartesianVector;
using velomdsp::HoaEncodingVector;
using velomdsp::SphericalHarmonic;

namespace
{
// Draws n directions evenly over the unit sphere: three independent normal coordinates give a
// direction with no preferred axis, and dividing by the length puts it on the sphere. A fixed seed
// gives every run the same points.
std::vector<CartesianVector> unitPoints(unsigned n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g;
    std::vector<CartesianVector> points(n);
    for (CartesianVector& p : points)
    {
        p = CartesianVector(g(rng), g(rng), g(rng));
        const float r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        p = CartesianVector(p.x / r, p.y / r, p.z / r);
    }
    return points;
}

void KdTreeNearest(benchmark::State& state)
{
    const unsigned n = static_cast<unsigned>(state.range(0));
    // The queries use another seed than the searched points, so they almost never coincide with a
    // stored point. Both searches use the same two seeds, so they answer the same questions.
    const std::vector<CartesianVector> points = unitPoints(n, 1), queries = unitPoints(1024, 2);
    velomdsp::KdTree<3u> tree;
    tree.SetPositions(points.data(), n);
    unsigned q = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(tree.GetNearestPointIndex(velomdsp::KdTreeHelper::NPoint<3u>(queries[q])));
        // Masking with 1023 cycles through the 1024 queries, because 1024 is a power of two: 1023
        // + 1 wraps to 0.
        q = (q + 1) & 1023;
    }
}

void LinearScanNearest(benchmark::State& state)
{
    const unsigned n = static_cast<unsigned>(state.range(0));
    const std::vector<CartesianVector> points = unitPoints(n, 1), queries = unitPoints(1024, 2);
    unsigned q = 0;
    for (auto _ : state)
    {
        const CartesianVector& x = queries[q];
        // Squared distances between unit points are at most 4, so the first point always replaces
        // this start value. The strict comparison keeps the earlier index on ties.
        float best = 1e30f;
        unsigned found = 0;
        for (unsigned i = 0; i < n; ++i)
        {
            const float dx = points[i].x - x.x, dy = points[i].y - x.y, dz = points[i].z - x.z;
            // The squared distance orders points the same way as the distance, so no square root
            // is needed.
            const float d = dx * dx + dy * dy + dz * dz;
            if (d < best)
            {
                best = d;
                found = i;
            }
        }
        benchmark::DoNotOptimize(found);
        q = (q + 1) & 1023;
    }
}

void encode(benchmark::State& state, HoaEncodingVector::Mode mode)
{
    const unsigned order = static_cast<unsigned>(state.range(0));
    // Order from the argument, three dimensions, SN3D normalisation; only the mode differs between
    // the fast and precise runs.
    HoaEncodingVector encoder(order, 3, SphericalHarmonic::SN3D, mode);
    const std::vector<CartesianVector> positions = unitPoints(1024, 3);
    // The gains vector is reused across iterations and refilled by each call, so the loop times
    // the evaluation without allocating a new result.
    velomdsp::Vector<float> gains;
    unsigned q = 0;
    for (auto _ : state)
    {
        encoder.GetRealSphericalHarmonics(gains, positions[q]);
        benchmark::DoNotOptimize(gains.data());
        q = (q + 1) & 1023;
    }
}

void EncodeFast(benchmark::State& state)
{
    encode(state, HoaEncodingVector::Fast);
}

void EncodePrecise(benchmark::State& state)
{
    encode(state, HoaEncodingVector::Precise);
}

void TableBuild(benchmark::State& state)
{
    const unsigned order = static_cast<unsigned>(state.range(0));
    for (auto _ : state)
    {
        // A new Fast encoder is made in each iteration, so the time is that of building its
        // tables.
        HoaEncodingVector encoder(order, 3, SphericalHarmonic::SN3D, HoaEncodingVector::Fast);
        benchmark::DoNotOptimize(&encoder);
    }
    const double channels = (order + 1.0) * (order + 1.0);
    // Computed from the sizes rather than measured: 181 by 361 one-degree steps cover both ends of
    // 180 and 360 degrees. For order 20: (21 × 21 − 1) × 181 × 361 × 4 bytes = 440 × 65341 × 4 ≈
    // 115.0 MB.
    state.counters["table_MB"] = (channels - 1.0) * 181.0 * 361.0 * sizeof(float) / 1e6;
}

BENCHMARK(KdTreeNearest)->Arg(128)->Arg(710);
BENCHMARK(LinearScanNearest)->Arg(128)->Arg(710);
BENCHMARK(EncodeFast)->Arg(3)->Arg(10);
BENCHMARK(EncodePrecise)->Arg(3)->Arg(10);
BENCHMARK(TableBuild)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

// Collects the time per iteration of every run for the comparisons printed at the end.
class ComparingReporter : public benchmark::ConsoleReporter
{
public:
    // Only plain iteration runs are kept, not aggregates such as means, under names like
    // "KdTreeNearest/128". A repeated name keeps the last run. The runs are then passed on, so the
    // console output is unchanged.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void Compare(const char* title, const std::string& numerator, const std::string& denominator) const
    {
        // A ratio is printed only when both runs were recorded, for example when no filter left
        // one out, and the denominator is positive; otherwise the line is left out.
        const auto a = seconds.find(numerator), b = seconds.find(denominator);
        if (a != seconds.end() && b != seconds.end() && b->second > 0)
            std::printf("  %-44s %8.3f\n", title, a->second / b->second);
    }

private:
    std::map<std::string, double> seconds;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ComparingReporter reporter;
    // The map fills during these runs, so the comparisons must come after this call.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (time of the first over the second):\n");
    reporter.Compare("k-d tree / linear scan, 128 points", "KdTreeNearest/128", "LinearScanNearest/128");
    reporter.Compare("k-d tree / linear scan, 710 points", "KdTreeNearest/710", "LinearScanNearest/710");
    reporter.Compare("fast / precise encoding, 3-D order 3", "EncodeFast/3", "EncodePrecise/3");
    reporter.Compare("fast / precise encoding, 3-D order 10", "EncodeFast/10", "EncodePrecise/10");
    benchmark::Shutdown();
    return 0;
}
