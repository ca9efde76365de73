/*
 * Checks an OSC bundle in its byte buffer and counts its elements without copying them. init
 * rejects sizes outside 0 to LargestSize, below 16 or not a multiple of four, and buffers that do
 * not open with the 8-byte bundle marker. It then keeps pointers to the time tag and the end, and
 * walks the size-prefixed elements so that ProcessBundle can later step through elementCount
 * elements, each known to lie inside the buffer.
 */
#include <cstring>

#include "osc/VelomDspOSC.h"
#include "osc/VelomDspOSCBytes.h"
#include "text/VelomDspException.h"

namespace velomdsp
{

void OSCReceivedBundle::init(const char* data, int size)
{
    if (size > osc::LargestSize || size < 0)
        throw Exception("invalid bundle size", "VelomDspOSCReceivedBundle", __LINE__, true, false);
    if (size < 16)
        throw Exception("packet too short for bundle", "VelomDspOSCReceivedBundle", __LINE__, true, false);
    if (size % 4 != 0)
        throw Exception("bundle size must be multiple of four", "VelomDspOSCReceivedBundle", __LINE__, true, false);
    if (std::memcmp(data, "#bundle\0", 8) != 0)
        throw Exception("bad bundle address pattern", "VelomDspOSCReceivedBundle", __LINE__, true, false);
    timeTag = data + 8;
    end = data + size;
    elementCount = 0;
    // Elements start after the 8-byte marker and the 8-byte time tag. For example, a 28-byte
    // bundle holding one 8-byte element moves position from 16 to 28 and counts one element.
    unsigned long position = 16;
    const unsigned long total = static_cast<unsigned long>(size);
    while (position < total)
    {
        if (total - position < 4)
            throw Exception("packet too short for elementSize", "VelomDspOSCReceivedBundle", __LINE__, true, false);
        const std::uint32_t elementSize = osc::ReadUInt32(data + position);
        if (elementSize % 4 != 0)
            throw Exception("bundle element size must be multiple of four", "VelomDspOSCReceivedBundle", __LINE__,
                            true, false);
        // 64-bit arithmetic: never wraps
        position += 4 + static_cast<unsigned long>(elementSize);
        // An element whose declared size runs past the end of the buffer rejects the whole bundle.
        if (position > total)
            throw Exception("packet too short for bundle element", "VelomDspOSCReceivedBundle", __LINE__, true,
                            false);
        ++elementCount;
    }
}

} // namespace velomdsp
