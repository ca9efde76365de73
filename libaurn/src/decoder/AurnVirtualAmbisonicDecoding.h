#pragma once

#include <memory>
#include <vector>

#include "decoder/AurnHOADecoder.h"
#include "utils/VelomDspCriticalSection.h"

namespace Aurn
{

class Pan;

/// Decodes 3-D HOA (K inputs) to an equiangular grid of virtual loudspeakers with a
/// pseudo-inverse HOA3DDecoder, then pans the virtual loudspeakers onto the L real ones with
/// VBAP (decoder type "virtualhoa3d"). Mutes until a first layout has built both inner objects.
///
/// The VBAP gains of the virtual loudspeakers (at most three per virtual loudspeaker) are kept
/// as a sparse list, so the second stage costs at most 3 V multiply-adds per sample.
///
/// Threads: SetLoudspeakerPositions (message thread) builds and configures the new inner
/// objects outside the lock and takes the lock only to swap them in; the old ones are deleted
/// after it is released. Process holds the lock for its block, so it never waits longer than a
/// swap.
class VirtualAmbisonicDecoding : public Decoder
{
public:
    VirtualAmbisonicDecoding(unsigned numInputs, unsigned numOutputs);
    ~VirtualAmbisonicDecoding() override;

    /// A valid 3-D count with at least 4 loudspeakers, else a NullDecoder.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);

    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    /// Uses the first L points (throws velomdsp::Exception, changing nothing, with fewer); a
    /// layout equal to the stored one rebuilds nothing.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Decoder::SetLoudspeakerPositions;
    /// The inner decoder's lines; none before a layout.
    void PrintInfos(velomdsp::StringArray& lines) const override;

    /// The grid order for a layout: floor(sqrt(x) - 1), x = L plus, when no loudspeaker lies
    /// below z = 0.3 m, the number above it.
    static unsigned GridOrder(const velomdsp::CartesianArray& layout);

    unsigned GetNumVirtualSpeakers() const;
    /// How many times inner objects were built (for tests).
    unsigned GetNumBuilds() const { return numBuilds; }
    const velomdsp::CartesianArray& GetVirtualSpeakerPositions() const;

private:
    /// What Process uses, swapped whole.
    struct Inner
    {
        std::unique_ptr<HOA3DDecoder> decoder;
        std::unique_ptr<Pan> panner;
        velomdsp::CartesianArray virtualPositions;
        /// V rows of up to 3 (speaker, gain) pairs: the VBAP row of each virtual speaker.
        std::vector<unsigned> routeCounts;
        std::vector<unsigned> routeSpeakers;
        std::vector<float> routeGains;
        std::vector<float> storage;
        velomdsp::Vector<float*> channels;
        unsigned long frames = 0;
        void size(unsigned long blockSize);
    };

    velomdsp::CartesianArray realPositions;
    std::unique_ptr<Inner> inner;
    velomdsp::CriticalSection lock{true};
    velomdsp::Vector<float*> outPiece;
    velomdsp::Vector<const float*> inPiece;
    unsigned numBuilds = 0;
};

} // namespace Aurn
