/*
 * Folds a four-channel L,C,R,S block into L,R,S and keeps no state. The centre is scaled by
 * sqrt(2)/2 and added to left and to right, and the surround passes at unit gain.
 */
#include "decoder/AurnLCRS2LRSDecoder.h"

#include <cmath>

#include "decoder/AurnDecoderChunks.h"
#include "math/VelomDspArray.h"
#include "math/VelomDspConstants.h"

namespace Aurn
{

namespace
{
const char* const InputNames[] = {"L", "C", "R", "S"};
const char* const OutputNames[] = {"L", "R", "S"};
} // namespace

LCRS2LRSDecoder::LCRS2LRSDecoder() : Decoder(4, 3) {}

LCRS2LRSDecoder::~LCRS2LRSDecoder() {}

Decoder* LCRS2LRSDecoder::Create(unsigned numInputs, unsigned numOutputs)
{
    // Any other channel count gets a NullDecoder, so a caller receives a decoder from both
    // branches rather than null.
    if (numInputs == 4 && numOutputs == 3)
        return new LCRS2LRSDecoder();
    return new NullDecoder(numInputs, numOutputs);
}

velomdsp::String LCRS2LRSDecoder::GetInputDescription(int index) const
{
    return DescriptionAt(InputNames, 4, index, "");
}

velomdsp::String LCRS2LRSDecoder::GetOutputDescription(int index) const
{
    return DescriptionAt(OutputNames, 3, index, "dumpout");
}

void LCRS2LRSDecoder::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}

Decoder* DecoderClasses::CreateLCRS2LRSDecoder(unsigned numInputs, unsigned numOutputs)
{
    return LCRS2LRSDecoder::Create(numInputs, numOutputs);
}

void LCRS2LRSDecoder::Process(float** out, const float** in, unsigned long n)
{
    using velomdsp::Array;
    // k is about 0.7071 (-3 dB). Example: a lone centre of 1.0 comes out as 0.7071 on both left
    // and right.
    const float k = velomdsp::Constants::sqrt2_over_two;
    // In channel order, so that an output sharing the place of its own input reads it first.
    Array::MulAdd(out[0], in[1], k, in[0], n);
    Array::MulAdd(out[1], in[1], k, in[2], n);
    Array::Mul(out[2], in[3], 1.0f, n);
}

} // namespace Aurn
