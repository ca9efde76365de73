/*
 * Builds two FIR impulse responses per source from a spherical-harmonic HRTF set and renders each
 * source through them. LoadHrtfFromFile checks a candidate set, builds the FFT and the scratch
 * buffers, then swaps the set in, resizes every voice's FIRs and re-applies every stored source
 * position. setSourceRelativePosition evaluates the direction's harmonics, sums them against each
 * ear's basis into a spectrum and inverse-transforms it into taps for the voice's crossfading FIR,
 * then marks the source ready. Process and ProcessAdding render only sources that are ready,
 * active and unmuted, scaled by sqrt(2)/2. Until a set is accepted `fft` stays null, positions are
 * ignored and nothing is heard.
 */
#include "pan/AurnBinauralPanningSphericalHarmonics.h"

#include <algorithm>
#include <cmath>

#include "hrtf/AurnSOFAReadingProcess.h"
#include "math/VelomDspConstants.h"
#include "pan/AurnPanFactory.h"
#include "text/VelomDspException.h"

namespace Aurn
{

namespace
{
// Turns elevation into the angle from the +z axis that the harmonics are given: elevation 0
// (horizontal) gives pi/2, and straight up gives 0.
constexpr float HalfPi = 1.5707964f;
} // namespace

BinauralPanningSphericalHarmonics::Voice::Voice(unsigned order) : left(order), right(order) {}

// Only a two-output layout gets this panner; any other speaker count gets a NullPanning for the
// same sources.
Pan* BinauralPanningSphericalHarmonics::Create(unsigned numSources, unsigned numSpeakers)
{
    if (numSpeakers != 2)
        return new NullPanning(numSources, numSpeakers);
    return new BinauralPanningSphericalHarmonics(numSources, 2);
}

Pan* PanClasses::CreateBinauralPanningSphericalHarmonics(unsigned numInputs, unsigned numOutputs)
{
    return BinauralPanningSphericalHarmonics::Create(numInputs, numOutputs);
}

// Starts with an empty set and no FFT, so every position update returns early; the voices hold
// 512-tap FIRs (order 511) until a set is loaded.
BinauralPanningSphericalHarmonics::BinauralPanningSphericalHarmonics(unsigned numSources, unsigned numOutputs)
    : BinauralPanning(numSources, numOutputs), set(std::make_unique<SphericalHarmonicManager>(velomdsp::File())),
      fftSize(0), firOrder(InitialFirOrder), basisLeft(nullptr), basisRight(nullptr),
      normalization(velomdsp::SphericalHarmonic::SN3D), harmonicOrder(0), crossfadeTime(5.0f),
      crossfadeLaw(velomdsp::Crossfade::DefaultCrossFadeType)
{
    // This configuration loads sets: a SOFA load will find its reading process ready.
    SOFAReadingProcess::Prestart();
    velomdsp::ResizeVector(ready, numSources);
    // No source renders before its first computed response.
    std::fill(ready.begin(), ready.end(), static_cast<unsigned short>(0));
    voices.reserve(numSources);
    for (unsigned i = 0; i < numSources; ++i)
        voices.push_back(std::make_unique<Voice>(firOrder));
    // Left and right scratch, sized by SetMaxBlockSize below.
    mix.resize(2);
    // This class's own versions are named so that voices and scratch follow the base's current
    // rate and block size.
    BinauralPanningSphericalHarmonics::SetSamplerate(samplerate);
    BinauralPanningSphericalHarmonics::SetMaxBlockSize(maxBlockSize);
    BinauralPanningSphericalHarmonics::SetFilterCrossFadeTime(5.0f);
}

BinauralPanningSphericalHarmonics::~BinauralPanningSphericalHarmonics() = default;

bool BinauralPanningSphericalHarmonics::LoadHrtfFromFile(const velomdsp::File& file)
{
    // Building into a separate object leaves the running set in place whenever the candidate is
    // refused or throws.
    auto candidate = std::make_unique<SphericalHarmonicManager>(file);
    if (candidate->architecture != Hrtfs::Binaural || candidate->filterType != Hrtfs::SH_COEFF)
        return false;
    if (candidate->normalization == velomdsp::SphericalHarmonic::Unnormalized)
        throw velomdsp::Exception("Cannot process Unnormalized spherical harmonics (instable)", __FILE__, __LINE__,
                                  true, false);
    // One harmonic per basis row: order 3 gives 16 rows.
    const unsigned rows = (candidate->order + 1) * (candidate->order + 1);
    const unsigned bins = candidate->numFrequencyBins;
    // The bases must have the shape the header announces (always so for a file the reader took).
    const bool shaped = candidate->GetSphericalBasisLeft().numRows == rows &&
                        candidate->GetSphericalBasisRight().numRows == rows &&
                        candidate->GetSphericalBasisLeft().numColumns == bins &&
                        candidate->GetSphericalBasisRight().numColumns == bins;
    // A single bin would give an FIR of order 0.
    if (candidate->numChannels != 2 || bins <= 1 || !shaped)
        return false;
    // Everything that can fail is built before the running set is touched.
    auto newFft = std::make_unique<velomdsp::ComplexFFTSplitRadix<float>>(bins);
    velomdsp::ResizeVector(harmonics, rows);
    velomdsp::ResizeVector(spectrum, bins);
    velomdsp::ResizeVector(taps, bins);

    set = std::move(candidate);
    fft = std::move(newFft);
    fftSize = bins;
    normalization = set->normalization;
    harmonicOrder = set->order;
    // N bins give N taps: 256 bins give order 255.
    firOrder = bins - 1;
    basisLeft = &set->GetSphericalBasisLeft();
    basisRight = &set->GetSphericalBasisRight();
    if (firOrder == 0)
        return false;
    for (auto& voice : voices)
    {
        voice->left.SetOrder(firOrder);
        voice->right.SetOrder(firOrder);
    }
    // Each stored position is applied again with force set and without immediate, so sources that
    // do not move also take the new set's responses.
    for (unsigned i = 0; i < numInputs; ++i)
        SetSourcePosition(i, sourcePositions[i], false, true);
    return true;
}

void BinauralPanningSphericalHarmonics::setSourceRelativePosition(unsigned index,
                                                                  const velomdsp::CartesianVector& relative,
                                                                  bool immediate, bool)
{
    // No set loaded or index out of range: nothing changes, and an unready source stays silent.
    if (fft == nullptr || index >= voices.size())
        return;
    const float distance = std::sqrt(relative.x * relative.x + relative.y * relative.y + relative.z * relative.z);
    const float azimuth = std::atan2(relative.y, relative.x);
    // The clamp keeps rounding from pushing asin out of its domain; a zero vector gives elevation
    // 0 and azimuth atan2(0, 0) = 0. Example: (0, 0, 2) gives elevation pi/2, polar angle 0.
    const float elevation = distance > 0.0f ? std::asin(std::clamp(relative.z / distance, -1.0f, 1.0f)) : 0.0f;
    velomdsp::SphericalHarmonic::SphericalHarmonics<float>(harmonics, legendre, harmonicOrder,
                                                           HalfPi - elevation, azimuth,
                                                           normalization);
    Voice& voice = *voices[index];
    const unsigned long rows = basisLeft->numRows;
    for (int ear = 0; ear < 2; ++ear)
    {
        // The row of harmonics times the basis, row after row so that the basis is read in
        // storage order (the sums run over the rows in the same order as a column-wise product).
        const velomdsp::MatrixComplex<float>& basis = ear == 0 ? *basisLeft : *basisRight;
        std::fill(spectrum.begin(), spectrum.end(), velomdsp::Complex<float>());
        for (unsigned long r = 0; r < rows; ++r)
        {
            const velomdsp::Complex<float> h = harmonics[r];
            // Row r of the row-major basis starts at r times fftSize; bin k collects harmonic r
            // times B[r][k].
            const velomdsp::Complex<float>* row = basis.data.data() + r * fftSize;
            for (unsigned k = 0; k < fftSize; ++k)
                spectrum[k] += h * row[k];
        }
        // Inverse FFT in place; only the real parts become the fftSize taps.
        fft->ifft(spectrum.data(), spectrum.data());
        for (unsigned k = 0; k < fftSize; ++k)
            taps[k] = spectrum[k].re;
        (ear == 0 ? voice.left : voice.right).SetCoefficients(taps.data(), immediate);
    }
    // Set only after both ears have coefficients, so rendering never starts with one ear updated.
    ready[index] = 1;
}

// The FIR writes into scratch, and the scaled result is added to `out` so that several sources
// sum; the scale is about 0.7071.
void BinauralPanningSphericalHarmonics::renderEar(velomdsp::FadedFirTimeDomain& filter, float* out, const float* in,
                                                  float* scratch, unsigned long n) noexcept
{
    const float scale = velomdsp::Constants::sqrt2_over_two;
    filter.processBlock(scratch, in, n, false);
    for (unsigned long k = 0; k < n; ++k)
        out[k] += scale * scratch[k];
}

void BinauralPanningSphericalHarmonics::ProcessAdding(float** out, const float** in, unsigned long n)
{
    // `mix` is at least one sample long, so blocks longer than the scratch are split: n = 1000
    // with chunk 512 runs as 512 then 488.
    const unsigned long chunk = mix[0].size();
    for (unsigned i = 0; i < numInputs; ++i)
    {
        if (!IsInletActive(i) || sourceMuteFlags[i] || ready[i] == 0)
            continue;
        Voice& voice = *voices[i];
        for (unsigned long done = 0; done < n;)
        {
            const unsigned long m = std::min(chunk, n - done);
            renderEar(voice.left, out[0] + done, in[i] + done, mix[0].data(), m);
            renderEar(voice.right, out[1] + done, in[i] + done, mix[1].data(), m);
            done += m;
        }
    }
}

void BinauralPanningSphericalHarmonics::Process(float** out, const float** in, unsigned long n)
{
    // With a single source the FIRs write straight into the outputs and are scaled in place, which
    // skips clearing and scratch.
    if (numInputs == 1 && IsInletActive(0) && !sourceMuteFlags[0] && ready[0] != 0)
    {
        const float scale = velomdsp::Constants::sqrt2_over_two;
        voices[0]->left.processBlock(out[0], in[0], n, false);
        voices[0]->right.processBlock(out[1], in[0], n, false);
        for (unsigned long k = 0; k < n; ++k)
        {
            out[0][k] *= scale;
            out[1][k] *= scale;
        }
        return;
    }
    // Outputs are cleared because ProcessAdding only accumulates.
    std::fill(out[0], out[0] + n, 0.0f);
    std::fill(out[1], out[1] + n, 0.0f);
    ProcessAdding(out, in, n);
}

void BinauralPanningSphericalHarmonics::SetSamplerate(float rate)
{
    BinauralPanning::SetSamplerate(rate);
    for (auto& voice : voices)
    {
        voice->left.SetSamplerate(rate);
        voice->right.SetSamplerate(rate);
    }
}

void BinauralPanningSphericalHarmonics::SetMaxBlockSize(unsigned int blockSize)
{
    BinauralPanning::SetMaxBlockSize(blockSize);
    // At least one sample, so a zero block size cannot make the chunk loop in ProcessAdding stop
    // advancing.
    for (auto& channel : mix)
        velomdsp::ResizeVector(channel, std::max(1u, blockSize));
    for (auto& voice : voices)
    {
        voice->left.SetMaxBlockSize(blockSize);
        voice->right.SetMaxBlockSize(blockSize);
    }
}

void BinauralPanningSphericalHarmonics::Clear()
{
    BinauralPanning::Clear();
    for (auto& voice : voices)
    {
        voice->left.Clear();
        voice->right.Clear();
    }
}

const HrtfHeaderInfos* BinauralPanningSphericalHarmonics::GetHrtfHeaderInfos() const { return nullptr; }

void BinauralPanningSphericalHarmonics::SetFilterCrossFadeTime(float ms)
{
    // Kept on the panner and written into each FIR's fadeTime.
    crossfadeTime = ms;
    for (auto& voice : voices)
    {
        voice->left.fadeTime.store(ms);
        voice->right.fadeTime.store(ms);
    }
}

void BinauralPanningSphericalHarmonics::SetCrossFadeType(const velomdsp::String& name)
{
    // The name is resolved once and the same law is given to both FIRs of every voice.
    crossfadeLaw = velomdsp::Crossfade::GetType(name);
    for (auto& voice : voices)
    {
        voice->left.crossfadeType.store(crossfadeLaw);
        voice->right.crossfadeType.store(crossfadeLaw);
    }
}

void BinauralPanningSphericalHarmonics::SetFIRFiltersImplementationMethod(const velomdsp::Filter::FIRImplementation&)
{
    // The requested method is ignored; only every source is recomputed.
    repositionAll();
}

} // namespace Aurn
