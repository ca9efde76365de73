// One engine rendering on an audio thread while two control threads call its operations in a
// seeded random order. Built in the sanitized tree (allocation counting) and, by scripts/test, in
// the ThreadSanitizer tree.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "BlockHarness.h"
#include "EngineTestSupport.h"

namespace
{

using namespace enginetest;

struct AudioResult
{
    long allocations = 0;
    bool finite = true;
    unsigned long blocks = 0;
};

/// Renders blocks of varying length (1 to 700 frames, the maximum being 64) until stop is set.
void audioLoop(LowLevelAurnomator& engine, std::atomic<bool>& stop, AudioResult& result, unsigned int seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<unsigned long> lengths(1, 700);
    const unsigned long most = 700;
    Signals in(engine.GetNumInputs(), Signal(most));
    Signals out(engine.GetNumOutputs(), Signal(most));
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (Signal& s : in)
        for (float& v : s)
            v = noise(random);
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
    for (Signal& s : in)
        inPointers.push_back(s.data());
    for (Signal& s : out)
        outPointers.push_back(s.data());
    while (!stop.load())
    {
        const unsigned long n = result.blocks % 4 == 3 ? lengths(random) : 64;
        {
            velomdsp::testing::AllocationCounter counter;
            engine.Perform(outPointers.data(), inPointers.data(), n, 0, 0, 0);
            result.allocations += counter.Count();
        }
        for (const Signal& s : out)
            for (unsigned long j = 0; j < n; ++j)
                if (!std::isfinite(s[j]))
                    result.finite = false;
        ++result.blocks;
    }
}

/// Calls operations in a seeded random order; replacements only when allowed.
void controlLoop(LowLevelAurnomator& engine, unsigned int seed, int count, bool replacements)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto pick = [&](unsigned int n) { return static_cast<unsigned int>(random() % n); };
    const unsigned int sources = engine.GetNumSources();
    const unsigned int rooms = engine.GetNumReverbs();
    const unsigned int speakers = engine.GetNumOutputs();
    for (int op = 0; op < count; ++op)
    {
        const unsigned int i = pick(sources);
        const unsigned int r = pick(rooms);
        const unsigned int k = pick(speakers);
        const float a = unit(random) * 6.2831853f;
        switch (pick(replacements ? 24 : 19))
        {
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
        case 20:
        {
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
        }
    }
}

class EngineRace : public ::testing::TestWithParam<Pan::Type>
{
};

TEST_P(EngineRace, ControlThreadsAgainstTheAudioThread)
{
    EngineSetup s;
    s.sources = 8;
    s.speakers = 8;
    s.reverbs = 2;
    s.pan = GetParam();
    auto engine = makeEngine(s);
    connect(*engine);

    for (bool replacements : {false, true})
    {
        SCOPED_TRACE(replacements ? "with replacements" : "target moves only");
        const unsigned long skippedBefore = engine->GetNumSkippedBlocks();
        std::atomic<bool> stop{false};
        AudioResult result;
        std::thread audio(audioLoop, std::ref(*engine), std::ref(stop), std::ref(result), 7u);
        std::thread first(controlLoop, std::ref(*engine), 11u, 300, replacements);
        std::thread second(controlLoop, std::ref(*engine), 13u, 300, replacements);
        first.join();
        second.join();
        stop.store(true);
        audio.join();

        EXPECT_GT(result.blocks, 0u);
        EXPECT_TRUE(result.finite);
        EXPECT_EQ(result.allocations, 0);
        if (!replacements)
        {
            EXPECT_EQ(engine->GetNumSkippedBlocks(), skippedBefore);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Panning, EngineRace, ::testing::Values(Pan::Angular, Pan::Vbap2D),
                         [](const auto& info) { return std::string(Pan::GetTypeName(info.param).C_Str()); });

} // namespace
