// Audio-file writers and the buffer's load and save: golden header bytes, round trips read back
// by our readers, libsndfile, sox and scipy, the factories' refusals, overwriting into the Trash,
// a write cut short by the file-size limit, and the RF64 switch past 4 GiB.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "TestFolders.h"
#include "audiofiles/VelomDspAudioFileReader.h"
#include "audiofiles/VelomDspAudioFileWriter.h"
#include "audiofiles/VelomDspWavFileReader.h"
#include "files/VelomDspFile.h"
#include "text/VelomDspException.h"
#include "utils/VelomDspAudioBuffer.h"

namespace audiofile_writers_test
{

using namespace velomdsp;

namespace
{
// Runs the call and returns the message of a velomdsp Exception it throws, or "(no exception)" if
// it returns normally. Any other exception type passes through to the test.
std::string messageOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const Exception& e)
    {
        return e.GetMessage().Str();
    }
    return "(no exception)";
}

// Renders each byte as two uppercase hex digits, separated by single spaces. An empty string gives
// an empty result, so golden headers can be compared as readable text.
std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes)
    {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reads four bytes little-endian by starting at the highest address and shifting each earlier byte
// in below it. For example, bytes 01 02 00 00 give 0x201 = 513. The caller must ensure at + 4 does
// not pass the end of the string.
std::uint32_t le32(const std::string& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Joins two little-endian 32-bit halves, low word first. RF64 uses this form for its 64-bit sizes.
std::uint64_t le64(const std::string& b, std::size_t at)
{
    return le32(b, at) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

// Big-endian counterpart of le32, used for AIFF, which stores its counts most significant byte
// first.
std::uint32_t be32(const std::string& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Two bytes little-endian, for WAV format tags, channel counts, block aligns and bit depths.
unsigned le16(const std::string& b, std::size_t at)
{
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

// What a saved sample reads back as: the float scaled to a 32-bit integer (saturated, nearest,
// NaN 0), cut to the file's top bits; floats unchanged in 32-bit WAV files.
float quantised(float x, int bits, bool floatFile)
{
    // Float WAV files keep the sample exactly as given, so no rounding is modelled.
    if (floatFile)
        return x;
    double word;
    // NaN becomes zero, and values at or beyond ±1 saturate to the ends of the signed 32-bit
    // range. Only values strictly inside (-1, 1) are scaled and rounded to the nearest integer.
    if (std::isnan(x))
        word = 0;
    else if (x <= -1.0f)
        word = -2147483648.0;
    else if (x >= 1.0f)
        word = 2147483647.0;
    else
        word = std::nearbyint(static_cast<double>(x) * 2147483648.0);
    // The step is the weight of the lowest bit the file keeps. For 24 bits it is 2^8 = 256, and
    // for 8 bits it is 2^24.
    const double step = std::ldexp(1.0, 32 - bits);
    // Flooring drops the low bits toward minus infinity, so negative values move further from
    // zero. For example, at 8 bits, 0.5 gives word 2^30, which is 64 steps of 2^24, and it reads
    // back as 64 × 2^24 / 2^31 = 0.5.
    return static_cast<float>(std::floor(word / step) * step / 2147483648.0);
}

// Each test gets a new fixture, so every test writes into its own temporary folder.
class Writers : public ::testing::Test
{
protected:
    // Resolves a bare file name inside the fixture's temporary folder.
    std::string path(const std::string& name) const { return folder / name; }
    velomtest::TemporaryFolder folder;
};

// Compares saved AIFF files byte for byte, or field by field at fixed offsets, against the
// expected layout.
TEST_F(Writers, AiffGoldenHeaders)
{
    {
        // A buffer with zero frames still produces a complete header. Only the header bytes appear
        // in the golden string below.
        AudioBuffer empty(2, 0, true);
        ASSERT_TRUE(empty.SaveAsAudioFile(File(path("e.aiff").c_str()), 44100.0, 16, false));
    }
    EXPECT_EQ(hex(velomtest::ReadFileBytes(path("e.aiff"))),
              "46 4F 52 4D 00 00 00 2E 41 49 46 46 43 4F 4D 4D 00 00 00 12 00 02 00 00 00 00 00 10 "
              "40 0E AC 44 00 00 00 00 00 00 53 53 4E 44 00 00 00 08 00 00 00 00 00 00 00 00");

    // Three 8-bit frames: SSND counts the 3 bytes and its 8 header bytes, FORM the pad byte too.
    AudioBuffer three(1, 3, true);
    three.GetChannel(0)[0] = 0.5f;
    three.GetChannel(0)[1] = -1.0f;
    three.GetChannel(0)[2] = 1.0f;
    // Three 8-bit mono frames give an odd data length. This checks that AIFF adds one pad byte and
    // that the sizes account for it.
    ASSERT_TRUE(three.SaveAsAudioFile(File(path("t.aif").c_str()), 48000.0, 8, false));
    const std::string t = velomtest::ReadFileBytes(path("t.aif"));
    // The file is 54 header bytes plus 3 sample bytes plus 1 pad byte.
    ASSERT_EQ(t.size(), 58u);
    // The FORM size is the file size less its own 8-byte id and size field: 58 − 8 = 50.
    EXPECT_EQ(be32(t, 4), 50u);
    // The COMM chunk's frame count sits at offset 22, just after the two-byte channel count.
    EXPECT_EQ(be32(t, 22), 3u);
    EXPECT_EQ(hex(t.substr(28, 10)), "40 0E BB 80 00 00 00 00 00 00");
    // The SSND size covers its 8 offset and block-size bytes plus the 3 sample bytes, but not the
    // pad byte: 8 + 3 = 11.
    EXPECT_EQ(be32(t, 42), 11u);
    // These are the top bytes of floatToWord's words for 0.5, -1 and 1 (0x40, 0x80, 0x7F),
    // followed by the zero pad byte.
    EXPECT_EQ(hex(t.substr(54)), "40 80 7F 00");

    // 32-bit AIFF files are integer files.
    AudioBuffer one(1, 1, true);
    one.GetChannel(0)[0] = 1.0f;
    // This overload has no bit depth. For AIFF it writes 32-bit integers, so 1.0 saturates to
    // 0x7FFFFFFF.
    ASSERT_TRUE(one.SaveAsAudioFile(File(path("i.aiff").c_str()), 44100.0, false));
    const std::string i = velomtest::ReadFileBytes(path("i.aiff"));
    EXPECT_EQ(hex(i.substr(54)), "7F FF FF FF");
    // The COMM bit depth at offset 26 is 32, stored big-endian.
    EXPECT_EQ(i.substr(26, 2), std::string("\0\x20", 2));
}

TEST_F(Writers, WavGoldenHeaders)
{
    {
        AudioBuffer empty(2, 0, true);
        ASSERT_TRUE(empty.SaveAsAudioFile(File(path("e.wav").c_str()), 44100.0, 16, false));
    }
    const std::string e = velomtest::ReadFileBytes(path("e.wav"));
    // Every WAV header here is 104 bytes. A 52-byte JUNK chunk reserves room before "fmt ", which
    // the RF64 test later sees replaced by a ds64 chunk.
    ASSERT_EQ(e.size(), 104u);
    EXPECT_EQ(e.substr(0, 4) + e.substr(8, 8), "RIFFWAVEJUNK");
    // The RIFF size is the file size less 8: 104 − 8 = 96.
    EXPECT_EQ(le32(e, 4), 96u);
    // The JUNK chunk's size field counts only its zero-filled body, bytes 20 to 71.
    EXPECT_EQ(le32(e, 16), 52u);
    EXPECT_EQ(e.substr(20, 52), std::string(52, '\0'));
    // The "fmt " chunk starts at 72 and the "data" chunk header at 96. Data bytes follow from
    // offset 104.
    EXPECT_EQ(hex(e.substr(72)), "66 6D 74 20 10 00 00 00 01 00 02 00 44 AC 00 00 10 B1 02 00 04 00 10 00 "
                                 "64 61 74 61 00 00 00 00");

    AudioBuffer stereo(2, 0, true);
    // The overload without a bit depth writes float WAV data.
    ASSERT_TRUE(stereo.SaveAsAudioFile(File(path("f.wav").c_str()), 44100.0, false));
    const std::string f = velomtest::ReadFileBytes(path("f.wav"));
    // The format tag at offset 80 is 3, meaning IEEE float. This offset falls inside the "fmt "
    // body, which starts at 80 because the chunk header begins at 72.
    EXPECT_EQ(le16(f, 80), 3u);
    // The byte rate is 44100 frames × 2 channels × 4 bytes = 352800, and the block align is 2 × 4
    // = 8.
    EXPECT_EQ(le32(f, 88), 352800u);
    EXPECT_EQ(le16(f, 92), 8u);
    EXPECT_EQ(le16(f, 94), 32u);

    // Six channels switch the format to extensible. The JUNK chunk shrinks to 28 bytes so the
    // header still totals 104 bytes.
    AudioBuffer six(6, 0, true);
    ASSERT_TRUE(six.SaveAsAudioFile(File(path("six.wav").c_str()), 48000.0, 24, false));
    const std::string s = velomtest::ReadFileBytes(path("six.wav"));
    ASSERT_EQ(s.size(), 104u);
    EXPECT_EQ(s.substr(12, 4), "JUNK");
    // JUNK spans bytes 20 to 47, so "fmt " starts at 48.
    EXPECT_EQ(le32(s, 16), 28u);
    EXPECT_EQ(s.substr(48, 4), "fmt ");
    // An extensible "fmt " body is 40 bytes: the basic 16, a 2-byte extra size of 22, and 22 extra
    // bytes. It ends at 96, where "data" begins.
    EXPECT_EQ(le32(s, 52), 40u);
    EXPECT_EQ(le16(s, 56), 0xFFFEu);
    EXPECT_EQ(le16(s, 58), 6u);
    EXPECT_EQ(le32(s, 60), 48000u);
    // 48000 frames × 6 channels × 3 bytes = 864000 bytes per second, and the block align is 6 × 3
    // = 18.
    EXPECT_EQ(le32(s, 64), 864000u);
    // The extra size of 22 is followed by the valid-bit count, the channel mask at 76 and the
    // 16-byte subformat at 80.
    EXPECT_EQ(le16(s, 68), 18u);
    EXPECT_EQ(le16(s, 70), 24u);
    EXPECT_EQ(le16(s, 72), 22u);
    EXPECT_EQ(le16(s, 74), 24u);
    // The mask for six channels.
    EXPECT_EQ(le32(s, 76), 0x3Fu);
    EXPECT_EQ(s.substr(80, 16), std::string(reinterpret_cast<const char*>(pcmFormat), 16));

    // The expected channel mask for each channel count. The mask is zero for 3, 4 and 9 channels.
    const std::pair<unsigned, std::uint32_t> masks[] = {{3, 0}, {4, 0}, {5, 0x37}, {7, 0x637}, {8, 0x63F}, {9, 0}};
    for (const auto& [channels, mask] : masks)
    {
        AudioBuffer b(channels, 0, true);
        // All passes reuse one file name, so the overwrite flag is true. It lets each save replace
        // the previous file.
        ASSERT_TRUE(b.SaveAsAudioFile(File(path("m.wav").c_str()), 48000.0, 16, true));
        EXPECT_EQ(le32(velomtest::ReadFileBytes(path("m.wav")), 76), mask) << channels << " channels";
    }

    AudioBuffer three(1, 3, true);
    three.Fill(0.0f);
    // A filled buffer, so that the silence values below come from the samples themselves.
    ASSERT_TRUE(three.SaveAsAudioFile(File(path("t.wav").c_str()), 44100.0, 8, false));
    const std::string t = velomtest::ReadFileBytes(path("t.wav"));
    // 104 header bytes + 3 data bytes + 1 pad byte = 108. The RIFF size is 108 − 8 = 100.
    ASSERT_EQ(t.size(), 108u);
    EXPECT_EQ(le32(t, 4), 100u);
    // The data size counts the 3 sample bytes but not the pad byte.
    EXPECT_EQ(le32(t, 100), 3u);
    // 8-bit WAV samples are unsigned, so 0.0 is stored as 0x80, and the pad byte is 0x00.
    EXPECT_EQ(hex(t.substr(104)), "80 80 80 00");
}

TEST_F(Writers, RoundTripsThroughOurReadersAndLibsndfile)
{
    // Rates run from 4410 to 192000. Every one of them must survive the header encoding exactly,
    // including AIFF's extended float.
    const double rates[] = {4410, 8820, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    const unsigned frames = 40;
    int files = 0;
    for (const char* extension : {".aiff", ".wav"})
        for (int bits : {8, 16, 24, 32})
            for (unsigned channels : {1u, 2u, 3u, 6u, 9u})
                for (double rate : rates)
                {
                    // Only WAV stores 32-bit samples as floats. 32-bit AIFF stays integer and is
                    // quantised like the other depths.
                    const bool floatFile = bits == 32 && std::string(extension) == ".wav";
                    AudioBuffer b(channels, frames, true);
                    for (unsigned c = 0; c < channels; ++c)
                        for (unsigned k = 0; k < frames; ++k)
                            b.GetChannel(c)[k] = std::sin(0.37f * k + c) * 1.2f;
                    // The fixed start covers saturation below -1, exactly 1.0, and a value just
                    // below 1 that rounds into the top code.
                    b.GetChannel(0)[0] = -1.5f;
                    b.GetChannel(0)[1] = 1.0f;
                    b.GetChannel(0)[2] = 0.999999f;
                    const std::string name = path("r" + std::to_string(files++) + extension);
                    SCOPED_TRACE(name + " bits " + std::to_string(bits) + " channels " + std::to_string(channels));
                    ASSERT_TRUE(b.SaveAsAudioFile(File(name.c_str()), rate, bits, false));

                    // The 1×1 buffer is resized by the load to the file's channel and frame
                    // counts, which the next two assertions check.
                    AudioBuffer ours(1, 1, true);
                    ASSERT_TRUE(ours.LoadFromAudioFile(File(name.c_str())));
                    ASSERT_EQ(ours.GetNumChannels(), channels);
                    ASSERT_EQ(ours.GetNumSamples(), frames);
                    SF_INFO info = {};
                    SNDFILE* sf = sf_open(name.c_str(), SFM_READ, &info);
                    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
                    EXPECT_EQ(info.samplerate, static_cast<int>(rate));
                    ASSERT_EQ(info.channels, static_cast<int>(channels));
                    ASSERT_EQ(info.frames, frames);
                    // libsndfile returns frames interleaved, so sample c of frame k sits at k *
                    // channels + c.
                    std::vector<float> theirs(frames * channels);
                    sf_readf_float(sf, theirs.data(), frames);
                    sf_close(sf);
                    for (unsigned c = 0; c < channels; ++c)
                        for (unsigned k = 0; k < frames; ++k)
                        {
                            // Both readers must match the modelled quantisation exactly, not just
                            // within a tolerance.
                            const float expected = quantised(b.GetChannel(c)[k], bits, floatFile);
                            ASSERT_EQ(ours.GetChannel(c)[k], expected) << "frame " << k << " channel " << c;
                            ASSERT_EQ(theirs[k * channels + c], expected) << "frame " << k << " channel " << c;
                        }
                }
}

TEST_F(Writers, SoxAndScipyReadWhatWeWrite)
{
    // Two channels of 500 frames, at different frequencies, so a channel swap would show up.
    AudioBuffer b(2, 500, true);
    for (unsigned c = 0; c < 2; ++c)
        for (unsigned k = 0; k < 500; ++k)
            b.GetChannel(c)[k] = std::sin(0.01f * k * (c + 1)) * 0.9f;
    for (const char* name : {"s.aiff", "s.wav"})
    {
        const std::string file = path(name);
        ASSERT_TRUE(b.SaveAsAudioFile(File(file.c_str()), 96000.0, 24, false));
        const std::string raw = path("sox.f32");
        int status = -1;
        // "-D" turns off sox's dither, so its raw float output can be compared exactly against the
        // truncated 24-bit values.
        velomtest::RunCommand("sox -D '" + file + "' -t f32 '" + raw + "' 2>&1", &status);
        ASSERT_EQ(status, 0) << "sox could not read " << file;
        // "sox --i -r" prints only the sample rate, as read from each header.
        EXPECT_EQ(velomtest::RunCommand("sox --i -r '" + file + "'"), "96000\n");
        const std::string bytes = velomtest::ReadFileBytes(raw);
        ASSERT_EQ(bytes.size(), 500u * 2 * 4);
        for (unsigned k = 0; k < 500; ++k)
            for (unsigned c = 0; c < 2; ++c)
            {
                float v;
                // The raw file holds interleaved 32-bit floats, so channel c of frame k starts at
                // byte (k × 2 + c) × 4.
                std::memcpy(&v, bytes.data() + (k * 2 + c) * 4, 4);
                ASSERT_EQ(v, quantised(b.GetChannel(c)[k], 24, false)) << name << " frame " << k;
            }
    }
    // Float WAV files, bit for bit through scipy.
    const std::string file = path("f.wav");
    ASSERT_TRUE(b.SaveAsAudioFile(File(file.c_str()), 44100.0, false));
    const std::string raw = path("scipy.f32");
    int status = -1;
    // The script prints the rate, dtype and shape, and dumps the samples as little-endian float32
    // for a byte comparison.
    const std::string rate = velomtest::RunCommand(
        "/usr/bin/python3 -c \"import sys, scipy.io.wavfile as w; r, d = w.read(sys.argv[1]); "
        "d.astype('<f4').tofile(sys.argv[2]); print(r, d.dtype, d.shape)\" '" + file + "' '" + raw + "'", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(rate, "44100 float32 (500, 2)\n");
    const std::string bytes = velomtest::ReadFileBytes(raw);
    ASSERT_EQ(bytes.size(), 4000u);
    for (unsigned k = 0; k < 500; ++k)
        ASSERT_EQ(0, std::memcmp(bytes.data() + k * 8 + 4, b.GetChannel(1) + k, 4));
}

TEST(WriterConversion, SaturationRoundingAndNaN)
{
    // Values at or below -1 map to INT32_MIN, and values at or above 1 map to INT32_MAX.
    EXPECT_EQ(AudioFileWriter::floatToWord(-1.5f), INT32_MIN);
    EXPECT_EQ(AudioFileWriter::floatToWord(-1.0f), INT32_MIN);
    // 0.5 × 2^31 = 2^30 = 0x40000000.
    EXPECT_EQ(AudioFileWriter::floatToWord(0.5f), 0x40000000);
    EXPECT_EQ(AudioFileWriter::floatToWord(1.0f), 0x7FFFFFFF);
    // NaN of either sign maps to zero.
    EXPECT_EQ(AudioFileWriter::floatToWord(std::nanf("")), 0);
    EXPECT_EQ(AudioFileWriter::floatToWord(-std::nanf("")), 0);
    // The float just below 1 is 1 − 2^-24. Scaling gives 2^31 − 2^7 = 0x7FFFFF80, so nothing
    // rounds up into saturation.
    EXPECT_EQ(AudioFileWriter::floatToWord(std::nextafter(1.0f, 0.0f)), 0x7FFFFF80);
}

TEST_F(Writers, FactoryRefusals)
{
    AudioBuffer b(2, 4, true);
    b.Fill(0.0f);
    const std::string wav = path("x.wav"), aiff = path("x.aiff");
    struct Case
    {
        std::function<void()> call;
        std::string message;
    };
    // Each case pairs a save or factory call with the exact message it must throw: bad bit depth,
    // rate, extension or channel count.
    const Case cases[] = {
        {[&] { b.SaveAsAudioFile(File(wav.c_str()), 44100.0, 12, false); }, "Invalid bits depth : 12"},
        {[&] { b.SaveAsAudioFile(File(aiff.c_str()), 44100.0, 12, false); }, "Invalid bits depth : 12"},
        {[&] { b.SaveAsAudioFile(File(wav.c_str()), 8000.0, 16, false); }, "Invalid samplerate : 8000"},
        {[&] { b.SaveAsAudioFile(File(aiff.c_str()), 8000.0, false); }, "Invalid samplerate : 8000"},
        {[&] { b.SaveAsAudioFile(File(wav.c_str()), 44100.5, 16, false); }, "Invalid samplerate : 44100.5"},
        {[&] { b.SaveAsAudioFile(File(aiff.c_str()), 44100.5, 16, false); }, "Invalid samplerate : 44100.5"},
        {[&] { b.SaveAsAudioFile(File(path("a.MP3").c_str()), 44100.0, 16, false); },
         "MP3 encoding is not supported. Cannot write file : " + path("a.MP3")},
        {[&] { b.SaveAsAudioFile(File(path("a.ogg").c_str()), 44100.0, 16, false); },
         "Cannot determine file type : " + path("a.ogg")},
        {[&] { b.SaveAsAudioFile(File(path("a.ogg").c_str()), 44100.0, false); },
         "Unknown audio format for file : " + path("a.ogg")},
        {[&] { AudioFileWriter::CreateWriterFor(File(wav.c_str()), 44100.0, 0, 16, false); },
         "Invalid number of channels : 0"},
        {[&] { AudioFileWriter::CreateWriterFor(File(aiff.c_str()), 44100.0, 32768, 16, false); },
         "Invalid number of channels : 32768"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf(c.call), c.message);
    // No refused case may leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(wav));
    EXPECT_FALSE(std::filesystem::exists(aiff));
    // A default File gives a null writer instead of an exception.
    EXPECT_EQ(AudioFileWriter::CreateWriterFor(File(), 44100.0, 1, 16, false), nullptr);

    // 1 and 32767 channels are the ends of the accepted range.
    EXPECT_NE(AudioFileWriter::CreateWriterFor(File(path("1.wav").c_str()), 4410.0, 1, 8, false), nullptr);
    // The 32767-channel AIFF file written for this writer loads back with that many channels.
    EXPECT_NE(AudioFileWriter::CreateWriterFor(File(path("max.aif").c_str()), 192000.0, 32767, 8, false), nullptr);
    AudioBuffer loaded(1, 1, true);
    ASSERT_TRUE(loaded.LoadFromAudioFile(File(path("max.aif").c_str())));
    EXPECT_EQ(loaded.GetNumChannels(), 32767u);
}

TEST_F(Writers, OverwriteRefusesOrMovesTheOldFileToTheTrash)
{
    const std::string file = path("o.wav");
    velomtest::WriteFileBytes(file, "old content");
    // XDG_DATA_HOME points into the test folder, so the trash used for overwrites lands at
    // data/Trash/files.
    velomtest::ScopedEnvironmentVariable home("XDG_DATA_HOME", path("data").c_str());
    AudioBuffer b(1, 10, true);
    b.Fill(0.25f);
    // With overwrite off, an existing file is refused, and its content is left untouched, as the
    // next line checks.
    EXPECT_EQ(messageOf([&] { b.SaveAsAudioFile(File(file.c_str()), 44100.0, 16, false); }),
              "File already exists : " + file);
    EXPECT_EQ(velomtest::ReadFileBytes(file), "old content");
    // With overwrite on, the old file is moved aside before the new one is written, and it can be
    // found in the trash under its own name.
    ASSERT_TRUE(b.SaveAsAudioFile(File(file.c_str()), 44100.0, 16, true));
    // The trashed copy keeps the old bytes.
    EXPECT_EQ(velomtest::ReadFileBytes(path("data/Trash/files/o.wav")), "old content");
    AudioBuffer loaded(1, 1, true);
    ASSERT_TRUE(loaded.LoadFromAudioFile(File(file.c_str())));
    EXPECT_EQ(loaded.GetNumSamples(), 10u);
    EXPECT_EQ(loaded.GetChannel(0)[9], 0.25f);
}

// A writer that records the frames of each writeSamples call.
class RecordingWriter : public AudioFileWriter
{
public:
    // Two channels at 16 bits. usesFloatingPointData chooses the float or integer path inside
    // WriteSamples.
    RecordingWriter(const File& file, bool floats) : AudioFileWriter(file, 44100.0, 2, 16)
    {
        usesFloatingPointData = floats;
    }
    String GetFormat() const override { return "test"; }
    String GetDefaultFileExtensionForThisFormat() const override { return ""; }
    // Records the size of each block handed down, instead of writing anything.
    bool writeSamples(const int** data, unsigned long numSamples) override
    {
        calls.push_back(numSamples);
        // The channel pointer array must end with a null entry after the two channels.
        EXPECT_EQ(data[2], nullptr);
        return true;
    }
    // An empty header keeps the recording writer from touching the file.
    void writeHeader() override {}
    std::vector<unsigned long> calls;
};

TEST_F(Writers, SamplesGoInBlocksOf8192Frames)
{
    AudioBuffer b(2, 20000, true);
    b.Fill(0.0f);
    for (bool floats : {false, true})
    {
        RecordingWriter w(File(path("rec").c_str()), floats);
        // A zero-frame write succeeds and produces no writeSamples call.
        EXPECT_TRUE(w.WriteSamples(b, 0, 0));
        // 8193 frames arrive as one full block of 8192 frames, then a block of 1.
        EXPECT_TRUE(w.WriteSamples(b, 0, 8193));
        // 16384 frames from frame 100 arrive as exactly two full blocks.
        EXPECT_TRUE(w.WriteSamples(b, 100, 16384));
        EXPECT_EQ(w.calls, (std::vector<unsigned long>{8192, 1, 8192, 8192}));
    }
}

TEST_F(Writers, AWriteCutShortLeavesAHeaderForWhatWasWritten)
{
    for (const char* name : {"cut.wav", "cut.aiff"})
    {
        const std::string file = path(name);
        // Each cut write runs in a child process, so the file-size limit and its signal affect
        // only the child.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // Room for the header and one block and a half of stereo 16-bit frames.
            signal(SIGXFSZ, SIG_IGN);
            // The limit is 104 + 32768 + 16384 = 49256 bytes. That is the header, one 8192-frame
            // block of 4-byte stereo frames, and half of a second block.
            const rlimit limit = {104 + 8192 * 4 + 8192 * 2, 104 + 8192 * 4 + 8192 * 2};
            setrlimit(RLIMIT_FSIZE, &limit);
            AudioBuffer b(2, 30000, true);
            b.Fill(0.5f);
            bool result = true;
            {
                // The writer lives in this scope, so it is destroyed before _exit, which skips
                // destructors and gtest's teardown.
                auto writer = AudioFileWriter::CreateWriterFor(File(file.c_str()), 44100.0, 2, 16, false);
                result = writer->WriteSamples(b, 0, 30000);
                // A second, small write after the failure must also fail. The "|| result" keeps
                // any earlier success recorded.
                result = writer->WriteSamples(b, 0, 10) || result;
                // Exit code 3 means the writer did not mark itself failed. Code 2 means a write
                // returned true. Code 0 means both writes failed as they should.
                if (!writer->HasFailed())
                    _exit(3);
            }
            // Reached only if the writer reports that it has failed.
            _exit(result ? 2 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // The parent checks the exit code only. The child's gtest assertions are not reported.
        ASSERT_EQ(WEXITSTATUS(status), 0) << name << ": the write was reported as successful";
        auto reader = AudioFileReader::CreateReaderFor(File(file.c_str()));
        // Only the first full block is counted. Bytes of the second block that reached the disk
        // before the limit are not counted.
        EXPECT_EQ(reader->GetLengthInSamples(), 8192u) << name;
        SF_INFO info = {};
        SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr);
        EXPECT_EQ(info.frames, 8192);
        sf_close(sf);
        const std::string bytes = velomtest::ReadFileBytes(file);
        if (std::string(name) == "cut.wav")
            EXPECT_EQ(le32(bytes, 100), 8192u * 4);
        else
            EXPECT_EQ(be32(bytes, 42), 8192u * 4 + 8);
    }
}

TEST_F(Writers, ThePadByteAfterACutWriteFollowsTheCountedData)
{
    // Three mono 8-bit frames, then a write cut short: the header counts 3 bytes, and the pad
    // byte lands after them, not on the first sample where the header rewrite left the position.
    const std::string file = path("odd.wav");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        signal(SIGXFSZ, SIG_IGN);
        // The limit is 104 + 3 + 100 bytes, so the three frames fit and the 1000-frame write runs
        // past the limit.
        const rlimit limit = {104 + 3 + 100, 104 + 3 + 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        AudioBuffer three(1, 3, true);
        three.GetChannel(0)[0] = 0.5f;
        three.GetChannel(0)[1] = -0.5f;
        three.GetChannel(0)[2] = 0.25f;
        AudioBuffer more(1, 1000, true);
        more.Fill(0.75f);
        bool ok = false;
        {
            auto writer = AudioFileWriter::CreateWriterFor(File(file.c_str()), 44100.0, 1, 8, false);
            // The first write must succeed and the second must fail. The writer is destroyed
            // before _exit.
            ok = writer->WriteSamples(three, 0, 3) && !writer->WriteSamples(more, 0, 1000);
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string bytes = velomtest::ReadFileBytes(file);
    ASSERT_GE(bytes.size(), 108u);
    EXPECT_EQ(le32(bytes, 4), 100u);
    EXPECT_EQ(le32(bytes, 100), 3u);
    // 0.5, -0.5 and 0.25 have top bytes 0x40, 0xC0 and 0x20. Adding the unsigned 8-bit offset 0x80
    // (mod 256) gives C0, 40 and A0, followed by the pad byte.
    EXPECT_EQ(hex(bytes.substr(104, 4)), "C0 40 A0 00");
    AudioBuffer loaded(1, 1, true);
    ASSERT_TRUE(loaded.LoadFromAudioFile(File(file.c_str())));
    ASSERT_EQ(loaded.GetNumSamples(), 3u);
    EXPECT_EQ(loaded.GetChannel(0)[0], 0.5f);
}

TEST_F(Writers, HeadersTurnRF64WhenTheRiffSizeWouldNotFit)
{
    // Frame bytes 1 (mono 8-bit) so that data bytes can be set to any count.
    struct Case
    {
        unsigned long long dataBytes;
        bool rf64;
    };
    // With mono 8-bit frames, the RIFF size is dataBytes + pad + 96. For 0xFFFFFFFF − 97 (even,
    // pad 0) this is 0xFFFFFFFE, which still fits. For 0xFFFFFFFF − 96 (odd, pad 1) it reaches
    // 2^32 and needs RF64.
    const Case cases[] = {{0xFFFFFFFFull - 97, false}, {0xFFFFFFFFull - 96, true}, {0x100000000ull, true}};
    for (const Case& c : cases)
    {
        const std::string file = path("h" + std::to_string(c.dataBytes) + ".wav");
        {
            auto w = AudioFileWriter::CreateWriterFor(File(file.c_str()), 44100.0, 1, 8, false);
            // Sets the counts as though that much data had been written, without writing it.
            w->SetCountsForTesting(c.dataBytes, c.dataBytes);
            // Writes the header directly from the set counts, and reports through IsRF64 which
            // form was chosen.
            w->writeHeader();
            EXPECT_EQ(w->IsRF64(), c.rf64) << c.dataBytes;
        }
        std::string h(104, '\0');
        {
            std::ifstream in(file, std::ios::binary);
            in.read(h.data(), 104);
        }
        // An odd data length adds one pad byte to the RIFF size.
        const unsigned long long pad = c.dataBytes & 1;
        if (c.rf64)
        {
            // In RF64 the reserved JUNK space becomes a 28-byte ds64 chunk, which holds the 64-bit
            // RIFF and data sizes.
            EXPECT_EQ(h.substr(0, 4) + h.substr(8, 8), "RF64WAVEds64");
            EXPECT_EQ(le32(h, 4), 0xFFFFFFFFu);
            EXPECT_EQ(le32(h, 16), 28u);
            EXPECT_EQ(le64(h, 20), c.dataBytes + pad + 96);
            EXPECT_EQ(le64(h, 28), c.dataBytes);
            // The last 12 bytes of the ds64 body are zero.
            EXPECT_EQ(h.substr(36, 12), std::string(12, '\0'));
            EXPECT_EQ(h.substr(48, 4), "fmt ");
            EXPECT_EQ(le16(h, 56), 0xFFFEu);
            EXPECT_EQ(le32(h, 100), 0xFFFFFFFFu);
        }
        else
        {
            EXPECT_EQ(h.substr(0, 4), "RIFF");
            EXPECT_EQ(le32(h, 4), c.dataBytes + pad + 96);
            EXPECT_EQ(le32(h, 100), c.dataBytes);
        }
    }
}

TEST_F(Writers, SparseRF64FileReadsAtBothEnds)
{
    // Mono 16-bit, 2^31 + 8 frames: 4 GiB + 16 bytes of samples, held as a sparse file.
    const unsigned long long frames = (1ull << 31) + 8;
    const std::string file = path("big.wav");
    {
        AudioBuffer first(1, 4, true);
        const float values[] = {0.5f, -0.25f, 0.125f, -1.0f};
        std::copy(values, values + 4, first.GetChannel(0));
        auto w = AudioFileWriter::CreateWriterFor(File(file.c_str()), 48000.0, 1, 16, false);
        ASSERT_TRUE(w->WriteSamples(first, 0, 4));
        w->SetCountsForTesting(frames, frames * 2);
    }
    // Extends the file to its full 2^32 + 16 sample bytes without writing them, so the tail reads
    // as zeros and takes almost no disk space.
    ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(104 + frames * 2)), 0);
    const int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Little-endian 0x4000 is 16384 / 32768 = 0.5.
    const unsigned char last[2] = {0x00, 0x40}; // 0.5
    // Writes the last frame's 2 bytes at the very end of the sparse file.
    ASSERT_EQ(pwrite(fd, last, 2, static_cast<off_t>(104 + frames * 2 - 2)), 2);
    close(fd);

    auto reader = AudioFileReader::CreateReaderFor(File(file.c_str()));
    EXPECT_TRUE(reader->IsRF64());
    ASSERT_EQ(reader->GetLengthInSamples(), frames);
    AudioBuffer b(1, 4, true);
    ASSERT_TRUE(reader->ReadSamples(b, 0, 4, 0));
    EXPECT_EQ(b.GetChannel(0)[1], -0.25f);
    EXPECT_EQ(b.GetChannel(0)[3], -1.0f);
    // Reading 4 frames from frames − 2 covers the zero hole, the written last frame, and then one
    // frame past the end.
    ASSERT_TRUE(reader->ReadSamples(b, 0, 4, frames - 2));
    // Frame frames − 2 lies in the hole, and the past-end slot also reads as zero.
    EXPECT_EQ(b.GetChannel(0)[0], 0.0f);
    EXPECT_EQ(b.GetChannel(0)[1], 0.5f);
    EXPECT_EQ(b.GetChannel(0)[2], 0.0f);

    SF_INFO info = {};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(static_cast<unsigned long long>(info.frames), frames);
    float v[4] = {};
    EXPECT_EQ(sf_readf_float(sf, v, 4), 4);
    EXPECT_EQ(v[0], 0.5f);
    // libsndfile must seek past 4 GiB and find the same last sample.
    ASSERT_EQ(sf_seek(sf, static_cast<sf_count_t>(frames - 1), SEEK_SET), static_cast<sf_count_t>(frames - 1));
    EXPECT_EQ(sf_readf_float(sf, v, 1), 1);
    EXPECT_EQ(v[0], 0.5f);
    sf_close(sf);
}

TEST_F(Writers, BufferLoadAndSaveEdges)
{
    // Without a bit depth: float WAV, integer AIFF.
    AudioBuffer b(2, 1000, true);
    for (unsigned k = 0; k < 1000; ++k)
    {
        b.GetChannel(0)[k] = static_cast<float>(k) / 1000.0f;
        b.GetChannel(1)[k] = -static_cast<float>(k) / 2000.0f;
    }
    b.GetChannel(0)[0] = 1.5f;
    b.GetChannel(1)[0] = -1.5f;
    // Without a bit depth, WAV is saved as float and AIFF as 32-bit integer. The ±1.5 first
    // samples test how each form treats out-of-range values.
    ASSERT_TRUE(b.SaveAsAudioFile(File(path("d.wav").c_str()), 48000.0, false));
    ASSERT_TRUE(b.SaveAsAudioFile(File(path("d.aif").c_str()), 48000.0, false));
    // These reader checks confirm the form each file was saved in, not just its extension.
    EXPECT_TRUE(AudioFileReader::CreateReaderFor(File(path("d.wav").c_str()))->UsesFloatingPointData());
    auto aiff = AudioFileReader::CreateReaderFor(File(path("d.aif").c_str()));
    EXPECT_FALSE(aiff->UsesFloatingPointData());
    EXPECT_EQ(aiff->GetBitsPerSample(), 32);
    EXPECT_EQ(messageOf([&] { b.SaveAsAudioFile(File(path("e.wav").c_str()), 8000.0, false); }),
              "Invalid samplerate : 8000");

    // 24 bits: multiples of 2^-23, the ends at 1 - 2^-23 and -1.
    ASSERT_TRUE(b.SaveAsAudioFile(File(path("q.wav").c_str()), 48000.0, 24, false));
    AudioBuffer q(1, 1, true);
    ASSERT_TRUE(q.LoadFromAudioFile(File(path("q.wav").c_str())));
    // At 24 bits, 1.5 saturates to the top code, 1 − 2^-23, and -1.5 saturates to -1.
    EXPECT_EQ(q.GetChannel(0)[0], 1.0f - std::ldexp(1.0f, -23));
    EXPECT_EQ(q.GetChannel(1)[0], -1.0f);
    for (unsigned k = 1; k < 1000; ++k)
    {
        const float v = q.GetChannel(0)[k] * 8388608.0f;
        ASSERT_EQ(v, std::floor(v));
        // Truncation to steps of 2^-23 never moves a sample by more than one step.
        ASSERT_LE(std::fabs(q.GetChannel(0)[k] - b.GetChannel(0)[k]), std::ldexp(1.0f, -23));
    }

    // One channel; a channel the file does not have.
    AudioBuffer right(3, 3, true);
    // Loading with a channel index keeps only that channel, so the buffer becomes mono with the
    // file's length.
    ASSERT_TRUE(right.LoadFromAudioFile(File(path("d.wav").c_str()), 1));
    ASSERT_EQ(right.GetNumChannels(), 1u);
    ASSERT_EQ(right.GetNumSamples(), 1000u);
    EXPECT_EQ(0, std::memcmp(right.GetChannel(0), b.GetChannel(1), 1000 * sizeof(float)));
    const std::string d = path("d.wav");
    // Index 2 does not exist in a stereo file. The throw must leave the buffer as it was, as the
    // next line checks.
    EXPECT_EQ(messageOf([&] { right.LoadFromAudioFile(File(d.c_str()), 2); }),
              "Invalid channel index 2 for file " + d);
    // A failed load keeps the buffer's earlier samples.
    EXPECT_EQ(right.GetNumSamples(), 1000u);

    // MPEG audio goes to the MP3 reader: a 417-byte frame cut after 404 bytes holds no decodable frame
    // (whole files load: mp3_decoder_test), and the buffer keeps its samples.
    const std::string mp3 = path("song.mp3");
    // A 4-byte header followed by 400 zero bytes is shorter than the 417-byte frame it announces.
    velomtest::WriteFileBytes(mp3, std::string("\xFF\xFB\x90\x00", 4) + std::string(400, '\0'));
    EXPECT_EQ(messageOf([&] { right.LoadFromAudioFile(File(mp3.c_str())); }),
              "file " + mp3 + " is not a valid MP3 file");
    EXPECT_EQ(right.GetNumSamples(), 1000u);
    // Two whole frames of digital silence (main_data_begin 0, nothing coded) load as 2 x 1152 zeros.
    std::string frames;
    // Each frame is the same 4-byte header followed by 413 zero bytes, making 417 bytes in all.
    for (int k = 0; k < 2; ++k)
        frames += std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\0');
    velomtest::WriteFileBytes(mp3, frames);
    // The load replaces the mono buffer with the decoded stereo data.
    EXPECT_TRUE(right.LoadFromAudioFile(File(mp3.c_str())));
    EXPECT_EQ(right.GetNumChannels(), 2u);
    // Two frames of 1152 samples each give 2304 samples per channel, all exactly zero.
    ASSERT_EQ(right.GetNumSamples(), 2304u);
    for (unsigned int c = 0; c < 2; ++c)
        for (unsigned long i = 0; i < 2304; ++i)
            ASSERT_EQ(right.GetChannel(c)[i], 0.0f);
}
} // namespace

} // namespace audiofile_writers_test
