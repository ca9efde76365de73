#include "support/PeakRate.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The peak loop is compiled once per instruction set Highway supports, like the toolkit's kernels,
// and dispatched the same way: it runs on the set the kernels run on, at its full vector width.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "support/PeakRate.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef VELOMBENCH_PEAK_RATE_ONCE
#define VELOMBENCH_PEAK_RATE_ONCE
namespace velombench
{
namespace
{
// One round is about 5 ms of FMAs at 4 GHz; the best of several rounds of the thread's CPU time
// stands for the peak: preemption on a loaded machine does not count, and a round slowed by an
// interrupt or a clock ramp loses to the others.
constexpr long kIterations = 4'000'000;
constexpr int kRounds = 9;

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Round
{
    double seconds;
    double multiplyAdds;
};

struct LoopInfo
{
    int64_t target;
    unsigned lanes;
    bool fused;
};

template <typename Loop> double bestRate(Loop loop)
{
    double best = 0.0;
    for (int r = 0; r < kRounds; ++r)
    {
        const Round round = loop();
        if (round.seconds > 0.0)
            best = std::max(best, round.multiplyAdds / round.seconds);
    }
    return best;
}
} // namespace
} // namespace velombench
#endif

HWY_BEFORE_NAMESPACE();
namespace velombench
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// 12 independent chains, each one full vector in its own register (an array of accumulators
// is kept in memory at -O2, and the store-to-load latency then caps the loop far below the
// peak): 12 in flight covers a 4-cycle FMA latency on two pipes (8 in flight) with room to
// spare, and the 12 chains and 2 constants fit the 16 registers of AVX2.
Round peakRound()
{
    const hn::ScalableTag<float> d;
    auto a0 = hn::Set(d, 0.000f), a1 = hn::Set(d, 0.001f), a2 = hn::Set(d, 0.002f);
    auto a3 = hn::Set(d, 0.003f), a4 = hn::Set(d, 0.004f), a5 = hn::Set(d, 0.005f);
    auto a6 = hn::Set(d, 0.006f), a7 = hn::Set(d, 0.007f), a8 = hn::Set(d, 0.008f);
    auto a9 = hn::Set(d, 0.009f), a10 = hn::Set(d, 0.010f), a11 = hn::Set(d, 0.011f);
    const auto a = hn::Set(d, 0.999999f), b = hn::Set(d, 1e-7f);
    const double start = threadSeconds();
    for (long i = 0; i < kIterations; ++i)
    {
        a0 = hn::MulAdd(a0, a, b), a1 = hn::MulAdd(a1, a, b), a2 = hn::MulAdd(a2, a, b);
        a3 = hn::MulAdd(a3, a, b), a4 = hn::MulAdd(a4, a, b), a5 = hn::MulAdd(a5, a, b);
        a6 = hn::MulAdd(a6, a, b), a7 = hn::MulAdd(a7, a, b), a8 = hn::MulAdd(a8, a, b);
        a9 = hn::MulAdd(a9, a, b), a10 = hn::MulAdd(a10, a, b), a11 = hn::MulAdd(a11, a, b);
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
        // keeps the compiler from merging or reordering the chains across iterations
        __asm__ volatile("" : "+v"(a0.raw), "+v"(a1.raw), "+v"(a2.raw), "+v"(a3.raw), "+v"(a4.raw),
                         "+v"(a5.raw));
#endif
    }
    const double seconds = threadSeconds() - start;
    auto sum = hn::Add(hn::Add(hn::Add(a0, a1), hn::Add(a2, a3)), hn::Add(hn::Add(a4, a5), hn::Add(a6, a7)));
    sum = hn::Add(sum, hn::Add(hn::Add(a8, a9), hn::Add(a10, a11)));
    volatile float sink = hn::GetLane(sum);
    (void)sink;
    return {seconds, 12.0 * static_cast<double>(hn::Lanes(d)) * static_cast<double>(kIterations)};
}

LoopInfo peakLoopInfo()
{
    const hn::ScalableTag<float> d;
    return {HWY_TARGET, static_cast<unsigned>(hn::Lanes(d)), HWY_NATIVE_FMA != 0};
}
} // namespace HWY_NAMESPACE
} // namespace velombench
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velombench
{
HWY_EXPORT(peakRound);
HWY_EXPORT(peakLoopInfo);

namespace
{
#if defined(__x86_64__)
// The same 12 chains written out as plain AVX2+FMA intrinsics: the check that the dispatched loop
// reaches what the processor gives at 8 lanes (on a full-width AVX-512 core it should give twice
// this rate; on a core that splits 512-bit FMAs, about the same).
__attribute__((target("avx2,fma"))) Round plainAvx2Round()
{
    __m256 a0 = _mm256_set1_ps(0.000f), a1 = _mm256_set1_ps(0.001f), a2 = _mm256_set1_ps(0.002f);
    __m256 a3 = _mm256_set1_ps(0.003f), a4 = _mm256_set1_ps(0.004f), a5 = _mm256_set1_ps(0.005f);
    __m256 a6 = _mm256_set1_ps(0.006f), a7 = _mm256_set1_ps(0.007f), a8 = _mm256_set1_ps(0.008f);
    __m256 a9 = _mm256_set1_ps(0.009f), a10 = _mm256_set1_ps(0.010f), a11 = _mm256_set1_ps(0.011f);
    const __m256 a = _mm256_set1_ps(0.999999f), b = _mm256_set1_ps(1e-7f);
    const double start = threadSeconds();
    for (long i = 0; i < kIterations; ++i)
    {
        a0 = _mm256_fmadd_ps(a0, a, b), a1 = _mm256_fmadd_ps(a1, a, b), a2 = _mm256_fmadd_ps(a2, a, b);
        a3 = _mm256_fmadd_ps(a3, a, b), a4 = _mm256_fmadd_ps(a4, a, b), a5 = _mm256_fmadd_ps(a5, a, b);
        a6 = _mm256_fmadd_ps(a6, a, b), a7 = _mm256_fmadd_ps(a7, a, b), a8 = _mm256_fmadd_ps(a8, a, b);
        a9 = _mm256_fmadd_ps(a9, a, b), a10 = _mm256_fmadd_ps(a10, a, b), a11 = _mm256_fmadd_ps(a11, a, b);
        __asm__ volatile("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5));
    }
    const double seconds = threadSeconds() - start;
    __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                               _mm256_add_ps(_mm256_add_ps(a4, a5), _mm256_add_ps(a6, a7)));
    sum = _mm256_add_ps(sum, _mm256_add_ps(_mm256_add_ps(a8, a9), _mm256_add_ps(a10, a11)));
    volatile float sink = _mm256_cvtss_f32(sum);
    (void)sink;
    return {seconds, 96.0 * static_cast<double>(kIterations)};
}

bool hasAvx2Fma()
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

struct Peak
{
    double rate = 0.0;
    double plainAvx2Rate = 0.0;
    char kind[160] = {};
};

Peak measure()
{
    Peak peak;
    const LoopInfo info = HWY_DYNAMIC_DISPATCH(peakLoopInfo)();
    peak.rate = bestRate([] { return HWY_DYNAMIC_DISPATCH(peakRound)(); });
#if defined(__x86_64__)
    if (hasAvx2Fma())
        peak.plainAvx2Rate = bestRate(plainAvx2Round);
#endif
    int n = std::snprintf(peak.kind, sizeof peak.kind, "%s, %u-bit %s x %u lanes, best of %d rounds of thread CPU time",
                          hwy::TargetName(info.target), info.lanes * 32u, info.fused ? "FMA" : "mul+add",
                          info.lanes, kRounds);
    if (peak.plainAvx2Rate > 0.0 && n > 0 && static_cast<size_t>(n) < sizeof peak.kind)
        std::snprintf(peak.kind + n, sizeof peak.kind - static_cast<size_t>(n), "; %.2fx a plain AVX2+FMA loop",
                      peak.rate / peak.plainAvx2Rate);
    return peak;
}

const Peak& peak()
{
    static const Peak measured = measure();
    return measured;
}
} // namespace

double PeakMultiplyAddRate()
{
    return peak().rate;
}

const char* PeakMultiplyAddKind()
{
    return peak().kind;
}

double PlainAvx2FmaRate()
{
    return peak().plainAvx2Rate;
}

void PrintPeakMultiplyAddRate()
{
    std::printf("peak multiply-add rate (%s): %.3g per second\n", PeakMultiplyAddKind(), PeakMultiplyAddRate());
}

double ThreadSeconds()
{
    return threadSeconds();
}

int RunBenchmarksAfterPeakLine(int argc, char** argv)
{
    PrintPeakMultiplyAddRate();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
} // namespace velombench
#endif
