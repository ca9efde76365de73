#pragma once

#include "utils/VelomDspRealtimeGuard.h"

namespace Aurn
{

/// One pending change written on the control thread and taken whole by the audio thread at the
/// start of its next block. The control side waits at most for the audio side's short take; the
/// audio side never waits: when the control side is busy it keeps its present state one block
/// longer. T is sized by its owner before processing starts, so neither side allocates here.
template <class T>
class Handoff
{
public:
    Handoff() = default;
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    /// Control side: f edits the pending value, which is then marked fresh.
    template <class F>
    void Write(F&& f)
    {
        velomdsp::ScopedRealtimeGuard lock(guard);
        f(pending);
        fresh = true;
    }

    /// Audio side: when a fresh value is there and the guard is free, f takes it (and may reset
    /// what it took); true then.
    template <class F>
    bool Take(F&& f) noexcept
    {
        velomdsp::ScopedRealtimeTry attempt(guard);
        if (!attempt.Entered() || !fresh)
            return false;
        f(pending);
        fresh = false;
        return true;
    }

    /// The pending value, for sizing while no audio thread runs.
    T& Unguarded() { return pending; }

private:
    velomdsp::RealtimeGuard guard;
    T pending{};
    bool fresh = false;
};

} // namespace Aurn
