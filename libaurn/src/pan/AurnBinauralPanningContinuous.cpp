/*
 * Renders each source for headphones by panning it with 2-D VBAP over a ring of virtual speakers
 * taken from the set's near-horizontal points, then filtering it through the ear paths of the two
 * speakers that enclose it. Each source owns a Voice of four ear paths and two gain ramps.
 * setSourceRelativePosition updates the ramps, and updates the filters when the pair's nearest
 * points change. processSource runs the four paths into shared work buffers and mixes them into
 * the two outputs with the ramped gains. A new set goes through PrepareHrtf, CommitHrtf, then
 * RepositionSources, which rebuilds voices only when the filter kind or length changes.
 */
#include "pan/AurnBinauralPanningContinuous.h"

#include <algorithm>
#include <cmath>

#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnSOFAReadingProcess.h"
#include "math/VelomDspConstants.h"
#include "pan/AurnPanFactory.h"
#include "pan/AurnVbap2DPanning.h"

namespace Aurn
{

namespace
{
/// Ear path indices within a voice.
enum : unsigned
{
    // These indices address both Voice::paths and the work buffers, so the two must keep the same
    // order.
    ALeft = 0,
    BLeft = 1,
    ARight = 2,
    BRight = 3
};

/// out[k] (+)= source[k] x the gain going linearly from g0 towards g1 over the n samples.
void MixWithRamp(float* out, const float* source, unsigned long n, float g0, float g1, bool adding) noexcept
{
    // The gain rises by step each sample and stops one step short of g1: g0 0, g1 1 and n 4 give
    // 0, 0.25, 0.5, 0.75. With n of 0 no sample is written.
    const float step = (g1 - g0) / static_cast<float>(n);
    for (unsigned long k = 0; k < n; ++k)
    {
        const float g = g0 + step * static_cast<float>(k);
        out[k] = adding ? out[k] + g * source[k] : g * source[k];
    }
}
} // namespace

// Before the commit it holds the incoming set and voices. CommitHrtf swaps them, so afterwards it
// holds the replaced ones and frees them when destroyed.
struct BinauralPanningContinuous::Prepared : BinauralPanning::PreparedHrtf
{
    std::shared_ptr<const HrtfData> set;
    HRTFFilterType type = BiquadFilter;
    unsigned numCoefficients = 0;
    /// New storage when the kind or length changes (empty otherwise); after the commit, the old.
    VoiceList voices;
};

BinauralPanningContinuous::Voice::Voice(const HRTFFilterType& type)
    : paths{HrtfFiltering(type, true), HrtfFiltering(type, true), HrtfFiltering(type, true),
            HrtfFiltering(type, true)}
{
}

// Any output count other than two gets a NullPanning instead.
Pan* BinauralPanningContinuous::Create(unsigned numSources, unsigned numSpeakers)
{
    if (numSpeakers != 2)
        return new NullPanning(numSources, numSpeakers);
    return new BinauralPanningContinuous(numSources, 2);
}

Pan* PanClasses::CreateBinauralPanningContinuous(unsigned numInputs, unsigned numOutputs)
{
    return BinauralPanningContinuous::Create(numInputs, numOutputs);
}

// numCoefficients reads set in the initialiser list, which works because set is declared before
// it.
BinauralPanningContinuous::BinauralPanningContinuous(unsigned numSources, unsigned numOutputs)
    : BinauralPanning(numSources, numOutputs), set(GetBuiltInHrtf()),
      numCoefficients(set->GetHrtfHeaderInfos().numCoefficients), filterType(BiquadFilter), interpolationTime(30.0f),
      crossfadeTime(5.0f), crossfadeLaw(velomdsp::Crossfade::Linear),
      firMethod(velomdsp::Filter::DefaultFIRImplementation)
{
    // This configuration loads sets: a SOFA load will find its reading process ready.
    SOFAReadingProcess::Prestart();
    voices = makeVoices(filterType, numCoefficients);
    // One buffer per ear path, each at least one sample long: processSource takes its chunk from
    // work[0].size(), and a chunk of zero would never advance.
    work.resize(4);
    for (auto& w : work)
        velomdsp::ResizeVector(w, std::max(1u, maxBlockSize));
    configureVirtualSpeakers();
}

BinauralPanningContinuous::~BinauralPanningContinuous() = default;

void BinauralPanningContinuous::configureVirtualSpeakers()
{
    // Two passes over the points: the first counts those within 0.1 of the horizontal plane and
    // the second copies them, so ring is sized exactly.
    const std::vector<HrtfPoint>& points = set->GetPoints();
    unsigned count = 0;
    for (const HrtfPoint& p : points)
        if (std::fabs(p.position.z) <= 0.1f)
            ++count;
    velomdsp::CartesianArray ring(count);
    unsigned k = 0;
    for (const HrtfPoint& p : points)
        if (std::fabs(p.position.z) <= 0.1f)
            ring[k++] = p.position;
    virtualSpeakers = ring;
    // If the created panner is not a Vbap2DPanning, vbap stays null and setSourceRelativePosition
    // then ignores every source.
    panner2D.reset(Pan::Create(numInputs, count, "vbap2d", "direct"));
    vbap = dynamic_cast<Vbap2DPanning*>(panner2D.get());
    if (vbap != nullptr)
    {
        vbap->SetSamplerate(samplerate);
        vbap->SetMaxBlockSize(maxBlockSize);
        vbap->SetLoudspeakerPositions(virtualSpeakers);
    }
    // One gain per virtual speaker, with at least one entry even for an empty ring.
    velomdsp::ResizeVector(gains, std::max(1u, count));
}

BinauralPanningContinuous::VoiceList BinauralPanningContinuous::makeVoices(const HRTFFilterType& type,
                                                                         unsigned c) const
{
    VoiceList made;
    made.reserve(numInputs);
    for (unsigned i = 0; i < numInputs; ++i)
    {
        // Each path takes the panner's current settings, so voices built for a new set match the
        // ones they replace.
        auto voice = std::make_unique<Voice>(type);
        for (HrtfFiltering& path : voice->paths)
        {
            path.SetNumCoefficients(c);
            path.SetCrossFadeTime(crossfadeTime);
            path.SetCrossFadeType(crossfadeLaw);
            path.SetFIRImplementation(firMethod);
            path.SetInterpolationTime(interpolationTime);
            path.SetSamplerate(samplerate);
            path.SetMaxBlockSize(maxBlockSize);
        }
        for (velomdsp::Ramp* ramp : {&voice->rampA, &voice->rampB})
        {
            ramp->SetSamplerate(samplerate);
            ramp->SetTimeConstant(RampTime);
        }
        made.push_back(std::move(voice));
    }
    return made;
}

void BinauralPanningContinuous::applySpeaker(HrtfFiltering& left, HrtfFiltering& right, std::int64_t& lastIndex,
                                             unsigned speaker, const velomdsp::CartesianVector& relative,
                                             bool immediate, bool force) const
{
    // The point is looked up for the virtual speaker's direction, not the source's, so the filters
    // change only when the enclosing pair changes.
    const HrtfPoint& p = set->GetNearestHrtfPoint(virtualSpeakers[speaker]);
    // A point without both filters is skipped, leaving the previous filters in place.
    if (p.coefficients.size() < 2ul * numCoefficients)
        return;
    // The same point as last time needs nothing unless forced.
    if (static_cast<std::int64_t>(p.index) == lastIndex && !force)
        return;
    lastIndex = static_cast<std::int64_t>(p.index);
    // Only biquad paths get ITD delays from the model; FIR paths take just the coefficients.
    if (left.GetFilterType() == BiquadFilter)
    {
        float l = 0.0f;
        float r = 0.0f;
        itd.GetMonauralDelays(relative, p, l, r);
        left.SetDelay(l, immediate);
        right.SetDelay(r, immediate);
    }
    // The left path takes the first numCoefficients values and the right path the next
    // numCoefficients.
    left.SetCoefficients(p.coefficients.data(), immediate);
    right.SetCoefficients(p.coefficients.data() + numCoefficients, immediate);
}

void BinauralPanningContinuous::setSourceRelativePosition(unsigned index, const velomdsp::CartesianVector& relative,
                                                          bool immediate, bool force)
{
    if (vbap == nullptr || index >= voices.size())
        return;
    Voice& voice = *voices[index];
    vbap->SetSourcePosition(index, relative, true, false);
    unsigned pair[2] = {0, 0};
    vbap->GetActiveSpeakers(relative, pair);
    vbap->convert(relative, gains.data(), index);
    // The weight is the squared pair gain floored at WeightFloor: a gain of 0.9 gives 0.81, while
    // a gain of 0.2 gives 0.04, raised to 0.1.
    voice.rampA.SetValue(std::max(gains[pair[0]] * gains[pair[0]], WeightFloor), false);
    voice.rampB.SetValue(std::max(gains[pair[1]] * gains[pair[1]], WeightFloor), false);
    // pair[0] drives speaker A's paths and pair[1] speaker B's, each remembering its own last
    // point.
    applySpeaker(voice.paths[ALeft], voice.paths[ARight], voice.lastIndexA, pair[0], relative, immediate, force);
    applySpeaker(voice.paths[BLeft], voice.paths[BRight], voice.lastIndexB, pair[1], relative, immediate, force);
}

std::unique_ptr<BinauralPanning::PreparedHrtf> BinauralPanningContinuous::PrepareHrtf(
    const std::shared_ptr<const HrtfData>& newSet)
{
    if (newSet == nullptr || !IsAcceptedHrtfSet(*newSet))
        return nullptr;
    auto prepared = std::make_unique<Prepared>();
    const HrtfHeaderInfos& header = newSet->GetHrtfHeaderInfos();
    prepared->set = newSet;
    prepared->type = header.filterType == Hrtfs::FIR ? FIRFilter : BiquadFilter;
    prepared->numCoefficients = header.numCoefficients;
    // The same kind and length reuse the present voices, which keep playing. FIR 256 to FIR 512,
    // for example, builds new ones here, before the commit.
    if (prepared->type != filterType || prepared->numCoefficients != numCoefficients)
        prepared->voices = makeVoices(prepared->type, prepared->numCoefficients);
    return prepared;
}

void BinauralPanningContinuous::CommitHrtf(PreparedHrtf& preparedBase)
{
    // Only a Prepared made by this class's PrepareHrtf may be passed.
    auto& prepared = static_cast<Prepared&>(preparedBase);
    std::swap(set, prepared.set);
    filterType = prepared.type;
    numCoefficients = prepared.numCoefficients;
    if (!prepared.voices.empty())
    {
        // The new paths keep the sources' present mix; their filters come with the re-positioning.
        for (unsigned i = 0; i < voices.size(); ++i)
        {
            // The new ramps jump to the old targets so each source's level carries over; their
            // filters come with RepositionSources, flagged by freshVoices.
            prepared.voices[i]->rampA.SetValue(voices[i]->rampA.GetTarget(), true);
            prepared.voices[i]->rampB.SetValue(voices[i]->rampB.GetTarget(), true);
        }
        std::swap(voices, prepared.voices);
        freshVoices = true;
    }
    for (auto& voice : voices)
    {
        // Resetting to -1 makes the next applySpeaker load the new set's point even if its index
        // matches the old one.
        voice->lastIndexA = -1;
        voice->lastIndexB = -1;
    }
}

void BinauralPanningContinuous::RepositionSources()
{
    // New storage starts silent: its filters are set at once; otherwise they crossfade.
    if (!freshVoices)
    {
        repositionAll();
        return;
    }
    // Cleared first, so a later call takes the crossfading path.
    freshVoices = false;
    for (unsigned i = 0; i < numInputs; ++i)
        SetSourcePosition(i, sourcePositions[i], true, true);
}

void BinauralPanningContinuous::processSource(unsigned i, float** out, const float* in, unsigned long n,
                                              bool adding) noexcept
{
    Voice& voice = *voices[i];
    // Blocks longer than the work buffers are processed in chunks of the buffer size: n of 300
    // with 256-sample buffers runs 256, then 44.
    const unsigned long chunk = work[0].size();
    const float scale = velomdsp::Constants::sqrt2_over_two;
    for (unsigned long done = 0; done < n;)
    {
        const unsigned long m = std::min(chunk, n - done);
        for (unsigned p = 0; p < 4; ++p)
            voice.paths[p].Process(work[p].data(), in + done, m);
        float a0 = 0.0f;
        float a1 = 0.0f;
        float b0 = 0.0f;
        float b1 = 0.0f;
        // Each ramp reports its gain at the chunk's start and end, then advances m samples.
        voice.rampA.AdvanceBlock(m, a0, a1);
        voice.rampB.AdvanceBlock(m, b0, b1);
        a0 *= scale;
        a1 *= scale;
        b0 *= scale;
        b1 *= scale;
        // The first mix for each ear honours adding; the second always adds, so speaker B sums
        // onto speaker A.
        MixWithRamp(out[0] + done, work[ALeft].data(), m, a0, a1, adding);
        MixWithRamp(out[0] + done, work[BLeft].data(), m, b0, b1, true);
        MixWithRamp(out[1] + done, work[ARight].data(), m, a0, a1, adding);
        MixWithRamp(out[1] + done, work[BRight].data(), m, b0, b1, true);
        done += m;
    }
}

void BinauralPanningContinuous::Process(float** out, const float** in, unsigned long n)
{
    if (numInputs == 1)
    {
        // With one source the output is written directly, so a muted or inactive source must zero
        // it here.
        if (!IsInletActive(0) || sourceMuteFlags[0])
        {
            std::fill(out[0], out[0] + n, 0.0f);
            std::fill(out[1], out[1] + n, 0.0f);
            return;
        }
        processSource(0, out, in[0], n, false);
        return;
    }
    // With several sources the outputs are cleared once, then each source adds its share.
    std::fill(out[0], out[0] + n, 0.0f);
    std::fill(out[1], out[1] + n, 0.0f);
    ProcessAdding(out, in, n);
}

void BinauralPanningContinuous::ProcessAdding(float** out, const float** in, unsigned long n)
{
    for (unsigned i = 0; i < numInputs; ++i)
        if (IsInletActive(i) && !sourceMuteFlags[i])
            processSource(i, out, in[i], n, true);
}

void BinauralPanningContinuous::SetSamplerate(float rate)
{
    BinauralPanning::SetSamplerate(rate);
    for (auto& voice : voices)
    {
        voice->rampA.SetSamplerate(rate);
        voice->rampB.SetSamplerate(rate);
        for (HrtfFiltering& path : voice->paths)
            path.SetSamplerate(rate);
    }
    if (panner2D != nullptr)
        panner2D->SetSamplerate(rate);
}

void BinauralPanningContinuous::SetMaxBlockSize(unsigned int blockSize)
{
    BinauralPanning::SetMaxBlockSize(blockSize);
    // Kept at least one sample, as in the constructor, so processSource's chunk stays positive.
    for (auto& w : work)
        velomdsp::ResizeVector(w, std::max(1u, blockSize));
    for (auto& voice : voices)
        for (HrtfFiltering& path : voice->paths)
            path.SetMaxBlockSize(blockSize);
    if (panner2D != nullptr)
        panner2D->SetMaxBlockSize(blockSize);
}

void BinauralPanningContinuous::Clear()
{
    BinauralPanning::Clear();
    for (auto& voice : voices)
        for (HrtfFiltering& path : voice->paths)
            path.Clear();
    if (panner2D != nullptr)
        panner2D->Clear();
}

void BinauralPanningContinuous::SetInterpolationTime(float ms)
{
    // Stored so that voices made later by makeVoices take it too.
    interpolationTime = ms;
    for (auto& voice : voices)
        for (HrtfFiltering& path : voice->paths)
            path.SetInterpolationTime(ms);
}

const HrtfHeaderInfos* BinauralPanningContinuous::GetHrtfHeaderInfos() const { return &set->GetHrtfHeaderInfos(); }

void BinauralPanningContinuous::SetFilterCrossFadeTime(float ms)
{
    crossfadeTime = ms;
    for (auto& voice : voices)
        for (HrtfFiltering& path : voice->paths)
            path.SetCrossFadeTime(ms);
}

void BinauralPanningContinuous::SetCrossFadeType(const velomdsp::String& name)
{
    // The law is stored for makeVoices as well as sent to the existing paths.
    crossfadeLaw = velomdsp::Crossfade::GetType(name);
    for (auto& voice : voices)
        for (HrtfFiltering& path : voice->paths)
            path.SetCrossFadeType(crossfadeLaw);
}

void BinauralPanningContinuous::SetFIRFiltersImplementationMethod(
    const velomdsp::Filter::FIRImplementation& method)
{
    firMethod = method;
    for (auto& voice : voices)
        for (HrtfFiltering& path : voice->paths)
            path.SetFIRImplementation(method);
    // Every source is re-applied with force so the paths load their coefficients under the new
    // method.
    repositionAll();
}

} // namespace Aurn
