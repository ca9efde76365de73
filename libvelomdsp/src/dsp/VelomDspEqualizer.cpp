/*
 * Turns a filter type, frequency, Q and dB gain into second-order section coefficients, and runs
 * chains of these sections over audio, one chain per channel. The owner of a BiquadCookbook writes
 * its fields and calls updateBiquadCookbook, which keeps the last good coefficients whenever a
 * value is not finite. MonoEqualizer owns a list of sections. After every change it copies their
 * coefficients, in section order, into one CascadeCoefficients record and hands that record to its
 * FadedBiquadCascade. MultiEqualizer keeps one MonoEqualizer per channel and forwards settings to
 * it, and its Process runs channels whose cascades are steady in banks of up to 16.
 */
#include "dsp/VelomDspEqualizer.h"

#include <cmath>
#include <initializer_list>

namespace velomdsp
{

// BiquadCookbook

const BiquadCookbook::Type BiquadCookbook::DefaultType = BiquadCookbook::Null;
// updateBiquadCookbook raises any smaller Q to this value, which keeps alpha = sin(w0) / (2q)
// finite.
const float BiquadCookbook::MinimumQ = 0.01f;
std::map<String, BiquadCookbook::Type> BiquadCookbook::biquadFilterTypeMap;

namespace
{
struct TypeName
{
    const char* name;
    BiquadCookbook::Type type;
};

// The canonical name of each type comes first.
const TypeName typeNames[] = {
    {"AurnDoubleShelving", BiquadCookbook::AurnDoubleShelving},
    {"LowPass", BiquadCookbook::LowPass},
    {"lowpass", BiquadCookbook::LowPass},
    {"HighPass", BiquadCookbook::HighPass},
    {"highpass", BiquadCookbook::HighPass},
    {"BandPass", BiquadCookbook::BandPass},
    {"bandpass", BiquadCookbook::BandPass},
    {"BandPassPeak", BiquadCookbook::BandPassPeak},
    {"bandpasspeak", BiquadCookbook::BandPassPeak},
    {"Notch", BiquadCookbook::Notch},
    {"notch", BiquadCookbook::Notch},
    {"AllPass", BiquadCookbook::AllPass},
    {"allpass", BiquadCookbook::AllPass},
    {"PeakingEQ", BiquadCookbook::PeakingEQ},
    {"peakingeq", BiquadCookbook::PeakingEQ},
    {"LowShelf", BiquadCookbook::LowShelf},
    {"lowshelf", BiquadCookbook::LowShelf},
    {"HighShelf", BiquadCookbook::HighShelf},
    {"highshelf", BiquadCookbook::HighShelf},
    {"SimpleGain", BiquadCookbook::SimpleGain},
    {"Gain", BiquadCookbook::SimpleGain},
    {"gain", BiquadCookbook::SimpleGain},
    {"Null", BiquadCookbook::Null},
    {"null", BiquadCookbook::Null},
};

constexpr float HighestFrequency = 0.49f; // of the sample rate
constexpr float LowestFrequency = 20.0f;

// Limits a design frequency to [20 Hz, 0.49 x fs]. The upper limit is applied last, so it wins
// when fs is tiny. With fs = 44100, 30000 Hz gives 21609 Hz and 5 Hz gives 20 Hz, but with fs = 20
// every frequency gives 9.8 Hz.
float designFrequency(float hz, float fs)
{
    return std::min(std::max(hz, LowestFrequency), HighestFrequency * fs);
}

bool allFinite(std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}
} // namespace

void BiquadCookbook::initBiquadFilterTypeMap()
{
    // A map that is already filled is kept, so the repeated calls from GetFilterType and the
    // constructor cost only one emptiness test.
    if (!biquadFilterTypeMap.empty())
        return;
    for (const TypeName& entry : typeNames)
        biquadFilterTypeMap[String(entry.name)] = entry.type;
}

BiquadCookbook::Type BiquadCookbook::GetFilterType(const String& name)
{
    initBiquadFilterTypeMap();
    const auto found = biquadFilterTypeMap.find(name);
    // Any spelling not in the table gives Null, including a change of case such as "LOWPASS".
    return found == biquadFilterTypeMap.end() ? Null : found->second;
}

String BiquadCookbook::GetFilterTypeName(const Type& type)
{
    // The first matching entry wins, which is why each canonical name comes before its lower-case
    // alias: LowPass gives "LowPass", not "lowpass".
    for (const TypeName& entry : typeNames)
        if (entry.type == type)
            return String(entry.name);
    return String("Null");
}

// angularFactor starts at 2 pi / 44100 radians per Hz, which matches the default rate.
BiquadCookbook::BiquadCookbook()
    : samplerate(44100.0f), frequency(1000.0f), Q(1.0f), gain(0.0f), type(Null), angularFactor(6.2831855f / 44100.0f)
{
    initBiquadFilterTypeMap();
    updateBiquadCookbook();
}

void BiquadCookbook::updateBiquadCookbook()
{
    const float fs = samplerate;
    BiquadCoefficients s;
    // The double-shelving type takes its three gains and two corner frequencies from
    // shelfParameters and ignores frequency, Q and gain.
    if (type == AurnDoubleShelving)
    {
        const HLShelf::Parameters& p = shelfParameters;
        if (!allFinite({p.low, p.mid, p.high, p.lowFreq, p.highFreq, fs}))
            return;
        // ComputeTaps receives the corner frequencies as fractions of the rate: 1000 Hz at 44100
        // Hz becomes about 0.0227.
        const float inverse = 1.0f / fs;
        float b0, b1, b2, a1, a2;
        HLShelf::ComputeTaps(p.low, p.mid, p.high, designFrequency(p.lowFreq, fs) * inverse,
                             designFrequency(p.highFreq, fs) * inverse, b0, b1, b2, a1, a2);
        s.SetCoefficients(b0, b1, b2, 1.0f, a1, a2);
    }
    else if (type >= LowPass && type <= HighShelf)
    {
        // BandPassPeak and AllPass never read g or A, so a gain that is not finite does not block
        // their redesign.
        const bool usesGain = type != BandPassPeak && type != AllPass;
        if (!allFinite({frequency, Q, fs, angularFactor}) || (usesGain && !std::isfinite(gain)))
            return;
        // w0 is in radians. At 44100 Hz, angularFactor is about 1.4248e-4, so 1000 Hz gives a w0
        // of about 0.1425.
        const float w0 = designFrequency(frequency, fs) * angularFactor;
        const float q = Q < MinimumQ ? MinimumQ : Q;
        const float sn = std::sin(w0);
        const float c = std::cos(w0);
        const float alpha = sn / (2.0f * q);
        // g is the gain as an amplitude ratio (dB / 20) and scales the numerators of the plain
        // filters. A uses dB / 40 for the peaking and shelving forms. For 6 dB, g is about 1.995
        // and A is about 1.413.
        const float g = std::pow(10.0f, gain * 0.05f);
        const float A = std::pow(10.0f, gain * 0.025f);
        // Here q acts as the shelf slope. With q = 1 the root term is sqrt(2), so beta = sqrt(2)
        // sn sqrt(A). fabs makes the argument of the outer root non-negative.
        const float beta = std::sqrt(std::fabs((1.0f / q - 1.0f) * (1.0f / A + A) + 2.0f)) * sn * std::sqrt(A);
        switch (type)
        {
        case LowPass:
            s.SetCoefficients(g * (1.0f - c) / 2.0f, g * (1.0f - c), g * (1.0f - c) / 2.0f, 1.0f + alpha, -2.0f * c,
                              1.0f - alpha);
            break;
        case HighPass:
            s.SetCoefficients(g * (1.0f + c) / 2.0f, -g * (1.0f + c), g * (1.0f + c) / 2.0f, 1.0f + alpha, -2.0f * c,
                              1.0f - alpha);
            break;
        case BandPass:
            s.SetCoefficients(g * alpha, 0.0f, -g * alpha, 1.0f + alpha, -2.0f * c, 1.0f - alpha);
            break;
        case BandPassPeak:
            s.SetCoefficients(sn / 2.0f, 0.0f, -sn / 2.0f, 1.0f + alpha, -2.0f * c, 1.0f - alpha);
            break;
        case Notch:
            s.SetCoefficients(g, -2.0f * g * c, g, 1.0f + alpha, -2.0f * c, 1.0f - alpha);
            break;
        case AllPass:
            s.SetCoefficients(1.0f - alpha, -2.0f * c, 1.0f + alpha, 1.0f + alpha, -2.0f * c, 1.0f - alpha);
            break;
        case PeakingEQ:
            s.SetCoefficients(1.0f + alpha * A, -2.0f * c, 1.0f - alpha * A, 1.0f + alpha / A, -2.0f * c,
                              1.0f - alpha / A);
            break;
        case LowShelf:
            s.SetCoefficients(A * ((A + 1.0f) - (A - 1.0f) * c + beta), 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c),
                              A * ((A + 1.0f) - (A - 1.0f) * c - beta), (A + 1.0f) + (A - 1.0f) * c + beta,
                              -2.0f * ((A - 1.0f) + (A + 1.0f) * c), (A + 1.0f) + (A - 1.0f) * c - beta);
            break;
        default: // HighShelf
            s.SetCoefficients(A * ((A + 1.0f) + (A - 1.0f) * c + beta), -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c),
                              A * ((A + 1.0f) + (A - 1.0f) * c - beta), (A + 1.0f) - (A - 1.0f) * c + beta,
                              2.0f * ((A - 1.0f) - (A + 1.0f) * c), (A + 1.0f) - (A - 1.0f) * c - beta);
            break;
        }
    }
    else if (type == SimpleGain)
    {
        // SimpleGain is a plain scale of 10^(dB/20) with no poles or zeros; 0 dB gives b0 = 1.
        if (!std::isfinite(gain))
            return;
        s.SetCoefficients(std::pow(10.0f, gain * 0.05f), 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    }
    // Catches results that overflow even from finite inputs, such as a gain large enough to push
    // pow past the float range. Null and any other type arrive here with s as BiquadCoefficients
    // default-constructs it.
    if (!allFinite({s.b0, s.b1, s.b2, s.a0, s.a1, s.a2}))
        return;
    // Only a fully finite design replaces the stored coefficients; every early return keeps the
    // previous ones.
    coefficients = s;
}

// MonoEqualizer

const float MonoEqualizer::DefaultFreq = 1000.0f;
const float MonoEqualizer::DefaultQ = 1.0f;
const float MonoEqualizer::DefaultdBGain = 0.0f;

// The sections, numCascades and the record are all in place before collectRecords reads them. If
// any step throws, the sections made so far are deleted and the exception is passed on.
MonoEqualizer::MonoEqualizer(unsigned int n) : SignalProcessing(1, 1), numCascades(0), cascade(n)
{
    try
    {
        coefficients.SetNumCascades(n);
        ResizeOwnedList(sections, n,
                        [](unsigned long) { return NewFilterObject<BiquadCookbook>("MonoEqualizer::MonoEqualizer"); });
        numCascades = n;
        collectRecords();
        cascade.SetCoefficients(coefficients, true);
        ResetToDefaults(true);
    }
    catch (...)
    {
        sections.ResizeAndDelete(0);
        throw;
    }
}

MonoEqualizer::~MonoEqualizer()
{
    sections.ResizeAndDelete(0);
}

void MonoEqualizer::collectRecords()
{
    // Copies section k's coefficients into slot k of the record. numCascades must not exceed the
    // number of sections.
    for (unsigned int k = 0; k < numCascades; ++k)
        coefficients.SetCascade(k, sections[k]->coefficients);
}

// Every setter ends here. One section is redesigned, then the whole record is rebuilt and passed
// to the cascade, with immediate forwarded unchanged.
void MonoEqualizer::handOver(unsigned int section, bool immediate)
{
    sections[section]->updateBiquadCookbook();
    collectRecords();
    cascade.SetCoefficients(coefficients, immediate);
}

void MonoEqualizer::ResetToDefaults(bool immediate)
{
    // The qualified calls run this class's versions even from a subclass. The rate change
    // redesigns any section not already at 44100 Hz.
    MonoEqualizer::Clear();
    MonoEqualizer::SetSamplerate(44100.0f);
    for (unsigned int k = 0; k < numCascades; ++k)
    {
        BiquadCookbook& s = *sections[k];
        // Each field change is handed over on its own. Because type is set to Null first, the
        // later writes to frequency, Q and gain do not alter the design. shelfParameters are left
        // as they are.
        s.type = BiquadCookbook::Null;
        handOver(k, immediate);
        s.frequency = DefaultFreq;
        handOver(k, immediate);
        s.Q = DefaultQ;
        handOver(k, immediate);
        s.gain = DefaultdBGain;
        handOver(k, immediate);
    }
}

void MonoEqualizer::SetNumCascades(unsigned int n)
{
    // New sections work at the block's rate.
    ResizeOwnedList(sections, n, [this](unsigned long) {
        // The constructor builds sections at 44100 Hz, so each new one is moved to this block's
        // rate and designed before the cascade sees it.
        BiquadCookbook* s = NewFilterObject<BiquadCookbook>("MonoEqualizer::SetNumCascades");
        s->samplerate = samplerate;
        s->angularFactor = 6.2831855f / samplerate;
        s->updateBiquadCookbook();
        return s;
    });
    coefficients.SetNumCascades(n);
    cascade.SetNumCascades(n);
    // numCascades is updated after the lists are resized and before collectRecords, which reads
    // that many sections.
    numCascades = n;
    collectRecords();
    cascade.SetCoefficients(coefficients, true);
}

void MonoEqualizer::SetFilterType(unsigned int section, const BiquadCookbook::Type& type, bool immediate)
{
    sections[section]->type = type;
    handOver(section, immediate);
}

void MonoEqualizer::SetFreq(unsigned int section, float hz, bool immediate)
{
    sections[section]->frequency = hz;
    handOver(section, immediate);
}

void MonoEqualizer::SetQ(unsigned int section, float q, bool immediate)
{
    sections[section]->Q = q;
    handOver(section, immediate);
}

void MonoEqualizer::SetdBGain(unsigned int section, float dB, bool immediate)
{
    sections[section]->gain = dB;
    handOver(section, immediate);
}

void MonoEqualizer::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    for (BiquadCookbook* s : sections)
    {
        if (s->samplerate == rate)
            continue;
        s->samplerate = rate;
        // 2 pi / rate; at 48000 Hz this is about 1.309e-4 radians per Hz.
        s->angularFactor = 6.2831855f / rate;
        s->updateBiquadCookbook();
    }
    cascade.SetSamplerate(rate);
    collectRecords();
    cascade.SetCoefficients(coefficients, false);
}

void MonoEqualizer::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
    cascade.SetMaxBlockSize(blockSize);
}

void MonoEqualizer::Clear()
{
    cascade.Clear();
}

void MonoEqualizer::Process(float** out, const float** in, unsigned long n)
{
    cascade.Process(out, in, n);
}

void MonoEqualizer::Process(float* out, const float* in, unsigned long n)
{
    cascade.processBlock(out, in, n, false);
}

// MultiEqualizer

MultiEqualizer::MultiEqualizer(unsigned int numChannels_, unsigned int numCascades_)
    : SignalProcessing(numChannels_, numChannels_), numCascades(numCascades_), numChannels(0)
{
    ResizeOwnedList(channels, numChannels_, [numCascades_](unsigned long) {
        return NewFilterObject<MonoEqualizer>("MultiEqualizer::MultiEqualizer", numCascades_);
    });
    // numChannels is set only after every channel exists, because Process loops up to it.
    numChannels = numChannels_;
}

MultiEqualizer::~MultiEqualizer()
{
    channels.ResizeAndDelete(0);
}

void MultiEqualizer::SetNumCascades(unsigned int n)
{
    // Stored first, so that channels added later by SetNumChannels get the new count.
    numCascades = n;
    for (MonoEqualizer* channel : channels)
        channel->SetNumCascades(n);
}

void MultiEqualizer::SetNumChannels(unsigned int n)
{
    ResizeOwnedList(channels, n, [this](unsigned long) {
        // The unique_ptr deletes the channel if Configure throws. A new channel takes the block's
        // rate and largest block size.
        std::unique_ptr<MonoEqualizer> channel(
            NewFilterObject<MonoEqualizer>("MultiEqualizer::SetNumChannels", numCascades));
        channel->Configure(samplerate, maxBlockSize, true);
        return channel.release();
    });
    numChannels = n;
    // Process reads the connection status of every channel.
    SetNumInputs(n);
    SetNumOutputs(n);
}

void MultiEqualizer::SetFilterType(unsigned int channel, unsigned int section, const BiquadCookbook::Type& type,
                                   bool immediate)
{
    channels[channel]->SetFilterType(section, type, immediate);
}

void MultiEqualizer::SetFreq(unsigned int channel, unsigned int section, float hz, bool immediate)
{
    channels[channel]->SetFreq(section, hz, immediate);
}

void MultiEqualizer::SetQ(unsigned int channel, unsigned int section, float q, bool immediate)
{
    channels[channel]->SetQ(section, q, immediate);
}

void MultiEqualizer::SetdBGain(unsigned int channel, unsigned int section, float dB, bool immediate)
{
    channels[channel]->SetdBGain(section, dB, immediate);
}

void MultiEqualizer::SetSamplerate(float rate)
{
    SignalProcessing::SetSamplerate(rate);
    for (MonoEqualizer* channel : channels)
        channel->SetSamplerate(rate);
}

void MultiEqualizer::SetMaxBlockSize(unsigned int blockSize)
{
    SignalProcessing::SetMaxBlockSize(blockSize);
    for (MonoEqualizer* channel : channels)
        channel->SetMaxBlockSize(blockSize);
}

void MultiEqualizer::Clear()
{
    for (MonoEqualizer* channel : channels)
        channel->Clear();
}

void MultiEqualizer::Process(float** out, const float** in, unsigned long n)
{
    // A zero-length call still reaches each active, connected channel one at a time, bypassing the
    // bank. The outputs of inactive channels are not touched.
    if (n == 0)
    {
        for (unsigned int i = 0; i < numChannels; ++i)
            if (IsInletActive(i) && IsOutletConnected(i))
                channels[i]->Process(out[i], in[i], n);
        return;
    }
    // Channels on one steady cascade are gathered and run side by side; a channel in a fade
    // runs alone, after the channels before it (buffers shared between channels see the same
    // order as one channel after another).
    constexpr unsigned int group = 16;
    BiquadCascade* bank[group];
    float* bankOut[group];
    const float* bankIn[group];
    unsigned int gathered = 0;
    // Runs the gathered bank and empties it; it is also called when nothing is gathered.
    const auto flush = [&] {
        BiquadCascade::ProcessBank(bank, bankOut, bankIn, gathered, n);
        gathered = 0;
    };
    for (unsigned int i = 0; i < numChannels; ++i)
    {
        if (IsInletActive(i) && IsOutletConnected(i))
        {
            FadedBiquadCascade& pair = channels[i]->GetCascade();
            // prepareBlock returns the steady cascade, or null while the channel is fading.
            if (BiquadCascade* steady = pair.prepareBlock())
            {
                bank[gathered] = steady;
                bankOut[gathered] = out[i];
                bankIn[gathered] = in[i];
                if (++gathered == group)
                    flush();
                continue;
            }
            // Example: with channels 0 and 1 steady and channel 2 fading, the bank of 0 and 1 runs
            // before channel 2 runs alone.
            flush();
            pair.processPreparedBlock(out[i], in[i], n, false);
        }
        else
        {
            // The bank runs before the zero fill, so a gathered channel whose input is also this
            // output reads it before it is cleared.
            flush();
            Array::Fill(out[i], 0.0f, n);
        }
    }
    flush();
}

} // namespace velomdsp
