#pragma once

#include <memory>
#include <vector>

#include "audiofiles/VelomDspAudioFilesManager.h"
#include "files/VelomDspFileWriter.h"

namespace velomdsp
{
class AudioBuffer;
class File;

// The root of the AIFF and WAV writers. The factory picks the format by extension; a writer
// writes its header at once, appends the frames of each WriteSamples and rewrites the header
// with the final counts when it is deleted. Float samples become left-justified 32-bit integers
// (WAV at 32 bits keeps the floats) and are written in blocks of 8192 frames. A failed write
// rewrites the header for what was written, and every later write answers false.
class AudioFileWriter : public AudioFilesManager
{
public:
    // Null for an empty path or a folder that cannot be made. Throws Exception for ".mp3", an
    // unknown extension ("Cannot determine file type : " / "Unknown audio format for file : "),
    // bit depths other than 8, 16, 24, 32, rates other than the 11 accepted ones, channel counts
    // outside 1 to 32767, and an existing file with overwrite false.
    static std::unique_ptr<AudioFileWriter> CreateWriterFor(const File& file, double sampleRate,
                                                            unsigned int numChannels, int bitsPerSample,
                                                            bool overwrite);
    // The same at 32 bits per sample.
    static std::unique_ptr<AudioFileWriter> CreateWriterFor(const File& file, double sampleRate,
                                                            unsigned int numChannels, bool overwrite);

    ~AudioFileWriter() override;

    // numSamples frames of every channel from startSample; the buffer holds at least numChannels
    // channels and startSample + numSamples samples. True when every write succeeded.
    bool WriteSamples(const AudioBuffer& buffer, unsigned long startSample, unsigned long numSamples);

    // data holds one pointer per channel, then null; each points at numSamples words.
    virtual bool writeSamples(const int** data, unsigned long numSamples) = 0;
    // The whole header at the writer's start for the current counts.
    virtual void writeHeader() = 0;

    // Test seam: pretend this much was written (the header describes it).
    void SetCountsForTesting(unsigned long long frames, unsigned long long bytes)
    {
        lengthInSamples = frames;
        bytesWritten = bytes;
    }
    bool HasFailed() const { return writeFailed; }

    // The checks the format factories share; throws Exception with the format's source name.
    static void checkFormat(double sampleRate, unsigned int numChannels, int bitsPerSample, const char* sourceFile,
                            const String& rateText);
    // -1 .. 1 to a left-justified 32-bit integer: saturated at the ends, NaN to 0.
    static int floatToWord(float x);

protected:
    AudioFileWriter(const File& file, double sampleRate, unsigned int numChannels, int bitsPerSample);

    // Lays one sample word out at dest in the file's sample format.
    using PackSample = void (*)(unsigned char* dest, int word);
    // The packing and writing both formats share; sizeLimit 0: none. A failure rewrites the
    // header, sets writeFailed and answers false.
    bool writePacked(const int** data, unsigned long numSamples, PackSample pack, unsigned long long sizeLimit);
    // The pad byte after odd sample data, at the end of the data.
    void writePadByte(unsigned long long headerSize);

    std::unique_ptr<FileWriter> output;
    unsigned long long bytesWritten = 0;
    bool writeFailed = false;
    std::vector<const int*> channelPointers;
    std::vector<int> intBlock;
    unsigned long long headerStart = 0;
    std::vector<unsigned char> packBuffer;
};
} // namespace velomdsp
