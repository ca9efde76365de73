/*
 * Builds and runs the feed-forward crosstalk-cancelling network. Each FeedforwardNetwork holds six
 * filters of one type and coefficient count, four delay lines and four scratch blocks. Configure
 * sizes the scratch blocks to the largest block. Process runs the four path filters into the
 * scratch blocks (in the biquad form after the delay lines), subtracts the crosstalk paths in
 * place and passes the two differences through filters 4 and 5 into the outputs.
 * updateFiltersCoefficients rebuilds a network from the loaded set and the present loudspeakers
 * and hands it to the base through publish.
 */
#include "decoder/AurnTransauralDecoderFeedforward.h"

#include "math/VelomDspArray.h"

namespace Aurn
{

// The feed-forward cancellers always have two inputs and two outputs, whatever Create was asked
// for.
TransauralDecoderFeedforward::TransauralDecoderFeedforward() : TransauralDecoder(2, 2) {}

TransauralDecoderFeedforward::~TransauralDecoderFeedforward() = default;

void TransauralDecoderFeedforward::updateFiltersCoefficients()
{
    // Without a set there is nothing to build a network from; the running network, if any, stays.
    if (GetFilterSet().IsEmpty())
        return;
    publish(buildNetwork(GetFilterSet(), GetLeftPosition(), GetRightPosition()));
}

// The network -----------------------------------------------------------------------------------

TransauralDecoderFeedforward::FeedforwardNetwork::FeedforwardNetwork(int kind, Hrtfs::FilterType type,
                                                                     unsigned int numCoefficients)
    : Network(kind, type, type == Hrtfs::BiquadCells ? (numCoefficients - 1) / 2 : numCoefficients - 1)
{
    // All six filters share the type and coefficient count, and the order given to Network follows
    // from them: 9 biquad coefficients give (9 - 1) / 2 = 4, and 64 FIR coefficients give 63.
    for (auto& f : filters)
        f = std::make_unique<TransauralFilter>(type, numCoefficients);
}

TransauralDecoderFeedforward::FeedforwardNetwork::~FeedforwardNetwork() = default;

void TransauralDecoderFeedforward::FeedforwardNetwork::SetFilter(unsigned int k, const float* coefficients)
{
    // k must be 0 to 5, the six entries of filters.
    filters[k]->SetCoefficients(coefficients);
}

void TransauralDecoderFeedforward::FeedforwardNetwork::SetDelay(unsigned int k, float ms)
{
    delays[k].SetDelay(ms);
}

void TransauralDecoderFeedforward::FeedforwardNetwork::Configure(float samplerate, unsigned int maxBlockSize)
{
    for (auto& f : filters)
    {
        f->SetSamplerate(samplerate);
        f->SetMaxBlockSize(maxBlockSize);
    }
    for (auto& d : delays)
        d.Configure(samplerate);
    // Process writes up to n samples into each scratch block, and n never exceeds the configured
    // block size.
    for (velomdsp::Vector<float>* v : {&t0, &t1, &t2, &t3})
        velomdsp::ResizeVector(*v, maxBlockSize);
}

void TransauralDecoderFeedforward::FeedforwardNetwork::Process(float* outL, float* outR, const float* inL,
                                                               const float* inR, unsigned long n) noexcept
{
    float* a = t0.data();
    float* b = t1.data();
    // c is t3 and d is t2, so that c holds the right input's path into the left output (F2 D2 inR)
    // and d the right input's own path (F3 D3 inR).
    float* c = t3.data();
    float* d = t2.data();
    if (GetType() == Hrtfs::BiquadCells)
    {
        // The delays run before the filters (both are linear and time-invariant, so the order
        // does not change the result): the lines then hold the input itself, whose history a
        // new network can take over whatever its filters.
        delays[0].Process(a, inL, n);
        delays[1].Process(b, inL, n);
        delays[2].Process(c, inR, n);
        delays[3].Process(d, inR, n);
        // The filters run in place on the delayed copies, so no further buffer is needed.
        filters[0]->Process(a, a, n);
        filters[1]->Process(b, b, n);
        filters[2]->Process(c, c, n);
        filters[3]->Process(d, d, n);
    }
    else
    {
        // In the FIR form the delay lines are not run, so their state stays as it was.
        filters[0]->Process(a, inL, n);
        filters[1]->Process(b, inL, n);
        filters[2]->Process(c, inR, n);
        filters[3]->Process(d, inR, n);
    }
    // a = t0 - t3 into outL's input, b = t2 - t1 into outR's input.
    for (unsigned long i = 0; i < n; ++i)
    {
        // Both differences are written in place, so t0 and t2 become the inputs of the two
        // inverse-determinant filters.
        a[i] = a[i] - c[i];
        d[i] = d[i] - b[i];
    }
    // The last two filters write straight into the outputs, which never share memory with the
    // inputs.
    filters[4]->Process(outL, a, n);
    filters[5]->Process(outR, d, n);
}

void TransauralDecoderFeedforward::FeedforwardNetwork::TakeStateFrom(const Network& old) noexcept
{
    // The base calls this only when Matches(old) holds, so old has the same kind, filter type and
    // order; the cast and the like-for-like state copies depend on that.
    const auto& other = static_cast<const FeedforwardNetwork&>(old);
    for (unsigned int k = 0; k < 6; ++k)
        filters[k]->CopyStateFrom(*other.filters[k]);
    // The delay states are copied in the FIR form too, even though that form does not run the
    // delay lines.
    for (unsigned int k = 0; k < 4; ++k)
        delays[k].CopyStateFrom(other.delays[k]);
}

void TransauralDecoderFeedforward::FeedforwardNetwork::Clear()
{
    // Only states are reset; the coefficients and delay times stay as they were set.
    for (auto& f : filters)
        f->ClearState();
    for (auto& d : delays)
        d.ClearState();
}

} // namespace Aurn
