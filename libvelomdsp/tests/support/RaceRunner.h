#pragma once

#include <chrono>
#include <functional>
#include <vector>

namespace velomdsp::testing
{

/// What a race ran: blocks processed by the audio thread, rounds made by each control thread.
struct RaceCounts
{
    unsigned long blocks = 0;
    std::vector<unsigned long> rounds;
};

/// Runs an audio side against control sides for long enough, however the machine is loaded: one
/// thread calls audioBlock() over and over, one thread per entry of controlRounds calls its
/// round over and over. Every control thread keeps going until it has made minimumRounds rounds
/// and the audio thread has processed minimumBlocks blocks; the audio thread keeps going until
/// every control thread has ended. So the two sides always overlap, even on one core.
RaceCounts RunRace(const std::function<void()>& audioBlock, const std::vector<std::function<void()>>& controlRounds,
                   unsigned long minimumBlocks, unsigned long minimumRounds);

/// As above, and the control threads also keep going until reached() holds (called on a control
/// thread between rounds), for a race whose assertion needs the audio side to have seen a number
/// of the control side's changes. A condition that never holds ends the race after timeLimit,
/// and the test's own assertion reports it.
RaceCounts RunRace(const std::function<void()>& audioBlock, const std::vector<std::function<void()>>& controlRounds,
                   unsigned long minimumBlocks, unsigned long minimumRounds, const std::function<bool()>& reached,
                   std::chrono::milliseconds timeLimit = std::chrono::seconds(120));

} // namespace velomdsp::testing
