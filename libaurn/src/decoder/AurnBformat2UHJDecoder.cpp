/*
 * Encodes B-format into UHJ L and R, with optional T and Q outputs. Each used input, after any
 * scaling, passes through its own shifter, which writes two signals into scratch. S, D, T and Q
 * are weighted sums of those signals, and L and R are formed from S and D. Process cuts blocks
 * into chunks no longer than scratch, which SetMaxBlockSize resizes. Clear resets the shifters and
 * zeroes scratch.
 */
#include "decoder/AurnBformat2UHJDecoder.h"

#include <cmath>

#include "decoder/AurnDecoderChunks.h"
#include "math/VelomDspArray.h"

namespace Aurn
{

namespace
{
const char* const InputNames[] = {"W", "X", "Y", "Z"};
const char* const OutputNames[] = {"L", "R", "T", "Q"};

// Scratch holds channels 2i and 2i + 1 for shifters 0 to 3, then S, D, and the scaled input fed to
// a shifter.
constexpr unsigned NumScratch = 11;
constexpr unsigned SumChannel = 8;
constexpr unsigned DifferenceChannel = 9;
constexpr unsigned TurnedChannel = 10;
} // namespace

Bformat2UHJDecoder::Bformat2UHJDecoder(unsigned numInputs, unsigned numOutputs)
    : Decoder(numInputs, numOutputs), scratch(NumScratch, velomdsp::AudioBuffer::DefaultBufferSize, true)
{
    scratch.Zero();
}

Bformat2UHJDecoder::~Bformat2UHJDecoder() {}

bool Bformat2UHJDecoder::Accepts(unsigned in, unsigned out)
{
    // Inputs 3 or 4 with 2 or 3 outputs are accepted, and so is 4 to 4; 3 to 4 is refused and gets
    // a NullDecoder.
    return ((in == 3 || in == 4) && (out == 2 || out == 3)) || (in == 4 && out == 4);
}

Decoder* Bformat2UHJDecoder::Create(unsigned numInputs, unsigned numOutputs)
{
    if (Accepts(numInputs, numOutputs))
        return new Bformat2UHJDecoder(numInputs, numOutputs);
    return new NullDecoder(numInputs, numOutputs);
}

void Bformat2UHJDecoder::SetSamplerate(float samplerate)
{
    Decoder::SetSamplerate(samplerate);
    for (auto& shifter : shifters)
        shifter.SetSamplerate(samplerate);
}

void Bformat2UHJDecoder::SetMaxBlockSize(unsigned int blockSize)
{
    Decoder::SetMaxBlockSize(blockSize);
    for (auto& shifter : shifters)
        shifter.SetMaxBlockSize(blockSize);
    // A block size of 0 still leaves one sample per scratch channel.
    scratch.Resize(NumScratch, blockSize > 0 ? blockSize : 1);
    scratch.Zero();
}

void Bformat2UHJDecoder::Clear()
{
    for (auto& shifter : shifters)
        shifter.Clear();
    scratch.Zero();
}

void Bformat2UHJDecoder::Process(float** out, const float** in, unsigned long n)
{
    // If any inlet is unconnected, every output is muted for the whole block.
    if (!AreAllInletsConnected())
    {
        Mute(out, n);
        return;
    }
    // Each chunk is at most scratch.GetNumSamples() long, so the scratch channels always hold a
    // full chunk.
    ForEachChunk(out, in, GetNumOutputs(), GetNumInputs(), n, scratch.GetNumSamples(),
                 [this](float** o, const float** i, unsigned long m) { processChunk(o, i, m); });
}

void Bformat2UHJDecoder::shift(unsigned index, const float* input, unsigned long n)
{
    const float* in[1] = {input};
    // Shifter index writes its two signals to scratch channels 2 * index and 2 * index + 1.
    float* out[2] = {scratch[2 * index], scratch[2 * index + 1]};
    shifters[index].Process(out, in, n);
}

void Bformat2UHJDecoder::processChunk(float** out, const float** in, unsigned long n)
{
    using velomdsp::Array;
    const unsigned numOutputs = GetNumOutputs();
    // The 4-channel form's directional channels to the W:X ratio of the 3-channel one.
    const float g = GetNumInputs() == 4 ? 1.0f / std::sqrt(3.0f) : 1.0f;
    float* turned = scratch[TurnedChannel];

    // Every input is read before any output is written (an output may share an input's place).
    shift(0, in[0], n);
    // Turned is reused as a temporary: each shift consumes it before the next Mul overwrites it.
    // Shifter 1 takes in[2] * g, and its outputs are named x0 and x1 below. Shifter 2 takes in[1]
    // * -g, and its output is named y0.
    Array::Mul(turned, in[2], g, n); // front
    shift(1, turned, n);
    Array::Mul(turned, in[1], -g, n); // left
    shift(2, turned, n);
    // The third shifter runs only for 4 outputs, so with 4 inputs and 2 or 3 outputs, in[3] is
    // never read.
    if (numOutputs == 4)
    {
        Array::Mul(turned, in[3], g, n);
        shift(3, turned, n);
    }
    const float* w0 = scratch[0];
    const float* w1 = scratch[1];
    const float* x0 = scratch[2];
    const float* x1 = scratch[3];
    const float* y0 = scratch[4];
    // Only the first signal of shifters 2 and 3 is used; scratch channels 5 and 7 are written but
    // never read.
    const float* z0 = scratch[6];
    float* s = scratch[SumChannel];
    float* d = scratch[DifferenceChannel];

    // S = 0.9396926 W + 0.185574 X; D = j(-0.3420201 W + 0.5098604 X) + 0.6554516 Y.
    Array::Mul(s, w0, 0.9396926f, n);
    Array::MulAdd(s, x0, 0.185574f, n);
    Array::Mul(d, w1, -0.3420201f, n);
    Array::MulAdd(d, x1, 0.5098604f, n);
    Array::MulAdd(d, y0, 0.6554516f, n);
    // T is written only when a third output exists.
    if (numOutputs >= 3)
    {
        // T = j(-0.1432 W + 0.6512 X) - 0.7071 Y.
        Array::Mul(out[2], w1, -0.1432f, n);
        Array::MulAdd(out[2], x1, 0.6512f, n);
        Array::MulAdd(out[2], y0, -0.7071f, n);
    }
    if (numOutputs == 4)
        Array::Mul(out[3], z0, 0.9772f, n);
    // L = 0.5 (S + D); R = 0.5 (S - D).
    Array::SumDiffMul(out[0], out[1], s, d, 0.5f, n);
}

velomdsp::String Bformat2UHJDecoder::GetInputDescription(int index) const
{
    return DescriptionAt(InputNames, GetNumInputs(), index, "");
}

velomdsp::String Bformat2UHJDecoder::GetOutputDescription(int index) const
{
    return DescriptionAt(OutputNames, GetNumOutputs(), index, "dumpout");
}

// Loudspeaker positions are ignored, since the weights above are fixed.
void Bformat2UHJDecoder::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}

Decoder* DecoderClasses::CreateBformat2UHJDecoder(unsigned numInputs, unsigned numOutputs)
{
    return Bformat2UHJDecoder::Create(numInputs, numOutputs);
}

} // namespace Aurn
