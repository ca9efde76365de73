// Loading and saving audio files: each call makes its reader or writer, uses it and deletes it
// before returning, so nothing stays open between calls.
#include "audiofiles/VelomDspAudioFileReader.h"
#include "audiofiles/VelomDspAudioFileWriter.h"
#include "files/VelomDspFile.h"
#include "text/VelomDspException.h"
#include "utils/VelomDspAudioBuffer.h"

namespace velomdsp
{
bool AudioBuffer::SaveAsAudioFile(const File& file, double sampleRate, int bitsPerSample, bool overwrite) const
{
    std::unique_ptr<AudioFileWriter> writer =
        AudioFileWriter::CreateWriterFor(file, sampleRate, numChannels, bitsPerSample, overwrite);
    if (writer == nullptr)
        return false;
    const bool result = writer->WriteSamples(*this, 0, numSamples);
    // The writer is destroyed here, after WriteSamples, so the value returned is that of
    // WriteSamples alone.
    writer.reset();
    return result;
}

// Same as the form above, but the bit depth is left to the other form of CreateWriterFor.
bool AudioBuffer::SaveAsAudioFile(const File& file, double sampleRate, bool overwrite) const
{
    std::unique_ptr<AudioFileWriter> writer = AudioFileWriter::CreateWriterFor(file, sampleRate, numChannels, overwrite);
    if (writer == nullptr)
        return false;
    const bool result = writer->WriteSamples(*this, 0, numSamples);
    writer.reset();
    return result;
}

bool AudioBuffer::LoadFromAudioFile(const File& file)
{
    // A reference has no samples of its own to load into.
    checkHoldsSamples("LoadFromAudioFile");
    std::unique_ptr<AudioFileReader> reader = AudioFileReader::CreateReaderFor(file);
    if (reader == nullptr)
        return false;
    // The buffer takes the file's channel count and length, the length narrowed to unsigned long,
    // before any sample is read.
    Resize(reader->GetNumChannels(), static_cast<unsigned long>(reader->GetLengthInSamples()));
    // The result is the reader's; the buffer keeps its new size even when reading fails.
    return reader->ReadSamples(*this, 0, numSamples, 0);
}

bool AudioBuffer::LoadFromAudioFile(const File& file, unsigned int channel)
{
    checkHoldsSamples("LoadFromAudioFile");
    std::unique_ptr<AudioFileReader> reader = AudioFileReader::CreateReaderFor(file);
    if (reader == nullptr)
        return false;
    // The channel is checked against the file before the buffer is touched, so a bad index throws
    // and leaves the buffer as it was.
    if (channel >= reader->GetNumChannels())
        throw Exception("Invalid channel index " + String(channel) + " for file " + file.GetFullPathName(),
                        "VelomDspAudioBuffer", 1194, true, false);
    // Only one channel is kept: the buffer becomes 1 x the file's length, and the chosen file
    // channel is read into it.
    Resize(1, static_cast<unsigned long>(reader->GetLengthInSamples()));
    return reader->ReadSamples(*this, 0, 0, numSamples, channel, 0);
}
} // namespace velomdsp
