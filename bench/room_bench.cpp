// The room stages per room and per source, as fractions of the real-time budget of one block
// (64 frames at 48 kHz = 1.333 ms), with the rooms or sources one core could run.
// Flush-to-zero and denormals-are-zero are set as Configure sets them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "dsp/VelomDspSignalProcessing.h"
#include "room/AurnCluster.h"
#include "room/AurnEarly.h"
#include "room/AurnReverb.h"
#include "room/AurnSource.h"

namespace
{
constexpr float Rate = 48000.0f;
constexpr unsigned Block = 64;
// One block's real-time budget in seconds, 64 / 48000 ≈ 0.001333; a block measured at 0.000667 s
// gives a fraction of 0.5.
constexpr double Budget = Block / 48000.0;

struct Buffers
{
    // Inputs get uniform noise in [-0.5, 0.5) from a fixed seed, so every benchmark feeds the same
    // samples; outputs start at zero.
    Buffers(unsigned inputs, unsigned outputs) : in(inputs, std::vector<float>(Block)), out(outputs, std::vector<float>(Block))
    {
        std::mt19937 g(1);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        for (auto& c : in)
        {
            for (float& x : c)
                x = u(g);
            // The pointers are taken once the inner vectors have their final size; they are never
            // resized afterwards, so the pointers stay valid.
            ip.push_back(c.data());
        }
        for (auto& c : out)
            op.push_back(c.data());
    }
    std::vector<std::vector<float>> in, out;
    std::vector<const float*> ip;
    std::vector<float*> op;
};

/// Runs block once per iteration after change(k) for block k; reports the budget fraction.
template <class Change>
void run(benchmark::State& state, velomdsp::SignalProcessing& block, Buffers& b, Change&& change, const char* unit)
{
    // Set inside run, before any timed block, so every benchmark times with denormals off.
    velomdsp::Denormals::TurnOff();
    unsigned long k = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        // The clock starts before change(k), so the cost of setting parameters counts against the
        // budget too.
        const auto start = std::chrono::steady_clock::now();
        change(k++);
        block.Process(b.op.data(), b.ip.data(), Block);
        // Reading an output sample keeps the compiler from dropping Process as unused work.
        benchmark::DoNotOptimize(b.out[0][0]);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Mean seconds per block over the budget: a mean of 0.333 ms gives 0.25, so the unit counter
    // below reads 4 per core.
    const double fraction = seconds / static_cast<double>(state.iterations()) / Budget;
    state.counters["fraction_of_budget"] = fraction;
    state.counters[unit] = 1.0 / fraction;
}

void ReverbRoom(benchmark::State& state)
{
    // n sets the reverb's size and both the input and output channel counts of the buffers.
    const unsigned n = static_cast<unsigned>(state.range(0));
    const bool changing = state.range(1) != 0;
    auto r = Aurn::Reverb::Create(n, Rate);
    r->Configure(Rate, Block, true);
    r->SetInterpolationMode(static_cast<velomdsp::Delay::InterpolationMode>(3));
    r->SwitchToNearestDelayValueWhenPossible(true);
    r->CompensateInputPower(false);
    Buffers b(n, n);
    // A decay-time change every 10 ms (7.5 blocks of 64 at 48 kHz): every 8th block.
    run(
        state, *r, b,
        [&](unsigned long k) {
            // Blocks 0, 8, 16, 24 … change the decay; those divisible by 16 get 1.9 and the rest
            // 2.1, so each change is a real change of value.
            if (changing && k % 8 == 0)
                r->SetDecayTime(k % 16 == 0 ? 1.9f : 2.1f);
        },
        "rooms_per_core");
}
// Six cases: n of 8, 16 or 32, each without and with decay changes.
BENCHMARK(ReverbRoom)->ArgsProduct({{8, 16, 32}, {0, 1}})->ArgNames({"n", "decay_changes"});

void SourceStage(benchmark::State& state)
{
    const bool moving = state.range(0) != 0;
    Aurn::Source s(1);
    s.Configure(Rate, Block, true);
    s.GetAirAbsorption(0).SetDistance(10.0f);
    s.GetDopplerEffect(0).SetDelay(29.0f);
    Buffers b(1, 2);
    run(
        state, s, b,
        [&](unsigned long k) {
            if (moving)
                s.GetDopplerEffect(0).SetDelay(20.0f + static_cast<float>(k % 100) * 0.1f);
        },
        "sources_per_core");
}
BENCHMARK(SourceStage)->Arg(0)->Arg(1)->ArgNames({"moving_delay"});

void EarlyAndCluster(benchmark::State& state)
{
    const bool moving = state.range(0) != 0;
    Aurn::Early early(8, 1, Rate);
    Aurn::Cluster cluster(8, Rate);
    for (velomdsp::SignalProcessing* p : std::initializer_list<velomdsp::SignalProcessing*>{&early, &cluster})
        p->Configure(Rate, Block, true);
    early.SwitchToNearestDelayValueWhenPossible(true);
    cluster.SetInterpolationMode(static_cast<velomdsp::Delay::InterpolationMode>(3));
    cluster.SwitchToNearestDelayValueWhenPossible(true);
    // src carries one input into Early; mid carries Early's 8 outputs on into Cluster as its 8
    // inputs.
    Buffers src(1, 8), mid(8, 8);
    velomdsp::Vector<float> ms(8);
    struct Pair : velomdsp::SignalProcessing
    {
        Pair(Aurn::Early& e, Aurn::Cluster& c, Buffers& m) : SignalProcessing(1, 8), e(e), c(c), m(m) {}
        void Process(float** out, const float** in, unsigned long n) override
        {
            e.Process(m.op.data(), in, n);
            // mid's output pointers serve as Cluster's inputs; the cast only adds const.
            c.Process(out, const_cast<const float**>(m.op.data()), n);
        }
        Aurn::Early& e;
        Aurn::Cluster& c;
        Buffers& m;
    } pair(early, cluster, mid);
    run(
        state, pair, src,
        [&](unsigned long k) {
            if (!moving)
                return;
            for (unsigned i = 0; i < 8; ++i)
                ms[i] = 20.0f + i * 3.0f + static_cast<float>(k % 50) * 0.1f;
            early.SetDelays(ms, false);
            cluster.SetDelays(ms, false);
        },
        "sources_per_core");
}
BENCHMARK(EarlyAndCluster)->Arg(0)->Arg(1)->ArgNames({"moving_delays"});

} // namespace

BENCHMARK_MAIN();
