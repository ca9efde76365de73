/*
 * Builds a binaural panner that runs each mono source through a left and a right HRTF path, taken
 * from the nearest measured point of the current set. Positions go through
 * setSourceRelativePosition into applyPosition, which sets a voice's delays and coefficients.
 * Process and ProcessAdding then run those paths in groups of up to eight sources over a shared
 * scratch. A set change comes in two steps: PrepareHrtf builds and positions new voices when the
 * filter kind or length differs, CommitHrtf swaps them in, and RepositionSources then either skips
 * or recomputes every source. Setters store their value, so voices made later inherit it, and also
 * push it to the live paths.
 */
#include "pan/AurnBinauralPanningDirect.h"

#include <algorithm>

#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnSOFAReadingProcess.h"
#include "math/VelomDspConstants.h"
#include "pan/AurnPanFactory.h"
#include "simd/VelomDspSimdArray.h"

namespace Aurn
{

// Carries a set from PrepareHrtf to CommitHrtf; the commit swaps its set and voices with the
// panner's own.
struct BinauralPanningDirect::Prepared : BinauralPanning::PreparedHrtf
{
    std::shared_ptr<const HrtfData> set;
    HRTFFilterType type = BiquadFilter;
    unsigned numCoefficients = 0;
    /// New storage when the kind or length changes (empty otherwise); after the commit, the old.
    VoiceList voices;
};

// Any layout other than two outputs gets a NullPanning, with the source count passed on unchanged.
Pan* BinauralPanningDirect::Create(unsigned numSources, unsigned numSpeakers)
{
    if (numSpeakers != 2)
        return new NullPanning(numSources, numSpeakers);
    return new BinauralPanningDirect(numSources, 2);
}

Pan* PanClasses::CreateBinauralPanningDirect(unsigned numInputs, unsigned numOutputs)
{
    return BinauralPanningDirect::Create(numInputs, numOutputs);
}

// numCoefficients reads the header of set, which works because set is declared before
// numCoefficients in the class and is therefore initialised first. The scratch holds both ears of
// a full group for one block, at least one sample each.
BinauralPanningDirect::BinauralPanningDirect(unsigned numSources, unsigned numOutputs)
    : BinauralPanning(numSources, numOutputs), set(GetBuiltInHrtf()),
      numCoefficients(set->GetHrtfHeaderInfos().numCoefficients), filterType(BiquadFilter), interpolationTime(30.0f),
      crossfadeTime(5.0f), crossfadeLaw(velomdsp::Crossfade::Linear),
      firMethod(velomdsp::Filter::DefaultFIRImplementation)
{
    // This configuration loads sets: a SOFA load will find its reading process ready.
    SOFAReadingProcess::Prestart();
    voices = makeVoices(filterType, numCoefficients);
    velomdsp::ResizeVector(scratch, 2ul * groupSize() * std::max(1u, maxBlockSize));
}

BinauralPanningDirect::~BinauralPanningDirect() = default;

// Each voice gets two paths of the given kind and length, carrying the stored crossfade, FIR,
// interpolation, rate and block settings. A replacement list therefore matches the live one in
// everything but filter kind and length.
BinauralPanningDirect::VoiceList BinauralPanningDirect::makeVoices(const HRTFFilterType& type, unsigned c) const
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
        made.push_back(std::move(voice));
    }
    return made;
}

void BinauralPanningDirect::applyPosition(Voice& voice, const HrtfData& hrtf, unsigned c,
                                          const velomdsp::CartesianVector& relative, bool immediate, bool force) const
{
    // The point's coefficient list holds the left ear's c values followed by the right ear's, and
    // a point with fewer than 2c values leaves the voice untouched. For c = 32, left reads values
    // 0 to 31 and right reads 32 to 63.
    const HrtfPoint& p = hrtf.GetNearestHrtfPoint(relative);
    if (p.coefficients.size() < 2ul * c)
        return;
    // A stored -1 differs from any non-negative point index, so a voice's first position always
    // loads filters; force has the same effect for an unchanged point.
    const bool changed = static_cast<std::int64_t>(p.index) != voice.lastIndex || force;
    // Only biquad paths get a separate delay here; FIR paths rely on their coefficients alone.
    const bool biquads = voice.left.GetFilterType() == BiquadFilter;
    // Analytic models follow every move; the measured model and "none" change with the point.
    if (biquads && (changed || InterauralTimeDifference::IsAnalytic(itd.GetCurrentType())))
    {
        float left = 0.0f;
        float right = 0.0f;
        itd.GetMonauralDelays(relative, p, left, right);
        voice.left.SetDelay(left, immediate);
        voice.right.SetDelay(right, immediate);
    }
    // The delays are set before this return, so an analytic model still moves them while the
    // nearest point stays the same.
    if (!changed)
        return;
    voice.lastIndex = static_cast<std::int64_t>(p.index);
    // immediate decides whether the new filters replace the old at once or crossfade into them.
    voice.left.SetCoefficients(p.coefficients.data(), immediate);
    voice.right.SetCoefficients(p.coefficients.data() + c, immediate);
}

void BinauralPanningDirect::setSourceRelativePosition(unsigned index, const velomdsp::CartesianVector& relative,
                                                      bool immediate, bool force)
{
    applyPosition(*voices[index], *set, numCoefficients, relative, immediate, force);
}

std::unique_ptr<BinauralPanning::PreparedHrtf> BinauralPanningDirect::PrepareHrtf(
    const std::shared_ptr<const HrtfData>& newSet)
{
    // Returns null for a missing or refused set, leaving the panner unchanged.
    if (newSet == nullptr || !IsAcceptedHrtfSet(*newSet))
        return nullptr;
    auto prepared = std::make_unique<Prepared>();
    const HrtfHeaderInfos& header = newSet->GetHrtfHeaderInfos();
    prepared->set = newSet;
    // Any header filter type other than FIR is treated as biquad.
    prepared->type = header.filterType == Hrtfs::FIR ? FIRFilter : BiquadFilter;
    prepared->numCoefficients = header.numCoefficients;
    // When kind and length match, the live voices are kept and prepared->voices stays empty, which
    // CommitHrtf reads as reuse.
    if (prepared->type != filterType || prepared->numCoefficients != numCoefficients)
    {
        prepared->voices = makeVoices(prepared->type, prepared->numCoefficients);
        // The new paths start on the filters of the sources' present positions.
        for (unsigned i = 0; i < numInputs; ++i)
            applyPosition(*prepared->voices[i], *newSet, prepared->numCoefficients, relativePositions[i], true, true);
    }
    return prepared;
}

void BinauralPanningDirect::CommitHrtf(PreparedHrtf& preparedBase)
{
    // The cast relies on the object having come from this class's PrepareHrtf.
    auto& prepared = static_cast<Prepared&>(preparedBase);
    // Swapping rather than assigning leaves the old set in prepared, so it lives on there until
    // prepared is destroyed.
    std::swap(set, prepared.set);
    filterType = prepared.type;
    numCoefficients = prepared.numCoefficients;
    // Records whether the voices swapped in were already positioned by PrepareHrtf;
    // RepositionSources reads and clears this flag.
    freshVoices = !prepared.voices.empty();
    if (freshVoices)
        std::swap(voices, prepared.voices);
    else
        for (auto& voice : voices)
            voice->lastIndex = -1;
}

void BinauralPanningDirect::RepositionSources()
{
    // Cleared here so that a later commit without new storage recomputes positions again.
    if (freshVoices)
        freshVoices = false;
    else
        repositionAll();
}

unsigned int BinauralPanningDirect::groupSize() const
{
    // At most SourcesPerGroup and at least 1, so zero inputs still give a nonzero scratch and
    // divisor. For 3 inputs it is 3; for 20 inputs it is 8.
    return std::max(1u, std::min(numInputs, SourcesPerGroup));
}

unsigned long BinauralPanningDirect::chunkLength() const
{
    // The scratch is 2 * groupSize * blockSize long, so this yields the block size: with 20 inputs
    // and 512-sample blocks, 8192 / 16 = 512.
    return std::max(1ul, static_cast<unsigned long>(scratch.size()) / (2ul * groupSize()));
}

void BinauralPanningDirect::Process(float** out, const float** in, unsigned long n)
{
    // A single source needs no summing, so its ear paths write the outputs directly and skip the
    // scratch.
    if (numInputs == 1)
    {
        if (!IsInletActive(0) || sourceMuteFlags[0])
        {
            std::fill(out[0], out[0] + n, 0.0f);
            std::fill(out[1], out[1] + n, 0.0f);
            return;
        }
        // The ears straight into the outputs, then scaled.
        Voice& voice = *voices[0];
        HrtfFiltering* paths[2] = {&voice.left, &voice.right};
        const unsigned long chunk = chunkLength();
        unsigned long done = 0;
        do
        {
            const unsigned long m = std::min(chunk, n - done);
            float* outs[2] = {out[0] + done, out[1] + done};
            // Both ear paths read the same mono input.
            const float* ins[2] = {in[0] + done, in[0] + done};
            HrtfFiltering::ProcessBank(paths, outs, ins, 2, m);
            done += m;
        } while (done < n);
        // The scale is applied once over all n samples, the same g that ProcessAdding uses per
        // group.
        velomdsp::SimdArray::Mul(out[0], velomdsp::Constants::sqrt2_over_two, n);
        velomdsp::SimdArray::Mul(out[1], velomdsp::Constants::sqrt2_over_two, n);
        return;
    }
    // Several sources: the outputs are cleared so the adding pass builds them from zero.
    std::fill(out[0], out[0] + n, 0.0f);
    std::fill(out[1], out[1] + n, 0.0f);
    ProcessAdding(out, in, n);
}

void BinauralPanningDirect::ProcessAdding(float** out, const float** in, unsigned long n)
{
    // Groups of sources side by side: their ears into the scratch, then scaled onto the outputs
    // in source order.
    const float g = velomdsp::Constants::sqrt2_over_two;
    const unsigned int perGroup = groupSize();
    const unsigned long chunk = chunkLength();
    // Sized for SourcesPerGroup sources; groupSize never exceeds that, so k stays inside.
    HrtfFiltering* paths[2 * SourcesPerGroup];
    float* outs[2 * SourcesPerGroup];
    const float* ins[2 * SourcesPerGroup];
    for (unsigned long done = 0; done < n;)
    {
        const unsigned long m = std::min(chunk, n - done);
        // i advances inside the gathering loop, so each pass takes the next perGroup active
        // sources, and inactive or muted ones use no slot. With 20 active inputs the passes hold
        // 8, 8 and 4 sources.
        for (unsigned int i = 0; i < numInputs;)
        {
            unsigned int gathered = 0;
            for (; i < numInputs && gathered < perGroup; ++i)
            {
                if (!IsInletActive(i) || sourceMuteFlags[i])
                    continue;
                Voice& voice = *voices[i];
                for (unsigned int ear = 0; ear < 2; ++ear)
                {
                    const unsigned int k = 2 * gathered + ear;
                    paths[k] = ear == 0 ? &voice.left : &voice.right;
                    // Path k writes its own chunk-long slice of the scratch, so a group of 8 uses
                    // 16 slices.
                    outs[k] = scratch.data() + k * chunk;
                    ins[k] = in[i] + done;
                }
                ++gathered;
            }
            // All gathered ears run in one call, and their results are then added to the outputs
            // in source order.
            HrtfFiltering::ProcessBank(paths, outs, ins, 2 * gathered, m);
            for (unsigned int j = 0; j < gathered; ++j)
            {
                velomdsp::SimdArray::MulAdd(out[0] + done, outs[2 * j], g, m);
                velomdsp::SimdArray::MulAdd(out[1] + done, outs[2 * j + 1], g, m);
            }
        }
        // All sources advance together chunk by chunk, so every path sees its samples in order.
        done += m;
    }
}

void BinauralPanningDirect::SetSamplerate(float rate)
{
    // The base records the rate, and makeVoices reads it for voices built later.
    BinauralPanning::SetSamplerate(rate);
    for (auto& voice : voices)
    {
        voice->left.SetSamplerate(rate);
        voice->right.SetSamplerate(rate);
    }
}

void BinauralPanningDirect::SetMaxBlockSize(unsigned int blockSize)
{
    BinauralPanning::SetMaxBlockSize(blockSize);
    // The scratch follows the new block size, which changes chunkLength for the next pass.
    velomdsp::ResizeVector(scratch, 2ul * groupSize() * std::max(1u, blockSize));
    for (auto& voice : voices)
    {
        voice->left.SetMaxBlockSize(blockSize);
        voice->right.SetMaxBlockSize(blockSize);
    }
}

void BinauralPanningDirect::Clear()
{
    // lastIndex is kept, so repeating the same position after Clear loads no new filters.
    BinauralPanning::Clear();
    for (auto& voice : voices)
    {
        voice->left.Clear();
        voice->right.Clear();
    }
}

void BinauralPanningDirect::SetInterpolationTime(float ms)
{
    // Stored so that voices made by a later PrepareHrtf start with it.
    interpolationTime = ms;
    for (auto& voice : voices)
    {
        voice->left.SetInterpolationTime(ms);
        voice->right.SetInterpolationTime(ms);
    }
}

const HrtfHeaderInfos* BinauralPanningDirect::GetHrtfHeaderInfos() const { return &set->GetHrtfHeaderInfos(); }

void BinauralPanningDirect::PrintInfos(velomdsp::StringArray& lines)
{
    lines.Clear();
    const HrtfHeaderInfos* header = GetHrtfHeaderInfos();
    if (header == nullptr)
    {
        lines.PushBack("no hrtf info available");
        return;
    }
    header->Print(lines);
}

void BinauralPanningDirect::SetFilterCrossFadeTime(float ms)
{
    crossfadeTime = ms;
    for (auto& voice : voices)
    {
        voice->left.SetCrossFadeTime(ms);
        voice->right.SetCrossFadeTime(ms);
    }
}

void BinauralPanningDirect::SetCrossFadeType(const velomdsp::String& name)
{
    // The law is resolved from its name once and is shared by every path and by later voices.
    crossfadeLaw = velomdsp::Crossfade::GetType(name);
    for (auto& voice : voices)
    {
        voice->left.SetCrossFadeType(crossfadeLaw);
        voice->right.SetCrossFadeType(crossfadeLaw);
    }
}

void BinauralPanningDirect::SetFIRFiltersImplementationMethod(const velomdsp::Filter::FIRImplementation& method)
{
    firMethod = method;
    for (auto& voice : voices)
    {
        voice->left.SetFIRImplementation(method);
        voice->right.SetFIRImplementation(method);
        // Reset so that repositionAll reloads every voice's coefficients through the new method.
        voice->lastIndex = -1;
    }
    repositionAll();
}

} // namespace Aurn
