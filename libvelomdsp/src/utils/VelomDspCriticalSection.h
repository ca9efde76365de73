#pragma once

#include <pthread.h>

namespace velomdsp
{
// The toolkit's lock: one POSIX mutex, recursive when asked (the holder may enter again and must
// exit as often). No try-lock, no time-out; the results of the mutex calls are not checked.
class CriticalSection
{
public:
    explicit CriticalSection(bool recursive);
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() const;
    void Exit() const;

private:
    mutable pthread_mutex_t mutex;
};

// Scope for the platform's autorelease pool; this platform has no such runtime, so it does nothing.
class ScopedAutoReleasePool
{
public:
    ScopedAutoReleasePool() = default;
    ~ScopedAutoReleasePool() = default;
    ScopedAutoReleasePool(const ScopedAutoReleasePool&) = delete;
    ScopedAutoReleasePool& operator=(const ScopedAutoReleasePool&) = delete;
};

class CpuTime
{
public:
    // Milliseconds since the system started (monotonic; never decreases).
    static unsigned long long GetMillisecondCounter();
};
} // namespace velomdsp
