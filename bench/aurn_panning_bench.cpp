// Panners of the spatialisation library: audio cost per source against the machine's peak
// multiply-add rate, message-thread cost of a position change, triangulation times, and the VBAP
// triplet search against the search over the whole list.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "DomeLayout.h"
#include "pan/AurnAmplitudePanning.h"
#include "pan/AurnReverbPanning.h"
#include "pan/AurnVbap2DPanning.h"
#include "pan/AurnVbapPanning.h"
#include "support/PeakRate.h"
#include "support/Signals.h"
#include "utils/AurnSpeakers.h"

namespace
{

// Pi, used to convert degrees to radians in direction and to build the golden angle in dome.
constexpr double Pi = 3.14159265358979323846;

/// n loudspeakers over the upper hemisphere along a golden-angle spiral (elevations above 0).
velomdsp::CartesianArray dome(unsigned n, float jitter = 0.0f)
{
    // The golden angle is π(3 − √5) ≈ 2.39996 rad. z runs from 1 − 0.5/n down to 0.5/n; for
    // example, n = 8 gives 0.9375 down to 0.0625. jitter shifts z only, moving points slightly off
    // the unit sphere.
    const double golden = Pi * (3 - std::sqrt(5.0));
    velomdsp::CartesianArray points(n);
    for (unsigned i = 0; i < n; ++i)
    {
        const double z = 1 - (i + 0.5) / n;
        const double r = std::sqrt(1 - z * z);
        points[i] = velomdsp::CartesianVector(float(r * std::cos(i * golden)), float(r * std::sin(i * golden)),
                                              float(z) + jitter);
    }
    return points;
}

// Takes degrees, with azimuth 0 along +y and 90 along +x. For example, (90, 0) gives (1, 0, 0),
// and (0, 90) gives (0, 0, 1).
velomdsp::CartesianVector direction(double azimuthDegrees, double elevationDegrees)
{
    const double a = azimuthDegrees * Pi / 180, e = elevationDegrees * Pi / 180;
    return velomdsp::CartesianVector(float(std::sin(a) * std::cos(e)), float(std::cos(a) * std::cos(e)),
                                     float(std::sin(e)));
}

/// 0 angular, 1 vbap2d, 2 vbap (on a dome).
std::unique_ptr<Aurn::AmplitudePanning> makePanner(int kind, unsigned inputs, unsigned outputs)
{
    // Only the VBAP panner is given the dome layout. The angular and 2-D VBAP panners keep
    // whatever layout they start with.
    std::unique_ptr<Aurn::AmplitudePanning> p;
    if (kind == 0)
        p = std::make_unique<Aurn::AngularPanning>(inputs, outputs);
    else if (kind == 1)
        p = std::make_unique<Aurn::Vbap2DPanning>(inputs, outputs);
    else
    {
        p = std::make_unique<Aurn::VbapPanning>(inputs, outputs);
        p->SetLoudspeakerPositions(dome(outputs));
    }
    return p;
}

// Indexed by the kind argument, so its order must match makePanner's branches.
const char* const KindNames[] = {"angular", "vbap2d", "vbap"};

using velombench::Signals;

// madd_per_s and ratio_to_peak use the madds count the caller supplies, which differs between the
// dense and reverb rows.
void report(benchmark::State& state, double madds, double seconds, double sourceSamples)
{
    state.counters["ns_per_source_sample"] = seconds * 1e9 / sourceSamples;
    state.counters["madd_per_s"] = madds / seconds;
    state.counters["ratio_to_peak"] = madds / seconds / velombench::PeakMultiplyAddRate();
}

// args: kind, inputs, outputs, block size, moving (0/1)
void BM_PannerProcess(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const unsigned inputs = unsigned(state.range(1)), outputs = unsigned(state.range(2));
    const unsigned long n = state.range(3);
    const bool moving = state.range(4) != 0;
    auto p = makePanner(kind, inputs, outputs);
    p->Configure(48000.0f, unsigned(n), true);
    // Sources start 40° apart from 10°, at 20° elevation.
    for (unsigned i = 0; i < inputs; ++i)
        p->SetSourcePosition(i, direction(10.0 + 40 * i, 20.0), true, true);
    Signals s(inputs, outputs, n);
    double seconds = 0, madds = 0, sourceSamples = 0;
    int block = 0;
    for (auto _ : state)
    {
        // Position updates run with timing paused and outside the steady-clock sum, so only
        // Process is measured. Azimuth steps 7° per block.
        if (moving)
        {
            state.PauseTiming();
            for (unsigned i = 0; i < inputs; ++i)
                p->SetSourcePosition(i, direction(block * 7.0 + 40 * i, 20.0), false, false);
            ++block;
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        p->Process(s.op.data(), s.ip.data(), n);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::ClobberMemory();
        // Counts inputs × outputs multiply-adds per frame whatever the panner's sparsity. The peak
        // ratio is therefore relative to a dense mix.
        madds += double(inputs) * outputs * n;
        sourceSamples += double(inputs) * n;
    }
    state.SetLabel(KindNames[kind]);
    report(state, madds, seconds, sourceSamples);
}

void pannerArgs(benchmark::internal::Benchmark* b)
{
    // 3 kinds × 2 input counts × 3 output counts × 2 block sizes × moving or not gives 72 rows.
    for (int kind = 0; kind < 3; ++kind)
        for (int inputs : {1, 2})
            for (int outputs : {8, 32, 128})
                for (int n : {64, 512})
                    for (int moving : {0, 1})
                        b->Args({kind, inputs, outputs, n, moving});
}

// args: inputs, outputs, block size; counts the gains above 1e-4 only.
void BM_ReverbPanning(benchmark::State& state)
{
    const unsigned inputs = unsigned(state.range(0)), outputs = unsigned(state.range(1));
    const unsigned long n = state.range(2);
    Aurn::ReverbPanning p(inputs, outputs);
    p.Configure(48000.0f, unsigned(n), true);
    unsigned active = 0;
    // Counts the gains above 1e-4 in magnitude as read after Configure. Only those count toward
    // madds, so the peak ratio reflects the nonzero work.
    for (unsigned i = 0; i < inputs; ++i)
        for (unsigned j = 0; j < outputs; ++j)
            active += std::fabs(p.GetMatrix().GetGain(i, j)) > 1e-4f;
    Signals s(inputs, outputs, n);
    double seconds = 0, madds = 0, sourceSamples = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        p.Process(s.op.data(), s.ip.data(), n);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::ClobberMemory();
        madds += double(active) * n;
        sourceSamples += double(inputs) * n;
    }
    report(state, madds, seconds, sourceSamples);
}

// args: kind, outputs, spread (0 none, 1 the spread of the panner's kind)
void BM_SetSourcePosition(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const unsigned outputs = unsigned(state.range(1));
    auto p = makePanner(kind, 1, outputs);
    // Spread 30 is set on source 0 only, which is the single source of this benchmark.
    if (state.range(2) != 0)
        p->SetOmniSpreadFactor(0, 30.0f);
    int k = 0;
    for (auto _ : state)
    {
        p->SetSourcePosition(0, direction(k * 3.7, 15.0 + (k % 5)), false, false);
        ++k;
    }
    state.SetLabel(KindNames[kind]);
    // kIsRate divides by the elapsed time and kInvert takes the reciprocal, giving seconds per 1e6
    // calls, which is microseconds per call. For example, 1e6 calls in 2 s shows 2.
    state.counters["us_per_call"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void positionArgs(benchmark::internal::Benchmark* b)
{
    // 3 kinds × 3 output counts × spread off or on gives 18 rows.
    for (int kind = 0; kind < 3; ++kind)
        for (int outputs : {8, 32, 128})
            for (int spread : {0, 1})
                b->Args({kind, outputs, spread});
}

// args: loudspeakers on a dome; one triangulation, without the shared store.
void BM_Triangulation(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    const auto layout = dome(n);
    velomdsp::Vector<Aurn::VectorBasedPanning::LoudSpeaker> speakers(n);
    for (unsigned i = 0; i < n; ++i)
        speakers[i] = {i, layout[i].x, layout[i].y, layout[i].z};
    for (auto _ : state)
    {
        auto triplets = Aurn::VectorBasedPanning::ChooseTriplets(speakers);
        benchmark::DoNotOptimize(triplets.data());
    }
    // The same rate-and-invert trick with 1e-3 gives milliseconds per triangulation.
    state.counters["ms"] =
        benchmark::Counter(double(state.iterations()) * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// args: 0 directions on the engine's 128-loudspeaker dome, 1 below it (as the early reflections'
// image sources under the floor, outside every triplet). The indexed triplet search and the search
// over the whole list, timed alternately over the same directions: the ratio of their times.
void BM_TripletSearch(benchmark::State& state)
{
    const bool below = state.range(0) != 0;
    const unsigned n = 128;
    const auto layout = enginetest::dome(n);
    velomdsp::Vector<Aurn::VectorBasedPanning::LoudSpeaker> speakers(n);
    for (unsigned i = 0; i < n; ++i)
        speakers[i] = {i, layout[i].x, layout[i].y, layout[i].z};
    const auto table = Aurn::VectorBasedPanning::GetSharedTable(speakers);
    std::mt19937 random(3);
    // Uses 1024 random points with seed 3, azimuth in ±180° and distance 1 to 20. The below case
    // negates elevation, putting every point under the dome.
    std::uniform_real_distribution<double> azimuth(-180.0, 180.0), elevation(0.0, 90.0), distance(1.0, 20.0);
    std::vector<velomdsp::CartesianVector> points(1024);
    for (auto& p : points)
    {
        const auto d = direction(azimuth(random), below ? -elevation(random) : elevation(random));
        const float r = float(distance(random));
        p = velomdsp::CartesianVector(d.x * r, d.y * r, d.z * r);
    }
    double indexed = 0, whole = 0;
    unsigned long checksum = 0;
    for (auto _ : state)
    {
        float g[3];
        const double start = velombench::ThreadSeconds();
        for (const auto& p : points)
            checksum += table->Search(p.x, p.y, p.z, g);
        const double middle = velombench::ThreadSeconds();
        for (const auto& p : points)
            checksum += table->SearchAll(p.x, p.y, p.z, g);
        whole += velombench::ThreadSeconds() - middle;
        indexed += middle - start;
    }
    benchmark::DoNotOptimize(checksum);
    state.SetLabel(below ? "below the dome" : "on the dome");
    // The two counters are reciprocals. For example, indexed 0.2 ms against whole 2 ms gives 0.1
    // and 10.
    state.counters["search_per_search_all"] = indexed / whole;
    state.counters["searches_per_search_all"] = whole / indexed;
}

// One new 32-loudspeaker dome given to 500 VBAP panners of one source each: the first one
// triangulates, the others share its triplets.
void BM_LayoutChangeFor500Panners(benchmark::State& state)
{
    std::vector<std::unique_ptr<Aurn::VbapPanning>> panners;
    // The 500 panners are built once; only the layout changes are timed.
    for (int i = 0; i < 500; ++i)
        panners.push_back(std::make_unique<Aurn::VbapPanning>(1, 32));
    int change = 0;
    for (auto _ : state)
    {
        // Jitter cycles through 50 small z offsets, so consecutive iterations never pass the same
        // layout, while layouts repeat every 50 iterations.
        const auto layout = dome(32, 0.001f * float(++change % 50));
        for (auto& p : panners)
            p->SetLoudspeakerPositions(layout);
    }
    state.counters["ms"] =
        benchmark::Counter(double(state.iterations()) * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

// No unit is set here, so the default time unit applies.
BENCHMARK(BM_PannerProcess)->Apply(pannerArgs);
BENCHMARK(BM_ReverbPanning)->Args({8, 8, 512})->Args({8, 32, 512})->Args({32, 8, 512})->Args({32, 32, 512});
BENCHMARK(BM_SetSourcePosition)->Apply(positionArgs);
BENCHMARK(BM_Triangulation)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TripletSearch)->Arg(0)->Arg(1);
BENCHMARK(BM_LayoutChangeFor500Panners)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return velombench::RunBenchmarksAfterPeakLine(argc, argv);
}
