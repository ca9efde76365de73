#pragma once

#include <cstdint>
#include <vector>

#include "audiofiles/VelomDspAudioFileDecoder.h"

typedef struct sf_private_tag SNDFILE;

namespace velomdsp
{
// The fallback decoder on libsndfile: FLAC, Ogg Vorbis and Opus, CAF, W64 and whatever else the
// library decodes, opened as a virtual file over the reader's callbacks (read only), read as
// interleaved floats and split into one buffer per channel. The library is always asked for the
// same steps of StepFrames from where the file was opened or sought, whatever the callers ask for:
// on a damaged stream its output depends on where its reads begin (a FLAC frame whose number lies
// decodes differently at a read boundary), and a read from any frame must equal a read from the
// start.
class SndfileDecoder : public AudioFileDecoder
{
public:
    SndfileDecoder() = default;
    ~SndfileDecoder() override;

    bool Open(ReadFunction read, SizeFunction getSize, void* client) override;
    bool GetFormat(double& sampleRate, int& numChannels) override;
    bool GetLength(long long& numFrames) override;
    bool Seek(unsigned long long frame) override;
    // True for uncompressed samples (integer, float, A-law and mu-law), whose place in the file
    // follows from the frame number; false for FLAC, the lossy codecs (MPEG audio, Vorbis, Opus),
    // the ADPCM families and the rest, whose seeks may land on other samples than a sequential
    // decode, above all in damaged streams.
    bool SeeksExactly() const override;
    bool Read(float* const* channels, unsigned int numFrames, unsigned int& framesRead) override;
    void Close() override;

    // The library's virtual-file callbacks, given this decoder.
    static std::int64_t sizeOf(void* self);
    static std::int64_t seekTo(std::int64_t offset, int whence, void* self);
    static std::int64_t readBytes(void* buffer, std::int64_t count, void* self);
    static std::int64_t tell(void* self);

private:
    ReadFunction readFunction = nullptr;
    SizeFunction sizeFunction = nullptr;
    void* client = nullptr;
    long long position = 0;
    SNDFILE* file = nullptr;
    double rate = 0.0;
    int channelCount = 0;
    long long frames = 0;
    int format = 0;
    static constexpr unsigned int StepFrames = 4096;
    std::vector<float> interleaved; // the last step
    unsigned int stepFrames = 0;     // frames in it
    unsigned int stepUsed = 0;       // of which handed out
};
} // namespace velomdsp
