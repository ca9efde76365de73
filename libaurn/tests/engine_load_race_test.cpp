// Loading a set from a file while the audio thread renders: the file is read before anything is
// swapped, so a slow read silences no block. The file is a named pipe whose writer holds the
// reader back for a while, then hands it a few lines.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "EngineTestSupport.h"
#include "TestFolders.h"
#include "text/VelomDspException.h"

namespace engine_load_race_test
{

namespace
{

using namespace enginetest;
using Clock = std::chrono::steady_clock;

constexpr auto Hold = std::chrono::milliseconds(300);

/// A named pipe in a fresh temporary folder (runs of this test at the same time never share
/// one), removed with the folder at the end.
struct Pipe
{
    explicit Pipe(const std::string& name) : path(folder / name)
    {
        ok = ::mkfifo(path.c_str(), 0600) == 0;
    }
    velomtest::TemporaryFolder folder;
    std::string path;
    bool ok = false;
};

/// Renders blocks on one thread while load() runs on this one; a third thread opens the pipe's
/// writing end only after Hold, then writes the text slowly (or gives up once load() returned,
/// when nobody opened the pipe). Returns the blocks rendered while load() ran.
unsigned long renderWhileLoading(LowLevelAurnomator& engine, const Pipe& pipe, const std::string& text,
                                 const std::function<void()>& load)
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
    std::thread writer([&] {
        const auto start = Clock::now();
        while (Clock::now() - start < Hold && loading.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (loading.load())
        {
            const int fd = ::open(pipe.path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
            {
                for (char c : text)
                {
                    if (::write(fd, &c, 1) != 1)
                        break;
                    if (c == '\n')
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                ::close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    writer.join();
    return during;
}

TEST(EngineLoadRace, ASlowHrtfReadSilencesNoBlock)
{
    EngineSetup setup;
    setup.speakers = 2;
    setup.pan = Pan::Binaural;
    auto engine = makeEngine(setup);
    connect(*engine);
    Pipe pipe("velom-engine-load-race-hrtf.coll");
    ASSERT_TRUE(pipe.ok) << pipe.path;
    const auto start = Clock::now();
    const unsigned long blocks = renderWhileLoading(*engine, pipe, "1, 0.1 0.2 0.3;\n2, 0.1 0.2 0.3;\n3, 1;\n", [&] {
        // Three short entries: the reader refuses the set once it has read them all.
        EXPECT_THROW(engine->LoadHrtfFile(velomdsp::File(pipe.path.c_str())), velomdsp::Exception);
    });
    EXPECT_GE(Clock::now() - start, Hold) << "the read waited for the pipe";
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
    Pipe pipe("velom-engine-load-race-trans.coll");
    ASSERT_TRUE(pipe.ok) << pipe.path;
    renderWhileLoading(*engine, pipe, "1, 0.1 0.2 0.3;\n", [&] {
        try
        {
            engine->LoadTransauralFile(velomdsp::File(pipe.path.c_str()));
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
