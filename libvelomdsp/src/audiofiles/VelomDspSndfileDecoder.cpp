/*
 * Implements AudioFileDecoder over libsndfile's virtual I/O. libsndfile asks for bytes through
 * four static callbacks, which keep their own byte position and fetch data through the client's
 * read and size functions. Open comes first, and the other methods fail while no file is open.
 * Close, which Open and the destructor also call, resets the state. Read pulls up to StepFrames
 * interleaved frames at a time and splits them into per-channel buffers, keeping undelivered
 * frames for the next call until a Seek or Close drops them.
 */
#include "audiofiles/VelomDspSndfileDecoder.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include <sndfile.h>

namespace velomdsp
{
std::unique_ptr<AudioFileDecoder> AudioFileDecoder::CreatePlatformDecoder()
{
    return std::make_unique<SndfileDecoder>();
}

SndfileDecoder::~SndfileDecoder()
{
    Close();
}

std::int64_t SndfileDecoder::sizeOf(void* self)
{
    auto* decoder = static_cast<SndfileDecoder*>(self);
    return decoder->sizeFunction(decoder->client);
}

std::int64_t SndfileDecoder::seekTo(std::int64_t offset, int whence, void* self)
{
    auto* decoder = static_cast<SndfileDecoder*>(self);
    long long base = 0;
    // SEEK_SET keeps base 0. Example: at position 100, SEEK_CUR with -40 gives 60. A target before
    // 0 returns -1 and leaves the position unchanged, while a target past the end is accepted.
    if (whence == SEEK_CUR)
        base = decoder->position;
    else if (whence == SEEK_END)
        base = sizeOf(self);
    const long long target = base + offset;
    if (target < 0)
        return -1;
    decoder->position = target;
    return target;
}

std::int64_t SndfileDecoder::readBytes(void* buffer, std::int64_t count, void* self)
{
    auto* decoder = static_cast<SndfileDecoder*>(self);
    long long done = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (done < count)
    {
        // Chunks of at most 1 << 30 bytes keep each request within unsigned int. An error or an
        // empty answer ends the loop, and libsndfile sees the short count.
        const unsigned int ask = static_cast<unsigned int>(std::min<long long>(count - done, 1 << 30));
        unsigned int got = 0;
        if (decoder->readFunction(decoder->client, decoder->position, ask, bytes + done, &got) != 0 || got == 0)
            break;
        decoder->position += got;
        done += got;
    }
    return done;
}

std::int64_t SndfileDecoder::tell(void* self)
{
    return static_cast<SndfileDecoder*>(self)->position;
}

bool SndfileDecoder::Open(ReadFunction read, SizeFunction getSize, void* clientData)
{
    Close();
    readFunction = read;
    sizeFunction = getSize;
    client = clientData;
    // Open may run on an object already in use, since the reader reopens it to rewind: hence the
    // Close first and a fresh byte position.
    position = 0;

    SF_VIRTUAL_IO io = {};
    io.get_filelen = &SndfileDecoder::sizeOf;
    io.seek = &SndfileDecoder::seekTo;
    io.read = &SndfileDecoder::readBytes;
    io.write = nullptr;
    io.tell = &SndfileDecoder::tell;
    SF_INFO info = {};
    // Each callback casts this user data back to the decoder.
    file = sf_open_virtual(&io, SFM_READ, &info, this);
    if (file == nullptr)
        return false;
    rate = info.samplerate;
    channelCount = info.channels;
    frames = info.frames;
    format = info.format;
    // Where seeks are exact, the first read starts where a seek to frame 0 lands: a damaged header
    // can leave the file's own position elsewhere (an AU file whose data offset points into its
    // header), and a read from the start must equal a read after any seek.
    if (SeeksExactly() && info.seekable != 0)
        sf_seek(file, 0, SEEK_SET);
    return true;
}

bool SndfileDecoder::GetFormat(double& sampleRate, int& numChannels)
{
    if (file == nullptr)
        return false;
    sampleRate = rate;
    numChannels = channelCount;
    return true;
}

bool SndfileDecoder::GetLength(long long& numFrames)
{
    if (file == nullptr)
        return false;
    numFrames = frames;
    return true;
}

bool SndfileDecoder::Seek(unsigned long long frame)
{
    // A frame equal to the length is allowed and places the file at its end.
    if (file == nullptr || frame > static_cast<unsigned long long>(frames))
        return false;
    // Frames left over from the last chunk belong to the old position and must not be delivered
    // after the seek.
    stepFrames = 0;
    stepUsed = 0;
    return sf_seek(file, static_cast<sf_count_t>(frame), SEEK_SET) == static_cast<sf_count_t>(frame);
}

bool SndfileDecoder::SeeksExactly() const
{
    // FLAC seeks by the frame numbers written in the stream, which a damaged file may get wrong.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
        return false;
    // These subtypes store every sample in a fixed number of bytes, so a frame number maps
    // straight to a byte offset.
    switch (format & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return true;
    default: return false;
    }
}

bool SndfileDecoder::Read(float* const* channels, unsigned int numFrames, unsigned int& framesRead)
{
    framesRead = 0;
    if (file == nullptr || channelCount <= 0)
        return false;
    const auto width = static_cast<std::size_t>(channelCount);
    while (framesRead < numFrames)
    {
        if (stepUsed == stepFrames)
        {
            try
            {
                interleaved.resize(static_cast<std::size_t>(StepFrames) * width);
            }
            catch (const std::bad_alloc&)
            {
                return false;
            }
            const sf_count_t got = sf_readf_float(file, interleaved.data(), StepFrames);
            if (got < 0)
                return false;
            stepFrames = static_cast<unsigned int>(got);
            stepUsed = 0;
            // No frames came back: the file has ended, and Read succeeds with fewer frames than
            // asked.
            if (got == 0)
                break;
        }
        const unsigned int n = std::min(numFrames - framesRead, stepFrames - stepUsed);
        for (std::size_t c = 0; c < width; ++c)
        {
            float* out = channels[c] + framesRead;
            // Deinterleaving: with two channels and stepUsed 3, channel 1 starts at interleaved[7]
            // and advances by 2.
            const float* in = interleaved.data() + static_cast<std::size_t>(stepUsed) * width + c;
            for (unsigned int k = 0; k < n; ++k)
                out[k] = in[static_cast<std::size_t>(k) * width];
        }
        stepUsed += n;
        framesRead += n;
    }
    return true;
}

void SndfileDecoder::Close()
{
    if (file != nullptr)
        sf_close(file);
    file = nullptr;
    stepFrames = 0;
    stepUsed = 0;
}
} // namespace velomdsp
