#pragma once

#include <memory>
#include <vector>

#include "audiofiles/VelomDspAudioFileReader.h"

namespace velomdsp
{
class StringArray;

// The WAVE_FORMAT_EXTENSIBLE sub-formats the reader accepts and the writer writes, as the 16
// bytes stored in a file.
extern const unsigned char pcmFormat[16];
extern const unsigned char IEEEFloatFormat[16];
extern const unsigned char ambisonicFormat[16];

// Reads RIFF WAVE, broadcast WAVE and RF64 files: integer PCM of 8 (unsigned), 16, 24 or 32 bits
// and IEEE floats of 32 or 64 bits (64-bit samples are rounded to the nearest float), in the
// plain format (tags 1 and 3) or the extensible one (PCM, float or ambisonic B-format
// sub-formats). Any other encoding is refused. The last "fmt " chunk describes the samples,
// wherever it stands; the length is what the "data" chunk (or the ds64 data size) and the file
// hold. A RIFF size of 0, as streaming writers leave it, walks to the end of the file.
class WavFileReader : public AudioFileReader
{
public:
    // Throws Exception "file <path> is not a valid WAV file" for a header it cannot read.
    explicit WavFileReader(const File& file);
    ~WavFileReader() override;

    // Null unless the file's type is "WAV File".
    static std::unique_ptr<AudioFileReader> CreateReaderFor(const File& file);
    // ".wav" then ".bwf".
    static void GetListOfPossibleExtensions(StringArray& extensions);

    String GetFormat() const override { return "WAV File"; }
    String GetDefaultFileExtensionForThisFormat() const override { return ".wav"; }
    bool IsRF64() const override { return isRF64; }
    bool readSamples(int** destSamples, unsigned long long numSamples, unsigned long long startSampleInFile) override;

private:
    // The chunk walk, then the sample description from the last "fmt "; false when the header
    // describes samples the reader does not take.
    bool readHeader();

    int bytesPerFrame = 0;
    unsigned long long dataChunkStart = 0;
    long long dataLength = 0;
    std::vector<unsigned char> chunkBuffer;
    bool isRF64 = false;
};
} // namespace velomdsp
