// The delay generator: worked delay sets, the random walk for more than 16 delays (repeatable,
// thread-safe, and leaving the C library's generator alone).

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "room/AurnDelgen.h"

namespace delay_generator_test
{

namespace
{

// One delay set: n delays from start to end at the given distribution, and the start and end the
// generator reports after adjusting its inputs.
struct GeneratorCase
{
    unsigned n;
    float start, end, distribution;
    std::vector<float> expected; // ms; empty to check only the ends
    float expectedStart, expectedEnd;
};

class DelgenCases : public ::testing::TestWithParam<GeneratorCase>
{
};

TEST_P(DelgenCases, WorkedValues)
{
    // The parameter is copied out because GetParam returns a reference into the instantiated
    // values.
    const GeneratorCase c = GetParam();
    Aurn::Delgen g(c.n, c.start, c.end, c.distribution);
    const velomdsp::Vector<float>& d = g.GetDelays();
    ASSERT_EQ(d.size(), c.n);
    EXPECT_NEAR(g.GetStart(), c.expectedStart, 5e-6);
    EXPECT_NEAR(g.GetEnd(), c.expectedEnd, 5e-6);
    // The ends must match the reported start and end exactly, while inner delays need only lie
    // within 0.005 ms of the worked values.
    EXPECT_EQ(d.front(), g.GetStart());
    EXPECT_EQ(d.back(), g.GetEnd());
    for (size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_NEAR(d[i], c.expected[i], 0.005f) << "delay " << i;
}

// The first two rows show the range being adjusted: 30 to 31 becomes 30 to 33.2879817, and an
// inverted 0.2 to 0.1 becomes 1 to 4.2879817. Both spans come out at 3.2879817 ms, and the low
// start is raised to 1.
INSTANTIATE_TEST_SUITE_P(
    Sets, DelgenCases,
    ::testing::Values(
        GeneratorCase{8, 30.0f, 31.0f, 0.5f, {}, 30.0f, 33.2879817f},
        GeneratorCase{8, 0.2f, 0.1f, 0.5f, {}, 1.0f, 4.2879817f},
        GeneratorCase{2, 20.0f, 40.0f, 0.5f, {20.0f, 40.0f}, 20.0f, 40.0f},
        GeneratorCase{8, 22.22f, 39.71f, 0.5f, {22.22f, 25.30f, 26.64f, 28.91f, 32.27f, 34.41f, 36.78f, 39.71f}, 22.22f,
                      39.71f},
        GeneratorCase{4, 22.22f, 39.71f, 0.5f, {22.22f, 27.61f, 33.45f, 39.71f}, 22.22f, 39.71f},
        GeneratorCase{8, 52.91f, 147.09f, 0.5f, {52.91f, 69.48f, 76.69f, 88.95f, 107.05f, 118.53f, 131.30f, 147.09f},
                      52.91f, 147.09f}));

TEST(Delgen, NIsTwoGivesExactlyStartAndEnd)
{
    // With two delays, both ends come back exactly as given, whatever the distribution is.
    Aurn::Delgen g(2, 21.5f, 77.25f, 0.3f);
    EXPECT_EQ(g.GetDelays()[0], 21.5f);
    EXPECT_EQ(g.GetDelays()[1], 77.25f);
}

TEST(Delgen, DistributionIsClamped)
{
    // Distribution is clamped to the range 0.1 to 0.9 at both ends.
    EXPECT_FLOAT_EQ(Aurn::Delgen(8, 20, 40, 0.01f).GetDistribution(), 0.1f);
    EXPECT_FLOAT_EQ(Aurn::Delgen(8, 20, 40, 2.0f).GetDistribution(), 0.9f);
}

// More than 16 delays ---------------------------------------------------------------------------

std::vector<float> Set(unsigned n)
{
    // Fixed range of 20 to 60 ms at distribution 0.3. The result is copied into a std::vector so
    // that whole sets compare with ==.
    Aurn::Delgen g(n, 20.0f, 60.0f, 0.3f);
    return std::vector<float>(g.GetDelays().begin(), g.GetDelays().end());
}

TEST(Delgen, RandomWalkRisesFromStartToEnd)
{
    // Both sizes are above 16, so the random walk is used. The ends must be exact and every step
    // must rise strictly.
    for (unsigned n : {20u, 32u})
    {
        const std::vector<float> d = Set(n);
        ASSERT_EQ(d.size(), n);
        EXPECT_EQ(d.front(), 20.0f);
        EXPECT_EQ(d.back(), 60.0f);
        for (unsigned i = 1; i < n; ++i)
            EXPECT_GT(d[i], d[i - 1]) << "n " << n << ", delay " << i;
    }
}

TEST(Delgen, RandomWalkIsPinnedAndRepeatable)
{
    // The private generator (mt19937 seeded with 0) is fixed by the C++ standard; the set below
    // comes from numpy's MT19937 seeded the same way (tools/make_delgen_walk.py).
    const std::vector<float> pinned = {20.000000f, 20.010855f, 20.081053f, 20.308004f, 20.861588f,
                                       21.497641f, 22.822205f, 23.955910f, 26.230881f, 27.623842f,
                                       30.010414f, 32.933754f, 34.904869f, 37.369598f, 39.184574f,
                                       45.332565f, 45.760757f, 53.752304f, 56.266922f, 60.000000f};
    const std::vector<float> d = Set(20);
    ASSERT_EQ(d.size(), pinned.size());
    // A tolerance of 2e-4 absorbs float rounding against values computed elsewhere.
    for (size_t i = 0; i < d.size(); ++i)
        EXPECT_NEAR(d[i], pinned[i], 2e-4) << i;
    // A second construction must give the identical set, so no generator state carries over from
    // one Delgen to the next.
    EXPECT_EQ(Set(20), d);
}

TEST(Delgen, ThreadsGetTheSameSetAndRandIsUntouched)
{
    const std::vector<float> reference = Set(32);
    std::vector<float> a, b;
    // Two threads build the set 50 times each, concurrently. Each final set must equal the one
    // built alone, so concurrent construction must not disturb any shared state.
    std::thread ta([&] {
        for (int i = 0; i < 50; ++i)
            a = Set(32);
    });
    std::thread tb([&] {
        for (int i = 0; i < 50; ++i)
            b = Set(32);
    });
    ta.join();
    tb.join();
    EXPECT_EQ(a, reference);
    EXPECT_EQ(b, reference);

    // The first rand() after srand(7) must be the same with or without the two Set calls in
    // between, so Set neither reseeds rand nor draws from it.
    std::srand(7);
    const int first = std::rand();
    std::srand(7);
    Set(20);
    Set(32);
    EXPECT_EQ(std::rand(), first) << "the C library's generator must not be reseeded";
}

} // namespace

} // namespace delay_generator_test
