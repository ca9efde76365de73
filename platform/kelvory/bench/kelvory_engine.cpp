// Synthesis cost per mode and sample of the demo string model (80 and 800 modes, float and
// double, 48 kHz, vectors of 64), and its ratio to a bare loop of as many independent
// two-pole recursions timed in the same run.
#include "kelvory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

// Runs `modes` independent two-pole recursions with fixed coefficients for `vectors` vectors of 64
// samples, and returns the elapsed wall-clock seconds.
double bare_seconds(int modes, int vectors) {
  std::vector<double> a1(size_t(modes), 1.99), a2(size_t(modes), 0.995), y1(size_t(modes), 0.0),
      y2(size_t(modes), 0.0);
  double out[64];
  auto start = std::chrono::steady_clock::now();
  for (int v = 0; v < vectors; ++v)
    for (int i = 0; i < 64; ++i) {
      // Each vector gets an input impulse on its first sample only.
      double sum = 0, x = i == 0 ? 1e-3 : 0.0;
      for (int k = 0; k < modes; ++k) {
        double y = a1[size_t(k)] * y1[size_t(k)] - a2[size_t(k)] * y2[size_t(k)] + x;
        y2[size_t(k)] = y1[size_t(k)];
        y1[size_t(k)] = y;
        sum += y;
      }
      out[i] = sum;
    }
  // Keeps the compiler from removing the loop, whose results are otherwise never read.
  benchmark::DoNotOptimize(out);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void engine(benchmark::State& state) {
  // Argument 0 gives the mode count, and a nonzero argument 1 selects float synthesis.
  int modes = int(state.range(0));
  bool single = state.range(1) != 0;
  kelvory_context* ctx = kelvory_make_context();
  Kelvory_Arguments* rate = kelvory_alloc_arguments("sd");
  rate->values[0].s = "sample-rate";
  rate->values[1].d = 48000;
  kelvory_set_info(ctx, rate);
  // set_info reads the record's values while it runs, so the record can be freed straight after.
  kelvory_free_arguments(rate);
  std::string n = std::to_string(modes);
  for (const std::string& line : std::vector<std::string>{std::string("set_precision('") + (single ? "float" : "double") + "')",
                           "pin = make_point_input(0,1)",
                           "sig = make_controller('SIGNAL',1,pin)",
                           "s = make_object('mono-string'," + n + ",1,94.66,1000,0.001,1e9,1,1)",
                           "s_access_in_1 = make_access(s,0.05,'TRANS0')",
                           "s_access_out_1 = make_access(s,0.1,'TRANS0')",
                           "w = make_controller('DYNAMIC',1,-1,0,'pos@weight')",
                           "pos = make_connection('POSITION',s_access_in_1,sig,w)",
                           "out = make_point_output(s_access_out_1,0,1)"})
    if (kelvory_execute_script(ctx, line.c_str()) != 0) state.SkipWithError(line.c_str());
  std::vector<double> din(64, 0.0), dout(64);
  std::vector<float> fin(64, 0.0f), fout(64);
  double* di[1] = {din.data()};
  double* dO[1] = {dout.data()};
  float* fi[1] = {fin.data()};
  float* fO[1] = {fout.data()};
  // The input buffers are never rewritten, so every vector starts with the same 1e-4 impulse on
  // sample 0.
  din[0] = 1e-4;
  fin[0] = 1e-4f;
  long vectors = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (single) kelvory_max_synthesis(ctx, 64, 1, 1, fi, fO);
    else kelvory_max_synthesis_double_precision(ctx, 64, 1, 1, di, dO);
    ++vectors;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The bare loop runs as many vectors as the engine did, and at least one.
  double bare = bare_seconds(modes, int(std::max(1L, vectors)));
  // For example, 800 modes over 1000 vectors in 0.5 s gives 0.5e9 / (1000 * 64 * 800) ≈ 9.77 ns.
  state.counters["ns_per_mode_sample"] = 1e9 * seconds / (double(vectors) * 64 * modes);
  // A value above 1 means the engine took longer than the bare recursions.
  state.counters["ratio_to_bare"] = seconds / bare;
  kelvory_destroy_context(ctx);
}

}  // namespace

// This gives four runs: 80 and 800 modes, each in double and float.
BENCHMARK(engine)->ArgsProduct({{80, 800}, {0, 1}})->ArgNames({"modes", "float"});
BENCHMARK_MAIN();
