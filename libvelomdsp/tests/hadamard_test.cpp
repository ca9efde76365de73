// The fast Hadamard transform against the Sylvester matrix H[i][j] = (-1)^popcount(i AND j) (the
// matrix of scipy.linalg.hadamard), the sign-change rows of each ordering, SetSize, bad sizes
// and the normalisation.

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "dsp/VelomDspHadamard.h"
#include "text/VelomDspException.h"
#include "StderrCapture.h"

namespace hadamard_test
{

using namespace velomdsp;

namespace
{
using Ordering = FastHadamardTransform::HadamardOrdering;

// Turns the integer ordering codes used in these tests (0, 1, 2, 7) into the enum by a plain cast,
// with no range check.
Ordering O(int o)
{
    return static_cast<Ordering>(o);
}

// Row i of the transform's matrix, as the output of a unit impulse on each channel in turn.
std::vector<std::vector<float>> Matrix(FastHadamardTransform& t, unsigned int size)
{
    // m[i][j] is output channel i for a unit impulse on input channel j, so column j of m is the
    // transform of that impulse.
    std::vector<std::vector<float>> m(size, std::vector<float>(size));
    for (unsigned int j = 0; j < size; ++j)
    {
        // Each channel holds a single sample, all zero except channel j.
        std::vector<std::vector<float>> ch(size, std::vector<float>(1, 0.0f));
        ch[j][0] = 1.0f;
        std::vector<float*> p;
        for (auto& c : ch)
            p.push_back(c.data());
        // Process works in place through the channel pointers, so ch holds the output once it
        // returns.
        t.Process(p.data(), size, 1);
        for (unsigned int i = 0; i < size; ++i)
            m[i][j] = ch[i][0];
    }
    return m;
}

// Counts, for each matrix row, the sign flips between neighbouring columns; only > 0 is tested, so
// a zero counts as negative. For example, row {1, -1, -1, 1} gives 2.
std::vector<int> SignChanges(FastHadamardTransform& t, unsigned int size)
{
    std::vector<int> counts;
    for (const auto& row : Matrix(t, size))
    {
        int c = 0;
        for (unsigned int j = 1; j < size; ++j)
            c += (row[j] > 0) != (row[j - 1] > 0);
        counts.push_back(c);
    }
    return counts;
}
} // namespace

TEST(Hadamard, NaturalOrderingIsTheSylvesterMatrix)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (unsigned int size : {1u, 2u, 4u, 8u, 16u, 32u, 64u})
    {
        FastHadamardTransform t(size, FastHadamardTransform::DefaultOrdering, false);
        const unsigned long n = 37;
        std::vector<std::vector<float>> x(size, std::vector<float>(n));
        for (auto& c : x)
            for (auto& v : c)
                v = u(rng);
        // y is transformed in place while x keeps the input for the reference sum.
        auto y = x;
        std::vector<float*> p;
        for (auto& c : y)
            p.push_back(c.data());
        t.Process(p.data(), size, n);
        for (unsigned int i = 0; i < size; ++i)
            for (unsigned long s = 0; s < n; ++s)
            {
                double expected = 0.0;
                for (unsigned int j = 0; j < size; ++j)
                    expected += (std::popcount(i & j) % 2 ? -1.0 : 1.0) * x[j][s];
                ASSERT_NEAR(y[i][s], expected, 1e-5) << "size " << size;
            }
    }
}

TEST(Hadamard, SignChangesOfEachOrdering)
{
    struct Case
    {
        unsigned int size;
        int ordering;
        std::vector<int> changes;
    };
    // Each case lists the sign changes of the output rows in order. The Sylvester rows of size 4
    // have 0, 3, 1, 2 changes, the list expected of ordering 2, while ordering 0 expects rows in
    // rising order of changes.
    for (const Case& c : std::vector<Case>{{4, 0, {0, 1, 2, 3}},
                                           {4, 1, {0, 1, 3, 2}},
                                           {4, 2, {0, 3, 1, 2}},
                                           {8, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
                                           {8, 7, {0, 1, 2, 3, 4, 5, 6, 7}},
                                           {8, 1, {0, 1, 3, 2, 7, 6, 4, 5}},
                                           {8, 2, {0, 7, 3, 4, 1, 6, 2, 5}}})
    {
        FastHadamardTransform t(c.size, O(c.ordering), false);
        EXPECT_EQ(SignChanges(t, c.size), c.changes) << "size " << c.size << " ordering " << c.ordering;
    }
    // After SetSize the reordering orderings work at the new size.
    FastHadamardTransform t(4, O(0), false);
    // The size grows from 4 to 16 with ordering 0 kept, so the rows must come out with 0 to 15
    // sign changes.
    t.SetSize(16);
    std::vector<int> sequency(16);
    for (int i = 0; i < 16; ++i)
        sequency[i] = i;
    EXPECT_EQ(SignChanges(t, 16), sequency);
    t.SetOrdering(O(1));
    // Changing the ordering and then shrinking the size must give the same pattern as the table
    // case for size 8 and ordering 1.
    t.SetSize(8);
    EXPECT_EQ(SignChanges(t, 8), (std::vector<int>{0, 1, 3, 2, 7, 6, 4, 5}));
}

TEST(Hadamard, SmallCasesSizesAndNormalisation)
{
    FastHadamardTransform t(2, FastHadamardTransform::DefaultOrdering, false);
    float a[1] = {3.0f}, b[1] = {5.0f};
    float* p[2] = {a, b};
    // Size 2 without normalisation gives a + b = 8 and a - b = -2.
    t.Process(p, 2, 1);
    EXPECT_EQ(a[0], 8.0f);
    EXPECT_EQ(b[0], -2.0f);
    t.Process(p, 2, 0); // n = 0 changes nothing
    EXPECT_EQ(a[0], 8.0f);

    FastHadamardTransform big(8192, FastHadamardTransform::DefaultOrdering, false);
    // 8192 is 2^13, so 13 stages are expected.
    EXPECT_EQ(big.GetStages(), 13);

    // Keeps the error output of the bad sizes off the test log; the captured text is fetched and
    // not checked.
    velomdsp::testing::StderrCapture quiet;
    // Zero and the non-powers of two 3, 12 and 100 must throw, both from the constructor and from
    // SetSize.
    for (unsigned int bad : {0u, 3u, 12u, 100u})
    {
        EXPECT_THROW(FastHadamardTransform(bad, O(2), false), Exception) << bad;
        EXPECT_THROW(t.SetSize(bad), Exception) << bad;
    }
    // A refused SetSize leaves the earlier size of 2 in place.
    EXPECT_EQ(t.GetSize(), 2u);
    quiet.Text();

    // With normalisation every output is scaled by 1/size: row 0 of every ordering is the mean.
    for (int ordering : {0, 1, 2})
    {
        FastHadamardTransform n(8, O(ordering), true);
        std::vector<std::vector<float>> x(8, std::vector<float>(3));
        for (int i = 0; i < 8; ++i)
            for (int s = 0; s < 3; ++s)
                x[i][s] = static_cast<float>(i * 3 + s + 1);
        auto y = x;
        std::vector<float*> q;
        for (auto& c : y)
            q.push_back(c.data());
        n.Process(q.data(), 8, 3);
        for (int s = 0; s < 3; ++s)
        {
            double total = 0;
            for (int i = 0; i < 8; ++i)
                total += x[i][s];
            // Row 0 is all +1 in every ordering, so after the 1/8 scaling it is the mean of the
            // channels.
            EXPECT_NEAR(y[0][s], total / 8.0, 1e-5) << "ordering " << ordering;
        }
        // Ordering 2 alone is checked entry by entry against the Sylvester matrix scaled by 1/8,
        // on sample 1.
        if (ordering == 2)
            for (int i = 0; i < 8; ++i)
            {
                double expected = 0.0;
                for (int j = 0; j < 8; ++j)
                    expected += (std::popcount(static_cast<unsigned>(i & j)) % 2 ? -1.0 : 1.0) * x[j][1];
                EXPECT_NEAR(y[i][1], expected / 8.0, 1e-5);
            }
    }
}

} // namespace hadamard_test
