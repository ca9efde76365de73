// Reverberation panning and channel shuffling.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "BlockHarness.h"
#include "PanTestSupport.h"
#include "pan/AurnReverbPanning.h"
#include "pan/AurnShuffle.h"

namespace reverb_shuffle_test
{

using Aurn::ReverbPanning;
using Aurn::Shuffle;
using aurntest::Channels;

namespace
{

// Copies the permutation that Shuffle fills for n channels into a std::vector, so tests can
// compare it with EXPECT_EQ and pass it to std::set and std::max_element.
std::vector<unsigned> permutationOf(unsigned n)
{
    velomdsp::Vector<unsigned int> p;
    Shuffle::GetPermutationForChannels(p, n);
    return std::vector<unsigned>(p.begin(), p.end());
}

// Fixed tables pin the permutation for a few channel counts. For every n from 1 to 128, the
// permutation must have n entries, all distinct and all below n, which makes it a bijection of the
// channel indices.
TEST(ShufflePermutation, TablesAndBijections)
{
    EXPECT_EQ(permutationOf(4), (std::vector<unsigned>{1, 2, 3, 0}));
    EXPECT_EQ(permutationOf(5), (std::vector<unsigned>{1, 2, 3, 4, 0}));
    EXPECT_EQ(permutationOf(6), (std::vector<unsigned>{1, 2, 3, 5, 4, 0}));
    EXPECT_EQ(permutationOf(8), (std::vector<unsigned>{6, 1, 2, 3, 5, 4, 7, 0}));
    EXPECT_EQ(permutationOf(12), (std::vector<unsigned>{11, 10, 0, 4, 3, 7, 9, 8, 6, 2, 1, 5}));
    EXPECT_EQ(permutationOf(16), (std::vector<unsigned>{11, 15, 12, 10, 0, 4, 13, 3, 7, 9, 14, 8, 6, 2, 1, 5}));
    // Zero channels give an empty permutation rather than failing.
    EXPECT_TRUE(permutationOf(0).empty());
    for (unsigned n = 1; n <= 128; ++n)
    {
        const auto p = permutationOf(n);
        ASSERT_EQ(p.size(), n);
        EXPECT_EQ(std::set<unsigned>(p.begin(), p.end()).size(), n) << n;
        EXPECT_LT(*std::max_element(p.begin(), p.end()), n) << n;
    }
}

// Reverberation panning --------------------------------------------------------------------------

TEST(ReverbPanning, EightOnEight)
{
    // With eight inputs on eight outputs, gain (i, j) is 0.7071068 exactly where input i mod 4
    // equals 3 minus p[j] mod 4. For example, output 0 has p[0] = 6, and 3 - 6 % 4 = 1, so only
    // inputs 1 and 5 feed it.
    ReverbPanning panner(8, 8);
    // Same table as the 8-channel permutation checked above.
    const unsigned p[] = {6, 1, 2, 3, 5, 4, 7, 0};
    for (unsigned i = 0; i < 8; ++i)
        for (unsigned j = 0; j < 8; ++j)
        {
            const float expected = (i % 4 == 3 - p[j] % 4) ? 0.7071068f : 0.0f;
            EXPECT_NEAR(panner.GetMatrix().GetGain(i, j), expected, 1e-7) << i << " " << j;
        }
    // Positions and layouts play no part; the block mixes with the matrix.
    panner.SetSourcePosition(0, velomdsp::CartesianVector(1, 0, 0), true, true);
    panner.SetLoudspeakerPositions(velomdsp::CartesianArray(1));
    panner.Configure(44100.0f, 32, true);
    Channels in(8, 32);
    in.Noise(11);
    Channels out(8, 32);
    // Outputs start at 3.0, so Process must overwrite them rather than add to them.
    out.Fill(3.0f);
    panner.Process(out.out(), in.in(), 32);
    for (unsigned j = 0; j < 8; ++j)
    {
        double expected = 0.0;
        for (unsigned i = 0; i < 8; ++i)
            expected += panner.GetMatrix().GetGain(i, j) * in.data[i][5];
        EXPECT_NEAR(out.data[j][5], expected, 1e-6);
    }
    // ProcessAdding adds another mix onto the Process result. Frame 5 of output 0 therefore
    // doubles, and it holds only inputs 1 and 5, the two nonzero gains in column 0.
    panner.ProcessAdding(out.out(), in.in(), 32);
    EXPECT_NEAR(out.data[0][5], 2 * (panner.GetMatrix().GetGain(1, 0) * in.data[1][5] +
                                     panner.GetMatrix().GetGain(5, 0) * in.data[5][5]),
                1e-6);
}

// For n inputs from 2 to 32 and l outputs from 1 to 128, gains must be finite. Where any
// input/output pair meets the partner rule, gains are nonzero exactly at partner pairs and the
// squared column sums add up to n*n/4; otherwise each input goes at gain 1 to output i % l.
TEST(ReverbPanning, EveryChannelCountGivesFiniteBalancedGains)
{
    for (unsigned n = 2; n <= 32; ++n)
        for (unsigned l = 1; l <= 128; ++l)
        {
            const auto m = ReverbPanning::ComputeReverbMixingMatrix(n, l);
            const auto p = permutationOf(l);
            bool anyPartner = false;
            for (unsigned i = 0; i < n; ++i)
                for (unsigned j = 0; j < l; ++j)
                    anyPartner = anyPartner || p[j] % 4 == 3 - i % 4;
            double s = 0.0;
            for (unsigned j = 0; j < l; ++j)
            {
                double column = 0.0;
                for (unsigned i = 0; i < n; ++i)
                {
                    const float g = m(i, j);
                    ASSERT_TRUE(std::isfinite(g)) << n << " on " << l;
                    if (anyPartner)
                    {
                        ASSERT_EQ(g != 0.0f, p[j] % 4 == 3 - i % 4) << n << " on " << l << ": " << i << ", " << j;
                    }
                    else
                    {
                        ASSERT_EQ(g, j == i % l ? 1.0f : 0.0f) << n << " on " << l << ": " << i << ", " << j;
                    }
                    column += g;
                }
                // Worked case for 8 on 8: each column holds two gains of 0.7071, so the column sum
                // is 1.414 and its square is 2. Eight columns give 16, which equals 64 / 4.
                s += column * column;
            }
            if (anyPartner)
            {
                ASSERT_NEAR(s, n * n / 4.0, 1e-4 * n * n) << n << " on " << l;
            }
        }
}

// The cases 2 on 1, 2 on 2 and 3 on 1 have no partner: permutation entries of 0 or 1 need input i
// % 4 to be 3 or 2, and none of these input counts reaches that input.
TEST(ReverbPanning, ChannelCountsWithoutPartnersFallBackToOneOutputEach)
{
    struct Case
    {
        unsigned n;
        unsigned l;
    };
    for (const Case c : {Case{2, 1}, Case{2, 2}, Case{3, 1}})
    {
        const auto m = ReverbPanning::ComputeReverbMixingMatrix(c.n, c.l);
        for (unsigned i = 0; i < c.n; ++i)
            for (unsigned j = 0; j < c.l; ++j)
                EXPECT_EQ(m(i, j), j == i % c.l ? 1.0f : 0.0f) << c.n << " on " << c.l;
    }
    // Three channels on two outputs do have partners (input 2 and output group 1).
    const auto m = ReverbPanning::ComputeReverbMixingMatrix(3, 2);
    // Input 2 meets 3 - 1 = 2 for the output whose permutation entry is 1, so it gets a nonzero
    // gain there.
    EXPECT_GT(m(2, 0), 0.0f);
}

// Shuffle ----------------------------------------------------------------------------------------

/// The mix in double precision: Householder I - (2/n) 1 1^T, the Sylvester Hadamard matrix over
/// 1/sqrt(n), or three 4-channel Hadamard blocks over 2 for n = 12; then the permutation.
std::vector<std::vector<double>> referenceShuffle(const std::vector<std::vector<float>>& x)
{
    const unsigned n = static_cast<unsigned>(x.size());
    const unsigned long frames = x[0].size();
    // A Sylvester Hadamard entry is -1 when i & j has an odd number of set bits, otherwise +1.
    auto sylvester = [](unsigned i, unsigned j) { return __builtin_popcount(i & j) % 2 ? -1.0 : 1.0; };
    // The power-of-two test also holds for n = 1, whose Hadamard mix is the single gain 1.
    const bool power = (n & (n - 1)) == 0;
    std::vector<std::vector<double>> mixed(n, std::vector<double>(frames, 0.0));
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j)
        {
            double h;
            // For 12 channels, the matrix is block diagonal: three 4x4 Hadamard blocks scaled by
            // 0.5, with zero between blocks.
            if (n == 12)
                h = (i / 4 == j / 4) ? 0.5 * sylvester(i % 4, j % 4) : 0.0;
            else if (power)
                h = sylvester(i, j) / std::sqrt(double(n));
            else
                h = (i == j ? 1.0 : 0.0) - 2.0 / n;
            for (unsigned long t = 0; t < frames; ++t)
                mixed[i][t] += h * x[j][t];
        }
    const auto p = permutationOf(n);
    std::vector<std::vector<double>> y(n);
    // Output i takes mixed channel p[i], so the permutation is applied after the mix.
    for (unsigned i = 0; i < n; ++i)
        y[i] = mixed[p[i]];
    return y;
}

TEST(Shuffle, AgreesWithTheReferenceMixAndKeepsEnergy)
{
    std::vector<unsigned> sizes;
    for (unsigned n = 1; n <= 17; ++n)
        sizes.push_back(n);
    // 32 adds a larger power of two to the counts from 1 to 17.
    sizes.push_back(32);
    for (unsigned n : sizes)
    {
        Shuffle shuffle(n);
        EXPECT_EQ(shuffle.GetMixingType(),
                  n == 12 ? Shuffle::ThreeHadamard4 : ((n & (n - 1)) == 0 ? Shuffle::Hadamard : Shuffle::Householder));
        shuffle.Configure(48000.0f, 256, true);
        // 700 frames is more than the 256 configured, so Process has to work through the input in
        // pieces.
        const unsigned long frames = 700; // longer than the block size: processed in pieces
        Channels in(n, frames);
        in.Noise(n);
        Channels out(n, frames);
        shuffle.Process(out.out(), in.in(), frames);
        const auto expected = referenceShuffle(in.data);
        for (unsigned c = 0; c < n; ++c)
            for (unsigned long t = 0; t < frames; ++t)
                ASSERT_NEAR(out.data[c][t], expected[c][t], 2e-6 * std::sqrt(double(n))) << n << ": " << c << ", " << t;
        // Householder, scaled Hadamard and permutation matrices are all orthogonal, so the sum of
        // squares across channels is kept in every frame. Every 37th frame is sampled.
        for (unsigned long t = 0; t < frames; t += 37)
        {
            double ein = 0.0, eout = 0.0;
            for (unsigned c = 0; c < n; ++c)
            {
                ein += double(in.data[c][t]) * in.data[c][t];
                eout += double(out.data[c][t]) * out.data[c][t];
            }
            ASSERT_NEAR(eout, ein, 1e-5 * ein + 1e-9) << n << " at " << t;
        }
        // In place gives the same.
        Channels same = in;
        // The pointers are aimed at the copy's own buffers, so input and output are the same
        // memory during Process.
        for (unsigned c = 0; c < n; ++c)
            same.pointers[c] = same.data[c].data();
        shuffle.Process(same.out(), same.in(), frames);
        for (unsigned c = 0; c < n; ++c)
            ASSERT_EQ(same.data[c], out.data[c]) << n;
    }
}

TEST(Shuffle, NoChannelsProcessesNothing)
{
    // Zero channels with null pointers must process without touching them. The mixing type
    // reported is Householder, even though 0 would pass the power-of-two expression used above.
    Shuffle shuffle(0);
    shuffle.Configure(44100.0f, 64, true);
    shuffle.Process(nullptr, nullptr, 64);
    EXPECT_EQ(shuffle.GetMixingType(), Shuffle::Householder);
}

TEST(Shuffle, ProcessAllocatesNothing)
{
    // Allocation counting needs hooks that exist only in the AddressSanitizer build, so the test
    // skips elsewhere.
    if (!velomdsp::testing::AllocationCounter::Available())
        GTEST_SKIP() << "allocation hooks need the AddressSanitizer build";
    for (unsigned n : {3u, 8u, 12u})
    {
        Shuffle shuffle(n);
        shuffle.Configure(44100.0f, 128, true);
        Channels in(n, 1000);
        in.Noise(2);
        Channels out(n, 1000);
        ReverbPanning reverb(n, 8);
        reverb.Configure(44100.0f, 128, true);
        Channels speakers(8, 1000);
        long allocations = 0;
        // The lengths are shorter than, equal to and longer than the 128-frame block, plus 127 and
        // 129 on either side of it. The index offsets feed each call a different length in each
        // round; 1000 fits the buffers.
        const unsigned long lengths[] = {128, 1, 64, 1000, 127, 129};
        for (int b = 0; b < 12; ++b)
        {
            // Each round gets a fresh counter, and its count is added to the total before the
            // counter goes out of scope.
            velomdsp::testing::AllocationCounter counter;
            shuffle.Process(out.out(), in.in(), lengths[b % 6]);
            reverb.Process(speakers.out(), in.in(), lengths[(b + 2) % 6]);
            reverb.ProcessAdding(speakers.out(), in.in(), lengths[(b + 3) % 6]);
            allocations += counter.Count();
        }
        EXPECT_EQ(allocations, 0) << n;
    }
}

} // namespace

} // namespace reverb_shuffle_test
