// The binaural panners beyond the engine's: the spherical head and snowman models, the continuous
// panner and the spherical-harmonic panner, at 48 kHz with blocks of 64 and 512 frames, static and
// with a new position before every block. Every audio figure is a ratio to the direct binaural
// panner with the built-in set, per source, measured in the same run on the same blocks; the
// spherical-harmonic panner's FIR multiply-adds per second are also given against the machine's
// peak multiply-add rate. On the message thread: time per position update of each panner and
// per OSC message parsed and applied, each against the direct panner's position update. Nothing
// fails.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pan/AurnBinauralPanningContinuous.h"
#include "pan/AurnBinauralPanningDirect.h"
#include "pan/AurnBinauralPanningSnowmanModel.h"
#include "pan/AurnBinauralPanningSphericalHarmonics.h"
#include "pan/AurnBinauralPanningSphericalHeadModel.h"
#include "support/PeakRate.h"
#include "support/Signals.h"

namespace
{

constexpr double Pi = 3.14159265358979323846;
constexpr float Rate = 48000.0f;
constexpr unsigned Sources = 8;

using velombench::Signals;

enum Kind : int
{
    Direct = 0,
    SphericalHead = 1,
    Snowman = 2,
    Continuous = 3,
    Harmonics128 = 4, // order 3, 128 bins
    Harmonics512 = 5, // order 3, 512 bins
    Harmonics512Order8 = 6
};

const char* const KindNames[] = {"direct", "sphericalhead", "snowman", "continuous", "sh order 3, 128 taps",
                                 "sh order 3, 512 taps", "sh order 8, 512 taps"};

velomdsp::CartesianVector direction(double azimuthDegrees, double elevationDegrees, double r = 1.5)
{
    const double a = azimuthDegrees * Pi / 180, e = elevationDegrees * Pi / 180;
    return velomdsp::CartesianVector(float(r * std::sin(a) * std::cos(e)), float(r * std::cos(a) * std::cos(e)),
                                     float(r * std::sin(e)));
}

/// A ".shb" set of random coefficients (the cost does not depend on them), written once per
/// order and length into a folder of this process.
std::string harmonicSet(unsigned order, unsigned bins)
{
    static std::map<std::pair<unsigned, unsigned>, std::string> made;
    auto& path = made[{order, bins}];
    if (!path.empty())
        return path;
    const std::string folder = (std::filesystem::temp_directory_path() /
                                ("aurn-bench-" + std::to_string(getpid())))
                                   .string();
    std::filesystem::create_directories(folder);
    path = folder + "/sh" + std::to_string(order) + "_" + std::to_string(bins) + ".shb";
    std::vector<unsigned char> bytes = {'S', 'H', 'B', '1'};
    auto put = [&bytes](std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * k)));
    };
    for (std::uint32_t v : {0u, 5u, 1u, order, bins, 2u, 48000u, 0u, 0u, 0u})
        put(v);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.1f, 0.1f);
    const unsigned long values = 2ul * (order + 1) * (order + 1) * bins * 2;
    for (unsigned long k = 0; k < values; ++k)
    {
        const float v = u(rng);
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put(bits);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
}

void removeSets()
{
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("aurn-bench-" + std::to_string(getpid())));
}

std::unique_ptr<Aurn::Pan> makePanner(Kind kind, unsigned sources, unsigned long n)
{
    std::unique_ptr<Aurn::Pan> pan;
    switch (kind)
    {
    case Direct: pan = std::make_unique<Aurn::BinauralPanningDirect>(sources, 2); break;
    case SphericalHead: pan = std::make_unique<Aurn::BinauralPanningSphericalHeadModel>(sources, 2); break;
    case Snowman: pan = std::make_unique<Aurn::BinauralPanningSnowmanModel>(sources, 2); break;
    case Continuous: pan = std::make_unique<Aurn::BinauralPanningContinuous>(sources, 2); break;
    default: pan = std::make_unique<Aurn::BinauralPanningSphericalHarmonics>(sources, 2); break;
    }
    pan->Configure(Rate, static_cast<unsigned>(n), true);
    if (kind >= Harmonics128)
    {
        const unsigned order = kind == Harmonics512Order8 ? 8 : 3;
        const unsigned bins = kind == Harmonics128 ? 128 : 512;
        pan->LoadHrtfFromFile(velomdsp::File(harmonicSet(order, bins).c_str()));
    }
    for (unsigned i = 0; i < sources; ++i)
        pan->SetSourcePosition(i, direction(37.0 * i, 10.0 * std::sin(i)), true, true);
    return pan;
}

/// Seconds per block of a panner, its sources moved before every block when asked (the move is
/// not timed); the best of several rounds after a warm-up.
double secondsPerBlock(Aurn::Pan& pan, Signals& s, unsigned long n, bool moving, int blocks)
{
    const unsigned sources = pan.GetNumInputs();
    unsigned long step = 0;
    auto move = [&] {
        if (!moving)
            return;
        ++step;
        for (unsigned i = 0; i < sources; ++i)
            pan.SetSourcePosition(i, direction(37.0 * i + 0.7 * step, 10.0 * std::sin(0.01 * step + i)), false, false);
    };
    for (int b = 0; b < 50; ++b)
    {
        move();
        pan.Process(s.op.data(), s.ip.data(), n);
    }
    double best = 1e30;
    for (int round = 0; round < 5; ++round)
    {
        double seconds = 0.0;
        for (int b = 0; b < blocks; ++b)
        {
            move();
            const auto start = std::chrono::steady_clock::now();
            pan.Process(s.op.data(), s.ip.data(), n);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            benchmark::DoNotOptimize(s.op[0]);
        }
        best = std::min(best, seconds / blocks);
    }
    return best;
}

/// The reference: seconds per source and block of the direct panner with the built-in set,
/// static, measured once per block size.
double directSecondsPerSourceBlock(unsigned long n)
{
    static std::map<unsigned long, double> cache;
    auto found = cache.find(n);
    if (found != cache.end())
        return found->second;
    auto pan = makePanner(Direct, Sources, n);
    Signals s(Sources, 2, n);
    const double perSource = secondsPerBlock(*pan, s, n, false, int(400000 / n) + 20) / Sources;
    cache[n] = perSource;
    return perSource;
}

// args: kind, block size, moving
void BM_Panner(benchmark::State& state)
{
    const auto kind = static_cast<Kind>(state.range(0));
    const unsigned long n = static_cast<unsigned long>(state.range(1));
    const bool moving = state.range(2) != 0;
    state.SetLabel(std::string(KindNames[kind]) + (moving ? ", moving" : ", static"));
    auto pan = makePanner(kind, Sources, n);
    Signals s(Sources, 2, n);
    double seconds = 0.0;
    for (auto _ : state)
        seconds = secondsPerBlock(*pan, s, n, moving, int(100000 / n) + 10);
    const double perSource = seconds / Sources;
    state.counters["ratio_to_direct"] = perSource / directSecondsPerSourceBlock(n);
    state.counters["percent_core_per_source"] = 100.0 * perSource / (double(n) / Rate);
    if (kind >= Harmonics128)
    {
        // Steady FIRs: one pass of the set's length per ear and sample.
        const double taps = kind == Harmonics128 ? 128.0 : 512.0;
        const double macPerSecond = 2.0 * taps * double(n) / perSource;
        state.counters["fir_mac_per_second"] = macPerSecond;
        state.counters["ratio_to_peak_mac"] = macPerSecond / velombench::PeakMultiplyAddRate();
    }
}

void pannerArgs(benchmark::internal::Benchmark* b)
{
    for (int kind : {SphericalHead, Snowman, Continuous, Harmonics128, Harmonics512})
        for (int n : {64, 512})
            for (int moving : {0, 1})
                b->Args({kind, n, moving});
}

/// Seconds per SetSourcePosition of one source of a panner, best of several rounds.
double secondsPerUpdate(Kind kind)
{
    auto pan = makePanner(kind, 1, 64);
    double best = 1e30;
    unsigned long k = 0;
    for (int round = 0; round < 5; ++round)
    {
        const int updates = 400;
        const auto start = std::chrono::steady_clock::now();
        for (int u = 0; u < updates; ++u, ++k)
            pan->SetSourcePosition(0, direction(double(k % 360) + 0.5, 5.0 * std::sin(0.1 * k)), false, false);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds / updates);
    }
    return best;
}

double directSecondsPerUpdate()
{
    static const double seconds = secondsPerUpdate(Direct);
    return seconds;
}

// Message thread: one position update (filters recomputed) per iteration. args: kind
void BM_PositionUpdate(benchmark::State& state)
{
    const auto kind = static_cast<Kind>(state.range(0));
    state.SetLabel(KindNames[kind]);
    auto pan = makePanner(kind, 1, 64);
    unsigned long k = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        pan->SetSourcePosition(0, direction(double(k % 360) + 0.5, 5.0 * std::sin(0.1 * k)), false, false);
        ++k;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (k > 0)
    {
        state.counters["us_per_update"] = 1e6 * seconds / double(k);
        state.counters["ratio_to_direct_update"] = seconds / double(k) / directSecondsPerUpdate();
    }
}

/// An OSC message "/source/1/xyz" with three floats, encoded here (OSC 1.0: padded address and
/// type tags, big-endian arguments).
std::vector<char> sourceMessage(float x, float y, float z)
{
    std::vector<char> packet;
    auto text = [&packet](const char* s) {
        const std::size_t length = std::strlen(s);
        packet.insert(packet.end(), s, s + length);
        packet.insert(packet.end(), 4 - length % 4, '\0');
    };
    text("/source/1/xyz");
    text(",fff");
    for (float v : {x, y, z})
    {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int k = 3; k >= 0; --k)
            packet.push_back(static_cast<char>((bits >> (8 * k)) & 0xff));
    }
    return packet;
}

// Message thread: an OSC message moving a source, parsed and applied. args: kind
void BM_OSCMessage(benchmark::State& state)
{
    const auto kind = static_cast<Kind>(state.range(0));
    state.SetLabel(KindNames[kind]);
    auto pan = makePanner(kind, 1, 64);
    std::vector<std::vector<char>> packets;
    for (int k = 0; k < 360; ++k)
    {
        const velomdsp::CartesianVector p = direction(k + 0.5, 5.0 * std::sin(0.1 * k));
        packets.push_back(sourceMessage(p.x, p.y, p.z));
    }
    unsigned long k = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        const std::vector<char>& packet = packets[k++ % packets.size()];
        pan->ProcessOSCMessageOrBundle(packet.data(), static_cast<int>(packet.size()));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (k > 0)
    {
        state.counters["us_per_message"] = 1e6 * seconds / double(k);
        state.counters["ratio_to_direct_update"] = seconds / double(k) / directSecondsPerUpdate();
    }
}

BENCHMARK(BM_Panner)->Apply(pannerArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PositionUpdate)
    ->Arg(Direct)
    ->Arg(SphericalHead)
    ->Arg(Snowman)
    ->Arg(Continuous)
    ->Arg(Harmonics512)
    ->Arg(Harmonics512Order8)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OSCMessage)->Arg(Direct)->Arg(SphericalHead)->Arg(Harmonics512)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    std::printf("reference: the direct binaural panner with the built-in set, %u static sources, per source: "
                "%.1f ns per source-sample at 64 frames, %.1f at 512\n",
                Sources, directSecondsPerSourceBlock(64) * 1e9 / 64, directSecondsPerSourceBlock(512) * 1e9 / 512);
    velombench::PrintPeakMultiplyAddRate();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeSets();
    return 0;
}
