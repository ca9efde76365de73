// Binaural panners at 48 kHz: the direct panner per source with the built-in biquad set and with
// FIR sets made in memory from the built-in impulse responses, static and moving; the early,
// diffuse and message-thread costs. Every audio figure is given against a reference measured in
// the same run: per source, two plain direct-form 256-tap convolutions in a simple loop, built
// with the same flags. Targets are printed beside the figures; nothing fails.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "dsp/VelomDspBiquadCascade.h"
#include "hrtf/AurnHrtf.h"
#include "pan/AurnBinauralPanningDirect.h"
#include "pan/AurnBinauralPanningIACC.h"
#include "pan/AurnBinauralPanningITD.h"
#include "support/PeakRate.h"
#include "support/Signals.h"

namespace
{

constexpr double Pi = 3.14159265358979323846;
constexpr float Rate = 48000.0f;

using velombench::Signals;

/// The built-in set's filters as FIRs of a given length (each ear's cascade impulse response).
class FirSet : public Aurn::HrtfData
{
public:
    explicit FirSet(unsigned taps)
    {
        const auto& builtIn = Aurn::BinauralPanning::GetBuiltInHrtf();
        const unsigned c = builtIn->GetHrtfHeaderInfos().numCoefficients;
        std::vector<float> impulse(taps, 0.0f), response(taps);
        impulse[0] = 1.0f;
        for (const Aurn::HrtfPoint& source : builtIn->GetPoints())
        {
            Aurn::HrtfPoint p = source;
            p.numCoefficients = taps;
            velomdsp::Vector<float> coefficients;
            for (int ear = 0; ear < 2; ++ear)
            {
                velomdsp::BiquadCascade cascade((c - 1) / 4);
                cascade.SetCoefficients(source.coefficients.data() + ear * c);
                cascade.Process(response.data(), impulse.data(), taps);
                for (float v : response)
                    coefficients.PushBack(v);
            }
            p.coefficients = coefficients;
            points.push_back(p);
        }
        header = builtIn->GetHrtfHeaderInfos();
        header.filterType = Aurn::Hrtfs::FIR;
        header.numCoefficients = taps;
        buildKdTree();
    }
    void LoadFromFile(const velomdsp::File&) override {}
};

const std::shared_ptr<const Aurn::HrtfData>& firSet(unsigned taps)
{
    static std::map<unsigned, std::shared_ptr<const Aurn::HrtfData>> sets;
    auto& set = sets[taps];
    if (set == nullptr)
        set = std::make_shared<FirSet>(taps);
    return set;
}

/// Seconds per source and block of the reference: two direct-form 256-tap convolutions over a
/// circular history, in a simple loop. Measured once per block size.
double referenceSecondsPerSourceBlock(unsigned long n)
{
    static std::map<unsigned long, double> cache;
    auto found = cache.find(n);
    if (found != cache.end())
        return found->second;
    constexpr unsigned taps = 256;
    std::vector<float> h(taps), in(n), out(n);
    for (unsigned k = 0; k < taps; ++k)
        h[k] = std::sin(0.37f * k) / (1.0f + k);
    for (unsigned long i = 0; i < n; ++i)
        in[i] = std::sin(0.11f * i);
    std::vector<float> history[2] = {std::vector<float>(taps, 0.0f), std::vector<float>(taps, 0.0f)};
    unsigned position[2] = {0, 0};
    double best = 1e30;
    for (int round = 0; round < 7; ++round)
    {
        const int blocks = int(4000000 / (n * taps)) + 1;
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b)
            for (int ear = 0; ear < 2; ++ear)
            {
                float* hist = history[ear].data();
                for (unsigned long i = 0; i < n; ++i)
                {
                    hist[position[ear]] = in[i];
                    float acc = 0.0f;
                    unsigned q = position[ear];
                    for (unsigned k = 0; k < taps; ++k)
                    {
                        acc += h[k] * hist[q];
                        q = q == 0 ? taps - 1 : q - 1;
                    }
                    out[i] = acc;
                    position[ear] = position[ear] + 1 == taps ? 0 : position[ear] + 1;
                }
                benchmark::DoNotOptimize(out.data());
            }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds / blocks);
    }
    cache[n] = best;
    return best;
}

/// Per-source figures of a run: ns per source-sample, ratio to the reference, share of a core and
/// sources per core (the block's real-time budget over the per-source block time).
void report(benchmark::State& state, double seconds, unsigned sources, unsigned long n, double targetPercent)
{
    const double perSourceBlock = seconds / sources;
    const double budget = double(n) / Rate;
    state.counters["ns_per_source_sample"] = perSourceBlock * 1e9 / n;
    state.counters["ratio_to_reference"] = perSourceBlock / referenceSecondsPerSourceBlock(n);
    state.counters["percent_core_per_source"] = 100.0 * perSourceBlock / budget;
    state.counters["sources_per_core"] = budget / perSourceBlock;
    if (targetPercent > 0.0)
        state.counters["target_percent"] = targetPercent;
}

velomdsp::CartesianVector direction(double azimuthDegrees, double elevationDegrees, double r = 1.0)
{
    const double a = azimuthDegrees * Pi / 180, e = elevationDegrees * Pi / 180;
    return velomdsp::CartesianVector(float(r * std::sin(a) * std::cos(e)), float(r * std::cos(a) * std::cos(e)),
                                     float(r * std::sin(e)));
}

/// Times blocks of a panner, moving its sources before each block when asked.
template <typename Move>
double timeBlocks(benchmark::State& state, Aurn::Pan& pan, Signals& s, unsigned long n, Move&& move)
{
    double seconds = 0.0;
    unsigned long blocks = 0;
    for (auto _ : state)
    {
        move(blocks);
        const auto start = std::chrono::steady_clock::now();
        pan.Process(s.op.data(), s.ip.data(), n);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(s.op[0]);
        ++blocks;
    }
    return blocks == 0 ? 0.0 : seconds / blocks;
}

// args: set (0 built-in biquads, 1 FIR 256 time domain, 2 FIR 256 FFT method, 3 FIR 512), sources,
// block size, moving
void BM_Direct(benchmark::State& state)
{
    const int set = int(state.range(0));
    const unsigned sources = unsigned(state.range(1));
    const unsigned long n = state.range(2);
    const bool moving = state.range(3) != 0;
    Aurn::BinauralPanningDirect pan(sources, 2);
    pan.Configure(Rate, unsigned(n), true);
    if (set == 1 || set == 2)
        pan.InstallHrtf(firSet(256));
    else if (set == 3)
        pan.InstallHrtf(firSet(512));
    if (set == 2)
        pan.SetFIRFiltersImplementationMethod(velomdsp::Filter::FFTConvolution);
    for (unsigned i = 0; i < sources; ++i)
        pan.SetSourcePosition(i, direction(360.0 * i / sources, 10.0), true, false);
    Signals s(sources, 2, n);
    // Moving: 3 degrees per block, which changes the nearest point about every block.
    const double seconds = timeBlocks(state, pan, s, n, [&](unsigned long b) {
        if (moving)
            for (unsigned i = 0; i < sources; ++i)
                pan.SetSourcePosition(i, direction(360.0 * i / sources + 3.0 * b, 10.0), false, false);
    });
    double target = 0.0;
    if (set == 0 && n == 64)
        target = 0.15;
    else if (set == 3)
        target = n == 64 ? 0.9 : 0.35;
    report(state, seconds, sources, n, target);
}

void directArgs(benchmark::internal::Benchmark* b)
{
    for (int set : {0, 1, 2})
        for (int sources : {1, 8, 32, 128})
            for (int moving : {0, 1})
                b->Args({set, sources, 64, moving});
    for (unsigned long n : {64ul, 512ul})
        for (int moving : {0, 1})
            b->Args({3, 32, long(n), moving});
}

// args: sources, block size
void BM_Early(benchmark::State& state)
{
    const unsigned sources = unsigned(state.range(0));
    const unsigned long n = state.range(1);
    Aurn::BinauralPanningITD pan(sources, 2);
    pan.Configure(Rate, unsigned(n), true);
    Signals s(sources, 2, n);
    const double seconds = timeBlocks(state, pan, s, n, [&](unsigned long b) {
        for (unsigned i = 0; i < sources; ++i)
            pan.SetSourcePosition(i, direction(360.0 * i / sources + 3.0 * b, 0.0), false, false);
    });
    report(state, seconds, sources, n, 0.0);
}

// args: inputs, block size (one room's reverberation channels)
void BM_Diffuse(benchmark::State& state)
{
    const unsigned inputs = unsigned(state.range(0));
    const unsigned long n = state.range(1);
    Aurn::BinauralPanningIACC pan(inputs, 2);
    pan.Configure(Rate, unsigned(n), true);
    Signals s(inputs, 2, n);
    const double seconds = timeBlocks(state, pan, s, n, [](unsigned long) {});
    // One panner per room: the figures are per room.
    report(state, seconds, 1, n, 0.0);
}

// Message thread: microseconds per SetSourcePosition (set: 0 biquads, 1 FIR 256).
void BM_SetSourcePosition(benchmark::State& state)
{
    Aurn::BinauralPanningDirect pan(1, 2);
    pan.Configure(Rate, 64, true);
    if (state.range(0) == 1)
        pan.InstallHrtf(firSet(256));
    unsigned long k = 0;
    for (auto _ : state)
        pan.SetSourcePosition(0, direction(double(k++ % 360), 5.0), false, false);
}

// Message thread: installing a set of the other kind in 250 direct panners (new storage for
// every ear path), then back.
void BM_InstallIn250Panners(benchmark::State& state)
{
    std::vector<std::unique_ptr<Aurn::BinauralPanningDirect>> panners;
    for (int i = 0; i < 250; ++i)
    {
        panners.push_back(std::make_unique<Aurn::BinauralPanningDirect>(1, 2));
        panners.back()->Configure(Rate, 64, true);
        panners.back()->SetSourcePosition(0, direction(i * 7.0, 0.0), true, false);
    }
    const auto& fir = firSet(256);
    bool toFir = true;
    for (auto _ : state)
    {
        for (auto& p : panners)
            p->InstallHrtf(toFir ? fir : Aurn::BinauralPanning::GetBuiltInHrtf());
        toFir = !toFir;
    }
}

BENCHMARK(BM_Direct)->Apply(directArgs)->UseRealTime();
BENCHMARK(BM_Early)->Args({1, 64})->Args({32, 64})->Args({32, 512});
BENCHMARK(BM_Diffuse)->Args({8, 64})->Args({16, 64})->Args({8, 512});
BENCHMARK(BM_SetSourcePosition)->Arg(0)->Arg(1);
BENCHMARK(BM_InstallIn250Panners)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::printf("reference: two direct-form 256-tap convolutions per source, %.1f ns per source-sample at 64 "
                "frames\n",
                referenceSecondsPerSourceBlock(64) * 1e9 / 64);
    std::printf("targets (percent of one core per moving source at 48 kHz): built-in biquads 0.15 at 64 frames; "
                "512-tap FIR 0.9 at 64 frames, 0.35 at 512\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
