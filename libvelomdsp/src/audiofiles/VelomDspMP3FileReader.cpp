#include "audiofiles/VelomDspMP3FileReader.h"

#include "audiofiles/MP3Stream.h"
#include "text/VelomDspException.h"

#include <algorithm>
#include <cstring>

namespace velomdsp
{
namespace
{
// Calls in a row that end no frame before the stream counts as ended. Every such call passes over at
// least one byte, so the limit only guards against a stream that stops advancing.
constexpr int maxIdleCalls = 1 << 17;
// Header, side information and CRC of a layer III frame at most: bytes of a frame that are no main data.
constexpr int maxFrameOverhead = 4 + 32 + 2;
} // namespace

MP3FileReader::MP3FileReader(const File& file)
{
    input = std::make_unique<FileReader>(file);
    stream = std::make_unique<MP3Decoder::MP3Stream>(*input);
    stream->skipID3();
    streamStart = stream->getReader().GetPosition();

    // The header pass, on its own copy of the reader: every audio frame the stream accepts, sized as
    // the stream sizes it, without decoding.
    {
        MP3Decoder::MP3Stream counter(*input);
        counter.getReader().SetPosition(streamStart);
        const long long callLimit = 8 * (input->GetSize() + 16);
        int done = 0;
        for (long long calls = 0; calls < callLimit; ++calls)
        {
            const int result = counter.decodeNextBlock(nullptr, nullptr, done);
            if (result < 0)
                break;
            if (result == 0)
                ++frameCount;
        }
        if (counter.getTaggedFrameCount() > 0)
            frameCount = std::min<long long>(frameCount, counter.getTaggedFrameCount());
        seekTable = counter.getSeekTable();
    }

    // Decode up to the first frame with samples; layer III frames before it lack their reservoir.
    bool decoded = false;
    int idle = 0;
    while (idle < maxIdleCalls)
    {
        int done = 0;
        const int result = stream->decodeNextBlock(blockSamples[0], blockSamples[1], done);
        if (result < 0)
            break;
        if (result == 1)
        {
            ++idle;
            continue;
        }
        idle = 0;
        ++nextFrame;
        if (done == 0)
        {
            ++leadingFrames;
            continue;
        }
        const MP3Decoder::MP3Frame& frame = stream->getCurrentFrame();
        sampleRate = frame.getFrequency();
        numChannels = static_cast<unsigned int>(frame.channels);
        bitsPerSample = 32;
        usesFloatingPointData = true;
        samplesPerFrame = frame.getSamplesPerFrame();
        layer = frame.layer;
        maxReservoir = frame.lowSamplingRate ? 255 : 511;
        blockEnd = std::min(done, samplesPerFrame);
        std::fill(blockSamples[0] + blockEnd, blockSamples[0] + samplesPerFrame, 0.0f);
        if (numChannels == 2)
            std::fill(blockSamples[1] + blockEnd, blockSamples[1] + samplesPerFrame, 0.0f);
        blockEnd = samplesPerFrame;
        decoded = true;
        break;
    }
    if (decoded)
        lengthInSamples = static_cast<unsigned long long>(std::max<long long>(0, frameCount - leadingFrames)) *
                          static_cast<unsigned long long>(samplesPerFrame);
    if (!decoded || !SeemsValid())
        throw Exception("file " + file.GetFullPathName() + " is not a valid MP3 file", "VelomDspMP3FileReader", 97,
                        true, false);
}

MP3FileReader::~MP3FileReader()
{
    stream.reset();
}

std::unique_ptr<AudioFileReader> MP3FileReader::CreateReaderFor(const File& file)
{
    if (!(TryToDetermineFileType(file) == "MP3 File"))
        return nullptr;
    return std::make_unique<MP3FileReader>(file);
}

void MP3FileReader::clearBlock()
{
    std::memset(blockSamples, 0, sizeof(blockSamples));
    blockReadIndex = 0;
    blockEnd = 0;
}

bool MP3FileReader::readNextBlock()
{
    int idle = 0;
    while (idle < maxIdleCalls)
    {
        int done = 0;
        const int result = stream->decodeNextBlock(blockSamples[0], blockSamples[1], done);
        if (result < 0)
            return false;
        if (result == 1)
        {
            ++idle;
            continue;
        }
        idle = 0;
        ++nextFrame;
        if (done == 0 && !stream->hasStartedOutput())
            continue; // before the first output after a restart: nothing to deliver
        // Every frame covers samplesPerFrame samples of the timeline, whatever it decoded to.
        const int count = std::clamp(done, 0, samplesPerFrame);
        std::fill(blockSamples[0] + count, blockSamples[0] + samplesPerFrame, 0.0f);
        if (stream->getCurrentFrame().channels == 1)
            std::copy(blockSamples[0], blockSamples[0] + samplesPerFrame, blockSamples[1]);
        else
            std::fill(blockSamples[1] + count, blockSamples[1] + samplesPerFrame, 0.0f);
        blockReadIndex = 0;
        blockEnd = samplesPerFrame;
        return true;
    }
    return false;
}

void MP3FileReader::restartAt(long long group)
{
    MP3Decoder::MP3Stream& s = *stream;
    if (group <= 0)
    {
        // From the start of the stream, exactly as at open (tag frame and leading frames included).
        s.getReader().SetPosition(streamStart);
        s.setFrameCounter(0);
        nextFrame = 0;
    }
    else
    {
        s.getReader().SetPosition(seekTable[static_cast<size_t>(group)]);
        s.setFrameCounter(static_cast<int>(4 * group));
        nextFrame = 4 * group;
    }
    s.reset();
    clearBlock();
}

bool MP3FileReader::positionAt(unsigned long long startSample)
{
    const long long target = leadingFrames + static_cast<long long>(startSample / samplesPerFrame);
    const int offset = static_cast<int>(startSample % static_cast<unsigned long long>(samplesPerFrame));
    const auto groups = static_cast<long long>(seekTable.size());

    // Frames target - 2 onward must decode as in the sequential decode: their reservoir lies after the
    // restart point, and two frames with output precede the target (they carry the filter history).
    long long group = std::min((target - 2) / 4, groups - 1);
    if (target < 2 || group < 0)
        group = 0;
    const long long anchor = group;
    if (layer == 3)
        while (group > 0)
        {
            const long long frames = 4 * (anchor - group);
            const long long bytes = seekTable[static_cast<size_t>(anchor)] - seekTable[static_cast<size_t>(group)];
            if (bytes - frames * maxFrameOverhead >= maxReservoir)
                break;
            --group;
        }

    for (;;)
    {
        restartAt(group);
        long long firstOutput = -1;
        bool ok = true;
        while (nextFrame <= target)
        {
            if (!readNextBlock())
            {
                ok = false;
                break;
            }
            if (firstOutput < 0)
                firstOutput = nextFrame - 1;
        }
        if (!ok)
            return false;
        if (group == 0 || firstOutput + 2 <= target)
            break;
        --group; // too few frames with output before the target: further back
    }
    blockReadIndex = offset;
    return true;
}

bool MP3FileReader::readSamples(int** destSamples, unsigned long long numSamples, unsigned long long startSampleInFile)
{
    if (!stream)
    {
        zeroFrames(destSamples, 0, numSamples);
        return false;
    }
    const unsigned long long available =
        startSampleInFile < lengthInSamples ? std::min(numSamples, lengthInSamples - startSampleInFile) : 0;
    // Samples past the end of the stream are silence.
    zeroFrames(destSamples, available, numSamples);
    if (available == 0)
        return true;

    if (static_cast<long long>(startSampleInFile) != nextSamplePosition)
    {
        if (!positionAt(startSampleInFile))
        {
            nextSamplePosition = -1;
            clearBlock();
            zeroFrames(destSamples, 0, available);
            return false;
        }
        nextSamplePosition = static_cast<long long>(startSampleInFile);
    }

    unsigned long long done = 0;
    while (done < available)
    {
        if (blockReadIndex >= blockEnd && !readNextBlock())
        {
            // The file ended before the samples its frames promised.
            nextSamplePosition = -1;
            clearBlock();
            zeroFrames(destSamples, done, available);
            return false;
        }
        const auto count = static_cast<int>(
            std::min<unsigned long long>(static_cast<unsigned long long>(blockEnd - blockReadIndex), available - done));
        for (unsigned int c = 0; c < numChannels; ++c)
            if (destSamples[c] != nullptr)
                std::memcpy(destSamples[c] + done, blockSamples[c] + blockReadIndex, sizeof(float) * count);
        blockReadIndex += count;
        done += static_cast<unsigned long long>(count);
        nextSamplePosition += count;
    }
    return true;
}
} // namespace velomdsp
