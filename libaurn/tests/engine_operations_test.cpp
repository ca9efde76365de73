// The engine's parameter operations: their clamps and effects, room settings and room
// assignment, layouts (also one that a panner refuses), HRTF sets; information texts and queries.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "EngineTestSupport.h"
#include "dsp/VelomDspEqualizer.h"
#include "engine/AurnSpeakersAlignment.h"
#include "room/AurnCluster.h"
#include "room/AurnEarly.h"
#include "room/AurnSource.h"
#include "text/VelomDspException.h"
#include "utils/AurnSpeakers.h"

namespace engine_operations_test
{

namespace
{

using namespace enginetest;

// One named check for the ClampsAndEffects table. The loop below builds a fresh engine for each
// case, so no case ever sees another case's settings.
struct Case
{
    std::string name;
    std::function<void(LowLevelAurnomator&)> check;
};

::testing::AssertionResult near(const velomdsp::Vector<float>& a, const velomdsp::Vector<float>& b)
{
    // Compares two float vectors entry by entry, with a tolerance of 1e-3. A size mismatch fails
    // first and reports both sizes, so the loop below only indexes vectors of equal length.
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " against " << b.size() << " values";
    // The first entry that differs by more than 1e-3 ends the comparison, and the message gives
    // its index and both values. For example, 21.0 against 21.0005 passes, while 21.0 against
    // 21.01 fails at that index.
    for (unsigned long i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-3f)
            return ::testing::AssertionFailure() << "value " << i << ": " << a[i] << " against " << b[i];
    return ::testing::AssertionSuccess();
}

// Builds a velomdsp vector from a brace list, pushing the values in order, so list({30, 31}) holds
// 30 at index 0 and 31 at index 1.
velomdsp::Vector<float> list(std::initializer_list<float> values)
{
    velomdsp::Vector<float> v;
    for (float x : values)
        v.PushBack(x);
    return v;
}

TEST(EngineOperations, ClampsAndEffects)
{
    // Each case gets an engine with two sources and two rooms.
    const std::vector<Case> cases = {
        {"pan-rev clamped to [0, 1]",
         [](LowLevelAurnomator& e) {
             // 1.7 lands on the upper bound 1 and -0.2 on the lower bound 0. The value 0.3 lies
             // inside the range and is stored unchanged, so an exact float comparison holds.
             e.SetSourcePanRev(0, 1.7f);
             EXPECT_EQ(e.GetSourcePanRev(0), 1.0f);
             e.SetSourcePanRev(0, -0.2f);
             EXPECT_EQ(e.GetSourcePanRev(0), 0.0f);
             e.SetSourcePanRev(0, 0.3f);
             EXPECT_EQ(e.GetSourcePanRev(0), 0.3f);
         }},
        {"equaliser Q clamped to [1, 25], gain to [-30, 30] dB",
         [](LowLevelAurnomator& e) {
             // The first index picks the output channel and the second the filter section. Q 0.5
             // is raised to 1 and Q 40 is lowered to 25; a gain of 40 or -40 dB becomes 30 or -30.
             e.SetOutputFilterQ(1, 0, 0.5f);
             EXPECT_EQ(e.GetEqualizer().GetChannel(1).GetSection(0).Q, 1.0f);
             e.SetOutputFilterQ(1, 0, 40.0f);
             EXPECT_EQ(e.GetEqualizer().GetChannel(1).GetSection(0).Q, 25.0f);
             e.SetOutputFilterdBGain(2, 0, 40.0f);
             EXPECT_EQ(e.GetEqualizer().GetChannel(2).GetSection(0).gain, 30.0f);
             e.SetOutputFilterdBGain(2, 0, -40.0f);
             EXPECT_EQ(e.GetEqualizer().GetChannel(2).GetSection(0).gain, -30.0f);
             // The frequency of 80 is stored as given. Only channel 3's type is changed, and
             // channel 0's section still reads Null, which shows that each setter touches only the
             // channel it names.
             e.SetOutputFilterFreq(3, 0, 80.0f);
             EXPECT_EQ(e.GetEqualizer().GetChannel(3).GetSection(0).frequency, 80.0f);
             e.SetOutputFilterType(3, 0, velomdsp::BiquadCookbook::HighPass);
             EXPECT_EQ(e.GetEqualizer().GetChannel(3).GetSection(0).type, velomdsp::BiquadCookbook::HighPass);
             EXPECT_EQ(e.GetEqualizer().GetChannel(0).GetSection(0).type, velomdsp::BiquadCookbook::Null);
         }},
        {"a position sets the air-absorption distance; the origin gives 0",
         [](LowLevelAurnomator& e) {
             // (3, 4, 0) lies sqrt(9 + 16) = 5 from the origin, and that is the distance the air
             // absorption of channel 0 receives.
             e.SetSourcePosition(0, {3.0f, 4.0f, 0.0f});
             EXPECT_FLOAT_EQ(e.GetSourceVoice(0).GetSource().GetAirAbsorption(0).GetDistance(), 5.0f);
             e.SetSourcePosition(0, {0.0f, 0.0f, 0.0f});
             EXPECT_EQ(e.GetSourceVoice(0).GetSource().GetAirAbsorption(0).GetDistance(), 0.0f);
         }},
        {"Doppler delays clamped to 0..250 ms",
         [](LowLevelAurnomator& e) {
             // 300 ms is lowered to the upper bound of 250, and -5 is raised to 0.
             e.SetDelay(0, 300.0f);
             EXPECT_EQ(e.GetSourceVoice(0).GetSource().GetDopplerEffect(0).GetDelay(), 250.0f);
             e.SetDelay(0, -5.0f);
             EXPECT_EQ(e.GetSourceVoice(0).GetSource().GetDopplerEffect(0).GetDelay(), 0.0f);
         }},
        {"switches of the source stage",
         [](LowLevelAurnomator& e) {
             // Turning both switches off for source 1 leaves source 0's Doppler on, so the
             // switches act per source.
             e.SourceEnableDoppler(1, false);
             e.SourceEnableAirAbsorption(1, false);
             EXPECT_FALSE(e.GetSourceVoice(1).GetSource().IsDopplerEnabled());
             EXPECT_FALSE(e.GetSourceVoice(1).GetSource().IsAirAbsorptionEnabled());
             EXPECT_TRUE(e.GetSourceVoice(0).GetSource().IsDopplerEnabled());
         }},
        {"filters of a source, present after the next block",
         [](LowLevelAurnomator& e) {
             // The shelf values are read back only after one 64-frame block has run on a connected
             // engine. The direct filter was never set, so its gain reads 0. The cluster setting's
             // fourth constructor argument, -4, comes back as its high field.
             connect(e);
             const velomdsp::HLShelf::Parameters p(-3.0f, 1.0f, 2.0f, -4.0f, 300.0f, 5000.0f);
             e.SetRoomParameter(1, p);
             e.SetClusterParameter(0, p);
             run(e, silence(e, 64), 64);
             velomdsp::HLShelf::Parameters got;
             e.GetRoomParameter(1, got);
             EXPECT_EQ(got.gain, -3.0f);
             EXPECT_EQ(got.highFreq, 5000.0f);
             e.GetDirectParameter(1, got);
             EXPECT_EQ(got.gain, 0.0f);
             e.GetClusterParameter(0, got);
             EXPECT_EQ(got.high, -4.0f);
         }},
        {"reverb send moves to -6 dB over 30 ms",
         [](LowLevelAurnomator& e) {
             connect(e);
             // -6 dB as a linear gain is 10^(-6/20) = 10^-0.3, about 0.501. That is the value
             // expected once the ramp has ended.
             e.SetReverbSendGain(0, -6.0f);
             // 2400 frames of silence, run in 64-frame blocks, give the ramp time to finish before
             // the gain is read.
             run(e, silence(e, 2400), 64);
             EXPECT_NEAR(e.GetSourceVoice(0).GetReverbSendGain(), std::pow(10.0f, -0.3f), 1e-6f);
         }},
        {"output stages: alignment delay, the two switches",
         [](LowLevelAurnomator& e) {
             // A fresh engine starts with the equaliser on and time alignment off. Speaker 2's
             // delay is stored even while alignment is off.
             EXPECT_TRUE(e.IsSpeakersEqualizerEnabled());
             EXPECT_FALSE(e.IsSpeakersTimeAlignmentEnabled());
             e.SetOutputDelay(2, 12.5f);
             EXPECT_EQ(e.GetAlignment().GetDelays()[2], 12.5f);
             e.EnableSpeakersEqualizer(false);
             e.EnableSpeakersTimeAlignment(true);
             EXPECT_FALSE(e.IsSpeakersEqualizerEnabled());
             EXPECT_TRUE(e.IsSpeakersTimeAlignmentEnabled());
         }},
        {"room settings reach the reverberation",
         [](LowLevelAurnomator& e) {
             // Room 1's settings come back through GetRoomInfo. Room 0 keeps its starting values:
             // not infinite, with air absorption on.
             e.SetDecayTime(1, 2.5f);
             e.SetRelativeDecayLow(1, 1.5f);
             e.SetRelativeDecayHigh(1, 0.25f);
             e.SetReverbInfinite(1, true);
             e.SetReverbAirAbsorption(1, false);
             Aurn::AurnomatorInfos::RoomInfo info;
             e.GetRoomInfo(1, info);
             EXPECT_EQ(info.decayTime, 2.5f);
             EXPECT_EQ(info.relativeDecayLow, 1.5f);
             EXPECT_EQ(info.relativeDecayHigh, 0.25f);
             EXPECT_TRUE(info.infinite);
             EXPECT_FALSE(info.airAbsorption);
             e.GetRoomInfo(0, info);
             EXPECT_FALSE(info.infinite);
             EXPECT_TRUE(info.airAbsorption);
         }},
        {"enabling a source and a room",
         [](LowLevelAurnomator& e) {
             // Each switch is read back both off and on again, so neither getter can pass by
             // always returning one value.
             e.EnableSource(1, false);
             e.EnableReverb(0, false);
             EXPECT_FALSE(e.IsSourceEnabled(1));
             EXPECT_FALSE(e.IsReverbEnabled(0));
             e.EnableSource(1, true);
             e.EnableReverb(0, true);
             EXPECT_TRUE(e.IsSourceEnabled(1));
             EXPECT_TRUE(e.IsReverbEnabled(0));
         }},
        {"a room without sources: its delay lists are empty and setting them changes nothing",
         [](LowLevelAurnomator& e) {
             // Room 0's delays are read before and after the call on room 1, which shows that the
             // call leaves room 0 alone. Room 1 has no source, so both of its delay lists come
             // back empty.
             velomdsp::Vector<float> before;
             e.GetEarlyDelays(0, before);
             e.SetEarlyDelays(1, list({30, 31, 32, 33, 34, 35, 36, 37}));
             velomdsp::Vector<float> after;
             e.GetEarlyDelays(0, after);
             EXPECT_EQ(before, after);
             e.GetEarlyDelays(1, after);
             EXPECT_TRUE(after.empty());
             e.GetClusterDelays(1, after);
             EXPECT_TRUE(after.empty());
         }},
        {"early gains keep their x entries",
         [](LowLevelAurnomator& e) {
             // Three gains overwrite entries 0 to 2, and entries 3 to 7 stay at 1. In the
             // ten-value list, entry 7 takes the eighth value, 3; entries past 7 are not read
             // back.
             e.SetEarlyGains(0, list({0.5f, 0.25f, 0.125f}));
             const SourceVoice& v = e.GetSourceVoice(0);
             EXPECT_EQ(v.GetEarlyGain(0), 0.5f);
             EXPECT_EQ(v.GetEarlyGain(2), 0.125f);
             EXPECT_EQ(v.GetEarlyGain(3), 1.0f);
             EXPECT_EQ(v.GetEarlyGain(7), 1.0f);
             e.SetEarlyGains(0, list({2, 2, 2, 2, 2, 2, 2, 3, 9, 9}));
             EXPECT_EQ(v.GetEarlyGain(7), 3.0f);
         }},
    };
    // Every case runs on a new engine built from the same setup, under a trace that carries the
    // case's name.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineSetup s;
        s.sources = 2;
        s.reverbs = 2;
        auto engine = makeEngine(s);
        c.check(*engine);
    }
}

// In stereo mode, one source call sets both channels of the source stage.
TEST(EngineOperations, StereoSourcesSetBothChannels)
{
    EngineSetup s;
    s.speakers = 2;
    s.mode = AurnConfiguration::Stereo;
    auto e = makeEngine(s);
    // (0, 6, 8) lies sqrt(36 + 64) = 10 from the origin. Both channels receive that distance and
    // the 12 ms delay.
    e->SetSourcePosition(0, {0.0f, 6.0f, 8.0f});
    e->SetDelay(0, 12.0f);
    Aurn::Source& stage = e->GetSourceVoice(0).GetSource();
    for (unsigned int c = 0; c < 2; ++c)
    {
        EXPECT_FLOAT_EQ(stage.GetAirAbsorption(c).GetDistance(), 10.0f) << c;
        EXPECT_EQ(stage.GetDopplerEffect(c).GetDelay(), 12.0f) << c;
    }
}

// A room's delay and gain settings reach only the sources assigned to that room when the call is
// made. Reassigning a source later does not reapply any room's settings to it.
TEST(EngineOperations, RoomSettingsFollowTheAssignmentAtTheTimeOfTheCall)
{
    EngineSetup s;
    s.sources = 3;
    s.reverbs = 2;
    auto e = makeEngine(s);
    // Source 2 moves to room 1 before any settings, so room 0's calls reach sources 0 and 1 only.
    e->SetSourceRoomId(2, 1);
    const auto a = list({21, 22, 23, 24, 25, 26, 27, 28});
    const auto b = list({31, 32, 33, 34, 35, 36, 37, 38});
    auto delaysOf = [&](unsigned int source) {
        velomdsp::Vector<float> d;
        e->GetSourceVoice(source).GetEarly().GetDelays(d);
        return d;
    };
    // Source 2's starting delays are kept to show that room 0's call does not change them.
    const auto initial = delaysOf(2);
    e->SetEarlyDelays(0, a);
    e->SetClusterDelays(0, b);
    // A one-value gain list sets only entry 0, to 0.5, for room 0's sources. Source 2, in room 1,
    // keeps 1.
    e->SetEarlyGains(0, list({0.5f}));
    EXPECT_TRUE(near(delaysOf(0), a));
    EXPECT_TRUE(near(delaysOf(1), a));
    EXPECT_TRUE(near(delaysOf(2), initial)) << "room 1's source is not reached";
    EXPECT_EQ(e->GetSourceVoice(2).GetEarlyGain(0), 1.0f);

    // A source moved to room 1 keeps what room 0 gave it until room 1 sets its own.
    e->SetSourceRoomId(1, 1);
    // After the move, source 1 still has room 0's delays a and gain 0.5.
    EXPECT_TRUE(near(delaysOf(1), a));
    EXPECT_EQ(e->GetSourceVoice(1).GetEarlyGain(0), 0.5f);
    velomdsp::Vector<float> reported;
    // Room 1 now reports source 1's delays, which are still a, even though room 1 has never been
    // set.
    e->GetEarlyDelays(1, reported);
    EXPECT_TRUE(near(reported, a)) << "room 1 reports its first source, source 1";
    // Room 0's cluster delays still read b, since source 0 stays in room 0.
    e->GetClusterDelays(0, reported);
    EXPECT_TRUE(near(reported, b));
    // Setting room 1 now reaches both of its sources, 1 and 2, while source 0 in room 0 keeps a.
    e->SetEarlyDelays(1, b);
    EXPECT_TRUE(near(delaysOf(1), b));
    EXPECT_TRUE(near(delaysOf(2), b));
    EXPECT_TRUE(near(delaysOf(0), a));
}

/// Where an impulse from the source at the given position lands, after the ramps have ended.
std::vector<float> directGains(LowLevelAurnomator& e, unsigned int source, const velomdsp::CartesianVector& p)
{
    // Places the source and solos it, then runs 9600 frames of silence so the ramps end. A
    // 64-frame impulse follows, and the first sample of each output is taken as that speaker's
    // gain.
    e.SetSourcePosition(source, p);
    // Every other source is left disabled after this, which any later calls in the test will see.
    for (unsigned int i = 0; i < e.GetNumSources(); ++i)
        e.EnableSource(i, i == source);
    run(e, silence(e, 9600), 64);
    const Signals out = run(e, impulse(e, source, 64), 64);
    std::vector<float> g;
    for (const Signal& s : out)
        g.push_back(s[0]);
    return g;
}

// Angular accepts the front-only layout and Vbap2D throws on it. In both cases the engine reports
// the new positions, and the last source pans on them.
TEST(EngineOperations, LayoutReachesEveryPannerEvenWhenOneRefusesIt)
{
    for (Pan::Type type : {Pan::Angular, Pan::Vbap2D})
    {
        SCOPED_TRACE(Pan::GetTypeName(type).C_Str());
        EngineSetup s;
        s.sources = 3;
        s.pan = type;
        auto e = makeEngine(s);
        connect(*e);
        plainSources(*e);
        // Four speakers in front only: 2-D VBAP refuses a layout that does not surround the
        // listener, from every one of its panners.
        velomdsp::CartesianArray front(4);
        // Azimuths in degrees become unit vectors in the horizontal plane through 0.017453292
        // (pi/180), with x = sin and y = cos, so 0 degrees points along +y.
        const float az[4] = {-60.0f, -20.0f, 20.0f, 60.0f};
        for (unsigned int k = 0; k < 4; ++k)
            front[k] = {std::sin(az[k] * 0.017453292f), std::cos(az[k] * 0.017453292f), 0.0f};
        // Even when this call throws, speaker 3's position reads back as the new one, and source 2
        // pans on the new layout.
        if (type == Pan::Vbap2D)
            EXPECT_THROW(e->SetLoudspeakerPositions(front), velomdsp::Exception);
        else
            e->SetLoudspeakerPositions(front);
        velomdsp::CartesianArray got;
        e->GetLoudspeakersPositions(got);
        EXPECT_EQ(got[3].x, front[3].x);
        // The last source, whose panners come last, pans on the new layout.
        const auto g = directGains(*e, 2, front[2]);
        // Source 2 is placed exactly at speaker 2's position. It should send gain 1 there and a
        // total of 0 to the other three, within 1e-5.
        EXPECT_NEAR(g[2], 1.0f, 1e-5f);
        EXPECT_NEAR(g[0] + g[1] + g[3], 0.0f, 1e-5f);
        // The alignment keeps its own layout: its delays stay manual and zero.
        EXPECT_EQ(e->GetAlignment().GetDelays()[0], 0.0f);
    }
}

// With an angular panner, every load returns false and no header info exists. With a binaural
// panner, both the empty name and "kemar" load and return true.
TEST(EngineOperations, HrtfSetsGoToBinauralPannersOnly)
{
    for (Pan::Type type : {Pan::Angular, Pan::Binaural})
    {
        EngineSetup s;
        s.pan = type;
        s.speakers = 2;
        auto e = makeEngine(s);
        const bool binaural = type == Pan::Binaural;
        // The same call is made twice; each return value is checked against the panner type.
        EXPECT_EQ(e->LoadHrtfFile(velomdsp::File(velomdsp::String(""))), binaural);
        EXPECT_EQ(e->LoadHrtfFile(velomdsp::File(velomdsp::String("kemar"))), binaural);
        EXPECT_EQ(e->GetHrtfHeaderInfos() != nullptr, binaural);
        // A binaural engine reads the set, so a loader's refusal reaches the caller.
        const velomdsp::File notASet(velomdsp::String(VELOM_SOURCE_DIR "/libaurn/tests/engine_operations_test.cpp"));
        if (binaural)
            EXPECT_THROW(e->LoadHrtfFile(notASet), velomdsp::Exception);
        else
            EXPECT_FALSE(e->LoadHrtfFile(notASet));
    }
}

// Information ------------------------------------------------------------------------------------

std::vector<std::string> texts(const velomdsp::StringArray& lines)
{
    // Converts each line to a std::string, so EXPECT_EQ can compare whole lists and print the
    // differing lines.
    std::vector<std::string> t;
    for (unsigned long i = 0; i < lines.Size(); ++i)
        t.push_back(lines[i].C_Str());
    return t;
}

// Compares the engine's information texts line for line, including number formats and trailing
// spaces.
TEST(EngineInfo, GoldenTexts)
{
    EngineSetup s;
    s.sources = 2;
    s.reverbs = 2;
    auto e = makeEngine(s);
    connect(*e);
    // With source 1 off, 1 of 2 sources is processed. Both sources start in room 0, so the text
    // reports 1 of 2 reverbs.
    e->EnableSource(1, false);

    velomdsp::StringArray lines;
    e->PrintGeneralInfo(lines);
    EXPECT_EQ(texts(lines), (std::vector<std::string>{
                                "sources processed : 1 / 2 (mono)",
                                "reverbs processed : 1 / 2",
                                "speakers : 4",
                                "internals channels : 8",
                                "panning type : angular",
                                "panning channels : 4",
                                "eq cascades processed : 1 / 1",
                                "decoder type : null",
                            }));
    e->EnableSpeakersEqualizer(false);
    e->PrintGeneralInfo(lines);
    EXPECT_EQ(texts(lines)[6], "eq cascades processed : 0 / 1");
    Aurn::AurnomatorInfos::GeneralInfo info;
    e->GetGeneralInfo(info);
    EXPECT_EQ(info.numProcessedSources, 1u);
    EXPECT_EQ(info.numProcessedReverbs, 1u);
    EXPECT_EQ(info.numProcessedCascades, 0u);
    // After source 1 moves to room 1 and room 0 is turned off, one reverb is still counted.
    e->SetSourceRoomId(1, 1);
    e->EnableReverb(0, false);
    e->GetGeneralInfo(info);
    EXPECT_EQ(info.numProcessedReverbs, 1u) << "room 1 now has a source, room 0 is off";

    // The six shelf values print with two decimals, in constructor order. The room, early and
    // cluster rows show zero gains at 250 and 4000 Hz.
    e->SetDirectParameter(0, velomdsp::HLShelf::Parameters(-3.0f, 1.5f, 0.0f, -2.25f, 300.0f, 5000.0f));
    run(*e, silence(*e, 64), 64);
    e->PrintSourceInfos(0, lines);
    EXPECT_EQ(texts(lines), (std::vector<std::string>{
                                "direct params : -3.00 1.50 0.00 -2.25 300.00 5000.00",
                                "room params : 0.00 0.00 0.00 0.00 250.00 4000.00",
                                "early params : 0.00 0.00 0.00 0.00 250.00 4000.00",
                                "cluster params : 0.00 0.00 0.00 0.00 250.00 4000.00",
                                "reverb gain : 0 dB",
                            }));
    // After 4800 frames the send has reached -6 dB. Unlike the earlier "0 dB", it now prints with
    // two decimals.
    e->SetReverbSendGain(0, -6.0f);
    run(*e, silence(*e, 4800), 64);
    e->PrintSourceInfos(0, lines);
    EXPECT_EQ(texts(lines)[4], "reverb gain : -6.00 dB");

    // Only tr0 shows the new 1.5. Each delay row ends with a space after its last value.
    e->SetDecayTime(0, 1.5f);
    e->PrintRoomInfos(0, lines);
    EXPECT_EQ(texts(lines), (std::vector<std::string>{
                                "tr0 = 1.50",
                                "trl = 1.00",
                                "trh = 0.50",
                                "early delays = 22.22 25.30 26.64 28.91 32.27 34.41 36.78 39.71 ",
                                "cluster delays = 20.00 28.57 37.14 45.71 54.29 62.86 71.43 80.00 ",
                                "reverb delays = 52.91 69.48 76.69 88.95 107.05 118.53 131.30 147.09 ",
                            }));
    // Moving source 0 to room 1 leaves room 0 with no source. Its early and cluster rows then keep
    // only the label and the trailing space.
    e->SetSourceRoomId(0, 1);
    e->PrintRoomInfos(0, lines);
    EXPECT_EQ(texts(lines)[3], "early delays = ");
    EXPECT_EQ(texts(lines)[4], "cluster delays = ");
}

// None of these setups has a transaural decoder, an HOA decoder or HOA panning, so each query
// reports nothing.
TEST(EngineQueries, NothingToReportYet)
{
    struct Row
    {
        Pan::Type pan;
        unsigned int speakers;
        AurnConfiguration::Mode mode;
    };
    for (const Row& row : {Row{Pan::Angular, 4, AurnConfiguration::Mono}, Row{Pan::Vbap, 4, AurnConfiguration::Mono},
                           Row{Pan::HOA3D, 4, AurnConfiguration::Stereo}})
    {
        EngineSetup s;
        s.pan = row.pan;
        s.speakers = row.speakers;
        s.mode = row.mode;
        auto e = makeEngine(s);
        EXPECT_EQ(e->GetTransauralInfo(), nullptr);
        Aurn::HOADecoder::HOADecoderInfos decoderInfos;
        // Order 7 is set beforehand so the test can show that the failed query leaves the record
        // as it was.
        decoderInfos.order = 7;
        EXPECT_FALSE(e->GetHOADecoderInfos(decoderInfos));
        EXPECT_EQ(decoderInfos.order, 7u) << "the record is left untouched";
        Aurn::HOAEncodingInfos encoding;
        EXPECT_FALSE(e->GetHOAPanningInfos(encoding));
    }
}

} // namespace

namespace
{

// Each row states whether the panner gives an HOA encoding summary and whether the decoder gives a
// decoding summary. Four channels go with order 1 in 3D, (1 + 1)^2, and five with order 2 in 2D, 2
// * 2 + 1.
TEST(EngineQueries, AmbisonicsSummaries)
{
    struct Row
    {
        Pan::Type pan;
        Decoder::Type decoder;
        bool encoding;
        bool nfc;
        bool decoding;
        unsigned channels;
        unsigned order;
        const char* dimension;
    };
    // The virtual HOA and Null decoders report no decoding summary. B-Format reports neither
    // summary, so its order and dimension are never compared.
    for (const Row& row : {Row{Pan::HOA3D, Decoder::HOA3D, true, false, true, 4, 1, "HOA3D"},
                           Row{Pan::NFCHOA3D, Decoder::VirtualHOA3D, true, true, false, 4, 1, ""},
                           Row{Pan::HOA2D, Decoder::HOA2D, true, false, true, 5, 2, "HOA2D"},
                           Row{Pan::NFCHOA2D, Decoder::Null, true, true, false, 5, 2, ""},
                           Row{Pan::BFormat, Decoder::BFormat, false, false, false, 4, 0, ""}})
    {
        EngineSetup s;
        s.pan = row.pan;
        s.decoder = row.decoder;
        s.speakers = row.channels;
        auto e = makeEngine(s);
        Aurn::HOAEncodingInfos encoding;
        EXPECT_EQ(e->GetHOAPanningInfos(encoding), row.encoding) << Pan::GetTypeName(row.pan);
        if (row.encoding)
        {
            EXPECT_EQ(encoding.order, row.order);
            EXPECT_EQ(encoding.nfcCompensation, row.nfc);
        }
        Aurn::HOADecoder::HOADecoderInfos decoding;
        EXPECT_EQ(e->GetHOADecoderInfos(decoding), row.decoding) << Decoder::GetTypeName(row.decoder);
        if (row.decoding)
        {
            EXPECT_EQ(decoding.order, row.order);
            EXPECT_STREQ(decoding.dimension.C_Str(), row.dimension);
        }
    }
}

} // namespace

} // namespace engine_operations_test
