// Audio-file readers: type detection and sample conversion, the AIFF/AIFC and WAV/BWF/RF64
// readers, the decoder fallback. Oracles: files made by sox and sndfile-convert from a seeded
// numpy source (audiofile_fixtures.py, run by ctest before these tests), the raw source itself
// and libsndfile's own decode; crafted byte-level files for the header rules.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

#include "AudioFileBytes.h"
#include "TestFolders.h"
#include "audiofiles/VelomDspAudioFileReader.h"
#include "audiofiles/VelomDspCoreAudioFileReader.h"
#include "audiofiles/VelomDspWavFileReader.h"
#include "files/VelomDspFile.h"
#include "text/VelomDspException.h"
#include "utils/VelomDspAudioBuffer.h"

using namespace velomdsp;
using velomtest::Bytes;

namespace
{
using Channels = std::vector<std::vector<float>>;

// Builds a path inside the fixture folder named by VELOM_AUDIO_FIXTURES.
std::string fixture(const std::string& name)
{
    return std::string(VELOM_AUDIO_FIXTURES) + "/" + name;
}

// Copies every channel of the buffer into its own vector, so readers and libsndfile can be
// compared channel by channel.
Channels channelsOf(const AudioBuffer& b)
{
    Channels out(b.GetNumChannels());
    for (unsigned int c = 0; c < b.GetNumChannels(); ++c)
        out[c].assign(b.GetChannel(c), b.GetChannel(c) + b.GetNumSamples());
    return out;
}

// libsndfile's decode of a file, per channel (sf_readf_float: ints scaled by 2^-(bits-1)).
bool sndfileDecode(const std::string& path, Channels& out, int& rate)
{
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return false;
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    // got can fall short of info.frames. The output is sized by got, so a short decode compares as
    // a shorter channel, not as trailing zeros.
    const sf_count_t got = sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    out.assign(info.channels, std::vector<float>(static_cast<std::size_t>(got)));
    for (sf_count_t k = 0; k < got; ++k)
        for (int c = 0; c < info.channels; ++c)
            out[c][k] = interleaved[k * info.channels + c];
    rate = info.samplerate;
    return true;
}

// One manifest row: the fixture, the raw file it was made from, the sample kind, the bit width,
// the channel count, the rate and the expected outcome ("refused" or anything else).
struct Entry
{
    std::string file, source, kind;
    int bits = 0, channels = 0, rate = 0;
    std::string expect;
};

std::vector<Entry> manifest()
{
    std::vector<Entry> entries;
    std::ifstream in(fixture("manifest.txt"));
    Entry e;
    // Reads seven whitespace-separated fields a row until a row is short or malformed. e is
    // reused, but each successful read overwrites all of its fields.
    while (in >> e.file >> e.source >> e.kind >> e.bits >> e.channels >> e.rate >> e.expect)
        entries.push_back(e);
    return entries;
}

// The source the file was made from, as the reader must deliver it.
Channels expectedSamples(const Entry& e)
{
    const std::string bytes = velomtest::ReadFileBytes(fixture(e.source));
    Channels out(e.channels);
    // Integer sources hold one 32-bit int per sample, interleaved, in the file's bit range. The
    // scale 2^-(bits−1) maps them to floats: with 16 bits, 16384 becomes 0.5.
    if (e.kind == "int")
    {
        const std::size_t n = bytes.size() / 4;
        const float scale = std::ldexp(1.0f, -(e.bits - 1));
        for (std::size_t i = 0; i < n; ++i)
        {
            std::int32_t v;
            std::memcpy(&v, bytes.data() + 4 * i, 4);
            out[i % e.channels].push_back(static_cast<float>(v) * scale);
        }
    }
    else if (e.kind == "float32")
    {
        for (std::size_t i = 0; i < bytes.size() / 4; ++i)
        {
            float v;
            std::memcpy(&v, bytes.data() + 4 * i, 4);
            out[i % e.channels].push_back(v);
        }
    }
    else if (e.kind == "float64")
    {
        for (std::size_t i = 0; i < bytes.size() / 8; ++i)
        {
            double v;
            std::memcpy(&v, bytes.data() + 8 * i, 8);
            out[i % e.channels].push_back(static_cast<float>(v));
        }
    }
    // A kind not listed here, such as "decoded", gives e.channels empty channels.
    return out;
}

// Returns the message of a velomdsp Exception, or a fixed marker when the call returns normally.
// Other exception types pass through.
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

// Bitwise equality of two channel sets, with the first difference in the failure text.
::testing::AssertionResult sameBits(const Channels& a, const Channels& b)
{
    // memcmp compares bit patterns, so −0 and +0 differ and equal NaN patterns match.
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " channels against " << b.size();
    for (std::size_t c = 0; c < a.size(); ++c)
    {
        if (a[c].size() != b[c].size())
            return ::testing::AssertionFailure() << "channel " << c << ": " << a[c].size() << " frames against "
                                                 << b[c].size();
        if (!a[c].empty() && std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(float)) != 0)
        {
            std::size_t k = 0;
            // This loop always stops: the whole-channel memcmp has already found a difference.
            while (std::memcmp(&a[c][k], &b[c][k], sizeof(float)) == 0)
                ++k;
            return ::testing::AssertionFailure() << "channel " << c << " frame " << k << ": " << a[c][k]
                                                 << " against " << b[c][k];
        }
    }
    return ::testing::AssertionSuccess();
}

class AudioFileFixtures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        entries = manifest();
        // An ASSERT in SetUp ends the test, so an empty manifest fails at once instead of passing
        // with no cases.
        ASSERT_FALSE(entries.empty()) << "no fixtures in " << VELOM_AUDIO_FIXTURES
                                      << " (made by the ctest fixture velomdsp_audiofile_fixtures)";
    }
    std::vector<Entry> entries;
};

TEST_F(AudioFileFixtures, EveryFixtureReadsAsItsSourceAndAsLibsndfile)
{
    for (const Entry& e : entries)
    {
        SCOPED_TRACE(e.file);
        const File file(fixture(e.file).c_str());
        AudioBuffer buffer(1, 1, true);
        if (e.expect == "refused")
        {
            // Refused fixtures must throw rather than return false.
            EXPECT_THROW(buffer.LoadFromAudioFile(file), Exception);
            continue;
        }
        ASSERT_TRUE(buffer.LoadFromAudioFile(file));
        const Channels ours = channelsOf(buffer);
        // Decoded fixtures have no raw source to compare against, only libsndfile's decode.
        if (e.kind != "decoded")
        {
            EXPECT_TRUE(sameBits(ours, expectedSamples(e)));
        }
        Channels theirs;
        int rate = 0;
        ASSERT_TRUE(sndfileDecode(fixture(e.file), theirs, rate));
        EXPECT_TRUE(sameBits(ours, theirs));

        auto reader = AudioFileReader::CreateReaderFor(file);
        EXPECT_EQ(reader->GetSampleRate(), e.rate);
        EXPECT_EQ(rate, e.rate);
        EXPECT_EQ(reader->GetNumChannels(), static_cast<unsigned>(e.channels));

        // The last channel alone, and a positioned read across the end of the file.
        AudioBuffer one(1, 1, true);
        // The channel-index overload loads a single channel; here it must equal the last channel
        // of the full load.
        ASSERT_TRUE(one.LoadFromAudioFile(file, e.channels - 1));
        EXPECT_TRUE(sameBits(channelsOf(one), Channels{ours.back()}));
        const unsigned long length = buffer.GetNumSamples();
        AudioBuffer tail(e.channels, 200, true);
        tail.Fill(7.0f);
        // 200 frames starting 100 before the end: the first 100 are the file's last frames, and
        // the rest overwrite the 7.0 fill with zeros. The read still returns true.
        ASSERT_TRUE(reader->ReadSamples(tail, 0, 200, length - 100));
        for (int c = 0; c < e.channels; ++c)
        {
            EXPECT_EQ(0, std::memcmp(tail.GetChannel(c), ours[c].data() + length - 100, 100 * sizeof(float)));
            for (int k = 100; k < 200; ++k)
                ASSERT_EQ(tail.GetChannel(c)[k], 0.0f);
        }
        // Out of order: frames 1000.. then 10.. give the same as the whole read.
        AudioBuffer part(e.channels, 50, true);
        // The starts jump forward, back and forward again, so each read must find its own
        // position, not continue from the last one.
        for (unsigned long start : {1000ul, 10ul, 1050ul})
        {
            ASSERT_TRUE(reader->ReadSamples(part, 0, 50, start));
            for (int c = 0; c < e.channels; ++c)
                EXPECT_EQ(0, std::memcmp(part.GetChannel(c), ours[c].data() + start, 50 * sizeof(float)));
        }
    }
}

// The fuzz seeds are small real files too: where libsndfile and our readers both take one, they
// agree on the length and every sample.
TEST(AudioFileSeeds, ReadAsLibsndfileReadsThem)
{
    int compared = 0;
    for (const char* target : {"audiofile_aiff", "audiofile_wav", "audiofile_fallback"})
    {
        const std::string folder = std::string(VELOM_SOURCE_DIR) + "/libvelomdsp/tests/fuzz/seeds/" + target;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
        {
            const std::string path = entry.path().string();
            SCOPED_TRACE(path);
            Channels theirs;
            int rate = 0;
            // Seeds libsndfile cannot open are skipped; any seed it opens must also load here.
            if (!sndfileDecode(path, theirs, rate))
                continue;
            AudioBuffer ours(1, 1, true);
            ASSERT_TRUE(ours.LoadFromAudioFile(File(path.c_str())));
            EXPECT_TRUE(sameBits(channelsOf(ours), theirs));
            ++compared;
        }
    }
    // A lower count means most seeds were skipped, which would make the loop prove little.
    EXPECT_GE(compared, 15);
}

TEST_F(AudioFileFixtures, FormatsAndFlagsOfTheReaders)
{
    struct Case
    {
        const char* file;
        const char* format;
        int bits;
        bool isFloat;
        bool rf64;
    };
    // Decoded formats (FLAC, CAF, Ogg) report 32-bit float whatever their source width, and every
    // fixture here has 3000 frames.
    const Case cases[] = {
        {"aiff_i24_c2.aiff", "AIFF File", 24, false, false}, {"aifc_f32_c6.aifc", "AIFF File", 32, true, false},
        {"wav_i8_c1.wav", "WAV File", 8, false, false},      {"wav_f64_c2.wav", "WAV File", 64, true, false},
        {"conv_i16_c6.rf64", "WAV File", 16, false, true},  {"bwf_i16_c2.bwf", "WAV File", 16, false, false},
        {"conv_i24_c2.flac", "FLAC File", 32, true, false}, {"conv_i16_c1.caf", "CAF File", 32, true, false},
        {"conv_c2.ogg", "OGG File", 32, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        auto reader = AudioFileReader::CreateReaderFor(File(fixture(c.file).c_str()));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->GetFormat().Str(), c.format);
        EXPECT_EQ(reader->GetBitsPerSample(), c.bits);
        EXPECT_EQ(reader->UsesFloatingPointData(), c.isFloat);
        EXPECT_EQ(reader->IsRF64(), c.rf64);
        EXPECT_EQ(reader->GetLengthInSamples(), 3000u);
    }
}

// Detection, the factory's messages and the buffer reads' rules.

class CraftedFiles : public ::testing::Test
{
protected:
    // Writes the bytes to a file in the temporary folder and returns its path.
    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = folder / name;
        velomtest::WriteFileBytes(path, bytes);
        return path;
    }
    velomtest::TemporaryFolder folder;
};

// 16-bit stereo WAV of the given frames: sample k of channel c is ((k * 2 + c) % 128) * 256.
std::string stereoWav(unsigned frames)
{
    Bytes data;
    for (unsigned k = 0; k < frames; ++k)
        data.le16(((k * 2) % 128) * 256).le16(((k * 2 + 1) % 128) * 256);
    return velomtest::RiffWave(velomtest::RiffChunk("fmt ", velomtest::WavFormat(1, 2, 44100, 16)) +
                               velomtest::RiffChunk("data", data));
}

TEST_F(CraftedFiles, FactoryChoosesByContentThenExtension)
{
    // An empty File gives a null reader rather than throwing; a missing file throws, naming the
    // path.
    EXPECT_EQ(AudioFileReader::CreateReaderFor(File()), nullptr);
    const std::string missing = folder / "none.wav";
    EXPECT_EQ(messageOf([&] { AudioFileReader::CreateReaderFor(File(missing.c_str())); }),
              "file " + missing + " does not exist");

    // RIFF content under an AIFF name goes to the WAV reader.
    auto reader = AudioFileReader::CreateReaderFor(File(write("riff.aif", stereoWav(4)).c_str()));
    EXPECT_EQ(reader->GetFormat().Str(), "WAV File");
    // Detection by content also works without making a reader: FORM/AIFF bytes under a .wav name
    // are typed as AIFF.
    EXPECT_EQ(AudioFilesManager::TryToDetermineFileType(File(write("form.wav", velomtest::Form("AIFF", "")).c_str()))
                  .Str(),
              "AIFF File");

    // Garbage under a WAV name (any case) fails in the WAV reader, under ".mp3" in the MP3 reader
    // (real MPEG audio files load: mp3_decoder_test); under unknown names the factory gives its own
    // message.
    const std::string upper = write("noise.WAV", std::string(64, 'x'));
    EXPECT_EQ(messageOf([&] { AudioFileReader::CreateReaderFor(File(upper.c_str())); }),
              "file " + upper + " is not a valid WAV file");
    const std::string aiff = write("noise.aiff", std::string(64, 'x'));
    EXPECT_EQ(messageOf([&] { AudioFileReader::CreateReaderFor(File(aiff.c_str())); }),
              "file " + aiff + " is not a valid AIFF file");
    const std::string song = write("song.mp3", std::string(64, 'x'));
    EXPECT_EQ(messageOf([&] { AudioFileReader::CreateReaderFor(File(song.c_str())); }),
              "file " + song + " is not a valid MP3 file");
    // With an unknown extension or none at all, the factory gives its generic message rather than
    // a format-specific one.
    for (const char* name : {"take.xyz", "noext"})
    {
        const std::string path = write(name, std::string(64, 'x'));
        EXPECT_EQ(messageOf([&] { AudioFileReader::CreateReaderFor(File(path.c_str())); }),
                  "file " + path + " is not a valid audio file");
    }
    // A real WAV file named ".mp3" is still read by its content.
    EXPECT_EQ(AudioFileReader::CreateReaderFor(File(write("wave.mp3", stereoWav(4)).c_str()))->GetFormat().Str(),
              "WAV File");
}

TEST_F(CraftedFiles, BufferReadsCheckTheirSpanAndZeroPastTheEnd)
{
    auto reader = AudioFileReader::CreateReaderFor(File(write("s.wav", stereoWav(10)).c_str()));
    AudioBuffer buffer(2, 8, true);
    buffer.Fill(5.0f);
    // A zero-length read returns true and leaves the buffer untouched.
    EXPECT_TRUE(reader->ReadSamples(buffer, 0, 0, 0));
    EXPECT_EQ(buffer.GetChannel(0)[0], 5.0f);
    // Destination start 4 plus 5 samples exceeds the buffer's 8, so the read is refused.
    EXPECT_FALSE(reader->ReadSamples(buffer, 4, 5, 0));
    AudioBuffer mono(1, 8, true);
    EXPECT_FALSE(reader->ReadSamples(mono, 0, 8, 0)); // fewer buffer channels than the file
    EXPECT_FALSE(reader->ReadSamples(mono, 0, 0, 8, 2, 0)); // channel 2 of a stereo file
    EXPECT_FALSE(reader->ReadSamples(mono, 1, 0, 8, 0, 0));

    // Destination start 2, 6 samples, from file frame 6 of 10. Frames 6 to 9 land in samples 2 to
    // 5, samples 6 and 7 become zeros, and samples 0 and 1 keep 5.
    ASSERT_TRUE(reader->ReadSamples(buffer, 2, 6, 6));
    EXPECT_EQ(buffer.GetChannel(0)[1], 5.0f);
    // Frame 6, channel 0 holds (6 * 2 % 128) * 256 = 12 * 256; frame 9, channel 1 holds (9 * 2 +
    // 1) * 256 = 19 * 256, both scaled by 1/32768.
    EXPECT_EQ(buffer.GetChannel(0)[2], 12 * 256 / 32768.0f);
    EXPECT_EQ(buffer.GetChannel(1)[5], 19 * 256 / 32768.0f);
    EXPECT_EQ(buffer.GetChannel(0)[6], 0.0f);
    EXPECT_EQ(buffer.GetChannel(1)[7], 0.0f);
    // File channel 1 from frame 3 goes into mono channel 0: frame 3 gives 7 * 256, and frames 3 to
    // 9 fill samples 0 to 6, so sample 7 is zero.
    ASSERT_TRUE(reader->ReadSamples(mono, 0, 0, 8, 1, 3));
    EXPECT_EQ(mono.GetChannel(0)[0], 7 * 256 / 32768.0f);
    EXPECT_EQ(mono.GetChannel(0)[7], 0.0f);
}

TEST(SampleConversion, FullScaleOfEveryWidth)
{
    using namespace AudioData;
    int word[3] = {};
    int* dest[1] = {word};
    const unsigned char s16[] = {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00};
    // Narrow samples are left-aligned in the 32-bit word: the 16-bit maximum 0x7FFF becomes
    // 0x7FFF0000 and the minimum becomes INT32_MIN.
    AudioFileReader::ReadHelper<Int32, Int16, LittleEndian>::read(dest, 0, 1, s16, 1, 3);
    EXPECT_EQ(word[0], INT32_MIN);
    EXPECT_EQ(word[1], 0x7FFF0000);
    EXPECT_EQ(word[2], 0x00010000);
    const unsigned char u8[] = {0x00, 0x80, 0xFF};
    AudioFileReader::ReadHelper<Int32, UInt8, LittleEndian>::read(dest, 0, 1, u8, 1, 3);
    // 4.656612873e-10 is about 2^-31, which maps INT32_MIN to −1. Unsigned 8-bit data has its
    // midpoint 0x80 at 0, so 0xFF reaches 127/128.
    EXPECT_EQ(static_cast<float>(word[0]) * 4.656612873e-10f, -1.0f);
    EXPECT_EQ(word[1], 0);
    EXPECT_EQ(static_cast<float>(word[2]) * 4.656612873e-10f, 127.0f / 128.0f);
    const unsigned char s24be[] = {0x80, 0x00, 0x00, 0x12, 0x34, 0x56, 0x7F, 0xFF, 0xFF};
    AudioFileReader::ReadHelper<Int32, Int24, BigEndian>::read(dest, 0, 1, s24be, 1, 3);
    EXPECT_EQ(word[0], INT32_MIN);
    EXPECT_EQ(word[1], 0x12345600);
    EXPECT_EQ(word[2], 0x7FFFFF00);

    // Destination channels past the source's get zeros; null channels are skipped.
    int a[2] = {9, 9}, b[2] = {9, 9};
    int* two[3] = {a, nullptr, b};
    const unsigned char s8[] = {0x80, 0x7F};
    // Three destination channels from one source channel: a gets both samples, the null channel is
    // skipped and b gets zeros.
    AudioFileReader::ReadHelper<Int32, Int8, BigEndian>::read(two, 0, 3, s8, 1, 2);
    EXPECT_EQ(a[0], INT32_MIN);
    EXPECT_EQ(a[1], 0x7F000000);
    EXPECT_EQ(b[0], 0);

    // In place: 8-bit mono expands into its own memory from the last sample down.
    int inPlace[4];
    std::memcpy(inPlace, "\x01\x02\x03\x04", 4);
    int* self[1] = {inPlace};
    // The destination is the source's own memory, and each 4-byte result is wider than its 1-byte
    // input. Writing from the first sample up would overwrite bytes not yet read.
    AudioFileReader::ReadHelper<Int32, Int8, LittleEndian>::read(self, 0, 1, inPlace, 1, 4);
    EXPECT_EQ(inPlace[0], 0x01000000);
    EXPECT_EQ(inPlace[3], 0x04000000);
}

// The WAV reader's rules, one crafted file each. Under the old rules (a walk ending at an empty
// unlisted chunk, the sample description taken where "data" stood, encodings opened with 0
// frames, lengths trusted from the header) these files gave wrong lengths, divisions by zero or
// loads reported as successful.
TEST_F(CraftedFiles, WavHeaderRules)
{
    using namespace velomtest;
    const std::string fmt16 = RiffChunk("fmt ", WavFormat(1, 1, 8000, 16));
    const std::string samples = Bytes().le16(0x1000).le16(0x2000).le16(0x3000);
    const std::string data = RiffChunk("data", samples);
    const std::string pcmGuid(reinterpret_cast<const char*>(pcmFormat), 16);
    const std::string ambiGuid(reinterpret_cast<const char*>(ambisonicFormat), 16);
    struct Case
    {
        const char* what;
        std::string bytes;
        // With -1, the factory must throw the WAV reader's message; otherwise it gives the frame
        // count expected from the header.
        long long frames; // -1: refused
        bool isFloat;
    };
    // The frame counts follow from the data bytes present. "float 32" reads 6 bytes as 1 four-byte
    // frame, and "float 64" reads 16 bytes as 2 frames. An oversized data size is limited to the 6
    // bytes present, so 3 frames. A format chunk after data still wins. With a width of 0xFFFF,
    // 16000 / 8000 gives 2 bytes a frame. RF64 takes the ds64 data size of 4 bytes over the
    // chunk's 0xFFFFFFFF, so 2 frames.
    const Case cases[] = {
        {"plain", RiffWave(fmt16 + data), 3, false},
        {"empty JUNK before data", RiffWave(fmt16 + RiffChunk("JUNK", "") + data), 3, false},
        {"empty LIST and bext", RiffWave(fmt16 + RiffChunk("LIST", "") + RiffChunk("bext", "") + data), 3, false},
        {"odd chunk and its pad byte", RiffWave(fmt16 + RiffChunk("abcd", "xyz") + data), 3, false},
        {"data before fmt", RiffWave(data + fmt16), 3, false},
        {"RIFF size 0", RiffWave(fmt16 + data, 0), 3, false},
        {"a second fmt replaces the first",
         RiffWave(RiffChunk("fmt ", WavFormat(3, 1, 8000, 32)) + data + fmt16), 3, false},
        {"float 32", RiffWave(RiffChunk("fmt ", WavFormat(3, 1, 8000, 32)) + data), 1, true},
        {"float 64", RiffWave(RiffChunk("fmt ", WavFormat(3, 1, 8000, 64)) + RiffChunk("data", std::string(16, 0))),
         2, true},
        {"ambisonic sub-format", RiffWave(RiffChunk("fmt ", WavExtensibleFormat(1, 8000, 16, ambiGuid)) + data), 3,
         false},
        {"data size past the file",
         RiffWave(fmt16 + Bytes().id("data").le32(0x7FFFFFF0).raw(samples).str()), 3, false},
        {"no data chunk", RiffWave(fmt16), 0, false},
        {"compressed tag", RiffWave(RiffChunk("fmt ", WavFormat(2, 1, 8000, 4)) + data), -1, false},
        {"MPEG in RIFF", RiffWave(RiffChunk("fmt ", WavFormat(0x55, 1, 8000, 0)) + data), -1, false},
        {"unknown sub-format", RiffWave(RiffChunk("fmt ", WavExtensibleFormat(1, 8000, 16, std::string(16, 'g'))) + data),
         -1, false},
        {"short extensible chunk", RiffWave(RiffChunk("fmt ", WavFormat(0xFFFE, 1, 8000, 16)) + data), -1, false},
        {"above 64 bits and rate 0",
         RiffWave(RiffChunk("fmt ", Bytes().le16(1).le16(1).le32(0).le32(8000).le16(2).le16(100))), -1, false},
        {"above 64 bits from the byte rate",
         RiffWave(RiffChunk("fmt ", Bytes().le16(1).le16(1).le32(8000).le32(16000).le16(2).le16(0xFFFF)) + data), 3,
         false},
        {"channels 0", RiffWave(RiffChunk("fmt ", WavFormat(1, 0, 8000, 16)) + data), -1, false},
        {"channels negative", RiffWave(RiffChunk("fmt ", WavFormat(1, 0xFFFF, 8000, 16)) + data), -1, false},
        {"12 bits", RiffWave(RiffChunk("fmt ", WavFormat(1, 1, 8000, 12)) + data), -1, false},
        {"float 16", RiffWave(RiffChunk("fmt ", WavFormat(3, 1, 8000, 16)) + data), -1, false},
        {"rate 0", RiffWave(RiffChunk("fmt ", WavFormat(1, 1, 0, 16)) + data), -1, false},
        {"not WAVE", Bytes().id("RIFF").le32(4).id("AVI ").str(), -1, false},
        {"RF64 without ds64", Bytes().id("RF64").le32(0xFFFFFFFF).id("WAVE").raw(fmt16).raw(data).str(), -1, false},
        {"RF64 with a short ds64",
         Bytes().id("RF64").le32(0xFFFFFFFF).id("WAVE").raw(RiffChunk("ds64", std::string(20, 0))).raw(fmt16).raw(data)
             .str(),
         -1, false},
        {"RF64 takes the ds64 data size",
         Bytes().id("RF64").le32(0xFFFFFFFF).id("WAVE")
             .raw(RiffChunk("ds64", Bytes().le64(78).le64(4).le32(0).le32(0).le32(0).str()))
             .raw(fmt16).id("data").le32(0xFFFFFFFF).raw(samples).str(),
         2, false},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = write("case" + std::to_string(n++) + ".wav", c.bytes);
        if (c.frames < 0)
        {
            EXPECT_EQ(messageOf([&] { AudioFileReader::CreateReaderFor(File(path.c_str())); }),
                      "file " + path + " is not a valid WAV file");
            continue;
        }
        auto reader = AudioFileReader::CreateReaderFor(File(path.c_str()));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->GetLengthInSamples(), static_cast<unsigned long long>(c.frames));
        EXPECT_EQ(reader->UsesFloatingPointData(), c.isFloat);
        // Integer cases of 3 frames are also loaded: the third sample 0x3000 is 12288 / 32768 =
        // 0.375.
        if (!c.isFloat && c.frames == 3)
        {
            AudioBuffer b(1, 1, true);
            ASSERT_TRUE(b.LoadFromAudioFile(File(path.c_str())));
            EXPECT_EQ(b.GetChannel(0)[2], 0.375f);
        }
    }
}

TEST_F(CraftedFiles, AiffHeaderRules)
{
    using namespace velomtest;
    const std::string rate = Extended80(8000);
    const std::string comm = IffChunk("COMM", AiffCommon(1, 3, 16, rate));
    const std::string samples = Bytes().be16(0x1000).be16(0x2000).be16(0x3000);
    // The SSND payload starts with two 32-bit fields, an offset and a block size, before the
    // samples.
    const std::string ssnd = IffChunk("SSND", Bytes().be32(0).be32(0).raw(samples));
    struct Case
    {
        const char* what;
        std::string bytes;
        long long frames; // -1: refused
    };
    // COMM frames above the data are limited to the 3 frames present, while a lower COMM count (2)
    // is kept. An offset of 2 skips the two filler bytes before the samples. Only an FVER of 0 is
    // accepted in AIFC.
    const Case cases[] = {
        {"plain", Form("AIFF", comm + ssnd), 3},
        {"SSND before COMM", Form("AIFF", ssnd + comm), 3},
        {"offset inside the chunk",
         Form("AIFF", comm + IffChunk("SSND", Bytes().be32(2).be32(0).be16(0xFFFF).raw(samples))), 3},
        {"COMM frames above the data", Form("AIFF", IffChunk("COMM", AiffCommon(1, 1000, 16, rate)) + ssnd), 3},
        {"COMM frames below the data", Form("AIFF", IffChunk("COMM", AiffCommon(1, 2, 16, rate)) + ssnd), 2},
        {"SSND size past the file",
         Form("AIFF", comm + Bytes().id("SSND").be32(0x7FFFFFF0).be32(0).be32(0).raw(samples).str()), 3},
        {"no SSND", Form("AIFF", comm), 0},
        {"odd chunk and its pad byte", Form("AIFF", comm + IffChunk("NAME", "abc") + ssnd), 3},
        {"FVER 0", Form("AIFC", IffChunk("FVER", Bytes().be32(0)) + IffChunk("COMM", AiffCommon(1, 3, 16, rate, "NONE")) + ssnd), 3},
        {"FVER of another version stops", Form("AIFC", IffChunk("FVER", Bytes().be32(1)) + comm + ssnd), -1},
        {"twos", Form("AIFC", IffChunk("COMM", AiffCommon(1, 3, 16, rate, "twos")) + ssnd), 3},
        {"negative offset", Form("AIFF", comm + IffChunk("SSND", Bytes().be32(0xFFFFFFFC).be32(0).raw(samples))), -1},
        {"offset past the chunk", Form("AIFF", comm + IffChunk("SSND", Bytes().be32(7).be32(0).raw(samples))), -1},
        {"fl32 of 16 bits", Form("AIFC", IffChunk("COMM", AiffCommon(1, 3, 16, rate, "fl32")) + ssnd), -1},
        {"ima4", Form("AIFC", IffChunk("COMM", AiffCommon(1, 3, 16, rate, "ima4")) + ssnd), -1},
        {"channels 0", Form("AIFF", IffChunk("COMM", AiffCommon(0, 3, 16, rate)) + ssnd), -1},
        {"channels negative", Form("AIFF", IffChunk("COMM", AiffCommon(-2, 3, 16, rate)) + ssnd), -1},
        {"negative frames", Form("AIFF", IffChunk("COMM", AiffCommon(1, -3, 16, rate)) + ssnd), -1},
        {"12 bits", Form("AIFF", IffChunk("COMM", AiffCommon(1, 3, 12, rate)) + ssnd), -1},
        {"rate below 2", Form("AIFF", IffChunk("COMM", AiffCommon(1, 3, 16, Bytes().be16(0x3FFF).be32(0x80000000).be32(0))) + ssnd), -1},
        {"negative rate", Form("AIFF", IffChunk("COMM", AiffCommon(1, 3, 16, Bytes().be16(0xC00E).be32(0xAC440000).be32(0))) + ssnd), -1},
        {"not AIFF", Form("8SVX", comm + ssnd), -1},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = write("case" + std::to_string(n++) + ".aiff", c.bytes);
        if (c.frames < 0)
        {
            EXPECT_EQ(messageOf([&] { AudioFileReader::CreateReaderFor(File(path.c_str())); }),
                      "file " + path + " is not a valid AIFF file");
            continue;
        }
        auto reader = AudioFileReader::CreateReaderFor(File(path.c_str()));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->GetLengthInSamples(), static_cast<unsigned long long>(c.frames));
        // Big-endian 0x1000 and 0x2000 over 32768 give 0.125 and 0.25.
        if (c.frames >= 2)
        {
            AudioBuffer b(1, 1, true);
            ASSERT_TRUE(b.LoadFromAudioFile(File(path.c_str())));
            EXPECT_EQ(b.GetChannel(0)[0], 0.125f);
            EXPECT_EQ(b.GetChannel(0)[1], 0.25f);
        }
    }

    // Rates: the integer part of the 80-bit number; sowt is little-endian; 8-bit is signed.
    const std::pair<std::string, double> rates[] = {
        {Bytes().be16(0x400E).be32(0xAC440000).be32(0), 44100},
        {Bytes().be16(0x400D).be32(0xAC448000).be32(0), 22050}, // 22050.5
        {Bytes().be16(0x401C).be32(0xFFFFFFFF).be32(0), 1073741823},
        {Extended80(192000), 192000},
    };
    for (const auto& [bytes, expected] : rates)
    {
        // Every iteration rewrites the same rate.aiff; each reader is used before the next write.
        const std::string path = write("rate.aiff", Form("AIFF", IffChunk("COMM", AiffCommon(1, 3, 16, bytes)) + ssnd));
        EXPECT_EQ(AudioFileReader::CreateReaderFor(File(path.c_str()))->GetSampleRate(), expected);
    }
    const std::string sowt =
        write("sowt.aifc", Form("AIFC", IffChunk("COMM", AiffCommon(1, 2, 16, rate, "sowt")) +
                                           IffChunk("SSND", Bytes().be32(0).be32(0).le16(0x1000).le16(0x8000))));
    AudioBuffer b(1, 1, true);
    // sowt stores samples little-endian: 0x1000 gives 0.125, and 0x8000 is the 16-bit minimum, −1.
    ASSERT_TRUE(b.LoadFromAudioFile(File(sowt.c_str())));
    EXPECT_EQ(b.GetChannel(0)[0], 0.125f);
    EXPECT_EQ(b.GetChannel(0)[1], -1.0f);
    const std::string s8 = write("s8.aiff", Form("AIFF", IffChunk("COMM", AiffCommon(1, 2, 8, rate)) +
                                                             IffChunk("SSND", Bytes().be32(0).be32(0).u8(0x80).u8(0x40))));
    // 8-bit AIFF samples are signed: 0x80 gives −1, and 0x40 gives 64 / 128 = 0.5.
    ASSERT_TRUE(b.LoadFromAudioFile(File(s8.c_str())));
    EXPECT_EQ(b.GetChannel(0)[0], -1.0f);
    EXPECT_EQ(b.GetChannel(0)[1], 0.5f);
}

TEST_F(CraftedFiles, TinyHeadersCannotAskForHugeBuffers)
{
    using namespace velomtest;
    // 50-odd bytes that claim 2^31 frames of 32767 channels.
    const std::string wav = write("huge.wav", RiffWave(RiffChunk("fmt ", WavFormat(1, 32767, 8000, 32)) +
                                                      Bytes().id("data").le32(0xFFFFFFF0).str()));
    const std::string aiff = write("huge.aiff", Form("AIFF", IffChunk("COMM", AiffCommon(32767, 0x7FFFFFFF, 32, Extended80(8000))) +
                                                                   Bytes().id("SSND").be32(0xFFFFFFF0).be32(0).be32(0).str()));
    for (const std::string& path : {wav, aiff})
    {
        AudioBuffer b(1, 1, true);
        // The frame count is limited to the data actually in the file, here none, so the load
        // succeeds with 32767 empty channels and no large allocation.
        EXPECT_TRUE(b.LoadFromAudioFile(File(path.c_str())));
        EXPECT_EQ(b.GetNumChannels(), 32767u);
        EXPECT_EQ(b.GetNumSamples(), 0u);
    }
}

TEST_F(CraftedFiles, WideFramesAreReadWhole)
{
    // 2000 channels of 32 bits: 8000 bytes a frame, more than one staging step of old.
    const unsigned channels = 2000, frames = 5;
    Bytes data;
    for (unsigned k = 0; k < frames; ++k)
        for (unsigned c = 0; c < channels; ++c)
            data.le32(static_cast<std::uint32_t>((c * 8 + k) << 16));
    const std::string path = write("wide.wav", velomtest::RiffWave(velomtest::RiffChunk(
                                                                      "fmt ", velomtest::WavFormat(1, channels, 8000, 32)) +
                                                                  velomtest::RiffChunk("data", data)));
    AudioBuffer b(1, 1, true);
    ASSERT_TRUE(b.LoadFromAudioFile(File(path.c_str())));
    ASSERT_EQ(b.GetNumSamples(), frames);
    for (unsigned c : {0u, 999u, 1999u})
        for (unsigned k = 0; k < frames; ++k)
            ASSERT_EQ(b.GetChannel(c)[k], static_cast<float>((c * 8 + k) << 16) * 4.656612873e-10f);
}

TEST_F(CraftedFiles, AFileThatShrinksUnderTheReaderGivesFalseAndZeros)
{
    const std::string path = write("shrink.wav", stereoWav(1000));
    auto reader = AudioFileReader::CreateReaderFor(File(path.c_str()));
    // The reader was made before the cut. Keeping 44 bytes plus 400 data bytes leaves 100 stereo
    // frames of 4 bytes.
    ASSERT_EQ(truncate(path.c_str(), 44 + 400), 0);
    AudioBuffer b(2, 1000, true);
    b.Fill(3.0f);
    EXPECT_FALSE(reader->ReadSamples(b, 0, 1000, 0));
    // Frame 99, channel 1 holds (99 * 2 + 1) % 128 = 71, times 256. Every frame after it reads as
    // zero, and ReadSamples returns false.
    EXPECT_EQ(b.GetChannel(1)[99], 71 * 256 / 32768.0f);
    EXPECT_EQ(b.GetChannel(1)[100], 0.0f);
    EXPECT_EQ(b.GetChannel(0)[999], 0.0f);
}

TEST_F(CraftedFiles, OneChannelOfFortyInStepsEqualsTheAllChannelLoad)
{
    const unsigned channels = 40, frames = 20000;
    Bytes data;
    for (unsigned k = 0; k < frames; ++k)
        for (unsigned c = 0; c < channels; ++c)
            data.le16((k * 7 + c * 131) & 0xFFFF);
    const std::string path = write("forty.wav", velomtest::RiffWave(velomtest::RiffChunk(
                                                                       "fmt ", velomtest::WavFormat(1, channels, 48000, 16)) +
                                                                   velomtest::RiffChunk("data", data)));
    AudioBuffer all(1, 1, true);
    ASSERT_TRUE(all.LoadFromAudioFile(File(path.c_str())));
    for (unsigned c : {0u, 17u, 39u})
    {
        AudioBuffer one(1, 1, true);
        ASSERT_TRUE(one.LoadFromAudioFile(File(path.c_str()), c));
        ASSERT_EQ(one.GetNumSamples(), frames);
        // The 20000 frames of 40 channels are more than one read step, so a single-channel load
        // has to keep its place across steps.
        EXPECT_EQ(0, std::memcmp(one.GetChannel(0), all.GetChannel(c), frames * sizeof(float)));
    }
}

// The fallback reader over a scripted decoding service.

struct ServiceScript
{
    // Set by each test before making a reader; Fallback's SetUp restores the defaults.
    double rate = 44100;
    int channels = 2;
    long long frames = 20000;
    bool openFails = false, formatFails = false;
    unsigned int maxDelivery = 1u << 30; // frames per Read at most
    long long dryAt = -1;               // the service delivers nothing from this frame on
    std::vector<unsigned> reads;        // frames asked per Read
    int seeks = 0;
};
// Shared by every ScriptedDecoder and the tests; the decoder records its reads and seeks here.
ServiceScript script;

class ScriptedDecoder : public AudioFileDecoder
{
public:
    bool Open(ReadFunction read, SizeFunction size, void* client) override
    {
        // The bytes come through the reader's callbacks.
        char first[4] = {};
        unsigned int got = 0;
        // The read callback takes the client, an offset, a size, a destination and a count out,
        // and returns 0 here. The size callback must report the 64-byte file.
        EXPECT_EQ(read(client, 0, 4, first, &got), 0);
        EXPECT_EQ(got, 4u);
        EXPECT_EQ(size(client), 64);
        return !script.openFails;
    }
    bool GetFormat(double& rate, int& channels) override
    {
        rate = script.rate;
        channels = script.channels;
        return !script.formatFails;
    }
    bool GetLength(long long& frames) override
    {
        frames = script.frames;
        return true;
    }
    bool Seek(unsigned long long frame) override
    {
        ++script.seeks;
        position = frame;
        return true;
    }
    bool Read(float* const* channels, unsigned int numFrames, unsigned int& framesRead) override
    {
        script.reads.push_back(numFrames);
        // Delivery is capped by maxDelivery and, once dryAt is set, by the frames left before it;
        // from dryAt on, nothing is delivered.
        unsigned long long n = std::min<unsigned long long>(numFrames, script.maxDelivery);
        if (script.dryAt >= 0)
            n = position >= static_cast<unsigned long long>(script.dryAt)
                    ? 0
                    : std::min<unsigned long long>(n, script.dryAt - position);
        for (int c = 0; c < script.channels; ++c)
            for (unsigned long long k = 0; k < n; ++k)
                channels[c][k] = static_cast<float>(position + k) + 0.5f * c;
        position += n;
        framesRead = static_cast<unsigned int>(n);
        return true;
    }
    void Close() override {}

private:
    unsigned long long position = 0;
};

class Fallback : public CraftedFiles
{
protected:
    void SetUp() override
    {
        script = ServiceScript();
        // The reader builds its decoder through this maker. TearDown clears it, so later tests
        // don't get the scripted one.
        CoreAudioFileReader::SetDecoderMaker([]() -> std::unique_ptr<AudioFileDecoder> {
            return std::make_unique<ScriptedDecoder>();
        });
        // 64 bytes that no reader recognises, under an extension with no reader of its own, so the
        // factory falls back to the decoder.
        path = write("take.m4a", std::string(64, 'm'));
    }
    void TearDown() override { CoreAudioFileReader::SetDecoderMaker(nullptr); }
    std::string path;
};

TEST_F(Fallback, StepsSeeksAndFormatName)
{
    auto reader = AudioFileReader::CreateReaderFor(File(path.c_str()));
    // The format name comes from the extension, and the default extension is empty.
    EXPECT_EQ(reader->GetFormat().Str(), "M4A File");
    EXPECT_EQ(reader->GetDefaultFileExtensionForThisFormat().Str(), "");
    EXPECT_EQ(reader->GetBitsPerSample(), 32);
    AudioBuffer b(2, 20000, true);
    ASSERT_TRUE(reader->ReadSamples(b, 0, 20000, 0));
    // The reader asks for 8192 frames at a time: 20000 = 8192 + 8192 + 3616. A read from frame 0
    // right after opening needs no seek.
    EXPECT_EQ(script.reads, (std::vector<unsigned>{8192, 8192, 3616}));
    EXPECT_EQ(script.seeks, 0);
    EXPECT_EQ(b.GetChannel(1)[19999], 19999.5f);

    // Consecutive reads seek once at most; a read elsewhere seeks first.
    AudioBuffer part(2, 100, true);
    ASSERT_TRUE(reader->ReadSamples(part, 0, 100, 500));
    ASSERT_TRUE(reader->ReadSamples(part, 0, 100, 600));
    // Frame 500 needs a seek; the read at 600 starts where the last one ended, so it needs none.
    EXPECT_EQ(script.seeks, 1);
    EXPECT_EQ(part.GetChannel(0)[0], 600.0f);
    ASSERT_TRUE(reader->ReadSamples(part, 0, 100, 19950));
    EXPECT_EQ(script.seeks, 2);
    // 19950 needs a second seek, and only 50 of the 100 frames exist; the rest are zeros.
    EXPECT_EQ(part.GetChannel(0)[49], 19999.0f);
    EXPECT_EQ(part.GetChannel(0)[50], 0.0f);
}

TEST_F(Fallback, ShortDeliveriesAreReadAgainAndARunDryServiceFails)
{
    script.maxDelivery = 1000;
    auto reader = AudioFileReader::CreateReaderFor(File(path.c_str()));
    AudioBuffer b(2, 20000, true);
    ASSERT_TRUE(reader->ReadSamples(b, 0, 20000, 0));
    // With at most 1000 frames a delivery, the reader keeps asking until each step is full, so
    // every sample still equals its frame index.
    for (unsigned k : {0u, 999u, 1000u, 8191u, 8192u, 19999u})
        ASSERT_EQ(b.GetChannel(0)[k], static_cast<float>(k));

    script.dryAt = 15000;
    auto dry = AudioFileReader::CreateReaderFor(File(path.c_str()));
    b.Fill(9.0f);
    // The service stops at 15000, so the read returns false; frames up to 14999 are real and the
    // rest replace the 9.0 fill with zeros.
    EXPECT_FALSE(dry->ReadSamples(b, 0, 20000, 0));
    EXPECT_EQ(b.GetChannel(1)[14999], 14999.5f);
    EXPECT_EQ(b.GetChannel(1)[15000], 0.0f);
    EXPECT_EQ(b.GetChannel(0)[19999], 0.0f);
}

TEST_F(Fallback, ServiceRefusalsMakeNoReader)
{
    const std::string expected = "file " + path + " is not a valid audio file";
    const std::function<void()> breakers[] = {
        [] { script.openFails = true; },  [] { script.formatFails = true; }, [] { script.rate = 0; },
        [] { script.channels = 0; },      [] { script.channels = -3; },      [] { script.frames = -1; },
    };
    // Each breaker starts from a fresh script and breaks one thing; every refusal gives the
    // generic message.
    for (const auto& breakIt : breakers)
    {
        script = ServiceScript();
        breakIt();
        EXPECT_EQ(messageOf([&] { AudioFileReader::CreateReaderFor(File(path.c_str())); }), expected);
    }
}

TEST(FallbackOnLibsndfile, PositionedReadsEqualOneSequentialRead)
{
    const File file(fixture("conv_i24_c6.flac").c_str());
    AudioBuffer whole(1, 1, true);
    ASSERT_TRUE(whole.LoadFromAudioFile(file));
    auto reader = AudioFileReader::CreateReaderFor(file);
    AudioBuffer part(6, 300, true);
    for (unsigned long start : {2500ul, 0ul, 1234ul, 1534ul, 2999ul})
    {
        ASSERT_TRUE(reader->ReadSamples(part, 0, 300, start));
        for (unsigned c = 0; c < 6; ++c)
            for (unsigned long k = 0; k < 300; ++k)
                ASSERT_EQ(part.GetChannel(c)[k], start + k < 3000 ? whole.GetChannel(c)[start + k] : 0.0f)
                    << "start " << start << " channel " << c << " frame " << k;
    }
}

// Reads from a position through the fallback equal the same frames of one read from the start,
// for streams whose decoder cannot seek exactly (damaged and intact MPEG audio under a name that
// sends them to the fallback, Ogg Vorbis, FLAC, a FLAC whose frame numbers lie) as for plain
// samples. The starts jump forward and back, and past the end.
TEST(FallbackOnLibsndfile, PositionedReadsEqualTheSequentialReadForEveryStream)
{
    const velomtest::TemporaryFolder folder;
    struct Stream
    {
        std::string what;
        std::string path;
    };
    std::vector<Stream> streams{
        {"Ogg Vorbis", fixture("conv_c2.ogg")},
        {"FLAC", fixture("conv_i24_c6.flac")},
        // Frame 10 says it is frame 14: a seek by frame numbers lands in the wrong frame.
        {"FLAC with a renumbered frame", fixture("flac_renumbered_c2.flac")},
        {"CAF of 16-bit samples", fixture("conv_i16_c2.caf")},
    };
    const std::string data = VELOM_TESTDATA_DIR;
    // The MPEG streams come from an optional data folder; without it the other streams are still
    // checked.
    if (std::filesystem::is_directory(data + "/hostile") && std::filesystem::is_directory(data + "/mp3"))
    {
        auto copyAsSnd = [&](const std::string& stream) {
            // The copy gets an .snd name so that the factory sends the stream to the fallback.
            const std::string to = folder / (stream + ".snd");
            velomtest::WriteFileBytes(to, velomtest::ReadFileBytes(data + "/mp3/" + stream + ".bit"));
            return to;
        };
        streams.push_back({"damaged layer I", data + "/hostile/fb-5c0e7140.snd"});
        streams.push_back({"damaged layer I", data + "/hostile/fb-fec50877.snd"});
        streams.push_back({"layer I", copyAsSnd("l1-fl1")});
        streams.push_back({"layer II", copyAsSnd("l2-fl10")});
        streams.push_back({"layer III", copyAsSnd("l3-he_44khz")});
    }
    else
    {
        std::cout << "no test data at " << data << " (hostile/ and mp3/): the fallback's MPEG streams are not read\n";
    }
    for (const Stream& s : streams)
    {
        SCOPED_TRACE(s.what + ": " + s.path);
        const File file(s.path.c_str());
        auto reader = AudioFileReader::CreateReaderFor(file);
        const unsigned int channels = reader->GetNumChannels();
        const unsigned long length = static_cast<unsigned long>(reader->GetLengthInSamples());
        ASSERT_GT(length, 600ul);
        // A stream that delivers fewer frames than its announced length (libsndfile's count of a
        // layer III stream) reads false, with zeros for the rest: the positioned reads must too.
        AudioBuffer whole(channels, length + 50, true);
        // The return value is ignored; frames this read can't deliver become zeros, and the
        // positioned reads must give the same.
        reader->ReadSamples(whole, 0, length + 50, 0);
        const unsigned long span = 300;
        AudioBuffer part(channels, span, true);
        // length * 7 / 12 + 100 lies in the frame the renumbered FLAC's frame 10 claims to be.
        for (const unsigned long start : {length / 2, 1ul, length / 3, length / 3 + span, length - 100, 7ul,
                                          length * 7 / 12 + 100, length / 2 + 5, length + 10, 0ul})
        {
            part.Fill(9.0f);
            reader->ReadSamples(part, 0, span, start);
            for (unsigned int c = 0; c < channels; ++c)
                for (unsigned long k = 0; k < span; ++k)
                {
                    // Starts past length + 50 expect zeros, as the whole read has no frames there
                    // to compare.
                    const float expected = start + k < length + 50 ? whole.GetChannel(c)[start + k] : 0.0f;
                    ASSERT_EQ(std::memcmp(&part.GetChannel(c)[k], &expected, sizeof(float)), 0)
                        << "start " << start << " channel " << c << " frame " << k << ": "
                        << part.GetChannel(c)[k] << " against " << expected;
                }
        }
    }
}
} // namespace
