#pragma once

#include <cstdint>

#include "files/VelomDspFile.h"
#include "hrtf/AurnHrtfHeaderInfos.h"
#include "math/VelomDspMatrix.h"
#include "sphericalharmonics/VelomDspSphericalHarmonic.h"
#include "text/VelomDspString.h"

namespace Aurn
{

/// HRTFs in the spherical-harmonic domain: per ear, a complex matrix with one row per harmonic
/// channel and one column per frequency bin, so that a direction's row of harmonics times the
/// matrix gives that ear's spectrum.
class SphericalHarmonicData
{
public:
    SphericalHarmonicData();
    virtual ~SphericalHarmonicData();

    virtual void LoadFromFile(const velomdsp::File& file) = 0;

    velomdsp::MatrixComplex<float>& GetSphericalBasisLeft() { return basisLeft; }
    velomdsp::MatrixComplex<float>& GetSphericalBasisRight() { return basisRight; }
    const velomdsp::MatrixComplex<float>& GetSphericalBasisLeft() const { return basisLeft; }
    const velomdsp::MatrixComplex<float>& GetSphericalBasisRight() const { return basisRight; }

    velomdsp::MatrixComplex<float> basisLeft;
    velomdsp::MatrixComplex<float> basisRight;
    Hrtfs::Architecture architecture;
    Hrtfs::FilterType filterType;
    /// Normalisation of the harmonics the bases expect.
    velomdsp::SphericalHarmonic::Normalization normalization;
    std::uint32_t order;
    /// Bins of a spectrum.
    std::uint32_t numFrequencyBins;
    /// Ears described.
    std::uint32_t numChannels;
    velomdsp::String owner;
    velomdsp::String subject;
    velomdsp::String copyright;
};

/// The spherical-harmonic set of a ".shb" file. The layout, all little-endian:
///   the four bytes "SHB1";
///   uint32 architecture (Hrtfs::Architecture), filter type (Hrtfs::FilterType), normalisation
///   (SphericalHarmonic::Normalization), order N, frequency bins L, channels, sampling rate (Hz);
///   three texts (owner, subject, copyright), each a uint32 byte count followed by its bytes;
///   the left basis, then the right basis: (N + 1)^2 rows (ACN order) of L columns, each
///   element a float32 real part followed by a float32 imaginary part, row after row.
/// A direction's row of complex harmonics times a basis is that ear's spectrum over the L bins
/// of a length-L DFT.
class SphericalHarmonicManager : public SphericalHarmonicData
{
public:
    static constexpr std::uint32_t MaxOrder = 40;
    static constexpr std::uint32_t MaxFrequencyBins = 65536;

    /// A set with the initial values, then LoadFromFile(file).
    explicit SphericalHarmonicManager(const velomdsp::File& file);
    ~SphericalHarmonicManager() override;

    /// Reads a ".shb" file. A path without that extension, or one that names no file, reads
    /// nothing and leaves the set as it is. Before anything is allocated the header must hold a
    /// known architecture, filter type and normalisation, N <= 40, L a power of two from 2 to
    /// 65536, 2 channels and texts within the file, and the file size must be exactly the
    /// header's plus the two bases'; every value must be finite. Any failure throws
    /// velomdsp::Exception "invalid shb file : " + full path and leaves the set unchanged.
    void LoadFromFile(const velomdsp::File& file) override;
};

} // namespace Aurn
