// The ".shb" reader and the spherical-harmonic binaural panner. The fixture
// (tests/data/kemar_sh3_128.shb) is an order-3, 128-bin fit to Debian's KEMAR set made by
// tools/make_sh_hrtf.py, which also wrote numpy's reconstruction of 20 directions; the panner's
// impulse responses must equal it. Damaged and foreign files are made here from a small valid set.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BlockHarness.h"
#include "PanTestSupport.h"
#include "hrtf/AurnSphericalHarmonicData.h"
#include "pan/AurnBinauralPanningSphericalHarmonics.h"
#include "text/VelomDspException.h"

namespace spherical_harmonic_panning_test
{

using Aurn::BinauralPanningSphericalHarmonics;
using Aurn::Pan;
using Aurn::SphericalHarmonicManager;
using aurntest::Channels;

namespace
{
// Paths rooted at VELOM_SOURCE_DIR, a string macro pasted in front of each literal.
const std::string Fixture = VELOM_SOURCE_DIR "/libaurn/tests/data/kemar_sh3_128.shb";
const std::string Reference = VELOM_SOURCE_DIR "/libaurn/tests/data/kemar_sh3_128_reference.txt";
// sqrt(2)/2: the panner's output is this times the reference taps, so the comparison divides it
// out.
constexpr float Scale = 0.70710678f;

/// A folder of its own under /tmp, removed at the end.
struct TempFolder
{
    // mkdtemp fills in the XXXXXX in place; on failure path stays empty, which each test asserts
    // against.
    TempFolder()
    {
        char pattern[] = "/tmp/aurn-shb-XXXXXX";
        path = mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~TempFolder()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    // Writes bytes to name in the folder, replacing an earlier file of that name, and returns the
    // full path.
    std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) const
    {
        const std::string file = path + "/" + name;
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    std::string path;
};

/// The fields of a ".shb" file, written out by Bytes().
struct ShbSet
{
    // The defaults make a set the panner accepts (the "valid" row below); each row changes one
    // field or damages the bytes.
    std::uint32_t architecture = 0, filterType = 5, normalization = 1, order = 1, bins = 4, channels = 2,
                  rate = 48000;
    std::string texts[3] = {"owner", "subject", "copyright"};
    std::vector<float> values; // left then right, (re, im) pairs

    ShbSet()
    {
        std::mt19937 generator(11);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        // Two ears × (order + 1)² coefficients × bins × (re, im): 2 × 4 × 4 × 2 = 64 floats for
        // the defaults.
        values.resize(2ul * (order + 1) * (order + 1) * bins * 2);
        for (float& v : values)
            v = uniform(generator);
    }

    std::vector<unsigned char> Bytes() const
    {
        // Four magic bytes, then seven 32-bit words written least significant byte first: a
        // 32-byte header.
        std::vector<unsigned char> b = {'S', 'H', 'B', '1'};
        auto put = [&b](std::uint32_t v) {
            for (int k = 0; k < 4; ++k)
                b.push_back(static_cast<unsigned char>(v >> (8 * k)));
        };
        for (std::uint32_t v : {architecture, filterType, normalization, order, bins, channels, rate})
            put(v);
        // Each text goes out as a 32-bit length and then its bytes, with no terminator.
        for (const std::string& t : texts)
        {
            put(static_cast<std::uint32_t>(t.size()));
            b.insert(b.end(), t.begin(), t.end());
        }
        for (float v : values)
        {
            std::uint32_t u;
            // The float's bits are copied into a word so they go out in the same byte order as the
            // header words.
            std::memcpy(&u, &v, 4);
            put(u);
        }
        return b;
    }
};

struct ReferenceDirection
{
    velomdsp::CartesianVector position;
    std::vector<double> taps[2];
};

// A "direction x y z" line opens an entry; "left" and "right" lines append taps to the newest one;
// other lines and taps before any direction are skipped, and a missing file gives an empty list.
std::vector<ReferenceDirection> ReadReference()
{
    std::vector<ReferenceDirection> directions;
    std::ifstream file(Reference);
    std::string line;
    while (std::getline(file, line))
    {
        std::istringstream s(line);
        std::string key;
        s >> key;
        if (key == "direction")
        {
            float x, y, z;
            s >> x >> y >> z;
            directions.push_back({velomdsp::CartesianVector(x, y, z), {}});
        }
        else if ((key == "left" || key == "right") && !directions.empty())
        {
            double v;
            while (s >> v)
                directions.back().taps[key == "left" ? 0 : 1].push_back(v);
        }
    }
    return directions;
}

std::unique_ptr<BinauralPanningSphericalHarmonics> MakePanner(unsigned sources, unsigned block = 128)
{
    // Two outputs; 48 kHz and a largest block of 128 unless block says otherwise.
    auto pan = std::make_unique<BinauralPanningSphericalHarmonics>(sources, 2);
    pan->SetSamplerate(48000.0f);
    pan->SetMaxBlockSize(block);
    return pan;
}

/// The panner's output for a unit impulse on every input (filter states cleared first).
void ImpulseResponse(BinauralPanningSphericalHarmonics& pan, Channels& out)
{
    // A unit impulse at sample 0 of every input, as long as the output.
    Channels in(pan.GetNumInputs(), out.data[0].size());
    for (auto& c : in.data)
        c[0] = 1.0f;
    // Cleared first so tails of earlier processing do not add to the response.
    pan.Clear();
    pan.Process(out.out(), in.in(), out.data[0].size());
}

// Returns the message of a velomdsp::Exception thrown by call, or "" if it returns; other
// exceptions pass through.
std::string ErrorOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const velomdsp::Exception& e)
    {
        return e.GetMessage().C_Str();
    }
    return "";
}
} // namespace

TEST(SphericalHarmonicManager, ReadsTheFixture)
{
    SphericalHarmonicManager set{velomdsp::File(Fixture.c_str())};
    EXPECT_EQ(set.architecture, Aurn::Hrtfs::Binaural);
    EXPECT_EQ(set.filterType, Aurn::Hrtfs::SH_COEFF);
    EXPECT_EQ(set.normalization, velomdsp::SphericalHarmonic::SN3D);
    EXPECT_EQ(set.order, 3u);
    EXPECT_EQ(set.numFrequencyBins, 128u);
    EXPECT_EQ(set.numChannels, 2u);
    EXPECT_STREQ(set.owner.C_Str(), "aurn tests");
    // 16 rows are the (3 + 1)² coefficients, 128 columns the bins, so the right ear holds 16 × 128
    // elements.
    EXPECT_EQ(set.GetSphericalBasisLeft().numRows, 16u);
    EXPECT_EQ(set.GetSphericalBasisLeft().numColumns, 128u);
    EXPECT_EQ(set.GetSphericalBasisRight().numElements, 16u * 128u);
    EXPECT_NE(set.GetSphericalBasisLeft()(0, 0).re, 0.0f);
}

TEST(SphericalHarmonicManager, MissingOrForeignFilesReadNothing)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    // Valid .shb bytes under a .wav name: the name alone must make the manager read nothing.
    const std::string foreign = folder.Write("set.wav", ShbSet().Bytes());
    for (const std::string& path : {folder.path + "/missing.shb", foreign, std::string()})
    {
        SCOPED_TRACE(path);
        std::unique_ptr<SphericalHarmonicManager> set;
        ASSERT_NO_THROW(set = std::make_unique<SphericalHarmonicManager>(velomdsp::File(path.c_str())));
        EXPECT_TRUE(set->GetSphericalBasisLeft().data.empty());
        EXPECT_TRUE(set->GetSphericalBasisRight().data.empty());
        EXPECT_EQ(set->numChannels, 0u);
        EXPECT_EQ(set->order, 0u);
        EXPECT_EQ(set->numFrequencyBins, 0u);
        EXPECT_EQ(set->normalization, velomdsp::SphericalHarmonic::SN3D);
        EXPECT_EQ(set->filterType, Aurn::Hrtfs::SH_COEFF);
        EXPECT_EQ(set->architecture, Aurn::Hrtfs::Binaural);
    }
    // The panner refuses a set that read nothing.
    auto pan = MakePanner(1);
    // A set with no bins is refused with false rather than an exception, and the FFT size stays 0.
    EXPECT_FALSE(pan->LoadHrtfFromFile(velomdsp::File((folder.path + "/missing.shb").c_str())));
    EXPECT_EQ(pan->GetFftSize(), 0u);
}

// Every row is loaded into a panner that holds the fixture: accepted sets replace it, refused
// ones (false or an exception) leave it sounding as before.
TEST(SphericalHarmonicPanner, AcceptsAndRefusesSets)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    // Accepted: true, and the set replaces the fixture; Refused: false with no exception; Invalid
    // and Unnormalized: exceptions whose messages are checked below.
    enum Outcome
    {
        Accepted,
        Refused,
        Invalid,
        Unnormalized
    };
    struct Row
    {
        const char* name;
        std::function<void(ShbSet&)> change;
        std::function<void(std::vector<unsigned char>&)> damage;
        Outcome outcome;
    };
    // change edits fields before Bytes() runs; damage edits the bytes written.
    const auto none = [](ShbSet&) {};
    const auto intact = [](std::vector<unsigned char>&) {};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Value counts follow the header: L = 1 needs 2 × 4 × 1 × 2 = 16 floats, L = 96 needs 2 × 4 ×
    // 96 × 2; the text row sets the low byte of the third text's length, at 32 + (4 + 5) + (4 + 7)
    // = 52, to 0xff, a length of 255 instead of 1; "header only" keeps 30 of the header's 32
    // bytes.
    const Row rows[] = {
        {"valid", none, intact, Accepted},
        {"valid N3D, order 0, 2 bins",
         [](ShbSet& s) {
             // Order 0 and 2 bins take 2 × 1 × 2 × 2 = 8 values.
             s.normalization = 3;
             s.order = 0;
             s.bins = 2;
             s.values.assign(8, 0.25f);
         },
         intact, Accepted},
        {"empty texts", [](ShbSet& s) { s.texts[0] = s.texts[1] = s.texts[2] = ""; }, intact, Accepted},
        {"near-field architecture", [](ShbSet& s) { s.architecture = 1; }, intact, Refused},
        {"FIR filter type", [](ShbSet& s) { s.filterType = 1; }, intact, Refused},
        {"unnormalised", [](ShbSet& s) { s.normalization = 0; }, intact, Unnormalized},
        {"1 channel", [](ShbSet& s) { s.channels = 1; }, intact, Invalid},
        {"3 channels", [](ShbSet& s) { s.channels = 3; }, intact, Invalid},
        {"L = 1", [](ShbSet& s) { s.bins = 1; s.values.resize(16); }, intact, Invalid},
        {"L = 96", [](ShbSet& s) { s.bins = 96; s.values.assign(2 * 4 * 96 * 2, 0.1f); }, intact, Invalid},
        {"L = 0", [](ShbSet& s) { s.bins = 0; s.values.clear(); }, intact, Invalid},
        {"N = 41", [](ShbSet& s) { s.order = 41; }, intact, Invalid},
        {"unknown architecture", [](ShbSet& s) { s.architecture = 9; }, intact, Invalid},
        {"unknown filter type", [](ShbSet& s) { s.filterType = 6; }, intact, Invalid},
        {"unknown normalisation", [](ShbSet& s) { s.normalization = 8; }, intact, Invalid},
        {"NaN", [nan](ShbSet& s) { s.values[37] = nan; }, intact, Invalid},
        {"infinity", [](ShbSet& s) { s.values.back() = std::numeric_limits<float>::infinity(); }, intact, Invalid},
        {"truncated", none, [](std::vector<unsigned char>& b) { b.pop_back(); }, Invalid},
        {"header only", none, [](std::vector<unsigned char>& b) { b.resize(30); }, Invalid},
        {"trailing bytes", none, [](std::vector<unsigned char>& b) { b.push_back(0); }, Invalid},
        {"bad magic", none, [](std::vector<unsigned char>& b) { b[3] = '2'; }, Invalid},
        {"text beyond the end", [](ShbSet& s) { s.texts[2] = "x"; },
         [](std::vector<unsigned char>& b) { b[32 + 4 + 5 + 4 + 7] = 0xff; }, Invalid},
        {"empty file", none, [](std::vector<unsigned char>& b) { b.clear(); }, Invalid},
        {"text file", none,
         [](std::vector<unsigned char>& b) {
             // Text bytes stand where the magic and header are expected.
             const std::string t = "not a defined layout";
             b.assign(t.begin(), t.end());
         },
         Invalid},
    };
    Channels before(2, 128), after(2, 128);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ShbSet set;
        row.change(set);
        std::vector<unsigned char> bytes = set.Bytes();
        row.damage(bytes);
        // Every row overwrites the same set.shb.
        const std::string path = folder.Write("set.shb", bytes);

        auto pan = MakePanner(1);
        pan->SetSourcePosition(0, velomdsp::CartesianVector(-1, 0.5f, 0), true, true);
        ASSERT_TRUE(pan->LoadHrtfFromFile(velomdsp::File(Fixture.c_str())));
        pan->SetSourcePosition(0, velomdsp::CartesianVector(-1, 0.5f, 0), true, true);
        // The fixture's impulse response, the sound a refused load must leave unchanged.
        ImpulseResponse(*pan, before);
        // Kept to check that a refused load keeps the very same set object.
        const SphericalHarmonicManager* fixtureSet = pan->GetSet();

        bool accepted = false;
        // Loaded inside ErrorOf so both the return value and any message are caught.
        const std::string error = ErrorOf([&] { accepted = pan->LoadHrtfFromFile(velomdsp::File(path.c_str())); });
        switch (row.outcome)
        {
        case Accepted:
            EXPECT_EQ(error, "");
            EXPECT_TRUE(accepted);
            // An accepted set makes the FFT size its bin count and the filter order one less: 4
            // bins give order 3.
            EXPECT_EQ(pan->GetFftSize(), set.bins);
            EXPECT_EQ(pan->GetFirOrder(), set.bins - 1);
            EXPECT_EQ(pan->GetVoice(0).left.GetOrder(), set.bins - 1);
            EXPECT_TRUE(pan->IsSourceReady(0));
            // Skips the checks that the fixture still sounds as before.
            continue;
        case Refused: EXPECT_EQ(error, ""); break;
        // The message ends with the file's path.
        case Invalid: EXPECT_EQ(error, "invalid shb file : " + path); break;
        case Unnormalized: EXPECT_EQ(error, "Cannot process Unnormalized spherical harmonics (instable)"); break;
        }
        EXPECT_FALSE(accepted);
        EXPECT_EQ(pan->GetSet(), fixtureSet);
        EXPECT_EQ(pan->GetFftSize(), 128u);
        ImpulseResponse(*pan, after);
        // All 2 × 128 samples must match exactly.
        EXPECT_EQ(before.data, after.data);
    }
}

TEST(SphericalHarmonicPanner, ImpulseResponsesEqualTheReconstruction)
{
    const std::vector<ReferenceDirection> reference = ReadReference();
    ASSERT_EQ(reference.size(), 20u) << "kemar_sh3_128_reference.txt missing or incomplete";
    auto pan = MakePanner(1);
    ASSERT_TRUE(pan->LoadHrtfFromFile(velomdsp::File(Fixture.c_str())));
    // 128 bins give order 127.
    EXPECT_EQ(pan->GetFirOrder(), 127u);
    Channels out(2, 128);
    for (const ReferenceDirection& d : reference)
    {
        SCOPED_TRACE(testing::Message() << d.position.x << " " << d.position.y << " " << d.position.z);
        pan->SetSourcePosition(0, d.position, true, true);
        ImpulseResponse(*pan, out);
        for (int ear = 0; ear < 2; ++ear)
        {
            ASSERT_EQ(d.taps[ear].size(), 128u);
            double peak = 0.0;
            for (double v : d.taps[ear])
                peak = std::max(peak, std::fabs(v));
            // A reference ear must peak above 1e-3 so the tolerance of 1e-4 × peak is meaningful;
            // each tap, with Scale divided out, must lie within it.
            ASSERT_GT(peak, 1e-3);
            for (unsigned k = 0; k < 128; ++k)
                ASSERT_NEAR(out.data[ear][k] / Scale, d.taps[ear][k], 1e-4 * peak) << "ear " << ear << " tap " << k;
        }
    }
}

TEST(SphericalHarmonicPanner, EdgeCases)
{
    Channels in(3, 256), out(2, 256);
    in.Noise(4);
    // Freshly built: silent, whatever the input; no header.
    for (unsigned sources : {1u, 3u})
    {
        auto pan = MakePanner(sources, 256);
        EXPECT_EQ(pan->GetHrtfHeaderInfos(), nullptr);
        // Prefilled with 5: with no set loaded Process must overwrite with zeros and ProcessAdding
        // leave the 5s as they are.
        out.Fill(5.0f);
        pan->Process(out.out(), in.in(), 256);
        for (const auto& c : out.data)
            for (float y : c)
                ASSERT_EQ(y, 0.0f);
        out.Fill(5.0f);
        pan->ProcessAdding(out.out(), in.in(), 256);
        for (const auto& c : out.data)
            for (float y : c)
                ASSERT_EQ(y, 5.0f);
    }

    // Three ready sources: the sum of each source rendered alone, each scaled by sqrt(2)/2 once.
    const velomdsp::CartesianVector where[3] = {velomdsp::CartesianVector(-1, 0, 0), velomdsp::CartesianVector(0, 1, 1),
                                                velomdsp::CartesianVector(2, -1, -0.5f)};
    // Three sources must sound as the sum of three one-source panners; 1e-5 allows for a different
    // order of summing.
    auto three = MakePanner(3, 256);
    ASSERT_TRUE(three->LoadHrtfFromFile(velomdsp::File(Fixture.c_str())));
    std::vector<std::vector<float>> sum(2, std::vector<float>(256, 0.0f));
    for (unsigned i = 0; i < 3; ++i)
    {
        three->SetSourcePosition(i, where[i], true, true);
        auto one = MakePanner(1, 256);
        ASSERT_TRUE(one->LoadHrtfFromFile(velomdsp::File(Fixture.c_str())));
        one->SetSourcePosition(0, where[i], true, true);
        // Source i's input alone, through a one-source panner at the same position.
        const float* input[1] = {in.data[i].data()};
        Channels single(2, 256);
        one->Process(single.out(), input, 256);
        for (int ear = 0; ear < 2; ++ear)
            for (unsigned k = 0; k < 256; ++k)
                sum[ear][k] += single.data[ear][k];
    }
    three->Process(out.out(), in.in(), 256);
    for (int ear = 0; ear < 2; ++ear)
        for (unsigned k = 0; k < 256; ++k)
            ASSERT_NEAR(out.data[ear][k], sum[ear][k], 1e-5f) << ear << " " << k;
    // Adding onto what the outputs hold.
    three->Clear();
    Channels added(2, 256);
    added.Fill(1.0f);
    three->ProcessAdding(added.out(), in.in(), 256);
    for (int ear = 0; ear < 2; ++ear)
        for (unsigned k = 0; k < 256; ++k)
            ASSERT_NEAR(added.data[ear][k], 1.0f + out.data[ear][k], 1e-5f);
}

// A set loaded through the factory sounds, louder on the side of the source, and moving sources
// crossfade without allocating while processing.
TEST(SphericalHarmonicPanner, ASetSoundsThroughThePanner)
{
    // Built by name through the factory; the cast checks it is the spherical-harmonic panner.
    std::unique_ptr<Pan> pan(Pan::Create(2, 2, "binaural", "sh"));
    ASSERT_NE(dynamic_cast<BinauralPanningSphericalHarmonics*>(pan.get()), nullptr);
    pan->Configure(48000.0f, 64, true);
    ASSERT_TRUE(pan->LoadHrtfFromFile(velomdsp::File(Fixture.c_str())));
    Channels in(2, 64), out(2, 64);
    in.Noise(8);
    // The second input is silent, so only source 0 is heard.
    std::fill(in.data[1].begin(), in.data[1].end(), 0.0f);
    const std::pair<velomdsp::CartesianVector, bool> sides[] = {{velomdsp::CartesianVector(-2, 0, 0), true},
                                                                {velomdsp::CartesianVector(2, 0, 0), false}};
    for (const auto& [position, louderLeft] : sides)
    {
        // The move ramps (false), so 20 blocks of 64 pass before energy is summed.
        pan->SetSourcePosition(0, position, false, true);
        double energy[2] = {0.0, 0.0};
        for (int block = 0; block < 40; ++block)
        {
            pan->Process(out.out(), in.in(), 64);
            if (block >= 20)
                for (int ear = 0; ear < 2; ++ear)
                    for (float y : out.data[ear])
                        energy[ear] += static_cast<double>(y) * y;
        }
        EXPECT_GT(energy[0] + energy[1], 1.0);
        // At x = -2 the left ear must carry at least three times the right's energy; at x = 2 the
        // reverse.
        EXPECT_GT(louderLeft ? energy[0] : energy[1], 3.0 * (louderLeft ? energy[1] : energy[0]));
    }

    // Counts allocations while both sources move every block; the count is checked only where the
    // counter works.
    velomdsp::testing::AllocationCounter allocations;
    for (int k = 0; k < 60; ++k)
    {
        pan->SetSourcePosition(0, aurntest::Direction(9.0 * k, 20.0 * std::sin(k * 0.3)), false, false);
        pan->SetSourcePosition(1, aurntest::Direction(-7.0 * k), false, false);
        pan->Process(out.out(), in.in(), 64);
        pan->ProcessAdding(out.out(), in.in(), 64);
        for (const auto& c : out.data)
            for (float y : c)
                ASSERT_TRUE(std::isfinite(y));
    }
    if (velomdsp::testing::AllocationCounter::Available())
    {
        EXPECT_EQ(allocations.Count(), 0);
    }

    // The crossfade settings reach both filters of every voice; the method keeps them time-domain.
    auto& sh = dynamic_cast<BinauralPanningSphericalHarmonics&>(*pan);
    // Set on the panner, the values must reach voice 1's right filter as well.
    sh.SetFilterCrossFadeTime(12.0f);
    sh.SetCrossFadeType("cosine");
    EXPECT_EQ(sh.GetVoice(1).right.fadeTime.load(), 12.0f);
    EXPECT_EQ(sh.GetVoice(1).right.crossfadeType.load(), velomdsp::Crossfade::Cosine);
}

} // namespace spherical_harmonic_panning_test
