/*
 * Turns a mid/side pair into left/right with one SumDiffMul scaled by sqrt(2)/2. It keeps no state
 * and stays silent unless both inlets have cords.
 */
#include "decoder/AurnMSDecoder.h"

#include "decoder/AurnDecoderChunks.h"
#include "math/VelomDspArray.h"
#include "math/VelomDspConstants.h"

namespace Aurn
{

namespace
{
const char* const InputNames[] = {"mid", "side"};
const char* const OutputNames[] = {"left", "right"};
} // namespace

MSDecoder::MSDecoder() : Decoder(2, 2) {}

MSDecoder::~MSDecoder() {}

Decoder* MSDecoder::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numInputs == 2 && numOutputs == 2)
        return new MSDecoder();
    return new NullDecoder(numInputs, numOutputs);
}

void MSDecoder::Process(float** out, const float** in, unsigned long n)
{
    // A missing cord on either inlet mutes both outputs rather than decoding from one channel.
    if (!IsInletConnected(0) || !IsInletConnected(1))
    {
        Mute(out, n);
        return;
    }
    // Example: mid 1 and side 0 give left = right = 0.7071. Mid 0 and side 1 give 0.7071 and
    // -0.7071.
    velomdsp::Array::SumDiffMul(out[0], out[1], in[0], in[1], velomdsp::Constants::sqrt2_over_two, n);
}

velomdsp::String MSDecoder::GetInputDescription(int index) const
{
    return DescriptionAt(InputNames, 2, index, "");
}

velomdsp::String MSDecoder::GetOutputDescription(int index) const
{
    return DescriptionAt(OutputNames, 2, index, "dumpout");
}

void MSDecoder::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}

Decoder* DecoderClasses::CreateMSDecoder(unsigned numInputs, unsigned numOutputs)
{
    return MSDecoder::Create(numInputs, numOutputs);
}

} // namespace Aurn
