/*
 * Low-passes every source through a per-input equalizer into a work buffer, silences inactive
 * inlets, then either hands the filtered channels to an inner 2-D VBAP panner (two or more
 * outputs) or sums them into the single output. Process and ProcessAdding share one path that
 * walks the block in pieces no longer than the work buffer, repointing three pointer vectors at
 * each piece's offset. Position, layout and interpolation settings go only to the inner panner,
 * which alone holds the geometry; rate and block size must reach both the equalizer and the inner
 * panner.
 */
#include "pan/AurnSubwoofersPanning.h"

#include <algorithm>

#include "pan/AurnPanFactory.h"
#include "pan/AurnVbap2DPanning.h"

namespace Aurn
{

SubwoofersPanning::SubwoofersPanning(unsigned numInputs, unsigned numOutputs)
    : Pan(numInputs, numOutputs), equalizer(numInputs, 1),
      inner(Vbap2DPanning::Create(numInputs, numOutputs)),
      work(numInputs, velomdsp::SignalProcessing::DefaultBlockSize, true), inputPiece(numInputs),
      workPiece(numInputs), outputPiece(numOutputs)
{
    // One low-pass biquad (stage 0) per input, at 125 Hz, Q 0.7 and 0 dB gain.
    for (unsigned i = 0; i < numInputs; ++i)
    {
        equalizer.SetFilterType(i, 0, velomdsp::BiquadCookbook::LowPass, true);
        equalizer.SetQ(i, 0, CutoffQ, true);
        equalizer.SetdBGain(i, 0, 0.0f, true);
        equalizer.SetFreq(i, 0, CutoffFrequency, true);
    }
    Configure(samplerate, maxBlockSize, true);
}

SubwoofersPanning::~SubwoofersPanning() = default;

Pan* SubwoofersPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    // A single output is accepted here; the inner panner is then whatever Vbap2DPanning::Create
    // gives for one output, and processPiece never calls it.
    if (numOutputs < 1 || numInputs < 1)
        return new NullPanning(numInputs, numOutputs);
    return new SubwoofersPanning(numInputs, numOutputs);
}

void SubwoofersPanning::SetSourcePosition(unsigned index, const velomdsp::CartesianVector& position,
                                          bool applyAtOnce, bool force)
{
    // The index is checked here, so an invalid one throws before the inner panner is reached.
    checkSourceIndex(index, "SetSourcePosition");
    inner->SetSourcePosition(index, position, applyAtOnce, force);
}

void SubwoofersPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray& layout)
{
    checkLayout(layout, "SetLoudspeakerPositions");
    inner->SetLoudspeakerPositions(layout);
}

void SubwoofersPanning::SetInterpolationTime(float ms)
{
    inner->SetInterpolationTime(ms);
}

bool SubwoofersPanning::Is2DPanner() const
{
    return inner->Is2DPanner();
}

void SubwoofersPanning::SetSamplerate(float rate)
{
    Pan::SetSamplerate(rate);
    // Passes the member left by Pan::SetSamplerate rather than the argument, so the equalizer and
    // inner panner get the same value as the base.
    equalizer.SetSamplerate(samplerate);
    inner->SetSamplerate(samplerate);
}

void SubwoofersPanning::SetMaxBlockSize(unsigned int blockSize)
{
    Pan::SetMaxBlockSize(blockSize);
    equalizer.SetMaxBlockSize(maxBlockSize);
    inner->SetMaxBlockSize(maxBlockSize);
    // The work buffer's length is the piece size used by process; the max with 1 keeps it
    // non-empty when maxBlockSize is 0, because process writes nothing for an empty buffer.
    work.Resize(numInputs, std::max(maxBlockSize, 1u));
}

void SubwoofersPanning::Clear()
{
    Pan::Clear();
    equalizer.Clear();
    inner->Clear();
}

void SubwoofersPanning::Process(float** out, const float** in, unsigned long n)
{
    process(out, in, n, false);
}

void SubwoofersPanning::ProcessAdding(float** out, const float** in, unsigned long n)
{
    process(out, in, n, true);
}

void SubwoofersPanning::process(float** out, const float** in, unsigned long n, bool adding)
{
    const unsigned long piece = work.GetNumSamples();
    // With an empty work buffer or no inputs, out is left untouched, even by Process.
    if (piece == 0 || numInputs == 0)
        return;
    // Example: piece 512 and n 1200 give pieces at offsets 0, 512 and 1024, of lengths 512, 512
    // and 176.
    for (unsigned long offset = 0; offset < n; offset += piece)
        processPiece(out, in, offset, std::min(piece, n - offset), adding);
}

void SubwoofersPanning::processPiece(float** out, const float** in, unsigned long offset, unsigned long n,
                                     bool adding)
{
    for (unsigned i = 0; i < numInputs; ++i)
    {
        // Offsetting the caller's pointers lets the equalizer and inner panner treat each piece as
        // a block that starts at zero.
        inputPiece[i] = in[i] + offset;
        workPiece[i] = work.GetChannel(i);
    }
    for (unsigned j = 0; j < numOutputs; ++j)
        outputPiece[j] = out[j] + offset;

    // The equalizer reads the caller's input and writes only the work buffer.
    equalizer.Process(workPiece.data(), inputPiece.data(), n);
    // A source whose inlet is not active is silent.
    for (unsigned i = 0; i < numInputs; ++i)
        if (!IsInletActive(i))
            std::fill(workPiece[i], workPiece[i] + n, 0.0f);

    // Only adds const, to match the inner panner's input type.
    const float** filtered = const_cast<const float**>(workPiece.data());
    if (numOutputs >= 2)
    {
        if (adding)
            inner->ProcessAdding(outputPiece.data(), filtered, n);
        else
            inner->Process(outputPiece.data(), filtered, n);
        return;
    }
    float* sub = outputPiece[0];
    // One output: Process overwrites it with the first filtered source and then adds inputs from 1
    // on, while ProcessAdding adds every input from 0 on top of what the output holds. With three
    // inputs and Process, sub = f0 + f1 + f2.
    if (!adding)
        std::copy(filtered[0], filtered[0] + n, sub);
    for (unsigned i = adding ? 0 : 1; i < numInputs; ++i)
        for (unsigned long k = 0; k < n; ++k)
            sub[k] += filtered[i][k];
}

Pan* PanClasses::CreateSubwoofersPanning(unsigned numInputs, unsigned numOutputs)
{
    return SubwoofersPanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
