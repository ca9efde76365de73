/*
 * Builds and runs the symmetric shuffler. The decoder reads a set of single transaural points and
 * checks its header in acceptSet. For the left loudspeaker position, buildNetwork loads the
 * nearest point's two filters into a ShufflerNetwork. The network filters the sum of the inputs
 * with A and their difference with B, then recombines the two into the outputs with a sqrt2 gain.
 * Configure must precede Process, and TakeStateFrom carries over the filter states of the network
 * being replaced.
 */
#include "decoder/AurnTransauralDecoderShufflerSymmetric.h"

#include "decoder/AurnTransauralFilter.h"
#include "hrtf/AurnSymmetricTransauralDataLoader.h"
#include "math/VelomDspConstants.h"
#include "text/VelomDspException.h"

namespace Aurn
{

namespace
{

// Throws with the message, this unit's name and the caller's line. It never returns, so acceptSet
// stops at the first mismatch.
[[noreturn]] void fail(const velomdsp::String& message, unsigned long line)
{
    throw velomdsp::Exception(message, "AurnTransauralDecoderShufflerSymmetric", line, true, false);
}

/// Sum filter A and difference filter B.
class ShufflerNetwork : public TransauralDecoder::Network
{
public:
    ShufflerNetwork(Hrtfs::FilterType type, unsigned int numCoefficients, const float* a, const float* b)
        : Network(Decoder::ShufflerSymmetric, type,
                  type == Hrtfs::BiquadCells ? (numCoefficients - 1) / 2 : numCoefficients - 1),
          sum(type, numCoefficients), difference(type, numCoefficients)
    {
        sum.SetCoefficients(a);
        difference.SetCoefficients(b);
    }

    void Configure(float samplerate, unsigned int maxBlockSize) override
    {
        sum.SetSamplerate(samplerate);
        difference.SetSamplerate(samplerate);
        sum.SetMaxBlockSize(maxBlockSize);
        difference.SetMaxBlockSize(maxBlockSize);
    }

    void Process(float* outL, float* outR, const float* inL, const float* inR, unsigned long n) noexcept override
    {
        // Both inputs of a sample are read before either output is written, so out may be the same
        // buffers as in.
        for (unsigned long i = 0; i < n; ++i)
        {
            const float l = inL[i];
            const float r = inR[i];
            outL[i] = l + r;
            outR[i] = l - r;
        }
        sum.Process(outL, outL, n);
        difference.Process(outR, outR, n);
        // With A and B both identity, L = 1 and R = 0 give s = d = 1, so outL = 2 sqrt2 and outR =
        // 0; the set's filters must carry the compensation.
        const float g = velomdsp::Constants::sqrt2;
        for (unsigned long i = 0; i < n; ++i)
        {
            const float s = outL[i];
            const float d = outR[i];
            outL[i] = g * (s + d);
            outR[i] = g * (s - d);
        }
    }

    void TakeStateFrom(const Network& old) noexcept override
    {
        const auto& other = static_cast<const ShufflerNetwork&>(old);
        sum.CopyStateFrom(other.sum);
        difference.CopyStateFrom(other.difference);
    }

    void Clear() override
    {
        sum.ClearState();
        difference.ClearState();
    }

private:
    TransauralFilter sum;
    TransauralFilter difference;
};

} // namespace

TransauralDecoderShufflerSymmetric::TransauralDecoderShufflerSymmetric() : TransauralDecoder(2, 2)
{
    // The empty name selects the built-in set, so a network exists from construction on.
    LoadFromFile(velomdsp::File(velomdsp::String("")));
}

TransauralDecoderShufflerSymmetric::~TransauralDecoderShufflerSymmetric() = default;

Decoder* TransauralDecoderShufflerSymmetric::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numInputs == 2 && numOutputs == 2)
        return new TransauralDecoderShufflerSymmetric();
    return new NullDecoder(numInputs, numOutputs);
}

TransauralDecoder::FilterSet TransauralDecoderShufflerSymmetric::readSet(const velomdsp::File& file) const
{
    FilterSet fresh;
    fresh.points = std::make_unique<SymmetricTransauralDataLoader>(file);
    return fresh;
}

bool TransauralDecoderShufflerSymmetric::acceptSet(const HrtfHeaderInfos& header) const
{
    // Mismatches in architecture, filter type and channel count throw; only a bad biquad
    // coefficient count answers false.
    if (header.architecture != Hrtfs::BinauralToTransauralShufflerSymmetric)
        fail("Unexpected data type : " + Hrtfs::GetArchitectureName(header.architecture), __LINE__);
    if (!CanProcessThisTypeOfFilter(header.filterType))
        fail("Unexpected filter type : " + Hrtfs::GetFilterTypeName(header.filterType), __LINE__);
    if (header.numChannels != 2)
        fail("Unexpected number of channels : " + velomdsp::String(static_cast<unsigned long>(header.numChannels)),
             __LINE__);
    // A biquad set needs 4N + 1 values with N >= 1: 9 passes because (9 - 1) % 4 == 0, while 7 and
    // 1 are refused. A FIR set passes with any count above zero.
    if (header.filterType == Hrtfs::BiquadCells &&
        (header.numCoefficients < 2 || (header.numCoefficients - 1) % 4 != 0))
        return false;
    return header.numCoefficients > 0;
}

std::unique_ptr<TransauralDecoder::Network> TransauralDecoderShufflerSymmetric::buildNetwork(
    const FilterSet& set, const velomdsp::CartesianVector& left, const velomdsp::CartesianVector&) const
{
    const HrtfHeaderInfos& header = *set.Header();
    const unsigned int count = header.numCoefficients;
    // Only the left position chooses the point; the right one is ignored because the pair is taken
    // as symmetric.
    const HrtfPoint& p = set.points->GetNearestHrtfPoint(left);
    return std::make_unique<ShufflerNetwork>(header.filterType, count, filterOf(p.coefficients, count, 2, 0),
                                             filterOf(p.coefficients, count, 2, 1));
}

void TransauralDecoderShufflerSymmetric::GetSpeakersPositions(velomdsp::CartesianVector& left,
                                                              velomdsp::CartesianVector& right) const
{
    left = velomdsp::CartesianVector(0.0f, 0.0f, 0.0f);
    right = left;
    // Without a loaded point set, both positions stay at the origin.
    if (GetFilterSet().points == nullptr)
        return;
    left = GetFilterSet().points->GetNearestHrtfPoint(GetLeftPosition()).position;
    // The right loudspeaker mirrors the left across x = 0: a left at (1, 2, 0) gives a right at
    // (-1, 2, 0).
    right = velomdsp::CartesianVector(-left.x, left.y, left.z);
}

Decoder* DecoderClasses::CreateTransauralDecoderShufflerSymmetric(unsigned numInputs, unsigned numOutputs)
{
    return TransauralDecoderShufflerSymmetric::Create(numInputs, numOutputs);
}

} // namespace Aurn
