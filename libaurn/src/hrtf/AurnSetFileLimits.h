#pragma once

namespace Aurn
{

/// The largest file each set loader reads (velomdsp::RegularFile refuses a larger one before it is
/// read), each far above the largest set of its format that makes sense.
struct SetFileLimits
{
    /// Coll text of a binaural set: 710 entries of 27 numbers make a few hundred kB.
    static constexpr unsigned long long CollBytes = 64ULL << 20;
    /// SDIF measurement files (".hrtf", ".near"): 32768 points of two 2048-tap filters as 4-byte
    /// floats fill half of it.
    static constexpr unsigned long long SdifBytes = 1ULL << 30;
    /// Transaural sets (".coll" and ".b2t"): a few hundred loudspeaker pairs of short filters.
    static constexpr unsigned long long TransauralBytes = 64ULL << 20;
    /// Spherical-harmonic sets (".shb"): order 40 at 8192 bins is 220 MB.
    static constexpr unsigned long long SphericalHarmonicBytes = 256ULL << 20;
    /// SOFA files: the reading process holds a set's data in at most 6 GB of address space.
    static constexpr unsigned long long SofaBytes = 4ULL << 30;
};

} // namespace Aurn
