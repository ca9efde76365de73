/*
 * Renders one source block by block. The source stage writes two channels, and shelving filters
 * split them into direct and room signals. The room signal feeds the early taps: weighted even and
 * odd taps form a left and right early pair, and the raw taps drive the cluster. Up to three
 * panners then write into a pan buffer (the voice's own or a lent scratch), which is added or
 * copied into the mix, while the unfiltered cluster goes to the room bus under a ramped send. Each
 * configuration setter reconfigures the stages and regathers cacheLines, while process and its pan
 * helpers run once per block.
 */
#include "engine/AurnSourceVoice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/AurnAurnomatorInfos.h"
#include "math/VelomDspArray.h"
#include "room/AurnCluster.h"
#include "room/AurnEarly.h"
#include "room/AurnSource.h"
#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

using velomdsp::Array;

namespace
{
// Used only to turn the early width from degrees into radians.
constexpr float kPi = 3.14159265358979f;
}

// Delegates with a null scratch, so the voice pans into its own panBuffer of numPan channels.
SourceVoice::SourceVoice(unsigned int numPan, unsigned int numInternals, const Pan::Type& type,
                         const SourceMode& mode, bool earlyAsDirect)
    : SourceVoice(numPan, numInternals, type, mode, earlyAsDirect, nullptr)
{
}

// With a scratch, the own panBuffer is built empty (0 channels, 0 frames). inverseRoot is
// 1/sqrt(numInternals), e.g. about 0.354 for 8 internals, and scales the early mix, the panned
// cluster and the send.
SourceVoice::SourceVoice(unsigned int numPan, unsigned int numInternals, const Pan::Type& type,
                         const SourceMode& mode, bool earlyAsDirect, velomdsp::AudioBuffer* scratch)
    : position(DefaultParameters::DefaultSourcePosition), blockSize(velomdsp::SignalProcessing::DefaultBlockSize),
      maxBlockSize(velomdsp::SignalProcessing::DefaultBlockSize),
      samplerate(velomdsp::SignalProcessing::DefaultSampleRate), panType(type), panRev(DefaultParameters::DefaultPanRev),
      numPan(numPan), numInternals(numInternals), earlyGains(new std::atomic<float>[numInternals]),
      earlyWidth(DefaultParameters::DefaultEarlyWidth), sourceOutput(2, blockSize, true),
      directBuffer(mode == Stereo ? 2 : 1, blockSize, true), roomBuffer(mode == Stereo ? 2 : 1, blockSize, true),
      earlyTaps(numInternals, blockSize, true), earlyMix(2, blockSize, true),
      clusterBuffer(numInternals, blockSize, true), filteredCluster(numInternals, blockSize, true),
      sourceFormat(mode), panBuffer(scratch != nullptr ? 0 : numPan, scratch != nullptr ? 0 : blockSize, true),
      panScratch(scratch), channelFlags(numPan), activeChannels(numPan),
      inverseRoot(1.0f / std::sqrt(static_cast<float>(numInternals))), earlyAsDirect(earlyAsDirect)
{
    // e is 1 for a mono source and 2 for a stereo one; it is the channel count of the source stage
    // and of the direct and room filters.
    const unsigned int e = GetNumInputs();
    sendRamp.SetSamplerate(samplerate);
    sendRamp.SetValue(1.0f, true);
    // Every early tap starts at unity gain.
    for (unsigned int i = 0; i < numInternals; ++i)
        earlyGains[i].store(1.0f, std::memory_order_relaxed);
    // If any stage throws, release() deletes whatever was built and nulls every pointer, then the
    // exception goes on to the caller; the destructor does not run for an object whose constructor
    // threw.
    try
    {
        source = new Source(e);
        early = new Early(numInternals, e, samplerate);
        cluster = new Cluster(numInternals, samplerate);
        directFilter = new velomdsp::MultiFadedHLShelf(e);
        roomFilter = new velomdsp::MultiFadedHLShelf(e);
        earlyFilter = new velomdsp::MultiFadedHLShelf(2);
        clusterFilter = new velomdsp::MultiFadedHLShelf(numInternals);
        // Called with the current numPan, so it only builds the panners and never resizes the pan
        // vectors; it must precede SetEarlyWidth, which places sources on earlyPanner.
        initializePanType(type, numPan, earlyAsDirect);
        // Sizes every buffer and stage to the default block size, including the panners created
        // just above.
        SetMaxBlockSize(maxBlockSize);
        SetSamplerate(samplerate);
        Clear();
        SetEarlyWidth(earlyWidth);
        // Gathered last, once every stage and buffer has its final address and size.
        collectCacheLines();
    }
    catch (...)
    {
        release();
        throw;
    }
}

SourceVoice::~SourceVoice() { release(); }

// Also serves the constructor's failure path: deleting a null pointer does nothing, so it works
// whatever was built, and nulling afterwards makes a second call harmless.
void SourceVoice::release()
{
    delete directPanner;
    delete earlyPanner;
    delete clusterPanner;
    delete source;
    delete early;
    delete cluster;
    delete directFilter;
    delete roomFilter;
    delete earlyFilter;
    delete clusterFilter;
    directPanner = earlyPanner = clusterPanner = nullptr;
    source = nullptr;
    early = nullptr;
    cluster = nullptr;
    directFilter = roomFilter = earlyFilter = clusterFilter = nullptr;
}

// The early panner gets the Direct subtype only for a binaural type with a stereo source or
// asDirect set; otherwise it gets Early. A stereo source gets no direct panner, because its direct
// signal reaches the early panner through earlyMix.
void SourceVoice::initializePanType(const Pan::Type& type, unsigned int p, bool asDirect)
{
    const bool stereo = sourceFormat == Stereo;
    const Pan::SubType earlySubType =
        (!Pan::IsBinauralPanningType(type) || (!stereo && !asDirect)) ? Pan::Early : Pan::Direct;

    // Everything new is built before anything old goes.
    Pan* newDirect = nullptr;
    Pan* newEarly = nullptr;
    Pan* newCluster = nullptr;
    // If any creation or resize throws, the new panners are deleted and the voice keeps its old
    // panners, type and count.
    try
    {
        if (!stereo)
            newDirect = Pan::Create(1, p, type, Pan::Direct);
        newEarly = Pan::Create(2, p, type, earlySubType);
        newCluster = Pan::Create(numInternals, p, type, Pan::Diffuse);
        // The pan vectors and the own buffer change size only when the channel count does; a lent
        // scratch is sized by its lender.
        if (p != numPan)
        {
            if (panScratch == nullptr)
                panBuffer.Resize(p, maxBlockSize);
            velomdsp::ResizeVector(channelFlags, p);
            velomdsp::ResizeVector(activeChannels, p);
        }
    }
    catch (...)
    {
        delete newDirect;
        delete newEarly;
        delete newCluster;
        throw;
    }

    numPan = p;
    panType = type;
    earlyAsDirect = asDirect;
    delete directPanner;
    delete earlyPanner;
    delete clusterPanner;
    directPanner = newDirect;
    earlyPanner = newEarly;
    clusterPanner = newCluster;

    // The new panners get the current block size and rate and a cleared state before they are
    // placed.
    ForEachPanner([this](Pan& pan) {
        pan.SetMaxBlockSize(maxBlockSize);
        pan.SetSamplerate(samplerate);
        pan.Clear();
    });
    // The direct and cluster panners are placed at the position itself, and the early pair through
    // SetEarlyWidth.
    if (directPanner != nullptr)
        directPanner->SetSourcePosition(0, position, false, false);
    SetEarlyWidth(earlyWidth);
    clusterPanner->SetSourcePosition(0, position, false, false);
    // The panners' addresses changed, so the lines are gathered again.
    collectCacheLines();
}

void SourceVoice::SetPosition(const velomdsp::CartesianVector& p)
{
    // After a block the panners are out of the cache: their loads overlap the direct panner's work.
    __builtin_prefetch(earlyPanner);
    __builtin_prefetch(clusterPanner);
    position = p;
    if (directPanner != nullptr)
        directPanner->SetSourcePosition(0, position, false, false);
    // Reuses the cached cos and sin, so only the rotation of the new position is computed.
    SetEarlyWidth(earlyWidth);
    clusterPanner->SetSourcePosition(0, position, false, false);
}

void SourceVoice::SetEarlyWidth(float degrees)
{
    earlyWidth = degrees;
    placeEarlySources();
}

void SourceVoice::placeEarlySources()
{
    // Sources move far more often than the width changes.
    if (earlyWidth != earlyTrigWidth)
    {
        // Half the width in radians: a width of 60 degrees gives a = pi/6, cos 0.866, sin 0.5.
        const float a = earlyWidth * kPi / 360.0f;
        earlyCos = std::cos(a);
        earlySin = std::sin(a);
        earlyTrigWidth = earlyWidth;
    }
    const float c = earlyCos;
    const float s = earlySin;
    // The position is rotated about the z axis by +a for the left source and -a for the right one.
    // With a 60-degree width, (1, 0, 0) gives (0.866, 0.5, 0) and (0.866, -0.5, 0): 60 degrees
    // apart at the same distance and height.
    const velomdsp::CartesianVector left{position.x * c - position.y * s, position.x * s + position.y * c,
                                         position.z};
    const velomdsp::CartesianVector right{position.x * c + position.y * s, -position.x * s + position.y * c,
                                          position.z};
    earlyPanner->SetSourcePosition(0, left, false, false);
    earlyPanner->SetSourcePosition(1, right, false, false);
}

void SourceVoice::SetEarlyGains(const velomdsp::Vector<float>& gains)
{
    // Gains beyond numInternals are ignored; a shorter list leaves the later taps at their old
    // gains.
    const unsigned long count = std::min<unsigned long>(gains.size(), numInternals);
    // A list holding a gain beyond the largest one (or NaN) changes nothing.
    for (unsigned long i = 0; i < count; ++i)
        if (!(std::fabs(gains[i]) <= DefaultParameters::MaxLinearGain))
            return;
    // Stores begin only after every gain has passed, so a rejected list leaves all taps unchanged.
    // The stores are relaxed, so one block may see some taps old and some new.
    for (unsigned long i = 0; i < count; ++i)
        earlyGains[i].store(gains[i], std::memory_order_relaxed);
}

void SourceVoice::SetPanRev(float proportion)
{
    // Kept within [MinPanRev, MaxPanRev]; process reads it only for a mono source.
    panRev.store(std::clamp(proportion, DefaultParameters::MinPanRev, DefaultParameters::MaxPanRev),
                 std::memory_order_relaxed);
}

void SourceVoice::SetReverbSendGain(float dB)
{
    // A gain beyond the largest one (or NaN) would overflow the room bus: it changes nothing.
    if (!(dB <= DefaultParameters::MaxGaindB))
        return;
    // Converts dB to linear amplitude, e.g. -6 dB gives about 0.501.
    sendRamp.SetValue(std::pow(10.0f, dB / 20.0f), false);
}

void SourceVoice::GetParameters(SourceDspParameters& record) const
{
    // Doppler and distance come from channel 0 of the source stage only, the filter settings from
    // the control-side copies, and the send gain is turned back into dB from the ramp's current
    // value.
    record.dopplerDelay = source->GetDopplerEffect(0).GetDelay();
    record.distance = source->GetAirAbsorption(0).GetDistance();
    record.directParameters = filterParameters[DirectPath];
    record.roomParameters = filterParameters[RoomPath];
    record.earlyParameters = filterParameters[EarlyPath];
    record.clusterParameters = filterParameters[ClusterPath];
    record.reverbGain = 20.0f * std::log10(sendRamp.GetValue());
}

void SourceVoice::SetFilterParameters(FilterPath path, const velomdsp::HLShelf::Parameters& p)
{
    // The array order follows the FilterPath values, so path indexes it directly.
    velomdsp::MultiFadedHLShelf* filters[4] = {directFilter, roomFilter, earlyFilter, clusterFilter};
    filters[path]->SetParameters(p);
    filterParameters[path] = p;
}

void SourceVoice::changeBufferSize(unsigned int n, bool force)
{
    // Clamped to maxBlockSize: with a maximum of 256, n = 512 gives 256. force reapplies the clamp
    // even when n equals the current size.
    if (n != blockSize || force)
        blockSize = std::min(n, maxBlockSize);
}

// Channel counts stay as they are; only the frame count changes.
void SourceVoice::resizeBuffers(unsigned int frames)
{
    const unsigned int e = GetNumInputs();
    sourceOutput.Resize(2, frames);
    directBuffer.Resize(e, frames);
    roomBuffer.Resize(e, frames);
    earlyTaps.Resize(numInternals, frames);
    earlyMix.Resize(2, frames);
    clusterBuffer.Resize(numInternals, frames);
    filteredCluster.Resize(numInternals, frames);
    if (panScratch == nullptr)
        panBuffer.Resize(numPan, frames);
}

// Taking the scratch back recreates an own buffer of numPan channels at maxBlockSize, zeroed
// because it starts without valid samples. Lending one shrinks the own buffer to 0 by 0.
void SourceVoice::SetPanScratch(velomdsp::AudioBuffer* scratch)
{
    if (scratch == nullptr && panScratch != nullptr)
    {
        panBuffer.Resize(numPan, maxBlockSize);
        panBuffer.Zero();
    }
    panScratch = scratch;
    if (scratch != nullptr)
        panBuffer.Resize(0, 0);
    collectCacheLines();
}

// Buffers are resized before maxBlockSize changes. blockSize is reset to the new maximum, and
// every stage and panner gets the same size.
void SourceVoice::SetMaxBlockSize(unsigned int n)
{
    resizeBuffers(n);
    maxBlockSize = n;
    blockSize = n;
    source->SetMaxBlockSize(n);
    early->SetMaxBlockSize(n);
    cluster->SetMaxBlockSize(n);
    directFilter->SetMaxBlockSize(n);
    roomFilter->SetMaxBlockSize(n);
    earlyFilter->SetMaxBlockSize(n);
    clusterFilter->SetMaxBlockSize(n);
    ForEachPanner([n](Pan& pan) { pan.SetMaxBlockSize(n); });
    collectCacheLines();
}

void SourceVoice::collectCacheLines()
{
    // Called from the constructor before every part exists, too.
    if (source == nullptr || early == nullptr || cluster == nullptr || clusterFilter == nullptr)
        return;
    velomdsp::CacheLines& lines = cacheLines;
    lines.Clear();
    // The voice up to its hints (see nextBlockHints).
    lines.Add(this, static_cast<std::size_t>(reinterpret_cast<const char*>(&nextBlockHints) -
                                             reinterpret_cast<const char*>(this)));
    // The tap gains are stored in a separate heap array, so they get a range of their own.
    lines.Add(earlyGains.get(), numInternals * sizeof(std::atomic<float>));
    source->CollectCacheLines(lines);
    directFilter->CollectCacheLines(lines);
    roomFilter->CollectCacheLines(lines);
    early->CollectCacheLines(lines);
    earlyFilter->CollectCacheLines(lines);
    cluster->CollectCacheLines(lines);
    clusterFilter->CollectCacheLines(lines);
    // Only each buffer's array of channel pointers is added, not its samples.
    const velomdsp::AudioBuffer* buffers[] = {&sourceOutput, &directBuffer, &roomBuffer,  &earlyTaps,
                                              &earlyMix,     &clusterBuffer, &filteredCluster};
    for (const velomdsp::AudioBuffer* buffer : buffers)
        lines.Add(buffer->GetConstChannels(), buffer->GetNumChannels() * sizeof(float*));
    lines.AddVector(channelFlags);
    lines.AddVector(activeChannels);
    lines.Compact();
}

// Every stage, panner and the send ramp take the rate; nothing is cleared here.
void SourceVoice::SetSamplerate(float sr)
{
    samplerate = sr;
    source->SetSamplerate(sr);
    early->SetSamplerate(sr);
    cluster->SetSamplerate(sr);
    directFilter->SetSamplerate(sr);
    roomFilter->SetSamplerate(sr);
    earlyFilter->SetSamplerate(sr);
    clusterFilter->SetSamplerate(sr);
    ForEachPanner([sr](Pan& pan) { pan.SetSamplerate(sr); });
    sendRamp.SetSamplerate(sr);
}

// Clears every stage and panner and zeroes each buffer; panBuffer is empty while a scratch is
// lent.
void SourceVoice::Clear()
{
    source->Clear();
    early->Clear();
    cluster->Clear();
    ForEachPanner([](Pan& pan) { pan.Clear(); });
    directFilter->Clear();
    roomFilter->Clear();
    earlyFilter->Clear();
    clusterFilter->Clear();
    sourceOutput.Zero();
    directBuffer.Zero();
    roomBuffer.Zero();
    earlyTaps.Zero();
    earlyMix.Zero();
    clusterBuffer.Zero();
    filteredCluster.Zero();
    panBuffer.Zero();
}

void SourceVoice::process(velomdsp::AudioBuffer& mix, velomdsp::AudioBuffer& roomBus, velomdsp::AudioBuffer& input,
                          bool add) noexcept
{
    // Only the first maxBlockSize frames are rendered: an input of 600 frames with a maximum of
    // 512 renders 512.
    const unsigned long n = std::min<unsigned long>(input.GetNumSamples(), maxBlockSize);
    changeBufferSize(static_cast<unsigned int>(n), false);
    const float r = inverseRoot;

    // Source stage: both outputs carry the source (left and right for a stereo one).
    source->Process(sourceOutput.GetChannels(), input.GetConstChannels(), n);

    // For a mono source, channel 0 carries the direct signal and channel 1 the room signal. For a
    // stereo source, both channels feed both filters.
    float* sourceChannels[2] = {sourceOutput[0], sourceOutput[1]};
    if (sourceFormat == Stereo)
    {
        const float* both[2] = {sourceChannels[0], sourceChannels[1]};
        directFilter->Process(directBuffer.GetChannels(), both, n);
        roomFilter->Process(roomBuffer.GetChannels(), both, n);
    }
    else
    {
        const float* direct[1] = {sourceChannels[0]};
        const float* room[1] = {sourceChannels[1]};
        directFilter->Process(directBuffer.GetChannels(), direct, n);
        roomFilter->Process(roomBuffer.GetChannels(), room, n);
    }

    // Early reflections: even taps to the left virtual source, odd taps to the right one.
    early->Process(earlyTaps.GetChannels(), roomBuffer.GetConstChannels(), n);
    // The first two taps overwrite the pair and the rest add to it. With 6 taps, left sums taps 0,
    // 2 and 4 and right sums 1, 3 and 5, each times its gain and inverseRoot. numInternals must be
    // at least 2 for these reads.
    Array::Mul(earlyMix[0], earlyTaps[0], earlyGains[0].load(std::memory_order_relaxed) * r, n);
    Array::Mul(earlyMix[1], earlyTaps[1], earlyGains[1].load(std::memory_order_relaxed) * r, n);
    for (unsigned int i = 2; i < numInternals; ++i)
        Array::MulAdd(earlyMix[i % 2], earlyTaps[i], earlyGains[i].load(std::memory_order_relaxed) * r, n);
    // Filtered in place.
    earlyFilter->Process(earlyMix.GetChannels(), earlyMix.GetConstChannels(), n);

    // The cluster is fed the unweighted taps, so the early gains shape only the early pair.
    cluster->Process(clusterBuffer.GetChannels(), earlyTaps.GetConstChannels(), n);
    clusterFilter->Process(filteredCluster.GetChannels(), clusterBuffer.GetConstChannels(), n);
    // Only the filtered copy is scaled here; clusterBuffer keeps its level for the send below.
    for (unsigned int i = 0; i < numInternals; ++i)
        Array::Mul(filteredCluster[i], r, n);

    if (sourceFormat == Stereo)
    {
        // A stereo source has no direct panner, so its direct signal rides on the early pair.
        Array::Add(earlyMix[0], directBuffer[0], n);
        Array::Add(earlyMix[1], directBuffer[1], n);
    }
    else
    {
        const float q = panRev.load(std::memory_order_relaxed);
        if (q > 0.0f)
        {
            // A mono source moves part of the cluster into the early pair. With q = 0.5, cluster
            // channels 0 and 1 are added at about 0.707, and every cluster channel then keeps 0.5
            // of its level. A q of 0 leaves both unchanged.
            const float g = q * std::sqrt(2.0f);
            Array::MulAdd(earlyMix[0], filteredCluster[0], g, n);
            Array::MulAdd(earlyMix[1], filteredCluster[1], g, n);
            for (unsigned int i = 0; i < numInternals; ++i)
                Array::Mul(filteredCluster[i], 1.0f - q, n);
        }
    }

    // Panning into the pan channels.
    if (add && IsSparsePanning() && collectActiveChannels())
        panSparse(mix, n);
    else
        panDense(mix, add, n);

    // The send gain of the block is the ramp's value at its start.
    float sendBefore = 1.0f;
    float sendAfter = 1.0f;
    sendRamp.AdvanceBlock(n, sendBefore, sendAfter);
    // The whole block uses the ramp's start value, so the send changes in steps of one block.
    const float send = sendBefore * r;

    // The unfiltered cluster goes to roomBus channels 0 to numInternals - 1, added or written like
    // the mix.
    for (unsigned int c = 0; c < numInternals; ++c)
    {
        if (add)
            Array::MulAdd(roomBus[c], clusterBuffer[c], send, n);
        else
            Array::Mul(roomBus[c], clusterBuffer[c], send, n);
    }
}

// Each panner ORs the channels it reaches into flags. Because known comes last in each &&, every
// panner is still asked after one fails. With a cluster bus, the cluster panner is not asked,
// since its signal goes to the bus.
bool SourceVoice::collectActiveChannels() noexcept
{
    unsigned char* flags = channelFlags.data();
    std::fill(channelFlags.begin(), channelFlags.end(), static_cast<unsigned char>(0));
    bool known = true;
    if (directPanner != nullptr)
        known = directPanner->MarkActiveOutputs(flags) && known;
    known = earlyPanner->MarkActiveOutputs(flags) && known;
    if (clusterBus == nullptr)
        known = clusterPanner->MarkActiveOutputs(flags) && known;
    if (!known)
        return false;
    // Eight flags a word: most words are zero (a source reaches a few channels). The top bit of
    // each byte of high tells whether that flag is set.
    numActiveChannels = 0;
    unsigned int c = 0;
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
    // For each byte b, (b & 0x7f) + 0x7f sets the top bit when the low seven bits are nonzero, and
    // the OR with word adds b's own top bit. Flags at bytes 0 and 3 give top bits 7 and 31, so
    // countr_zero / 8 yields channels c and c + 3, in ascending order.
    for (; c + 8 <= numPan; c += 8)
    {
        std::uint64_t word;
        std::memcpy(&word, flags + c, sizeof word);
        for (std::uint64_t high = (((word & low7) + low7) | word) & ~low7; high != 0; high &= high - 1)
            activeChannels[numActiveChannels++] = c + static_cast<unsigned int>(std::countr_zero(high)) / 8;
    }
    // The last numPan % 8 flags are checked one at a time.
    for (; c < numPan; ++c)
        if (flags[c] != 0)
            activeChannels[numActiveChannels++] = c;
    return true;
}

// Every pan channel is written: the first panner overwrites and the later ones add, so no clearing
// is needed.
void SourceVoice::panDense(velomdsp::AudioBuffer& mix, bool add, unsigned long n) noexcept
{
    float** pan = pans().GetChannels();
    if (sourceFormat == Stereo)
    {
        earlyPanner->Process(pan, earlyMix.GetConstChannels(), n);
    }
    else
    {
        directPanner->Process(pan, directBuffer.GetConstChannels(), n);
        earlyPanner->ProcessAdding(pan, earlyMix.GetConstChannels(), n);
    }
    if (clusterBus != nullptr)
        addClusterToBus(n);
    else
        clusterPanner->ProcessAdding(pan, filteredCluster.GetConstChannels(), n);
    for (unsigned int c = 0; c < numPan; ++c)
    {
        if (add)
            Array::Add(mix[c], pan[c], n);
        else
            Array::Mul(mix[c], pan[c], 1.0f, n);
    }
}

void SourceVoice::addClusterToBus(unsigned long n) noexcept
{
    // Adds rather than writes, so the bus collects the clusters of every voice that uses it.
    for (unsigned int i = 0; i < numInternals; ++i)
        Array::Add((*clusterBus)[i], filteredCluster[i], n);
}

void SourceVoice::panSparse(velomdsp::AudioBuffer& mix, unsigned long n) noexcept
{
    // The channels outside the set would hold zeros: adding them changes nothing.
    const unsigned* list = activeChannels.data();
    const unsigned count = numActiveChannels;
    float** pan = pans().GetChannels();
    // Only the listed channels are zeroed; the others keep whatever they held, and this block does
    // not read them.
    for (unsigned k = 0; k < count; ++k)
        Array::Fill(pan[list[k]], 0.0f, n);
    // Every panner adds, so the zeroing above must come first.
    if (sourceFormat != Stereo)
        directPanner->ProcessAddingToOutputs(pan, directBuffer.GetConstChannels(), n, list, count);
    earlyPanner->ProcessAddingToOutputs(pan, earlyMix.GetConstChannels(), n, list, count);
    if (clusterBus != nullptr)
        addClusterToBus(n);
    else
        clusterPanner->ProcessAddingToOutputs(pan, filteredCluster.GetConstChannels(), n, list, count);
    for (unsigned k = 0; k < count; ++k)
        Array::Add(mix[list[k]], pan[list[k]], n);
}

void SourceVoice::GatherCacheHints(unsigned long n) noexcept
{
    // Cleared first, so only the hints for the coming block remain.
    nextBlockHints.Clear();
    source->AddCacheHints(nextBlockHints, n);
    early->AddCacheHints(nextBlockHints, n);
    cluster->AddCacheHints(nextBlockHints, n);
}

} // namespace Aurn
