// OSC 1.0 packets: liblo encodes the messages and bundles it supports, the rest is assembled by
// hand; malformed packets give the receiver's exact texts; a seeded mutation loop accepts only
// success or Exception; the /dsp messages of the block contract.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BlockHarness.h"
#include "StderrCapture.h"
#include "osc/VelomDspOSC.h"
#include "text/VelomDspException.h"

#ifdef VELOM_HAVE_LIBLO
#include <lo/lo.h>
#endif

namespace osc_test
{

using namespace velomdsp;

namespace
{
using Bytes = std::string;

// Hand assembly following OSC 1.0: padded strings and big-endian numbers.
Bytes Str(const std::string& s)
{
    // The terminator is always appended, even when s already fills a multiple of four bytes, so
    // "/ab" becomes 4 bytes, "/abc" becomes 8 and "" becomes 4.
    Bytes b = s;
    b.push_back('\0');
    while (b.size() % 4 != 0)
        b.push_back('\0');
    return b;
}

Bytes U32(std::uint32_t v)
{
    Bytes b(4, '\0');
    // Byte i takes bits 31-8i down to 24-8i, so the most significant byte comes first: 0x01020304
    // is written as 01 02 03 04.
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
    return b;
}

// Prefixes contents with their length as a big-endian word, the framing of one bundle element. The
// length is not checked, so an empty or misaligned element can be built on purpose.
Bytes Element(const Bytes& contents)
{
    return U32(static_cast<std::uint32_t>(contents.size())) + contents;
}

Bytes Bundle(const std::vector<Bytes>& elements)
{
    // The 8-byte "#bundle" string plus a time tag of two words makes a 16-byte header, which an
    // empty bundle consists of alone.
    Bytes b = Str("#bundle") + U32(0) + U32(1);
    for (const Bytes& e : elements)
        b += Element(e);
    return b;
}

// Records the text of every message it is given.
class Recorder : public OSCPacketReceiver
{
public:
    // Stores the message's text form and then returns result, so a test can make the receiver see
    // a handler failure. StringRepresentation throws for tags it cannot render, and in that case
    // nothing is recorded.
    bool ProcessMessage(const OSCReceivedMessage& message) override
    {
        texts.push_back(message.StringRepresentation().C_Str());
        return result;
    }
    std::vector<std::string> texts;
    bool result = true;
};

// The text of the Exception f throws ("" when it throws none).
std::string ThrownText(const std::function<void()>& f)
{
    // Standard error is captured for as long as f runs, so the receiver's own reports do not reach
    // the test output.
    velomdsp::testing::StderrCapture quiet;
    try
    {
        f();
    }
    catch (const Exception& e)
    {
        // Only Exception is caught; any other exception type leaves this helper and fails the
        // test. An Exception with an empty message cannot be told apart from no throw.
        return e.GetMessage().C_Str();
    }
    return "";
}

std::string PacketError(const Bytes& packet)
{
    Recorder r;
    // A fresh Recorder for each packet, so earlier calls leave no state behind.
    return ThrownText([&] { r.ProcessPacket(packet.data(), static_cast<int>(packet.size())); });
}

#ifdef VELOM_HAVE_LIBLO
Bytes Serialise(lo_message m, const char* path)
{
    size_t size = 0;
    // With a null buffer, liblo allocates the output and stores its length in size; the copy keeps
    // embedded NULs because it is built from pointer and length.
    void* data = lo_message_serialise(m, path, nullptr, &size);
    Bytes b(static_cast<const char*>(data), size);
    free(data);
    return b;
}

Bytes Serialise(lo_bundle b)
{
    size_t size = 0;
    void* data = lo_bundle_serialise(b, nullptr, &size);
    Bytes bytes(static_cast<const char*>(data), size);
    free(data);
    return bytes;
}

// A message with every tag liblo writes.
Bytes LibloMessageWithEveryTag()
{
    // Produces 15 arguments with the tag string "ihfdtcsSbTFNImi". The final int32 follows the
    // padded 5-byte blob and the MIDI word, so reading it checks the offsets past variable-length
    // data.
    lo_message m = lo_message_new();
    lo_message_add_int32(m, -7);
    lo_message_add_int64(m, 1234567890123ll);
    lo_message_add_float(m, 0.25f);
    lo_message_add_double(m, -1.5e300);
    lo_timetag t{3, 5};
    lo_message_add_timetag(m, t);
    lo_message_add_char(m, 'x');
    lo_message_add_string(m, "four");
    lo_message_add_symbol(m, "sym");
    const char blobData[5] = {1, 2, 3, 4, 5};
    lo_blob blob = lo_blob_new(5, blobData);
    lo_message_add_blob(m, blob);
    lo_message_add_true(m);
    lo_message_add_false(m);
    lo_message_add_nil(m);
    lo_message_add_infinitum(m);
    uint8_t midi[4] = {0x90, 60, 100, 0};
    lo_message_add_midi(m, midi);
    lo_message_add_int32(m, 99);
    Bytes b = Serialise(m, "/a/b");
    // The blob is freed only after the message has been serialised.
    lo_blob_free(blob);
    lo_message_free(m);
    return b;
}
#endif
} // namespace

#ifdef VELOM_HAVE_LIBLO
TEST(OSCLiblo, EveryTagOfALibloMessage)
{
    const Bytes packet = LibloMessageWithEveryTag();
    OSCReceivedMessage m(packet.data(), static_cast<int>(packet.size()));
    ASSERT_EQ(m.GetNumArguments(), 15u);
    // The raw tag range excludes the leading comma.
    EXPECT_EQ(std::string(m.typeTagsBegin, m.typeTagsEnd), "ihfdtcsSbTFNImi");
    EXPECT_EQ(m.GetArgument(0).AsInt32(), -7);
    EXPECT_EQ(m.GetArgument(1).AsInt64(), 1234567890123ll);
    EXPECT_EQ(m.GetArgument(2).AsFloat(), 0.25f);
    EXPECT_EQ(m.GetArgument(3).AsDouble(), -1.5e300);
    // A time tag is seconds in the high 32 bits and the fraction in the low 32: {3, 5} gives (3 <<
    // 32) | 5.
    EXPECT_EQ(m.GetArgument(4).AsTimeTag(), (3ull << 32) | 5u);
    EXPECT_EQ(m.GetArgument(5).AsChar(), 'x');
    EXPECT_EQ(std::string(m.GetArgument(6).AsString().C_Str()), "four");
    // T and F carry no data bytes, yet AsBool reads them from the tag alone.
    EXPECT_EQ(m.GetArgument(9).AsBool(), true);
    EXPECT_EQ(m.GetArgument(10).AsBool(), false);
    EXPECT_EQ(m.GetArgument(14).AsInt32(), 99); // after the blob and the MIDI word
    EXPECT_EQ(m.GetArgumentAsNumber(14), 99.0);
    EXPECT_EQ(m.GetArgumentAsNumber(3), -1.5e300);
    EXPECT_EQ(std::string(m.GetArgumentAsString(5).C_Str()), "x");
    EXPECT_EQ(std::string(m.GetArgumentAsString(6).C_Str()), "four");
    // The symbol tag S is neither a string nor a char for these accessors, so the string getter
    // falls back to "".
    EXPECT_EQ(std::string(m.GetArgumentAsString(7).C_Str()), ""); // S is not s
    EXPECT_TRUE(m.ArgumentIsStringOrChar(5));
    EXPECT_FALSE(m.ArgumentIsStringOrChar(7));
    EXPECT_FALSE(m.AllArgumentsAreNumber());
    // With false the format only has to match the leading arguments; with true the argument count
    // must match as well, which 15 arguments against four letters fails.
    EXPECT_TRUE(m.CheckArgumentsFormat("ilfd", false));
    EXPECT_FALSE(m.CheckArgumentsFormat("ilfd", true));
    EXPECT_TRUE(m.CheckArgumentsFormat("bbnn", false));
    EXPECT_FALSE(m.CheckArgumentsFormat("x", false));
    Vector<float> values;
    // False because not every argument is numeric, but all 15 slots are still filled.
    EXPECT_FALSE(m.GetArguments(values));
    EXPECT_EQ(values.size(), 15u);
    EXPECT_EQ(values[0], -7.0f);
    EXPECT_EQ(values[2], 0.25f);
    EXPECT_EQ(ThrownText([&] { m.GetArgument(7).AsString(); }), "wrong argument type");
    // No conversion is made between types: asking an int32 for a float throws.
    EXPECT_EQ(ThrownText([&] { m.GetArgument(0).AsFloat(); }), "wrong argument type");
    EXPECT_EQ(ThrownText([&] { m.GetArgument(15).AsInt32(); }), "missing argument");
    EXPECT_EQ(ThrownText([&] { m.GetArgumentAsNumber(15); }), "missing argument");
    // The text form has no rendering for S and throws instead of skipping it.
    EXPECT_EQ(ThrownText([&] { m.StringRepresentation(); }), "unexpected type tag : S");
    EXPECT_EQ(m.GetNumHierarchyInAddressPattern(), 2u);
    EXPECT_EQ(std::string(m.GetPatternSelector(1).C_Str()), "b");
    // "/a/b" has two levels; asking for a level past the last one gives "" rather than throwing.
    EXPECT_EQ(std::string(m.GetPatternSelector(2).C_Str()), "");
}

TEST(OSCLiblo, TextFormOfTheTagsItCovers)
{
    lo_message m = lo_message_new();
    lo_message_add_int32(m, 42);
    lo_message_add_int64(m, -5);
    lo_message_add_float(m, 0.1f);
    lo_message_add_double(m, 2.5);
    lo_timetag t{0, 1};
    lo_message_add_timetag(m, t);
    lo_message_add_char(m, 'q');
    lo_message_add_string(m, "hello world");
    lo_message_add_true(m);
    lo_message_add_false(m);
    const Bytes packet = Serialise(m, "/dsp/x");
    lo_message_free(m);
    Recorder r;
    r.ProcessPacket(packet.data(), static_cast<int>(packet.size()));
    ASSERT_EQ(r.texts.size(), 1u);
    // Floats are printed with 9 significant digits (0.1f shows as 0.100000001), the time tag {0,
    // 1} prints as its 64-bit value 1, a char prints bare and a string prints quoted.
    EXPECT_EQ(r.texts[0], "/dsp/x 42 -5 0.100000001 2.5 1 q \"hello world\" true false");
}

TEST(OSCLiblo, BundlesNestedAndFlat)
{
    lo_timetag now{0, 1};
    lo_bundle outer = lo_bundle_new(now);
    lo_bundle inner = lo_bundle_new(now);
    lo_message a = lo_message_new(), b = lo_message_new(), c = lo_message_new();
    lo_message_add_int32(a, 1);
    lo_message_add_float(b, 2.0f);
    lo_message_add_string(c, "three");
    lo_bundle_add_message(outer, "/first", a);
    lo_bundle_add_message(inner, "/inner", b);
    lo_bundle_add_bundle(outer, inner);
    lo_bundle_add_message(outer, "/last", c);
    const Bytes packet = Serialise(outer);
    lo_bundle_free_recursive(outer);
    Recorder r;
    r.ProcessPacket(packet.data(), static_cast<int>(packet.size()));
    // Nested bundles are flattened depth-first in element order, so the inner message comes
    // between the outer two.
    EXPECT_EQ(r.texts, (std::vector<std::string>{"/first 1", "/inner 2", "/last \"three\""}));
    OSCReceivedBundle bundle(packet.data(), static_cast<int>(packet.size()));
    // Only the outer bundle's direct elements are counted: two messages and the inner bundle.
    EXPECT_EQ(bundle.elementCount, 3u);
    r.result = false;
    // A handler returning false makes ProcessBundle report false.
    EXPECT_FALSE(r.ProcessBundle(bundle));
}
#else
TEST(OSCLiblo, LibloIsInstalled)
{
    // Without liblo this single failing test stands in for the whole liblo group, so the missing
    // dependency cannot pass unnoticed.
    FAIL() << "liblo-dev is missing: scripts/setup installs it";
}
#endif

TEST(OSCHand, EdgeCasesOfTheLayout)
{
    // Three-character address and a bare "," tag string: no arguments.
    const Bytes bare = Str("/ab") + Str(",");
    // 8 bytes: 4 for "/ab" with its terminator and 4 for "," padded.
    OSCReceivedMessage m1(bare.data(), 8);
    EXPECT_EQ(m1.GetNumArguments(), 0u);
    EXPECT_EQ(std::string(m1.StringRepresentation().C_Str()), "/ab");
    // Four-character address with its padding, no tag string.
    const Bytes four = Str("/abc");
    OSCReceivedMessage m2(four.data(), 8);
    EXPECT_EQ(m2.GetNumArguments(), 0u);
    // A message that ends after its address has no tag string, and the tag pointer is null rather
    // than an empty range.
    EXPECT_EQ(m2.typeTagsBegin, nullptr);
    // Arrays, r and m assembled by hand.
    const Bytes arrays = Str("/x") + Str(",[i]rm") + U32(5) + U32(0x11223344) + U32(0x00903c64);
    OSCReceivedMessage m3(arrays.data(), static_cast<int>(arrays.size()));
    // The brackets count as arguments, so "[i]rm" gives 5 and the int32 is at index 1.
    EXPECT_EQ(m3.GetNumArguments(), 5u);
    EXPECT_EQ(m3.GetArgument(1).AsInt32(), 5);
    const Bytes array = Str("/x") + Str(",[i]") + U32(5);
    EXPECT_EQ(OSCReceivedMessage(array.data(), static_cast<int>(array.size())).GetNumArguments(), 3u);
    // Strings of 4 characters take 8 bytes, empty ones 4.
    const Bytes strings = Str("/s") + Str(",ssi") + Str("abcd") + Str("") + U32(9);
    OSCReceivedMessage m4(strings.data(), static_cast<int>(strings.size()));
    // Four characters plus the required terminator need a second word.
    EXPECT_EQ(Str("abcd").size(), 8u);
    EXPECT_EQ(m4.GetArgument(2).AsInt32(), 9);
    EXPECT_EQ(std::string(m4.StringRepresentation().C_Str()), "/s \"abcd\" \"\" 9");
    // Bytes after the last argument are ignored.
    const Bytes extra = Str("/e") + Str(",i") + U32(1) + U32(0xdeadbeef);
    // Parsing stops after the last tagged argument; the extra word is neither read nor refused.
    EXPECT_EQ(OSCReceivedMessage(extra.data(), static_cast<int>(extra.size())).GetArgument(0).AsInt32(), 1);
    // An empty bundle handles nothing and succeeds.
    const Bytes empty = Bundle({});
    // 16 bytes, the header alone.
    ASSERT_EQ(empty.size(), 16u);
    Recorder r;
    OSCReceivedBundle b(empty.data(), 16);
    EXPECT_TRUE(r.ProcessBundle(b));
    EXPECT_TRUE(r.texts.empty());
}

TEST(OSCHand, MalformedPacketsGiveTheirTexts)
{
    const Bytes ok = Str("/ok") + Str(",i") + U32(1);
    struct Case
    {
        Bytes packet;
        int size; // -1: the packet's own size
        std::string text;
    };
    // Each case isolates one check of the receiver. The outer packet size is checked first (zero,
    // misaligned, negative or too large), then the bundle header and each element's length against
    // the bytes left, then the address, the tag string and each argument's data. Blob and element
    // lengths near 2^32 must give the same overrun texts as small ones.
    const std::vector<Case> cases = {
        {ok, 0, "zero length elements not permitted"},
        {ok, 6, "element size must be multiple of four"},
        {ok, -4, "invalid packet size"},
        {ok, 2147483645, "invalid packet size"},
        {Str("#bundle"), -1, "packet too short for bundle"},
        {Str("#bundlx") + U32(0) + U32(0), -1, "bad bundle address pattern"},
        {Str("#bundle") + U32(0) + U32(1) + U32(4294967292u), -1, "packet too short for bundle element"},
        {Str("#bundle") + U32(0) + U32(1) + U32(6) + U32(0) + U32(0), -1,
         "bundle element size must be multiple of four"},
        {Str("#bundle") + U32(0) + U32(1) + U32(12) + U32(0), -1, "packet too short for bundle element"},
        {Bundle({Bytes()}), -1, "zero length messages not permitted"},
        {Bytes("/abcdefg", 8), -1, "unterminated address pattern"},
        {Str("/a") + Str("i"), -1, "type tags not present"},
        {Str("/a") + Bytes(",iii", 4), -1, "type tags were not terminated before end of message"},
        {Str("/a") + Str(",if") + U32(1), -1, "arguments exceed message size"},
        {Str("/a") + Str(",h") + U32(1), -1, "arguments exceed message size"},
        {Str("/a") + Str(",s"), -1, "arguments exceed message size"},
        {Str("/a") + Str(",s") + Bytes("abcd", 4), -1, "unterminated string argument"},
        {Str("/a") + Str(",b") + U32(8) + U32(0), -1, "arguments exceed message size"},
        {Str("/a") + Str(",b") + U32(4294967295u), -1, "arguments exceed message size"},
        {Str("/a") + Str(",b") + U32(4294967293u) + U32(0), -1, "arguments exceed message size"},
        {Str("/a") + Str(",b"), -1, "arguments exceed message size"},
        {Str("/a") + Str(",iz") + U32(1), -1, "unknown type tag : z"},
        {Str("/a") + Str(",[i") + U32(1), -1,
         "array was not terminated before end of message (expected ']' end of array tag)"},
    };
    for (const Case& c : cases)
    {
        Recorder r;
        // Sizes other than the real length must be refused before any byte is read, since
        // 2147483645 reaches far past the buffer.
        const int size = c.size == -1 ? static_cast<int>(c.packet.size()) : c.size;
        EXPECT_EQ(ThrownText([&] { r.ProcessPacket(c.packet.data(), size); }), c.text)
            << "packet of " << c.packet.size() << " bytes, size " << size;
    }
    struct Direct
    {
        std::function<void()> call;
        std::string text;
    };
    // The 16-byte header plus 2 stray bytes, 18 in all.
    const Bytes shortBundle = Str("#bundle") + U32(0) + U32(0) + Bytes(2, '\0');
    // Constructing a message or bundle directly checks its own size and reports it as a message or
    // bundle error, not as a packet error.
    for (const Direct& d : std::vector<Direct>{
             {[] { OSCReceivedMessage m(nullptr, -1); }, "invalid message size"},
             {[] { OSCReceivedMessage m("/abc", 0); }, "zero length messages not permitted"},
             {[] { OSCReceivedMessage m("/abc", 3); }, "message size must be multiple of four"},
             {[] { OSCReceivedBundle b(nullptr, -8); }, "invalid bundle size"},
             {[&] { OSCReceivedBundle b(shortBundle.data(), 18); }, "bundle size must be multiple of four"},
         })
        EXPECT_EQ(ThrownText(d.call), d.text);
    // A failure stops the bundle; elements before it stay handled.
    Recorder r;
    // "/one" has no tag string and is valid; "/two" fails on its unknown tag only after "/one" has
    // already been handed to the recorder.
    const Bytes partly = Bundle({Str("/one"), Str("/two") + Str(",q")});
    EXPECT_EQ(ThrownText([&] { r.ProcessPacket(partly.data(), static_cast<int>(partly.size())); }),
              "unknown type tag : q");
    // Elements handled before the failure are not rolled back.
    EXPECT_EQ(r.texts, std::vector<std::string>{"/one"});
}

TEST(OSCHand, BundleNestingIsLimited)
{
    // depth bundles, each holding the next as its one element, around one message
    auto nested = [](int depth) {
        const Bytes message = Str("/deep");
        Bytes b;
        for (int i = 0; i < depth; ++i)
            b += Str("#bundle") + U32(0) + U32(1) + U32(static_cast<std::uint32_t>(message.size() + 20 * (depth - 1 - i)));
        return b + message;
    };
    Recorder r;
    const Bytes fine = nested(32);
    r.ProcessPacket(fine.data(), static_cast<int>(fine.size()));
    EXPECT_EQ(r.texts, std::vector<std::string>{"/deep"});
    // 32 levels are accepted and 33 are refused, and 3000 gets the same text, so the depth is
    // checked as the bundles are entered.
    EXPECT_EQ(PacketError(nested(33)), "bundle nesting too deep");
    EXPECT_EQ(PacketError(nested(3000)), "bundle nesting too deep");
    // The receiver is usable again afterwards.
    r.ProcessPacket(fine.data(), static_cast<int>(fine.size()));
    // The depth count is reset after the refused packets, so the 32-level packet is accepted
    // again.
    EXPECT_EQ(r.texts.size(), 2u);
}

TEST(OSCHand, AddressesAndPatterns)
{
    const Bytes rate = Str("/dsp/samplerate") + Str(",f") + U32(0x473b8000); // 48000
    OSCReceivedMessage m(rate.data(), static_cast<int>(rate.size()));
    // Matching works level by level: a leading slash is optional, a trailing slash is ignored, an
    // extra level fails, * stands for one whole level, case matters and * does not match a partial
    // level.
    EXPECT_TRUE(m.PatternMatches("/dsp/samplerate"));
    EXPECT_TRUE(m.PatternMatches("dsp/samplerate"));
    EXPECT_TRUE(m.PatternMatches("/dsp/samplerate/"));
    EXPECT_FALSE(m.PatternMatches("/dsp/samplerate/x"));
    EXPECT_TRUE(m.PatternMatches("/dsp/*"));
    EXPECT_TRUE(m.PatternMatches("/*/samplerate"));
    EXPECT_FALSE(m.PatternMatches("/DSP/samplerate"));
    EXPECT_FALSE(m.PatternMatches("/dsp/sample*"));
    EXPECT_EQ(m.GetNumHierarchyInAddressPattern(), 2u);
    EXPECT_EQ(std::string(m.GetPatternSelector(0).C_Str()), "dsp");
    // A trailing slash adds no empty level.
    const StringArray levels = OSCReceivedMessage::getPatternHierarchy("/a/b/c/");
    ASSERT_EQ(levels.Size(), 3u);
    EXPECT_EQ(std::string(levels[2].C_Str()), "c");
    // n accepts a float; with true, the single argument meets the count as well.
    EXPECT_TRUE(m.CheckArgumentsFormat("n", true));
    const Bytes two = Str("/x") + Str(",fi") + U32(0) + U32(1);
    OSCReceivedMessage m2(two.data(), static_cast<int>(two.size()));
    EXPECT_FALSE(m2.CheckArgumentsFormat("n", true));
    EXPECT_TRUE(m2.CheckArgumentsFormat("n", false));
    // An empty format with false places no demand on the arguments.
    EXPECT_TRUE(m2.CheckArgumentsFormat("", false));
    const Bytes none = Str("/x");
    OSCReceivedMessage m3(none.data(), 4);
    EXPECT_EQ(ThrownText([&] { m3.GetArgumentAsNumber(0); }), "missing argument");
    // Unlike the number getter, the string getter gives "" for a missing index.
    EXPECT_EQ(std::string(m.GetArgumentAsString(5).C_Str()), "");
    Vector<float> values(3);
    // The pre-sized vector is emptied, so GetArguments replaces its contents rather than appending
    // to them; with no arguments everything counts as numeric.
    EXPECT_TRUE(m3.GetArguments(values));
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(m3.AllArgumentsAreNumber());
}

TEST(OSCDsp, RateSizeAndClear)
{
    struct Case
    {
        Bytes packet;
        float rate;
        unsigned int size;
        int clears;
    };
    // Copies the float's bits into a word so that U32 writes them big-endian as OSC expects.
    auto f32 = [](float v) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        return U32(u);
    };
    // RecordingBlock(1, 1) starts at 44100 and 512, so an unchanged field shows that a message
    // left it alone. The sample rate is clamped to 8000..384000 and NaN falls to 8000. The buffer
    // size is truncated (64.9 gives 64) and clamped to 1..81920, with NaN giving 1. /dsp/clear
    // calls Clear once, with or without an empty tag string.
    const std::vector<Case> cases = {
        {Str("/dsp/samplerate") + Str(",i") + U32(1000), 8000.0f, 512, 0},
        {Str("/dsp/samplerate") + Str(",i") + U32(500000), 384000.0f, 512, 0},
        {Str("/dsp/samplerate") + Str(",f") + f32(NAN), 8000.0f, 512, 0},
        {Str("/dsp/samplerate/") + Str(",f") + f32(48000.0f), 48000.0f, 512, 0},
        {Str("/dsp/buffersize") + Str(",f") + f32(0.5f), 44100.0f, 1, 0},
        {Str("/dsp/buffersize") + Str(",i") + U32(100000), 44100.0f, 81920, 0},
        {Str("/dsp/buffersize") + Str(",f") + f32(64.9f), 44100.0f, 64, 0},
        {Str("/dsp/buffersize") + Str(",f") + f32(NAN), 44100.0f, 1, 0},
        {Str("/dsp/clear"), 44100.0f, 512, 1},
        {Str("/dsp/clear") + Str(","), 44100.0f, 512, 1},
    };
    for (const Case& c : cases)
    {
        velomdsp::testing::RecordingBlock block(1, 1);
        OSCReceivedMessage m(c.packet.data(), static_cast<int>(c.packet.size()));
        EXPECT_TRUE(block.ProcessDspMessage(m));
        EXPECT_EQ(block.GetSamplerate(), c.rate);
        EXPECT_EQ(block.GetMaxBlockSize(), c.size);
        EXPECT_EQ(block.clearCalls, c.clears);
    }
    struct Bad
    {
        Bytes packet;
        std::string text;
    };
    // Any other argument count or type, or an unknown /dsp address, throws with the message's text
    // form appended, and Clear is not called.
    for (const Bad& b : std::vector<Bad>{
             {Str("/dsp/clear") + Str(",i") + U32(1), "invalid /dsp message : /dsp/clear 1"},
             {Str("/dsp/samplerate"), "invalid /dsp message : /dsp/samplerate"},
             {Str("/dsp/samplerate") + Str(",ii") + U32(1) + U32(2), "invalid /dsp message : /dsp/samplerate 1 2"},
             {Str("/dsp/buffersize") + Str(",s") + Str("big"), "invalid /dsp message : /dsp/buffersize \"big\""},
             {Str("/dsp/other"), "invalid /dsp message : /dsp/other"},
         })
    {
        velomdsp::testing::RecordingBlock block(1, 1);
        OSCReceivedMessage m(b.packet.data(), static_cast<int>(b.packet.size()));
        EXPECT_EQ(ThrownText([&] { block.ProcessDspMessage(m); }), b.text);
        EXPECT_EQ(block.clearCalls, 0);
    }
}

// Mutations of valid packets: every outcome is a success or an Exception.
TEST(OSCMutation, MutatedPacketsOnlySucceedOrThrow)
{
    // The first seed holds one argument of several kinds, including a 3-byte blob padded to a
    // word. The second nests a bundle that holds an array. The third reaches the /dsp handler.
    std::vector<Bytes> seeds = {
        Str("/a/b") + Str(",ifsbTd") + U32(1) + U32(2) + Str("str") + U32(3) + Bytes("xyz\0", 4) + U32(0) + U32(0),
        Bundle({Str("/x") + Str(",i") + U32(7), Bundle({Str("/y") + Str(",[h]") + U32(0) + U32(9)})}),
        Str("/dsp/samplerate") + Str(",f") + U32(0x473b8000),
    };
#ifdef VELOM_HAVE_LIBLO
    seeds.push_back(LibloMessageWithEveryTag());
#endif
    class Prober : public OSCPacketReceiver
    {
    public:
        // Calls every accessor on each parsed message, including one index past the last argument
        // and one level past the last. The Exception from non-/dsp addresses is swallowed, but one
        // from StringRepresentation leaves and is counted as a failure.
        bool ProcessMessage(const OSCReceivedMessage& m) override
        {
            Vector<float> values;
            m.GetArguments(values);
            m.AllArgumentsAreNumber();
            m.CheckArgumentsFormat("nsb", false);
            for (unsigned long k = 0; k <= m.GetNumArguments(); ++k)
            {
                m.GetArgumentAsString(k);
                m.ArgumentIsStringOrChar(k);
            }
            m.GetPatternSelector(m.GetNumHierarchyInAddressPattern());
            try
            {
                block.ProcessDspMessage(m);
            }
            catch (const Exception&)
            {
            }
            m.StringRepresentation();
            return true;
        }
        // Each round builds a new Prober, so block state does not carry from one packet to the
        // next.
        velomdsp::testing::RecordingBlock block{1, 1};
    };
    // The fixed seed makes the 2000 packets the same on every run.
    std::mt19937 rng(20240607);
    velomdsp::testing::StderrCapture quiet;
    int successes = 0, failures = 0;
    for (int round = 0; round < 2000; ++round)
    {
        Bytes p = seeds[round % seeds.size()];
        // 1 to 4 edits per packet; when an edit kind's size condition fails, it falls through to
        // the tag-character edit.
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e)
        {
            const unsigned kind = rng() % 4;
            if (kind == 0 && !p.empty()) // a random byte
                p[rng() % p.size()] = static_cast<char>(rng());
            else if (kind == 1 && p.size() >= 4) // a size-like word
            {
                // Either a random word or one of 0xfffffffc, 0xfffffff8, 0xfffffff4 or 0xfffffff0,
                // which are multiples of four and so pass the alignment checks to reach the
                // overrun checks.
                const Bytes w = U32(rng() % 2 ? static_cast<std::uint32_t>(rng()) : 0xfffffffcu - 4 * (rng() % 4));
                // Only word-aligned positions are replaced, where length fields lie.
                p.replace((rng() % (p.size() / 4)) * 4, 4, w);
            }
            else if (kind == 2 && p.size() > 4) // truncation
                p.resize(p.size() - 4 * (1 + rng() % 2));
            else // a tag character
            {
                // sizeof - 1 leaves out the literal's terminating NUL.
                static const char tags[] = "ihfdtcrmsSbTFNI[]#,/z";
                if (!p.empty())
                    p[rng() % p.size()] = tags[rng() % (sizeof tags - 1)];
            }
        }
        // The packet lives in an exactly sized heap block so that a read beyond it shows.
        std::vector<char> exact(p.begin(), p.end());
        Prober prober;
        try
        {
            // The exact heap copy lets a sanitizer catch any read past the end; only success or
            // Exception may come out.
            prober.ProcessPacket(exact.data(), static_cast<int>(exact.size()));
            ++successes;
        }
        catch (const Exception&)
        {
            ++failures;
        }
    }
    // Reads and drops the captured standard error.
    quiet.Text();
    // Both counts must exceed 100, showing that the mutations neither all fail at the first check
    // nor all pass.
    EXPECT_GT(successes, 100);
    EXPECT_GT(failures, 100);
}

} // namespace osc_test
