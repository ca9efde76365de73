/*
 * Decodes HOA input with a pseudo-inverse HOA3DDecoder onto an equiangular grid of virtual
 * loudspeakers, then adds each virtual loudspeaker into at most three real outputs with gains
 * taken from its VbapPanning row. SetLoudspeakerPositions builds a complete Inner (grid, sparse
 * routes, configured decoder and panner, scratch channels) without the lock and only swaps it in
 * under the lock. Process holds that same lock for its whole block and works in pieces no longer
 * than Inner::frames. Until a layout has built an Inner, every output is muted.
 */
#include "decoder/AurnVirtualAmbisonicDecoding.h"

#include <algorithm>
#include <cmath>

#include "geometry/VelomDspSphereGrids.h"
#include "pan/AurnVbapPanning.h"

namespace Aurn
{

namespace
{
// Scoped guard that enters the section on construction and exits on destruction, so the early mute
// return in Process still releases it. Copying is deleted so that one section is never exited
// twice.
class Locked
{
public:
    explicit Locked(const velomdsp::CriticalSection& s) : section(s) { section.Enter(); }
    ~Locked() { section.Exit(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    const velomdsp::CriticalSection& section;
};
} // namespace

// Places V channels of frames samples each in one contiguous storage vector, with channel v
// starting at v * frames; for example, V = 50 and blockSize 64 give 3200 floats, with channel 2 at
// offset 128. Reassigning storage invalidates the old pointers, so channels is rebuilt on every
// call. A block size of 0 still gives one frame per channel.
void VirtualAmbisonicDecoding::Inner::size(unsigned long blockSize)
{
    const unsigned V = static_cast<unsigned>(virtualPositions.size());
    frames = std::max(blockSize, 1ul);
    storage.assign(frames * V, 0.0f);
    velomdsp::ResizeVector(channels, V);
    for (unsigned v = 0; v < V; ++v)
        channels[v] = storage.data() + v * frames;
}

VirtualAmbisonicDecoding::VirtualAmbisonicDecoding(unsigned numInputs, unsigned numOutputs)
    : Decoder(numInputs, numOutputs), realPositions(numOutputs), outPiece(numOutputs), inPiece(numInputs)
{
}

VirtualAmbisonicDecoding::~VirtualAmbisonicDecoding() = default;

Decoder* VirtualAmbisonicDecoding::Create(unsigned numInputs, unsigned numOutputs)
{
    if (!SupportsConfiguration(VirtualHOA3D, numInputs, numOutputs))
        return new NullDecoder(numInputs, numOutputs);
    return new VirtualAmbisonicDecoding(numInputs, numOutputs);
}

// A layout with no loudspeaker below z = 0.3 counts those above it twice. For example, 8
// loudspeakers with some below give x = 8, floor(2.83 - 1) = 1; 12 with none below and 8 above
// give x = 20, floor(4.47 - 1) = 3. A point exactly at 0.3 counts as neither below nor above.
unsigned VirtualAmbisonicDecoding::GridOrder(const velomdsp::CartesianArray& layout)
{
    unsigned x = static_cast<unsigned>(layout.size());
    bool anyBelow = false;
    unsigned above = 0;
    for (const velomdsp::CartesianVector& p : layout)
    {
        anyBelow = anyBelow || p.z < 0.3f;
        above += p.z > 0.3f ? 1u : 0u;
    }
    if (!anyBelow)
        x += above;
    const double g = std::floor(std::sqrt(static_cast<double>(x)) - 1.0);
    return g > 0.0 ? static_cast<unsigned>(g) : 0u;
}

void VirtualAmbisonicDecoding::SetLoudspeakerPositions(const velomdsp::CartesianArray& layout)
{
    const unsigned L = numOutputs;
    if (L == 0)
        return;
    // The throw comes before any member is touched, so a short layout leaves the current Inner and
    // positions as they were.
    if (layout.size() < L)
        ThrowShortLayout("VirtualAmbisonicDecoding::SetLoudspeakerPositions", layout.size(), L);
    bool differs = false;
    for (unsigned l = 0; l < L && !differs; ++l)
        differs = !(layout[l] == realPositions[l]);
    if (!differs)
        return;
    // Only the first L points are used; any extra points in the layout are ignored.
    velomdsp::CartesianArray real(L);
    for (unsigned l = 0; l < L; ++l)
        real[l] = layout[l];

    // Everything is built and configured before the lock is taken.
    auto made = std::make_unique<Inner>();
    velomdsp::EquiAngle::GetEquiAngle(made->virtualPositions, GridOrder(real));
    const unsigned V = static_cast<unsigned>(made->virtualPositions.size());

    // Create can return an object of another type, which dynamic_cast turns into a null pointer
    // here. realPositions is stored before this check, so repeating the same layout after a failed
    // build stops at the comparison above.
    std::unique_ptr<Pan> panner(VbapPanning::Create(V, L));
    auto* vbap = dynamic_cast<VbapPanning*>(panner.get());
    std::unique_ptr<Decoder> decoder(HOA3DDecoder::Create(numInputs, V));
    auto* hoa = dynamic_cast<HOA3DDecoder*>(decoder.get());
    realPositions = real;
    if (vbap == nullptr || hoa == nullptr)
        return; // fewer than three loudspeakers: the previous inner objects stay in force
    vbap->SetLoudspeakerPositions(real);
    std::vector<float> row(L);
    made->routeCounts.assign(V, 0);
    made->routeSpeakers.assign(3ul * V, 0);
    made->routeGains.assign(3ul * V, 0.0f);
    // Each virtual loudspeaker gets a VBAP row over the L outputs. Its nonzero gains are kept in
    // speaker order in slots 3v to 3v + 2, and routeCounts[v] records how many slots are used; the
    // loop stops after the third gain.
    for (unsigned v = 0; v < V; ++v)
    {
        vbap->SetSourcePosition(v, made->virtualPositions[v], true, true);
        std::fill(row.begin(), row.end(), 0.0f);
        vbap->convert(made->virtualPositions[v], row.data(), v);
        for (unsigned l = 0; l < L && made->routeCounts[v] < 3; ++l)
            if (row[l] != 0.0f)
            {
                const unsigned slot = 3 * v + made->routeCounts[v]++;
                made->routeSpeakers[slot] = l;
                made->routeGains[slot] = row[l];
            }
    }
    // Both inner objects are fully configured here, with SN3D normalization and the pseudo-inverse
    // method on the virtual grid, so Process never sees a half-set object.
    vbap->Configure(samplerate, maxBlockSize, true);
    hoa->SetDecodingNormalization(velomdsp::SphericalHarmonic::SN3D);
    hoa->SetDecoderMethod(HOADecodingMatrix::PseudoInverse);
    hoa->SetLoudspeakerPositions(made->virtualPositions);
    hoa->Configure(samplerate, maxBlockSize, true);
    made->panner = std::move(panner);
    // The static_cast holds because dynamic_cast has already confirmed the type.
    made->decoder.reset(static_cast<HOA3DDecoder*>(decoder.release()));
    made->size(maxBlockSize);

    {
        // Only the pointer swap happens under the lock; the previous objects now in made are
        // destroyed when the function returns.
        Locked held(lock);
        inner.swap(made);
    }
    ++numBuilds;
    // made now holds the previous objects, freed here outside the lock.
}

// With n = 300 and frames = 128, the block is cut into pieces of 128, 128 and 44 samples.
// Connected outlets are zeroed and then accumulated; unconnected outlets are neither zeroed nor
// written.
void VirtualAmbisonicDecoding::Process(float** out, const float** in, unsigned long n)
{
    Locked held(lock);
    if (!inner)
    {
        Mute(out, n);
        return;
    }
    Inner& s = *inner;
    const unsigned V = static_cast<unsigned>(s.channels.size());
    for (unsigned long done = 0; done < n;)
    {
        const unsigned long m = std::min(s.frames, n - done);
        // inPiece and outPiece were sized at construction, so this offsetting allocates nothing in
        // Process.
        for (unsigned k = 0; k < numInputs; ++k)
            inPiece[k] = in[k] + done;
        for (unsigned l = 0; l < numOutputs; ++l)
        {
            outPiece[l] = out[l] + done;
            if (IsOutletConnected(l))
                std::fill(outPiece[l], outPiece[l] + m, 0.0f);
        }
        // The decoder writes V virtual channels into the scratch storage, which must hold at least
        // m frames.
        s.decoder->Process(s.channels.data(), inPiece.data(), m);
        for (unsigned v = 0; v < V; ++v)
        {
            const float* x = s.channels[v];
            for (unsigned r = 0; r < s.routeCounts[v]; ++r)
            {
                const unsigned l = s.routeSpeakers[3 * v + r];
                if (!IsOutletConnected(l))
                    continue;
                const float g = s.routeGains[3 * v + r];
                float* y = outPiece[l];
                for (unsigned long i = 0; i < m; ++i)
                    y[i] += g * x[i];
            }
        }
        done += m;
    }
}

// Without an Inner, only the base class keeps the rate, and the next build configures with it.
void VirtualAmbisonicDecoding::SetSamplerate(float rate)
{
    Decoder::SetSamplerate(rate);
    if (inner)
    {
        inner->panner->SetSamplerate(rate);
        inner->decoder->SetSamplerate(rate);
    }
}

// Inner::size must follow, because Process cuts blocks by frames and the decoder writes that many
// samples.
void VirtualAmbisonicDecoding::SetMaxBlockSize(unsigned int blockSize)
{
    Decoder::SetMaxBlockSize(blockSize);
    if (inner)
    {
        inner->panner->SetMaxBlockSize(blockSize);
        inner->decoder->SetMaxBlockSize(blockSize);
        inner->size(blockSize);
    }
}

void VirtualAmbisonicDecoding::Clear()
{
    Decoder::Clear();
    if (inner)
    {
        inner->panner->Clear();
        inner->decoder->Clear();
    }
}

void VirtualAmbisonicDecoding::PrintInfos(velomdsp::StringArray& lines) const
{
    lines.Clear();
    if (inner)
        inner->decoder->PrintInfos(lines);
}

unsigned VirtualAmbisonicDecoding::GetNumVirtualSpeakers() const
{
    return inner ? static_cast<unsigned>(inner->virtualPositions.size()) : 0u;
}

// The function-local static empty array keeps the returned reference valid when there is no Inner.
const velomdsp::CartesianArray& VirtualAmbisonicDecoding::GetVirtualSpeakerPositions() const
{
    static const velomdsp::CartesianArray none;
    return inner ? inner->virtualPositions : none;
}

Decoder* DecoderClasses::CreateVirtualAmbisonicDecoding(unsigned numInputs, unsigned numOutputs)
{
    return VirtualAmbisonicDecoding::Create(numInputs, numOutputs);
}

} // namespace Aurn
