/*
 * Guesses an audio file's type. It first compares the file's first four bytes with the RIFF, RF64
 * and FORM signatures. Only when none of them matches does the extension decide: AIFF extensions
 * first, then WAV ones, then .mp3.
 */
#include "audiofiles/VelomDspAudioFilesManager.h"

#include <memory>

#include "audiofiles/VelomDspAiffFileReader.h"
#include "audiofiles/VelomDspWavFileReader.h"
#include "files/VelomDspFile.h"
#include "files/VelomDspFileReader.h"
#include "text/VelomDspStringArray.h"

namespace velomdsp
{
namespace
{
// The first four bytes read as a little-endian word, as they appear in memory on this machine.
constexpr int fourCharacters(char a, char b, char c, char d)
{
    return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned char>(a)) |
                            (static_cast<unsigned int>(static_cast<unsigned char>(b)) << 8) |
                            (static_cast<unsigned int>(static_cast<unsigned char>(c)) << 16) |
                            (static_cast<unsigned int>(static_cast<unsigned char>(d)) << 24));
}
} // namespace

String AudioFilesManager::TryToDetermineFileType(const File& file)
{
    int signature = 0;
    {
        // The reader is destroyed at the end of this block, before any extension check runs.
        FileReader reader(file);
        signature = reader.ReadInt();
    }
    if (signature == fourCharacters('R', 'I', 'F', 'F') || signature == fourCharacters('R', 'F', '6', '4'))
        return "WAV File";
    if (signature == fourCharacters('F', 'O', 'R', 'M'))
        return "AIFF File";

    // One array is filled by both readers in turn, and AIFF is tried first, so an extension that
    // both list answers "AIFF File".
    StringArray extensions;
    AiffFileReader::GetListOfPossibleExtensions(extensions);
    if (file.HasOneOfTheseExtensions(extensions))
        return "AIFF File";
    WavFileReader::GetListOfPossibleExtensions(extensions);
    if (file.HasOneOfTheseExtensions(extensions))
        return "WAV File";
    if (hasMP3Extension(file))
        return "MP3 File";
    return "unknown";
}

bool AudioFilesManager::hasMP3Extension(const File& file)
{
    return file.HasFileExtension(".mp3");
}
} // namespace velomdsp
