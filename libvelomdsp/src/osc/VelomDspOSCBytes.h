#pragma once

#include <cstdint>
#include <cstring>

namespace velomdsp::osc
{
/// The largest packet, bundle or message size accepted.
constexpr int LargestSize = 2147483644;

inline std::uint32_t ReadUInt32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
}

inline std::uint64_t ReadUInt64(const char* p)
{
    return (static_cast<std::uint64_t>(ReadUInt32(p)) << 32) | ReadUInt32(p + 4);
}

/// The end of an OSC string starting at p (a first byte of 0 takes 4 bytes; otherwise the string
/// ends after the first 0 among its 4th, 8th, ... bytes), or null when it does not end before end.
inline const char* EndOfString(const char* p, const char* end)
{
    if (p >= end)
        return nullptr;
    if (p[0] == '\0')
        return end - p >= 4 ? p + 4 : nullptr;
    const long length = end - p;
    for (long k = 3; k < length; k += 4)
        if (p[k] == '\0')
            return p + k + 1;
    return nullptr;
}
} // namespace velomdsp::osc
