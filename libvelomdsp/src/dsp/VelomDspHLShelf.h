#pragma once

#include "dsp/VelomDspFadedFilters.h"
#include "dsp/VelomDspFilter.h"
#include "utils/VelomDspCacheLines.h"

namespace velomdsp
{

/// A one-channel filter of three bands: a low shelf below the low crossover, a middle band and
/// a high shelf above the high crossover, each with a gain in dB, behind an overall gain. One
/// second-order section made of two first-order shelves. For this filter the coefficients of the
/// Filter interface are its six parameters.
class HLShelf : public Filter
{
public:
    static const float DefaultGain;     // 0 dB
    static const float DefaultGainLow;  // 0 dB
    static const float DefaultGainMed;  // 0 dB
    static const float DefaultGainHigh; // 0 dB
    static const float DefaultFreqLow;  // 250 Hz
    static const float DefaultFreqHigh; // 4000 Hz
    static const float MinGlobalGaindB; // -60
    static const float MaxGlobalGaindB; // 10
    static const float MinGaindB;       // -30
    static const float MaxGaindB;       // 30
    static const float MinFrequency;    // 20 Hz
    static const float MaxFrequency;    // 20000 Hz

    /// Overall gain, low, mid and high gains (dB), low and high crossovers (Hz).
    class Parameters
    {
    public:
        Parameters();
        /// Clamped to the limits; not-a-number becomes the minimum.
        Parameters(float gain, float low, float mid, float high, float lowFreq, float highFreq);
        /// The six values in field order, stored as they are.
        void SetFromList(const float* values);
        /// The six values with two decimals each, joined by separator.
        String ConvertToString(const String& separator) const;

        float gain;
        float low;
        float mid;
        float high;
        float lowFreq;
        float highFreq;
    };

    /// The section for band gains in dB and crossovers as fractions of the sample rate (either
    /// order). Crossovers are taken at most 0.49 (a crossover at half the rate would put a pole
    /// on the unit circle); a negative lower crossover counts as 0.
    static void ComputeTaps(float low, float mid, float high, float f1, float f2, float& b0, float& b1, float& b2,
                            float& a1, float& a2);

    HLShelf();
    ~HLShelf() override;

    void SetParameters(const Parameters& p);
    /// Stored as given (no clamping); a non-finite value leaves that parameter unchanged. The
    /// crossovers are exchanged when the low one is the higher; a negative low crossover is
    /// stored as 0, a high one above half the rate as half the rate.
    virtual void SetParameters(float gain, float low, float mid, float high, float lowFreq, float highFreq);
    virtual void SetCoefficients(const HLShelf& other);
    void GetParameters(Parameters& out) const;

    using Filter::Process;
    void Process(float* out, const float* in, unsigned long n) override;
    /// Six parameters, as SetParameters.
    void SetCoefficients(const float* v) override;
    void SetState(const Filter& other) override;
    void SetState(const HLShelf& other);
    void SetOrder(unsigned int) override {}
    void ClearTaps() override;
    void Clear() override;
    /// A new rate clears the state and clamps the parameters to their limits.
    void SetSamplerate(float samplerate) override;
    bool IsStable() const override;
    bool IsMinimumPhase() const override;
    void GetCoefficients(Vector<float>& out) const override;
    unsigned int GetNumCoefficients() const override { return 6; }

    /// Recomputes the flat flag and the section from the parameters and the sample rate. The
    /// section is designed with the crossovers limited to [MinFrequency, 0.49 x rate].
    void updateHLShelfTaps();

    bool IsFlat() const { return flat; }
    float GetLinearGain() const { return linearGain; }
    /// b0, b1, b2, a1, a2.
    void GetSection(float section[5]) const;
    /// The state x1, x2, y1, y2 (y unscaled by the gain), as Process leaves and takes it.
    void GetHistory(float history[4]) const;
    void SetHistory(const float history[4]);
    /// The lines Process reads besides the object's own (see CacheLines).
    void CollectCacheLines(CacheLines& lines) const;

private:
    float linearGain;
    float b0, b1, b2, a1, a2;
    bool flat;
};

/// The crossfading double-shelving filter; its pending list holds the six parameters.
class FadedHLShelf : public FadedFilters<HLShelf>
{
public:
    FadedHLShelf();
};

/// n crossfading double-shelving channels sharing one parameter set (fade time 30 ms).
///
/// While every channel sounds one filter steadily, the channels run as a bank: their sections
/// and states are held side by side here and processed in vector lanes (SimdBiquad), the same
/// bits as each channel's own filter, without visiting the channels. A new set, Clear or a new
/// configuration sends the bank back to the channels, which crossfade as before; once all of
/// them are steady again the bank takes over from the next block. GetChannel is for reading a
/// channel's configuration.
class MultiFadedHLShelf : public SignalProcessing
{
public:
    explicit MultiFadedHLShelf(unsigned int n);
    ~MultiFadedHLShelf() override;

    /// New channels are configured at the block's rate and block size. Not while processing.
    void SetNumChannels(unsigned int n);
    unsigned int GetNumChannels() const { return static_cast<unsigned int>(channels.size()); }
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    /// The set becomes pending on every channel and is crossfaded in.
    void SetParameters(const HLShelf::Parameters& p);
    /// The parameters channel 0 sounds or is moving to (pending sets are not seen).
    void GetParameters(HLShelf::Parameters& out) const;
    /// Channel i filtered where input i and output i are connected, zeros elsewhere.
    void Process(float** out, const float** in, unsigned long n) override;

    FadedHLShelf& GetChannel(unsigned int i) { return *channels[i]; }
    /// True while the channels run as a bank (audio side; for tests).
    bool IsRunningAsBank() const { return bankReady; }
    /// The object and what a block run as a bank reads (see CacheLines).
    void CollectCacheLines(CacheLines& lines) const;

private:
    /// Audio side: the steady channels' sections, gains and states into the bank, when all are steady.
    void gatherBank() noexcept;
    /// Audio side: the bank's states back into the channels' sounding filters.
    void returnBank() noexcept;
    void processBank(float** out, const float** in, unsigned long n) noexcept;
    void sizeBank(unsigned long n);

    Vector<FadedHLShelf*> channels;
    // Counted up by every new set or configuration (changes) and every emptying (resets): the
    // audio side leaves the bank when either moved since it was gathered, and gives the states
    // back unless the channels were emptied.
    std::atomic<unsigned int> changes{0};
    std::atomic<unsigned int> resets{0};
    // Audio side.
    bool bankReady = false;
    unsigned int bankChanges = 0;
    unsigned int bankResets = 0;
    Vector<float> bankSections;   // b0, b1, b2, a1, a2 per channel
    Vector<float> bankStates;     // x1, x2, y1, y2 per channel
    Vector<float> bankGains;      // linear output gain per channel
    Vector<unsigned char> bankFlat;
    Vector<unsigned int> bankList; // the connected shaped channels of a block
};

} // namespace velomdsp
