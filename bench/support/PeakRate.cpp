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
// 12 independent chains of 8 lanes, each in its own register (an array of accumulators is kept in
// memory at -O2, and the store-to-load latency then caps the loop far below the peak): enough to
// cover a 4-cycle FMA latency on two ports (8 in flight) with room to spare.
__attribute__((target("avx2,fma"))) double fmaRate()
{
    __m256 a0 = _mm256_set1_ps(0.000f), a1 = _mm256_set1_ps(0.001f), a2 = _mm256_set1_ps(0.002f);
    __m256 a3 = _mm256_set1_ps(0.003f), a4 = _mm256_set1_ps(0.004f), a5 = _mm256_set1_ps(0.005f);
    __m256 a6 = _mm256_set1_ps(0.006f), a7 = _mm256_set1_ps(0.007f), a8 = _mm256_set1_ps(0.008f);
    __m256 a9 = _mm256_set1_ps(0.009f), a10 = _mm256_set1_ps(0.010f), a11 = _mm256_set1_ps(0.011f);
    const __m256 a = _mm256_set1_ps(0.999999f), b = _mm256_set1_ps(1e-7f);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < kIterations; ++i)
    {
        a0 = _mm256_fmadd_ps(a0, a, b), a1 = _mm256_fmadd_ps(a1, a, b), a2 = _mm256_fmadd_ps(a2, a, b);
        a3 = _mm256_fmadd_ps(a3, a, b), a4 = _mm256_fmadd_ps(a4, a, b), a5 = _mm256_fmadd_ps(a5, a, b);
        a6 = _mm256_fmadd_ps(a6, a, b), a7 = _mm256_fmadd_ps(a7, a, b), a8 = _mm256_fmadd_ps(a8, a, b);
        a9 = _mm256_fmadd_ps(a9, a, b), a10 = _mm256_fmadd_ps(a10, a, b), a11 = _mm256_fmadd_ps(a11, a, b);
        // keeps the compiler from merging or reordering the chains across iterations
        __asm__ volatile("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5));
    }
    const double t = seconds(start);
    __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                               _mm256_add_ps(_mm256_add_ps(a4, a5), _mm256_add_ps(a6, a7)));
    sum = _mm256_add_ps(sum, _mm256_add_ps(_mm256_add_ps(a8, a9), _mm256_add_ps(a10, a11)));
    volatile float sink = _mm256_cvtss_f32(sum);
    (void)sink;
    return 96.0 * kIterations / t;
}

// 8 chains of 4 lanes, multiply then add (SSE has no fused form).
double sseRate()
{
    __m128 a0 = _mm_set1_ps(0.000f), a1 = _mm_set1_ps(0.001f), a2 = _mm_set1_ps(0.002f), a3 = _mm_set1_ps(0.003f);
    __m128 a4 = _mm_set1_ps(0.004f), a5 = _mm_set1_ps(0.005f), a6 = _mm_set1_ps(0.006f), a7 = _mm_set1_ps(0.007f);
    const __m128 a = _mm_set1_ps(0.999999f), b = _mm_set1_ps(1e-7f);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < kIterations; ++i)
    {
        a0 = _mm_add_ps(_mm_mul_ps(a0, a), b), a1 = _mm_add_ps(_mm_mul_ps(a1, a), b);
        a2 = _mm_add_ps(_mm_mul_ps(a2, a), b), a3 = _mm_add_ps(_mm_mul_ps(a3, a), b);
        a4 = _mm_add_ps(_mm_mul_ps(a4, a), b), a5 = _mm_add_ps(_mm_mul_ps(a5, a), b);
        a6 = _mm_add_ps(_mm_mul_ps(a6, a), b), a7 = _mm_add_ps(_mm_mul_ps(a7, a), b);
        __asm__ volatile("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3));
    }
    const double t = seconds(start);
    __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(a0, a1), _mm_add_ps(a2, a3)),
                            _mm_add_ps(_mm_add_ps(a4, a5), _mm_add_ps(a6, a7)));
    volatile float sink = _mm_cvtss_f32(sum);
    (void)sink;
    return 32.0 * kIterations / t;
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
