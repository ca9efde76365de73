// Ambisonics in the spatialisation library: encoding, decoding, near-field-compensated encoding
// and the virtual-speaker decoder per sample, with libspatialaudio's encoder and decoder timed in
// the same run (ratio ours / theirs), the gain matrices against the machine's peak multiply-add
// rate, and the message-thread costs of position updates, decoding matrices and virtual builds.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <spatialaudio/Ambisonics.h>

#include "decoder/AurnHOADecoder.h"
#include "decoder/AurnVirtualAmbisonicDecoding.h"
#include "geometry/VelomDspSphereGrids.h"
#include "pan/AurnAmbisonicPanning.h"
#include "pan/AurnHOAPanning.h"
#include "pan/AurnNFCHOAPanning.h"
#include "support/PeakRate.h"
#include "support/Signals.h"

namespace
{

using velombench::Signals;
using Clock = std::chrono::steady_clock;

// Returns the seconds elapsed on the steady clock since start. Each benchmark adds these up per
// phase, so several separately timed phases can share one iteration.
double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes azimuth in radians from +x toward +y, elevation above the horizontal plane, and scales by
// r. For example, (0, 0, 0.6) gives (0.6, 0, 0). The per-component float casts keep double
// precision until the end.
velomdsp::CartesianVector direction(double azimuth, double elevation, double r = 1.0)
{
    return velomdsp::CartesianVector(float(r * std::cos(azimuth) * std::cos(elevation)),
                                     float(r * std::sin(azimuth) * std::cos(elevation)), float(r * std::sin(elevation)));
}

// Builds an n-point layout from SpiralPoints::GetSpiralPoints. The decoders and the matrix update
// use it as their loudspeaker positions.
velomdsp::CartesianArray spiral(unsigned n)
{
    velomdsp::CartesianArray points;
    velomdsp::SpiralPoints::GetSpiralPoints(points, n);
    return points;
}

// args: dimension (2, 3; 1 = bformat), order, fast (0/1), block size, moving (0/1)
void BM_Encoding(benchmark::State& state)
{
    const int dim = int(state.range(0));
    const unsigned order = unsigned(state.range(1));
    const unsigned long n = state.range(3);
    const bool moving = state.range(4) != 0;
    const unsigned sources = 8;
    std::unique_ptr<Aurn::AmplitudePanning> p;
    // K stays 4 for the B-format row (dim 1). Otherwise it comes from OrderToNumberOfComponents
    // for the given order and dimension, so the output count follows both.
    unsigned K = 4;
    if (dim == 1)
        p = std::make_unique<Aurn::AmbisonicPanning>(sources, 4);
    else
    {
        K = velomdsp::SphericalHarmonic::OrderToNumberOfComponents(order, unsigned(dim));
        if (dim == 2)
            p = std::make_unique<Aurn::HOA2DPanning>(sources, K);
        else
            p = std::make_unique<Aurn::HOA3DPanning>(sources, K);
        // The fast flag is read only on the HOA branches. The B-format panner never sees it, which
        // is why encodingArgs passes fast 0 for that row.
        if (state.range(2) != 0)
            p->SetHoaComputationMode(velomdsp::HoaEncodingVector::Fast);
    }
    // Configures at 48 kHz with the block size of the row. This must happen before Signals is
    // built and before the first Process call.
    p->Configure(48000.0f, unsigned(n), true);
    Signals s(sources, K, n);
    // The peer: one encoder per source into one B-format buffer (3-D, same order), accumulated.
    const bool peer = dim == 3 && order <= 3;
    std::vector<std::unique_ptr<CAmbisonicEncoder>> theirs;
    CBFormat bf;
    if (peer)
    {
        // One shared B-format buffer of n samples at the same order. Every peer encoder
        // accumulates into it, mirroring the single multi-source panner on our side.
        bf.Configure(order, true, unsigned(n));
        for (unsigned i = 0; i < sources; ++i)
        {
            theirs.push_back(std::make_unique<CAmbisonicEncoder>());
            theirs.back()->Configure(order, true, 0);
            // Each peer source gets its own fixed azimuth, 0.3 rad apart. Refresh follows
            // SetPosition so the new position takes effect, as in the moving branch below.
            theirs.back()->SetPosition(PolarPoint{0.3f * i, 0.2f, 1.0f});
            theirs.back()->Refresh();
        }
    }
    // ours, peerSeconds and updates are summed across iterations. block counts moving iterations
    // and drives the azimuth sweep.
    double ours = 0, peerSeconds = 0, updates = 0;
    int block = 0;
    for (auto _ : state)
    {
        // Position updates are timed into updates, apart from ours, so the audio counters exclude
        // message-thread work. Azimuth advances 0.01 rad per block, with a 1 rad offset per
        // source.
        if (moving)
        {
            const auto start = Clock::now();
            for (unsigned i = 0; i < sources; ++i)
                p->SetSourcePosition(i, direction(block * 0.01 + i, 0.2), false, false);
            updates += since(start);
            ++block;
        }
        const auto start = Clock::now();
        p->Process(s.op.data(), s.ip.data(), n);
        ours += since(start);
        // Keeps the compiler from dropping writes to the output buffers between the two timed
        // sections.
        benchmark::ClobberMemory();
        if (peer)
        {
            const auto t = Clock::now();
            for (unsigned i = 0; i < sources; ++i)
            {
                if (moving)
                {
                    // The peer's position update and Refresh fall inside peerSeconds. For moving
                    // rows, the ratio therefore sets our audio time against the peer's audio plus
                    // position cost.
                    theirs[i]->SetPosition(PolarPoint{float(block * 0.01 + i), 0.2f, 1.0f});
                    theirs[i]->Refresh();
                }
                // The const_cast is there because the peer's Process takes a non-const input
                // pointer.
                theirs[i]->Process(const_cast<float*>(s.ip[i]), unsigned(n), &bf);
            }
            peerSeconds += since(t);
            benchmark::ClobberMemory();
        }
    }
    // One source sample is one input sample of one source. For example, 1000 iterations × 8
    // sources × 512 frames gives 4,096,000 source samples, and ns_per_source_sample is ours × 1e9
    // divided by that.
    const double sourceSamples = double(state.iterations()) * sources * n;
    state.counters["ns_per_source_sample"] = ours * 1e9 / sourceSamples;
    // The peak ratio counts K multiply-adds per source sample. For example, K = 16, 8 sources and
    // n = 64 give 8192 per iteration, divided by the measured time and by the machine's peak rate.
    state.counters["ratio_to_peak"] = double(state.iterations()) * sources * K * n / ours /
                                      velombench::PeakMultiplyAddRate();
    if (peer)
        state.counters["ratio_ours_to_libspatialaudio"] = ours / peerSeconds;
    if (moving)
        state.counters["us_per_position_update"] = updates * 1e6 / (double(state.iterations()) * sources);
}

// For each block size and moving flag, this adds one B-format row, then 2-D and 3-D orders 1 to 7
// with fast off and on. That is 29 rows per combination, 116 in all.
void encodingArgs(benchmark::internal::Benchmark* b)
{
    for (int n : {64, 512})
        for (int moving : {0, 1})
        {
            b->Args({1, 1, 0, n, moving});
            for (int dim : {2, 3})
                for (int order = 1; order <= 7; ++order)
                    for (int fast : {0, 1})
                        b->Args({dim, order, fast, n, moving});
        }
}

// args: order, speakers, type (0 basic, 3 basicmaxre), block size
void BM_HOA3DDecoding(benchmark::State& state)
{
    const unsigned order = unsigned(state.range(0)), L = unsigned(state.range(1));
    const unsigned long n = state.range(3);
    // This is the full 3-D count (order + 1)². For example, order 3 gives 16 input channels and
    // order 7 gives 64.
    const unsigned K = (order + 1) * (order + 1);
    Aurn::HOA3DDecoder d(K, L);
    d.Configure(48000.0f, unsigned(n), true);
    // The same spiral layout feeds both decoders, so both decode to identical loudspeaker
    // directions.
    const velomdsp::CartesianArray layout = spiral(L);
    d.SetLoudspeakerPositions(layout);
    // range(2) is cast straight to the decoder type enum. decodingArgs passes only 0 and 3.
    d.SetDecoderType(static_cast<Aurn::HOADecodingMatrix::HOADecoderType>(state.range(2)));
    Signals s(K, L, n);
    // The peer is limited to order 3 and 64 loudspeakers. Rows with 128 speakers or order 4 and
    // above report no ratio.
    const bool peer = order <= 3 && L <= 64;
    CAmbisonicDecoder theirs;
    CBFormat bf;
    if (peer)
    {
        theirs.Configure(order, true, kAmblib_CustomSpeakerSetUp, L);
        for (unsigned l = 0; l < L; ++l)
        {
            const auto& p = layout[l];
            // Converts each point to azimuth atan2(y, x) and elevation asin(z) at distance 1. Here
            // z is taken as the sine of elevation, which holds for unit-length points.
            theirs.SetPosition(l, PolarPoint{std::atan2(p.y, p.x), std::asin(p.z), 1.0f});
        }
        theirs.Refresh();
        bf.Configure(order, true, unsigned(n));
    }
    double ours = 0, peerSeconds = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        d.Process(s.op.data(), s.ip.data(), n);
        ours += since(start);
        benchmark::ClobberMemory();
        if (peer)
        {
            const auto t = Clock::now();
            // The peer decodes the B-format buffer into the same output pointers our decoder just
            // wrote.
            theirs.Process(&bf, unsigned(n), s.op.data());
            peerSeconds += since(t);
            benchmark::ClobberMemory();
        }
    }
    // A speaker sample is one output sample of one loudspeaker. The matrix counts K multiply-adds
    // each: for example, order 7 (K = 64), L = 128 and n = 512 give 4,194,304 per iteration.
    const double speakerSamples = double(state.iterations()) * L * n;
    state.counters["ns_per_speaker_sample"] = ours * 1e9 / speakerSamples;
    state.counters["matrix_ratio_to_peak"] = speakerSamples * K / ours / velombench::PeakMultiplyAddRate();
    if (peer)
        state.counters["ratio_ours_to_libspatialaudio"] = ours / peerSeconds;
}

// 7 orders × 3 layouts × 2 types × 2 block sizes gives 84 rows.
void decodingArgs(benchmark::internal::Benchmark* b)
{
    for (int order = 1; order <= 7; ++order)
        for (int L : {8, 32, 128})
            for (int type : {0, 3})
                for (int n : {64, 512})
                    b->Args({order, L, type, n});
}

// args: order, high-pass (0/1), moving (0/1), block size
void BM_NFCHOA(benchmark::State& state)
{
    const unsigned order = unsigned(state.range(0));
    const unsigned long n = state.range(3);
    const bool moving = state.range(2) != 0;
    // Channel count for the NFC rows. For example, order 10 gives 121 channels, and order 1 gives
    // 4.
    const unsigned sources = 4, K = (order + 1) * (order + 1);
    Aurn::NFCHOAPanning3D p(sources, K);
    p.Configure(48000.0f, unsigned(n), true);
    p.UseHighPassFiltersForNFC(state.range(1) != 0);
    // Initial placement uses 1 rad azimuth steps at 0.1 rad elevation and radius 0.6. The two true
    // arguments here differ from the false, true used per block below.
    for (unsigned i = 0; i < sources; ++i)
        p.SetSourcePosition(i, direction(i, 0.1, 0.6), true, true);
    Signals s(sources, K, n);
    double seconds = 0, updates = 0;
    int block = 0;
    for (auto _ : state)
    {
        if (moving)
        {
            const auto start = Clock::now();
            for (unsigned i = 0; i < sources; ++i)
                p.SetSourcePosition(i, direction(i + 0.01 * block, 0.1, 0.6 + 0.001 * (block % 100)), false, true);
            updates += since(start);
            ++block;
        }
        const auto start = Clock::now();
        p.Process(s.op.data(), s.ip.data(), n);
        seconds += since(start);
        benchmark::ClobberMemory();
    }
    // Only the Process time is counted here, so the near-field update cost appears solely in
    // us_per_position_update.
    state.counters["ns_per_source_sample"] = seconds * 1e9 / (double(state.iterations()) * sources * n);
    if (moving)
        state.counters["us_per_position_update"] = updates * 1e6 / (double(state.iterations()) * sources);
}

void nfcArgs(benchmark::internal::Benchmark* b)
{
    // 4 orders × high-pass on or off × moving or not × 2 block sizes gives 32 rows.
    for (int order : {1, 3, 5, 10})
        for (int hp : {0, 1})
            for (int moving : {0, 1})
                for (int n : {64, 512})
                    b->Args({order, hp, moving, n});
}

// args: speakers, block size
void BM_VirtualDecoding(benchmark::State& state)
{
    // K is fixed at 16 inputs; only the physical speaker count and block size vary.
    const unsigned L = unsigned(state.range(0)), K = 16;
    const unsigned long n = state.range(1);
    Aurn::VirtualAmbisonicDecoding d(K, L);
    d.Configure(48000.0f, unsigned(n), true);
    // The virtual-speaker build is timed once, before the loop. ms_per_build therefore comes from
    // a single measurement, not an average.
    const auto build = Clock::now();
    d.SetLoudspeakerPositions(spiral(L));
    const double buildSeconds = since(build);
    // The virtual speaker count is read only after SetLoudspeakerPositions, because the build
    // decides it.
    const double V = d.GetNumVirtualSpeakers();
    Signals s(K, L, n);
    double seconds = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        d.Process(s.op.data(), s.ip.data(), n);
        seconds += since(start);
        benchmark::ClobberMemory();
    }
    const double samples = double(state.iterations()) * n;
    // The decoding matrix K x V, then at most 3 gains per virtual speaker.
    const double madds = samples * (K * V + 3 * V);
    // The time is spread over physical speaker samples (L per frame), not virtual ones.
    state.counters["ns_per_speaker_sample"] = seconds * 1e9 / (samples * L);
    state.counters["nonzero_madd_per_s"] = madds / seconds;
    state.counters["ratio_to_peak"] = madds / seconds / velombench::PeakMultiplyAddRate();
    state.counters["virtual_speakers"] = V;
    state.counters["ms_per_build"] = buildSeconds * 1e3;
}

// args: order, speakers
void BM_DecodingMatrixUpdate(benchmark::State& state)
{
    const unsigned order = unsigned(state.range(0)), L = unsigned(state.range(1));
    // The matrix is constructed once; every iteration recomputes it from the same layout, so only
    // the update is timed.
    Aurn::HOADecodingMatrix3D m(order);
    const velomdsp::CartesianArray layout = spiral(L);
    for (auto _ : state)
    {
        m.SetLoudspeakerPositions(layout);
        // Marking conditioning as used keeps the recomputation from being optimised away.
        benchmark::DoNotOptimize(m.conditioning);
    }
}

void matrixArgs(benchmark::internal::Benchmark* b)
{
    for (int order = 1; order <= 7; ++order)
        for (int L : {8, 32, 128})
            b->Args({order, L});
}

} // namespace

// UseRealTime makes the reported iteration time wall-clock based. The custom counters come from
// the steady-clock sums above.
BENCHMARK(BM_Encoding)->Apply(encodingArgs)->UseRealTime();
BENCHMARK(BM_HOA3DDecoding)->Apply(decodingArgs)->UseRealTime();
BENCHMARK(BM_NFCHOA)->Apply(nfcArgs)->UseRealTime();
BENCHMARK(BM_VirtualDecoding)->Args({8, 64})->Args({24, 64})->Args({128, 64})->Args({128, 512})->UseRealTime();
// No UseRealTime here, so the reported milliseconds are CPU time.
BENCHMARK(BM_DecodingMatrixUpdate)->Apply(matrixArgs)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
