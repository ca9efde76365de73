/*
 * Picks the format reader for a file and turns its interleaved sample bytes into float buffers.
 * CreateReaderFor checks the path, dispatches on the detected file type and rejects any reader
 * whose parsed header gives no usable format. Both ReadSamples pass the format reader's
 * readSamples pointers into the float storage itself, which first receives one 32-bit word per
 * sample; integer words are then scaled to floats in place. PCM readers route their reads through
 * readInterleavedFrames, which stages bytes in a chunk buffer and decodes them with a ReadHelper
 * chosen by sample layout and byte order.
 */
#include "audiofiles/VelomDspAudioFileReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "audiofiles/VelomDspAiffFileReader.h"
#include "audiofiles/VelomDspCoreAudioFileReader.h"
#include "audiofiles/VelomDspMP3FileReader.h"
#include "audiofiles/VelomDspWavFileReader.h"
#include "files/VelomDspFile.h"
#include "files/VelomDspRegularFile.h"
#include "text/VelomDspException.h"

namespace velomdsp
{
namespace
{
const char* const kSourceFile = "VelomDspAudioFileReader";
// Maps a left-justified word to a float in [-1, 1): for example, 0x40000000 (2^30) becomes 0.5 and
// 0x80000000 becomes -1.0.
const float kIntegerScale = 4.656612873e-10f; // 2^-31

// Widens the byte to an unsigned 32-bit value before any shift, so that a byte such as 0x80
// shifted left by 24 stays in unsigned arithmetic and cannot overflow a signed int.
std::uint32_t u(unsigned char byte)
{
    return byte;
}

// One sample of each layout as a 32-bit word.
template <typename SourceType, typename ByteOrder>
struct Sample;

// Byte order does not matter for one byte: the signed byte goes to the top 8 bits.
template <typename ByteOrder>
struct Sample<AudioData::Int8, ByteOrder>
{
    static constexpr unsigned int width = 1;
    static std::uint32_t word(const unsigned char* p) { return u(p[0]) << 24; }
};

template <>
struct Sample<AudioData::UInt8, AudioData::LittleEndian>
{
    static constexpr unsigned int width = 1;
    // Unsigned 8-bit samples are offset by 128, and flipping the top bit gives two's complement:
    // 0x80 (silence) becomes 0, 0xFF becomes 0x7F and 0x00 becomes 0x80.
    static std::uint32_t word(const unsigned char* p) { return u(p[0] ^ 0x80u) << 24; }
};

template <>
struct Sample<AudioData::Int16, AudioData::LittleEndian>
{
    static constexpr unsigned int width = 2;
    // p[1] is the high byte: bytes 0x34 0x12 give 0x12340000.
    static std::uint32_t word(const unsigned char* p) { return (u(p[1]) << 24) | (u(p[0]) << 16); }
};

template <>
struct Sample<AudioData::Int16, AudioData::BigEndian>
{
    static constexpr unsigned int width = 2;
    static std::uint32_t word(const unsigned char* p) { return (u(p[0]) << 24) | (u(p[1]) << 16); }
};

template <>
struct Sample<AudioData::Int24, AudioData::LittleEndian>
{
    static constexpr unsigned int width = 3;
    // The three bytes fill bits 8 to 31 and the low 8 bits stay zero, so all widths share one full
    // scale.
    static std::uint32_t word(const unsigned char* p) { return (u(p[2]) << 24) | (u(p[1]) << 16) | (u(p[0]) << 8); }
};

template <>
struct Sample<AudioData::Int24, AudioData::BigEndian>
{
    static constexpr unsigned int width = 3;
    static std::uint32_t word(const unsigned char* p) { return (u(p[0]) << 24) | (u(p[1]) << 16) | (u(p[2]) << 8); }
};

template <>
struct Sample<AudioData::Int32, AudioData::LittleEndian>
{
    static constexpr unsigned int width = 4;
    static std::uint32_t word(const unsigned char* p)
    {
        return (u(p[3]) << 24) | (u(p[2]) << 16) | (u(p[1]) << 8) | u(p[0]);
    }
};

template <>
struct Sample<AudioData::Int32, AudioData::BigEndian>
{
    static constexpr unsigned int width = 4;
    static std::uint32_t word(const unsigned char* p)
    {
        return (u(p[0]) << 24) | (u(p[1]) << 16) | (u(p[2]) << 8) | u(p[3]);
    }
};

// A float sample is copied as its bit pattern, exactly like a 32-bit integer, and only the
// usesFloatingPointData flag tells the two apart later.
template <typename ByteOrder>
struct Sample<AudioData::Float32, ByteOrder> : Sample<AudioData::Int32, ByteOrder>
{
};

// A double rounded to the nearest float, as the float's bit pattern.
template <typename ByteOrder>
struct Sample<AudioData::Float64, ByteOrder>
{
    static constexpr unsigned int width = 8;
    static std::uint32_t word(const unsigned char* p)
    {
        std::uint64_t bits = 0;
        // Assembles the 64 bits from the most significant byte downward, which is p[0] first for
        // big-endian and p[7] first for little-endian.
        for (unsigned int i = 0; i < 8; ++i)
        {
            const unsigned int byte = std::is_same_v<ByteOrder, AudioData::BigEndian> ? i : 7 - i;
            bits = (bits << 8) | p[byte];
        }
        double value;
        // memcpy reinterprets the bits without breaking aliasing rules; the double is then rounded
        // to a float and returned as that float's bits.
        std::memcpy(&value, &bits, sizeof value);
        const float single = static_cast<float>(value);
        std::uint32_t word;
        std::memcpy(&word, &single, sizeof word);
        return word;
    }
};
} // namespace

template <typename DestType, typename SourceType, typename ByteOrder>
void AudioFileReader::ReadHelper<DestType, SourceType, ByteOrder>::read(int** destData, long long destOffset,
                                                                        unsigned int numDestChannels,
                                                                        const void* sourceData,
                                                                        unsigned int numSourceChannels,
                                                                        long long numFrames)
{
    using S = Sample<SourceType, ByteOrder>;
    const auto* source = static_cast<const unsigned char*>(sourceData);
    // Bytes between one frame's sample of a channel and the next frame's: for stereo 24-bit, 2 * 3
    // = 6.
    const unsigned long long stride = static_cast<unsigned long long>(numSourceChannels) * S::width;
    for (unsigned int i = 0; i < numDestChannels; ++i)
    {
        if (destData[i] == nullptr)
            continue;
        int* dest = destData[i] + destOffset;
        // Destination channels beyond those in the source get zeros rather than being left
        // untouched.
        if (i >= numSourceChannels)
        {
            std::fill(dest, dest + numFrames, 0);
            continue;
        }
        const unsigned char* from = source + static_cast<unsigned long long>(i) * S::width;
        // In place with samples narrower than the words: last to first, so that no word lands on
        // bytes still to be read.
        const bool backwards = static_cast<const void*>(dest) == static_cast<const void*>(source) && stride < 4;
        if (backwards)
        {
            for (long long k = numFrames - 1; k >= 0; --k)
                dest[k] = static_cast<int>(S::word(from + static_cast<unsigned long long>(k) * stride));
        }
        else
        {
            // With a stride of 4 bytes or more, each word written covers only bytes of frames
            // already read.
            for (long long k = 0; k < numFrames; ++k)
                dest[k] = static_cast<int>(S::word(from + static_cast<unsigned long long>(k) * stride));
        }
    }
}

// The members the readers use.
template struct AudioFileReader::ReadHelper<AudioData::Int32, AudioData::Int8, AudioData::LittleEndian>;
template struct AudioFileReader::ReadHelper<AudioData::Int32, AudioData::Int8, AudioData::BigEndian>;
template struct AudioFileReader::ReadHelper<AudioData::Int32, AudioData::UInt8, AudioData::LittleEndian>;
template struct AudioFileReader::ReadHelper<AudioData::Int32, AudioData::Int16, AudioData::LittleEndian>;
template struct AudioFileReader::ReadHelper<AudioData::Int32, AudioData::Int16, AudioData::BigEndian>;
template struct AudioFileReader::ReadHelper<AudioData::Int32, AudioData::Int24, AudioData::LittleEndian>;
template struct AudioFileReader::ReadHelper<AudioData::Int32, AudioData::Int24, AudioData::BigEndian>;
template struct AudioFileReader::ReadHelper<AudioData::Int32, AudioData::Int32, AudioData::LittleEndian>;
template struct AudioFileReader::ReadHelper<AudioData::Int32, AudioData::Int32, AudioData::BigEndian>;
template struct AudioFileReader::ReadHelper<AudioData::Float32, AudioData::Float32, AudioData::LittleEndian>;
template struct AudioFileReader::ReadHelper<AudioData::Float32, AudioData::Float32, AudioData::BigEndian>;
// read is defined only in this file, so a layout combination used elsewhere without an
// instantiation here fails at link time.
template struct AudioFileReader::ReadHelper<AudioData::Float32, AudioData::Float64, AudioData::LittleEndian>;

AudioFileReader::AudioFileReader()
    : stagingBuffer(AudioBuffer::DefaultNumChannels, AudioBuffer::DefaultBufferSize, true)
{
}

AudioFileReader::~AudioFileReader() = default;

std::unique_ptr<AudioFileReader> AudioFileReader::CreateReaderFor(const File& file)
{
    const String& path = file.GetFullPathName();
    if (path.IsEmpty())
        return nullptr;
    // The size and regular-file check runs before the existence test, so a folder or an oversized
    // file is refused with RegularFile's own error.
    RegularFile::Check(file, MaxFileBytes, "an audio file");
    if (!file.ExistsAsFile())
        throw Exception("file " + path + " does not exist", kSourceFile, __LINE__, true, false);

    const String type = TryToDetermineFileType(file);
    std::unique_ptr<AudioFileReader> reader;
    if (type == "AIFF File")
        reader = AiffFileReader::CreateReaderFor(file);
    else if (type == "WAV File")
        reader = WavFileReader::CreateReaderFor(file);
    else if (type == "MP3 File")
        reader = MP3FileReader::CreateReaderFor(file);
    else
        reader = CoreAudioFileReader::CreateReaderFor(file);

    if (reader == nullptr || !reader->SeemsValid())
        throw Exception("file " + path + " is not a valid audio file", kSourceFile, __LINE__, true, false);
    return reader;
}

bool AudioFileReader::SeemsValid() const
{
    return !(GetFormat() == "unknown") && sampleRate > 0.0 && bitsPerSample != 0 && numChannels != 0;
}

bool AudioFileReader::ReadSamples(AudioBuffer& buffer, unsigned long long startInBuffer,
                                  unsigned long long numSamples, unsigned long long startSampleInFile)
{
    if (numSamples == 0)
        return true;
    const unsigned long long bufferLength = buffer.GetNumSamples();
    // The check is written as a subtraction, after ruling out startInBuffer past the end, so the
    // sum cannot wrap: start 10 with numSamples near 2^64 fails instead of passing.
    if (startInBuffer > bufferLength || numSamples > bufferLength - startInBuffer)
        return false;
    if (numChannels > buffer.GetNumChannels())
        return false;

    // Every file channel gets a non-null pointer, so readSamples fills all of them. Buffer
    // channels past numChannels are left unchanged.
    channelPointers.assign(numChannels, nullptr);
    for (unsigned int i = 0; i < numChannels; ++i)
        channelPointers[i] = reinterpret_cast<int*>(buffer.GetChannel(i) + startInBuffer);

    const bool result = readSamples(channelPointers.data(), numSamples, startSampleInFile);
    // Float files already hold float bit patterns in the words. Integer words are converted in
    // place, element by element, even after a failed read, so zero-filled frames become 0.0f.
    if (!usesFloatingPointData)
    {
        for (unsigned int i = 0; i < numChannels; ++i)
        {
            float* samples = buffer.GetChannel(i) + startInBuffer;
            const int* words = channelPointers[i];
            for (unsigned long long k = 0; k < numSamples; ++k)
                samples[k] = static_cast<float>(words[k]) * kIntegerScale;
        }
    }
    return result;
}

bool AudioFileReader::ReadSamples(AudioBuffer& buffer, unsigned int destChannel, unsigned long long startInBuffer,
                                  unsigned long long numSamples, unsigned int fileChannel,
                                  unsigned long long startSampleInFile)
{
    const unsigned long long bufferLength = buffer.GetNumSamples();
    if (destChannel >= buffer.GetNumChannels() || fileChannel >= numChannels || startInBuffer > bufferLength ||
        numSamples > bufferLength - startInBuffer)
        return false;

    // Bounds the staging buffer, which holds every file channel: 32 channels by 65536 frames is 8
    // MiB of floats, and 33 channels by 8192 is about 1 MiB.
    const unsigned long long step = numChannels < 33 ? 65536 : 8192;
    if (numSamples <= step)
    {
        stagingBuffer.Resize(numChannels, static_cast<unsigned long>(numSamples));
        if (!ReadSamples(stagingBuffer, 0, numSamples, startSampleInFile))
            return false;
        buffer.CopyFrom(destChannel, static_cast<unsigned long>(startInBuffer), stagingBuffer, fileChannel, 0, 1.0f);
        return true;
    }
    // For example, 150000 frames are read as 65536, 65536 and 18928. A failing chunk returns at
    // once; the chunks before it have already been copied into buffer.
    for (unsigned long long done = 0; done < numSamples; done += step)
    {
        const unsigned long long count = std::min(step, numSamples - done);
        stagingBuffer.Resize(numChannels, static_cast<unsigned long>(count));
        if (!ReadSamples(stagingBuffer, 0, count, startSampleInFile + done))
            return false;
        buffer.CopyFrom(destChannel, static_cast<unsigned long>(startInBuffer + done),
                        stagingBuffer.GetChannel(fileChannel), static_cast<unsigned long>(count), 1.0f);
    }
    return true;
}

unsigned long long AudioFileReader::readFully(unsigned char* bytes, unsigned long long count)
{
    unsigned long long got = 0;
    while (got < count)
    {
        // A result of 0 or less (end of file or an error) ends the loop, so the caller sees a
        // short count rather than an error.
        const long long n = input->Read(bytes + got, static_cast<unsigned long>(count - got));
        if (n <= 0)
            break;
        got += static_cast<unsigned long long>(n);
    }
    return got;
}

void AudioFileReader::zeroFrames(int** destSamples, unsigned long long from, unsigned long long to) const
{
    if (from >= to)
        return;
    // Uses the reader's channel count, so destSamples must have numChannels entries, some of which
    // may be null.
    for (unsigned int i = 0; i < numChannels; ++i)
        if (destSamples[i] != nullptr)
            std::fill(destSamples[i] + from, destSamples[i] + to, 0);
}

bool AudioFileReader::readInterleavedFrames(int** destSamples, unsigned long long numSamples,
                                            unsigned long long startSampleInFile, unsigned long long dataStart,
                                            unsigned int bytesPerFrame, std::vector<unsigned char>& chunkBuffer,
                                            Converter convert)
{
    // Frames past the length are not read but zeroed. With length 1000, start 900 and numSamples
    // 200, 100 frames are read, frames 100 to 199 are zeroed, and the result is still true.
    const unsigned long long available =
        startSampleInFile < lengthInSamples ? lengthInSamples - startSampleInFile : 0;
    const unsigned long long framesToRead = std::min(available, numSamples);
    bool complete = true;
    unsigned long long done = 0;
    if (framesToRead > 0 && bytesPerFrame > 0)
    {
        if (chunkBuffer.size() < bytesPerFrame)
            chunkBuffer.resize(bytesPerFrame);
        // For example, a 65536-byte chunk buffer with 6-byte frames takes 10922 frames per step.
        // The trailing 4 bytes stay unused, so a step never splits a frame.
        const unsigned long long framesPerStep = chunkBuffer.size() / bytesPerFrame;
        // One seek is enough: the following reads continue sequentially from here.
        input->SetPosition(static_cast<long long>(dataStart + startSampleInFile * bytesPerFrame));
        while (done < framesToRead)
        {
            const unsigned long long frames = std::min(framesPerStep, framesToRead - done);
            const unsigned long long bytes = frames * bytesPerFrame;
            const unsigned long long got = readFully(chunkBuffer.data(), bytes);
            if (got < bytes)
            {
                // The missing tail is zeroed and the chunk is still converted, so the whole frames
                // that did arrive reach the caller. Loop ends after this chunk, and zeroFrames
                // covers the rest.
                std::memset(chunkBuffer.data() + got, 0, bytes - got);
                complete = false;
            }
            convert(destSamples, static_cast<long long>(done), numChannels, chunkBuffer.data(), numChannels,
                    static_cast<long long>(frames));
            done += frames;
            if (!complete)
                break;
        }
    }
    // Also covers bytesPerFrame 0 and a start past the end: nothing is read, every frame is
    // zeroed, and the result is true.
    zeroFrames(destSamples, done, numSamples);
    return complete;
}
} // namespace velomdsp
