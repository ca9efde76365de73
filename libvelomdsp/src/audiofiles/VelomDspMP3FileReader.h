#pragma once

#include <memory>
#include <vector>

#include "audiofiles/VelomDspAudioFileReader.h"

namespace MP3Decoder
{
class MP3Stream;
}

namespace velomdsp
{
// Reads MPEG audio files (".mp3"): MPEG-1, MPEG-2 and MPEG-2.5, layers I to III, as one or two
// channels of 32-bit floats at full scale 1.0. The length is exact: at open a header-only pass
// counts the audio frames (a Xing/Info frame count caps it for cut files), less the leading layer III
// frames that produce no output for want of their reservoir. Samples at and past the length read
// as zeros. A positioned read restarts the stream at a recorded group of frames far enough back that
// the frames it delivers equal the sequential decode bit for bit.
class MP3FileReader : public AudioFileReader
{
public:
    // Throws the file reader's exceptions for a missing or unreadable file, and Exception
    // "file <path> is not a valid MP3 file" when no frame decodes to samples.
    explicit MP3FileReader(const File& file);
    ~MP3FileReader() override;

    // Null unless the file's type is "MP3 File".
    static std::unique_ptr<AudioFileReader> CreateReaderFor(const File& file);

    String GetFormat() const override { return "MP3 File"; }
    String GetDefaultFileExtensionForThisFormat() const override { return ".mp3"; }
    bool readSamples(int** destSamples, unsigned long long numSamples, unsigned long long startSampleInFile) override;

    // The audio frames the header pass counted (tag frame excluded) and, of those, the leading frames
    // without output.
    long long getFrameCount() const { return frameCount; }
    int getLeadingFrames() const { return leadingFrames; }

private:
    // Decodes the stream's next audio frame into the block, always samplesPerFrame samples. False
    // when the stream ends first.
    bool readNextBlock();
    // Puts the stream so that the block's next sample is sample startSample; false when the stream
    // ends first.
    bool positionAt(unsigned long long startSample);
    // Restarts the stream at seek-table group g (0: the start of the stream, as at open).
    void restartAt(long long group);
    void clearBlock();

    std::unique_ptr<MP3Decoder::MP3Stream> stream;
    long long streamStart = 0;
    std::vector<long long> seekTable; // from the header pass: entry k is the header of audio frame 4k
    long long frameCount = 0;
    int leadingFrames = 0;
    int samplesPerFrame = 1152;
    int layer = 3;
    int maxReservoir = 511;

    float blockSamples[2][1152] = {};
    int blockReadIndex = 0;
    int blockEnd = 0;
    long long nextFrame = 0;          // the audio frame the stream decodes next
    long long nextSamplePosition = 0; // the file sample at blockReadIndex; -1 after a failed positioning
};
} // namespace velomdsp
