#pragma once

#include <vector>

#include "decoder/AurnTransauralDecoder.h"

namespace Aurn
{

/// The recursive canceller on biquads (transaural subtype 8): a sum/difference canceller built
/// at run time from an ordinary binaural HRTF set of biquad cascades (architecture Binaural, two
/// filters per direction). With P the set's direction nearest to the left loudspeaker and Q the
/// one nearest to the right, Hi = P's left-ear filter, Hc = P's right-ear filter and t the loop
/// delay |itd(P) - itd(Q)| / 2:
///   sum S = inL + inR and difference D = inL - inR,
///   S' = S / (Hi + Hc z^-t),  D' = D / (Hi - Hc z^-t),
///   outL = S' + D',  outR = S' - D'
/// (so with flat filters outL = 2 inL and outR = 2 inR). Each channel is an equaliser 1/Hi
/// followed by a feedback loop through 1/Hi, Hc and a delay line read with four-point Lagrange
/// interpolation. Before it is inverted, Hi's zeros outside the unit circle are reflected inside
/// (zeros on it pulled to radius 0.999) with its magnitude response kept, so the equalisers are
/// stable. Programs of any level pass; a runaway guard resets the loops and silences the rest of
/// the block when a loop value is not finite or above 1e3 in magnitude. The loop gain fades in
/// over 30 ms from the first set on, and a new loop delay is reached along a 30 ms ramp.
///
/// Loading and threads as in TransauralDecoder; biquad sets only.
class TransauralDecoderRecursiveSymmetricBiquads : public TransauralDecoder
{
public:
    static constexpr float MaxDelayMs = 200.0f;
    static constexpr float RampTimeMs = 30.0f;
    /// Radius to which zeros of Hi on the unit circle are pulled.
    static constexpr double ZeroRadius = 0.999;

    TransauralDecoderRecursiveSymmetricBiquads(unsigned numInputs, unsigned numOutputs);
    ~TransauralDecoderRecursiveSymmetricBiquads() override;

    /// A new canceller for 2 x 2, else a NullDecoder with the asked counts.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);

    /// Does nothing: the canceller has no FIR filters.
    void SetFIRFiltersImplementationMethod(const velomdsp::String& name) override;
    using TransauralDecoder::SetFIRFiltersImplementationMethod;
    /// BiquadCells only.
    bool CanProcessThisTypeOfFilter(const Hrtfs::FilterType& type) const override;
    unsigned getExpectedNumberOfFiltersInHrtfFiles() const override { return 2; }
    Hrtfs::Architecture getExpectedHrtfTypeInHrtfFiles() const override { return Hrtfs::Binaural; }
    /// The direction nearest to the left loudspeaker and its mirror image (x negated).
    void GetSpeakersPositions(velomdsp::CartesianVector& left, velomdsp::CartesianVector& right) const override;

    /// The inverse of a cascade in the exchange layout (4N + 1 values), after its zeros outside
    /// the unit circle were reflected inside (and those on it pulled to ZeroRadius) with the
    /// magnitude response kept. A cascade whose gain is 0 gives the silent cascade.
    static std::vector<float> StableInverse(const float* cascade, unsigned numCoefficients);

protected:
    FilterSet readSet(const velomdsp::File& file) const override;
    std::unique_ptr<Network> buildNetwork(const FilterSet& set, const velomdsp::CartesianVector& left,
                                          const velomdsp::CartesianVector& right) const override;
};

} // namespace Aurn
