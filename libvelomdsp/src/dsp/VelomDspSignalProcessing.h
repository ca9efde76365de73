#pragma once

#include <iosfwd>

#include "dsp/VelomDspMaxMspAutoMute.h"
#include "text/VelomDspString.h"
#include "text/VelomDspStringArray.h"
#include "utils/VelomDspAudioBuffer.h"

namespace velomdsp
{
class MultiDownsampler;
class MultiUpsampler;
class OSCReceivedMessage;

/// Flush-to-zero and denormals-are-zero for the calling thread.
class Denormals
{
public:
    /// Sets both modes (x86-64: MXCSR |= 0x8040; aarch64: FPCR.FZ) and leaves every other bit.
    /// The change is for good: nothing clears the modes again.
    static void TurnOff();
    /// Added into recursive filter states by some filters; its value is 0.
    static const float DCOffset;
};

/// The base of every audio block. A block is built for a number of input and output channels,
/// configured with a sample rate and a largest block size, told which of its inlets and outlets
/// carry patch cords, and run once per host vector with Perform.
///
/// Samples travel as arrays of channel pointers with an unsigned long frame count; processing is
/// in single precision, only the double-precision Perform converts. The flags mute, bypass and
/// disabled switch on for the value 1 only.
///
/// Threads: Configure, SetInletsAndOutletsStatus and UseDownSampling run on the host's main
/// thread while the audio chain is stopped or rebuilt; Perform runs on the audio thread, never
/// allocates and never throws.
class SignalProcessing
{
public:
    static const float DefaultSampleRate;           // 44100
    static const unsigned int DefaultBlockSize;     // 512
    static const unsigned int MaxNumberOfChannels;  // 1024

    SignalProcessing(unsigned int numInputs, unsigned int numOutputs);
    SignalProcessing(const SignalProcessing&) = delete;
    SignalProcessing& operator=(const SignalProcessing&) = delete;

    // Virtual operations, in this order; derived blocks append theirs behind.
    virtual ~SignalProcessing();
    /// n frames of every output from n frames of every input.
    virtual void Process(float** out, const float** in, unsigned long n) = 0;
    /// Input i to output i where both are connected; zeros into the other connected outputs.
    virtual void Bypass(float** out, const float** in, unsigned long n);
    virtual void Bypass(double** out, const double** in, unsigned long n);
    /// Zeros into every connected output.
    virtual void Mute(float** out, unsigned long n);
    virtual void Mute(double** out, unsigned long n);
    virtual void Configure(float samplerate, unsigned int blockSize, bool force);
    /// Derived versions do their own work and call this one (it stores the rate and keeps the
    /// silence detector's threshold current).
    virtual void SetSamplerate(float samplerate);
    virtual void SetMaxBlockSize(unsigned int blockSize);
    /// Resets signal state (delay lines, filter memories, ramps); the base has none.
    virtual void Clear();
    virtual void SetNumInputs(unsigned int n);
    virtual String GetInputDescription(int index) const;
    virtual String GetOutputDescription(int index) const;
    virtual void SetInletsAndOutletsStatus(const short* counts);
    virtual void EnableAutoMute(bool on);
    virtual void SetAutoMuteThreshold(float seconds);
    virtual void performInternal(float** out, const float** in, unsigned long n, long mute, long bypass,
                                 long disabled);

    /// Single-precision entry: performInternal with the same arguments.
    void Perform(float** out, const float** in, unsigned long n, long mute, long bypass, long disabled);
    /// The host's entry: converts to single precision and back around performInternal. Every host
    /// output the block leaves unwritten receives zeros. The conversion buffers are sized by
    /// SetInletsAndOutletsStatus (the host calls it after Configure when it builds its chain) and
    /// kept sized by later configurations and count changes; a block that cannot be served
    /// (never told its connections, longer than configured) is silence.
    void Perform(double** out, const double** in, unsigned long n, long mute, long bypass, long disabled) noexcept;

    void SetNumOutputs(unsigned int n);
    void SetNumInputsAndOutputs(unsigned int numInputs, unsigned int numOutputs);

    unsigned int GetNumInputs() const { return numInputs; }
    unsigned int GetNumOutputs() const { return numOutputs; }
    float GetSamplerate() const { return samplerate; }
    unsigned int GetMaxBlockSize() const { return maxBlockSize; }
    bool IsDownSampling() const { return downSampling; }
    const MaxMspAutoMute& GetAutoMute() const { return autoMute; }

    bool IsInletConnected(unsigned int i) const { return autoMute.IsInletConnected(i); }
    bool IsOutletConnected(unsigned int i) const { return autoMute.IsOutletConnected(i); }
    bool IsInletActive(unsigned int i) const { return autoMute.IsInletActive(i); }
    bool IsChannelConnected(unsigned int i) const { return autoMute.IsChannelConnected(i); }
    bool AreAllInletsConnected() const { return autoMute.AreAllInletsConnected(); }
    bool AreAllInletsAndOutletConnected() const { return autoMute.AreAllInletsAndOutletConnected(); }
    unsigned int GetNumInletsConnected() const { return autoMute.GetNumInletsConnected(); }

    /// Switches the internal 2x down-sampling and reconfigures at once with the host's current
    /// rate and vector size. Only while the host's audio is off.
    void UseDownSampling(bool on, float samplerate, unsigned int blockSize);

    void PrintDspStatus(std::ostream& stream) const;
    void PrintDspStatus(StringArray& lines) const;

    /// The "/dsp/samplerate", "/dsp/buffersize" and "/dsp/clear" messages; defined with the OSC
    /// receiver.
    bool ProcessDspMessage(const OSCReceivedMessage& message);

protected:
    /// The block at half rate between the decimator and the interpolator.
    void processWithDownSampling(float** out, const float** in, unsigned long n);

    unsigned int numInputs;
    unsigned int numOutputs;
    MaxMspAutoMute autoMute;
    float samplerate;
    unsigned int maxBlockSize;
    bool downSampling;
    float fullRateSamplerate;
    unsigned int fullRateBlockSize;
    MultiDownsampler* downsampler;
    MultiUpsampler* upsampler;
    AudioBuffer halfRateInputs;
    AudioBuffer halfRateOutputs;
    AudioBuffer singleInputs;
    AudioBuffer singleOutputs;

private:
    void configureHalfRate(float samplerate, unsigned int blockSize);
    void sizeConversionBuffers();
    void writeSilence(double** out, unsigned long n) const;

    /// Frames the conversion buffers hold: the host's vector size of the last configuration.
    unsigned long conversionFrames = 0;
    /// True once the host has reported the connections: this block converts host vectors.
    bool hosted = false;
    /// True while a down-sampled configuration sets the half rate: the silence detector keeps
    /// counting host-rate frames.
    bool settingHalfRate = false;
};

} // namespace velomdsp
