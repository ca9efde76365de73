// Delay reads in ns per sample: every mode with a constant and with a ramping delay, rings of
// 2^14 to 2^17 samples, blocks of 64 and 512; the per-sample read of a Doppler stage; the
// multi-tap economy line with 8 to 64 heads, steady and ramping.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dsp/VelomDspDelay.h"
#include "dsp/VelomDspDelayEconomy.h"

using namespace velomdsp;

namespace
{
std::vector<float> Noise(unsigned long n)
{
    // Fixed seed, so every case reads the same input.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> x(n);
    for (auto& v : x)
        v = u(rng);
    return x;
}

// ring 2^k: the maximum delay that gives that ring at 44100 Hz and blocks of 512
float MaxMsForRing(int k)
{
    // Three quarters of 2^k samples; for k = 14 that is 12288 samples, about 278.64 ms, minus the
    // fixed offset, about 87.88 ms; the "ring" counter reports the length actually chosen.
    const float samples = static_cast<float>((1 << k) / 2 + (1 << k) / 4);
    return samples * 1000.0f / 44100.0f - 190.7596f;
}

void ReadMode(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const bool ramping = state.range(1) != 0;
    const int ringBits = static_cast<int>(state.range(2));
    const unsigned long block = static_cast<unsigned long>(state.range(3));
    Delay line(MaxMsForRing(ringBits), static_cast<Delay::InterpolationMode>(mode));
    line.SetMaxBlockSize(static_cast<unsigned int>(block));
    const std::vector<float> x = Noise(block);
    std::vector<float> y(block);
    // Starts at 10.37 with true; the loop always passes false.
    line.SetDelay(10.37f, true);
    unsigned long count = 0;
    for (auto _ : state)
    {
        // A new target is issued only after the previous ramp ends, alternating 57.1 (count 0) and
        // 10.37 (count 1).
        if (ramping && !line.IsRamping())
            line.SetDelay((count++ % 2) ? 10.37f : 57.1f, false);
        line.Process(y.data(), x.data(), block);
        benchmark::DoNotOptimize(y.data());
    }
    // Inverting a rate of samples per second gives seconds per sample, which the console prints
    // with an SI prefix such as n.
    state.counters["ns/sample"] = benchmark::Counter(static_cast<double>(state.iterations() * block),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ring"] = line.GetRingLength();
}

void ReadModeArguments(benchmark::internal::Benchmark* b)
{
    // 9 modes x 2 x 2 x 2 gives 64 cases; the loop below adds rings 15 and 16 for mode 2, ramping,
    // in blocks of 512.
    for (int mode = 0; mode <= 8; ++mode)
        for (int ramping : {0, 1})
            for (int ring : {14, 17})
                for (int block : {64, 512})
                    b->Args({mode, ramping, ring, block});
    for (int ring : {15, 16})
        b->Args({2, 1, ring, 512});
}

void DopplerPerSample(benchmark::State& state)
{
    const unsigned long block = 512;
    Delay line(500.0f, Delay::DefaultInterpolationMode);
    const std::vector<float> x = Noise(block);
    std::vector<float> y(block), delays(block);
    for (unsigned long i = 0; i < block; ++i)
        delays[i] = 3000.0f + 0.37f * static_cast<float>(i);
    float allpass = 0.0f;
    for (auto _ : state)
    {
        // Each iteration writes the block in, reads it at the per-sample delays, then moves the
        // write position on by the block length.
        line.TapIn(x.data(), block, 0);
        line.TapOut(y.data(), delays.data(), block, static_cast<Delay::InterpolationMode>(state.range(0)), allpass);
        line.AdvanceWritePosition(block);
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["ns/sample"] = benchmark::Counter(static_cast<double>(state.iterations() * block),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void MultiTap(benchmark::State& state)
{
    const unsigned int heads = static_cast<unsigned int>(state.range(0));
    const bool ramping = state.range(1) != 0;
    const unsigned long block = 512;
    MultiTapOutEconomy taps(heads, 200.0f);
    taps.SetInterpolationMode(static_cast<Delay::InterpolationMode>(2));
    // Head h starts at 5 + 2.7h, so 64 heads reach 175.1, inside the 200 the line was built for.
    for (unsigned int h = 0; h < heads; ++h)
        taps.SetDelay(h, 5.0f + 2.7f * static_cast<float>(h), true);
    const std::vector<float> x = Noise(block);
    std::vector<std::vector<float>> out(heads, std::vector<float>(block));
    std::vector<float*> o;
    for (auto& c : out)
        o.push_back(c.data());
    unsigned long count = 0;
    for (auto _ : state)
    {
        // Every fourth iteration retargets all heads; count has just been incremented to 1, 5, 9
        // and so on, so the offset alternates between +1 and +5, and count never moves when not
        // ramping.
        if (ramping && (count++ % 4) == 0)
            for (unsigned int h = 0; h < heads; ++h)
                taps.SetDelay(h, 5.0f + 2.7f * static_cast<float>(h) + static_cast<float>(count % 8), false);
        taps.Process(o.data(), x.data(), block);
        benchmark::DoNotOptimize(o.data());
    }
    // Counts head-samples, so the result is time per sample per head.
    state.counters["ns/sample/head"] = benchmark::Counter(static_cast<double>(state.iterations() * block * heads),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(ReadMode)->Apply(ReadModeArguments)->ArgNames({"mode", "ramping", "ring2^", "block"});
BENCHMARK(DopplerPerSample)->DenseRange(0, 8)->ArgName("mode");
BENCHMARK(MultiTap)->ArgsProduct({{8, 16, 32, 64}, {0, 1}})->ArgNames({"heads", "ramping"});

BENCHMARK_MAIN();
