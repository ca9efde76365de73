// Ramped, static and diagonal gain matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BlockHarness.h"
#include "ThreadSanitizer.h"
#include "dsp/VelomDspSignalMatrix.h"
#include "math/VelomDspMatrix.h"
#include "text/VelomDspException.h"

namespace signal_matrix_test
{

using namespace velomdsp;
using velomdsp::testing::BlockDriver;

namespace
{
// Runs a block of n frames on float arrays: ins[i] for every input, outs pre-filled with fill.
struct Frames
{
    Frames(unsigned int nIn, unsigned int nOut, unsigned long n, float in, float fill)
        : in(nIn, std::vector<float>(n, in)), out(nOut, std::vector<float>(n, fill))
    {
    }
    void run(SignalProcessing& b)
    {
        std::vector<const float*> ip;
        for (auto& x : in)
            ip.push_back(x.data());
        std::vector<float*> op;
        for (auto& y : out)
            op.push_back(y.data());
        b.Process(op.data(), ip.data(), out.empty() ? in[0].size() : out[0].size());
    }
    std::vector<std::vector<float>> in, out;
};

TEST(SignalMatrix, PendingGainIsReachedOverTheSecondPeriod)
{
    SignalMatrix m(1, 1);
    EXPECT_EQ(m.GetRampSamples(), 1323);
    m.GetPendingGains()[0] = 1.0f;
    std::vector<float> gain;
    Frames f(1, 1, 64, 1.0f, 0.0f);
    for (int b = 0; b < 50; ++b)
    {
        f.run(m);
        gain.insert(gain.end(), f.out[0].begin(), f.out[0].end());
        if (b == 19)
        {
            EXPECT_EQ(m.GetRampPosition(), 1280);
        }
        if (b == 20)
        {
            EXPECT_EQ(m.GetRampPosition(), 21); // chunks of 43 then 21: a new period started
        }
    }
    for (int i = 0; i <= 1323; ++i)
        ASSERT_EQ(gain[i], 0.0f) << i;
    // Linear from 0 to 1 over the second period, each chunk from its start position's gain to
    // its end position's gain (block joins repeat a gain).
    for (int i = 1323; i < 2646; ++i)
    {
        const int p = i - 1323;
        const int chunkStart = p < 21 ? 0 : 21 + ((p - 21) / 64) * 64;
        const int chunkLen = p < 21 ? 21 : std::min(64, 1323 - chunkStart);
        const double k = p - chunkStart;
        const double want = (chunkStart + k * chunkLen / (chunkLen - 1.0)) / 1323.0;
        ASSERT_NEAR(gain[i], want, 2e-6) << i;
    }
    EXPECT_EQ(gain[1343], gain[1344]);
    for (int i = 2646; i < 3200; ++i)
        ASSERT_EQ(gain[i], 1.0f) << i;
}

TEST(SignalMatrix, ImmediateSettersAndRampTimeZero)
{
    SignalMatrix m(2, 3);
    float row[] = {0.5f, 0.0f, 2.0f};
    m.SetRowGains(1, row, true);
    Frames f(2, 3, 16, 1.0f, 7.0f);
    f.run(m);
    EXPECT_EQ(f.out[0][0], 0.5f);
    EXPECT_EQ(f.out[1][15], 0.0f);
    EXPECT_EQ(f.out[2][3], 2.0f);
    EXPECT_EQ(m.GetCurrentGains()[5], 2.0f);

    // A panner writes its row into the pending gains and passes that very row.
    float* pending = m.GetPendingGains();
    pending[0] = 0.25f;
    m.SetRowGains(0, pending, true);
    EXPECT_EQ(m.GetCurrentGains()[0], 0.25f);

    // Without ramping, writes take effect at once; every new rate promotes pending gains again.
    m.GetPendingGains()[1] = 3.0f;
    m.SetRampTime(0.0f);
    EXPECT_EQ(m.GetRampSamples(), 0);
    EXPECT_EQ(m.GetTargetGains()[1], 3.0f);
    m.SetGain(0, 2, 4.0f, false);
    EXPECT_EQ(m.GetTargetGains()[2], 4.0f);
    m.GetPendingGains()[4] = 9.0f;
    m.SetSamplerate(44100.0f);
    EXPECT_EQ(m.GetTargetGains()[4], 9.0f);
    f.run(m);
    EXPECT_EQ(f.out[1][0], 3.0f + 9.0f);

    m.SetGains(1.0f, false);
    f.run(m);
    EXPECT_EQ(f.out[2][0], 2.0f);
}

// The row setter that writes only listed columns, against the whole-row setter on a twin
// matrix: rows of three gains wandering across the word boundary (one of them -0 now and then),
// each listing its own and the previous row's columns plus bits past the last output. The
// pending, target and current gains keep the same bits through period ends.
TEST(SignalMatrix, ListedColumnsSetTheSameRowAsTheWholeRow)
{
    struct Case
    {
        const char* name;
        float rampMs;
        bool immediate;
    };
    const Case cases[] = {{"ramped", 10.0f, false}, {"immediate", 10.0f, true}, {"no ramp", 0.0f, false}};
    const unsigned int outputs = 70;
    const unsigned long count = 2 * outputs;
    for (const Case& c : cases)
    {
        SignalMatrix listed(2, outputs);
        SignalMatrix whole(2, outputs);
        // Row 0 holds a full row of its own that the listed writes must leave alone.
        const std::vector<float> other(outputs, 0.125f);
        for (SignalMatrix* m : {&listed, &whole})
        {
            m->SetRampTime(c.rampMs);
            m->SetRowGains(0, other.data(), false);
        }
        Frames frames(2, outputs, 300, 0.5f, 0.0f);
        std::uint64_t previous[2] = {0, 0};
        for (unsigned int step = 0; step < 16; ++step)
        {
            std::vector<float> row(outputs, 0.0f);
            std::uint64_t columns[2] = {0, 0};
            for (unsigned int k = 0; k < 3; ++k)
            {
                const unsigned int j = (step * 7 + k * 23) % outputs;
                const float g = 0.25f * static_cast<float>(k + 1) + static_cast<float>(step);
                row[j] = step % 3 == 0 && k == 1 ? -0.0f : g;
                columns[j / 64] |= std::uint64_t{1} << (j % 64);
            }
            const std::uint64_t both[2] = {columns[0] | previous[0],
                                           columns[1] | previous[1] | ~std::uint64_t{0} << (outputs - 64)};
            listed.SetRowGains(1, row.data(), c.immediate, both);
            whole.SetRowGains(1, row.data(), c.immediate);
            const float* twins[3][2] = {{listed.GetPendingGains(), whole.GetPendingGains()},
                                        {listed.GetTargetGains(), whole.GetTargetGains()},
                                        {listed.GetCurrentGains(), whole.GetCurrentGains()}};
            for (const auto& twin : twins)
                EXPECT_EQ(std::memcmp(twin[0], twin[1], count * sizeof(float)), 0) << c.name << ", step " << step;
            frames.run(listed);
            frames.run(whole);
            previous[0] = columns[0];
            previous[1] = columns[1];
        }
    }
}

// A block that mixes into listed outputs only, while a control thread moves a gain from output 0
// to output 5 (a crossfade whose gains add up to 1). The period ends 43 samples into block 20.
// Written before the list is made, the row is taken there, as the whole matrix takes it; written
// after, output 5 is not listed and must not start ramping in that block (it would be silent
// there, and out of step with output 0, until the next block): the crossfade waits for the next
// block, and no sample loses its sum.
TEST(SignalMatrix, ListedBlocksNeverRampAnOutputLeftOffTheList)
{
    const unsigned int outputs = 8;
    const unsigned long n = 64;
    for (const bool afterTheList : {false, true})
    {
        SignalMatrix listed(1, outputs);
        SignalMatrix whole(1, outputs);
        std::vector<float> row(outputs, 0.0f);
        row[0] = 1.0f;
        listed.SetRowGains(0, row.data(), true);
        whole.SetRowGains(0, row.data(), true);
        row[0] = 0.0f;
        row[5] = 1.0f;
        std::vector<std::vector<float>> heard(outputs), wholeHeard(outputs);
        Frames f(1, outputs, n, 1.0f, 0.0f);
        Frames g(1, outputs, n, 1.0f, 0.0f);
        for (int b = 0; b < 60; ++b)
        {
            if (b == 20 && !afterTheList)
                listed.SetRowGains(0, row.data(), false);
            std::vector<unsigned char> flags(outputs, 0);
            listed.MarkNonZeroOutputs(flags.data());
            std::vector<unsigned int> list;
            for (unsigned int j = 0; j < outputs; ++j)
                if (flags[j] != 0)
                    list.push_back(j);
            if (b == 20)
            {
                if (afterTheList)
                    listed.SetRowGains(0, row.data(), false);
                whole.SetRowGains(0, row.data(), false);
            }
            std::vector<float*> op;
            for (auto& y : f.out)
            {
                std::fill(y.begin(), y.end(), 0.0f);
                op.push_back(y.data());
            }
            const float* ip[] = {f.in[0].data()};
            listed.ProcessAddingToOutputs(op.data(), ip, n, list.data(), static_cast<unsigned int>(list.size()));
            g.run(whole);
            for (unsigned int j = 0; j < outputs; ++j)
            {
                heard[j].insert(heard[j].end(), f.out[j].begin(), f.out[j].end());
                wholeHeard[j].insert(wholeHeard[j].end(), g.out[j].begin(), g.out[j].end());
            }
        }
        const char* name = afterTheList ? "written after the list" : "written before the list";
        for (std::size_t i = 0; i < heard[0].size(); ++i)
            ASSERT_NEAR(heard[0][i] + heard[5][i], 1.0f, 1e-6f) << name << ", sample " << i;
        const std::size_t start = afterTheList ? 21 * n : 1323;
        EXPECT_EQ(heard[0][start - 1], 1.0f) << name;
        EXPECT_LT(heard[0][start + 1], 1.0f) << name;
        EXPECT_EQ(heard[5].back(), 1.0f) << name;
        if (!afterTheList)
        {
            for (unsigned int j = 0; j < outputs; ++j)
                EXPECT_EQ(heard[j], wholeHeard[j]) << name << ", output " << j;
        }
    }
}

TEST(SignalMatrix, NewRateKeepsRampTimeAndPointInTime)
{
    SignalMatrix m(1, 1);
    Frames f(1, 1, 661, 1.0f, 0.0f);
    f.run(m);
    EXPECT_EQ(m.GetRampPosition(), 661);
    m.SetSamplerate(48000.0f);
    EXPECT_EQ(m.GetRampSamples(), 1440);
    EXPECT_EQ(m.GetRampPosition(), 719);
    EXPECT_EQ(m.GetSamplerate(), 48000.0f);
}

TEST(SignalMatrix, SkipsInactiveInputsAndUnconnectedOutputs)
{
    SignalMatrix m(2, 2);
    m.SetGains(1.0f, true);
    const short counts[] = {1, 0, 1, 0};
    m.SetInletsAndOutletsStatus(counts);
    std::vector<float> zeros(8, 0.0f);
    const float* in[] = {zeros.data(), zeros.data()};
    m.Perform(std::vector<float*>{zeros.data(), zeros.data()}.data(), in, 0, 1, 0, 0); // activity from cords
    Frames f(2, 2, 8, 1.0f, 5.0f);
    f.run(m);
    EXPECT_EQ(f.out[0][0], 1.0f); // input 1 is not connected, so not active
    EXPECT_EQ(f.out[1][0], 5.0f); // unconnected output untouched
}

TEST(SignalMatrix, AllocationFailureThrows)
{
    VELOM_SKIP_ALLOCATION_FAILURE_UNDER_TSAN();
    EXPECT_THROW(SignalMatrix(1u << 20, 1u << 20), Exception);
}

TEST(StaticSignalMatrix, ThresholdAndSetters)
{
    StaticSignalMatrix m(3, 2);
    EXPECT_EQ(m.GetNumRows(), 3u);
    EXPECT_EQ(m.GetNumCols(), 2u);
    const float column[] = {0.0001f, 0.00011f, -0.5f};
    m.SetColumnGains(1, column);
    Frames f(3, 2, 4, 1.0f, 9.0f);
    f.run(m);
    EXPECT_EQ(f.out[0][0], 0.0f);
    EXPECT_EQ(f.out[1][0], 0.00011f + -0.5f);

    Matrix<float> g(3, 2);
    g(2, 0) = 2.0f;
    m.SetGains(g);
    f.run(m);
    EXPECT_EQ(f.out[0][3], 2.0f);
    EXPECT_EQ(f.out[1][3], 0.0f);
    m.SetGains(1.0f);
    f.out.assign(2, std::vector<float>(4, 1.0f));
    std::vector<const float*> ip = {f.in[0].data(), f.in[1].data(), f.in[2].data()};
    std::vector<float*> op = {f.out[0].data(), f.out[1].data()};
    m.ProcessAdding(op.data(), ip.data(), 4);
    EXPECT_EQ(f.out[1][0], 4.0f);
}

TEST(DiagonalSignalMatrix, ChannelsAndActivity)
{
    DiagonalSignalMatrix m(3);
    const float gains[] = {0.5f, 2.0f, 1.0f};
    m.SetGains(gains, true);
    Frames f(3, 3, 8, 1.0f, 9.0f);
    f.run(m);
    EXPECT_EQ(f.out[0][0], 0.5f);
    EXPECT_EQ(f.out[1][7], 2.0f);

    BlockDriver driver(m);
    driver.Configure(44100, 8);
    driver.Connect({1, 0, 0}, {1, 1, 1});
    std::vector<std::vector<double>> x(3, std::vector<double>(8, 1.0));
    driver.Perform(x, 8);
    EXPECT_EQ(driver.outputs[0][0], 0.5);
    EXPECT_EQ(driver.outputs[1][0], 0.0);
    driver.Connect({0, 0, 0}, {1, 1, 1});
    f.run(m);
    for (auto& y : f.out)
        EXPECT_EQ(y[4], 0.0f);
}

TEST(DiagonalSignalMatrix, RampsPerChannelAndNeverBelowOneSample)
{
    DiagonalSignalMatrix m(1);
    EXPECT_EQ(m.GetRampSamples(), 1323);
    const float one[] = {1.0f};
    m.SetGains(one, false);
    Frames f(1, 1, 1323, 1.0f, 0.0f);
    f.run(m);
    EXPECT_EQ(f.out[0][1322], 0.0f); // the pending gain becomes the target at the period end
    f.run(m);
    EXPECT_EQ(f.out[0][0], 0.0f);
    EXPECT_NEAR(f.out[0][661], 661.0 * 1323 / 1322 / 1323, 1e-6);
    f.run(m);
    EXPECT_EQ(f.out[0][0], 1.0f);

    m.SetSamplerate(10.0f);
    EXPECT_EQ(m.GetRampSamples(), 1);
}
} // namespace

} // namespace signal_matrix_test
