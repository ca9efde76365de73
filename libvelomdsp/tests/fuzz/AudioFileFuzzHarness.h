// The harness the audio-file fuzz targets share: the input becomes a file with the reader's
// extension (in /dev/shm, one per process), which is opened through the reader factory, read
// whole and channel by channel at starts taken from the input's tail and across the end, and
// loaded into a buffer. Only velomdsp::Exception may leave the reader; beyond the sanitizers a
// finding is a guard word overwritten around a destination, a non-zero frame at or past the
// length, one read that differs from the same read split in two, or a read from a position that
// differs from the same frames of a read from the start.
//
// Test-only: this header also silences the toolkit's system-log report of every Exception (the
// fuzzer makes thousands), by standing in for the C library's log calls in the fuzz programs.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audiofiles/VelomDspAudioFileReader.h"
#include "files/VelomDspFile.h"
#include "text/VelomDspException.h"
#include "utils/VelomDspAudioBuffer.h"

// libvorbis, inside libsndfile, leaks its stream description when a broken Ogg stream fails to
// open; that leak belongs to the Debian libraries, not to the readers under test.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_info_init\nleak:libvorbis.so\n";
}

extern "C" void openlog(const char*, int, int) {}
extern "C" void syslog(int, const char*, ...) {}
extern "C" void closelog() {}

namespace velomfuzz
{
[[noreturn]] inline void finding(const char* what, unsigned long long a, unsigned long long b)
{
    std::fprintf(stderr, "fuzz finding: %s (%llu, %llu)\n", what, a, b);
    std::abort();
}

// Channels of n frames, each with guard words on both sides.
class GuardedChannels
{
public:
    static constexpr std::size_t guard = 16;
    static constexpr float guardValue = -12345.5f;

    GuardedChannels(unsigned int channels, unsigned long frames) : frames(frames), storage(channels)
    {
        for (auto& s : storage)
            s.assign(frames + 2 * guard, guardValue);
        for (auto& s : storage)
            pointers.push_back(s.data() + guard);
        buffer = std::make_unique<velomdsp::AudioBuffer>(pointers.data(), channels, frames, 0);
    }
    velomdsp::AudioBuffer& Buffer() { return *buffer; }
    const float* Channel(unsigned int c) const { return pointers[c]; }
    void CheckGuards() const
    {
        for (const auto& s : storage)
            for (std::size_t k = 0; k < guard; ++k)
                if (s[k] != guardValue || s[guard + frames + k] != guardValue)
                    finding("a guard word was overwritten", k, frames);
    }

private:
    unsigned long frames;
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    std::unique_ptr<velomdsp::AudioBuffer> buffer;
};

inline std::uint64_t tailWord(const std::uint8_t* data, std::size_t size, std::size_t back)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8 && back + i < size; ++i)
        v = (v << 8) | data[size - 1 - back - i];
    return v;
}

inline void exercise(velomdsp::AudioFileReader& reader, const std::uint8_t* data, std::size_t size)
{
    const unsigned long long length = reader.GetLengthInSamples();
    const unsigned int channels = reader.GetNumChannels();
    if (channels == 0)
        return;
    // Bounded destinations: at most 2^22 floats in all, frames reaching past the end.
    const unsigned long long cap = std::max<unsigned long long>(1, (1ull << 22) / channels);
    const unsigned long long most = ~0ull - 32;
    const unsigned long frames = static_cast<unsigned long>(std::min({std::min(length, most) + 16, cap, 4096ull}));
    const unsigned long long start = tailWord(data, size, 0) % (std::min(length, most) + 32);
    const unsigned long split = static_cast<unsigned long>(tailWord(data, size, 8) % (frames + 1));

    GuardedChannels whole(channels, frames);
    const bool ok = reader.ReadSamples(whole.Buffer(), 0, frames, start);
    whole.CheckGuards();
    for (unsigned int c = 0; c < channels; ++c)
        for (unsigned long k = 0; k < frames; ++k)
            if (start + k >= length && whole.Channel(c)[k] != 0.0f)
                finding("a frame past the length is not 0", start + k, length);

    // The same frames out of one read from the start (when that read stays bounded).
    // (Compared without overflow: a damaged header may claim nearly 2^64 frames.)
    if (start > 0 && start <= (1ull << 22) && start + frames <= (1ull << 22) / channels)
    {
        GuardedChannels fromStart(channels, static_cast<unsigned long>(start + frames));
        const bool sequential = reader.ReadSamples(fromStart.Buffer(), 0, start + frames, 0);
        fromStart.CheckGuards();
        if (ok && sequential)
            for (unsigned int c = 0; c < channels; ++c)
                if (std::memcmp(whole.Channel(c), fromStart.Channel(c) + start, frames * sizeof(float)) != 0)
                    finding("a read from a position differs from the same frames read from the start", start, frames);
    }

    GuardedChannels halves(channels, frames);
    const bool first = reader.ReadSamples(halves.Buffer(), 0, split, start);
    const bool second = reader.ReadSamples(halves.Buffer(), split, frames - split, start + split);
    halves.CheckGuards();
    if (ok && first && second)
        for (unsigned int c = 0; c < channels; ++c)
            if (std::memcmp(whole.Channel(c), halves.Channel(c), frames * sizeof(float)) != 0)
                finding("a read split in two differs from the whole read", split, frames);

    const unsigned int fileChannel = static_cast<unsigned int>(tailWord(data, size, 16) % channels);
    GuardedChannels one(1, frames);
    const bool single = reader.ReadSamples(one.Buffer(), 0, 0, frames, fileChannel, start);
    one.CheckGuards();
    if (ok && single && std::memcmp(one.Channel(0), whole.Channel(fileChannel), frames * sizeof(float)) != 0)
        finding("a one-channel read differs from the all-channel read", fileChannel, start);
}

inline int RunAudioFileInput(const std::uint8_t* data, std::size_t size, const char* extension)
{
    if (size > (1u << 20))
        return 0;
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string path =
        std::string(folder) + "/velom-fuzz-" + std::to_string(static_cast<long>(getpid())) + extension;
    if (FILE* f = std::fopen(path.c_str(), "wb"))
    {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    else
        return 0;
    const velomdsp::File file(path.c_str());
    try
    {
        std::unique_ptr<velomdsp::AudioFileReader> reader = velomdsp::AudioFileReader::CreateReaderFor(file);
        if (reader != nullptr)
        {
            exercise(*reader, data, size);
            // The whole load, when it stays within the fuzzer's memory limit.
            const unsigned long long floats = reader->GetLengthInSamples() * reader->GetNumChannels();
            if (floats <= (1ull << 26))
            {
                reader.reset();
                velomdsp::AudioBuffer buffer(1, 1, true);
                buffer.LoadFromAudioFile(file);
            }
        }
    }
    catch (const velomdsp::Exception&)
    {
    }
    std::remove(path.c_str());
    return 0;
}
} // namespace velomfuzz
