// Transaural-to-binaural rendering, the least-squares and recursive crosstalk cancellers: their
// networks against closed forms, loading and refusals, the runaway guard, and updates that
// neither click nor allocate while blocks run.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "BlockHarness.h"
#include "PanTestSupport.h"
#include "SdifTestWriter.h"
#include "TestFolders.h"
#include "decoder/AurnTransauralDecoderLeastSquares.h"
#include "decoder/AurnTransauralDecoderRecursiveAsymmetric.h"
#include "decoder/AurnTransauralDecoderRecursiveSymmetric.h"
#include "decoder/AurnTransauralDecoderRecursiveSymmetricBiquads.h"
#include "decoder/AurnTransauralToBinaural.h"
#include "engine/AurnLowLevelAurnomator.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnTransauralData.h"
#include "sdif/Sdif.h"
#include "math/VelomDspConstants.h"
#include "pan/AurnBinauralPanningDirect.h"
#include "text/VelomDspException.h"
#include "support/SofaReaderProgram.h"

namespace transaural_more_test
{

namespace
{

using Aurn::BinauralPanning;
using Aurn::BinauralPanningDirect;
using Aurn::Decoder;
using Aurn::HrtfPoint;
using Aurn::TransauralToBinaural;
using aurntest::Channels;
using aurntest::Direction;
using aurntest::Layout;

using Signal = std::vector<float>;

// Returns channel 0 of a one-channel aurntest::Channels of n frames after its Noise(seed) fill;
// the tests give distinct seeds to signals that are meant to differ, such as the left and right
// inputs.
Signal noise(unsigned long n, unsigned seed)
{
    Channels c(1, n);
    c.Noise(seed);
    return c.data[0];
}

/// A set held in memory, with the header a file would give it.
class MemorySet : public Aurn::HrtfData
{
public:
    // Fills the fields of Aurn::HrtfData directly instead of reading a file: the header's point
    // count comes from the list, the rate is fixed at 44100 and the file name is "memory", which
    // LoadsEveryPannerOrNone later looks for in PrintInfos.
    MemorySet(std::vector<HrtfPoint> list, Aurn::Hrtfs::FilterType type, unsigned coefficients, unsigned channels,
              Aurn::Hrtfs::Architecture architecture)
    {
        points = std::move(list);
        header.architecture = architecture;
        header.filterType = type;
        header.numCoefficients = coefficients;
        header.numChannels = channels;
        header.numPoints = static_cast<std::uint32_t>(points.size());
        header.samplingRate = 44100;
        header.fileName = "memory";
        // Called only after the points are moved in, so the tree is built over this list and not
        // over an empty one.
        buildKdTree();
    }
    // A no-op: a MemorySet gets its contents only through the constructor, so a load request
    // leaves it as it is.
    void LoadFromFile(const velomdsp::File&) override {}
};

/// A binaural FIR set of a few points: each ear a short decaying echo pattern of its own.
std::unique_ptr<Aurn::HrtfData> firSet(unsigned taps)
{
    // Four points at -90, 0, 90 and 180 degrees; each ear of each point is an impulse at tap (g +
    // ear) % taps plus -0.25 on the last tap. For taps = 32, point 2 right ear has 1.0 at tap 3
    // and -0.25 at tap 31, so every point and ear differ and a wrong choice shows up in the
    // output.
    std::vector<HrtfPoint> list;
    const velomdsp::CartesianVector where[] = {Direction(-90), Direction(0), Direction(90), Direction(180)};
    for (unsigned g = 0; g < 4; ++g)
    {
        HrtfPoint p;
        p.position = where[g];
        p.numCoefficients = taps;
        p.numChannels = 2;
        p.index = g;
        for (unsigned ear = 0; ear < 2; ++ear)
            for (unsigned k = 0; k < taps; ++k)
                p.coefficients.PushBack(k == (g + ear) % taps ? 1.0f : (k == taps - 1 ? -0.25f : 0.0f));
        list.push_back(p);
    }
    return std::make_unique<MemorySet>(list, Aurn::Hrtfs::FIR, taps, 2, Aurn::Hrtfs::Binaural);
}

// Transaural to binaural -------------------------------------------------------------------------

/// Runs a decoder over whole signals in calls of blockSize frames; with allocations, adds the heap
/// allocations made inside the calls (AddressSanitizer builds).
std::vector<Signal> runDecoder(Decoder& d, const std::vector<Signal>& inputs, unsigned long blockSize,
                               long* allocations = nullptr)
{
    // All inputs are taken to be as long as input 0; the outputs start zeroed and each has one
    // Signal per decoder output.
    const unsigned long length = inputs[0].size();
    std::vector<Signal> outputs(d.GetNumOutputs(), Signal(length, 0.0f));
    std::vector<const float*> in(d.GetNumInputs());
    std::vector<float*> out(d.GetNumOutputs());
    // Host blocks of blockSize frames with a shorter last one: 1500 frames in blocks of 200 are
    // seven of 200 and one of 100.
    for (unsigned long offset = 0; offset < length; offset += blockSize)
    {
        const unsigned long n = std::min(blockSize, length - offset);
        for (unsigned i = 0; i < in.size(); ++i)
            in[i] = inputs[i].data() + offset;
        for (unsigned k = 0; k < out.size(); ++k)
            out[k] = outputs[k].data() + offset;
        // Made just before Process, so its count covers only that call and not the vectors this
        // helper builds around it.
        velomdsp::testing::AllocationCounter counter;
        d.Process(out.data(), in.data(), n);
        if (allocations != nullptr)
            *allocations += counter.Count();
    }
    return outputs;
}

/// The direct panner's rendering of one source at a position, in the decoder's chunks.
std::vector<Signal> directRendering(const velomdsp::CartesianVector& position, const Signal& x, unsigned maxBlock,
                                    unsigned long hostBlock, const Aurn::HrtfData* set = nullptr)
{
    // One source rendered to two ears; the position is set before any set is installed, matching
    // the order the comment below relies on.
    BinauralPanningDirect pan(1, 2);
    pan.Configure(44100.0f, maxBlock, true);
    pan.SetSourcePosition(0, position, false, false);
    if (set != nullptr)
    {
        // A set of the same points, installed after the position, then the state cleared.
        std::vector<HrtfPoint> copy(set->GetPoints());
        const auto& h = set->GetHrtfHeaderInfos();
        // The panner gets a fresh MemorySet built from a copy of the points, so the caller keeps
        // its own set untouched for later use.
        EXPECT_TRUE(pan.InstallHrtf(std::make_shared<MemorySet>(copy, h.filterType, h.numCoefficients, h.numChannels,
                                                                 h.architecture)));
        pan.Clear();
    }
    std::vector<Signal> out(2, Signal(x.size(), 0.0f));
    // Each host block is cut into pieces of at most maxBlock frames, the same cutting the decoder
    // does. With hostBlock 200 and maxBlock 64 a block becomes 64, 64, 64 and 8; the last 100
    // frames of 1500 become 64 and 36.
    for (unsigned long offset = 0; offset < x.size(); offset += hostBlock)
        for (unsigned long done = 0; done < std::min(hostBlock, x.size() - offset);)
        {
            // The piece is the smaller of maxBlock and what is left of the current host block
            // after done frames.
            const unsigned long m = std::min<unsigned long>(maxBlock, std::min(hostBlock, x.size() - offset) - done);
            const float* in = x.data() + offset + done;
            float* o[2] = {out[0].data() + offset + done, out[1].data() + offset + done};
            pan.Process(o, &in, m);
            done += m;
        }
    return out;
}

// Compares every frame of both ears against reference times scale within 1e-6; the ASSERT returns
// from this helper at the first mismatch, not from the calling test.
void expectScaled(const std::vector<Signal>& got, const std::vector<Signal>& reference, float scale)
{
    double peak = 0.0;
    for (unsigned ear = 0; ear < 2; ++ear)
        for (unsigned long t = 0; t < got[ear].size(); ++t)
        {
            // The peak is taken over the reference so that a comparison of two silences cannot
            // pass.
            peak = std::max(peak, std::abs(double(reference[ear][t])));
            ASSERT_NEAR(got[ear][t], reference[ear][t] * scale, 1e-6) << "ear " << ear << " frame " << t;
        }
    EXPECT_GT(peak, 0.05); // the rendering is not silence
}

// With a single active feed the decoder's two outputs must equal the direct panner's rendering of
// that feed at its loudspeaker position, times 1/sqrt2.
TEST(TransauralToBinaural, OneActiveFeedIsItsDirectRenderingOverSqrt2)
{
    const auto layout = Layout({-45, 45, 135, -135});
    const Signal x = noise(1500, 3);
    for (unsigned active = 0; active < 4; ++active)
    {
        SCOPED_TRACE(active);
        // A fresh decoder per active feed, so no filter state from the previous feed carries over.
        TransauralToBinaural d(4, 2);
        // Host blocks of 200 frames are cut into pieces of the largest block, 64.
        d.Configure(44100.0f, 64, true);
        d.SetLoudspeakerPositions(layout);
        std::vector<Signal> inputs(4, Signal(x.size(), 0.0f));
        inputs[active] = x;
        // Host blocks of 200 with a largest block of 64 exercise the decoder's own cutting;
        // directRendering is given the same 64 and 200 so both sides cut alike.
        const auto got = runDecoder(d, inputs, 200);
        expectScaled(got, directRendering(layout[active], x, 64, 200), velomdsp::Constants::one_over_sqrt2);
    }
}

// Linearity across feeds: three different noises at once must give the sum of their single-feed
// renderings, scaled by 1/sqrt2.
TEST(TransauralToBinaural, FeedsAddUp)
{
    const auto layout = Layout({-30, 30, 110});
    TransauralToBinaural d(3, 2);
    // Host blocks equal the largest block here, so no cutting takes place on either side.
    d.Configure(44100.0f, 128, true);
    d.SetLoudspeakerPositions(layout);
    std::vector<Signal> inputs = {noise(700, 4), noise(700, 5), noise(700, 6)};
    const auto got = runDecoder(d, inputs, 128);
    std::vector<Signal> sum(2, Signal(700, 0.0f));
    for (unsigned i = 0; i < 3; ++i)
    {
        const auto one = directRendering(layout[i], inputs[i], 128, 128);
        for (unsigned ear = 0; ear < 2; ++ear)
            for (unsigned long t = 0; t < 700; ++t)
                sum[ear][t] += one[ear][t];
    }
    expectScaled(got, sum, velomdsp::Constants::one_over_sqrt2);
}

TEST(TransauralToBinaural, LoadsEveryPannerOrNone)
{
    const auto layout = Layout({-45, 45, 135, -135});
    const Signal x = noise(600, 8);
    std::vector<Signal> inputs(4, x);
    // Both decoders are built the same way, with the built-in set and the same layout, so they
    // start from equal state.
    auto make = [&] {
        auto d = std::make_unique<TransauralToBinaural>(4, 2);
        d->Configure(44100.0f, 64, true);
        d->SetLoudspeakerPositions(layout);
        return d;
    };
    // The twin goes through the same blocks and never loads: a refusal must leave the two alike.
    auto d = make();
    auto twin = make();
    // Runs both decoders over the same input each time it is called, keeping the twin in step with
    // d block for block; equal outputs then show that nothing in d changed.
    auto expectBuiltIn = [&](const char* what) {
        SCOPED_TRACE(what);
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ(d->GetPanner(i).GetHrtfSet(), BinauralPanning::GetBuiltInHrtf()) << i;
        EXPECT_EQ(runDecoder(*d, inputs, 64), runDecoder(*twin, inputs, 64));
    };

    // Refused sets: one channel, another architecture, a biquad length not of the form 4n + 1.
    const auto& points = BinauralPanning::GetBuiltInHrtf()->GetPoints();
    std::vector<std::unique_ptr<Aurn::HrtfData>> refused;
    // Refused: a set with one channel only.
    refused.push_back(std::make_unique<MemorySet>(points, Aurn::Hrtfs::BiquadCells, 25, 1, Aurn::Hrtfs::Binaural));
    // Refused: a set of the symmetric shuffler architecture rather than Binaural.
    refused.push_back(std::make_unique<MemorySet>(points, Aurn::Hrtfs::BiquadCells, 25, 2,
                                                  Aurn::Hrtfs::BinauralToTransauralShufflerSymmetric));
    // Refused: 24 biquad coefficients, which is not 4n + 1 (25 would be 4 x 6 + 1).
    refused.push_back(std::make_unique<MemorySet>(points, Aurn::Hrtfs::BiquadCells, 24, 2, Aurn::Hrtfs::Binaural));
    for (auto& set : refused)
    {
        EXPECT_FALSE(d->InstallFilterSet(set));
        // A refused set is not taken: the unique_ptr passed in still owns it after the call.
        EXPECT_NE(set, nullptr); // handed back to the caller
        expectBuiltIn("refused set");
    }
    // A file the loader refuses throws its text and changes nothing.
    try
    {
        // A path that does not exist makes the loader throw; the text must carry the "invalid hrtf
        // file : " prefix and the panners keep the built-in set.
        d->LoadFromFile(velomdsp::File(velomdsp::String("/nonexistent/set.wav")));
        ADD_FAILURE() << "no exception";
    }
    catch (const velomdsp::Exception& e)
    {
        EXPECT_NE(std::string(e.GetMessage().C_Str()).find("invalid hrtf file : "), std::string::npos);
    }
    expectBuiltIn("loader exception");

    // An accepted set reaches every panner: each feed renders with it.
    std::unique_ptr<Aurn::HrtfData> fir = firSet(32);
    const std::unique_ptr<Aurn::HrtfData> copy = firSet(32);
    ASSERT_TRUE(d->InstallFilterSet(fir));
    // On acceptance the decoder takes ownership, leaving the caller's pointer null.
    EXPECT_EQ(fir, nullptr);
    for (unsigned i = 0; i < 4; ++i)
    {
        // All four panners share the one installed set object, and each switches to FIR filtering.
        EXPECT_EQ(d->GetPanner(i).GetHrtfSet(), d->GetPanner(0).GetHrtfSet()) << i;
        EXPECT_EQ(d->GetPanner(i).GetFilterType(), BinauralPanning::FIRFilter) << i;
    }
    for (unsigned active = 0; active < 4; ++active)
    {
        // Clear before every active feed so the previous feed's tails do not leak into this
        // comparison; directRendering clears its panner after install for the same reason.
        d->Clear();
        std::vector<Signal> one(4, Signal(x.size(), 0.0f));
        one[active] = x;
        // The reference renders with the copy of the accepted set at the active loudspeaker's
        // position, in the same 64-frame blocks.
        expectScaled(runDecoder(*d, one, 64), directRendering(layout[active], x, 64, 64, copy.get()),
                     velomdsp::Constants::one_over_sqrt2);
    }
    velomdsp::StringArray lines;
    d->PrintInfos(lines);
    ASSERT_GT(lines.Size(), 0u);
    // The first info line names the installed set, whose header file name is "memory".
    EXPECT_NE(std::string(lines[0].C_Str()).find("memory"), std::string::npos);

    // The built-in set comes back by name, in every panner.
    EXPECT_TRUE(d->LoadFromFile(velomdsp::File(velomdsp::String("KEMAR"))));
    for (unsigned i = 0; i < 4; ++i)
    {
        EXPECT_EQ(d->GetPanner(i).GetFilterType(), BinauralPanning::BiquadFilter) << i;
        EXPECT_EQ(d->GetPanner(i).GetHrtfHeaderInfos()->numPoints, 710u) << i;
    }
}

TEST(TransauralToBinaural, ShortLayoutsThrowAndChangeNothing)
{
    // A decoder of four feeds given a valid four-point layout first, so the refusal below has a
    // previous state to keep.
    TransauralToBinaural d(4, 2);
    d.Configure(44100.0f, 64, true);
    const auto layout = Layout({-45, 45, 135, -135});
    d.SetLoudspeakerPositions(layout);
    try
    {
        // Two points for four feeds throw with a message naming both counts, "2 loudspeaker
        // positions for 4".
        d.SetLoudspeakerPositions(Layout({10, 20}));
        ADD_FAILURE() << "no exception";
    }
    catch (const velomdsp::Exception& e)
    {
        EXPECT_NE(std::string(e.GetMessage().C_Str()).find("2 loudspeaker positions for 4"), std::string::npos)
            << e.GetMessage().C_Str();
    }
    // After the throw both the decoder's stored positions and every panner's source position are
    // still those of the first layout.
    for (unsigned i = 0; i < 4; ++i)
    {
        EXPECT_EQ(d.GetPositions()[i], layout[i]) << i;
        EXPECT_EQ(d.GetPanner(i).GetSourcePositions()[0], layout[i]) << i;
    }
    // A longer layout uses its first points.
    const auto longer = Layout({0, 90, 180, -90, 33});
    // Five points for four feeds are accepted and only the first four are used: panner 3 gets
    // longer[3], the point at -90 degrees.
    d.SetLoudspeakerPositions(longer);
    EXPECT_EQ(d.GetPanner(3).GetSourcePositions()[0], longer[3]);

    // An Ambisonics pan type hands the decoder its channels and the two loudspeakers: the engine
    // refuses to be built instead of reading beyond the layout.
    EXPECT_THROW(Aurn::LowLevelAurnomator(1, 2, 8, 1, Aurn::Pan::HOA3D, 9, Decoder::Trans2Bin, 1,
                                          Aurn::AurnConfiguration::Mono, nullptr, false),
                 velomdsp::Exception);
}

TEST(TransauralToBinaural, FactoryAndDescriptions)
{
    struct Case
    {
        unsigned in;
        unsigned out;
        bool built;
    };
    // Only 2 x 2 and 4 x 2 give a TransauralToBinaural; 1 x 2, 4 x 3 and 0 x 2 give a NullDecoder,
    // which still reports the counts it was asked for.
    for (const Case& c : {Case{1, 2, false}, Case{2, 2, true}, Case{4, 2, true}, Case{4, 3, false}, Case{0, 2, false}})
    {
        std::unique_ptr<Decoder> d(Decoder::Create(c.in, c.out, Decoder::Trans2Bin, Decoder::DefaultSubType));
        // typeid applied to a reference of polymorphic type gives the dynamic type, that of the
        // object Create made.
        const Decoder& made = *d;
        EXPECT_EQ(typeid(made) == typeid(TransauralToBinaural), c.built) << c.in << " x " << c.out;
        EXPECT_EQ(typeid(made) == typeid(Aurn::NullDecoder), !c.built) << c.in << " x " << c.out;
        EXPECT_EQ(d->GetNumInputs(), c.in);
        EXPECT_EQ(d->GetNumOutputs(), c.out);
    }
    TransauralToBinaural d(3, 2);
    // Descriptions count from one: input index 2 is "input #3" and output index 1 is "speaker #2".
    EXPECT_STREQ(d.GetInputDescription(2).C_Str(), "input #3");
    EXPECT_STREQ(d.GetOutputDescription(1).C_Str(), "speaker #2");
    velomdsp::StringArray lines;
    d.PrintInfos(lines);
    ASSERT_GT(lines.Size(), 3u);
}

TEST(TransauralToBinaural, ProcessAllocatesNothing)
{
    // Without the counting build there is nothing to measure, so the test skips instead of passing
    // vacuously.
    if (!velomdsp::testing::AllocationCounter::Available())
        GTEST_SKIP() << "allocation counting needs the AddressSanitizer build";
    TransauralToBinaural d(4, 2);
    d.Configure(48000.0f, 64, true);
    d.SetLoudspeakerPositions(Layout({-45, 45, 135, -135}));
    std::vector<Signal> inputs(4, noise(1000, 2));
    long allocations = 0;
    // Host blocks of 300 with a largest block of 64 make the decoder cut each call into 64, 64,
    // 64, 64 and 44, so the cutting path is counted too.
    runDecoder(d, inputs, 300, &allocations); // longer than the largest block
    EXPECT_EQ(allocations, 0);
}

// Crosstalk cancellers: sets in memory ----------------------------------------------------------

using Aurn::TransauralDecoder;
using Aurn::TransauralPoint;
using Arch = Aurn::Hrtfs::Architecture;
using Filters = std::vector<std::vector<float>>;
using Aurn::Hrtfs::BiquadCells;
using Aurn::Hrtfs::FIR;

/// A canceller that also takes sets held in memory, through the load steps after the read.
template <class D> class Loadable : public D
{
public:
    // Every canceller here is built with two inputs and two outputs.
    Loadable() : D(2, 2) {}
    // Hands a set made in memory to installSet, the step that follows reading a file, so the
    // acceptance rules and the swap are the same as for a loaded file.
    bool Install(TransauralDecoder::FilterSet set) { return this->installSet(std::move(set)); }
};

/// An asymmetric set held in memory.
class MemoryPairs : public Aurn::TransauralData
{
public:
    // The pair counterpart of MemorySet: header from the arguments, rate 44100, file name "pairs".
    MemoryPairs(std::vector<TransauralPoint> list, Aurn::Hrtfs::FilterType type, unsigned c, unsigned channels,
                Arch architecture)
    {
        points = std::move(list);
        header.architecture = architecture;
        header.filterType = type;
        header.numCoefficients = c;
        header.numChannels = channels;
        header.numPoints = static_cast<std::uint32_t>(points.size());
        header.samplingRate = 44100;
        header.fileName = "pairs";
        // Every pair of loudspeaker positions is added before Build, so the tree covers all
        // entries.
        for (const auto& p : points)
            tree.AddPairOfPoints(p.leftLoudspeaker, p.rightLoudspeaker);
        tree.Build();
    }
    void LoadFromFile(const velomdsp::File&) override {}
};

struct PairEntry
{
    double leftAzimuth;
    double rightAzimuth;
    Filters filters;
};

// The coefficient count comes from the first filter of the first entry and the channel count from
// its filter count; all entries are expected to match. Filters are stored row after row, so
// lsPlain (four filters of three taps) gives twelve values per point.
TransauralDecoder::FilterSet pairSet(Arch architecture, Aurn::Hrtfs::FilterType type,
                                     const std::vector<PairEntry>& entries)
{
    std::vector<TransauralPoint> list;
    const unsigned c = static_cast<unsigned>(entries[0].filters[0].size());
    for (const PairEntry& e : entries)
    {
        TransauralPoint p;
        p.leftLoudspeaker = Direction(e.leftAzimuth);
        p.rightLoudspeaker = Direction(e.rightAzimuth);
        p.numCoefficients = c;
        p.numChannels = static_cast<std::uint32_t>(e.filters.size());
        p.index = static_cast<std::uint32_t>(list.size());
        for (const auto& f : e.filters)
            for (float v : f)
                p.filters.PushBack(v);
        list.push_back(p);
    }
    // Only the pairs member is filled; the points member stays empty for the pair cancellers.
    TransauralDecoder::FilterSet set;
    set.pairs = std::make_unique<MemoryPairs>(list, type, c, static_cast<unsigned>(entries[0].filters.size()),
                                              architecture);
    return set;
}

struct PointEntry
{
    velomdsp::CartesianVector position;
    Filters filters;
    float itd = 0.0f;
};

// Like pairSet but for HrtfPoint entries, with a position and an itd each; a MemorySet carries
// them.
std::unique_ptr<Aurn::HrtfData> pointData(Arch architecture, Aurn::Hrtfs::FilterType type,
                                          const std::vector<PointEntry>& entries)
{
    std::vector<HrtfPoint> list;
    const unsigned c = static_cast<unsigned>(entries[0].filters[0].size());
    for (const PointEntry& e : entries)
    {
        HrtfPoint p;
        p.position = e.position;
        p.itd = e.itd;
        p.numCoefficients = c;
        p.numChannels = static_cast<std::uint32_t>(e.filters.size());
        p.index = static_cast<std::uint32_t>(list.size());
        for (const auto& f : e.filters)
            for (float v : f)
                p.coefficients.PushBack(v);
        list.push_back(p);
    }
    return std::make_unique<MemorySet>(list, type, c, static_cast<unsigned>(entries[0].filters.size()), architecture);
}

TransauralDecoder::FilterSet pointSet(Arch architecture, Aurn::Hrtfs::FilterType type,
                                      const std::vector<PointEntry>& entries)
{
    // Only the points member is filled, which the symmetric cancellers read.
    TransauralDecoder::FilterSet set;
    set.points = pointData(architecture, type, entries);
    return set;
}

/// A flat biquad cascade of one section: gain g.
std::vector<float> flat(float g) { return {g, 0.0f, 0.0f, 0.0f, 0.0f}; }

/// y = sum_i h[i] x[k - i] over the history of x up to k (FIR taps in double).
double tapSum(const std::vector<float>& h, const std::vector<double>& x, long k)
{
    // Terms reaching before the start of x are skipped, so history before frame 0 counts as zero:
    // h = {1, 0.5} at k = 0 gives h[0] x[0] only.
    double y = 0.0;
    for (long i = 0; i < static_cast<long>(h.size()); ++i)
        if (k - i >= 0)
            y += h[i] * x[k - i];
    return y;
}

using Oracle = std::function<std::vector<Signal>(const Signal& l, const Signal& r)>;

/// The recursive asymmetric network in double: a = l - f3(b late), b = r - f1(a late),
/// outL = f0(a), outR = f2(b).
std::vector<Signal> recursiveAsymmetricOracle(const Filters& f, const Signal& l, const Signal& r)
{
    // Each branch sees the other only up to the previous frame, a one-frame loop delay: b[k] uses
    // a up to k - 1, not a[k], even though a[k] is already known.
    const long n = static_cast<long>(l.size());
    std::vector<double> a(n), b(n);
    std::vector<Signal> out(2, Signal(n));
    for (long k = 0; k < n; ++k)
    {
        a[k] = l[k] - (k > 0 ? tapSum(f[3], b, k - 1) : 0.0);
        b[k] = r[k] - (k > 0 ? tapSum(f[1], a, k - 1) : 0.0);
        out[0][k] = static_cast<float>(tapSum(f[0], a, k));
        out[1][k] = static_cast<float>(tapSum(f[2], b, k));
    }
    return out;
}

/// The recursive symmetric network in double: outL = f1(l) - f0(outR late), outR = f1(r) - f0(outL late).
std::vector<Signal> recursiveSymmetricOracle(const Filters& f, const Signal& l, const Signal& r)
{
    // The inputs are copied to double so the oracle runs without float rounding; each output feeds
    // the other one frame late through f0.
    const long n = static_cast<long>(l.size());
    std::vector<double> x(l.begin(), l.end()), y(r.begin(), r.end()), ol(n), orr(n);
    std::vector<Signal> out(2, Signal(n));
    for (long k = 0; k < n; ++k)
    {
        ol[k] = tapSum(f[1], x, k) - (k > 0 ? tapSum(f[0], orr, k - 1) : 0.0);
        orr[k] = tapSum(f[1], y, k) - (k > 0 ? tapSum(f[0], ol, k - 1) : 0.0);
        out[0][k] = static_cast<float>(ol[k]);
        out[1][k] = static_cast<float>(orr[k]);
    }
    return out;
}

// Frames before from are not checked, which lets a caller skip a fade-in; the first mismatch ends
// the comparison.
void expectClose(const std::vector<Signal>& got, const std::vector<Signal>& want, double tolerance,
                 unsigned long from = 0)
{
    for (unsigned c = 0; c < 2; ++c)
        for (unsigned long k = from; k < want[c].size(); ++k)
            ASSERT_NEAR(got[c][k], want[c][k], tolerance) << "output " << c << " frame " << k;
}

// Configures at 44100 with the given largest block and a layout at -30 and 30 degrees before
// installing, and records a failure if the set is refused.
template <class D> std::unique_ptr<Loadable<D>> loaded(TransauralDecoder::FilterSet set, unsigned maxBlock = 64)
{
    auto d = std::make_unique<Loadable<D>>();
    d->Configure(44100.0f, maxBlock, true);
    d->SetLoudspeakerPositions(Layout({-30, 30}));
    EXPECT_TRUE(d->Install(std::move(set)));
    return d;
}

TEST(TransauralCancellers, NetworksAgainstTheirClosedForms)
{
    const Signal l = noise(900, 21);
    const Signal r = noise(900, 22);
    const std::vector<float> unit3 = {1, 0, 0}, zero3 = {0, 0, 0};
    // Filter order for least squares, as the oracle below uses it: f0 takes left to outL, f2 right
    // to outL, f1 left to outR and f3 right to outR; here the cross filters are zero.
    const Filters lsPlain = {unit3, zero3, zero3, unit3};
    // With these filters the oracle gives outL[k] = x[k] - 0.25 y[k-2] and outR[k] = 0.5 x[k-1] +
    // 0.5 y[k] + 0.5 y[k-1].
    const Filters lsMixed = {{1, 0, 0}, {0, 0.5f, 0}, {0, 0, -0.25f}, {0.5f, 0.5f, 0}};
    // Unit f0 and f2 with zero loops make the recursive asymmetric network pass both inputs
    // through unchanged.
    const Filters asymPlain = {{1, 0}, {0, 0}, {1, 0}, {0, 0}};
    // Only f3 becomes a unit impulse: a[k] = l[k] - b[k-1] with b = r, so outL[k] = l[k] - r[k-1],
    // the hand-written oracle below.
    const Filters asymCross = {{1, 0}, {0, 0}, {1, 0}, {1, 0}};
    const Filters asymMixed = {{1, 0.5f}, {0.3f, -0.2f}, {0.8f, 0}, {-0.4f, 0.1f}};
    // Zero f0 breaks both loops and unit f1 passes the inputs, so the symmetric network is the
    // identity.
    const Filters symPlain = {{0, 0}, {1, 0}};
    const Filters symMixed = {{0.4f, -0.2f}, {0.9f, 0.3f}};
    // The least-squares oracle: a plain 2 x 2 FIR matrix with no feedback, summed in double.
    auto lsOracle = [](const Filters& f) -> Oracle {
        return [f](const Signal& x, const Signal& y) {
            std::vector<double> dx(x.begin(), x.end()), dy(y.begin(), y.end());
            std::vector<Signal> out(2, Signal(x.size()));
            for (long k = 0; k < static_cast<long>(x.size()); ++k)
            {
                out[0][k] = static_cast<float>(tapSum(f[0], dx, k) + tapSum(f[2], dy, k));
                out[1][k] = static_cast<float>(tapSum(f[1], dx, k) + tapSum(f[3], dy, k));
            }
            return out;
        };
    };
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<Decoder>()> make;
        Oracle oracle;
    };
    const std::vector<Case> cases = {
        {"least squares, identity", [&] { return loaded<Aurn::TransauralDecoderLeastSquares>(
                                              pairSet(Arch::BinauralToTransauralLeastSquares, FIR,
                                                      {{-30, 30, lsPlain}})); },
         [](const Signal& x, const Signal& y) { return std::vector<Signal>{x, y}; }},
        {"least squares, biquad identity",
         [&] { return loaded<Aurn::TransauralDecoderLeastSquares>(
                   pairSet(Arch::BinauralToTransauralLeastSquares, BiquadCells,
                           {{-30, 30, {flat(1), flat(0), flat(0), flat(1)}}})); },
         [](const Signal& x, const Signal& y) { return std::vector<Signal>{x, y}; }},
        {"least squares, full matrix",
         [&] { return loaded<Aurn::TransauralDecoderLeastSquares>(
                   pairSet(Arch::BinauralToTransauralLeastSquares, FIR, {{-30, 30, lsMixed}})); },
         lsOracle(lsMixed)},
        {"recursive asymmetric, identity",
         [&] { return loaded<Aurn::TransauralDecoderRecursiveAsymmetric>(
                   pairSet(Arch::BinauralToTransauralRecursiveAsymmetric, FIR, {{-30, 30, asymPlain}})); },
         [](const Signal& x, const Signal& y) { return std::vector<Signal>{x, y}; }},
        {"recursive asymmetric, f3 a unit impulse",
         [&] { return loaded<Aurn::TransauralDecoderRecursiveAsymmetric>(
                   pairSet(Arch::BinauralToTransauralRecursiveAsymmetric, FIR, {{-30, 30, asymCross}})); },
         [](const Signal& x, const Signal& y) {
             // Frame 0 keeps x[0] since the loop starts at 1; there is no earlier right frame to
             // subtract.
             std::vector<Signal> out{x, y};
             for (unsigned long k = 1; k < x.size(); ++k)
                 out[0][k] = x[k] - y[k - 1];
             return out;
         }},
        {"recursive asymmetric, loops",
         [&] { return loaded<Aurn::TransauralDecoderRecursiveAsymmetric>(
                   pairSet(Arch::BinauralToTransauralRecursiveAsymmetric, FIR, {{-30, 30, asymMixed}})); },
         [&](const Signal& x, const Signal& y) { return recursiveAsymmetricOracle(asymMixed, x, y); }},
        {"recursive symmetric, identity",
         [&] { return loaded<Aurn::TransauralDecoderRecursiveSymmetric>(
                   pointSet(Arch::BinauralToTransauralRecursiveSymmetric, FIR, {{Direction(-30), symPlain}})); },
         [](const Signal& x, const Signal& y) { return std::vector<Signal>{x, y}; }},
        {"recursive symmetric, loops",
         [&] { return loaded<Aurn::TransauralDecoderRecursiveSymmetric>(
                   pointSet(Arch::BinauralToTransauralRecursiveSymmetric, FIR, {{Direction(-30), symMixed}})); },
         [&](const Signal& x, const Signal& y) { return recursiveSymmetricOracle(symMixed, x, y); }},
        {"biquad canceller, flat filters",
         [&] { return loaded<Aurn::TransauralDecoderRecursiveSymmetricBiquads>(pointSet(
                   Arch::Binaural, BiquadCells, {{Direction(-30), {flat(1), flat(0)}}, {Direction(30), {flat(1), flat(0)}}})); },
         [](const Signal& x, const Signal& y) {
             std::vector<Signal> out{x, y};
             for (unsigned long k = 0; k < x.size(); ++k)
             {
                 // Flat filters of gain 1 and 0 give twice each input, since this canceller has no
                 // normalisation.
                 out[0][k] = 2.0f * x[k];
                 out[1][k] = 2.0f * y[k];
             }
             return out;
         }},
        {"biquad canceller, Hi with a zero outside the unit circle",
         // Hi = 1 - 2 z^-1 becomes 2 (1 - 0.5 z^-1): outL = 2 inL / Hi' = inL + 0.5 outL one late.
         [&] { return loaded<Aurn::TransauralDecoderRecursiveSymmetricBiquads>(
                   pointSet(Arch::Binaural, BiquadCells, {{Direction(-30), {{1, -2, 0, 0, 0}, flat(0)}}})); },
         [](const Signal& x, const Signal& y) {
             std::vector<Signal> out(2, Signal(x.size()));
             for (unsigned long k = 0; k < x.size(); ++k)
             {
                 // Both channels follow the same recursion since the one entry serves both sides.
                 out[0][k] = x[k] + (k > 0 ? 0.5f * out[0][k - 1] : 0.0f);
                 out[1][k] = y[k] + (k > 0 ? 0.5f * out[1][k - 1] : 0.0f);
             }
             return out;
         }},
    };
    // Host blocks of 37 and 100 against a largest block of 64: one call shorter than a block and
    // one the decoder must cut into 64 and 36; 2e-5 allows for float against the double oracles.
    for (const Case& c : cases)
        for (unsigned long hostBlock : {37ul, 100ul}) // shorter than the largest block, and longer
        {
            SCOPED_TRACE(testing::Message() << c.name << ", host blocks of " << hostBlock);
            // A fresh decoder per case and block size, so no state carries between runs.
            auto d = c.make();
            expectClose(runDecoder(*d, {l, r}, hostBlock), c.oracle(l, r), 2e-5);
        }
}

TEST(TransauralCancellers, BiquadLoopsWithDelayAndCrosstalk)
{
    // Hi flat 1, Hc flat 0.5, a loop delay of 10 samples (itd +-10 / 44.1 ms): once the loop gain
    // has faded in, S' = S - 0.5 S' late and D' = D + 0.5 D' late.
    const float itd = 10.0f / 44.1f;
    auto d = loaded<Aurn::TransauralDecoderRecursiveSymmetricBiquads>(
        pointSet(Arch::Binaural, BiquadCells,
                 {{Direction(-30), {flat(1), flat(0.5f)}, itd}, {Direction(30), {flat(1), flat(0.5f)}, -itd}}));
    // 2000 frames, about 45 ms at 44100 Hz, during which the inputs are zero, so both the decoder
    // and the oracle output zero while the loop gain fades in.
    const unsigned long quiet = 2000; // longer than the 30 ms fade-in
    Signal l(quiet + 1500, 0.0f), r(quiet + 1500, 0.0f);
    const Signal nl = noise(1500, 31), nr = noise(1500, 32);
    std::copy(nl.begin(), nl.end(), l.begin() + quiet);
    std::copy(nr.begin(), nr.end(), r.begin() + quiet);
    const auto got = runDecoder(*d, {l, r}, 64);
    std::vector<double> s(l.size()), e(l.size());
    std::vector<Signal> want(2, Signal(l.size(), 0.0f));
    for (unsigned long k = 0; k < l.size(); ++k)
    {
        // s is the sum path and e the difference path, each with a ten-frame loop of gain 0.5;
        // without the loops outL = s + e = 2l and outR = s - e = 2r, the flat-filter case above.
        s[k] = (double(l[k]) + r[k]) - (k >= 10 ? 0.5 * s[k - 10] : 0.0);
        e[k] = (double(l[k]) - r[k]) + (k >= 10 ? 0.5 * e[k - 10] : 0.0);
        want[0][k] = static_cast<float>(s[k] + e[k]);
        want[1][k] = static_cast<float>(s[k] - e[k]);
    }
    // Only frames from the start of the noise are compared, once the fade-in is over.
    expectClose(got, want, 1e-4, quiet);
    velomdsp::CartesianVector left, right;
    // The speakers are taken from the set: the left at the -30 degree point and the right its
    // mirror in x.
    d->GetSpeakersPositions(left, right);
    EXPECT_EQ(left, Direction(-30));
    EXPECT_EQ(right, velomdsp::CartesianVector(-left.x, left.y, left.z));
}

TEST(TransauralCancellers, StableInverseKeepsTheMagnitude)
{
    using Biquads = Aurn::TransauralDecoderRecursiveSymmetricBiquads;
    // Each cascade is a gain followed by sections of four: b1, b2, a1, a2, as the response lambda
    // below reads them.
    const std::vector<std::vector<float>> cascades = {
        {0.5f, -2.0f, 0.0f, -0.5f, 0.1f},                        // real zero at 2
        {1.0f, -1.2f, 1.44f, 0.2f, 0.0f},                        // complex zeros at radius 1.2
        {2.0f, 0.3f, -2.5f, -0.9f, 0.4f, 1.0f, 0.9f, 0.3f, 0.2f}, // one zero in, one out; a second section
        {1.0f, 1.0f, 0.3f, 0.0f, 0.0f},                          // already minimum phase
    };
    // Evaluates the cascade at z = e^jw: the gain times, for each section, (1 + b1 z^-1 + b2 z^-2)
    // / (1 + a1 z^-1 + a2 z^-2).
    auto response = [](const std::vector<float>& c, double w) {
        std::complex<double> h = c[0];
        const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
        // 4s + 4 < size admits section s only when all four of its coefficients exist: one section
        // for five values, two for nine.
        for (unsigned s = 0; 4 * s + 4 < c.size(); ++s)
            h *= (1.0 + double(c[1 + 4 * s]) * z1 + double(c[2 + 4 * s]) * z2) /
                 (1.0 + double(c[3 + 4 * s]) * z1 + double(c[4 + 4 * s]) * z2);
        return h;
    };
    for (const auto& c : cascades)
    {
        // The inverse must have as many coefficients as the cascade it came from.
        const std::vector<float> inverse = Biquads::StableInverse(c.data(), static_cast<unsigned>(c.size()));
        ASSERT_EQ(inverse.size(), c.size());
        // About 63 frequencies between 0.01 and 3.14 rad; a product of magnitude 1 means the
        // inverse's magnitude is the reciprocal of the cascade's even where a zero was moved.
        for (double w = 0.01; w < 3.14; w += 0.05)
            EXPECT_NEAR(std::abs(response(c, w) * response(inverse, w)), 1.0, 1e-4) << w;
        for (unsigned s = 0; 4 * s + 4 < inverse.size(); ++s)
        {
            // Poles of the inverse: the roots of z^2 + a1 z + a2, inside the unit circle.
            const double a1 = inverse[3 + 4 * s], a2 = inverse[4 + 4 * s];
            // The complex square root covers a negative discriminant, where the two poles form a
            // conjugate pair.
            const std::complex<double> disc = std::sqrt(std::complex<double>(a1 * a1 - 4 * a2));
            // Both roots must lie strictly inside the unit circle, so the inverse filter is
            // stable.
            EXPECT_LT(std::abs((-a1 + disc) / 2.0), 1.0);
            EXPECT_LT(std::abs((-a1 - disc) / 2.0), 1.0);
        }
    }
    // Zeros on the unit circle are pulled inside; a zero gain gives silence.
    const std::vector<float> onCircle = {1.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    const auto pulled = Biquads::StableInverse(onCircle.data(), 5);
    // For a pair z^2 + a2 of radius r, a2 = r^2; the expected 0.999 squared means the pair now
    // sits at radius 0.999.
    EXPECT_NEAR(pulled[4], 0.999 * 0.999, 1e-6);
    // A cascade with gain 0 has no inverse; the inverse's gain is 0, so its output is silence.
    EXPECT_EQ(Biquads::StableInverse(flat(0).data(), 5)[0], 0.0f);
}

// Crosstalk cancellers: files -------------------------------------------------------------------

const std::string& folder()
{
    // One temporary folder for every file test in the process, made on the first call and kept
    // until the program ends.
    static const velomtest::TemporaryFolder made;
    return made.Path();
}

std::string writeFile(const std::string& name, const std::string& bytes)
{
    // The file is written at once, so the returned path names an existing file.
    const std::string path = folder() + "/" + name;
    velomtest::WriteFileBytes(path, bytes);
    return path;
}

velomdsp::File fileAt(const std::string& path) { return velomdsp::File(velomdsp::String(path.c_str())); }

/// A measurement file: the "HrtfInfos" table, then one frame per entry with its position(s)
/// (one row per loudspeaker) and its filters (one row per filter).
std::string measurementFile(const std::string& dataType, const std::string& filtersType,
                            const std::vector<std::vector<velomdsp::CartesianVector>>& positions,
                            const std::vector<Filters>& filters)
{
    // The header's channel count and filter length come from the first entry's filters; every
    // entry is written with those sizes.
    const auto channels = static_cast<uint32_t>(filters[0].size());
    const auto length = static_cast<uint32_t>(filters[0][0].size());
    const std::vector<std::pair<std::string, std::string>> infos{
        {"TableName", "HrtfInfos"},    {"Author", "tests"},          {"Owner", "VELOM"},
        {"Subject", "s"},              {"Generated", "today"},       {"Copyright", "Public"},
        {"SamplingRate", "44100"},     {"DataType", dataType},       {"FiltersType", filtersType},
        {"NumChannels", std::to_string(channels)},                  {"NumPoints", std::to_string(filters.size())},
        {"FiltersLength", std::to_string(length)},                  {"MeasurementSet", "m"},
        {"InterpolationSet", "unknown"}, {"Symmetrization", "true"}, {"SpatialInterpolation", "true"}};
    sdiftest::SdifTestWriter w;
    // The name-value table goes first and then the matrix types, before any frame.
    w.Header().NameValueChunk(infos).TypesChunk(sdiftest::MeasurementTypes());
    // One frame per entry, numbered from 1: an XCAR matrix of one row of x, y, z per position and
    // a filter matrix of one row per filter, named XFIR for FIR data and XIIR otherwise.
    for (uint32_t i = 0; i < filters.size(); ++i)
    {
        std::vector<double> xyz;
        for (const auto& p : positions[i])
            xyz.insert(xyz.end(), {p.x, p.y, p.z});
        std::vector<double> values;
        for (const auto& f : filters[i])
            values.insert(values.end(), f.begin(), f.end());
        w.AddFrame(sdiftest::Frame::Of(
            "HRTF", 0.0, i + 1,
            {sdiftest::Matrix::Of("XCAR", eFloat4, static_cast<uint32_t>(positions[i].size()), 3, xyz),
             sdiftest::Matrix::Of(filtersType == "FIR" ? "XFIR" : "XIIR", eFloat4, channels, length, values)}));
    }
    return w.Bytes();
}

std::string pairFile(const std::string& name, const std::string& dataType, const std::string& filtersType,
                     const Filters& f)
{
    // One entry holding a pair: the two positions at -30 and 30 degrees share the one filter set.
    return writeFile(name, measurementFile(dataType, filtersType, {{Direction(-30), Direction(30)}}, {f}));
}

std::string pointFile(const std::string& name, const std::string& dataType, const std::string& filtersType,
                      const Filters& f)
{
    // Two entries of one position each, at -30 and 30 degrees, with the same filters.
    return writeFile(name, measurementFile(dataType, filtersType, {{Direction(-30)}, {Direction(30)}}, {f, f}));
}

/// The text of the exception a call throws; "false" or "true" for its answer.
std::string outcome(const std::function<bool()>& call)
{
    try
    {
        // Folds both ways a load can refuse into one string, so a case can list either the answer
        // or the thrown text.
        return call() ? "true" : "false";
    }
    catch (const velomdsp::Exception& e)
    {
        return e.GetMessage().C_Str();
    }
}

TEST(TransauralCancellers, LoadingAndRefusalsLeaveThePreviousSetPlaying)
{
    // fir4 gives four filters of three taps; fir3 has only three filters and fir2 two, for the
    // symmetric canceller.
    const Filters fir4 = {{1, 0.2f, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}, {0.9f, 0, 0.1f}};
    const Filters fir3 = {{1, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}};
    const Filters fir2 = {{0.2f, 0, 0}, {1, 0.1f, 0}};
    // Six coefficients per biquad filter, which is not 4n + 1.
    const Filters biquad4x6 = Filters(4, {1, 0, 0, 0, 0, 0});
    const Filters biquad2x6 = Filters(2, {1, 0, 0, 0, 0, 0});
    // ARMA filters of five values each, a filter type these cancellers refuse.
    const Filters arma4 = Filters(4, {1, 0, 0, 0, 0});
    const Filters arma2 = Filters(2, {1, 0, 0, 0, 0});
    // Two biquad filters of one section each, the valid set for the biquad canceller.
    const Filters hrtf = {{1, 0.1f, 0, -0.2f, 0}, {0.3f, 0, 0, 0.5f, 0}};

    // The valid canceller sets carry the .b2t extension; the .hrtf-named copies below hold the
    // same data and are refused by extension.
    const std::string ls = pairFile("ls.b2t", "BinauralToTransauralLeastSquares", "FIR", fir4);
    const std::string ra = pairFile("ra.b2t", "BinauralToTransauralRecursiveAsymmetric", "FIR", fir4);
    const std::string rs = pointFile("rs.b2t", "BinauralToTransauralRecursiveSymmetric", "FIR", fir2);
    const std::string bq = pointFile("set.hrtf", "Binaural", "BiquadCells", hrtf);
    const std::string lsNamedHrtf = pairFile("ls.hrtf", "BinauralToTransauralLeastSquares", "FIR", fir4);
    const std::string rsNamedHrtf = pointFile("rs.hrtf", "BinauralToTransauralRecursiveSymmetric", "FIR", fir2);
    const std::string shuffler = pointFile("shuffler.b2t", "BinauralToTransauralShufflerSymmetric", "FIR", fir2);
    const std::string shufflerNamedHrtf = pointFile("shuffler.hrtf", "BinauralToTransauralShufflerSymmetric", "FIR", fir2);
    // Neither path is ever written: the missing .b2t and the .sofa file exist only as names.
    const std::string missing = folder() + "/missing.b2t";
    const std::string sofa = folder() + "/set.sofa";

    struct Refusal
    {
        std::string path;
        std::string answer; // "false", or the exception's text
    };
    struct Case
    {
        const char* name;
        Decoder::SubType subtype;
        std::string valid;
        std::vector<Refusal> refusals;
    };
    const std::string unexpected = "unexpected hrtf type in ";
    // For each canceller, the valid file and what each refusal must answer: "false", or the text
    // the load throws.
    const std::vector<Case> cases = {
        {"least squares",
         Decoder::LeastSquares,
         ls,
         {{ra, unexpected + ra},
          {pairFile("ls-arma.b2t", "BinauralToTransauralLeastSquares", "ARMA", arma4), "false"},
          {pairFile("ls-three.b2t", "BinauralToTransauralLeastSquares", "FIR", fir3), "false"},
          {pairFile("ls-six.b2t", "BinauralToTransauralLeastSquares", "BiquadCells", biquad4x6), "false"},
          {"", "no file specified "},
          {missing, unexpected + missing},
          {lsNamedHrtf, "invalid file extension " + lsNamedHrtf}}},
        {"recursive asymmetric",
         Decoder::RecursiveAsymmetric,
         ra,
         {{ls, unexpected + ls},
          {pairFile("ra-three.b2t", "BinauralToTransauralRecursiveAsymmetric", "FIR", fir3), "false"},
          {pairFile("ra-six.b2t", "BinauralToTransauralRecursiveAsymmetric", "BiquadCells", biquad4x6), "false"},
          {"", "no file specified "}}},
        {"recursive symmetric",
         Decoder::RecursiveSymmetric,
         rs,
         {{shuffler, unexpected + shuffler},
          {pointFile("rs-arma.b2t", "BinauralToTransauralRecursiveSymmetric", "ARMA", arma2), "false"},
          {pointFile("rs-three.b2t", "BinauralToTransauralRecursiveSymmetric", "FIR", fir3), "false"},
          {pointFile("rs-six.b2t", "BinauralToTransauralRecursiveSymmetric", "BiquadCells", biquad2x6), "false"},
          {"", "false"}, // the built-in shuffler set is of another architecture
          {missing, unexpected + missing},
          {rsNamedHrtf, "invalid file extension " + rsNamedHrtf}}},
        {"biquad canceller",
         Decoder::RecursiveSymmetricBiquads,
         bq,
         {{pointFile("fir.hrtf", "Binaural", "FIR", fir2), "false"},
          {pointFile("three.hrtf", "Binaural", "BiquadCells", Filters(3, {1, 0, 0, 0, 0})), "false"},
          {pointFile("six.hrtf", "Binaural", "BiquadCells", biquad2x6), "false"},
          {shufflerNamedHrtf, unexpected + shufflerNamedHrtf},
          {sofa, unexpected + sofa}}},
    };

    const Signal l = noise(256, 41), r = noise(256, 42);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each decoder loads the valid file first, so every refusal has a set to keep.
        auto make = [&] {
            std::unique_ptr<Decoder> d(Decoder::Create(2, 2, Decoder::Transaural, c.subtype));
            d->Configure(44100.0f, 64, true);
            d->SetLoudspeakerPositions(Layout({-30, 30}));
            EXPECT_EQ(outcome([&] { return d->LoadFromFile(fileAt(c.valid)); }), "true");
            return d;
        };
        auto d = make();
        // Never given a refused file; running it beside d after every refusal keeps both in the
        // same state, so equal outputs show that d kept its set.
        auto twin = make(); // never given a refused file
        // The header query lives on TransauralDecoder, not on Decoder, hence the cast.
        auto* canceller = dynamic_cast<TransauralDecoder*>(d.get());
        ASSERT_NE(canceller, nullptr);
        ASSERT_NE(canceller->GetHrtfHeaderInfos(), nullptr);
        // The header names the valid file's full path.
        EXPECT_EQ(std::string(canceller->GetHrtfHeaderInfos()->fileName.C_Str()), c.valid);
        EXPECT_EQ(runDecoder(*d, {l, r}, 64), runDecoder(*twin, {l, r}, 64));
        for (const Refusal& refusal : c.refusals)
        {
            SCOPED_TRACE(refusal.path);
            // After each refusal the header still names the valid file and d sounds as the twin
            // does.
            EXPECT_EQ(outcome([&] { return d->LoadFromFile(fileAt(refusal.path)); }), refusal.answer);
            EXPECT_EQ(std::string(canceller->GetHrtfHeaderInfos()->fileName.C_Str()), c.valid);
            const auto got = runDecoder(*d, {l, r}, 64);
            EXPECT_EQ(got, runDecoder(*twin, {l, r}, 64));
            // Frame 100 must not be silent, or comparing with the twin would prove nothing.
            EXPECT_GT(std::abs(got[0][100]) + std::abs(got[1][100]), 0.0f);
        }
    }

    // The biquad canceller takes the built-in HRTF set for the empty name.
    auto d = Decoder::Create(2, 2, Decoder::Transaural, Decoder::RecursiveSymmetricBiquads);
    std::unique_ptr<Decoder> owned(d);
    auto& canceller = dynamic_cast<TransauralDecoder&>(*d);
    // Before any load there is no header.
    EXPECT_EQ(canceller.GetHrtfHeaderInfos(), nullptr);
    // An empty name loads the built-in set: 710 points, filter order 12, biquad cells only.
    EXPECT_TRUE(d->LoadFromFile(fileAt("")));
    EXPECT_EQ(canceller.GetHrtfHeaderInfos()->numPoints, 710u);
    EXPECT_EQ(canceller.GetFilterOrder(), 12u);
    EXPECT_FALSE(canceller.CanProcessThisTypeOfFilter(FIR));
    EXPECT_TRUE(canceller.CanProcessThisTypeOfFilter(BiquadCells));
    velomdsp::StringArray lines;
    d->PrintInfos(lines);
    ASSERT_GE(lines.Size(), 2u);
    // rfind from position 0 is a starts-with test on the second-to-last info line.
    EXPECT_EQ(std::string(lines[lines.Size() - 2].C_Str()).rfind("left speaker position (az,el)  : ( ", 0), 0u);
}

// Crosstalk cancellers: level, runaway, updates ------------------------------------------------

TEST(TransauralCancellers, RunawayLoopsAreResetAndSilenced)
{
    // Loop gains of 1.5: every loop grows without bound unless the guard steps in.
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<Decoder>()> make;
    };
    // The cross filters of -1.5 in the recursive networks and the 1.5 cross gain of the biquad
    // canceller make each loop gain larger than 1, as the comment above says.
    const std::vector<Case> cases = {
        {"recursive asymmetric",
         [] { return loaded<Aurn::TransauralDecoderRecursiveAsymmetric>(pairSet(
                  Arch::BinauralToTransauralRecursiveAsymmetric, FIR, {{-30, 30, {{1}, {-1.5f}, {1}, {-1.5f}}}})); }},
        {"recursive symmetric",
         [] { return loaded<Aurn::TransauralDecoderRecursiveSymmetric>(
                  pointSet(Arch::BinauralToTransauralRecursiveSymmetric, FIR, {{Direction(-30), {{-1.5f}, {1}}}})); }},
        {"biquad canceller",
         [] { return loaded<Aurn::TransauralDecoderRecursiveSymmetricBiquads>(
                  pointSet(Arch::Binaural, BiquadCells, {{Direction(-30), {flat(1), flat(1.5f)}, 0.1f},
                                                         {Direction(30), {flat(1), flat(1.5f)}, -0.1f}})); }},
    };
    // 7680 frames, 120 blocks of 64.
    const unsigned long n = 64 * 120;
    Signal l = noise(n, 51), r = noise(n, 52);
    for (unsigned long k = 0; k < n; ++k)
    {
        // The noise is halved on both inputs.
        l[k] *= 0.5f;
        r[k] *= 0.5f;
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto d = c.make();
        // Host blocks of 64 equal the largest block, so output block b starts exactly at frame 64
        // b.
        const auto out = runDecoder(*d, {l, r}, 64);
        unsigned trips = 0;
        unsigned restarts = 0;
        bool tripped = false;
        for (unsigned long block = 0; block < n / 64; ++block)
        {
            // A block after a trip starts sounding again; a trip silences the rest of its block.
            if (tripped && (out[0][64 * block] != 0.0f || out[1][64 * block] != 0.0f))
                ++restarts;
            unsigned long silentTail = 0;
            // Counts frames from the block's end backwards while both channels are exactly zero; k
            // + 1 > start stops at the block's first frame, and in block 0 the wrap of k past 0
            // ends the loop too.
            for (unsigned long k = 64 * block + 63; k + 1 > 64 * block && out[0][k] == 0.0f && out[1][k] == 0.0f; --k)
                ++silentTail;
            // Two or more silent frames at a block's end count as a trip; a single exact zero pair
            // is not taken as one.
            tripped = silentTail >= 2;
            if (tripped)
                ++trips;
            for (unsigned long k = 64 * block; k < 64 * block + 64; ++k)
                for (unsigned ch = 0; ch < 2; ++ch)
                {
                    // Every frame must be finite and within 2000 in magnitude, trip or not.
                    ASSERT_TRUE(std::isfinite(out[ch][k])) << k;
                    ASSERT_LE(std::abs(out[ch][k]), 2.0e3f) << k;
                }
        }
        // More than two trips and restarts: the guard acts again and again rather than once, and
        // the canceller plays again after each reset.
        EXPECT_GT(trips, 2u);
        EXPECT_GT(restarts, 2u); // each reset starts the canceller again
    }
}

TEST(TransauralCancellers, BiquadCancellerPassesAFullScaleProgramUngated)
{
    // The built-in HRTF set, loudspeakers at +-30 degrees: a 0 dBFS sine comes out as 1000 times
    // the same sine at -60 dBFS, well above 1 in magnitude, the guard never stepping in.
    auto run = [](float amplitude) {
        // The built-in set through the biquad canceller at -30 and 30 degrees, half a second of 1
        // kHz sine on each input.
        std::unique_ptr<Decoder> d(Decoder::Create(2, 2, Decoder::Transaural, Decoder::RecursiveSymmetricBiquads));
        d->Configure(44100.0f, 64, true);
        d->SetLoudspeakerPositions(Layout({-30, 30}));
        EXPECT_TRUE(d->LoadFromFile(fileAt("")));
        Signal l(22050), r(22050);
        for (unsigned long k = 0; k < l.size(); ++k)
        {
            l[k] = amplitude * static_cast<float>(std::sin(2.0 * aurntest::Pi * 1000.0 * k / 44100.0));
            // The right input lags by 2 radians so the two inputs differ.
            r[k] = amplitude * static_cast<float>(std::sin(2.0 * aurntest::Pi * 1000.0 * k / 44100.0 + 2.0));
        }
        return runDecoder(*d, {l, r}, 64);
    };
    // The same program at 0 dBFS and at -60 dBFS; if the canceller is linear and never gated, loud
    // is 1000 times quiet.
    const auto loud = run(1.0f);
    const auto quiet = run(0.001f);
    double peak = 0.0;
    for (unsigned ch = 0; ch < 2; ++ch)
        for (float v : loud[ch])
            peak = std::max(peak, double(std::abs(v)));
    // The peak must exceed 1, so the check also covers outputs beyond full scale.
    EXPECT_GT(peak, 1.0);
    for (unsigned ch = 0; ch < 2; ++ch)
        for (unsigned long k = 0; k < loud[ch].size(); ++k)
            ASSERT_NEAR(loud[ch][k], 1000.0f * quiet[ch][k], 1e-3 * peak) << ch << " " << k;
}

/// Decaying taps with a given sum of magnitudes.
std::vector<float> smoothFir(unsigned seed, unsigned taps, float norm)
{
    // Taps of noise shaped by exp(-0.3 k) plus 1 at tap 0, then scaled so their magnitudes sum to
    // norm; since |H(w)| never exceeds the sum of |h|, norm also bounds the filter's gain at every
    // frequency.
    std::vector<float> h(taps);
    const Signal x = noise(taps, seed);
    double sum = 0.0;
    for (unsigned k = 0; k < taps; ++k)
    {
        h[k] = x[k] * std::exp(-0.3f * k) + (k == 0 ? 1.0f : 0.0f);
        sum += std::abs(h[k]);
    }
    for (float& v : h)
        v = static_cast<float>(v * norm / sum);
    return h;
}

/// Two sets and two layouts per canceller, for the update tests.
struct UpdateCase
{
    // make returns a configured canceller with no layout and no set; set(which) builds set 0 or
    // set 1.
    const char* name;
    std::function<std::unique_ptr<Decoder>()> make;
    std::function<TransauralDecoder::FilterSet(int which)> set;
};

template <class D> std::unique_ptr<Decoder> makeLoadable()
{
    // Configured at 44100 Hz with blocks of 64, but no layout and no set yet: each test sets both.
    auto d = std::make_unique<Loadable<D>>();
    d->Configure(44100.0f, 64, true);
    return d;
}

bool install(Decoder& d, TransauralDecoder::FilterSet set)
{
    // Tries each Loadable type in turn; a decoder of any other type, such as one from
    // Decoder::Create, gets false.
    if (auto* a = dynamic_cast<Loadable<Aurn::TransauralDecoderLeastSquares>*>(&d))
        return a->Install(std::move(set));
    if (auto* a = dynamic_cast<Loadable<Aurn::TransauralDecoderRecursiveAsymmetric>*>(&d))
        return a->Install(std::move(set));
    if (auto* a = dynamic_cast<Loadable<Aurn::TransauralDecoderRecursiveSymmetric>*>(&d))
        return a->Install(std::move(set));
    if (auto* a = dynamic_cast<Loadable<Aurn::TransauralDecoderRecursiveSymmetricBiquads>*>(&d))
        return a->Install(std::move(set));
    return false;
}

std::vector<UpdateCase> updateCases()
{
    auto asymmetricFilters = [](unsigned seed, bool recursive) {
        // The cross filters are scaled to 0.4 for the recursive network and 0.5 for least squares,
        // the direct ones to 1.
        const float cross = recursive ? 0.4f : 0.5f;
        return Filters{smoothFir(seed, 16, 1.0f), smoothFir(seed + 1, 16, cross), smoothFir(seed + 2, 16, 1.0f),
                       smoothFir(seed + 3, 16, cross)};
    };
    auto pairs = [=](Arch architecture, int which, bool recursive) {
        // Set 0 uses seeds 100 to 103 at 30 degrees and 105 to 108 at 45; set 1 uses 110 to 113
        // and 115 to 118.
        const unsigned seed = 100 + 10 * which;
        return pairSet(architecture, FIR,
                       {{-30, 30, asymmetricFilters(seed, recursive)}, {-45, 45, asymmetricFilters(seed + 5, recursive)}});
    };
    return {
        {"least squares", makeLoadable<Aurn::TransauralDecoderLeastSquares>,
         [=](int which) { return pairs(Arch::BinauralToTransauralLeastSquares, which, false); }},
        {"recursive asymmetric", makeLoadable<Aurn::TransauralDecoderRecursiveAsymmetric>,
         [=](int which) { return pairs(Arch::BinauralToTransauralRecursiveAsymmetric, which, true); }},
        {"recursive symmetric", makeLoadable<Aurn::TransauralDecoderRecursiveSymmetric>,
         [](int which) {
             // Two entries, at -30 and -45 degrees, with cross filters scaled to 0.4 and 0.3.
             const unsigned seed = 200 + 10 * which;
             return pointSet(Arch::BinauralToTransauralRecursiveSymmetric, FIR,
                             {{Direction(-30), {smoothFir(seed, 16, 0.4f), smoothFir(seed + 1, 16, 1.0f)}},
                              {Direction(-45), {smoothFir(seed + 2, 16, 0.3f), smoothFir(seed + 3, 16, 1.0f)}}});
         }},
        {"biquad canceller", makeLoadable<Aurn::TransauralDecoderRecursiveSymmetricBiquads>,
         [](int which) {
             // The two sets differ only in the gain of Hc, 0.4 against 0.3; Hi has two sections.
             const float c = which == 0 ? 0.4f : 0.3f;
             const std::vector<float> hi = {1.0f, 0.2f, 0.0f, -0.3f, 0.0f, 0.1f, 0.05f, 0.2f, 0.1f};
             const std::vector<float> hc = {c, 1.0f, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
             // Four entries at plus and minus 30 and 45 degrees, the itd changing sign with the
             // side.
             return pointSet(Arch::Binaural, BiquadCells,
                             {{Direction(-30), {hi, hc}, 0.25f}, {Direction(30), {hi, hc}, -0.25f},
                              {Direction(-45), {hi, hc}, 0.35f}, {Direction(45), {hi, hc}, -0.35f}});
         }},
    };
}

/// A 1 kHz sine on both inputs, of different level and phase.
std::vector<Signal> sine(unsigned long n)
{
    // Amplitudes 0.5 and 0.3, and the right input 1 radian ahead.
    std::vector<Signal> x(2, Signal(n));
    for (unsigned long k = 0; k < n; ++k)
    {
        const double t = 2.0 * aurntest::Pi * 1000.0 * k / 44100.0;
        x[0][k] = 0.5f * static_cast<float>(std::sin(t));
        x[1][k] = 0.3f * static_cast<float>(std::sin(t + 1.0));
    }
    return x;
}

// The largest frame-to-frame difference on either channel from frame from on; for a 1 kHz sine of
// amplitude A at 44100 Hz it is at most 2 A sin(pi x 1000 / 44100), about 0.142 A.
double largestStep(const std::vector<Signal>& out, unsigned long from)
{
    double step = 0.0;
    for (const Signal& s : out)
        for (unsigned long k = from + 1; k < s.size(); ++k)
            step = std::max(step, double(std::abs(s[k] - s[k - 1])));
    return step;
}

TEST(TransauralCancellers, UpdatesEvery50msNeitherClickNorAllocate)
{
    const std::vector<velomdsp::CartesianArray> layouts = {Layout({-30, 30}), Layout({-45, 45})};
    const unsigned long settle = 4410; // 100 ms
    const unsigned long period = 2205; // 50 ms
    // 8820 frames: 100 ms of settling, then 100 ms in which the steady steps are measured.
    const std::vector<Signal> steadyInput = sine(settle + 4410);
    // 48510 frames, 22 periods of 2205, so 21 events follow the first period.
    const std::vector<Signal> input = sine(settle + 20 * period);
    for (const UpdateCase& c : updateCases())
    {
        SCOPED_TRACE(c.name);
        double steady = 0.0;
        // The bound is the largest steady step over both sets and both layouts, so whichever state
        // the decoder is in the limit holds.
        for (int which : {0, 1})
            for (const auto& layout : layouts)
            {
                auto d = c.make();
                d->SetLoudspeakerPositions(layout);
                ASSERT_TRUE(install(*d, c.set(which)));
                steady = std::max(steady, largestStep(runDecoder(*d, steadyInput, 64), settle));
            }
        // The bound must not be near zero, or any output would fail it and the check would mean
        // nothing.
        ASSERT_GT(steady, 0.01);

        auto d = c.make();
        d->SetLoudspeakerPositions(layouts[0]);
        ASSERT_TRUE(install(*d, c.set(0)));
        std::vector<Signal> out(2, Signal(input[0].size(), 0.0f));
        long allocations = 0;
        int event = 0;
        // The same decoder runs period after period, so filter state carries across each update.
        for (unsigned long offset = 0; offset < input[0].size(); offset += period)
        {
            if (offset > 0)
            {
                // Odd events move the loudspeakers, even ones load the other set.
                ++event;
                // Event 1 moves to layouts[1], event 2 installs set 1, event 3 returns to
                // layouts[0], event 4 installs set 0, and so on, always changing something.
                if (event % 2 == 1)
                    d->SetLoudspeakerPositions(layouts[(event / 2 + 1) % 2]);
                else
                    ASSERT_TRUE(install(*d, c.set((event / 2) % 2)));
            }
            const unsigned long n = std::min(period, input[0].size() - offset);
            std::vector<Signal> piece = {Signal(input[0].begin() + offset, input[0].begin() + offset + n),
                                         Signal(input[1].begin() + offset, input[1].begin() + offset + n)};
            // Only the frames inside Process add to allocations, so building the pieces here does
            // not count.
            const auto got = runDecoder(*d, piece, 64, &allocations);
            for (unsigned ch = 0; ch < 2; ++ch)
                std::copy(got[ch].begin(), got[ch].end(), out[ch].begin() + offset);
        }
        // Updates may at most double the steady step; the first 100 ms, before settling, are not
        // checked.
        EXPECT_LE(largestStep(out, settle), 2.0 * steady) << "steady " << steady;
        if (velomdsp::testing::AllocationCounter::Available())
        {
            EXPECT_EQ(allocations, 0);
        }
    }
}

TEST(TransauralCancellers, UpdatesFromAControlThreadWhileBlocksRun)
{
    // The audio thread runs blocks while a control thread moves the loudspeakers and loads sets
    // as fast as it can: every output stays within the bound of the steady outputs' steps, and
    // the blocks allocate nothing.
    const std::vector<velomdsp::CartesianArray> layouts = {Layout({-30, 30}), Layout({-45, 45})};
    const std::vector<Signal> input = sine(44100);
    for (const UpdateCase& c : updateCases())
    {
        SCOPED_TRACE(c.name);
        double steady = 0.0;
        for (int which : {0, 1})
            for (const auto& layout : layouts)
            {
                auto d = c.make();
                d->SetLoudspeakerPositions(layout);
                ASSERT_TRUE(install(*d, c.set(which)));
                // Steady steps come from 8820 frames with the first 4410 skipped, as in the test
                // above.
                steady = std::max(steady, largestStep(runDecoder(*d, sine(8820), 64), 4410));
            }
        auto d = c.make();
        d->SetLoudspeakerPositions(layouts[0]);
        ASSERT_TRUE(install(*d, c.set(0)));
        // 4410 frames are 100 whole periods of 1 kHz at 44100 Hz, so the race's input starts at
        // the phase where this run ended.
        runDecoder(*d, sine(4410), 64); // settled before the race
        std::atomic<bool> done{false};
        std::atomic<int> events{0};
        // Even events alternate the layout, odd ones the set: 0 moves to layouts[1], 1 installs
        // set 1, 2 returns to layouts[0], 3 installs set 0.
        std::thread control([&] {
            for (int event = 0; !done.load(); ++event)
            {
                if (event % 2 == 0)
                    d->SetLoudspeakerPositions(layouts[(event / 2 + 1) % 2]);
                else
                    install(*d, c.set((event / 2 + 1) % 2));
                // events holds the number of events finished, so the audio side can wait for a
                // change.
                events.store(event + 1);
                std::this_thread::yield();
            }
        });
        // The race starts only once the control thread has finished its first event.
        while (events.load() == 0)
            std::this_thread::yield();
        long allocations = 0;
        std::vector<Signal> out(2);
        // The race continues the sine where the settling run left it (a whole number of periods),
        // in pieces of 25 ms; each piece waits for one more control event so that the two
        // threads interleave, while the events themselves run beside the blocks.
        const unsigned long piece = 1102;
        for (unsigned long offset = 0; offset + piece <= input[0].size(); offset += piece)
        {
            const int seen = events.load();
            // Blocks until the control thread finishes one more event after the last piece.
            while (events.load() == seen)
                std::this_thread::yield();
            std::vector<Signal> part = {Signal(input[0].begin() + offset, input[0].begin() + offset + piece),
                                        Signal(input[1].begin() + offset, input[1].begin() + offset + piece)};
            // allocations counts only inside Process; the inserts into out below grow the vectors
            // outside the counted calls.
            const auto got = runDecoder(*d, part, 64, &allocations);
            for (unsigned ch = 0; ch < 2; ++ch)
                out[ch].insert(out[ch].end(), got[ch].begin(), got[ch].end());
        }
        // Stops the control loop; join waits for the event in progress before d is used again.
        done = true;
        control.join();
        // Checked from the first frame, since the decoder settled before the race.
        EXPECT_LE(largestStep(out, 0), 2.0 * steady) << "steady " << steady;
        if (velomdsp::testing::AllocationCounter::Available())
        {
            EXPECT_EQ(allocations, 0);
        }
        // More than ten networks must have been taken by the canceller, so the updates really
        // reached the blocks during the race.
        EXPECT_GT(dynamic_cast<TransauralDecoder&>(*d).GetNumNetworksTaken(), 10u);
    }
}

} // namespace

} // namespace transaural_more_test
