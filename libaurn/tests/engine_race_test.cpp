// One engine rendering on an audio thread while two control threads call its operations in a
// seeded random order. Built in the sanitized tree (allocation counting) and, by scripts/test, in
// the ThreadSanitizer tree.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "BlockHarness.h"
#include "EngineTestSupport.h"
#include "RaceRunner.h"

namespace engine_race_test
{

namespace
{

using namespace enginetest;

// Filled in by the audio side only and read after the race: allocations inside Perform, whether
// every written sample was finite, and the number of blocks rendered.
struct AudioResult
{
    long allocations = 0;
    bool finite = true;
    unsigned long blocks = 0;
};

/// Renders one block per call, of varying length (1 to 700 frames, the maximum being 64).
class AudioSide
{
public:
    AudioSide(const AudioSide&) = delete;
    AudioSide& operator=(const AudioSide&) = delete;
    // Fills the inputs once with noise in [-0.5, 0.5) from the seeded generator, so each run
    // renders the same input. The pointer arrays are built here, once, for every later block.
    AudioSide(LowLevelAurnomator& engine, AudioResult& result, unsigned int seed)
        : engine(engine), result(result), random(seed), in(engine.GetNumInputs(), Signal(most)),
          out(engine.GetNumOutputs(), Signal(most))
    {
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (Signal& s : in)
            for (float& v : s)
                v = noise(random);
        for (Signal& s : in)
            inPointers.push_back(s.data());
        for (Signal& s : out)
            outPointers.push_back(s.data());
    }

    void operator()()
    {
        // Every fourth block (blocks 3, 7, 11, ...) draws a length from 1 to 700, and the others
        // are 64 frames long.
        const unsigned long n = result.blocks % 4 == 3 ? lengths(random) : 64;
        {
            // The counter is scoped to the Perform call alone, so the finite check and the
            // bookkeeping below do not count as allocations.
            velomdsp::testing::AllocationCounter counter;
            engine.Perform(outPointers.data(), inPointers.data(), n, 0, 0, 0);
            result.allocations += counter.Count();
        }
        // Only the first n samples of each output are checked, the ones this block wrote.
        for (const Signal& s : out)
            for (unsigned long j = 0; j < n; ++j)
                if (!std::isfinite(s[j]))
                    result.finite = false;
        ++result.blocks;
        // Then a wait for the next block, as an audio thread's: a control thread waiting for the
        // structure guard gets it between two blocks. Blocks back to back leave it only instants
        // to find the guard free, and a loaded machine kept the replacements waiting for tens of
        // seconds.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

private:
    // Buffers hold the longest length that can be drawn, so any block fits.
    static constexpr unsigned long most = 700;
    LowLevelAurnomator& engine;
    AudioResult& result;
    std::mt19937 random;
    std::uniform_int_distribution<unsigned long> lengths{1, most};
    Signals in;
    Signals out;
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
};

/// Calls one operation per call, in a seeded random order; replacements only when allowed.
class ControlSide
{
public:
    ControlSide(LowLevelAurnomator& engine, unsigned int seed, bool replacements)
        : engine(engine), random(seed), replacements(replacements)
    {
    }

    void operator()()
    {
        // Draws in [0, n). Source, room and speaker indices are drawn before the operation is
        // chosen, so each case uses indices within the engine's counts.
        auto pick = [&](unsigned int n) { return static_cast<unsigned int>(random() % n); };
        const unsigned int sources = engine.GetNumSources();
        const unsigned int rooms = engine.GetNumReverbs();
        const unsigned int speakers = engine.GetNumOutputs();
        const unsigned int i = pick(sources);
        const unsigned int r = pick(rooms);
        const unsigned int k = pick(speakers);
        const float a = unit(random) * 6.2831853f;
        // Cases 0 to 18 move targets and read information. Cases 19 to 25 replace structures and
        // can be drawn only when replacements are on, since the draw then covers 26 values.
        switch (pick(replacements ? 26 : 19))
        {
        // The angle a, in [0, 2*pi), places the source on a circle of radius 2 at height 0.2.
        case 0: engine.SetSourcePosition(i, {std::cos(a) * 2.0f, std::sin(a) * 2.0f, 0.2f}); break;
        case 1: engine.SetDelay(i, unit(random) * 100.0f); break;
        case 2: engine.SourceEnableDoppler(i, pick(2) == 0); break;
        case 3: engine.SourceEnableAirAbsorption(i, pick(2) == 0); break;
        case 4: engine.SetReverbSendGain(i, -unit(random) * 20.0f); break;
        case 5: engine.SetSourcePanRev(i, unit(random)); break;
        case 6: engine.SetEarlyWidth(i, 10.0f + unit(random) * 170.0f); break;
        case 7:
            engine.SetDirectParameter(i, velomdsp::HLShelf::Parameters(-unit(random) * 6.0f, 0.0f, 0.0f,
                                                                       -unit(random) * 12.0f, 250.0f, 4000.0f));
            break;
        case 8: engine.SetClusterParameter(i, velomdsp::HLShelf::Parameters()); break;
        case 9: engine.EnableSource(i, pick(4) != 0); break;
        case 10: engine.SetSourceRoomId(i, r); break;
        case 11: engine.SetDecayTime(r, 0.5f + unit(random) * 3.0f); break;
        case 12: engine.SetRelativeDecayHigh(r, 0.2f + unit(random)); break;
        case 13: engine.EnableReverb(r, pick(4) != 0); break;
        case 14:
        {
            velomdsp::Vector<float> d;
            // One value per internal channel, rising 3 per channel with up to 10 of random spread.
            // The same list then sets both delays and early gains.
            for (unsigned int t = 0; t < engine.GetNumInternalChannels(); ++t)
                d.PushBack(20.0f + t * 3.0f + unit(random) * 10.0f);
            if (pick(2) == 0)
                engine.SetEarlyDelays(r, d);
            else
                engine.SetClusterDelays(r, d);
            engine.SetEarlyGains(r, d);
            break;
        }
        case 15:
            engine.SetOutputFilterType(k, 0, velomdsp::BiquadCookbook::PeakingEQ);
            engine.SetOutputFilterFreq(k, 0, 100.0f + unit(random) * 5000.0f);
            engine.SetOutputFilterdBGain(k, 0, unit(random) * 12.0f - 6.0f);
            break;
        case 16: engine.EnableSpeakersEqualizer(pick(2) == 0); break;
        case 17: engine.SetOutputDelay(k, unit(random) * 20.0f); engine.EnableSpeakersTimeAlignment(pick(2) == 0); break;
        case 18:
        {
            velomdsp::StringArray lines;
            engine.PrintGeneralInfo(lines);
            engine.PrintSourceInfos(i, lines);
            engine.PrintRoomInfos(r, lines);
            Aurn::HOAEncodingInfos infos;
            engine.GetHOAPanningInfos(infos);
            (void)engine.GetTransauralInfo();
            break;
        }
        // Replacements.
        case 19:
        // Two of the seven replacement cases set a layout, so a layout comes up twice as often as
        // any other replacement.
        case 20:
        {
            // Speakers are spaced evenly on a circle of radius 2, and the whole ring is turned by
            // a random fraction of one spacing.
            velomdsp::CartesianArray layout(speakers);
            const float turn = unit(random);
            for (unsigned int s = 0; s < speakers; ++s)
            {
                const float b = (s + turn) * 6.2831853f / speakers;
                layout[s] = {std::sin(b) * 2.0f, std::cos(b) * 2.0f, 0.0f};
            }
            engine.SetLoudspeakerPositions(layout);
            break;
        }
        case 21: engine.Clear(); break;
        case 22: engine.SetInterpolationTime(10.0f + unit(random) * 40.0f); break;
        case 23: engine.SetSpreadMode("omni"); break;
        case 24:
        {
            static const char* const models[] = {"basic", "woodworth", "measurement", "larcherjot",
                                                 "savioja", "miller", "none"};
            // Picks one of the seven model names, each with equal chance.
            engine.SetITDType(models[pick(7)]);
            break;
        }
        case 25: engine.LoadHrtfFile(velomdsp::File(velomdsp::String("kemar"))); break;
        }
    }

private:
    LowLevelAurnomator& engine;
    std::mt19937 random;
    std::uniform_real_distribution<float> unit{0.0f, 1.0f};
    bool replacements;
};

class EngineRace : public ::testing::TestWithParam<Pan::Type>
{
};

TEST_P(EngineRace, ControlThreadsAgainstTheAudioThread)
{
    EngineSetup s;
    s.sources = 8;
    // Binaural runs on two speakers and the other panners on eight.
    s.speakers = GetParam() == Pan::Binaural ? 2 : 8;
    s.reverbs = 2;
    s.pan = GetParam();
    auto engine = makeEngine(s);
    connect(*engine);

    // Both passes share one engine, so the pass with replacements starts from whatever the first
    // pass left.
    for (bool replacements : {false, true})
    {
        SCOPED_TRACE(replacements ? "with replacements" : "target moves only");
        // Skipped blocks are counted from this pass's starting value. Only the pass without
        // replacements is checked for skipped blocks.
        const unsigned long skippedBefore = engine->GetNumSkippedBlocks();
        AudioResult result;
        // Both control threads make at least 300 calls and go on until the audio thread has
        // rendered 100 blocks, however the machine is loaded; the audio thread renders until
        // both have ended.
        AudioSide audio(*engine, result, 7u);
        ControlSide first(*engine, 11u, replacements);
        ControlSide second(*engine, 13u, replacements);
        // The audio side is seeded 7 and the control sides 11 and 13, so each side repeats its own
        // draws from run to run; the order in which they interleave depends on scheduling.
        const auto counts = velomdsp::testing::RunRace(std::ref(audio), {std::ref(first), std::ref(second)}, 100, 300);

        EXPECT_GE(result.blocks, 100u);
        // The block count RunRace reports must match the audio side's own count.
        EXPECT_EQ(result.blocks, counts.blocks);
        EXPECT_TRUE(result.finite);
        EXPECT_EQ(result.allocations, 0);
        if (!replacements)
        {
            EXPECT_EQ(engine->GetNumSkippedBlocks(), skippedBefore);
        }
    }
}

// Each instance takes the panner type's name as its test name.
INSTANTIATE_TEST_SUITE_P(Panning, EngineRace, ::testing::Values(Pan::Angular, Pan::Vbap2D, Pan::Binaural),
                         [](const auto& info) { return std::string(Pan::GetTypeName(info.param).C_Str()); });

} // namespace

} // namespace engine_race_test
