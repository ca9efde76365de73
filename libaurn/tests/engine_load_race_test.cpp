// Loading a set while the audio thread renders: the set is read before anything is swapped, so a
// slow read silences no block. The slow read is a SOFA load whose reading program takes its time
// before it answers; the transaural load reads a long file that it refuses at its end.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "EngineTestSupport.h"
#include "TestFolders.h"
#include "hrtf/AurnSOFAReadingProcess.h"
#include "hrtf/AurnSOFASetTransfer.h"
#include "support/SofaReaderProgram.h"
#include "text/VelomDspException.h"

namespace engine_load_race_test
{

namespace
{

using namespace enginetest;
using Clock = std::chrono::steady_clock;

constexpr auto Hold = std::chrono::milliseconds(300);

/// Renders blocks on one thread while load() runs on this one. Returns the blocks rendered
/// while load() ran.
unsigned long renderWhileLoading(LowLevelAurnomator& engine, const std::function<void()>& load)
{
    std::atomic<bool> loading{true};
    std::atomic<unsigned long> blocks{0};
    std::thread audio([&] {
        const Signals in = silence(engine, 64);
        while (loading.load())
        {
            run(engine, in, 64);
            blocks.fetch_add(1);
        }
    });
    // Wait for the audio thread's first block.
    while (blocks.load() == 0)
        std::this_thread::yield();
    const unsigned long before = blocks.load();
    load();
    const unsigned long during = blocks.load() - before;
    loading.store(false);
    audio.join();
    return during;
}

TEST(EngineLoadRace, ASlowHrtfReadSilencesNoBlock)
{
    EngineSetup setup;
    setup.speakers = 2;
    setup.pan = Pan::Binaural;
    auto engine = makeEngine(setup);
    connect(*engine);
    velomtest::TemporaryFolder folder;
    const std::string set = folder / "slow.sofa";
    std::ofstream(set) << "any bytes: the program stands in for the reader\n";
    // The reading program's stand-in: waits, then answers a refusal (with its length first).
    const std::string refusal = Aurn::SOFASetTransfer::EncodeRefusal("slow stand-in refusal").Copy();
    const std::uint64_t length = refusal.size();
    velomtest::WriteFileBytes(folder / "refusal",
                              std::string(reinterpret_cast<const char*>(&length), sizeof length) + refusal);
    const std::string program = folder / "slow-reader";
    std::ofstream(program) << "#!/bin/sh\nsleep 0.3\ncat '" << (folder / "refusal") << "' >&3\n";
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const sofaload::ReaderSettingsRestorer restorer;
    Aurn::SOFAReadingProcess::SetProgram(program);
    const auto start = Clock::now();
    std::string message;
    const unsigned long blocks = renderWhileLoading(*engine, [&] {
        try
        {
            engine->LoadHrtfFile(velomdsp::File(set.c_str()));
        }
        catch (const velomdsp::Exception& e)
        {
            message = e.GetMessage().Str();
        }
    });
    EXPECT_EQ(message, "slow stand-in refusal");
    EXPECT_GE(Clock::now() - start, Hold) << "the load waited for its reading program";
    EXPECT_GT(blocks, 20u) << "the audio thread went on while the file was read";
    EXPECT_EQ(engine->GetNumSkippedBlocks(), 0u);
}

TEST(EngineLoadRace, ATransauralLoadSilencesNoBlock)
{
    EngineSetup setup;
    setup.speakers = 2;
    setup.pan = Pan::Binaural;
    setup.decoder = Decoder::Transaural;
    auto engine = makeEngine(setup);
    connect(*engine);
    velomtest::TemporaryFolder folder;
    const std::string set = folder / "long.coll";
    {
        // Many short entries: the reader refuses the set once it has read them all.
        std::ofstream out(set);
        for (int i = 1; i <= 20000; ++i)
            out << i << ", 0.1 0.2 0.3;\n";
    }
    renderWhileLoading(*engine, [&] {
        try
        {
            engine->LoadTransauralFile(velomdsp::File(set.c_str()));
        }
        catch (const velomdsp::Exception&)
        {
            // A refused file; what counts is the audio thread meanwhile.
        }
    });
    EXPECT_EQ(engine->GetNumSkippedBlocks(), 0u);
}

} // namespace

} // namespace engine_load_race_test
