// Paths that are no regular files handed to every loader a user can point at: the external's
// "load" and "loadtrans" messages (coll, SDIF and SOFA sets, coll and b2t transaural sets) and the
// loaders no message reaches (near-field filters, asymmetric transaural sets, spherical-harmonic
// sets, the library's other crosstalk cancellers, audio files into buffers). Each must be refused at once, by name, with the set in use kept.
// A load that hangs ends the program through an alarm naming the case, so that it fails the run
// rather than blocking it.
#include "support/AurnHost.h"

#include "aurn_aurn.h"
#include "decoder/AurnDecoder.h"
#include "decoder/AurnTransauralDecoder.h"
#include "engine/AurnLowLevelAurnomator.h"
#include "files/VelomDspFile.h"
#include "hrtf/AurnAsymmetricTransauralDataLoader.h"
#include "hrtf/AurnHrtfHeaderInfos.h"
#include "hrtf/AurnNearfieldCompensationFilters.h"
#include "hrtf/AurnSphericalHarmonicData.h"
#include "text/VelomDspException.h"
#include "utils/VelomDspAudioBuffer.h"

#include "SdifTestWriter.h"
#include "sdif/Sdif.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace odd_paths_test
{

using aurntest::AurnHost;
using aurntest::Config;

// Holds the name of the case in progress for the alarm handler, which reads it with strlen and
// write only. The buffer starts zeroed and the copy never writes its last byte, so the name always
// stays terminated. A name longer than 511 characters is cut short.
char hungCase[512];

// Reports which load hung on standard error, then ends the process with status 3. It uses _exit,
// which skips destructors and atexit handlers, so a stuck load cannot hold up the shutdown.
void onAlarm(int)
{
    // sizeof counts the terminating zero, so one is taken off to leave it out of the output.
    const char prefix[] = "a load did not return: ";
    (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!write(STDERR_FILENO, hungCase, std::strlen(hungCase));
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(3);
}

/// Ends the program, naming the case, when the scope is not left within the deadline.
class Watchdog
{
public:
    // Copies the name first, then installs the handler and saves the one it replaces, and starts
    // the alarm last. With this order a deadline can only fire once the handler and the name are
    // both in place.
    Watchdog(const std::string& what, unsigned seconds)
    {
        std::strncpy(hungCase, what.c_str(), sizeof hungCase - 1);
        struct sigaction action{};
        action.sa_handler = &onAlarm;
        sigaction(SIGALRM, &action, &previous);
        alarm(seconds);
    }
    // Cancels any pending alarm before the saved handler returns, so a deadline that has not yet
    // fired cannot reach the old handler.
    ~Watchdog()
    {
        alarm(0);
        sigaction(SIGALRM, &previous, nullptr);
    }
    // Each object owns one armed alarm and one saved handler. A copy would cancel the alarm and
    // restore the handler a second time.
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    // The SIGALRM handler that was in place before construction, put back by the destructor.
    struct sigaction previous{};
};

// The kinds of path that make creates, none of them a regular file.
enum class Odd
{
    Fifo,
    // Reading /dev/zero through this link never reaches end of file, so a load that reads until
    // the end would not return.
    LinkToZero,
    LinkToUrandom,
    Folder,
    // The link points to itself, so resolving it fails and the path names nothing. This is why its
    // entry expects the loader's not-found refusal.
    LinkLoop
};

struct OddPath
{
    const char* name;
    Odd kind;
    const char* refusal; // after the path; null: the loader's own refusal of a path naming nothing
};

// Each refusal is added after the path. For example, a FIFO at p must be refused with the text p
// followed by " is a FIFO, not a file", passed through the loader's told.
const OddPath oddPaths[] = {
    {"fifo", Odd::Fifo, " is a FIFO, not a file"},
    {"zero", Odd::LinkToZero, " is a device, not a file"},
    {"urandom", Odd::LinkToUrandom, " is a device, not a file"},
    {"folder", Odd::Folder, " is a folder, not a file"},
    {"loop", Odd::LinkLoop, nullptr},
};

// Creates the odd path, and on failure reports it with the errno text. The ASSERT ends only this
// helper, not the calling test.
void make(const OddPath& odd, const std::string& path)
{
    int made = -1;
    switch (odd.kind)
    {
    case Odd::Fifo: made = mkfifo(path.c_str(), 0600); break;
    case Odd::LinkToZero: made = symlink("/dev/zero", path.c_str()); break;
    case Odd::LinkToUrandom: made = symlink("/dev/urandom", path.c_str()); break;
    case Odd::Folder: made = mkdir(path.c_str(), 0700); break;
    // The link's target is its own path.
    case Odd::LinkLoop: made = symlink(path.c_str(), path.c_str()); break;
    }
    ASSERT_EQ(made, 0) << path << ": " << std::strerror(errno);
}

// Turns a thrown velomdsp::Exception into its message and returns "" when the load throws nothing.
// Exceptions of any other type pass through.
std::string messageOf(const std::function<void()>& load)
{
    try
    {
        load();
    }
    catch (const velomdsp::Exception& e)
    {
        return e.GetMessage().Str();
    }
    return "";
}

/// One loader as a user reaches it.
struct Loader
{
    // Only the first word goes into the file name, so names that share a first word are kept apart
    // by the table index.
    std::string name;
    std::string extension;
    /// Loads the path; the refusal as the user sees it ("" when nothing is said).
    std::function<std::string(const std::string& path)> load;
    /// What the user is told of a refusal by name.
    std::function<std::string(const std::string& refusal)> told;
    /// The refusal of a path that names nothing.
    std::function<std::string(const std::string& path)> notFound;
    /// True while the set loaded first is still the one in use.
    std::function<bool()> kept;
};

// The told of the library loaders, whose exception text is the refusal itself.
std::string sameText(const std::string& text)
{
    return text;
}

// The external reports a refusal as an error post, which PostText renders with an "error: " prefix
// and a newline.
std::string errorPost(const std::string& text)
{
    return "error: " + text + "\n";
}

/// A near-field filter set of three points, made with the SDIF test writer.
std::string nearFieldSet()
{
    // NumPoints 3 and FiltersLength 5 match the three frames written below, each holding a
    // five-value XIIR row.
    const std::vector<std::pair<std::string, std::string>> infos = {
        {"TableName", "HrtfInfos"}, {"Author", "velom tests"}, {"Owner", "VELOM"}, {"Subject", "near"},
        {"Generated", "today"}, {"Copyright", "Public"}, {"SamplingRate", "44100"},
        {"DataType", "NearfieldCompensationFilter"}, {"FiltersType", "BiquadCells"}, {"NumChannels", "1"},
        {"NumPoints", "3"}, {"FiltersLength", "5"}, {"MeasurementSet", "Tovarin"}, {"InterpolationSet", "unknown"},
        {"Symmetrization", "true"}, {"SpatialInterpolation", "true"}};
    sdiftest::SdifTestWriter w;
    w.Header().NameValueChunk(infos).TypesChunk(sdiftest::MeasurementTypes());
    // Frame ids run from 1 to 3. The XCAR y values are 0.5, 1.0 and 1.5, and the first XIIR
    // coefficient equals the id, so every point differs.
    for (std::uint32_t id = 1; id <= 3; ++id)
        w.AddFrame(sdiftest::Frame::Of("HRTF", 0.0, id,
                                       {sdiftest::Matrix::Of("XCAR", eFloat4, 1, 3, {0.0, 0.5 * id, 0.0}),
                                        sdiftest::Matrix::Of("XIIR", eFloat4, 1, 5, {1.0 * id, 0, 0, 0, 0})}));
    return w.Bytes();
}

// A set's fingerprint, made of file name, subject and point count. Comparing it before and after a
// refused load shows whether the set in use was replaced.
std::string header(const Aurn::HrtfHeaderInfos& h)
{
    return h.fileName.Str() + "|" + h.subject.Str() + "|" + std::to_string(h.numPoints);
}

std::string header(const std::shared_ptr<const Aurn::HrtfHeaderInfos>& h)
{
    // A missing header becomes "(none)", which the checks before the loop reject.
    return h ? header(*h) : "(none)";
}

TEST(AurnOddPaths, EveryLoaderRefusesWhatIsNoFileAtOnceAndKeepsItsSet)
{
    const velomtest::TemporaryFolder folder;
    const std::string data = std::string(VELOM_SOURCE_DIR) + "/libaurn/tests/data";

    // The external, binaural with a transaural decoder (one host at a time), the built-in sets loaded.
    AurnHost host;
    Config config = Config::Binaural();
    // The transaural decoding lets "loadtrans" reach a transaural set.
    config.decoding = "transaural";
    t_object* box = host.Create(config);
    ASSERT_NE(box, nullptr) << host.PostText();
    // The built-in sets are loaded first, so there is a set that every refusal must leave in
    // place.
    host.Send(box, "load kemar");
    host.Send(box, "loadtrans kemar");
    const std::string hrtfBefore = header(aurnext::engine(AurnHost::Record(box))->GetHrtfHeaderInfos());
    const std::string transBefore = header(aurnext::engine(AurnHost::Record(box))->GetTransauralInfo());
    ASSERT_NE(hrtfBefore, "(none)");
    ASSERT_NE(transBefore, "(none)");

    // Posts are cleared before sending, so the returned text holds only what this message
    // produced.
    auto message = [&](const std::string& text) {
        host.Clear();
        host.Send(box, text);
        return host.PostText();
    };
    // Both the box's "hrtffile" attribute and the engine's header must be unchanged for the set to
    // count as kept.
    auto hrtfKept = [&] {
        return host.GetSymbols(box, "hrtffile") == std::vector<std::string>{"kemar"} &&
               header(aurnext::engine(AurnHost::Record(box))->GetHrtfHeaderInfos()) == hrtfBefore;
    };
    auto transKept = [&] {
        return host.GetSymbols(box, "transauralfile") == std::vector<std::string>{"kemar"} &&
               header(aurnext::engine(AurnHost::Record(box))->GetTransauralInfo()) == transBefore;
    };
    auto notLocated = [](const std::string& path) { return "error: Couldnt locate file :  " + path + "\n"; };

    // The library loaders, each holding a set read from a real file first.
    Aurn::NearfieldCompensationFilters near;
    // Each library loader is given a set read from a real file, so that keeping its set can be
    // checked afterwards.
    velomtest::WriteFileBytes(folder / "good.near", nearFieldSet());
    near.LoadFromFile(velomdsp::File((folder / "good.near").c_str()));
    ASSERT_EQ(near.GetNumPoints(), 3u);
    const std::string nearBefore = header(near.GetHrtfHeaderInfos());
    Aurn::AsymmetricTransauralDataLoader pairs(velomdsp::File((data + "/transaural/recursive-asym-iir.b2t").c_str()));
    const std::string pairsBefore = header(pairs.GetHrtfHeaderInfos());
    ASSERT_GT(pairs.GetPoints().size(), 0u);
    // The result is cast down to the transaural decoder to reach LoadFromFile. A null result stops
    // the test.
    std::unique_ptr<Aurn::Decoder> made(
        Aurn::Decoder::Create(2, 2, Aurn::Decoder::Transaural, static_cast<Aurn::Decoder::SubType>(2)));
    auto* canceller = dynamic_cast<Aurn::TransauralDecoder*>(made.get());
    ASSERT_NE(canceller, nullptr);
    canceller->SetSamplerate(48000.0);
    canceller->SetMaxBlockSize(64);
    velomdsp::CartesianArray speakers;
    // The two speakers sit at unit distance, 30 degrees to either side of front, where +y is
    // front.
    speakers.push_back(velomdsp::CartesianVector(-0.5f, 0.866f, 0.0f));
    speakers.push_back(velomdsp::CartesianVector(0.5f, 0.866f, 0.0f));
    canceller->SetLoudspeakerPositions(speakers);
    ASSERT_TRUE(canceller->LoadFromFile(velomdsp::File((data + "/transaural/shuffler-asym-iir.b2t").c_str())));
    const std::string cancellerBefore = header(*canceller->GetHrtfHeaderInfos());
    Aurn::SphericalHarmonicManager harmonics(velomdsp::File((data + "/kemar_sh3_128.shb").c_str()));
    const auto harmonicsBefore = harmonics.GetSphericalBasisLeft().data;
    ASSERT_FALSE(harmonicsBefore.empty());
    const std::string wav = folder / "good.wav";
    // Two channels of 64 samples. Channel 1 holds the ramp k/64, from 0 to 0.984375.
    velomdsp::AudioBuffer buffer(2, 64, true);
    for (unsigned k = 0; k < 64; ++k)
        buffer.GetChannel(1)[k] = static_cast<float>(k) / 64.0f;
    ASSERT_TRUE(buffer.SaveAsAudioFile(velomdsp::File(wav.c_str()), 48000.0, 24, true));
    // The file is read back before the snapshot, so samplesBefore holds the values as the 24-bit
    // file gives them. A later comparison then matches exactly.
    ASSERT_TRUE(buffer.LoadFromAudioFile(velomdsp::File(wav.c_str())));
    const std::vector<float> samplesBefore(buffer.GetChannel(1), buffer.GetChannel(1) + buffer.GetNumSamples());

    // The first five entries drive the external by message. The rest call library loaders directly
    // and take their exception text as the refusal.
    const std::vector<Loader> loaders = {
        {"load coll", ".coll", [&](const std::string& p) { return message("load " + p); },
         errorPost, notLocated, hrtfKept},
        {"load hrtf", ".hrtf", [&](const std::string& p) { return message("load " + p); },
         errorPost, notLocated, hrtfKept},
        {"load sofa", ".sofa", [&](const std::string& p) { return message("load " + p); },
         errorPost, notLocated, hrtfKept},
        {"loadtrans coll", ".coll", [&](const std::string& p) { return message("loadtrans " + p); },
         errorPost, notLocated, transKept},
        {"loadtrans b2t", ".b2t", [&](const std::string& p) { return message("loadtrans " + p); },
         errorPost, notLocated, transKept},
        {"near-field filters", ".near",
         [&](const std::string& p) { return messageOf([&] { near.LoadFromFile(velomdsp::File(p.c_str())); }); },
         sameText, [](const std::string& p) { return "couldnt find file " + p; },
         [&] { return header(near.GetHrtfHeaderInfos()) == nearBefore && near.GetNumPoints() == 3u; }},
        {"asymmetric transaural set", ".b2t",
         [&](const std::string& p) { return messageOf([&] { pairs.LoadFromFile(velomdsp::File(p.c_str())); }); },
         sameText, [](const std::string& p) { return "cant find file " + p; },
         [&] { return header(pairs.GetHrtfHeaderInfos()) == pairsBefore; }},
        {"asymmetric shuffler", ".b2t",
         [&](const std::string& p) { return messageOf([&] { canceller->LoadFromFile(velomdsp::File(p.c_str())); }); },
         sameText, [](const std::string& p) { return "unexpected hrtf type in " + p; },
         [&] { return header(*canceller->GetHrtfHeaderInfos()) == cancellerBefore; }},
        {"spherical-harmonic set", ".shb",
         [&](const std::string& p) { return messageOf([&] { harmonics.LoadFromFile(velomdsp::File(p.c_str())); }); },
         sameText, [](const std::string&) { return std::string(); },
         [&] { return harmonics.GetSphericalBasisLeft().data == harmonicsBefore; }},
        {"audio file into a buffer", ".wav",
         [&](const std::string& p) {
             return messageOf([&] { buffer.LoadFromAudioFile(velomdsp::File(p.c_str())); });
         },
         sameText, [](const std::string& p) { return "file " + p + " does not exist"; },
         [&] {
             return std::vector<float>(buffer.GetChannel(1), buffer.GetChannel(1) + buffer.GetNumSamples()) ==
                    samplesBefore;
         }},
    };

    // Ten loaders times five odd paths gives 50 cases, each using a fresh path in the same folder.
    for (const Loader& loader : loaders)
        for (const OddPath& odd : oddPaths)
        {
            const std::string what = loader.name + " of " + odd.name + loader.extension;
            SCOPED_TRACE(what);
            // For example, the fourth entry with the FIFO gives "loadtrans-3-fifo.coll".
            const std::string path = folder / (loader.name.substr(0, loader.name.find(' ')) + "-" +
                                               std::to_string(&loader - loaders.data()) + "-" + odd.name +
                                               loader.extension);
            make(odd, path);
            // For the loop the expected text is the loader's not-found refusal. For the other
            // kinds it is the path followed by the kind's refusal, shaped by told.
            const std::string expected = odd.refusal ? loader.told(path + odd.refusal) : loader.notFound(path);
            std::string said;
            const auto start = std::chrono::steady_clock::now();
            {
                // The watchdog's scope closes right after the load, so its alarm covers only the
                // load and not the expectations that follow.
                const Watchdog watchdog(what, 10);
                said = loader.load(path);
            }
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(said, expected);
            // Refusal must come at once. One second is far below the ten-second watchdog, so a
            // slow load fails here without ending the run.
            EXPECT_LT(took, std::chrono::seconds(1));
            EXPECT_TRUE(loader.kept());
        }

    // The host goes on: its next good loads are taken.
    EXPECT_EQ(message("load kemar"), "post: Loaded hrtf from kemar\n");
    EXPECT_EQ(message("loadtrans kemar"), "post: Loaded transaural filters from kemar\n");
}

} // namespace odd_paths_test
