#pragma once

#include <memory>
#include <vector>

#include "decoder/AurnDecoder.h"
#include "math/VelomDspVector.h"
#include "utils/VelomDspRealtimeGuard.h"

namespace Aurn
{

class BinauralPanningDirect;

/// Renders N loudspeaker feeds (N >= 2) for headphones (decoder type "trans2bin"): one direct
/// binaural panner per loudspeaker, placed at the loudspeaker's position, and the mix of their
/// ear signals. Each feed contributes its panner's output (which carries the panner's own
/// sqrt(2)/2) times 1/sqrt(2), so half of the HRTF filtering in all.
///
/// A set is read once, checked once with the binaural panners' acceptance rule and installed in
/// every panner or in none. Threads: setters and loads on the control thread. A load prepares
/// every panner's new storage beside the running blocks and takes the decoder's guard only for
/// the swaps; a block that finds the guard taken is silent. Sizes change only while no block
/// runs.
class TransauralToBinaural : public Decoder
{
public:
    /// numOutputs is always 2.
    TransauralToBinaural(unsigned numInputs, unsigned numOutputs);
    ~TransauralToBinaural() override;

    /// A new TransauralToBinaural for N >= 2 inputs and 2 outputs, else a NullDecoder with the
    /// asked counts.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);

    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;

    /// Panner i goes to point i. Throws velomdsp::Exception with the counts, changing nothing,
    /// when the layout holds fewer than N points.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Decoder::SetLoudspeakerPositions;
    /// The header of panner 0's set ("no hrtf info available" without one).
    void PrintInfos(velomdsp::StringArray& lines) const override;
    /// An HRTF set read from the file (Hrtf(file); its exceptions pass).
    std::unique_ptr<HrtfData> ReadFilterSet(const velomdsp::File& file) const override;
    /// Installs the set in every panner, or in none (false) when the acceptance rule refuses it.
    /// On success the set has moved into the panners.
    bool InstallFilterSet(std::unique_ptr<HrtfData>& set) override;

    unsigned GetNumPanners() const { return static_cast<unsigned>(panners.size()); }
    const BinauralPanningDirect& GetPanner(unsigned i) const { return *panners[i]; }
    const velomdsp::CartesianArray& GetPositions() const { return positions; }

private:
    std::vector<std::unique_ptr<BinauralPanningDirect>> panners;
    velomdsp::CartesianArray positions;
    /// One block of the two ear signals of one feed.
    velomdsp::Vector<float> scratchLeft;
    velomdsp::Vector<float> scratchRight;
    /// Held by a load while it swaps the panners' sets; a block only tries it.
    velomdsp::RealtimeGuard swapGuard;
};

} // namespace Aurn
