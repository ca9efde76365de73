// Transaural-to-binaural rendering, the least-squares and recursive crosstalk cancellers: their
// networks against closed forms, loading and refusals, the runaway guard, and updates that
// neither click nor allocate while blocks run.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "BlockHarness.h"
#include "PanTestSupport.h"
#include "decoder/AurnTransauralToBinaural.h"
#include "engine/AurnLowLevelAurnomator.h"
#include "hrtf/AurnHrtf.h"
#include "math/VelomDspConstants.h"
#include "pan/AurnBinauralPanningDirect.h"
#include "text/VelomDspException.h"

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
        buildKdTree();
    }
    void LoadFromFile(const velomdsp::File&) override {}
};

/// A binaural FIR set of a few points: each ear a short decaying echo pattern of its own.
std::unique_ptr<Aurn::HrtfData> firSet(unsigned taps)
{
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
    const unsigned long length = inputs[0].size();
    std::vector<Signal> outputs(d.GetNumOutputs(), Signal(length, 0.0f));
    std::vector<const float*> in(d.GetNumInputs());
    std::vector<float*> out(d.GetNumOutputs());
    for (unsigned long offset = 0; offset < length; offset += blockSize)
    {
        const unsigned long n = std::min(blockSize, length - offset);
        for (unsigned i = 0; i < in.size(); ++i)
            in[i] = inputs[i].data() + offset;
        for (unsigned k = 0; k < out.size(); ++k)
            out[k] = outputs[k].data() + offset;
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
    BinauralPanningDirect pan(1, 2);
    pan.Configure(44100.0f, maxBlock, true);
    pan.SetSourcePosition(0, position, false, false);
    if (set != nullptr)
    {
        // A set of the same points, installed after the position, then the state cleared.
        std::vector<HrtfPoint> copy(set->GetPoints());
        const auto& h = set->GetHrtfHeaderInfos();
        EXPECT_TRUE(pan.InstallHrtf(std::make_shared<MemorySet>(copy, h.filterType, h.numCoefficients, h.numChannels,
                                                                 h.architecture)));
        pan.Clear();
    }
    std::vector<Signal> out(2, Signal(x.size(), 0.0f));
    for (unsigned long offset = 0; offset < x.size(); offset += hostBlock)
        for (unsigned long done = 0; done < std::min(hostBlock, x.size() - offset);)
        {
            const unsigned long m = std::min<unsigned long>(maxBlock, std::min(hostBlock, x.size() - offset) - done);
            const float* in = x.data() + offset + done;
            float* o[2] = {out[0].data() + offset + done, out[1].data() + offset + done};
            pan.Process(o, &in, m);
            done += m;
        }
    return out;
}

void expectScaled(const std::vector<Signal>& got, const std::vector<Signal>& reference, float scale)
{
    double peak = 0.0;
    for (unsigned ear = 0; ear < 2; ++ear)
        for (unsigned long t = 0; t < got[ear].size(); ++t)
        {
            peak = std::max(peak, std::abs(double(reference[ear][t])));
            ASSERT_NEAR(got[ear][t], reference[ear][t] * scale, 1e-6) << "ear " << ear << " frame " << t;
        }
    EXPECT_GT(peak, 0.05); // the rendering is not silence
}

TEST(TransauralToBinaural, OneActiveFeedIsItsDirectRenderingOverSqrt2)
{
    const auto layout = Layout({-45, 45, 135, -135});
    const Signal x = noise(1500, 3);
    for (unsigned active = 0; active < 4; ++active)
    {
        SCOPED_TRACE(active);
        TransauralToBinaural d(4, 2);
        // Host blocks of 200 frames are cut into pieces of the largest block, 64.
        d.Configure(44100.0f, 64, true);
        d.SetLoudspeakerPositions(layout);
        std::vector<Signal> inputs(4, Signal(x.size(), 0.0f));
        inputs[active] = x;
        const auto got = runDecoder(d, inputs, 200);
        expectScaled(got, directRendering(layout[active], x, 64, 200), velomdsp::Constants::one_over_sqrt2);
    }
}

TEST(TransauralToBinaural, FeedsAddUp)
{
    const auto layout = Layout({-30, 30, 110});
    TransauralToBinaural d(3, 2);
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
    auto make = [&] {
        auto d = std::make_unique<TransauralToBinaural>(4, 2);
        d->Configure(44100.0f, 64, true);
        d->SetLoudspeakerPositions(layout);
        return d;
    };
    // The twin goes through the same blocks and never loads: a refusal must leave the two alike.
    auto d = make();
    auto twin = make();
    auto expectBuiltIn = [&](const char* what) {
        SCOPED_TRACE(what);
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ(d->GetPanner(i).GetHrtfSet(), BinauralPanning::GetBuiltInHrtf()) << i;
        EXPECT_EQ(runDecoder(*d, inputs, 64), runDecoder(*twin, inputs, 64));
    };

    // Refused sets: one channel, another architecture, a biquad length not of the form 4n + 1.
    const auto& points = BinauralPanning::GetBuiltInHrtf()->GetPoints();
    std::vector<std::unique_ptr<Aurn::HrtfData>> refused;
    refused.push_back(std::make_unique<MemorySet>(points, Aurn::Hrtfs::BiquadCells, 25, 1, Aurn::Hrtfs::Binaural));
    refused.push_back(std::make_unique<MemorySet>(points, Aurn::Hrtfs::BiquadCells, 25, 2,
                                                  Aurn::Hrtfs::BinauralToTransauralShufflerSymmetric));
    refused.push_back(std::make_unique<MemorySet>(points, Aurn::Hrtfs::BiquadCells, 24, 2, Aurn::Hrtfs::Binaural));
    for (auto& set : refused)
    {
        EXPECT_FALSE(d->InstallFilterSet(set));
        EXPECT_NE(set, nullptr); // handed back to the caller
        expectBuiltIn("refused set");
    }
    // A file the loader refuses throws its text and changes nothing.
    try
    {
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
    EXPECT_EQ(fir, nullptr);
    for (unsigned i = 0; i < 4; ++i)
    {
        EXPECT_EQ(d->GetPanner(i).GetHrtfSet(), d->GetPanner(0).GetHrtfSet()) << i;
        EXPECT_EQ(d->GetPanner(i).GetFilterType(), BinauralPanning::FIRFilter) << i;
    }
    for (unsigned active = 0; active < 4; ++active)
    {
        d->Clear();
        std::vector<Signal> one(4, Signal(x.size(), 0.0f));
        one[active] = x;
        expectScaled(runDecoder(*d, one, 64), directRendering(layout[active], x, 64, 64, copy.get()),
                     velomdsp::Constants::one_over_sqrt2);
    }
    velomdsp::StringArray lines;
    d->PrintInfos(lines);
    ASSERT_GT(lines.Size(), 0u);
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
    TransauralToBinaural d(4, 2);
    d.Configure(44100.0f, 64, true);
    const auto layout = Layout({-45, 45, 135, -135});
    d.SetLoudspeakerPositions(layout);
    try
    {
        d.SetLoudspeakerPositions(Layout({10, 20}));
        ADD_FAILURE() << "no exception";
    }
    catch (const velomdsp::Exception& e)
    {
        EXPECT_NE(std::string(e.GetMessage().C_Str()).find("2 loudspeaker positions for 4"), std::string::npos)
            << e.GetMessage().C_Str();
    }
    for (unsigned i = 0; i < 4; ++i)
    {
        EXPECT_EQ(d.GetPositions()[i], layout[i]) << i;
        EXPECT_EQ(d.GetPanner(i).GetSourcePositions()[0], layout[i]) << i;
    }
    // A longer layout uses its first points.
    const auto longer = Layout({0, 90, 180, -90, 33});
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
    for (const Case& c : {Case{1, 2, false}, Case{2, 2, true}, Case{4, 2, true}, Case{4, 3, false}, Case{0, 2, false}})
    {
        std::unique_ptr<Decoder> d(Decoder::Create(c.in, c.out, Decoder::Trans2Bin, Decoder::DefaultSubType));
        const Decoder& made = *d;
        EXPECT_EQ(typeid(made) == typeid(TransauralToBinaural), c.built) << c.in << " x " << c.out;
        EXPECT_EQ(typeid(made) == typeid(Aurn::NullDecoder), !c.built) << c.in << " x " << c.out;
        EXPECT_EQ(d->GetNumInputs(), c.in);
        EXPECT_EQ(d->GetNumOutputs(), c.out);
    }
    TransauralToBinaural d(3, 2);
    EXPECT_STREQ(d.GetInputDescription(2).C_Str(), "input #3");
    EXPECT_STREQ(d.GetOutputDescription(1).C_Str(), "speaker #2");
    velomdsp::StringArray lines;
    d.PrintInfos(lines);
    ASSERT_GT(lines.Size(), 3u);
}

TEST(TransauralToBinaural, ProcessAllocatesNothing)
{
    if (!velomdsp::testing::AllocationCounter::Available())
        GTEST_SKIP() << "allocation counting needs the AddressSanitizer build";
    TransauralToBinaural d(4, 2);
    d.Configure(48000.0f, 64, true);
    d.SetLoudspeakerPositions(Layout({-45, 45, 135, -135}));
    std::vector<Signal> inputs(4, noise(1000, 2));
    long allocations = 0;
    runDecoder(d, inputs, 300, &allocations); // longer than the largest block
    EXPECT_EQ(allocations, 0);
}

} // namespace
