// Which engine configurations exist: the ordered rules of AurnConfiguration::IsSupported at their
// boundaries, and the engine's constructor refusing every configuration they refuse.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/AurnAurnConfiguration.h"
#include "engine/AurnLowLevelAurnomator.h"
#include "text/VelomDspException.h"

namespace engine_bounds_test
{

namespace
{

using Aurn::AurnConfiguration;
using Aurn::Decoder;
using Aurn::Pan;
using Aurn::SourceVoice;

struct Row
{
    // The leading number of each label is the rule's place in the order in which IsSupported
    // checks them, and the row's other values keep every earlier rule satisfied.
    const char* rule; // the rule that decides the row
    unsigned int sources;
    unsigned int speakers;
    unsigned int internals;
    unsigned int reverbs;
    Pan::Type pan;
    unsigned int numPan;
    Decoder::Type decoder;
    unsigned int cascades;
    AurnConfiguration::Mode mode;
    unsigned int monoSources;   // mixed mode: this many mono sources first,
    unsigned int stereoSources; // then this many stereo ones
    bool supported;
};

// Short names for the modes, used in the row table.
constexpr auto Mono = AurnConfiguration::Mono;
constexpr auto Stereo = AurnConfiguration::Stereo;
constexpr auto Mixed = AurnConfiguration::Mixed;

// clang-format off
const std::vector<Row> rows = {
    // 1: upper bounds of the counts.
    {"1 sources",    1024, 2, 8, 1, Pan::Angular, 2, Decoder::Null, 1, Mono, 0, 0, true},
    {"1 sources",    1025, 2, 8, 1, Pan::Angular, 2, Decoder::Null, 1, Mono, 0, 0, false},
    {"1 speakers",   1, 1025, 8, 1, Pan::Angular, 1025, Decoder::Null, 1, Mono, 0, 0, false},
    {"1 internals",  1, 2, 1025, 1, Pan::Angular, 2, Decoder::Null, 1, Mono, 0, 0, false},
    {"1 pan",        1, 2, 8, 1, Pan::Angular, 1025, Decoder::Null, 1, Mono, 0, 0, false},
    {"1 reverbs",    1, 2, 8, 16, Pan::Angular, 2, Decoder::Null, 1, Mono, 0, 0, true},
    {"1 reverbs",    1, 2, 8, 17, Pan::Angular, 2, Decoder::Null, 1, Mono, 0, 0, false},
    {"1 cascades",   1, 2, 8, 1, Pan::Angular, 2, Decoder::Null, 8, Mono, 0, 0, true},
    {"1 cascades",   1, 2, 8, 1, Pan::Angular, 2, Decoder::Null, 9, Mono, 0, 0, false},
    // 2: lower bounds.
    {"2 sources",    0, 2, 8, 1, Pan::Angular, 2, Decoder::Null, 1, Mono, 0, 0, false},
    {"2 speakers",   1, 0, 8, 1, Pan::Angular, 0, Decoder::Null, 1, Mono, 0, 0, false},
    {"2 reverbs",    1, 2, 8, 0, Pan::Angular, 2, Decoder::Null, 1, Mono, 0, 0, false},
    {"2 internals",  1, 2, 1, 1, Pan::Angular, 2, Decoder::Null, 1, Mono, 0, 0, false},
    {"2 internals",  1, 2, 2, 1, Pan::Angular, 2, Decoder::Null, 1, Mono, 0, 0, true},
    {"2 internals",  1, 2, 32, 1, Pan::Angular, 2, Decoder::Null, 1, Mono, 0, 0, true},
    {"2 internals",  1, 2, 33, 1, Pan::Angular, 2, Decoder::Null, 1, Mono, 0, 0, false},
    {"2 pan",        1, 2, 8, 1, Pan::Angular, 0, Decoder::Null, 1, Mono, 0, 0, false},
    {"2 cascades",   1, 2, 8, 1, Pan::Angular, 2, Decoder::Null, 0, Mono, 0, 0, false},
    // 3: two inputs per stereo source.
    {"3 stereo",     512, 2, 8, 1, Pan::Angular, 2, Decoder::Null, 1, Stereo, 0, 0, true},
    {"3 stereo",     513, 2, 8, 1, Pan::Angular, 2, Decoder::Null, 1, Stereo, 0, 0, false},
    // 4: even internal counts with stereo sources.
    {"4 stereo odd", 1, 2, 7, 1, Pan::Angular, 2, Decoder::Null, 1, Stereo, 0, 0, false},
    {"4 mixed odd",  2, 2, 7, 1, Pan::Angular, 2, Decoder::Null, 1, Mixed, 1, 1, false},
    {"4 mono odd",   1, 2, 7, 1, Pan::Angular, 2, Decoder::Null, 1, Mono, 0, 0, true},
    // 5: mixed input count.
    {"5 mixed",      862, 2, 8, 1, Pan::Angular, 2, Decoder::Null, 1, Mixed, 700, 162, true},
    {"5 mixed",      863, 2, 8, 1, Pan::Angular, 2, Decoder::Null, 1, Mixed, 700, 163, false},
    // 6: the panner's and the decoder's own tests.
    {"6 pan",        1, 2, 8, 1, Pan::Vbap, 2, Decoder::Null, 1, Mono, 0, 0, false},
    {"6 null decoder", 1, 5, 8, 1, Pan::Angular, 4, Decoder::Null, 1, Mono, 0, 0, false},
    {"6 null decoder", 1, 8, 8, 1, Pan::BFormat, 4, Decoder::Null, 1, Mono, 0, 0, false},
    {"6 hoa",        1, 8, 8, 1, Pan::HOA3D, 16, Decoder::HOA3D, 1, Mono, 0, 0, true},
    {"6 hoa",        1, 8, 8, 1, Pan::HOA3D, 15, Decoder::HOA3D, 1, Mono, 0, 0, false},
    // 7: crosstalk cancellation of binaural signals only.
    {"7 transaural", 1, 2, 8, 1, Pan::Angular, 2, Decoder::Transaural, 1, Mono, 0, 0, false},
    {"7 transaural", 1, 2, 8, 1, Pan::Binaural, 2, Decoder::Transaural, 1, Mono, 0, 0, true},
    // 8: only Ambisonics types may differ in count, but for the decoders that take loudspeaker
    // feeds of their own count.
    {"8 counts",     1, 8, 8, 1, Pan::Angular, 4, Decoder::HOA3D, 1, Mono, 0, 0, false},
    {"8 counts",     1, 2, 8, 1, Pan::Angular, 2, Decoder::MS, 1, Mono, 0, 0, true},
    {"8 feeds",      1, 4, 8, 1, Pan::Angular, 2, Decoder::Surround, 1, Mono, 0, 0, true},
    {"8 feeds",      1, 2, 8, 1, Pan::Surround, 4, Decoder::Surround, 1, Mono, 0, 0, true},
    {"8 feeds",      1, 3, 8, 1, Pan::XY, 2, Decoder::UHJ2BFormat, 1, Mono, 0, 0, true},
    {"8 feeds",      1, 2, 8, 1, Pan::Angular, 4, Decoder::Trans2Bin, 1, Mono, 0, 0, true},
    {"8 feeds",      1, 2, 8, 1, Pan::Angular, 5, Decoder::Surround, 1, Mono, 0, 0, false},
    {"6 feeds pan",  1, 4, 8, 1, Pan::Vbap, 2, Decoder::Surround, 1, Mono, 0, 0, false},
    // 9: B-format straight to speakers (the null decoder's test of rule 6 already holds it).
    {"9 bformat",    1, 4, 8, 1, Pan::BFormat, 4, Decoder::Null, 1, Mono, 0, 0, true},
    {"9 bformat",    1, 3, 8, 1, Pan::BFormat, 3, Decoder::Null, 1, Mono, 0, 0, true},
};
// clang-format on

std::vector<SourceVoice::SourceMode> modesOf(const Row& row)
{
    // Builds the mixed-mode list: the mono entries first, then the stereo ones. Each stereo source
    // takes two inputs, so 700 mono + 162 stereo uses 700 + 324 = 1024 inputs and is accepted,
    // while 163 stereo needs 1026 and is refused. Non-mixed rows give an empty list.
    std::vector<SourceVoice::SourceMode> modes(row.monoSources, SourceVoice::Mono);
    modes.insert(modes.end(), row.stereoSources, SourceVoice::Stereo);
    return modes;
}

TEST(EngineBounds, OrderedRulesAtTheirBoundaries)
{
    for (const Row& row : rows)
    {
        const auto modes = modesOf(row);
        // An empty list is passed as nullptr rather than as the data pointer of an empty vector,
        // so rows outside mixed mode test the pointer being absent.
        EXPECT_EQ(AurnConfiguration::IsSupported(row.sources, row.speakers, row.internals, row.reverbs, row.pan,
                                                 row.numPan, row.decoder, row.cascades, row.mode,
                                                 modes.empty() ? nullptr : modes.data()),
                  row.supported)
            << "rule " << row.rule << ", " << row.sources << " sources, " << row.speakers << " speakers, "
            << row.internals << " internals, " << row.numPan << " pan channels";
    }
}

// Each mixed-mode entry must be Mono or Stereo, so value 2 refuses the configuration. A null list
// with Mixed is also refused.
TEST(EngineBounds, MixedModeEntriesMustBeMonoOrStereo)
{
    const std::vector<SourceVoice::SourceMode> bad = {SourceVoice::Mono, static_cast<SourceVoice::SourceMode>(2)};
    EXPECT_FALSE(AurnConfiguration::IsSupported(2, 2, 8, 1, Pan::Angular, 2, Decoder::Null, 1,
                                                AurnConfiguration::Mixed, bad.data()));
    // A mixed configuration without its list is refused rather than read.
    EXPECT_FALSE(AurnConfiguration::IsSupported(2, 2, 8, 1, Pan::Angular, 2, Decoder::Null, 1,
                                                AurnConfiguration::Mixed, nullptr));
}

// Every row that IsSupported refuses must also make the constructor throw velomdsp::Exception with
// exactly this message. Any other exception type escapes the catch and fails the test.
TEST(EngineBounds, ConstructorRefusesEveryUnsupportedRow)
{
    for (const Row& row : rows)
    {
        if (row.supported)
            continue;
        const auto modes = modesOf(row);
        try
        {
            Aurn::LowLevelAurnomator engine(row.sources, row.speakers, row.internals, row.reverbs, row.pan, row.numPan,
                                            row.decoder, row.cascades, row.mode,
                                            modes.empty() ? nullptr : modes.data(), false);
            // Reached only if construction succeeded, which is itself the failure.
            ADD_FAILURE() << "rule " << row.rule << ": built";
        }
        catch (const velomdsp::Exception& e)
        {
            EXPECT_STREQ(e.what(), "unsupported configuration") << "rule " << row.rule;
        }
    }
}

// The layout gives the pan channels their positions: one point per speaker, or per pan channel
// for loudspeaker feeds into a decoder that takes them (trans2bin reads one virtual loudspeaker
// per feed); Ambisonics channels keep the speakers' layout.
TEST(EngineBounds, LayoutHasAPointPerFeed)
{
    struct Case
    {
        unsigned speakers;
        Pan::Type pan;
        unsigned numPan;
        Decoder::Type decoder;
        unsigned points;
    };
    // Trans2Bin from 4 pan channels gets 4 points on 2 speakers. Surround fed by Angular takes the
    // pan count (2 points for 4 speakers). B-format into Surround and HOA3D use the speaker count,
    // 2 and 8.
    const Case cases[] = {
        {2, Pan::Angular, 4, Decoder::Trans2Bin, 4}, {4, Pan::Angular, 2, Decoder::Surround, 2},
        {2, Pan::Surround, 4, Decoder::Surround, 4}, {3, Pan::XY, 2, Decoder::UHJ2BFormat, 2},
        {2, Pan::BFormat, 4, Decoder::Surround, 2},  {8, Pan::HOA3D, 16, Decoder::HOA3D, 8},
        {4, Pan::Angular, 4, Decoder::Null, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << Decoder::GetTypeName(c.decoder).C_Str() << " from " << c.numPan);
        Aurn::LowLevelAurnomator engine(1, c.speakers, 8, 1, c.pan, c.numPan, c.decoder, 1, Mono, nullptr, false);
        // The engine's output count is always the speaker count, even where the layout holds a
        // different number of points.
        EXPECT_EQ(engine.GetNumOutputs(), c.speakers);
        velomdsp::CartesianArray layout;
        engine.GetLoudspeakersPositions(layout);
        ASSERT_EQ(layout.size(), c.points);
        // Changing the last point and reading it back shows the setter accepts an array of exactly
        // the reported size and stores it.
        layout[c.points - 1] = velomdsp::CartesianVector(-1.0f, 0.0f, 0.0f);
        EXPECT_NO_THROW(engine.SetLoudspeakerPositions(layout));
        velomdsp::CartesianArray kept;
        engine.GetLoudspeakersPositions(kept);
        ASSERT_EQ(kept.size(), c.points);
        EXPECT_EQ(kept[c.points - 1].x, -1.0f);
    }
}

TEST(EngineBounds, PublishedLimits)
{
    // These constants agree with the row table: internals from 2 to 32, cascades from 1 to 8, and
    // at most 16 reverbs.
    EXPECT_EQ(Aurn::Aurnomator::DefaultNumSources, 1u);
    EXPECT_EQ(Aurn::Aurnomator::DefaultNumOutputs, 8u);
    EXPECT_EQ(Aurn::Aurnomator::DefaultNumReverb, 1u);
    EXPECT_EQ(Aurn::Aurnomator::DefaultNumCascadesForOutputEqualizer, 1u);
    EXPECT_EQ(Aurn::Aurnomator::DefaultNumInternalChannels, 8u);
    EXPECT_EQ(Aurn::Aurnomator::MinNumInternalChannels, 2u);
    EXPECT_EQ(Aurn::Aurnomator::MaxNumInternalChannels, 32u);
    EXPECT_EQ(Aurn::Aurnomator::MinNumCascades, 1u);
    EXPECT_EQ(Aurn::Aurnomator::MaxNumCascades, 8u);
    EXPECT_EQ(Aurn::Aurnomator::MaxNumReverbs, 16u);
}

} // namespace

} // namespace engine_bounds_test
