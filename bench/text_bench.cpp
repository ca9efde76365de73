// Number texts and splitting: what printouts and name lists cost.
#include <benchmark/benchmark.h>

#include "text/VelomDspString.h"
#include "text/VelomDspStringArray.h"

static void FixedPointText(benchmark::State& state)
{
    // x moves by 0.001 each iteration, so every call converts a fresh value rather than the same
    // number again.
    double x = -1234.56789;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(velomdsp::String(x, 3u));
        x += 0.001;
    }
}
BENCHMARK(FixedPointText);

static void GeneralText(benchmark::State& state)
{
    // Multiplying by 1.0001 grows x geometrically: it passes 1.0 after about 23,000 iterations, so
    // long runs format values across several magnitudes.
    float x = 0.1f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(velomdsp::String(x));
        x *= 1.0001f;
    }
}
BENCHMARK(GeneralText);

static void SplitAndFlatten(benchmark::State& state)
{
    // Twelve names joined by ", ": each iteration splits on that separator and flattens the parts
    // back with it, timing both directions together.
    const char* text = "vbap, vbip, dbap, angular, recursive, spcap, knn, xy, ms, ab, binaural, hoa";
    const velomdsp::String separator(", ");
    for (auto _ : state)
    {
        const velomdsp::StringArray parts = velomdsp::StringArray::SplitString(text, separator);
        benchmark::DoNotOptimize(velomdsp::StringArray::Flatten(parts, separator));
    }
}
BENCHMARK(SplitAndFlatten);

// No peak line is printed here, since these figures are plain times and not ratios to the peak
// rate.
BENCHMARK_MAIN();
