/*
 * Chooses an AIFF or WAV writer by the file's extension after shared format checks, then feeds it
 * float samples as blocks of 32-bit words. WriteSamples either passes float bit patterns straight
 * through or converts each block into intBlock with floatToWord. A subclass's writeSamples can
 * hand those blocks to writePacked, which interleaves them into the file's byte layout and appends
 * them. writePacked and writePadByte share bytesWritten, lengthInSamples and writeFailed with the
 * subclass's writeHeader, so the header is rewritten to match the data actually written when a
 * write fails.
 */
#include "audiofiles/VelomDspAudioFileWriter.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "audiofiles/VelomDspAiffFileReader.h"
#include "audiofiles/VelomDspAiffFileWriter.h"
#include "audiofiles/VelomDspWavFileReader.h"
#include "audiofiles/VelomDspWavFileWriter.h"
#include "files/VelomDspFile.h"
#include "text/VelomDspException.h"
#include "text/VelomDspStringArray.h"
#include "utils/VelomDspAudioBuffer.h"

namespace velomdsp
{
namespace
{
const char* const kSourceFile = "VelomDspAudioFileWriter";
const unsigned long kBlockFrames = 8192;
// checkFormat compares rates exactly, so only these 11 values pass; 44100.5 is refused.
const double kAcceptedRates[] = {4410, 8820, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

std::unique_ptr<AudioFileWriter> createByExtension(const File& file, double sampleRate, unsigned int numChannels,
                                                   int bitsPerSample, bool overwrite, const char* unknownMessage,
                                                   unsigned long unknownLine)
{
    const String& path = file.GetFullPathName();
    if (path.IsEmpty())
        return nullptr;
    StringArray extensions;
    AiffFileReader::GetListOfPossibleExtensions(extensions);
    // AIFF extensions are tested first, so an extension on both lists would produce an AIFF
    // writer.
    if (file.HasOneOfTheseExtensions(extensions))
        return AiffFileWriter::CreateWriterFor(file, sampleRate, numChannels, bitsPerSample, overwrite);
    WavFileReader::GetListOfPossibleExtensions(extensions);
    if (file.HasOneOfTheseExtensions(extensions))
        return WavFileWriter::CreateWriterFor(file, sampleRate, numChannels, bitsPerSample, overwrite);
    if (AudioFilesManager::hasMP3Extension(file))
        throw Exception("MP3 encoding is not supported. Cannot write file : " + path, kSourceFile, __LINE__, true,
                        false);
    // unknownLine comes from the public overload, so the exception reports that caller's line and
    // message.
    throw Exception(unknownMessage + path, kSourceFile, unknownLine, true, false);
}
} // namespace

std::unique_ptr<AudioFileWriter> AudioFileWriter::CreateWriterFor(const File& file, double sampleRate,
                                                                  unsigned int numChannels, int bitsPerSample,
                                                                  bool overwrite)
{
    return createByExtension(file, sampleRate, numChannels, bitsPerSample, overwrite,
                             "Cannot determine file type : ", __LINE__);
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::CreateWriterFor(const File& file, double sampleRate,
                                                                  unsigned int numChannels, bool overwrite)
{
    // Same path as the other overload, with the depth fixed at 32 and its own message for an
    // unknown extension.
    return createByExtension(file, sampleRate, numChannels, 32, overwrite, "Unknown audio format for file : ",
                             __LINE__);
}

void AudioFileWriter::checkFormat(double sampleRate, unsigned int numChannels, int bitsPerSample,
                                  const char* sourceFile, const String& rateText)
{
    if (!(bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32))
        throw Exception("Invalid bits depth : " + String(bitsPerSample), sourceFile, __LINE__, true, false);
    // rateText is only used in the message, so the caller decides how the rate is shown.
    if (std::find(std::begin(kAcceptedRates), std::end(kAcceptedRates), sampleRate) == std::end(kAcceptedRates))
        throw Exception("Invalid samplerate : " + rateText, sourceFile, __LINE__, true, false);
    // The channel fields of both formats hold 16 bits, read back as signed.
    if (numChannels < 1 || numChannels > 32767)
        throw Exception("Invalid number of channels : " + String(numChannels), sourceFile, __LINE__, true, false);
}

int AudioFileWriter::floatToWord(float x)
{
    // Tested first because every comparison with NaN is false, so NaN would otherwise reach the
    // cast.
    if (std::isnan(x))
        return 0;
    if (x <= -1.0f)
        return static_cast<int>(0x80000000u);
    // 1.0 * 2^31 is 2147483648, one past the largest int, so both ends are clamped before scaling.
    if (x >= 1.0f)
        return 0x7FFFFFFF;
    // The largest float below 1, 1 - 2^-24, scales to 2147483520 and still fits. 0.5 gives
    // 1073741824, and nearbyint rounds under the current rounding mode.
    const float scaled = x * 2147483648.0f;
    return static_cast<int>(std::nearbyint(scaled));
}

AudioFileWriter::AudioFileWriter(const File& file, double rate, unsigned int channels, int bits)
{
    output = std::make_unique<FileWriter>(file);
    // Header and pad offsets are measured from wherever the output stood when it was opened.
    headerStart = static_cast<unsigned long long>(output->GetPosition());
    sampleRate = rate;
    numChannels = channels;
    bitsPerSample = bits;
}

AudioFileWriter::~AudioFileWriter() = default;

bool AudioFileWriter::WriteSamples(const AudioBuffer& buffer, unsigned long startSample, unsigned long numSamples)
{
    if (numSamples == 0)
        return true;
    // One extra entry stays null, ending the pointer list that writeSamples expects.
    channelPointers.assign(numChannels + 1ul, nullptr);
    bool result = true;
    if (usesFloatingPointData)
    {
        // Floats go through as they are, in blocks of the same size as the integer path.
        for (unsigned long done = 0; done < numSamples; done += kBlockFrames)
        {
            const unsigned long count = std::min(kBlockFrames, numSamples - done);
            for (unsigned int i = 0; i < numChannels; ++i)
                channelPointers[i] = reinterpret_cast<const int*>(buffer.GetChannel(i) + startSample + done);
            if (!writeSamples(channelPointers.data(), count))
                result = false;
        }
        return result;
    }

    // The block layout never changes, so each channel pointer is set once and only the words are
    // refilled. 20000 frames go out as 8192, 8192 and 3616.
    intBlock.resize(static_cast<std::size_t>(numChannels) * kBlockFrames);
    for (unsigned int i = 0; i < numChannels; ++i)
        channelPointers[i] = intBlock.data() + static_cast<std::size_t>(i) * kBlockFrames;
    for (unsigned long done = 0; done < numSamples; done += kBlockFrames)
    {
        const unsigned long count = std::min(kBlockFrames, numSamples - done);
        for (unsigned int i = 0; i < numChannels; ++i)
        {
            const float* source = buffer.GetChannel(i) + startSample + done;
            int* words = intBlock.data() + static_cast<std::size_t>(i) * kBlockFrames;
            for (unsigned long k = 0; k < count; ++k)
                words[k] = floatToWord(source[k]);
        }
        if (!writeSamples(channelPointers.data(), count))
            result = false;
    }
    return result;
}

bool AudioFileWriter::writePacked(const int** data, unsigned long numSamples, PackSample pack,
                                  unsigned long long sizeLimit)
{
    if (writeFailed)
        return false;
    // Bytes per sample, 3 for 24 bits: 24-bit stereo over 8192 frames makes 3 * 2 * 8192 = 49152
    // bytes.
    const unsigned long long sampleBytes = static_cast<unsigned long long>(bitsPerSample) / 8;
    const unsigned long long byteCount = sampleBytes * numChannels * numSamples;
    bool packed = true;
    try
    {
        // An allocation failure is treated as a failed write: the header is rewritten and
        // writeFailed is set.
        packBuffer.resize(byteCount);
    }
    catch (const std::bad_alloc&)
    {
        packed = false;
    }
    if (packed)
    {
        unsigned char* dest = packBuffer.data();
        // Frame-major order, with every channel's sample of frame k before frame k + 1, is the
        // interleaving both formats store.
        for (unsigned long k = 0; k < numSamples; ++k)
            for (unsigned int i = 0; i < numChannels; ++i, dest += sampleBytes)
                pack(dest, data[i][k]);
    }
    // The total must stay strictly below the limit; a block that would reach it is refused whole,
    // and nothing from it is written.
    const bool withinLimit = sizeLimit == 0 || bytesWritten + byteCount < sizeLimit;
    if (packed && withinLimit && output->Write(packBuffer.data(), static_cast<unsigned long>(byteCount)))
    {
        bytesWritten += byteCount;
        // Counts are only updated after a successful write, so the header written on failure
        // covers only the earlier blocks.
        lengthInSamples += numSamples;
        return true;
    }
    writeHeader();
    writeFailed = true;
    return false;
}

void AudioFileWriter::writePadByte(unsigned long long headerSize)
{
    // Only odd data lengths need a pad: 8-bit mono with 3 frames gives bytesWritten 3, and the pad
    // goes at headerStart + headerSize + 3.
    if ((bytesWritten & 1) == 0)
        return;
    // After a failed write the position may stand anywhere; the pad byte follows the data the
    // header counts.
    output->SetPosition(headerStart + headerSize + bytesWritten);
    output->WriteByte(0);
}
} // namespace velomdsp
