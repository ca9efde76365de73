#pragma once

#include "decoder/AurnTransauralDecoder.h"

namespace Aurn
{

/// The shuffler for an asymmetric loudspeaker pair (architecture 3, five filters per pair).
/// With R the entry whose pair is nearest to the loudspeakers, D = L - R and S = L + R:
///   outL = R.f0 (R.f1 D + R.f3 S), outR = R.f0 (R.f4 S - R.f2 D).
/// Silent until a set is loaded; the loading rules are those of the base (false for a set of
/// the right architecture with another filter type, count or coefficient count).
class TransauralDecoderShufflerAsymmetric : public TransauralDecoder
{
public:
    TransauralDecoderShufflerAsymmetric();
    ~TransauralDecoderShufflerAsymmetric() override;

    /// A new shuffler for 2 x 2, else a NullDecoder with the asked counts.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);

    unsigned getExpectedNumberOfFiltersInHrtfFiles() const override { return 5; }
    Hrtfs::Architecture getExpectedHrtfTypeInHrtfFiles() const override
    {
        return Hrtfs::BinauralToTransauralShufflerAsymmetric;
    }

protected:
    FilterSet readSet(const velomdsp::File& file) const override;
    std::unique_ptr<Network> buildNetwork(const FilterSet& set, const velomdsp::CartesianVector& left,
                                          const velomdsp::CartesianVector& right) const override;
};

} // namespace Aurn
