#pragma once

#include <memory>

namespace velomdsp
{
// A decoding service behind the fallback reader: it parses and decodes a sound file whose bytes
// it only ever gets through the two callbacks it is opened with, and delivers float samples, one
// buffer per channel, at the file's own rate. Every call answers false when the service fails.
// One decoder serves one reader and one thread at a time.
class AudioFileDecoder
{
public:
    // Reads up to count bytes at position into buffer and stores how many came; 0 for success.
    using ReadFunction = int (*)(void* client, long long position, unsigned int count, void* buffer,
                                 unsigned int* actualCount);
    // The size of the file in bytes.
    using SizeFunction = long long (*)(void* client);

    AudioFileDecoder() = default;
    AudioFileDecoder(const AudioFileDecoder&) = delete;
    AudioFileDecoder& operator=(const AudioFileDecoder&) = delete;
    virtual ~AudioFileDecoder() = default;

    virtual bool Open(ReadFunction read, SizeFunction getSize, void* client) = 0;
    virtual bool GetFormat(double& sampleRate, int& numChannels) = 0;
    virtual bool GetLength(long long& numFrames) = 0;
    // Moves the read position to a frame.
    virtual bool Seek(unsigned long long frame) = 0;
    // Whether a Seek lands exactly where reading from the start would stand at that frame, so
    // that a read after it delivers the very samples of the sequential read. A decoder that
    // cannot promise it for the open file (frames that depend on the ones before them, damaged
    // streams) answers false, and the reader positions it by decoding from the start instead.
    virtual bool SeeksExactly() const { return true; }
    // Up to numFrames frames from the read position into channels[0 .. numChannels - 1];
    // framesRead may fall short of numFrames (0 at the end of the file).
    virtual bool Read(float* const* channels, unsigned int numFrames, unsigned int& framesRead) = 0;
    virtual void Close() = 0;

    // The decoder of this platform (libsndfile).
    static std::unique_ptr<AudioFileDecoder> CreatePlatformDecoder();
};
} // namespace velomdsp
