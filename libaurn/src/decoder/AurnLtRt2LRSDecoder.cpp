/*
 * Decodes Lt/Rt into L,R,S. Process calls processChunk on pieces no longer than the scratch
 * buffer. processChunk scales both inputs by sqrt(2/3) for the fronts and takes their difference,
 * also scaled by sqrt(2/3), as the surround. The surround then passes a 15 ms delay, a shelf and a
 * 7 kHz low-pass. Only the surround path keeps state, so Clear and SetSamplerate deal with just
 * the delay and the two filters.
 */
#include "decoder/AurnLtRt2LRSDecoder.h"

#include <cmath>

#include "decoder/AurnDecoderChunks.h"
#include "math/VelomDspArray.h"
#include "math/VelomDspConstants.h"

namespace Aurn
{

namespace
{
const char* const InputNames[] = {"Lt", "Rt"};
const char* const OutputNames[] = {"L", "R", "S"};
} // namespace

LtRt2LRSDecoder::LtRt2LRSDecoder()
    : Decoder(2, 3), surroundDelay(15.0f, velomdsp::Delay::DefaultInterpolationMode),
      surroundLowPass(7000.0f, std::sqrt(2.0f)), scratch(2, velomdsp::AudioBuffer::DefaultBufferSize, true)
{
    scratch.Zero();
    // The delay is fixed at 15 ms from the start. SetSamplerate sets it again because the sample
    // count depends on the rate.
    surroundDelay.SetDelay(15.0f, true);
    surroundShelf.SetParameters(velomdsp::HLShelf::Parameters(-3.0f, -18.0f, 0.0f, -5.0f, 35.0f, 2000.0f));
}

LtRt2LRSDecoder::~LtRt2LRSDecoder() {}

Decoder* LtRt2LRSDecoder::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numInputs == 2 && numOutputs == 3)
        return new LtRt2LRSDecoder();
    return new NullDecoder(numInputs, numOutputs);
}

void LtRt2LRSDecoder::SetSamplerate(float samplerate)
{
    Decoder::SetSamplerate(samplerate);
    surroundDelay.SetSamplerate(samplerate);
    // The line keeps 15 ms at the new rate from the first sample, with no glide from the old
    // count.
    surroundDelay.SetDelay(15.0f, true);
    surroundShelf.SetSamplerate(samplerate);
    surroundLowPass.SetSamplerate(samplerate);
}

void LtRt2LRSDecoder::SetMaxBlockSize(unsigned int blockSize)
{
    Decoder::SetMaxBlockSize(blockSize);
    surroundDelay.SetMaxBlockSize(blockSize);
    // A block size of zero becomes 1, so ForEachChunk always receives a piece length of at least
    // one.
    scratch.Resize(2, blockSize > 0 ? blockSize : 1);
    scratch.Zero();
}

void LtRt2LRSDecoder::Clear()
{
    surroundDelay.Clear();
    surroundShelf.Clear();
    surroundLowPass.Clear();
}

void LtRt2LRSDecoder::Process(float** out, const float** in, unsigned long n)
{
    ForEachChunk(out, in, 3, 2, n, scratch.GetNumSamples(),
                 [this](float** o, const float** i, unsigned long m) { processChunk(o, i, m); });
}

velomdsp::String LtRt2LRSDecoder::GetInputDescription(int index) const
{
    return DescriptionAt(InputNames, 2, index, "");
}

velomdsp::String LtRt2LRSDecoder::GetOutputDescription(int index) const
{
    return DescriptionAt(OutputNames, 3, index, "dumpout");
}

void LtRt2LRSDecoder::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}

Decoder* DecoderClasses::CreateLtRt2LRSDecoder(unsigned numInputs, unsigned numOutputs)
{
    return LtRt2LRSDecoder::Create(numInputs, numOutputs);
}

void LtRt2LRSDecoder::processChunk(float** out, const float** in, unsigned long n)
{
    using velomdsp::Array;
    // m = sqrt(2/3) in single precision.
    const float m = std::sqrt(2.0f / 3.0f);
    // The surround is formed from both inputs before out[0] and out[1] are written, so an output
    // may share the place of its own input.
    float* s = scratch[0];
    // Example: Lt = 1 and Rt = -1 give s = 2 · 0.8165 = 1.633 before filtering, and fronts of
    // 0.8165 and -0.8165. Equal inputs give no surround.
    Array::Sub(s, in[0], in[1], n);
    Array::Mul(s, m, n);
    Array::Mul(out[0], in[0], m, n);
    Array::Mul(out[1], in[1], m, n);
    surroundDelay.Process(s, s, n);
    surroundShelf.Process(s, s, n);
    surroundLowPass.Process(s, s, n);
    Array::Mul(out[2], s, 1.0f, n);
}

} // namespace Aurn
