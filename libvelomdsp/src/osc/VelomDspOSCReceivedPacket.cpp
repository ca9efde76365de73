/*
 * Sends received OSC packets to ProcessBundle and ProcessMessage, recursing into nested bundles up
 * to MaxBundleDepth. ProcessPacket checks the size and chooses by the first byte, where '#' means
 * a bundle. ProcessBundle steps through the elements that the bundle's init counted, and
 * bundleDepth, kept by DepthScope, records how deep the current call is.
 */
#include "osc/VelomDspOSC.h"

#include "osc/VelomDspOSCBytes.h"
#include "text/VelomDspException.h"

namespace velomdsp
{

const std::uint64_t OSCHelper::BeginBundleImmediate = 1;
const unsigned int OSCPacketReceiver::MaxBundleDepth = 32;

int OSCReceivedPacket::validateSize(int size)
{
    if (size > osc::LargestSize || size < 0)
        throw Exception("invalid packet size", "VelomDspOSCReceivedPacket", __LINE__, true, false);
    if (size == 0)
        throw Exception("zero length elements not permitted", "VelomDspOSCReceivedPacket", __LINE__, true, false);
    if (size % 4 != 0)
        throw Exception("element size must be multiple of four", "VelomDspOSCReceivedPacket", __LINE__, true, false);
    return size;
}

OSCPacketReceiver::~OSCPacketReceiver() {}

void OSCPacketReceiver::ProcessPacket(const char* data, int size)
{
    OSCReceivedPacket::validateSize(size);
    // Reading data[0] needs the size check above, which rules out an empty packet.
    if (data[0] == '#')
    {
        OSCReceivedBundle bundle(data, size);
        ProcessBundle(bundle);
    }
    else
    {
        OSCReceivedMessage message(data, size);
        ProcessMessage(message);
    }
}

namespace
{
// Counts the nesting of the bundles being handled.
class DepthScope
{
public:
    // The destructor undoes the increment even when a nested element throws, so bundleDepth stays
    // correct for the next packet.
    explicit DepthScope(unsigned int& depth) : depth(depth) { ++depth; }
    ~DepthScope() { --depth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    unsigned int& depth;
};
} // namespace

bool OSCPacketReceiver::ProcessBundle(const OSCReceivedBundle& bundle)
{
    DepthScope scope(bundleDepth);
    // The counter is raised before this test, so the outermost bundle is depth 1 and a 33rd nested
    // level throws.
    if (bundleDepth > MaxBundleDepth)
        throw Exception("bundle nesting too deep", "VelomDspOSCReceivedBundle", __LINE__, true, false);
    bool all = true;
    const char* p = bundle.FirstElement();
    for (unsigned long i = 0; i < bundle.elementCount; ++i)
    {
        const std::uint32_t size = osc::ReadUInt32(p);
        const char* contents = p + 4;
        const int length = static_cast<int>(size);
        // A zero-size element is never read as a bundle. It goes to the message path.
        if (size > 0 && contents[0] == '#')
        {
            OSCReceivedBundle inner(contents, length);
            // The call comes before && so that every element is handled even after an earlier one
            // returned false.
            all = ProcessBundle(inner) && all;
        }
        else
        {
            OSCReceivedMessage message(contents, length);
            all = ProcessMessage(message) && all;
        }
        // Safe to advance without checks because the bundle's init already proved that each
        // counted element fits in the buffer.
        p = contents + size;
    }
    return all;
}

} // namespace velomdsp
