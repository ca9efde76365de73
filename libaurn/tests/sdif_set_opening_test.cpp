// The SDIF set loaders (".hrtf", ".near", ".b2t" into either transaural loader, a crosstalk
// canceller, the header table) open the path once and read what they opened: the checks of what
// the path is and the reading use one descriptor. Counted with inotify, and raced against a path
// that is swapped for a FIFO over and over: a loader that opened the path again after its check
// would wait on the FIFO for a writer that never comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "SdifTestWriter.h"
#include "TestFolders.h"
#include "decoder/AurnDecoder.h"
#include "decoder/AurnTransauralDecoder.h"
#include "hrtf/AurnAsymmetricTransauralDataLoader.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnNearfieldCompensationFilters.h"
#include "hrtf/AurnSdifHrtfUtils.h"
#include "hrtf/AurnSymmetricTransauralDataLoader.h"
#include "sdif/Sdif.h"
#include "text/VelomDspException.h"

namespace sdif_set_opening_test
{

using namespace Aurn;
using Clock = std::chrono::steady_clock;

namespace
{

const std::string transauralData = std::string(VELOM_SOURCE_DIR) + "/libaurn/tests/data/transaural/";

velomdsp::File FileAt(const std::string& path)
{
    return velomdsp::File(path.c_str());
}

/// Near-field compensation filters of three points, made with the SDIF test writer.
std::string NearFieldSet()
{
    std::vector<sdiftest::Frame> frames;
    for (std::uint32_t id = 1; id <= 3; ++id)
        frames.push_back(sdiftest::Frame::Of("HRTF", 0.0, id,
                                             {sdiftest::Matrix::Of("XCAR", eFloat4, 1, 3, {0.0, 0.5 * id, 0.0}),
                                              sdiftest::Matrix::Of("XIIR", eFloat4, 1, 5, {1.0 * id, 0, 0, 0, 0})}));
    return sdiftest::MakeBiquadMeasurementFile("NearfieldCompensationFilter", 1, 3, 5, frames);
}

/// One loader as its callers reach it.
struct Loader
{
    std::string name;
    std::string extension;
    std::string bytes; // the good file
    /// Loads the path: "loaded", or the refusal.
    std::function<std::string(const std::string& path)> load;
    /// What a load may answer, but "loaded", when the path is a FIFO.
    std::function<std::vector<std::string>(const std::string& path)> refusals;
    /// The openings of the path in one load.
    int openings = 1;
};

template <typename F> std::string Outcome(F&& load)
{
    try
    {
        return load() ? "loaded" : "not taken";
    }
    catch (const velomdsp::Exception& e)
    {
        return e.GetMessage().Str();
    }
}

/// Every loader, each with objects of its own that live as long as the list.
class Loaders
{
public:
    Loaders()
        : near(std::make_shared<NearfieldCompensationFilters>()),
          pairs(std::make_shared<AsymmetricTransauralDataLoader>(FileAt(transauralData + "shuffler-asym-iir.b2t"))),
          points(std::make_shared<SymmetricTransauralDataLoader>(velomdsp::File())),
          binaural(std::make_shared<Hrtf>())
    {
        made.reset(Decoder::Create(2, 2, Decoder::Transaural, Decoder::ShufflerAsymmetric));
        canceller = dynamic_cast<TransauralDecoder*>(made.get());
        if (canceller != nullptr)
        {
            canceller->SetSamplerate(48000.0);
            canceller->SetMaxBlockSize(64);
            velomdsp::CartesianArray speakers;
            speakers.push_back(velomdsp::CartesianVector(-0.5f, 0.866f, 0.0f));
            speakers.push_back(velomdsp::CartesianVector(0.5f, 0.866f, 0.0f));
            canceller->SetLoudspeakerPositions(speakers);
        }
        auto fifo = [](const std::string& p) { return std::vector<std::string>{p + " is a FIFO, not a file"}; };
        list = {
            {"hrtf set", ".hrtf", velomtest::ReadFileBytes(transauralData + "recursive-biquads.hrtf"),
             [b = binaural](const std::string& p) { return Outcome([&] { b->LoadFromFile(FileAt(p)); return true; }); },
             fifo},
            {"near-field filters", ".near", NearFieldSet(),
             [n = near](const std::string& p) { return Outcome([&] { n->LoadFromFile(FileAt(p)); return true; }); },
             fifo},
            {"symmetric transaural set", ".b2t", velomtest::ReadFileBytes(transauralData + "shuffler-sym-iir.b2t"),
             [s = points](const std::string& p) { return Outcome([&] { s->LoadFromFile(FileAt(p)); return true; }); },
             fifo},
            {"asymmetric transaural set", ".b2t", velomtest::ReadFileBytes(transauralData + "shuffler-asym-iir.b2t"),
             [a = pairs](const std::string& p) { return Outcome([&] { a->LoadFromFile(FileAt(p)); return true; }); },
             fifo},
            {"header table", ".hrtf", velomtest::ReadFileBytes(transauralData + "recursive-biquads.hrtf"),
             [](const std::string& p) {
                 HrtfHeaderInfos header;
                 return Outcome([&] { return SdifHrtfUtils::GetHrtfHeaderInfos(FileAt(p), header); });
             },
             // It answers false for what it cannot read.
             [](const std::string&) { return std::vector<std::string>{"not taken"}; }},
            // The canceller checks the set's type in the file, then reads the set: two openings. A
            // type check that meets the FIFO reads nothing and answers false.
            {"asymmetric shuffler", ".b2t", velomtest::ReadFileBytes(transauralData + "shuffler-asym-iir.b2t"),
             [c = canceller](const std::string& p) { return Outcome([&] { return c->LoadFromFile(FileAt(p)); }); },
             [](const std::string& p) {
                 return std::vector<std::string>{p + " is a FIFO, not a file", "unexpected hrtf type in " + p};
             },
             2},
        };
    }

    bool Ready() const { return canceller != nullptr && !pairs->GetPoints().empty(); }
    const std::vector<Loader>& List() const { return list; }

private:
    std::shared_ptr<NearfieldCompensationFilters> near;
    std::shared_ptr<AsymmetricTransauralDataLoader> pairs;
    std::shared_ptr<SymmetricTransauralDataLoader> points;
    std::shared_ptr<Hrtf> binaural;
    std::unique_ptr<Decoder> made;
    TransauralDecoder* canceller = nullptr;
    std::vector<Loader> list;
};

/// Whether outcome is the load or one of the loader's refusals of the FIFO at path.
bool Expected(const Loader& loader, const std::string& path, const std::string& outcome)
{
    const std::vector<std::string> refusals = loader.refusals(path);
    return outcome == "loaded" || std::find(refusals.begin(), refusals.end(), outcome) != refusals.end();
}

/// The openings of each name in the folder since the last call. Closings are watched too: inotify
/// merges an event into the same event right before it, so two openings in a row would count once.
class OpeningCounter
{
public:
    explicit OpeningCounter(const std::string& folder)
        : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch(fd >= 0 ? inotify_add_watch(fd, folder.c_str(), IN_OPEN | IN_CLOSE) : -1)
    {
    }
    ~OpeningCounter()
    {
        if (fd >= 0)
            close(fd);
    }
    OpeningCounter(const OpeningCounter&) = delete;
    OpeningCounter& operator=(const OpeningCounter&) = delete;

    bool Watching() const { return watch >= 0; }

    std::map<std::string, int> Take()
    {
        std::map<std::string, int> counts;
        alignas(inotify_event) char buffer[16384];
        for (;;)
        {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0)
                return counts;
            for (ssize_t at = 0; at < got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && (event->mask & IN_OPEN) != 0)
                    ++counts[event->name];
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd;
    int watch;
};

/// Keeps the calling thread to the index-th processor the process may run on, when it may run on
/// two or more. The swapper and the loader then run at the same time whenever both have their
/// processor's turn; left to the scheduler on a busy machine, they were often put on one
/// processor, ran by turns, and met mid-load a handful of times in two minutes.
void KeepToProcessor(int index)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
        return;
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu)
    {
        if (CPU_ISSET(cpu, &allowed) && seen++ == index)
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            return;
        }
    }
}

} // namespace

TEST(SdifSetOpening, EachLoadOpensThePathOnce)
{
    const velomtest::TemporaryFolder folder;
    const Loaders loaders;
    ASSERT_TRUE(loaders.Ready());
    OpeningCounter counter(folder.Path());
    ASSERT_TRUE(counter.Watching()) << std::strerror(errno);
    for (const Loader& loader : loaders.List())
    {
        SCOPED_TRACE(loader.name);
        const std::string name = "set" + loader.extension;
        velomtest::WriteFileBytes(folder / name, loader.bytes);
        counter.Take();
        EXPECT_EQ(loader.load(folder / name), "loaded");
        const std::map<std::string, int> openings = counter.Take();
        EXPECT_EQ(openings, (std::map<std::string, int>{{name, loader.openings}}));
    }
}

// The path is a good set and a FIFO in turn, swapped by rename (a hard link of either put over
// it) as fast as one thread can, while another thread loads it over and over. Every load must end
// with the set or a refusal; one that waits longer than three seconds (on the FIFO) fails the
// test and is let go by a writer opening the FIFO. Each loader runs until 100 of its loads saw swaps
// during them and both outcomes were seen at least 10 times each, however long a busy machine takes
// to give the two threads that many overlaps; two minutes only end a race that would hang.
TEST(SdifSetOpening, APathSwappedForAFifoIsLoadedOrRefusedNeverWaitedOn)
{
    const velomtest::TemporaryFolder folder;
    const Loaders loaders;
    ASSERT_TRUE(loaders.Ready());
    constexpr unsigned long overlapsWanted = 100;
    constexpr unsigned long eachOutcomeWanted = 10;
    const auto loadLimit = std::chrono::seconds(3);
    const auto raceLimit = std::chrono::seconds(120);

    for (const Loader& loader : loaders.List())
    {
        SCOPED_TRACE(loader.name);
        const std::string path = folder / ("swapped" + loader.extension);
        const std::string good = folder / ("good" + loader.extension);
        const std::string fifo = folder / "fifo";
        const std::string staged = folder / "staged";
        velomtest::WriteFileBytes(good, loader.bytes);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        ASSERT_EQ(link(good.c_str(), path.c_str()), 0) << std::strerror(errno);
        ASSERT_EQ(loader.load(path), "loaded");

        // Puts a link of source over the path; the errno of a failure, else 0. rename leaves both
        // names when they are links of one file already: the staged name goes.
        auto put = [&](const std::string& source) {
            int failure = 0;
            if (link(source.c_str(), staged.c_str()) != 0 || rename(staged.c_str(), path.c_str()) != 0)
                failure = errno;
            unlink(staged.c_str());
            return failure;
        };
        std::atomic<bool> stop{false};
        std::atomic<int> swapFailed{0}; // the errno of a swap that failed
        std::atomic<unsigned long> swaps{0};
        std::atomic<unsigned long> overlaps{0};
        std::atomic<unsigned long> loaded{0};
        std::atomic<unsigned long> refused{0};
        std::atomic<long long> loadStarted{0}; // nanoseconds on the steady clock, 0 between loads
        std::atomic<bool> loaderDone{false};
        std::vector<std::string> unexpected;

        std::thread swapper([&] {
            KeepToProcessor(0);
            while (!stop.load())
            {
                int failure = put(fifo);
                if (failure == 0)
                    failure = put(good);
                if (failure != 0)
                {
                    swapFailed.store(failure);
                    return;
                }
                swaps.fetch_add(2);
            }
        });
        std::thread loading([&] {
            KeepToProcessor(1);
            while (!stop.load())
            {
                const unsigned long before = swaps.load();
                loadStarted.store(Clock::now().time_since_epoch().count());
                const std::string outcome = loader.load(path);
                loadStarted.store(0);
                if (swaps.load() != before)
                    overlaps.fetch_add(1);
                (outcome == "loaded" ? loaded : refused).fetch_add(1);
                if (!Expected(loader, path, outcome) && unexpected.size() < 10)
                    unexpected.push_back(outcome);
                // The next load waits for the next swap: the loads cannot outrun the swaps, however
                // the two threads are scheduled.
                const unsigned long after = swaps.load();
                while (!stop.load() && swaps.load() == after)
                    std::this_thread::yield();
            }
            loaderDone.store(true);
        });

        const auto raceStart = Clock::now();
        bool waited = false;
        for (;;)
        {
            const long long started = loadStarted.load();
            if (started != 0 && Clock::now().time_since_epoch().count() - started >
                                    std::chrono::duration_cast<Clock::duration>(loadLimit).count())
            {
                waited = true;
                break;
            }
            if ((overlaps.load() >= overlapsWanted && loaded.load() >= eachOutcomeWanted &&
                 refused.load() >= eachOutcomeWanted) ||
                swapFailed.load() != 0 || Clock::now() - raceStart > raceLimit)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop.store(true);
        swapper.join();
        // A load waiting on the FIFO is let go: the path becomes the good set again, and a writer
        // opening the FIFO ends every open of it for reading that waits.
        put(good);
        while (!loaderDone.load())
        {
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                close(writer);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        loading.join();

        EXPECT_FALSE(waited) << "a load waited on the FIFO for more than three seconds";
        EXPECT_EQ(swapFailed.load(), 0) << std::strerror(swapFailed.load());
        EXPECT_TRUE(unexpected.empty()) << unexpected.front();
        EXPECT_GE(overlaps.load(), overlapsWanted) << "loads during swaps, of " << loaded.load() + refused.load()
                                                   << " loads and " << swaps.load() << " swaps";
        EXPECT_GE(loaded.load(), eachOutcomeWanted);
        EXPECT_GE(refused.load(), eachOutcomeWanted);
        // The loader still takes the good set.
        EXPECT_EQ(loader.load(path), "loaded");
        unlink(path.c_str());
        unlink(good.c_str());
        unlink(fifo.c_str());
    }
}

} // namespace sdif_set_opening_test
