// The MPEG audio decoder (MP3Decoder::MP3Stream): the conformance streams of ISO/IEC 11172-4 style
// with their reference decodes (shared test data), damaged streams, lame/twolame files decoded
// against the mpg123 program, and the tables and building blocks on crafted input.
#include "audiofiles/MP3Constants.h"
#include "audiofiles/MP3Frame.h"
#include "audiofiles/MP3StandardTables.h"
#include "audiofiles/MP3Stream.h"
#include "audiofiles/MP3VBRTagData.h"
#include "audiofiles/VelomDspMP3FileReader.h"
#include "files/VelomDspFile.h"
#include "files/VelomDspFileReader.h"
#include "text/VelomDspException.h"
#include "utils/VelomDspAudioBuffer.h"

#include "TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace mp3_decoder_test
{

namespace
{
// Folder of the shared conformance streams. Each test that uses it skips when l3-compl.bit is not
// there.
const std::string mp3Data = std::string(VELOM_TESTDATA_DIR) + "/mp3";

// A path counts as present when it can be opened for binary reading, so an unreadable file is
// treated as missing.
bool exists(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return f.good();
}

// Reads the whole file into bytes. A file that cannot be opened gives an empty vector, because the
// stream iterators stop at once.
std::vector<unsigned char> readAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One decoded frame: its channel count and samples per channel.
struct Block
{
    // Taken from the current frame after the block is decoded; 1 leaves right empty.
    int channels = 0;
    // Sample rate in Hz of the frame that produced this block.
    int rate = 0;
    int frame = 0; // frame counter of the stream after the header step
    std::vector<float> left;
    std::vector<float> right;
};

// Everything decodeFile collects from one pass over a stream.
struct Decoded
{
    std::vector<Block> blocks;
    // Counts every decodeNextBlock call, including calls that produce no block, so a test can tell
    // a stream that ended from one that hit the step limit.
    int steps = 0;
    // Frame count the stream read from a tag; 0 for an untagged file.
    int taggedFrames = 0;
    // Layer of the last frame the stream saw.
    int layer = 0;
};

// Decodes a whole file through MP3Stream, one block per frame.
Decoded decodeFile(const std::string& path, int stepLimit = 1 << 22)
{
    Decoded result;
    velomdsp::FileReader input{velomdsp::File(path.c_str())};
    MP3Decoder::MP3Stream stream(input);
    stream.skipID3();
    // 2304 floats per channel leave room beyond the largest frame of 1152 samples.
    float out0[1152 * 2];
    float out1[1152 * 2];
    // The step limit bounds the loop: 1 << 22, that is 4194304 calls, unless the caller passes
    // less.
    for (; result.steps < stepLimit; ++result.steps)
    {
        int done = 0;
        // A negative result ends the stream. 0 delivers done samples per channel. A positive
        // result is a step that produced no block, such as a header or a tag frame.
        const int r = stream.decodeNextBlock(out0, out1, done);
        if (r < 0)
            break;
        if (r == 0)
        {
            Block b;
            b.channels = stream.getCurrentFrame().channels;
            b.rate = stream.getCurrentFrame().getFrequency();
            // The counter has already moved past this frame, so subtracting one numbers the first
            // audio frame 0.
            b.frame = stream.getFrameCounter() - 1;
            b.left.assign(out0, out0 + done);
            if (b.channels == 2)
                b.right.assign(out1, out1 + done);
            result.blocks.push_back(std::move(b));
        }
    }
    result.taggedFrames = stream.getTaggedFrameCount();
    result.layer = stream.getCurrentFrame().layer;
    return result;
}

short toShort(float x)
{
    // Scales to 16-bit full scale, rounds to the nearest value, then clamps. 1.0f gives 32768,
    // which is clamped to 32767; -1.0f gives -32768.
    const double v = std::nearbyint(static_cast<double>(x) * 32768.0);
    return static_cast<short>(std::clamp(v, -32768.0, 32767.0));
}

// Interleaves every block by its own channel count; skipped blocks (by index) are left out of both.
std::vector<short> interleave(const Decoded& d)
{
    // A mono block adds one value per sample and a stereo block two, so a stream that changes its
    // channel count stays in line with a reference written the same way.
    std::vector<short> out;
    for (const Block& b : d.blocks)
        for (size_t i = 0; i < b.left.size(); ++i)
        {
            out.push_back(toShort(b.left[i]));
            if (b.channels == 2)
                out.push_back(toShort(b.right[i]));
        }
    return out;
}

std::vector<short> readPcm(const std::string& path)
{
    const std::vector<unsigned char> bytes = readAll(path);
    // Little-endian 16-bit samples. Halving the byte count drops an odd trailing byte.
    std::vector<short> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<short>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return pcm;
}

double psnr(const std::vector<short>& a, const std::vector<short>& b, size_t from = 0, size_t to = SIZE_MAX)
{
    // Only the shorter of the two inputs is compared, and within it only the range from..to. A
    // longer decode or a longer reference does not lower the score.
    const size_t n = std::min({a.size(), b.size(), to});
    // With nothing to compare the result is 0 dB, which fails every 96 dB check.
    if (n <= from)
        return 0.0;
    double sum = 0.0;
    for (size_t i = from; i < n; ++i)
    {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(n - from);
    // Identical inputs give 200 dB instead of a division by zero. An MSE of 1 gives 10
    // log10(2^30), about 90.3 dB, so passing 96 dB needs an MSE below about 0.27.
    return mse == 0.0 ? 200.0 : 10.0 * std::log10(32768.0 * 32768.0 / mse);
}

// Skips the test when the shared data is missing. The presence of l3-compl.bit stands for the
// whole set.
#define SKIP_WITHOUT_TESTDATA()                                                                                  \
    if (!exists(mp3Data + "/l3-compl.bit"))                                                                      \
    GTEST_SKIP() << "MPEG audio test streams not found in " << mp3Data << " (shared test data absent)"

class Conformance : public ::testing::TestWithParam<const char*>
{
};

TEST_P(Conformance, ReachesNinetySixDecibels)
{
    SKIP_WITHOUT_TESTDATA();
    const std::string name = GetParam();
    // Each named stream is decoded from name.bit and compared with name.pcm, which holds
    // interleaved 16-bit samples.
    const Decoded d = decodeFile(mp3Data + "/" + name + ".bit");
    const std::vector<short> ours = interleave(d);
    const std::vector<short> reference = readPcm(mp3Data + "/" + name + ".pcm");
    const double db = psnr(ours, reference);
    std::printf("%-24s PSNR %7.2f dB (%zu of %zu reference values)\n", name.c_str(), db, ours.size(),
                reference.size());
    // Lengths are only printed. psnr compares just the common length, so the score alone decides
    // this check.
    EXPECT_GE(db, 96.0) << name;
}

INSTANTIATE_TEST_SUITE_P(Streams, Conformance,
                         ::testing::Values("l1-fl1", "l1-fl2", "l1-fl3", "l1-fl4", "l1-fl5", "l1-fl6", "l1-fl7",
                                           "l1-fl8", "l2-fl10", "l2-fl11", "l2-fl12", "l2-fl13", "l2-fl14",
                                           "l2-fl15", "l2-fl16", "l3-compl", "l3-he_32khz", "l3-he_44khz",
                                           "l3-he_48khz", "l3-he_free", "l3-hecommon", "l3-si", "l3-si_block",
                                           "l3-si_huff", "l3-sin1k0db", "M2L3_compl24"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names cannot contain hyphens, so each one becomes an
                             // underscore.
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });
} // namespace

namespace
{
// l3-he_mode switches between one and two channels; its reference interleaves every frame by its own
// channel count. The two frames where the count changes are left out (decoders differ there).
TEST(Conformance, ChannelCountChangesFrameByFrame)
{
    SKIP_WITHOUT_TESTDATA();
    const Decoded d = decodeFile(mp3Data + "/l3-he_mode.bit");
    const std::vector<short> reference = readPcm(mp3Data + "/l3-he_mode.pcm");
    std::vector<short> ours;
    std::vector<short> theirs;
    // offset advances over the reference for every block, including the skipped ones, so later
    // frames stay aligned.
    size_t offset = 0;
    int changes = 0;
    for (size_t k = 0; k < d.blocks.size(); ++k)
    {
        const Block& b = d.blocks[k];
        const size_t count = b.left.size() * static_cast<size_t>(b.channels);
        // A block whose channel count differs from the previous block's is a change frame. The
        // first block is never counted as one.
        const bool change = k > 0 && d.blocks[k - 1].channels != b.channels;
        changes += change ? 1 : 0;
        // The inner bounds stop at the end of the reference, so a decode that runs longer is cut
        // there.
        if (!change)
            for (size_t i = 0; i < b.left.size() && offset + i * b.channels < reference.size(); ++i)
                for (int c = 0; c < b.channels; ++c)
                {
                    const size_t at = offset + i * static_cast<size_t>(b.channels) + static_cast<size_t>(c);
                    if (at >= reference.size())
                        break;
                    ours.push_back(toShort(c ? b.right[i] : b.left[i]));
                    theirs.push_back(reference[at]);
                }
        offset += count;
    }
    // The stream holds exactly two transitions, so exactly two blocks are left out of the
    // comparison.
    EXPECT_EQ(changes, 2);
    const double db = psnr(ours, theirs);
    std::printf("%-24s PSNR %7.2f dB without the %d frames that change the channel count\n", "l3-he_mode", db,
                changes);
    EXPECT_GE(db, 96.0);
}

// Damaged and unusual streams: each decodes to its end with finite samples. The pinned ones either
// match their reference or yield no block at all (a reader refuses them).
struct Robust
{
    // Base name of the .bit stream, and of the .pcm reference if there is one.
    const char* name;
    enum
    {
        // Only the end of the stream and finite samples are checked.
        Any,
        // Also requires 96 dB and exactly as many values as the reference.
        Matches,
        // Requires that no block at all is decoded.
        NoAudio
    } expect;
};

class Robustness : public ::testing::TestWithParam<Robust>
{
};

TEST_P(Robustness, DecodesToTheEndWithFiniteSamples)
{
    SKIP_WITHOUT_TESTDATA();
    const Robust r = GetParam();
    const std::string base = mp3Data + "/" + r.name;
    // The decode is bounded at 200000 steps. Reaching that limit means the stream never ended.
    const Decoded d = decodeFile(base + ".bit", 200000);
    EXPECT_LT(d.steps, 200000) << "the stream does not end";
    for (const Block& b : d.blocks)
    {
        for (float x : b.left)
            ASSERT_TRUE(std::isfinite(x)) << r.name;
        for (float x : b.right)
            ASSERT_TRUE(std::isfinite(x)) << r.name;
    }
    const std::vector<short> ours = interleave(d);
    // Not every damaged stream has a reference. When one exists its PSNR is printed, but it is
    // enforced only for Matches.
    if (exists(base + ".pcm"))
    {
        const std::vector<short> reference = readPcm(base + ".pcm");
        const double db = psnr(ours, reference);
        std::printf("%-40s PSNR %7.2f dB, %zu values (reference %zu)\n", r.name, db, ours.size(), reference.size());
        if (r.expect == Robust::Matches)
        {
            EXPECT_GE(db, 96.0) << r.name;
            EXPECT_EQ(ours.size(), reference.size()) << r.name;
        }
    }
    // Checked whether or not a reference exists.
    if (r.expect == Robust::NoAudio)
    {
        EXPECT_TRUE(d.blocks.empty()) << r.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Robustness,
    ::testing::Values(Robust{"ILL2_dual", Robust::Any}, Robust{"ILL2_layer3", Robust::Any},
                      Robust{"ILL2_mono", Robust::Any}, Robust{"ILL2_overalloc1", Robust::Any},
                      Robust{"ILL2_overalloc2", Robust::Any}, Robust{"ILL2_wrongcrc", Robust::Any},
                      Robust{"ILL4_ext_id1", Robust::Any}, Robust{"ILL4_sync", Robust::Any},
                      Robust{"ILL4_wrong_length1", Robust::Any}, Robust{"ILL4_wrong_length2", Robust::Any},
                      Robust{"ILL4_wrongcrc", Robust::Any}, Robust{"l3-nonstandard-apetag", Robust::Matches},
                      Robust{"l3-nonstandard-big-iscf", Robust::Any},
                      Robust{"l3-nonstandard-compl-sideinfo-size", Robust::Any},
                      Robust{"l3-nonstandard-id3v1-apetag", Robust::Matches},
                      Robust{"l3-nonstandard-id3v1", Robust::Matches}, Robust{"l3-nonstandard-id3v2-only", Robust::NoAudio},
                      Robust{"l3-nonstandard-id3v2", Robust::Matches},
                      Robust{"l3-nonstandard-sideinfo-size", Robust::Any},
                      Robust{"l3-nonstandard-small", Robust::NoAudio},
                      Robust{"l3-nonstandard-vbrtag-corrupted", Robust::NoAudio},
                      Robust{"l3-nonstandard-vbrtag-empty", Robust::NoAudio},
                      Robust{"l3-nonstandard-vbrtag-noframes", Robust::NoAudio},
                      Robust{"l3-nonstandard-vbrtag-only", Robust::NoAudio},
                      Robust{"l3-nonstandard-vbrtag-oob-read", Robust::Matches}),
    [](const ::testing::TestParamInfo<Robust>& info) {
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), '-', '_');
        return n;
    });
} // namespace

namespace
{
bool haveTools()
{
    // The test uses the four programs only when the shell's command -v check on their names exits
    // with 0.
    return std::system("command -v sox lame twolame mpg123 > /dev/null 2>&1") == 0;
}

bool run(const std::string& command)
{
    // Error output is discarded. Success means std::system reports an exit status of 0.
    return std::system((command + " 2> /dev/null").c_str()) == 0;
}

// Reads the 32-bit floats that mpg123 writes with -e f32, in host byte order. Up to three trailing
// bytes that do not make a full float are dropped.
std::vector<float> readFloats(const std::string& path)
{
    const std::vector<unsigned char> bytes = readAll(path);
    std::vector<float> values(bytes.size() / 4);
    // A file shorter than four bytes gives an empty vector, and no copy is made.
    if (!values.empty())
        std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// A fixture: the sox source's rate and channel count and the encoder's command line ({in}, {out}).
struct Fixture
{
    // Test name. For the fixture() helper it is also the file name, so it must be unique for each
    // encoder setting.
    const char* name;
    int rate;
    int channels;
    // Differential substitutes the {in} and {out} placeholders. fixture() instead appends the
    // source and output paths to the command.
    const char* encoder;
};

class Differential : public ::testing::TestWithParam<Fixture>
{
};

// Ours against the mpg123 program (gapless trimming off, 32-bit float output, the Info frame
// skipped as ours does), frame by frame: RMS difference below 8.8e-6 and peak difference at most
// 6.1e-5 of full scale per frame and channel (the accuracy limits of ISO/IEC 11172-4).
TEST_P(Differential, MatchesMpg123FrameByFrame)
{
    if (!haveTools())
        GTEST_SKIP() << "sox, lame, twolame or mpg123 not installed (scripts/packages/mp3.txt)";
    const Fixture f = GetParam();
    velomtest::TemporaryFolder folder;
    const std::string source = folder / "source.wav";
    const std::string encoded = folder / "encoded.mp3";
    const std::string decoded = folder / "decoded.raw";
    // A stereo source adds a sine to the pink noise, so the two channels differ.
    const std::string synth = f.channels == 2 ? "pinknoise sine 300-5000" : "pinknoise";
    // sox -R makes the random source repeatable, so each run encodes the same one-second signal.
    ASSERT_TRUE(run("sox -R -n -r " + std::to_string(f.rate) + " -c " + std::to_string(f.channels) + " -b 16 " +
                    source + " synth 1.0 " + synth + " tremolo 3 90 vol 0.5"));
    std::string command = f.encoder;
    // Puts the paths into the template. Each encoder line holds each placeholder exactly once.
    command.replace(command.find("{in}"), 4, source);
    command.replace(command.find("{out}"), 5, encoded);
    ASSERT_TRUE(run(command)) << command;
    // --no-gapless keeps every decoded frame, so mpg123's output lines up frame by frame with
    // ours.
    ASSERT_TRUE(run("mpg123 --no-gapless -q -e f32 -s " + encoded + " > " + decoded));
    const std::vector<float> theirs = readFloats(decoded);
    const Decoded ours = decodeFile(encoded);
    ASSERT_FALSE(ours.blocks.empty());
    const int channels = ours.blocks.front().channels;
    const auto perFrame = static_cast<size_t>(ours.blocks.front().left.size());
    // mpg123's frame count is its float count divided by samples per frame and channels. For
    // example, 100 frames at 1152 samples in stereo are 230400 floats.
    const size_t theirFrames = theirs.size() / (perFrame * static_cast<size_t>(channels));
    ASSERT_GE(theirFrames, ours.blocks.size());
    // mpg123 may output up to two leading frames that ours leaves out. lead is that difference and
    // offsets every index into its samples.
    ASSERT_LE(theirFrames - ours.blocks.size(), 2u) << "frames ours leaves out at the start";
    const size_t lead = theirFrames - ours.blocks.size();
    double worstRms = 0.0;
    double worstPeak = 0.0;
    for (size_t k = 0; k < ours.blocks.size(); ++k)
    {
        const Block& b = ours.blocks[k];
        ASSERT_EQ(b.channels, channels) << "frame " << k;
        ASSERT_EQ(b.left.size(), perFrame);
        ASSERT_EQ(b.right.size(), channels == 2 ? perFrame : 0u);
        for (int c = 0; c < channels; ++c)
        {
            double sum = 0.0;
            double peak = 0.0;
            for (size_t i = 0; i < perFrame; ++i)
            {
                const float mine = c ? b.right[i] : b.left[i];
                // Interleaved index: frame lead + k, sample i, channel c.
                const float reference = theirs[((lead + k) * perFrame + i) * channels + c];
                const double d = static_cast<double>(mine) - reference;
                sum += d * d;
                peak = std::max(peak, std::fabs(d));
            }
            // RMS and peak are computed per frame and channel, and only the worst of each over the
            // whole file is checked.
            worstRms = std::max(worstRms, std::sqrt(sum / perFrame));
            worstPeak = std::max(worstPeak, peak);
        }
    }
    std::printf("%-20s %zu frames (%zu leading left out): worst frame RMS %.2e, peak %.2e\n", f.name,
                ours.blocks.size(), lead, worstRms, worstPeak);
    EXPECT_LT(worstRms, 8.8e-6) << f.name;
    EXPECT_LE(worstPeak, 6.1e-5) << f.name;
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, Differential,
    ::testing::Values(
        Fixture{"cbr128", 44100, 2, "lame --quiet -b 128 {in} {out}"},
        Fixture{"vbr2", 44100, 2, "lame --quiet -V 2 {in} {out}"},
        Fixture{"abr", 44100, 2, "lame --quiet --abr 96 {in} {out}"},
        Fixture{"untagged", 44100, 2, "lame --quiet -t -b 160 {in} {out}"},
        Fixture{"crc", 44100, 2, "lame --quiet -p -b 128 {in} {out}"},
        Fixture{"noreservoir", 44100, 2, "lame --quiet --nores -b 128 {in} {out}"},
        Fixture{"freeformat", 44100, 2, "lame --quiet --freeformat -b 200 {in} {out}"},
        Fixture{"mono", 44100, 2, "lame --quiet -m m -b 64 {in} {out}"},
        Fixture{"stereo", 44100, 2, "lame --quiet -m s -b 192 {in} {out}"},
        Fixture{"joint", 44100, 2, "lame --quiet -m j -b 96 {in} {out}"},
        Fixture{"id3v2", 44100, 2, "lame --quiet --id3v2-only --tt Title -b 128 {in} {out}"},
        Fixture{"rate48000", 48000, 2, "lame --quiet -b 128 {in} {out}"},
        Fixture{"rate32000", 32000, 2, "lame --quiet -b 96 {in} {out}"},
        Fixture{"rate24000", 24000, 2, "lame --quiet -b 64 {in} {out}"},
        Fixture{"rate22050", 22050, 2, "lame --quiet -V 4 {in} {out}"},
        Fixture{"rate16000", 16000, 1, "lame --quiet -b 32 {in} {out}"},
        Fixture{"rate12000", 12000, 2, "lame --quiet -b 32 {in} {out}"},
        Fixture{"rate11025", 11025, 1, "lame --quiet -b 24 {in} {out}"},
        Fixture{"rate8000", 8000, 2, "lame --quiet -b 16 {in} {out}"},
        Fixture{"rate8000mono", 8000, 1, "lame --quiet -V 5 {in} {out}"},
        Fixture{"lowrateIntensity", 22050, 2, "lame --quiet -m j -b 32 {in} {out}"},
        Fixture{"layer2_48000", 48000, 2, "twolame --quiet -b 192 {in} {out}"},
        Fixture{"layer2_44100", 44100, 2, "twolame --quiet -m j -b 128 {in} {out}"},
        Fixture{"layer2_32000", 32000, 2, "twolame --quiet -m d -b 64 {in} {out}"},
        Fixture{"layer2_stereo", 44100, 2, "twolame --quiet -m s -b 384 {in} {out}"},
        Fixture{"layer2_mono", 32000, 1, "twolame --quiet -m m -b 32 {in} {out}"},
        Fixture{"layer2_crc", 48000, 2, "twolame --quiet -p -b 256 {in} {out}"},
        Fixture{"layer2_free", 48000, 2, "twolame --quiet --freeformat -b 200 {in} {out}"},
        Fixture{"layer2_24000", 24000, 2, "twolame --quiet -b 96 {in} {out}"},
        Fixture{"layer2_22050", 22050, 2, "twolame --quiet -m j -b 64 {in} {out}"},
        Fixture{"layer2_16000", 16000, 1, "twolame --quiet -m m -b 32 {in} {out}"}),
    [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });
} // namespace

namespace
{
using MP3Decoder::MP3Frame;

// Header fields and frame sizes, by hand from the standards' formulas (size includes the header).
struct HeaderCase
{
    // The whole 32-bit header, with its first byte in the top bits.
    unsigned int header;
    int layer;
    int frequency;
    int channels;
    // Total frame length in bytes, including the 4 header bytes; 0 for free format.
    int frameSize;
    int samples;
    int subbands; // layer II table (0 for the others)
};

TEST(MP3Tables, HeaderFieldsAndFrameSizes)
{
    const HeaderCase cases[] = {
        {0xFFFB9000u, 3, 44100, 2, 417, 1152, 0},  // MPEG-1 layer III 128 kbit/s
        {0xFFFB9200u, 3, 44100, 2, 418, 1152, 0},  // the same, padded
        {0xFFFBE4C0u, 3, 48000, 1, 960, 1152, 0},  // 320 kbit/s, mono
        {0xFFF38000u, 3, 22050, 2, 208, 576, 0},   // MPEG-2 layer III 64 kbit/s
        {0xFFE31800u, 3, 8000, 2, 72, 576, 0},     // MPEG-2.5 layer III 8 kbit/s at 8000 Hz
        {0xFFE38400u, 3, 12000, 2, 384, 576, 0},   // MPEG-2.5 64 kbit/s at 12000 Hz
        {0xFFFDA400u, 2, 48000, 2, 576, 1152, 27}, // MPEG-1 layer II 192 kbit/s (96 per channel)
        {0xFFFDA000u, 2, 44100, 2, 626, 1152, 30}, // 44100 Hz, 96 per channel
        {0xFFFD10C0u, 2, 44100, 1, 104, 1152, 8},  // 32 kbit/s mono
        {0xFFFD18C0u, 2, 32000, 1, 144, 1152, 12}, // 32 kbit/s mono at 32000 Hz
        {0xFFFD04C0u, 2, 48000, 1, 0, 1152, 27},   // free format
        {0xFFF5A800u, 2, 16000, 2, 864, 1152, 30}, // MPEG-2 layer II 96 kbit/s
        {0xFFFFE800u, 1, 32000, 2, 672, 384, 0},   // MPEG-1 layer I 448 kbit/s
        {0xFFFF1200u, 1, 44100, 2, 36, 384, 0},    // 32 kbit/s, padded: one slot of 4 bytes more
        {0xFFF71800u, 1, 16000, 2, 96, 384, 0},    // MPEG-2 layer I 32 kbit/s
    };
    for (const HeaderCase& c : cases)
    {
        SCOPED_TRACE(c.header);
        // Each listed header must pass the acceptance check before its fields are decoded.
        ASSERT_TRUE(MP3Frame::isAcceptable(c.header));
        MP3Frame f;
        f.decodeHeader(c.header);
        EXPECT_EQ(f.layer, c.layer);
        EXPECT_EQ(f.getFrequency(), c.frequency);
        EXPECT_EQ(f.channels, c.channels);
        // bytesAfterHeader excludes the 4 header bytes, so 417 is expected as 413. Free format
        // stays 0.
        EXPECT_EQ(f.bytesAfterHeader, c.frameSize == 0 ? 0 : c.frameSize - 4);
        EXPECT_EQ(f.getSamplesPerFrame(), c.samples);
        if (c.layer == 2)
        {
            // subbandLimit is only compared after selectLayer2Table has been called for the layer
            // II cases.
            f.selectLayer2Table();
            EXPECT_EQ(f.subbandLimit, c.subbands);
        }
    }
    EXPECT_FALSE(MP3Frame::isAcceptable(0xFFEB9000u)) << "version bits 01 are reserved";
    EXPECT_FALSE(MP3Frame::isAcceptable(0xFFF99000u)) << "layer bits 00 are reserved";
    EXPECT_FALSE(MP3Frame::isAcceptable(0xFFFBF000u)) << "bitrate index 15";
    EXPECT_FALSE(MP3Frame::isAcceptable(0xFFFB9C00u)) << "rate bits 3";
    EXPECT_FALSE(MP3Frame::isAcceptable(0xFF7B9000u)) << "no sync word";
    EXPECT_TRUE(MP3Frame::isAcceptable(0xFFFB9002u)) << "emphasis 2 occurs in conformance streams";
}

// Every version, layer, bitrate index, rate and padding against the frame length formula of the
// standards: layer I (12 bitrate / rate + padding) x 4 bytes; layer II 144 bitrate / rate + padding;
// layer III the same for MPEG-1 and 72 bitrate / rate + padding at the lower rates. The bitrates
// are the tables of ISO/IEC 11172-3 and 13818-3 (MPEG-2.5 takes MPEG-2's).
TEST(MP3Tables, FrameSizesOfEveryVersionLayerBitrateAndPadding)
{
    // kbit/s for bitrate indices 1 to 14.
    const int mpeg1[3][14] = {{32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                              {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                              {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    // Low-rate bitrates. Layers II and III share a row.
    const int mpeg2[3][14] = {{32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                              {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                              {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    struct Version
    {
        const char* name;
        unsigned int bits; // header bits 20 and 19
        int rates[3];
        // Points to three rows of 14 bitrates, one row per layer.
        const int (*bitrates)[14];
    };
    const Version versions[] = {{"MPEG-1", 3, {44100, 48000, 32000}, mpeg1},
                                {"MPEG-2", 2, {22050, 24000, 16000}, mpeg2},
                                {"MPEG-2.5", 0, {11025, 12000, 8000}, mpeg2}};
    int checked = 0;
    for (const Version& v : versions)
        for (int layer = 1; layer <= 3; ++layer)
            for (int index = 0; index <= 14; ++index)
                for (int rateIndex = 0; rateIndex < 3; ++rateIndex)
                    for (int padding = 0; padding <= 1; ++padding)
                        for (unsigned int mode : {0u, 3u})
                        {
                            // Sync in bits 31 to 21, version in 20 and 19, layer code 4 - layer in
                            // 18 and 17 (layer 1 gives 3), bit 16 set for no CRC, then bitrate
                            // index at 12, rate index at 10, padding at 9 and channel mode at 6.
                            const unsigned int header = 0xFFE00000u | v.bits << 19 |
                                                        static_cast<unsigned int>(4 - layer) << 17 | 1u << 16 |
                                                        static_cast<unsigned int>(index) << 12 |
                                                        static_cast<unsigned int>(rateIndex) << 10 |
                                                        static_cast<unsigned int>(padding) << 9 | mode << 6;
                            SCOPED_TRACE(testing::Message() << v.name << " layer " << layer << " index " << index
                                                            << " rate " << v.rates[rateIndex] << " padding "
                                                            << padding << " mode " << mode);
                            ASSERT_TRUE(MP3Frame::isAcceptable(header));
                            MP3Frame f;
                            f.decodeHeader(header);
                            const long long rate = v.rates[rateIndex];
                            // Index 0 is free format with no bitrate. Index k reads column k - 1
                            // of the layer's row.
                            const long long bitrate = index == 0 ? 0 : 1000LL * v.bitrates[layer - 1][index - 1];
                            long long bytes = 0;
                            if (index == 0)
                                bytes = 0; // free format: the length is found from the next sync word
                            else if (layer == 1)
                                bytes = (12 * bitrate / rate + padding) * 4;
                            else if (layer == 3 && v.bits != 3) // 576 samples a frame
                                bytes = 72 * bitrate / rate + padding;
                            else
                                bytes = 144 * bitrate / rate + padding;
                            ASSERT_EQ(f.layer, layer);
                            ASSERT_EQ(f.getFrequency(), rate);
                            ASSERT_EQ(f.getBitrate() * 1000LL, bitrate);
                            // Channel mode 3 is the single-channel mode; mode 0 gives two
                            // channels.
                            ASSERT_EQ(f.channels, mode == 3 ? 1 : 2);
                            const bool halfFrame = layer == 3 && v.bits != 3;
                            ASSERT_EQ(f.getSamplesPerFrame(), layer == 1 ? 384 : (halfFrame ? 576 : 1152));
                            ASSERT_EQ(f.bytesAfterHeader, bytes == 0 ? 0 : bytes - 4);
                            ++checked;
                        }
    // 3 versions x 3 layers x 15 indices x 3 rates x 2 paddings x 2 modes = 1620 headers, all
    // checked.
    EXPECT_EQ(checked, 3 * 3 * 15 * 3 * 2 * 2);
}

// Builds a 194-byte zeroed frame: the header big-endian in bytes 0 to 3 and the four-character id
// at offset. The flags go in the low byte of the 32-bit field after the id, and the frame count
// 1234 in the low half of the 32-bit field after that.
std::vector<unsigned char> tagFrame(unsigned int header, int offset, const char* id, int flags)
{
    std::vector<unsigned char> d(194, 0);
    for (int k = 0; k < 4; ++k)
        d[static_cast<size_t>(k)] = static_cast<unsigned char>(header >> (24 - 8 * k));
    std::memcpy(d.data() + offset, id, 4);
    d[static_cast<size_t>(offset + 7)] = static_cast<unsigned char>(flags);
    d[static_cast<size_t>(offset + 8 + 2)] = 0x04; // frames = 1234 (0x04D2)
    d[static_cast<size_t>(offset + 8 + 3)] = 0xD2;
    return d;
}

TEST(MP3Tables, XingAndInfoTags)
{
    MP3Decoder::VBRTagData tag;
    // MPEG-1 stereo: the tag at 36, the frame 417 bytes.
    EXPECT_TRUE(tag.read(tagFrame(0xFFFB9000u, 36, "Xing", 0x0F).data()));
    EXPECT_EQ(tag.frames, 1234);
    // headerSize is the size of the whole tag frame, header included.
    EXPECT_EQ(tag.headerSize, 417);
    EXPECT_EQ(tag.flags, 0x0F);
    // Padding counts in the frame's size.
    EXPECT_TRUE(tag.read(tagFrame(0xFFFB9200u, 36, "Info", 0x01).data()));
    EXPECT_EQ(tag.headerSize, 418);
    // MPEG-1 mono at 21, MPEG-2 stereo at 21, MPEG-2.5 mono at 13 (rate from its own table).
    EXPECT_TRUE(tag.read(tagFrame(0xFFFB90C0u, 21, "Xing", 0x01).data()));
    EXPECT_TRUE(tag.read(tagFrame(0xFFF38000u, 21, "Xing", 0x01).data()));
    EXPECT_TRUE(tag.read(tagFrame(0xFFE380C0u, 13, "Info", 0x01).data()));
    EXPECT_EQ(tag.sampleRate, 11025);
    EXPECT_EQ(tag.headerSize, 72 * 64000 / 11025);
    // Refused: the id at the wrong offset, another layer, reserved header values, fields past the
    // frame's end (32 kbit/s at 48000 Hz: 96 bytes cannot hold the 100-byte table of contents).
    EXPECT_FALSE(tag.read(tagFrame(0xFFFB9000u, 21, "Xing", 0x01).data()));
    EXPECT_FALSE(tag.read(tagFrame(0xFFFD9000u, 36, "Xing", 0x01).data()));
    EXPECT_FALSE(tag.read(tagFrame(0xFFFBFC00u, 36, "Xing", 0x01).data()));
    EXPECT_FALSE(tag.read(tagFrame(0xFFEB9000u, 21, "Xing", 0x01).data()));
    // Flags 0x03 ask only for the frame and byte counts, which fit. 0x07 also asks for the
    // 100-byte table, which does not fit in the same 32 kbit/s frame.
    EXPECT_TRUE(tag.read(tagFrame(0xFFFB1400u, 36, "Xing", 0x03).data()));
    EXPECT_FALSE(tag.read(tagFrame(0xFFFB1400u, 36, "Xing", 0x07).data()));
    // Free format only with a size from elsewhere.
    EXPECT_FALSE(tag.read(tagFrame(0xFFFB0000u, 36, "Xing", 0x01).data()));
    // The second argument supplies the frame size that a free-format header cannot give.
    EXPECT_TRUE(tag.read(tagFrame(0xFFFB0000u, 36, "Xing", 0x01).data(), 600));
    EXPECT_EQ(tag.headerSize, 600);
}

TEST(MP3Tables, WindowBandsAndHuffmanCodes)
{
    const MP3Decoder::Constants& c = MP3Decoder::constants();
    EXPECT_NEAR(c.window[1], -0.000015259, 1e-8);
    EXPECT_NEAR(c.window[256], 1.144989014, 1e-8);
    const short longRow[23] = {0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576};
    const short shortRow[14] = {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192};
    // Row 8 of the band tables: 23 long-block bounds ending at 576, and 14 short-block bounds
    // ending at 192.
    EXPECT_TRUE(std::equal(longRow, longRow + 23, c.bandInfo[8].longBounds));
    EXPECT_TRUE(std::equal(shortRow, shortRow + 14, c.bandInfo[8].shortBounds));
    EXPECT_TRUE(std::equal(c.bandInfo[5].longBounds, c.bandInfo[5].longBounds + 23, c.bandInfo[6].longBounds))
        << "11025 Hz uses the 16000 Hz row";
    // Every band map places the 576 values of a granule once each.
    for (int rate = 0; rate < 9; ++rate)
        for (int kind = 0; kind < 3; ++kind)
        {
            // For each of the 9 rates and 3 kinds, the map must be a permutation of 0 to 575,
            // hitting each destination exactly once.
            std::vector<int> hits(576, 0);
            for (int i = 0; i < 576; ++i)
                ++hits[c.bandMaps[rate][kind].destination[i]];
            EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), 576) << "rate " << rate << " kind " << kind;
        }
    // Each Huffman code word decodes to its own pair through the lookup tables.
    namespace T = MP3Decoder::StandardTables;
    // Left-aligns each code word in 32 bits and writes it big-endian into a zeroed buffer, then
    // walks the lookup tables. An entry with 0x80 set points to a subtable at e >> 8, read with e
    // & 0x7F more bits. A final entry holds the code length in its low byte and the value above
    // it.
    auto check = [](const MP3Decoder::HuffmanTable& table, const unsigned short* codes, const unsigned char* lengths,
                    int n) {
        for (int i = 0; i < n * n; ++i)
        {
            unsigned char bytes[8] = {};
            const unsigned int word = static_cast<unsigned int>(codes[i]) << (32 - lengths[i]);
            for (int k = 0; k < 4; ++k)
                bytes[k] = static_cast<unsigned char>(word >> (24 - 8 * k));
            MP3Decoder::MP3BitReader bits;
            bits.start(bytes, 0, 8);
            int width = table.rootBits;
            std::uint32_t e = table.entries[bits.peek(width)];
            while (e & 0x80u)
            {
                bits.skip(width);
                width = static_cast<int>(e & 0x7Fu);
                e = table.entries[(e >> 8) + bits.peek(width)];
            }
            bits.skip(static_cast<int>(e & 0xFFu));
            // The value packs x * 16 + y for code index x * n + y. For example, code 8 of the 6 by
            // 6 table is x 1, y 2 and must decode to 18.
            ASSERT_EQ(static_cast<int>(e >> 8), (i / n) * 16 + i % n) << "code " << i;
            // After the final skip the position must equal the code length, so the lookup consumed
            // exactly the word's bits.
            ASSERT_EQ(bits.getPosition(), lengths[i]) << "code " << i;
        }
    };
    check(c.huffman[1], T::codes1, T::lengths1, 2);
    check(c.huffman[7], T::codes7, T::lengths7, 6);
    check(c.huffman[13], T::codes13, T::lengths13, 16);
    check(c.huffman[15], T::codes15, T::lengths15, 16);
    check(c.huffman[23], T::codes16, T::lengths16, 16);
    check(c.huffman[31], T::codes24, T::lengths24, 16);
    EXPECT_EQ(c.huffman[23].linbits, 13);
    EXPECT_EQ(c.huffman[4].rootBits, 0) << "table 4 reads no bits";
    EXPECT_EQ(c.huffman[14].rootBits, 0) << "table 14 reads no bits";
}

TEST(MP3Tables, BitsPastTheLimitReadAsZero)
{
    const unsigned char bytes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    MP3Decoder::MP3BitReader bits;
    // With a two-byte limit, the first 12 bits are inside. The next read gets 4 inside bits
    // followed by 4 zeros, and everything after that reads as zero.
    bits.start(bytes, 0, 2);
    EXPECT_EQ(bits.get(12), 0xFFFu);
    EXPECT_EQ(bits.get(8), 0xF0u) << "four bits inside, four past the limit";
    EXPECT_EQ(bits.get(16), 0u);
    // From byte 1 the bits are all ones, so the 13 bits after a 3-bit skip give 0x1FFF whatever
    // their alignment.
    bits.start(bytes, 1, 3);
    bits.skip(3);
    EXPECT_EQ(bits.get(13), 0x1FFFu) << "a field from any bit position";
}

// Intensity stereo at 22050 Hz: position 7 leaves the band alone, an even position scales the right
// channel, an odd one the left; bands below the right channel's last non-zero band stay.
TEST(MP3Tables, LowRateIntensityStereo)
{
    float spectrum[2][576];
    for (int i = 0; i < 576; ++i)
    {
        spectrum[0][i] = 1.0f;
        spectrum[1][i] = 0.0f;
    }
    spectrum[1][0] = 0.5f; // band 0 holds right-channel data
    MP3Decoder::Layer3SideInfo::Info right;
    right.block_type = 0;
    right.scalefac_compress = 2; // even: base 2^(-1/4)
    // With lastLongBand 1, band 0 keeps its right-channel value, as the first two checks below
    // show.
    right.lastLongBand = 1;
    int sf[61] = {};
    // Intensity positions: 7 in each long band, except 6 in band 1 and 3 in band 2.
    std::fill(sf, sf + 22, 7);
    sf[1] = 6;
    sf[2] = 3;
    right.doIStereo(spectrum, sf, 3, false, true);
    // 22050 Hz long bands: 0..5, 6..11, 12..17, 18..23, ...
    EXPECT_EQ(spectrum[0][0], 1.0f);
    EXPECT_EQ(spectrum[1][0], 0.5f);
    EXPECT_EQ(spectrum[0][6], 1.0f);
    // Band 1, position 6 (even): the left stays 1 and the right becomes base^(6/2) = 2^(-3/4).
    EXPECT_NEAR(spectrum[1][6], std::pow(2.0, -0.75), 1e-6);
    // Band 2, position 3 (odd): the left becomes base^((3+1)/2) = 2^(-1/2), and the right takes
    // the left's unscaled value 1.
    EXPECT_NEAR(spectrum[0][12], std::pow(2.0, -0.5), 1e-6);
    EXPECT_EQ(spectrum[1][12], 1.0f);
    EXPECT_EQ(spectrum[0][18], 1.0f) << "position 7";
    EXPECT_EQ(spectrum[1][18], 0.0f) << "position 7";
}
} // namespace

namespace
{
// Encoded once per run from the seeded sox source; empty when the tools are missing.
const velomtest::TemporaryFolder& fixtureFolder()
{
    // Function-local static: created on first use and shared by every fixture call in the run, so
    // each encoding is made once per run.
    static const velomtest::TemporaryFolder folder;
    return folder;
}

std::string fixture(const std::string& name, int rate, int channels, const std::string& encoder)
{
    const velomtest::TemporaryFolder& folder = fixtureFolder();
    const std::string path = folder / (name + ".mp3");
    // A file encoded earlier in the run under the same name is reused, so each name must belong to
    // one set of settings.
    if (exists(path))
        return path;
    const std::string source = folder / (name + ".wav");
    // Two seconds of pink noise, plus a sine for stereo, passed through the given encoder. If
    // either step fails, the empty path tells the caller.
    if (!run("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + source +
             " synth 2.0 pinknoise" + (channels == 2 ? " sine 300-5000" : "") + " tremolo 3 90 vol 0.5") ||
        !run(encoder + " " + source + " " + path + " > /dev/null"))
        return std::string();
    return path;
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Skips without the tools, otherwise builds or reuses the fixture and asserts that it exists. var
// is declared in the calling test's scope.
#define FIXTURE_OR_SKIP(var, ...)                                                                                 \
    if (!haveTools())                                                                                            \
        GTEST_SKIP() << "sox, lame, twolame or mpg123 not installed (scripts/packages/mp3.txt)";                 \
    const std::string var = fixture(__VA_ARGS__);                                                                \
    ASSERT_FALSE(var.empty())

// Results of the first count decodeNextBlock calls, without skipping ID3 data first.
std::vector<int> firstResults(const std::string& path, int count)
{
    velomdsp::FileReader input{velomdsp::File(path.c_str())};
    MP3Decoder::MP3Stream stream(input);
    std::vector<int> results;
    float out0[2304];
    float out1[2304];
    for (int k = 0; k < count; ++k)
    {
        int done = 0;
        results.push_back(stream.decodeNextBlock(out0, out1, done));
    }
    return results;
}

TEST(MP3Stream, StepsOfTaggedAndUntaggedStreams)
{
    FIXTURE_OR_SKIP(tagged, "cbr", 44100, 2, "lame --quiet -b 128");
    FIXTURE_OR_SKIP(untagged, "untagged", 44100, 2, "lame --quiet -t -b 128");
    // Each audio frame takes two calls: a positive result, then 0 with its samples. The tagged
    // file starts with one extra positive result for its tag frame.
    EXPECT_EQ(firstResults(tagged, 5), (std::vector<int>{1, 1, 0, 1, 0}));
    EXPECT_EQ(firstResults(untagged, 5), (std::vector<int>{1, 0, 1, 0, 1}));

    const Decoded t = decodeFile(tagged);
    const Decoded u = decodeFile(untagged);
    EXPECT_GT(t.taggedFrames, 0);
    EXPECT_EQ(static_cast<size_t>(t.taggedFrames), t.blocks.size()) << "the Info frame counts the audio frames";
    EXPECT_EQ(u.taggedFrames, 0);
    EXPECT_EQ(t.blocks.front().frame, 0) << "the tag frame is not numbered";
}

// Bytes before the first header are passed over; they are never reservoir, and the frames decode
// exactly as without them.
TEST(MP3Stream, GarbagePrefixIsPassedOver)
{
    FIXTURE_OR_SKIP(untagged, "untagged", 44100, 2, "lame --quiet -t -b 128");
    std::vector<unsigned char> bytes = readAll(untagged);
    std::mt19937 random(7);
    // 3000 seeded bytes, each masked below 0x80.
    std::vector<unsigned char> prefixed(3000);
    for (unsigned char& b : prefixed)
        b = static_cast<unsigned char>(random() & 0x7F); // no sync byte
    prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
    velomtest::TemporaryFolder folder;
    writeFile(folder / "prefixed.mp3", prefixed);
    const Decoded plain = decodeFile(untagged);
    const Decoded withPrefix = decodeFile(folder / "prefixed.mp3");
    // Same frame count and identical samples: the prefix adds no frame and feeds no reservoir.
    ASSERT_EQ(plain.blocks.size(), withPrefix.blocks.size());
    for (size_t k = 0; k < plain.blocks.size(); ++k)
    {
        ASSERT_EQ(plain.blocks[k].left, withPrefix.blocks[k].left) << "frame " << k;
        ASSERT_EQ(plain.blocks[k].right, withPrefix.blocks[k].right) << "frame " << k;
    }
}

// A file cut inside a frame: the stream ends before that frame; the tag still counts the frames
// the whole file had.
TEST(MP3Stream, CutFileEndsBeforeItsPartialFrame)
{
    FIXTURE_OR_SKIP(vbr, "vbr", 44100, 2, "lame --quiet -V 2");
    const Decoded whole = decodeFile(vbr);
    std::vector<unsigned char> bytes = readAll(vbr);
    // Keeps the first half of the bytes, so the cut falls somewhere inside the audio.
    bytes.resize(bytes.size() / 2);
    velomtest::TemporaryFolder folder;
    writeFile(folder / "cut.mp3", bytes);
    const Decoded cut = decodeFile(folder / "cut.mp3");
    EXPECT_EQ(cut.taggedFrames, whole.taggedFrames);
    ASSERT_LT(cut.blocks.size(), whole.blocks.size());
    // More than a third of the frames must survive a cut at half the bytes.
    ASSERT_GT(cut.blocks.size(), whole.blocks.size() / 3);
    // Every decoded frame is whole: the same as in the complete file.
    for (size_t k = 0; k < cut.blocks.size(); ++k)
        ASSERT_EQ(cut.blocks[k].left, whole.blocks[k].left) << "frame " << k;
    // The frame the cut falls in is not decoded: the frame after the last one decoded starts
    // before the cut and ends after it.
    velomdsp::FileReader input{velomdsp::File((folder / "cut.mp3").c_str())};
    MP3Decoder::MP3Stream stream(input);
    int done = 0;
    // Null outputs: this loop only runs the stream to its end so the counter can be read.
    while (stream.decodeNextBlock(nullptr, nullptr, done) >= 0)
    {
    }
    // The counter is one past the decoded frames, counting the partial frame as well.
    EXPECT_EQ(static_cast<size_t>(stream.getFrameCounter()), cut.blocks.size() + 1);
}

// Restarting at a recorded group (seek table entry g: audio frame 4g) and decoding from there
// gives the sequential decode bit for bit from the third frame with output on (the first starts
// from a silent overlap and synthesis history, which a one-granule frame still hands on). Frames whose reservoir lies before the group yield nothing;
// the reservoir reaches at most two frames back at these rates.
class Positioning : public ::testing::TestWithParam<Fixture>
{
};

TEST_P(Positioning, RestartAtAGroupMatchesTheSequentialDecode)
{
    const Fixture f = GetParam();
    FIXTURE_OR_SKIP(path, f.name, f.rate, f.channels, f.encoder);
    const Decoded sequential = decodeFile(path);
    std::vector<long long> table;
    {
        velomdsp::FileReader input{velomdsp::File(path.c_str())};
        MP3Decoder::MP3Stream stream(input);
        int done = 0;
        while (stream.decodeNextBlock(nullptr, nullptr, done) >= 0)
        {
        }
        // Seek table after a full decode; this test uses entry g as the position of audio frame
        // 4g.
        table = stream.getSeekTable();
        EXPECT_EQ(static_cast<size_t>(stream.getFrameCounter()), sequential.blocks.size());
    }
    ASSERT_GE(table.size(), 3u);
    velomdsp::FileReader input{velomdsp::File(path.c_str())};
    MP3Decoder::MP3Stream stream(input);
    std::mt19937 random(11);
    // Groups 0, 1 and the last, plus four seeded picks, which may repeat.
    std::vector<size_t> groups = {0, 1, table.size() - 1};
    for (int k = 0; k < 4; ++k)
        groups.push_back(random() % table.size());
    float out0[2304];
    float out1[2304];
    for (size_t g : groups)
    {
        SCOPED_TRACE(g);
        // Moves the reader, numbers the next frame 4g and clears the decoder state.
        // getFrameCounter() - 1 below then maps each output to its index in the sequential decode.
        stream.getReader().SetPosition(table[g]);
        stream.setFrameCounter(static_cast<int>(4 * g));
        stream.reset();
        int compared = 0;
        int outputs = 0;
        int firstFrame = -1;
        for (int steps = 0; steps < 40 && compared < 6; ++steps)
        {
            int done = 0;
            const int r = stream.decodeNextBlock(out0, out1, done);
            if (r < 0)
                break;
            // Steps without a block, and frames with no samples because their reservoir lies
            // before the group, are passed over.
            if (r != 0 || done == 0)
                continue;
            const int frame = stream.getFrameCounter() - 1;
            if (firstFrame < 0)
                firstFrame = frame;
            ASSERT_LT(static_cast<size_t>(frame), sequential.blocks.size());
            // The first two outputs are not compared. They start from silent overlap and synthesis
            // history.
            if (++outputs <= 2)
                continue;
            const Block& b = sequential.blocks[static_cast<size_t>(frame)];
            ASSERT_EQ(b.frame, frame);
            ASSERT_EQ(std::vector<float>(out0, out0 + done), b.left) << "frame " << frame;
            if (b.channels == 2)
            {
                ASSERT_EQ(std::vector<float>(out1, out1 + done), b.right) << "frame " << frame;
            }
            ++compared;
        }
        EXPECT_GE(firstFrame, static_cast<int>(4 * g));
        EXPECT_LE(firstFrame, static_cast<int>(4 * g) + 2) << "at most two frames without their reservoir";
        // A comparison is required only when more than five frames follow the group's start.
        if (4 * g + 5 < sequential.blocks.size())
        {
            EXPECT_GT(compared, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, Positioning,
    ::testing::Values(Fixture{"cbr", 44100, 2, "lame --quiet -b 128"}, Fixture{"vbr", 44100, 2, "lame --quiet -V 2"},
                      Fixture{"untagged", 44100, 2, "lame --quiet -t -b 128"},
                      Fixture{"nores", 44100, 2, "lame --quiet --nores -b 128"},
                      Fixture{"rate8000", 8000, 1, "lame --quiet -b 16"},
                      Fixture{"layer2", 48000, 2, "twolame --quiet -b 192"}),
    [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

TEST(MP3Stream, GarbageEndsWithinBoundedSteps)
{
    velomtest::TemporaryFolder folder;
    std::mt19937 random(3);
    for (int round = 0; round < 6; ++round)
    {
        // Sizes grow from 2000 to 47000 bytes over the six rounds.
        std::vector<unsigned char> bytes(2000 + 9000 * round);
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(random());
        // Sprinkle sync words so that false headers are found.
        for (size_t k = 0; k + 1 < bytes.size(); k += 97 + round)
        {
            bytes[k] = 0xFF;
            // 0xFF followed by a byte with its top three bits set forms the 11-bit sync pattern,
            // so headers are found every 97 + round bytes.
            bytes[k + 1] |= 0xE0;
        }
        writeFile(folder / "garbage.mp3", bytes);
        const Decoded d = decodeFile(folder / "garbage.mp3", 100000);
        EXPECT_LT(d.steps, 100000);
        for (const Block& b : d.blocks)
        {
            for (float x : b.left)
                ASSERT_TRUE(std::isfinite(x));
            for (float x : b.right)
                ASSERT_TRUE(std::isfinite(x));
        }
    }
}
} // namespace

namespace
{
// Frame boundaries of a plain CBR layer III file (no padding games: every header where the last
// frame's size says).
std::vector<size_t> frameStarts(const std::vector<unsigned char>& bytes)
{
    // Reads big-endian headers from offset 0 and stops at the first one that is not acceptable.
    std::vector<size_t> starts;
    size_t pos = 0;
    while (pos + 4 <= bytes.size())
    {
        const unsigned int h = (static_cast<unsigned int>(bytes[pos]) << 24) | (bytes[pos + 1] << 16) |
                               (bytes[pos + 2] << 8) | bytes[pos + 3];
        if (!MP3Frame::isAcceptable(h))
            break;
        MP3Frame f;
        f.decodeHeader(h);
        starts.push_back(pos);
        // Steps by the whole frame length. For example, an unpadded 128 kbit/s frame at 44100 Hz
        // is 413 + 4 = 417 bytes.
        pos += static_cast<size_t>(f.bytesAfterHeader + 4);
    }
    return starts;
}

// Damage inside the stream keeps the timeline: bytes inserted between frames are passed over (the
// frame after them, cut from its reservoir, yields silence), and a granule whose Huffman data
// overruns its bit count yields 576 samples like any other.
TEST(MP3Stream, DamageKeepsTheTimeline)
{
    FIXTURE_OR_SKIP(untagged, "untagged", 44100, 2, "lame --quiet -t -b 128");
    const std::vector<unsigned char> bytes = readAll(untagged);
    const std::vector<size_t> starts = frameStarts(bytes);
    // More than 40 frames, so frames 20 to 22 and frame 10 all exist.
    ASSERT_GT(starts.size(), 40u);
    const Decoded plain = decodeFile(untagged);
    // The walk must find exactly the decoded frames, which ties starts[k] to block k.
    ASSERT_EQ(plain.blocks.size(), starts.size());
    velomtest::TemporaryFolder folder;

    // 300 bytes without a sync byte before frame 20.
    std::vector<unsigned char> junk(bytes.begin(), bytes.begin() + static_cast<long>(starts[20]));
    // k % 0x7F stays below 0x7F, so no inserted byte can start a sync word.
    for (int k = 0; k < 300; ++k)
        junk.push_back(static_cast<unsigned char>(k % 0x7F));
    junk.insert(junk.end(), bytes.begin() + static_cast<long>(starts[20]), bytes.end());
    writeFile(folder / "junk.mp3", junk);
    const Decoded withJunk = decodeFile(folder / "junk.mp3");
    ASSERT_EQ(withJunk.blocks.size(), plain.blocks.size());
    // main_data_begin is the first 9 side-information bits: the byte after the header shifted left
    // once, plus the top bit of the next byte. For example, 0x03 followed by 0x80 gives 7.
    const int mainDataBegin = (bytes[starts[20] + 4] << 1) | (bytes[starts[20] + 5] >> 7);
    // Only a frame that borrows reservoir bytes can lose them to the junk. With 0 it reads only
    // its own data.
    if (mainDataBegin > 0)
    {
        EXPECT_TRUE(std::all_of(withJunk.blocks[20].left.begin(), withJunk.blocks[20].left.end(),
                                [](float x) { return x == 0.0f; }))
            << "frame 20 has lost its reservoir";
    }
    for (size_t k = 0; k < plain.blocks.size(); ++k)
    {
        // Frames 20 to 22 are left out, since the lost reservoir and the silent frame's overlap
        // can change them.
        if (k < 20 || k >= 23)
        {
            ASSERT_EQ(withJunk.blocks[k].left, plain.blocks[k].left) << "frame " << k;
        }
    }

    // Frame 10, granule 0, channel 0: part2_3_length cut to 20 bits (the side information of a
    // two-channel MPEG-1 frame: 9 + 3 + 8 bits, then part2_3_length in 12 bits).
    std::vector<unsigned char> overrun = bytes;
    const size_t side = starts[10] + 4;
    // Writes value most significant bit first into width bits, starting bitOffset bits after the
    // start of the side information. Bit 0 is the top bit of its byte.
    auto setBits = [&](size_t bitOffset, int width, unsigned int value) {
        for (int b = 0; b < width; ++b)
        {
            const size_t at = side + (bitOffset + static_cast<size_t>(b)) / 8;
            const int shift = 7 - static_cast<int>((bitOffset + static_cast<size_t>(b)) % 8);
            const unsigned int bit = (value >> (width - 1 - b)) & 1u;
            overrun[at] = static_cast<unsigned char>((overrun[at] & ~(1u << shift)) | (bit << shift));
        }
    };
    // 12 bits at offset 20 set part2_3_length to 20, far fewer than the granule's Huffman data
    // needs.
    setBits(20, 12, 20);
    writeFile(folder / "overrun.mp3", overrun);
    const Decoded damaged = decodeFile(folder / "overrun.mp3");
    ASSERT_EQ(damaged.blocks.size(), plain.blocks.size());
    for (size_t k = 0; k < damaged.blocks.size(); ++k)
    {
        // Each frame still yields 1152 samples per channel despite the overrun.
        ASSERT_EQ(damaged.blocks[k].left.size(), 1152u) << "frame " << k;
        for (float x : damaged.blocks[k].left)
            ASSERT_TRUE(std::isfinite(x));
    }
    // Frame 10 must change, which shows the edited field reached the decoder.
    EXPECT_NE(damaged.blocks[10].left, plain.blocks[10].left);
}
} // namespace

// The MP3 file reader on the audio-file framework: exact lengths, the end of the stream, positioned
// reads against the sequential read.
namespace
{
using velomdsp::MP3FileReader;

// numSamples per channel from startSample through readSamples; ok receives the result.
std::vector<std::vector<float>> readThrough(MP3FileReader& reader, unsigned long long startSample,
                                            unsigned long long numSamples, bool& ok)
{
    // The buffers are prefilled with 7.0f, so any sample the reader fails to write shows as a
    // mismatch.
    std::vector<std::vector<float>> channels(reader.GetNumChannels(), std::vector<float>(numSamples, 7.0f));
    std::vector<int*> destinations;
    for (auto& c : channels)
        destinations.push_back(reinterpret_cast<int*>(c.data()));
    ok = reader.readSamples(destinations.data(), numSamples, startSample);
    return channels;
}

std::string messageOf(const std::function<void()>& action)
{
    // Only a velomdsp::Exception is caught; an empty string means nothing was thrown, and other
    // exception types propagate.
    try
    {
        action();
    }
    catch (const velomdsp::Exception& e)
    {
        return e.GetMessage().Str();
    }
    return std::string();
}

// PSNR of the reader's whole sequential read against a conformance reference (16-bit, interleaved).
double readerPsnr(MP3FileReader& reader, const std::vector<short>& reference)
{
    bool ok = false;
    const auto channels = readThrough(reader, 0, reader.GetLengthInSamples(), ok);
    EXPECT_TRUE(ok);
    std::vector<short> ours;
    // Interleaves channel by channel for each sample, matching the layout of the 16-bit reference.
    for (size_t i = 0; i < reader.GetLengthInSamples(); ++i)
        for (const auto& c : channels)
            ours.push_back(toShort(c[i]));
    return psnr(ours, reference);
}

class ReaderFixtures : public ::testing::TestWithParam<Fixture>
{
};

// The length equals what the mpg123 program decodes (all frames, gapless trimming off) less the leading
// frames ours has no output for; the whole read matches it; reads at and past the end give zeros and true;
// positioned reads equal the sequential read bit for bit.
TEST_P(ReaderFixtures, LengthEndAndPositionedReads)
{
    const Fixture f = GetParam();
    FIXTURE_OR_SKIP(path, std::string("reader_") + f.name, f.rate, f.channels, f.encoder);
    const std::string decoded = path + ".raw";
    ASSERT_TRUE(run("mpg123 --no-gapless -q -e f32 -s " + path + " > " + decoded));
    const std::vector<float> theirs = readFloats(decoded);

    MP3FileReader reader{velomdsp::File(path.c_str())};
    const unsigned int channels = reader.GetNumChannels();
    // Encoder lines starting with t are layer II with 1152 samples per frame. The others use 1152
    // at 32000 Hz and above and 576 below.
    const int perFrame = f.encoder[0] == 't' ? 1152 : (f.rate >= 32000 ? 1152 : 576);
    const unsigned long long length = reader.GetLengthInSamples();
    // Leading frames the reader has no output for, converted to samples.
    const unsigned long long lead = static_cast<unsigned long long>(reader.getLeadingFrames()) * perFrame;
    EXPECT_EQ(reader.GetFormat().Str(), "MP3 File");
    EXPECT_EQ(reader.GetSampleRate(), f.rate);
    ASSERT_EQ(length % perFrame, 0u);
    // Our length plus the left-out leading samples must equal mpg123's per-channel count.
    EXPECT_EQ(length + lead, theirs.size() / channels) << "mpg123's decoded length";
    EXPECT_LE(reader.getLeadingFrames(), 2);

    bool ok = false;
    // Reads 700 samples past the end. The tail must be zero and the call must still return true.
    const auto whole = readThrough(reader, 0, length + 700, ok);
    EXPECT_TRUE(ok);
    double peak = 0.0;
    for (unsigned int c = 0; c < channels; ++c)
    {
        for (unsigned long long i = 0; i < length; ++i)
            peak = std::max(peak, std::fabs(static_cast<double>(whole[c][i]) - theirs[(lead + i) * channels + c]));
        for (unsigned long long i = length; i < length + 700; ++i)
            ASSERT_EQ(whole[c][i], 0.0f) << "past the end";
    }
    EXPECT_LE(peak, 6.1e-5) << "against mpg123";

    // Positioned reads: 0, group starts, the last frame, across the end, past the end, seeded starts.
    std::mt19937 random(5);
    // Starts at 0, at the group start of frame 4, one sample before frame 8, at the last frame,
    // across the end, at the end, far past it and at sample 1.
    std::vector<unsigned long long> starts = {0, 4ull * perFrame, 8ull * perFrame - 1, length - perFrame,
                                              length - 100, length, length + 5000, 1};
    for (int k = 0; k < 12; ++k)
        starts.push_back(random() % length);
    for (unsigned long long start : starts)
    {
        SCOPED_TRACE(start);
        const unsigned long long count = 3000;
        const auto part = readThrough(reader, start, count, ok);
        EXPECT_TRUE(ok);
        for (unsigned int c = 0; c < channels; ++c)
            for (unsigned long long i = 0; i < count; ++i)
            {
                // Samples at or past the end are expected to be zero.
                const float expected = start + i < length ? whole[c][start + i] : 0.0f;
                ASSERT_EQ(part[c][i], expected) << "channel " << c << " sample " << start + i;
            }
    }

    // Null destinations are skipped, the first included.
    if (channels == 2)
    {
        std::vector<float> right(500, 3.0f);
        // A null first pointer leaves the left channel unread, while the right still receives 500
        // samples from sample 1000.
        int* destinations[2] = {nullptr, reinterpret_cast<int*>(right.data())};
        EXPECT_TRUE(reader.readSamples(destinations, right.size(), 1000));
        EXPECT_EQ(right, std::vector<float>(whole[1].begin() + 1000, whole[1].begin() + 1500));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, ReaderFixtures,
    ::testing::Values(Fixture{"untagged", 44100, 2, "lame --quiet -t -b 128"},
                      Fixture{"vbr", 44100, 2, "lame --quiet -V 2"}, Fixture{"cbr", 44100, 1, "lame --quiet -b 64"},
                      Fixture{"nores", 44100, 2, "lame --quiet --nores -b 128"},
                      Fixture{"freeformat", 44100, 2, "lame --quiet --freeformat -b 200"},
                      Fixture{"mpeg2", 22050, 2, "lame --quiet -b 48"},
                      Fixture{"mpeg25", 8000, 1, "lame --quiet -b 16"},
                      Fixture{"mpeg25vbr", 11025, 2, "lame --quiet -V 5"},
                      Fixture{"layer2", 48000, 2, "twolame --quiet -b 192"},
                      Fixture{"layer2free", 48000, 2, "twolame --quiet --freeformat -b 200"}),
    [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

// An untagged CBR file loads through the framework with exactly its frames x 1152 samples.
TEST(MP3FileReader, LoadFromAudioFileGivesTheExactLength)
{
    FIXTURE_OR_SKIP(path, "untagged", 44100, 2, "lame --quiet -t -b 128");
    const Decoded d = decodeFile(path);
    // The buffer's channels and samples after loading must match the file, whatever it was
    // constructed with.
    velomdsp::AudioBuffer buffer(1, 1, true);
    ASSERT_TRUE(buffer.LoadFromAudioFile(velomdsp::File(path.c_str())));
    ASSERT_EQ(buffer.GetNumChannels(), 2u);
    ASSERT_EQ(buffer.GetNumSamples(), d.blocks.size() * 1152);
    // Compares every 7th frame and every 5th sample, which keeps the check short.
    for (size_t k = 0; k < d.blocks.size(); k += 7)
    {
        ASSERT_EQ(d.blocks[k].channels, 2) << "frame " << k;
        ASSERT_EQ(d.blocks[k].left.size(), 1152u) << "frame " << k;
        ASSERT_EQ(d.blocks[k].right.size(), 1152u) << "frame " << k;
        for (size_t i = 0; i < 1152; i += 5)
        {
            ASSERT_EQ(buffer[0][k * 1152 + i], d.blocks[k].left[i]);
            ASSERT_EQ(buffer[1][k * 1152 + i], d.blocks[k].right[i]);
        }
    }
}

// A VBR file cut in the middle (its tag counts more frames than it holds) and a file with a garbage
// prefix: the length is the frames decoded; the end reads as zeros and true.
TEST(MP3FileReader, CutAndPrefixedFiles)
{
    FIXTURE_OR_SKIP(vbr, "vbr", 44100, 2, "lame --quiet -V 2");
    FIXTURE_OR_SKIP(untagged, "untagged", 44100, 2, "lame --quiet -t -b 128");
    velomtest::TemporaryFolder folder;
    std::vector<unsigned char> bytes = readAll(vbr);
    bytes.resize(bytes.size() / 2);
    writeFile(folder / "cut.mp3", bytes);
    const Decoded cutDecode = decodeFile(folder / "cut.mp3");
    // The cut file's tag still counts the whole file's frames, so it claims more than can be
    // decoded.
    ASSERT_GT(cutDecode.taggedFrames, static_cast<int>(cutDecode.blocks.size()));
    MP3FileReader cut{velomdsp::File((folder / "cut.mp3").c_str())};
    // The length comes from the frames actually decoded, 1152 samples each for this 44100 Hz file.
    EXPECT_EQ(cut.GetLengthInSamples(), cutDecode.blocks.size() * 1152);
    bool ok = false;
    // Reads the last frame plus 1848 samples past the end, which must be zero.
    const auto tail = readThrough(cut, cut.GetLengthInSamples() - 1152, 3000, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::vector<float>(tail[0].begin(), tail[0].begin() + 1152), cutDecode.blocks.back().left);
    EXPECT_EQ(std::vector<float>(tail[0].begin() + 1152, tail[0].end()), std::vector<float>(3000 - 1152, 0.0f));

    std::vector<unsigned char> prefixed(2500);
    std::mt19937 random(9);
    for (unsigned char& b : prefixed)
        b = static_cast<unsigned char>(random() & 0x7F);
    const std::vector<unsigned char> plainBytes = readAll(untagged);
    prefixed.insert(prefixed.end(), plainBytes.begin(), plainBytes.end());
    writeFile(folder / "prefixed.mp3", prefixed);
    MP3FileReader plain{velomdsp::File(untagged.c_str())};
    MP3FileReader withPrefix{velomdsp::File((folder / "prefixed.mp3").c_str())};
    // The 2500-byte prefix changes neither the length nor the samples read from 3333 on.
    ASSERT_EQ(withPrefix.GetLengthInSamples(), plain.GetLengthInSamples());
    const auto a = readThrough(plain, 3333, 5000, ok);
    const auto b = readThrough(withPrefix, 3333, 5000, ok);
    // Compares every channel of the two reads.
    EXPECT_EQ(a, b);
}

// Conformance streams through the reader: the length of their references, 96 dB, positioned reads equal
// to the sequential read; l3-sin1k0db starts with two frames without output, and the stream cut at byte
// 633 with three.
TEST(MP3FileReader, ConformanceStreams)
{
    SKIP_WITHOUT_TESTDATA();
    velomtest::TemporaryFolder folder;
    const std::vector<unsigned char> sine = readAll(mp3Data + "/l3-sin1k0db.bit");
    // A copy without its first 633 bytes, checked against its own reference, l3-sin1k0db_ofs633.
    writeFile(folder / "ofs633.mp3", std::vector<unsigned char>(sine.begin() + 633, sine.end()));
    struct Case
    {
        std::string bit;
        std::string pcm;
        bool referenceLength; // the reference holds exactly the decodable frames
    };
    for (const Case& c : {Case{mp3Data + "/l3-sin1k0db.bit", "l3-sin1k0db", true},
                          Case{folder / "ofs633.mp3", "l3-sin1k0db_ofs633", true},
                          Case{mp3Data + "/l3-compl.bit", "l3-compl", true},
                          Case{mp3Data + "/l2-fl10.bit", "l2-fl10", false},
                          Case{mp3Data + "/l1-fl1.bit", "l1-fl1", false},
                          Case{mp3Data + "/M2L3_compl24.bit", "M2L3_compl24", true}})
    {
        SCOPED_TRACE(c.pcm);
        const std::vector<short> reference = readPcm(mp3Data + "/" + c.pcm + ".pcm");
        MP3FileReader reader{velomdsp::File(c.bit.c_str())};
        const Decoded d = decodeFile(c.bit);
        // Reader length times channels must equal the size of the interleaved stream decode.
        EXPECT_EQ(reader.GetLengthInSamples() * reader.GetNumChannels(), interleave(d).size());
        if (c.referenceLength)
        {
            EXPECT_EQ(reader.GetLengthInSamples() * reader.GetNumChannels(), reference.size());
        }
        const double db = readerPsnr(reader, reference);
        std::printf("reader %-20s PSNR %7.2f dB, %d leading frames\n", c.pcm.c_str(), db, reader.getLeadingFrames());
        EXPECT_GE(db, 96.0);

        bool ok = false;
        const unsigned long long length = reader.GetLengthInSamples();
        const auto whole = readThrough(reader, 0, length, ok);
        std::mt19937 random(13);
        for (int k = 0; k < 10; ++k)
        {
            // The first start is 10 samples before the end, so that read crosses it and must
            // return zeros after it.
            const unsigned long long start = k == 0 ? length - 10 : random() % length;
            const auto part = readThrough(reader, start, 2000, ok);
            EXPECT_TRUE(ok);
            for (size_t ch = 0; ch < part.size(); ++ch)
                for (unsigned long long i = 0; i < 2000; ++i)
                    ASSERT_EQ(part[ch][i], start + i < length ? whole[ch][start + i] : 0.0f)
                        << "start " << start << " channel " << ch << " sample " << i;
        }
    }
    MP3FileReader sineReader{velomdsp::File((mp3Data + "/l3-sin1k0db.bit").c_str())};
    EXPECT_EQ(sineReader.getLeadingFrames(), 2);
}

// Damaged and unusual files: those with one standard frame and surrounding tags load with their
// reference's length; those without a decodable frame are refused.
TEST(MP3FileReader, NonstandardFiles)
{
    SKIP_WITHOUT_TESTDATA();
    for (const char* name : {"l3-nonstandard-id3v1", "l3-nonstandard-id3v2", "l3-nonstandard-apetag",
                             "l3-nonstandard-id3v1-apetag", "l3-nonstandard-vbrtag-oob-read"})
    {
        SCOPED_TRACE(name);
        const std::vector<short> reference = readPcm(mp3Data + "/" + name + ".pcm");
        MP3FileReader reader{velomdsp::File((mp3Data + "/" + name + ".bit").c_str())};
        EXPECT_EQ(reader.GetLengthInSamples() * reader.GetNumChannels(), reference.size());
        EXPECT_GE(readerPsnr(reader, reference), 96.0);
    }
    for (const char* name : {"l3-nonstandard-id3v2-only", "l3-nonstandard-small", "l3-nonstandard-vbrtag-only",
                             "l3-nonstandard-vbrtag-empty", "l3-nonstandard-vbrtag-noframes",
                             "l3-nonstandard-vbrtag-corrupted"})
    {
        const std::string path = mp3Data + "/" + name + ".bit";
        // Constructing a reader for a file with no decodable frame throws. The message names the
        // path in exactly this form.
        EXPECT_EQ(messageOf([&] { MP3FileReader reader{velomdsp::File(path.c_str())}; }),
                  "file " + path + " is not a valid MP3 file");
    }
}
} // namespace

} // namespace mp3_decoder_test

#undef SKIP_WITHOUT_TESTDATA
#undef FIXTURE_OR_SKIP
