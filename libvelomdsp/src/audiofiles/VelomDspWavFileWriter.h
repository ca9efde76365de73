#pragma once

#include <memory>

#include "audiofiles/VelomDspAudioFileWriter.h"

namespace velomdsp
{
// Writes RIFF WAVE files of 8 (unsigned), 16 or 24-bit integers or 32-bit floats: the plain
// format for one or two channels, the extensible one for more. Every layout puts the samples at
// byte 104 (a "JUNK" chunk holds the room), so the final header is rewritten in place; when the
// RIFF size would not fit 32 bits the final header is RF64, its "ds64" chunk in place of "JUNK".
class WavFileWriter : public AudioFileWriter
{
public:
    WavFileWriter(const File& file, double sampleRate, unsigned int numChannels, int bitsPerSample);
    ~WavFileWriter() override;

    // Checks the bit depth, rate and channels, settles an existing file, makes the folder.
    static std::unique_ptr<AudioFileWriter> CreateWriterFor(const File& file, double sampleRate,
                                                            unsigned int numChannels, int bitsPerSample,
                                                            bool overwrite);

    String GetFormat() const override { return "WAV File"; }
    String GetDefaultFileExtensionForThisFormat() const override { return ".wav"; }
    bool IsRF64() const override { return isRF64; }
    bool writeSamples(const int** data, unsigned long numSamples) override;
    void writeHeader() override;

private:
    bool isRF64 = false;
};
} // namespace velomdsp
