#pragma once

#include <memory>
#include <vector>

#include "dsp/VelomDspFFT.h"
#include "dsp/VelomDspFadedFilters.h"
#include "hrtf/AurnSphericalHarmonicData.h"
#include "pan/AurnBinauralPanning.h"

namespace Aurn
{

/// Headphone panner from an HRTF set stored as spherical-harmonic coefficients (a ".shb" file,
/// see SphericalHarmonicManager): for every position change it rebuilds the source's two impulse
/// responses (the direction's complex harmonics times each ear's basis, then an inverse FFT of
/// the set's bin count, real parts) and renders the source through two crossfading time-domain
/// FIRs of that length, scaled by sqrt(2)/2.
///
/// Until a set is accepted no source is ready and the panner is silent. Library class: the
/// engine does not build it.
class BinauralPanningSphericalHarmonics : public BinauralPanning
{
public:
    struct Voice
    {
        explicit Voice(unsigned order);
        velomdsp::FadedFirTimeDomain left;
        velomdsp::FadedFirTimeDomain right;
    };

    static constexpr unsigned InitialFirOrder = 511;

    static Pan* Create(unsigned numSources, unsigned numSpeakers);
    BinauralPanningSphericalHarmonics(unsigned numSources, unsigned numOutputs);
    ~BinauralPanningSphericalHarmonics() override;

    void Process(float** out, const float** in, unsigned long n) override;
    void ProcessAdding(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;

    /// Reads the set (the reader's exceptions pass). A set that is not binaural
    /// spherical-harmonic data, has not two channels or has fewer than two bins is refused with
    /// false and the previous set stays; an unnormalised set throws velomdsp::Exception
    /// "Cannot process Unnormalized spherical harmonics (instable)". An accepted set resizes
    /// every FIR to its bin count and recomputes every source.
    bool LoadHrtfFromFile(const velomdsp::File& file) override;
    /// Always null: these sets have no measurement header.
    const HrtfHeaderInfos* GetHrtfHeaderInfos() const override;
    void SetFilterCrossFadeTime(float ms) override;
    void SetCrossFadeType(const velomdsp::String& name) override;
    /// The FIRs stay time-domain; every source is recomputed.
    void SetFIRFiltersImplementationMethod(const velomdsp::Filter::FIRImplementation& method) override;
    void setSourceRelativePosition(unsigned index, const velomdsp::CartesianVector& relative, bool immediate,
                                   bool force) override;

    const SphericalHarmonicManager* GetSet() const { return set.get(); }
    unsigned GetFftSize() const { return fftSize; }
    unsigned GetFirOrder() const { return firOrder; }
    bool IsSourceReady(unsigned i) const { return ready[i] != 0; }
    Voice& GetVoice(unsigned i) { return *voices[i]; }

private:
    void renderEar(velomdsp::FadedFirTimeDomain& filter, float* out, const float* in, float* scratch,
                   unsigned long n) noexcept;

    std::unique_ptr<SphericalHarmonicManager> set;
    std::unique_ptr<velomdsp::ComplexFFTSplitRadix<float>> fft;
    unsigned fftSize;
    unsigned firOrder;
    const velomdsp::MatrixComplex<float>* basisLeft;
    const velomdsp::MatrixComplex<float>* basisRight;
    velomdsp::SphericalHarmonic::Normalization normalization;
    unsigned harmonicOrder;
    velomdsp::Vector<unsigned short> ready;
    std::vector<std::unique_ptr<Voice>> voices;
    /// Left and right scratch of the block length.
    std::vector<velomdsp::Vector<float>> mix;
    /// Message-thread scratch of the position updates.
    velomdsp::Vector<velomdsp::Complex<float>> harmonics;
    velomdsp::Vector<float> legendre;
    velomdsp::Vector<velomdsp::Complex<float>> spectrum;
    velomdsp::Vector<float> taps;
    float crossfadeTime;
    velomdsp::Crossfade::Type crossfadeLaw;
};

} // namespace Aurn
