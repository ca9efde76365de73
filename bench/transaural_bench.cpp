// Transaural decoding at 48 kHz, blocks of 64 and 512: every crosstalk canceller with sets of
// six-section biquads (25 coefficients) and of 256- and 512-tap FIRs, steady and while an update
// fades (two networks running); the FIR cancellers' multiply-adds per second against the
// machine's peak rate; trans-to-binaural per input against one direct binaural panner; and the
// control side's time to load the built-in set and a 256-tap set, and the time Process waits at an
// update (the largest block across an update against the steady block). The sets are written as SDIF
// "b2t" files into a temporary folder. Every figure is a ratio or a time beside its reference
// measured in the same run; times are the thread's CPU time; nothing fails.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decoder/AurnDecoder.h"
#include "decoder/AurnTransauralDecoder.h"
#include "files/VelomDspFile.h"
#include "geometry/VelomDspCartesianArray.h"
#include "pan/AurnBinauralPanningDirect.h"
#include "pan/AurnPan.h"
#include "support/PeakRate.h"

namespace
{

using Aurn::Decoder;
constexpr float Rate = 48000.0f;

/// The calling thread's CPU time in seconds: the figures hold on a machine shared with other jobs.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
constexpr double Pi = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------------
// Sets written as SDIF files (big-endian, 8-byte padding): the "HrtfInfos" table, the types and
// one "HRTF" frame per point.

void put32(std::string& s, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void putFloat(std::string& s, float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(s, bits);
}

void pad(std::string& s, size_t n)
{
    s.append((8 - n % 8) % 8, '\0');
}

std::string matrix(const char* sig, std::uint32_t rows, std::uint32_t cols, const std::vector<float>& values)
{
    std::string m(sig, 4);
    put32(m, 4);
    put32(m, rows);
    put32(m, cols);
    for (float v : values)
        putFloat(m, v);
    pad(m, values.size() * 4);
    return m;
}

std::string frame(const char* sig, std::uint32_t stream, const std::vector<std::string>& matrices)
{
    std::string body;
    for (const std::string& m : matrices)
        body += m;
    std::string f(sig, 4);
    put32(f, static_cast<std::uint32_t>(16 + body.size()));
    f.append(8, '\0'); // time 0.0
    put32(f, stream);
    put32(f, static_cast<std::uint32_t>(matrices.size()));
    return f + body;
}

std::string textChunk(const char* sig, const std::string& text)
{
    std::string data = text + std::string(1, '\0');
    std::string m(sig, 4);
    put32(m, 0x0301);
    put32(m, static_cast<std::uint32_t>(data.size()));
    put32(m, 1);
    m += data;
    pad(m, data.size());
    return frame(sig, 0, {m});
}

const char* architectureName(int subtype)
{
    switch (subtype)
    {
    case 1: return "BinauralToTransauralShufflerSymmetric";
    case 2: return "BinauralToTransauralShufflerAsymmetric";
    case 3: return "BinauralToTransauralRecursiveAsymmetric";
    case 4: return "BinauralToTransauralRecursiveSymmetric";
    case 5: return "BinauralToTransauralFeedForwardAsymmetric";
    case 6: return "BinauralToTransauralFeedForwardSymmetric";
    case 7: return "BinauralToTransauralLeastSquares";
    default: return "Binaural";
    }
}

unsigned filtersPerPoint(int subtype)
{
    static const unsigned counts[] = {2, 2, 5, 4, 2, 5, 3, 4, 2};
    return counts[subtype];
}

bool symmetricSet(int subtype)
{
    return subtype == 1 || subtype == 4 || subtype == 6 || subtype == 8;
}

/// Filters that keep every loop gain below 1: FIR taps whose absolute sum is 0.5; cascades of
/// sections whose zeros sit beside their poles (radius 0.5 and 0.55), overall gain 0.3.
std::vector<float> filter(unsigned length, bool fir, std::mt19937& random)
{
    std::vector<float> f(length);
    if (fir)
    {
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        double sum = 0.0;
        for (unsigned k = 0; k < length; ++k)
        {
            f[k] = u(random) * std::pow(0.995f, static_cast<float>(k));
            sum += std::abs(f[k]);
        }
        for (float& v : f)
            v = static_cast<float>(v * 0.5 / sum);
        return f;
    }
    f[0] = 0.3f;
    for (unsigned s = 0; 1 + 4 * s + 3 < length; ++s)
    {
        const double angle = Pi * (s + 1) / 8.0;
        f[1 + 4 * s] = static_cast<float>(-2.0 * 0.5 * std::cos(angle));
        f[2 + 4 * s] = 0.25f;
        f[3 + 4 * s] = static_cast<float>(-2.0 * 0.55 * std::cos(angle));
        f[4 + 4 * s] = 0.3025f;
    }
    return f;
}

const std::string& folder()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/transaural-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return path;
}

/// A set for a canceller: two points (two loudspeaker directions, or two pairs), filters of the
/// given length (taps, or 25 for biquads).
std::string writeSet(int subtype, unsigned length, bool fir)
{
    const std::string path = folder() + "/set-" + std::to_string(subtype) + "-" + std::to_string(length) +
                             (fir ? "-fir" : "-iir") + (subtype == 8 ? ".hrtf" : ".b2t");
    std::ifstream exists(path);
    if (exists)
        return path;
    const unsigned channels = filtersPerPoint(subtype);
    const bool sym = symmetricSet(subtype);
    const unsigned points = 2;
    std::string infos = "TableName\tHrtfInfos\nAuthor\tbench\nOwner\tVELOM\nSubject\tbench\nGenerated\tbench\n"
                        "Copyright\tPublic\nSamplingRate\t48000\nDataType\t" +
                        std::string(architectureName(subtype)) + "\nFiltersType\t" + (fir ? "FIR" : "BiquadCells") +
                        "\nNumChannels\t" + std::to_string(channels) + "\nNumPoints\t" + std::to_string(points) +
                        "\nFiltersLength\t" + std::to_string(length) +
                        "\nMeasurementSet\tbench\nInterpolationSet\tnone\nSymmetrization\tfalse\nSpatialInterpolation\tfalse\n";
    std::string out = "SDIF";
    put32(out, 8);
    put32(out, 3);
    put32(out, 1);
    out += textChunk("1NVT", infos);
    out += textChunk("1TYP", "1MTD XCAR {x, y, z}\n1MTD XITD {ITD}\n1MTD XIIR {Coefficients}\n"
                             "1MTD XFIR {Coefficients}\n1FTD HRTF\n{\n  XCAR CartesianPosition;\n"
                             "  XITD InterauralTimeDifference;\n  XIIR IIRFilters;\n  XFIR FIRFilters;\n}\n");
    std::mt19937 random(static_cast<unsigned>(subtype * 1000 + length));
    for (unsigned p = 0; p < points; ++p)
    {
        const double a = (30.0 + 30.0 * p) * Pi / 180.0;
        const float s = static_cast<float>(std::sin(a)), c = static_cast<float>(std::cos(a));
        std::vector<std::string> mats;
        if (sym)
            mats.push_back(matrix("XCAR", 1, 3, {-s, c, 0.0f}));
        else
            mats.push_back(matrix("XCAR", 2, 3, {-s, c, 0.0f, s, c, 0.0f}));
        if (!fir)
            mats.push_back(sym ? matrix("XITD", 1, 1, {0.2f}) : matrix("XITD", 2, 1, {0.2f, -0.2f}));
        std::vector<float> values;
        for (unsigned k = 0; k < channels; ++k)
        {
            const std::vector<float> f = filter(length, fir, random);
            values.insert(values.end(), f.begin(), f.end());
        }
        mats.push_back(matrix(fir ? "XFIR" : "XIIR", channels, length, values));
        out += frame("HRTF", p + 1, mats);
    }
    std::ofstream(path, std::ios::binary) << out;
    return path;
}

velomdsp::CartesianArray pair(double degrees)
{
    const double a = degrees * Pi / 180.0;
    velomdsp::CartesianArray layout;
    layout.PushBack(velomdsp::CartesianVector(static_cast<float>(-std::sin(a)), static_cast<float>(std::cos(a)), 0.0f));
    layout.PushBack(velomdsp::CartesianVector(static_cast<float>(std::sin(a)), static_cast<float>(std::cos(a)), 0.0f));
    return layout;
}

/// FIR filters the network runs per sample (the multiply-adds per sample are this times the taps).
unsigned firFiltersInNetwork(int subtype)
{
    static const unsigned counts[] = {2, 2, 6, 4, 4, 6, 6, 4, 0};
    return counts[subtype];
}

struct Signals2
{
    std::vector<float> inL, inR, outL, outR;
    explicit Signals2(unsigned n) : inL(n), inR(n), outL(n), outR(n)
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> u(-0.25f, 0.25f);
        for (unsigned k = 0; k < n; ++k)
        {
            inL[k] = u(random);
            inR[k] = u(random);
        }
    }
};

std::unique_ptr<Decoder> canceller(int subtype, unsigned length, bool fir, unsigned block)
{
    std::unique_ptr<Decoder> d(Decoder::Create(2, 2, Decoder::Transaural, static_cast<Decoder::SubType>(subtype)));
    d->SetSamplerate(Rate);
    d->SetMaxBlockSize(block);
    // The biquad canceller reads a binaural set: the built-in one (six sections) for the empty name.
    const std::string path = subtype == 8 ? std::string() : writeSet(subtype, length, fir);
    if (!d->LoadFromFile(velomdsp::File(velomdsp::String(path))))
        return nullptr;
    d->SetLoudspeakerPositions(pair(30.0));
    return d;
}

/// state.range(0): subtype; range(1): 0 biquads, else FIR taps; range(2): block; range(3): 1 for
/// a fade running in every block.
void BM_Canceller(benchmark::State& state)
{
    const int subtype = static_cast<int>(state.range(0));
    const bool fir = state.range(1) != 0;
    const unsigned length = fir ? static_cast<unsigned>(state.range(1)) : 25u;
    const unsigned block = static_cast<unsigned>(state.range(2));
    const bool updating = state.range(3) != 0;
    std::unique_ptr<Decoder> d = canceller(subtype, length, fir, block);
    auto* t = dynamic_cast<Aurn::TransauralDecoder*>(d.get());
    if (t == nullptr)
    {
        state.SkipWithError("set refused or canceller not built");
        return;
    }
    Signals2 s(block);
    const float* in[2] = {s.inL.data(), s.inR.data()};
    float* out[2] = {s.outL.data(), s.outR.data()};
    for (int k = 0; k < 50; ++k)
        d->Process(out, in, block);
    const velomdsp::CartesianArray layouts[2] = {pair(30.0), pair(60.0)};
    int which = 0;
    std::uint64_t fadingBlocks = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        // A new network whenever the last fade has ended: two networks run in most blocks.
        if (updating && !t->IsFading())
        {
            which ^= 1;
            d->SetLoudspeakerPositions(layouts[which]);
        }
        const double start = threadSeconds();
        d->Process(out, in, block);
        benchmark::DoNotOptimize(s.outL.data());
        const double elapsed = threadSeconds() - start;
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        fadingBlocks += t->IsFading() ? 1 : 0;
    }
    const double samples = static_cast<double>(state.iterations()) * block;
    state.counters["ns_per_sample"] = seconds / samples * 1e9;
    state.counters["blocks_fading"] = static_cast<double>(fadingBlocks) / static_cast<double>(state.iterations());
    if (fir && firFiltersInNetwork(subtype) > 0)
    {
        // Multiply-adds of the running network against the peak rate; with updates both networks
        // are counted for the whole block, an upper figure for 512-sample blocks (the 5 ms fade
        // covers 240 of their samples).
        const double madds = samples * firFiltersInNetwork(subtype) * length * (updating ? 2.0 : 1.0);
        state.counters["madd_ratio_to_peak"] = madds / seconds / velombench::PeakMultiplyAddRate();
    }
    state.SetLabel(std::string(fir ? "FIR " + std::to_string(length) : "biquads 25") +
                   (updating ? ", fading" : ", steady"));
}

void CancellerArgs(benchmark::internal::Benchmark* b)
{
    for (int subtype = 1; subtype <= 8; ++subtype)
        for (int length : {0, 256, 512})
        {
            if (subtype == 8 && length != 0)
                continue; // biquads only
            for (int block : {64, 512})
                for (int updating : {0, 1})
                    b->Args({subtype, length, block, updating});
        }
}

BENCHMARK(BM_Canceller)->Apply(CancellerArgs)->ArgNames({"subtype", "taps", "block", "update"})->UseManualTime();

// trans2bin with 4 loudspeaker feeds against one direct binaural panner (the built-in set) on
// the same block: the ratio is the cost per input over the panner's.
double directPannerSecondsPerBlock(unsigned block)
{
    static std::map<unsigned, double> cache;
    auto found = cache.find(block);
    if (found != cache.end())
        return found->second;
    std::unique_ptr<Aurn::Pan> p(Aurn::BinauralPanningDirect::Create(1, 2));
    p->SetSamplerate(Rate);
    p->SetMaxBlockSize(block);
    p->SetSourcePosition(0, velomdsp::CartesianVector(-0.5f, 0.866f, 0.0f), false, false);
    Signals2 s(block);
    const float* in[1] = {s.inL.data()};
    float* out[2] = {s.outL.data(), s.outR.data()};
    for (int k = 0; k < 50; ++k)
        p->Process(out, in, block);
    const int rounds = 2000;
    const double start = threadSeconds();
    for (int k = 0; k < rounds; ++k)
    {
        p->Process(out, in, block);
        benchmark::DoNotOptimize(s.outL.data());
    }
    const double seconds = (threadSeconds() - start) / rounds;
    cache[block] = seconds;
    return seconds;
}

void BM_TransauralToBinaural(benchmark::State& state)
{
    const unsigned inputs = 4;
    const unsigned block = static_cast<unsigned>(state.range(0));
    std::unique_ptr<Decoder> d(Decoder::Create(inputs, 2, Decoder::Trans2Bin, Decoder::DefaultSubType));
    d->SetSamplerate(Rate);
    d->SetMaxBlockSize(block);
    velomdsp::CartesianArray layout;
    for (unsigned i = 0; i < inputs; ++i)
    {
        const double a = (45.0 + 90.0 * i) * Pi / 180.0;
        layout.PushBack(velomdsp::CartesianVector(static_cast<float>(-std::sin(a)), static_cast<float>(std::cos(a)), 0.0f));
    }
    d->SetLoudspeakerPositions(layout);
    Signals2 s(block);
    std::vector<const float*> in(inputs, s.inL.data());
    in[1] = s.inR.data();
    float* out[2] = {s.outL.data(), s.outR.data()};
    const double reference = directPannerSecondsPerBlock(block);
    for (int k = 0; k < 50; ++k)
        d->Process(out, in.data(), block);
    double seconds = 0.0;
    for (auto _ : state)
    {
        const double start = threadSeconds();
        d->Process(out, in.data(), block);
        benchmark::DoNotOptimize(s.outL.data());
        seconds += threadSeconds() - start;
    }
    const double perBlock = seconds / static_cast<double>(state.iterations());
    state.counters["ns_per_sample_per_input"] = perBlock / block / inputs * 1e9;
    state.counters["per_input_ratio_to_direct_panner"] = perBlock / inputs / reference;
}

BENCHMARK(BM_TransauralToBinaural)->Arg(64)->Arg(512)->ArgName("block");

// Control side: the symmetric shuffler's creation (which loads the built-in set), and a load of
// a 256-tap set into the feed-forward asymmetric canceller (reading, checking and building the
// network, with the decoder running nothing), in milliseconds per load.
void BM_LoadBuiltInSet(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::unique_ptr<Decoder> d(Decoder::Create(2, 2, Decoder::Transaural, Decoder::DefaultSubType));
        benchmark::DoNotOptimize(d.get());
    }
}

BENCHMARK(BM_LoadBuiltInSet)->Unit(benchmark::kMillisecond);

void BM_LoadFir256Set(benchmark::State& state)
{
    const std::string path = writeSet(Decoder::FeedforwardAsymmetric, 256, true);
    std::unique_ptr<Decoder> d(Decoder::Create(2, 2, Decoder::Transaural, Decoder::FeedforwardAsymmetric));
    d->SetSamplerate(Rate);
    d->SetMaxBlockSize(512);
    d->SetLoudspeakerPositions(pair(30.0));
    bool loaded = true;
    for (auto _ : state)
        loaded = d->LoadFromFile(velomdsp::File(velomdsp::String(path))) && loaded;
    if (!loaded)
        state.SkipWithError("the 256-tap set was refused");
}

BENCHMARK(BM_LoadFir256Set)->Unit(benchmark::kMillisecond);

// The time Process waits at an update (none expected). The audio side takes a new network at a
// block start with a try-lock on the hand-over slot, so a block across an update costs the take
// (a biquad network's warm-up on the last 5 ms of input, the state copy) and the fade's two
// networks, and never a wait for the control side. Blocks run back to back on this thread while
// the updates come from another thread (mode 0: layout changes, mode 1: set loads), or, as the
// reference without a second thread, between blocks on this thread (mode 2: both, alternating).
// Every block is timed in the thread's CPU time and in wall time; a block "across an update" is
// one in which a network was taken or a fade ran. Figures:
//   update_ratio       largest CPU time of a block across an update / median steady block;
//   update_median_ratio  the same with the median over the updates of each one's largest block
//                      (one interrupt on a loaded machine moves the largest, not this);
//   update_wall_ratio  largest wall time of a block across an update / median steady block (wall);
//   off_cpu_us         largest wall minus CPU time of a block across an update: waiting or
//                      preemption; steady_off_cpu_us is the same over as many steady blocks,
//                      those just before each update, for the machine's share of it.
constexpr int UpdatesPerRun = 24;

struct BlockTime
{
    double cpu;
    double wall;
};

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double>& v)
{
    if (v.empty())
        return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

/// state.range(0): subtype; range(1): 0 biquads, else FIR taps; range(2): block; range(3): mode.
void BM_ProcessAtUpdate(benchmark::State& state)
{
    const int subtype = static_cast<int>(state.range(0));
    const bool fir = state.range(1) != 0;
    const unsigned length = fir ? static_cast<unsigned>(state.range(1)) : 25u;
    const unsigned block = static_cast<unsigned>(state.range(2));
    const int mode = static_cast<int>(state.range(3));
    std::unique_ptr<Decoder> d = canceller(subtype, length, fir, block);
    auto* t = dynamic_cast<Aurn::TransauralDecoder*>(d.get());
    if (t == nullptr)
    {
        state.SkipWithError("set refused or canceller not built");
        return;
    }
    const std::string path = subtype == 8 ? std::string() : writeSet(subtype, length, fir);
    const velomdsp::File file{velomdsp::String(path)};
    const velomdsp::CartesianArray layouts[2] = {pair(60.0), pair(30.0)};
    Signals2 s(block);
    const float* in[2] = {s.inL.data(), s.inR.data()};
    float* out[2] = {s.outL.data(), s.outR.data()};
    for (int k = 0; k < 50; ++k)
        d->Process(out, in, block);

    // Control side: an update, then (on the other thread) a pause until the network was taken and
    // its fade has ended, and a few milliseconds of steady blocks.
    std::atomic<bool> loadFailed{false};
    auto update = [&](int k) {
        const bool load = mode == 1 || (mode == 2 && k % 2 == 1);
        if (load)
        {
            if (!d->LoadFromFile(file))
                loadFailed.store(true, std::memory_order_relaxed);
        }
        else
            d->SetLoudspeakerPositions(layouts[k % 2]);
    };

    std::vector<double> steadyCpu, steadyWall;
    steadyCpu.reserve(1 << 20);
    steadyWall.reserve(1 << 20);
    constexpr size_t Recent = 256; // the steady blocks just before an update
    std::vector<double> recentOffCpu(Recent, 0.0);
    size_t recentCount = 0;
    double updateMaxCpu = 0.0, updateMaxWall = 0.0, updateMaxOff = 0.0, steadyMaxOff = 0.0;
    size_t runLength = 0; // blocks of the present run across an update
    double runMaxCpu = 0.0;
    std::vector<double> updateMaxCpus;
    updateMaxCpus.reserve(4 * UpdatesPerRun);
    std::uint64_t updatesSeen = 0;

    auto timedBlock = [&] {
        const std::uint64_t taken = t->GetNumNetworksTaken();
        const bool fadingBefore = t->IsFading();
        const double wall0 = wallSeconds();
        const double cpu0 = threadSeconds();
        d->Process(out, in, block);
        const double cpu = threadSeconds() - cpu0;
        const double wall = wallSeconds() - wall0;
        benchmark::DoNotOptimize(s.outL.data());
        const bool atUpdate = fadingBefore || t->IsFading() || t->GetNumNetworksTaken() != taken;
        if (atUpdate)
        {
            updateMaxCpu = std::max(updateMaxCpu, cpu);
            updateMaxWall = std::max(updateMaxWall, wall);
            updateMaxOff = std::max(updateMaxOff, wall - cpu);
            runMaxCpu = std::max(runMaxCpu, cpu);
            ++runLength;
            return;
        }
        if (runLength > 0)
        {
            // The run across an update ended: as many steady blocks from just before it.
            const size_t n = std::min({runLength, recentCount, Recent});
            for (size_t k = 0; k < n; ++k)
                steadyMaxOff = std::max(steadyMaxOff, recentOffCpu[(recentCount - 1 - k) % Recent]);
            updateMaxCpus.push_back(runMaxCpu);
            runLength = 0;
            runMaxCpu = 0.0;
            ++updatesSeen;
        }
        if (steadyCpu.size() < steadyCpu.capacity())
        {
            steadyCpu.push_back(cpu);
            steadyWall.push_back(wall);
        }
        recentOffCpu[recentCount % Recent] = wall - cpu;
        ++recentCount;
    };

    for (auto _ : state)
    {
        if (mode == 2)
        {
            for (int k = 0; k < UpdatesPerRun; ++k)
            {
                for (int b = 0; b < 32; ++b)
                    timedBlock();
                update(k);
                do
                    timedBlock();
                while (t->IsFading());
                timedBlock();
            }
        }
        else
        {
            std::atomic<bool> done{false};
            std::thread control([&] {
                for (int k = 0; k < UpdatesPerRun; ++k)
                {
                    const std::uint64_t before = t->GetNumNetworksTaken();
                    update(k);
                    const double deadline = wallSeconds() + 1.0;
                    while ((t->GetNumNetworksTaken() == before || t->IsFading()) && wallSeconds() < deadline)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                }
                done.store(true, std::memory_order_release);
            });
            while (!done.load(std::memory_order_acquire))
                timedBlock();
            control.join();
            timedBlock();
        }
        state.SetIterationTime(updateMaxCpu);
    }
    if (loadFailed.load())
    {
        state.SkipWithError("a load was refused");
        return;
    }
    const double steady = median(steadyCpu), steadyW = median(steadyWall);
    state.counters["steady_block_us"] = steady * 1e6;
    state.counters["update_max_block_us"] = updateMaxCpu * 1e6;
    state.counters["update_ratio"] = steady > 0.0 ? updateMaxCpu / steady : 0.0;
    state.counters["update_median_ratio"] = steady > 0.0 ? median(updateMaxCpus) / steady : 0.0;
    state.counters["update_wall_ratio"] = steadyW > 0.0 ? updateMaxWall / steadyW : 0.0;
    state.counters["off_cpu_us"] = updateMaxOff * 1e6;
    state.counters["steady_off_cpu_us"] = steadyMaxOff * 1e6;
    state.counters["updates"] = static_cast<double>(updatesSeen);
    static const char* const modes[] = {"layouts from another thread", "loads from another thread",
                                        "layouts and loads between blocks"};
    state.SetLabel(std::string(fir ? "FIR " + std::to_string(length) : "biquads 25") + ", " + modes[mode]);
}

void ProcessAtUpdateArgs(benchmark::internal::Benchmark* b)
{
    for (int subtype = 1; subtype <= 8; ++subtype)
        for (int length : {0, 256})
        {
            if (subtype == 8 && length != 0)
                continue; // biquads only
            for (int block : {64, 512})
                for (int mode : {0, 1, 2})
                    b->Args({subtype, length, block, mode});
        }
}

BENCHMARK(BM_ProcessAtUpdate)
    ->Apply(ProcessAtUpdateArgs)
    ->ArgNames({"subtype", "taps", "block", "mode"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return velombench::RunBenchmarksAfterPeakLine(argc, argv);
}

