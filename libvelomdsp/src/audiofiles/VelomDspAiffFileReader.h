#pragma once

#include <memory>
#include <vector>

#include "audiofiles/VelomDspAudioFileReader.h"

namespace velomdsp
{
class StringArray;

// Reads AIFF files and AIFC files of compression "NONE", "twos", "sowt" (little-endian), "fl32"
// or "FL32" (32-bit floats): integers of 8, 16, 24 or 32 bits, channels 1 to 32767. The length
// is the smallest of the COMM frame count, the SSND chunk's sample bytes and what the file holds.
class AiffFileReader : public AudioFileReader
{
public:
    // Throws Exception "file <path> is not a valid AIFF file" for a header it cannot read.
    explicit AiffFileReader(const File& file);
    ~AiffFileReader() override;

    // Null unless the file's type is "AIFF File".
    static std::unique_ptr<AudioFileReader> CreateReaderFor(const File& file);
    // ".aiff" then ".aif".
    static void GetListOfPossibleExtensions(StringArray& extensions);

    String GetFormat() const override { return "AIFF File"; }
    String GetDefaultFileExtensionForThisFormat() const override { return ".aiff"; }
    bool readSamples(int** destSamples, unsigned long long numSamples, unsigned long long startSampleInFile) override;

private:
    // The chunk walk; false when the header holds a value the reader refuses.
    bool readHeader();

    int bytesPerFrame = 0;
    unsigned long long dataChunkStart = 0;
    bool littleEndian = false;
    std::vector<unsigned char> chunkBuffer;
};
} // namespace velomdsp
