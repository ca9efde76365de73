/*
 * Encodes L,R,S or L,C,R,S into Lt/Rt. Process splits a block into pieces no longer than the
 * scratch buffer. For each piece, processChunk copies and scales the inputs into scratch and
 * filters the surround through a shelf, a low-pass and two all-pass sections. It passes left and
 * right through two all-pass sections each, then writes Lt = left + surround and Rt = right -
 * surround. The format value doubles as the input count and the number of scratch channels.
 */
#include "decoder/AurnLtRt.h"

#include <cmath>

#include "decoder/AurnDecoderChunks.h"
#include "math/VelomDspArray.h"
#include "math/VelomDspConstants.h"

namespace Aurn
{

// Rows 0-1 and rows 2-3 are identical, so left and right pass through the same pair of sections.
// Rows 4-5 belong to the surround.
const float LtRt::AllPassSections[6][6] = {
    {1.0f, 1.94632006f, -0.946569979f, 0.946569979f, -1.94632006f, 1.0f},
    {1.0f, 0.837740004f, -0.063380003f, 0.063380003f, -0.837740004f, 1.0f},
    {1.0f, 1.94632006f, -0.946569979f, 0.946569979f, -1.94632006f, 1.0f},
    {1.0f, 0.837740004f, -0.063380003f, 0.063380003f, -0.837740004f, 1.0f},
    {1.0f, -0.0256900005f, 0.260502011f, -0.260502011f, 0.0256900005f, 1.0f},
    {1.0f, 1.86849999f, -0.870685995f, 0.870685995f, -1.86849999f, 1.0f}};

LtRt::LtRt(InputFormat format_)
    : SignalProcessing(static_cast<unsigned>(format_), 2),
      scratch(static_cast<unsigned>(format_), velomdsp::AudioBuffer::DefaultBufferSize, true), format(format_),
      surroundLowPass(7000.0f, std::sqrt(2.0f))
{
    scratch.Zero();
    surroundShelf.SetParameters(velomdsp::HLShelf::Parameters(0.0f, -18.0f, 0.0f, 5.0f, 35.0f, 2000.0f));
    for (unsigned i = 0; i < 6; ++i)
    {
        // Each all-pass is a one-section cascade loaded from one table row.
        allPass[i] = std::make_unique<velomdsp::BiquadCascade>(1);
        velomdsp::BiquadCoefficients section;
        allPass[i]->SetCoefficients(section.From2p2z(AllPassSections[i]));
    }
}

LtRt::~LtRt() {}

void LtRt::SetSamplerate(float samplerate)
{
    // Every filter keeps its own rate, so each one must be told here.
    SignalProcessing::SetSamplerate(samplerate);
    surroundShelf.SetSamplerate(samplerate);
    surroundLowPass.SetSamplerate(samplerate);
    for (auto& section : allPass)
        section->SetSamplerate(samplerate);
}

void LtRt::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
    // A block size of zero still leaves one sample per channel, so the piece length handed to
    // ForEachChunk is never 0.
    scratch.Resize(static_cast<unsigned>(format), blockSize > 0 ? blockSize : 1);
    scratch.Zero();
    surroundLowPass.SetMaxBlockSize(blockSize);
    surroundShelf.SetMaxBlockSize(blockSize);
    for (auto& section : allPass)
        section->SetMaxBlockSize(blockSize);
}

void LtRt::Clear()
{
    scratch.Zero();
    surroundShelf.Clear();
    surroundLowPass.Clear();
    for (auto& section : allPass)
        section->Clear();
}

void LtRt::Process(float** out, const float** in, unsigned long n)
{
    ForEachChunk(out, in, 2, static_cast<unsigned>(format), n, scratch.GetNumSamples(),
                 [this](float** o, const float** i, unsigned long m) { processChunk(o, i, m); });
}

void LtRt::processChunk(float** out, const float** in, unsigned long n)
{
    using velomdsp::Array;
    const float k = velomdsp::Constants::sqrt2_over_two;
    // All inputs are copied into scratch before any output is written, so out may share memory
    // with in.
    float* l = scratch[0];
    float* r = scratch[1];
    float* s = scratch[2];
    // Example: C = 1 alone gives l = r = 0.7071 before the all-passes. S = 1 alone gives s =
    // 0.7071, which is then filtered, added into Lt and subtracted from Rt.
    if (format == LCRS)
    {
        float* c = scratch[3];
        Array::Mul(c, in[1], k, n);
        Array::Mul(s, in[3], k, n);
        Array::Add(l, in[0], c, n);
        Array::Add(r, in[2], c, n);
    }
    else
    {
        Array::Mul(s, in[2], k, n);
        Array::Mul(l, in[0], 1.0f, n);
        Array::Mul(r, in[1], 1.0f, n);
    }
    surroundShelf.Process(s, s, n);
    surroundLowPass.Process(s, s, n);
    allPass[0]->Process(l, l, n);
    allPass[1]->Process(l, l, n);
    allPass[2]->Process(r, r, n);
    allPass[3]->Process(r, r, n);
    allPass[4]->Process(s, s, n);
    allPass[5]->Process(s, s, n);
    Array::Add(out[0], l, s, n);
    Array::Sub(out[1], r, s, n);
}

} // namespace Aurn
