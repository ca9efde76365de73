/*
 * Writes a fixed 104-byte WAVE header whose layout keeps the sample data at the same offset
 * whatever the final size, so the header is written when the file opens and rewritten in place
 * when it closes. writeHeader derives every size field from the inherited sample count, bit depth
 * and channel count, choosing RIFF or RF64 by whether the RIFF size fits 32 bits. writeSamples
 * packs 32-bit sample words into little-endian bytes of the file's depth through writePacked. The
 * destructor calls writePadByte before the final header.
 */
#include "audiofiles/VelomDspWavFileWriter.h"

#include <cstring>

#include "audiofiles/VelomDspWavFileReader.h"
#include "files/VelomDspFile.h"

namespace velomdsp
{
namespace
{
// 12 bytes of RIFF header, a 36-byte JUNK or ds64 chunk, the 48-byte extensible fmt chunk (or a
// plain one at 72 behind a longer JUNK), then the 8-byte data header; the samples start here in
// every layout.
const unsigned long long kHeaderSize = 104;

// Little-endian stores of the low 16, 32 and 64 bits, the byte order of every WAVE field.
void put16(unsigned char* p, unsigned int value)
{
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char* p, unsigned int value)
{
    for (int b = 0; b < 4; ++b)
        p[b] = static_cast<unsigned char>(value >> (8 * b));
}

void put64(unsigned char* p, unsigned long long value)
{
    for (int b = 0; b < 8; ++b)
        p[b] = static_cast<unsigned char>(value >> (8 * b));
}

// The speaker mask written into the extensible chunk for 2, 5, 6, 7 and 8 channels; any other
// count gets 0.
unsigned int channelMask(unsigned int numChannels)
{
    switch (numChannels)
    {
    case 2:
        return 0x3;
    case 5:
        return 0x37;
    case 6:
        return 0x3F;
    case 7:
        return 0x637;
    case 8:
        return 0x63F;
    default:
        return 0;
    }
}

// Keeps the top byte of the 32-bit word and flips its sign bit, giving 8-bit WAVE's unsigned
// offset: 0 becomes 0x80 and the most negative word becomes 0x00.
void packUnsigned8(unsigned char* dest, int word)
{
    dest[0] = static_cast<unsigned char>((static_cast<unsigned int>(word) >> 24) ^ 0x80u);
}

// Stores the top width bytes of the word, lowest first: width 2 turns 0x12345678 into 0x34, 0x12,
// and the lower bytes are dropped, not rounded.
template <unsigned int width>
void packLittleEndian(unsigned char* dest, int word)
{
    const auto w = static_cast<unsigned int>(word);
    for (unsigned int b = 0; b < width; ++b)
        dest[b] = static_cast<unsigned char>(w >> (32 - 8 * width + 8 * b));
}
} // namespace

WavFileWriter::WavFileWriter(const File& file, double rate, unsigned int channels, int bits)
    : AudioFileWriter(file, rate, channels, bits)
{
    // A header for the length known so far reserves the 104 bytes, so the samples land after it.
    writeHeader();
}

WavFileWriter::~WavFileWriter()
{
    // Pads odd data first so that the rewritten header, whose sizes count the pad, matches the
    // file.
    writePadByte(kHeaderSize);
    writeHeader();
}

std::unique_ptr<AudioFileWriter> WavFileWriter::CreateWriterFor(const File& file, double sampleRate,
                                                                unsigned int numChannels, int bitsPerSample,
                                                                bool overwrite)
{
    // The format is checked before any existing file is overwritten or its folder made.
    checkFormat(sampleRate, numChannels, bitsPerSample, "VelomDspWavFileWriter", String(sampleRate));
    // Null when an existing file may not be overwritten or its folder cannot be made.
    if (!file.OverwriteIfNeeded(overwrite) || !file.CreateDirectoryFor())
        return nullptr;
    return std::make_unique<WavFileWriter>(file, sampleRate, numChannels, bitsPerSample);
}

void WavFileWriter::writeHeader()
{
    // Bytes per frame: 24 bits over 3 channels gives 9.
    const unsigned int frameBytes = (static_cast<unsigned int>(bitsPerSample) * numChannels) >> 3;
    const unsigned long long dataBytes = lengthInSamples * frameBytes;
    const unsigned long long pad = dataBytes & 1;
    // 96 counts the header after the 8-byte RIFF preamble: 1000 stereo 16-bit frames give 4000
    // data bytes and a RIFF size of 4096, while 3 mono 8-bit frames add a pad byte for 100.
    const unsigned long long riffSize = dataBytes + pad + 96;
    // RF64 as soon as the RIFF size would not fit its 32-bit field.
    isRF64 = riffSize > 0xFFFFFFFFull;
    // Every 32-bit file is labelled IEEE float; the other depths are integer PCM.
    const bool isFloat = bitsPerSample == 32;
    const auto rate = static_cast<unsigned int>(sampleRate);
    const auto bytesPerSecond = static_cast<unsigned int>(frameBytes * sampleRate);
    // Truncated to 32 bits, but used only in a RIFF header, where the RIFF size and so the data
    // size fit.
    const auto dataSize32 = static_cast<unsigned int>(frameBytes * static_cast<unsigned int>(lengthInSamples));

    unsigned char header[kHeaderSize] = {};
    // The 40-byte extensible chunk: extension size 22, valid bits equal to the container bits, the
    // channel mask and the float or PCM sub-format.
    auto writeFormatChunk = [&](unsigned char* p) {
        std::memcpy(p, "fmt ", 4);
        put32(p + 4, 40);
        put16(p + 8, 0xFFFE);
        put16(p + 10, numChannels);
        put32(p + 12, rate);
        put32(p + 16, bytesPerSecond);
        put16(p + 20, frameBytes);
        put16(p + 22, static_cast<unsigned int>(bitsPerSample));
        put16(p + 24, 22);
        put16(p + 26, static_cast<unsigned int>(bitsPerSample));
        put32(p + 28, channelMask(numChannels));
        std::memcpy(p + 32, isFloat ? IEEEFloatFormat : pcmFormat, 16);
    };

    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 96, "data", 4);
    // RF64 fills the 36 bytes at 12 with ds64 holding the 64-bit RIFF and data sizes; both 32-bit
    // size fields become 0xFFFFFFFF, so readers take the ds64 values.
    if (isRF64)
    {
        std::memcpy(header, "RF64", 4);
        put32(header + 4, 0xFFFFFFFFu);
        std::memcpy(header + 12, "ds64", 4);
        put32(header + 16, 28);
        put64(header + 20, riffSize);
        put64(header + 28, dataBytes);
        writeFormatChunk(header + 48);
        put32(header + 100, 0xFFFFFFFFu);
    }
    else
    {
        std::memcpy(header, "RIFF", 4);
        put32(header + 4, static_cast<unsigned int>(riffSize));
        std::memcpy(header + 12, "JUNK", 4);
        // More than two channels need the extensible chunk at 48 behind a 28-byte JUNK; one or two
        // get the 16-byte plain chunk at 72 behind a 52-byte JUNK, so data starts at 96 either
        // way.
        if (numChannels > 2)
        {
            put32(header + 16, 28);
            writeFormatChunk(header + 48);
        }
        else
        {
            put32(header + 16, 52);
            std::memcpy(header + 72, "fmt ", 4);
            put32(header + 76, 16);
            put16(header + 80, isFloat ? 3 : 1);
            put16(header + 82, numChannels);
            put32(header + 84, rate);
            put32(header + 88, bytesPerSecond);
            put16(header + 92, frameBytes);
            put16(header + 94, static_cast<unsigned int>(bitsPerSample));
        }
        put32(header + 100, dataSize32);
    }
    // Always written from headerStart, so the rewrite at close overwrites the opening header byte
    // for byte.
    output->SetPosition(headerStart);
    output->Write(header, sizeof header);
    usesFloatingPointData = isFloat;
}

bool WavFileWriter::writeSamples(const int** data, unsigned long numSamples)
{
    // Each sample word is packed by its top bytes; 32 bits falls to the default and writes all
    // four.
    switch (bitsPerSample)
    {
    case 8:
        return writePacked(data, numSamples, &packUnsigned8, 0);
    case 16:
        return writePacked(data, numSamples, &packLittleEndian<2>, 0);
    case 24:
        return writePacked(data, numSamples, &packLittleEndian<3>, 0);
    default:
        return writePacked(data, numSamples, &packLittleEndian<4>, 0);
    }
}
} // namespace velomdsp
