// The engine's transaural header query against transaural loads on another thread: every header
// it hands out stays whole for as long as the caller keeps it, whatever loads follow. Run under
// AddressSanitizer (a header freed by a load would be a use after free) and ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "RaceRunner.h"
#include "TestFolders.h"
#include "hrtf/AurnHrtfHeaderInfos.h"
#include "hrtf/AurnKemar.h"

namespace transaural_info_race_test
{

using namespace Aurn;

namespace
{

/// A coll text of the symmetric shuffler's layout (34 entries of a delay and 25 coefficients)
/// with the gain g in every first coefficient.
std::string CollText(double g)
{
    std::ostringstream text;
    for (int k = 1; k <= 34; ++k)
    {
        text << k << ", 0.000000 " << g;
        for (int i = 0; i < 24; ++i)
            text << " 0.000000";
        text << ";\n";
    }
    return text.str();
}

/// A header as one of the three sets makes it (the built-in one or a coll file, whose name gives
/// subject and rate), checked field by field; empty when whole.
std::string Torn(const HrtfHeaderInfos& h, const std::string& first, const std::string& second)
{
    const std::string file = h.fileName.C_Str();
    const std::string subject = h.subject.C_Str();
    const std::string owner = h.owner.C_Str();
    std::string wanted;
    unsigned int rate = 44100;
    if (file.empty())
        wanted = "KEMAR";
    else if (file == first)
        wanted = "11";
    else if (file == second)
    {
        wanted = "22";
        rate = 48000;
    }
    else
        return "file name " + file;
    if (subject != wanted)
        return "subject " + subject + " for " + file;
    if (owner != (file.empty() ? "MIT" : "VELOM"))
        return "owner " + owner + " for " + file;
    if (h.samplingRate != rate || h.numPoints != 17 || h.numCoefficients != 25 || h.numChannels != 2)
        return "counts of " + file;
    if (h.architecture != Hrtfs::BinauralToTransauralShufflerSymmetric)
        return "architecture of " + file;
    return {};
}

/// Counts the queries made and lets a load wait for the next few. A load holds the control lock
/// throughout and loads follow back to back: a query woken from its wait for the lock mostly
/// finds it taken again, and the race's queries would trickle in (hundreds of loads and tens of
/// seconds on two idle cores). Waiting for a few queries after each load keeps the two sides
/// taking turns however the threads are scheduled.
class QueryTurns
{
public:
    void Queried() { ++made; }

    void AwaitQueries(unsigned long count) const
    {
        const unsigned long from = made.load();
        while (made.load() < from + count)
            std::this_thread::yield();
    }

private:
    std::atomic<unsigned long> made{0};
};

/// The built-in binaural set as coll text (710 entries of a delay and 25 coefficients).
std::string BinauralColl()
{
    std::ostringstream text;
    for (unsigned int g = 0; g < Kemar::hrtf_2b_KEMAR_44100_numRecords; ++g)
    {
        text << g + 1 << ",";
        for (unsigned int k = 0; k < Kemar::hrtf_2b_KEMAR_44100_recordLength; ++k)
            text << " " << Kemar::hrtf_2b_KEMAR_44100[g * Kemar::hrtf_2b_KEMAR_44100_recordLength + k];
        text << ";\n";
    }
    return text.str();
}

} // namespace

TEST(TransauralInfoRace, HeadersStayWholeWhileLoadsReplaceTheSet)
{
    const velomtest::TemporaryFolder folder;
    const std::string first = folder / "trans-11-44100.coll";
    const std::string second = folder / "trans-22-48000.coll";
    velomtest::WriteFileBytes(first, CollText(0.5));
    velomtest::WriteFileBytes(second, CollText(0.25));

    enginetest::EngineSetup setup;
    setup.speakers = 2;
    setup.pan = Pan::Binaural;
    setup.decoder = Decoder::Transaural;
    auto engine = enginetest::makeEngine(setup);
    enginetest::connect(*engine);

    // The loads run as the control side; the queries run on the side RunRace keeps going until
    // every load is done, and so meet them. Every header taken is kept to the end and checked
    // again there, long after the loads that replaced its set.
    unsigned long loads = 0;
    QueryTurns turns;
    const std::string names[3] = {first, second, "kemar"};
    auto load = [&] {
        ASSERT_TRUE(engine->LoadTransauralFile(velomdsp::File(velomdsp::String(names[loads % 3]))));
        ++loads;
        turns.AwaitQueries(4);
    };
    std::vector<std::shared_ptr<const HrtfHeaderInfos>> kept;
    std::string firstTear;
    auto query = [&] {
        std::shared_ptr<const HrtfHeaderInfos> h = engine->GetTransauralInfo();
        turns.Queried();
        if (h == nullptr)
        {
            firstTear = firstTear.empty() ? "no header" : firstTear;
            return;
        }
        const std::string tear = Torn(*h, first, second);
        if (firstTear.empty() && !tear.empty())
            firstTear = tear;
        if (kept.size() < 4096)
            kept.push_back(std::move(h));
    };
    const auto counts = velomdsp::testing::RunRace(query, {load}, 200, 60);
    EXPECT_GE(counts.blocks, 200u);
    EXPECT_GE(loads, 60u);
    EXPECT_EQ(firstTear, "");
    for (const auto& h : kept)
        ASSERT_EQ(Torn(*h, first, second), "");

    // The last load decides what the query answers now.
    const std::shared_ptr<const HrtfHeaderInfos> now = engine->GetTransauralInfo();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(std::string(now->fileName.C_Str()), (loads - 1) % 3 == 2 ? std::string() : names[(loads - 1) % 3]);
}

// The same for the binaural header query against binaural loads.
TEST(TransauralInfoRace, BinauralHeadersStayWholeWhileLoadsReplaceTheSet)
{
    const velomtest::TemporaryFolder folder;
    const std::string coll = folder / "subject-33-44100.coll";
    velomtest::WriteFileBytes(coll, BinauralColl());

    enginetest::EngineSetup setup;
    setup.speakers = 2;
    setup.pan = Pan::Binaural;
    auto engine = enginetest::makeEngine(setup);
    enginetest::connect(*engine);

    const std::string names[2] = {coll, "kemar"};
    unsigned long loads = 0;
    QueryTurns turns;
    auto load = [&] {
        ASSERT_TRUE(engine->LoadHrtfFile(velomdsp::File(velomdsp::String(names[loads % 2]))));
        ++loads;
        turns.AwaitQueries(10);
    };
    std::vector<std::shared_ptr<const HrtfHeaderInfos>> kept;
    std::string firstTear;
    auto whole = [&](const HrtfHeaderInfos& h) -> std::string {
        const std::string file = h.fileName.C_Str();
        if (file != coll && file != "" && file != "kemar")
            return "file name " + file;
        if (h.numPoints != Kemar::hrtf_2b_KEMAR_44100_numRecords || h.samplingRate != 44100)
            return "counts of " + file;
        return {};
    };
    auto query = [&] {
        std::shared_ptr<const HrtfHeaderInfos> h = engine->GetHrtfHeaderInfos();
        turns.Queried();
        const std::string tear = h == nullptr ? "no header" : whole(*h);
        if (firstTear.empty() && !tear.empty())
            firstTear = tear;
        if (h != nullptr && kept.size() < 4096)
            kept.push_back(std::move(h));
    };
    const auto counts = velomdsp::testing::RunRace(query, {load}, 200, 20);
    EXPECT_GE(counts.blocks, 200u);
    EXPECT_GE(loads, 20u);
    EXPECT_EQ(firstTear, "");
    for (const auto& h : kept)
        ASSERT_EQ(whole(*h), "");
}

} // namespace transaural_info_race_test
