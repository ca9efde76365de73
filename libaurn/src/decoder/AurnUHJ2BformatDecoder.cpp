#include "decoder/AurnUHJ2BformatDecoder.h"

#include <cmath>

#include "decoder/AurnDecoderChunks.h"
#include "math/VelomDspArray.h"

namespace Aurn
{

namespace
{
const char* const InputNames[] = {"L", "R", "T", "Q"};
const char* const OutputNames[] = {"W", "X", "Y", "Z"};

constexpr unsigned NumScratch = 14;
constexpr unsigned SumChannel = 8;
constexpr unsigned DifferenceChannel = 9;
constexpr unsigned WorkChannel = 10;
constexpr unsigned WChannel = 11;
constexpr unsigned XChannel = 12;
constexpr unsigned YChannel = 13;

UHJ2BformatDecoder::Form formOf(unsigned numInputs, unsigned numOutputs)
{
    if (numOutputs == 4)
        return UHJ2BformatDecoder::FourChannel;
    return numInputs == 2 ? UHJ2BformatDecoder::TwoChannel : UHJ2BformatDecoder::ThreeChannel;
}
} // namespace

UHJ2BformatDecoder::UHJ2BformatDecoder(unsigned numInputs, unsigned numOutputs)
    : Decoder(numInputs, numOutputs), scratch(NumScratch, velomdsp::AudioBuffer::DefaultBufferSize, true),
      form(formOf(numInputs, numOutputs))
{
    scratch.Zero();
}

UHJ2BformatDecoder::~UHJ2BformatDecoder() {}

bool UHJ2BformatDecoder::Accepts(unsigned in, unsigned out)
{
    return ((in == 2 || in == 3) && out == 3) || (in == 4 && (out == 3 || out == 4));
}

Decoder* UHJ2BformatDecoder::Create(unsigned numInputs, unsigned numOutputs)
{
    if (Accepts(numInputs, numOutputs))
        return new UHJ2BformatDecoder(numInputs, numOutputs);
    return new NullDecoder(numInputs, numOutputs);
}

void UHJ2BformatDecoder::SetSamplerate(float samplerate)
{
    Decoder::SetSamplerate(samplerate);
    for (auto& shifter : shifters)
        shifter.SetSamplerate(samplerate);
}

void UHJ2BformatDecoder::SetMaxBlockSize(unsigned int blockSize)
{
    Decoder::SetMaxBlockSize(blockSize);
    for (auto& shifter : shifters)
        shifter.SetMaxBlockSize(blockSize);
    scratch.Resize(NumScratch, blockSize > 0 ? blockSize : 1);
    scratch.Zero();
}

void UHJ2BformatDecoder::Clear()
{
    for (auto& shifter : shifters)
        shifter.Clear();
    scratch.Zero();
}

void UHJ2BformatDecoder::Process(float** out, const float** in, unsigned long n)
{
    if (!IsInletConnected(0) || !IsInletConnected(1))
    {
        Mute(out, n);
        return;
    }
    ForEachChunk(out, in, GetNumOutputs(), GetNumInputs(), n, scratch.GetNumSamples(),
                 [this](float** o, const float** i, unsigned long m) { processChunk(o, i, m); });
}

void UHJ2BformatDecoder::shift(unsigned index, const float* input, unsigned long n)
{
    const float* in[1] = {input};
    float* out[2] = {scratch[2 * index], scratch[2 * index + 1]};
    shifters[index].Process(out, in, n);
}

void UHJ2BformatDecoder::processChunk(float** out, const float** in, unsigned long n)
{
    using velomdsp::Array;
    float* s = scratch[SumChannel];
    float* d = scratch[DifferenceChannel];
    float* c = scratch[WorkChannel];
    float* w = scratch[WChannel];
    float* x = scratch[XChannel];
    float* y = scratch[YChannel];
    const float* s0 = scratch[0];
    const float* s1 = scratch[1];
    const float* d0 = scratch[2];
    const float* d1 = scratch[3];
    const float* t0 = scratch[4];
    const float* t1 = scratch[5];
    const float* q0 = scratch[6];

    // Every input is read before any output is written (an output may share an input's place).
    // S = L + R and D = L - R undo the encoder's L = (S + D) / 2 and R = (S - D) / 2, so that
    // S and D keep the scale of T and Q.
    Array::SumDiff(s, d, in[0], in[1], n);
    shift(0, s, n);
    shift(1, d, n);
    if (form == TwoChannel)
    {
        // W = 0.982 S + j0.164 D; X = 0.419 S - j0.828 D; Y = 0.763 D + j0.385 S.
        Array::Mul(w, s0, 0.982f, n);
        Array::MulAdd(w, d1, 0.164f, n);
        Array::Mul(x, s0, 0.419f, n);
        Array::MulAdd(x, d1, -0.828f, n);
        Array::Mul(y, s1, 0.385f, n);
        Array::MulAdd(y, d0, 0.763f, n);
    }
    else
    {
        shift(2, in[2], n);
        if (form == FourChannel)
            shift(3, in[3], n);
        // c = j(0.828 D + 0.768 T); W = 0.982 S + 0.197 c; X = 0.419 S - c;
        // Y = 0.796 D - 0.676 T + j0.187 S.
        Array::Mul(c, d1, 0.828f, n);
        Array::MulAdd(c, t1, 0.768f, n);
        Array::Mul(w, s0, 0.982f, n);
        Array::MulAdd(w, c, 0.197f, n);
        Array::Mul(x, s0, 0.419f, n);
        Array::MulAdd(x, c, -1.0f, n);
        Array::Mul(y, d0, 0.796f, n);
        Array::MulAdd(y, s1, 0.187f, n);
        Array::MulAdd(y, t0, -0.676f, n);
    }
    // Back to the panner's frame: its X (right) is minus the equations' Y (left), its Y (front)
    // the equations' X; four channels take back the sqrt 3 of the encoder.
    const float g = form == FourChannel ? std::sqrt(3.0f) : 1.0f;
    Array::Mul(out[0], w, 1.0f, n);
    Array::Mul(out[1], y, -g, n);
    Array::Mul(out[2], x, g, n);
    if (form == FourChannel)
        Array::Mul(out[3], q0, 1.023f * g, n);
}

velomdsp::String UHJ2BformatDecoder::GetInputDescription(int index) const
{
    return DescriptionAt(InputNames, GetNumInputs(), index, "");
}

velomdsp::String UHJ2BformatDecoder::GetOutputDescription(int index) const
{
    return DescriptionAt(OutputNames, GetNumOutputs(), index, "dumpout");
}

void UHJ2BformatDecoder::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}

Decoder* DecoderClasses::CreateUHJ2BformatDecoder(unsigned numInputs, unsigned numOutputs)
{
    return UHJ2BformatDecoder::Create(numInputs, numOutputs);
}

} // namespace Aurn
