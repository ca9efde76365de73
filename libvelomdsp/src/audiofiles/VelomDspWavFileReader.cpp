/*
 * Parses a RIFF, RF64 or broadcast WAVE header once, in the constructor, and then serves sample
 * reads from the data chunk it found. readHeader walks the chunks from the top of the file,
 * keeping the last "fmt " and the start and size of "data". It then turns that format into the
 * inherited bit depth, channel count, rate, float flag and length, plus this class's frame size.
 * readSamples picks a little-endian converter by that bit depth and leaves the frame walk to
 * readInterleavedFrames, passing the data start, the frame size and the reader's own scratch
 * buffer. Sample reads depend on dataChunkStart and bytesPerFrame, which only a completed header
 * walk sets.
 */
#include "audiofiles/VelomDspWavFileReader.h"

#include <algorithm>
#include <cstring>

#include "files/VelomDspFile.h"
#include "text/VelomDspException.h"
#include "text/VelomDspStringArray.h"

namespace velomdsp
{
// The 16 stored sub-format bytes that readHeader compares an extensible "fmt " chunk against byte
// for byte; the writer copies the first two into its headers.
const unsigned char pcmFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const unsigned char IEEEFloatFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                           0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const unsigned char ambisonicFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xD3, 0x11,
                                           0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};

namespace
{
// Size in bytes of the scratch buffer each reader hands to readInterleavedFrames.
const unsigned long kChunkBufferSize = 5760;

// Compares exactly four bytes, so the id read from the file needs no terminator; a name with a
// trailing space such as "fmt " must be spelled with it.
bool isId(const char id[4], const char* name)
{
    return std::memcmp(id, name, 4) == 0;
}

// What the last "fmt " chunk said.
struct FormatChunk
{
    // Set once any "fmt " chunk has been read; without it readHeader returns before describing any
    // samples.
    bool seen = false;
    unsigned int length = 0;
    unsigned short tag = 0;
    short channels = 0;
    int sampleRate = 0;
    int bytesPerSecond = 0;
    short bitsPerSample = 0;
    // True only when an extensible chunk of at least 40 bytes yielded all 16 sub-format bytes.
    bool hasSubFormat = false;
    unsigned char subFormat[16] = {};
};
} // namespace

WavFileReader::WavFileReader(const File& file) : chunkBuffer(kChunkBufferSize)
{
    input = std::make_unique<FileReader>(file);
    usesFloatingPointData = false;
    // A header that readHeader rejects, or one that SeemsValid rejects, ends construction with an
    // Exception, so no half-described reader is returned.
    if (!readHeader() || !SeemsValid())
        throw Exception("file " + file.GetFullPathName() + " is not a valid WAV file", "VelomDspWavFileReader",
                        __LINE__, true, false);
}

WavFileReader::~WavFileReader() = default;

std::unique_ptr<AudioFileReader> WavFileReader::CreateReaderFor(const File& file)
{
    // Only a file whose detected type is "WAV File" gets a reader; other files yield null, while a
    // WAV-typed file whose header fails still throws from the constructor.
    if (!(TryToDetermineFileType(file) == "WAV File"))
        return nullptr;
    return std::make_unique<WavFileReader>(file);
}

void WavFileReader::GetListOfPossibleExtensions(StringArray& extensions)
{
    extensions.Clear();
    extensions.PushBack(".wav");
    extensions.PushBack(".bwf");
}

bool WavFileReader::readHeader()
{
    // The file size bounds every seek below, so a chunk length that runs past the end never moves
    // the reader beyond the file.
    const unsigned long long fileSize = static_cast<unsigned long long>(input->GetSize());
    isRF64 = false;
    char id[4] = {};
    unsigned long long end = 0;
    if (input->Read(id, 4) != 4)
        return true;
    if (isId(id, "RIFF"))
    {
        const unsigned long long riffSize = input->ReadUnsignedInt();
        // A RIFF size of 0 walks to the file end; otherwise the list ends 8 bytes past the size
        // field's start, so a size of 4096 ends at byte 4104.
        end = riffSize == 0 ? fileSize : 8 + riffSize;
    }
    else if (isId(id, "RF64"))
    {
        // The 32-bit RIFF size of RF64 is a placeholder; the real one comes from ds64.
        input->SkipNextBytes(4);
        isRF64 = true;
    }
    else
        return true;
    if (input->Read(id, 4) != 4 || !isId(id, "WAVE"))
        return true;

    // RF64 needs ds64 as the first chunk after WAVE; its 64-bit RIFF size and data size take the
    // place of the 32-bit fields.
    if (isRF64)
    {
        std::memset(id, 0, sizeof id);
        input->Read(id, 4);
        if (!isId(id, "ds64"))
            return true;
        const unsigned long long size = input->ReadUnsignedInt();
        const unsigned long long afterSize = static_cast<unsigned long long>(input->GetPosition());
        if (size < 28)
            return true;
        const unsigned long long riffSize = static_cast<unsigned long long>(input->ReadInt64());
        // A zero or oversized RIFF size falls back to the file size.
        end = riffSize == 0 || riffSize > fileSize ? fileSize : 8 + riffSize;
        dataLength = input->ReadInt64();
        // Jumps past ds64 and its pad byte, whatever fields it holds beyond the two read, clamped
        // to the file.
        input->SetPosition(static_cast<long long>(std::min(afterSize + size + (size & 1), fileSize)));
    }

    FormatChunk format;
    bool dataSeen = false;
    // Stops at the RIFF end or when the input runs out, whichever comes first, so a truncated file
    // ends the walk early.
    while (static_cast<unsigned long long>(input->GetPosition()) < end && !input->IsExhausted())
    {
        // The id is zeroed first so that a short read at the file end leaves no stale id to match.
        std::memset(id, 0, sizeof id);
        input->Read(id, 4);
        const unsigned long long length = input->ReadUnsignedInt();
        const unsigned long long chunkStart = static_cast<unsigned long long>(input->GetPosition());
        // Chunks are padded to an even length: a 5-byte chunk whose body starts at 100 ends at
        // 106.
        const unsigned long long chunkEnd = chunkStart + length + (length & 1);

        if (isId(id, "fmt "))
        {
            // Each "fmt " replaces the previous one wholesale, so the last one wins and no field
            // of an earlier one survives.
            format = FormatChunk();
            format.seen = true;
            format.length = static_cast<unsigned int>(length);
            format.tag = static_cast<unsigned short>(input->ReadShort());
            format.channels = input->ReadShort();
            format.sampleRate = input->ReadInt();
            format.bytesPerSecond = input->ReadInt();
            input->SkipNextBytes(2); // block align, not used
            format.bitsPerSample = input->ReadShort();
            // A shorter extensible chunk keeps hasSubFormat false and is refused below.
            if (format.tag == 0xFFFE && length > 39)
            {
                input->SkipNextBytes(4); // extension size and valid bits
                input->ReadUnsignedInt(); // channel mask, not used
                format.hasSubFormat = input->Read(format.subFormat, 16) == 16;
            }
        }
        else if (isId(id, "data"))
        {
            // In RF64 the 32-bit length is a placeholder, so the ds64 data size stays.
            if (!isRF64)
                dataLength = static_cast<long long>(length);
            // A later "data" chunk replaces the start of an earlier one.
            dataChunkStart = chunkStart;
            dataSeen = true;
        }
        // Any other chunk, listed or not and even empty, is stepped over.
        input->SetPosition(static_cast<long long>(std::min(chunkEnd, fileSize)));
    }

    if (!format.seen)
        return true;
    // A zero or negative channel count is refused before anything divides by it.
    if (format.channels <= 0)
        return false;
    numChannels = static_cast<unsigned int>(format.channels);
    sampleRate = static_cast<double>(format.sampleRate);

    bool isFloat = false;
    if (format.tag == 1)
        isFloat = false;
    else if (format.tag == 3)
        isFloat = true;
    else if (format.tag == 0xFFFE && format.hasSubFormat)
    {
        if (std::memcmp(format.subFormat, IEEEFloatFormat, 16) == 0)
            isFloat = true;
        else if (std::memcmp(format.subFormat, pcmFormat, 16) == 0 ||
                 std::memcmp(format.subFormat, ambisonicFormat, 16) == 0)
            isFloat = false;
        else
            return false;
    }
    else
        return false; // compressed or unknown encodings, or a short extensible chunk

    int bits = format.bitsPerSample;
    long long frameBytes = 0;
    // Depths of 65 or more, including a negative value read as unsigned, are replaced by one
    // derived from the byte rate: 192000 bytes per second at 48000 Hz gives 4-byte frames, and so
    // 16 bits over two channels.
    if (static_cast<unsigned short>(format.bitsPerSample) >= 65)
    {
        // The frame size from the byte rate.
        if (format.sampleRate <= 0)
            return false;
        frameBytes = format.bytesPerSecond / format.sampleRate;
        bits = static_cast<int>(frameBytes * 8 / format.channels);
    }
    // Floats take 32 or 64 bits and integers 8, 16, 24 or 32; anything else, such as 20 bits, is
    // refused.
    const bool supported = isFloat ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (!supported)
        return false;
    const long long wholeFrame = static_cast<long long>(bits / 8) * format.channels;
    // A derived frame must hold whole samples: 10-byte frames over 9 channels give 8 bits by
    // truncating division but need 9 bytes, so the file is refused.
    if (frameBytes != 0 && frameBytes != wholeFrame)
        return false;
    bitsPerSample = bits;
    bytesPerFrame = static_cast<int>(wholeFrame);
    usesFloatingPointData = isFloat;

    if (dataSeen)
    {
        // A data chunk claiming more than the file holds is cut to the bytes present: 1000
        // claimed, 900 present and 6-byte frames give 150 frames.
        const unsigned long long inFile = fileSize > dataChunkStart ? fileSize - dataChunkStart : 0;
        const unsigned long long bytes = std::min(static_cast<unsigned long long>(dataLength), inFile);
        lengthInSamples = bytes / static_cast<unsigned long long>(bytesPerFrame);
    }
    return true;
}

bool WavFileReader::readSamples(int** destSamples, unsigned long long numSamples,
                                unsigned long long startSampleInFile)
{
    using namespace AudioData;
    Converter convert = nullptr;
    // 8-bit data is unsigned, and 64-bit floats are narrowed to 32-bit floats.
    switch (bitsPerSample)
    {
    case 8:
        convert = &ReadHelper<Int32, UInt8, LittleEndian>::read;
        break;
    case 16:
        convert = &ReadHelper<Int32, Int16, LittleEndian>::read;
        break;
    case 24:
        convert = &ReadHelper<Int32, Int24, LittleEndian>::read;
        break;
    case 64:
        convert = &ReadHelper<Float32, Float64, LittleEndian>::read;
        break;
    // After readHeader only 32 bits reaches here; the float flag chooses between float and
    // integer.
    default:
        convert = usesFloatingPointData ? &ReadHelper<Float32, Float32, LittleEndian>::read
                                        : &ReadHelper<Int32, Int32, LittleEndian>::read;
        break;
    }
    // The reads start at the data chunk, step whole frames and stage bytes in this reader's own
    // buffer.
    return readInterleavedFrames(destSamples, numSamples, startSampleInFile, dataChunkStart,
                                 static_cast<unsigned int>(bytesPerFrame), chunkBuffer, convert);
}
} // namespace velomdsp
