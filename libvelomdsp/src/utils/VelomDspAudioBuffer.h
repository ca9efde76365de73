#pragma once

#include <iosfwd>

#include "math/VelomDspMatrix.h"
#include "math/VelomDspVector.h"
#include "text/VelomDspString.h"

namespace velomdsp
{
class File;

/// A multichannel block of single-precision samples: channel pointers into one contiguous block
/// the buffer allocated itself (owning), or into memory that belongs to someone else (the host's
/// signal vectors, another buffer). Channel indices, offsets and counts are not checked.
///
/// A buffer is used by one thread at a time. Copying is not allowed (two owners would free one
/// block twice).
class AudioBuffer
{
public:
    static const unsigned int DefaultNumChannels;    // 1
    static const unsigned long DefaultSampleOffset;  // 0
    static unsigned long DefaultBufferSize;          // 512

    /// With allocate: one block of numChannels x numSamples floats (not cleared), channel i at
    /// sample i x numSamples; throws Exception "memory allocation failed" when it cannot be had.
    AudioBuffer(unsigned int numChannels, unsigned long numSamples, bool allocate);
    /// A view that owns nothing: channel i at channels[i] + offset.
    AudioBuffer(float** channels, unsigned int numChannels, unsigned long numSamples, unsigned long offset);

    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    // Virtual operations, in this order.
    virtual ~AudioBuffer();
    /// Re-points the channels at external memory; an owned block stays allocated (and is freed
    /// by the destructor).
    virtual void ReferenceExternalData(float** channels, unsigned int numChannels, unsigned long numSamples,
                                       unsigned long offset);
    /// Gives the buffer numChannels x numSamples samples of its own block. Nothing happens when
    /// the counts are unchanged and the channels point into that block. On failure the buffer is
    /// left exactly as it was and Exception "memory re-allocation failed (...)" leaves. A buffer
    /// that did not own memory owns (and frees) the new block.
    virtual void Resize(unsigned int numChannels, unsigned long numSamples);
    /// Resize to numChannels x numFrames, then channel i takes element j x numChannels + i.
    virtual void SetSamplesFromInterleavedBuffer(const float* data, unsigned long numFrames,
                                                 unsigned int numChannels);
    virtual void SetSamplesFromInterleavedBuffer(const double* data, unsigned long numFrames,
                                                 unsigned int numChannels);
    virtual void InvertPhase();
    virtual void InvertPhase(unsigned int channel);
    virtual void ApplyGain(float gain);
    virtual void ApplyGain(unsigned int channel, float gain);
    virtual void ApplyRamp(float startGain, float endGain);
    virtual void ApplyRamp(unsigned int channel, float startGain, float endGain);
    virtual void Zero();
    virtual void AddFrom(const AudioBuffer& source, float gain);
    virtual void CopyFrom(const AudioBuffer& source, float gain);
    virtual void AddFrom(unsigned int dstChannel, unsigned long dstOffset, const AudioBuffer& source,
                         unsigned int srcChannel, unsigned long srcOffset, float gain);
    virtual void AddFromWithRamp(unsigned int dstChannel, unsigned long dstOffset, const AudioBuffer& source,
                                 unsigned int srcChannel, unsigned long srcOffset, float startGain, float endGain);
    virtual void CopyFromWithRamp(unsigned int dstChannel, unsigned long dstOffset, const AudioBuffer& source,
                                  unsigned int srcChannel, unsigned long srcOffset, float startGain, float endGain);
    virtual void CopyFrom(unsigned int dstChannel, unsigned long dstOffset, const AudioBuffer& source,
                          unsigned int srcChannel, unsigned long srcOffset, float gain);
    virtual void CopyFrom(unsigned int channel, unsigned long offset, const float* source, unsigned long count,
                          float gain);
    virtual void CopyFrom(unsigned int channel, unsigned long offset, const double* source, unsigned long count,
                          float gain);
    virtual void AddFrom(unsigned int channel, unsigned long offset, const float* source, unsigned long count,
                         float gain);
    /// New channel i is old channel order[i]; only pointers move.
    virtual void Permute(const unsigned int* order);
    /// Source channel i goes to channel i modulo numChannels: copied for the first numChannels,
    /// added for the later ones. Nothing for a buffer of 0 channels.
    virtual void MergeFrom(const AudioBuffer& source, float gain);
    virtual void Fill(float value);
    virtual void FillChannel(unsigned int channel, float value);
    virtual void FillChannelWithRamp(unsigned int channel, float startValue, float endValue);
    /// Evenly spread values in [-|amplitude|, |amplitude|] from the C library's rand().
    virtual void FillChannelWithNoise(unsigned int channel, float amplitude);
    virtual void FillWithNoise(float amplitude);
    /// Clears the channel and sets its first sample to 1 (nothing for 0 samples).
    virtual void Impulse(unsigned int channel);
    virtual void Impulse();
    virtual void CopyTo(Matrix<float>& matrix) const;
    virtual void CopyFrom(const Matrix<float>& matrix);
    virtual bool SaveAsMatFile(const File& file, const String& name) const;
    virtual bool SaveAsAudioFile(const File& file, double sampleRate, int bitsPerSample, bool overwrite) const;
    virtual bool SaveAsAudioFile(const File& file, double sampleRate, bool overwrite) const;
    virtual bool LoadFromAudioFile(const File& file);
    virtual bool LoadFromAudioFile(const File& file, unsigned int channel);
    virtual void Print(std::ostream& stream, unsigned int decimals) const;
    virtual void PrintMatlabLike(std::ostream& stream, unsigned int decimals) const;
    virtual void PrintLatexLike(std::ostream& stream, unsigned int decimals) const;

    // Access
    unsigned int GetNumChannels() const { return numChannels; }
    unsigned long GetNumSamples() const { return numSamples; }
    bool OwnsMemory() const { return ownsMemory; }
    float* GetChannel(unsigned int channel) { return channels[channel]; }
    const float* GetChannel(unsigned int channel) const { return channels[channel]; }
    float* operator[](unsigned int channel) { return channels[channel]; }
    const float* operator[](unsigned int channel) const { return channels[channel]; }
    /// The channel pointer array, as blocks take their outputs and inputs.
    float** GetChannels() { return channels.data(); }
    const float** GetChannels() const { return GetConstChannels(); }
    /// The same array for reading, as blocks take their inputs.
    const float** GetConstChannels() const { return const_cast<const float**>(channels.data()); }

protected:
    /// For AudioBufferReference: no samples of its own, ever.
    struct ReferenceTag
    {
    };
    explicit AudioBuffer(ReferenceTag);

    /// Throws Exception when this buffer is a reference that holds no samples.
    void checkHoldsSamples(const char* operation) const;
    void growChannelList(unsigned int count);
    void pointIntoBlock();
    /// Shared by the ramped buffer forms: count of samples both spans hold.
    unsigned long spanLength(unsigned long dstOffset, const AudioBuffer& source, unsigned long srcOffset) const;

    unsigned int numChannels;
    unsigned long numSamples;
    bool ownsMemory;
    Vector<float*> channels;
    float* block = nullptr;
    Vector<float*> permutationScratch;
    /// True while the channels point into the buffer's own block.
    bool channelsInBlock = false;
    bool isReference = false;
};

/// A buffer that never allocates samples and only points at external memory, re-pointed with
/// ReferenceExternalData for every block it views.
class AudioBufferReference : public AudioBuffer
{
public:
    AudioBufferReference();
    ~AudioBufferReference() override;
    /// Sets both counts and grows the pointer list (new entries null); allocates no samples.
    void Resize(unsigned int numChannels, unsigned long numSamples) override;
};

} // namespace velomdsp
