// Decompositions against LAPACK on the same matrices: SVD<double> with both sets of vectors
// against dgesvd (thin U, full n x n V^T, as ours), SVD<float>::PseudoInverse against sgesvd plus the two products,
// Determinant<double> against dgetrf, and the filter designer's float solvers: MLDivide (Gauss-Jordan path) against
// sgesv and the eigenvalues against sgeev without vectors, on Butterworth state matrices and random ones. Also the
// time of one Butterworth high-pass design per order, and of the 14 designs one move of an order-14 source asks.
// Prints ours/LAPACK per case after the runs; nothing fails.
#include <benchmark/benchmark.h>

#include <cblas.h>
#include <lapacke.h>

#include "filterdesign/VelomDspButterworthDesign.h"
#include "filterdesign/VelomDspDigitalFilterDesign.h"
#include "filterdesign/VelomDspMLDivide.h"
#include "filterdesign/VelomDspMatrixUtilities.h"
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
// Seeds from the shape alone (16x24 gives 16024), so every benchmark asking for one shape and type
// sees the same matrix each run, and each Ours/Lapack pair works on identical input.
template <typename T>
Matrix<T> randomMatrix(unsigned long rows, unsigned long columns)
{
    std::mt19937 engine(static_cast<unsigned>(rows * 1000 + columns));
    std::uniform_real_distribution<T> dist(T(-1), T(1));
    Matrix<T> m(rows, columns);
    // Filled in storage order; the LAPACK cases hand this storage to LAPACK as row-major with a
    // leading dimension of the column count.
    for (auto& x : m.data)
        x = dist(engine);
    return m;
}

void OursSvd(benchmark::State& state)
{
    // Built before the loop, so only the decomposition itself is timed.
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
    // u is m x k for the thin 'S' job and vt is n x n for the full 'A' job; for 128x64 that is k =
    // 64, u 128*64 and vt 64*64.
    std::vector<double> work(a.numElements), s(k), u(m * k), vt(n * n), superb(k);
    for (auto _ : state)
    {
        // dgesvd overwrites its input, so the matrix is copied back each iteration, and that copy
        // is part of the measured time.
        work.assign(a.data.begin(), a.data.end());
        // Row-major leading dimensions are the column counts: n for a and vt, k for the thin u;
        // the return status is ignored.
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
    // Here both jobs are 'S', so vt is only k x n, and p holds the n x m result.
    std::vector<float> work(a.numElements), s(k), u(m * k), vt(k * n), superb(k), p(n * m);
    for (auto _ : state)
    {
        work.assign(a.data.begin(), a.data.end());
        LAPACKE_sgesvd(LAPACK_ROW_MAJOR, 'S', 'S', m, n, work.data(), n, s.data(), u.data(), k, vt.data(), n,
                       superb.data());
        // 1.1920929e-07f is the float machine epsilon and s[0] the largest singular value, since
        // sgesvd returns them in descending order; for 40x40 the cut is sqrt(81) * 0.5 = 4.5 times
        // s[0] * epsilon.
        const float threshold = std::sqrt(float(m + n) + 1.0f) * 0.5f * s[0] * 1.1920929e-07f;
        for (lapack_int i = 0; i < k; ++i)
        {
            // Singular values at or below the cut contribute zero instead of a huge reciprocal.
            const float inverse = s[i] > threshold ? 1.0f / s[i] : 0.0f;
            // Scaling row i of V^T by 1/s_i forms S+ V^T in place; sgesvd rewrites vt on the next
            // iteration.
            for (lapack_int c = 0; c < n; ++c)
                vt[i * n + c] *= inverse;
        }
        // With both operands transposed this is (S+ V^T)^T U^T = V S+ U^T, n x m with leading
        // dimension m.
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
        // dgetrf leaves U on the diagonal of work and 1-based pivots, where ipiv[i] is the row
        // swapped with row i.
        LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, work.data(), n, ipiv.data());
        double determinant = 1.0;
        for (lapack_int i = 0; i < n; ++i)
            determinant *= ipiv[i] - 1 == i ? work[i * n + i] : -work[i * n + i];
        benchmark::DoNotOptimize(determinant);
    }
}

// One wide, one wider and one tall shape, so both orientations are covered.
#define SVD_SIZES Args({16, 24})->Args({64, 128})->Args({128, 64})->Unit(benchmark::kMicrosecond)
BENCHMARK(OursSvd)->SVD_SIZES;
BENCHMARK(LapackSvd)->SVD_SIZES;
BENCHMARK(OursPseudoInverse)->Args({40, 40})->Unit(benchmark::kMicrosecond);
BENCHMARK(LapackPseudoInverse)->Args({40, 40})->Unit(benchmark::kMicrosecond);
BENCHMARK(OursDeterminant)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(LapackDeterminant)->Arg(64)->Unit(benchmark::kMicrosecond);

// A square system with a dominant diagonal: the left division takes its Gauss-Jordan path.
Matrix<float> diagonallyDominant(unsigned long n)
{
    Matrix<float> a = randomMatrix<float>(n, n);
    // Off-diagonal entries lie in [-1, 1), so each row's off-diagonal magnitudes sum to at most n
    // - 1 while the diagonal exceeds n - 1; for n = 4 the diagonal lies in [3, 5) against at most
    // 3.
    for (unsigned long i = 0; i < n; ++i)
        a(i, i) += static_cast<float>(n);
    return a;
}

// The state matrix of the analogue Butterworth low-pass prototype of order n.
Matrix<float> butterworthState(unsigned int n)
{
    velomdsp::Vector<velomdsp::Complex<float>> poles;
    velomdsp::ButterworthDesign::GetPoles(poles, n);
    Matrix<float> a, b, c;
    float d = 0.0f;
    // No zeros (null pointer, count 0) and gain 1; only the state matrix a is kept.
    velomdsp::DigitalFilterDesign::ZeroPoleGainToStateSpace(a, b, c, d, nullptr, 0, poles.data(), poles.size(),
                                                            1.0f);
    return a;
}

Matrix<float> eigenCase(const benchmark::State& state)
{
    const auto n = static_cast<unsigned int>(state.range(0));
    // A second argument of 0 selects the Butterworth state matrix; anything else selects a random
    // one.
    return state.range(1) == 0 ? butterworthState(n) : randomMatrix<float>(n, n);
}

void OursSolve(benchmark::State& state)
{
    const auto n = static_cast<unsigned long>(state.range(0));
    const Matrix<float> a = diagonallyDominant(n);
    const Matrix<float> rhs = randomMatrix<float>(n, 1);
    Matrix<float> x;
    // The divider and x live outside the loop, so every iteration after the first reuses them.
    velomdsp::MLDivide<float> divide;
    for (auto _ : state)
    {
        divide.Process(x, a, rhs);
        benchmark::DoNotOptimize(x.data.data());
    }
}

void LapackSolve(benchmark::State& state)
{
    const auto n = static_cast<lapack_int>(state.range(0));
    const Matrix<float> a = diagonallyDominant(static_cast<unsigned long>(n));
    const Matrix<float> rhs = randomMatrix<float>(static_cast<unsigned long>(n), 1);
    std::vector<float> work, x;
    std::vector<lapack_int> pivots(static_cast<unsigned long>(n));
    for (auto _ : state)
    {
        work.assign(a.data.begin(), a.data.end());
        x.assign(rhs.data.begin(), rhs.data.end());
        // One right-hand side, so its row-major leading dimension is 1; sgesv factors and solves
        // in the same call.
        LAPACKE_sgesv(LAPACK_ROW_MAJOR, n, 1, work.data(), n, pivots.data(), x.data(), 1);
        benchmark::DoNotOptimize(x.data());
    }
}

void OursEig(benchmark::State& state)
{
    const Matrix<float> a = eigenCase(state);
    velomdsp::Vector<velomdsp::Complex<float>> values;
    for (auto _ : state)
    {
        velomdsp::MatrixUtilities::Eig(values, a);
        benchmark::DoNotOptimize(values.data());
    }
}

void LapackEig(benchmark::State& state)
{
    const Matrix<float> a = eigenCase(state);
    const auto n = static_cast<lapack_int>(a.numRows);
    std::vector<float> work, re(static_cast<unsigned long>(n)), im(static_cast<unsigned long>(n));
    for (auto _ : state)
    {
        work.assign(a.data.begin(), a.data.end());
        // 'N', 'N' asks for no eigenvectors, so the vector pointers are null; eigenvalues come
        // back split into real and imaginary arrays.
        LAPACKE_sgeev(LAPACK_ROW_MAJOR, 'N', 'N', n, work.data(), n, re.data(), im.data(), nullptr, n, nullptr, n);
        benchmark::DoNotOptimize(re.data());
    }
}

// One near-field high-pass design at 48 kHz.
void HighPassDesign(benchmark::State& state)
{
    const auto order = static_cast<unsigned int>(state.range(0));
    for (auto _ : state)
    {
        // Called with the same arguments as DistanceChangeOrder14, so the per-order times here can
        // be set beside that sum.
        auto cascade = velomdsp::ButterworthDesign::DigitalDesign(order, 700.0f, 0.0f, 48000.0f,
                                                                  velomdsp::DigitalFilterDesign::HighPass);
        benchmark::DoNotOptimize(&cascade);
    }
}

// What one distance change of an order-14 source asks: the high-passes of orders 1 to 14.
void DistanceChangeOrder14(benchmark::State& state)
{
    for (auto _ : state)
        for (unsigned int order = 1; order <= 14; ++order)
        {
            auto cascade = velomdsp::ButterworthDesign::DigitalDesign(order, 700.0f, 0.0f, 48000.0f,
                                                                      velomdsp::DigitalFilterDesign::HighPass);
            benchmark::DoNotOptimize(&cascade);
        }
}

// Each case is registered identically for Ours and Lapack, giving names such as
// "OursEig/n:4/random:0" and "LapackEig/n:4/random:0" that the reporter pairs.
#define SOLVE_SIZES Arg(4)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond)
// Second argument: 0 a Butterworth state matrix, 1 a random matrix.
#define EIG_SIZES                                                                                              \
    ArgsProduct({{4, 10, 20, 40}, {0, 1}})->ArgNames({"n", "random"})->Unit(benchmark::kMicrosecond)
BENCHMARK(OursSolve)->SOLVE_SIZES;
BENCHMARK(LapackSolve)->SOLVE_SIZES;
BENCHMARK(OursEig)->EIG_SIZES;
BENCHMARK(LapackEig)->EIG_SIZES;
// Order 40 lies beyond the 14 orders the distance-change case designs.
BENCHMARK(HighPassDesign)->Arg(1)->Arg(4)->Arg(10)->Arg(14)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(DistanceChangeOrder14)->Unit(benchmark::kMicrosecond);

// The shared object that provides a symbol, with its links resolved (Debian's alternatives).
std::string libraryOf(const char* symbol)
{
    // RTLD_DEFAULT searches the global symbol scope, and dladdr then names the file holding the
    // address.
    void* address = dlsym(RTLD_DEFAULT, symbol);
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fname)
        return "unknown";
    char resolved[PATH_MAX];
    // Falls back to the unresolved name when realpath fails.
    return realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
}

// Pairs every "Ours<Case>/<size>" run with "Lapack<Case>/<size>" and prints their ratio.
class ComparisonReporter : public benchmark::ConsoleReporter
{
public:
    // Only iteration runs are recorded, so aggregates such as means are not; a later run of the
    // same name overwrites the earlier one, and the console output is passed through unchanged.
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
            // rfind at position 0 is a prefix test; names such as HighPassDesign have no "Ours"
            // prefix and are never printed.
            if (name.rfind("Ours", 0) != 0)
                continue;
            // "OursSvd/16/24" loses its four-letter prefix and becomes "LapackSvd/16/24"; Ours
            // cases without a partner, or whose partner has a zero time, are skipped.
            const auto reference = seconds.find("Lapack" + name.substr(4));
            if (reference != seconds.end() && reference->second > 0)
                std::printf("  %-32s %7.2f\n", name.substr(4).c_str(), time / reference->second);
        }
    }

private:
    // Ordered by name, so the comparison prints alphabetically.
    std::map<std::string, double> seconds;
};
} // namespace

int main(int argc, char** argv)
{
    // Adds to the output header the file that provides each symbol; the trailing-underscore names
    // are the Fortran-style entry points.
    benchmark::AddCustomContext("lapack", libraryOf("dgesvd_"));
    benchmark::AddCustomContext("lapacke", libraryOf("LAPACKE_dgesvd"));
    benchmark::AddCustomContext("lapack float", libraryOf("sgeev_"));
    benchmark::AddCustomContext("blas", libraryOf("dgemm_"));
    benchmark::Initialize(&argc, argv);
    ComparisonReporter reporter;
    // The custom reporter has to receive the runs, or PrintComparison would have nothing to pair.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintComparison();
    benchmark::Shutdown();
    // Always returns 0, whatever the ratios.
    return 0;
}
