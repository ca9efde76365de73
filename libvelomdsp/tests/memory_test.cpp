/*
 * Exercises MemoryBlock sizing and its out-of-memory behaviour, CriticalSection in recursive and
 * plain modes, and CpuTime's millisecond counter. The memory tests read the block's data pointer
 * and size fields directly after each SetSize or EnsureSize call, to see which bytes survive and
 * which come out zero. The lock tests start a second thread and watch when it gets past Enter. The
 * clock test compares the counter with a monotonic clock reading taken right after it.
 */
#include "ThreadSanitizer.h"
#include "text/VelomDspException.h"
#include "utils/VelomDspCriticalSection.h"
#include "utils/VelomDspMemoryBlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace memory_test
{

using velomdsp::MemoryBlock;

TEST(MemoryBlock, GrowsShrinksAndZeroFillsOnlyTheNewBytes)
{
    MemoryBlock block;
    EXPECT_EQ(block.data.Get(), nullptr);
    EXPECT_EQ(block.size, 0u);

    block.SetSize(4, false);
    std::memcpy(block.data.Get(), "abcd", 4);
    block.SetSize(4, true); // same size: untouched
    EXPECT_EQ(std::string(block.data.Get(), 4), "abcd");

    // Growing from 4 to 4096 bytes with zeroing must keep the first four bytes and zero only bytes
    // 4 to 4095.
    block.SetSize(4096, true);
    ASSERT_EQ(block.size, 4096u);
    EXPECT_EQ(std::string(block.data.Get(), 4), "abcd");
    for (unsigned i = 4; i < 4096; ++i)
        ASSERT_EQ(block.data.Get()[i], 0) << i;

    block.SetSize(2, false);
    EXPECT_EQ(std::string(block.data.Get(), 2), "ab");
    block.EnsureSize(1, true); // never shrinks
    EXPECT_EQ(block.size, 2u);

    // Size zero releases the storage, so the pointer becomes null. The growth to 64 that follows
    // starts from nothing, so all 64 bytes must be zero.
    block.SetSize(0, true);
    EXPECT_EQ(block.data.Get(), nullptr);
    EXPECT_EQ(block.size, 0u);
    block.SetSize(64, true);
    for (unsigned i = 0; i < 64; ++i)
        ASSERT_EQ(block.data.Get()[i], 0);
    block.EnsureSize(100, true);
    EXPECT_EQ(block.size, 100u);
    for (unsigned i = 64; i < 100; ++i)
        ASSERT_EQ(block.data.Get()[i], 0);
}

TEST(MemoryBlock, FailedGrowthNamesSetSizeAndKeepsTheBlock)
{
    VELOM_SKIP_ALLOCATION_FAILURE_UNDER_TSAN();
    MemoryBlock block;
    block.SetSize(8, false);
    std::memcpy(block.data.Get(), "12345678", 8);
    char* const before = block.data.Get();
    // 1 << 62 bytes cannot be allocated, so each SetSize below throws. In both zeroing modes the
    // block must keep its 8 bytes, its pointer and its contents.
    const unsigned long huge = 1ul << 62;
    for (bool zero : {false, true})
    {
        try
        {
            block.SetSize(huge, zero);
            FAIL() << "no exception";
        }
        catch (const velomdsp::Exception& e)
        {
            EXPECT_STREQ(e.what(), "out of memory occured in velomdsp::MemoryBlock::SetSize(unsigned long, bool)");
        }
        EXPECT_EQ(block.size, 8u);
        EXPECT_EQ(block.data.Get(), before);
        EXPECT_EQ(std::string(block.data.Get(), 8), "12345678");
    }
    // From an empty block the first allocation fails the same way and leaves nothing held.
    MemoryBlock empty;
    EXPECT_THROW(empty.EnsureSize(huge, true), velomdsp::Exception);
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(empty.data.Get(), nullptr);
}

TEST(CriticalSection, RecursiveLockMustBeExitedAsOftenAsEntered)
{
    velomdsp::CriticalSection lock(true);
    std::atomic<int> stage{0};
    lock.Enter();
    lock.Enter(); // the holder may enter again
    std::thread other([&] {
        stage = 1;
        lock.Enter();
        stage = 2;
        lock.Exit();
    });
    // Stage 1 means the other thread is about to call Enter while this thread still holds the lock
    // twice.
    while (stage.load() == 0)
        std::this_thread::yield();
    lock.Exit();
    // After one Exit the lock is still held once. The sleep gives the other thread 50 ms to get in
    // by mistake, which would set stage 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stage.load(), 1) << "the other thread entered while the lock was still held once";
    lock.Exit();
    other.join();
    EXPECT_EQ(stage.load(), 2);
}

TEST(CriticalSection, PlainLockExcludesOtherThreads)
{
    velomdsp::CriticalSection lock(false);
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i)
        {
            lock.Enter();
            ++counter;
            lock.Exit();
        }
    };
    // Each thread adds 20000 under the lock. An increment that is lost because the lock did not
    // exclude the other thread leaves the total below 40000.
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

TEST(CpuTime, MillisecondCounterFollowsTheMonotonicClock)
{
    const auto first = velomdsp::CpuTime::GetMillisecondCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto second = velomdsp::CpuTime::GetMillisecondCounter();
    EXPECT_GE(second - first, 29u);
    EXPECT_LT(second - first, 5000u);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Milliseconds from the monotonic clock, e.g. 12 s and 345678901 ns give 12345 ms. The
    // counter, read just before, must not exceed this value and must be within 1000 ms of it.
    const unsigned long long reference = now.tv_sec * 1000ull + now.tv_nsec / 1000000ull;
    EXPECT_LE(second, reference);
    EXPECT_GE(second + 1000, reference);
}

} // namespace memory_test
