/*
 * Exposes the LtRt matrix encoder, in its four-input form, as a Decoder with four inputs and two
 * outputs. Process hands each block unchanged to the owned encoder. SetSamplerate, SetMaxBlockSize
 * and Clear each update the Decoder base first and then the encoder, so both hold the same
 * settings.
 */
#include "decoder/AurnLCRS2LtRtDecoder.h"

#include "decoder/AurnDecoderChunks.h"

namespace Aurn
{

namespace
{
const char* const InputNames[] = {"L", "C", "R", "S"};
const char* const OutputNames[] = {"Lt", "Rt"};
} // namespace

// LtRt::LCRS makes the encoder read four inputs, matching the Decoder(4, 2) counts.
LCRS2LtRtDecoder::LCRS2LtRtDecoder() : Decoder(4, 2), encoder(LtRt::LCRS) {}

LCRS2LtRtDecoder::~LCRS2LtRtDecoder() {}

Decoder* LCRS2LtRtDecoder::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numInputs == 4 && numOutputs == 2)
        return new LCRS2LtRtDecoder();
    // Any count other than 4 x 2 gets a NullDecoder with the asked counts.
    return new NullDecoder(numInputs, numOutputs);
}

void LCRS2LtRtDecoder::Process(float** out, const float** in, unsigned long n)
{
    encoder.Process(out, in, n);
}

void LCRS2LtRtDecoder::SetSamplerate(float samplerate)
{
    Decoder::SetSamplerate(samplerate);
    encoder.SetSamplerate(samplerate);
}

void LCRS2LtRtDecoder::SetMaxBlockSize(unsigned int blockSize)
{
    Decoder::SetMaxBlockSize(blockSize);
    encoder.SetMaxBlockSize(blockSize);
}

void LCRS2LtRtDecoder::Clear()
{
    Decoder::Clear();
    // The encoder owns the filter state and scratch, so only this call stops old surround tails
    // from sounding after a restart.
    encoder.Clear();
}

velomdsp::String LCRS2LtRtDecoder::GetInputDescription(int index) const
{
    return DescriptionAt(InputNames, 4, index, "");
}

velomdsp::String LCRS2LtRtDecoder::GetOutputDescription(int index) const
{
    return DescriptionAt(OutputNames, 2, index, "dumpout");
}

void LCRS2LtRtDecoder::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}

Decoder* DecoderClasses::CreateLCRS2LtRtDecoder(unsigned numInputs, unsigned numOutputs)
{
    return LCRS2LtRtDecoder::Create(numInputs, numOutputs);
}

} // namespace Aurn
