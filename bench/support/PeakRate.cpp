#include "PeakRate.h"

#include <chrono>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velombench
{
namespace
{
constexpr long kIterations = 20'000'000;
const char* kind = "scalar";

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#if defined(__x86_64__)
// 10 independent chains of 8 lanes: enough to cover the FMA latency on two ports.
__attribute__((target("avx2,fma"))) double fmaRate()
{
    __m256 acc[10];
    for (int k = 0; k < 10; ++k)
        acc[k] = _mm256_set1_ps(0.001f * k);
    const __m256 a = _mm256_set1_ps(0.999999f), b = _mm256_set1_ps(1e-7f);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < kIterations; ++i)
        for (int k = 0; k < 10; ++k)
            acc[k] = _mm256_fmadd_ps(acc[k], a, b);
    const double t = seconds(start);
    __m256 sum = acc[0];
    for (int k = 1; k < 10; ++k)
        sum = _mm256_add_ps(sum, acc[k]);
    volatile float sink = _mm256_cvtss_f32(sum);
    (void)sink;
    return 80.0 * kIterations / t;
}

double sseRate()
{
    __m128 acc[12];
    for (int k = 0; k < 12; ++k)
        acc[k] = _mm_set1_ps(0.001f * k);
    const __m128 a = _mm_set1_ps(0.999999f), b = _mm_set1_ps(1e-7f);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < kIterations; ++i)
        for (int k = 0; k < 12; ++k)
            acc[k] = _mm_add_ps(_mm_mul_ps(acc[k], a), b);
    const double t = seconds(start);
    __m128 sum = acc[0];
    for (int k = 1; k < 12; ++k)
        sum = _mm_add_ps(sum, acc[k]);
    volatile float sink = _mm_cvtss_f32(sum);
    (void)sink;
    return 48.0 * kIterations / t;
}
#endif

#if !defined(__x86_64__)
double scalarRate()
{
    float acc[8];
    for (int k = 0; k < 8; ++k)
        acc[k] = 0.001f * k;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < kIterations; ++i)
        for (int k = 0; k < 8; ++k)
            acc[k] = acc[k] * 0.999999f + 1e-7f;
    const double t = seconds(start);
    volatile float sink = acc[0] + acc[7];
    (void)sink;
    return 8.0 * kIterations / t;
}
#endif

double measure()
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    {
        kind = "avx2+fma";
        return fmaRate();
    }
    kind = "sse (mul, add)";
    return sseRate();
#else
    return scalarRate();
#endif
}
} // namespace

double PeakMultiplyAddRate()
{
    static const double rate = measure();
    return rate;
}

const char* PeakMultiplyAddKind()
{
    PeakMultiplyAddRate();
    return kind;
}
} // namespace velombench
