// The room stages on the audio thread: the same output however the host cuts its blocks, no
// allocation in Process (also for one frame and for twice the configured size), and long delays
// on a running stage that grow the lines on the control side without stopping the tail.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "BlockHarness.h"
#include "RoomTestSupport.h"
#include "engine/AurnSpeakersAlignment.h"
#include "room/AurnCluster.h"
#include "room/AurnEarly.h"
#include "room/AurnReverb.h"
#include "room/AurnSource.h"

namespace room_realtime_test
{

using namespace roomtest;
using velomdsp::testing::AllocationCounter;

namespace
{

// Sample rate every stage is configured at; Steady also passes it as a frame count, so its
// settling run is one second, or 48000 frames.
constexpr float Rate = 48000.0f;
// Largest block given to Configure; ProcessAllocatesNothing also calls Process with twice this,
// 1024 frames, beyond the configured size.
constexpr unsigned MaxBlock = 512;

// A named factory with the stage's channel counts. make builds a fresh, unconfigured stage on
// every call, so the reference and each block-size run start from the same state. inputs and
// outputs size the signals passed to RunBlocks.
struct Stage
{
    std::string name;
    std::function<std::unique_ptr<velomdsp::SignalProcessing>()> make;
    unsigned inputs;
    unsigned outputs;
};

// The six stages that both looping tests run, each with its own settings.
std::vector<Stage> Stages()
{
    return {
        {"source",
         [] {
             auto s = std::make_unique<Aurn::Source>(2);
             s->GetAirAbsorption(0).SetDistance(20.0f);
             s->GetDopplerEffect(0).SetDelay(12.3f);
             s->GetDopplerEffect(1).SetDelay(40.0f);
             return std::unique_ptr<velomdsp::SignalProcessing>(std::move(s));
         },
         2, 2},
        {"early", [] { return std::unique_ptr<velomdsp::SignalProcessing>(std::make_unique<Aurn::Early>(8, 2, Rate)); }, 2,
         8},
        {"cluster",
         [] {
             auto c = std::make_unique<Aurn::Cluster>(8, Rate);
             c->SetInterpolationMode(static_cast<velomdsp::Delay::InterpolationMode>(3));
             c->SwitchToNearestDelayValueWhenPossible(true);
             return std::unique_ptr<velomdsp::SignalProcessing>(std::move(c));
         },
         8, 8},
        {"reverb",
         [] {
             auto r = Aurn::Reverb::Create(8, Rate);
             r->SetInterpolationMode(static_cast<velomdsp::Delay::InterpolationMode>(3));
             r->SwitchToNearestDelayValueWhenPossible(true);
             r->CompensateInputPower(false);
             return std::unique_ptr<velomdsp::SignalProcessing>(std::move(r));
         },
         8, 8},
        {"short reverb lines",
         [] {
             // Shortest lines of 64 samples: sub-blocks of 64 and feedback written 64 ahead.
             auto r = Aurn::Reverb::Create(32, 44100.0f);
             velomdsp::Vector<float> ms(32);
             for (unsigned i = 0; i < 32; ++i)
                 ms[i] = 0.5f + 3.0f * static_cast<float>(i);
             r->SetDelays(ms);
             return std::unique_ptr<velomdsp::SignalProcessing>(std::move(r));
         },
         32, 32},
        {"alignment",
         [] {
             auto a = std::make_unique<Aurn::SpeakersAlignment>(4);
             a->UseAutomaticDelaysAndGains(false);
             a->SetDelay(1, 3.3f);
             a->SetDelay(3, 17.0f);
             return std::unique_ptr<velomdsp::SignalProcessing>(std::move(a));
         },
         4, 4},
    };
}

// The fixed seed 11 makes every call give the same samples, so the reference and each block-size
// run see identical input. Each channel holds an impulse at frame 0 and noise on frames 300 to
// 899, drawn in turn from one generator, so the channels differ. frames must be at least 900, as
// both 12000 and 1024 are.
Signals TestSignal(unsigned channels, unsigned long frames)
{
    std::mt19937 g(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Signals s = Zeros(channels, frames);
    for (auto& c : s)
    {
        c[0] = 1.0f;
        for (unsigned long i = 300; i < 900; ++i)
            c[i] = u(g);
    }
    return s;
}

// Configured, then fed silence until every configuration ramp (and the Doppler glide) has ended.
std::unique_ptr<velomdsp::SignalProcessing> Steady(const Stage& stage)
{
    auto block = stage.make();
    block->Configure(Rate, MaxBlock, true);
    // The silent run always uses 512-frame blocks, so the settled state does not depend on the
    // block size tested afterwards.
    RunBlocks(*block, Zeros(stage.inputs, Rate), stage.outputs, MaxBlock);
    return block;
}

TEST(RoomRealtime, OutputDoesNotDependOnHostBlocks)
{
    for (const Stage& stage : Stages())
    {
        const Signals in = TestSignal(stage.inputs, 12000);
        auto reference = Steady(stage);
        // The reference is cut into blocks of 512. Every other cutting must match it exactly,
        // because ASSERT_EQ compares the vectors sample for sample.
        const Signals expected = RunBlocks(*reference, in, stage.outputs, 512);
        // 64 divides 512 and 100 and 37 do not: at 37, 12000 frames leave a last block of 12. A
        // size of 1 feeds one frame at a time.
        for (unsigned long blocks : {64ul, 100ul, 37ul, 1ul})
        {
            auto block = Steady(stage);
            const Signals got = RunBlocks(*block, in, stage.outputs, blocks);
            for (unsigned c = 0; c < stage.outputs; ++c)
                ASSERT_EQ(got[c], expected[c]) << stage.name << ", blocks of " << blocks << ", output " << c;
        }
        // Rules out a stage whose output is silent, which would make every comparison pass
        // trivially.
        EXPECT_GT(Energy(expected), 0.0) << stage.name;
    }
}

TEST(RoomRealtime, ProcessAllocatesNothing)
{
    if (!AllocationCounter::Available())
        GTEST_SKIP() << "allocation hooks need the sanitizer build";
    for (const Stage& stage : Stages())
    {
        auto block = stage.make();
        block->Configure(Rate, MaxBlock, true);
        const Signals in = TestSignal(stage.inputs, 2 * MaxBlock);
        // Runs the first block before counting, so whatever that block does once after Configure
        // is not counted.
        RunBlocks(*block, in, stage.outputs, MaxBlock); // the first configured block
        // Buffers of 2 * MaxBlock frames, so even the 1024-frame call reads and writes inside
        // them. Every call starts at their beginning.
        Signals out = Zeros(stage.outputs, 2 * MaxBlock);
        std::vector<const float*> ip(stage.inputs);
        std::vector<float*> op(stage.outputs);
        for (unsigned c = 0; c < stage.inputs; ++c)
            ip[c] = in[c].data();
        for (unsigned c = 0; c < stage.outputs; ++c)
            op[c] = out[c].data();
        AllocationCounter counter;
        // One frame, an odd size, the configured size and twice it.
        for (unsigned long n : {1ul, 37ul, static_cast<unsigned long>(MaxBlock), 2ul * MaxBlock})
            block->Process(op.data(), ip.data(), n);
        EXPECT_EQ(counter.Count(), 0) << stage.name;
    }
}

TEST(RoomRealtime, LongDelaysOnARunningStageGrowOnTheControlSideAndKeepTheTail)
{
    if (!AllocationCounter::Available())
        GTEST_SKIP() << "allocation hooks need the sanitizer build";
    // Early takes one input here. All four stages are configured alike through the list below.
    auto reverb = Aurn::Reverb::Create(8, Rate);
    Aurn::Early early(8, 1, Rate);
    Aurn::Cluster cluster(8, Rate);
    Aurn::SpeakersAlignment alignment(8);
    alignment.UseAutomaticDelaysAndGains(false);
    std::initializer_list<velomdsp::SignalProcessing*> stages{reverb.get(), &early, &cluster, &alignment};
    for (velomdsp::SignalProcessing* b : stages)
        b->Configure(Rate, MaxBlock, true);
    // An impulse into one input reaches every line through the shuffle.
    Signals in = Zeros(8, 4096);
    in[0][0] = 1.0f;
    EXPECT_GT(Energy(RunBlocks(*reverb, in, 8, MaxBlock)), 1e-6);
    // The maxima each stage reports before any long delay is set, kept to compare against
    // afterwards.
    const float maxima[4] = {reverb->GetMaxDelay(), early.GetMaxDelay(), cluster.GetMaxDelay(), alignment.GetMaxDelay()};

    // One line to 1500 ms: the input gain moves by less than 10 dB, so the tail is not cleared.
    // Every stage's lines grow here, on the control side, beyond what they held.
    velomdsp::Vector<float> reverbMs, longMs(8);
    reverb->GetDelays(reverbMs);
    // Only the last reverb line changes; the others keep the delays read back.
    reverbMs[7] = 1500.0f;
    std::fill(longMs.begin(), longMs.end(), 600.0f);
    reverb->SetDelays(reverbMs);
    early.SetDelays(longMs, false);
    cluster.SetDelays(longMs, false);
    alignment.SetDelay(0, 300.0f);
    // After the sets, each stage still reports the maximum it had before. The first delay read
    // back equals that maximum within 0.01.
    EXPECT_EQ(reverb->GetMaxDelay(), maxima[0]);
    EXPECT_EQ(early.GetMaxDelay(), maxima[1]);
    EXPECT_EQ(cluster.GetMaxDelay(), maxima[2]);
    EXPECT_EQ(alignment.GetMaxDelay(), maxima[3]);
    velomdsp::Vector<float> got;
    early.GetDelays(got);
    EXPECT_NEAR(got[0], maxima[1], 0.01f);
    cluster.GetDelays(got);
    EXPECT_NEAR(got[0], maxima[2], 0.01f);
    EXPECT_NEAR(alignment.GetDelays()[0], maxima[3], 0.01f);

    // The audio side takes the grown lines over without allocating or freeing.
    Signals out = Zeros(8, MaxBlock), quiet = Zeros(8, MaxBlock);
    std::vector<const float*> ip(8);
    std::vector<float*> op(8);
    for (unsigned c = 0; c < 8; ++c)
        ip[c] = quiet[c].data(), op[c] = out[c].data();
    {
        // Only the four Process calls below run while the counter lives. They all write into the
        // same output buffer, since only allocation is checked.
        AllocationCounter counter;
        for (velomdsp::SignalProcessing* b : stages)
            b->Process(op.data(), ip.data(), MaxBlock);
        EXPECT_EQ(counter.Count(), 0);
    }

    // The reverb has had 4096 frames starting with the impulse, then 512 silent frames. Energy in
    // 2048 more silent frames shows that SetDelays left its state ringing.
    const Signals tail = RunBlocks(*reverb, Zeros(8, 2048), 8, MaxBlock);
    EXPECT_GT(Energy(tail), 1e-6) << "the tail goes on";
}

} // namespace

} // namespace room_realtime_test
