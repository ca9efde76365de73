// The direct-form recursive filter against scipy's lfilter (tools/make_iir_cases.py), its edge
// cases, and the crossfading pair against the crossfade of two steady filters.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BlockHarness.h"
#include "filters/AurnFadedIIRFilter.h"
#include "filters/AurnIIRFilter.h"

namespace iir_filter_test
{

using Aurn::FadedIIRFilter;
using Aurn::IIRFilter;

namespace
{
struct Case
{
    unsigned order = 0;
    std::vector<float> b, a, x;
    std::vector<double> y;
};

std::vector<Case> ReadCases()
{
    std::vector<Case> cases;
    std::ifstream file(VELOM_SOURCE_DIR "/libaurn/tests/data/iir_reference.txt");
    std::string line;
    while (std::getline(file, line))
    {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "case")
        {
            cases.emplace_back();
            in >> cases.back().order;
            continue;
        }
        if (cases.empty())
            continue;
        Case& c = cases.back();
        double v;
        while (in >> v)
        {
            if (key == "b")
                c.b.push_back(static_cast<float>(v));
            else if (key == "a")
                c.a.push_back(static_cast<float>(v));
            else if (key == "x")
                c.x.push_back(static_cast<float>(v));
            else if (key == "y")
                c.y.push_back(v);
        }
    }
    return cases;
}

std::vector<float> Layout(const std::vector<float>& b, const std::vector<float>& a)
{
    std::vector<float> c = b;
    c.insert(c.end(), a.begin(), a.end());
    return c;
}
} // namespace

// Blocks of random lengths (0 to 97 samples), out of place and in place, against lfilter, within
// 2e-6 of the output's peak.
TEST(IIRFilter, MatchesLfilter)
{
    const std::vector<Case> cases = ReadCases();
    ASSERT_EQ(cases.size(), 18u) << "iir_reference.txt missing or incomplete";
    std::mt19937 rng(7);
    for (const Case& c : cases)
    {
        for (bool inPlace : {false, true})
        {
            IIRFilter f(c.order);
            const std::vector<float> coefficients = Layout(c.b, c.a);
            f.SetCoefficients(coefficients.data());
            EXPECT_TRUE(f.IsStable()) << "order " << c.order;
            std::vector<float> out(c.x.size());
            if (inPlace)
                out = c.x;
            for (size_t done = 0; done < c.x.size();)
            {
                const size_t n = std::min<size_t>(rng() % 98, c.x.size() - done);
                f.Process(out.data() + done, inPlace ? out.data() + done : c.x.data() + done, n);
                done += n;
            }
            double peak = 1.0;
            for (double v : c.y)
                peak = std::max(peak, std::fabs(v));
            double worst = 0.0;
            for (size_t i = 0; i < out.size(); ++i)
                worst = std::max(worst, std::fabs(out[i] - c.y[i]) / peak);
            // Single-precision recursion: about ten float roundings of the peak at order 8.
            EXPECT_LT(worst, 2e-6) << "order " << c.order << (inPlace ? " in place" : "");
        }
    }
}

TEST(IIRFilter, EdgeCases)
{
    // Order 1: y[n] = b0 x[n] + b1 x[n-1] - a1 y[n-1].
    {
        IIRFilter f(1);
        const float c[] = {0.5f, 0.25f, 1.0f, -0.5f};
        f.SetCoefficients(c);
        const float x[] = {1.0f, 2.0f, 0.0f, -1.0f};
        float y[4];
        f.Process(y, x, 4);
        float expected[4], px = 0.0f, py = 0.0f;
        for (int i = 0; i < 4; ++i)
        {
            expected[i] = 0.5f * x[i] + 0.25f * px + 0.5f * py;
            px = x[i];
            py = expected[i];
        }
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(y[i], expected[i]) << i;
        velomdsp::Vector<float> back;
        f.GetCoefficients(back);
        ASSERT_EQ(back.size(), 4u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(back[i], c[i]);
        EXPECT_EQ(f.GetNumCoefficients(), 4u);
    }
    // A new filter of any order outputs zeros, even for a loud input.
    for (unsigned order : {0u, 1u, 5u})
    {
        IIRFilter f(order);
        std::vector<float> x(16, 1.0f), y(16, 9.0f);
        f.Process(y.data(), x.data(), 16);
        for (float v : y)
            EXPECT_EQ(v, 0.0f) << "order " << order;
        EXPECT_EQ(f.GetNumCoefficients(), 2 * order + 2);
    }
    // Order 0 is a gain.
    {
        IIRFilter f(0);
        const float c[] = {-2.0f, 1.0f};
        f.SetCoefficients(c);
        const float x[] = {1.0f, 0.5f};
        float y[2];
        f.Process(y, x, 2);
        EXPECT_EQ(y[0], -2.0f);
        EXPECT_EQ(y[1], -1.0f);
    }
    // A larger order keeps the coefficients in place and adds zeros, with a0 = 1.
    {
        IIRFilter f(1);
        const float c[] = {0.5f, 0.25f, 1.0f, -0.5f};
        f.SetCoefficients(c);
        f.SetOrder(3);
        velomdsp::Vector<float> back;
        f.GetCoefficients(back);
        const std::vector<float> expected = {0.5f, 0.25f, 0.0f, 0.0f, 1.0f, -0.5f, 0.0f, 0.0f};
        ASSERT_EQ(back.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(back[i], expected[i]) << i;
        f.ClearTaps();
        f.GetCoefficients(back);
        for (size_t i = 0; i < back.size(); ++i)
            EXPECT_EQ(back[i], i == 4 ? 1.0f : 0.0f) << i;
    }
    // SetState leaves cleared histories: the output then equals a fresh filter's.
    {
        const float c[] = {1.0f, 0.0f, 1.0f, -0.9f};
        IIRFilter running(1), other(1), fresh(1);
        running.SetCoefficients(c);
        other.SetCoefficients(c);
        fresh.SetCoefficients(c);
        std::vector<float> x(8, 1.0f), y(8), z(8);
        running.Process(y.data(), x.data(), 8);
        other.Process(y.data(), x.data(), 8);
        running.SetState(other);
        running.Process(y.data(), x.data(), 8);
        fresh.Process(z.data(), x.data(), 8);
        EXPECT_EQ(y, z);
    }
    // Stability and minimum phase from the roots.
    {
        IIRFilter f(1);
        const float unstable[] = {1.0f, -2.0f, 1.0f, -1.5f};
        f.SetCoefficients(unstable);
        EXPECT_FALSE(f.IsStable());
        EXPECT_FALSE(f.IsMinimumPhase());
        const float stable[] = {1.0f, 0.5f, 1.0f, -0.5f};
        f.SetCoefficients(stable);
        EXPECT_TRUE(f.IsStable());
        EXPECT_TRUE(f.IsMinimumPhase());
    }
}

// A coefficient change on a running 200 Hz + 3 kHz signal: the incoming filter starts from
// silence, yet the output stays within -60 dB of the linear crossfade of the two filters run
// steadily from the start. Poles at 0.96, the slowest of the head models. No allocation.
TEST(FadedIIRFilter, CrossfadeOfTwoSteadyFilters)
{
    const float rate = 48000.0f;
    const unsigned block = 64, blocks = 40, changeBlock = 10;
    const float first[] = {0.3f, 0.1f, 1.0f, -0.6f};
    const float second[] = {0.02f, 0.02f, 1.0f, -0.96f};
    std::vector<float> x(block * blocks);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 200.0 * i / rate) +
                                  0.5 * std::sin(2 * M_PI * 3000.0 * i / rate));

    FadedIIRFilter pair(1);
    pair.SetSamplerate(rate);
    pair.SetMaxBlockSize(block);
    pair.SetCoefficients(first, true);
    std::vector<float> out(x.size());
    {
        velomdsp::testing::AllocationCounter allocations;
        for (unsigned k = 0; k < blocks; ++k)
        {
            if (k == changeBlock)
                pair.SetCoefficients(second, false);
            pair.Process(out.data() + k * block, x.data() + k * block, block);
        }
        if (velomdsp::testing::AllocationCounter::Available())
        {
            EXPECT_EQ(allocations.Count(), 0);
        }
    }

    IIRFilter a(1), b(1);
    a.SetCoefficients(first);
    b.SetCoefficients(second);
    std::vector<float> ya(x.size()), yb(x.size());
    a.Process(ya.data(), x.data(), x.size());
    b.Process(yb.data(), x.data(), x.size());
    // Heard: the first filter up to the block after the change, then a 5 ms linear fade.
    const size_t fadeStart = (changeBlock + 1) * block;
    const size_t fadeLength = static_cast<size_t>(std::ceil(0.005 * rate));
    double error = 0.0, energy = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        double wb = 0.0;
        if (i >= fadeStart)
            wb = std::min(1.0, static_cast<double>(i - fadeStart) / fadeLength);
        const double expected = (1.0 - wb) * ya[i] + wb * yb[i];
        error += (out[i] - expected) * (out[i] - expected);
        energy += expected * expected;
    }
    const double db = 10.0 * std::log10(error / energy);
    EXPECT_LT(db, -60.0);
    RecordProperty("error_db", std::to_string(db));
}

} // namespace iir_filter_test
