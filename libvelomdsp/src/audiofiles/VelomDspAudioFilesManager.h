#pragma once

#include "text/VelomDspString.h"

namespace velomdsp
{
class File;

// Sample-type tags of the reader conversions: an empty type per sample layout and byte order.
namespace AudioData
{
struct Int8
{
};
struct UInt8
{
};
struct Int16
{
};
struct Int24
{
};
struct Int32
{
};
struct Float32
{
};
struct Float64
{
};
struct LittleEndian
{
};
struct BigEndian
{
};
} // namespace AudioData

// The root of every audio-file reader and writer: the description of one sound file (rate,
// sample width, channels, float or integer data, length in frames) and the file-type guess
// shared by the reader and writer factories. A reader or writer is used by one thread at a time.
class AudioFilesManager
{
public:
    AudioFilesManager() = default;
    AudioFilesManager(const AudioFilesManager&) = delete;
    AudioFilesManager& operator=(const AudioFilesManager&) = delete;

    virtual String GetFormat() const = 0;
    virtual String GetDefaultFileExtensionForThisFormat() const = 0;
    virtual bool IsRF64() const { return false; }
    virtual ~AudioFilesManager() = default;

    unsigned int GetNumChannels() const { return numChannels; }
    unsigned long long GetLengthInSamples() const { return lengthInSamples; }
    double GetSampleRate() const { return sampleRate; }
    int GetBitsPerSample() const { return bitsPerSample; }
    bool UsesFloatingPointData() const { return usesFloatingPointData; }

    // "AIFF File", "WAV File" or "MP3 File" from the first four bytes ("FORM", "RIFF", "RF64"),
    // else from the extension; "unknown" otherwise.
    static String TryToDetermineFileType(const File& file);
    static bool hasMP3Extension(const File& file);

protected:
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    unsigned int numChannels = 0;
    bool usesFloatingPointData = false;
    unsigned long long lengthInSamples = 0;
};
} // namespace velomdsp
