/*
 * Writes AIFF files with big-endian integer samples. The constructor writes a 54-byte FORM, COMM
 * and SSND header while lengthInSamples is still zero. writeSamples packs each sample's top bytes
 * through writePacked. The destructor calls writePadByte and then rewrites the header at
 * headerStart with the final length, so the container and chunk sizes only become right when the
 * writer is destroyed.
 */
#include "audiofiles/VelomDspAiffFileWriter.h"

#include <cstring>

#include "files/VelomDspFile.h"

namespace velomdsp
{
namespace
{
// 12 bytes of FORM header, 26 of COMM chunk (8 + 18) and 16 of SSND header with its offset and
// block size.
const unsigned long long kHeaderSize = 54;
const unsigned long long kSizeLimit = 0xFFF00000ull;

void putBigEndian(unsigned char* p, unsigned int value)
{
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

template <unsigned int width>
void packBigEndian(unsigned char* dest, int word)
{
    // Takes the top width bytes of the 32-bit word; for example, width 2 turns 0x12345678 into
    // 0x12 0x34, so samples are expected left-justified.
    const auto w = static_cast<unsigned int>(word);
    for (unsigned int b = 0; b < width; ++b)
        dest[b] = static_cast<unsigned char>(w >> (24 - 8 * b));
}
} // namespace

AiffFileWriter::AiffFileWriter(const File& file, double rate, unsigned int channels, int bits)
    : AudioFileWriter(file, rate, channels, bits)
{
    writeHeader();
}

AiffFileWriter::~AiffFileWriter()
{
    writePadByte(kHeaderSize);
    writeHeader();
}

std::unique_ptr<AudioFileWriter> AiffFileWriter::CreateWriterFor(const File& file, double sampleRate,
                                                                 unsigned int numChannels, int bitsPerSample,
                                                                 bool overwrite)
{
    // The format is checked before the file is overwritten or any directory is created.
    checkFormat(sampleRate, numChannels, bitsPerSample, "VelomDspAiffFileWriter",
                String(static_cast<float>(sampleRate)));
    if (!file.OverwriteIfNeeded(overwrite) || !file.CreateDirectoryFor())
        return nullptr;
    return std::make_unique<AiffFileWriter>(file, sampleRate, numChannels, bitsPerSample);
}

// Stores the rate's integer part as an 80-bit extended float: the exponent is 0x3FFF plus the
// highest set bit, and the mantissa is shifted left until that bit is on top. For example, 44100
// gives bit 15, exponent 0x400E and mantissa 0xAC440000. A zero rate leaves all ten bytes zero.
void AiffFileWriter::RateToExtended(double sampleRate, unsigned char bytes[10])
{
    std::memset(bytes, 0, 10);
    const auto n = static_cast<unsigned int>(sampleRate);
    if (n == 0)
        return;
    unsigned int p = 31;
    while ((n >> p) == 0)
        --p;
    const unsigned int exponent = 0x3FFF + p;
    bytes[0] = static_cast<unsigned char>(exponent >> 8);
    bytes[1] = static_cast<unsigned char>(exponent);
    putBigEndian(bytes + 2, n << (31 - p));
}

void AiffFileWriter::writeHeader()
{
    const unsigned int frameBytes = (numChannels * static_cast<unsigned int>(bitsPerSample)) >> 3;
    // A product held in 32 bits.
    const unsigned int dataBytes = frameBytes * static_cast<unsigned int>(lengthInSamples);
    const unsigned int pad = dataBytes & 1;

    unsigned char header[kHeaderSize] = {};
    std::memcpy(header, "FORM", 4);
    // 46 counts "AIFF" (4), the COMM chunk (26) and the SSND header (16).
    putBigEndian(header + 4, dataBytes + pad + 46);
    std::memcpy(header + 8, "AIFF", 4);
    std::memcpy(header + 12, "COMM", 4);
    putBigEndian(header + 16, 18);
    header[20] = static_cast<unsigned char>(numChannels >> 8);
    header[21] = static_cast<unsigned char>(numChannels);
    putBigEndian(header + 22, static_cast<unsigned int>(lengthInSamples));
    header[26] = static_cast<unsigned char>(static_cast<unsigned int>(bitsPerSample) >> 8);
    header[27] = static_cast<unsigned char>(bitsPerSample);
    RateToExtended(sampleRate, header + 28);
    std::memcpy(header + 38, "SSND", 4);
    // The pad byte belongs to the container, not to the sound data chunk.
    putBigEndian(header + 42, dataBytes + 8);
    // The header is written at headerStart both at construction and on the final rewrite.
    output->SetPosition(headerStart);
    output->Write(header, sizeof header);
}

bool AiffFileWriter::writeSamples(const int** data, unsigned long numSamples)
{
    // Any size other than 8, 16 or 24 is written as 4 bytes.
    switch (bitsPerSample)
    {
    case 8:
        return writePacked(data, numSamples, &packBigEndian<1>, kSizeLimit);
    case 16:
        return writePacked(data, numSamples, &packBigEndian<2>, kSizeLimit);
    case 24:
        return writePacked(data, numSamples, &packBigEndian<3>, kSizeLimit);
    default:
        return writePacked(data, numSamples, &packBigEndian<4>, kSizeLimit);
    }
}
} // namespace velomdsp
