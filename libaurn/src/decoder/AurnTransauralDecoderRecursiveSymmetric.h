#pragma once

#include "decoder/AurnTransauralDecoder.h"

namespace Aurn
{

/// The recursive symmetric crosstalk canceller (transaural subtype 4), from a symmetric set of
/// architecture BinauralToTransauralRecursiveSymmetric with two filters per loudspeaker
/// direction, those of the direction nearest to the left loudspeaker:
///   outL = f1(inL) - f0(outR one sample late),  outR = f1(inR) - f0(outL one sample late).
/// Each loop keeps its previous sample in its own state value. A runaway guard watches the
/// outputs: one that is not finite or above 1e3 in magnitude resets the network and silences the
/// rest of the block. The loudspeaker positions it reports are the chosen direction and its
/// mirror image (x negated).
///
/// Loading and threads as in TransauralDecoder.
class TransauralDecoderRecursiveSymmetric : public TransauralDecoder
{
public:
    TransauralDecoderRecursiveSymmetric(unsigned numInputs, unsigned numOutputs);
    ~TransauralDecoderRecursiveSymmetric() override;

    /// A new canceller for 2 x 2, else a NullDecoder with the asked counts.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);

    unsigned getExpectedNumberOfFiltersInHrtfFiles() const override { return 2; }
    Hrtfs::Architecture getExpectedHrtfTypeInHrtfFiles() const override
    {
        return Hrtfs::BinauralToTransauralRecursiveSymmetric;
    }
    void GetSpeakersPositions(velomdsp::CartesianVector& left, velomdsp::CartesianVector& right) const override;

protected:
    FilterSet readSet(const velomdsp::File& file) const override;
    std::unique_ptr<Network> buildNetwork(const FilterSet& set, const velomdsp::CartesianVector& left,
                                          const velomdsp::CartesianVector& right) const override;
};

} // namespace Aurn
