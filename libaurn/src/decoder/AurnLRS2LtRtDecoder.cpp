/*
 * Exposes the LtRt matrix encoder, in its three-input form, as a Decoder with three inputs and two
 * outputs. Process forwards each block unchanged to the owned encoder. Each setup call updates the
 * Decoder base first and then the encoder, so both agree on the sample rate and block size.
 */
#include "decoder/AurnLRS2LtRtDecoder.h"

#include "decoder/AurnDecoderChunks.h"

namespace Aurn
{

namespace
{
const char* const InputNames[] = {"L", "R", "S"};
const char* const OutputNames[] = {"Lt", "Rt"};
} // namespace

// LtRt::LRS makes the encoder read three inputs, matching the Decoder(3, 2) counts.
LRS2LtRtDecoder::LRS2LtRtDecoder() : Decoder(3, 2), encoder(LtRt::LRS) {}

LRS2LtRtDecoder::~LRS2LtRtDecoder() {}

Decoder* LRS2LtRtDecoder::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numInputs == 3 && numOutputs == 2)
        return new LRS2LtRtDecoder();
    return new NullDecoder(numInputs, numOutputs);
}

void LRS2LtRtDecoder::Process(float** out, const float** in, unsigned long n)
{
    encoder.Process(out, in, n);
}

void LRS2LtRtDecoder::SetSamplerate(float samplerate)
{
    Decoder::SetSamplerate(samplerate);
    encoder.SetSamplerate(samplerate);
}

void LRS2LtRtDecoder::SetMaxBlockSize(unsigned int blockSize)
{
    Decoder::SetMaxBlockSize(blockSize);
    encoder.SetMaxBlockSize(blockSize);
}

void LRS2LtRtDecoder::Clear()
{
    Decoder::Clear();
    // Resets the encoder's filters and scratch, which is the only state this decoder has.
    encoder.Clear();
}

velomdsp::String LRS2LtRtDecoder::GetInputDescription(int index) const
{
    return DescriptionAt(InputNames, 3, index, "");
}

velomdsp::String LRS2LtRtDecoder::GetOutputDescription(int index) const
{
    return DescriptionAt(OutputNames, 2, index, "dumpout");
}

void LRS2LtRtDecoder::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}

Decoder* DecoderClasses::CreateLRS2LtRtDecoder(unsigned numInputs, unsigned numOutputs)
{
    return LRS2LtRtDecoder::Create(numInputs, numOutputs);
}

} // namespace Aurn
