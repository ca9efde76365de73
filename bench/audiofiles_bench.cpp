// Audio files: LoadFromAudioFile against libsndfile's sf_readf_float plus deinterleaving, and
// SaveAsAudioFile against sf_writef_float, on 60 s at 48 kHz in a temporary folder (tmpfs where
// available) with a warm cache. Both are timed alternately in the same run; the counters give
// frames per second of each and the ratio ours / libsndfile (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "files/VelomDspFile.h"
#include "utils/VelomDspAudioBuffer.h"

using namespace velomdsp;

namespace
{
// 60 s at 48 kHz is 2,880,000 frames per channel.
const unsigned long kFrames = 60 * 48000;

// The folder path is computed once per process through the static. It prefers /dev/shm when
// writable and includes the process id so concurrent runs do not collide. The process aborts if
// mkdir fails.
std::string folder()
{
    static const std::string path = [] {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string p = base + "/velom-bench-audio-" + std::to_string(static_cast<long>(getpid()));
        // std::remove clears a plain file or empty directory of the same name before mkdir -p
        // runs.
        std::remove(p.c_str());
        std::string command = "mkdir -p '" + p + "'";
        if (std::system(command.c_str()) != 0)
            std::abort();
        return p;
    }();
    return path;
}

// Channel c carries 0.7 × sin(0.001 × k × (c + 1)), so channels differ and stay below full scale.
void fill(AudioBuffer& b)
{
    for (unsigned int c = 0; c < b.GetNumChannels(); ++c)
        for (unsigned long k = 0; k < b.GetNumSamples(); ++k)
            b.GetChannel(c)[k] = 0.7f * std::sin(0.001f * static_cast<float>(k) * static_cast<float>(c + 1));
}

double seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The container is AIFF only for ".aiff"; anything else is WAV. Bits 16 and 24 map to PCM, and any
// other value, such as 32, maps to float.
int sndfileFormat(const std::string& extension, int bits)
{
    const int container = extension == ".aiff" ? SF_FORMAT_AIFF : SF_FORMAT_WAV;
    switch (bits)
    {
    case 16:
        return container | SF_FORMAT_PCM_16;
    case 24:
        return container | SF_FORMAT_PCM_24;
    default:
        return container | SF_FORMAT_FLOAT;
    }
}

// Frames per second are frames × iterations divided by the summed seconds; for example, 5 ×
// 2,880,000 frames in 0.5 s gives 28.8 M. The ratio is theirs over ours, so above 1 means ours is
// faster.
void report(benchmark::State& state, double ours, double theirs, unsigned long framesPerRun)
{
    const double runs = static_cast<double>(state.iterations());
    state.counters["ours frames/s"] = framesPerRun * runs / ours;
    state.counters["libsndfile frames/s"] = framesPerRun * runs / theirs;
    state.counters["ratio"] = theirs / ours;
}

// range(0): channels, range(1): bits (32: float), range(2): 1 for AIFF.
void Load(benchmark::State& state)
{
    const auto channels = static_cast<unsigned int>(state.range(0));
    const int bits = static_cast<int>(state.range(1));
    const std::string extension = state.range(2) != 0 ? ".aiff" : ".wav";
    // The file name encodes channels, bits and extension, so each row reads its own file.
    const std::string path = folder() + "/load" + std::to_string(channels) + "_" + std::to_string(bits) + extension;
    {
        // The scoped block frees the 60 s source buffer once the test file is written, before the
        // timed loop starts.
        AudioBuffer source(channels, kFrames, true);
        fill(source);
        source.SaveAsAudioFile(File(path.c_str()), 48000.0, bits, true);
    }
    AudioBuffer ours(1, 1, true);
    // Both buffers are allocated once, so the libsndfile side times only opening, reading and
    // deinterleaving.
    std::vector<float> interleaved(kFrames * channels);
    AudioBuffer theirs(channels, kFrames, true);
    double oursSeconds = 0, theirSeconds = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        ours.LoadFromAudioFile(File(path.c_str()));
        oursSeconds += seconds(start);

        start = std::chrono::steady_clock::now();
        // SF_INFO is zeroed before opening for reading, as libsndfile expects for non-raw files.
        SF_INFO info = {};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        sf_readf_float(f, interleaved.data(), info.frames);
        sf_close(f);
        // Deinterleaves the data: frame k of channel c sits at k × channels + c, so with 2
        // channels, frame 3 of channel 1 is index 7.
        for (unsigned int c = 0; c < channels; ++c)
        {
            float* out = theirs.GetChannel(c);
            for (unsigned long k = 0; k < kFrames; ++k)
                out[k] = interleaved[k * channels + c];
        }
        theirSeconds += seconds(start);
        // Marks both destination buffers as used so neither load is optimised out.
        benchmark::DoNotOptimize(ours.GetChannel(0));
        benchmark::DoNotOptimize(theirs.GetChannel(0));
    }
    report(state, oursSeconds, theirSeconds, kFrames);
    std::remove(path.c_str());
}

// range(0): channels, range(1): bits (32: float WAV).
void Save(benchmark::State& state)
{
    const auto channels = static_cast<unsigned int>(state.range(0));
    const int bits = static_cast<int>(state.range(1));
    const std::string ours = folder() + "/save_ours.wav", theirs = folder() + "/save_theirs.wav";
    AudioBuffer source(channels, kFrames, true);
    fill(source);
    std::vector<float> interleaved(kFrames * channels);
    double oursSeconds = 0, theirSeconds = 0;
    for (auto _ : state)
    {
        // Each file is removed before its write, so both writers create a new file every iteration
        // rather than overwriting one.
        std::remove(ours.c_str());
        auto start = std::chrono::steady_clock::now();
        source.SaveAsAudioFile(File(ours.c_str()), 48000.0, bits, false);
        oursSeconds += seconds(start);

        std::remove(theirs.c_str());
        start = std::chrono::steady_clock::now();
        // Interleaving is counted in the libsndfile time because ours saves from the same planar
        // buffer.
        for (unsigned int c = 0; c < channels; ++c)
        {
            const float* in = source.GetChannel(c);
            for (unsigned long k = 0; k < kFrames; ++k)
                interleaved[k * channels + c] = in[k];
        }
        SF_INFO info = {};
        info.samplerate = 48000;
        info.channels = static_cast<int>(channels);
        // Save always asks for a WAV container, matching the fixed .wav names above.
        info.format = sndfileFormat(".wav", bits);
        SNDFILE* f = sf_open(theirs.c_str(), SFM_WRITE, &info);
        sf_writef_float(f, interleaved.data(), kFrames);
        sf_close(f);
        theirSeconds += seconds(start);
    }
    report(state, oursSeconds, theirSeconds, kFrames);
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
}
} // namespace

// Iterations(5) fixes the count, since each iteration moves 60 s of audio in each direction.
BENCHMARK(Load)->ArgNames({"channels", "bits", "aiff"})
    ->Args({2, 16, 0})->Args({6, 24, 0})->Args({2, 32, 0})->Args({2, 16, 1})
    ->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Save)->ArgNames({"channels", "bits"})->Args({2, 16})->Args({2, 24})->Args({2, 32})
    ->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
