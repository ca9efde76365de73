#include "hrtf/AurnSphericalHarmonicData.h"

namespace Aurn
{

SphericalHarmonicData::SphericalHarmonicData()
    : architecture(Hrtfs::Binaural), filterType(Hrtfs::SH_COEFF),
      normalization(velomdsp::SphericalHarmonic::SN3D), order(0), numFrequencyBins(0), numChannels(0)
{
}

SphericalHarmonicData::~SphericalHarmonicData() = default;

SphericalHarmonicManager::SphericalHarmonicManager(const velomdsp::File& file)
{
    LoadFromFile(file);
}

SphericalHarmonicManager::~SphericalHarmonicManager() = default;

void SphericalHarmonicManager::LoadFromFile(const velomdsp::File& file)
{
    // No "shb" layout exists yet: the extension is recognised and nothing is read.
    if (file.HasFileExtension(".shb"))
        return;
}

} // namespace Aurn
