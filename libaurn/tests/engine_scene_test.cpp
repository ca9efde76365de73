// The demonstration scene driven through engine operations: a noise source turning around the
// listener, a clicking source that gets a Doppler delay, one room; written as a 4-channel float
// WAV in the build tree and checked by engine_scene_checker.py (scipy).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "EngineTestSupport.h"
#include "dsp/VelomDspEqualizer.h"

namespace engine_scene_test
{

namespace
{

using namespace enginetest;

// The sample rate of the scene and of the WAV file.
constexpr float Rate = 48000.0f;
// Every Perform call gets this many frames.
constexpr unsigned int Block = 64;

// Writes a 44-byte header for 32-bit float WAV and then the samples interleaved frame by frame.
// Every channel is read for as many frames as channel 0.
void writeFloatWav(const std::string& path, const Signals& channels, unsigned int rate)
{
    const std::uint16_t numChannels = static_cast<std::uint16_t>(channels.size());
    const std::uint32_t frames = static_cast<std::uint32_t>(channels[0].size());
    // For 8 s of 4 channels: 384000 * 4 * 4 = 6144000 bytes.
    const std::uint32_t dataBytes = frames * numChannels * 4;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size counts "WAVE" (4), the fmt chunk (8 + 16) and the data chunk header (8), plus
    // the samples.
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3); // IEEE float
    u16(numChannels);
    u32(rate);
    // Byte rate, 48000 * 4 * 4 = 768000, then a block align of 16 bytes per frame.
    u32(rate * numChannels * 4);
    u16(static_cast<std::uint16_t>(numChannels * 4));
    u16(32);
    out.write("data", 4);
    u32(dataBytes);
    // Interleaved: all channels of frame j before frame j + 1.
    for (std::uint32_t j = 0; j < frames; ++j)
        for (const Signal& c : channels)
            out.write(reinterpret_cast<const char*>(&c[j]), 4);
}

TEST(EngineScene, TurningNoiseClicksWithDopplerAndOneRoom)
{
    // If the checker cannot run, the test skips instead of failing.
    if (std::system("/usr/bin/python3 -c 'import numpy, scipy.signal, scipy.io' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Debian's python3 with numpy and scipy is needed for the scene checker";

    EngineSetup s;
    s.sources = 2;
    s.speakers = 4;
    auto engine = makeEngine(s);
    connect(*engine);

    const float az[4] = {45.0f, 135.0f, -135.0f, -45.0f};
    velomdsp::CartesianArray layout(4);
    for (unsigned int k = 0; k < 4; ++k)
        layout[k] = {2.0f * std::sin(az[k] * 0.017453292f), 2.0f * std::cos(az[k] * 0.017453292f), 0.0f};
    engine->SetLoudspeakerPositions(layout);
    engine->SetDecayTime(0, 1.5f);
    engine->SetOutputFilterType(0, 0, velomdsp::BiquadCookbook::HighPass);
    engine->SetOutputFilterFreq(0, 0, 80.0f);
    engine->SetSourcePosition(0, {0.0f, 1.0f, 0.0f});
    engine->SetReverbSendGain(0, -6.0f);
    engine->SetSourcePosition(1, {-2.0f, 2.0f, 0.0f});
    engine->SourceEnableDoppler(1, true);

    // 384000 frames in all, with input up to frame 240000, leaving 3 s of tail. The source turns
    // every 2400 frames and clicks every 12000.
    const unsigned long total = static_cast<unsigned long>(8.0f * Rate);
    const unsigned long inputEnd = static_cast<unsigned long>(5.0f * Rate);
    const unsigned long step = static_cast<unsigned long>(0.05f * Rate);
    const unsigned long clickPeriod = static_cast<unsigned long>(0.25f * Rate);
    Signals in(2, Signal(total, 0.0f));
    // A fixed seed makes the noise, and so the WAV, the same on every run.
    std::mt19937 random(1);
    std::normal_distribution<float> gauss(0.0f, 0.25f); // -12 dBFS
    for (unsigned long j = 0; j < inputEnd; ++j)
    {
        in[0][j] = gauss(random);
        in[1][j] = j % clickPeriod == 0 ? 0.5f : 0.0f; // -6 dBFS
    }

    Signals out(4, Signal(total, 0.0f));
    // Turns are applied at the first block start at or after each 2400-frame mark. Adding step to
    // the mark keeps the schedule from drifting, although 2400 is not a multiple of 64.
    unsigned long nextTurn = step;
    unsigned int turns = 0;
    bool delayed = false;
    std::vector<const float*> inPointers(2);
    std::vector<float*> outPointers(4);
    for (unsigned long offset = 0; offset < total; offset += Block)
    {
        if (offset >= nextTurn)
        {
            ++turns;
            nextTurn += step;
            // 3.6 degrees per turn, 100 turns in 5 s, one full circle while the noise plays. The
            // turning continues through the tail.
            const float a = 3.6f * turns * 0.017453292f;
            engine->SetSourcePosition(0, {std::sin(a), std::cos(a), 0.0f});
        }
        // At 2 s, which is block 1500 exactly, source 1 gets a 20 ms delay once. The flag stops it
        // from being set again on each later block.
        if (!delayed && offset >= static_cast<unsigned long>(2.0f * Rate))
        {
            engine->SetDelay(1, 20.0f);
            delayed = true;
        }
        // The pointers move through the full-length buffers, so the engine writes its output
        // straight into place. 384000 frames is 6000 full blocks.
        for (unsigned int i = 0; i < 2; ++i)
            inPointers[i] = in[i].data() + offset;
        for (unsigned int k = 0; k < 4; ++k)
            outPointers[k] = out[k].data() + offset;
        engine->Perform(outPointers.data(), inPointers.data(), Block, 0, 0, 0);
    }
    EXPECT_TRUE(allFinite(out));
    EXPECT_EQ(engine->GetNumSkippedBlocks(), 0u);

    const std::string wav = std::string(VELOM_BINARY_DIR) + "/engine_scene.wav";
    writeFloatWav(wav, out, static_cast<unsigned int>(Rate));
    const std::string command = "/usr/bin/python3 " + std::string(VELOM_SOURCE_DIR) +
                                "/libaurn/tests/engine_scene_checker.py " + wav;
    // The checker reads the WAV written above and must exit with status 0.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace

} // namespace engine_scene_test
