/*
 * Builds the stereo near-field binaural panner, where each source has a Voice holding one HRTF
 * filter path, one gain ramp and one projected point per ear. A position update lifts a very close
 * source onto the minimum sphere and projects it from each ear onto the measurement sphere. It
 * then picks the nearest measured point per ear, loads that point's filter only when the point
 * changes, and starts both gain ramps. Processing runs every active voice's two filters in chunks
 * no longer than the scratch buffers and mixes them into the two outputs. A set change goes in two
 * steps: PrepareHrtf builds and positions new voices off to one side when the filter type or
 * length differs, and CommitHrtf swaps them in.
 */
#include "pan/AurnBinauralPanningNearfield.h"

#include <algorithm>
#include <cmath>

#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnSOFAReadingProcess.h"
#include "math/VelomDspConstants.h"
#include "pan/AurnPanFactory.h"
#include "simd/VelomDspSimdArray.h"
#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

// The result of PrepareHrtf, consumed by CommitHrtf: the new set, its filter type and coefficient
// count, and new voices, which stay empty when the current voices already fit that type and count.
struct BinauralPanningNearfield::Prepared : BinauralPanning::PreparedHrtf
{
    std::shared_ptr<const HrtfData> set;
    HRTFFilterType type = BiquadFilter;
    unsigned numCoefficients = 0;
    VoiceList voices;
};

// Only a two-output layout gets this panner; any other count gets a NullPanning of the same size.
Pan* BinauralPanningNearfield::Create(unsigned numSources, unsigned numSpeakers)
{
    if (numSpeakers != 2)
        return new NullPanning(numSources, numSpeakers);
    return new BinauralPanningNearfield(numSources, 2);
}

Pan* PanClasses::CreateBinauralPanningNearfield(unsigned numInputs, unsigned numOutputs)
{
    return BinauralPanningNearfield::Create(numInputs, numOutputs);
}

BinauralPanningNearfield::BinauralPanningNearfield(unsigned numSources, unsigned numOutputs)
    : BinauralPanning(numSources, numOutputs), set(GetBuiltInHrtf()),
      compensation(std::make_unique<NearfieldCompensationFilters>()),
      numCoefficients(set->GetHrtfHeaderInfos().numCoefficients), filterType(BiquadFilter),
      minRadius(DefaultParameters::MinRadius), sphereRadius(DefaultParameters::DefaultHRTFMeasurementSphereRadius),
      centre(0.0f, 0.0f, 0.0f), leftEar(-headRadius, 0.0f, 0.0f), rightEar(headRadius, 0.0f, 0.0f),
      interpolationTime(30.0f), crossfadeTime(5.0f), crossfadeLaw(velomdsp::Crossfade::Linear),
      firMethod(velomdsp::Filter::DefaultFIRImplementation)
{
    // This configuration loads sets: a SOFA load will find its reading process ready.
    SOFAReadingProcess::Prestart();
    // Voices are built after the initializer list because makeVoices copies the crossfade,
    // interpolation, FIR method, rate and block size settings into every path. The block size then
    // sizes the scratch buffers, and repositionAll gives each source its first filters and gains.
    voices = makeVoices(filterType, numCoefficients);
    BinauralPanningNearfield::SetMaxBlockSize(maxBlockSize);
    repositionAll();
}

BinauralPanningNearfield::~BinauralPanningNearfield() = default;

// Builds one Voice per input, with both ear paths set to c coefficients of the given type and to
// the panner's current settings, so a voice made for a new set starts in the same state as the
// ones it replaces.
BinauralPanningNearfield::VoiceList BinauralPanningNearfield::makeVoices(const HRTFFilterType& type, unsigned c) const
{
    VoiceList made;
    made.reserve(numInputs);
    for (unsigned i = 0; i < numInputs; ++i)
    {
        auto voice = std::make_unique<Voice>(type);
        for (HrtfFiltering* path : {&voice->left, &voice->right})
        {
            path->SetNumCoefficients(c);
            path->SetCrossFadeTime(crossfadeTime);
            path->SetCrossFadeType(crossfadeLaw);
            path->SetFIRImplementation(firMethod);
            path->SetInterpolationTime(interpolationTime);
            path->SetSamplerate(samplerate);
            path->SetMaxBlockSize(maxBlockSize);
        }
        for (velomdsp::Ramp* ramp : {&voice->leftGain, &voice->rightGain})
        {
            ramp->SetSamplerate(samplerate);
            ramp->SetTimeConstant(velomdsp::Ramp::DefaultRampDuration);
        }
        made.push_back(std::move(voice));
    }
    return made;
}

velomdsp::CartesianVector BinauralPanningNearfield::Lifted(const velomdsp::CartesianVector& q, float rho)
{
    const float r = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    // Example: q = (0.1, 0, 0) with rho = 0.2 has r = 0.1, so z becomes sqrt(0.04 − 0.01) ≈ 0.173,
    // giving (0.1, 0, 0.173); z = 0 counts as above the plane. A point exactly at rho is rebuilt
    // at the same place.
    if (r > rho)
        return q;
    const float z = std::sqrt(std::max(0.0f, rho * rho - q.x * q.x - q.y * q.y));
    return velomdsp::CartesianVector(q.x, q.y, q.z >= 0.0f ? z : -z);
}

// Solves |E + t·(q − E) − C|² = R² for t, a quadratic e·t² + f·t + g = 0 with e = |q − E|², and
// returns the point at the chosen t. With the ear inside the sphere, one root is positive and the
// other negative, and the positive one lies along the ray from the ear through q.
bool BinauralPanningNearfield::Project(const velomdsp::CartesianVector& E, const velomdsp::CartesianVector& q,
                                       const velomdsp::CartesianVector& C, float R,
                                       velomdsp::CartesianVector& projection)
{
    const double dx = double(q.x) - E.x, dy = double(q.y) - E.y, dz = double(q.z) - E.z;
    const double px = double(E.x) - C.x, py = double(E.y) - C.y, pz = double(E.z) - C.z;
    const double e = dx * dx + dy * dy + dz * dz;
    // e is zero when q is the ear, and the negated test also rejects a NaN length.
    if (!(e > 0.0))
        return false;
    const double f = 2.0 * (px * dx + py * dy + pz * dz);
    const double disc = f * f - 4.0 * e * (px * px + py * py + pz * pz - double(R) * R);
    // A negative discriminant, meaning the line misses the sphere, is clamped to zero, giving the
    // point of closest approach at t = −f / (2e) instead of failing.
    const double root = std::sqrt(std::max(0.0, disc));
    const double t1 = (root - f) / (2.0 * e);
    const double t2 = (-root - f) / (2.0 * e);
    // t1 is the larger root. t2 is taken when t1 lies behind the ear, or when t1 is exactly zero
    // (the ear is on the sphere) and the ray heads towards negative x.
    double t = t1;
    if (t1 < 0.0)
        t = t2;
    else if (t1 == 0.0 && dx < 0.0)
        t = t2;
    projection = velomdsp::CartesianVector(float(E.x + t * dx), float(E.y + t * dy), float(E.z + t * dz));
    // Non-finite coordinates from huge or NaN inputs count as failure, so the caller falls back to
    // the raw direction.
    return std::isfinite(projection.x) && std::isfinite(projection.y) && std::isfinite(projection.z);
}

// Sets one voice for one position against a given set and coefficient count, and serves both the
// live voices and the voices prepared for a new set. When fresh is true, gains, delays and filters
// jump instead of ramping or crossfading.
void BinauralPanningNearfield::applyPosition(Voice& voice, const HrtfData& hrtf, unsigned c,
                                             const velomdsp::CartesianVector& relative, bool fresh) const
{
    const velomdsp::CartesianVector q = Lifted(relative, minRadius);
    // An ear on which the source sits sees no direction: it takes the source's own.
    if (!Project(leftEar, q, centre, sphereRadius, voice.leftProjection))
        voice.leftProjection = relative;
    if (!Project(rightEar, q, centre, sphereRadius, voice.rightProjection))
        voice.rightProjection = relative;
    const HrtfPoint& left = hrtf.GetNearestHrtfPoint(voice.leftProjection);
    const HrtfPoint& right = hrtf.GetNearestHrtfPoint(voice.rightProjection);

    const float r = std::sqrt(relative.x * relative.x + relative.y * relative.y + relative.z * relative.z);
    // Example: with sphereRadius 2.08, a source at 1.04 m gets g = 2. ProcessAdding later also
    // scales by sqrt(2)/2, so a source on the measurement sphere plays at about 0.707 per ear.
    const float g = sphereRadius / std::max(r, minRadius);
    const float ramp = fresh ? 0.0f : velomdsp::Ramp::DefaultRampDuration;
    voice.leftGain.Start(g, ramp);
    voice.rightGain.Start(g, ramp);

    // Only biquad voices take delays from the ITD model; FIR paths get none here.
    if (voice.left.GetFilterType() == BiquadFilter)
    {
        itd.GetMonauralDelays(relative, &hrtf, voice.leftDelay, voice.rightDelay);
        voice.left.SetDelay(voice.leftDelay, fresh);
        voice.right.SetDelay(voice.rightDelay, fresh);
    }
    // Filters change, crossfaded, when an ear's point changes.
    if (left.coefficients.size() >= 2ul * c && static_cast<std::int64_t>(left.index) != voice.leftPoint)
    {
        voice.leftPoint = static_cast<std::int64_t>(left.index);
        voice.left.SetCoefficients(left.coefficients.data(), fresh);
    }
    if (right.coefficients.size() >= 2ul * c && static_cast<std::int64_t>(right.index) != voice.rightPoint)
    {
        voice.rightPoint = static_cast<std::int64_t>(right.index);
        // The right ear reads the second half of the array, starting at offset c.
        voice.right.SetCoefficients(right.coefficients.data() + c, fresh);
    }
}

// The immediate and force flags are ignored, so every update ramps and crossfades.
void BinauralPanningNearfield::setSourceRelativePosition(unsigned index, const velomdsp::CartesianVector& relative,
                                                         bool, bool)
{
    applyPosition(*voices[index], *set, numCoefficients, relative, false);
}

// Returns null for a missing or unaccepted set. When the filter type or coefficient count differs,
// new voices are built and placed at every source's current position with fresh settings, so they
// start on the right filters with no crossfade out of an empty state.
std::unique_ptr<BinauralPanning::PreparedHrtf> BinauralPanningNearfield::PrepareHrtf(
    const std::shared_ptr<const HrtfData>& newSet)
{
    if (newSet == nullptr || !IsAcceptedHrtfSet(*newSet))
        return nullptr;
    auto prepared = std::make_unique<Prepared>();
    const HrtfHeaderInfos& header = newSet->GetHrtfHeaderInfos();
    prepared->set = newSet;
    prepared->type = header.filterType == Hrtfs::FIR ? FIRFilter : BiquadFilter;
    prepared->numCoefficients = header.numCoefficients;
    if (prepared->type != filterType || prepared->numCoefficients != numCoefficients)
    {
        prepared->voices = makeVoices(prepared->type, prepared->numCoefficients);
        for (unsigned i = 0; i < numInputs; ++i)
            applyPosition(*prepared->voices[i], *newSet, prepared->numCoefficients, relativePositions[i], true);
    }
    return prepared;
}

// Expects a Prepared made by this panner's PrepareHrtf. The old set, and the old voices if they
// were replaced, move into prepared and live as long as it does. Kept voices have their point
// indices reset to −1, so the next position update reloads filters from the new set even where its
// indices match the old ones.
void BinauralPanningNearfield::CommitHrtf(PreparedHrtf& preparedBase)
{
    auto& prepared = static_cast<Prepared&>(preparedBase);
    std::swap(set, prepared.set);
    filterType = prepared.type;
    numCoefficients = prepared.numCoefficients;
    if (!prepared.voices.empty())
        std::swap(voices, prepared.voices);
    else
        for (auto& voice : voices)
            voice->leftPoint = voice->rightPoint = -1;
}

// Mixes each active, unmuted source into out without clearing it. The block is cut into chunks of
// at most gains.size() samples, so the scratch buffers are never overrun. For each chunk and ear,
// the signal is filtered into scratch, the gain ramp is rendered sample by sample and scaled by
// sqrt(2)/2, and the result is multiply-added into that ear's output.
void BinauralPanningNearfield::ProcessAdding(float** out, const float** in, unsigned long n)
{
    const float root = velomdsp::Constants::sqrt2_over_two;
    const unsigned long chunk = gains.size();
    for (unsigned i = 0; i < numInputs; ++i)
    {
        if (!IsInletActive(i) || sourceMuteFlags[i])
            continue;
        Voice& voice = *voices[i];
        for (unsigned long done = 0; done < n;)
        {
            const unsigned long m = std::min(chunk, n - done);
            voice.left.Process(leftScratch.data(), in[i] + done, m);
            voice.right.Process(rightScratch.data(), in[i] + done, m);
            voice.leftGain.Process(gains.data(), m);
            velomdsp::SimdArray::Mul(gains.data(), root, m);
            velomdsp::SimdArray::MulAdd(out[0] + done, leftScratch.data(), gains.data(), m);
            voice.rightGain.Process(gains.data(), m);
            velomdsp::SimdArray::Mul(gains.data(), root, m);
            velomdsp::SimdArray::MulAdd(out[1] + done, rightScratch.data(), gains.data(), m);
            done += m;
        }
    }
}

// Clears both outputs and then adds into them.
void BinauralPanningNearfield::Process(float** out, const float** in, unsigned long n)
{
    std::fill(out[0], out[0] + n, 0.0f);
    std::fill(out[1], out[1] + n, 0.0f);
    ProcessAdding(out, in, n);
}

void BinauralPanningNearfield::SetSamplerate(float rate)
{
    BinauralPanning::SetSamplerate(rate);
    for (auto& voice : voices)
    {
        voice->left.SetSamplerate(rate);
        voice->right.SetSamplerate(rate);
        voice->leftGain.SetSamplerate(rate);
        voice->rightGain.SetSamplerate(rate);
    }
}

void BinauralPanningNearfield::SetMaxBlockSize(unsigned int blockSize)
{
    BinauralPanning::SetMaxBlockSize(blockSize);
    // Scratch buffers hold at least one sample, so the chunk length in ProcessAdding is never
    // zero; a zero chunk would keep its loop from ever advancing.
    const unsigned long size = std::max(1u, blockSize);
    velomdsp::ResizeVector(leftScratch, size);
    velomdsp::ResizeVector(rightScratch, size);
    velomdsp::ResizeVector(gains, size);
    for (auto& voice : voices)
    {
        voice->left.SetMaxBlockSize(blockSize);
        voice->right.SetMaxBlockSize(blockSize);
    }
}

void BinauralPanningNearfield::Clear()
{
    for (auto& voice : voices)
    {
        voice->left.Clear();
        voice->right.Clear();
    }
}

void BinauralPanningNearfield::SetInterpolationTime(float ms)
{
    // Stored so that voices built later by makeVoices get the same time.
    interpolationTime = ms;
    for (auto& voice : voices)
    {
        voice->left.SetInterpolationTime(ms);
        voice->right.SetInterpolationTime(ms);
    }
}

const HrtfHeaderInfos* BinauralPanningNearfield::GetHrtfHeaderInfos() const { return &set->GetHrtfHeaderInfos(); }

void BinauralPanningNearfield::PrintInfos(velomdsp::StringArray& lines)
{
    lines.Clear();
    const HrtfHeaderInfos* header = GetHrtfHeaderInfos();
    if (header != nullptr)
    {
        lines.PushBack("HRTF INFOS : ");
        velomdsp::StringArray headerLines;
        header->Print(headerLines);
        for (unsigned long i = 0; i < headerLines.Size(); ++i)
            lines.PushBack(headerLines[i]);
    }
    else
        lines.PushBack("no hrtf info available");
    // The compensation set is never filled, so its (empty) header is what there is to show.
    if (compensation != nullptr)
    {
        lines.PushBack("NEARFIELD INFOS : ");
        velomdsp::StringArray compensationLines;
        compensation->GetHrtfHeaderInfos().Print(compensationLines);
        for (unsigned long i = 0; i < compensationLines.Size(); ++i)
            lines.PushBack(compensationLines[i]);
    }
    else
        lines.PushBack("couldnt get nearfield hrtf info");
}

// Non-finite radii are ignored, and an unchanged radius returns early without re-projecting the
// sources. Example: 0.09 m puts the ears at centre − 0.09 and centre + 0.09 on x.
void BinauralPanningNearfield::SetListenerHeadRadius(float metres)
{
    if (!std::isfinite(metres))
        return;
    const float r = std::clamp(metres, 0.0f, sphereRadius);
    if (r == headRadius)
        return;
    headRadius = r;
    leftEar = velomdsp::CartesianVector(centre.x - r, centre.y, centre.z);
    rightEar = velomdsp::CartesianVector(centre.x + r, centre.y, centre.z);
    itd.SetListenerHeadRadius(r);
    repositionAll();
}

void BinauralPanningNearfield::SetFilterCrossFadeTime(float ms)
{
    // The same time also becomes the time constant of every voice's gain ramps.
    crossfadeTime = ms;
    for (auto& voice : voices)
    {
        voice->left.SetCrossFadeTime(ms);
        voice->right.SetCrossFadeTime(ms);
        voice->leftGain.SetTimeConstant(ms);
        voice->rightGain.SetTimeConstant(ms);
    }
}

void BinauralPanningNearfield::SetCrossFadeType(const velomdsp::String& name)
{
    // Stored so that voices built later by makeVoices get the same law.
    crossfadeLaw = velomdsp::Crossfade::GetType(name);
    for (auto& voice : voices)
    {
        voice->left.SetCrossFadeType(crossfadeLaw);
        voice->right.SetCrossFadeType(crossfadeLaw);
    }
}

void BinauralPanningNearfield::SetFIRFiltersImplementationMethod(const velomdsp::Filter::FIRImplementation& method)
{
    firMethod = method;
    for (auto& voice : voices)
    {
        voice->left.SetFIRImplementation(method);
        voice->right.SetFIRImplementation(method);
    }
}

} // namespace Aurn
