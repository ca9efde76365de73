#pragma once

namespace velomdsp
{

/// The memory regions a block will touch in its next call, gathered at the end of a call (while
/// the block's own state is still in cache) and handed to the caches later, some time before that
/// next call (Issue). For an owner that runs many blocks one after another whose working memory
/// does not stay in cache between calls: the hints of the next block go out while the present one
/// runs. A hint is only a hint: a region that moved or was freed meanwhile costs a wasted fetch,
/// never a fault.
///
/// Fixed capacity, no allocation; regions beyond the capacity are dropped. Audio thread only.
class CacheHints
{
public:
    static constexpr unsigned Capacity = 64;
    static constexpr unsigned long LineBytes = 64;

    void Clear() noexcept { count = 0; }
    void Add(const void* begin, unsigned long bytes) noexcept
    {
        if (count < Capacity && bytes != 0)
            regions[count++] = Region{static_cast<const char*>(begin), bytes};
    }
    /// Asks for every cache line of every region.
    void Issue() const noexcept
    {
        for (unsigned r = 0; r < count; ++r)
        {
            // From the line the region starts in to the line it ends in.
            const char* begin = regions[r].begin;
            const unsigned long lead = reinterpret_cast<unsigned long>(begin) & (LineBytes - 1);
            for (unsigned long at = 0; at < regions[r].bytes + lead; at += LineBytes)
                prefetch(begin - lead + at);
        }
    }
    unsigned GetCount() const { return count; }
    const void* GetBegin(unsigned r) const { return regions[r].begin; }
    unsigned long GetBytes(unsigned r) const { return regions[r].bytes; }

private:
    // Kept apart so that no compiler takes a loop of hints for one without effect.
    static void prefetch(const char* at) noexcept
    {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
        asm volatile("prefetcht0 %0" : : "m"(*at));
#else
        __builtin_prefetch(at, 0, 3);
#endif
    }

    struct Region
    {
        const char* begin;
        unsigned long bytes;
    };
    Region regions[Capacity];
    unsigned count = 0;
};

} // namespace velomdsp
