#pragma once

#include "math/VelomDspVector.h"

namespace Aurn
{

/// Constants of the delay generator.
struct DelgenHelper
{
    static const unsigned int maxDelays;          // 16
    static const float pseudoPrimelist[16];       // 2, 5, 7, 11, 18, ... 145
    static const unsigned int indexes[16];        // entry i is used for counts of at least indexes[i]
};

/// A set of n delays between a start and an end time (ms). The spacing follows a shape (a
/// pseudo-prime list for up to 16 delays, a seeded random walk beyond) bent by the distribution:
/// a distribution equal to the shape's mean keeps its spacing, a smaller one crowds the delays
/// towards the start, a larger one towards the end. The first delay is the start, the last the
/// end.
///
/// The random walk draws from a private generator seeded with 0, never from the C library's
/// shared one, so every run and every thread gets the same set.
class Delgen
{
public:
    static const float MinDistribution;     // 0.1
    static const float MaxDistribution;     // 0.9
    static const float DefaultDistribution; // 0.5

    Delgen(unsigned int n, float start, float end, float distribution);

    /// The constructor's clamps: start at least 1 ms, end at least the start given, the
    /// distribution within [MinDistribution, MaxDistribution]. Call recalc() afterwards.
    void SetParameters(float start, float end, float distribution);
    /// Prepares the shape for the present count.
    void init();
    /// Computes the delays.
    void recalc();

    const velomdsp::Vector<float>& GetDelays() const { return delays; }
    unsigned int GetNumDelays() const { return n; }
    float GetStart() const { return start; }
    float GetEnd() const { return end; }
    float GetDistribution() const { return distribution; }
    float GetMean() const { return mean; }

private:
    unsigned int n;
    float total;
    float start;
    float end;
    float distribution;
    velomdsp::Vector<float> delays;
    velomdsp::Vector<float> base;
    velomdsp::Vector<unsigned int> indexTable;
    float mean;
};

} // namespace Aurn
