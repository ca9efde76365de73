/*
 * Implements the feed-forward canceller for a symmetric set. readSet loads the file as a set of
 * points, one per loudspeaker direction. buildNetwork looks up the point nearest to each
 * loudspeaker and fills the six filter slots from the two points' three filters, with no delay
 * times set.
 */
#include "decoder/AurnTransauralDecoderFeedforwardSymmetric.h"

#include "hrtf/AurnSymmetricTransauralDataLoader.h"

namespace Aurn
{

TransauralDecoderFeedforwardSymmetric::TransauralDecoderFeedforwardSymmetric() = default;

TransauralDecoderFeedforwardSymmetric::~TransauralDecoderFeedforwardSymmetric() = default;

Decoder* TransauralDecoderFeedforwardSymmetric::Create(unsigned numInputs, unsigned numOutputs)
{
    // Any other input or output count gets a NullDecoder.
    if (numInputs == 2 && numOutputs == 2)
        return new TransauralDecoderFeedforwardSymmetric();
    return new NullDecoder(numInputs, numOutputs);
}

TransauralDecoder::FilterSet TransauralDecoderFeedforwardSymmetric::readSet(const velomdsp::File& file) const
{
    FilterSet fresh;
    // The set is filled as points, so the base treats it as a point set.
    fresh.points = std::make_unique<SymmetricTransauralDataLoader>(file);
    return fresh;
}

std::unique_ptr<TransauralDecoder::Network> TransauralDecoderFeedforwardSymmetric::buildNetwork(
    const FilterSet& set, const velomdsp::CartesianVector& left, const velomdsp::CartesianVector& right) const
{
    const HrtfHeaderInfos& header = *set.Header();
    const unsigned int count = header.numCoefficients;
    // P and Q are looked up separately, so with both loudspeakers nearest to one point they are
    // the same entry.
    const HrtfPoint& p = set.points->GetNearestHrtfPoint(left);
    const HrtfPoint& q = set.points->GetNearestHrtfPoint(right);
    auto network = std::make_unique<FeedforwardNetwork>(Decoder::FeedforwardSymmetric, header.filterType, count);
    // Each point lists three filters of count values: 0 the inverse determinant, then the two
    // paths. Slots 0 and 2 come from Q, and the rest come from P.
    network->SetFilter(4, filterOf(p.coefficients, count, 3, 0));
    network->SetFilter(5, filterOf(p.coefficients, count, 3, 0));
    network->SetFilter(3, filterOf(p.coefficients, count, 3, 1));
    network->SetFilter(2, filterOf(q.coefficients, count, 3, 2));
    network->SetFilter(1, filterOf(p.coefficients, count, 3, 2));
    network->SetFilter(0, filterOf(q.coefficients, count, 3, 1));
    return network;
}

Decoder* DecoderClasses::CreateTransauralDecoderFeedforwardSymmetric(unsigned numInputs, unsigned numOutputs)
{
    return TransauralDecoderFeedforwardSymmetric::Create(numInputs, numOutputs);
}

} // namespace Aurn
