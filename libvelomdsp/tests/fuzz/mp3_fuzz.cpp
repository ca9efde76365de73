// Fuzz target mp3: the input is an MPEG audio file. MP3Decoder::MP3Stream passes over an ID3v2 tag
// and steps through the frames until it reports the end or a step budget runs out, with the output
// buffers given and withheld in turns; then it restarts at seek-table groups chosen by the input's
// last bytes and decodes on from there. Last, velomdsp::MP3FileReader opens the file (or refuses it)
// and reads at starts taken from the input's last bytes, past the end included. Only velomdsp::Exception may leave (from opening the file);
// the guard words after the output buffers stay intact and every sample is finite (damaged data may
// decode loud, so samples are not bounded).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "audiofiles/MP3Stream.h"
#include "audiofiles/VelomDspMP3FileReader.h"
#include "files/VelomDspFile.h"
#include "files/VelomDspFileReader.h"
#include "text/VelomDspException.h"

namespace
{
constexpr int capacity = 1152 * 2;
constexpr int guard = 16;
constexpr float guardValue = 12345.678f;

[[noreturn]] void Finding(const char* what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

struct Outputs
{
    float left[capacity + guard];
    float right[capacity + guard];
};

int Step(MP3Decoder::MP3Stream& stream, Outputs& out, bool withOutput)
{
    for (int k = 0; k < capacity + guard; ++k)
        out.left[k] = out.right[k] = guardValue;
    int done = 0;
    const int result = withOutput ? stream.decodeNextBlock(out.left, out.right, done)
                                  : stream.decodeNextBlock(nullptr, nullptr, done);
    if (done < 0 || done > capacity)
        Finding("the sample count is out of range");
    for (int k = capacity; k < capacity + guard; ++k)
        if (out.left[k] != guardValue || out.right[k] != guardValue)
            Finding("a guard word was overwritten");
    if (withOutput)
        for (int k = 0; k < done; ++k)
        {
            if (!std::isfinite(out.left[k]))
                Finding("a sample is not finite");
            if (stream.getCurrentFrame().channels == 2 && !std::isfinite(out.right[k]))
                Finding("a sample is not finite");
        }
    return result;
}

void Decode(const std::string& path, const uint8_t* data, size_t size)
{
    velomdsp::FileReader input{velomdsp::File(path.c_str())};
    MP3Decoder::MP3Stream stream(input);
    stream.skipID3();
    static Outputs out;
    int steps = 0;
    for (; steps < 4000; ++steps)
        if (Step(stream, out, (steps / 2) % 3 != 2) < 0)
            break;
    const std::vector<long long> table = stream.getSeekTable();
    if (table.empty())
        return;
    for (size_t k = 0; k < 3 && k < size; ++k)
    {
        const size_t g = data[size - 1 - k] % table.size();
        stream.getReader().SetPosition(table[g]);
        stream.setFrameCounter(static_cast<int>(4 * g));
        stream.reset();
        for (int s = 0; s < 40; ++s)
            if (Step(stream, out, s % 5 != 4) < 0)
                break;
    }
}
void ReadThroughTheReader(const std::string& path, const uint8_t* data, size_t size)
{
    velomdsp::MP3FileReader reader{velomdsp::File(path.c_str())};
    static Outputs out;
    const unsigned long long length = reader.GetLengthInSamples();
    for (size_t k = 0; k < 4 && k + 1 < size; ++k)
    {
        for (int i = 0; i < capacity + guard; ++i)
            out.left[i] = out.right[i] = guardValue;
        const unsigned long long pick = (static_cast<unsigned long long>(data[size - 1 - k]) << 8) | data[size - 2 - k];
        const unsigned long long start = pick * (length + 3000) / 65536;
        const unsigned long long count = 1 + pick % capacity;
        int* destinations[2] = {reinterpret_cast<int*>(out.left), reinterpret_cast<int*>(out.right)};
        reader.readSamples(destinations, count, start);
        for (int i = static_cast<int>(count); i < capacity + guard; ++i)
            if (out.left[i] != guardValue || out.right[i] != guardValue)
                Finding("the reader wrote past the samples asked for");
        for (unsigned long long i = 0; i < count; ++i)
            if (!std::isfinite(out.left[i]) || (reader.GetNumChannels() == 2 && !std::isfinite(out.right[i])))
                Finding("a sample from the reader is not finite");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/fuzz_mp3_" + std::to_string(getpid()) + ".mp3";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    try
    {
        Decode(path, data, size);
    }
    catch (const velomdsp::Exception&)
    {
    }
    try
    {
        ReadThroughTheReader(path, data, size);
    }
    catch (const velomdsp::Exception&)
    {
    }
    std::remove(path.c_str());
    return 0;
}
