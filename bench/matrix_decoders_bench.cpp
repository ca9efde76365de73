// The fixed matrix converters (M/S, Lt/Rt encoding and passive decoding, UHJ encoding and
// decoding) per sample at 48 kHz in blocks of 64 and 512, and each as the number of peak-rate
// multiply-adds its time per sample would buy (the peak measured in the same run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <iterator>
#include <string>
#include <memory>
#include <random>
#include <vector>

#include "decoder/AurnDecoder.h"
#include "support/PeakRate.h"

namespace
{

using Aurn::Decoder;

struct Converter
{
    Decoder::Type type;
    unsigned in;
    unsigned out;
};

// arg 0: index into this table; arg 1: block length.
const Converter Converters[] = {
    {Decoder::MS, 2, 2},          {Decoder::Surround, 3, 2},    {Decoder::Surround, 4, 2},
    {Decoder::Surround, 2, 3},    {Decoder::Surround, 2, 4},    {Decoder::BFormat2UHJ, 3, 2},
    {Decoder::BFormat2UHJ, 4, 4}, {Decoder::UHJ2BFormat, 2, 3}, {Decoder::UHJ2BFormat, 4, 4},
};

void BM_Converter(benchmark::State& state)
{
    const Converter& c = Converters[state.range(0)];
    const auto n = static_cast<unsigned long>(state.range(1));
    std::unique_ptr<Decoder> d(Decoder::Create(c.in, c.out, c.type, Decoder::DefaultSubType));
    d->SetSamplerate(48000.0f);
    d->SetMaxBlockSize(static_cast<unsigned int>(n));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<std::vector<float>> in(c.in, std::vector<float>(n)), out(c.out, std::vector<float>(n));
    for (auto& ch : in)
        for (float& v : ch)
            v = u(rng);
    std::vector<const float*> ip;
    std::vector<float*> op;
    for (auto& ch : in)
        ip.push_back(ch.data());
    for (auto& ch : out)
        op.push_back(ch.data());
    double seconds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        d->Process(op.data(), ip.data(), n);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::ClobberMemory();
    }
    const double perSample = seconds / (static_cast<double>(state.iterations()) * n);
    state.SetLabel(std::string(Decoder::GetTypeName(c.type).C_Str()) + " " + std::to_string(c.in) + "x" +
                   std::to_string(c.out));
    state.counters["ns_per_sample"] = perSample * 1e9;
    state.counters["peak_madds_per_sample"] = perSample * velombench::PeakMultiplyAddRate();
}

void converterArgs(benchmark::internal::Benchmark* b)
{
    for (long i = 0; i < static_cast<long>(std::size(Converters)); ++i)
        for (long n : {64L, 512L})
            b->Args({i, n});
}
BENCHMARK(BM_Converter)->Apply(converterArgs);

} // namespace

int main(int argc, char** argv)
{
    return velombench::RunBenchmarksAfterPeakLine(argc, argv);
}
