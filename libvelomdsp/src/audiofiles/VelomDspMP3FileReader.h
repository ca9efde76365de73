#pragma once

#include <memory>

#include "audiofiles/VelomDspAudioFileReader.h"

namespace velomdsp
{
// The reader of MPEG audio files (".mp3"). Until its decoder is part of the toolkit the factory
// makes no reader, so such files end as "file <path> is not a valid audio file".
class MP3FileReader
{
public:
    static std::unique_ptr<AudioFileReader> CreateReaderFor(const File& file);
};
} // namespace velomdsp
