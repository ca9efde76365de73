// The distance-based, recursive, surround, SPCAP, k-nearest, AB and subwoofer panners: audio cost
// at 48 kHz with 64-frame blocks as a fraction of the block's real-time budget (and, for the
// dense DBAP rows, as a ratio to the machine's peak multiply-add rate next to VBAP), and the
// message-thread cost of a position and of a layout change.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/VelomDspEqualizer.h"
#include "pan/AurnAmplitudePanning.h"
#include "pan/AurnDbapPanning.h"
#include "pan/AurnKnnPanning.h"
#include "pan/AurnPan.h"
#include "pan/AurnVDbapPanning.h"
#include "support/PeakRate.h"
#include "support/Signals.h"
#include "utils/AurnSpeakers.h"

namespace
{

constexpr double Pi = 3.14159265358979323846;
// 48 kHz with 64-frame blocks sets the budget that every fraction_of_block_budget counter divides
// by.
constexpr float Rate = 48000.0f;
constexpr unsigned long Block = 64;
constexpr double BlockBudget = Block / double(Rate); // 1.333 ms

using velombench::Signals;

// Same convention as a 1 m direction, scaled by r. For example, (0, 0, 2) gives (0, 2, 0).
velomdsp::CartesianVector direction(double azimuthDegrees, double elevationDegrees, double r = 1.0)
{
    const double a = azimuthDegrees * Pi / 180, e = elevationDegrees * Pi / 180;
    return velomdsp::CartesianVector(float(r * std::sin(a) * std::cos(e)), float(r * std::cos(a) * std::cos(e)),
                                     float(r * std::sin(e)));
}

/// A dome of n loudspeakers: golden-angle spiral over the upper hemisphere, 2 m away.
velomdsp::CartesianArray dome(unsigned n, float jitter = 0.0f)
{
    const double golden = Pi * (3 - std::sqrt(5.0));
    velomdsp::CartesianArray points(n);
    for (unsigned i = 0; i < n; ++i)
    {
        const double z = 1 - (i + 0.5) / n;
        const double r = std::sqrt(1 - z * z);
        points[i] = velomdsp::CartesianVector(float(2 * r * std::cos(i * golden)), float(2 * r * std::sin(i * golden)),
                                              float(2 * z) + jitter);
    }
    return points;
}

// Takes the library's default positions for n outputs and shifts each x by jitter. Layout-change
// rows use this to make successive layouts differ.
velomdsp::CartesianArray ring(unsigned n, float jitter = 0.0f)
{
    velomdsp::CartesianArray layout;
    Aurn::Speakers::GetDefaultPositions(layout, n);
    for (auto& p : layout)
        p.x += jitter;
    return layout;
}

// Mean time per block over the 64-frame budget; for example, 0.2 ms per block gives 0.15.
void budget(benchmark::State& state, double seconds, double blocks, double sourceSamples)
{
    state.counters["ns_per_source_sample"] = seconds * 1e9 / sourceSamples;
    state.counters["fraction_of_block_budget"] = seconds / blocks / BlockBudget;
}

// Audio --------------------------------------------------------------------------------------------

// args: sources, moving (a new position every block)
void BM_ABProcess(benchmark::State& state)
{
    const unsigned sources = unsigned(state.range(0));
    const bool moving = state.range(1) != 0;
    // Creates an "ab" panner with two outputs, with "direct" as its second type string, through
    // the Pan factory.
    std::unique_ptr<Aurn::Pan> p(Aurn::Pan::Create(sources, 2, "ab", "direct"));
    p->Configure(Rate, Block, true);
    for (unsigned i = 0; i < sources; ++i)
        p->SetSourcePosition(i, direction(10.0 + 40 * i, 0.0, 2.0), true, true);
    Signals s(sources, 2, Block);
    double seconds = 0, blocks = 0;
    int block = 0;
    for (auto _ : state)
    {
        if (moving)
        {
            state.PauseTiming();
            for (unsigned i = 0; i < sources; ++i)
                p->SetSourcePosition(i, direction(block * 7.0 + 40 * i, 0.0, 2.0), false, false);
            ++block;
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        p->Process(s.op.data(), s.ip.data(), Block);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::ClobberMemory();
        ++blocks;
    }
    budget(state, seconds, blocks, blocks * sources * Block);
    // Divides the block fraction by the source count. For example, 0.15 over 8 sources gives
    // 0.01875.
    state.counters["fraction_per_source"] = seconds / blocks / BlockBudget / sources;
}

// args: subwoofers (8 sources); the equaliser alone is timed in the same loop.
void BM_SubwoofersProcess(benchmark::State& state)
{
    const unsigned sources = 8, subs = unsigned(state.range(0));
    std::unique_ptr<Aurn::Pan> p(Aurn::Pan::Create(sources, subs, "subwoofers", "direct"));
    p->Configure(Rate, Block, true);
    // A layout is set only for two or more subwoofers; a single subwoofer keeps its default.
    if (subs >= 2)
    {
        velomdsp::CartesianArray layout;
        Aurn::Speakers::GetRegularlySpaced(layout, subs);
        p->SetLoudspeakerPositions(layout);
    }
    for (unsigned i = 0; i < sources; ++i)
        p->SetSourcePosition(i, direction(45.0 * i, 0.0, 2.0), true, true);
    // Sets up one low-pass band per source at 125 Hz with Q 0.7. Configure follows the filter
    // settings, and e gives the equaliser its own buffers with as many outputs as inputs.
    velomdsp::MultiEqualizer eq(sources, 1);
    for (unsigned i = 0; i < sources; ++i)
    {
        eq.SetFilterType(i, 0, velomdsp::BiquadCookbook::LowPass, true);
        eq.SetQ(i, 0, 0.7f, true);
        eq.SetFreq(i, 0, 125.0f, true);
    }
    eq.Configure(Rate, Block, true);
    Signals s(sources, subs, Block), e(sources, sources, Block);
    double seconds = 0, eqSeconds = 0, blocks = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        p->Process(s.op.data(), s.ip.data(), Block);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        eq.Process(e.op.data(), e.ip.data(), Block);
        eqSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::ClobberMemory();
        ++blocks;
    }
    budget(state, seconds, blocks, blocks * sources * Block);
    // The equaliser time over the panner time; above 1 means filtering costs more than panning.
    state.counters["equaliser_share"] = eqSeconds / seconds;
}

// args: kind (0 dbap, 1 vbap), outputs; a new position every block. DBAP rows have no zero gain.
void BM_DenseRows(benchmark::State& state)
{
    const bool dbap = state.range(0) == 0;
    const unsigned outputs = unsigned(state.range(1));
    std::unique_ptr<Aurn::Pan> p(Aurn::Pan::Create(1, outputs, dbap ? "dbap" : "vbap", "direct"));
    p->Configure(Rate, Block, true);
    // DBAP gets the horizontal ring and VBAP the 2 m dome, each matched to its law.
    p->SetLoudspeakerPositions(dbap ? ring(outputs) : dome(outputs));
    Signals s(1, outputs, Block);
    double seconds = 0, madds = 0, blocks = 0;
    int block = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Moves the source every block at radius 0.7, inside both layouts, with timing paused so
        // only Process counts.
        p->SetSourcePosition(0, direction(block * 7.0, dbap ? 0.0 : 20.0, 0.7), false, false);
        ++block;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        p->Process(s.op.data(), s.ip.data(), Block);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::ClobberMemory();
        // Counts every output per frame for both kinds, so VBAP's ratio is measured against the
        // same dense count as DBAP's.
        madds += double(outputs) * Block;
        ++blocks;
    }
    state.SetLabel(dbap ? "dbap" : "vbap");
    state.counters["madd_per_s"] = madds / seconds;
    state.counters["ratio_to_peak"] = madds / seconds / velombench::PeakMultiplyAddRate();
    budget(state, seconds, blocks, blocks * Block);
}

// Message thread -----------------------------------------------------------------------------------

enum Law
{
    // These values index LawNames and are passed as benchmark arguments, so both lists must keep
    // the same order.
    DbapInside,
    DbapOutside,
    Dbap3D,
    VDbapCrossfade,
    Panr,
    Surround,
    Spcap,
    Knn
};

const char* const LawNames[] = {"dbap inside", "dbap outside", "dbap3d", "vdbap crossfade",
                                "panr",        "surround",     "spcap",  "knn"};

std::unique_ptr<Aurn::Pan> makeLaw(Law law, unsigned outputs)
{
    // DbapInside and DbapOutside build the same "dbap" panner and differ only by the source radius
    // chosen later.
    const char* type = "dbap";
    switch (law)
    {
    case DbapInside:
    case DbapOutside: type = "dbap"; break;
    case Dbap3D: type = "dbap3d"; break;
    case VDbapCrossfade: type = "vdbap"; break;
    case Panr: type = "panr"; break;
    case Surround: type = "surround"; break;
    case Spcap: type = "spcap"; break;
    case Knn: type = "knn"; break;
    }
    std::unique_ptr<Aurn::Pan> p(Aurn::Pan::Create(1, outputs, type, "direct"));
    // The 3-D DBAP and VDBAP laws get the dome; every other law gets the ring.
    p->SetLoudspeakerPositions(law == Dbap3D || law == VDbapCrossfade ? dome(outputs) : ring(outputs));
    return p;
}

// args: law, outputs, spread (0 none, 1 the largest)
void BM_SetSourcePosition(benchmark::State& state)
{
    const Law law = Law(state.range(0));
    const unsigned outputs = unsigned(state.range(1));
    const bool spread = state.range(2) != 0;
    auto p = makeLaw(law, outputs);
    if (spread)
    {
        // Spread 100 is the largest value this benchmark tests.
        p->SetOmniSpreadFactor(0, 100.0f);
    }
    // Inside the ring, outside it, or in the crossfade zone of the dome (0.7 R to 1.3 R, R = 2 m).
    double r = 0.5;
    if (law == DbapOutside)
        r = 3.0;
    else if (law == VDbapCrossfade)
        r = 2.0;
    int k = 0;
    for (auto _ : state)
    {
        // Elevation 15° is used only for the dome laws; ring laws stay on the horizontal plane.
        p->SetSourcePosition(0, direction(k * 3.7, law == Dbap3D || law == VDbapCrossfade ? 15.0 : 0.0, r), false,
                             false);
        ++k;
    }
    state.SetLabel(LawNames[law]);
    state.counters["us_per_call"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void positionArgs(benchmark::internal::Benchmark* b)
{
    // 6 laws × 3 output counts × spread off or on gives 36 rows. Panr then adds 6 rows with 4, 8
    // and 12 outputs, and Surround adds 2 rows with 4, for 44 in all.
    for (int law : {DbapInside, DbapOutside, Dbap3D, VDbapCrossfade, Spcap, Knn})
        for (int outputs : {8, 32, 128})
            for (int spread : {0, 1})
                b->Args({law, outputs, spread});
    for (int outputs : {4, 8, 12})
        for (int spread : {0, 1})
            b->Args({Panr, outputs, spread});
    for (int spread : {0, 1})
        b->Args({Surround, 4, spread});
}

// args: law (0 dbap: hull, 1 knn: tree); 128 points, a slightly different layout each time.
void BM_LayoutChange(benchmark::State& state)
{
    const bool dbap = state.range(0) == 0;
    std::unique_ptr<Aurn::Pan> p(Aurn::Pan::Create(1, 128, dbap ? "dbap" : "knn", "direct"));
    int k = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // The layout is built while timing is paused, so only SetLoudspeakerPositions is measured.
        // Jitter makes each layout differ from the previous one.
        const velomdsp::CartesianArray layout = ring(128, 0.001f * float(++k % 50));
        state.ResumeTiming();
        p->SetLoudspeakerPositions(layout);
    }
    state.SetLabel(dbap ? "dbap hull" : "knn tree");
    // The same rate-and-invert counter as above, giving microseconds per layout change.
    state.counters["us_per_call"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

// 3 source counts × moving or not gives 6 rows.
BENCHMARK(BM_ABProcess)->ArgsProduct({{1, 8, 32}, {0, 1}});
BENCHMARK(BM_SubwoofersProcess)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(BM_DenseRows)->Args({0, 128})->Args({1, 128});
BENCHMARK(BM_SetSourcePosition)->Apply(positionArgs);
BENCHMARK(BM_LayoutChange)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
