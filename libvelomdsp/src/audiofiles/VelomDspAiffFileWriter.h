#pragma once

#include <memory>

#include "audiofiles/VelomDspAudioFileWriter.h"

namespace velomdsp
{
// Writes plain big-endian AIFF files of 8, 16, 24 or 32-bit integers (32-bit files are integer
// files): a 54-byte header ("FORM"/"AIFF", "COMM", "SSND") and the interleaved samples, padded
// to an even length. The sample data stays below 0xFFF00000 bytes.
class AiffFileWriter : public AudioFileWriter
{
public:
    AiffFileWriter(const File& file, double sampleRate, unsigned int numChannels, int bitsPerSample);
    ~AiffFileWriter() override;

    // Checks the bit depth, rate and channels, settles an existing file, makes the folder.
    static std::unique_ptr<AudioFileWriter> CreateWriterFor(const File& file, double sampleRate,
                                                            unsigned int numChannels, int bitsPerSample,
                                                            bool overwrite);

    String GetFormat() const override { return "AIFF File"; }
    String GetDefaultFileExtensionForThisFormat() const override { return ".aiff"; }
    bool writeSamples(const int** data, unsigned long numSamples) override;
    void writeHeader() override;

    // The rate as an 80-bit extended number (integer rates).
    static void RateToExtended(double sampleRate, unsigned char bytes[10]);
};
} // namespace velomdsp
