#pragma once

#include <memory>

#include "dsp/VelomDspSignalProcessing.h"
#include "math/VelomDspVector.h"
#include "utils/VelomDspCacheLines.h"
#include "utils/VelomDspAudioBuffer.h"

namespace velomdsp
{
class FastHadamardTransform;
}

namespace Aurn
{

/// An energy-preserving n x n channel mix followed by a fixed permutation that spreads channel
/// groups around the array: a Householder reflection y = x - (2/n) sum(x), a Hadamard transform
/// over all channels (n a power of two, scaled by 1/sqrt(n)), or three 4-channel Hadamard
/// transforms (n = 12, scaled by 0.5).
///
/// Buffers are sized by SetMaxBlockSize only; longer blocks are processed in pieces, so Process
/// never allocates. In-place processing (outputs equal to inputs) is allowed.
class Shuffle : public velomdsp::SignalProcessing
{
public:
    enum MixingType : int
    {
        Householder = 0,
        Hadamard = 1,
        ThreeHadamard4 = 2
    };

    explicit Shuffle(unsigned n);
    ~Shuffle() override;

    void SetMaxBlockSize(unsigned int frames) override;
    void Process(float** out, const float** in, unsigned long frames) override;

    MixingType GetMixingType() const { return mixingType; }
    const velomdsp::Vector<unsigned int>& GetPermutation() const { return permutation; }
    /// The object and the memory its next block reads (see velomdsp::CacheLines).
    void CollectCacheLines(velomdsp::CacheLines& lines) const;

    /// The output order of n channels: entry i is the mixed channel that becomes channel i.
    static void GetPermutationForChannels(velomdsp::Vector<unsigned int>& permutation, unsigned n);
    /// y = x - (2/n) (sum of x) on every channel, in place, frames samples.
    static void householder(float** channels, float* scratch, unsigned long frames, unsigned n);

private:
    /// The mix in one pass over the samples when the vector kernel takes it; false otherwise.
    bool processInOnePass(float** out, const float** in, unsigned long frames);

    unsigned n;
    velomdsp::AudioBuffer work;
    velomdsp::Vector<float> scratch;
    velomdsp::Vector<unsigned int> permutation;
    MixingType mixingType;
    bool permute;
    std::unique_ptr<velomdsp::FastHadamardTransform> transform;
    /// Channel pointers into the work buffer at the current piece.
    velomdsp::Vector<float*> workChannels;
};

} // namespace Aurn
