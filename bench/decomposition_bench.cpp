// Decompositions against LAPACK on the same matrices: SVD<double> with both sets of vectors
// against dgesvd (thin U, full n x n V^T, as ours), SVD<float>::PseudoInverse against sgesvd plus the two products, and
// Determinant<double> against dgetrf. Prints ours/LAPACK per case after the runs; nothing fails.
#include <benchmark/benchmark.h>

#include <cblas.h>
#include <lapacke.h>

#include "math/VelomDspLU.h"
#include "math/VelomDspSVD.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <random>
#include <string>
#include <vector>

using velomdsp::Matrix;

namespace
{
template <typename T>
Matrix<T> randomMatrix(unsigned long rows, unsigned long columns)
{
    std::mt19937 engine(static_cast<unsigned>(rows * 1000 + columns));
    std::uniform_real_distribution<T> dist(T(-1), T(1));
    Matrix<T> m(rows, columns);
    for (auto& x : m.data)
        x = dist(engine);
    return m;
}

void OursSvd(benchmark::State& state)
{
    const Matrix<double> a = randomMatrix<double>(state.range(0), state.range(1));
    for (auto _ : state)
    {
        velomdsp::SVD<double> svd(a);
        benchmark::DoNotOptimize(svd.singularValues.data());
    }
}

void LapackSvd(benchmark::State& state)
{
    const Matrix<double> a = randomMatrix<double>(state.range(0), state.range(1));
    const lapack_int m = static_cast<lapack_int>(a.numRows), n = static_cast<lapack_int>(a.numColumns);
    const lapack_int k = m < n ? m : n;
    std::vector<double> work(a.numElements), s(k), u(m * k), vt(n * n), superb(k);
    for (auto _ : state)
    {
        work.assign(a.data.begin(), a.data.end());
        LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'S', 'A', m, n, work.data(), n, s.data(), u.data(), k, vt.data(), n,
                       superb.data());
        benchmark::DoNotOptimize(s.data());
    }
}

void OursPseudoInverse(benchmark::State& state)
{
    const Matrix<float> a = randomMatrix<float>(state.range(0), state.range(1));
    for (auto _ : state)
    {
        Matrix<float> p = velomdsp::SVD<float>::PseudoInverse(a, -1.0f);
        benchmark::DoNotOptimize(p.data.data());
    }
}

// sgesvd, then V * S+ (scaling the rows of V^T) and the product with U^T.
void LapackPseudoInverse(benchmark::State& state)
{
    const Matrix<float> a = randomMatrix<float>(state.range(0), state.range(1));
    const lapack_int m = static_cast<lapack_int>(a.numRows), n = static_cast<lapack_int>(a.numColumns);
    const lapack_int k = m < n ? m : n;
    std::vector<float> work(a.numElements), s(k), u(m * k), vt(k * n), superb(k), p(n * m);
    for (auto _ : state)
    {
        work.assign(a.data.begin(), a.data.end());
        LAPACKE_sgesvd(LAPACK_ROW_MAJOR, 'S', 'S', m, n, work.data(), n, s.data(), u.data(), k, vt.data(), n,
                       superb.data());
        const float threshold = std::sqrt(float(m + n) + 1.0f) * 0.5f * s[0] * 1.1920929e-07f;
        for (lapack_int i = 0; i < k; ++i)
        {
            const float inverse = s[i] > threshold ? 1.0f / s[i] : 0.0f;
            for (lapack_int c = 0; c < n; ++c)
                vt[i * n + c] *= inverse;
        }
        cblas_sgemm(CblasRowMajor, CblasTrans, CblasTrans, n, m, k, 1.0f, vt.data(), n, u.data(), k, 0.0f, p.data(),
                    m);
        benchmark::DoNotOptimize(p.data());
    }
}

void OursDeterminant(benchmark::State& state)
{
    const Matrix<double> a = randomMatrix<double>(state.range(0), state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(velomdsp::Determinant(a));
}

void LapackDeterminant(benchmark::State& state)
{
    const Matrix<double> a = randomMatrix<double>(state.range(0), state.range(0));
    const lapack_int n = static_cast<lapack_int>(a.numRows);
    std::vector<double> work(a.numElements);
    std::vector<lapack_int> ipiv(n);
    for (auto _ : state)
    {
        work.assign(a.data.begin(), a.data.end());
        LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, work.data(), n, ipiv.data());
        double determinant = 1.0;
        for (lapack_int i = 0; i < n; ++i)
            determinant *= ipiv[i] - 1 == i ? work[i * n + i] : -work[i * n + i];
        benchmark::DoNotOptimize(determinant);
    }
}

#define SVD_SIZES Args({16, 24})->Args({64, 128})->Args({128, 64})->Unit(benchmark::kMicrosecond)
BENCHMARK(OursSvd)->SVD_SIZES;
BENCHMARK(LapackSvd)->SVD_SIZES;
BENCHMARK(OursPseudoInverse)->Args({40, 40})->Unit(benchmark::kMicrosecond);
BENCHMARK(LapackPseudoInverse)->Args({40, 40})->Unit(benchmark::kMicrosecond);
BENCHMARK(OursDeterminant)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(LapackDeterminant)->Arg(64)->Unit(benchmark::kMicrosecond);

// The shared object that provides a symbol, with its links resolved (Debian's alternatives).
std::string libraryOf(const char* symbol)
{
    void* address = dlsym(RTLD_DEFAULT, symbol);
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fname)
        return "unknown";
    char resolved[PATH_MAX];
    return realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
}

// Pairs every "Ours<Case>/<size>" run with "Lapack<Case>/<size>" and prints their ratio.
class ComparisonReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration)
                seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintComparison() const
    {
        std::printf("\nTime of ours relative to LAPACK on the same matrices:\n");
        for (const auto& [name, time] : seconds)
        {
            if (name.rfind("Ours", 0) != 0)
                continue;
            const auto reference = seconds.find("Lapack" + name.substr(4));
            if (reference != seconds.end() && reference->second > 0)
                std::printf("  %-32s %7.2f\n", name.substr(4).c_str(), time / reference->second);
        }
    }

private:
    std::map<std::string, double> seconds;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::AddCustomContext("lapack", libraryOf("dgesvd_"));
    benchmark::AddCustomContext("lapacke", libraryOf("LAPACKE_dgesvd"));
    benchmark::AddCustomContext("blas", libraryOf("dgemm_"));
    benchmark::Initialize(&argc, argv);
    ComparisonReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintComparison();
    benchmark::Shutdown();
    return 0;
}
