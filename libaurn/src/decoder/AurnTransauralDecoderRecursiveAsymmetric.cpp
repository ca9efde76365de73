#include "decoder/AurnTransauralDecoderRecursiveAsymmetric.h"

#include <algorithm>

#include "decoder/AurnTransauralLoops.h"
#include "hrtf/AurnAsymmetricTransauralDataLoader.h"

namespace Aurn
{

namespace
{

/// a = inL - G0(b one sample late), b = inR - G1(a one sample late), outL = G2(a), outR = G3(b).
class RecursiveAsymmetricNetwork : public TransauralDecoder::Network
{
public:
    /// G2 = f0, G1 = f1, G3 = f2, G0 = f3, of c coefficients each.
    RecursiveAsymmetricNetwork(const float* f, unsigned c, Hrtfs::FilterType type, unsigned int order)
        : Network(Decoder::RecursiveAsymmetric, type, order)
    {
        g[2] = TransauralLoops::MakeFilter(type, c, f);
        g[1] = TransauralLoops::MakeFilter(type, c, f + c);
        g[3] = TransauralLoops::MakeFilter(type, c, f + 2 * c);
        g[0] = TransauralLoops::MakeFilter(type, c, f + 3 * c);
    }

    void Configure(float samplerate, unsigned int maxBlockSize) override
    {
        for (auto& f : g)
        {
            f->SetSamplerate(samplerate);
            f->SetMaxBlockSize(maxBlockSize);
        }
        velomdsp::ResizeVector(loopA, maxBlockSize);
        velomdsp::ResizeVector(loopB, maxBlockSize);
    }

    void Process(float* outL, float* outR, const float* inL, const float* inR, unsigned long n) noexcept override
    {
        float* a = loopA.data();
        float* b = loopB.data();
        unsigned long k = 0;
        for (; k < n; ++k)
        {
            float u = 0.0f;
            float v = 0.0f;
            g[1]->Process(&u, &previousA, 1);
            g[0]->Process(&v, &previousB, 1);
            const float x = inL[k] - v;
            const float y = inR[k] - u;
            if (TransauralLoops::RunsAway(x) || TransauralLoops::RunsAway(y))
                break;
            a[k] = previousA = x;
            b[k] = previousB = y;
        }
        g[2]->Process(outL, a, k);
        g[3]->Process(outR, b, k);
        if (k < n)
        {
            // Runaway: the loops start again from silence, and so does the rest of the block.
            Clear();
            std::fill(outL + k, outL + n, 0.0f);
            std::fill(outR + k, outR + n, 0.0f);
        }
    }

    void TakeStateFrom(const Network& old) noexcept override
    {
        // The loops go on from the old network's samples when every filter went on from its
        // state; otherwise the network keeps the state its warm-up gave it.
        const auto& other = static_cast<const RecursiveAsymmetricNetwork&>(old);
        bool all = true;
        for (unsigned k = 0; k < 4; ++k)
            all = g[k]->CopyStateFrom(*other.g[k]) && all;
        if (!all)
            return;
        previousA = other.previousA;
        previousB = other.previousB;
    }

    void Clear() override
    {
        for (auto& f : g)
            f->ClearState();
        previousA = previousB = 0.0f;
    }

private:
    std::unique_ptr<TransauralFilter> g[4];
    /// Each loop's sample of the sample before, carried across blocks.
    float previousA = 0.0f;
    float previousB = 0.0f;
    /// The loop values of the block (scratch).
    velomdsp::Vector<float> loopA;
    velomdsp::Vector<float> loopB;
};

} // namespace

TransauralDecoderRecursiveAsymmetric::TransauralDecoderRecursiveAsymmetric(unsigned numInputs, unsigned numOutputs)
    : TransauralDecoder(numInputs, numOutputs)
{
}

TransauralDecoderRecursiveAsymmetric::~TransauralDecoderRecursiveAsymmetric() = default;

Decoder* TransauralDecoderRecursiveAsymmetric::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numInputs == 2 && numOutputs == 2)
        return new TransauralDecoderRecursiveAsymmetric(numInputs, numOutputs);
    return new NullDecoder(numInputs, numOutputs);
}

Decoder* DecoderClasses::CreateTransauralDecoderRecursiveAsymmetric(unsigned numInputs, unsigned numOutputs)
{
    return TransauralDecoderRecursiveAsymmetric::Create(numInputs, numOutputs);
}

TransauralDecoder::FilterSet TransauralDecoderRecursiveAsymmetric::readSet(const velomdsp::File& file) const
{
    FilterSet set;
    set.pairs = std::make_unique<AsymmetricTransauralDataLoader>(file);
    return set;
}

std::unique_ptr<TransauralDecoder::Network> TransauralDecoderRecursiveAsymmetric::buildNetwork(
    const FilterSet& set, const velomdsp::CartesianVector& left, const velomdsp::CartesianVector& right) const
{
    const HrtfHeaderInfos& header = *set.Header();
    const TransauralPoint& r = set.pairs->GetNearestTransauralPoint(left, right);
    const float* filters = filterOf(r.filters, header.numCoefficients, 4, 0);
    return std::make_unique<RecursiveAsymmetricNetwork>(filters, header.numCoefficients, header.filterType,
                                                        orderOf(header));
}

} // namespace Aurn
