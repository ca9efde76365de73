// The cache hints of source voices run the way the engine runs them: they change no sample, take
// no allocation, and the lines a voice lists still hold the start of every stage its block calls.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/AurnSourceVoice.h"
#include "room/AurnCluster.h"
#include "room/AurnEarly.h"
#include "room/AurnSource.h"
#include "BlockHarness.h"

namespace voice_cache_hints_test
{

namespace
{

using Aurn::Pan;
using Aurn::SourceVoice;

// Eight speaker outputs, eight room channels, four voices and 64-frame blocks; Frames is also how
// many samples same compares per channel.
constexpr unsigned int Speakers = 8;
constexpr unsigned int Internals = 8;
constexpr unsigned int Voices = 4;
constexpr unsigned int Frames = 64;

/// Voices that render one after another into a shared mix and room bus, moving every block.
struct Band
{
    // Both bands are built the same way, so any difference between them can only come from the
    // hint calls.
    Band()
        : mix(Speakers, Frames, true), bus(Internals, Frames, true), input(1, Frames, true)
    {
        for (unsigned int v = 0; v < Voices; ++v)
        {
            // owned keeps each voice alive at a fixed address, while voices holds the raw pointers
            // SourceVoice::PrefetchAhead takes as an array.
            owned.push_back(std::make_unique<SourceVoice>(Speakers, Internals, Pan::Angular, SourceVoice::Mono, false));
            owned.back()->SetSamplerate(48000.0f);
            owned.back()->SetMaxBlockSize(Frames);
            voices.push_back(owned.back().get());
        }
    }

    /// One block of every voice; with hints, the engine's requests around each voice.
    void block(unsigned int b, bool hints)
    {
        // The shared buffers are cleared at the start of every block, so same compares only that
        // block's output.
        mix.Zero();
        bus.Zero();
        // Every voice is moved before any renders, so voice 0 already sees the others in their new
        // places.
        for (unsigned int v = 0; v < Voices; ++v)
        {
            // For voice 1 in block 2, a = 0.3 + 0.1 = 0.4, giving (2 sin 0.4, 2 cos 0.4, 0.5 sin
            // 0.28): a point 2 from the axis in the plane, slightly raised.
            const float a = 0.3f * static_cast<float>(v) + 0.05f * static_cast<float>(b);
            voices[v]->SetPosition({2.0f * std::sin(a), 2.0f * std::cos(a), 0.5f * std::sin(0.7f * a)});
        }
        for (unsigned int v = 0; v < Voices; ++v)
        {
            // The index b * Frames + k runs on across blocks, so the signal is continuous; voice v
            // plays at v + 1 times the base rate, and both bands get the same samples.
            for (unsigned int k = 0; k < Frames; ++k)
                input[0][k] = 0.25f * std::sin(0.01f * static_cast<float>((b * Frames + k) * (v + 1)));
            if (hints)
            {
                // With hints on, the loop hints the voices ahead, issues hints for the voice two
                // places on, renders, then gathers hints for the next round.
                SourceVoice::PrefetchAhead(voices.data(), Voices, v);
                if (v + 2 < Voices)
                    voices[v + 2]->IssueCacheHints();
            }
            voices[v]->process(mix, bus, input, true);
            if (hints)
                voices[v]->GatherCacheHints(Frames);
        }
    }

    std::vector<std::unique_ptr<SourceVoice>> owned;
    std::vector<SourceVoice*> voices;
    velomdsp::AudioBuffer mix;
    velomdsp::AudioBuffer bus;
    velomdsp::AudioBuffer input;
};

// A bytewise comparison: hints must leave even the last bit of each sample unchanged; b must have
// at least as many channels as a.
bool same(const velomdsp::AudioBuffer& a, const velomdsp::AudioBuffer& b)
{
    for (unsigned int c = 0; c < a.GetNumChannels(); ++c)
        if (std::memcmp(a[c], b[c], Frames * sizeof(float)) != 0)
            return false;
    return true;
}

TEST(VoiceCacheHints, ChangeNoSampleAndAllocateNothing)
{
    Band with;
    Band without;
    // Where the counter cannot run, the test still checks that samples match.
    const bool counting = velomdsp::testing::AllocationCounter::Available();
    long allocations = 0;
    for (unsigned int b = 0; b < 40; ++b)
    {
        without.block(b, false);
        if (counting)
        {
            // Moving a voice may allocate (control side): the hint calls are counted on their own.
            with.block(b, true);
            // The counter wraps only the hint calls, run again after the block, so allocations
            // from moving voices are not counted; those extra calls must also leave the next block
            // unchanged.
            velomdsp::testing::AllocationCounter counter;
            for (unsigned int v = 0; v < Voices; ++v)
            {
                SourceVoice::PrefetchAhead(with.voices.data(), Voices, v);
                with.voices[v]->IssueCacheHints();
                with.voices[v]->GatherCacheHints(Frames);
            }
            allocations += counter.Count();
        }
        else
            with.block(b, true);
        // ASSERT stops at the first block that differs, naming it.
        ASSERT_TRUE(same(with.mix, without.mix)) << "mix, block " << b;
        ASSERT_TRUE(same(with.bus, without.bus)) << "room bus, block " << b;
    }
    EXPECT_EQ(allocations, 0);
}

TEST(VoiceCacheHints, ListedLinesHoldTheStartOfEveryStage)
{
    SourceVoice voice(Speakers, Internals, Pan::Angular, SourceVoice::Mono, false);
    voice.SetSamplerate(48000.0f);
    voice.SetMaxBlockSize(Frames);
    const velomdsp::CacheLines& lines = voice.GetCacheLines();
    auto listed = [&lines](const void* object)
    {
        // Rounds the address down to its 64-byte line: 0x1234 & ~63 gives 0x1200.
        const auto line = reinterpret_cast<std::uintptr_t>(object) & ~std::uintptr_t(63);
        for (std::size_t i = 0; i < lines.GetNumLines(); ++i)
            if (reinterpret_cast<std::uintptr_t>(lines.GetLine(i)) == line)
                return true;
        return false;
    };
    struct Stage
    {
        const char* name;
        const void* object;
    };
    // Only the first air-absorption and Doppler stages, index 0, are checked.
    const Stage stages[] = {
        {"voice", &voice},
        {"source", &voice.GetSource()},
        {"air absorption", &voice.GetSource().GetAirAbsorption(0)},
        {"doppler", &voice.GetSource().GetDopplerEffect(0)},
        {"early", &voice.GetEarly()},
        {"cluster", &voice.GetCluster()},
        {"direct filter", &voice.GetDirectFilter()},
        {"room filter", &voice.GetRoomFilter()},
        {"early filter", &voice.GetEarlyFilter()},
        {"cluster filter", &voice.GetClusterFilter()},
    };
    for (const Stage& s : stages)
        EXPECT_TRUE(listed(s.object)) << s.name;
    // Nothing is listed twice in a row.
    for (std::size_t i = 1; i < lines.GetNumLines(); ++i)
        EXPECT_NE(lines.GetLine(i), lines.GetLine(i - 1)) << "entry " << i;
}

} // namespace

} // namespace voice_cache_hints_test
