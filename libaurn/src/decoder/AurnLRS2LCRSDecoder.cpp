/*
 * Spreads an L,R,S block over L,C,R,S and keeps no state. Left and right are scaled by sqrt(2/3).
 * The centre is their sum scaled by sqrt(2/3)·sqrt(2)/2, which is 1/sqrt 3, and the surround
 * passes at unit gain.
 */
#include "decoder/AurnLRS2LCRSDecoder.h"

#include <cmath>

#include "decoder/AurnDecoderChunks.h"
#include "math/VelomDspArray.h"
#include "math/VelomDspConstants.h"

namespace Aurn
{

namespace
{
const char* const InputNames[] = {"L", "R", "S"};
const char* const OutputNames[] = {"L", "C", "R", "S"};
} // namespace

LRS2LCRSDecoder::LRS2LCRSDecoder() : Decoder(3, 4) {}

LRS2LCRSDecoder::~LRS2LCRSDecoder() {}

Decoder* LRS2LCRSDecoder::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numInputs == 3 && numOutputs == 4)
        return new LRS2LCRSDecoder();
    // Any count other than 3 x 4 gets a NullDecoder, so a decoder is returned either way.
    return new NullDecoder(numInputs, numOutputs);
}

velomdsp::String LRS2LCRSDecoder::GetInputDescription(int index) const
{
    return DescriptionAt(InputNames, 3, index, "");
}

velomdsp::String LRS2LCRSDecoder::GetOutputDescription(int index) const
{
    return DescriptionAt(OutputNames, 4, index, "dumpout");
}

void LRS2LCRSDecoder::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}

Decoder* DecoderClasses::CreateLRS2LCRSDecoder(unsigned numInputs, unsigned numOutputs)
{
    return LRS2LCRSDecoder::Create(numInputs, numOutputs);
}

void LRS2LCRSDecoder::Process(float** out, const float** in, unsigned long n)
{
    using velomdsp::Array;
    const float k = velomdsp::Constants::sqrt2_over_two;
    // m = sqrt(2/3) in single precision.
    const float m = std::sqrt(2.0f / 3.0f);
    // Backwards, so that an output sharing the place of its own input reads it first.
    Array::Mul(out[3], in[2], 1.0f, n);
    Array::Mul(out[2], in[1], m, n);
    Array::Add(out[1], in[0], in[1], n);
    // Example: L = 1 and R = 0 give L out 0.8165 and C 0.5774. Their squares add to 1, so a single
    // front keeps its power.
    Array::Mul(out[1], m * k, n);
    Array::Mul(out[0], in[0], m, n);
}

} // namespace Aurn
