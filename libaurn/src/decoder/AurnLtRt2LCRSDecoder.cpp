/*
 * Decodes Lt/Rt into L,C,R,S. Process splits a block into pieces no longer than the scratch
 * buffer. For each piece, processChunk builds the centre and surround in scratch from the sum and
 * difference of the inputs and writes the fronts. It then runs the surround through a 15 ms delay,
 * a shelf and a 7 kHz low-pass. Only those three carry state between calls, so SetSamplerate
 * updates them and Clear resets exactly them.
 */
#include "decoder/AurnLtRt2LCRSDecoder.h"

#include <cmath>

#include "decoder/AurnDecoderChunks.h"
#include "math/VelomDspArray.h"
#include "math/VelomDspConstants.h"

namespace Aurn
{

namespace
{
const char* const InputNames[] = {"Lt", "Rt"};
const char* const OutputNames[] = {"L", "C", "R", "S"};
} // namespace

LtRt2LCRSDecoder::LtRt2LCRSDecoder()
    : Decoder(2, 4), surroundDelay(15.0f, velomdsp::Delay::DefaultInterpolationMode),
      surroundLowPass(7000.0f, std::sqrt(2.0f)), scratch(2, velomdsp::AudioBuffer::DefaultBufferSize, true)
{
    scratch.Zero();
    // The delay is fixed at 15 ms from the start. SetSamplerate sets it again because its sample
    // count depends on the rate.
    surroundDelay.SetDelay(15.0f, true);
    surroundShelf.SetParameters(velomdsp::HLShelf::Parameters(-3.0f, -18.0f, 0.0f, -5.0f, 35.0f, 2000.0f));
}

LtRt2LCRSDecoder::~LtRt2LCRSDecoder() {}

Decoder* LtRt2LCRSDecoder::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numInputs == 2 && numOutputs == 4)
        return new LtRt2LCRSDecoder();
    return new NullDecoder(numInputs, numOutputs);
}

void LtRt2LCRSDecoder::SetSamplerate(float samplerate)
{
    Decoder::SetSamplerate(samplerate);
    surroundDelay.SetSamplerate(samplerate);
    // The line keeps 15 ms at the new rate from the first sample, with no glide from the old
    // count.
    surroundDelay.SetDelay(15.0f, true);
    surroundShelf.SetSamplerate(samplerate);
    surroundLowPass.SetSamplerate(samplerate);
}

void LtRt2LCRSDecoder::SetMaxBlockSize(unsigned int blockSize)
{
    Decoder::SetMaxBlockSize(blockSize);
    surroundDelay.SetMaxBlockSize(blockSize);
    // A block size of zero becomes 1, so the piece length given to ForEachChunk is at least one
    // sample. The delay line is sized for the same block.
    scratch.Resize(2, blockSize > 0 ? blockSize : 1);
    scratch.Zero();
}

void LtRt2LCRSDecoder::Clear()
{
    surroundDelay.Clear();
    surroundShelf.Clear();
    surroundLowPass.Clear();
}

void LtRt2LCRSDecoder::Process(float** out, const float** in, unsigned long n)
{
    ForEachChunk(out, in, 4, 2, n, scratch.GetNumSamples(),
                 [this](float** o, const float** i, unsigned long m) { processChunk(o, i, m); });
}

velomdsp::String LtRt2LCRSDecoder::GetInputDescription(int index) const
{
    return DescriptionAt(InputNames, 2, index, "");
}

velomdsp::String LtRt2LCRSDecoder::GetOutputDescription(int index) const
{
    return DescriptionAt(OutputNames, 4, index, "dumpout");
}

void LtRt2LCRSDecoder::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}

Decoder* DecoderClasses::CreateLtRt2LCRSDecoder(unsigned numInputs, unsigned numOutputs)
{
    return LtRt2LCRSDecoder::Create(numInputs, numOutputs);
}

void LtRt2LCRSDecoder::processChunk(float** out, const float** in, unsigned long n)
{
    using velomdsp::Array;
    const float k = velomdsp::Constants::sqrt2_over_two;
    float* s = scratch[0];
    float* c = scratch[1];
    // Here c = (Lt + Rt)·k and s = (Lt - Rt)·k, and c is then scaled by k again, so c = (Lt +
    // Rt)/2. Example: Lt = Rt = 1 gives c = 1 and s = 0, a pure centre with no surround.
    Array::SumDiffMul(c, s, in[0], in[1], k, n);
    Array::Mul(c, k, n);
    // Outputs 0 and 2 are written before output 1 replaces the place of input 1.
    Array::Mul(out[0], in[0], k, n);
    Array::Mul(out[2], in[1], k, n);
    Array::Mul(out[1], c, 1.0f, n);
    // The delay comes before the shelf and the low-pass, and all three work in place on the
    // scratch channel.
    surroundDelay.Process(s, s, n);
    surroundShelf.Process(s, s, n);
    surroundLowPass.Process(s, s, n);
    Array::Mul(out[3], s, 1.0f, n);
}

} // namespace Aurn
