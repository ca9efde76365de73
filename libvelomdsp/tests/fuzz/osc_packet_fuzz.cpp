// Fuzz target osc_packet: the input is one OSC packet (a message or a bundle), validated and
// dispatched by the packet receiver; every message is read through each accessor and handed to a
// block's "/dsp" message handler. A packet may be refused or a message rejected with an
// Exception; anything else (a sanitizer report, another exception, an invalid block setting) is a
// finding.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dsp/VelomDspSignalProcessing.h"
#include "osc/VelomDspOSC.h"
#include "text/VelomDspException.h"
#include "math/VelomDspVector.h"

namespace
{

class SilentBlock : public velomdsp::SignalProcessing
{
public:
    SilentBlock() : SignalProcessing(1, 1) {}
    void Process(float** out, const float**, unsigned long n) override
    {
        for (unsigned long i = 0; i < n; ++i)
            out[0][i] = 0.0f;
    }
};

class Prober : public velomdsp::OSCPacketReceiver
{
public:
    bool ProcessMessage(const velomdsp::OSCReceivedMessage& m) override
    {
        velomdsp::Vector<float> values;
        m.GetArguments(values);
        m.AllArgumentsAreNumber();
        m.CheckArgumentsFormat("nsb", false);
        m.CheckArgumentsFormat("ifdsb", true);
        for (unsigned long k = 0; k <= m.GetNumArguments(); ++k)
        {
            m.GetArgumentAsString(k);
            m.GetArgumentAsNumber(k);
            m.ArgumentIsStringOrChar(k);
        }
        for (unsigned int level = 0; level <= m.GetNumHierarchyInAddressPattern(); ++level)
            m.GetPatternSelector(level);
        m.PatternMatches("/dsp/*");
        m.StringRepresentation();
        try
        {
            block.ProcessDspMessage(m);
        }
        catch (const velomdsp::Exception&)
        {
        }
        const float rate = block.GetSamplerate();
        const unsigned int size = block.GetMaxBlockSize();
        if (!(rate >= 8000.0f && rate <= 384000.0f) || size < 1 || size > 81920)
        {
            std::fprintf(stderr, "fuzz finding: the block took rate %g and block size %u\n", double(rate), size);
            std::abort();
        }
        return true;
    }

private:
    SilentBlock block;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // An exactly sized copy, so that a read beyond the packet shows.
    std::vector<char> packet(data, data + size);
    Prober prober;
    try
    {
        prober.ProcessPacket(packet.data(), static_cast<int>(packet.size()));
    }
    catch (const velomdsp::Exception&)
    {
    }
    return 0;
}
