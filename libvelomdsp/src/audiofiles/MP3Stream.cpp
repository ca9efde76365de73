/*
 * Reads an MPEG audio stream frame by frame from a file. scanForNextFrameHeader finds headers by
 * sliding a 32-bit window over the bytes. While counting frames, it records the position of every
 * fourth audio frame in the seek table. readHeaderStep handles a tag frame, stray bytes before a
 * header and free-format sizes. decodeNextBlock is a resumable state machine over headerRead,
 * sideInfoRead and dataRead: one call reads the header, side information and data and returns 0,
 * and the next call reads the rest of the frame and returns 1. Frames alternate between two
 * buffers, so placeReservoir can still read the previous frame's tail.
 */
#include "audiofiles/MP3Stream.h"

#include "audiofiles/MP3Constants.h"

#include <algorithm>
#include <cstring>

namespace MP3Decoder
{
namespace
{
// Upper limit on the bytes kept for one frame and on the bytes held before a header; a measured
// free-format size above it is treated as damage.
constexpr int maxFrameBytes = 2880;
// Bytes scanned for a header; the scan reads four more so that a header beginning at exactly this
// distance is still complete.
constexpr int searchLimit = 32768;
} // namespace

MP3Stream::MP3Stream(velomdsp::FileReader& source) : reader(source)
{
    (void)constants();
    currentFrame.channelSelection = 3;
    reset();
}

void MP3Stream::reset()
{
    headerRead = sideInfoRead = dataRead = false;
    freeFormat = previousFreeFormat = false;
    // A pending resync makes the next header step test for a Xing/Info tag.
    resyncPending = true;
    ended = false;
    outputStarted = false;
    frameDecodable = false;
    // -1 means there is no previous frame: placeReservoir offers no bytes, and the next header
    // step returns 1 before any data is read.
    previousFrameBytes = -1;
    sideInfoBytes = dataBytes = frameBytes = freeFormatBytes = 0;
    reservoirBytes = reservoirCopied = 0;
    bufferIndex = 0;
    bufferPosition = dataOffset;
    // The first channel-0 call to synthesise steps this to slot (1 + 15) & 15 = 0.
    synthesisPosition = 1;
    sideInfo = Layer3SideInfo();
    std::memset(frameBuffers, 0, sizeof(frameBuffers));
    std::memset(overlap, 0, sizeof(overlap));
    std::memset(synthesisBuffers, 0, sizeof(synthesisBuffers));
    std::memset(scaleFactors, 0, sizeof(scaleFactors));
}

int MP3Stream::scanForNextFrameHeader(bool checkAgainstCurrent)
{
    // The position is restored at the end; only the distance to the header is returned.
    const long long start = reader.GetPosition();
    if (reader.IsExhausted())
        return -1;
    unsigned int candidate = 0;
    int offset = -1;
    long long consumed = 0;
    // Bytes are read in scanBuffer-sized blocks and shifted into candidate one at a time, so a
    // header that spans two blocks is still found.
    while (offset < 0 && consumed < searchLimit + 4)
    {
        const auto want = static_cast<unsigned long>(std::min<long long>(sizeof(scanBuffer), searchLimit + 4 - consumed));
        const long long got = reader.Read(scanBuffer, want);
        if (got <= 0)
            break;
        for (long long k = 0; k < got; ++k)
        {
            candidate = (candidate << 8) | scanBuffer[k];
            const long long count = consumed + k + 1;
            // The first three bytes cannot yet fill a 32-bit word.
            if (count < 4)
                continue;
            if (!MP3Frame::isAcceptable(candidate))
                continue;
            // The layer comes from bits 17-18: field 3 gives layer 1 and field 1 gives layer 3.
            // Once a frame has been decoded, headers of any other layer are passed over as false
            // syncs.
            const int layer = 4 - static_cast<int>((candidate >> 17) & 3);
            if (currentFrame.layer != 0 && layer != currentFrame.layer)
                continue;
            // When a free-format frame is being sized, the next header must match the current
            // channels, rate and version; otherwise it is passed over.
            if (checkAgainstCurrent)
            {
                MP3Frame next;
                next.decodeHeader(candidate);
                if (next.channels != currentFrame.channels || next.lowSamplingRate != currentFrame.lowSamplingRate ||
                    next.mpeg25 != currentFrame.mpeg25 || next.sampleRateIndex != currentFrame.sampleRateIndex)
                    continue;
            }
            // count bytes have been read, so the header's first byte lies count - 4 bytes after
            // start.
            offset = static_cast<int>(count - 4);
            break;
        }
        consumed += got;
    }
    reader.SetPosition(start);
    if (offset < 0)
        return -1;
    // Only the counting scan records entries; sizing scans look ahead within the same frame.
    // Example: frameCounter 8 stores start + offset in entry 2, frames 9 to 11 store nothing, and
    // a negative counter stores nothing.
    if (!checkAgainstCurrent)
    {
        if (frameCounter >= 0 && frameCounter % 4 == 0)
        {
            const auto entry = static_cast<size_t>(frameCounter / 4);
            if (seekTable.size() <= entry)
                seekTable.resize(entry + 1);
            seekTable[entry] = start + offset;
        }
        ++frameCounter;
    }
    return offset;
}

bool MP3Stream::skipID3()
{
    const long long start = reader.GetPosition();
    unsigned char h[10] = {};
    if (reader.Read(h, 10) == 10 && h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[4] != 0xFF &&
        ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0)
    {
        // The size is four 7-bit bytes: for 0, 0, 2, 1 it is 2 * 128 + 1 = 257, so reading resumes
        // at start + 267.
        const long long size = (static_cast<long long>(h[6]) << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
        reader.SetPosition(start + 10 + size);
        return true;
    }
    reader.SetPosition(start);
    return false;
}

bool MP3Stream::readBytes(unsigned char* destination, int count)
{
    // A zero or negative count succeeds without reading; otherwise any short read fails.
    if (count <= 0)
        return true;
    return reader.Read(destination, static_cast<unsigned long>(count)) == count;
}

bool MP3Stream::testForTag()
{
    const long long position = reader.GetPosition();
    // Zero-filled so that a short read near the end of the file leaves zeros, not stale bytes, for
    // the tag parser.
    unsigned char bytes[194] = {};
    const long long got = reader.Read(bytes, sizeof(bytes));
    (void)got;
    // A free-format tag frame is sized by the next header of the same version, layer, rate and mode.
    int freeFormatSize = 0;
    const unsigned int first = (static_cast<unsigned int>(bytes[0]) << 24) | (static_cast<unsigned int>(bytes[1]) << 16) |
                               (static_cast<unsigned int>(bytes[2]) << 8) | bytes[3];
    // A bitrate field of zero marks a free-format header, whose size is the distance to the next
    // matching header.
    if (MP3Frame::isAcceptable(first) && ((first >> 12) & 15) == 0)
    {
        reader.SetPosition(position + 4);
        const long long count = reader.Read(scanBuffer, maxFrameBytes + 4);
        unsigned int h = 0;
        for (long long k = 0; k < count; ++k)
        {
            h = (h << 8) | scanBuffer[k];
            if (k >= 3 && MP3Frame::isAcceptable(h) && ((h ^ first) & 0xFFFE0CC0u) == 0 && ((h >> 12) & 15) == 0)
            {
                // The first byte of h lies k - 3 bytes after position + 4, so k + 1 is the
                // distance from this header to the next one.
                freeFormatSize = static_cast<int>(k + 1);
                break;
            }
        }
    }
    // The tag is parsed into a copy, so a failed read leaves the earlier tag data unchanged.
    VBRTagData candidate = vbrTag;
    tagFound = candidate.read(bytes, freeFormatSize);
    reader.SetPosition(position);
    if (!tagFound)
        return false;
    vbrTag = candidate;
    // The frame count is taken only when bit 0 of the flags is set; otherwise it is 0.
    taggedFrameCount = (vbrTag.flags & 1) ? vbrTag.frames : 0;
    // The position moves at least one byte past the header, so the next scan does not find the tag
    // frame's header again.
    reader.SetPosition(position + std::max(vbrTag.headerSize, 1));
    return true;
}

// The header step: true when the step is complete and result holds what to return.
bool MP3Stream::readHeaderStep(int& result)
{
    // This scan counts: the frame is counted, and may get a seek entry, before it is known to be
    // audio. That is why the count is decremented when it turns out to be a tag.
    const int off = scanForNextFrameHeader(false);
    // Only the first frame since reset, and the first frame after a resync, are tested for a tag.
    if (previousFrameBytes == -1 || resyncPending)
    {
        resyncPending = false;
        // A tag is only taken where the header lies right at the position; it is no audio frame.
        if (off == 0 && testForTag())
        {
            --frameCounter;
            result = 1;
            return true;
        }
    }
    if (off < 0)
    {
        ended = true;
        result = -1;
        return true;
    }
    // The stray bytes go at the end of the buffer that still holds the previous frame, because
    // bufferIndex is flipped only later, and previousFrameBytes grows by their count. Setting
    // reservoirBytes to 0 keeps placeReservoir from using any of them.
    if (off > 0)
    {
        // Bytes before the header: held after the previous frame's bytes, but never reservoir.
        previousFreeFormat = false;
        resyncPending = true;
        reservoirBytes = 0;
        int held = bufferPosition - dataOffset;
        if (held > maxFrameBytes || held < 0)
        {
            bufferPosition = dataOffset;
            held = 0;
        }
        int count = off;
        // Example: with 2800 bytes held and off 200, excess is 120, so 120 bytes are skipped in
        // the file and 80 are stored.
        if (held + count > maxFrameBytes)
        {
            const int excess = held + count - maxFrameBytes;
            reader.SetPosition(reader.GetPosition() + excess);
            count -= excess;
        }
        readBytes(currentBuffer() + bufferPosition, count);
        previousFrameBytes += off;
    }
    const long long headerPosition = reader.GetPosition();
    unsigned char word[4] = {};
    if (!readBytes(word, 4))
    {
        ended = true;
        result = -1;
        return true;
    }
    const unsigned int header = (static_cast<unsigned int>(word[0]) << 24) | (static_cast<unsigned int>(word[1]) << 16) |
                                (static_cast<unsigned int>(word[2]) << 8) | static_cast<unsigned int>(word[3]);
    currentFrame.decodeHeader(header);
    frameBytes = currentFrame.bytesAfterHeader;
    // A bytesAfterHeader of 0 marks free format.
    freeFormat = frameBytes == 0;
    if (currentFrame.layer == 3)
    {
        // The side-information size depends on the version and the channel count. A CRC adds two
        // bytes in front, which the side-information step skips.
        sideInfoBytes = currentFrame.lowSamplingRate ? (currentFrame.channels == 1 ? 9 : 17)
                                                     : (currentFrame.channels == 1 ? 17 : 32);
        if (currentFrame.hasCrc)
            sideInfoBytes += 2;
    }
    else
        sideInfoBytes = 0;

    // A free-format frame that follows another reuses the size measured for the first and adds its
    // own padding.
    if (freeFormat && previousFreeFormat)
        frameBytes = freeFormatBytes + paddingBytes();
    else if (freeFormat && currentFrame.layer != 3)
    {
        // Free-format layers I and II: sized by the next header with the same parameters.
        int next = scanForNextFrameHeader(true);
        // Without a next header, the rest of the file is taken, capped at one above maxFrameBytes,
        // so that an oversized remainder is rejected just below.
        if (next < 0)
            next = static_cast<int>(std::min<long long>(reader.GetSize() - reader.GetPosition(), maxFrameBytes + 1));
        if (next <= 0 || next > maxFrameBytes)
        {
            // Damage: pass over this header.
            reader.SetPosition(headerPosition + 1);
            --frameCounter;
            resyncPending = true;
            reservoirBytes = 0;
            result = 1;
            return true;
        }
        frameBytes = next;
        freeFormatBytes = frameBytes - paddingBytes();
    }
    // A free-format layer III frame is still unsized here (frameBytes 0), so it skips the
    // end-of-file check.
    const bool sizeKnown = frameBytes > 0;
    if (sizeKnown && reader.GetPosition() + frameBytes > reader.GetSize())
    {
        // The file ends inside this frame: the stream ends before it.
        reader.SetPosition(headerPosition);
        ended = true;
        result = -1;
        return true;
    }
    headerRead = true;
    // The new frame goes into the other buffer, leaving the previous frame's bytes in place for
    // placeReservoir.
    bufferIndex ^= 1;
    bufferPosition = dataOffset;
    // The first frame since reset stops after its header with result 1; later frames go on to the
    // side information in the same call.
    if (previousFrameBytes == -1)
    {
        result = 1;
        return true;
    }
    return false;
}

int MP3Stream::decodeNextBlock(float* out0, float* out1, int& done)
{
    if (ended)
        return -1;
    // Each flag marks a finished step, so a call resumes where the previous one returned.
    if (!headerRead)
    {
        int result = 0;
        if (readHeaderStep(result))
            return result;
    }
    unsigned char* buffer = currentBuffer();
    if (!sideInfoRead)
    {
        if (currentFrame.layer == 3)
        {
            if (!readBytes(buffer + dataOffset, sideInfoBytes))
            {
                ended = true;
                return -1;
            }
            // The side information is stored at dataOffset, directly in front of where the main
            // data goes.
            bits.start(buffer, dataOffset, dataOffset + sideInfoBytes);
            if (currentFrame.hasCrc)
                bits.skip(16);
            const bool msStereo = currentFrame.mode == 1 && (currentFrame.modeExtension & 2) != 0;
            if (currentFrame.lowSamplingRate)
                getLayer3SideInfo2(currentFrame.channels, msStereo, currentFrame.sampleRateIndex);
            else
                getLayer3SideInfo1(currentFrame.channels, msStereo, currentFrame.sampleRateIndex);
            int total = 0;
            const int granules = currentFrame.lowSamplingRate ? 1 : 2;
            for (int gr = 0; gr < granules; ++gr)
                for (int ch = 0; ch < currentFrame.channels; ++ch)
                    total += sideInfo.info[ch][gr].part2_3_length;
            // These are the main-data bits of all granules minus the bits held in the reservoir,
            // rounded up to whole bytes: 3000 bits with main_data_begin 100 give 3000 - 800 = 2200
            // bits, which is 275 bytes.
            const int needed = total - 8 * sideInfo.main_data_begin;
            dataBytes = needed < 0 ? 0 : (needed + 7) / 8;
            // When the frame size is known, the count is capped at the frame's bytes after the
            // side information.
            if (frameBytes > 0)
                dataBytes = std::max(0, std::min(dataBytes, frameBytes - sideInfoBytes));
        }
        else
        {
            dataBytes = frameBytes;
            sideInfoBytes = 0;
        }
        sideInfoRead = true;
    }
    int result = 1;
    if (!dataRead)
    {
        if (!readBytes(buffer + dataOffset + sideInfoBytes, dataBytes))
        {
            ended = true;
            return -1;
        }
        const int end = dataOffset + sideInfoBytes + dataBytes;
        // Eight zero bytes are written into the buffer's spare 8 bytes past the data, so bit reads
        // that look past the data's end see zeros.
        std::memset(buffer + end, 0, 8);
        if (currentFrame.layer == 3)
        {
            // The reservoir is placed even when out0 is null, so parsing without decoding still
            // keeps reservoirBytes and frameDecodable up to date.
            placeReservoir();
            if (out0)
                decodeLayer3Frame(out0, out1, done);
        }
        else if (out0)
        {
            bits.start(buffer, dataOffset, end);
            if (currentFrame.hasCrc)
                bits.skip(16);
            if (currentFrame.layer == 1)
                decodeLayer1Frame(out0, out1, done);
            else
                decodeLayer2Frame(out0, out1, done);
            outputStarted = true;
        }
        bufferPosition = end;
        dataRead = true;
        // The data step returns 0 below; the rest of the frame is handled by the next call, when
        // all three flags are set.
        result = 0;
    }
    if (freeFormat && frameBytes == 0)
    {
        // Free-format layer III: the first frame is sized by the next header.
        int next = scanForNextFrameHeader(true);
        if (next < 0)
            next = static_cast<int>(std::min<long long>(reader.GetSize() - reader.GetPosition(), maxFrameBytes));
        // The distance to the next header counts from the end of the main data, so the frame size
        // is that distance plus the side information and data.
        frameBytes = next + sideInfoBytes + dataBytes;
        // Padding is taken off so that each following free-format frame adds its own padding in
        // readHeaderStep.
        freeFormatBytes = frameBytes - paddingBytes();
    }
    if (result == 0)
        return 0;

    // Finish the frame: the bytes after its main data stay in its buffer for the next reservoir.
    int rest = frameBytes - sideInfoBytes - dataBytes;
    if (rest > 0)
    {
        // At most dataOffset bytes of the tail are kept, which is all the room in front of a
        // frame's data. For rest 700, 188 bytes are skipped in the file and frameBytes drops by
        // 188, so previousFrameBytes matches the bytes actually held.
        if (rest > dataOffset)
        {
            reader.SetPosition(reader.GetPosition() + rest - dataOffset);
            frameBytes -= rest - dataOffset;
            rest = dataOffset;
        }
        const long long got = reader.Read(buffer + bufferPosition, static_cast<unsigned long>(rest));
        // A short read is padded with zeros.
        if (got < rest)
            std::memset(buffer + bufferPosition + std::max<long long>(got, 0), 0,
                        static_cast<size_t>(rest - std::max<long long>(got, 0)));
        bufferPosition += rest;
    }
    previousFrameBytes = frameBytes;
    if (currentFrame.layer == 3)
        reservoirBytes = std::max(0, reservoirCopied + frameBytes - sideInfoBytes);
    previousFreeFormat = freeFormat;
    // Setting frameBytes to 0 lets the free-format check above tell an unsized frame from a sized
    // one.
    frameBytes = 0;
    headerRead = sideInfoRead = dataRead = false;
    return 1;
}
} // namespace MP3Decoder
