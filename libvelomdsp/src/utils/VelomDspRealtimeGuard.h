#pragma once

#include <atomic>
#include <thread>

namespace velomdsp
{

/// Keeps a request written on a control thread (a new target with its count and increment)
/// from being seen half-written by the audio thread. The control side enters and waits, which
/// lasts at most one processed block; the audio side only tries and, when the control side is
/// busy, works one more block with the state it already has. Never allocates, never throws.
class RealtimeGuard
{
public:
    RealtimeGuard() = default;
    RealtimeGuard(const RealtimeGuard&) = delete;
    RealtimeGuard& operator=(const RealtimeGuard&) = delete;

    /// Audio side: true when entered; never waits.
    bool TryEnter() const noexcept { return !busy.exchange(true, std::memory_order_acquire); }

    /// Control side: waits until entered.
    void Enter() const noexcept
    {
        while (busy.exchange(true, std::memory_order_acquire))
            while (busy.load(std::memory_order_relaxed))
                std::this_thread::yield();
    }

    void Exit() const noexcept { busy.store(false, std::memory_order_release); }

private:
    mutable std::atomic<bool> busy{false};
};

/// Enter on construction, Exit on destruction (control side).
class ScopedRealtimeGuard
{
public:
    explicit ScopedRealtimeGuard(const RealtimeGuard& g) noexcept : guard(g) { guard.Enter(); }
    ~ScopedRealtimeGuard() { guard.Exit(); }
    ScopedRealtimeGuard(const ScopedRealtimeGuard&) = delete;
    ScopedRealtimeGuard& operator=(const ScopedRealtimeGuard&) = delete;

private:
    const RealtimeGuard& guard;
};

/// TryEnter on construction, Exit on destruction when entered (audio side).
class ScopedRealtimeTry
{
public:
    explicit ScopedRealtimeTry(const RealtimeGuard& g) noexcept : guard(g), entered(g.TryEnter()) {}
    ~ScopedRealtimeTry()
    {
        if (entered)
            guard.Exit();
    }
    ScopedRealtimeTry(const ScopedRealtimeTry&) = delete;
    ScopedRealtimeTry& operator=(const ScopedRealtimeTry&) = delete;

    bool Entered() const noexcept { return entered; }

private:
    const RealtimeGuard& guard;
    bool entered;
};

} // namespace velomdsp
