/*
 * Builds the recursive symmetric crosstalk canceller from a symmetric set. readSet fills points,
 * and buildNetwork takes the two filters of the direction nearest to the left loudspeaker;
 * RecursiveSymmetricNetwork runs them as two cross-coupled feedback loops. Each block first
 * filters both inputs straight into the outputs. It then walks sample by sample, subtracting the
 * cross filter's output on the other channel's previous sample, with previousL and previousR
 * carrying that sample across blocks. Clear and TakeStateFrom reset or inherit the filter states
 * and those samples together. The right loudspeaker is never read, and GetSpeakersPositions
 * reports the mirror of the left.
 */
#include "decoder/AurnTransauralDecoderRecursiveSymmetric.h"

#include <algorithm>

#include "decoder/AurnTransauralLoops.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnSymmetricTransauralDataLoader.h"

namespace Aurn
{

namespace
{

/// outL = G2(inL) - G1(outR one sample late), outR = G3(inR) - G0(outL one sample late).
class RecursiveSymmetricNetwork : public TransauralDecoder::Network
{
public:
    /// G0 = G1 = f0, G2 = G3 = f1, of c coefficients each.
    RecursiveSymmetricNetwork(const float* f, unsigned c, Hrtfs::FilterType type, unsigned int order)
        : Network(Decoder::RecursiveSymmetric, type, order)
    {
        // g[0] and g[1] are separate instances of the same filter f0, because each loop needs its
        // own state; g[2] and g[3] are likewise two instances of f1.
        g[0] = TransauralLoops::MakeFilter(type, c, f);
        g[1] = TransauralLoops::MakeFilter(type, c, f);
        g[2] = TransauralLoops::MakeFilter(type, c, f + c);
        g[3] = TransauralLoops::MakeFilter(type, c, f + c);
    }

    void Configure(float samplerate, unsigned int maxBlockSize) override
    {
        for (auto& f : g)
        {
            f->SetSamplerate(samplerate);
            f->SetMaxBlockSize(maxBlockSize);
        }
    }

    void Process(float* outL, float* outR, const float* inL, const float* inR, unsigned long n) noexcept override
    {
        // The direct terms are filtered into the outputs first. The loop then rewrites each output
        // sample, so outL and outR hold the finished signal only after the loop.
        g[2]->Process(outL, inL, n);
        g[3]->Process(outR, inR, n);
        for (unsigned long k = 0; k < n; ++k)
        {
            float u = 0.0f;
            float v = 0.0f;
            // The cross filters run one sample at a time because their input is the previous
            // output, which exists only after the step before.
            g[0]->Process(&u, &previousL, 1);
            g[1]->Process(&v, &previousR, 1);
            // The left output subtracts the right loop's term and the right output the left's. For
            // example, with previousR = 0.5 and f0 acting as a gain of 0.2, v = 0.1 and outL[k] =
            // 0.9 becomes 0.8.
            const float l = outL[k] - v;
            const float r = outR[k] - u;
            // The check comes before the value is stored, so a runaway value never reaches the
            // outputs or the loop state.
            if (TransauralLoops::RunsAway(l) || TransauralLoops::RunsAway(r))
            {
                // Runaway: the loops start again from silence, and so does the rest of the block.
                Clear();
                std::fill(outL + k, outL + n, 0.0f);
                std::fill(outR + k, outR + n, 0.0f);
                // Returning leaves the samples before k as computed and those from k on as zeros.
                return;
            }
            // The stored output becomes the loop input for the next sample.
            outL[k] = previousL = l;
            outR[k] = previousR = r;
        }
    }

    void TakeStateFrom(const Network& old) noexcept override
    {
        // The loops go on from the old network's samples when every filter went on from its
        // state; otherwise the network keeps the state its warm-up gave it.
        const auto& other = static_cast<const RecursiveSymmetricNetwork&>(old);
        // Every filter is tried even after one fails, because the call comes before && all; the
        // loop samples are copied only if all four succeeded.
        bool all = true;
        for (unsigned k = 0; k < 4; ++k)
            all = g[k]->CopyStateFrom(*other.g[k]) && all;
        if (!all)
            return;
        previousL = other.previousL;
        previousR = other.previousR;
    }

    void Clear() override
    {
        for (auto& f : g)
            f->ClearState();
        // Zeroing the loop samples along with the filters keeps the first sample after a reset
        // free of the old feedback.
        previousL = previousR = 0.0f;
    }

private:
    std::unique_ptr<TransauralFilter> g[4];
    /// Each loop's sample of the sample before (the outputs), carried across blocks.
    float previousL = 0.0f;
    float previousR = 0.0f;
};

} // namespace

TransauralDecoderRecursiveSymmetric::TransauralDecoderRecursiveSymmetric(unsigned numInputs, unsigned numOutputs)
    : TransauralDecoder(numInputs, numOutputs)
{
}

TransauralDecoderRecursiveSymmetric::~TransauralDecoderRecursiveSymmetric() = default;

Decoder* TransauralDecoderRecursiveSymmetric::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numInputs == 2 && numOutputs == 2)
        return new TransauralDecoderRecursiveSymmetric(numInputs, numOutputs);
    return new NullDecoder(numInputs, numOutputs);
}

Decoder* DecoderClasses::CreateTransauralDecoderRecursiveSymmetric(unsigned numInputs, unsigned numOutputs)
{
    return TransauralDecoderRecursiveSymmetric::Create(numInputs, numOutputs);
}

TransauralDecoder::FilterSet TransauralDecoderRecursiveSymmetric::readSet(const velomdsp::File& file) const
{
    FilterSet set;
    // Only points is set; GetSpeakersPositions checks it for null.
    set.points = std::make_unique<SymmetricTransauralDataLoader>(file);
    return set;
}

std::unique_ptr<TransauralDecoder::Network> TransauralDecoderRecursiveSymmetric::buildNetwork(
    const FilterSet& set, const velomdsp::CartesianVector& left, const velomdsp::CartesianVector&) const
{
    const HrtfHeaderInfos& header = *set.Header();
    // The right position is ignored, since one direction's filters serve both channels.
    const HrtfPoint& p = set.points->GetNearestHrtfPoint(left);
    // The network reads two filters, 2 * numCoefficients values, from this pointer.
    const float* filters = filterOf(p.coefficients, header.numCoefficients, 2, 0);
    return std::make_unique<RecursiveSymmetricNetwork>(filters, header.numCoefficients, header.filterType,
                                                       orderOf(header));
}

void TransauralDecoderRecursiveSymmetric::GetSpeakersPositions(velomdsp::CartesianVector& left,
                                                               velomdsp::CartesianVector& right) const
{
    // Both positions stay at the origin while no set is loaded.
    left = right = velomdsp::CartesianVector(0.0f, 0.0f, 0.0f);
    if (GetFilterSet().points == nullptr)
        return;
    left = GetFilterSet().points->GetNearestHrtfPoint(GetLeftPosition()).position;
    // Mirroring negates x only; for example, a chosen left at (1, 2, 0) reports the right at (-1,
    // 2, 0).
    right = velomdsp::CartesianVector(-left.x, left.y, left.z);
}

} // namespace Aurn
