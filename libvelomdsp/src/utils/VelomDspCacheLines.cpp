/*
 * Builds a list of cache-line start addresses from memory ranges and later asks the CPU for those
 * lines with read prefetches. Add rounds each range out to whole lines and skips a line equal to
 * the last one listed.
 */
#include "utils/VelomDspCacheLines.h"

#include <cstdint>

namespace velomdsp
{

void CacheLines::Add(const void* p, std::size_t bytes)
{
    if (p == nullptr || bytes == 0)
        return;
    // Example with 64-byte lines: p = 0x1010 and 0x80 bytes give first 0x1000 and end 0x1090, so
    // the lines are 0x1000, 0x1040 and 0x1080.
    const auto first = reinterpret_cast<std::uintptr_t>(p) & ~static_cast<std::uintptr_t>(LineSize - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(p) + bytes;
    for (std::uintptr_t line = first; line < end; line += LineSize)
    {
        const auto* address = reinterpret_cast<const char*>(line);
        // Neighbouring objects often share a line: the last one listed is not listed twice.
        if (!lines.empty() && lines.back() == address)
            continue;
        lines.push_back(address);
    }
}

void CacheLines::Add(const CacheLines& other)
{
    // Only the last entry is compared, so a line met earlier in the list can be listed again.
    for (const char* line : other.lines)
        if (lines.empty() || lines.back() != line)
            lines.push_back(line);
}

void CacheLines::Prefetch() const noexcept
{
    for (const char* line : lines)
        __builtin_prefetch(line, 0, 3);
}

void CacheLines::PrefetchList() const noexcept
{
    const char* begin = reinterpret_cast<const char*>(lines.data());
    const std::size_t bytes = lines.size() * sizeof(const char*);
    for (std::size_t at = 0; at < bytes; at += LineSize)
        __builtin_prefetch(begin + at, 0, 3);
}

} // namespace velomdsp
