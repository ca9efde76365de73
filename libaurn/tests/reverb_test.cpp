// The feedback-delay-network reverberation: worked delays and losses, delay bounds, decay
// changes, and the decay times measured by the band checker (Schroeder integration in scipy).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "RoomTestSupport.h"
#include "TestFolders.h"
#include "room/AurnReverb.h"

namespace reverb_test
{

using namespace roomtest;

namespace
{

// Make configures with a 512-frame block by default and does not check the pointer that Create
// returns.
std::unique_ptr<Aurn::Reverb> Make(unsigned n, float rate, unsigned block = 512)
{
    auto r = Aurn::Reverb::Create(n, rate);
    r->Configure(rate, block, true);
    return r;
}

// Create returns nullptr for 1 or 65 lines and for a zero rate, and accepts 2 lines.
TEST(Reverb, CreateRefusesBadCounts)
{
    EXPECT_EQ(Aurn::Reverb::Create(1, 44100.0f), nullptr);
    EXPECT_EQ(Aurn::Reverb::Create(65, 44100.0f), nullptr);
    EXPECT_EQ(Aurn::Reverb::Create(8, 0.0f), nullptr);
    EXPECT_NE(Aurn::Reverb::Create(2, 44100.0f), nullptr);
}

TEST(Reverb, WorkedDelaysAndLosses)
{
    auto r8 = Make(8, 44100.0f);
    velomdsp::Vector<float> ms;
    r8->GetDelays(ms);
    const float expected8[8] = {52.91f, 69.48f, 76.69f, 88.95f, 107.05f, 118.53f, 131.30f, 147.09f};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(ms[i], expected8[i], 0.005f) << i;

    velomdsp::HLShelf::Parameters p;
    r8->GetDecayFilterParameters(0, p);
    EXPECT_NEAR(p.low, -1.59f, 0.005f);
    EXPECT_NEAR(p.mid, -1.59f, 0.005f);
    EXPECT_NEAR(p.high, -3.18f, 0.005f);
    EXPECT_FLOAT_EQ(p.lowFreq, 250.0f);
    EXPECT_FLOAT_EQ(p.highFreq, 8000.0f);
    EXPECT_NEAR(r8->GetEnergyAfterOnePass(), 4.12f, 0.005f);
    EXPECT_NEAR(r8->GetInputGainTarget(), 0.970f, 0.0005f);

    auto r16 = Make(16, 44100.0f);
    r16->GetDelays(ms);
    const float expected16[4] = {43.21f, 43.26f, 43.31f, 43.44f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(ms[i], expected16[i], 0.005f) << i;
    // The last of the 16 delays equals the first of the 8.
    EXPECT_NEAR(ms[15], 52.91f, 0.005f);
}

TEST(Reverb, DelayBoundsAndNoGrowth)
{
    auto r = Make(4, 44100.0f);
    // The largest delay is fixed at creation; later SetDelays calls must leave it unchanged.
    const float maximum = r->GetMaxDelay();
    EXPECT_NEAR(maximum, 1500.0f + 185.7596f + 5.0f, 0.01f);
    // A tail running while the delays change.
    Signals in = Zeros(4, 2048);
    // An impulse into input 0, run for four blocks, leaves a tail running when the delays change.
    in[0][0] = 1.0f;
    RunBlocks(*r, in, 4, 512);

    velomdsp::Vector<float> ms(4);
    ms[0] = 0.5f;
    ms[1] = 2000.0f;
    ms[2] = 1500.0f;
    ms[3] = 100.0f;
    // 0.5 ms is raised to about 1.451 ms, 2000 ms is held at 1500 ms, and 1500 ms is kept as it
    // is. The shortest delay reported follows the raised value.
    r->SetDelays(ms);
    velomdsp::Vector<float> got;
    r->GetDelays(got);
    EXPECT_NEAR(got[0], 1.451f, 0.0005f);
    EXPECT_FLOAT_EQ(got[1], 1500.0f);
    EXPECT_FLOAT_EQ(got[2], 1500.0f);
    EXPECT_FLOAT_EQ(r->GetShortestDelay(), got[0]);
    EXPECT_EQ(r->GetMaxDelay(), maximum);

    // With the delays changed mid-tail and no input, the output still carries energy, so the
    // change did not silence the lines.
    const Signals tail = RunBlocks(*r, Zeros(4, 4096), 4, 512);
    EXPECT_GT(Energy(tail), 1e-6) << "the tail goes on";
}

// Decay changes ---------------------------------------------------------------------------------

TEST(Reverb, SmallDecayChangeRampsWhileTheTailGoesOn)
{
    // At 48000 Hz with 64-frame blocks, one second with an impulse into every input lets the ramps
    // that start at construction finish.
    auto r = Make(8, 48000.0f, 64);
    Signals in = Zeros(8, 48000);
    for (auto& c : in)
        c[0] = 1.0f;
    RunBlocks(*r, in, 8, 64); // the construction ramp has long ended
    const float before = r->GetInputGain();
    r->SetDecayTime(2.5f);
    const float target = r->GetInputGainTarget();
    // Precondition: the gain change stays under 10 dB, which is the ramped case.
    ASSERT_LT(std::fabs(20.0f * std::log10(target / before)), 10.0f);

    const Signals first = RunBlocks(*r, Zeros(8, 64), 8, 64);
    const float mid = r->GetInputGain();
    EXPECT_NE(mid, before);
    EXPECT_NE(mid, target) << "still ramping after one block";
    EXPECT_GT(Energy(first), 0.0) << "the tail was not cleared";
    // 1440 frames is 30 ms at 48000 Hz; the ramp must reach its target within that.
    RunBlocks(*r, Zeros(8, 1440), 8, 64); // 30 ms
    EXPECT_FLOAT_EQ(r->GetInputGain(), target);
}

// A change of more than 10 dB takes the other path: the next blocks come out silent and the gain
// jumps straight to its target.
TEST(Reverb, LargeDecayChangeClearsAtTheNextBlockAndJumps)
{
    auto r = Make(8, 48000.0f, 64);
    Signals in = Zeros(8, 24000);
    for (auto& c : in)
        c[0] = 1.0f;
    RunBlocks(*r, in, 8, 64);
    r->SetDecayTime(60.0f); // the gain falls far below a tenth
    EXPECT_GT(std::fabs(20.0f * std::log10(r->GetInputGainTarget() / r->GetInputGain())), 10.0f);
    const Signals next = RunBlocks(*r, Zeros(8, 2048), 8, 64);
    EXPECT_EQ(Energy(next), 0.0) << "the tail is cleared";
    EXPECT_FLOAT_EQ(r->GetInputGain(), r->GetInputGainTarget());
}

// Decay times, measured -------------------------------------------------------------------------

struct DecayCase
{
    // Number of lines, and so of inputs and outputs.
    unsigned n;
    float rate;
    float decay;
    // Multiplier applied to decay for the low band; the mid band uses 1 and the high band 0.5.
    float relativeLow;
    bool airAbsorption;
    // Used both as the test name suffix and in the recording's file name.
    const char* name;
};

std::string CheckerPath()
{
    return std::string(VELOM_SOURCE_DIR) + "/libaurn/tests/decay_checker.py";
}

bool CheckerAvailable()
{
    // A nonzero exit from the import means python3, numpy or scipy.signal is missing, and the
    // tests using the checker skip.
    return std::system("/usr/bin/python3 -c 'import numpy, scipy.signal' >/dev/null 2>&1") == 0;
}

// The summed outputs of an impulse into every input, written as raw float32.
std::filesystem::path Record(Aurn::Reverb& r, float rate, float seconds, const std::string& name)
{
    const unsigned n = r.GetNumInputs();
    const unsigned long frames = static_cast<unsigned long>(seconds * rate);
    const unsigned long block = 512;
    Signals in = Zeros(n, block), out = Zeros(n, block);
    std::vector<const float*> ip(n);
    std::vector<float*> op(n);
    for (unsigned c = 0; c < n; ++c)
    {
        // The impulse sits only in the first block; it is zeroed after that block is processed.
        in[c][0] = 1.0f;
        ip[c] = in[c].data();
        op[c] = out[c].data();
    }
    std::vector<float> sum(frames, 0.0f);
    // Whole blocks are processed even past frames, and the k bound keeps only the first frames
    // samples. For example, 1.5 s at 44100 Hz is 66150 frames: 130 blocks, the last one partly
    // kept.
    for (unsigned long offset = 0; offset < frames; offset += block)
    {
        r.Process(op.data(), ip.data(), block);
        for (unsigned c = 0; c < n; ++c)
        {
            in[c][0] = 0.0f;
            for (unsigned long k = 0; k < block && offset + k < frames; ++k)
                sum[offset + k] += out[c][k];
        }
    }
    // One folder of this program's own for every recording, removed when the program ends.
    static const velomtest::TemporaryFolder folder;
    const std::filesystem::path path = folder / ("aurn_decay_" + name + ".f32");
    // Raw float32 in native byte order, with no header; the checker is told the rate on its
    // command line.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(sum.data()), sum.size() * sizeof(float));
    return path;
}

// Band T60s (or level drops) of a recorded response; the fit starts after startSeconds.
std::map<std::string, double> Check(const std::filesystem::path& file, float rate, bool levelDrop,
                                    float startSeconds = 0.0f)
{
    // The checker gets the file, the rate and three band specs, and prints one "centre value" pair
    // per line. If popen fails, the empty map makes the caller's size assertion fail.
    const std::string command = "/usr/bin/python3 '" + CheckerPath() + "' '" + file.string() + "' " +
                                std::to_string(rate) + " 50:octave 800:octave 12800:third" +
                                (levelDrop ? " --level-drop" : "") + " --start=" + std::to_string(startSeconds);
    std::map<std::string, double> bands;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return bands;
    char centre[32];
    double value = 0.0;
    // %31s keeps a band name within the 32-character buffer.
    while (std::fscanf(pipe, "%31s %lf", centre, &value) == 2)
        bands[centre] = value;
    ::pclose(pipe);
    // Setting AURN_DECAY_KEEP keeps the recording for inspection.
    if (std::getenv("AURN_DECAY_KEEP") == nullptr)
        std::filesystem::remove(file);
    return bands;
}

class DecayTimes : public ::testing::TestWithParam<DecayCase>
{
};

TEST_P(DecayTimes, EveryBandDecaysIn60dBPerItsTime)
{
    if (!CheckerAvailable())
        GTEST_SKIP() << "Debian's /usr/bin/python3 with numpy and scipy is needed for the decay checker";
    const DecayCase c = GetParam();
    auto r = Make(c.n, c.rate);
    r->UseAirAbsorption(c.airAbsorption);
    r->CompensateInputPower(false);
    // The crossovers at 200 and 3200 Hz place the 50, 800 and 12800 Hz bands in the low, mid and
    // high decay regions.
    r->SetCrossoverFrequencyLow(200.0f);
    r->SetCrossoverFrequencyHigh(3200.0f);
    r->SetDecayTime(c.decay);
    r->SetRelativeDecayLow(c.relativeLow);
    r->SetRelativeDecayMedium(1.0f);
    r->SetRelativeDecayHigh(0.5f);
    // Let the configuration ramps end before the impulse.
    RunBlocks(*r, Zeros(c.n, 4096), c.n, 512);
    // Clearing after the ramps start the recording from empty lines, so the impulse response alone
    // is measured.
    r->Clear();

    // For short_48k this is 0.5 * 2 = 1 s, so the recording lasts 3 s plus the build-up.
    const float longest = c.decay * std::max(c.relativeLow, 1.0f);
    // The fit starts once the longest line's first pass has gone by.
    velomdsp::Vector<float> ms;
    r->GetDelays(ms);
    // Milliseconds become seconds, plus 5 ms. A longest delay of 147.09 ms gives a fit start of
    // 0.15209 s.
    const float buildUp = *std::max_element(ms.begin(), ms.end()) * 0.001f + 0.005f;
    const auto bands = Check(Record(*r, c.rate, 3.0f * longest + buildUp, c.name), c.rate, false, buildUp);
    ASSERT_EQ(bands.size(), 3u) << "checker output missing";
    // For the defaults this is 1.995, 1.995 and 0.9975 s, the last from the 0.5 high multiplier.
    const double expected[3] = {c.decay * c.relativeLow, c.decay, c.decay * 0.5};
    const char* names[3] = {"50", "800", "12800"};
    for (int b = 0; b < 3; ++b)
    {
        const double t = bands.at(names[b]);
        // With air absorption, the high band is only required to come in under 90 % of its nominal
        // time.
        if (c.airAbsorption && b == 2)
            EXPECT_LT(t, expected[b] * 0.9) << "air absorption shortens the high band";
        else
            EXPECT_NEAR(t, expected[b], 0.1 * expected[b]) << "band " << names[b] << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecayTimes,
    ::testing::Values(DecayCase{8, 44100.0f, 1.995f, 1.0f, false, "defaults_44k"},
                      DecayCase{8, 48000.0f, 1.995f, 1.0f, false, "defaults_48k"},
                      DecayCase{8, 96000.0f, 1.995f, 1.0f, false, "defaults_96k"},
                      DecayCase{8, 48000.0f, 0.5f, 2.0f, false, "short_48k"},
                      DecayCase{8, 44100.0f, 4.0f, 2.0f, false, "long_44k"},
                      DecayCase{12, 48000.0f, 1.995f, 1.0f, false, "n12_48k"},
                      DecayCase{32, 44100.0f, 1.995f, 1.0f, false, "n32_44k"},
                      DecayCase{32, 96000.0f, 0.5f, 2.0f, false, "n32_96k"},
                      DecayCase{8, 48000.0f, 1.995f, 1.0f, true, "air_48k"}),
    [](const ::testing::TestParamInfo<DecayCase>& info) { return std::string(info.param.name); });

TEST(DecayTimes, InfiniteDoesNotDecay)
{
    if (!CheckerAvailable())
        GTEST_SKIP() << "Debian's /usr/bin/python3 with numpy and scipy is needed for the decay checker";
    auto r = Make(8, 44100.0f);
    r->UseAirAbsorption(false);
    r->CompensateInputPower(false);
    r->SetInfinite(true);
    RunBlocks(*r, Zeros(8, 4096), 8, 512);
    r->Clear();
    // Five seconds are recorded in level-drop mode with the fit starting at 0. Each band must lose
    // less than 1 dB.
    const auto bands = Check(Record(*r, 44100.0f, 5.0f, "infinite"), 44100.0f, true);
    ASSERT_EQ(bands.size(), 3u);
    for (const auto& [centre, drop] : bands)
        EXPECT_NEAR(drop, 0.0, 1.0) << "band " << centre << " Hz lost " << -drop << " dB over 4 s";
}

} // namespace

} // namespace reverb_test
