// Filters: biquad cascades (one channel, and banks of channels side by side in vector lanes
// against the same channels one after another) and direct-form FIRs in multiply-adds per second
// against the machine's measured peak; crossfading forms steady against fading; the engine-sized shelf and
// equaliser banks as fractions of the real-time budget at 48 kHz.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "dsp/VelomDspEqualizer.h"
#include "dsp/VelomDspHLShelf.h"
#include "support/PeakRate.h"

using namespace velomdsp;

namespace
{
std::vector<float> noise(unsigned long n, unsigned int seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> x(n);
    for (float& v : x)
        v = u(rng);
    return x;
}

/// Times fn() per iteration; returns the seconds spent in it.
template <typename Fn>
double timed(benchmark::State& state, Fn&& fn)
{
    double seconds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        fn();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::ClobberMemory();
    }
    return seconds;
}

/// One input signal fed to every channel of a bank, and one output list per channel.
struct BankSignals
{
    BankSignals(unsigned int channels, unsigned long n) : x(noise(n, 1)), out(channels, std::vector<float>(n))
    {
        ip.assign(channels, x.data());
        for (auto& c : out)
            op.push_back(c.data());
    }
    std::vector<float> x;
    std::vector<std::vector<float>> out;
    std::vector<const float*> ip;
    std::vector<float*> op;
};

void reportRate(benchmark::State& state, double madds, double seconds)
{
    state.counters["madd_per_s"] = madds / seconds;
    state.counters["ratio_to_peak"] = madds / seconds / velombench::PeakMultiplyAddRate();
}

void reportBudget(benchmark::State& state, unsigned long n, double seconds)
{
    const double perBlock = seconds / static_cast<double>(state.iterations());
    state.counters["us_per_block"] = perBlock * 1e6;
    state.counters["fraction_of_budget_48k"] = perBlock / (static_cast<double>(n) / 48000.0);
}

CascadeCoefficients peakingCells(unsigned int count, float gain)
{
    CascadeCoefficients c;
    c.SetNumCascades(count);
    for (unsigned int k = 0; k < count; ++k)
    {
        BiquadCookbook s;
        s.samplerate = 48000;
        s.angularFactor = 6.2831855f / 48000;
        s.type = BiquadCookbook::PeakingEQ;
        s.frequency = 200.0f * static_cast<float>(k + 1);
        s.Q = 2;
        s.gain = gain;
        s.updateBiquadCookbook();
        c.SetCascade(k, s.coefficients);
    }
    return c;
}

// arg: sections. Five multiply-adds per section and sample.
void BM_BiquadCascade(benchmark::State& state)
{
    const auto sections = static_cast<unsigned int>(state.range(0));
    const unsigned long n = 512;
    BiquadCascade f(sections);
    f.SetCoefficients(peakingCells(sections, 3.0f).GetAsVelom().data());
    const std::vector<float> x = noise(n, 1);
    std::vector<float> y(n);
    const double seconds = timed(state, [&] { f.Process(y.data(), x.data(), n); });
    const double sectionSamples = static_cast<double>(state.iterations()) * n * sections;
    state.counters["ns_per_sample_section"] = seconds / sectionSamples * 1e9;
    reportRate(state, 5.0 * sectionSamples, seconds);
}

// args: channels, sections, mode (0 one cascade after another, 1 the bank in vector lanes).
// Five multiply-adds per section and sample of every channel.
void BM_BiquadBank(benchmark::State& state)
{
    const auto channels = static_cast<unsigned int>(state.range(0));
    const auto sections = static_cast<unsigned int>(state.range(1));
    const bool bank = state.range(2) != 0;
    const unsigned long n = 512;
    const std::vector<float> v = peakingCells(sections, 3.0f).GetAsVelom();
    std::vector<std::unique_ptr<BiquadCascade>> cascades;
    std::vector<BiquadCascade*> pointers;
    for (unsigned int c = 0; c < channels; ++c)
    {
        cascades.push_back(std::make_unique<BiquadCascade>(sections));
        cascades.back()->SetCoefficients(v.data());
        pointers.push_back(cascades.back().get());
    }
    BankSignals s(channels, n);
    const double seconds = timed(state, [&] {
        if (bank)
            BiquadCascade::ProcessBank(pointers.data(), s.op.data(), s.ip.data(), channels, n);
        else
            for (unsigned int c = 0; c < channels; ++c)
                pointers[c]->Process(s.op[c], s.ip[c], n);
    });
    const double sectionSamples = static_cast<double>(state.iterations()) * n * sections * channels;
    state.counters["ns_per_sample_section"] = seconds / sectionSamples * 1e9;
    reportRate(state, 5.0 * sectionSamples, seconds);
}

// arg: taps.
void BM_FirTimeDomain(benchmark::State& state)
{
    const auto taps = static_cast<unsigned int>(state.range(0));
    const unsigned long n = 512;
    FirTimeDomain f(taps - 1);
    f.SetCoefficients(noise(taps, 2).data());
    const std::vector<float> x = noise(n, 1);
    std::vector<float> y(n);
    const double seconds = timed(state, [&] { f.Process(y.data(), x.data(), n); });
    reportRate(state, static_cast<double>(state.iterations()) * n * taps, seconds);
}

/// mode 0: steady; 1: fading with the linear law; 2: fading with the cosine law. A fade time far
/// longer than the run keeps a fading pair fading.
template <typename Pair, typename SetFn>
void runPair(benchmark::State& state, Pair& f, int mode, SetFn&& setNew, double maddsPerSample)
{
    const unsigned long n = 512;
    f.Configure(48000, n, true);
    f.crossfadeType = mode == 2 ? Crossfade::Cosine : Crossfade::Linear;
    if (mode != 0)
    {
        f.fadeTime = 1.0e9f;
        setNew();
    }
    const std::vector<float> x = noise(n, 1);
    std::vector<float> y(n);
    f.processBlock(y.data(), x.data(), n, false); // the warm-up block
    const double seconds = timed(state, [&] { f.processBlock(y.data(), x.data(), n, false); });
    reportRate(state, static_cast<double>(state.iterations()) * n * maddsPerSample * (mode == 0 ? 1 : 2), seconds);
    reportBudget(state, n, seconds);
}

// args: taps, mode
void BM_FadedFirFilter(benchmark::State& state)
{
    const auto taps = static_cast<unsigned int>(state.range(0));
    FadedFirFilter f(taps - 1);
    const std::vector<float> h1 = noise(taps, 3), h2 = noise(taps, 4);
    f.SetCoefficients(h1.data(), true);
    runPair(state, f, static_cast<int>(state.range(1)), [&] { f.SetCoefficients(h2.data(), false); }, taps);
}

// args: sections, mode
void BM_FadedBiquadCascade(benchmark::State& state)
{
    const auto sections = static_cast<unsigned int>(state.range(0));
    FadedBiquadCascade f(sections);
    f.SetCoefficients(peakingCells(sections, 3.0f), true);
    const CascadeCoefficients other = peakingCells(sections, -3.0f);
    runPair(state, f, static_cast<int>(state.range(1)), [&] { f.SetCoefficients(other, false); }, 5.0 * sections);
}

// args: block size, mode (0 flat, 1 not flat, 2 fading). 1000 channels: 250 sources x 4.
void BM_MultiFadedHLShelf(benchmark::State& state)
{
    const auto n = static_cast<unsigned long>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const unsigned int channels = 1000;
    MultiFadedHLShelf bank(channels);
    bank.Configure(48000, n, true);
    std::vector<short> counts(2 * channels, 1);
    bank.SetInletsAndOutletsStatus(counts.data());
    BankSignals s(channels, n);
    float** op = s.op.data();
    const float** ip = s.ip.data();
    for (int b = 0; b < 40; ++b) // past the 30 ms fade of the defaults
        bank.Process(op, ip, n);
    if (mode >= 1)
    {
        bank.SetParameters(HLShelf::Parameters(-3, 6, 0, -6, 300, 5000));
        for (int b = 0; b < 40; ++b)
            bank.Process(op, ip, n);
    }
    if (mode == 2)
    {
        for (unsigned int c = 0; c < channels; ++c)
            bank.GetChannel(c).fadeTime = 1.0e9f;
        bank.SetParameters(HLShelf::Parameters(0, -6, 3, 6, 200, 3000));
        bank.Process(op, ip, n);
    }
    const double seconds = timed(state, [&] { bank.Process(op, ip, n); });
    reportBudget(state, n, seconds);
}

// args: block size, mode (0 every channel's equaliser in turn, as before the banks; 1 the
// equaliser's own Process, steady channels in vector lanes). 128 channels x 6 peaking cells.
void BM_MultiEqualizer(benchmark::State& state)
{
    const auto n = static_cast<unsigned long>(state.range(0));
    const bool bank = state.range(1) != 0;
    const unsigned int channels = 128, cells = 6;
    MultiEqualizer eq(channels, cells);
    eq.Configure(48000, n, true);
    std::vector<short> counts(2 * channels, 1);
    eq.SetInletsAndOutletsStatus(counts.data());
    for (unsigned int c = 0; c < channels; ++c)
        for (unsigned int k = 0; k < cells; ++k)
        {
            eq.SetFilterType(c, k, BiquadCookbook::PeakingEQ, true);
            eq.SetFreq(c, k, 150.0f * static_cast<float>(k + 1), true);
            eq.SetdBGain(c, k, 4, true);
        }
    BankSignals s(channels, n);
    for (int b = 0; b < 40; ++b)
        eq.Process(s.op.data(), s.ip.data(), n);
    const double seconds = timed(state, [&] {
        if (bank)
            eq.Process(s.op.data(), s.ip.data(), n);
        else
            for (unsigned int c = 0; c < channels; ++c)
                eq.GetChannel(c).Process(s.op[c], s.ip[c], n);
    });
    reportBudget(state, n, seconds);
    // Five multiply-adds per cell and sample of every channel.
    reportRate(state, 5.0 * static_cast<double>(state.iterations()) * n * cells * channels, seconds);
}
} // namespace

BENCHMARK(BM_BiquadCascade)->DenseRange(1, 8)->ArgName("sections");
BENCHMARK(BM_BiquadBank)
    ->ArgsProduct({{2, 8, 16, 128}, {1, 2, 4, 6, 8}, {0, 1}})
    ->ArgNames({"channels", "sections", "bank"});
BENCHMARK(BM_FirTimeDomain)->Arg(64)->Arg(256)->Arg(512)->ArgName("taps");
BENCHMARK(BM_FadedFirFilter)->ArgsProduct({{64, 512}, {0, 1, 2}})->ArgNames({"taps", "mode"});
BENCHMARK(BM_FadedBiquadCascade)->ArgsProduct({{2, 6}, {0, 1, 2}})->ArgNames({"sections", "mode"});
BENCHMARK(BM_MultiFadedHLShelf)->ArgsProduct({{64, 512}, {0, 1, 2}})->ArgNames({"n", "mode"});
BENCHMARK(BM_MultiEqualizer)->ArgsProduct({{64, 512}, {0, 1}})->ArgNames({"n", "bank"});

int main(int argc, char** argv)
{
    velombench::PrintPeakMultiplyAddRate();
    std::printf("modes: 0 steady (flat for the shelf bank), 1 fading linear (not flat), 2 fading cosine (fading)\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
