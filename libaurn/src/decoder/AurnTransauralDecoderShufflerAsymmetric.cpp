/*
 * Builds and runs the crosstalk canceller for an asymmetric loudspeaker pair. The decoder reads a
 * set of paired transaural points, and for two loudspeaker positions buildNetwork picks the
 * nearest entry and loads its five filters into a network of six filter slots, the last two
 * sharing one filter's coefficients. The network must be configured for the rate and the largest
 * block before Process runs. Process forms the sum and difference of the inputs, filters them into
 * two branches, and filters each branch again into one output. TakeStateFrom lets a network built
 * for new positions continue from the one it replaces.
 */
#include "decoder/AurnTransauralDecoderShufflerAsymmetric.h"

#include <memory>

#include "decoder/AurnTransauralFilter.h"
#include "hrtf/AurnAsymmetricTransauralDataLoader.h"

namespace Aurn
{

namespace
{

/// G0 to G5: U = G0 D + G2 S, V = G3 S - G1 D, outL = G4 U, outR = G5 V.
class AsymmetricShufflerNetwork : public TransauralDecoder::Network
{
public:
    // The order handed to the base is two per biquad section, (n - 1) / 2 for an n-value cascade,
    // so 9 values give two sections and order 4; a FIR gets n - 1.
    AsymmetricShufflerNetwork(Hrtfs::FilterType type, unsigned int numCoefficients)
        : Network(Decoder::ShufflerAsymmetric, type,
                  type == Hrtfs::BiquadCells ? (numCoefficients - 1) / 2 : numCoefficients - 1)
    {
        for (auto& g : filters)
            g = std::make_unique<TransauralFilter>(type, numCoefficients);
    }

    void SetFilter(unsigned int k, const float* coefficients) { filters[k]->SetCoefficients(coefficients); }

    void Configure(float samplerate, unsigned int maxBlockSize) override
    {
        for (auto& g : filters)
        {
            g->SetSamplerate(samplerate);
            g->SetMaxBlockSize(maxBlockSize);
        }
        // Each scratch vector holds one block, and Process writes n samples into it, so n must not
        // exceed maxBlockSize.
        for (velomdsp::Vector<float>* v : {&sum, &difference, &u, &v2})
            velomdsp::ResizeVector(*v, maxBlockSize);
    }

    void Process(float* outL, float* outR, const float* inL, const float* inR, unsigned long n) noexcept override
    {
        float* s = sum.data();
        float* d = difference.data();
        float* a = u.data();
        float* b = v2.data();
        for (unsigned long i = 0; i < n; ++i)
        {
            s[i] = inL[i] + inR[i];
            d[i] = inL[i] - inR[i];
        }
        // outL and outR hold the G2 S and G1 D branches until the final stage overwrites them. The
        // inputs are read only in the loop above, so the outputs may share the input buffers.
        filters[0]->Process(a, d, n);      // G0 D
        filters[2]->Process(outL, s, n);   // G2 S
        filters[3]->Process(b, s, n);      // G3 S
        filters[1]->Process(outR, d, n);   // G1 D
        for (unsigned long i = 0; i < n; ++i)
        {
            a[i] = a[i] + outL[i];
            b[i] = b[i] - outR[i];
        }
        filters[4]->Process(outL, a, n);
        filters[5]->Process(outR, b, n);
    }

    void TakeStateFrom(const Network& old) noexcept override
    {
        const auto& other = static_cast<const AsymmetricShufflerNetwork&>(old);
        // Each slot copies from the same slot of old. A filter whose kind, size or biquad
        // coefficients differ refuses and keeps its own state, and the result is ignored here.
        for (unsigned int k = 0; k < 6; ++k)
            filters[k]->CopyStateFrom(*other.filters[k]);
    }

    void Clear() override
    {
        for (auto& g : filters)
            g->ClearState();
    }

private:
    std::unique_ptr<TransauralFilter> filters[6];
    velomdsp::Vector<float> sum, difference, u, v2;
};

} // namespace

TransauralDecoderShufflerAsymmetric::TransauralDecoderShufflerAsymmetric() : TransauralDecoder(2, 2) {}

TransauralDecoderShufflerAsymmetric::~TransauralDecoderShufflerAsymmetric() = default;

Decoder* TransauralDecoderShufflerAsymmetric::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numInputs == 2 && numOutputs == 2)
        return new TransauralDecoderShufflerAsymmetric();
    return new NullDecoder(numInputs, numOutputs);
}

TransauralDecoder::FilterSet TransauralDecoderShufflerAsymmetric::readSet(const velomdsp::File& file) const
{
    FilterSet fresh;
    fresh.pairs = std::make_unique<AsymmetricTransauralDataLoader>(file);
    return fresh;
}

std::unique_ptr<TransauralDecoder::Network> TransauralDecoderShufflerAsymmetric::buildNetwork(
    const FilterSet& set, const velomdsp::CartesianVector& left, const velomdsp::CartesianVector& right) const
{
    const HrtfHeaderInfos& header = *set.Header();
    const unsigned int count = header.numCoefficients;
    const TransauralPoint& r = set.pairs->GetNearestTransauralPoint(left, right);
    auto network = std::make_unique<AsymmetricShufflerNetwork>(header.filterType, count);
    // Both output stages, G4 and G5, take filter 0 of the entry's five, each with its own state;
    // filters 1 to 4 go to G0 to G3.
    network->SetFilter(4, filterOf(r.filters, count, 5, 0));
    network->SetFilter(5, filterOf(r.filters, count, 5, 0));
    network->SetFilter(0, filterOf(r.filters, count, 5, 1));
    network->SetFilter(1, filterOf(r.filters, count, 5, 2));
    network->SetFilter(2, filterOf(r.filters, count, 5, 3));
    network->SetFilter(3, filterOf(r.filters, count, 5, 4));
    return network;
}

Decoder* DecoderClasses::CreateTransauralDecoderShufflerAsymmetric(unsigned numInputs, unsigned numOutputs)
{
    return TransauralDecoderShufflerAsymmetric::Create(numInputs, numOutputs);
}

} // namespace Aurn
