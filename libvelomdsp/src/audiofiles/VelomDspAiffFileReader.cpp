/*
 * Reads uncompressed or byte-swapped AIFF and AIFC audio. The constructor runs readHeader, which
 * walks the FORM container chunk by chunk to fill in the channel count, sample size, rate,
 * endianness and where the samples start. The constructor then throws unless SeemsValid also
 * accepts the result. readSamples picks a converter from the bit depth, float flag and byte order.
 * It passes that converter, the sample start and the scratch buffer to readInterleavedFrames, so
 * readHeader must have run first.
 */
#include "audiofiles/VelomDspAiffFileReader.h"

#include <algorithm>
#include <cstring>

#include "files/VelomDspFile.h"
#include "text/VelomDspException.h"
#include "text/VelomDspStringArray.h"

namespace velomdsp
{
namespace
{
// Byte size of the scratch buffer handed to readInterleavedFrames.
const unsigned long kChunkBufferSize = 5760;

bool isId(const char id[4], const char* name)
{
    return std::memcmp(id, name, 4) == 0;
}
} // namespace

AiffFileReader::AiffFileReader(const File& file) : chunkBuffer(kChunkBufferSize)
{
    input = std::make_unique<FileReader>(file);
    usesFloatingPointData = false;
    // Either check failing makes construction throw, so a built reader always has a parsed header.
    if (!readHeader() || !SeemsValid())
        throw Exception("file " + file.GetFullPathName() + " is not a valid AIFF file", "VelomDspAiffFileReader",
                        __LINE__, true, false);
}

AiffFileReader::~AiffFileReader() = default;

std::unique_ptr<AudioFileReader> AiffFileReader::CreateReaderFor(const File& file)
{
    if (!(TryToDetermineFileType(file) == "AIFF File"))
        return nullptr;
    return std::make_unique<AiffFileReader>(file);
}

void AiffFileReader::GetListOfPossibleExtensions(StringArray& extensions)
{
    extensions.Clear();
    extensions.PushBack(".aiff");
    extensions.PushBack(".aif");
}

bool AiffFileReader::readHeader()
{
    char id[4] = {};
    if (input->Read(id, 4) != 4 || !isId(id, "FORM"))
        return true;
    // The FORM size counts bytes after its own 8-byte header; for example, a size of 1000 gives
    // end 1008.
    const unsigned long long end = 8ull + input->ReadUnsignedIntBigEndian();
    if (input->Read(id, 4) != 4 || !(isId(id, "AIFC") || isId(id, "AIFF")))
        return true;
    if (static_cast<unsigned long long>(input->GetPosition()) >= end)
        return true;

    bool typeSeen = false;
    bool dataSeen = false;
    bool versionSeen = false;
    unsigned long long soundBytes = 0;
    while (static_cast<unsigned long long>(input->GetPosition()) < end)
    {
        // Cleared so a short read near the end matches no chunk id.
        std::memset(id, 0, sizeof id);
        input->Read(id, 4);
        const unsigned long long length = input->ReadUnsignedIntBigEndian();
        const unsigned long long chunkStart = static_cast<unsigned long long>(input->GetPosition());
        // Odd-length chunks carry one pad byte; for example, a length of 7 ends 8 bytes after
        // chunkStart.
        const unsigned long long chunkEnd = chunkStart + length + (length & 1);

        if (isId(id, "SSND"))
        {
            const int offset = input->ReadIntBigEndian();
            input->ReadIntBigEndian(); // block size, not used
            // The offset must stay inside the chunk: the samples are what follows it.
            if (offset < 0 || length < 8 || static_cast<unsigned long long>(offset) > length - 8)
                return false;
            // The 8 bytes are the offset and block-size fields; for example, a length of 1008 with
            // offset 0 gives samples at chunkStart+8 and 1000 sound bytes.
            dataChunkStart = chunkStart + 8 + static_cast<unsigned long long>(offset);
            soundBytes = length - 8 - static_cast<unsigned long long>(offset);
            dataSeen = true;
        }
        else if (isId(id, "COMM"))
        {
            const short channels = input->ReadShortBigEndian();
            const int frames = input->ReadIntBigEndian();
            const short sampleSize = input->ReadShortBigEndian();
            if (channels <= 0 || frames < 0 ||
                !(sampleSize == 8 || sampleSize == 16 || sampleSize == 24 || sampleSize == 32))
                return false;
            numChannels = static_cast<unsigned int>(channels);
            lengthInSamples = static_cast<unsigned long long>(frames);
            bitsPerSample = sampleSize;
            // For example, 2 channels of 24 bits give 48>>3 = 6 bytes per frame.
            bytesPerFrame = static_cast<int>((numChannels * static_cast<unsigned int>(bitsPerSample)) >> 3);
            littleEndian = false;
            usesFloatingPointData = false;

            unsigned char rate[10] = {};
            input->Read(rate, sizeof rate);
            // Positive exponents of 2^1 up to below 2^30 only; the fraction of the rate is dropped.
            if (rate[0] != 0x40 || rate[1] > 0x1C)
            {
                sampleRate = 0.0;
                return true;
            }
            // For example, 44100 Hz is stored with exponent 0x400E and mantissa 0xAC440000;
            // shifting right by 0x401E-0x400E = 16 leaves 0xAC44 = 44100.
            const unsigned int exponent = rate[0] * 256u + rate[1];
            const unsigned int mantissa = (static_cast<unsigned int>(rate[2]) << 24) |
                                          (static_cast<unsigned int>(rate[3]) << 16) |
                                          (static_cast<unsigned int>(rate[4]) << 8) | rate[5];
            sampleRate = static_cast<double>(static_cast<int>(mantissa >> (0x401E - exponent)));

            // A COMM chunk longer than its 18 base bytes is the AIFC form, which adds a
            // compression type.
            if (length > 18)
            {
                char compression[4] = {};
                input->Read(compression, 4);
                // These two keep the big-endian integer layout set above.
                if (isId(compression, "NONE") || isId(compression, "twos"))
                {
                }
                else if (isId(compression, "sowt"))
                    littleEndian = true;
                else if (isId(compression, "fl32") || isId(compression, "FL32"))
                {
                    // Floats are 32-bit or nothing.
                    if (bitsPerSample != 32)
                        return false;
                    usesFloatingPointData = true;
                }
                else
                {
                    // An unknown compression leaves a zero rate and returns without marking the
                    // type as seen.
                    sampleRate = 0.0;
                    return true;
                }
            }
            typeSeen = true;
        }
        else if (isId(id, "FVER"))
        {
            const unsigned int timestamp = input->ReadUnsignedIntBigEndian();
            versionSeen = true;
            // Any other non-zero timestamp ends the chunk walk.
            if (timestamp != 0xA2805140u && timestamp != 0)
                break;
        }
        else
        {
            // Once format, data and version have all been seen, other chunks are not visited.
            if (typeSeen && dataSeen && versionSeen)
                break;
            // Stops the walk when a length wraps chunkEnd behind the read position or the input
            // has run out; without this the loop could repeat forever.
            if (chunkEnd < static_cast<unsigned long long>(input->GetPosition()) || input->IsExhausted())
                break;
        }
        // The clamp keeps the value positive after the cast to a signed position.
        input->SetPosition(static_cast<long long>(std::min<unsigned long long>(chunkEnd, 1ull << 62)));
    }

    // Whatever the chunk order: no more frames than the sound data chunk and the file hold.
    if (!dataSeen || bytesPerFrame <= 0)
    {
        lengthInSamples = 0;
        return true;
    }
    const unsigned long long fileSize = static_cast<unsigned long long>(input->GetSize());
    const unsigned long long inFile = fileSize > dataChunkStart ? fileSize - dataChunkStart : 0;
    const unsigned long long frameBytes = static_cast<unsigned long long>(bytesPerFrame);
    // For example, 1000 frames in COMM with 3000 sound bytes at 4 bytes per frame gives 750
    // frames.
    lengthInSamples = std::min({lengthInSamples, soundBytes / frameBytes, inFile / frameBytes});
    return true;
}

bool AiffFileReader::readSamples(int** destSamples, unsigned long long numSamples,
                                 unsigned long long startSampleInFile)
{
    using namespace AudioData;
    Converter convert = nullptr;
    // Any size other than 8, 16 or 24 falls to the 32-bit default, as float or integer.
    switch (bitsPerSample)
    {
    case 8:
        convert = littleEndian ? &ReadHelper<Int32, Int8, LittleEndian>::read : &ReadHelper<Int32, Int8, BigEndian>::read;
        break;
    case 16:
        convert =
            littleEndian ? &ReadHelper<Int32, Int16, LittleEndian>::read : &ReadHelper<Int32, Int16, BigEndian>::read;
        break;
    case 24:
        convert =
            littleEndian ? &ReadHelper<Int32, Int24, LittleEndian>::read : &ReadHelper<Int32, Int24, BigEndian>::read;
        break;
    default:
        if (usesFloatingPointData)
            convert = littleEndian ? &ReadHelper<Float32, Float32, LittleEndian>::read
                                   : &ReadHelper<Float32, Float32, BigEndian>::read;
        else
            convert = littleEndian ? &ReadHelper<Int32, Int32, LittleEndian>::read
                                   : &ReadHelper<Int32, Int32, BigEndian>::read;
        break;
    }
    return readInterleavedFrames(destSamples, numSamples, startSampleInFile, dataChunkStart,
                                 static_cast<unsigned int>(bytesPerFrame), chunkBuffer, convert);
}
} // namespace velomdsp
