#include <cmath>

#include "dsp/VelomDspSignalProcessing.h"
#include "osc/VelomDspOSC.h"
#include "text/VelomDspException.h"

namespace velomdsp
{

// The "/dsp" messages are configuration calls: they set the rate or the block size, or clear the
// block, from the caller's thread without going through Configure, and so follow Configure's
// thread rule (never while the audio thread processes the block).
bool SignalProcessing::ProcessDspMessage(const OSCReceivedMessage& message)
{
    if (message.PatternMatches("/dsp/samplerate") && message.CheckArgumentsFormat("n", true))
    {
        float rate = static_cast<float>(message.GetArgumentAsNumber(0));
        if (std::isnan(rate) || rate < 8000.0f)
            rate = 8000.0f;
        else if (rate > 384000.0f)
            rate = 384000.0f;
        SetSamplerate(rate);
        return true;
    }
    if (message.PatternMatches("/dsp/buffersize") && message.CheckArgumentsFormat("n", true))
    {
        float size = static_cast<float>(message.GetArgumentAsNumber(0));
        if (std::isnan(size) || size < 1.0f)
            size = 1.0f;
        SetMaxBlockSize(size >= 81920.0f ? 81920u : static_cast<unsigned int>(size));
        return true;
    }
    if (message.PatternMatches("/dsp/clear") && message.CheckArgumentsFormat("", true))
    {
        Clear();
        return true;
    }
    throw Exception(String("invalid /dsp message : ") + message.StringRepresentation(), "VelomDspSignalProcessing",
                    __LINE__, true, false);
}

} // namespace velomdsp
