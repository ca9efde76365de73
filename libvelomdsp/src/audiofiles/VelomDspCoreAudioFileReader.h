#pragma once

#include <memory>
#include <vector>

#include "audiofiles/VelomDspAudioFileDecoder.h"
#include "audiofiles/VelomDspAudioFileReader.h"
#include "utils/VelomDspMemoryBlock.h"

namespace velomdsp
{
// The reader of last resort: every file that is neither AIFF, WAV nor MPEG audio goes to the
// platform's decoding service (AudioFileDecoder), which reads the file's bytes only through this
// reader's FileReader and delivers 32-bit floats per channel. Reads run in steps of 8192
// frames; the service is positioned only when a read does not continue where the last one ended,
// by a seek where it seeks exactly and otherwise by decoding from the start, so that a read from
// any frame delivers the samples of one sequential read.
class CoreAudioFileReader : public AudioFileReader
{
public:
    // Opens the file through the decoder (the platform's when none is given). A file the
    // service rejects leaves the reader not opened; only the FileReader throws.
    explicit CoreAudioFileReader(const File& file, std::unique_ptr<AudioFileDecoder> decoder = nullptr);
    ~CoreAudioFileReader() override;

    // The reader when the service opened the file, else null.
    static std::unique_ptr<AudioFileReader> CreateReaderFor(const File& file);

    // Test seam: the decoders CreateReaderFor uses come from maker (null: the platform's).
    using DecoderMaker = std::unique_ptr<AudioFileDecoder> (*)();
    static void SetDecoderMaker(DecoderMaker maker);

    bool IsOpened() const { return opened; }
    // The file's extension without its dot, in upper case, then " File": "FLAC File".
    String GetFormat() const override;
    String GetDefaultFileExtensionForThisFormat() const override { return String(); }
    bool readSamples(int** destSamples, unsigned long long numSamples, unsigned long long startSampleInFile) override;

    // The service's byte access, given this reader.
    static int readCallback(void* reader, long long position, unsigned int count, void* buffer,
                            unsigned int* actualCount);
    static long long getSizeCallback(void* reader);

private:
    // Places the service at the frame: a seek where the service seeks exactly, otherwise a decode
    // from the start that drops the frames before it. False when the service fails or runs dry
    // first.
    bool moveTo(unsigned long long frame);

    bool opened = false;
    std::unique_ptr<AudioFileDecoder> service;
    MemoryBlock readBlock;
    std::vector<float*> bufferList;
    unsigned long long nextFrame = 0;
};
} // namespace velomdsp
