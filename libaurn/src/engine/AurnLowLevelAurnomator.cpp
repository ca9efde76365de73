/*
 * Renders each audio block from the source inputs to the loudspeaker outputs. It holds one voice
 * per source and, per room, one reverb voice with its bus, plus a decoder, a speaker alignment and
 * an equaliser. Process, on the audio thread, only tries the structure guard and cuts long calls
 * into pieces. Each piece runs sources into the pan bus and room buses, then the reverbs, the
 * decoder, the alignment and the equaliser. Control calls take controlMutex, and replacements also
 * hold the structure guard. Switching a voice off waits on the blocksBegun/blocksEnded counters so
 * that it is cleared only once no running block can render it.
 */
#include "engine/AurnLowLevelAurnomator.h"

#include <algorithm>
#include <cmath>
#include <cassert>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <exception>
#include <thread>
#include <typeinfo>

#include "dsp/VelomDspDelay.h"
#include "engine/AurnSpeakersAlignment.h"
#include "pan/AurnBinauralPanningIACC.h"
#include "pan/AurnReverbPanning.h"
#include "math/VelomDspArray.h"
#include "room/AurnCluster.h"
#include "room/AurnEarly.h"
#include "room/AurnReverb.h"
#include "room/AurnSource.h"
#include "text/VelomDspException.h"
#include "utils/AurnSpeakers.h"

namespace Aurn
{

namespace
{

// The voice whose delay-line hints go out while a voice runs: two ahead, so that the memory of
// a voice is on its way a whole voice's time before that voice needs it.
constexpr unsigned int HintsAhead = 2;

/// Hands the pages of the heap's free blocks back to the system. Sizing the engine to its rate
/// and block size frees many megabytes (the first allocations, replaced by their final sizes)
/// that the allocator would otherwise keep resident for good. Control side only.
void returnFreedMemory()
{
#if defined(__GLIBC__)
    // With a pad of 0, glibc gives back as much free heap as it can; on other C libraries this
    // function does nothing.
    malloc_trim(0);
#endif
}

// Inputs per configuration: one per source in Mono, two in Stereo, and in Mixed the sum over the
// list, e.g. {Mono, Stereo, Mono} gives 1 + 2 + 1 = 4. modes is only read in Mixed.
unsigned int countInputs(const AurnConfiguration::Mode& mode, unsigned int numSources,
                         const SourceVoice::SourceMode* modes)
{
    if (mode == AurnConfiguration::Mono)
        return numSources;
    if (mode == AurnConfiguration::Stereo)
        return 2 * numSources;
    unsigned int n = 0;
    for (unsigned int i = 0; i < numSources; ++i)
        n += modes[i] == SourceVoice::Stereo ? 2 : 1;
    return n;
}

/// numSources when the configuration is supported; throws before anything is built otherwise.
unsigned int requireSupported(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals,
                              unsigned int numReverbs, const Pan::Type& panType, unsigned int numPan,
                              const Decoder::Type& decoderType, unsigned int numCascades,
                              const AurnConfiguration::Mode& mode, const SourceVoice::SourceMode* modes)
{
    // Mixed mode needs the per-source list, since countInputs and the constructor's mode loop
    // index it; a null list is refused here rather than dereferenced.
    const bool mixedWithoutList = mode == AurnConfiguration::Mixed && modes == nullptr;
    if (mixedWithoutList || !AurnConfiguration::IsSupported(numSources, numSpeakers, numInternals, numReverbs,
                                                            panType, numPan, decoderType, numCascades, mode, modes))
        throw velomdsp::Exception("unsupported configuration", __FILE__, __LINE__, true, false);
    // Returning the count lets the check run inside the base-class initialiser, so the exception
    // comes before any member or voice is built.
    return numSources;
}

} // namespace

// Construction ---------------------------------------------------------------------------------

LowLevelAurnomator::LowLevelAurnomator(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals,
                                       unsigned int numReverbs, const Pan::Type& panType, unsigned int numPan,
                                       const Decoder::Type& decoderType, unsigned int numCascades,
                                       const AurnConfiguration::Mode& mode,
                                       const SourceVoice::SourceMode* modes, bool earlyAsDirect)
    : velomdsp::SignalProcessing(requireSupported(numSources, numSpeakers, numInternals, numReverbs, panType, numPan,
                                                  decoderType, numCascades, mode, modes),
                                 numSpeakers),
      panType(panType), decoderType(decoderType),
      panBus(numPan, velomdsp::SignalProcessing::DefaultBlockSize, true),
      panScratch(numPan, velomdsp::SignalProcessing::DefaultBlockSize, true),
      clusterMix(numInternals, velomdsp::SignalProcessing::DefaultBlockSize, true), speakerPositions(numSpeakers),
      equalizer(numSpeakers, numCascades), numSources(numSources), numCascades(numCascades), numPan(numPan),
      numReverbs(numReverbs), numInternals(numInternals), sourceMode(mode),
      blockFrames(velomdsp::SignalProcessing::DefaultBlockSize)
{
    // No audio thread knows the engine yet: its delay lines take their sizes at once.
    velomdsp::Delay::ClearAtOnce atOnce;
    // A throwing constructor never runs its destructor, so the catch below frees whatever voices,
    // buses, decoder and alignment were made before the failure.
    try
    {
        velomdsp::ResizeVector(sourceVoices, numSources);
        velomdsp::ResizeVector(reverbVoices, numReverbs);
        velomdsp::ResizeVector(roomBuses, numReverbs);
        velomdsp::ResizeVector(roomParameters, numReverbs);
        velomdsp::ResizeVector(sourceModes, numSources);
        velomdsp::ResizeVector(roomHasSource, numReverbs);
        // Atomic because the audio thread reads each source's room with relaxed loads during a
        // block. A value of numReverbs or more means the source is in no room and is never
        // rendered.
        roomAssignment.reset(new std::atomic<unsigned int>[numSources]);

        // The global mode decides, except in Mixed, where each source takes its entry from the
        // list.
        for (unsigned int i = 0; i < numSources; ++i)
            sourceModes[i] = mode == AurnConfiguration::Mono     ? SourceVoice::Mono
                             : mode == AurnConfiguration::Stereo ? SourceVoice::Stereo
                                                                 : modes[i];
        const unsigned int numInputs = countInputs(mode, numSources, modes);
        SetNumInputs(numInputs);
        velomdsp::ResizeVector(inputPieces, numInputs);
        velomdsp::ResizeVector(outputPieces, numSpeakers);
        // Created empty: each block points them at the caller's channels with
        // ReferenceExternalData, so nothing is allocated on the audio thread. sourceInputView has
        // two channels because a source has at most two inputs.
        inputView.Resize(numInputs, 0);
        outputView.Resize(numSpeakers, 0);
        sourceInputView.Resize(2, 0);

        // Every source starts in room 0. With numReverbs == 0 no source counts as assigned.
        for (unsigned int i = 0; i < numSources; ++i)
            roomAssignment[i].store(0);

        velomdsp::CartesianArray defaults;
        Speakers::GetDefaultPositions(defaults, numSources);
        for (unsigned int i = 0; i < numSources; ++i)
        {
            // All voices share panScratch. This works because processSourcesAndReverbs renders the
            // voices one after another on one thread.
            sourceVoices[i] = new SourceVoice(numPan, numInternals, panType, sourceModes[i], earlyAsDirect, &panScratch);
            sourceVoices[i]->SetPosition(defaults[i]);
        }

        // Each room bus collects the room sends of its sources on numInternals channels; the
        // room's reverb voice reads it.
        for (unsigned int r = 0; r < numReverbs; ++r)
            roomBuses[r] = new velomdsp::AudioBuffer(numInternals, GetMaxBlockSize(), true);
        for (unsigned int r = 0; r < numReverbs; ++r)
            reverbVoices[r] = new ReverbVoice(numPan, numInternals, panType);

        for (SourceVoice* voice : sourceVoices)
        {
            voice->GetEarly().SetInterpolationMode(velomdsp::Delay::InterpolationMode(0));
            voice->GetEarly().SetInterpolationTime(30.0f);
            voice->GetEarly().SwitchToNearestDelayValueWhenPossible(true);
            voice->GetCluster().SetInterpolationMode(velomdsp::Delay::InterpolationMode(3));
            voice->GetCluster().SetInterpolationTime(30.0f);
            voice->GetCluster().SwitchToNearestDelayValueWhenPossible(true);
        }
        for (ReverbVoice* voice : reverbVoices)
        {
            voice->GetReverb().SetInterpolationMode(velomdsp::Delay::InterpolationMode(3));
            voice->GetReverb().SetInterpolationTime(30.0f);
            voice->GetReverb().SwitchToNearestDelayValueWhenPossible(true);
        }

        alignment = new SpeakersAlignment(numSpeakers);
        alignment->UseAutomaticDelaysAndGains(false);
        equalizer.SetNumChannels(numSpeakers);
        equalizer.SetNumCascades(numCascades);

        // force makes every branch of changeConfiguration run, even though the members already
        // hold these same values. So the voices' panners, the decoder, the alignment and the
        // equaliser cells are all built here.
        changeConfiguration(panType, numPan, decoderType, numSpeakers, numCascades, earlyAsDirect, true);
    }
    catch (...)
    {
        // release deletes each pointer and sets it to null, so entries not yet made are skipped
        // and nothing is freed twice.
        release();
        throw;
    }
}

LowLevelAurnomator::~LowLevelAurnomator()
{
    // A control call that already holds the mutex finishes before the voices are deleted.
    ControlLock lock(controlMutex);
    release();
}

// Frees only the raw-pointer members; the buffers and clusterPanner go with the member
// destructors.
void LowLevelAurnomator::release()
{
    for (SourceVoice*& voice : sourceVoices)
    {
        delete voice;
        voice = nullptr;
    }
    for (ReverbVoice*& voice : reverbVoices)
    {
        delete voice;
        voice = nullptr;
    }
    for (velomdsp::AudioBuffer*& bus : roomBuses)
    {
        delete bus;
        bus = nullptr;
    }
    delete decoder;
    decoder = nullptr;
    delete alignment;
    alignment = nullptr;
}

void LowLevelAurnomator::changeConfiguration(const Pan::Type& newPanType, unsigned int newNumPan,
                                             const Decoder::Type& newDecoderType, unsigned int numSpeakers,
                                             unsigned int newNumCascades, bool earlyAsDirect, bool force)
{
    // One point per speaker, except for loudspeaker feeds into a decoder that takes a count of its
    // own: then one per pan channel, the panners' layout and the positions the feeds stand for
    // (trans2bin's virtual loudspeakers). Ambisonics channels are no loudspeaker feeds.
    const bool feeds = Decoder::TakesFeeds(newDecoderType) && !Pan::IsAmbisonicPanningType(newPanType);
    // Example: with 8 pan channels feeding a decoder that takes loudspeaker feeds and 2 speakers,
    // the layout gets 8 points, not 2.
    Speakers::GetDefaultPositions(speakerPositions, feeds ? newNumPan : numSpeakers);

    // Voices are revisited only when the pan type or count changes, or when forced. Within that, a
    // voice is rebuilt only if its own type, count or early mode differs.
    if (newPanType != panType || newNumPan != numPan || force)
    {
        // Resized before the voices are rebuilt, because they pan into it with the new channel
        // count.
        panScratch.Resize(newNumPan, GetMaxBlockSize());
        for (SourceVoice* voice : sourceVoices)
            if (voice->GetPanType() != newPanType || voice->GetNumPanChannels() != newNumPan ||
                voice->IsEarlyAsDirect() != earlyAsDirect)
                voice->initializePanType(newPanType, newNumPan, earlyAsDirect);
        for (ReverbVoice* voice : reverbVoices)
            if (voice->GetPanType() != newPanType || voice->GetNumPanChannels() != newNumPan)
                voice->SetPanner(Pan::Create(numInternals, newNumPan, newPanType, Pan::Diffuse), newPanType,
                                 newNumPan);
    }
    // Called on every change, so the choice between a shared bus and per-voice panning always
    // matches the panners now in place.
    shareClusterPanning(newPanType, newNumPan);

    if (newDecoderType != decoderType || numSpeakers != GetNumOutputs() || newNumPan != numPan ||
        decoder == nullptr || force)
    {
        // The new decoder is made before the old one is deleted, so a throw from Create leaves the
        // current decoder in place.
        Decoder* made = Decoder::Create(newNumPan, numSpeakers, newDecoderType, Decoder::DefaultSubType);
        delete decoder;
        decoder = made;
    }

    if (numSpeakers != GetNumOutputs() || newNumCascades != numCascades || force)
    {
        // Same replace-then-delete order as for the decoder.
        SpeakersAlignment* made = new SpeakersAlignment(numSpeakers);
        made->UseAutomaticDelaysAndGains(false);
        delete alignment;
        alignment = made;
        equalizer.SetNumChannels(numSpeakers);
        equalizer.SetNumCascades(newNumCascades);
    }

    panType = newPanType;
    numPan = newNumPan;
    decoderType = newDecoderType;
    numCascades = newNumCascades;
    SetNumOutputs(numSpeakers);
    applyLayout(speakerPositions);
    // With force set, Configure treats the call as a change at the current rate and maximum block
    // size, which covers the stages just rebuilt.
    Configure(GetSamplerate(), GetMaxBlockSize(), true);
}

void LowLevelAurnomator::shareClusterPanning(const Pan::Type& type, unsigned int panChannels)
{
    // A candidate panner; it is kept only if every voice's own cluster panner matches it.
    std::unique_ptr<Pan> shared(Pan::Create(numInternals, panChannels, type, Pan::Diffuse));
    // Panners whose output does not depend on the source: a fixed matrix, or the binaural
    // diffuse panner's fixed coherence filters (linear and the same for every source).
    auto fixedPanner = [](const Pan* p) {
        return dynamic_cast<const ReverbPanning*>(p) != nullptr || dynamic_cast<const BinauralPanningIACC*>(p) != nullptr;
    };
    bool fixed = fixedPanner(shared.get());
    for (SourceVoice* voice : sourceVoices)
    {
        const Pan* own = voice->GetClusterPanner();
        // A null or non-fixed panner makes fixedPanner false, and && then skips typeid, so typeid
        // never sees a null pointer. typeid demands the exact same class, not a subclass. With no
        // sources, the candidate alone decides.
        fixed = fixed && fixedPanner(own) && typeid(*own) == typeid(*shared) && own->GetNumOutputs() == panChannels;
    }
    if (fixed)
    {
        // Sized to the current rate and block before it is published to the voices.
        shared->SetSamplerate(GetSamplerate());
        shared->SetMaxBlockSize(GetMaxBlockSize());
        clusterPanner = std::move(shared);
    }
    else
        clusterPanner.reset();
    // With a bus, the voices sum their clusters into clusterMix, and processSourcesAndReverbs pans
    // it once; with null, each voice pans its own.
    for (SourceVoice* voice : sourceVoices)
        voice->SetClusterBus(clusterPanner != nullptr ? &clusterMix : nullptr);
}

// Block operations ------------------------------------------------------------------------------

void LowLevelAurnomator::Configure(float rate, unsigned int blockSize, bool force)
{
    // A not-a-number rate compares as unchanged, as in the framework.
    const bool changed = force || blockSize != GetMaxBlockSize() || (rate != GetSamplerate() && !std::isnan(rate));
    // changed is computed first, so a smaller block still counts as a change. Example: going from
    // 512 to 128 sets 128 before the base Configure, and a larger size is left to the base. A
    // block size of 0 and down-sampling skip this step.
    if (!IsDownSampling() && blockSize != 0 && blockSize < GetMaxBlockSize())
        SetMaxBlockSize(blockSize);
    velomdsp::SignalProcessing::Configure(rate, blockSize, changed);
    // Trimmed only after a real change, which is when the old allocations have been replaced.
    if (changed)
        returnFreedMemory();
}

void LowLevelAurnomator::SetSamplerate(float sr)
{
    ControlLock lock(controlMutex);
    // The mutex is taken before the guard, as in every replacement. Blocks that arrive meanwhile
    // are silent and counted.
    velomdsp::ScopedRealtimeGuard guard(structureGuard);
    // The audio thread stays out while the guard is held: the lines are re-sized here and now.
    velomdsp::Delay::ClearAtOnce atOnce;
    velomdsp::SignalProcessing::SetSamplerate(sr);
    for (SourceVoice* voice : sourceVoices)
        voice->SetSamplerate(sr);
    for (ReverbVoice* voice : reverbVoices)
        voice->SetSamplerate(sr);
    decoder->SetSamplerate(sr);
    if (clusterPanner != nullptr)
        clusterPanner->SetSamplerate(sr);
    alignment->SetSamplerate(sr);
    equalizer.SetSamplerate(sr);
}

void LowLevelAurnomator::SetMaxBlockSize(unsigned int n)
{
    ControlLock lock(controlMutex);
    velomdsp::ScopedRealtimeGuard guard(structureGuard);
    // The audio thread stays out while the guard is held: the lines are re-sized here and now.
    velomdsp::Delay::ClearAtOnce atOnce;
    velomdsp::SignalProcessing::SetMaxBlockSize(n);
    for (SourceVoice* voice : sourceVoices)
        voice->SetMaxBlockSize(n);
    for (ReverbVoice* voice : reverbVoices)
        voice->SetMaxBlockSize(n);
    panBus.Resize(numPan, n);
    panScratch.Resize(numPan, n);
    clusterMix.Resize(numInternals, n);
    if (clusterPanner != nullptr)
        clusterPanner->SetMaxBlockSize(n);
    for (velomdsp::AudioBuffer* bus : roomBuses)
        bus->Resize(numInternals, n);
    decoder->SetMaxBlockSize(n);
    alignment->SetMaxBlockSize(n);
    equalizer.SetMaxBlockSize(n);
    // Reset to the full maximum; changeBufferSize lowers it again for shorter pieces.
    blockFrames = n;
}

void LowLevelAurnomator::Clear()
{
    ControlLock lock(controlMutex);
    // The delay lines of a source are emptied here, on the control side, while the source is
    // out of rendering (the others go on meanwhile): no audio block has their rings to fill.
    {
        velomdsp::Delay::ClearAtOnce atOnce;
        for (SourceVoice* voice : sourceVoices)
        {
            // A disabled voice is not rendered by any block, so it can be cleared straight away.
            if (!voice->IsEnabled())
            {
                voice->Clear();
                continue;
            }
            // One source at a time leaves rendering, so the others keep playing while its lines
            // are emptied.
            voice->SetEnabled(false);
            waitForRunningBlocks();
            voice->Clear();
            voice->SetEnabled(true);
        }
    }
    // The rooms' reverberations empty their lines read by read from the next block on.
    velomdsp::ScopedRealtimeGuard guard(structureGuard);
    // Rooms, buses, decoder, alignment and equaliser are emptied under the guard, so the blocks in
    // between are silent.
    for (unsigned int r = 0; r < numReverbs; ++r)
    {
        reverbVoices[r]->Clear();
        roomBuses[r]->Zero();
    }
    panBus.Zero();
    clusterMix.Zero();
    decoder->Clear();
    alignment->Clear();
    equalizer.Clear();
}

void LowLevelAurnomator::changeBufferSize(unsigned int n, bool force)
{
    // Example: n = 1024 with a maximum of 512 gives 512. force rewrites the value even when n is
    // unchanged.
    if (n != blockFrames || force)
        blockFrames = std::min(n, GetMaxBlockSize());
}

void LowLevelAurnomator::Process(float** out, const float** in, unsigned long n) noexcept
{
    // Every call, even a skipped or muted one, increments both counters. waitForRunningBlocks
    // depends on each begun block also ending.
    blocksBegun.fetch_add(1);
    {
        velomdsp::ScopedRealtimeTry guard(structureGuard);
        if (!guard.Entered())
        {
            // The voices do not run, so no delay line or tail advances during a skipped block.
            for (unsigned int k = 0; k < GetNumOutputs(); ++k)
                std::memset(out[k], 0, n * sizeof(float));
            skippedBlocks.fetch_add(1);
        }
        else if (GetNumInletsConnected() == 0)
        {
            // Nothing runs: no source is rendered and no tail advances.
            Mute(out, n);
        }
        else
        {
            // The floor of 1 avoids a zero step, which would loop forever. Example: n = 1000 with
            // a maximum of 256 gives pieces of 256, 256, 256 and 232 frames.
            const unsigned long most = std::max(1u, GetMaxBlockSize());
            for (unsigned long offset = 0; offset < n; offset += most)
            {
                const unsigned long frames = std::min(most, n - offset);
                // The piece's channel pointers go into preallocated vectors; nothing is allocated
                // here.
                for (unsigned int k = 0; k < GetNumOutputs(); ++k)
                    outputPieces[k] = out[k] + offset;
                for (unsigned int i = 0; i < GetNumInputs(); ++i)
                    inputPieces[i] = in[i] + offset;
                processBlock(outputPieces.data(), inputPieces.data(), frames);
            }
        }
    }
    blocksEnded.fetch_add(1);
}

void LowLevelAurnomator::processBlock(float** out, const float** in, unsigned long n) noexcept
{
    changeBufferSize(static_cast<unsigned int>(n), false);
    // With the Null decoder, the pan channels are written straight into out; otherwise they go to
    // panBus and are decoded into out.
    if (decoderType != Decoder::Null)
    {
        processSourcesAndReverbs(panBus, in, n);
        decoder->Process(out, panBus.GetConstChannels(), n);
    }
    else
    {
        // The pan channels are the outputs.
        outputView.ReferenceExternalData(out, GetNumOutputs(), n, 0);
        processSourcesAndReverbs(outputView, in, n);
    }
    // Alignment and equaliser work in place on out. Relaxed loads are enough because each flag is
    // a standalone switch read once per piece.
    if (timeAlignmentEnabled.load(std::memory_order_relaxed))
        alignment->Process(out, const_cast<const float**>(out), n);
    if (equalizerEnabled.load(std::memory_order_relaxed))
        equalizer.Process(out, const_cast<const float**>(out), n);
}

void LowLevelAurnomator::processSourcesAndReverbs(velomdsp::AudioBuffer& mix, const float** in,
                                                  unsigned long n) noexcept
{
    // Cleared because many sources, and the shared cluster panner's ProcessAdding, all write into
    // this one mix.
    for (unsigned int c = 0; c < mix.GetNumChannels(); ++c)
        velomdsp::Array::Fill(mix[c], 0.0f, n);
    for (unsigned int r = 0; r < numReverbs; ++r)
    {
        // Cleared each block. A room is marked as soon as a source is assigned to it, even a
        // silent or disabled one, so its reverb keeps running.
        roomHasSource[r] = 0;
        for (unsigned int c = 0; c < numInternals; ++c)
            velomdsp::Array::Fill((*roomBuses[r])[c], 0.0f, n);
    }
    const bool sharedCluster = clusterPanner != nullptr;
    if (sharedCluster)
        for (unsigned int c = 0; c < numInternals; ++c)
            velomdsp::Array::Fill(clusterMix[c], 0.0f, n);

    // input advances by each source's width whether or not the source is rendered, so each source
    // keeps its inlets. For {Stereo, Mono}, source 0 uses inputs 0 and 1, and source 1 uses input
    // 2.
    unsigned int input = 0;
    for (unsigned int i = 0; i < numSources; ++i)
    {
        SourceVoice::PrefetchAhead(sourceVoices.data(), numSources, i);
        SourceVoice& voice = *sourceVoices[i];
        const bool stereo = sourceModes[i] == SourceVoice::Stereo;
        const unsigned int room = roomAssignment[i].load(std::memory_order_relaxed);
        const bool assigned = room < numReverbs;
        if (assigned)
            roomHasSource[room] = 1;
        // A stereo source needs both of its inlets connected; a mono source is tested with
        // IsInletActive.
        const bool live = stereo ? IsInletConnected(input) && IsInletConnected(input + 1) : IsInletActive(input);
        // The voices' delay lines do not stay in cache from one block to the next.
        if (i + HintsAhead < numSources)
            sourceVoices[i + HintsAhead]->IssueCacheHints();
        if (assigned && live && voice.IsEnabled())
        {
            // The view needs non-const pointers; it covers only this source's one or two inputs.
            sourceInputView.ReferenceExternalData(const_cast<float**>(in + input), stereo ? 2 : 1, n, 0);
            voice.process(mix, *roomBuses[room], sourceInputView, true);
            voice.GatherCacheHints(n);
        }
        input += stereo ? 2 : 1;
    }
    // The sources' clusters, panned together.
    if (sharedCluster)
        clusterPanner->ProcessAdding(mix.GetChannels(), clusterMix.GetConstChannels(), n);

    // A room's reverb runs only when some source is assigned to it and the room is enabled.
    for (unsigned int r = 0; r < numReverbs; ++r)
        if (roomHasSource[r] != 0 && reverbVoices[r]->IsEnabled())
            reverbVoices[r]->process(mix.GetChannels(), roomBuses[r]->GetConstChannels(), n);
}

velomdsp::String LowLevelAurnomator::GetInputDescription(int index) const
{
    // Out-of-range indices give an empty string.
    if (index < 0 || static_cast<unsigned int>(index) >= GetNumInputs())
        return velomdsp::String();
    // In Stereo mode two inputs share a source number, e.g. index 3 gives "source #2 R".
    if (sourceMode == AurnConfiguration::Stereo)
        return velomdsp::String("source #") + velomdsp::String(static_cast<unsigned int>(index / 2 + 1)) +
               (index % 2 == 0 ? " L" : " R");
    return velomdsp::String("source #") + velomdsp::String(static_cast<unsigned int>(index + 1));
}

velomdsp::String LowLevelAurnomator::GetOutputDescription(int index) const
{
    ControlLock lock(controlMutex);
    // Out-of-range indices are labelled "dumpout", as are pan channels past the first voice's
    // count.
    if (index < 0 || static_cast<unsigned int>(index) >= GetNumOutputs())
        return "dumpout";
    if (decoderType != Decoder::Null)
        return decoder->GetOutputDescription(index);
    // Plain speaker panning numbers the outputs; Ambisonics and binaural outputs take their names
    // from the first source's main panner.
    if (!Pan::IsAmbisonicPanningType(panType) && !Pan::IsBinauralPanningType(panType))
        return velomdsp::String("speaker #") + velomdsp::String(static_cast<unsigned int>(index + 1));
    const SourceVoice& first = *sourceVoices[0];
    if (static_cast<unsigned int>(index) >= first.GetNumPanChannels())
        return "dumpout";
    return first.GetMainPanner()->GetOutputDescription(index);
}

// Enabling ---------------------------------------------------------------------------------------

void LowLevelAurnomator::waitForRunningBlocks() const
{
    // The count is snapshotted first, so blocks that begin afterwards, and already see the new
    // switch, are not waited for. The thread yields instead of sleeping.
    const unsigned long begun = blocksBegun.load();
    while (blocksEnded.load() < begun)
        std::this_thread::yield();
}

template <typename Voice> void LowLevelAurnomator::switchVoice(Voice& voice, bool on)
{
    // Already in the requested state: no clear and no wait.
    if (voice.IsEnabled() == on)
        return;
    if (on)
    {
        // Cleared while out of rendering, then published.
        voice.Clear();
        voice.SetEnabled(true);
    }
    else
    {
        // Published first; cleared once no block that may still render it is running.
        voice.SetEnabled(false);
        // The caller holds controlMutex during the wait, so other control calls queue behind it,
        // while the audio thread keeps going.
        waitForRunningBlocks();
        voice.Clear();
    }
}

void LowLevelAurnomator::EnableSource(unsigned int i, bool on)
{
    ControlLock lock(controlMutex);
    // The index is checked only in debug builds.
    assert(i < numSources);
    switchVoice(*sourceVoices[i], on);
}

void LowLevelAurnomator::SetSparsePanning(bool on)
{
    ControlLock lock(controlMutex);
    for (SourceVoice* voice : sourceVoices)
        voice->SetSparsePanning(on);
}

bool LowLevelAurnomator::IsSourceEnabled(unsigned int i) const
{
    ControlLock lock(controlMutex);
    // The index is not checked here.
    return sourceVoices[i]->IsEnabled();
}

void LowLevelAurnomator::EnableReverb(unsigned int r, bool on)
{
    ControlLock lock(controlMutex);
    assert(r < numReverbs);
    switchVoice(*reverbVoices[r], on);
}

bool LowLevelAurnomator::IsReverbEnabled(unsigned int r) const
{
    ControlLock lock(controlMutex);
    return reverbVoices[r]->IsEnabled();
}

} // namespace Aurn
