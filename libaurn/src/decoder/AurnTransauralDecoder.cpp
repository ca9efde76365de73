/*
 * Runs a two-in, two-out filter network built from a loaded filter set and two loudspeaker
 * positions. On the control side, LoadFromFile, installSet and SetLoudspeakerPositions build a
 * network, and publish configures it and places it in a guarded slot. On the audio side, Process
 * takes it through takeIncoming, warms it on the inputs kept from recent blocks, and cross-fades
 * from the previous network over fadeSamples. Networks leave the audio side only by moving back
 * into the slot, so publish deletes them on the control side.
 */
#include "decoder/AurnTransauralDecoder.h"

#include <algorithm>
#include <cmath>

#include "decoder/AurnDecoderChunks.h"
#include "files/VelomDspRegularFile.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnSdifHrtfUtils.h"
#include "hrtf/AurnSetFileLimits.h"
#include "hrtf/AurnTransauralData.h"
#include "text/VelomDspException.h"

namespace Aurn
{

namespace
{

const char* const ChannelNames[] = {"left", "right"};

// Every error here is raised as a velomdsp::Exception carrying this file's label and the calling
// line.
[[noreturn]] void fail(const velomdsp::String& message, unsigned long line)
{
    throw velomdsp::Exception(message, "AurnTransauralDecoder", line, true, false);
}

/// Navigation azimuth (0 front, +90 right) and elevation of a position, in degrees.
void azimuthElevation(const velomdsp::CartesianVector& p, float& azimuth, float& elevation)
{
    const double degrees = 180.0 / 3.14159265358979323846;
    // Examples: +x gives atan2 0, a = 270, azimuth 90 (right). +y gives a = 180, azimuth 0
    // (front). -y gives a = 360, wrapped to 0, azimuth -180. Azimuth therefore lies in [-180,
    // 180).
    double a = 270.0 - std::atan2(static_cast<double>(p.y), static_cast<double>(p.x)) * degrees;
    while (a >= 360.0)
        a -= 360.0;
    while (a < 0.0)
        a += 360.0;
    azimuth = static_cast<float>(a - 180.0);
    const double norm = std::sqrt(static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y +
                                  static_cast<double>(p.z) * p.z);
    // The origin has no direction and reports elevation 0. The clamp keeps rounding from pushing
    // asin out of its domain.
    elevation = norm > 0.0 ? static_cast<float>(std::asin(std::clamp(p.z / norm, -1.0, 1.0)) * degrees) : 0.0f;
}

velomdsp::String positionLine(const char* label, const velomdsp::CartesianVector& p)
{
    float azimuth = 0.0f;
    float elevation = 0.0f;
    azimuthElevation(p, azimuth, elevation);
    return velomdsp::String(label) + velomdsp::String(azimuth) + ", " + velomdsp::String(elevation) + " )";
}

} // namespace

// Network and set -------------------------------------------------------------------------------

TransauralDecoder::Network::Network(int kind_, Hrtfs::FilterType type_, unsigned int order_)
    : kind(kind_), type(type_), order(order_)
{
}

TransauralDecoder::Network::~Network() = default;

TransauralDecoder::FilterSet::FilterSet() = default;
TransauralDecoder::FilterSet::FilterSet(FilterSet&&) noexcept = default;
TransauralDecoder::FilterSet& TransauralDecoder::FilterSet::operator=(FilterSet&&) noexcept = default;
TransauralDecoder::FilterSet::~FilterSet() = default;

// Points take precedence over pairs, and null means no set is loaded.
const HrtfHeaderInfos* TransauralDecoder::FilterSet::Header() const
{
    if (points)
        return &points->GetHrtfHeaderInfos();
    if (pairs)
        return &pairs->GetHrtfHeaderInfos();
    return nullptr;
}

// Decoder ---------------------------------------------------------------------------------------

TransauralDecoder::TransauralDecoder(unsigned, unsigned) : Decoder(2, 2)
{
    // The constructor's counts are ignored, and the decoder is always 2 x 2.
    SetNumInputsAndOutputs(2, 2);
    // The virtual call resolves to this class while it is being built, so every buffer gets sized;
    // no network exists yet.
    SetMaxBlockSize(GetMaxBlockSize());
}

TransauralDecoder::~TransauralDecoder() = default;

unsigned long TransauralDecoder::fadeLength() const
{
    // FadeTime is in milliseconds. Example: 20 ms at 48000 Hz gives 960 samples. A rate of 0 still
    // gives 1, so the fade step in processPiece never divides by zero.
    const double l = std::ceil(FadeTime * 0.001 * static_cast<double>(GetSamplerate()));
    return l >= 1.0 ? static_cast<unsigned long>(std::min(l, 1.0e9)) : 1ul;
}

void TransauralDecoder::SetSamplerate(float samplerate)
{
    Decoder::SetSamplerate(samplerate);
    // The fade length depends on the rate, so the buffers are sized again after the networks.
    configureNetworks();
    sizeBuffers();
}

void TransauralDecoder::sizeBuffers()
{
    const unsigned int block = std::max(GetMaxBlockSize(), 1u);
    // The input copies and the outgoing network's outputs hold one piece each. Their size also
    // bounds the pieces in Process and warmUp.
    for (velomdsp::Vector<float>* v : {&inLeft, &inRight, &oldLeft, &oldRight})
        velomdsp::ResizeVector(*v, block);
    fadeSamples = fadeLength();
    for (velomdsp::Vector<float>* v : {&historyLeft, &historyRight})
    {
        // The history keeps the last fadeSamples input samples and starts silent after every
        // resize.
        velomdsp::ResizeVector(*v, fadeSamples);
        std::fill(v->begin(), v->end(), 0.0f);
    }
}

void TransauralDecoder::SetMaxBlockSize(unsigned int blockSize)
{
    Decoder::SetMaxBlockSize(blockSize);
    sizeBuffers();
    configureNetworks();
}

void TransauralDecoder::configureNetworks()
{
    const float rate = GetSamplerate();
    const unsigned int block = std::max(GetMaxBlockSize(), 1u);
    // Every network held is set to the new rate and block size: running, outgoing, finished, and
    // any still pending in the slot.
    for (Network* n : {running.get(), outgoing.get(), finished.get()})
        if (n != nullptr)
            n->Configure(rate, block);
    slot.Write([&](Slot& s) {
        if (s.incoming)
            s.incoming->Configure(rate, block);
    });
}

void TransauralDecoder::Clear()
{
    Decoder::Clear();
    // The histories are zeroed so the next warm-up starts from silence rather than from old input.
    std::fill(historyLeft.begin(), historyLeft.end(), 0.0f);
    std::fill(historyRight.begin(), historyRight.end(), 0.0f);
    for (Network* n : {running.get(), outgoing.get()})
        if (n != nullptr)
            n->Clear();
}

velomdsp::String TransauralDecoder::GetInputDescription(int index) const
{
    return DescriptionAt(ChannelNames, 2, index, "");
}

velomdsp::String TransauralDecoder::GetOutputDescription(int index) const
{
    return DescriptionAt(ChannelNames, 2, index, "dumpout");
}

// Audio side ------------------------------------------------------------------------------------

void TransauralDecoder::Process(float** out, const float** in, unsigned long n)
{
    takeIncoming();
    // A missing cord or the lack of any network mutes both outputs.
    if (!AreAllInletsConnected() || running == nullptr)
    {
        // Nothing is heard, so a fade in progress ends here: the next network can come in.
        if (outgoing != nullptr)
        {
            finished = std::move(outgoing);
            fading.store(false, std::memory_order_relaxed);
        }
        Mute(out, n);
        return;
    }
    // Pieces are at most the length of the input copies, so processPiece stays within its buffers.
    ForEachChunk(out, in, 2, 2, n, inLeft.size(),
                 [this](float** o, const float** i, unsigned long m) { processPiece(o, i, m); });
}

void TransauralDecoder::takeIncoming() noexcept
{
    if (outgoing != nullptr)
        return; // a fade in progress finishes first; the pending network waits
    std::unique_ptr<Network> next;
    slot.Take([&](Slot& s) {
        // Nothing is taken while the slot still holds a retired network the control side has not
        // collected. publish empties it.
        if (s.incoming == nullptr || s.retired != nullptr)
            return;
        next = std::move(s.incoming);
        // The finished network moves into the slot in the same step, so publish deletes it later
        // on the control side.
        s.retired = std::move(finished);
    });
    if (next == nullptr)
        return;
    networksTaken.fetch_add(1, std::memory_order_relaxed);
    // The first network starts at once, with no warm-up and no fade.
    if (running == nullptr)
    {
        running = std::move(next);
        return;
    }
    // The warm-up runs the new network over the kept inputs, so its filter state already follows
    // the signal when the fade begins.
    if (next->WantsWarmUp())
        warmUp(*next);
    // TakeStateFrom runs after the warm-up, so when Matches holds, the running network's state
    // overrides the warmed one.
    if (next->Matches(*running))
        next->TakeStateFrom(*running);
    outgoing = std::move(running);
    running = std::move(next);
    // fadePosition counts the samples already faded, from 0 up to fadeSamples.
    fadePosition = 0;
    fading.store(true, std::memory_order_relaxed);
}

void TransauralDecoder::warmUp(Network& network) noexcept
{
    const unsigned long length = historyLeft.size();
    const unsigned long chunk = oldLeft.size();
    for (unsigned long done = 0; done < length;)
    {
        // Example: 960 kept samples with 512-sample pieces run as 512, then 448. The outputs land
        // in oldLeft and oldRight and are thrown away, which is possible because no fade is
        // running.
        const unsigned long m = std::min(chunk, length - done);
        network.Process(oldLeft.data(), oldRight.data(), historyLeft.data() + done, historyRight.data() + done, m);
        done += m;
    }
}

void TransauralDecoder::remember(const float* l, const float* r, unsigned long n) noexcept
{
    const unsigned long length = historyLeft.size();
    // Example with 960 kept samples: a 1024-sample piece replaces them all with its last 960. A
    // 256-sample piece shifts samples 256..959 down to 0..703 and appends the new 256 at 704..959.
    if (n >= length)
    {
        std::copy(l + (n - length), l + n, historyLeft.data());
        std::copy(r + (n - length), r + n, historyRight.data());
        return;
    }
    std::copy(historyLeft.begin() + n, historyLeft.end(), historyLeft.begin());
    std::copy(historyRight.begin() + n, historyRight.end(), historyRight.begin());
    std::copy(l, l + n, historyLeft.end() - n);
    std::copy(r, r + n, historyRight.end() - n);
}

void TransauralDecoder::processPiece(float** out, const float** in, unsigned long n) noexcept
{
    // The networks read copies of the inputs, so that the outputs may share the caller's memory.
    float* l = inLeft.data();
    float* r = inRight.data();
    std::copy(in[0], in[0] + n, l);
    std::copy(in[1], in[1] + n, r);
    float* outL = out[0];
    float* outR = out[1];
    running->Process(outL, outR, l, r, n);
    // The kept inputs advance on every piece, fade or not, so a later warm-up sees the latest
    // signal.
    remember(l, r, n);
    if (outgoing == nullptr)
        return;
    float* oldL = oldLeft.data();
    float* oldR = oldRight.data();
    // The outgoing network keeps running on the same input, so its output stays current through
    // the fade.
    outgoing->Process(oldL, oldR, l, r, n);
    const float step = 1.0f / static_cast<float>(fadeSamples);
    unsigned long i = 0;
    for (; i < n && fadePosition < fadeSamples; ++i)
    {
        ++fadePosition;
        // This is a linear cross-fade. With fadeSamples = 4, the new network's gain runs 0.25,
        // 0.5, 0.75, 1 and the old one's 0.75, 0.5, 0.25, 0. Samples after the fade ends within
        // this piece keep the running output alone.
        const float g = static_cast<float>(fadePosition) * step;
        const float h = 1.0f - g;
        outL[i] = g * outL[i] + h * oldL[i];
        outR[i] = g * outR[i] + h * oldR[i];
    }
    if (fadePosition >= fadeSamples)
    {
        // The retired network goes back to the control side with the next hand-over.
        if (finished == nullptr)
            finished = std::move(outgoing);
        else
            outgoing.reset(); // unreachable: a fade starts only after finished went back
        fading.store(false, std::memory_order_relaxed);
    }
}

// Control side ----------------------------------------------------------------------------------

void TransauralDecoder::publish(std::unique_ptr<Network> network)
{
    // The network is configured before it reaches the slot, so the audio side can run it as soon
    // as it is taken.
    network->Configure(GetSamplerate(), std::max(GetMaxBlockSize(), 1u));
    std::unique_ptr<Network> replaced;
    std::unique_ptr<Network> retired;
    slot.Write([&](Slot& s) {
        // A pending network that was never taken is replaced, so only the latest published one can
        // be taken.
        replaced = std::move(s.incoming);
        retired = std::move(s.retired);
        s.incoming = std::move(network);
    });
    // replaced (never taken) and retired (faded out) are deleted here, outside the guard.
}

void TransauralDecoder::SetLoudspeakerPositions(const velomdsp::CartesianArray& layout)
{
    // Fewer than two positions throws. With more than two, only the first two are used.
    if (layout.size() < 2)
        fail("transaural decoding needs 2 loudspeaker positions, got " +
                 velomdsp::String(static_cast<unsigned long>(layout.size())),
             __LINE__);
    const velomdsp::CartesianVector newLeft = layout[0];
    const velomdsp::CartesianVector newRight = layout[1];
    std::unique_ptr<Network> network;
    // Without a loaded set, only the positions are stored, and installSet builds from them later.
    if (!set.IsEmpty())
        network = buildNetwork(set, newLeft, newRight);
    // The positions change only after buildNetwork returns, so a throw there leaves them as they
    // were.
    left = newLeft;
    right = newRight;
    if (network)
        publish(std::move(network));
}

bool TransauralDecoder::checkHrtfTypeInFile(const velomdsp::File& file) const
{
    const velomdsp::String& path = file.GetFullPathName();
    // An empty path answers false without a check. Otherwise a type mismatch throws, so false
    // comes only from the empty path.
    if (path.IsEmpty())
        return false;
    if (SdifHrtfUtils::CheckHrtfType(file, getExpectedHrtfTypeInHrtfFiles()))
        return true;
    fail("unexpected hrtf type in " + path, __LINE__);
}

bool TransauralDecoder::acceptSet(const HrtfHeaderInfos& header) const
{
    if (header.architecture != getExpectedHrtfTypeInHrtfFiles())
        return false;
    if (!CanProcessThisTypeOfFilter(header.filterType))
        return false;
    if (header.numChannels != getExpectedNumberOfFiltersInHrtfFiles())
        return false;
    // Biquad cells need 1 + 4·k coefficients: 9 passes, while 8 and 1 do not.
    if (header.filterType == Hrtfs::BiquadCells &&
        (header.numCoefficients < 2 || (header.numCoefficients - 1) % 4 != 0))
        return false;
    // This refuses FIR sets with no coefficients; biquad sets were already held to at least 2.
    if (header.numCoefficients == 0)
        return false;
    return true;
}

unsigned int TransauralDecoder::orderOf(const HrtfHeaderInfos& header)
{
    if (header.numCoefficients == 0)
        return 0;
    // Examples: 9 biquad coefficients give order 4, and 128 FIR coefficients give order 127.
    return header.filterType == Hrtfs::BiquadCells ? (header.numCoefficients - 1) / 2 : header.numCoefficients - 1;
}

const float* TransauralDecoder::filterOf(const velomdsp::Vector<float>& list, unsigned int numCoefficients,
                                        unsigned int numFilters, unsigned int k)
{
    // Example: with 9 coefficients per filter, k = 2 starts at offset 18, and the list must hold
    // at least 9 · numFilters values. The caller keeps k below numFilters.
    const unsigned long needed = static_cast<unsigned long>(numCoefficients) * numFilters;
    if (numCoefficients == 0 || list.size() < needed)
        fail("transaural set entry with " + velomdsp::String(static_cast<unsigned long>(list.size())) +
                 " coefficients, expected " + velomdsp::String(needed),
             __LINE__);
    return list.data() + static_cast<unsigned long>(k) * numCoefficients;
}

bool TransauralDecoder::LoadFromFile(const velomdsp::File& file)
{
    // Where refusesEmptyName holds, an empty path returns false before any file access.
    if (refusesEmptyName() && file.GetFullPathName().IsEmpty())
        return false;
    // What is no regular file is refused by name before the type check, which only answers false
    // for it. The check and the read each open the path once, through RegularFile::Open, so a path
    // replaced in between is refused, never waited on; the read header's type is checked again
    // (acceptSet).
    velomdsp::RegularFile::Check(file, SetFileLimits::TransauralBytes, "a transaural set");
    if (checksTypeInFile())
        checkHrtfTypeInFile(file);
    // The set readSet returns is installed only if installSet accepts its header.
    return installSet(readSet(file));
}

bool TransauralDecoder::installSet(FilterSet fresh)
{
    const HrtfHeaderInfos* header = fresh.Header();
    // A refused set returns false and leaves the current set, order and network untouched.
    if (header == nullptr || !acceptSet(*header))
        return false;
    // The network is built before any member changes, so a throw from buildNetwork leaves the
    // decoder as it was.
    std::unique_ptr<Network> network = buildNetwork(fresh, left, right);
    filterType = header->filterType;
    filterOrder = orderOf(*header);
    std::swap(set, fresh);
    publish(std::move(network));
    return true; // the previous set goes with fresh
}

const HrtfHeaderInfos* TransauralDecoder::GetHrtfHeaderInfos() const
{
    return set.Header();
}

// The FIR implementation method is accepted and ignored; the string overload only resolves the
// name and passes it here.
void TransauralDecoder::SetFIRFiltersImplementationMethod(const velomdsp::Filter::FIRImplementation&) {}

void TransauralDecoder::SetFIRFiltersImplementationMethod(const velomdsp::String& name)
{
    SetFIRFiltersImplementationMethod(velomdsp::Filter::GetFIRImplementation(name));
}

bool TransauralDecoder::CanProcessThisTypeOfFilter(const Hrtfs::FilterType& type) const
{
    return type == Hrtfs::BiquadCells || type == Hrtfs::FIR;
}

void TransauralDecoder::GetSpeakersPositions(velomdsp::CartesianVector& l, velomdsp::CartesianVector& r) const
{
    l = velomdsp::CartesianVector(0.0f, 0.0f, 0.0f);
    r = velomdsp::CartesianVector(0.0f, 0.0f, 0.0f);
    // This reports the nearest measured positions rather than the stored ones. With no set, both
    // stay at the origin.
    if (set.points)
    {
        l = set.points->GetNearestHrtfPoint(left).position;
        r = set.points->GetNearestHrtfPoint(right).position;
    }
    else if (set.pairs)
    {
        // A pair is matched on both positions at once, so the two reported positions come from a
        // single pair.
        const TransauralPoint& p = set.pairs->GetNearestTransauralPoint(left, right);
        l = p.leftLoudspeaker;
        r = p.rightLoudspeaker;
    }
}

void TransauralDecoder::PrintInfos(velomdsp::StringArray& lines) const
{
    // The list is cleared first, so it always ends with exactly the two position lines.
    lines.Clear();
    if (const HrtfHeaderInfos* header = GetHrtfHeaderInfos())
        header->Print(lines);
    else
        lines.PushBack("no hrtf info available");
    velomdsp::CartesianVector l;
    velomdsp::CartesianVector r;
    GetSpeakersPositions(l, r);
    lines.PushBack(positionLine("left speaker position (az,el)  : ( ", l));
    lines.PushBack(positionLine("right speaker position (az,el) : ( ", r));
}

} // namespace Aurn
