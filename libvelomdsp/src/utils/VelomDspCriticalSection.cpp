/*
 * Wraps a POSIX mutex, entered and left through const methods on a mutable member, and reads the
 * monotonic clock for a millisecond counter.
 */
#include "utils/VelomDspCriticalSection.h"

#include <cstring>
#include <ctime>

namespace velomdsp
{
CriticalSection::CriticalSection(bool recursive)
{
    std::memset(&mutex, 0, sizeof(mutex));
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    if (recursive)
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attributes);
    // The attribute object is only needed while the mutex is initialised; the mutex keeps its type
    // after the attributes are destroyed.
    pthread_mutexattr_destroy(&attributes);
}

CriticalSection::~CriticalSection()
{
    pthread_mutex_destroy(&mutex);
}

void CriticalSection::Enter() const
{
    pthread_mutex_lock(&mutex);
}

void CriticalSection::Exit() const
{
    pthread_mutex_unlock(&mutex);
}

unsigned long long CpuTime::GetMillisecondCounter()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: 2 s and 345678901 ns give 2345678 µs, then 2345 ms.
    const unsigned long long microseconds =
        static_cast<unsigned long long>(now.tv_sec) * 1000000ULL + static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
    return microseconds / 1000ULL;
}
} // namespace velomdsp
