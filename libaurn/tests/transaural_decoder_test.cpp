// The crosstalk cancellers built on the transaural base (shufflers and feed-forward), the base's
// update path (state hand-over and crossfade, no clicks), the loading rules with their refusals,
// and the engine's transaural query and "loadtrans" path. Test sets are written as coll texts or
// as SDIF "b2t" files by the SDIF library's test writer; most hold pure gains, so that every
// output has a closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "BlockHarness.h"
#include "EngineTestSupport.h"
#include "RaceRunner.h"
#include "SdifTestWriter.h"
#include "TestFolders.h"
#include "decoder/AurnTransauralDecoderFeedforwardAsymmetric.h"
#include "decoder/AurnTransauralDecoderFeedforwardSymmetric.h"
#include "decoder/AurnTransauralDecoderShufflerAsymmetric.h"
#include "decoder/AurnTransauralDecoderShufflerSymmetric.h"
#include "hrtf/AurnHrtf.h"
#include "sdif/Sdif.h"
#include "text/VelomDspException.h"
#include "support/SofaReaderProgram.h"

namespace transaural_decoder_test
{

using namespace Aurn;
using sdiftest::Frame;
using sdiftest::Matrix;
using velomdsp::CartesianVector;

namespace
{

// Square root of two used by the symmetric shuffler's closed forms. With unit A and B filters,
// outL = sqrt2 (A (L + R) + B (L - R)) gives 2 sqrt2 L.
const double Sqrt2 = std::sqrt(2.0);
// Matches the "SamplingRate" written into every b2t set and the "-48000" in the coll names. It
// also turns milliseconds into samples: 3 ms is 144 samples and 0.8 ms is 38.4.
const float Rate = 48000.0f;

// The function-local static creates one temporary folder on first use and shares it across all
// tests in the process. Every file written by Write lands there, and the refusal tests build
// missing paths inside it.
const std::string& Folder()
{
    static const velomtest::TemporaryFolder folder;
    return folder.Path();
}

// Writes the bytes under the shared folder and returns the full path, which callers pass to FileAt
// and compare against header file names. Writing the same name again replaces the earlier file.
std::string Write(const std::string& name, const std::string& bytes)
{
    const std::string path = Folder() + "/" + name;
    velomtest::WriteFileBytes(path, bytes);
    return path;
}

// Wraps a path in the library's file type, as LoadFromFile and LoadTransauralFile take it. An
// empty path becomes an empty file name, which the refusal cases use for "no file specified".
velomdsp::File FileAt(const std::string& path) { return velomdsp::File(velomdsp::String(path.c_str())); }

// Unit vector in the horizontal plane with 0 degrees at the front (0, 1, 0) and negative azimuths
// on the left (negative x). For example, -30 degrees gives (-0.5, 0.866, 0).
CartesianVector Towards(double azimuthDegrees)
{
    const double a = azimuthDegrees * 3.14159265358979323846 / 180.0;
    return CartesianVector(static_cast<float>(std::sin(a)), static_cast<float>(std::cos(a)), 0.0f);
}

// Left loudspeaker first, then right, placed symmetrically about the front. Pair(30) gives -30 and
// +30 degrees.
velomdsp::CartesianArray Pair(double halfAngle)
{
    velomdsp::CartesianArray a;
    a.push_back(Towards(-halfAngle));
    a.push_back(Towards(halfAngle));
    return a;
}

/// A filter of the kind that is a pure gain: the cascade's overall gain with identity sections,
/// or a FIR whose first tap is the gain.
std::vector<double> Gain(double g, int length)
{
    // Length must be at least 1 so that f[0] exists. All other taps or coefficients stay zero.
    std::vector<double> f(static_cast<size_t>(length), 0.0);
    f[0] = g;
    return f;
}

/// One entry of a test set: a position (symmetric sets) or a loudspeaker pair with its two time
/// differences (asymmetric sets), and its filters.
struct Entry
{
    // Position of a symmetric set's point, or the left loudspeaker of an asymmetric pair.
    CartesianVector left;
    // Right loudspeaker, written only for pair sets.
    CartesianVector right;
    // One filter per channel, each of the set's length. B2t reads the channel count from the first
    // entry.
    std::vector<std::vector<double>> filters;
    // Time differences of a pair. They are written (as "XITD") only for biquad pair sets, so FIR
    // pair sets carry none.
    double d0 = 0.0;
    double d1 = 0.0;
};

/// An SDIF measurement file ("b2t") of the architecture named dataType. Pairs: two position rows
/// and the time differences; otherwise one position row.
std::string B2t(const std::string& name, const std::string& dataType, bool fir, int length,
                const std::vector<Entry>& entries, bool pairs, const std::string& filterType = "")
{
    // The channel count comes from the first entry, so all entries are assumed to hold the same
    // number of filters. An empty entry list still declares 2 channels and 0 points.
    const int channels = entries.empty() ? 2 : static_cast<int>(entries[0].filters.size());
    // Header text the loader checks. "DataType" picks the architecture, and a non-empty filterType
    // overrides "FiltersType" so refusal cases can claim types such as "FFT" over biquad data.
    std::vector<std::pair<std::string, std::string>> infos{
        {"TableName", "HrtfInfos"},  {"Author", "tests"},          {"Owner", "VELOM"},
        {"Subject", name},           {"Generated", "today"},       {"Copyright", "Public"},
        {"SamplingRate", "48000"},   {"DataType", dataType},
        {"FiltersType", filterType.empty() ? (fir ? "FIR" : "BiquadCells") : filterType},
        {"NumChannels", std::to_string(channels)},
        {"NumPoints", std::to_string(entries.size())},
        {"FiltersLength", std::to_string(length)},
        {"MeasurementSet", "m"},     {"InterpolationSet", "unknown"},
        {"Symmetrization", "true"},  {"SpatialInterpolation", "true"}};
    // Header, then the name-value chunk, then the measurement types chunk, then one "HRTF" frame
    // per entry.
    sdiftest::SdifTestWriter w;
    w.Header().NameValueChunk(infos).TypesChunk(sdiftest::MeasurementTypes());
    // Frame ids count up from 1 per entry, and every frame sits at time 0.
    uint32_t id = 1;
    for (const Entry& e : entries)
    {
        // Filters are concatenated channel after channel into one row-major matrix of channels
        // rows by length columns.
        std::vector<double> values;
        for (const auto& f : e.filters)
            values.insert(values.end(), f.begin(), f.end());
        std::vector<Matrix> matrices;
        // Pair sets carry a 2-by-3 matrix (left row, right row). Other sets carry a single 1-by-3
        // position row.
        if (pairs)
        {
            matrices.push_back(Matrix::Of("XCAR", eFloat4, 2, 3,
                                          {e.left.x, e.left.y, e.left.z, e.right.x, e.right.y, e.right.z}));
            if (!fir)
                matrices.push_back(Matrix::Of("XITD", eFloat4, 2, 1, {e.d0, e.d1}));
        }
        else
        {
            matrices.push_back(Matrix::Of("XCAR", eFloat4, 1, 3, {e.left.x, e.left.y, e.left.z}));
        }
        // "XFIR" or "XIIR" according to fir, with one row per filter.
        matrices.push_back(Matrix::Of(fir ? "XFIR" : "XIIR", eFloat4, static_cast<uint32_t>(e.filters.size()),
                                      static_cast<uint32_t>(length), values));
        w.AddFrame(Frame::Of("HRTF", 0.0, id++, matrices));
    }
    return Write(name, w.Bytes());
}

/// A coll text of the symmetric shuffler's layout (17 points, two six-section cascades each):
/// point e gets the gains a(e) and b(e).
std::string CollSet(const std::string& name, const std::function<std::pair<double, double>(int)>& gains)
{
    // Each point writes two lines, A then B, keyed k = 2e + 1 and 2e + 2. Each line is a zero, the
    // gain, and 24 zeros, so point 4 with gains (0.5, -0.25) is keyed 9 and 10.
    std::ostringstream text;
    int k = 0;
    for (int e = 0; e < 17; ++e)
    {
        const auto [a, b] = gains(e);
        for (double g : {a, b})
        {
            text << ++k << ", 0.000000 " << g;
            for (int i = 0; i < 24; ++i)
                text << " 0.000000";
            text << ";\n";
        }
    }
    // The file goes under the shared folder. A subject-looking name such as "set-1002-48000.coll"
    // is what the loader turns into the header subject.
    return Write(name, text.str());
}

/// Coll point e lies 10 (e + 1) degrees to the left of the front.
CartesianVector CollPoint(int e) { return Towards(-10.0 * (e + 1)); }

using Signal = std::vector<float>;

struct Stereo
{
    Signal left;
    Signal right;
};

// Seeded, so the same seed always yields the same stream. Left and right draws alternate from one
// generator, so the channels differ.
Stereo Noise(unsigned long n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Stereo s{Signal(n), Signal(n)};
    for (unsigned long i = 0; i < n; ++i)
    {
        s.left[i] = u(random);
        s.right[i] = u(random);
    }
    return s;
}

// A single unit sample at frame 0 on the chosen channels, zero elsewhere, for reading delays and
// gains directly from outputs.
Stereo Impulses(unsigned long n, bool left, bool right)
{
    Stereo s{Signal(n, 0.0f), Signal(n, 0.0f)};
    s.left[0] = left ? 1.0f : 0.0f;
    s.right[0] = right ? 1.0f : 0.0f;
    return s;
}

/// The decoder over the input in calls of block frames.
Stereo Render(Decoder& d, const Stereo& in, unsigned long block = 64)
{
    // Calls Process in blocks of block frames, with a shorter last one: 400 frames at 64 make six
    // full blocks and one of 16. The decoder's state carries across calls, so rendering twice
    // continues the first run.
    const unsigned long n = in.left.size();
    Stereo out{Signal(n, 0.0f), Signal(n, 0.0f)};
    for (unsigned long t = 0; t < n; t += block)
    {
        const unsigned long m = std::min(block, n - t);
        const float* ip[2] = {in.left.data() + t, in.right.data() + t};
        float* op[2] = {out.left.data() + t, out.right.data() + t};
        d.Process(op, ip, m);
    }
    return out;
}

// Turns a load or call into one comparable string: "true", "false", or the library exception's
// message. Exceptions of other types propagate.
template <typename F> std::string Outcome(F&& f)
{
    try
    {
        return f() ? "true" : "false";
    }
    catch (const velomdsp::Exception& e)
    {
        return e.GetMessage().C_Str();
    }
}

// Sets the sample rate and a largest block of 64 before any other call, as each test's first use
// expects.
template <typename T> std::unique_ptr<T> Make()
{
    auto d = std::make_unique<T>();
    d->SetSamplerate(Rate);
    d->SetMaxBlockSize(64);
    return d;
}

/// Checks out against expected(l, r) sample by sample: the left and right closed forms.
void ExpectClosedForm(const Stereo& in, const Stereo& out,
                      const std::function<std::pair<double, double>(double, double)>& expected, const char* what)
{
    // Keeps the largest absolute error over every sample of both channels and requires it under
    // 1e-5. The output must be at least as long as the input.
    double worst = 0.0;
    for (size_t i = 0; i < in.left.size(); ++i)
    {
        const auto [l, r] = expected(in.left[i], in.right[i]);
        worst = std::max({worst, std::fabs(out.left[i] - l), std::fabs(out.right[i] - r)});
    }
    EXPECT_LT(worst, 1e-5) << what;
}

// Symmetric and asymmetric gain sets -----------------------------------------------------------------

/// Feed-forward symmetric: point k at +-30 and +-60 degrees, filters (d, p, c) = gains.
std::vector<Entry> FeedforwardPoints(bool fir, int length)
{
    // Point k gets d = 0.5 + 0.1 k, p = 1 + k, c = -0.25 (k + 1). So the -60 degree point (k = 2)
    // holds 0.7, 3 and -0.75. The fir flag changes nothing here.
    std::vector<Entry> entries;
    const double azimuths[] = {-30, 30, -60, 60};
    for (int k = 0; k < 4; ++k)
        entries.push_back({Towards(azimuths[k]), {},
                           {Gain(0.5 + 0.1 * k, length), Gain(1.0 + k, length), Gain(-0.25 * (k + 1), length)}});
    (void)fir;
    return entries;
}

/// Asymmetric: pairs at +-30 and +-60 degrees, five gains each, the given time differences.
std::vector<Entry> PairEntries(int length, double d0 = 0.0, double d1 = 0.0)
{
    // Pair k = 0 sits at +-30 degrees and k = 1 at +-60. Filter f gets gain (f == 0 ? 0.5 : 1) (1
    // + k) + 0.125 f, so pair 0 holds 0.5, 1.125, 1.25, 1.375, 1.5 and pair 1 holds 1.0, 2.125,
    // 2.25, 2.375, 2.5.
    std::vector<Entry> entries;
    for (int k = 0; k < 2; ++k)
    {
        Entry e{Towards(k == 0 ? -30 : -60), Towards(k == 0 ? 30 : 60), {}, d0, d1};
        for (int f = 0; f < 5; ++f)
            e.filters.push_back(Gain((f == 0 ? 0.5 : 1.0) * (1 + k) + 0.125 * f, length));
        entries.push_back(e);
    }
    return entries;
}

// The gain of a pure-gain filter is its first tap, so closed forms read it straight from the test
// entries.
double G(const Entry& e, int f) { return e.filters[f][0]; }

// typeid on a polymorphic reference names the dynamic class; only failure messages use it. Its
// spelling is implementation-defined.
const char* ClassName(const TransauralDecoder& d) { return typeid(d).name(); }

} // namespace

// Factory ----------------------------------------------------------------------------------------

TEST(TransauralCancellers, TheFactoryBuildsEachClassForTwoByTwoOnly)
{
    // One expected class per subtype number. Subtypes 0 and 1 both give the symmetric shuffler.
    struct Case
    {
        int subtype;
        const std::type_info& type;
    };
    const Case cases[] = {{0, typeid(TransauralDecoderShufflerSymmetric)},
                          {1, typeid(TransauralDecoderShufflerSymmetric)},
                          {2, typeid(TransauralDecoderShufflerAsymmetric)},
                          {5, typeid(TransauralDecoderFeedforwardAsymmetric)},
                          {6, typeid(TransauralDecoderFeedforwardSymmetric)}};
    for (const Case& c : cases)
    {
        // Each subtype is built with two inputs and two outputs and must come out as its class,
        // with "right" for input 1, "left" for output 0 and "dumpout" for output 2. Input 2 is
        // beyond the inputs and has an empty description.
        std::unique_ptr<Decoder> d(Decoder::Create(2, 2, Decoder::Transaural, static_cast<Decoder::SubType>(c.subtype)));
        const Decoder& built = *d;
        EXPECT_EQ(typeid(built), c.type) << c.subtype;
        EXPECT_EQ(d->GetNumInputs(), 2u);
        EXPECT_EQ(d->GetNumOutputs(), 2u);
        EXPECT_EQ(std::string(d->GetInputDescription(1).C_Str()), "right");
        EXPECT_EQ(std::string(d->GetOutputDescription(0).C_Str()), "left");
        EXPECT_EQ(std::string(d->GetOutputDescription(2).C_Str()), "dumpout");
        EXPECT_EQ(std::string(d->GetInputDescription(2).C_Str()), "");
        // A two-by-three request for the same subtype falls back to the null decoder, which still
        // reports the three outputs asked for.
        std::unique_ptr<Decoder> wrong(Decoder::Create(2, 3, Decoder::Transaural, static_cast<Decoder::SubType>(c.subtype)));
        const Decoder& null = *wrong;
        EXPECT_EQ(typeid(null), typeid(NullDecoder)) << c.subtype;
        EXPECT_EQ(wrong->GetNumOutputs(), 3u);
    }
}

// Networks ---------------------------------------------------------------------------------------

TEST(TransauralShufflerSymmetric, ABuiltInSetPlaysFromCreationAndMirrorsItsPoint)
{
    // No load is needed: the symmetric shuffler starts with a built-in 17-point "KEMAR" set and
    // plays once loudspeakers are placed.
    auto d = Make<TransauralDecoderShufflerSymmetric>();
    const HrtfHeaderInfos* h = d->GetHrtfHeaderInfos();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->subject.C_Str()), "KEMAR");
    EXPECT_EQ(h->numPoints, 17u);
    d->SetLoudspeakerPositions(Pair(30));
    // A left impulse must reach the left output with energy above 0.01 over 256 frames.
    const Stereo out = Render(*d, Impulses(256, true, false));
    double energy = 0.0;
    for (float v : out.left)
        energy += v * v;
    EXPECT_GT(energy, 0.01);
    CartesianVector l, r;
    d->GetSpeakersPositions(l, r);
    // The loudspeaker positions read back are those of the chosen point: -30 degrees is
    // CollPoint(2). The right loudspeaker mirrors the left in x and keeps its y.
    EXPECT_NEAR(l.x, CollPoint(2).x, 1e-5); // 30 degrees left: the third point
    EXPECT_NEAR(r.x, -l.x, 1e-6);
    EXPECT_NEAR(r.y, l.y, 1e-6);
    velomdsp::StringArray lines;
    // Only the last two lines are checked: the left and right positions printed as (az, el) with
    // -30 and 30.
    d->PrintInfos(lines);
    ASSERT_GE(lines.Size(), 3u);
    EXPECT_EQ(std::string(lines[lines.Size() - 2].C_Str()).rfind("left speaker position (az,el)  : ( -30", 0), 0u)
        << lines[lines.Size() - 2].C_Str();
    EXPECT_EQ(std::string(lines[lines.Size() - 1].C_Str()).rfind("right speaker position (az,el) : ( 30", 0), 0u)
        << lines[lines.Size() - 1].C_Str();
}

// With A = B = 1 the closed form reduces to sqrt2 * 2L on the left and sqrt2 * 2R on the right.
TEST(TransauralShufflerSymmetric, SumAndDifferenceFiltersOfTheNearestPoint)
{
    auto d = Make<TransauralDecoderShufflerSymmetric>();
    // Unit filters everywhere: 2 sqrt2 times each input.
    ASSERT_TRUE(d->LoadFromFile(FileAt(CollSet("unit.coll", [](int) { return std::make_pair(1.0, 1.0); }))));
    d->SetLoudspeakerPositions(Pair(30));
    const Stereo in = Noise(400, 1);
    Stereo out = Render(*d, in);
    ExpectClosedForm(in, out, [](double l, double r) { return std::make_pair(2 * Sqrt2 * l, 2 * Sqrt2 * r); },
                     "unit filters");
    // Point e: A = 0.1 (e + 1), B = -0.05 (e + 1); the pair at +-50 degrees reads point 4.
    ASSERT_TRUE(d->LoadFromFile(FileAt(CollSet("ramp.coll", [](int e) { return std::make_pair(0.1 * (e + 1), -0.05 * (e + 1)); }))));
    // At +-50 degrees the nearest point is CollPoint(4), with A = 0.5 and B = -0.25. For L = 1, R
    // = 0 that gives sqrt2 * 0.75 on the left and sqrt2 * 0.25 on the right.
    d->SetLoudspeakerPositions(Pair(50));
    // The first run covers the crossfade from the old set and position. Only the second,
    // continuing from that state, is held to the closed form.
    Render(*d, in); // the crossfades
    out = Render(*d, in);
    const double a = 0.5, b = -0.25;
    ExpectClosedForm(in, out,
                     [&](double l, double r) {
                         return std::make_pair(Sqrt2 * (a * (l + r) + b * (l - r)), Sqrt2 * (a * (l + r) - b * (l - r)));
                     },
                     "point 4");
}

TEST(TransauralShufflerAsymmetric, FiveFiltersOfTheNearestPair)
{
    auto d = Make<TransauralDecoderShufflerAsymmetric>();
    // The asymmetric shuffler has no built-in set, so it must output zeros until a load succeeds.
    const Stereo in = Noise(300, 2);
    Stereo out = Render(*d, in);
    EXPECT_EQ(*std::max_element(out.left.begin(), out.left.end()), 0.0f) << "silent before a set";
    for (bool fir : {false, true})
    {
        // Both forms hold the same gains; only the lengths differ (16 taps, 9 coefficients).
        const int length = fir ? 16 : 9;
        const std::vector<Entry> entries = PairEntries(length);
        ASSERT_EQ(Outcome([&] {
                      return d->LoadFromFile(FileAt(B2t(fir ? "asym-fir.b2t" : "asym.b2t",
                                                        "BinauralToTransauralShufflerAsymmetric", fir, length, entries, true)));
                  }),
                  "true");
        // +-58 degrees lies nearest the +-60 pair, entries[1].
        d->SetLoudspeakerPositions(Pair(58));
        Render(*d, in);
        out = Render(*d, in);
        const Entry& e = entries[1];
        // outL = f0 (f1 (L - R) + f3 (L + R)) and outR = f0 (f4 (L + R) - f2 (L - R)). For
        // entries[1] and L = 1, R = 0 that gives 2.125 + 2.375 = 4.5 on the left and 2.5 - 2.25 =
        // 0.25 on the right.
        ExpectClosedForm(in, out,
                         [&](double l, double r) {
                             const double s = l + r, df = l - r;
                             return std::make_pair(G(e, 0) * (G(e, 1) * df + G(e, 3) * s),
                                                   G(e, 0) * (G(e, 4) * s - G(e, 2) * df));
                         },
                         fir ? "FIR" : "biquads");
        // The filter type follows the set just loaded, so it switches from biquads to FIR across
        // the loop.
        EXPECT_EQ(d->GetFilterType(), fir ? Hrtfs::FIR : Hrtfs::BiquadCells);
        CartesianVector l, r;
        d->GetSpeakersPositions(l, r);
        EXPECT_NEAR(l.x, Towards(-60).x, 1e-6);
        EXPECT_NEAR(r.x, Towards(60).x, 1e-6);
    }
}

TEST(TransauralFeedforwardSymmetric, InverseMatrixOfTheTwoNearestPoints)
{
    // The feed-forward symmetric canceller also starts without a set and therefore silent.
    auto d = Make<TransauralDecoderFeedforwardSymmetric>();
    const Stereo in = Noise(300, 3);
    Stereo out = Render(*d, in);
    EXPECT_EQ(*std::max_element(out.right.begin(), out.right.end()), 0.0f) << "silent before a set";
    velomdsp::StringArray lines;
    lines.PushBack("stale");
    // PrintInfos replaces what the array held, so "stale" is gone. Without a set it writes three
    // lines, the first saying no info is available.
    d->PrintInfos(lines);
    ASSERT_EQ(lines.Size(), 3u);
    EXPECT_EQ(std::string(lines[0].C_Str()), "no hrtf info available");
    for (bool fir : {false, true})
    {
        const int length = fir ? 32 : 13;
        const std::vector<Entry> entries = FeedforwardPoints(fir, length);
        ASSERT_TRUE(d->LoadFromFile(FileAt(B2t(fir ? "ff-fir.b2t" : "ff.b2t", "BinauralToTransauralFeedForwardSymmetric", fir,
                                                length, entries, false))));
        // Left loudspeaker near the point at -60, right near the one at +30.
        velomdsp::CartesianArray layout;
        // Each loudspeaker picks its own nearest point: -55 degrees reads the -60 point
        // (entries[2]) and 35 degrees reads the +30 point (entries[1]).
        layout.push_back(Towards(-55));
        layout.push_back(Towards(35));
        d->SetLoudspeakerPositions(layout);
        Render(*d, in);
        out = Render(*d, in);
        const Entry& p = entries[2];
        const Entry& q = entries[1];
        // outL = p0 (q1 L - q2 R) and outR = p0 (p1 R - p2 L), with p0 = 0.7, q1 = 2, q2 = -0.5,
        // p1 = 3, p2 = -0.75. A left impulse gives 1.4 on the left and 0.525 on the right.
        ExpectClosedForm(in, out,
                         [&](double l, double r) {
                             return std::make_pair(G(p, 0) * (G(q, 1) * l - G(q, 2) * r),
                                                   G(p, 0) * (G(p, 1) * r - G(p, 2) * l));
                         },
                         fir ? "FIR" : "biquads");
        // FIR order is the length minus one (32 taps give 31). A biquad length of 13 reads as
        // order 6.
        EXPECT_EQ(d->GetFilterOrder(), fir ? 31u : 6u);
        CartesianVector l, r;
        d->GetSpeakersPositions(l, r);
        EXPECT_NEAR(l.x, Towards(-60).x, 1e-6);
        EXPECT_NEAR(r.x, Towards(30).x, 1e-6);
    }
}

TEST(TransauralFeedforwardAsymmetric, DelayLinesFollowTheTimeDifferencesInTheBiquadForm)
{
    float delays[4];
    // For time differences 0.4 and -3.0, the four delays in ms are 3.0, 0.8, 0 and 1.2. The
    // impulse checks below find them again as 144, 38.4, 0 and 57.6 samples.
    TransauralDecoderFeedforwardAsymmetric::DelaysFor(0.4f, -3.0f, delays);
    const float expected[4] = {3.0f, 0.8f, 0.0f, 1.2f};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(delays[k], expected[k], 1e-6) << k;

    auto d = Make<TransauralDecoderFeedforwardAsymmetric>();
    d->SetLoudspeakerPositions(Pair(30));
    // Pair 0 at +-30 degrees matches Pair(30), so e = entries[0] with gains 0.5, 1.125, 1.25,
    // 1.375, 1.5. Hence 0.75 at sample 144 and a right sum of -0.6875.
    const std::vector<Entry> entries = PairEntries(5, 0.4, -3.0);
    ASSERT_TRUE(d->LoadFromFile(FileAt(B2t("ffa.b2t", "BinauralToTransauralFeedForwardAsymmetric", false, 5, entries, true))));
    const Entry& e = entries[0];
    // Left impulse: outL = f0 f4 L delayed 3 ms (144 samples); outR = -f0 f3 L delayed 0.8 ms,
    // through the all-pass fraction: its centre of mass lies at 38.4 samples.
    const Stereo fromLeft = Render(*d, Impulses(600, true, false));
    EXPECT_NEAR(fromLeft.left[144], G(e, 0) * G(e, 4), 1e-6);
    // The 0.8 ms delay is fractional and spreads over several samples, so it is checked by the
    // centre of mass (moment / sum) rather than by one tap. The left output must be one exact tap
    // at 144 and zero elsewhere.
    double sum = 0.0, moment = 0.0;
    for (size_t i = 0; i < fromLeft.right.size(); ++i)
    {
        sum += fromLeft.right[i];
        moment += i * static_cast<double>(fromLeft.right[i]);
        if (i != 144)
        {
            EXPECT_EQ(fromLeft.left[i], 0.0f) << i;
        }
    }
    EXPECT_NEAR(sum, -G(e, 0) * G(e, 3), 1e-4);
    EXPECT_NEAR(moment / sum, 38.4, 0.05);
    // Right impulse: outL = -f0 f2 R at once, outR = f0 f1 R delayed 1.2 ms (57.6 samples).
    d->Clear();
    const Stereo fromRight = Render(*d, Impulses(600, false, true));
    // The right impulse reaches the left output undelayed with gain -0.625. Its path to the right
    // output sums to 0.5625 and is centred at 57.6 samples.
    EXPECT_NEAR(fromRight.left[0], -G(e, 0) * G(e, 2), 1e-6);
    sum = moment = 0.0;
    for (size_t i = 0; i < fromRight.right.size(); ++i)
    {
        sum += fromRight.right[i];
        moment += i * static_cast<double>(fromRight.right[i]);
    }
    EXPECT_NEAR(sum, G(e, 0) * G(e, 1), 1e-4);
    EXPECT_NEAR(moment / sum, 57.6, 0.05);

    // The FIR form runs no delay lines.
    const std::vector<Entry> firEntries = PairEntries(8, 0.4, -3.0);
    ASSERT_TRUE(d->LoadFromFile(FileAt(B2t("ffa-fir.b2t", "BinauralToTransauralFeedForwardAsymmetric", true, 8, firEntries, true))));
    const Stereo in = Noise(300, 4);
    Render(*d, in);
    const Stereo out = Render(*d, in);
    // Without delay lines the four paths combine at once: outL = f0 (f4 L - f2 R) and outR = f0
    // (f1 R - f3 L).
    ExpectClosedForm(in, out,
                     [&](double l, double r) {
                         return std::make_pair(G(e, 0) * (G(e, 4) * l - G(e, 2) * r), G(e, 0) * (G(e, 1) * r - G(e, 3) * l));
                     },
                     "FIR");
}

TEST(TransauralCancellers, AnUnconnectedInputSilencesBothOutputs)
{
    auto d = Make<TransauralDecoderShufflerSymmetric>();
    // The zero in second place marks one input as unconnected. The test expects both outputs to be
    // exactly zero for every frame, not just quieter.
    const short counts[] = {1, 0, 1, 1};
    d->SetInletsAndOutletsStatus(counts);
    const Stereo out = Render(*d, Noise(128, 5));
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_TRUE(out.left[i] == 0.0f && out.right[i] == 0.0f) << i;
}

// Loading ----------------------------------------------------------------------------------------

TEST(TransauralLoading, OrderAndFilterTypeFollowTheLastAcceptedSet)
{
    auto d = Make<TransauralDecoderFeedforwardSymmetric>();
    // Without a built-in set the header is null until the first accepted load.
    EXPECT_EQ(d->GetHrtfHeaderInfos(), nullptr);
    ASSERT_TRUE(d->LoadFromFile(FileAt(B2t("o13.b2t", "BinauralToTransauralFeedForwardSymmetric", false, 13,
                                            FeedforwardPoints(false, 13), false))));
    EXPECT_EQ(d->GetFilterType(), Hrtfs::BiquadCells);
    EXPECT_EQ(d->GetFilterOrder(), 6u);
    // The second accepted set replaces both the type and the order: 256 FIR taps give order 255.
    ASSERT_TRUE(d->LoadFromFile(FileAt(B2t("o256.b2t", "BinauralToTransauralFeedForwardSymmetric", true, 256,
                                            FeedforwardPoints(true, 256), false))));
    EXPECT_EQ(d->GetFilterType(), Hrtfs::FIR);
    EXPECT_EQ(d->GetFilterOrder(), 255u);
    EXPECT_TRUE(d->CanProcessThisTypeOfFilter(Hrtfs::FIR));
    // FFT sets and a type value outside the enum are both reported as unprocessable.
    EXPECT_FALSE(d->CanProcessThisTypeOfFilter(Hrtfs::FFT));
    EXPECT_FALSE(d->CanProcessThisTypeOfFilter(static_cast<Hrtfs::FilterType>(6)));
}

/// Every refusal leaves the decoder as it was: same header, same output.
TEST(TransauralLoading, RefusalsChangeNothing)
{
    // The good coll set used as decoder 0's baseline; point e gets A = 0.2 (e + 1) and B = 0.1.
    const std::string coll = CollSet("good.coll", [](int e) { return std::make_pair(0.2 * (e + 1), 0.1); });
    // Its content does not matter; the symmetric shuffler refuses the ".sofa" extension, and the
    // feed-forward decoder refuses it as an unexpected type.
    const std::string sofa = Write("set.sofa", "not a set\n");
    const std::string missingColl = Folder() + "/missing.coll";
    const std::string missingB2t = Folder() + "/missing.b2t";
    // Symmetric-kind sets of other architectures, filter types and counts.
    auto symmetric = [](const std::string& name, const std::string& type, int channels, int length,
                        const std::string& filterType = "") {
        // Two points at +-30 degrees, each with channels filters of gain 0.5, written as biquads
        // unless filterType overrides the declared type.
        std::vector<Entry> entries;
        for (int k = 0; k < 2; ++k)
        {
            Entry e{Towards(k == 0 ? -30 : 30), {}, {}};
            for (int c = 0; c < channels; ++c)
                e.filters.push_back(Gain(0.5, length));
            entries.push_back(e);
        }
        return B2t(name, type, false, length, entries, false, filterType);
    };
    const std::string recursive = symmetric("rec.b2t", "BinauralToTransauralRecursiveSymmetric", 2, 25);
    const std::string fft = symmetric("fft.b2t", "BinauralToTransauralShufflerSymmetric", 2, 25, "FFT");
    const std::string three = symmetric("three.b2t", "BinauralToTransauralShufflerSymmetric", 3, 25);
    const std::string twelve = symmetric("twelve.b2t", "BinauralToTransauralShufflerSymmetric", 2, 12);
    const std::string ffFour = symmetric("fffour.b2t", "BinauralToTransauralFeedForwardSymmetric", 4, 13);
    const std::string ffTwelve = symmetric("fftwelve.b2t", "BinauralToTransauralFeedForwardSymmetric", 3, 12);
    const std::string ffGood = B2t("ffgood.b2t", "BinauralToTransauralFeedForwardSymmetric", false, 9,
                                   FeedforwardPoints(false, 9), false);
    const std::string ffFft = symmetric("ffft.b2t", "BinauralToTransauralFeedForwardSymmetric", 3, 9, "FFT");
    const std::string asymGood = B2t("agood.b2t", "BinauralToTransauralShufflerAsymmetric", false, 5, PairEntries(5), true);
    const std::string asymOther = B2t("aother.b2t", "BinauralToTransauralFeedForwardAsymmetric", false, 5, PairEntries(5), true);
    std::vector<Entry> fourFilters = PairEntries(5);
    for (Entry& e : fourFilters)
        e.filters.pop_back();
    const std::string asymFour = B2t("afour.b2t", "BinauralToTransauralShufflerAsymmetric", false, 5, fourFilters, true);

    struct Case
    {
        int decoder; // 0 shuffler symmetric, 1 feed-forward symmetric, 2 shuffler asymmetric
        std::string name;
        std::string outcome;
    };
    // Most refusals throw and are compared by message. Others, such as a shuffler set of length 12
    // or a feed-forward set with 4 channels, simply return false. The empty name throws only for
    // the asymmetric shuffler.
    const std::vector<Case> cases = {
        {0, recursive, "Unexpected data type : BinauralToTransauralRecursiveSymmetric"},
        {0, fft, "Unexpected filter type : FFT"},
        {0, three, "Unexpected number of channels : 3"},
        {0, twelve, "false"},
        {0, missingColl, "can't open the file"},
        {0, missingB2t, "couldnt find file " + missingB2t},
        {0, sofa, "invalid file extension " + sofa},
        {0, Folder() + "/set.hrtf", "invalid file extension " + Folder() + "/set.hrtf"},
        {1, coll, "unexpected hrtf type in " + coll},
        {1, recursive, "unexpected hrtf type in " + recursive},
        {1, ffFour, "false"},
        {1, ffTwelve, "false"},
        {1, ffFft, "false"},
        {1, "", "false"},
        {1, missingB2t, "unexpected hrtf type in " + missingB2t},
        {1, sofa, "unexpected hrtf type in " + sofa},
        {2, asymOther, "unexpected hrtf type in " + asymOther},
        {2, asymFour, "false"},
        {2, "", "no file specified "},
        {2, coll, "unexpected hrtf type in " + coll},
    };
    std::unique_ptr<TransauralDecoder> decoders[3];
    decoders[0] = Make<TransauralDecoderShufflerSymmetric>();
    decoders[1] = Make<TransauralDecoderFeedforwardSymmetric>();
    decoders[2] = Make<TransauralDecoderShufflerAsymmetric>();
    const std::string good[3] = {coll, ffGood, asymGood};
    const Stereo in = Noise(256, 6);
    Stereo before[3];
    for (int k = 0; k < 3; ++k)
    {
        // Each decoder gets its good set and a steady output first. The sets are pure gains, so
        // once the crossfade has passed, the same input yields the same samples.
        decoders[k]->SetLoudspeakerPositions(Pair(30));
        ASSERT_TRUE(decoders[k]->LoadFromFile(FileAt(good[k]))) << good[k];
        Render(*decoders[k], in);
        before[k] = Render(*decoders[k], in);
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TransauralDecoder& d = *decoders[c.decoder];
        // A refused load must queue no network, so the taken count stays the same across the
        // refused call and the following render.
        const std::uint64_t taken = d.GetNumNetworksTaken();
        EXPECT_EQ(Outcome([&] { return d.LoadFromFile(FileAt(c.name)); }), c.outcome);
        // The header keeps naming the good set, and output compares exactly to the baseline.
        EXPECT_EQ(std::string(d.GetHrtfHeaderInfos()->fileName.C_Str()), good[c.decoder]);
        const Stereo after = Render(d, in);
        EXPECT_EQ(d.GetNumNetworksTaken(), taken);
        EXPECT_EQ(after.left, before[c.decoder].left);
        EXPECT_EQ(after.right, before[c.decoder].right);
    }
}

TEST(TransauralLoading, TheSymmetricShufflerTakesItsBuiltInNamesAndCollAndB2tFiles)
{
    auto d = Make<TransauralDecoderShufflerSymmetric>();
    // The coll file name supplies the header subject: "set-1002-48000.coll" reads as "1002".
    const std::string coll = CollSet("set-1002-48000.coll", [](int) { return std::make_pair(0.5, 0.25); });
    std::vector<Entry> entries;
    for (int k = 0; k < 3; ++k)
        entries.push_back({Towards(-20.0 * (k + 1)), {}, {Gain(0.1 * (k + 1), 16), Gain(-0.1, 16)}});
    const std::string b2t = B2t("fir.b2t", "BinauralToTransauralShufflerSymmetric", true, 16, entries, false);
    // The empty name, "kemar" and "/somewhere/KeMaR" all load the built-in "KEMAR" set, so case
    // and directory are ignored. The b2t set's subject is its "Subject" info, here the file name.
    const std::string names[] = {coll, "", "kemar", "/somewhere/KeMaR", b2t};
    const char* subjects[] = {"1002", "KEMAR", "KEMAR", "KEMAR", "fir.b2t"};
    for (int k = 0; k < 5; ++k)
    {
        SCOPED_TRACE(names[k]);
        EXPECT_TRUE(d->LoadFromFile(FileAt(names[k])));
        EXPECT_EQ(std::string(d->GetHrtfHeaderInfos()->subject.C_Str()), subjects[k]);
    }
    // The FIR b2t, loaded last, decides the type and order: 16 taps give order 15.
    EXPECT_EQ(d->GetFilterType(), Hrtfs::FIR);
    EXPECT_EQ(d->GetFilterOrder(), 15u);
}

TEST(TransauralLoading, FewerThanTwoLoudspeakersAreRefused)
{
    std::unique_ptr<TransauralDecoder> decoders[] = {Make<TransauralDecoderShufflerSymmetric>(),
                                                     Make<TransauralDecoderShufflerAsymmetric>(),
                                                     Make<TransauralDecoderFeedforwardSymmetric>(),
                                                     Make<TransauralDecoderFeedforwardAsymmetric>()};
    for (auto& d : decoders)
    {
        d->SetLoudspeakerPositions(Pair(30));
        velomdsp::CartesianArray one;
        one.push_back(Towards(-90));
        // One position throws with a count in the message. The two positions set before stay in
        // place.
        EXPECT_EQ(Outcome([&] {
                      d->SetLoudspeakerPositions(one);
                      return true;
                  }),
                  "transaural decoding needs 2 loudspeaker positions, got 1");
        EXPECT_NEAR(d->GetLeftPosition().x, Towards(-30).x, 1e-6);
        EXPECT_NEAR(d->GetRightPosition().x, Towards(30).x, 1e-6);
        // A flat list of one whole point goes the same way.
        EXPECT_THROW(d->SetLoudspeakerPositions(velomdsp::Vector<float>(5)), velomdsp::Exception);
    }
}

// Updates: crossfades, state hand-over, no clicks and no allocation ------------------------------

namespace
{

/// Largest sample-to-sample step of both channels from frame from on.
double MaxStep(const Stereo& s, size_t from = 1)
{
    // Starting at from skips the onset from silence, and from is raised to at least 1 so that i -
    // 1 stays valid.
    double m = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < s.left.size(); ++i)
        m = std::max({m, std::fabs(static_cast<double>(s.left[i]) - s.left[i - 1]),
                      std::fabs(static_cast<double>(s.right[i]) - s.right[i - 1])});
    return m;
}

Stereo Sine(unsigned long n, double hz)
{
    Stereo s{Signal(n), Signal(n)};
    for (unsigned long i = 0; i < n; ++i)
    {
        // Left has amplitude 0.5 and right 0.3 with a 1 radian phase offset. At 1 kHz the input's
        // own largest step is about 0.5 * 2 pi * 1000 / 48000, roughly 0.065.
        s.left[i] = static_cast<float>(0.5 * std::sin(2 * 3.14159265358979323846 * hz * i / Rate));
        s.right[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265358979323846 * hz * i / Rate + 1.0));
    }
    return s;
}

/// One canceller with the two sets and two layouts it switches between.
struct Scene
{
    // Builds a fresh decoder. Each test sets the rate, block size, layout and set itself.
    std::function<std::unique_ptr<TransauralDecoder>()> make;
    // The two sets the test alternates between. An empty name means the symmetric shuffler's
    // built-in set.
    std::string sets[2];
    // The two half angles of the loudspeaker layouts it alternates between.
    double halfAngles[2];
};

std::vector<Scene> Scenes()
{
    std::vector<Scene> scenes;
    // Gains rising by point (A = 0.15 + 0.05 e, B = 0.3), so 30 and 60 degrees read different
    // filters.
    const std::string collA = CollSet("clickA.coll", [](int e) { return std::make_pair(0.15 + 0.05 * e, 0.3); });
    scenes.push_back({[] { return std::unique_ptr<TransauralDecoder>(new TransauralDecoderShufflerSymmetric()); },
                      {"", collA},
                      {30, 60}});
    // The second feed-forward set scales every gain by -0.4, so a switch flips the output's sign
    // and shrinks it.
    std::vector<Entry> ffB = FeedforwardPoints(false, 13);
    for (Entry& e : ffB)
        for (auto& f : e.filters)
            f[0] *= -0.4;
    scenes.push_back({[] { return std::unique_ptr<TransauralDecoder>(new TransauralDecoderFeedforwardSymmetric()); },
                      {B2t("clickFF1.b2t", "BinauralToTransauralFeedForwardSymmetric", false, 13, FeedforwardPoints(false, 13), false),
                       B2t("clickFF2.b2t", "BinauralToTransauralFeedForwardSymmetric", false, 13, ffB, false)},
                      {30, 60}});
    // Time differences 0.4 and -3.0 with gains scaled by -0.5, against 0.2 and 1.0 for the first
    // asymmetric set. Switching sets therefore also moves the delays.
    std::vector<Entry> pairsB = PairEntries(9, 0.4, -3.0);
    for (Entry& e : pairsB)
        for (auto& f : e.filters)
            f[0] *= -0.5;
    scenes.push_back({[] { return std::unique_ptr<TransauralDecoder>(new TransauralDecoderFeedforwardAsymmetric()); },
                      {B2t("clickFFA1.b2t", "BinauralToTransauralFeedForwardAsymmetric", false, 9, PairEntries(9, 0.2, 1.0), true),
                       B2t("clickFFA2.b2t", "BinauralToTransauralFeedForwardAsymmetric", false, 9, pairsB, true)},
                      {30, 60}});
    // The asymmetric shuffler switches between a FIR set of 24 taps and a biquad set, so each load
    // also changes the filter type.
    scenes.push_back({[] { return std::unique_ptr<TransauralDecoder>(new TransauralDecoderShufflerAsymmetric()); },
                      {B2t("clickSA1.b2t", "BinauralToTransauralShufflerAsymmetric", true, 24, PairEntries(24), true),
                       B2t("clickSA2.b2t", "BinauralToTransauralShufflerAsymmetric", false, 9, pairsB, true)},
                      {30, 60}});
    return scenes;
}

} // namespace

TEST(TransauralUpdates, LayoutChangesAndLoadsEvery50msDoNotClick)
{
    // 50 ms at 48 kHz is 2400 frames, a multiple of the 48-frame calls below, so every change
    // falls on a call boundary.
    const unsigned long period = static_cast<unsigned long>(Rate * 0.05);
    const Stereo sine = Sine(period * 12, 1000.0);
    for (const Scene& scene : Scenes())
    {
        // The steady outputs of the four set and layout combinations.
        double steady = 0.0;
        // The largest per-sample step of any fixed set and layout, after the first 100 frames, is
        // the reference a click would exceed.
        for (int s = 0; s < 2; ++s)
            for (int a = 0; a < 2; ++a)
            {
                auto d = scene.make();
                d->SetSamplerate(Rate);
                d->SetMaxBlockSize(64);
                d->SetLoudspeakerPositions(Pair(scene.halfAngles[a]));
                ASSERT_TRUE(d->LoadFromFile(FileAt(scene.sets[s]))) << scene.sets[s];
                const Stereo out = Render(*d, sine);
                steady = std::max(steady, MaxStep(out, 100));
            }
        ASSERT_GT(steady, 0.01);
        auto d = scene.make();
        const std::string name = ClassName(*d);
        d->SetSamplerate(Rate);
        d->SetMaxBlockSize(64);
        d->SetLoudspeakerPositions(Pair(scene.halfAngles[0]));
        ASSERT_TRUE(d->LoadFromFile(FileAt(scene.sets[0])));
        Stereo out{Signal(sine.left.size()), Signal(sine.left.size())};
        const std::uint64_t takenBefore = d->GetNumNetworksTaken();
        // Changes happen at t = 2400 step for steps 1 to 11. Odd steps change the layout (step 1
        // goes to halfAngles[1], step 3 back to halfAngles[0]). Even steps load a set (step 2
        // loads sets[1], step 4 loads sets[0]).
        for (unsigned long t = 0, k = 0; t < sine.left.size(); t += 48, ++k)
        {
            if (t % period == 0 && t > 0)
            {
                const unsigned long step = t / period;
                if (step % 2 == 1)
                    d->SetLoudspeakerPositions(Pair(scene.halfAngles[(step / 2) % 2 == 0 ? 1 : 0]));
                else
                    ASSERT_TRUE(d->LoadFromFile(FileAt(scene.sets[(step / 2) % 2])));
            }
            const float* ip[2] = {sine.left.data() + t, sine.right.data() + t};
            float* op[2] = {out.left.data() + t, out.right.data() + t};
            d->Process(op, ip, 48);
            (void)k;
        }
        // Eleven changes, each expected to produce a network the audio side takes.
        EXPECT_GE(d->GetNumNetworksTaken() - takenBefore, 11u) << name;
        // A click would show as a step well above the steady signals' own slope, so the bound is
        // twice the steady reference.
        EXPECT_LE(MaxStep(out, 100), 2.0 * steady) << name << " steady step " << steady;
    }
}

TEST(TransauralUpdates, AnUnchangedNetworkContinuesTheOldOneSampleForSample)
{
    // The state hand-over: a network rebuilt for the same entry carries on exactly, so the
    // crossfade mixes two equal signals.
    for (const Scene& scene : Scenes())
    {
        auto steadyDecoder = scene.make();
        auto updated = scene.make();
        for (auto* d : {steadyDecoder.get(), updated.get()})
        {
            d->SetSamplerate(Rate);
            d->SetMaxBlockSize(64);
            d->SetLoudspeakerPositions(Pair(30));
            ASSERT_TRUE(d->LoadFromFile(FileAt(scene.sets[0])));
        }
        const Stereo in = Noise(2048, 7);
        Stereo a{Signal(2048), Signal(2048)}, b{Signal(2048), Signal(2048)};
        for (unsigned long t = 0; t < 2048; t += 64)
        {
            // Updates at t = 128, 384, and so on up to 1920: eight calls, each rebuilding from the
            // same entries. At 31 degrees the nearest points and pairs are the same as at 30.
            if (t % 256 == 128)
                updated->SetLoudspeakerPositions(Pair(31)); // the same entries
            const float* ip[2] = {in.left.data() + t, in.right.data() + t};
            float* oa[2] = {a.left.data() + t, a.right.data() + t};
            float* ob[2] = {b.left.data() + t, b.right.data() + t};
            steadyDecoder->Process(oa, ip, 64);
            updated->Process(ob, ip, 64);
        }
        // Each update is taken as a network even though the filters are the same.
        EXPECT_GE(updated->GetNumNetworksTaken(), 8u);
        // Without state hand-over, the rebuilt network would start from empty state and the
        // crossfade would diverge from the steady decoder.
        for (size_t i = 0; i < a.left.size(); ++i)
        {
            ASSERT_NEAR(a.left[i], b.left[i], 1e-5) << ClassName(*updated) << " " << i;
            ASSERT_NEAR(a.right[i], b.right[i], 1e-5) << ClassName(*updated) << " " << i;
        }
    }
}

TEST(TransauralUpdates, ProcessAllocatesNothingAndServesLongBlocksInPieces)
{
    // Counting allocations needs hooks only some builds provide; elsewhere the test is skipped.
    if (!velomdsp::testing::AllocationCounter::Available())
        GTEST_SKIP() << "allocation hooks need the AddressSanitizer build";
    std::mt19937 random(8);
    std::uniform_int_distribution<unsigned long> lengths(1, 700);
    const Stereo in = Noise(700, 9);
    for (const Scene& scene : Scenes())
    {
        auto d = scene.make();
        d->SetSamplerate(Rate);
        // The largest block is 256, but the first two calls ask for 700 frames and later calls up
        // to 700.
        d->SetMaxBlockSize(256);
        d->SetLoudspeakerPositions(Pair(30));
        ASSERT_TRUE(d->LoadFromFile(FileAt(scene.sets[0])));
        Stereo out{Signal(700), Signal(700)};
        long allocations = 0;
        for (int b = 0; b < 40; ++b)
        {
            // Every fifth call moves the loudspeakers (to 60 when b is a multiple of 10, else 30).
            // Every seventh call loads sets[0] or sets[1] in turn.
            if (b % 5 == 0)
                d->SetLoudspeakerPositions(Pair(b % 10 == 0 ? 60 : 30));
            if (b % 7 == 0)
            {
                ASSERT_TRUE(d->LoadFromFile(FileAt(scene.sets[(b / 7) % 2])));
            }
            const unsigned long n = b < 2 ? 700 : lengths(random);
            const float* ip[2] = {in.left.data(), in.right.data()};
            float* op[2] = {out.left.data(), out.right.data()};
            // The counter covers only Process, so loads and layout changes may allocate.
            velomdsp::testing::AllocationCounter counter;
            d->Process(op, ip, n);
            allocations += counter.Count();
        }
        EXPECT_EQ(allocations, 0) << ClassName(*d);
        EXPECT_GE(d->GetNumNetworksTaken(), 10u);
    }
    // A block longer than the largest block size is the same as the block in pieces.
    auto whole = Make<TransauralDecoderShufflerSymmetric>();
    auto pieces = Make<TransauralDecoderShufflerSymmetric>();
    const Stereo x = Noise(700, 10);
    const Stereo a = Render(*whole, x, 700);
    const Stereo b = Render(*pieces, x, 64);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// Engine -----------------------------------------------------------------------------------------

TEST(TransauralEngine, TheQueryAnswersTheLoadedSetAndARefusedLoadKeepsItPlaying)
{
    // A two-loudspeaker binaural engine decoded transaurally, with reverb off so the response
    // comes from the decoder path.
    enginetest::EngineSetup setup;
    setup.speakers = 2;
    setup.pan = Pan::Binaural;
    setup.decoder = Decoder::Transaural;
    auto engine = enginetest::makeEngine(setup);
    enginetest::connect(*engine);
    enginetest::plainSources(*engine);
    engine->EnableReverb(0, false);
    // The energy of the decoded response to an impulse on the source.
    auto response = [&] {
        enginetest::run(*engine, enginetest::silence(*engine, 4800), 64);
        return enginetest::energy(enginetest::run(*engine, enginetest::impulse(*engine, 0, 4800), 64), 0, 4800);
    };
    const double builtIn = response();
    std::shared_ptr<const HrtfHeaderInfos> h = engine->GetTransauralInfo();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->subject.C_Str()), "KEMAR");
    EXPECT_EQ(h->numPoints, 17u);

    // The file name yields the subject "77". With A = B = 0.25 the shuffler passes each binaural
    // channel scaled by sqrt2 * 0.5, with no crossfeed.
    const std::string coll = CollSet("engine-77-48000.coll", [](int) { return std::make_pair(0.25, 0.25); });
    ASSERT_TRUE(engine->LoadTransauralFile(FileAt(coll)));
    h = engine->GetTransauralInfo();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->fileName.C_Str()), coll);
    EXPECT_EQ(std::string(h->subject.C_Str()), "77");
    // A = B = 0.25: outL = sqrt2 (0.5 L), outR = sqrt2 (0.5 R): the binaural pair, scaled.
    const double before = response();
    EXPECT_GT(before, 0.0);
    // The response must differ from the built-in one by more than 20 percent, so the later check
    // can tell which set is playing.
    EXPECT_GT(std::fabs(before - builtIn), 0.2 * before) << "the two sets sound alike";

    const std::string sofa = Write("engine-set.sofa", "not a set\n");
    // The refused ".sofa" load must leave the coll set's header and keep its response within 0.1
    // percent.
    EXPECT_EQ(Outcome([&] { return engine->LoadTransauralFile(FileAt(sofa)); }), "invalid file extension " + sofa);
    EXPECT_EQ(std::string(engine->GetTransauralInfo()->fileName.C_Str()), coll);
    EXPECT_NEAR(response(), before, 1e-3 * before); // the sources' own tails differ slightly

    // Null decoding: no transaural header.
    enginetest::EngineSetup plain;
    // Without the transaural decoder the engine has no transaural header to answer with.
    plain.speakers = 2;
    plain.pan = Pan::Binaural;
    EXPECT_EQ(enginetest::makeEngine(plain)->GetTransauralInfo(), nullptr);
}

// Races -------------------------------------------------------------------------------------------

TEST(TransauralRace, LoadsAndLayoutsWhileBlocksRun)
{
    for (const Scene& scene : Scenes())
    {
        auto d = scene.make();
        const std::string name = ClassName(*d);
        SCOPED_TRACE(name);
        d->SetSamplerate(Rate);
        d->SetMaxBlockSize(64);
        d->SetLoudspeakerPositions(Pair(30));
        ASSERT_TRUE(d->LoadFromFile(FileAt(scene.sets[0])));
        const Stereo in = Noise(64, 11);
        Stereo out{Signal(64), Signal(64)};
        bool finite = true;
        // One audio block per call on the same input and output buffers. Every output sample must
        // stay finite through all changes.
        auto audio = [&] {
            const float* ip[2] = {in.left.data(), in.right.data()};
            float* op[2] = {out.left.data(), out.right.data()};
            d->Process(op, ip, 64);
            for (unsigned i = 0; i < 64; ++i)
                finite = finite && std::isfinite(out.left[i]) && std::isfinite(out.right[i]);
        };
        unsigned long round = 0;
        // Every third round loads sets[0] or sets[1] in turn. Other rounds move the loudspeakers
        // between 30 and 60 degrees, and each round also reads the header and count while audio
        // runs.
        auto control = [&] {
            ++round;
            if (round % 3 == 0)
                d->LoadFromFile(FileAt(scene.sets[(round / 3) % 2]));
            else
                d->SetLoudspeakerPositions(Pair(round % 2 == 0 ? 30 : 60));
            (void)d->GetHrtfHeaderInfos();
            (void)d->GetNumNetworksTaken();
        };
        // A change replaces a network the audio side has not taken yet: the control side keeps
        // changing until the audio side has taken at least two.
        const auto counts = velomdsp::testing::RunRace(std::ref(audio), {std::ref(control)}, 100, 60,
                                                       [&] { return d->GetNumNetworksTaken() > 1; });
        EXPECT_GE(counts.blocks, 100u);
        EXPECT_TRUE(finite);
        EXPECT_GT(d->GetNumNetworksTaken(), 1u);
    }
}

TEST(TransauralRace, TheEngineLoadsSetsAndMovesSpeakersWhileItRenders)
{
    enginetest::EngineSetup setup;
    setup.speakers = 2;
    setup.pan = Pan::Binaural;
    setup.decoder = Decoder::Transaural;
    auto engine = enginetest::makeEngine(setup);
    enginetest::connect(*engine);
    const std::string coll = CollSet("race.coll", [](int e) { return std::make_pair(0.1 * (e + 1), 0.2); });
    const enginetest::Signals in = enginetest::impulse(*engine, 0, 64);
    enginetest::Signals out(engine->GetNumOutputs(), enginetest::Signal(64, 0.0f));
    bool finite = true;
    long allocations = 0;
    // Each engine block is rendered with the allocation counter around Perform only. Allocations
    // summed over all blocks must stay zero.
    auto audio = [&] {
        std::vector<const float*> ip(engine->GetNumInputs());
        std::vector<float*> op(engine->GetNumOutputs());
        for (unsigned i = 0; i < ip.size(); ++i)
            ip[i] = in[i].data();
        for (unsigned k = 0; k < op.size(); ++k)
            op[k] = out[k].data();
        velomdsp::testing::AllocationCounter counter;
        engine->Perform(op.data(), ip.data(), 64, 0, 0, 0);
        allocations += counter.Count();
        finite = finite && enginetest::allFinite(out);
    };
    unsigned long round = 0;
    // Even rounds load a set: the coll file when the round is a multiple of 4, otherwise the
    // built-in "kemar". Odd rounds move the loudspeakers to 30 or 50 degrees.
    auto control = [&] {
        ++round;
        if (round % 2 == 0)
            engine->LoadTransauralFile(FileAt(round % 4 == 0 ? coll : std::string("kemar")));
        else
            engine->SetLoudspeakerPositions(Pair(round % 3 == 0 ? 30 : 50));
        (void)engine->GetTransauralInfo();
    };
    const auto counts = velomdsp::testing::RunRace(std::ref(audio), {std::ref(control)}, 100, 40);
    EXPECT_GE(counts.blocks, 100u);
    EXPECT_TRUE(finite);
    // The audio thread must not allocate even while loads and layout changes run beside it.
    EXPECT_EQ(allocations, 0);
}

} // namespace transaural_decoder_test
