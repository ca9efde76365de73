#pragma once

#include <memory>
#include <vector>

#include "audiofiles/VelomDspAudioFilesManager.h"
#include "files/VelomDspFileReader.h"
#include "utils/VelomDspAudioBuffer.h"

namespace velomdsp
{
class File;

// The root of the audio-file readers. CreateReaderFor picks the reader by the file's first bytes
// or its extension (AIFF/AIFC, WAV/BWF/RF64, MPEG audio, else the decoder fallback) and answers
// a reader that has parsed the header; the two ReadSamples fill float buffers from any frame of
// the file, in any order.
//
// Between a format reader and the buffers a sample travels as one 32-bit word: a left-justified
// signed integer, or the bit pattern of a float when usesFloatingPointData is set. Frames at or
// past the length come out as zeros. A read that the file cannot satisfy inside its length (an
// I/O error, a file that shrank) zero-fills what is missing and answers false.
class AudioFileReader : public AudioFilesManager
{
public:
    // Null for an empty path; throws Exception "file <path> does not exist" or "file <path> is not
    // a valid audio file", the format readers' own "not a valid" messages, and the refusal of a
    // path that is no regular file or of a file above MaxFileBytes (velomdsp::RegularFile).
    static std::unique_ptr<AudioFileReader> CreateReaderFor(const File& file);
    // 8 GiB, over four hours of 24-bit stereo at 96 kHz: a buffer holds the whole file as floats.
    static constexpr unsigned long long MaxFileBytes = 8ULL << 30;

    ~AudioFileReader() override;

    // A format name other than "unknown", a rate above 0, bits and channels not 0.
    bool SeemsValid() const;

    // Every file channel into the buffer channel of the same index, at startInBuffer. False
    // (nothing read) when the span passes the buffer's end or the file has more channels than
    // the buffer; false after a failed file read.
    bool ReadSamples(AudioBuffer& buffer, unsigned long long startInBuffer, unsigned long long numSamples,
                     unsigned long long startSampleInFile);
    // One file channel into one buffer channel, staging at most 65536 frames of all channels at a
    // time (8192 from 33 channels on).
    bool ReadSamples(AudioBuffer& buffer, unsigned int destChannel, unsigned long long startInBuffer,
                     unsigned long long numSamples, unsigned int fileChannel, unsigned long long startSampleInFile);

    // numSamples words per wanted channel (null entries are skipped), from frame startSampleInFile.
    virtual bool readSamples(int** destSamples, unsigned long long numSamples,
                             unsigned long long startSampleInFile) = 0;

    // Interleaved source samples of one layout into one word per sample and destination channel;
    // destination channels past the source's get zero words.
    template <typename DestType, typename SourceType, typename ByteOrder>
    struct ReadHelper
    {
        static void read(int** destData, long long destOffset, unsigned int numDestChannels, const void* sourceData,
                         unsigned int numSourceChannels, long long numFrames);
    };

    using Converter = void (*)(int**, long long, unsigned int, const void*, unsigned int, long long);

protected:
    AudioFileReader();

    // The frame loop shared by the PCM readers: frames of bytesPerFrame bytes from dataStart,
    // staged through chunkBuffer (grown to hold at least one frame) and converted by convert.
    bool readInterleavedFrames(int** destSamples, unsigned long long numSamples, unsigned long long startSampleInFile,
                               unsigned long long dataStart, unsigned int bytesPerFrame,
                               std::vector<unsigned char>& chunkBuffer, Converter convert);
    // Zero words for frames [from, to) of every wanted channel.
    void zeroFrames(int** destSamples, unsigned long long from, unsigned long long to) const;
    // Reads count bytes at the input's position, retrying short reads; the bytes read.
    unsigned long long readFully(unsigned char* bytes, unsigned long long count);

    std::unique_ptr<FileReader> input;
    AudioBuffer stagingBuffer;
    std::vector<int*> channelPointers;
};
} // namespace velomdsp
