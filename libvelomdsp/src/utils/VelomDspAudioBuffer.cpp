/*
 * Holds multichannel float audio as a list of channel pointers, at least 16 slots long. The
 * pointers lead either into one block owned by the buffer, laid out channel after channel, or into
 * caller arrays at an offset. ownsMemory decides whether the destructor frees the block and
 * whether Resize may reallocate it; channelsInBlock records whether the pointers currently lead
 * into that block. A buffer built with the reference tag only repoints, and operations that would
 * refill its own samples throw through checkHoldsSamples. The per-channel copy, mix and ramp
 * routines take the shorter remaining length of the two buffers, and the whole-buffer operations
 * loop over those routines.
 */
#include "utils/VelomDspAudioBuffer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>

#include "files/VelomDspFile.h"
#include "math/VelomDspArray.h"
#include "math/VelomDspMatlabFile.h"
#include "text/VelomDspException.h"

namespace velomdsp
{
namespace
{
const char* const kSourceFile = "VelomDspAudioBuffer";
// Because the pointer list starts with at least this many slots, referencing up to 16 channels
// never grows it.
const unsigned int kMinChannelSlots = 16;

// Byte size of a block, or false when it does not fit a size_t.
bool blockBytes(unsigned int numChannels, unsigned long numSamples, std::size_t& bytes)
{
    // The overflow test divides instead of multiplying. Zero channels always fit and give 0 bytes.
    const std::size_t limit = std::numeric_limits<std::size_t>::max() / sizeof(float);
    if (numChannels != 0 && numSamples > limit / numChannels)
        return false;
    bytes = static_cast<std::size_t>(numChannels) * numSamples * sizeof(float);
    return true;
}

// Gains compared by ordered tests: a not-a-number gain counts as 1.
bool isUnity(float gain)
{
    return !(gain < 1.0f) && !(gain > 1.0f);
}

bool isExactZero(float gain)
{
    // True for both +0 and -0; a not-a-number gain is excluded explicitly.
    return !(gain < 0.0f) && !(gain > 0.0f) && !std::isnan(gain);
}

bool rampIsFlat(float startGain, float endGain)
{
    // If either end is not a number, the ramp counts as flat and callers use startGain alone.
    return startGain == endGain || std::isnan(startGain) || std::isnan(endGain);
}

// g(i) = i x step + start for i < n - 1, the end gain on the last sample.
template <typename Write>
void rampOver(unsigned long n, float startGain, float endGain, Write write)
{
    if (n == 0)
        return;
    // A single sample takes the end gain.
    if (n == 1)
    {
        write(0, endGain);
        return;
    }
    // Example: n = 5, start 0, end 1 gives a step of 0.25 and gains 0, 0.25, 0.5 and 0.75. The
    // last sample is then written as exactly 1 rather than the computed 4 x 0.25.
    const float step = (endGain - startGain) / static_cast<float>(n - 1);
    for (unsigned long i = 0; i + 1 < n; ++i)
        write(i, static_cast<float>(i) * step + startGain);
    write(n - 1, endGain);
}
} // namespace

const unsigned int AudioBuffer::DefaultNumChannels = 1;
const unsigned long AudioBuffer::DefaultSampleOffset = 0;
// Not const, unlike the two defaults above, so it can be changed at run time.
unsigned long AudioBuffer::DefaultBufferSize = 512;

AudioBuffer::AudioBuffer(unsigned int numChannels, unsigned long numSamples, bool allocate)
    : numChannels(numChannels), numSamples(numSamples), ownsMemory(allocate)
{
    // With allocate false nothing is reserved and ownsMemory stays false, so a later Resize takes
    // a fresh block.
    ResizeVector(channels, numChannels > kMinChannelSlots ? numChannels : kMinChannelSlots);
    if (!allocate)
        return;
    std::size_t bytes = 0;
    if (blockBytes(numChannels, numSamples, bytes))
        block = static_cast<float*>(std::malloc(bytes == 0 ? 1 : bytes));
    if (block == nullptr)
        throw Exception("memory allocation failed", kSourceFile, 79, true, false);
    // For example, with 2 channels of 512 samples, channel 1 starts at block + 512.
    pointIntoBlock();
}

// externalChannels must hold numChannels pointers. The arrays are never owned or freed.
AudioBuffer::AudioBuffer(float** externalChannels, unsigned int numChannels, unsigned long numSamples,
                         unsigned long offset)
    : numChannels(numChannels), numSamples(numSamples), ownsMemory(false)
{
    ResizeVector(channels, numChannels > kMinChannelSlots ? numChannels : kMinChannelSlots);
    for (unsigned int i = 0; i < numChannels; ++i)
        channels[i] = externalChannels[i] + offset;
}

// isReference makes every operation guarded by checkHoldsSamples throw.
AudioBuffer::AudioBuffer(ReferenceTag) : numChannels(0), numSamples(0), ownsMemory(false), isReference(true)
{
    ResizeVector(channels, kMinChannelSlots);
}

AudioBuffer::~AudioBuffer()
{
    if (ownsMemory)
        std::free(block);
}

// The list only ever grows, so slots past numChannels keep their old pointers.
void AudioBuffer::growChannelList(unsigned int count)
{
    if (channels.size() < count)
        ResizeVector(channels, count);
}

void AudioBuffer::pointIntoBlock()
{
    for (unsigned int i = 0; i < numChannels; ++i)
        channels[i] = block + static_cast<std::size_t>(i) * numSamples;
    channelsInBlock = true;
}

void AudioBuffer::checkHoldsSamples(const char* operation) const
{
    if (isReference)
        throw Exception(String(operation) + ": a buffer reference holds no samples of its own", kSourceFile,
                        __LINE__, true, false);
}

// The owned block and ownsMemory are left as they are. A later Resize therefore reallocates that
// block and points the channels back into it, even when the shape is the same.
void AudioBuffer::ReferenceExternalData(float** externalChannels, unsigned int count, unsigned long length,
                                        unsigned long offset)
{
    growChannelList(count);
    numChannels = count;
    numSamples = length;
    for (unsigned int i = 0; i < count; ++i)
        channels[i] = externalChannels[i] + offset;
    channelsInBlock = false;
}

void AudioBuffer::Resize(unsigned int newChannels, unsigned long newSamples)
{
    // The early return needs owned memory, pointers into the block and an unchanged shape.
    if (ownsMemory && channelsInBlock && newChannels == numChannels && newSamples == numSamples)
        return;
    try
    {
        // The pointer list grows first: a failure there leaves everything in use untouched.
        growChannelList(newChannels);
        std::size_t bytes = 0;
        float* newBlock = nullptr;
        if (blockBytes(newChannels, newSamples, bytes))
        {
            // A block the buffer does not own is never reallocated; only its own one is.
            float* old = ownsMemory ? block : nullptr;
            // realloc keeps the leading bytes of an owned block, but the channel stride is
            // numSamples. Going from 2 x 4 to 2 x 6 moves channel 1 from offset 4 to offset 6, so
            // samples stay in place only when numSamples is unchanged. realloc of a null pointer
            // behaves as malloc.
            newBlock = static_cast<float*>(std::realloc(old, bytes == 0 ? 1 : bytes));
        }
        // On failure realloc leaves the old block valid, and no member has changed yet.
        if (newBlock == nullptr)
            throw Exception(String("memory re-allocation failed (numChannels = ") + newChannels +
                                ", numSamples = " + newSamples + ")",
                            kSourceFile, 535, true, false);
        block = newBlock;
        // From here on the destructor frees the new block.
        ownsMemory = true;
        numChannels = newChannels;
        numSamples = newSamples;
        pointIntoBlock();
    }
    catch (const Exception& e)
    {
        // The throw above also lands in this handler and is wrapped once more with this file's
        // name.
        throw Exception(e, kSourceFile, 546, true, false);
    }
    catch (const std::exception& e)
    {
        throw Exception(e, kSourceFile, 550, true, false);
    }
    catch (...)
    {
        throw UnknownException(kSourceFile, 554, true, false);
    }
}

AudioBufferReference::AudioBufferReference() : AudioBuffer(ReferenceTag{}) {}

AudioBufferReference::~AudioBufferReference() {}

// No samples are reserved. The slots keep whatever they pointed to before and channelsInBlock is
// cleared.
void AudioBufferReference::Resize(unsigned int count, unsigned long length)
{
    numChannels = count;
    numSamples = length;
    growChannelList(count);
    channelsInBlock = false;
}

// Interleaved import, matrices, prints and MAT files

void AudioBuffer::SetSamplesFromInterleavedBuffer(const float* data, unsigned long numFrames, unsigned int count)
{
    checkHoldsSamples("SetSamplesFromInterleavedBuffer");
    // The channels are resized before copying. Sample j of channel i is read from data[j * count +
    // i]: with L0 R0 L1 R1, channel 0 gets L0 L1. data must hold numFrames x count values.
    Resize(count, numFrames);
    for (unsigned int i = 0; i < count; ++i)
        for (unsigned long j = 0; j < numFrames; ++j)
            channels[i][j] = data[j * count + i];
}

void AudioBuffer::SetSamplesFromInterleavedBuffer(const double* data, unsigned long numFrames, unsigned int count)
{
    checkHoldsSamples("SetSamplesFromInterleavedBuffer");
    Resize(count, numFrames);
    for (unsigned int i = 0; i < count; ++i)
        for (unsigned long j = 0; j < numFrames; ++j)
            channels[i][j] = static_cast<float>(data[j * count + i]);
}

void AudioBuffer::CopyTo(Matrix<float>& matrix) const
{
    // The matrix is resized only when its shape differs. Each channel becomes one row starting at
    // matrix(i, 0).
    if (matrix.numRows != numChannels || matrix.numColumns != numSamples)
        matrix.Resize(numChannels, numSamples);
    for (unsigned int i = 0; i < numChannels; ++i)
        if (numSamples != 0)
            std::memcpy(&matrix(i, 0), channels[i], numSamples * sizeof(float));
}

void AudioBuffer::CopyFrom(const Matrix<float>& matrix)
{
    checkHoldsSamples("CopyFrom");
    // Rows become channels and columns become samples.
    Resize(static_cast<unsigned int>(matrix.numRows), matrix.numColumns);
    for (unsigned int i = 0; i < numChannels; ++i)
        if (numSamples != 0)
            std::memcpy(channels[i], &matrix(i, 0), numSamples * sizeof(float));
}

bool AudioBuffer::SaveAsMatFile(const File& file, const String& name) const
{
    Matrix<float> matrix;
    CopyTo(matrix);
    // Returns whatever WriteToMatFile reports.
    return MatlabFile::WriteToMatFile(file, matrix, name, true);
}

namespace
{
// Prints a buffer as a matrix with one of the matrix's listings; nothing leaves a print.
void printAsMatrix(const AudioBuffer& buffer, std::ostream& stream, unsigned int decimals,
                   void (Matrix<float>::*print)(std::ostream&, unsigned int, const String&) const)
{
    // The member pointer selects the listing, and an empty String is passed as its third argument.
    // A throw from the copy or the print is swallowed, which can leave partial output on the
    // stream.
    try
    {
        Matrix<float> matrix;
        buffer.CopyTo(matrix);
        (matrix.*print)(stream, decimals, String());
    }
    catch (...)
    {
    }
}
} // namespace

void AudioBuffer::Print(std::ostream& stream, unsigned int decimals) const
{
    printAsMatrix(*this, stream, decimals, &Matrix<float>::Print);
}

void AudioBuffer::PrintMatlabLike(std::ostream& stream, unsigned int decimals) const
{
    printAsMatrix(*this, stream, decimals, &Matrix<float>::PrintMatlabLike);
}

void AudioBuffer::PrintLatexLike(std::ostream& stream, unsigned int decimals) const
{
    printAsMatrix(*this, stream, decimals, &Matrix<float>::PrintLatexLike);
}

// Per-channel copy and mix

void AudioBuffer::CopyFrom(unsigned int channel, unsigned long offset, const float* source, unsigned long count,
                           float gain)
{
    // Nothing checks channel or offset + count against the buffer's sizes; callers keep them in
    // range. memmove allows overlap, and the copy is skipped when the source already is the
    // destination.
    float* d = channels[channel] + offset;
    if (isUnity(gain))
    {
        if (count != 0 && d != source)
            std::memmove(d, source, count * sizeof(float));
    }
    else
        Array::Mul(d, source, gain, count);
}

void AudioBuffer::CopyFrom(unsigned int channel, unsigned long offset, const double* source, unsigned long count,
                           float gain)
{
    float* d = channels[channel] + offset;
    // A zero gain writes zeros even where the source holds infinities or not-a-number values,
    // which multiplying would turn into not-a-number.
    if (isUnity(gain))
        Array::DoubleToSingle(d, source, count);
    else if (isExactZero(gain))
    {
        if (count != 0)
            Array::Fill(d, 0.0f, count);
    }
    else
        for (unsigned long i = 0; i < count; ++i)
            d[i] = static_cast<float>(source[i]) * gain;
}

void AudioBuffer::AddFrom(unsigned int channel, unsigned long offset, const float* source, unsigned long count,
                          float gain)
{
    float* d = channels[channel] + offset;
    if (isUnity(gain))
        Array::Add(d, source, count);
    else
        Array::MulAdd(d, source, gain, count);
}

unsigned long AudioBuffer::spanLength(unsigned long dstOffset, const AudioBuffer& source,
                                      unsigned long srcOffset) const
{
    // Both offsets must be at most their buffer's length, since the subtractions are unsigned.
    // Example: a source of 100 samples at offset 10 leaves 90, this buffer of 64 at offset 0
    // leaves 64, so 64 samples are processed.
    const unsigned long fromSource = source.numSamples - srcOffset;
    const unsigned long fromThis = numSamples - dstOffset;
    return fromSource < fromThis ? fromSource : fromThis;
}

void AudioBuffer::CopyFrom(unsigned int dstChannel, unsigned long dstOffset, const AudioBuffer& source,
                           unsigned int srcChannel, unsigned long srcOffset, float gain)
{
    // Goes through the pointer overload, so the unity shortcut applies.
    CopyFrom(dstChannel, dstOffset, source.channels[srcChannel] + srcOffset, spanLength(dstOffset, source, srcOffset),
             gain);
}

void AudioBuffer::AddFrom(unsigned int dstChannel, unsigned long dstOffset, const AudioBuffer& source,
                          unsigned int srcChannel, unsigned long srcOffset, float gain)
{
    // Unlike the pointer overload, this always uses MulAdd, even for a unity gain.
    Array::MulAdd(channels[dstChannel] + dstOffset, source.channels[srcChannel] + srcOffset, gain,
                  spanLength(dstOffset, source, srcOffset));
}

void AudioBuffer::CopyFromWithRamp(unsigned int dstChannel, unsigned long dstOffset, const AudioBuffer& source,
                                   unsigned int srcChannel, unsigned long srcOffset, float startGain, float endGain)
{
    // A not-a-number end gain falls back to a plain copy with startGain.
    if (rampIsFlat(startGain, endGain))
    {
        CopyFrom(dstChannel, dstOffset, source, srcChannel, srcOffset, startGain);
        return;
    }
    float* d = channels[dstChannel] + dstOffset;
    const float* s = source.channels[srcChannel] + srcOffset;
    rampOver(spanLength(dstOffset, source, srcOffset), startGain, endGain,
             [d, s](unsigned long i, float g) { d[i] = g * s[i]; });
}

void AudioBuffer::AddFromWithRamp(unsigned int dstChannel, unsigned long dstOffset, const AudioBuffer& source,
                                  unsigned int srcChannel, unsigned long srcOffset, float startGain, float endGain)
{
    if (rampIsFlat(startGain, endGain))
    {
        AddFrom(dstChannel, dstOffset, source, srcChannel, srcOffset, startGain);
        return;
    }
    float* d = channels[dstChannel] + dstOffset;
    const float* s = source.channels[srcChannel] + srcOffset;
    rampOver(spanLength(dstOffset, source, srcOffset), startGain, endGain,
             [d, s](unsigned long i, float g) { d[i] = g * s[i] + d[i]; });
}

void AudioBuffer::ApplyGain(unsigned int channel, float gain)
{
    // Only an exact 1 is skipped; a not-a-number gain still reaches Array::Mul.
    if (gain == 1.0f)
        return;
    Array::Mul(channels[channel], gain, numSamples);
}

void AudioBuffer::ApplyRamp(unsigned int channel, float startGain, float endGain)
{
    if (rampIsFlat(startGain, endGain))
    {
        ApplyGain(channel, startGain);
        return;
    }
    float* x = channels[channel];
    // Each sample is scaled in place by its ramp gain.
    rampOver(numSamples, startGain, endGain, [x](unsigned long i, float g) { x[i] = x[i] * g; });
}

void AudioBuffer::InvertPhase(unsigned int channel)
{
    float* x = channels[channel];
    for (unsigned long i = 0; i < numSamples; ++i)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &x[i], sizeof bits);
        bits ^= 0x80000000u;
        std::memcpy(&x[i], &bits, sizeof bits);
    }
}

// Whole-buffer operations

void AudioBuffer::InvertPhase()
{
    for (unsigned int i = 0; i < numChannels; ++i)
        InvertPhase(i);
}

void AudioBuffer::ApplyGain(float gain)
{
    for (unsigned int i = 0; i < numChannels; ++i)
        ApplyGain(i, gain);
}

void AudioBuffer::ApplyRamp(float startGain, float endGain)
{
    for (unsigned int i = 0; i < numChannels; ++i)
        ApplyRamp(i, startGain, endGain);
}

void AudioBuffer::Zero()
{
    for (unsigned int i = 0; i < numChannels; ++i)
        if (numSamples != 0)
            Array::Fill(channels[i], 0.0f, numSamples);
}

void AudioBuffer::AddFrom(const AudioBuffer& source, float gain)
{
    // Loops over this buffer's channels, so the source needs at least as many.
    for (unsigned int i = 0; i < numChannels; ++i)
        AddFrom(i, 0, source, i, 0, gain);
}

void AudioBuffer::CopyFrom(const AudioBuffer& source, float gain)
{
    for (unsigned int i = 0; i < numChannels; ++i)
        CopyFrom(i, 0, source, i, 0, gain);
}

void AudioBuffer::MergeFrom(const AudioBuffer& source, float gain)
{
    // Returns early because the modulo below would divide by zero.
    if (numChannels == 0)
        return;
    for (unsigned int i = 0; i < source.numChannels; ++i)
    {
        // Source channels fold onto this buffer's channels in turn. With 2 channels here and 5 in
        // the source, channel 0 = s0 + s2 + s4 and channel 1 = s1 + s3, each scaled by gain. If
        // the source has fewer channels, the extra channels here are untouched.
        const unsigned int d = i % numChannels;
        if (i < numChannels)
            CopyFrom(d, 0, source, i, 0, gain);
        else
            AddFrom(d, 0, source, i, 0, gain);
    }
}

void AudioBuffer::Permute(const unsigned int* order)
{
    // The pointers are saved first, so each new slot reads from the old order. With order {1, 0},
    // channels 0 and 1 swap.
    ResizeVector(permutationScratch, numChannels);
    for (unsigned int i = 0; i < numChannels; ++i)
        permutationScratch[i] = channels[i];
    // Only pointers move. order must hold numChannels indices below numChannels; a repeated index
    // makes two channels share one array.
    for (unsigned int i = 0; i < numChannels; ++i)
        channels[i] = permutationScratch[order[i]];
}

// Fills

void AudioBuffer::Fill(float value)
{
    for (unsigned int i = 0; i < numChannels; ++i)
        FillChannel(i, value);
}

void AudioBuffer::FillChannel(unsigned int channel, float value)
{
    Array::Fill(channels[channel], value, numSamples);
}

void AudioBuffer::FillChannelWithRamp(unsigned int channel, float startValue, float endValue)
{
    float* x = channels[channel];
    // Example: 3 samples from 0 to 1 are filled with 0, 0.5 and 1.
    rampOver(numSamples, startValue, endValue, [x](unsigned long i, float g) { x[i] = g; });
}

void AudioBuffer::FillChannelWithNoise(unsigned int channel, float amplitude)
{
    const float magnitude = std::fabs(amplitude);
    // Each unit of rand() adds 2|amplitude| / 2^31, starting from -|amplitude|, and the sign of
    // amplitude is ignored. For amplitude -0.5, rand() = 2^30 gives 0. Values follow the
    // process-wide rand state.
    const double width = static_cast<double>(2.0f * magnitude) * 0x1p-31;
    const double low = -static_cast<double>(magnitude);
    float* x = channels[channel];
    for (unsigned long i = 0; i < numSamples; ++i)
        x[i] = static_cast<float>(static_cast<double>(std::rand()) * width + low);
}

void AudioBuffer::FillWithNoise(float amplitude)
{
    for (unsigned int i = 0; i < numChannels; ++i)
        FillChannelWithNoise(i, amplitude);
}

void AudioBuffer::Impulse(unsigned int channel)
{
    // Returns before writing sample 0 of an empty channel.
    if (numSamples == 0)
        return;
    FillChannel(channel, 0.0f);
    channels[channel][0] = 1.0f;
}

void AudioBuffer::Impulse()
{
    for (unsigned int i = 0; i < numChannels; ++i)
        Impulse(i);
}

} // namespace velomdsp
