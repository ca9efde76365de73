// Loading and saving audio files: the audio-file readers and writers do this work. Until they
// are part of the library, each operation refuses with an Exception instead of pretending.
#include "files/VelomDspFile.h"
#include "text/VelomDspException.h"
#include "utils/VelomDspAudioBuffer.h"

namespace velomdsp
{
namespace
{
[[noreturn]] void refuse(const char* operation, unsigned long line)
{
    throw Exception(String(operation) + ": audio files are not supported yet", "VelomDspAudioBuffer", line, true,
                    false);
}
} // namespace

bool AudioBuffer::SaveAsAudioFile(const File&, double, int, bool) const
{
    refuse("SaveAsAudioFile", __LINE__);
}

bool AudioBuffer::SaveAsAudioFile(const File&, double, bool) const
{
    refuse("SaveAsAudioFile", __LINE__);
}

bool AudioBuffer::LoadFromAudioFile(const File&)
{
    refuse("LoadFromAudioFile", __LINE__);
}

bool AudioBuffer::LoadFromAudioFile(const File&, unsigned int)
{
    refuse("LoadFromAudioFile", __LINE__);
}
} // namespace velomdsp
