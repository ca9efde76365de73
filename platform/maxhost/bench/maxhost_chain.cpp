// Time per vector of the host's signal chain for 64 chained example.gain~ (48 kHz, 64 samples),
// against the same perform routines called in a bare loop; "ratio" = host / bare.
#include "maxhost/harness.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

// Times the host's signal chain of 64 connected gain objects per vector and compares it with
// calling the same perform routines directly. The bare loop's routines are gathered by calling
// each object's "dsp64" method with a collector object, whose "dsp_add64" method appends them to
// g_added. They are then run in chain order over two buffers swapped between stages. The host time
// comes from the benchmark loop calling runVectors(1). Both times and their ratio are reported as
// counters.
struct Added {
  t_object *x;
  t_perfroutine64 fn;
  long flags;
  void *user;
};
std::vector<Added> g_added;

struct t_collector { t_object ob; };
void collect(t_object *, t_object *x, t_perfroutine64 fn, long flags, void *user) {
  g_added.push_back({x, fn, flags, user});
}

t_object *collector() {
  // The class is made once and reused by every later run of the benchmark.
  static t_class *c = nullptr;
  if (!c) {
    c = class_new("bench.dsp64", nullptr, nullptr, sizeof(t_collector), nullptr, 0);
    class_addmethod(c, reinterpret_cast<method>(collect), "dsp_add64", A_CANT, 0);
  }
  return static_cast<t_object *>(object_alloc(c));
}

constexpr int kChain = 64;
constexpr long kVs = 64;

void BM_Chain(benchmark::State &state) {
  maxhost::Host host;
  host.addSearchPath(VELOM_EXTERNALS_DIR);
  std::vector<t_object *> boxes;
  for (int i = 0; i < kChain; ++i) {
    boxes.push_back(host.createBox("example.gain~ @gain -0.01"));
    if (i) host.connect(boxes[static_cast<size_t>(i - 1)], 0, boxes[static_cast<size_t>(i)], 0);
  }
  host.setInput(boxes[0], 0, std::vector<double>(kVs, 0.5));
  host.startDsp(48000, kVs);

  // the same perform routines, collected through each object's "dsp64"
  g_added.clear();
  t_object *dsp = collector();
  // Each object is told it has one connected signal inlet and one connected outlet.
  short counts[2] = {1, 1};
  for (t_object *b : boxes) {
    auto m = reinterpret_cast<t_dsp64method>(object_getmethod(maxhost::Host::object(b), gensym("dsp64")));
    m(maxhost::Host::object(b), dsp, counts, 48000, kVs, 0);
  }
  std::vector<double> a(kVs, 0.5), bbuf(kVs, 0.0);
  const long bareRuns = 20000;
  auto t0 = std::chrono::steady_clock::now();
  for (long r = 0; r < bareRuns; ++r) {
    double *in = a.data(), *out = bbuf.data();
    for (const Added &p : g_added) {
      p.fn(p.x, dsp, &in, 1, &out, 1, kVs, p.flags, p.user);
      // Swapping makes each stage read the previous stage's output with only two buffers.
      std::swap(in, out);
    }
    // Keeps the chain's result in use so the loop is not optimised away.
    benchmark::DoNotOptimize(in[0]);
  }
  double bare = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / bareRuns;

  long vectors = 0;
  auto t1 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    host.runVectors(1);
    ++vectors;
  }
  double hostNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t1).count() /
                  static_cast<double>(std::max(vectors, 1L));
  state.counters["host_ns_per_vector"] = hostNs;
  state.counters["bare_ns_per_vector"] = bare;
  // The ratio reads 0 when the bare time is not positive.
  state.counters["ratio"] = bare > 0 ? hostNs / bare : 0;
  host.stopDsp();
  object_free(dsp);
}
BENCHMARK(BM_Chain)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
