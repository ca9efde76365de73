#pragma once

#include "decoder/AurnTransauralDecoder.h"

namespace Aurn
{

/// The recursive asymmetric crosstalk canceller (transaural subtype 3), from an asymmetric set of
/// architecture BinauralToTransauralRecursiveAsymmetric with four filters per loudspeaker pair.
/// Two feedback loops, each through one filter and one sample of delay:
///   a = inL - f3(b one sample late),  b = inR - f1(a one sample late),
///   outL = f0(a),  outR = f2(b).
/// Each loop keeps its previous sample in its own state value. A runaway guard watches the loop
/// values: one that is not finite or above 1e3 in magnitude resets the network and silences the
/// rest of the block.
///
/// Loading and threads as in TransauralDecoder.
class TransauralDecoderRecursiveAsymmetric : public TransauralDecoder
{
public:
    TransauralDecoderRecursiveAsymmetric(unsigned numInputs, unsigned numOutputs);
    ~TransauralDecoderRecursiveAsymmetric() override;

    /// A new canceller for 2 x 2, else a NullDecoder with the asked counts.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);

    unsigned getExpectedNumberOfFiltersInHrtfFiles() const override { return 4; }
    Hrtfs::Architecture getExpectedHrtfTypeInHrtfFiles() const override
    {
        return Hrtfs::BinauralToTransauralRecursiveAsymmetric;
    }

protected:
    FilterSet readSet(const velomdsp::File& file) const override;
    std::unique_ptr<Network> buildNetwork(const FilterSet& set, const velomdsp::CartesianVector& left,
                                          const velomdsp::CartesianVector& right) const override;
};

} // namespace Aurn
