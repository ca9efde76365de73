/*
 * Implements the feed-forward canceller for an asymmetric set. readSet loads the file as a set of
 * loudspeaker pairs. buildNetwork takes the entry whose pair is nearest to the two loudspeakers,
 * spreads its five filters over the network's six slots and turns its two time differences into
 * four delay times with DelaysFor.
 */
#include "decoder/AurnTransauralDecoderFeedforwardAsymmetric.h"

#include <algorithm>
#include <cmath>

#include "hrtf/AurnAsymmetricTransauralDataLoader.h"

namespace Aurn
{

TransauralDecoderFeedforwardAsymmetric::TransauralDecoderFeedforwardAsymmetric() = default;

TransauralDecoderFeedforwardAsymmetric::~TransauralDecoderFeedforwardAsymmetric() = default;

Decoder* TransauralDecoderFeedforwardAsymmetric::Create(unsigned numInputs, unsigned numOutputs)
{
    // Any other input or output count gets a NullDecoder.
    if (numInputs == 2 && numOutputs == 2)
        return new TransauralDecoderFeedforwardAsymmetric();
    return new NullDecoder(numInputs, numOutputs);
}

void TransauralDecoderFeedforwardAsymmetric::DelaysFor(float d0, float d1, float delays[4])
{
    // Example: d0 = 3, d1 = -0.5 give h = 1.5, g = -0.25, mh = 1.5 and mg = 1, so the delays are
    // 1.25, 0, 0.75 and 3 ms. Because mh >= |h| and mg >= |g|, no delay is negative, and each pair
    // of lines sums to at least 2 ms.
    const float h = d0 / 2.0f;
    const float g = d1 / 2.0f;
    const float mh = std::max(std::fabs(h), 1.0f);
    const float mg = std::max(std::fabs(g), 1.0f);
    delays[0] = mg - g;
    delays[1] = mh - h;
    delays[2] = mg + g;
    delays[3] = mh + h;
}

TransauralDecoder::FilterSet TransauralDecoderFeedforwardAsymmetric::readSet(const velomdsp::File& file) const
{
    FilterSet fresh;
    // Loader exceptions pass through to LoadFromFile, and the decoder stays unchanged.
    fresh.pairs = std::make_unique<AsymmetricTransauralDataLoader>(file);
    return fresh;
}

std::unique_ptr<TransauralDecoder::Network> TransauralDecoderFeedforwardAsymmetric::buildNetwork(
    const FilterSet& set, const velomdsp::CartesianVector& left, const velomdsp::CartesianVector& right) const
{
    // The set is not empty here and holds pairs, the only member readSet fills, so Header() is not
    // null.
    const HrtfHeaderInfos& header = *set.Header();
    const unsigned int count = header.numCoefficients;
    const TransauralPoint& r = set.pairs->GetNearestTransauralPoint(left, right);
    auto network = std::make_unique<FeedforwardNetwork>(Decoder::FeedforwardAsymmetric, header.filterType, count);
    // Each entry lists five filters of count values; f0 serves both inverse-determinant slots. A
    // shorter list makes filterOf throw before anything is handed over.
    network->SetFilter(4, filterOf(r.filters, count, 5, 0));
    network->SetFilter(5, filterOf(r.filters, count, 5, 0));
    network->SetFilter(3, filterOf(r.filters, count, 5, 1));
    network->SetFilter(2, filterOf(r.filters, count, 5, 2));
    network->SetFilter(1, filterOf(r.filters, count, 5, 3));
    network->SetFilter(0, filterOf(r.filters, count, 5, 4));
    float delays[4];
    // Only the first two time differences of the entry are used.
    DelaysFor(r.timeDifferences[0], r.timeDifferences[1], delays);
    for (unsigned int k = 0; k < 4; ++k)
        network->SetDelay(k, delays[k]);
    return network;
}

Decoder* DecoderClasses::CreateTransauralDecoderFeedforwardAsymmetric(unsigned numInputs, unsigned numOutputs)
{
    return TransauralDecoderFeedforwardAsymmetric::Create(numInputs, numOutputs);
}

} // namespace Aurn
