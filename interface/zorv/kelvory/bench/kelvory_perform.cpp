// kelvory~'s perform through the host (48 kHz, 64 samples, the demo string model of 80 modes in
// double precision) against kelvory_max_synthesis_double_precision alone on the same model in a
// bare loop; "ratio" = host / bare.
#include "kelvory.h"
#include "kelvory_tilde.h"
#include "maxhost/harness.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Vector size in samples, used for both the host DSP and the bare engine loop.
constexpr long kVs = 64;

// One script statement per string. They are sent to the host object as "execute" messages and run
// directly on the bare context, so both paths build the same model.
const std::vector<std::string> kModel = {
    "new()",
    "pin = make_point_input(0,1.000000)",
    "sig = make_controller('SIGNAL',1,pin)",
    "s = make_object('mono-string',80,1,94.66,1000,0.001,1e9,1,1)",
    "s_access_in_1 = make_access(s,0.05,'TRANS0')",
    "s_access_out_1 = make_access(s,0.1,'TRANS0')",
    "out = make_point_output(s_access_out_1,0,1)",
    "pos_c2 = make_controller('DYNAMIC',1,-1,0,'pos@weight')",
    "pos = make_connection('POSITION',s_access_in_1,sig,pos_c2)",
};

// An impulse: 1e-4 on the first sample and zeros after it, fed to the model's single input.
std::vector<double> excitation() {
  std::vector<double> in(kVs, 0.0);
  in[0] = 1e-4;
  return in;
}

// Times the bare engine once before the benchmark loop, averaged over a fixed number of vectors,
// then times host vectors inside the loop. The counters report both figures per vector and their
// ratio.
void BM_Perform(benchmark::State& state) {
  maxhost::Host host;
  host.registerSetup(kelvory_tilde_setup);
  t_object* box = host.createBox("kelvory~ 1 1");
  for (const std::string& line : kModel) host.send(box, 0, gensym("execute"), {maxhost::atomSym(line.c_str())});
  host.setInput(box, 0, excitation());
  host.startDsp(48000, kVs);

  // the engine alone on its own context with the same model
  kelvory_context* ctx = kelvory_make_context();
  for (const std::string& line : kModel) kelvory_execute_script(ctx, line.c_str());
  // A two-slot settings record ("sample-rate", 48000) so the bare context runs at the same rate as
  // the host DSP.
  Kelvory_Arguments* rate = kelvory_alloc_arguments("..");
  rate->types[0] = 's', rate->types[1] = 'd';
  rate->values[0].s = "sample-rate";
  rate->values[1].d = 48000;
  kelvory_set_info(ctx, rate);
  kelvory_free_arguments(rate);
  std::vector<double> in = excitation(), out(kVs);
  double* ins[1] = {in.data()};
  double* outs[1] = {out.data()};
  // Repeating the call 20000 times averages out timer resolution. DoNotOptimize keeps the output
  // write from being optimised away.
  const long bareRuns = 20000;
  auto t0 = std::chrono::steady_clock::now();
  for (long r = 0; r < bareRuns; ++r) {
    kelvory_max_synthesis_double_precision(ctx, kVs, 1, 1, ins, outs);
    benchmark::DoNotOptimize(out[0]);
  }
  double bare = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / bareRuns;
  kelvory_destroy_context(ctx);

  long vectors = 0;
  auto t1 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    host.processVector();
    ++vectors;
  }
  double hostNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t1).count() /
                  static_cast<double>(std::max(vectors, 1L));
  state.counters["host_ns_per_vector"] = hostNs;
  state.counters["bare_ns_per_vector"] = bare;
  // For example, 2000 ns per host vector against 1600 ns bare gives a ratio of 1.25. The ratio is
  // 0 if the bare time was not positive.
  state.counters["ratio"] = bare > 0 ? hostNs / bare : 0;
  host.stopDsp();
}
BENCHMARK(BM_Perform)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
