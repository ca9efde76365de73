#pragma once

#include "decoder/AurnTransauralDecoderFeedforward.h"

namespace Aurn
{

/// The feed-forward canceller for an asymmetric set (architecture 7, five filters per loudspeaker
/// pair). With R the entry whose pair is nearest to the loudspeakers: F4 = F5 = R.f0, F3 = R.f1,
/// F2 = R.f2, F1 = R.f3, F0 = R.f4; its two time differences d0, d1 (ms) set the delay lines of
/// the biquad form: h = d0 / 2, g = d1 / 2, mh = max(|h|, 1), mg = max(|g|, 1); D0 = mg - g,
/// D2 = mg + g, D1 = mh - h, D3 = mh + h. Silent until a set is loaded.
class TransauralDecoderFeedforwardAsymmetric : public TransauralDecoderFeedforward
{
public:
    TransauralDecoderFeedforwardAsymmetric();
    ~TransauralDecoderFeedforwardAsymmetric() override;

    /// A new canceller for 2 x 2, else a NullDecoder with the asked counts.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);

    unsigned getExpectedNumberOfFiltersInHrtfFiles() const override { return 5; }
    Hrtfs::Architecture getExpectedHrtfTypeInHrtfFiles() const override
    {
        return Hrtfs::BinauralToTransauralFeedForwardAsymmetric;
    }

    /// The four delays (ms) for a pair of time differences, in line order.
    static void DelaysFor(float d0, float d1, float delays[4]);

protected:
    FilterSet readSet(const velomdsp::File& file) const override;
    std::unique_ptr<Network> buildNetwork(const FilterSet& set, const velomdsp::CartesianVector& left,
                                          const velomdsp::CartesianVector& right) const override;
};

} // namespace Aurn
