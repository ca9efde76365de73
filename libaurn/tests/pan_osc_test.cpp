// OSC control of the panners: packets encoded by liblo (independently of the receiver) move
// sources, set spreads, replace layouts, load sets and reach the block's /dsp messages; refused
// messages give their exact text and change nothing; seeded mutations of valid packets end in
// success or velomdsp::Exception only.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "StderrCapture.h"
#include "files/VelomDspFile.h"
#include "pan/AurnPan.h"
#include "text/VelomDspException.h"
#include "support/SofaReaderProgram.h"

#ifdef VELOM_HAVE_LIBLO
#include <lo/lo.h>

namespace pan_osc_test
{

using namespace Aurn;

namespace
{
using Bytes = std::string;

/// A panner that stores what the receiver hands it.
class RecordingPanner : public NullPanning
{
public:
    // The two sources fill the slots that /source/1 and /source/2 address, and the two
    // loudspeakers are what the "speakers fewer than outputs" row counts against.
    RecordingPanner() : NullPanning(2, 2) {}
    using Pan::SetOmniSpreadFactor;
    void SetSourcePosition(unsigned index, const velomdsp::CartesianVector& p, bool atOnce, bool force) override
    {
        // The index check runs before the write, so a refused index throws and leaves
        // sourcePositions unchanged.
        checkSourceIndex(index, "SetSourcePosition");
        sourcePositions[index] = p;
        // The receiver must pass atOnce and force as false; the setup calls in MessageTable also
        // pass false so they do not trip these checks.
        EXPECT_FALSE(atOnce);
        EXPECT_FALSE(force);
    }
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& l) override
    {
        // The layout is checked before it is assigned, so a refused layout throws with the base
        // class's text and leaves layout empty (size 0 in the state).
        checkLayout(l, "SetLoudspeakerPositions");
        layout = l;
    }
    // The value is stored as given, so the clamping the table expects (250 becomes 100, -3 becomes
    // 0) must happen before this override is reached.
    void SetOmniSpreadFactor(unsigned index, float s) override { spreads[index] = s; }
    velomdsp::CartesianArray layout;
    // -1 marks a spread that was never set, which is the start state of every table row.
    float spreads[2] = {-1.0f, -1.0f};
};

/// One argument of a message: a float, an int or a string.
struct Arg
{
    // The tag chooses which liblo add call encodes the argument; any tag other than 'f' or 'i' is
    // encoded as a string from text.
    char tag;
    double number;
    const char* text;
};
Arg F(double v) { return {'f', v, nullptr}; }
// Each int32 value fits exactly in a double, so the round trip through number loses nothing.
Arg I(int v) { return {'i', static_cast<double>(v), nullptr}; }
Arg S(const char* t) { return {'s', 0.0, t}; }

lo_message MakeMessage(const std::vector<Arg>& args)
{
    lo_message m = lo_message_new();
    for (const Arg& a : args)
    {
        // Ints go out with their own type tag, which is what the "int arguments" row sends through
        // the receiver.
        if (a.tag == 'f')
            lo_message_add_float(m, static_cast<float>(a.number));
        else if (a.tag == 'i')
            lo_message_add_int32(m, static_cast<int>(a.number));
        else
            lo_message_add_string(m, a.text);
    }
    return m;
}

// Serialises one message to raw OSC bytes; the buffer liblo allocates is copied into the returned
// string and freed, so the caller owns only the string.
Bytes Message(const char* path, const std::vector<Arg>& args)
{
    lo_message m = MakeMessage(args);
    size_t size = 0;
    void* data = lo_message_serialise(m, path, nullptr, &size);
    Bytes b(static_cast<const char*>(data), size);
    free(data);
    lo_message_free(m);
    return b;
}

struct Part
{
    const char* path;
    std::vector<Arg> args;
};

// A bundle of messages, with an optional bundle nested at its end.
Bytes Bundle(const std::vector<Part>& parts, const std::vector<Part>& nested = {})
{
    // A timetag of 0 seconds and fraction 1 is OSC's "immediately" value.
    lo_timetag now{0, 1};
    lo_bundle b = lo_bundle_new(now);
    std::vector<lo_message> messages;
    for (const Part& p : parts)
    {
        messages.push_back(MakeMessage(p.args));
        lo_bundle_add_message(b, p.path, messages.back());
    }
    lo_bundle inner = nullptr;
    if (!nested.empty())
    {
        inner = lo_bundle_new(now);
        for (const Part& p : nested)
        {
            messages.push_back(MakeMessage(p.args));
            lo_bundle_add_message(inner, p.path, messages.back());
        }
        // The inner bundle is added after all outer messages, so it lies at the end of the packet,
        // as the "nested bundle" row expects.
        lo_bundle_add_bundle(b, inner);
    }
    size_t size = 0;
    void* data = lo_bundle_serialise(b, nullptr, &size);
    Bytes bytes(static_cast<const char*>(data), size);
    free(data);
    // Frees the nested bundle, the messages and their paths too.
    lo_bundle_free_recursive(b);
    return bytes;
}

// Returns the text of a velomdsp::Exception thrown by f, or an empty string when f returns
// normally; exceptions of other types propagate. Stderr is captured while f runs.
std::string ThrownText(const std::function<void()>& f)
{
    velomdsp::testing::StderrCapture quiet;
    try
    {
        f();
    }
    catch (const velomdsp::Exception& e)
    {
        return e.GetMessage().C_Str();
    }
    return "";
}

struct State
{
    velomdsp::CartesianVector s0, s1;
    float spread0, spread1;
    unsigned layoutSize;
    velomdsp::CartesianVector speaker1;
    float samplerate;
};

// speaker1 falls back to a zero vector when the layout has fewer than two entries, so an unset
// layout compares equal to V().
State Read(const RecordingPanner& p)
{
    return {p.GetSourcePositions()[0],
            p.GetSourcePositions()[1],
            p.spreads[0],
            p.spreads[1],
            static_cast<unsigned>(p.layout.size()),
            p.layout.size() > 1 ? p.layout[1] : velomdsp::CartesianVector(),
            p.GetSamplerate()};
}

// Each component gets a tolerance of 1e-5, and the row name is appended to any failure.
void ExpectNear(const velomdsp::CartesianVector& a, const velomdsp::CartesianVector& b, const char* row)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f) << row;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << row;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << row;
}
} // namespace

// Every row starts from source 0 at (0, 1, 0), source 1 at (4, 5, 6), no spreads, no layout and
// 44.1 kHz. An error row expects the exact text and an unchanged state.
TEST(PanOSC, MessageTable)
{
    using V = velomdsp::CartesianVector;
    struct Row
    {
        const char* name;
        Bytes packet;
        // A null error means the row is accepted; the loop then compares the thrown text against
        // an empty string.
        const char* error; // null: accepted
        State expected;
    };
    const State start{V(0, 1, 0), V(4, 5, 6), -1.0f, -1.0f, 0u, V(), 44100.0f};
    // Copies the start state and applies one change, so each row lists only what differs from the
    // start.
    auto with = [&](std::function<void(State&)> change) {
        State s = start;
        change(s);
        return s;
    };
    const std::vector<Row> rows = {
        {"xyz", Message("/source/1/xyz", {F(1), F(2), F(0)}), nullptr, with([](State& s) { s.s0 = V(1, 2, 0); })},
        {"int arguments", Message("/source/2/xyz", {I(1), I(2), I(3)}), nullptr,
         with([](State& s) { s.s1 = V(1, 2, 3); })},
        {"index 0", Message("/source/0/xyz", {F(1), F(2), F(0)}), "invalid /source index : 0", start},
        {"index past the sources", Message("/source/3/xyz", {F(1), F(2), F(0)}), "invalid /source index : 3", start},
        {"index not a number", Message("/source/a/xyz", {F(1)}), "invalid message : /source/a/xyz 1", start},
        {"x only", Message("/source/2/x", {F(3)}), nullptr, with([](State& s) { s.s1 = V(3, 5, 6); })},
        {"spread limited", Message("/source/1/spread", {F(250)}), nullptr,
         with([](State& s) { s.spread0 = 100.0f; })},
        {"spread negative", Message("/source/2/spread", {F(-3)}), nullptr, with([](State& s) { s.spread1 = 0.0f; })},
        {"spread without argument", Message("/source/1/spread", {}), "invalid /source message : /source/1/spread",
         start},
        {"spread with two", Message("/source/1/spread", {F(1), F(2)}),
         "invalid /source message : /source/1/spread 1 2", start},
        {"two levels", Message("/source/1", {F(1)}), "invalid /source message : /source/1 1", start},
        {"unknown level", Message("/source/1/foo", {F(1)}), "invalid /source message : /source/1/foo 1", start},
        {"xyz without arguments", Message("/source/1/xyz", {}), "invalid /source message : /source/1/xyz", start},
        {"xyz with a string", Message("/source/1/xyz", {F(1), S("a"), F(2)}),
         "invalid /source message : /source/1/xyz 1 \"a\" 2", start},
        {"xyz too short", Message("/source/1/xyz", {F(1), F(2)}), "invalid /source message : /source/1/xyz 1 2",
         start},
        {"speakers", Message("/speakers/xyz", {F(1), F(0), F(0), F(0), F(1), F(0)}), nullptr,
         with([](State& s) {
             // Six floats form two xyz triples; only the second, (0, 1, 0), is checked, through
             // speaker1.
             s.layoutSize = 2;
             s.speaker1 = V(0, 1, 0);
         })},
        {"speakers not whole", Message("/speakers/xyz", {F(1), F(0)}), "invalid /speakers message : /speakers/xyz 1 0",
         start},
        {"speakers fewer than outputs", Message("/speakers/xyz", {F(1), F(0), F(0)}),
         "SetLoudspeakerPositions : 1 loudspeaker positions for 2 loudspeakers", start},
        {"speakers unknown format", Message("/speakers/abc", {F(1)}), "invalid /speakers message : /speakers/abc 1",
         start},
        {"speakers without format", Message("/speakers", {F(1)}), "invalid /speakers message : /speakers 1", start},
        {"load with a level", Message("/load/x", {S("kemar")}), "invalid /load message : /load/x \"kemar\"", start},
        {"load with two", Message("/load", {S("a"), S("b")}), "invalid /load message : /load \"a\" \"b\"", start},
        {"load a number", Message("/load", {F(1)}), "invalid /load message : /load 1", start},
        {"unknown", Message("/foo", {}), "invalid message : /foo", start},
        {"samplerate", Message("/dsp/samplerate", {F(48000)}), nullptr,
         with([](State& s) { s.samplerate = 48000.0f; })},
        {"dsp refused", Message("/dsp/rate", {F(1)}), "invalid /dsp message : /dsp/rate 1", start},
        {"bundle of three", Bundle({{"/source/1/xyz", {F(1), F(2), F(0)}}, {"/source/2/spread", {F(7)}},
                                    {"/source/2/z", {F(-1)}}}),
         nullptr, with([](State& s) {
             // The three messages apply in order: source 1 moves to (1, 2, 0), source 2 gets
             // spread 7, and then only its z changes, keeping x 4 and y 5.
             s.s0 = V(1, 2, 0);
             s.spread1 = 7.0f;
             s.s1 = V(4, 5, -1);
         })},
        {"nested bundle", Bundle({{"/source/1/y", {F(9)}}}, {{"/source/2/x", {F(-2)}}}), nullptr,
         with([](State& s) {
             // Messages in the nested bundle are applied as well: y of source 1 comes from the
             // outer bundle, x of source 2 from the inner one.
             s.s0 = V(0, 9, 0);
             s.s1 = V(-2, 5, 6);
         })},
    };
    for (const Row& row : rows)
    {
        // A fresh panner for each row keeps one row's changes from reaching the next.
        RecordingPanner p;
        // These three calls build exactly the start state, so every untouched field compares equal
        // to start.
        p.SetSamplerate(44100.0f);
        p.SetSourcePosition(0, V(0, 1, 0), false, false);
        p.SetSourcePosition(1, V(4, 5, 6), false, false);
        const std::string text = ThrownText(
            [&] { p.ProcessOSCMessageOrBundle(row.packet.data(), static_cast<int>(row.packet.size())); });
        // An accepted row must throw nothing; an error row must match the full text.
        EXPECT_EQ(text, row.error == nullptr ? "" : row.error) << row.name;
        const State s = Read(p);
        ExpectNear(s.s0, row.expected.s0, row.name);
        ExpectNear(s.s1, row.expected.s1, row.name);
        EXPECT_EQ(s.spread0, row.expected.spread0) << row.name;
        EXPECT_EQ(s.spread1, row.expected.spread1) << row.name;
        EXPECT_EQ(s.layoutSize, row.expected.layoutSize) << row.name;
        ExpectNear(s.speaker1, row.expected.speaker1, row.name);
        EXPECT_EQ(s.samplerate, row.expected.samplerate) << row.name;
    }
}

// /load reaches the panner's own loader: the built-in set is accepted, a panner that takes no
// sets answers with an error instead of silence, and the loader's own errors pass through.
TEST(PanOSC, Load)
{
    // The path is never created, so loading it can only fail.
    const std::string missing = "/nonexistent/dir/set.sofa";
    struct Row
    {
        const char* name;
        Pan::Type type;
        std::string file;
        std::string error;
    };
    // For the Vbap2D row, the expected text is built from the full path that velomdsp::File
    // resolves for "kemar".
    const std::vector<Row> rows = {
        {"built-in set", Pan::Binaural, "kemar", ""},
        {"panner without sets", Pan::Vbap2D, "kemar",
         std::string("Error loading file : ") + velomdsp::File("kemar").GetFullPathName().C_Str()},
    };
    for (const Row& row : rows)
    {
        // Each row gets its own one-source, two-output panner of the row's type.
        std::unique_ptr<Pan> p(Pan::Create(1, 2, row.type, Pan::Direct));
        const Bytes packet = Message("/load", {S(row.file.c_str())});
        const std::string text =
            ThrownText([&] { p->ProcessOSCMessageOrBundle(packet.data(), static_cast<int>(packet.size())); });
        EXPECT_EQ(text, row.error) << row.name;
    }
    // A missing file fails in the loader, whose text names the file.
    std::unique_ptr<Pan> p(Pan::Create(1, 2, Pan::Binaural, Pan::Direct));
    const Bytes packet = Message("/load", {S(missing.c_str())});
    const std::string text =
        ThrownText([&] { p->ProcessOSCMessageOrBundle(packet.data(), static_cast<int>(packet.size())); });
    // Only the file name is checked, because the rest of the text comes from the loader.
    EXPECT_NE(text.find("set.sofa"), std::string::npos) << text;
}

// Seeded byte mutations of valid packets through a real panner: success or Exception only. Every
// refusal writes its report to the system log, and a mutated block size reallocates the panner, so the run is kept to a thousand packets.
TEST(PanOSC, MutatedPacketsOnlySucceedOrThrow)
{
    // The seeds cover /source, /speakers, /dsp and a bundle that holds a /load message and a
    // nested /dsp message.
    const std::vector<Bytes> seeds = {
        Message("/source/1/xyz", {F(1), F(2), F(0)}),
        Message("/source/2/aed", {F(30), F(10), F(2)}),
        Message("/source/1/spread", {F(20)}),
        Message("/speakers/xyz", {F(1), F(0), F(0), F(0), F(1), F(0)}),
        Message("/dsp/buffersize", {I(64)}),
        Bundle({{"/source/1/x", {F(1)}}, {"/load", {S("kemar")}}}, {{"/dsp/clear", {}}}),
    };
    // A single panner serves every round, so changes made by accepted packets carry over into
    // later rounds.
    std::unique_ptr<Pan> p(Pan::Create(2, 2, Pan::Vbap2D, Pan::Direct));
    p->SetSamplerate(48000.0f);
    p->SetMaxBlockSize(64);
    // A fixed seed makes the run and its counts repeatable.
    std::mt19937 rng(20261214);
    velomdsp::testing::StderrCapture quiet;
    int successes = 0, failures = 0;
    for (int round = 0; round < 1000; ++round)
    {
        Bytes b = seeds[rng() % seeds.size()];
        // Each packet gets 1 to 4 edits, and the same position may be hit more than once.
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e)
            b[rng() % b.size()] = static_cast<char>(rng() & 0xff);
        // Any other exception type escapes the catch and fails the test.
        try
        {
            p->ProcessOSCMessageOrBundle(b.data(), static_cast<int>(b.size()));
            ++successes;
        }
        catch (const velomdsp::Exception&)
        {
            ++failures;
        }
    }
    // Both outcomes must occur, so the mutations neither break every packet nor leave all of them
    // valid.
    EXPECT_GT(successes, 0);
    EXPECT_GT(failures, 0);
}

#else
// When liblo is absent, only this skipped test is built, so the suite still reports the reason.
TEST(PanOSC, NeedsLiblo)
{
    GTEST_SKIP() << "liblo-dev is not installed: the OSC packets of these tests are encoded with liblo";
}
#endif

} // namespace pan_osc_test
