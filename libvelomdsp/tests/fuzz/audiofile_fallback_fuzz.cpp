// Fuzz target audiofile_fallback: the input as a ".snd" file through the audio-file reader factory
// (AudioFileFuzzHarness.h says what is checked).
#include "AudioFileFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return velomfuzz::RunAudioFileInput(data, size, ".snd");
}
