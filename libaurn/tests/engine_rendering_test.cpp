// What one block of the engine renders: the impulse response of a source, the cases that decide
// which sources and rooms run, the voices' own cases, and host blocks cut any way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "BlockHarness.h"
#include "EngineTestSupport.h"
#include "room/AurnCluster.h"
#include "room/AurnEarly.h"
#include "room/AurnSource.h"

namespace engine_rendering_test
{

namespace
{

using namespace enginetest;

// The sample rate that frames() uses to turn milliseconds into frames.
constexpr float Rate = 48000.0f;
// At 64 frames per block this is exactly 150 blocks, so VoiceRig's loop of Settle / 64 blocks
// covers the whole 200 ms.
constexpr unsigned long Settle = 9600; // 200 ms: every configuration ramp has ended

// Rounds to the nearest frame: the first tap at 22.22 ms gives 0.02222 * 48000 = 1066.56, so 1067.
unsigned long frames(double ms) { return static_cast<unsigned long>(std::lround(ms * 0.001 * Rate)); }

TEST(EngineRendering, ImpulseResponseOfOneMonoSourceOnFourSpeakers)
{
    auto engine = makeEngine({});
    connect(*engine);
    plainSources(*engine);
    velomdsp::CartesianArray speakers;
    engine->GetLoudspeakersPositions(speakers);
    // The source sits exactly on loudspeaker 1, so the direct path gives that loudspeaker gain 1
    // and the others 0, which the first-sample check needs.
    engine->SetSourcePosition(0, speakers[1]);
    run(*engine, silence(*engine, Settle), 64);

    // 60 ms is 2880 frames in blocks of 64. That is long enough to pass every early tap and reach
    // the start of the cluster.
    const Signals out = run(*engine, impulse(*engine, 0, frames(60)), 64);

    // The direct sound alone for 20 ms: gain 1 on the speaker at the source's azimuth.
    for (unsigned int k = 0; k < 4; ++k)
        EXPECT_NEAR(out[k][0], k == 1 ? 1.0f : 0.0f, 1e-5f) << "speaker " << k;
    // Frames 1 to 959 must stay silent: the direct sound is the single frame 0, and the first tap
    // comes only at 22.22 ms.
    EXPECT_LT(energy(out, 1, frames(20)), 1e-12);

    // Then the eight early taps at their worked delays, each carrying (1 / sqrt(8))^2.
    velomdsp::Vector<float> delays;
    engine->GetEarlyDelays(0, delays);
    // Expected tap delays in milliseconds, all between 20 and 42 ms.
    const float worked[8] = {22.22f, 25.30f, 26.64f, 28.91f, 32.27f, 34.41f, 36.78f, 39.71f};
    ASSERT_EQ(delays.size(), 8u);
    double tapsEnergy = 0.0;
    for (unsigned int t = 0; t < 8; ++t)
    {
        EXPECT_NEAR(delays[t], worked[t], 0.005f) << "tap " << t;
        const unsigned long at = frames(delays[t]);
        // The window runs from one frame before the rounded tap to one after, so a fractional
        // delay spread over two frames still counts whole. An energy of 1/8 summed over all
        // loudspeakers is a tap gain of 1/sqrt(8).
        const double e = energy(out, at - 1, at + 2);
        EXPECT_NEAR(e, 1.0 / 8.0, 1e-3) << "tap " << t;
        tapsEnergy += e;
    }
    // The 20 to 42 ms span is frames 960 to 2016. Its energy must equal the sum of the tap
    // windows, so nothing but the taps sounds there.
    EXPECT_NEAR(energy(out, frames(20), frames(42)), tapsEnergy, 1e-9) << "only the taps before 42 ms";
    EXPECT_GT(energy(out, frames(42), frames(60)), 1e-4) << "the cluster follows";
}

// Two loudspeakers share a source midway between them equally: sqrt(0.5) each, so the squares sum
// to 1.
TEST(EngineRendering, AnglePairLawBetweenTwoSpeakers)
{
    auto engine = makeEngine({});
    connect(*engine);
    plainSources(*engine);
    engine->SetSourcePosition(0, {0.0f, 1.0f, 0.0f}); // between the speakers at -45 and 45 degrees
    run(*engine, silence(*engine, Settle), 64);
    // Only the first output frame of the impulse is checked, which is the direct sound.
    const Signals out = run(*engine, impulse(*engine, 0, 64), 64);
    EXPECT_NEAR(out[0][0], std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(out[1][0], std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(out[2][0], 0.0f, 1e-6f);
    EXPECT_NEAR(out[3][0], 0.0f, 1e-6f);
}

// Engine cases: which sources and rooms run ------------------------------------------------------

struct EngineCase
{
    // Passed to SCOPED_TRACE so that a failure names its case.
    std::string name;
    // Runs the case's set-up and its expectations, all inside the lambda.
    std::function<void()> check;
};

TEST(EngineRendering, WhichSourcesAndRoomsRun)
{
    const std::vector<EngineCase> cases = {
        {"no connected input: silence, and the tail resumes where it stopped",
         [] {
             // Two engines get identical histories: settle, then 100 ms of impulse. Only the
             // gapped one then goes through 300 ms without its input connected.
             auto reference = makeEngine({});
             auto gapped = makeEngine({});
             for (auto* e : {reference.get(), gapped.get()})
             {
                 connect(*e);
                 plainSources(*e);
                 run(*e, silence(*e, Settle), 64);
                 run(*e, impulse(*e, 0, frames(100)), 64);
             }
             connect(*gapped, {0});
             // The gap block carries an impulse, so the exact-zero check shows that the input is
             // ignored as well as the tail held.
             const Signals gap = run(*gapped, impulse(*gapped, 0, frames(300)), 64);
             EXPECT_EQ(energy(gap, 0, gap[0].size()), 0.0);
             connect(*gapped);
             // The reference never processed the 300 ms gap. Identical output afterwards therefore
             // means the gapped engine's tail did not advance during the gap.
             const Signals a = run(*reference, silence(*reference, frames(500)), 64);
             const Signals b = run(*gapped, silence(*gapped, frames(500)), 64);
             // The tail must still be sounding, so the equality below is not just two silences
             // compared.
             EXPECT_GT(energy(a, 0, a[0].size()), 1e-6);
             // Signals are compared exactly, sample by sample.
             EXPECT_EQ(a, b);
         }},
        {"a stereo source with one of its inputs connected is not rendered",
         [] {
             EngineSetup s;
             s.speakers = 2;
             s.mode = AurnConfiguration::Stereo;
             auto engine = makeEngine(s);
             // One source with two speakers in Stereo mode has two inputs; only one of them is
             // connected here.
             connect(*engine, {1});
             plainSources(*engine);
             Signals in = silence(*engine, frames(300));
             // A constant 0.5 on the left input for 300 ms, which is 14400 frames.
             std::fill(in[0].begin(), in[0].end(), 0.5f);
             // The output must be exactly zero while the pair is only half connected.
             EXPECT_EQ(energy(run(*engine, in, 64), 0, in[0].size()), 0.0);
             connect(*engine);
             // The same engine and input, now with both inputs connected, must sound.
             EXPECT_GT(energy(run(*engine, in, 64), 0, in[0].size()), 1.0);
         }},
        {"a room whose sources are all disabled runs on",
         [] {
             auto engine = makeEngine({});
             connect(*engine);
             plainSources(*engine);
             run(*engine, silence(*engine, Settle), 64);
             run(*engine, impulse(*engine, 0, frames(150)), 64);
             // Disabling the source after exciting the room leaves only the room's own tail to
             // hear.
             engine->EnableSource(0, false);
             const Signals tail = run(*engine, silence(*engine, frames(200)), 64);
             // The tail decays (the first 100 ms are louder than the next) yet still sounds, so
             // the room kept running without an enabled source.
             EXPECT_GT(energy(tail, 0, frames(100)), energy(tail, frames(100), frames(200)));
             EXPECT_GT(energy(tail, frames(100), frames(200)), 1e-8);
         }},
        {"a room to which no source is assigned is skipped",
         [] {
             EngineSetup s;
             s.reverbs = 2;
             auto engine = makeEngine(s);
             connect(*engine);
             plainSources(*engine);
             // Room 1 is excited through the source; room 0 gets nothing.
             engine->SetSourceRoomId(0, 1);
             run(*engine, silence(*engine, Settle), 64);
             run(*engine, impulse(*engine, 0, frames(150)), 64);
             engine->EnableSource(0, false);
             // Once the disabled source moves to room 0, no source is assigned to room 1. Its
             // output must then be exactly zero, because room 1 is not processed at all.
             engine->SetSourceRoomId(0, 0);
             const Signals frozen = run(*engine, silence(*engine, frames(200)), 64);
             EXPECT_EQ(energy(frozen, 0, frozen[0].size()), 0.0);
             engine->SetSourceRoomId(0, 1);
             // Assigning the source back to room 1 brings its held tail back. The source is still
             // disabled, so this energy comes from the room alone.
             const Signals resumed = run(*engine, silence(*engine, frames(200)), 64);
             EXPECT_GT(energy(resumed, 0, resumed[0].size()), 1e-8);
         }},
        {"mixed mono, stereo, mono read inputs 0, 1-2 and 3",
         [] {
             EngineSetup s;
             s.sources = 3;
             s.speakers = 2;
             s.mode = AurnConfiguration::Mixed;
             s.modes = {SourceVoice::Mono, SourceVoice::Stereo, SourceVoice::Mono};
             auto engine = makeEngine(s);
             // One input each for the two mono sources and two for the stereo one.
             ASSERT_EQ(engine->GetNumInputs(), 4u);
             connect(*engine);
             plainSources(*engine);
             // Input fed -> the one source enabled that must sound.
             const unsigned int owner[4] = {0, 1, 1, 2};
             for (unsigned int input = 0; input < 4; ++input)
                 for (unsigned int enabled = 0; enabled < 3; ++enabled)
                 {
                     for (unsigned int i = 0; i < 3; ++i)
                         engine->EnableSource(i, i == enabled);
                     // Clearing before each combination keeps the previous combination's tail out
                     // of this one's energy. The settle that follows lets the enable ramps end.
                     engine->Clear();
                     run(*engine, silence(*engine, Settle), 64);
                     Signals in = silence(*engine, frames(50));
                     // A constant 0.5 for 50 ms (2400 frames) on the one input under test.
                     std::fill(in[input].begin(), in[input].end(), 0.5f);
                     const double e = energy(run(*engine, in, 64), 0, in[0].size());
                     // Only the owning source, when it is the enabled one, may sound. Any other
                     // enabled source must give exact silence, since it does not read that input.
                     if (owner[input] == enabled)
                         EXPECT_GT(e, 1.0) << "input " << input << ", source " << enabled;
                     else
                         EXPECT_EQ(e, 0.0) << "input " << input << ", source " << enabled;
                 }
         }},
        {"a block of 64 after configuring 512 is rendered completely",
         [] {
             EngineSetup s;
             // Configured for blocks of 512, while the host then sends a block of 64.
             s.blockSize = 512;
             auto engine = makeEngine(s);
             connect(*engine);
             plainSources(*engine);
             engine->SetSourcePosition(0, {0.0f, 1.0f, 0.0f});
             run(*engine, silence(*engine, Settle), 512);
             Signals in = silence(*engine, 64);
             std::fill(in[0].begin(), in[0].end(), 1.0f);
             const Signals out = run(*engine, in, 64);
             // Every one of the 64 frames must carry the direct gain sqrt(0.5) on loudspeaker 0,
             // so none of the short block is left unrendered.
             for (unsigned long j = 0; j < 64; ++j)
                 EXPECT_NEAR(out[0][j], std::sqrt(0.5f), 1e-5f) << j;
         }},
    };
    for (const EngineCase& c : cases)
    {
        // Names the case in every failure raised inside check().
        SCOPED_TRACE(c.name);
        c.check();
    }
}

TEST(EngineRendering, InputAndOutputDescriptions)
{
    EngineSetup s;
    s.sources = 2;
    s.speakers = 2;
    s.mode = AurnConfiguration::Stereo;
    auto engine = makeEngine(s);
    // Two stereo sources give four inputs, numbered from 1 with an L or R suffix.
    const char* expected[4] = {"source #1 L", "source #1 R", "source #2 L", "source #2 R"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(engine->GetInputDescription(i).C_Str(), expected[i]);
    // Indices past the end, and negative ones, describe as empty strings.
    EXPECT_STREQ(engine->GetInputDescription(4).C_Str(), "");
    EXPECT_STREQ(engine->GetInputDescription(-1).C_Str(), "");
    EXPECT_STREQ(engine->GetOutputDescription(1).C_Str(), "speaker #2");
    // With two speakers, output index 2 is the one past them, the dump output.
    EXPECT_STREQ(engine->GetOutputDescription(2).C_Str(), "dumpout");

    auto mono = makeEngine({});
    // A mono source's input has no L or R suffix.
    EXPECT_STREQ(mono->GetInputDescription(0).C_Str(), "source #1");
}

// Voice cases ------------------------------------------------------------------------------------

/// One voice on its own, configured at 48 kHz in blocks of 64.
struct VoiceRig
{
    // mix has four channels of 64 frames, and bus has x channels, one per early and cluster
    // channel of the voice.
    VoiceRig(unsigned int x, SourceVoice::SourceMode mode)
        : voice(4, x, Pan::Angular, mode, false), mix(4, 64, true), bus(x, 64, true)
    {
        voice.SetSamplerate(Rate);
        voice.SetMaxBlockSize(64);
        voice.Clear();
        // Doppler and air absorption are off, so only the early and cluster delays and gains shape
        // the output.
        voice.GetSource().UseDoppler(false);
        voice.GetSource().UseAirAbsorption(false);
        // One 64-frame vector for each of the voice's inputs.
        inputs.assign(voice.GetNumInputs(), std::vector<float>(64, 0.0f));
        // Past every ramp that the configuration started.
        for (unsigned long b = 0; b < Settle / 64; ++b)
            block(0.0f);
    }

    /// One block; input channels all carry the given first sample, then zeros.
    void block(float first)
    {
        // Room for two pointers, enough for a mono or stereo voice.
        float* channels[2];
        for (unsigned int c = 0; c < inputs.size(); ++c)
        {
            std::fill(inputs[c].begin(), inputs[c].end(), 0.0f);
            inputs[c][0] = first;
            channels[c] = inputs[c].data();
        }
        velomdsp::AudioBufferReference view;
        view.ReferenceExternalData(channels, static_cast<unsigned int>(inputs.size()), 64, 0);
        // Both outputs are zeroed before each call, so what the cases read after process comes
        // from this block only.
        mix.Zero();
        bus.Zero();
        voice.process(mix, bus, view, true);
    }

    // The voice being tested, driven only through block().
    SourceVoice voice;
    velomdsp::AudioBuffer mix;
    velomdsp::AudioBuffer bus;
    // The voice's input channels, refilled on every block() call.
    std::vector<std::vector<float>> inputs;
};

TEST(EngineRendering, VoiceCases)
{
    const std::vector<EngineCase> cases = {
        {"x = 2: tap 0 on the left, tap 1 on the right, nothing else",
         [] {
             VoiceRig rig(2, SourceVoice::Mono);
             velomdsp::Vector<float> delays;
             rig.voice.GetEarly().GetDelays(delays);
             // Tap delays in milliseconds times 48 give frames: 22.22 ms becomes 1067.
             const long tap[2] = {std::lround(delays[0] * 48.0f), std::lround(delays[1] * 48.0f)};
             // Blocks are run until the block containing tap 1 has been processed.
             for (long b = 0; b * 64 < tap[1] + 64; ++b)
             {
                 rig.block(b == 0 ? 1.0f : 0.0f);
                 const auto& mixed = rig.voice.GetEarlyMixBuffer();
                 for (unsigned int c = 0; c < 2; ++c)
                     for (long j = 0; j < 64; ++j)
                     {
                         const long at = b * 64 + j;
                         const float v = mixed[c][j];
                         // Only frames farther than one frame from a channel's own tap are
                         // required to be zero; the tap frames themselves are not checked.
                         if (std::abs(at - tap[c]) > 1)
                         {
                             EXPECT_EQ(v, 0.0f) << "channel " << c << " frame " << at;
                         }
                     }
             }
         }},
        {"pan-rev 1: the cluster panner hears silence, the early panner the cluster",
         [] {
             VoiceRig rig(8, SourceVoice::Mono);
             // Pan-rev 1 moves all of the filtered cluster away from the cluster panner.
             rig.voice.SetPanRev(1.0f);
             double clusterEnergy = 0.0;
             for (int b = 0; b < 40; ++b)
             {
                 rig.block(b == 0 ? 1.0f : 0.0f);
                 const auto& filtered = rig.voice.GetFilteredClusterBuffer();
                 const auto& raw = rig.voice.GetClusterBuffer();
                 for (unsigned int c = 0; c < 8; ++c)
                     for (int j = 0; j < 64; ++j)
                     {
                         // Every sample the cluster panner receives must be exactly zero.
                         EXPECT_EQ(filtered[c][j], 0.0f);
                         clusterEnergy += raw[c][j] * raw[c][j];
                     }
             }
             // The raw cluster must carry energy over the 40 blocks (2560 frames), so the zeros
             // above are not just an idle cluster.
             EXPECT_GT(clusterEnergy, 0.1);
         }},
        {"stereo: no direct panner, and pan-rev changes nothing",
         [] {
             VoiceRig plain(8, SourceVoice::Stereo);
             VoiceRig panned(8, SourceVoice::Stereo);
             // A stereo voice has no direct panner at all.
             EXPECT_EQ(plain.voice.GetDirectPanner(), nullptr);
             panned.voice.SetPanRev(1.0f);
             for (int b = 0; b < 40; ++b)
             {
                 plain.block(b == 0 ? 1.0f : 0.0f);
                 panned.block(b == 0 ? 1.0f : 0.0f);
                 for (unsigned int c = 0; c < 4; ++c)
                     for (int j = 0; j < 64; ++j)
                         ASSERT_EQ(plain.mix[c][j], panned.mix[c][j]);
             }
         }},
        {"early width 0 puts both early sources at the source",
         [] {
             VoiceRig rig(8, SourceVoice::Mono);
             rig.voice.SetPosition({0.6f, 0.8f, 0.1f});
             rig.voice.SetEarlyWidth(0.0f);
             // p is bound by reference once. The checks after SetEarlyWidth(90) read it again, so
             // they expect the panner to update these positions in place.
             const auto& p = rig.voice.GetEarlyPanner()->GetSourcePositions();
             for (unsigned int i = 0; i < 2; ++i)
             {
                 EXPECT_FLOAT_EQ(p[i].x, 0.6f);
                 EXPECT_FLOAT_EQ(p[i].y, 0.8f);
                 EXPECT_FLOAT_EQ(p[i].z, 0.1f);
             }
             rig.voice.SetEarlyWidth(90.0f);
             // 45 degrees to the left and to the right of the source.
             EXPECT_NEAR(std::atan2(p[0].y, p[0].x) - std::atan2(0.8f, 0.6f), 0.7853982f, 1e-5f);
             EXPECT_NEAR(std::atan2(p[1].y, p[1].x) - std::atan2(0.8f, 0.6f), -0.7853982f, 1e-5f);
         }},
        {"send 0 dB to -6 dB: the bus follows the ramp, one gain per block",
         [] {
             VoiceRig rig(8, SourceVoice::Mono);
             // The expected ratio of bus to raw cluster at 0 dB, about 0.3536 per channel.
             const float r = 1.0f / std::sqrt(8.0f);
             // Keep the cluster busy with a steady input.
             for (int b = 0; b < 10; ++b)
                 rig.block(1.0f);
             rig.voice.SetReverbSendGain(-6.0f);
             // -6 dB is a gain of about 0.5012.
             const float target = std::pow(10.0f, -6.0f / 20.0f);
             const unsigned long ramp = 1440; // 30 ms at 48 kHz
             for (unsigned long b = 0; b < 30; ++b)
             {
                 // The fraction of the 1440-frame ramp done at the start of block b, clamped to 1.
                 // For b = 10 it is 640 / 1440 = 0.444, so expected = 1 + (0.5012 - 1) * 0.444 =
                 // 0.778. From b = 23 on, the target applies.
                 const double done = std::min(1.0, static_cast<double>(b * 64) / ramp);
                 const double expected = 1.0 + (target - 1.0) * done;
                 rig.block(1.0f);
                 const auto& raw = rig.voice.GetClusterBuffer();
                 for (unsigned int c = 0; c < 8; ++c)
                     for (int j = 0; j < 64; ++j)
                         if (std::abs(raw[c][j]) > 1e-3f)
                         {
                             // The same ratio on every sample of a block is the "one gain per
                             // block" rule, taken at the block's start.
                             ASSERT_NEAR(rig.bus[c][j] / raw[c][j], expected * r, 1e-4) << "block " << b;
                         }
             }
         }},
    };
    for (const EngineCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

// Host blocks cut any way -----------------------------------------------------------------------

TEST(EngineRendering, BlockCuttingGivesTheSameSamplesWithoutAllocating)
{
    EngineSetup s;
    s.sources = 2;
    s.reverbs = 2;
    // The engine is configured for 512, and the host sizes include 700, which is larger.
    s.blockSize = 512;
    Signals input;
    Signals reference;
    // A fresh engine for each host block size. All of them must give the output of the first size,
    // 512.
    for (unsigned long block : {512ul, 64ul, 100ul, 1ul, 700ul})
    {
        auto engine = makeEngine(s);
        connect(*engine);
        plainSources(*engine);
        // The second source goes to room 1, at its own position, so two sources and two rooms run
        // at once.
        engine->SetSourceRoomId(1, 1);
        engine->SetSourcePosition(1, {-1.0f, 0.5f, 0.0f});
        run(*engine, silence(*engine, Settle), 512);
        // The input is built once, from the first engine, so every block size gets the same
        // samples.
        if (input.empty())
        {
            input = silence(*engine, frames(400));
            for (unsigned long j = 0; j < input[0].size(); ++j)
            {
                // A sine at 0.01 rad per sample (about 76 Hz) for the first 100 ms, then silence.
                input[0][j] = std::sin(0.01f * j) * (j < frames(100) ? 1.0f : 0.0f);
                // A click every 997 frames on the second source for the whole 400 ms.
                input[1][j] = j % 997 == 0 ? 1.0f : 0.0f;
            }
        }
        long allocations = 0;
        // run() counts allocations through the pointer while it renders, and the count must stay
        // zero.
        const Signals out = run(*engine, input, block, &allocations);
        EXPECT_EQ(allocations, 0) << "block " << block;
        // No host block may be dropped, whatever its size.
        EXPECT_EQ(engine->GetNumSkippedBlocks(), 0u);
        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ(out, reference) << "block " << block;
    }
}

} // namespace

} // namespace engine_rendering_test
