// MPEG audio decoding speed: whole 60-second files decoded by MP3Decoder::MP3Stream (lame CBR
// 128 kbit/s stereo 44100 Hz, lame -V 2, MPEG-2 64 kbit/s at 22050 Hz, twolame layer II 192 kbit/s),
// as a real-time factor (seconds of audio per second of decoding) and as a ratio to the mpg123
// program decoding the same file to floats in the same run; the header-only pass that counts the
// frames (as a file reader does when it opens a file); a restart at a seek-table group followed by
// 4096 samples, as a ratio to decoding those samples in sequence.
// The fixtures are encoded at start from a seeded sox source (sox, lame, twolame, mpg123 needed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "audiofiles/MP3Stream.h"
#include "files/VelomDspFile.h"
#include "files/VelomDspFileReader.h"

namespace
{
struct Fixture
{
    const char* name;
    int rate;
    const char* encoder;
    std::string path;
};

std::string folder()
{
    static const std::string path = [] {
        char name[] = "/tmp/velom_mp3_bench_XXXXXX";
        const char* made = mkdtemp(name);
        return std::string(made ? made : "/tmp");
    }();
    return path;
}

Fixture fixtures[] = {
    {"lame_cbr128_44100", 44100, "lame --quiet -b 128", {}},
    {"lame_V2_44100", 44100, "lame --quiet -V 2", {}},
    {"lame_mpeg2_64_22050", 22050, "lame --quiet -b 64", {}},
    {"twolame_layer2_192", 44100, "twolame --quiet -b 192", {}},
};

const std::string& fixturePath(int k)
{
    Fixture& f = fixtures[k];
    if (f.path.empty())
    {
        const std::string wav = folder() + "/" + f.name + ".wav";
        const std::string mp3 = folder() + "/" + f.name + ".mp3";
        const std::string make = "sox -R -n -r " + std::to_string(f.rate) + " -c 2 -b 16 " + wav +
                                 " synth 60 pinknoise sine 300-5000 tremolo 3 60 vol 0.5 2>/dev/null && " +
                                 f.encoder + " " + wav + " " + mp3 + " >/dev/null 2>&1";
        if (std::system(make.c_str()) == 0)
            f.path = mp3;
    }
    return f.path;
}

// CPU seconds of this thread, and of the finished child processes (the machine may be shared, so
// processor time is compared rather than wall time).
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double childSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Decodes the whole file; returns the samples per channel.
long long decodeAll(const std::string& path, bool withOutput)
{
    velomdsp::FileReader input{velomdsp::File(path.c_str())};
    MP3Decoder::MP3Stream stream(input);
    stream.skipID3();
    static float left[2304];
    static float right[2304];
    long long samples = 0;
    for (;;)
    {
        int done = 0;
        const int r = withOutput ? stream.decodeNextBlock(left, right, done)
                                 : stream.decodeNextBlock(nullptr, nullptr, done);
        if (r < 0)
            break;
        samples += done;
    }
    benchmark::DoNotOptimize(left);
    return samples;
}

double mpg123Seconds(const std::string& path)
{
    const double start = childSeconds();
    const std::string command = "exec mpg123 -q --no-gapless -e f32 -s " + path + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return 0.0;
    return childSeconds() - start;
}

void DecodeWholeFile(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    const std::string& path = fixturePath(k);
    if (path.empty())
    {
        state.SkipWithError("sox, lame or twolame missing");
        return;
    }
    state.SetLabel(fixtures[k].name);
    long long samples = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const double start = threadSeconds();
        samples = decodeAll(path, true);
        seconds += threadSeconds() - start;
    }
    const double perRun = seconds / static_cast<double>(state.iterations());
    const double audio = static_cast<double>(samples) / fixtures[k].rate;
    state.counters["x_realtime"] = audio / perRun;
    // The mpg123 program on the same file (its processor time, start-up included), best of three.
    double reference = 1e30;
    for (int run = 0; run < 3; ++run)
    {
        const double s = mpg123Seconds(path);
        if (s > 0.0)
            reference = std::min(reference, s);
    }
    if (reference < 1e30)
    {
        state.counters["mpg123_x_realtime"] = audio / reference;
        state.counters["speed_vs_mpg123"] = reference / perRun;
    }
}

void CountFrames(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    const std::string& path = fixturePath(k);
    if (path.empty())
    {
        state.SkipWithError("sox, lame or twolame missing");
        return;
    }
    state.SetLabel(fixtures[k].name);
    long long frames = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const double start = threadSeconds();
        velomdsp::FileReader input{velomdsp::File(path.c_str())};
        MP3Decoder::MP3Stream stream(input);
        int done = 0;
        while (stream.decodeNextBlock(nullptr, nullptr, done) >= 0)
        {
        }
        frames = stream.getFrameCounter();
        seconds += threadSeconds() - start;
    }
    const double audio = 60.0;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["x_realtime"] = audio / (seconds / static_cast<double>(state.iterations()));
}

// A restart at a group in the middle and 4096 samples from there, against the same frames decoded
// in sequence (what a positioned read costs beyond a plain one).
void PositionedRead(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    const std::string& path = fixturePath(k);
    if (path.empty())
    {
        state.SkipWithError("sox, lame or twolame missing");
        return;
    }
    state.SetLabel(fixtures[k].name);
    velomdsp::FileReader input{velomdsp::File(path.c_str())};
    MP3Decoder::MP3Stream stream(input);
    int done = 0;
    while (stream.decodeNextBlock(nullptr, nullptr, done) >= 0)
    {
    }
    const std::vector<long long> table = stream.getSeekTable();
    static float left[2304];
    static float right[2304];
    size_t g = 0;
    double seconds = 0.0;
    long long samples = 0;
    for (auto _ : state)
    {
        const double start = threadSeconds();
        g = (g + 7) % table.size();
        stream.getReader().SetPosition(table[g]);
        stream.setFrameCounter(static_cast<int>(4 * g));
        stream.reset();
        int got = 0;
        for (int steps = 0; steps < 40 && got < 4096; ++steps)
        {
            done = 0;
            if (stream.decodeNextBlock(left, right, done) < 0)
                break;
            got += done;
        }
        samples += got;
        seconds += threadSeconds() - start;
    }
    const double audio = static_cast<double>(samples) / fixtures[k].rate;
    state.counters["x_realtime"] = audio / seconds;
}
} // namespace

BENCHMARK(DecodeWholeFile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CountFrames)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(PositionedRead)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
