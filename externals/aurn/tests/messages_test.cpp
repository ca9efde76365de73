// The "source", "room" and "channel" messages of aurn.aurn_~: stored attribute values, engine
// state, posts and notifications, one table per message.
#include "support/AurnHost.h"

#include "aurn_aurn.h"
#include "dsp/VelomDspEqualizer.h"
#include "engine/AurnLowLevelAurnomator.h"
#include "room/AurnReverb.h"
#include "room/AurnSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using aurntest::AurnHost;
using aurntest::Config;
using Engine = Aurn::LowLevelAurnomator;
using Shelf = velomdsp::HLShelf::Parameters;

namespace
{

// One table row: the message sent, the posts expected after it in their exact order, and an
// optional check that gets the host, the box and the engine once the chain has run after the
// message.
struct Row
{
    const char* message;
    std::vector<std::string> posts;
    // A null check makes run compare only the posts.
    std::function<void(AurnHost&, t_object*, Engine&)> check; // may be empty
};

// Each test gets its own box with three sources, two reverbs and two cascades per channel, with
// the chain already running at 48 kHz in vectors of 64 before the first row is sent.
class AurnMessages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The counts set which indices are out of range in the tables: "source 4", "reverb 3",
        // "room 3" and "cascade 3" are refused because there are three sources, two reverbs and
        // two cascades.
        Config c;
        c.numsources = 3;
        c.numreverbs = 2;
        c.numcascades = 2;
        box = h.Create(c);
        ASSERT_NE(box, nullptr) << h.PostText();
        // Filter changes are taken at the next block: the chain runs between messages.
        h.Play(box, std::vector<std::vector<double>>(3, std::vector<double>(48000, 0.0)));
        // ASSERT in SetUp ends the test here, so no row runs against a chain that did not start.
        ASSERT_TRUE(h.host().startDsp(48000, 64));
        // Two vectors are processed before any row, so the first row's check does not read values
        // from a chain that has never run.
        h.host().runVectors(2);
    }
    // Fetched again for every row through the box's record, rather than kept in a member.
    Engine& engine() { return *aurnext::engine(AurnHost::Record(box)); }
    // Rows run in order against the same box, so each row starts from the state the earlier rows
    // left, including what refused rows must leave unchanged.
    void run(const std::vector<Row>& rows)
    {
        for (const Row& r : rows)
        {
            // Clearing first keeps the posts of earlier rows out of this row's comparison.
            h.Clear();
            h.Send(box, r.message);
            // Two vectors (128 frames) let the engine take the filter changes before the check
            // reads them.
            h.host().runVectors(2);
            // EXPECT rather than ASSERT, so one wrong row is reported and the rest of the table
            // still runs.
            EXPECT_EQ(h.Posts(), r.posts) << r.message;
            if (r.check)
            {
                // Names the row's message in any failure raised inside the check.
                SCOPED_TRACE(r.message);
                r.check(h, box, engine());
            }
        }
    }
    AurnHost h;
    t_object* box = nullptr;
};

// Reads the direct-path shelf of source s, counted from zero, while messages count from one:
// "source 2" is direct(e, 1).
Shelf direct(Engine& e, unsigned s)
{
    Shelf p;
    e.GetDirectParameter(s, p);
    return p;
}

// Compares the six fields in the order gain, low, mid, high, lowFreq, highFreq, each within 1e-3.
void expectShelf(const Shelf& p, std::array<float, 6> want)
{
    const float got[6] = {p.gain, p.low, p.mid, p.high, p.lowFreq, p.highFreq};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-3) << "field " << i;
}

// Later rows rely on earlier ones: "freqs 100 1000" keeps the gains 1 2 3 4 set by the row before
// it, and the refused "foo" row expects the -60 gain and the 20000 Hz high frequency left by the
// two clamping rows above it, which shows the refused message changed nothing.
TEST_F(AurnMessages, Source)
{
    // The first row's check uses these frequencies, so a gains message is proven to leave the
    // shelf frequencies of source 2 as they were.
    Shelf initial = direct(engine(), 1);
    const float fl = initial.lowFreq, fh = initial.highFreq;
    run({
        {"source 2 direct gains -3 0 0 -6", {},
         [&](AurnHost&, t_object*, Engine& e) { expectShelf(direct(e, 1), {-3, 0, 0, -6, fl, fh}); }},
        {"source 1 room gl 0.5", {},
         [](AurnHost&, t_object*, Engine& e) {
             Shelf p;
             e.GetRoomParameter(0, p);
             // "gl" takes a linear factor and the engine holds decibels: 0.5 gives 10·log10(0.5) ≈
             // -3.01 dB.
             EXPECT_NEAR(p.low, 10 * std::log10(0.5), 1e-3);
         }},
        {"source 1 direct hlshelf 0 0 0 0 100 1000", {},
         [](AurnHost&, t_object*, Engine& e) { expectShelf(direct(e, 0), {0, 0, 0, 0, 100, 1000}); }},
        {"source 1 direct 1 2 3 4 200 2000", {},
         [](AurnHost&, t_object*, Engine& e) { expectShelf(direct(e, 0), {1, 2, 3, 4, 200, 2000}); }},
        {"source 1 direct freqs 100 1000", {},
         [](AurnHost&, t_object*, Engine& e) { expectShelf(direct(e, 0), {1, 2, 3, 4, 100, 1000}); }},
        {"source 1 direct G0 -100", {}, [](AurnHost&, t_object*, Engine& e) { EXPECT_NEAR(direct(e, 0).gain, -60, 1e-4); }},
        {"source 1 direct fh 50000", {},
         [](AurnHost&, t_object*, Engine& e) { EXPECT_NEAR(direct(e, 0).highFreq, 20000, 1e-2); }},
        {"source 1 direct foo 1 2 3 4 5 6", {"error: invalid message : source 1 direct foo 1 2 3 4 5 6 "},
         [](AurnHost&, t_object*, Engine& e) { expectShelf(direct(e, 0), {-60, 2, 3, 4, 100, 20000}); }},
        {"source 3 cluster gh 2", {},
         [](AurnHost&, t_object*, Engine& e) {
             Shelf p;
             e.GetClusterParameter(2, p);
             // Source 3 is engine index 2; the linear 2 becomes 10·log10(2) ≈ 3.01 dB in the high
             // band.
             EXPECT_NEAR(p.high, 10 * std::log10(2.0), 1e-3);
         }},
        {"source 1 early width 200", {},
         [](AurnHost& h, t_object* b, Engine& e) {
             // A width of 200 is clamped to 180, and the clamped value is what both the engine and
             // the stored attribute hold.
             EXPECT_FLOAT_EQ(e.GetSourceVoice(0).GetEarlyWidth(), 180.0f);
             EXPECT_EQ(h.GetNumbers(b, "early_width")[0], 180.0);
         }},
        {"source 1 early Gm -3", {},
         [](AurnHost&, t_object*, Engine& e) {
             Shelf p;
             e.GetEarlyParameter(0, p);
             // "Gm" is given in decibels and reaches the engine unconverted.
             EXPECT_NEAR(p.mid, -3, 1e-4);
         }},
        {"source 1 delay 20", {}, nullptr},
        {"source 1 mute 1", {},
         [](AurnHost& h, t_object* b, Engine& e) {
             EXPECT_FALSE(e.IsSourceEnabled(0));
             EXPECT_EQ(h.GetNumbers(b, "sourcemute")[0], 1.0);
         }},
        {"source 1 mute 0", {}, [](AurnHost&, t_object*, Engine& e) { EXPECT_TRUE(e.IsSourceEnabled(0)); }},
        {"source 2 air 0", {},
         [](AurnHost& h, t_object* b, Engine& e) {
             EXPECT_FALSE(e.GetSourceVoice(1).GetSource().IsAirAbsorptionEnabled());
             // Only the second entry changes; the other sources keep their 1 in the per-source
             // list.
             EXPECT_EQ(h.GetNumbers(b, "sourceairabsorption"), (std::vector<double>{1, 0, 1}));
         }},
        {"source 3 doppler 7", {},
         [](AurnHost& h, t_object* b, Engine& e) {
             // Any nonzero number, here 7, turns Doppler on and is stored as 1, while "mute 0.5"
             // in the same table is refused.
             EXPECT_TRUE(e.GetSourceVoice(2).GetSource().IsDopplerEnabled());
             EXPECT_EQ(h.GetNumbers(b, "doppler"), (std::vector<double>{0, 0, 1}));
         }},
        {"source 3 reverb 2", {},
         [](AurnHost& h, t_object* b, Engine& e) {
             // "reverb 2" counts from one: the engine holds room index 1, while the attribute
             // keeps the number as sent.
             EXPECT_EQ(e.GetSourceRoomId(2), 1u);
             EXPECT_EQ(h.GetNumbers(b, "reverbid"), (std::vector<double>{1, 1, 2}));
         }},
        {"source 3 reverb 0", {"error: invalid reverbid index 0"},
         [](AurnHost&, t_object*, Engine& e) { EXPECT_EQ(e.GetSourceRoomId(2), 1u); }},
        {"source 3 reverb 3", {"error: invalid reverbid index 3"}, nullptr},
        {"source 1 reverb gain -6", {}, nullptr},
        {"source 1 reverb foo -6", {"error: invalid message : source 1 reverb foo -6 "}, nullptr},
        {"source 1 pan_rev 2", {},
         [](AurnHost& h, t_object* b, Engine& e) {
             // A value of 2 is clamped to 1 in both places.
             EXPECT_FLOAT_EQ(e.GetSourcePanRev(0), 1.0f);
             EXPECT_EQ(h.GetNumbers(b, "pan_rev")[0], 1.0);
         }},
        {"source 1 spread 0.5", {}, nullptr},
        {"source 1 spreadxyz 1 1 1", {"error: source message only supported by dbap 1 spreadxyz 1 1 1 "}, nullptr},
        {"source 4 delay 1", {"error: invalid source index 4"}, nullptr},
        {"source 0 delay 1", {"error: invalid source index 0"}, nullptr},
        {"source 1 delay foo", {"error: invalid message : source 1 delay foo "}, nullptr},
        {"source 1 mute 0.5", {"error: invalid message : source 1 mute 0.5 "}, nullptr},
        {"source foo", {"error: invalid message : source foo "}, nullptr},
    });
}

// The messages include refused ones (a reverb index of 0, and spreadxyz, which this panning
// rejects), and each still gives exactly one notification; only an unknown keyword gives none. No
// vectors run between the messages.
TEST_F(AurnMessages, SourceNotifiesAfterEveryKeywordRow)
{
    for (const char* m : {"source 1 delay 3", "source 3 reverb 0", "source 1 spreadxyz 1 1 1"})
    {
        h.Clear();
        h.Send(box, m);
        EXPECT_EQ(h.host().notifications().size(), 1u) << m;
    }
    h.Clear();
    h.Send(box, "source 1 foo");
    EXPECT_TRUE(h.host().notifications().empty());
}

// Room r is counted from zero here, while "room 1" in a message is room(e, 0).
Aurn::AurnomatorInfos::RoomInfo room(Engine& e, unsigned r)
{
    Aurn::AurnomatorInfos::RoomInfo info;
    e.GetRoomInfo(r, info);
    return info;
}

// Several rows check clamping: tr0 0 becomes 0.1, trl 0.01 becomes 0.1, and fl 5 and airfreq 5 are
// both raised to 20 Hz.
TEST_F(AurnMessages, Room)
{
    run({
        {"room 1 reverb tr0 2.5", {}, [](AurnHost&, t_object*, Engine& e) { EXPECT_FLOAT_EQ(room(e, 0).decayTime, 2.5f); }},
        {"room 1 reverb tr0 0", {}, [](AurnHost&, t_object*, Engine& e) { EXPECT_FLOAT_EQ(room(e, 0).decayTime, 0.1f); }},
        {"room 2 reverb trl 0.01", {},
         [](AurnHost&, t_object*, Engine& e) { EXPECT_FLOAT_EQ(room(e, 1).relativeDecayLow, 0.1f); }},
        {"room 2 reverb trh 0.7", {},
         [](AurnHost&, t_object*, Engine& e) { EXPECT_FLOAT_EQ(room(e, 1).relativeDecayHigh, 0.7f); }},
        {"room 1 reverb fl 5", {},
         [](AurnHost& h, t_object* b, Engine& e) {
             Aurn::Reverb::Parameters p;
             e.GetReverbVoice(0).GetReverb().GetParameters(p);
             // The 5 Hz crossover is raised to 20 Hz both in the reverb's parameters and in the
             // stored attribute.
             EXPECT_FLOAT_EQ(p.crossoverFrequencyLow, 20.0f);
             EXPECT_EQ(h.GetNumbers(b, "reverbfreqlow")[0], 20.0);
         }},
        {"room 1 reverb fh 6000", {},
         [](AurnHost& h, t_object* b, Engine&) { EXPECT_EQ(h.GetNumbers(b, "reverbfreqhigh")[0], 6000.0); }},
        {"room 1 reverb foo 1", {"error: invalid message : room 1 reverb foo 1 "}, nullptr},
        {"room 1 airfreq 5", {},
         [](AurnHost& h, t_object* b, Engine&) { EXPECT_EQ(h.GetNumbers(b, "roomairrolloff")[0], 20.0); }},
        {"room 2 air 0", {},
         [](AurnHost& h, t_object* b, Engine& e) {
             EXPECT_FALSE(room(e, 1).airAbsorption);
             // The list holds one entry per room, so only the second room's entry drops to 0.
             EXPECT_EQ(h.GetNumbers(b, "roomairabsorption"), (std::vector<double>{1, 0}));
         }},
        {"room 2 infinite 1", {},
         [](AurnHost& h, t_object* b, Engine& e) {
             EXPECT_TRUE(room(e, 1).infinite);
             EXPECT_EQ(h.GetNumbers(b, "infinite"), (std::vector<double>{0, 1}));
         }},
        {"room 1 active 0", {},
         [](AurnHost& h, t_object* b, Engine& e) {
             EXPECT_FALSE(e.IsReverbEnabled(0));
             // Room 1 is disabled in the engine while room 2 stays on, as the per-room list shows.
             EXPECT_EQ(h.GetNumbers(b, "roomactive"), (std::vector<double>{0, 1}));
         }},
        {"room 1 reverb delays 60 61 62 63 64 65 66 67", {},
         [](AurnHost&, t_object*, Engine& e) {
             const auto info = room(e, 0);
             // All eight delays must arrive; the first and last are checked against the values
             // sent.
             ASSERT_EQ(info.reverbDelays.size(), 8u);
             EXPECT_NEAR(info.reverbDelays[0], 60.0, 1e-3);
             EXPECT_NEAR(info.reverbDelays[7], 67.0, 1e-3);
         }},
        {"room 1 early delays 20 21 22 23 24 25 26 27", {},
         [](AurnHost&, t_object*, Engine& e) { EXPECT_NEAR(room(e, 0).earlyDelays[3], 23.0, 1e-3); }},
        {"room 1 cluster delays 40 41 42 43 44 45 46 47", {},
         [](AurnHost&, t_object*, Engine& e) { EXPECT_NEAR(room(e, 0).clusterDelays[7], 47.0, 1e-3); }},
        {"room 1 early gains 1 1 1 1 1 1 1 0.5", {},
         [](AurnHost&, t_object*, Engine& e) { EXPECT_FLOAT_EQ(e.GetSourceVoice(0).GetEarlyGain(7), 0.5f); }},
        {"room 1 early gains 1 1 1", {"error: invalid message : room 1 early gains 1 1 1 "}, nullptr},
        {"room 1 cluster foo 1 2 3 4 5 6 7 8", {"error: invalid message : room 1 cluster foo 1 2 3 4 5 6 7 8 "}, nullptr},
        {"room 1 air", {"error: invalid message : room 1 air "}, nullptr},
        {"room 1 bar 1", {"error: invalid message : room 1 bar 1 "}, nullptr},
        {"room 3 air 1", {"error: invalid room index 3"}, nullptr},
        {"room air 1", {"error: invalid message : room air 1 "}, nullptr},
    });
}

// Channel s and section k both count from zero: "channel 2 cascade 2" is section(e, 1, 1).
const velomdsp::BiquadCookbook& section(Engine& e, unsigned s, unsigned k)
{
    return e.GetEqualizer().GetChannel(s).GetSection(k);
}

TEST_F(AurnMessages, Channel)
{
    run({
        {"channel 1 delay 150", {},
         [](AurnHost& h, t_object* b, Engine&) { EXPECT_EQ(h.GetNumbers(b, "delays")[0], 100.0); }},
        {"channel 1 delay 5 6", {"error: invalid message : channel 1 delay 5 6 "}, nullptr},
        {"channel 2 cascade 1 type Foo", {"error: unknown channel cascade type Foo, using Null"},
         [](AurnHost& h, t_object* b, Engine& e) {
             // The unknown name is stored as typed, while the engine's section falls back to Null,
             // as the posted error says.
             EXPECT_EQ(h.GetSymbols(b, "outputfilterstype")[2], "Foo");
             EXPECT_EQ(section(e, 1, 0).type, velomdsp::BiquadCookbook::Null);
         }},
        {"channel 2 cascade 2 type PeakingEQ", {},
         [](AurnHost& h, t_object* b, Engine& e) {
             EXPECT_EQ(h.GetSymbols(b, "outputfilterstype")[3], "PeakingEQ");
             EXPECT_EQ(section(e, 1, 1).type, velomdsp::BiquadCookbook::PeakingEQ);
         }},
        {"channel 2 cascade 2 freq 30000", {},
         [](AurnHost& h, t_object* b, Engine& e) {
             EXPECT_EQ(h.GetNumbers(b, "outputfiltersfreq")[3], 20000.0);
             EXPECT_FLOAT_EQ(section(e, 1, 1).frequency, 20000.0f);
         }},
        {"channel 2 cascade 2 gain -40", {},
         [](AurnHost& h, t_object* b, Engine& e) {
             // The clamped -30, not the -40 sent, is stored and used.
             EXPECT_EQ(h.GetNumbers(b, "outputfiltersgain")[3], -30.0);
             EXPECT_FLOAT_EQ(section(e, 1, 1).gain, -30.0f);
         }},
        {"channel 2 cascade 2 Q 0.5", {},
         [](AurnHost& h, t_object* b, Engine& e) {
             EXPECT_EQ(h.GetNumbers(b, "outputfiltersQ")[3], 1.0);
             EXPECT_FLOAT_EQ(section(e, 1, 1).Q, 1.0f);
         }},
        {"channel 2 cascade 3 Q 2", {"error: invalid cascade index 3"}, nullptr},
        {"channel 2 cascade 1.5 Q 2", {"error: invalid message : channel 2 cascade 1.5 Q 2 "}, nullptr},
        {"channel 2 cascade 1 bw 2", {"error: invalid message : channel 2 cascade 1 bw 2 "}, nullptr},
        {"channel 5 delay 1", {"error: invalid channel index 5"}, nullptr},
        {"channel 1 foo 1", {"error: invalid message : channel 1 foo 1 "}, nullptr},
    });
}

} // namespace
