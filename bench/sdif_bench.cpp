// Reading an SDIF measurement file of 710 points (two channels of 256 FIR coefficients each,
// made by the test writer) through the HRTF loaders' calling order, against a plain fread of
// the same file in the same run. The counter "read_over_fread" is how many times longer the
// library takes: per-row allocations or needless seeks would show up in it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "SdifTestWriter.h"
#include "sdif/Sdif.h"

namespace
{

const std::string& MeasurementPath()
{
    static const std::string path = [] {
        sdiftest::MeasurementFile m;
        m.infos = {{"Author", "bench"}, {"SamplingRate", "44100"}, {"NumChannels", "2"}, {"NumPoints", "710"},
                   {"FiltersLength", "256"}, {"FiltersType", "FIR"}};
        for (int i = 0; i < 710; ++i)
        {
            sdiftest::MeasurementPoint p;
            p.azimuth = (i * 5) % 360;
            p.elevation = -40 + (i / 72) * 10;
            p.coefficients.assign(2, std::vector<double>(256));
            for (int c = 0; c < 256; ++c)
            {
                p.coefficients[0][static_cast<size_t>(c)] = 1.0 / (1 + c + i);
                p.coefficients[1][static_cast<size_t>(c)] = -1.0 / (1 + c + i);
            }
            m.points.push_back(p);
        }
        const std::string bytes = sdiftest::MakeMeasurementFile(m);
        const std::string file = "/tmp/sdif-bench-" + std::to_string(getpid()) + ".hrtf";
        std::FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        return file;
    }();
    return path;
}

/// The loaders' calling order; answers the sum of every value read.
double ReadLikeLoader(const std::string& path)
{
    SdifFileT* file = SdifFOpenNamed(path.c_str(), eReadFile);
    double sum = 0;
    SdifFReadGeneralHeader(file);
    SdifFReadAllASCIIChunks(file);
    int result = file->CurrSignature ? 1 : eEof;
    while (!SdifFLastError(file) && result != eEof)
    {
        SdifFReadFrameHeader(file);
        for (SdifUInt4 m = 0; m < SdifFCurrNbMatrix(file); ++m)
        {
            SdifFReadMatrixHeader(file);
            size_t bytes = 0;
            for (SdifUInt4 r = 0; r < SdifFCurrNbRow(file); ++r)
            {
                bytes += SdifFReadOneRow(file);
                for (SdifUInt4 c = 1; c <= SdifFCurrNbCol(file); ++c)
                    sum += SdifFCurrOneRowCol(file, c);
            }
            SdifFReadPadding(file, SdifFPaddingCalculate(file->Stream, bytes));
        }
        result = SdifFGetSignature(file, nullptr);
    }
    SdifFClose(file);
    return sum;
}

size_t PlainRead(const std::string& path)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    char block[4096];
    size_t total = 0, n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0)
        total += n + static_cast<unsigned char>(block[0]);
    std::fclose(in);
    return total;
}

void BM_MeasurementFileOverFread(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    SdifGenInitCond("");
    const std::string& path = MeasurementPath();
    Clock::duration library{}, plain{};
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(ReadLikeLoader(path));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(PlainRead(path));
        const auto t2 = Clock::now();
        library += t1 - t0;
        plain += t2 - t1;
    }
    state.counters["read_over_fread"] =
        std::chrono::duration<double>(library).count() / std::chrono::duration<double>(plain).count();
    std::remove(path.c_str());
}
BENCHMARK(BM_MeasurementFileOverFread)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

BENCHMARK_MAIN();
