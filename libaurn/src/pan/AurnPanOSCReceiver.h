#pragma once

#include "osc/VelomDspOSC.h"

namespace Aurn
{

class Pan;

/// The OSC vocabulary of a panner. Every panner owns one, so that a packet handed to
/// Pan::ProcessOSCMessageOrBundle can move sources, set their spread, replace the loudspeaker
/// layout, load an HRTF set or change the block settings:
///
/// - "/source/<i>/<format>" with numbers: the values, in a coordinate format ("xyz", "aed", "x",
///   ...), applied to source i's current position (i counts from 1);
/// - "/source/<i>/spread" with one number: the source's omni spread, limited to 0..100;
/// - "/speakers/<format>" with numbers: a new loudspeaker layout, whole points only;
/// - "/load" with one string: LoadHrtfFromFile; a set the panner does not take is an error;
/// - "/dsp/...": the block's own messages (rate, block size, clear).
///
/// Every refused message throws velomdsp::Exception with the reason followed by the message's
/// text and changes nothing; the panner's own errors pass through unchanged. Runs on the
/// panner's message thread, like the panner's setters.
class PanOSCReceiver : public velomdsp::OSCPacketReceiver
{
public:
    explicit PanOSCReceiver(Pan& panner);
    ~PanOSCReceiver() override;

    bool ProcessMessage(const velomdsp::OSCReceivedMessage& message) override;

private:
    bool processSource(const velomdsp::OSCReceivedMessage& message);
    bool processSpeakers(const velomdsp::OSCReceivedMessage& message);
    bool processLoad(const velomdsp::OSCReceivedMessage& message);

    Pan* panner;
};

} // namespace Aurn
