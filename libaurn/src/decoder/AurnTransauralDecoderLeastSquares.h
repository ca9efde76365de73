#pragma once

#include "decoder/AurnTransauralDecoder.h"

namespace Aurn
{

/// The least-squares crosstalk canceller (transaural subtype 7): a full 2 x 2 filter matrix from
/// an asymmetric set of architecture BinauralToTransauralLeastSquares, four filters per
/// loudspeaker pair: outL = f0(inL) + f2(inR), outR = f1(inL) + f3(inR), with the filters of the
/// set entry nearest to the loudspeaker pair.
///
/// Loading and threads as in TransauralDecoder.
class TransauralDecoderLeastSquares : public TransauralDecoder
{
public:
    TransauralDecoderLeastSquares(unsigned numInputs, unsigned numOutputs);
    ~TransauralDecoderLeastSquares() override;

    /// A new canceller for 2 x 2, else a NullDecoder with the asked counts.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);

    unsigned getExpectedNumberOfFiltersInHrtfFiles() const override { return 4; }
    Hrtfs::Architecture getExpectedHrtfTypeInHrtfFiles() const override
    {
        return Hrtfs::BinauralToTransauralLeastSquares;
    }

protected:
    FilterSet readSet(const velomdsp::File& file) const override;
    std::unique_ptr<Network> buildNetwork(const FilterSet& set, const velomdsp::CartesianVector& left,
                                          const velomdsp::CartesianVector& right) const override;
};

} // namespace Aurn
