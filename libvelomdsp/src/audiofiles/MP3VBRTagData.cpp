/*
 * Reads a Xing or Info VBR tag from an MPEG audio frame. It decodes the 4-byte header to get the
 * bitrate, sample rate and frame size, then finds the tag after the side information, whose size
 * depends on version and channel mode. It checks that every flagged field fits inside the frame
 * (at most 194 bytes) before copying the frame count, byte count, 100-byte table and scale. flags
 * is zeroed on entry and set only after that check, so a failed read leaves no fields flagged.
 */
#include "audiofiles/MP3VBRTagData.h"

#include "audiofiles/MP3Frame.h"

#include <algorithm>
#include <cstring>

namespace MP3Decoder
{
namespace
{
int bigEndian(const unsigned char* p)
{
    // Shifts are done on unsigned values; a set top bit gives a negative int.
    return static_cast<int>((static_cast<unsigned int>(p[0]) << 24) | (static_cast<unsigned int>(p[1]) << 16) |
                            (static_cast<unsigned int>(p[2]) << 8) | static_cast<unsigned int>(p[3]));
}
} // namespace

bool VBRTagData::read(const unsigned char* data, int freeFormatSize)
{
    static constexpr int bitRates[2][16] = {
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1}};
    static constexpr int sampleRates[3][4] = {
        {22050, 24000, 16000, -1}, {44100, 48000, 32000, -1}, {11025, 12000, 8000, -1}};

    flags = 0;
    const auto header = static_cast<unsigned int>(bigEndian(data));
    // Bits 1-2 of the second byte equal to 01 select layer III.
    if (!MP3Frame::isAcceptable(header) || (data[1] & 6) != 2)
        return false;
    // 1 for MPEG-1 and 0 for MPEG-2 and 2.5; it picks both the table row and the frame-size
    // factor.
    const int id = (data[1] >> 3) & 1;
    const int kbps = bitRates[id][data[2] >> 4];
    // Version bits 00 (second byte 0xE0 under the mask) mean MPEG 2.5 and use the third row; the
    // reserved rate index 3 gives -1 and is rejected below.
    const int rate = sampleRates[(data[1] & 0xF0) == 0xE0 ? 2 : id][(data[2] >> 2) & 3];
    if (kbps < 0 || rate <= 0 || (kbps == 0 && freeFormatSize <= 0))
        return false;
    sampleRate = rate;
    const int padding = (data[2] >> 1) & 1;
    // Example: MPEG-1 at 128 kbps and 44100 Hz gives 144000*128/44100 = 417 bytes, plus 1 if
    // padded.
    const int frameSize = kbps == 0 ? freeFormatSize : (id ? 144000 : 72000) * kbps / rate + padding;
    const int limit = std::min(frameSize, 194);
    const bool mono = data[3] >= 0xC0;
    // 4 header bytes plus 17 or 32 side-info bytes for MPEG-1, or 9 or 17 for MPEG-2; mode bits 11
    // mean mono.
    int pos = id ? (mono ? 21 : 36) : (mono ? 13 : 21);
    if (pos + 8 > limit || (std::memcmp(data + pos, "Xing", 4) != 0 && std::memcmp(data + pos, "Info", 4) != 0))
        return false;
    const int tagFlags = bigEndian(data + pos + 4);
    pos += 8;
    const int need = ((tagFlags & 1) ? 4 : 0) + ((tagFlags & 2) ? 4 : 0) + ((tagFlags & 4) ? 100 : 0) +
                     ((tagFlags & 8) ? 4 : 0);
    if (pos + need > limit)
        return false;
    flags = tagFlags;
    if (flags & 1)
    {
        frames = bigEndian(data + pos);
        pos += 4;
    }
    if (flags & 2)
    {
        bytes = bigEndian(data + pos);
        pos += 4;
    }
    if (flags & 4)
    {
        std::memcpy(toc, data + pos, 100);
        pos += 100;
    }
    // -1 marks a scale that is absent.
    vbrScale = (flags & 8) ? bigEndian(data + pos) : -1;
    // The full frame size, even when the tag search was capped at 194 bytes.
    headerSize = frameSize;
    return true;
}
} // namespace MP3Decoder
