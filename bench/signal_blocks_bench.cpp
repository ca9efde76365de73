// Gain matrices in multiply-adds per second against the machine's measured peak, and the block
// overhead of the host's entry (conversion and the full silence scan) against the real-time
// budget at 48 kHz.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "dsp/VelomDspSignalMatrix.h"
#include "dsp/VelomDspSignalProcessing.h"
#include "support/PeakRate.h"
#include "support/Signals.h"

using namespace velomdsp;

namespace
{
using velombench::Signals;

bool rampStarts(const SignalMatrix& m) { return m.GetRampPosition() == 0; }
bool rampStarts(const StaticSignalMatrix&) { return false; }

// Fills gains: dense ones in 0.1 .. 1, or sparse ones with most at or below 1e-4.
std::vector<float> gains(unsigned int count, bool sparse, unsigned int seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.1f, 1.0f);
    std::vector<float> g(count);
    for (unsigned int k = 0; k < count; ++k)
        g[k] = sparse && k % 16 != 0 ? 5e-5f : u(rng);
    return g;
}

// Times calls of ProcessAdding in the thread's processor time, like the peak they are read
// against, and counts their nominal multiply-adds (inputs x outputs x frames). A batch of calls
// per reading keeps the clock's own cost (a system call) small beside a short block; with
// stopAtRampStart, the batch ends where a ramp ends, so that the gains of the next one are set
// outside the timed calls.
template <typename Block>
void timedProcessAdding(Block& m, Signals& s, unsigned long n, double& madds, double& seconds,
                        bool stopAtRampStart = false)
{
    constexpr int batch = 32;
    int calls = 0;
    const double start = velombench::ThreadSeconds();
    do
    {
        m.ProcessAdding(s.op.data(), s.ip.data(), n);
        ++calls;
        benchmark::ClobberMemory();
    } while (calls < batch && !(stopAtRampStart && rampStarts(m)));
    seconds += velombench::ThreadSeconds() - start;
    madds += double(calls) * m.GetNumInputs() * m.GetNumOutputs() * n;
}

void report(benchmark::State& state, double madds, double seconds)
{
    const double rate = madds / seconds;
    state.counters["madd_per_s"] = rate;
    state.counters["ratio_to_peak"] = rate / velombench::PeakMultiplyAddRate();
}

// args: inputs, outputs, block size, ramping (0/1), sparse (0/1)
void BM_SignalMatrixProcessAdding(benchmark::State& state)
{
    const unsigned int nIn = state.range(0), nOut = state.range(1);
    const unsigned long n = state.range(2);
    const bool ramping = state.range(3) != 0, sparse = state.range(4) != 0;
    SignalMatrix m(nIn, nOut);
    m.Configure(48000, n, true);
    const auto a = gains(nIn * nOut, sparse, 1), b = gains(nIn * nOut, sparse, 2);
    for (unsigned int i = 0; i < nIn; ++i)
        m.SetRowGains(i, a.data() + i * nOut, true);
    Signals s(nIn, nOut, n);
    double madds = 0, seconds = 0;
    int block = 0;
    for (auto _ : state)
    {
        if (ramping && m.GetRampPosition() == 0)
        {
            const auto& g = block++ % 2 ? a : b;
            for (unsigned int i = 0; i < nIn; ++i)
                m.SetRowGains(i, g.data() + i * nOut, false);
        }
        timedProcessAdding(m, s, n, madds, seconds, ramping);
    }
    report(state, madds, seconds);
    state.counters["target_ratio"] = ramping ? 0.40 : 0.60; // at least this share of the peak
}

void BM_StaticSignalMatrix(benchmark::State& state)
{
    const unsigned int nIn = state.range(0), nOut = state.range(1);
    const unsigned long n = state.range(2);
    StaticSignalMatrix m(nIn, nOut);
    m.SetGains(0.5f);
    Signals s(nIn, nOut, n);
    double madds = 0, seconds = 0;
    for (auto _ : state)
    {
        timedProcessAdding(m, s, n, madds, seconds);
    }
    report(state, madds, seconds);
}

// The host's entry around a block that does nothing itself: conversion both ways and the
// silence scan of every input (all silent, so every sample is read).
class Idle : public SignalProcessing
{
public:
    Idle() : SignalProcessing(250, 128) {}
    void Process(float**, const float**, unsigned long) override {}
};

void BM_PerformOverhead(benchmark::State& state)
{
    const unsigned long n = state.range(0);
    Idle block;
    block.Configure(48000, n, true);
    std::vector<short> counts(250 + 128, 1);
    block.SetInletsAndOutletsStatus(counts.data());
    block.SetAutoMuteThreshold(500.0f);
    std::vector<std::vector<double>> in(250, std::vector<double>(n, 0.0)), out(128, std::vector<double>(n));
    std::vector<const double*> ip;
    std::vector<double*> op;
    for (auto& c : in)
        ip.push_back(c.data());
    for (auto& c : out)
        op.push_back(c.data());
    double seconds = 0;
    long blocks = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        block.Perform(op.data(), ip.data(), n, 0, 0, 0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++blocks;
        benchmark::ClobberMemory();
    }
    const double perBlock = seconds / blocks;
    state.counters["us_per_block"] = perBlock * 1e6;
    state.counters["fraction_of_budget_48k"] = perBlock / (double(n) / 48000.0);
}

void matrixArgs(benchmark::internal::Benchmark* b)
{
    for (int nIn : {1, 2, 32, 64})
        for (int n : {64, 512})
            for (int ramping : {0, 1})
                for (int sparse : {0, 1})
                    b->Args({nIn, 128, n, ramping, sparse});
    b->ArgNames({"in", "out", "n", "ramping", "sparse"});
}
} // namespace

BENCHMARK(BM_SignalMatrixProcessAdding)->Apply(matrixArgs);
BENCHMARK(BM_StaticSignalMatrix)->Args({16, 128, 64})->Args({16, 128, 512})->Args({64, 128, 64})->Args({64, 128, 512})->ArgNames({"in", "out", "n"});
BENCHMARK(BM_PerformOverhead)->Arg(64)->Arg(512)->ArgName("n");

int main(int argc, char** argv)
{
    return velombench::RunBenchmarksAfterPeakLine(argc, argv);
}
