#include "audiofiles/VelomDspMP3FileReader.h"

namespace velomdsp
{
std::unique_ptr<AudioFileReader> MP3FileReader::CreateReaderFor(const File&)
{
    return nullptr;
}
} // namespace velomdsp
