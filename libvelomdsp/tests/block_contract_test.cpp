// The block contract driven as the host drives it: configuration, connections, flags, the
// double-precision entry, down-sampled processing, status text and real-time behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "BlockHarness.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif
#include "dsp/VelomDspRampSignal.h"
#include "dsp/VelomDspSignalMatrix.h"
#include "dsp/VelomDspSignalProcessing.h"

namespace block_contract_test
{

using namespace velomdsp;
using velomdsp::testing::AllocationCounter;
using velomdsp::testing::BlockDriver;
using velomdsp::testing::RecordingBlock;
using velomdsp::testing::ScopedFloatingPointMode;

namespace
{
// Channel c holds (c + 1) + i / 128, so channel 1 at frame 4 is 2.03125. No two channels share a
// value, so a swapped or misrouted channel shows up in an exact comparison.
std::vector<std::vector<double>> rampInputs(unsigned int channels, unsigned long n)
{
    std::vector<std::vector<double>> x(channels, std::vector<double>(n));
    for (unsigned int c = 0; c < channels; ++c)
        for (unsigned long i = 0; i < n; ++i)
            x[c][i] = (c + 1) + 0.0078125 * i; // exact in single precision
    return x;
}

// What one output holds after a block: the block's own output, the bypass copy, zeros, or
// nothing written.
enum class Expect
{
    // The test expects input j on each output j below 3, and -1 on the outputs that have no
    // matching input.
    Processed,
    Copied,
    Zero,
    // On the single-precision entry this leaves the 999 fill in place; on the host entry it reads
    // as 0.
    Untouched
};

// One row of the parameter table. The inlet and outlet lists go straight to Connect, and a count
// above 1 stands for several cords. The three flags go to Perform unchanged. processes says
// whether the block's own processing must run exactly once.
struct FlagCase
{
    const char* name;
    std::vector<short> inlets;
    std::vector<short> outlets;
    long mute, bypass, disabled;
    std::vector<Expect> expected; // per output
    bool processes;
};

// Makes googletest print a failing parameter by its name instead of its bytes.
void PrintTo(const FlagCase& c, std::ostream* os)
{
    *os << c.name;
}

class FlagsAndConnections : public ::testing::TestWithParam<FlagCase>
{
};

const Expect P = Expect::Processed, C = Expect::Copied, Z = Expect::Zero, U = Expect::Untouched;

// The single-precision entry leaves unwritten outputs alone; the host's entry turns them to zeros.
TEST_P(FlagsAndConnections, WritesExactlyTheOutputsTheFlagsSelect)
{
    const FlagCase& c = GetParam();
    const unsigned long n = 16;
    const auto inputs = rampInputs(3, n);
    // Each case runs through both entries, each with a new block, so processCalls counts only that
    // pass.
    for (bool hostEntry : {false, true})
    {
        SCOPED_TRACE(hostEntry ? "double entry" : "single entry");
        RecordingBlock block(3, 5);
        BlockDriver driver(block);
        driver.Configure(44100, 64, true);
        driver.Connect(c.inlets, c.outlets);
        std::vector<std::vector<double>> out;
        if (hostEntry)
        {
            driver.Perform(inputs, n, c.mute, c.bypass, c.disabled);
            EXPECT_FALSE(driver.overrun);
            out = driver.outputs;
        }
        else
        {
            // The outputs start at 999 so that any output the block leaves alone stays visible.
            std::vector<std::vector<float>> in32(3, std::vector<float>(n)), out32(5, std::vector<float>(n, 999.0f));
            std::vector<const float*> ip;
            std::vector<float*> op;
            for (int i = 0; i < 3; ++i)
            {
                for (unsigned long k = 0; k < n; ++k)
                    in32[i][k] = static_cast<float>(inputs[i][k]);
                ip.push_back(in32[i].data());
            }
            for (auto& y : out32)
                op.push_back(y.data());
            // Calls the block's float entry directly, without the driver.
            block.Perform(op.data(), ip.data(), n, c.mute, c.bypass, c.disabled);
            for (auto& y : out32)
                out.emplace_back(y.begin(), y.end());
        }
        EXPECT_EQ(block.processCalls, c.processes ? 1 : 0);
        for (unsigned int j = 0; j < 5; ++j)
        {
            SCOPED_TRACE("output " + std::to_string(j));
            for (unsigned long k = 0; k < n; ++k)
            {
                double want = 0.0;
                switch (c.expected[j])
                {
                case Expect::Processed:
                    want = j < 3 ? inputs[j][k] : -1.0;
                    break;
                case Expect::Copied:
                    // An output copies its input only when that inlet is connected. In
                    // bypass_with_cords_missing, output 1 is Copied, but inlet 1 has no cord, so
                    // it must read 0.
                    want = j < 3 && c.inlets[j] > 0 ? inputs[j][k] : 0.0;
                    break;
                case Expect::Zero:
                    want = 0.0;
                    break;
                case Expect::Untouched:
                    want = hostEntry ? 0.0 : 999.0;
                    break;
                }
                // ASSERT stops at the first wrong frame, so one bad output reports a single frame
                // rather than sixteen.
                ASSERT_EQ(out[j][k], want) << "frame " << k;
            }
        }
    }
}

const std::vector<short> all3 = {1, 1, 1}, all5 = {1, 1, 1, 1, 1};

// By the table: mute wins over bypass, and disabled acts as mute. Bypass copies inputs and zeroes
// the extra outputs. A flag value of 2 writes nothing. Processing needs at least one connected
// outlet, whatever the inlets.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlagsAndConnections,
    ::testing::Values(
        FlagCase{"processed", all3, all5, 0, 0, 0, {P, P, P, P, P}, true},
        FlagCase{"cords_counted_twice", {2, 1, 3}, {2, 1, 1, 1, 4}, 0, 0, 0, {P, P, P, P, P}, true},
        FlagCase{"mute_beats_bypass", all3, all5, 1, 1, 0, {Z, Z, Z, Z, Z}, false},
        FlagCase{"disabled_mutes", all3, all5, 0, 0, 1, {Z, Z, Z, Z, Z}, false},
        FlagCase{"disabled_beats_bypass", all3, all5, 0, 1, 1, {Z, Z, Z, Z, Z}, false},
        FlagCase{"bypass_copies_and_zeroes_the_rest", all3, all5, 0, 1, 0, {C, C, C, Z, Z}, false},
        FlagCase{"bypass_with_cords_missing", {1, 0, 1}, {1, 1, 0, 1, 0}, 0, 1, 0, {C, C, U, Z, U}, false},
        FlagCase{"mute_two_writes_nothing", all3, all5, 2, 0, 0, {U, U, U, U, U}, false},
        FlagCase{"bypass_two_writes_nothing", all3, all5, 0, 2, 0, {U, U, U, U, U}, false},
        FlagCase{"mute_skips_unconnected_outlets", all3, {1, 1, 1, 0, 1}, 1, 0, 0, {Z, Z, Z, U, Z}, false},
        FlagCase{"no_outlet_connected", all3, {0, 0, 0, 0, 0}, 0, 0, 0, {U, U, U, U, U}, false},
        FlagCase{"one_outlet_is_enough", {0, 0, 0}, {0, 0, 1, 0, 0}, 0, 0, 0, {P, P, P, P, P}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With no outputs at all, the block still processes even though nothing is connected, unlike the
// no_outlet_connected case.
TEST(BlockContract, BlockWithoutOutputsIsProcessed)
{
    RecordingBlock block(2, 0);
    BlockDriver driver(block);
    driver.Configure(48000, 32);
    driver.Connect({0, 0}, {});
    driver.Perform(rampInputs(2, 32), 32);
    EXPECT_EQ(block.processCalls, 1);
}

TEST(BlockContract, ConfigureAppliesDefaultsAndCallsInOrder)
{
    RecordingBlock block(1, 1);
    // Rate 0 and size 0 fall back to 44100 Hz and 512 frames. Each setter is called once, then
    // Clear once.
    block.Configure(0, 0, false);
    EXPECT_EQ(block.GetSamplerate(), 44100.0f);
    EXPECT_EQ(block.GetMaxBlockSize(), 512u);
    EXPECT_EQ(block.setSamplerateCalls, 1);
    EXPECT_EQ(block.setMaxBlockSizeCalls, 1);
    EXPECT_EQ(block.clearCalls, 1);

    // Unchanged values without force: nothing is called, but the denormal modes are still set.
    block.ResetCounts();
    {
        ScopedFloatingPointMode keep;
#if defined(__x86_64__)
        // 0x8040 covers the flush-to-zero and denormals-are-zero bits of MXCSR. Clearing them
        // first proves that Configure sets them again.
        _mm_setcsr(_mm_getcsr() & ~0x8040u);
#endif
        block.Configure(44100, 512, false);
#if defined(__x86_64__)
        EXPECT_EQ(ScopedFloatingPointMode::Current() & 0x8040u, 0x8040u);
#endif
    }
    EXPECT_EQ(block.setSamplerateCalls + block.setMaxBlockSizeCalls + block.clearCalls, 0);

    // force makes Clear run even though neither value changed.
    block.Configure(44100, 512, true);
    EXPECT_EQ(block.clearCalls, 1);
    block.Configure(std::numeric_limits<float>::quiet_NaN(), 512, false); // counts as unchanged
    EXPECT_EQ(block.clearCalls, 1);
    // A new rate changes the stored value and costs one more Clear, so the count goes from 1 to 2.
    block.Configure(48000, 512, false);
    EXPECT_EQ(block.GetSamplerate(), 48000.0f);
    EXPECT_EQ(block.clearCalls, 2);
}

// At half rate the stored rate and size are the host values halved, and the size is rounded down.
TEST(BlockContract, DownSampledConfigurationHalvesAndAppliesDefaults)
{
    RecordingBlock block(1, 2);
    block.UseDownSampling(true, 48000, 64);
    EXPECT_TRUE(block.IsDownSampling());
    block.ResetCounts();
    for (int i = 0; i < 2; ++i)
    {
        block.Configure(48000, 64, false); // every call reconfigures
        EXPECT_EQ(block.GetSamplerate(), 24000.0f);
        EXPECT_EQ(block.GetMaxBlockSize(), 32u);
    }
    EXPECT_EQ(block.clearCalls, 2);
    // 63 / 2 rounds down to 31.
    block.Configure(48000, 63, false);
    EXPECT_EQ(block.GetMaxBlockSize(), 31u);
    // Rate and size 0 take the defaults before halving: never a stored rate of 0.
    block.Configure(0, 0, false);
    // 0 becomes 44100 and then 22050; size 0 becomes 512 and then 256.
    EXPECT_EQ(block.GetSamplerate(), 22050.0f);
    EXPECT_EQ(block.GetMaxBlockSize(), 256u);

    // Turning half rate off restores the full values passed here, not the halved ones.
    block.UseDownSampling(false, 48000, 64);
    EXPECT_FALSE(block.IsDownSampling());
    EXPECT_EQ(block.GetSamplerate(), 48000.0f);
    EXPECT_EQ(block.GetMaxBlockSize(), 64u);
}

TEST(BlockContract, DownSampledRouteDelaysByTenSamples)
{
    RecordingBlock block(1, 1);
    BlockDriver driver(block);
    block.UseDownSampling(true, 48000, 64);
    driver.Configure(48000, 64);
    driver.Connect();
    // An impulse on an odd sample meets only the decimator's centre tap (0.5); the interpolator
    // puts it back on an odd sample with half of it on either side.
    std::vector<std::vector<double>> x(1, std::vector<double>(256, 0.0));
    x[0][1] = 1.0;
    const auto y = driver.Run(x, 64);
    for (unsigned long i = 0; i < 256; ++i)
    {
        // The impulse at frame 1 plus the ten-sample delay puts the peak at 11.
        const double want = i == 11 ? 0.5 : (i == 10 || i == 12) ? 0.25 : 0.0;
        ASSERT_EQ(y[0][i], want) << i;
    }
    // The block itself saw 32 frames per host block of 64.
    EXPECT_EQ(block.lastFrames, 32u);
}

TEST(BlockContract, DownSampledBlocksOfOtherSizesAreSilence)
{
    RecordingBlock block(1, 2);
    BlockDriver driver(block);
    block.UseDownSampling(true, 48000, 64);
    driver.Configure(48000, 64);
    driver.Connect();
    // A 32-frame block against a configured 64 is not resampled: no processing and all-zero
    // outputs.
    driver.Perform(rampInputs(1, 32), 32);
    EXPECT_EQ(block.processCalls, 0);
    for (const auto& y : driver.outputs)
        for (double v : y)
            ASSERT_EQ(v, 0.0);

    // Host vectors below 2 frames cannot be halved: silence, nothing read or written outside.
    block.UseDownSampling(true, 48000, 1);
    driver.Configure(48000, 1);
    driver.Perform(rampInputs(1, 1), 1);
    EXPECT_FALSE(driver.overrun);
    EXPECT_EQ(driver.outputs[0][0], 0.0);
    EXPECT_EQ(block.processCalls, 0);
}

TEST(BlockContract, OddDownSampledSizeWritesEveryOutput)
{
    RecordingBlock block(1, 1);
    BlockDriver driver(block);
    block.UseDownSampling(true, 48000, 63);
    driver.Configure(48000, 63);
    driver.Connect();
    // Four blocks of a constant 1, at an odd host size.
    std::vector<std::vector<double>> x(1, std::vector<double>(63 * 4, 1.0));
    const auto y = driver.Run(x, 63);
    EXPECT_FALSE(driver.overrun);
    // 63 halves to 31 frames for the block. The 63rd host frame comes from the repeat described
    // below.
    EXPECT_EQ(block.lastFrames, 31u);
    // A constant settles to exactly 1; the last sample of each block repeats the one before.
    for (unsigned long i = 63; i < y[0].size(); ++i)
        ASSERT_EQ(y[0][i], 1.0) << i;
}

TEST(BlockContract, ChannelCountChangesRebuildTheResamplers)
{
    RecordingBlock block(1, 1);
    BlockDriver driver(block);
    block.UseDownSampling(true, 44100, 16);
    driver.Configure(44100, 16);
    driver.Connect();
    driver.Perform(rampInputs(1, 16), 16);

    // Changes the channel counts without reconfiguring, so the resamplers still have the old
    // sizes.
    block.SetNumInputsAndOutputs(3, 4);
    // Until the next configuration the half-rate route does not fit: silence, no stray access.
    driver.Connect();
    driver.Perform(rampInputs(3, 16), 16);
    EXPECT_FALSE(driver.overrun);
    for (const auto& y : driver.outputs)
        for (double v : y)
            ASSERT_EQ(v, 0.0);

    // Reconfiguring rebuilds the half-rate route for three inputs and four outputs.
    driver.Configure(44100, 16);
    std::vector<std::vector<double>> x(3, std::vector<double>(160, 0.5));
    const auto y = driver.Run(x, 16);
    ASSERT_EQ(y.size(), 4u);
    // Output 2 carries input 2, and output 3 has no input, so it gets the -1 mark. Both are
    // checked on the last frame, after settling.
    EXPECT_EQ(y[2].back(), 0.5);
    EXPECT_EQ(y[3].back(), -1.0);
}

TEST(BlockContract, HostEntryServesOnlyConfiguredBlocks)
{
    RecordingBlock block(1, 1);
    BlockDriver driver(block);
    driver.Configure(44100, 32);
    // Never told its connections: it holds no conversion buffers and plays silence.
    driver.Perform(rampInputs(1, 32), 32);
    // Without Connect nothing is processed, and the output still reads 0.
    EXPECT_EQ(driver.outputs[0][5], 0.0);
    EXPECT_EQ(block.processCalls, 0);
    driver.Connect();
    driver.Perform(rampInputs(1, 32), 32);
    EXPECT_EQ(block.processCalls, 1);
    // Longer than configured: silence instead of an allocation on the audio thread.
    driver.Perform(rampInputs(1, 64), 64);
    EXPECT_EQ(block.processCalls, 1);
    EXPECT_FALSE(driver.overrun);
    for (double v : driver.outputs[0])
        ASSERT_EQ(v, 0.0);
}

TEST(BlockContract, SilenceDetectionCountsHostFramesWhenDownSampling)
{
    // 1 s at 44100 Hz in blocks of 64 is reached on the 690th block, at the host rate, whether
    // or not the block runs at half rate.
    for (bool half : {false, true})
    {
        SCOPED_TRACE(half ? "down-sampled" : "full rate");
        RecordingBlock block(1, 1);
        BlockDriver driver(block);
        if (half)
            block.UseDownSampling(true, 44100, 64);
        driver.Configure(44100, 64);
        driver.Connect();
        // The threshold is set after Configure and Connect, so the silence count starts here.
        block.SetAutoMuteThreshold(1.0f);
        std::vector<std::vector<double>> silent(1, std::vector<double>(64, 0.0));
        for (int b = 1; b <= 689; ++b)
            driver.Perform(silent, 64);
        EXPECT_TRUE(block.lastInputActive);
        driver.Perform(silent, 64);
        EXPECT_FALSE(block.lastInputActive);
        // One nonzero sample on the last frame marks the input active again within that same
        // block.
        silent[0][63] = 1e-3;
        driver.Perform(silent, 64);
        EXPECT_TRUE(block.lastInputActive);
    }
}

TEST(BlockContract, DescriptionsAndStatus)
{
    RecordingBlock block(2, 3);
    // An input index outside 0 to 1 gives empty text.
    EXPECT_EQ(block.GetInputDescription(-1).Str(), "");
    EXPECT_EQ(block.GetInputDescription(0).Str(), "input #1");
    EXPECT_EQ(block.GetInputDescription(2).Str(), "");
    EXPECT_EQ(block.GetOutputDescription(2).Str(), "output #3");
    // Any output index outside 0 to 2 names the extra "dumpout" outlet.
    EXPECT_EQ(block.GetOutputDescription(3).Str(), "dumpout");
    EXPECT_EQ(block.GetOutputDescription(-1).Str(), "dumpout");

    std::ostringstream text;
    // Never configured, the block reports its defaults of 44.1 kHz and 512, with every channel
    // counted as connected.
    block.PrintDspStatus(text);
    EXPECT_EQ(text.str(), "samplerate           : 44.1 kHz\n"
                          "buffersize           : 512\n"
                          "downsampling         : false\n"
                          "numinputs connected  : 2 / 2\n"
                          "auto-mute is disabled\n"
                          "numoutputs connected : 3 / 3\n");
    // The list overload gives the same six lines without their line ends.
    StringArray lines;
    block.PrintDspStatus(lines);
    ASSERT_EQ(lines.Size(), 6u);
    EXPECT_EQ(lines[2].Str(), "downsampling         : false");
}

TEST(Denormals, TurnOffSetsBothModesAndKeepsTheRest)
{
    ScopedFloatingPointMode keep;
#if defined(__x86_64__)
    const unsigned int before = (_mm_getcsr() & ~0x8040u) | 0x6000u; // round toward zero as a witness
    _mm_setcsr(before);
    Denormals::TurnOff();
    // TurnOff adds only the two denormal bits; the rounding bits and everything else stay as they
    // were.
    EXPECT_EQ(_mm_getcsr(), before | 0x8040u);
#endif
    // volatile keeps the compiler from folding the product at build time, so the running mode
    // decides it. 1e-30 times 1e-10 is 1e-40, below the smallest normal float (about 1.18e-38), so
    // with flush-to-zero the result is 0.
    volatile float tiny = 1e-30f;
    volatile float product = tiny * 1e-10f; // a denormal result
    EXPECT_EQ(product, 0.0f);
    EXPECT_EQ(Denormals::DCOffset, 0.0f);
}

// After the first block of a configured size, neither the host's entry nor the blocks' own
// processing allocate.
TEST(RealTime, PerformAllocatesNothingAfterTheFirstBlock)
{
    if (!AllocationCounter::Available())
        GTEST_SKIP() << "allocation hooks need the AddressSanitizer build";
    ScopedFloatingPointMode keep;
    RecordingBlock recording(2, 2);
    RecordingBlock halfRate(2, 3);
    halfRate.UseDownSampling(true, 48000, 64);
    SignalMatrix matrix(2, 4);
    StaticSignalMatrix decoder(4, 2);
    DiagonalSignalMatrix diagonal(3);
    MultiRampSignal ramps(2);
    // Six blocks of different kinds, including the half-rate one, all held to the same rule.
    std::vector<SignalProcessing*> blocks = {&recording, &halfRate, &matrix, &decoder, &diagonal, &ramps};
    for (SignalProcessing* block : blocks)
    {
        BlockDriver driver(*block);
        driver.Configure(48000, 64);
        driver.Connect();
        block->SetAutoMuteThreshold(1.0f);
        const auto x = rampInputs(block->GetNumInputs(), 64);
        // The first block runs outside the count, so any first-time buffer growth is allowed
        // there.
        driver.Perform(x, 64);
        // Buffers of the driver are made before counting starts.
        std::vector<const double*> in;
        for (const auto& c : x)
            in.push_back(c.data());
        std::vector<std::vector<double>> y(block->GetNumOutputs(), std::vector<double>(64));
        std::vector<double*> out;
        for (auto& c : y)
            out.push_back(c.data());
        const float diagonalGains[] = {0.5f, 1.0f, 0.25f};
        long count = 0;
        {
            AllocationCounter counter;
            for (int b = 0; b < 20; ++b)
            {
                // The setters run inside the count with false as their last argument, so parameter
                // changes are held to the same rule.
                matrix.SetGain(b % 2, b % 4, 0.1f * b, false);
                diagonal.SetGains(diagonalGains, false);
                ramps.SetValue(b % 3 * 0.5f, false);
                // Each round uses the double entry three times: plain, bypassed and muted.
                block->Perform(out.data(), in.data(), 64, 0, 0, 0);
                block->Perform(out.data(), in.data(), 64, 0, 1, 0);
                block->Perform(out.data(), in.data(), 64, 1, 0, 0);
            }
            count = counter.Count();
        }
        EXPECT_EQ(count, 0) << "block with " << block->GetNumInputs() << " inputs";
    }
}
} // namespace

} // namespace block_contract_test
