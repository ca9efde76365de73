#pragma once

#include "decoder/AurnTransauralDecoderFeedforward.h"

namespace Aurn
{

/// The feed-forward canceller for a symmetric set (architecture 6, three filters per point: the
/// inverse determinant, the ipsilateral and the contralateral path). With P the point nearest to
/// the left loudspeaker and Q the one nearest to the right: F4 = F5 = P.f0, F3 = P.f1, F2 = Q.f2,
/// F1 = P.f2, F0 = Q.f1, no delays; so outL = P.f0 (Q.f1 inL - Q.f2 inR) and
/// outR = P.f0 (P.f1 inR - P.f2 inL). Silent until a set is loaded.
class TransauralDecoderFeedforwardSymmetric : public TransauralDecoderFeedforward
{
public:
    TransauralDecoderFeedforwardSymmetric();
    ~TransauralDecoderFeedforwardSymmetric() override;

    /// A new canceller for 2 x 2, else a NullDecoder with the asked counts.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);

    unsigned getExpectedNumberOfFiltersInHrtfFiles() const override { return 3; }
    Hrtfs::Architecture getExpectedHrtfTypeInHrtfFiles() const override
    {
        return Hrtfs::BinauralToTransauralFeedForwardSymmetric;
    }

protected:
    FilterSet readSet(const velomdsp::File& file) const override;
    std::unique_ptr<Network> buildNetwork(const FilterSet& set, const velomdsp::CartesianVector& left,
                                          const velomdsp::CartesianVector& right) const override;
};

} // namespace Aurn
