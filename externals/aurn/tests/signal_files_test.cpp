// The signal side of aurn.aurn_~ (mute, bypass, the disabled word, down-sampling, assistance)
// and the file loads, "info" and "clear" over several configurations.
#include <algorithm>

#include "support/AurnHost.h"

#include "aurn_aurn.h"
#include "engine/AurnLowLevelAurnomator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

using aurntest::AurnHost;
using aurntest::Config;

namespace
{

// Uniform noise in [-amplitude, amplitude). The fixed seed makes each call reproducible, so seeds
// 1 and 2 give two different but repeatable inputs.
std::vector<double> noise(size_t n, double amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<double> v(n);
    for (double& x : v)
        x = d(rng);
    return v;
}

// Sum of squares over [from, to), clipped at the end of the vector. A range past the end counts
// only what exists, and an empty range gives 0.
double energy(const std::vector<double>& v, size_t from, size_t to)
{
    double e = 0;
    for (size_t i = from; i < to && i < v.size(); ++i)
        e += v[i] * v[i];
    return e;
}

// Creates a default box (two sources, four speakers, angular panning, null decoding) and feeds one
// second of independent noise to each input. Every signal outlet is recorded, and DSP is started
// at 48 kHz with 64-frame vectors before each test.
class AurnSignal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        box = h.Create(Config{});
        ASSERT_NE(box, nullptr) << h.PostText();
        in = {noise(48000, 0.5, 1), noise(48000, 0.5, 2)};
        h.Play(box, in);
        ASSERT_TRUE(h.host().startDsp(48000, 64));
    }
    /// Frames [from, from + n) of every output.
    std::vector<std::vector<double>> window(size_t from, size_t n)
    {
        // Copies the slice [from, from + n) of each recorded signal outlet, in outlet order. from
        // + n must not exceed the recorded length.
        std::vector<std::vector<double>> out;
        for (auto& c : h.Recorded(box))
            out.emplace_back(c.begin() + static_cast<long>(from), c.begin() + static_cast<long>(from + n));
        return out;
    }
    AurnHost h;
    t_object* box = nullptr;
    std::vector<std::vector<double>> in;
};

TEST_F(AurnSignal, ProcessesMutesBypassesAndHonoursTheDisabledWord)
{
    // The panners' gains reach their targets within two interpolation periods (30 ms each).
    size_t at = 100 * 64;
    // After 100 vectors (6400 frames, about 133 ms) each output must carry energy over its last
    // 640 frames.
    h.host().runVectors(100);
    for (auto& c : window(at - 640, 640))
        EXPECT_GT(energy(c, 0, c.size()), 0.0);

    // Mute must give exact zeros on every output over the next ten vectors, frames 6400 to 7039.
    // It takes effect from the first vector after the set.
    h.Set(box, "mute", "1");
    h.host().runVectors(10);
    for (auto& c : window(at, 640))
        EXPECT_EQ(energy(c, 0, c.size()), 0.0);
    at += 640;

    h.Set(box, "mute", "0");
    // With bypass, output 0 and output 1 equal input 0 and input 1 at the same frame (at is 7040
    // here), compared at float precision. Outputs 2 and 3 must stay exactly zero.
    h.Set(box, "bypass", "1");
    h.host().runVectors(10);
    auto w = window(at, 640);
    for (size_t i = 0; i < 640; ++i)
    {
        EXPECT_FLOAT_EQ(static_cast<float>(w[0][i]), static_cast<float>(in[0][at + i]));
        EXPECT_FLOAT_EQ(static_cast<float>(w[1][i]), static_cast<float>(in[1][at + i]));
        EXPECT_EQ(w[2][i], 0.0);
        EXPECT_EQ(w[3][i], 0.0);
    }
    at += 640;

    h.Set(box, "bypass", "0");
    // With mute and bypass both off, a disabled box must still leave all outputs silent.
    h.host().setDisabled(box, true);
    h.host().runVectors(10);
    for (auto& c : window(at, 640))
        EXPECT_EQ(energy(c, 0, c.size()), 0.0);
}

TEST_F(AurnSignal, DownSamplingIsRefusedWhileTheDspRuns)
{
    h.Clear();
    // Setting the value the attribute already holds is accepted without a post while DSP runs.
    EXPECT_EQ(h.Set(box, "downsampling2x", "0"), 0);
    EXPECT_TRUE(h.Posts().empty());
    // Switching to 1 while DSP runs returns MAX_ERR_GENERIC with exactly one error post, and the
    // attribute keeps reading 0.
    EXPECT_EQ(h.Set(box, "downsampling2x", "1"), MAX_ERR_GENERIC);
    EXPECT_EQ(h.Posts(), std::vector<std::string>{"error: please swith dsp off to change the downsampling2x attribute"});
    EXPECT_EQ(h.GetNumbers(box, "downsampling2x"), std::vector<double>{0});

    // Once DSP is stopped the same set succeeds and the engine reports down-sampling. After a
    // restart the output carries energy with no posts.
    h.host().stopDsp();
    h.Clear();
    EXPECT_EQ(h.Set(box, "downsampling2x", "1"), 0);
    EXPECT_EQ(h.GetNumbers(box, "downsampling2x"), std::vector<double>{1});
    EXPECT_TRUE(aurnext::engine(AurnHost::Record(box))->IsDownSampling());
    ASSERT_TRUE(h.host().startDsp(48000, 64));
    h.host().runVectors(100);
    // The last ten vectors of everything recorded, which all come from after the restart.
    auto w = window(h.Recorded(box)[0].size() - 640, 640);
    EXPECT_GT(energy(w[0], 0, 640), 0.0);
    EXPECT_TRUE(h.Posts().empty()) << h.PostText();
}

TEST_F(AurnSignal, AutoMuteZeroSwitchesItOff)
{
    EXPECT_EQ(h.Set(box, "automute", "0"), 0);
    EXPECT_EQ(h.GetNumbers(box, "automute"), std::vector<double>{0});
}

// The assist texts for an inlet and an outlet are the engine's descriptions at that index. A kind
// that is neither inlet nor outlet (7 here) must give an empty text.
TEST_F(AurnSignal, Assistance)
{
    auto* x = AurnHost::Record(box);
    auto* e = aurnext::engine(x);
    char text[512] = "";
    aurn_aurn_assist(x, nullptr, ASSIST_INLET, 1, text);
    EXPECT_STREQ(text, e->GetInputDescription(1).C_Str());
    aurn_aurn_assist(x, nullptr, ASSIST_OUTLET, 3, text);
    EXPECT_STREQ(text, e->GetOutputDescription(3).C_Str());
    EXPECT_GT(std::strlen(text), 0u);
    // Resetting the buffer first lets the check tell an empty answer from the outlet text left
    // over.
    text[0] = 0;
    aurn_aurn_assist(x, nullptr, 7, 0, text);
    EXPECT_STREQ(text, "");
}

TEST_F(AurnSignal, PostDspStateListsTheEngineStatus)
{
    h.Clear();
    // postdspstate posts exactly one "post: " line per line of the engine's DSP status, in the
    // same order.
    h.Send(box, "postdspstate");
    velomdsp::StringArray lines;
    aurnext::engine(AurnHost::Record(box))->PrintDspStatus(lines);
    ASSERT_GT(lines.Size(), 0u);
    const auto posts = h.Posts();
    ASSERT_EQ(posts.size(), lines.Size());
    for (unsigned long i = 0; i < lines.Size(); ++i)
        EXPECT_EQ(posts[i], std::string("post: ") + lines[i].C_Str());
}

TEST(AurnSignalStereo, AssistanceShowsTheFirstInputOfAStereoSource)
{
    AurnHost h;
    Config c;
    c.stereo = 1;
    t_object* box = h.Create(c);
    ASSERT_NE(box, nullptr) << h.PostText();
    char text[512] = "";
    aurn_aurn_assist(AurnHost::Record(box), nullptr, ASSIST_INLET, 0, text);
    EXPECT_STREQ(text, aurnext::engine(AurnHost::Record(box))->GetInputDescription(0).C_Str());
}

// An impulse at frame 10 goes into a room with a 3 s reverberation time. After 150 vectors (frame
// 9600), output 0 still rings in its last 640 frames. After "clear", frames 9600 to 12799 must be
// exactly zero on every output.
TEST(AurnClear, TheReverbTailStopsAtTheNextVector)
{
    AurnHost h;
    t_object* box = h.Create(Config{});
    ASSERT_NE(box, nullptr);
    std::vector<double> impulse(48000, 0.0);
    impulse[10] = 1.0;
    h.Play(box, {impulse, std::vector<double>(48000, 0.0)});
    h.Send(box, "room 1 reverb tr0 3");
    ASSERT_TRUE(h.host().startDsp(48000, 64));
    h.host().runVectors(150); // 200 ms into the tail
    auto tail = h.Recorded(box);
    EXPECT_GT(energy(tail[0], 150 * 64 - 640, 150 * 64), 0.0);
    h.Send(box, "clear");
    h.host().runVectors(50);
    for (auto& c : h.Recorded(box))
        EXPECT_EQ(energy(c, 150 * 64, 200 * 64), 0.0);
}

// One file or info message, the exact list of posts it must produce, and an attribute whose symbol
// value is read back afterwards.
struct FileCase
{
    const char* message;
    std::vector<std::string> posts;
    const char* attribute; // read back afterwards ("" none)
    const char* value;
};

// A named configuration and its cases; the name labels failures through SCOPED_TRACE.
struct ConfigurationFiles
{
    const char* name;
    Config config;
    std::vector<FileCase> cases;
};

// Starts from the default Config and lets the lambda change only the fields a configuration needs.
Config configured(std::function<void(Config&)> f)
{
    Config c;
    f(c);
    return c;
}

TEST(AurnFiles, LoadsInfoAndTheirAnswers)
{
    // A file that exists in the build directory but is not a SOFA set. It is removed at the end of
    // the test.
    const std::string existing = std::string(VELOM_BINARY_DIR) + "/aurn-not-a-set.sofa";
    {
        std::ofstream f(existing);
        f << "not a SOFA file\n";
    }
    // Kept in a named string because the case table holds only its c_str() pointer, which must
    // stay valid for the whole loop.
    const std::string refusedTrans = "loadtrans " + existing;
    const ConfigurationFiles configurations[] = {
        {"angular",
         Config{},
         {{"load kemar", {"error: message only supported for binaural rendering"}, "", ""},
          {"loadtrans kemar", {"error: message only supported by transaural"}, "", ""},
          {"info source 0", {"error: invalid source index 0"}, "", ""},
          {"info room 2", {"error: invalid room index 2"}, "", ""},
          {"info foo 1", {"error: invalid message : info foo 1 "}, "", ""}}},
        {"binaural",
         configured([](Config& c) { c.numsources = 1; c.numspeakers = 2; c.panning = "binaural"; }),
         {{"load kemar", {"post: Loaded hrtf from kemar"}, "hrtffile", "kemar"},
          {"read KEMAR", {"post: Loaded hrtf from kemar"}, "hrtffile", "KEMAR"},
          {"load", {}, "hrtffile", "none"},
          {"load aurn-missing-set.sofa", {"error: Couldnt locate file :  aurn-missing-set.sofa"}, "hrtffile", "none"},
          {"loadtrans kemar", {"error: message only supported by transaural"}, "", ""}}},
        {"binaural with transaural",
         configured([](Config& c) {
             c.numsources = 1;
             c.numspeakers = 2;
             c.panning = "binaural";
             c.decoding = "transaural";
         }),
         {{"loadtrans kemar", {"post: Loaded transaural filters from kemar"}, "transauralfile", "kemar"},
          // A name that is neither a coll nor a b2t file is refused; the built-in set plays on.
          {refusedTrans.c_str(), {"error: invalid file extension " + existing}, "transauralfile", "kemar"},
          {"readtrans", {}, "transauralfile", "none"}}},
        {"hoa3d decoded on 8 speakers",
         configured([](Config& c) {
             c.numspeakers = 8;
             c.panning = "hoa3d";
             c.decoding = "hoa3d";
             c.extra = "@numpan 16";
         }),
         {{"load kemar", {"error: message only supported for binaural rendering"}, "", ""}}},
        {"nfchoa3d", configured([](Config& c) {
             c.numspeakers = 16;
             c.panning = "nfchoa3d";
             c.extra = "@numpan 16";
         }),
         {}},
        {"dbap", configured([](Config& c) { c.panning = "dbap"; }), {}},
    };
    // Each configuration gets a fresh host and box. The queue is pumped once so that whatever
    // creation left on it has run before the cases.
    for (const ConfigurationFiles& cf : configurations)
    {
        SCOPED_TRACE(cf.name);
        AurnHost h;
        t_object* box = h.Create(cf.config);
        ASSERT_NE(box, nullptr) << h.PostText();
        h.host().pumpQueue();
        for (const FileCase& c : cf.cases)
        {
            h.Clear();
            h.Send(box, c.message);
            EXPECT_EQ(h.Posts(), c.posts) << c.message;
            // An empty attribute name means the case has no read-back.
            if (*c.attribute)
            {
                EXPECT_EQ(h.GetSymbols(box, c.attribute), std::vector<std::string>{c.value}) << c.message;
            }
        }
        // "info": the engine's lines and the DSP status, then the summaries this configuration has.
        h.Clear();
        // "info" must first post the engine's general lines, one by one, then at least two further
        // posts, and none of them may be an error.
        h.Send(box, "info");
        velomdsp::StringArray lines;
        aurnext::engine(AurnHost::Record(box))->PrintGeneralInfo(lines);
        const auto posts = h.Posts();
        ASSERT_GE(posts.size(), lines.Size() + 2);
        for (unsigned long i = 0; i < lines.Size(); ++i)
            EXPECT_EQ(posts[i], std::string("post: ") + lines[i].C_Str());
        std::vector<std::string> errors;
        for (const auto& p : posts)
            if (p.rfind("error: ", 0) == 0)
                errors.push_back(p);
        const std::string panning = cf.config.panning, decoding = cf.config.decoding;
        std::vector<std::string> expected;
        EXPECT_EQ(errors, expected);
        // The symmetric shuffler's set: still the built-in one after the refused load.
        EXPECT_EQ(std::count(posts.begin(), posts.end(), "post: Transaural info : subject : KEMAR"),
                  decoding == "transaural" ? 1 : 0);
        // The Ambisonics encoders and decoders answer with their summaries.
        const auto posted = [&posts](const std::string& prefix)
        {
            return std::any_of(posts.begin(), posts.end(),
                               [&prefix](const std::string& p) { return p.rfind(prefix, 0) == 0; });
        };
        // Each summary is looked up as a post prefix. The encoding order appears only for hoa3d or
        // nfchoa3d panning, nfc compensation only for nfchoa3d, and the HOA3D decoding subtype
        // only with hoa3d decoding.
        EXPECT_EQ(posted("post: HOA Encoding : order : "), panning == "hoa3d" || panning == "nfchoa3d");
        EXPECT_EQ(posted("post: HOA Encoding : nfc compensation : true"), panning == "nfchoa3d");
        EXPECT_EQ(posted("post: HOA Decoding : subtype : HOA3D"), decoding == "hoa3d");

        h.Clear();
        // The message counts sources from 1 ("info source 0" is refused in the angular case),
        // while the engine's PrintSourceInfos counts from 0.
        h.Send(box, "info source 1");
        lines.Clear();
        aurnext::engine(AurnHost::Record(box))->PrintSourceInfos(0, lines);
        EXPECT_EQ(h.Posts().size(), lines.Size());
    }
    std::remove(existing.c_str());
}

// An http: address is passed on without a search of the local paths, so no "Couldnt locate file"
// error is posted. As no set is loaded, hrtffile stays none.
TEST(AurnFiles, AnHttpAddressIsPassedOnWithoutASearch)
{
    AurnHost h;
    t_object* box = h.Create(Config::Binaural());
    ASSERT_NE(box, nullptr);
    h.Clear();
    h.Send(box, "load http://127.0.0.1:9/aurn-set.sofa");
    const std::string posts = h.PostText();
    EXPECT_EQ(posts.find("Couldnt locate file"), std::string::npos) << posts;
    EXPECT_EQ(h.GetSymbols(box, "hrtffile"), std::vector<std::string>{"none"});
}

// A file found on a search path that is not a set gives exactly one post, an error, and hrtffile
// stays none.
TEST(AurnFiles, AnExistingFileThatIsNoSetKeepsTheSetInUse)
{
    AurnHost h;
    const std::string dir = std::string(VELOM_BINARY_DIR);
    const std::string path = dir + "/aurn-garbage.sofa";
    {
        std::ofstream f(path);
        f << "garbage\n";
    }
    // The directory is added before the box is created, so the load finds the file by its bare
    // name.
    h.host().addSearchPath(dir);
    t_object* box = h.Create(Config::Binaural());
    ASSERT_NE(box, nullptr);
    h.Clear();
    h.Send(box, "load aurn-garbage.sofa");
    const auto posts = h.Posts();
    ASSERT_EQ(posts.size(), 1u) << h.PostText();
    EXPECT_EQ(posts[0].rfind("error: ", 0), 0u);
    EXPECT_EQ(h.GetSymbols(box, "hrtffile"), std::vector<std::string>{"none"});
    std::remove(path.c_str());
}

} // namespace
