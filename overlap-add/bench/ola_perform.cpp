// perform's cost per channel-sample against memcpy plus memset of the same floats, as a ratio.
#include "wovel/delaycore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void BM_OlaPerform(benchmark::State &state) {
  const int channels = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  // With pending_paste set, one single-column paste is queued before each perform, so perform's
  // time includes applying it.
  const bool pending = state.range(2) != 0;
  wovel::DelayCore core(channels);
  core.reset(4800, n, n, 48000);
  std::vector<std::vector<double>> outs(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(n)));
  std::vector<double *> ptrs;
  for (auto &o : outs) ptrs.push_back(o.data());
  const std::vector<float> grain(512, 0.5f);
  std::vector<float> src(static_cast<size_t>(channels) * n, 1.0f), dst(src.size());

  double perform_ns = 0, baseline_ns = 0;
  for (auto _ : state) {
    if (pending) {
      uint64_t late = 0;
      // The offset is 100 and the delay is 4800, so all 512 frames fit (m = min(512, 4800 − 100));
      // the paste is applied in the next perform call.
      core.paste(grain.data(), 512, 1, 1, 100, 0, 0, false, nullptr, &late);
    }
    const auto t0 = Clock::now();
    core.perform(ptrs.data(), channels, n);
    const auto t1 = Clock::now();
    // The baseline copies and zeroes channels × n floats, like perform, which copies out and
    // clears every frame it reads.
    std::memcpy(dst.data(), src.data(), sizeof(float) * src.size());
    std::memset(src.data(), 0, sizeof(float) * src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    perform_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    baseline_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  // The baseline covers the same number of channel-samples, so the ratio needs no further scaling.
  const double samples = static_cast<double>(state.iterations()) * channels * n;
  state.counters["ns_per_channel_sample"] = perform_ns / samples;
  state.counters["ratio_to_memcpy_memset"] = baseline_ns > 0 ? perform_ns / baseline_ns : 0;
}

// 4 channel counts × 2 vector sizes × with or without a paste gives 16 runs.
BENCHMARK(BM_OlaPerform)
    ->ArgNames({"channels", "vector", "pending_paste"})
    ->ArgsProduct({{1, 2, 16, 64}, {64, 512}, {0, 1}});

} // namespace

BENCHMARK_MAIN();
