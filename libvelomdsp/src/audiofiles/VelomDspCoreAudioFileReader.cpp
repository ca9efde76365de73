/*
 * Wraps a platform decoding service as a float audio-file reader. The service is opened with two
 * static callbacks that get this reader back and serve bytes from its FileReader, and the format
 * is kept only when rate, channels and length are sane. readSamples decodes planar blocks of up to
 * kFramesPerStep frames into readBlock and tracks nextFrame, so only a read that does not continue
 * the last one calls moveTo.
 */
#include "audiofiles/VelomDspCoreAudioFileReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "files/VelomDspFile.h"

namespace velomdsp
{
namespace
{
const unsigned long long kFramesPerStep = 8192;
// There is one maker for the whole process, stored by SetDecoderMaker and read by every later
// CreateReaderFor call.
CoreAudioFileReader::DecoderMaker decoderMaker = nullptr;
} // namespace

CoreAudioFileReader::CoreAudioFileReader(const File& file, std::unique_ptr<AudioFileDecoder> decoder)
    : service(std::move(decoder))
{
    input = std::make_unique<FileReader>(file);
    usesFloatingPointData = true;
    bitsPerSample = 32;
    if (service == nullptr)
        service = AudioFileDecoder::CreatePlatformDecoder();

    double rate = 0.0;
    int channels = 0;
    long long frames = 0;
    // The callbacks get this reader back as their client data; any failing step returns with
    // opened still false.
    if (!service->Open(&CoreAudioFileReader::readCallback, &CoreAudioFileReader::getSizeCallback, this) ||
        !service->GetFormat(rate, channels) || !service->GetLength(frames))
        return;
    // The negated test also rejects a NaN rate; a length of zero frames is accepted.
    if (!(rate > 0.0) || channels <= 0 || frames < 0)
        return;
    sampleRate = rate;
    numChannels = static_cast<unsigned int>(channels);
    lengthInSamples = static_cast<unsigned long long>(frames);
    try
    {
        bufferList.assign(numChannels, nullptr);
    }
    catch (const std::bad_alloc&)
    {
        return;
    }
    opened = true;
}

CoreAudioFileReader::~CoreAudioFileReader()
{
    if (service != nullptr)
        service->Close();
}

void CoreAudioFileReader::SetDecoderMaker(DecoderMaker maker)
{
    decoderMaker = maker;
}

std::unique_ptr<AudioFileReader> CoreAudioFileReader::CreateReaderFor(const File& file)
{
    auto reader =
        std::make_unique<CoreAudioFileReader>(file, decoderMaker != nullptr ? decoderMaker() : nullptr);
    if (!reader->opened)
        return nullptr;
    return reader;
}

String CoreAudioFileReader::GetFormat() const
{
    // A leading dot is dropped if present: ".flac" becomes "flac", then "FLAC", then "FLAC File".
    String extension = File(input->GetFileName()).GetFileExtension();
    if (extension.StartsWith('.'))
        extension.RemoveFirstCharacters(1);
    extension.MakeUpperCase();
    return extension + " File";
}

int CoreAudioFileReader::readCallback(void* reader, long long position, unsigned int count, void* buffer,
                                      unsigned int* actualCount)
{
    auto* self = static_cast<CoreAudioFileReader*>(reader);
    // Every call repositions first, so the service can read at any offset. A short read is
    // reported through actualCount, and the result is 0 whatever was read.
    self->input->SetPosition(position);
    const unsigned long long got = self->readFully(static_cast<unsigned char*>(buffer), count);
    *actualCount = static_cast<unsigned int>(got);
    return 0;
}

long long CoreAudioFileReader::getSizeCallback(void* reader)
{
    return static_cast<CoreAudioFileReader*>(reader)->input->GetSize();
}

bool CoreAudioFileReader::moveTo(unsigned long long frame)
{
    if (service->SeeksExactly())
    {
        if (!service->Seek(frame))
            return false;
        nextFrame = frame;
        return true;
    }
    // The service cannot promise that a seek lands on the samples a sequential decode gives there:
    // decode from the start (opening the file again when the frame lies behind) and drop the
    // frames before it.
    if (frame < nextFrame)
    {
        // Frames that lie behind cannot be reached by decoding forward, so the service is reopened
        // and skipping restarts at frame 0. A failed reopen marks the reader not opened, so every
        // later read fails.
        service->Close();
        nextFrame = 0;
        if (!service->Open(&CoreAudioFileReader::readCallback, &CoreAudioFileReader::getSizeCallback, this))
        {
            opened = false;
            return false;
        }
    }
    while (nextFrame < frame)
    {
        // Skipped frames go in chunks: moving from 0 to 20000 takes steps of 8192, 8192 and 3616
        // frames.
        const unsigned long long step = std::min(kFramesPerStep, frame - nextFrame);
        // The layout is planar: channel i takes step floats from block + i * step, so two channels
        // at 8192 frames need 65536 bytes.
        readBlock.EnsureSize(static_cast<unsigned long>(numChannels * step * sizeof(float)), false);
        auto* block = reinterpret_cast<float*>(readBlock.data.Get());
        for (unsigned int i = 0; i < numChannels; ++i)
            bufferList[i] = block + i * step;
        unsigned int delivered = 0;
        if (!service->Read(bufferList.data(), static_cast<unsigned int>(step), delivered) || delivered == 0)
            return false;
        // A service that reports more than was asked cannot push nextFrame past the target.
        nextFrame += std::min<unsigned long long>(delivered, step);
    }
    return true;
}

bool CoreAudioFileReader::readSamples(int** destSamples, unsigned long long numSamples,
                                      unsigned long long startSampleInFile)
{
    if (numSamples == 0)
        return true;
    if (!opened)
    {
        zeroFrames(destSamples, 0, numSamples);
        return false;
    }
    unsigned long long done = 0;
    if (startSampleInFile != nextFrame)
    {
        if (startSampleInFile >= lengthInSamples)
        {
            // Nothing of the file is asked for: no need to move the service.
            zeroFrames(destSamples, 0, numSamples);
            return true;
        }
        if (!moveTo(startSampleInFile))
        {
            zeroFrames(destSamples, 0, numSamples);
            return false;
        }
    }
    while (done < numSamples)
    {
        if (nextFrame >= lengthInSamples)
            break;
        // The step is bounded by the block size, the frames still wanted and the frames left in
        // the file. Example: length 1000, start 900 and 300 asked give one step of 100; the loop
        // then stops at the end, and the last 200 frames are zeroed on success.
        const unsigned long long step =
            std::min({kFramesPerStep, numSamples - done, lengthInSamples - nextFrame});
        readBlock.EnsureSize(static_cast<unsigned long>(numChannels * step * sizeof(float)), false);
        auto* block = reinterpret_cast<float*>(readBlock.data.Get());

        // The service may deliver less than asked: ask again until the step is full or nothing
        // more comes.
        unsigned long long got = 0;
        bool failed = false;
        while (got < step)
        {
            for (unsigned int i = 0; i < numChannels; ++i)
                bufferList[i] = block + i * step + got;
            unsigned int delivered = 0;
            if (!service->Read(bufferList.data(), static_cast<unsigned int>(step - got), delivered))
            {
                failed = true;
                break;
            }
            if (delivered == 0)
                break;
            got += std::min<unsigned long long>(delivered, step - got);
        }
        for (unsigned int i = 0; i < numChannels; ++i)
        {
            // A null channel pointer means that channel is not wanted: its samples are decoded and
            // dropped.
            if (destSamples[i] == nullptr)
                continue;
            std::memcpy(destSamples[i] + done, block + i * step, got * sizeof(float));
        }
        nextFrame += got;
        done += got;
        // A failure, or a service that ran dry short of the file's length, ends the read as failed
        // with the remaining frames zeroed.
        if (failed || got < step)
        {
            zeroFrames(destSamples, done, numSamples);
            return false;
        }
    }
    zeroFrames(destSamples, done, numSamples);
    return true;
}
} // namespace velomdsp
