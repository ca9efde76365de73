// Cost of one pasted 512-frame column (message side plus perform's apply) against a memcpy of
// the column, as a ratio.
#include "jxm/jxm.h"
#include "wovel/delaycore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void BM_OlaPaste(benchmark::State &state) {
  // ArgsProduct gives every pair of interp 0 or 1 and columns 1 or 8.
  const bool interp = state.range(0) != 0;
  const int columns = static_cast<int>(state.range(1));
  constexpr int kFrames = 512, kVector = 64;
  wovel::DelayCore core(columns);
  // 4800 samples of delay at 48000 Hz, with lag and vector both 64 frames.
  core.reset(4800, kVector, kVector, 48000);
  std::vector<float> grain(static_cast<size_t>(kFrames) * columns, 0.25f), copy(grain.size());
  std::vector<std::vector<double>> outs(static_cast<size_t>(columns), std::vector<double>(kVector));
  std::vector<double *> ptrs;
  for (auto &o : outs) ptrs.push_back(o.data());

  double paste_ns = 0, copy_ns = 0;
  for (auto _ : state) {
    uint64_t late = 0;
    const auto t0 = Clock::now();
    // With delta 0 and lag 64, rel = 100.4 + 64 = 164.4, so the cubic row is (165 − 164.4) × 256 =
    // 153 and interpolation really runs.
    core.paste(grain.data(), kFrames, columns, columns, 100.4, 0, 0, interp, jxk_cubic_table, &late);
    core.perform(ptrs.data(), columns, kVector); // applies the paste (and reads one vector)
    const auto t1 = Clock::now();
    core.perform(ptrs.data(), columns, kVector); // the same read without a paste
    const auto t2 = Clock::now();
    std::memcpy(copy.data(), grain.data(), sizeof(float) * kFrames);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    // Subtracting the second perform, which has no paste, leaves the cost of the paste and its
    // apply.
    paste_ns += std::chrono::duration<double, std::nano>((t1 - t0) - (t2 - t1)).count();
    copy_ns += std::chrono::duration<double, std::nano>(t3 - t2).count();
  }
  // Every iteration pastes all columns, so the cost is spread over iterations × columns.
  const double pasted_columns = static_cast<double>(state.iterations()) * columns;
  state.counters["ns_per_column"] = paste_ns / pasted_columns;
  // The memcpy copies one 512-frame column, so it is scaled by columns to match paste_ns.
  state.counters["ratio_to_memcpy"] = copy_ns > 0 ? paste_ns / (copy_ns * columns) : 0;
}

BENCHMARK(BM_OlaPaste)->ArgNames({"interp", "columns"})->ArgsProduct({{0, 1}, {1, 8}});

} // namespace

BENCHMARK_MAIN();
