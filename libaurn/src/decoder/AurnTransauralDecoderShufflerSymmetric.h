#pragma once

#include "decoder/AurnTransauralDecoder.h"

namespace Aurn
{

/// The shuffler for a symmetric loudspeaker pair, the canceller the engine builds for
/// transaural decoding: on the sum and the difference of the binaural pair, one filter each,
///   outL = sqrt2 (A (L + R) + B (L - R)), outR = sqrt2 (A (L + R) - B (L - R)),
/// with A = P.f0 and B = P.f1 of the set point P nearest to the left loudspeaker (the set's
/// filters carry the compensation of the 2 sqrt2 an identity pair gives).
///
/// It loads the built-in transaural set when it is made, so it always has a set. Its names:
/// the empty name and names ending in "kemar" (any case) give the built-in set; ".coll" and
/// ".b2t" files are read; any other name throws "invalid file extension " + path. A set of
/// another architecture, filter type or filter count throws ("Unexpected data type : ",
/// "Unexpected filter type : ", "Unexpected number of channels : "); a biquad set whose
/// coefficient count is not 4N + 1 answers false. Nothing changes in either case.
class TransauralDecoderShufflerSymmetric : public TransauralDecoder
{
public:
    /// Loads the built-in set; a failure leaves the constructor.
    TransauralDecoderShufflerSymmetric();
    ~TransauralDecoderShufflerSymmetric() override;

    /// A new shuffler for 2 x 2, else a NullDecoder with the asked counts.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);

    /// Left: the position of P; right: the same with x negated.
    void GetSpeakersPositions(velomdsp::CartesianVector& left, velomdsp::CartesianVector& right) const override;
    unsigned getExpectedNumberOfFiltersInHrtfFiles() const override { return 2; }
    Hrtfs::Architecture getExpectedHrtfTypeInHrtfFiles() const override
    {
        return Hrtfs::BinauralToTransauralShufflerSymmetric;
    }

protected:
    FilterSet readSet(const velomdsp::File& file) const override;
    std::unique_ptr<Network> buildNetwork(const FilterSet& set, const velomdsp::CartesianVector& left,
                                          const velomdsp::CartesianVector& right) const override;
    bool checksTypeInFile() const override { return false; }
    bool acceptSet(const HrtfHeaderInfos& header) const override;
};

} // namespace Aurn
