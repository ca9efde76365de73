/*
 * Implements the shared machinery of every audio block: it stores the rate and block size, tracks
 * connections and silence through the auto-mute object, and routes each host vector either
 * straight to the derived Process or, under 2x down-sampling, through a decimator, Process at half
 * rate and an interpolator. The double-precision Perform copies host samples into single-precision
 * buffers, runs performInternal and copies the results back. Those buffers are sized only after
 * SetInletsAndOutletsStatus marks the block as hosted. A host therefore configures, then reports
 * connections, then performs; until then, double-precision vectors come out as silence.
 */
#include "dsp/VelomDspSignalProcessing.h"

#include <cmath>
#include <cstring>
#include <ostream>
#include <sstream>

#include "dsp/VelomDspResampling.h"
#include "math/VelomDspArray.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace velomdsp
{

const float Denormals::DCOffset = 0.0f;

void Denormals::TurnOff()
{
#if defined(__x86_64__) || defined(__i386__)
    // Sets the flush-to-zero and denormals-are-zero bits in the calling thread's SSE control
    // register and keeps every other bit. The register belongs to each thread, which is why both
    // Configure and performInternal call this.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#elif defined(__aarch64__)
    unsigned long fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    // On architectures other than these two, TurnOff changes nothing.
    fpcr |= (1ul << 24);
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
}

const float SignalProcessing::DefaultSampleRate = 44100.0f;
const unsigned int SignalProcessing::DefaultBlockSize = 512;
const unsigned int SignalProcessing::MaxNumberOfChannels = 1024;

namespace
{
template <typename T>
void zeroChannel(T* x, unsigned long n)
{
    // Skipping n == 0 keeps an empty vector from handing memset a channel pointer at all.
    if (n != 0)
        std::memset(x, 0, n * sizeof(T));
}

template <typename T>
void copyChannel(T* out, const T* in, unsigned long n)
{
    // memmove copes with overlapping channels, and an in-place block (out == in) needs no copy.
    if (n != 0 && out != in)
        std::memmove(out, in, n * sizeof(T));
}
} // namespace

SignalProcessing::SignalProcessing(unsigned int numInputs, unsigned int numOutputs)
    : numInputs(numInputs), numOutputs(numOutputs), autoMute(numInputs, numOutputs),
      samplerate(DefaultSampleRate), maxBlockSize(DefaultBlockSize), downSampling(false),
      fullRateSamplerate(DefaultSampleRate), fullRateBlockSize(DefaultBlockSize), downsampler(nullptr),
      upsampler(nullptr), halfRateInputs(0, 0, true), halfRateOutputs(0, 0, true), singleInputs(0, 0, true),
      singleOutputs(0, 0, true)
{
}

SignalProcessing::~SignalProcessing()
{
    delete downsampler;
    delete upsampler;
}

// Mute and bypass write only into connected outlets.

template <typename T>
static void bypassCopy(const SignalProcessing& block, T** out, const T** in, unsigned long n)
{
    const unsigned int nIn = block.GetNumInputs();
    const unsigned int nOut = block.GetNumOutputs();
    // Outputs pair with inputs of the same index. With 2 inputs and 3 outputs, connected outputs 0
    // and 1 get their input, or zeros if that inlet is open. Connected output 2 gets zeros from
    // the second loop.
    const unsigned int k = nIn < nOut ? nIn : nOut;
    for (unsigned int i = 0; i < k; ++i)
    {
        if (!block.IsOutletConnected(i))
            continue;
        if (block.IsInletConnected(i))
            copyChannel(out[i], in[i], n);
        else
            zeroChannel(out[i], n);
    }
    for (unsigned int i = k; i < nOut; ++i)
        if (block.IsOutletConnected(i))
            zeroChannel(out[i], n);
}

template <typename T>
static void muteConnected(const SignalProcessing& block, T** out, unsigned long n)
{
    // An empty vector needs no connection queries.
    if (n == 0)
        return;
    for (unsigned int i = 0; i < block.GetNumOutputs(); ++i)
        if (block.IsOutletConnected(i))
            zeroChannel(out[i], n);
}

void SignalProcessing::Bypass(float** out, const float** in, unsigned long n)
{
    bypassCopy(*this, out, in, n);
}

void SignalProcessing::Bypass(double** out, const double** in, unsigned long n)
{
    bypassCopy(*this, out, in, n);
}

void SignalProcessing::Mute(float** out, unsigned long n)
{
    muteConnected(*this, out, n);
}

void SignalProcessing::Mute(double** out, unsigned long n)
{
    muteConnected(*this, out, n);
}

// Configuration

void SignalProcessing::configureHalfRate(float rate, unsigned int blockSize)
{
    // A host rate or size of 0 means the defaults here too: a stored rate of 0 would divide by
    // zero in ramps and delays.
    if (rate == 0.0f || std::isnan(rate))
        rate = DefaultSampleRate;
    // Example: rate 48000 and size 512 give a processing rate of 24000 and a largest block of 256,
    // while the full-rate fields keep 48000 and 512.
    if (blockSize == 0)
        blockSize = DefaultBlockSize;
    fullRateSamplerate = rate;
    fullRateBlockSize = blockSize;
    // The flag makes SetSamplerate give the silence detector the full rate. It must be cleared
    // even when a derived SetSamplerate throws, hence the catch that resets it and rethrows.
    settingHalfRate = true;
    try
    {
        SetSamplerate(rate * 0.5f);
    }
    catch (...)
    {
        settingHalfRate = false;
        throw;
    }
    settingHalfRate = false;
    // Halving is integer: an odd size such as 511 gives 255, the same n / 2 that
    // processWithDownSampling checks against.
    SetMaxBlockSize(blockSize / 2);
    // Clear runs after the new rate and size are in place, so derived state is reset for them.
    Clear();
    halfRateInputs.Resize(numInputs, blockSize / 2);
    halfRateOutputs.Resize(numOutputs, blockSize / 2);
    // The resamplers keep their state while the channel counts stay; other counts rebuild them.
    if (downsampler != nullptr && downsampler->GetNumChannels() != numInputs)
    {
        delete downsampler;
        downsampler = nullptr;
    }
    if (upsampler != nullptr && upsampler->GetNumChannels() != numOutputs)
    {
        delete upsampler;
        upsampler = nullptr;
    }
    if (downsampler == nullptr)
        downsampler = new MultiDownsampler(numInputs, 9);
    if (upsampler == nullptr)
        upsampler = new MultiUpsampler(numOutputs);
}

void SignalProcessing::sizeConversionBuffers()
{
    // Only the block the host drives converts; blocks inside it never hold conversion buffers.
    if (!hosted)
        return;
    // Under down-sampling, maxBlockSize holds the half size, so the buffers must be sized from the
    // host's full vector size instead.
    const unsigned long frames = downSampling || settingHalfRate ? fullRateBlockSize : maxBlockSize;
    // The frame count only grows: configuring 512 and then 256 keeps 512-frame buffers, and
    // Perform accepts any n up to that.
    if (frames > conversionFrames)
        conversionFrames = frames;
    singleInputs.Resize(numInputs, conversionFrames);
    singleOutputs.Resize(numOutputs, conversionFrames);
}

void SignalProcessing::Configure(float rate, unsigned int blockSize, bool force)
{
    if (downSampling)
    {
        // A down-sampled configuration always reconfigures and clears, whatever force says.
        configureHalfRate(rate, blockSize);
        sizeConversionBuffers();
    }
    else
    {
        // A not-a-number rate compares as unchanged.
        const bool rateChanged = rate != samplerate && !std::isnan(rate);
        // Outside down-sampling, an unchanged rate and size skip SetSamplerate, SetMaxBlockSize
        // and Clear unless force is set, so signal state survives a repeated configuration.
        if (rateChanged || blockSize != maxBlockSize || force)
        {
            SetSamplerate(rate == 0.0f || std::isnan(rate) ? DefaultSampleRate : rate);
            SetMaxBlockSize(blockSize == 0 ? DefaultBlockSize : blockSize);
            Clear();
        }
        sizeConversionBuffers();
    }
    // This sets the modes on the configuring thread; performInternal sets them again on the audio
    // thread.
    Denormals::TurnOff();
}

void SignalProcessing::UseDownSampling(bool on, float rate, unsigned int blockSize)
{
    // The stored values may be 0 here; configureHalfRate overwrites them with the defaults
    // substituted.
    fullRateSamplerate = rate;
    fullRateBlockSize = blockSize;
    if (on)
    {
        configureHalfRate(rate, blockSize);
        // Set only after configureHalfRate returns, so a configuration that throws does not switch
        // down-sampling on.
        downSampling = true;
    }
    else
    {
        SetSamplerate(rate == 0.0f || std::isnan(rate) ? DefaultSampleRate : rate);
        SetMaxBlockSize(blockSize == 0 ? DefaultBlockSize : blockSize);
        Clear();
        downSampling = false;
    }
    sizeConversionBuffers();
}

void SignalProcessing::SetSamplerate(float rate)
{
    samplerate = rate;
    // Under down-sampling the silence detector still counts host-rate frames.
    autoMute.SetSamplerate(settingHalfRate ? fullRateSamplerate : rate);
}

void SignalProcessing::SetMaxBlockSize(unsigned int blockSize)
{
    maxBlockSize = blockSize;
}

void SignalProcessing::Clear() {}

void SignalProcessing::SetNumInputs(unsigned int n)
{
    numInputs = n;
    // The conversion buffers follow the new count at once, so the channel-count check in the
    // double-precision Perform keeps passing. The half-rate buffers and resamplers follow only at
    // the next down-sampled configuration, and processWithDownSampling mutes until then.
    autoMute.SetNumInputs(n);
    if (hosted)
        singleInputs.Resize(numInputs, conversionFrames);
}

void SignalProcessing::SetNumOutputs(unsigned int n)
{
    numOutputs = n;
    autoMute.SetNumOutputs(n);
    if (hosted)
        singleOutputs.Resize(numOutputs, conversionFrames);
}

void SignalProcessing::SetNumInputsAndOutputs(unsigned int nIn, unsigned int nOut)
{
    SetNumInputs(nIn);
    SetNumOutputs(nOut);
}

String SignalProcessing::GetInputDescription(int index) const
{
    if (index >= 0 && static_cast<unsigned int>(index) < numInputs)
        return String("input #") + String(index + 1);
    return String();
}

String SignalProcessing::GetOutputDescription(int index) const
{
    if (index >= 0 && static_cast<unsigned int>(index) < numOutputs)
        return String("output #") + String(index + 1);
    // Any index past the outputs names the extra outlet "dumpout".
    return String("dumpout");
}

void SignalProcessing::SetInletsAndOutletsStatus(const short* counts)
{
    autoMute.SetInletsAndOutletsStatus(counts);
    // From here on, this block owns conversion buffers (see sizeConversionBuffers).
    hosted = true;
    sizeConversionBuffers();
}

void SignalProcessing::EnableAutoMute(bool on)
{
    autoMute.EnableAutoMute(on);
}

void SignalProcessing::SetAutoMuteThreshold(float seconds)
{
    autoMute.SetThreshold(seconds);
}

// Per block

void SignalProcessing::performInternal(float** out, const float** in, unsigned long n, long mute, long bypass,
                                       long disabled)
{
    // The silence detector sees every vector, including those that end up muted or bypassed.
    autoMute.Process(in, n);
    // With outputs present but none connected, no one hears the result, so Process is skipped.
    // Mute then writes nothing, because it only touches connected outlets.
    if (numOutputs != 0 && !autoMute.AtLeastOneOutletConnected())
    {
        Mute(out, n);
        return;
    }
    if (mute != 0 || bypass != 0 || disabled != 0)
    {
        // Mute takes precedence over disabled, and both over bypass. A flag other than 0 or 1,
        // such as 2, returns with nothing written; through the double-precision Perform that still
        // reaches the host as zeros.
        if (mute == 1)
            Mute(out, n);
        else if (disabled == 1)
            Mute(out, n);
        else if (bypass == 1)
            Bypass(out, in, n);
        return;
    }
    // Set on the audio thread itself, because the modes are per thread.
    Denormals::TurnOff();
    if (downSampling)
        processWithDownSampling(out, in, n);
    else
        Process(out, in, n);
}

void SignalProcessing::processWithDownSampling(float** out, const float** in, unsigned long n)
{
    const unsigned long half = n / 2;
    // Every size must match what configureHalfRate built. After a 512-frame configuration, half is
    // 256 and both half-rate buffers must hold 256 frames. A different vector length, a changed
    // channel count or a single frame gives silence instead of a mismatched conversion.
    const bool ready = n >= 2 && downsampler != nullptr && upsampler != nullptr &&
                       downsampler->GetNumChannels() == numInputs && upsampler->GetNumChannels() == numOutputs &&
                       halfRateInputs.GetNumChannels() == numInputs && halfRateInputs.GetNumSamples() == half &&
                       halfRateOutputs.GetNumChannels() == numOutputs && halfRateOutputs.GetNumSamples() == half;
    if (!ready)
    {
        Mute(out, n);
        return;
    }
    // The decimator turns n full-rate frames into half, the block runs at half rate, and the
    // interpolator fills all n output frames.
    downsampler->Process(halfRateInputs.GetChannels(), in, static_cast<unsigned int>(half));
    Process(halfRateOutputs.GetChannels(), halfRateInputs.GetConstChannels(), half);
    upsampler->Process(out, halfRateOutputs.GetConstChannels(), static_cast<unsigned int>(n));
}

void SignalProcessing::Perform(float** out, const float** in, unsigned long n, long mute, long bypass,
                               long disabled)
{
    performInternal(out, in, n, mute, bypass, disabled);
}

void SignalProcessing::writeSilence(double** out, unsigned long n) const
{
    // Zeros every output, connected or not, since the host reads all of them.
    for (unsigned int i = 0; i < numOutputs; ++i)
        zeroChannel(out[i], n);
}

void SignalProcessing::Perform(double** out, const double** in, unsigned long n, long mute, long bypass,
                               long disabled) noexcept
{
    const unsigned int nIn = numInputs;
    const unsigned int nOut = numOutputs;
    // An n beyond the largest configured vector, or buffers sized for other channel counts (as
    // before SetInletsAndOutletsStatus), gives silence.
    if (n > conversionFrames || singleInputs.GetNumChannels() != nIn || singleOutputs.GetNumChannels() != nOut)
    {
        writeSilence(out, n);
        return;
    }
    try
    {
        for (unsigned int i = 0; i < nIn; ++i)
            Array::DoubleToSingle(singleInputs.GetChannel(i), in[i], n);
        // Outputs the block leaves unwritten reach the host as zeros, never as old samples.
        for (unsigned int i = 0; i < nOut; ++i)
            zeroChannel(singleOutputs.GetChannel(i), n);
        performInternal(singleOutputs.GetChannels(), singleInputs.GetConstChannels(), n, mute, bypass, disabled);
        for (unsigned int i = 0; i < nOut; ++i)
            Array::SingleToDouble(out[i], singleOutputs.GetChannel(i), n);
    }
    catch (...)
    {
        // Perform is noexcept, so any exception from the block ends here as a silent vector
        // instead of terminating the program.
        writeSilence(out, n);
    }
}

// Status

void SignalProcessing::PrintDspStatus(std::ostream& stream) const
{
    stream << "samplerate           : " << StringFormatting::FrequencyToString(samplerate).C_Str() << std::endl;
    stream << "buffersize           : " << maxBlockSize << std::endl;
    stream << "downsampling         : " << (downSampling ? "true" : "false") << std::endl;
    autoMute.PrintDspStatus(stream);
}

void SignalProcessing::PrintDspStatus(StringArray& lines) const
{
    // Lines are replaced, not appended: the text output is written to a string and split at each
    // newline.
    lines.Clear();
    std::ostringstream stream;
    PrintDspStatus(stream);
    StringArray::SplitString(lines, stream.str().c_str(), "\n");
}

} // namespace velomdsp
