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
    velomdsp::String fileName;
    velomdsp::String subject;
    velomdsp::String description;
};

/// The spherical-harmonic set named by a ".shb" file. No layout of such files is defined: a load
/// reads nothing, so a set keeps its initial values (empty bases, no channels) and a binaural
/// panner refuses it.
class SphericalHarmonicManager : public SphericalHarmonicData
{
public:
    explicit SphericalHarmonicManager(const velomdsp::File& file);
    ~SphericalHarmonicManager() override;

    /// Recognises the ".shb" extension and reads nothing; never throws.
    void LoadFromFile(const velomdsp::File& file) override;
};

} // namespace Aurn
