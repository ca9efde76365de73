// The engine's parameter operations, its information texts and its queries.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <exception>
#include <memory>

#include "decoder/AurnTransauralDecoder.h"
#include "engine/AurnLowLevelAurnomator.h"
#include "engine/AurnSpeakersAlignment.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnHrtfHeaderInfos.h"
#include "pan/AurnBinauralPanning.h"
#include "pan/AurnHOAPanning.h"
#include "pan/AurnNFCHOAPanning.h"
#include "room/AurnCluster.h"
#include "room/AurnEarly.h"
#include "room/AurnReverb.h"
#include "room/AurnSource.h"

namespace Aurn
{

// Per source -------------------------------------------------------------------------------------

void LowLevelAurnomator::SetSourcePosition(unsigned int i, const velomdsp::CartesianVector& p)
{
    // Sets the voice position, then gives each input channel's air absorption the Euclidean length
    // of p as its distance; for example, p = (3, 4, 0) gives a distance of 5.
    ControlLock lock(controlMutex);
    assert(i < numSources);
    SourceVoice& voice = *sourceVoices[i];
    voice.SetPosition(p);
    const float distance = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    for (unsigned int c = 0; c < voice.GetNumInputs(); ++c)
        voice.GetSource().GetAirAbsorption(c).SetDistance(distance);
}

void LowLevelAurnomator::SetDelay(unsigned int i, float ms)
{
    ControlLock lock(controlMutex);
    assert(i < numSources);
    SourceVoice& voice = *sourceVoices[i];
    // Every input channel of the source gets the same delay in its own Doppler effect.
    for (unsigned int c = 0; c < voice.GetNumInputs(); ++c)
        voice.GetSource().GetDopplerEffect(c).SetDelay(ms);
}

void LowLevelAurnomator::SourceEnableDoppler(unsigned int i, bool on)
{
    ControlLock lock(controlMutex);
    // The index is used directly, so i must be below numSources.
    sourceVoices[i]->GetSource().UseDoppler(on);
}

void LowLevelAurnomator::SourceEnableAirAbsorption(unsigned int i, bool on)
{
    ControlLock lock(controlMutex);
    sourceVoices[i]->GetSource().UseAirAbsorption(on);
}

void LowLevelAurnomator::SetSourcePanRev(unsigned int i, float proportion)
{
    ControlLock lock(controlMutex);
    sourceVoices[i]->SetPanRev(proportion);
}

float LowLevelAurnomator::GetSourcePanRev(unsigned int i) const
{
    ControlLock lock(controlMutex);
    return sourceVoices[i]->GetPanRev();
}

void LowLevelAurnomator::SetEarlyWidth(unsigned int i, float degrees)
{
    ControlLock lock(controlMutex);
    sourceVoices[i]->SetEarlyWidth(degrees);
}

void LowLevelAurnomator::SetSourceRoomId(unsigned int i, unsigned int room)
{
    ControlLock lock(controlMutex);
    assert(i < numSources && room < numReverbs);
    // The assignment is kept by the engine rather than by the voice. SetEarlyGains,
    // SetEarlyDelays, SetClusterDelays and the delay queries pick sources by it, so a change here
    // moves the source into that room's group for later room calls.
    roomAssignment[i].store(room, std::memory_order_relaxed);
}

unsigned int LowLevelAurnomator::GetSourceRoomId(unsigned int i) const
{
    ControlLock lock(controlMutex);
    return roomAssignment[i].load(std::memory_order_relaxed);
}

void LowLevelAurnomator::SetReverbSendGain(unsigned int i, float dB)
{
    ControlLock lock(controlMutex);
    sourceVoices[i]->SetReverbSendGain(dB);
}

// Each of the four paths (direct, room, early and cluster) has its own shelf parameters in the
// voice; the setters and getters below differ only in the path they name.
void LowLevelAurnomator::SetDirectParameter(unsigned int i, const velomdsp::HLShelf::Parameters& p)
{
    ControlLock lock(controlMutex);
    sourceVoices[i]->SetFilterParameters(SourceVoice::DirectPath, p);
}

void LowLevelAurnomator::SetRoomParameter(unsigned int i, const velomdsp::HLShelf::Parameters& p)
{
    ControlLock lock(controlMutex);
    sourceVoices[i]->SetFilterParameters(SourceVoice::RoomPath, p);
}

void LowLevelAurnomator::SetEarlyParameter(unsigned int i, const velomdsp::HLShelf::Parameters& p)
{
    ControlLock lock(controlMutex);
    sourceVoices[i]->SetFilterParameters(SourceVoice::EarlyPath, p);
}

void LowLevelAurnomator::SetClusterParameter(unsigned int i, const velomdsp::HLShelf::Parameters& p)
{
    ControlLock lock(controlMutex);
    sourceVoices[i]->SetFilterParameters(SourceVoice::ClusterPath, p);
}

void LowLevelAurnomator::GetDirectParameter(unsigned int i, velomdsp::HLShelf::Parameters& p) const
{
    ControlLock lock(controlMutex);
    p = sourceVoices[i]->GetFilterParameters(SourceVoice::DirectPath);
}

void LowLevelAurnomator::GetRoomParameter(unsigned int i, velomdsp::HLShelf::Parameters& p) const
{
    ControlLock lock(controlMutex);
    p = sourceVoices[i]->GetFilterParameters(SourceVoice::RoomPath);
}

void LowLevelAurnomator::GetEarlyParameter(unsigned int i, velomdsp::HLShelf::Parameters& p) const
{
    ControlLock lock(controlMutex);
    p = sourceVoices[i]->GetFilterParameters(SourceVoice::EarlyPath);
}

void LowLevelAurnomator::GetClusterParameter(unsigned int i, velomdsp::HLShelf::Parameters& p) const
{
    ControlLock lock(controlMutex);
    p = sourceVoices[i]->GetFilterParameters(SourceVoice::ClusterPath);
}

void LowLevelAurnomator::SetOmniSpreadFactor(unsigned int i, float factor)
{
    ControlLock lock(controlMutex);
    SourceVoice& voice = *sourceVoices[i];
    // A voice with a direct panner takes the factor on its channel 0. Otherwise the early panner
    // gets it on both channels 0 and 1.
    if (voice.GetDirectPanner() != nullptr)
        voice.GetDirectPanner()->SetOmniSpreadFactor(0u, factor);
    else
    {
        voice.GetEarlyPanner()->SetOmniSpreadFactor(0u, factor);
        voice.GetEarlyPanner()->SetOmniSpreadFactor(1u, factor);
    }
}

// xyz must point to at least three floats: x, y and z, in that order.
void LowLevelAurnomator::SetDirectionalSpreadFactor(unsigned int i, float* xyz)
{
    ControlLock lock(controlMutex);
    SourceVoice& voice = *sourceVoices[i];
    if (voice.GetDirectPanner() != nullptr)
        voice.GetDirectPanner()->SetDirectionalSpreadFactor(0u, xyz[0], xyz[1], xyz[2]);
    else
    {
        voice.GetEarlyPanner()->SetDirectionalSpreadFactor(0u, xyz[0], xyz[1], xyz[2]);
        voice.GetEarlyPanner()->SetDirectionalSpreadFactor(1u, xyz[0], xyz[1], xyz[2]);
    }
}

void LowLevelAurnomator::PrintSourceInfos(unsigned int i, velomdsp::StringArray& lines) const
{
    ControlLock lock(controlMutex);
    // The voice fills a full parameter set. Only the four path filters and the reverb gain are
    // copied into the info, which then appends its text to lines.
    SourceDspParameters parameters;
    sourceVoices[i]->GetParameters(parameters);
    AurnomatorInfos::SourceInfo info;
    info.directParameters = parameters.directParameters;
    info.roomParameters = parameters.roomParameters;
    info.earlyParameters = parameters.earlyParameters;
    info.clusterParameters = parameters.clusterParameters;
    info.reverbGain = parameters.reverbGain;
    info.Print(lines);
}

// Per room ---------------------------------------------------------------------------------------

template <typename F> void LowLevelAurnomator::withReverb(unsigned int r, F&& f)
{
    // Runs f on room r's reverberation while the control lock is held. Each per-room setter below
    // is a one-line lambda passed through here.
    ControlLock lock(controlMutex);
    assert(r < numReverbs);
    f(reverbVoices[r]->GetReverb());
}

void LowLevelAurnomator::SetDecayTime(unsigned int r, float seconds)
{
    withReverb(r, [&](Reverb& reverb) { reverb.SetDecayTime(seconds); });
}

void LowLevelAurnomator::SetRelativeDecayLow(unsigned int r, float factor)
{
    withReverb(r, [&](Reverb& reverb) { reverb.SetRelativeDecayLow(factor); });
}

void LowLevelAurnomator::SetRelativeDecayMedium(unsigned int r, float factor)
{
    withReverb(r, [&](Reverb& reverb) { reverb.SetRelativeDecayMedium(factor); });
}

void LowLevelAurnomator::SetRelativeDecayHigh(unsigned int r, float factor)
{
    withReverb(r, [&](Reverb& reverb) { reverb.SetRelativeDecayHigh(factor); });
}

void LowLevelAurnomator::SetReverbFreqLow(unsigned int r, float hz)
{
    withReverb(r, [&](Reverb& reverb) { reverb.SetCrossoverFrequencyLow(hz); });
}

void LowLevelAurnomator::SetReverbFreqHigh(unsigned int r, float hz)
{
    withReverb(r, [&](Reverb& reverb) { reverb.SetCrossoverFrequencyHigh(hz); });
}

void LowLevelAurnomator::SetReverbInfinite(unsigned int r, bool on)
{
    withReverb(r, [&](Reverb& reverb) { reverb.SetInfinite(on); });
}

void LowLevelAurnomator::SetReverbAirAbsorption(unsigned int r, bool on)
{
    withReverb(r, [&](Reverb& reverb) { reverb.UseAirAbsorption(on); });
}

void LowLevelAurnomator::SetReverbAirAbsorptionRollOff(unsigned int r, float hz)
{
    withReverb(r, [&](Reverb& reverb) { reverb.SetAirAbsorptionRolloffFrequency(hz); });
}

void LowLevelAurnomator::SetReverbDelays(unsigned int r, const velomdsp::Vector<float>& ms)
{
    withReverb(r, [&](Reverb& reverb) { reverb.SetDelays(ms); });
}

void LowLevelAurnomator::SetEarlyGains(unsigned int r, const velomdsp::Vector<float>& gains)
{
    ControlLock lock(controlMutex);
    // Early gains live in each source voice, not in the room. The setting reaches only the sources
    // assigned to r at the time of the call; a source assigned later keeps its previous gains. A
    // room with no sources makes this a no-op.
    for (unsigned int i = 0; i < numSources; ++i)
        if (roomAssignment[i].load(std::memory_order_relaxed) == r)
            sourceVoices[i]->SetEarlyGains(gains);
}

void LowLevelAurnomator::SetEarlyDelays(unsigned int r, const velomdsp::Vector<float>& ms)
{
    ControlLock lock(controlMutex);
    // As with the gains, the delays are written into the early block of each source currently in
    // room r.
    for (unsigned int i = 0; i < numSources; ++i)
        if (roomAssignment[i].load(std::memory_order_relaxed) == r)
            sourceVoices[i]->GetEarly().SetDelays(ms, false);
}

void LowLevelAurnomator::SetClusterDelays(unsigned int r, const velomdsp::Vector<float>& ms)
{
    ControlLock lock(controlMutex);
    // The cluster delays are likewise written per source, to every source now assigned to r.
    for (unsigned int i = 0; i < numSources; ++i)
        if (roomAssignment[i].load(std::memory_order_relaxed) == r)
            sourceVoices[i]->GetCluster().SetDelays(ms, false);
}

unsigned int LowLevelAurnomator::firstSourceOf(unsigned int r) const
{
    // Returns the lowest source index assigned to room r, or numSources when none is. For example,
    // with assignments {1, 0, 1}, r = 1 gives 0 and r = 2 gives 3. Callers hold the control lock.
    for (unsigned int i = 0; i < numSources; ++i)
        if (roomAssignment[i].load(std::memory_order_relaxed) == r)
            return i;
    return numSources;
}

void LowLevelAurnomator::getEarlyDelays(unsigned int r, velomdsp::Vector<float>& ms) const
{
    // A room keeps no delays of its own. The setters write the same vector to each of its sources,
    // so the first source assigned to the room is read on the room's behalf.
    const unsigned int first = firstSourceOf(r);
    if (first == numSources)
    {
        // A room with no source reports an empty vector instead of stale data.
        velomdsp::ResizeVector(ms, 0);
        return;
    }
    // Sized to numInternals before the voice fills it.
    velomdsp::ResizeVector(ms, numInternals);
    sourceVoices[first]->GetEarly().GetDelays(ms);
}

void LowLevelAurnomator::getClusterDelays(unsigned int r, velomdsp::Vector<float>& ms) const
{
    const unsigned int first = firstSourceOf(r);
    if (first == numSources)
    {
        velomdsp::ResizeVector(ms, 0);
        return;
    }
    velomdsp::ResizeVector(ms, numInternals);
    sourceVoices[first]->GetCluster().GetDelays(ms);
}

// The public forms take the lock. The unlocked forms let GetRoomInfo reuse them while it already
// holds the lock.
void LowLevelAurnomator::GetEarlyDelays(unsigned int r, velomdsp::Vector<float>& ms) const
{
    ControlLock lock(controlMutex);
    getEarlyDelays(r, ms);
}

void LowLevelAurnomator::GetClusterDelays(unsigned int r, velomdsp::Vector<float>& ms) const
{
    ControlLock lock(controlMutex);
    getClusterDelays(r, ms);
}

void LowLevelAurnomator::GetRoomInfo(unsigned int r, AurnomatorInfos::RoomInfo& info) const
{
    ControlLock lock(controlMutex);
    const Reverb& reverb = reverbVoices[r]->GetReverb();
    Reverb::Parameters parameters;
    reverb.GetParameters(parameters);
    // Resized first so the delay vectors have room for every internal channel. The early and
    // cluster delays come from the room's first source, the reverb delays from the reverberation.
    info.Resize(numInternals);
    info.decayTime = parameters.decayTime;
    info.relativeDecayLow = parameters.relativeDecayLow;
    info.relativeDecayHigh = parameters.relativeDecayHigh;
    info.infinite = reverb.IsInfinite();
    info.airAbsorption = reverb.IsAirAbsorptionEnable();
    info.enabled = reverbVoices[r]->IsEnabled();
    getEarlyDelays(r, info.earlyDelays);
    getClusterDelays(r, info.clusterDelays);
    reverb.GetDelays(info.reverbDelays);
}

void LowLevelAurnomator::PrintRoomInfos(unsigned int r, velomdsp::StringArray& lines) const
{
    // No lock here: GetRoomInfo takes it.
    AurnomatorInfos::RoomInfo info;
    GetRoomInfo(r, info);
    info.Print(lines);
}

// Per output -------------------------------------------------------------------------------------

void LowLevelAurnomator::SetOutputDelay(unsigned int k, float ms)
{
    ControlLock lock(controlMutex);
    // k selects the speaker output.
    alignment->SetDelay(k, ms);
}

void LowLevelAurnomator::SetOutputFilterType(unsigned int k, unsigned int c, const velomdsp::BiquadCookbook::Type& type)
{
    ControlLock lock(controlMutex);
    equalizer.SetFilterType(k, c, type, false);
}

void LowLevelAurnomator::SetOutputFilterFreq(unsigned int k, unsigned int c, float hz)
{
    ControlLock lock(controlMutex);
    equalizer.SetFreq(k, c, hz, false);
}

void LowLevelAurnomator::SetOutputFilterQ(unsigned int k, unsigned int c, float q)
{
    ControlLock lock(controlMutex);
    // Q is clamped to the range 1 to 25; for example, 0.5 is stored as 1 and 40 as 25.
    equalizer.SetQ(k, c, std::clamp(q, 1.0f, 25.0f), false);
}

void LowLevelAurnomator::SetOutputFilterdBGain(unsigned int k, unsigned int c, float dB)
{
    ControlLock lock(controlMutex);
    // Gain is clamped to plus or minus 30 dB; for example, -45 is stored as -30.
    equalizer.SetdBGain(k, c, std::clamp(dB, -30.0f, 30.0f), false);
}

void LowLevelAurnomator::EnableSpeakersEqualizer(bool on)
{
    ControlLock lock(controlMutex);
    // The flag is atomic and is read outside the lock. The lock only orders this call against
    // other control calls.
    equalizerEnabled.store(on);
}

void LowLevelAurnomator::EnableSpeakersTimeAlignment(bool on)
{
    ControlLock lock(controlMutex);
    timeAlignmentEnabled.store(on);
}

// Layout, panning and decoding -------------------------------------------------------------------

void LowLevelAurnomator::applyLayout(const velomdsp::CartesianArray& positions)
{
    // Every panner and the decoder are told, whatever one of them answers; the first refusal
    // leaves afterwards.
    std::exception_ptr first;
    // A generic lambda, so the same code serves every panner type and the decoder.
    auto tell = [&](auto& block) {
        try
        {
            block.SetLoudspeakerPositions(positions);
        }
        catch (...)
        {
            // Only the first exception is kept. Later ones are dropped, and their blocks still
            // receive the layout.
            if (!first)
                first = std::current_exception();
        }
    };
    // Order: each panner of each source voice, then each room's diffuse panner, then the decoder.
    for (SourceVoice* voice : sourceVoices)
        voice->ForEachPanner(tell);
    for (ReverbVoice* voice : reverbVoices)
        tell(voice->GetPanner());
    tell(*decoder);
    // Rethrown only after every block has been told.
    if (first)
        std::rethrow_exception(first);
}

void LowLevelAurnomator::SetLoudspeakerPositions(const velomdsp::CartesianArray& positions)
{
    ControlLock lock(controlMutex);
    // An engine with no speakers ignores the call.
    if (speakerPositions.size() == 0)
        return;
    // positions must have at least as many entries as the current layout.
    assert(positions.size() >= speakerPositions.size());
    // The stored layout keeps its current size and takes only the leading entries of positions.
    // For example, with 8 speakers and 10 positions given, entries 0 to 7 are stored and 8 and 9
    // are ignored.
    velomdsp::CartesianArray kept(speakerPositions);
    for (unsigned long k = 0; k < kept.size() && k < positions.size(); ++k)
        kept[k] = positions[k];
    std::exception_ptr refusal;
    {
        // The swap and the change to every block happen inside one guarded scope.
        velomdsp::ScopedRealtimeGuard guard(structureGuard);
        // After the swap, kept holds the old layout and frees it at the end of the scope. The
        // stored layout is updated even when a block refuses the new one.
        std::swap(speakerPositions, kept);
        try
        {
            applyLayout(positions);
        }
        catch (...)
        {
            // Captured so the guard is released before the exception leaves.
            refusal = std::current_exception();
        }
    }
    if (refusal)
        std::rethrow_exception(refusal);
}

void LowLevelAurnomator::GetLoudspeakersPositions(velomdsp::CartesianArray& positions) const
{
    ControlLock lock(controlMutex);
    positions = speakerPositions;
}

void LowLevelAurnomator::SetInterpolationTime(float ms)
{
    ControlLock lock(controlMutex);
    // Applies to every panner of every source voice and to each room's diffuse panner. This is
    // done under the control lock alone, without the structure guard.
    for (SourceVoice* voice : sourceVoices)
        voice->ForEachPanner([ms](Pan& pan) { pan.SetInterpolationTime(ms); });
    for (ReverbVoice* voice : reverbVoices)
        voice->GetPanner().SetInterpolationTime(ms);
}

template <typename F> void LowLevelAurnomator::replaceInSourcePanners(F&& f)
{
    ControlLock lock(controlMutex);
    velomdsp::ScopedRealtimeGuard guard(structureGuard);
    for (SourceVoice* voice : sourceVoices)
        voice->ForEachPanner(f);
}

template <typename F> void LowLevelAurnomator::replaceInDecoder(F&& f)
{
    ControlLock lock(controlMutex);
    velomdsp::ScopedRealtimeGuard guard(structureGuard);
    f(*decoder);
}

void LowLevelAurnomator::SetListenerHeadRadius(float metres)
{
    replaceInSourcePanners([metres](Pan& pan) { pan.SetListenerHeadRadius(metres); });
}

void LowLevelAurnomator::SetListenerTorsoRadius(float metres)
{
    replaceInSourcePanners([metres](Pan& pan) { pan.SetListenerTorsoRadius(metres); });
}

void LowLevelAurnomator::SetListenerNeckHeight(float metres)
{
    replaceInSourcePanners([metres](Pan& pan) { pan.SetListenerNeckHeight(metres); });
}

void LowLevelAurnomator::SetITDType(const velomdsp::String& name)
{
    replaceInSourcePanners([&name](Pan& pan) { pan.SetITDType(name); });
}

void LowLevelAurnomator::SetEncodingNormalization(const velomdsp::String& name)
{
    replaceInSourcePanners([&name](Pan& pan) { pan.SetEncodingNormalization(name); });
}

void LowLevelAurnomator::SetHoaComputationMode(const velomdsp::String& name)
{
    replaceInSourcePanners([&name](Pan& pan) { pan.SetHoaComputationMode(name); });
}

void LowLevelAurnomator::UseHighPassFiltersForNFC(bool on)
{
    replaceInSourcePanners([on](Pan& pan) { pan.UseHighPassFiltersForNFC(on); });
}

void LowLevelAurnomator::SetSpeakersRadiusForNFCFilters(float metres)
{
    replaceInSourcePanners([metres](Pan& pan) { pan.SetSpeakersRadiusForNFCFilters(metres); });
}

void LowLevelAurnomator::SetSpreadMode(const velomdsp::String& name)
{
    ControlLock lock(controlMutex);
    velomdsp::ScopedRealtimeGuard guard(structureGuard);
    // Only the main panner of each source voice takes the spread mode.
    for (SourceVoice* voice : sourceVoices)
        voice->GetMainPanner()->SetSpreadMode(name);
}

bool LowLevelAurnomator::SupportsOmniSpread() const
{
    ControlLock lock(controlMutex);
    // Answers for the whole engine from source voice 0's main panner, so at least one source must
    // exist.
    return sourceVoices[0]->GetMainPanner()->SupportsOmniSpread();
}

bool LowLevelAurnomator::LoadHrtfFile(const velomdsp::File& file)
{
    ControlLock lock(controlMutex);
    // Non-binaural engines refuse without reading the file.
    if (panType != Pan::Binaural)
        return false;
    // The set is read once, outside the structure guard; a loader's exception leaves from here
    // and changes nothing.
    std::shared_ptr<const HrtfData> set = std::make_shared<const Hrtf>(file);
    // A set that binaural panning does not accept is dropped before any panner prepares storage.
    if (!BinauralPanning::IsAcceptedHrtfSet(*set))
        return false;
    // Every panner that filters with a set prepares its new storage while blocks go on; one
    // refusal installs the set nowhere.
    std::vector<std::pair<BinauralPanning*, std::unique_ptr<BinauralPanning::PreparedHrtf>>> prepared;
    bool refused = false;
    for (SourceVoice* voice : sourceVoices)
        voice->ForEachPanner([&](Pan& pan) {
            auto* binaural = dynamic_cast<BinauralPanning*>(&pan);
            // Panners that are not binaural, or that do not filter with sets, are skipped. After a
            // refusal, the remaining panners are skipped as well.
            if (refused || binaural == nullptr || !binaural->UsesHrtfSets())
                return;
            // A null result is a refusal.
            std::unique_ptr<BinauralPanning::PreparedHrtf> made = binaural->PrepareHrtf(set);
            if (made == nullptr)
                refused = true;
            else
                prepared.emplace_back(binaural, std::move(made));
        });
    // The call also fails when no panner uses sets, since nothing would be installed.
    if (refused || prepared.empty())
        return false;
    {
        // The swap alone; the storage it replaces is freed with the prepared records, after.
        velomdsp::ScopedRealtimeGuard guard(structureGuard);
        for (auto& [panner, made] : prepared)
            panner->CommitHrtf(*made);
    }
    // Run after the guard is released, once every panner holds the new set.
    for (auto& entry : prepared)
        entry.first->RepositionSources();
    // At this point, every panner that uses sets has the new set.
    return true;
}

std::shared_ptr<const HrtfHeaderInfos> LowLevelAurnomator::GetHrtfHeaderInfos() const
{
    ControlLock lock(controlMutex);
    if (panType != Pan::Binaural)
        return nullptr;
    // Read from source voice 0's main panner. The header is copied so the caller's result does not
    // depend on the panner's current set. The result is null for a non-binaural engine or when
    // there is no header.
    const HrtfHeaderInfos* header = sourceVoices[0]->GetMainPanner()->GetHrtfHeaderInfos();
    return header != nullptr ? std::make_shared<const HrtfHeaderInfos>(*header) : nullptr;
}

bool LowLevelAurnomator::LoadTransauralFile(const velomdsp::File& file)
{
    ControlLock lock(controlMutex);
    // A crosstalk canceller reads the set, builds its filters and hands them to its own next
    // block by itself: blocks go on throughout and no structure guard is needed.
    if (auto* transaural = dynamic_cast<TransauralDecoder*>(decoder))
        return transaural->LoadFromFile(file);
    // Other decoders: the file is read and checked while blocks go on; the structure guard
    // covers the swap alone, and the set it replaces is freed after the guard.
    std::unique_ptr<HrtfData> set = decoder->ReadFilterSet(file);
    // A file the decoder cannot read leaves the current set in place.
    if (set == nullptr)
        return false;
    bool installed = false;
    {
        velomdsp::ScopedRealtimeGuard guard(structureGuard);
        // The decoder's own answer decides the result.
        installed = decoder->InstallFilterSet(set);
    }
    return installed;
}

void LowLevelAurnomator::SetDecodingNormalization(const velomdsp::String& name)
{
    // Each decoder setter runs under the control lock and the structure guard through
    // replaceInDecoder.
    replaceInDecoder([&](Decoder& d) { d.SetDecodingNormalization(name); });
}

void LowLevelAurnomator::SetDecoderMethod(const velomdsp::String& name)
{
    replaceInDecoder([&](Decoder& d) { d.SetDecoderMethod(name); });
}

void LowLevelAurnomator::SetDecoderType(const velomdsp::String& name)
{
    replaceInDecoder([&](Decoder& d) { d.SetDecoderType(name); });
}

void LowLevelAurnomator::SetDecoderCrossover(float hz)
{
    replaceInDecoder([&](Decoder& d) { d.SetDecoderCrossover(hz); });
}

// Information and queries ------------------------------------------------------------------------

void LowLevelAurnomator::getGeneralInfo(AurnomatorInfos::GeneralInfo& info) const
{
    info.numSources = numSources;
    info.numSpeakers = GetNumOutputs();
    info.numPanChannels = numPan;
    info.numInternals = numInternals;
    info.numReverbs = numReverbs;
    info.numCascades = numCascades;
    // A room counts as processed only when it is enabled and has at least one assigned source. For
    // example, with three rooms enabled and every source in room 0, the count is 1.
    info.numProcessedReverbs = 0;
    for (unsigned int r = 0; r < numReverbs; ++r)
        if (reverbVoices[r]->IsEnabled() && firstSourceOf(r) != numSources)
            ++info.numProcessedReverbs;
    // Counts the source voices that are enabled.
    info.numProcessedSources = 0;
    for (const SourceVoice* voice : sourceVoices)
        if (voice->IsEnabled())
            ++info.numProcessedSources;
    // All cascades count when the equalizer is on, and none when it is off.
    info.numProcessedCascades = equalizerEnabled.load() ? numCascades : 0;
    // Thread count and loads are always reported as zero here.
    info.numThreads = 0;
    info.sourceLoad = 0.0f;
    info.reverbLoad = 0.0f;
    // Any mode other than Mixed or Stereo is reported as "mono".
    info.sourceMode = sourceMode == AurnConfiguration::Mixed    ? "mixed"
                      : sourceMode == AurnConfiguration::Stereo ? "stereo"
                                                                : "mono";
    info.panType = Pan::GetTypeName(panType);
    info.decoderType = Decoder::GetTypeName(decoderType);
}

void LowLevelAurnomator::GetGeneralInfo(AurnomatorInfos::GeneralInfo& info) const
{
    ControlLock lock(controlMutex);
    getGeneralInfo(info);
}

void LowLevelAurnomator::PrintGeneralInfo(velomdsp::StringArray& lines) const
{
    // No lock here: GetGeneralInfo takes it.
    AurnomatorInfos::GeneralInfo info;
    GetGeneralInfo(info);
    info.Print(lines);
}

std::shared_ptr<const HrtfHeaderInfos> LowLevelAurnomator::GetTransauralInfo() const
{
    ControlLock lock(controlMutex);
    // The decoder's header lives only as long as its set: the next transaural load frees it, so
    // the caller gets its own copy.
    const auto* transaural = dynamic_cast<const TransauralDecoder*>(decoder);
    const HrtfHeaderInfos* header = transaural != nullptr ? transaural->GetHrtfHeaderInfos() : nullptr;
    return header != nullptr ? std::make_shared<const HrtfHeaderInfos>(*header) : nullptr;
}

bool LowLevelAurnomator::GetHOADecoderInfos(HOADecoder::HOADecoderInfos& infos) const
{
    ControlLock lock(controlMutex);
    // Returns false when the decoder is not an HOA decoder, leaving infos unchanged.
    const auto* hoa = dynamic_cast<const HOADecoder*>(decoder);
    if (hoa == nullptr)
        return false;
    hoa->GetDecoderInfos(infos);
    return true;
}

bool LowLevelAurnomator::GetHOAPanningInfos(HOAEncodingInfos& infos) const
{
    ControlLock lock(controlMutex);
    // Answers for the whole engine from source voice 0.
    if (sourceVoices.empty() || sourceVoices[0] == nullptr)
        return false;
    const SourceVoice& voice = *sourceVoices[0];
    // The direct panner may be null. The dynamic_cast below then yields null and the result is
    // false.
    Pan* panner = voice.GetDirectPanner();
    const Pan::Type type = voice.GetPanType();
    // The pan type picks which panner class to expect. The result is true only when the direct
    // panner actually is of that class.
    if (type == Pan::NFCHOA2D || type == Pan::NFCHOA3D)
    {
        if (const auto* nfc = dynamic_cast<const NFCHOAPanning*>(panner))
        {
            nfc->GetPannerInfos(infos);
            return true;
        }
    }
    else if (type == Pan::HOA2D || type == Pan::HOA3D)
    {
        if (const auto* hoa = dynamic_cast<const HOAPanning*>(panner))
        {
            hoa->GetPannerInfos(infos);
            return true;
        }
    }
    return false;
}

} // namespace Aurn
