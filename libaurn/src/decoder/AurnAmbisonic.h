#pragma once

#include "math/VelomDspVector.h"

namespace Aurn
{

/// Per-order weights of the Ambisonics decoders, one per channel (channel 0 always 1): in-phase
/// (no side lobes) and max-rE (largest energy vector), in 3-D ((N + 1)^2 channels, ACN order)
/// and 2-D (2N + 1 channels).
template <typename T>
class Ambisonic
{
public:
    /// g(m) = N! (N + 1)! / ((N + m + 1)! (N - m)!) for every channel of order m.
    static void AmbisonicInPhaseOptimizedGains(unsigned order, velomdsp::Vector<T>& weights);
    /// P_m(rE), rE the largest root of the Legendre polynomial of degree N + 1.
    static void AmbisonicMaxReOptimizedGains(unsigned order, velomdsp::Vector<T>& weights);
    /// g(m) = (N!)^2 / ((N + m)! (N - m)!) for the two channels of order m.
    static void AmbisonicInPhaseOptimizedGains2D(unsigned order, velomdsp::Vector<T>& weights);
    /// cos(m pi / (2N + 2)) for the two channels of order m.
    static void AmbisonicMaxReOptimizedGains2D(unsigned order, velomdsp::Vector<T>& weights);

    /// The largest root of P_(N+1): a table for N = 1..15, an approximation above.
    static T LargestLegendreRoot(unsigned order);
    /// P_m(x) in single precision.
    static T Legendre(unsigned m, T x);
};

extern template class Ambisonic<float>;

} // namespace Aurn
