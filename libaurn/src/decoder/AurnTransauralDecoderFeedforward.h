#pragma once

#include <memory>

#include "decoder/AurnTransauralDecoder.h"
#include "decoder/AurnTransauralDelay.h"
#include "decoder/AurnTransauralFilter.h"

namespace Aurn
{

/// The feed-forward crosstalk cancellers: the inverse of the 2 x 2 acoustic transfer matrix as
/// six filters (four paths and the inverse determinant twice), with four delay lines on the
/// paths in the biquad form (run before the path filters, which gives the same result and lets a
/// new network take over their history):
///   biquad: t0 = F0 D0 inL, t1 = F1 D1 inL, t3 = F2 D2 inR, t2 = F3 D3 inR,
///           outL = F4(t0 - t3), outR = F5(t2 - t1);
///   FIR:    outL = F4(F0 inL - F2 inR), outR = F5(F3 inR - F1 inL).
/// The leaves say which set entry gives which filter. An empty file name is refused (false).
class TransauralDecoderFeedforward : public TransauralDecoder
{
public:
    TransauralDecoderFeedforward();
    ~TransauralDecoderFeedforward() override;

    /// Hands over a network for the loaded set and the present loudspeakers; nothing without a
    /// set.
    virtual void updateFiltersCoefficients();

protected:
    /// The six filters and four delay lines of one set entry.
    class FeedforwardNetwork : public Network
    {
    public:
        /// numCoefficients values per filter of the type.
        FeedforwardNetwork(int kind, Hrtfs::FilterType type, unsigned int numCoefficients);
        ~FeedforwardNetwork() override;

        /// Filter k (0 to 5) takes numCoefficients values.
        void SetFilter(unsigned int k, const float* coefficients);
        /// Delay line k (0 to 3), milliseconds; only the biquad form runs them.
        void SetDelay(unsigned int k, float ms);
        float GetDelay(unsigned int k) const { return delays[k].GetDelay(); }

        void Configure(float samplerate, unsigned int maxBlockSize) override;
        void Process(float* outL, float* outR, const float* inL, const float* inR, unsigned long n) noexcept override;
        void TakeStateFrom(const Network& old) noexcept override;
        void Clear() override;

    private:
        std::unique_ptr<TransauralFilter> filters[6];
        TransauralDelay delays[4];
        velomdsp::Vector<float> t0, t1, t2, t3;
    };

    bool refusesEmptyName() const override { return true; }
};

} // namespace Aurn
