#pragma once

#include <map>

#include "dsp/VelomDspBiquadCascade.h"
#include "dsp/VelomDspHLShelf.h"

namespace velomdsp
{

/// One second-order section designed from a filter type, a frequency, a Q and a gain in dB by
/// the usual cookbook formulas, plus the double-shelving type. The owner writes the fields and
/// calls updateBiquadCookbook.
class BiquadCookbook
{
public:
    enum Type
    {
        AurnDoubleShelving = 0,
        LowPass = 1,
        HighPass = 2,
        BandPass = 3,
        BandPassPeak = 4,
        Notch = 5,
        AllPass = 6,
        PeakingEQ = 7,
        LowShelf = 8,
        HighShelf = 9,
        SimpleGain = 10,
        Null = 11
    };
    static const Type DefaultType; // Null

    /// The 24 accepted names; filled on first use.
    static std::map<String, Type> biquadFilterTypeMap;
    static void initBiquadFilterTypeMap();
    /// Exact, case-sensitive look-up; an unknown name gives Null.
    static Type GetFilterType(const String& name);
    /// The canonical name; any other value gives "Null".
    static String GetFilterTypeName(const Type& type);

    /// Smallest Q (or shelf slope) a section is designed with.
    static const float MinimumQ;

    BiquadCookbook();

    /// Recomputes the section. It is designed with the frequency limited to
    /// [20 Hz, 0.49 x rate] and Q raised to MinimumQ, which keeps every pole inside the unit
    /// circle; a non-finite input or result leaves the section unchanged. The fields keep what
    /// the owner wrote.
    void updateBiquadCookbook();

    float samplerate;
    BiquadCoefficients coefficients;
    HLShelf::Parameters shelfParameters;
    float frequency;
    float Q;
    float gain;
    Type type;
    float angularFactor;
};

/// N cookbook sections in one crossfading biquad cascade for one channel. A new equaliser
/// passes its input through.
class MonoEqualizer : public SignalProcessing
{
public:
    static const float DefaultFreq;   // 1000 Hz
    static const float DefaultQ;      // 1
    static const float DefaultdBGain; // 0 dB

    explicit MonoEqualizer(unsigned int numCascades);
    ~MonoEqualizer() override;

    /// Every section back to Null, 1000 Hz, Q 1 and 0 dB, at 44100 Hz.
    void ResetToDefaults(bool immediate);
    /// New sections are Null at the block's rate; the cascade takes the list at once. Not while
    /// processing.
    void SetNumCascades(unsigned int n);
    unsigned int GetNumCascades() const { return numCascades; }

    void SetFilterType(unsigned int section, const BiquadCookbook::Type& type, bool immediate);
    void SetFreq(unsigned int section, float hz, bool immediate);
    void SetQ(unsigned int section, float q, bool immediate);
    void SetdBGain(unsigned int section, float dB, bool immediate);
    const BiquadCookbook& GetSection(unsigned int i) const { return *sections[i]; }

    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    void Process(float** out, const float** in, unsigned long n) override;
    void Process(float* out, const float* in, unsigned long n);

    FadedBiquadCascade& GetCascade() { return cascade; }

private:
    /// Recomputes a section and hands the channel's records to the cascade.
    void handOver(unsigned int section, bool immediate);
    void collectRecords();

    unsigned int numCascades;
    Vector<BiquadCookbook*> sections;
    FadedBiquadCascade cascade;
    CascadeCoefficients coefficients;
};

/// One MonoEqualizer per channel, addressed by channel and section (both from 0).
class MultiEqualizer : public SignalProcessing
{
public:
    MultiEqualizer(unsigned int numChannels, unsigned int numCascades);
    ~MultiEqualizer() override;

    void SetNumCascades(unsigned int n);
    /// Also sets the block's numbers of inputs and outputs. Not while processing.
    void SetNumChannels(unsigned int n);
    unsigned int GetNumChannels() const { return numChannels; }
    unsigned int GetNumCascades() const { return numCascades; }

    void SetFilterType(unsigned int channel, unsigned int section, const BiquadCookbook::Type& type, bool immediate);
    void SetFreq(unsigned int channel, unsigned int section, float hz, bool immediate);
    void SetQ(unsigned int channel, unsigned int section, float q, bool immediate);
    void SetdBGain(unsigned int channel, unsigned int section, float dB, bool immediate);

    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    /// Channel i filtered where inlet i is active and outlet i connected, zeros elsewhere.
    void Process(float** out, const float** in, unsigned long n) override;

    MonoEqualizer& GetChannel(unsigned int i) { return *channels[i]; }

private:
    unsigned int numCascades;
    unsigned int numChannels;
    Vector<MonoEqualizer*> channels;
};

} // namespace velomdsp
