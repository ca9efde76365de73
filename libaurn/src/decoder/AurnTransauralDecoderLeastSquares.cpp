/*
 * Builds the least-squares crosstalk canceller. readSet loads an asymmetric transaural set, and
 * buildNetwork takes the four filters of the entry nearest to the loudspeaker pair and wraps them
 * in a LeastSquaresNetwork, which mixes each output from two filtered inputs. Configure must run
 * before Process, since it sizes the scratch buffer that holds the cross term. TakeStateFrom lets
 * a new network continue the old one's filter states. Create falls back to a NullDecoder for any
 * layout other than 2 x 2.
 */
#include "decoder/AurnTransauralDecoderLeastSquares.h"

#include "decoder/AurnTransauralLoops.h"
#include "hrtf/AurnAsymmetricTransauralDataLoader.h"
#include "simd/VelomDspSimdArray.h"

namespace Aurn
{

namespace
{

/// outL = G0(inL) + G2(inR), outR = G1(inL) + G3(inR), block by block.
class LeastSquaresNetwork : public TransauralDecoder::Network
{
public:
    /// G0 to G3 from the entry's filters f0 to f3, of c coefficients each.
    LeastSquaresNetwork(const float* f, unsigned c, Hrtfs::FilterType type, unsigned int order)
        : Network(Decoder::LeastSquares, type, order)
    {
        // The filters lie back to back, so filter k starts at f + k * c, and 4 * c values are read
        // in all.
        for (unsigned k = 0; k < 4; ++k)
            filters[k] = TransauralLoops::MakeFilter(type, c, f + k * c);
    }

    void Configure(float samplerate, unsigned int maxBlockSize) override
    {
        for (auto& f : filters)
        {
            f->SetSamplerate(samplerate);
            f->SetMaxBlockSize(maxBlockSize);
        }
        // The scratch holds one filtered block, so Process must never be given more than
        // maxBlockSize samples.
        velomdsp::ResizeVector(scratch, maxBlockSize);
    }

    void Process(float* outL, float* outR, const float* inL, const float* inR, unsigned long n) noexcept override
    {
        float* t = scratch.data();
        // Each output gets its direct term, then the cross term is filtered into scratch and
        // added. One scratch serves both outputs because the left sum is complete before the right
        // cross term overwrites it. inL is read again after outL is written, so the outputs must
        // not share memory with the inputs.
        filters[0]->Process(outL, inL, n);
        filters[2]->Process(t, inR, n);
        velomdsp::SimdArray::Add(outL, t, n);
        filters[1]->Process(outR, inL, n);
        filters[3]->Process(t, inR, n);
        velomdsp::SimdArray::Add(outR, t, n);
    }

    void TakeStateFrom(const Network& old) noexcept override
    {
        // The cast holds only when old is a LeastSquaresNetwork, so only a network of the same
        // kind may be passed.
        const auto& other = static_cast<const LeastSquaresNetwork&>(old);
        // Filters are matched by slot, so each new filter continues from the old filter in the
        // same position.
        for (unsigned k = 0; k < 4; ++k)
            filters[k]->CopyStateFrom(*other.filters[k]);
    }

    void Clear() override
    {
        for (auto& f : filters)
            f->ClearState();
    }

private:
    // Slots 0 and 2 feed the left output and slots 1 and 3 the right, in the file's order f0 to
    // f3.
    std::unique_ptr<TransauralFilter> filters[4];
    velomdsp::Vector<float> scratch;
};

} // namespace

TransauralDecoderLeastSquares::TransauralDecoderLeastSquares(unsigned numInputs, unsigned numOutputs)
    : TransauralDecoder(numInputs, numOutputs)
{
}

TransauralDecoderLeastSquares::~TransauralDecoderLeastSquares() = default;

// Any layout other than two inputs and two outputs gets a NullDecoder with the asked counts;
// either result is returned raw from new.
Decoder* TransauralDecoderLeastSquares::Create(unsigned numInputs, unsigned numOutputs)
{
    if (numInputs == 2 && numOutputs == 2)
        return new TransauralDecoderLeastSquares(numInputs, numOutputs);
    return new NullDecoder(numInputs, numOutputs);
}

Decoder* DecoderClasses::CreateTransauralDecoderLeastSquares(unsigned numInputs, unsigned numOutputs)
{
    return TransauralDecoderLeastSquares::Create(numInputs, numOutputs);
}

TransauralDecoder::FilterSet TransauralDecoderLeastSquares::readSet(const velomdsp::File& file) const
{
    FilterSet set;
    // Only pairs is filled, the member that buildNetwork reads.
    set.pairs = std::make_unique<AsymmetricTransauralDataLoader>(file);
    return set;
}

std::unique_ptr<TransauralDecoder::Network> TransauralDecoderLeastSquares::buildNetwork(
    const FilterSet& set, const velomdsp::CartesianVector& left, const velomdsp::CartesianVector& right) const
{
    const HrtfHeaderInfos& header = *set.Header();
    // Both loudspeaker positions choose the entry together, as one pair.
    const TransauralPoint& r = set.pairs->GetNearestTransauralPoint(left, right);
    // The network reads 4 * numCoefficients values from this pointer.
    const float* filters = filterOf(r.filters, header.numCoefficients, 4, 0);
    return std::make_unique<LeastSquaresNetwork>(filters, header.numCoefficients, header.filterType, orderOf(header));
}

} // namespace Aurn
