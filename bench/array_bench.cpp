// Array kernels and matrix products: time per call against memcpy of the same bytes, and the
// float product against CBLAS sgemm. Ratios are printed after the runs; nothing fails.
#include <benchmark/benchmark.h>

extern "C" {
#include <cblas.h>
}

#include "math/VelomDspArray.h"
#include "math/VelomDspMatrix.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using velomdsp::Array;

namespace
{
// Buffers holds float vectors a, b, d and s of n + 1 elements and double vectors da and dd of n
// elements. The inputs are random in [-1, 1) with seed 1, so every run sees identical data. s and
// dd are only written to.
struct Buffers
{
    explicit Buffers(unsigned long n) : a(n + 1), b(n + 1), d(n + 1), s(n + 1), da(n), dd(n)
    {
        std::mt19937 engine(1);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        // Fills n + 1 entries of a, b and d; da is then set from the first n entries of a.
        for (unsigned long i = 0; i <= n; ++i)
        {
            a[i] = dist(engine);
            b[i] = dist(engine);
            d[i] = dist(engine);
        }
        for (unsigned long i = 0; i < n; ++i)
            da[i] = a[i];
    }
    std::vector<float> a, b, d, s;
    std::vector<double> da, dd;
};

// The buffers are built once outside the loop, so only the kernel call is timed. ClobberMemory
// keeps its stores from being removed.
template <typename Kernel>
void run(benchmark::State& state, Kernel kernel)
{
    const unsigned long n = static_cast<unsigned long>(state.range(0));
    Buffers buffers(n);
    for (auto _ : state)
    {
        kernel(buffers, n);
        benchmark::ClobberMemory();
    }
}

// Defines a benchmark function from a kernel body and registers it for 64, 512 and 4096 elements.
// The resulting names, such as "Add/512", are what PrintRatios pairs with "Memcpy/512".
#define KERNEL(name, body)                                                                                             \
    void name(benchmark::State& state) { run(state, [](Buffers & x, unsigned long n) { body; }); }                     \
    BENCHMARK(name)->Arg(64)->Arg(512)->Arg(4096)

// This is the baseline: it copies n floats, so 4096 elements move 16,384 bytes.
KERNEL(Memcpy, std::memcpy(x.d.data(), x.a.data(), n * sizeof(float)));
KERNEL(Add, Array::Add(x.d.data(), x.a.data(), x.b.data(), n));
KERNEL(MulByGain, Array::Mul(x.d.data(), x.a.data(), 0.7f, n));
KERNEL(MulAddGainSource, Array::MulAdd(x.d.data(), x.a.data(), 0.7f, x.b.data(), n));
KERNEL(MulAddGainInPlace, Array::MulAdd(x.d.data(), x.a.data(), 0.7f, n));
KERNEL(MulAddProduct, Array::MulAdd(x.d.data(), x.a.data(), x.b.data(), n));
KERNEL(SumDiffMul, Array::SumDiffMul(x.s.data(), x.d.data(), x.a.data(), x.b.data(), 0.5f, n));
// Kernels that return a value pass the result to DoNotOptimize so the call is not removed.
KERNEL(DotProd, benchmark::DoNotOptimize(Array::DotProd(x.a.data(), x.b.data(), n)));
KERNEL(GetSum, benchmark::DoNotOptimize(Array::GetSum(x.a.data(), n)));
KERNEL(LinearInterpolation, Array::LinearInterpolation(x.d.data(), x.a.data(), 0.3f, n));
KERNEL(DoubleToSingle, Array::DoubleToSingle(x.d.data(), x.da.data(), n));
KERNEL(SingleToDouble, Array::SingleToDouble(x.dd.data(), x.a.data(), n));

velomdsp::Matrix<float> randomMatrix(unsigned long rows, unsigned long columns)
{
    // Uses a fixed seed 2, so a and b in both matrix benchmarks start from the same number
    // sequence and the two products see identical inputs.
    std::mt19937 engine(2);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    velomdsp::Matrix<float> m(rows, columns);
    for (auto& x : m.data)
        x = dist(engine);
    return m;
}

void MatrixProduct(benchmark::State& state)
{
    // A 64×128 by 128×64 product yields 64×64, or 64 × 64 × 128 = 524,288 multiply-adds per call.
    const auto a = randomMatrix(64, 128);
    const auto b = randomMatrix(128, 64);
    for (auto _ : state)
        benchmark::DoNotOptimize(a * b);
}
BENCHMARK(MatrixProduct);

void CblasSgemm(benchmark::State& state)
{
    const auto a = randomMatrix(64, 128);
    const auto b = randomMatrix(128, 64);
    std::vector<float> c(64 * 64);
    for (auto _ : state)
    {
        // Row-major with leading dimensions 128, 64 and 64. Alpha is 1 and beta is 0, so c is
        // overwritten each call rather than accumulated.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 64, 64, 128, 1.0f, a.data.data(), 128, b.data.data(),
                    64, 0.0f, c.data(), 64);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(CblasSgemm);

// Keeps every run's time per iteration so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Records only per-iteration runs, skipping aggregates such as mean or median, keyed by
    // benchmark name. It then lets the console reporter print as usual.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const
    {
        std::printf("\nTime relative to memcpy of the same bytes:\n");
        for (const auto& [name, time] : times)
        {
            // Pairs each name with the Memcpy entry of the same suffix after the first slash, so
            // "Add/512" is divided by "Memcpy/512". Names without a slash, and Memcpy itself, are
            // skipped.
            const auto slash = name.find('/');
            if (slash == std::string::npos || name.compare(0, slash, "Memcpy") == 0)
                continue;
            const auto base = times.find("Memcpy" + name.substr(slash));
            // A missing or zero baseline prints nothing, which avoids a division by zero.
            if (base != times.end() && base->second > 0)
                std::printf("  %-28s %6.2f\n", name.c_str(), time / base->second);
        }
        const auto own = times.find("MatrixProduct");
        const auto blas = times.find("CblasSgemm");
        // Prints the matrix ratio only when both products ran, for example when a filter selected
        // only some benchmarks.
        if (own != times.end() && blas != times.end() && blas->second > 0)
            std::printf("\n64x128 by 128x64 float product relative to CBLAS sgemm: %.2f\n", own->second / blas->second);
    }

private:
    std::map<std::string, double> times;
};
} // namespace

// The custom reporter must be passed to RunSpecifiedBenchmarks so the times are captured before
// PrintRatios reads them.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
