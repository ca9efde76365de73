/*
 * Turns a 32-bit frame header word into MP3Frame's fields and derives from them the frequency,
 * bitrate, samples per frame, frame length and layer II allocation table. isAcceptable screens a
 * word first, and decodeHeader must run before the getters. selectLayer2Table reads the channels
 * and bitrate that decodeHeader set.
 */
#include "audiofiles/MP3Frame.h"

#include "audiofiles/MP3Constants.h"

namespace MP3Decoder
{
namespace
{
// kbit/s by [lower sampling rates][layer - 1][bitrate index]
constexpr short bitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};

constexpr int frequencies[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
} // namespace

bool MP3Frame::isAcceptable(unsigned int h)
{
    // The top 11 bits are the sync. The version bits (19..20) may not be 01, the layer bits
    // (17..18) not 00, the bitrate index not 15 and the rate index not 3.
    return (h & 0xFFE00000u) == 0xFFE00000u && ((h >> 19) & 3) != 1 && ((h >> 17) & 3) != 0 &&
           ((h >> 12) & 15) != 15 && ((h >> 10) & 3) != 3;
}

void MP3Frame::decodeHeader(unsigned int h)
{
    mpeg25 = (h & (1u << 20)) == 0;
    lowSamplingRate = mpeg25 || (h & (1u << 19)) == 0;
    layer = 4 - static_cast<int>((h >> 17) & 3);
    hasCrc = (h & (1u << 16)) == 0;
    bitrateIndex = static_cast<int>((h >> 12) & 15);
    // For example, MPEG-2 with rate bits 1 gives index 4, which is 24000 Hz.
    sampleRateIndex = static_cast<int>((h >> 10) & 3) + (mpeg25 ? 6 : (lowSamplingRate ? 3 : 0));
    padding = static_cast<int>((h >> 9) & 1);
    mode = static_cast<int>((h >> 6) & 3);
    modeExtension = static_cast<int>((h >> 4) & 3);
    channels = mode == 3 ? 1 : 2;

    const int kbps = getBitrate();
    const int f = getFrequency();
    if (kbps == 0)
        bytesAfterHeader = 0;
    else if (layer == 1)
        bytesAfterHeader = (kbps * 12000 / f + padding) * 4 - 4;
    else if (layer == 2)
        bytesAfterHeader = kbps * 144000 / f + padding - 4;
    else
        bytesAfterHeader = kbps * 144000 / (lowSamplingRate ? f * 2 : f) + padding - 4;
}

int MP3Frame::getFrequency() const
{
    return sampleRateIndex >= 0 && sampleRateIndex < 9 ? frequencies[sampleRateIndex] : 0;
}

int MP3Frame::getSamplesPerFrame() const
{
    if (layer == 1)
        return 384;
    if (layer == 3 && lowSamplingRate)
        return 576;
    return 1152;
}

int MP3Frame::getBitrate() const
{
    if (layer < 1 || layer > 3 || bitrateIndex < 0 || bitrateIndex > 15)
        return 0;
    return bitrates[lowSamplingRate ? 1 : 0][layer - 1][bitrateIndex];
}

void MP3Frame::selectLayer2Table()
{
    const Constants& c = constants();
    if (lowSamplingRate)
        allocationTable = &c.layer2Tables[4];
    else
    {
        // Tables a (27 subbands), b (30), c (8) and d (12) by the bitrate per channel; free format
        // takes table a.
        const int perChannel = getBitrate() / channels;
        // Stereo at 192 kbit/s and 44100 Hz gives 96 per channel. That is above 80 and not 48000
        // Hz, so table b with 30 subbands is chosen.
        const int rate = getFrequency();
        int table = 0;
        if (perChannel == 0)
            table = 0;
        else if (perChannel <= 48)
            table = rate == 32000 ? 3 : 2;
        else if (perChannel <= 80)
            table = 0;
        else
            table = rate == 48000 ? 0 : 1;
        allocationTable = &c.layer2Tables[table];
    }
    subbandLimit = allocationTable->subbands;
}
} // namespace MP3Decoder
