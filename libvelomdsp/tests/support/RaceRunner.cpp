/*
 * Runs one audio thread and one thread per control round. The control threads decide how long the
 * race lasts, and the audio thread is stopped only after every control thread has joined.
 */
#include "RaceRunner.h"

#include <atomic>
#include <thread>

namespace velomdsp::testing
{

RaceCounts RunRace(const std::function<void()>& audioBlock, const std::vector<std::function<void()>>& controlRounds,
                   unsigned long minimumBlocks, unsigned long minimumRounds)
{
    // A condition that always holds and a zero time limit leave only the two minimums to end the
    // race.
    return RunRace(audioBlock, controlRounds, minimumBlocks, minimumRounds, [] { return true; },
                   std::chrono::milliseconds(0));
}

RaceCounts RunRace(const std::function<void()>& audioBlock, const std::vector<std::function<void()>>& controlRounds,
                   unsigned long minimumBlocks, unsigned long minimumRounds, const std::function<bool()>& reached,
                   std::chrono::milliseconds timeLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    std::atomic<unsigned long> blocks{0};
    std::atomic<bool> controlsEnded{false};
    RaceCounts counts;
    counts.rounds.assign(controlRounds.size(), 0);

    std::thread audio([&] {
        while (!controlsEnded.load(std::memory_order_acquire))
        {
            audioBlock();
            blocks.fetch_add(1, std::memory_order_release);
        }
    });
    std::vector<std::thread> controls;
    for (std::size_t c = 0; c < controlRounds.size(); ++c)
        controls.emplace_back([&, c] {
            unsigned long made = 0;
            // A thread stops only once it has made minimumRounds, the audio thread has reached
            // minimumBlocks, and either reached() holds or the deadline has passed. With
            // minimumRounds 100 met but 50 of 1000 blocks done, it keeps going.
            while (made < minimumRounds || blocks.load(std::memory_order_acquire) < minimumBlocks ||
                   (!reached() && std::chrono::steady_clock::now() < deadline))
            {
                controlRounds[c]();
                ++made;
            }
            // Each thread writes only its own slot, and the main thread reads the slots only after
            // join.
            counts.rounds[c] = made;
        });
    for (std::thread& t : controls)
        t.join();
    // Stopping the audio thread only after every join keeps audio blocks running through every
    // control round.
    controlsEnded.store(true, std::memory_order_release);
    audio.join();
    counts.blocks = blocks.load();
    return counts;
}

} // namespace velomdsp::testing
