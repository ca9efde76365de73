// The Hadamard transform over 8 to 32 channels, the Hilbert network in ns per sample, and the
// inverse FFT against FFTW in single precision (FFTW_BACKWARD with the estimate and the measure
// plans, plus the 1/N scaling in the toolkit's vector kernel), reported as the time ratio; both are
// measured in the same run. ratio_to_fftw_unscaled compares with FFTW's transform alone.
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <random>
#include <vector>

#include "dsp/VelomDspFFT.h"
#include "dsp/VelomDspHadamard.h"
#include "dsp/VelomDspHilbertTransform.h"
#include "math/VelomDspArray.h"

using namespace velomdsp;

namespace
{
void Hadamard(benchmark::State& state)
{
    const unsigned int channels = static_cast<unsigned int>(state.range(0));
    const unsigned long n = 512;
    std::vector<std::vector<float>> x(channels, std::vector<float>(n, 0.001f));
    std::vector<float*> p;
    for (auto& c : x)
        p.push_back(c.data());
    FastHadamardTransform t(channels, FastHadamardTransform::DefaultOrdering, false);
    for (auto _ : state)
    {
        t.Process(p.data(), channels, n);
        for (auto& c : x) // keep the values bounded
            c[0] = 0.001f;
        benchmark::DoNotOptimize(p.data());
    }
    state.counters["ns/sample/channel"] = benchmark::Counter(
        static_cast<double>(state.iterations() * n * channels), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Hilbert(benchmark::State& state)
{
    const unsigned long n = 512;
    HilbertTransform h;
    std::vector<float> x(n, 0.1f), y0(n), y1(n);
    const float* in[1] = {x.data()};
    float* out[2] = {y0.data(), y1.data()};
    for (auto _ : state)
    {
        h.Process(out, in, n);
        benchmark::DoNotOptimize(y1.data());
    }
    state.counters["ns/sample"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The thread's own processor time: on a machine shared with other jobs, time spent switched out
// would otherwise land on whichever side was running.
double ThreadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

template <typename F>
double SecondsPerCall(F f)
{
    unsigned long calls = 1;
    for (;;)
    {
        const double start = ThreadSeconds();
        for (unsigned long i = 0; i < calls; ++i)
            f();
        const double s = ThreadSeconds() - start;
        if (s > 0.01)
            return s / static_cast<double>(calls);
        calls *= 2;
    }
}

// Our ifft and FFTW's backward transform with its scaling, timed alternately in one run.
void IfftAgainstFftw(benchmark::State& state)
{
    const unsigned long n = static_cast<unsigned long>(state.range(0));
    const bool measured = state.range(1) != 0;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<Complex<float>> in(n), out(n);
    for (auto& c : in)
        c.re = u(rng), c.im = u(rng);
    ComplexFFTSplitRadix<float> fft(n);
    fftwf_complex* fin = fftwf_alloc_complex(n);
    fftwf_complex* fout = fftwf_alloc_complex(n);
    fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(n), fin, fout, FFTW_BACKWARD,
                                        measured ? FFTW_MEASURE : FFTW_ESTIMATE);
    for (unsigned long i = 0; i < n; ++i)
        fin[i][0] = in[i].re, fin[i][1] = in[i].im;
    const float scale = 1.0f / static_cast<float>(n);
    auto ours = [&] {
        fft.ifft(out.data(), in.data());
        benchmark::DoNotOptimize(out.data());
    };
    // The scaling in a vector kernel: a scalar loop here would slow FFTW's side by as much as a
    // quarter at small sizes.
    auto theirs = [&] {
        fftwf_execute(plan);
        Array::Mul(&fout[0][0], scale, 2 * n);
        benchmark::DoNotOptimize(fout);
    };
    auto theirsUnscaled = [&] {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(fout);
    };
    double ratio = 0.0, ratioUnscaled = 0.0;
    for (auto _ : state)
    {
        // The fastest of nine alternating rounds each: a busy machine only ever slows a round.
        double a = SecondsPerCall(ours), b = SecondsPerCall(theirs), c = SecondsPerCall(theirsUnscaled);
        for (int round = 1; round < 9; ++round)
        {
            a = std::min(a, SecondsPerCall(ours));
            b = std::min(b, SecondsPerCall(theirs));
            c = std::min(c, SecondsPerCall(theirsUnscaled));
        }
        ratio = a / b;
        ratioUnscaled = a / c;
        state.SetIterationTime(a);
    }
    state.counters["ratio_to_fftw"] = ratio;
    state.counters["ratio_to_fftw_unscaled"] = ratioUnscaled;
    if (measured)
        state.counters["target_ratio"] = 1.5; // at most this many times FFTW's measured plan
    state.counters["ns/point"] = SecondsPerCall(ours) * 1e9 / static_cast<double>(n);
    fftwf_destroy_plan(plan);
    fftwf_free(fin);
    fftwf_free(fout);
}
} // namespace

BENCHMARK(Hadamard)->Arg(8)->Arg(16)->Arg(32)->ArgName("channels");
BENCHMARK(Hilbert);
// plan: 0 FFTW_ESTIMATE, 1 FFTW_MEASURE
BENCHMARK(IfftAgainstFftw)
    ->ArgsProduct({{64, 128, 256, 512, 1024, 2048, 4096, 16384, 65536}, {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->ArgNames({"N", "plan"});

BENCHMARK_MAIN();
