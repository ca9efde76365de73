// Audio buffers: ownership, resizing and its failures, sample operations, matrices and files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

#include "TestFolders.h"
#include "ThreadSanitizer.h"
#include "files/VelomDspFile.h"
#include "math/VelomDspMatrix.h"
#include "text/VelomDspException.h"
#include "utils/VelomDspAudioBuffer.h"

namespace audio_buffer_test
{

using namespace velomdsp;

namespace
{
std::vector<float> channel(const AudioBuffer& b, unsigned int c)
{
    return std::vector<float>(b.GetChannel(c), b.GetChannel(c) + b.GetNumSamples());
}

// Takes the list by value so braced initialisers bind. An ASSERT_EQ failure returns from this
// helper only, so the calling test carries on with the channel left unwritten.
void setChannel(AudioBuffer& b, unsigned int c, std::vector<float> v)
{
    ASSERT_EQ(v.size(), b.GetNumSamples());
    std::copy(v.begin(), v.end(), b.GetChannel(c));
}

TEST(AudioBuffer, OwningLayoutAndViews)
{
    // An owning buffer keeps its channels back to back in one block: with 4 samples a channel,
    // channel 1 starts 4 floats after channel 0.
    AudioBuffer b(2, 4, true);
    EXPECT_TRUE(b.OwnsMemory());
    EXPECT_EQ(b.GetChannel(1), b.GetChannel(0) + 4);
    AudioBuffer empty(0, 0, true);
    EXPECT_EQ(empty.GetNumChannels(), 0u);

    float a[6] = {0, 1, 2, 3, 4, 5}, c[6] = {10, 11, 12, 13, 14, 15};
    float* ext[] = {a, c};
    // The last argument is a sample offset into each external array: with offset 2, view[1][0] is
    // c[2], which is 12.
    AudioBuffer view(ext, 2, 4, 2);
    EXPECT_FALSE(view.OwnsMemory());
    EXPECT_EQ(view[1][0], 12.0f);

    AudioBufferReference ref;
    EXPECT_EQ(ref.GetNumChannels(), 0u);
    // A reference still takes a channel count through Resize. It then re-points at ext with offset
    // 0 and 6 samples, so ref[1][5] is c[5], which is 15.
    ref.Resize(20, 3);
    EXPECT_EQ(ref.GetNumChannels(), 20u);
    ref.ReferenceExternalData(ext, 2, 6, 0);
    EXPECT_EQ(ref[1][5], 15.0f);
}

TEST(AudioBuffer, ResizeKeepsChannelsAndSkipsUnchangedCounts)
{
    AudioBuffer b(2, 3, true);
    setChannel(b, 0, {1, 2, 3});
    setChannel(b, 1, {4, 5, 6});
    float* first = b.GetChannel(0);
    // Resizing to the counts the buffer already has keeps its block, so the channel 0 pointer is
    // unchanged.
    b.Resize(2, 3);
    EXPECT_EQ(b.GetChannel(0), first);
    // Growing the channel count keeps the samples of the channels that were already there.
    b.Resize(3, 3);
    EXPECT_EQ(channel(b, 0), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(channel(b, 1), (std::vector<float>{4, 5, 6}));
    b.Resize(40, 2); // beyond the 16 preset channel slots
    // The layout stays contiguous past the preset slots: channel 39 of 2-sample channels lies 39 ×
    // 2 = 78 floats after channel 0.
    EXPECT_EQ(b.GetChannel(39), b.GetChannel(0) + 78);
}

TEST(AudioBuffer, RepointedOwnerResizedToSameCountsUsesItsOwnBlockAgain)
{
    AudioBuffer b(1, 4, true);
    float foreign[4] = {7, 7, 7, 7};
    float* ext[] = {foreign};
    b.ReferenceExternalData(ext, 1, 4, 0);
    // An owner pointed at foreign data and then resized to the same 1×4 counts writes into its own
    // block again, so FillChannel leaves foreign at 7.
    b.Resize(1, 4);
    b.FillChannel(0, 0.0f);
    EXPECT_EQ(foreign[0], 7.0f);
}

TEST(AudioBuffer, NonOwningBufferResizedOwnsItsNewBlock)
{
    float a[4] = {1, 2, 3, 4};
    float* ext[] = {a};
    AudioBuffer view(ext, 1, 4, 0);
    view.Resize(2, 8); // LeakSanitizer reports the block if nobody frees it
    // After Resize, a former view owns the newly allocated block.
    EXPECT_TRUE(view.OwnsMemory());
    view.Fill(1.0f);
    EXPECT_EQ(a[0], 1.0f);
}

TEST(AudioBuffer, FailedResizeLeavesTheBufferUnchanged)
{
    VELOM_SKIP_ALLOCATION_FAILURE_UNDER_TSAN();
    AudioBuffer b(2, 3, true);
    b.Fill(0.5f);
    float* before = b.GetChannel(1);
    try
    {
        // max()/8 samples for 4 channels cannot be allocated, so Resize throws. The exception
        // carries the file name and source line of its throw site, so moving that throw changes
        // the expected values.
        b.Resize(4, std::numeric_limits<unsigned long>::max() / 8);
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.GetLine(), 546u);
        EXPECT_EQ(e.GetFileName().Str(), "VelomDspAudioBuffer");
        // rfind at position 0 is a starts-with check; the sample count that follows in the message
        // is not pinned.
        EXPECT_EQ(std::string(e.GetMessage().C_Str()).rfind("memory re-allocation failed (numChannels = 4, numSamples = ", 0), 0u);
    }
    // A failed Resize changes nothing: the counts, the channel pointer and the contents are those
    // from before the call.
    EXPECT_EQ(b.GetNumChannels(), 2u);
    EXPECT_EQ(b.GetNumSamples(), 3u);
    EXPECT_EQ(b.GetChannel(1), before);
    EXPECT_EQ(channel(b, 1), (std::vector<float>{0.5f, 0.5f, 0.5f}));

    try
    {
        // The constructor has its own allocation-failure throw, with a fixed message and another
        // throw site than Resize.
        AudioBuffer huge(1u << 20, 1ul << 30, true);
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.GetLine(), 79u);
        EXPECT_EQ(e.GetMessage().Str(), "memory allocation failed");
    }
}

TEST(AudioBuffer, ReferencesRefuseToHoldSamples)
{
    // A reference holds no block of its own, so operations that must store samples throw rather
    // than allocate.
    AudioBufferReference ref;
    const float data[] = {1, 2, 3, 4};
    EXPECT_THROW(ref.SetSamplesFromInterleavedBuffer(data, 2, 2), Exception);
    Matrix<float> m(2, 2);
    EXPECT_THROW(ref.CopyFrom(m), Exception);
}

TEST(AudioBuffer, AudioFilesLoadAndSave)
{
    velomtest::TemporaryFolder folder;
    const File file(String((folder / "b.wav").c_str()));
    AudioBuffer b(2, 4, true);
    setChannel(b, 0, {0.5f, -0.25f, 0.0f, -1.0f});
    setChannel(b, 1, {0.125f, 0.75f, -0.5f, 0.25f});
    // Every sample is a multiple of 1/32768, so 16-bit storage gives them back exactly and
    // channels can be compared with exact equality.
    ASSERT_TRUE(b.SaveAsAudioFile(file, 44100.0, 16, false));
    AudioBuffer loaded(1, 1, true);
    // Loading into a 1×1 buffer resizes it to the file's 2 channels of 4 samples.
    ASSERT_TRUE(loaded.LoadFromAudioFile(file));
    EXPECT_EQ(channel(loaded, 1), channel(b, 1));

    // An empty path loads nothing and leaves the buffer as it was; a reference has no samples to
    // load into.
    EXPECT_FALSE(loaded.LoadFromAudioFile(File()));
    EXPECT_FALSE(loaded.LoadFromAudioFile(File(), 0));
    EXPECT_EQ(loaded.GetNumChannels(), 2u);
    EXPECT_EQ(channel(loaded, 0), channel(b, 0));
    // Saving to an empty path returns false.
    EXPECT_FALSE(b.SaveAsAudioFile(File(), 44100.0, true));
    AudioBufferReference ref;
    // For a reference, both overloads throw even though the file exists, instead of returning
    // false.
    EXPECT_THROW(ref.LoadFromAudioFile(file), Exception);
    EXPECT_THROW(ref.LoadFromAudioFile(file, 0), Exception);
}

TEST(AudioBufferOperations, RampsReachTheirEndGain)
{
    AudioBuffer b(1, 5, true);
    b.Fill(1.0f);
    // Over 5 samples the gain steps by (1 − 0) / (5 − 1) = 0.25, so the last sample gets exactly
    // the end gain.
    b.ApplyRamp(0, 0.0f, 1.0f);
    EXPECT_EQ(channel(b, 0), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1}));
    b.Fill(2.0f);
    // The two-argument form works on every channel; equal start and end gains give a constant 0.5,
    // which turns 2 into 1.
    b.ApplyRamp(0.5f, 0.5f);
    EXPECT_EQ(channel(b, 0), std::vector<float>(5, 1.0f));
    b.FillChannelWithRamp(0, 2.0f, 2.0f);
    EXPECT_EQ(channel(b, 0), std::vector<float>(5, 2.0f));
    AudioBuffer one(1, 1, true);
    one.Fill(3.0f);
    // With a single sample, ApplyRamp leaves the value as it was (3 stays 3), while
    // FillChannelWithRamp writes the end value 6.
    one.ApplyRamp(0, 0.0f, 1.0f);
    EXPECT_EQ(one[0][0], 3.0f);
    one.FillChannelWithRamp(0, 5.0f, 6.0f);
    EXPECT_EQ(one[0][0], 6.0f);

    AudioBuffer src(1, 3, true), dst(1, 3, true);
    src.Fill(1.0f);
    // Over three samples a ramp from 1 to 0 steps by 0.5 (1, 0.5, 0). The added ramp from 0 to 1
    // adds 0, 0.5, 1, which gives 1 throughout.
    dst.CopyFromWithRamp(0, 0, src, 0, 0, 1.0f, 0.0f);
    EXPECT_EQ(channel(dst, 0), (std::vector<float>{1, 0.5f, 0}));
    dst.AddFromWithRamp(0, 0, src, 0, 0, 0.0f, 1.0f);
    EXPECT_EQ(channel(dst, 0), (std::vector<float>{1, 1, 1}));

    AudioBuffer four(1, 4, true), ten(1, 10, true);
    four.Fill(1.0f);
    ten.Fill(-1.0f);
    // From source sample 1, only 3 of the source's 4 samples remain. So only dst samples 0 to 2
    // are written, with gains 0, 0.5 and 1, and the rest keep −1.
    ten.CopyFromWithRamp(0, 0, four, 0, 1, 0.0f, 1.0f);
    EXPECT_EQ(channel(ten, 0), (std::vector<float>{0, 0.5f, 1, -1, -1, -1, -1, -1, -1, -1}));
}

TEST(AudioBufferOperations, CopyMixMergePermuteAndInterleave)
{
    AudioBuffer s(5, 2, true);
    for (unsigned int c = 0; c < 5; ++c)
        s.FillChannel(c, static_cast<float>(1u << c));
    AudioBuffer d(2, 2, true);
    // Source channel c folds into channel c mod 2: channel 0 sums channels 0, 2 and 4 (1 + 4 + 16
    // = 21), and channel 1 sums channels 1 and 3 (2 + 8 = 10).
    d.MergeFrom(s, 1.0f);
    EXPECT_EQ(d[0][1], 1.0f + 4.0f + 16.0f);
    EXPECT_EQ(d[1][0], 2.0f + 8.0f);
    AudioBuffer none(0, 2, true);
    none.MergeFrom(s, 1.0f); // no channel to fold into: nothing

    AudioBuffer p(3, 1, true);
    for (unsigned int c = 0; c < 3; ++c)
        p[c][0] = static_cast<float>(c);
    const unsigned int order[] = {2, 0, 1};
    // Channel k takes old channel order[k], so channel 0 becomes 2. The order is a 3-cycle, so
    // three applications restore 0, 1, 2.
    p.Permute(order);
    EXPECT_EQ(p[0][0], 2.0f);
    p.Permute(order);
    p.Permute(order);
    EXPECT_EQ(p[0][0], 0.0f);
    EXPECT_EQ(p[2][0], 2.0f);

    const float inter[] = {1, 2, 3, 4, 5, 6};
    AudioBuffer i(1, 1, true);
    // The arguments are samples per channel, then the channel count. The 1×1 buffer grows to 2×3,
    // and channel c of frame k comes from inter[k * 2 + c].
    i.SetSamplesFromInterleavedBuffer(inter, 3, 2);
    EXPECT_EQ(channel(i, 0), (std::vector<float>{1, 3, 5}));
    EXPECT_EQ(channel(i, 1), (std::vector<float>{2, 4, 6}));
    const double interD[] = {0.1, 0.2};
    // The double overload converts to float; one frame of two channels resizes the buffer to 2×1.
    i.SetSamplesFromInterleavedBuffer(interD, 1, 2);
    EXPECT_EQ(i[1][0], 0.2f);

    AudioBuffer g(1, 3, true);
    const float src[] = {1, 2, 3};
    // Each sample is scaled by the gain: 1, 2, 3 times 2. AddFrom at start 1 with 2 samples adds 1
    // and 2 to positions 1 and 2, giving 4 + 1 = 5 and 6 + 2 = 8.
    g.CopyFrom(0, 0, src, 3, 2.0f);
    EXPECT_EQ(channel(g, 0), (std::vector<float>{2, 4, 6}));
    g.AddFrom(0, 1, src, 2, 1.0f);
    EXPECT_EQ(channel(g, 0), (std::vector<float>{2, 5, 8}));
    const double srcD[] = {0.1, 0.2, 0.3};
    g.CopyFrom(0, 0, srcD, 3, 0.0f);
    EXPECT_EQ(channel(g, 0), std::vector<float>(3, 0.0f));
    g.CopyFrom(0, 0, srcD, 3, std::numeric_limits<float>::quiet_NaN()); // acts as 1
    EXPECT_EQ(g[0][2], 0.3f);
    g.CopyFrom(0, 0, srcD, 3, 3.0f);
    // The expected value is the float 0.2f times 3, so the double source is compared after it has
    // been narrowed to float.
    EXPECT_EQ(g[0][1], 0.2f * 3.0f);

    AudioBuffer h(1, 3, true);
    h.Fill(1.0f);
    // The whole-buffer forms work over every channel: h[0][0] is 1 + 0.3 after AddFrom, then 0.3 ×
    // 0.5 after CopyFrom.
    h.AddFrom(g, 1.0f);
    EXPECT_EQ(h[0][0], 1.0f + 0.1f * 3.0f);
    h.CopyFrom(g, 0.5f);
    EXPECT_EQ(h[0][0], 0.1f * 3.0f * 0.5f);
}

TEST(AudioBufferOperations, PhaseImpulseAndNoise)
{
    AudioBuffer b(1, 3, true);
    setChannel(b, 0, {0.0f, -0.0f, 1.5f});
    // Negation flips the sign bit, so +0 becomes −0 and −0 becomes +0.
    b.InvertPhase();
    EXPECT_TRUE(std::signbit(b[0][0]));
    EXPECT_FALSE(std::signbit(b[0][1]));
    EXPECT_EQ(b[0][2], -1.5f);
    b.Impulse();
    EXPECT_EQ(channel(b, 0), (std::vector<float>{1, 0, 0}));
    AudioBuffer empty(1, 0, true);
    empty.Impulse(0); // nothing to write

    AudioBuffer n(2, 1000, true);
    // The noise draws from std::rand, so reseeding with the same value repeats the sequence.
    // Amplitudes −0.5 and 0.5 then give identical samples.
    std::srand(11);
    n.FillChannelWithNoise(0, -0.5f);
    std::srand(11);
    n.FillChannelWithNoise(1, 0.5f);
    EXPECT_EQ(channel(n, 0), channel(n, 1));
    float lo = 1, hi = -1;
    for (float v : channel(n, 0))
    {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // The samples stay within ±amplitude, and with 1000 draws they reach past ±0.4.
    EXPECT_GE(lo, -0.5f);
    EXPECT_LE(hi, 0.5f);
    EXPECT_LT(lo, -0.4f);
    EXPECT_GT(hi, 0.4f);
    n.FillWithNoise(0.0f);
    EXPECT_EQ(channel(n, 1), std::vector<float>(1000, 0.0f));
}

TEST(AudioBufferOperations, MatricesPrintsAndMatFile)
{
    AudioBuffer b(2, 3, true);
    setChannel(b, 0, {1, 2, 3});
    setChannel(b, 1, {0.25f, -4, 1e-3f});
    Matrix<float> m;
    // Channels become rows and samples become columns, so m is 2×3 and m(1, 1) is channel 1,
    // sample 1.
    b.CopyTo(m);
    ASSERT_EQ(m.numRows, 2u);
    ASSERT_EQ(m.numColumns, 3u);
    EXPECT_EQ(m(1, 1), -4.0f);
    AudioBuffer c(1, 1, true);
    // CopyFrom a matrix resizes the 1×1 buffer to 2 channels of 3 samples, one channel per row.
    c.CopyFrom(m);
    EXPECT_EQ(channel(c, 1), channel(b, 1));

    std::ostringstream a, e;
    b.Print(a, 2);
    m.Print(e, 2, String());
    // The buffer prints exactly the text that the matrix prints for the same values.
    EXPECT_EQ(a.str(), e.str());

    // Read back by scipy through the toolkit's MAT-file reader check.
    velomtest::TemporaryFolder folder;
    ASSERT_TRUE(b.SaveAsMatFile(File(String((folder / "buffer.mat").c_str())), "signals"));
    std::string manifest = "[{\"file\": \"buffer.mat\", \"name\": \"signals\", \"rows\": 2, \"columns\": 3, "
                           "\"complex\": false, \"re\": [";
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k)
        {
            char hex[64];
            // %a writes each value as an exact hexadecimal float, so nothing is lost to rounding.
            // The ", " goes before every value except the first, since r + k is 0 only there.
            std::snprintf(hex, sizeof hex, "%s\"%a\"", r + k ? ", " : "", static_cast<double>(m(r, k)));
            manifest += hex;
        }
    manifest += "], \"im\": []}]";
    velomtest::WriteFileBytes(folder / "manifest.json", manifest);
    int status = -1;
    // The check passes when the script exits with status 0; its combined output is attached to the
    // failure.
    const std::string output = velomtest::RunCommand("/usr/bin/python3 '" VELOM_SOURCE_DIR
                                                     "/libvelomdsp/tests/matfile_readers.py' '" +
                                                         folder.Path() + "' 2>&1",
                                                     &status);
    EXPECT_EQ(status, 0) << output;
}
} // namespace

} // namespace audio_buffer_test
