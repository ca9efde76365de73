// A replaced global operator new/delete that can be told to fail, for tests of storage failures.
// AddressSanitizer's operator new aborts instead of throwing, so such a program brings its own:
// plain malloc, std::bad_alloc on null, and a per-thread countdown to one failing allocation.
//
// Include this header in exactly one translation unit of a test program: it defines the
// replacement operators themselves. The program still sets its own sanitizer options.
#pragma once

#include <cstdlib>
#include <new>

namespace velomtest
{
// Allocations on this thread still to succeed before the next one throws; negative: none fails.
inline thread_local long allocationsBeforeFailure = -1;

// The allocation after the next `passing` ones on this thread throws std::bad_alloc.
inline void FailAllocationAfter(long passing)
{
    allocationsBeforeFailure = passing;
}

inline void FailNextAllocation()
{
    allocationsBeforeFailure = 0;
}

inline void StopFailingAllocations()
{
    allocationsBeforeFailure = -1;
}
} // namespace velomtest

namespace
{
void* allocate(std::size_t size)
{
    if (velomtest::allocationsBeforeFailure >= 0 && velomtest::allocationsBeforeFailure-- == 0)
        throw std::bad_alloc();
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
