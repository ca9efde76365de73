// Sparse panning: a voice clears and mixes only the pan channels its panners reach. The engine's
// output must be the dense form's, bit for bit, with sources moving, spread, gains ramping and
// rooms running; the panners' active sets must hold every output they write.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "DomeLayout.h"
#include "EngineTestSupport.h"
#include "pan/AurnAmplitudePanning.h"
#include "pan/AurnReverbPanning.h"

namespace sparse_panning_test
{

namespace
{

using namespace enginetest;


// One scene: panning law, loudspeaker count, source mode, and whether sources leave the plane over
// a dome layout.
struct SceneCase
{
    const char* name;
    Pan::Type pan;
    unsigned int speakers;
    AurnConfiguration::Mode mode;
    bool threeD;
};

/// Renders the scene with the sparse or the dense form: sources moving every block, some spread,
/// a change of interpolation time half way, two rooms, noise inputs.
Signals renderScene(const SceneCase& c, bool sparse, long& allocations)
{
    EngineSetup s;
    s.sources = 6;
    s.speakers = c.speakers;
    s.reverbs = 2;
    s.pan = c.pan;
    s.mode = c.mode;
    // In Mixed mode sources 1 and 4 (i % 3 == 1) are stereo and the rest mono.
    if (c.mode == AurnConfiguration::Mixed)
        for (unsigned int i = 0; i < s.sources; ++i)
            s.modes.push_back(i % 3 == 1 ? SourceVoice::Stereo : SourceVoice::Mono);
    auto engine = makeEngine(s);
    connect(*engine);
    engine->SetSparsePanning(sparse);
    if (c.threeD)
        engine->SetLoudspeakerPositions(dome(c.speakers));
    for (unsigned int i = 0; i < s.sources; ++i)
    {
        // Even sources go to room 0 and odd ones to room 1; the even ones also get spreads 10, 40
        // and 70.
        engine->SetSourceRoomId(i, i % 2);
        if (i % 2 == 0)
            engine->SetOmniSpreadFactor(i, 10.0f + 15.0f * i);
    }
    // 5 ms at first, 30 ms from block 60 on, so ramps of both lengths are rendered.
    engine->SetInterpolationTime(5.0f);

    const unsigned long block = 64;
    const unsigned long blocks = 120;
    Signals input = silence(*engine, block * blocks);
    unsigned int seed = 7;
    for (Signal& channel : input)
        for (float& v : channel)
        {
            // A linear congruential generator with a fixed seed gives both renders the same noise;
            // its top 24 bits times 2^-24, minus 0.5, lie in [-0.5, 0.5).
            seed = seed * 1664525u + 1013904223u;
            v = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
        }

    Signals out(engine->GetNumOutputs(), Signal(block * blocks, 0.0f));
    for (unsigned long b = 0; b < blocks; ++b)
    {
        // Every source moves on its own path, now and then jumping across the layout.
        for (unsigned int i = 0; i < s.sources; ++i)
        {
            // Each source turns at its own rate per block, offset 1.7 rad from the previous one,
            // and jumps 3 rad on every 37th block.
            const float a = 0.11f * b * (1.0f + 0.3f * i) + 1.7f * i + (b % 37 == 0 ? 3.0f : 0.0f);
            // Only dome scenes move sources off the plane, up to 1.5 above or below.
            const float z = c.threeD ? 1.5f * std::sin(0.05f * b + i) : 0.0f;
            engine->SetSourcePosition(i, {2.0f * std::sin(a), 2.0f * std::cos(a), z});
        }
        if (b == blocks / 2)
            engine->SetInterpolationTime(30.0f);
        Signals piece(input.size(), Signal(block));
        for (unsigned int i = 0; i < input.size(); ++i)
            std::memcpy(piece[i].data(), input[i].data() + b * block, block * sizeof(float));
        // run adds to allocations what it counts while processing the block.
        const Signals rendered = run(*engine, piece, block, &allocations);
        for (unsigned int k = 0; k < out.size(); ++k)
            std::memcpy(out[k].data() + b * block, rendered[k].data(), block * sizeof(float));
    }
    return out;
}

TEST(SparsePanning, EngineRendersTheDenseFormBitForBit)
{
    // Each scene renders sparse and dense from the same inputs; the sparse form must not allocate
    // and its outputs must match byte for byte, which memcmp checks even for -0 against 0.
    const SceneCase cases[] = {
        {"vbap dome", Pan::Vbap, 24, AurnConfiguration::Mono, true},
        {"vbip dome, mixed sources", Pan::Vbip, 16, AurnConfiguration::Mixed, true},
        {"vbap2d ring, stereo sources", Pan::Vbap2D, 12, AurnConfiguration::Stereo, false},
        {"angular ring", Pan::Angular, 8, AurnConfiguration::Mono, false},
        {"silent panner (binaural stand-in)", Pan::Binaural, 2, AurnConfiguration::Mono, false},
    };
    for (const SceneCase& c : cases)
    {
        long sparseAllocations = 0;
        long denseAllocations = 0;
        const Signals sparse = renderScene(c, true, sparseAllocations);
        const Signals dense = renderScene(c, false, denseAllocations);
        EXPECT_EQ(sparseAllocations, 0) << c.name;
        ASSERT_EQ(sparse.size(), dense.size()) << c.name;
        double e = 0.0;
        for (unsigned int k = 0; k < sparse.size(); ++k)
        {
            ASSERT_EQ(sparse[k].size(), dense[k].size());
            EXPECT_EQ(std::memcmp(sparse[k].data(), dense[k].data(), sparse[k].size() * sizeof(float)), 0)
                << c.name << ", output " << k;
            for (float v : sparse[k])
                e += static_cast<double>(v) * v;
        }
        if (c.pan != Pan::Binaural)
        {
            EXPECT_GT(e, 1.0) << c.name << ": the scene must be heard";
        }
    }
}

TEST(SparsePanning, VbapMarksItsTripletAndTheUnionWhileRamping)
{
    // One direct-path source on a 24-speaker dome; the cast checks that the factory built
    // amplitude panning, whose gain matrix the checks read.
    std::unique_ptr<Pan> pan(Pan::Create(1, 24, Pan::Vbap, Pan::Direct));
    ASSERT_NE(dynamic_cast<Aurn::AmplitudePanning*>(pan.get()), nullptr);
    pan->SetSamplerate(48000.0f);
    pan->SetMaxBlockSize(64);
    pan->SetLoudspeakerPositions(dome(24));
    // 480 samples are seven and a half blocks of 64.
    pan->SetInterpolationTime(10.0f); // 480 samples
    auto& amplitude = dynamic_cast<Aurn::AmplitudePanning&>(*pan);
    std::vector<float> x(64, 1.0f);
    const float* in[1] = {x.data()};
    std::vector<std::vector<float>> buffers(24, std::vector<float>(64));
    std::vector<float*> out;
    for (auto& b : buffers)
        out.push_back(b.data());

    // Lists the marked outputs in increasing order, the form ProcessAddingToOutputs takes.
    auto marked = [&]() {
        std::vector<unsigned char> flags(24, 0);
        EXPECT_TRUE(pan->MarkActiveOutputs(flags.data()));
        std::vector<unsigned> list;
        for (unsigned j = 0; j < 24; ++j)
            if (flags[j] != 0)
                list.push_back(j);
        return list;
    };
    auto nonZero = [&](const float* gains) {
        std::vector<unsigned> list;
        for (unsigned j = 0; j < 24; ++j)
            if (gains[j] != 0.0f)
                list.push_back(j);
        return list;
    };
    auto run = [&](unsigned blocks) {
        for (unsigned b = 0; b < blocks; ++b)
        {
            const std::vector<unsigned> list = marked();
            // Each block mixes into exactly the marked outputs, as the engine's sparse form does.
            pan->ProcessAddingToOutputs(out.data(), in, 64, list.data(), static_cast<unsigned>(list.size()));
        }
    };

    // Placed at once (the true flag), so after two blocks the marks must equal the non-zero target
    // gains: one to three outputs of a triplet.
    pan->SetSourcePosition(0, {0.3f, 2.0f, 0.4f}, true, false);
    run(2);
    const std::vector<unsigned> first = marked();
    EXPECT_GE(first.size(), 1u);
    EXPECT_LE(first.size(), 3u);
    EXPECT_EQ(first, nonZero(amplitude.GetGainMatrix().GetTargetGains()));

    // Across the dome: while the gains ramp both triplets are marked, then only the new one.
    pan->SetSourcePosition(0, {-0.5f, -2.0f, 1.2f}, false, false);
    run(1);
    // One block into the 480-sample ramp, every output of the old triplet must still be marked.
    const std::vector<unsigned> during = marked();
    for (unsigned j : first)
        EXPECT_NE(std::find(during.begin(), during.end(), j), during.end()) << "old output " << j;
    run(40); // well past two periods
    const std::vector<unsigned> after = marked();
    EXPECT_LE(after.size(), 3u);
    // Once settled, the marks equal the non-zero current gains, and each of them was already
    // marked during the ramp, so the union held the new triplet too.
    EXPECT_EQ(after, nonZero(amplitude.GetGainMatrix().GetCurrentGains()));
    for (unsigned j : after)
        EXPECT_NE(std::find(during.begin(), during.end(), j), during.end()) << "new output " << j;
}

// A source moving along paths that make its rows change every block, several times a block or
// at once, with periods shorter than a block, about one block and many blocks: before every
// block the marked outputs hold every output a current, target or pending gain reaches (the
// gains the block can mix), and some blocks after the source stops only its triplet remains.
TEST(SparsePanning, MovingSourcesNeverLeaveAnOutputUnmarked)
{
    // writesPerBlock is the number of position writes before each block, atOnce the flag passed to
    // skip the ramp, step the angle added per write.
    struct MoveCase
    {
        const char* name;
        float interpolationMs;
        unsigned writesPerBlock;
        bool atOnce;
        float step; // radians a write
    };
    const MoveCase cases[] = {
        {"slow glide, 30 ms", 30.0f, 1, false, 0.002f},
        {"fast, 10 ms", 10.0f, 1, false, 0.2f},
        {"three writes a block, 10 ms", 10.0f, 3, false, 0.07f},
        {"period below a block", 1.0f, 1, false, 0.3f},
        {"period of about a block", 1.4f, 2, false, 0.25f},
        {"no ramp", 0.0f, 1, false, 0.3f},
        {"at once, 10 ms", 10.0f, 1, true, 0.3f},
    };
    // Two early-path sources on 40 speakers: each gain array has 2 × 40 entries, and entry k feeds
    // output k % n.
    const unsigned n = 40;
    for (const MoveCase& c : cases)
    {
        std::unique_ptr<Pan> pan(Pan::Create(2, n, Pan::Vbap, Pan::Early));
        pan->SetSamplerate(48000.0f);
        pan->SetMaxBlockSize(64);
        pan->SetLoudspeakerPositions(dome(n));
        pan->SetInterpolationTime(c.interpolationMs);
        auto& matrix = const_cast<velomdsp::SignalMatrix&>(
            dynamic_cast<Aurn::AmplitudePanning&>(*pan).GetGainMatrix());
        std::vector<float> x(64, 1.0f);
        const float* in[2] = {x.data(), x.data()};
        std::vector<std::vector<float>> buffers(n, std::vector<float>(64));
        std::vector<float*> out;
        for (auto& b : buffers)
            out.push_back(b.data());

        unsigned long writes = 0;
        std::vector<unsigned> list;
        for (unsigned b = 0; b < 400; ++b)
        {
            // Sources move for 300 blocks and stand still for the last 100.
            const bool moving = b < 300;
            for (unsigned w = 0; moving && w < c.writesPerBlock; ++w, ++writes)
                for (unsigned i = 0; i < 2; ++i)
                {
                    // The two sources are 2 rad apart, and every 41st write adds 2.5 rad, a jump
                    // across the dome.
                    const float a = c.step * writes + 2.0f * i + (writes % 41 == 0 ? 2.5f : 0.0f);
                    // Heights swing between -1.5 and 0.9.
                    const float z = 1.2f * std::sin(0.013f * writes + i) - 0.3f;
                    pan->SetSourcePosition(i, {2.0f * std::sin(a), 2.0f * std::cos(a), z}, c.atOnce, false);
                }
            std::vector<unsigned char> flags(n, 0);
            ASSERT_TRUE(pan->MarkActiveOutputs(flags.data()));
            // A block may mix current, target or pending gains, so a non-zero entry in any of them
            // whose output is unmarked fails.
            const float* arrays[3] = {matrix.GetCurrentGains(), matrix.GetTargetGains(), matrix.GetPendingGains()};
            for (const float* gains : arrays)
                for (unsigned k = 0; k < 2 * n; ++k)
                    ASSERT_TRUE(gains[k] == 0.0f || flags[k % n] != 0)
                        << c.name << ", block " << b << ": output " << k % n;
            list.clear();
            for (unsigned j = 0; j < n; ++j)
                if (flags[j] != 0)
                    list.push_back(j);
            pan->ProcessAddingToOutputs(out.data(), in, 64, list.data(), static_cast<unsigned>(list.size()));
        }
        // Stopped for 100 blocks: two triplets at most.
        EXPECT_LE(list.size(), 6u) << c.name;
    }
}

// A moving source's pending row is written only where its rows reach: after every move it must
// hold, bit for bit, the row a fresh panner given the same layout, spread and position holds
// (no history). The moves switch between listed rows (VBAP's triplets), spread rows and the
// flat layout's pair law, and jump across the dome.
TEST(SparsePanning, PendingRowsEqualThoseOfAFreshPanner)
{
    const unsigned n = 40;
    const velomdsp::CartesianArray domeLayout = dome(n);
    // A flat ring of 40 speakers at radius 2, used from step 25 to step 39, so the rows switch
    // from the dome's law to the flat layout's pair law and back.
    velomdsp::CartesianArray ring(n);
    for (unsigned j = 0; j < n; ++j)
    {
        const float a = 6.2831853f * static_cast<float>(j) / n;
        ring[j] = {2.0f * std::sin(a), 2.0f * std::cos(a), 0.0f};
    }
    const Pan::Type types[] = {Pan::Vbap, Pan::Vbip};
    for (Pan::Type type : types)
    {
        std::unique_ptr<Pan> pan(Pan::Create(2, n, type, Pan::Early));
        pan->SetLoudspeakerPositions(domeLayout);
        const auto& moving = dynamic_cast<Aurn::AmplitudePanning&>(*pan).GetGainMatrix();
        const velomdsp::CartesianArray* layout = &domeLayout;
        std::vector<float> spreads(2, 0.0f);
        for (unsigned step = 0; step < 60; ++step)
        {
            if (step == 25 || step == 40)
            {
                layout = step == 25 ? &ring : &domeLayout;
                pan->SetLoudspeakerPositions(*layout);
            }
            if (step % 7 == 3)
            {
                // Source 1's spread toggles between 0 and 30 at steps 3, 10, 17 and so on; spreads
                // mirrors it for the fresh panner.
                spreads[1] = spreads[1] == 0.0f ? 30.0f : 0.0f;
                pan->SetOmniSpreadFactor(1, spreads[1]);
            }
            const velomdsp::CartesianVector positions[2] = {
                {2.0f * std::sin(0.3f * step), 2.0f * std::cos(0.3f * step), 1.5f * std::sin(0.1f * step)},
                {-2.0f * std::sin(1.9f * step), 2.0f * std::cos(1.9f * step), 0.7f * std::cos(0.2f * step)}};
            for (unsigned i = 0; i < 2; ++i)
                pan->SetSourcePosition(i, positions[i], false, false);

            // A new panner each step, given only the present layout, spreads and positions, holds
            // rows with no trace of earlier moves.
            std::unique_ptr<Pan> fresh(Pan::Create(2, n, type, Pan::Early));
            fresh->SetLoudspeakerPositions(*layout);
            for (unsigned i = 0; i < 2; ++i)
            {
                fresh->SetOmniSpreadFactor(i, spreads[i]);
                fresh->SetSourcePosition(i, positions[i], false, false);
            }
            auto& expected = const_cast<velomdsp::SignalMatrix&>(
                dynamic_cast<Aurn::AmplitudePanning&>(*fresh).GetGainMatrix());
            auto& actual = const_cast<velomdsp::SignalMatrix&>(moving);
            // memcmp over both rows, 2 × 40 floats, so even a sign of zero must match.
            EXPECT_EQ(std::memcmp(actual.GetPendingGains(), expected.GetPendingGains(), 2 * n * sizeof(float)), 0)
                << "type " << static_cast<int>(type) << ", step " << step;
        }
    }
}

TEST(SparsePanning, ReverbPanningAddsWhatItsMatrixAdds)
{
    // Input × output counts, from far more outputs than inputs down to a single output.
    const unsigned counts[][2] = {{8, 128}, {8, 24}, {16, 7}, {2, 2}, {3, 1}, {8, 1}};
    for (const auto& count : counts)
    {
        const unsigned inputs = count[0];
        const unsigned outputs = count[1];
        Aurn::ReverbPanning pan(inputs, outputs);
        // Blocks of 37 samples, not a power of two.
        pan.SetMaxBlockSize(37);
        std::vector<std::vector<float>> x(inputs, std::vector<float>(37));
        unsigned seed = 3;
        for (auto& channel : x)
            for (float& v : channel)
            {
                seed = seed * 1664525u + 1013904223u;
                v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
            }
        std::vector<const float*> in;
        for (auto& channel : x)
            in.push_back(channel.data());
        // Outputs start at 0.25 so adding is told from overwriting; a takes the panner's result
        // and b the matrix's own ProcessAdding on the same input.
        std::vector<std::vector<float>> a(outputs, std::vector<float>(37, 0.25f));
        std::vector<std::vector<float>> b = a;
        std::vector<float*> outA;
        std::vector<float*> outB;
        for (unsigned j = 0; j < outputs; ++j)
        {
            outA.push_back(a[j].data());
            outB.push_back(b[j].data());
        }
        pan.ProcessAdding(outA.data(), in.data(), 37);
        const_cast<velomdsp::StaticSignalMatrix&>(pan.GetMatrix()).ProcessAdding(outB.data(), in.data(), 37);
        EXPECT_EQ(a, b) << inputs << " x " << outputs;

        // Every output the matrix writes is marked.
        std::vector<unsigned char> flags(outputs, 0);
        EXPECT_TRUE(pan.MarkActiveOutputs(flags.data()));
        // An output that no longer holds 0.25 was written by the matrix and must be marked;
        // untouched ones may go either way.
        for (unsigned j = 0; j < outputs; ++j)
            if (b[j] != std::vector<float>(37, 0.25f))
            {
                EXPECT_EQ(flags[j], 1) << inputs << " x " << outputs << ", output " << j;
            }
    }
}

} // namespace

} // namespace sparse_panning_test
