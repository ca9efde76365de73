/*
 * Mixes n channels with an energy-preserving transform chosen once from n, then reorders the mixed
 * channels by a fixed permutation. The constructor picks the mix and sizes the transform;
 * SetMaxBlockSize sizes the work and scratch buffers that Process uses without allocating. Process
 * first tries a single vectorised pass; otherwise it copies each piece into the work buffer, mixes
 * it there and writes the permuted, scaled result.
 */
#include "pan/AurnShuffle.h"

#include <algorithm>
#include <cmath>

#include "dsp/VelomDspHadamard.h"
#include "math/VelomDspArray.h"
#include "simd/VelomDspSimdHadamard.h"

namespace Aurn
{

void Shuffle::GetPermutationForChannels(velomdsp::Vector<unsigned int>& permutation, unsigned n)
{
    static const unsigned four[] = {1, 2, 3, 0};
    static const unsigned six[] = {1, 2, 3, 5, 4, 0};
    static const unsigned eight[] = {6, 1, 2, 3, 5, 4, 7, 0};
    static const unsigned twelve[] = {11, 10, 0, 4, 3, 7, 9, 8, 6, 2, 1, 5};
    static const unsigned sixteen[] = {11, 15, 12, 10, 0, 4, 13, 3, 7, 9, 14, 8, 6, 2, 1, 5};
    velomdsp::ResizeVector(permutation, n);
    const unsigned* table = nullptr;
    switch (n)
    {
    case 4: table = four; break;
    case 6: table = six; break;
    case 8: table = eight; break;
    case 12: table = twelve; break;
    case 16: table = sixteen; break;
    default: break;
    }
    // Counts without a table get a rotation: n = 3 gives 1, 2, 0. With n = 0 the loop never runs,
    // so no modulo by zero happens.
    for (unsigned i = 0; i < n; ++i)
        permutation[i] = table != nullptr ? table[i] : (i + 1) % n;
}

} // namespace Aurn

namespace Aurn
{

namespace
{
bool isPowerOfTwo(unsigned n)
{
    // n & (n - 1) clears the lowest set bit: 8 & 7 is 0, while 12 & 11 is 8; the n != 0 test keeps
    // 0 out.
    return n != 0 && (n & (n - 1)) == 0;
}

const velomdsp::FastHadamardTransform::HadamardOrdering NaturalOrdering =
    static_cast<velomdsp::FastHadamardTransform::HadamardOrdering>(2);
} // namespace

Shuffle::Shuffle(unsigned n)
    : velomdsp::SignalProcessing(n, n), n(n), work(n, velomdsp::SignalProcessing::DefaultBlockSize, true),
      scratch(velomdsp::SignalProcessing::DefaultBlockSize), mixingType(Householder), permute(true),
      transform(std::make_unique<velomdsp::FastHadamardTransform>(
          2, velomdsp::FastHadamardTransform::DefaultOrdering, false)),
      workChannels(n)
{
    GetPermutationForChannels(permutation, n);
    // 12 is not a power of two yet gets Hadamard mixing in three groups of 4; any other count that
    // is not a power of two, such as 6, keeps the Householder mix.
    if (n == 12)
    {
        mixingType = ThreeHadamard4;
        transform->SetSize(4);
    }
    else if (isPowerOfTwo(n))
    {
        mixingType = Hadamard;
        transform->SetSize(n);
    }
    // Normalisation is switched off because both processing paths apply the gain 1/sqrt(size)
    // themselves after the transform.
    transform->ApplyNormalizationScaling(false);
    transform->SetOrdering(NaturalOrdering);
}

Shuffle::~Shuffle() = default;

void Shuffle::SetMaxBlockSize(unsigned int frames)
{
    velomdsp::SignalProcessing::SetMaxBlockSize(frames);
    // A block size of 0 still gets one frame, so the piece loop in Process always advances.
    const unsigned long size = frames > 0 ? frames : 1;
    velomdsp::ResizeVector(scratch, size);
    work.Resize(n, size);
}

void Shuffle::householder(float** channels, float* scratch, unsigned long frames, unsigned n)
{
    if (n == 0)
        return;
    // Example, n = 4 and x = 1, 0, 0, 0: the sum 1 times -2/4 is -0.5, so y = 0.5, -0.5, -0.5,
    // -0.5, whose squares still add up to 1.
    velomdsp::Array::Fill(scratch, 0.0f, frames);
    for (unsigned c = 0; c < n; ++c)
        velomdsp::Array::Add(scratch, channels[c], frames);
    velomdsp::Array::Mul(scratch, -2.0f / static_cast<float>(n), frames);
    for (unsigned c = 0; c < n; ++c)
        velomdsp::Array::Add(channels[c], scratch, frames);
}

void Shuffle::CollectCacheLines(velomdsp::CacheLines& lines) const
{
    // Not the conversion buffers of the base: a block run from the voice never reads them.
    lines.AddObjectExcept(*this, &halfRateInputs, &singleOutputs + 1);
    lines.AddVector(permutation);
}

bool Shuffle::processInOnePass(float** out, const float** in, unsigned long frames)
{
    // The Hadamard mixes of a few channels run through the butterflies in vector registers,
    // scaled and written to their permuted places in the same pass: the same bits as the
    // transform over the work buffer, without it.
    unsigned int size = n;
    unsigned int groups = 1;
    float gain = 0.0f;
    switch (mixingType)
    {
    case Hadamard: gain = 1.0f / std::sqrt(static_cast<float>(n)); break;
    case ThreeHadamard4:
        size = 4;
        groups = 3;
        gain = 0.5f;
        break;
    default: return false;
    }
    // On false nothing has been written yet, so Process falls back to the buffered path.
    if (!velomdsp::SimdHadamard::Handles(size, groups))
        return false;
    float* to[velomdsp::SimdHadamard::MaxChannels];
    // Mixed channel permutation[c] lands in out[c], the same mapping the buffered path reads.
    for (unsigned c = 0; c < n; ++c)
        to[permute ? permutation[c] : c] = out[c];
    velomdsp::SimdHadamard::Transform(to, in, size, groups, gain, frames);
    return true;
}

void Shuffle::Process(float** out, const float** in, unsigned long frames)
{
    if (n == 0)
        return;
    if (processInOnePass(out, in, frames))
        return;
    const unsigned long piece = work.GetNumSamples();
    for (unsigned long offset = 0; offset < frames; offset += piece)
    {
        const unsigned long count = std::min(piece, frames - offset);
        for (unsigned c = 0; c < n; ++c)
            velomdsp::Array::Mul(work[c], in[c] + offset, 1.0f, count);
        float** channels = workChannels.data();
        for (unsigned c = 0; c < n; ++c)
            channels[c] = work[c];
        float gain = 1.0f;
        switch (mixingType)
        {
        case Householder: householder(channels, scratch.data(), count, n); break;
        case Hadamard:
            transform->Process(channels, n, count);
            gain = 1.0f / std::sqrt(static_cast<float>(n));
            break;
        case ThreeHadamard4:
            for (unsigned group = 0; group < 3; ++group)
                transform->Process(channels + 4 * group, 4, count);
            gain = 0.5f;
            break;
        }
        // n = 8 gives a gain of 1/sqrt(8), about 0.354; the Householder reflection is already
        // energy-preserving and keeps gain 1.
        for (unsigned c = 0; c < n; ++c)
        {
            const float* mixed = work[permute ? permutation[c] : c];
            velomdsp::Array::Mul(out[c] + offset, mixed, gain, count);
        }
    }
}

} // namespace Aurn
