// The shared message set, its documentation order, the status handlers and the documentation registry.
#include "FixtureHost.h"

#include "documentation/AurnMaxMspDocumentation.h"
#include "max/VelomMaxMessages.h"
#include "max/VelomMaxXmlDocumentation.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace messages_test
{

using namespace velommax;
using namespace velommax_test;
using maxhost::PostLevel;

// Adds nothing to HostTest. The tests below run on the helpers it gives them (Create, Clear, Send,
// Posts, BoxOf and the host).
class Messages : public HostTest
{
};

// Checks the methods listed in the reference page and those that are registered on the box but
// left out of it.
TEST_F(Messages, ReferencePageOrder)
{
    t_object* x = Create("velommax.fixture~");
    std::vector<std::string> order;
    // Builds the documentation with the AlphabeticalSorting attribute and collects each method's
    // name in the order the documentation returns them.
    for (const auto& m : MaxXmlDocumentation(x, MaxAttribute::AlphabeticalSorting).getObjectMethodsDescription())
        order.push_back(m.name.C_Str());
    // The whole vector is compared, so a new method, a missing one or a change in order fails.
    // None of the host-only names in the next loop appear here.
    EXPECT_EQ(order, (std::vector<std::string>{"generatexml", "version", "postattributes", "recallpreset",
                                               "exportdict", "dumpdict", "dictionary", "reset", "postdspstatus",
                                               "postdspstate", "dump", "bang", "move"}));
    // Host-only methods are registered but not documented.
    for (const char* name : {"getvalueof", "setvalueof", "preset", "assist", "dsp64"})
        EXPECT_NE(object_getmethod(x, gensym(name)), nullptr) << name;
}

// Checks how "version" reads the externalversion attribute's label, both when the label is a
// symbol and when it is not.
TEST_F(Messages, Version)
{
    t_object* x = Create("velommax.fixture~");
    Clear();
    Send(x, "version");
    EXPECT_EQ(Posts(PostLevel::Post), (std::vector<std::string>{"Version 1.2.3 (Build test) (32 bits float)"}));

    // A label that is not a symbol.
    t_object* version = object_attr_get(x, gensym("externalversion"));
    // Replaces the label with a long of 3. "version" then cannot read it as text and posts
    // "unknown version" instead.
    object_addattr_format(version, "label", gensym("long"), 0, "l", static_cast<t_atom_long>(3));
    Clear();
    Send(x, "version");
    EXPECT_EQ(Posts(PostLevel::Post), (std::vector<std::string>{"unknown version"}));
    // Puts back the symbol label with the text from the first check, so the box's attribute is as
    // it was.
    attr_addattr_parse(version, "label", gensym("symbol"), 0, "1.2.3 (Build test) (32 bits float)");

    // A second class, where postversion is expected to post an error rather than a version line.
    t_object* ab = Create("velommax.ab~");
    Clear();
    postversion(ab);
    EXPECT_EQ(Posts(PostLevel::Error), (std::vector<std::string>{"Couldnt get external version"}));
}

// Each case sets mute, bypass and the box's disabled flag, then reads the two lines
// "postdspstatus" posts.
TEST_F(Messages, DspStatus)
{
    t_object* x = Create("velommax.fixture~");
    // Writes mute and bypass straight into the object's header. This relies on the fixture object
    // starting with a _VelomMspObject.
    auto* header = reinterpret_cast<_VelomMspObject*>(x);
    // The cases show the precedence. Mute wins over bypass: {1,1} and {1,0} both read muted. A
    // disabled box also reads muted even when bypass is 1, as in {0,1,true}. Bypass alone gives
    // bypassed.
    const struct
    {
        t_atom_long mute, bypass;
        bool disabled;
        const char* state;
    } cases[] = {{0, 0, false, "dsp processing is enabled"},
                 {1, 1, false, "dsp processing is muted"},
                 {0, 1, false, "dsp processing is bypassed"},
                 {0, 1, true, "dsp processing is muted"},
                 {1, 0, false, "dsp processing is muted"}};
    for (const auto& c : cases)
    {
        header->mute = c.mute;
        header->bypass = c.bypass;
        // The disabled flag belongs to the box in the host, not to the object header.
        host.setDisabled(BoxOf(x), c.disabled);
        Clear();
        Send(x, "postdspstatus");
        // The DSP has not been started yet, so every case ends with "dsp is off".
        EXPECT_EQ(Posts(PostLevel::Post), (std::vector<std::string>{c.state, "dsp is off"}));
    }
    // Clears every flag first, so that only the "dsp is on" line differs from the first case.
    host.setDisabled(BoxOf(x), false);
    header->mute = header->bypass = 0;
    // Starts the DSP at 44100 Hz with 64-sample vectors. An ASSERT ends the test early if it
    // fails, so stopDsp is never reached in that case.
    ASSERT_TRUE(host.startDsp(44100, 64));
    Clear();
    Send(x, "postdspstatus");
    EXPECT_EQ(Posts(PostLevel::Post), (std::vector<std::string>{"dsp processing is enabled", "dsp is on"}));
    host.stopDsp();
}

// Class texts looked up by name. An unknown or empty name yields empty texts.
TEST(Registry, ClassTexts)
{
    using Aurn::MaxMspExternalDocumentation;
    EXPECT_STREQ(MaxMspExternalDocumentation::GetClassDigestAsString("aurn.aurn_~").C_Str(),
                 "Aurnomat with low-level messaging.");
    EXPECT_STREQ(MaxMspExternalDocumentation::GetClassSeeAlsoAsString("aurn.aurn_~").C_Str(),
                 "aurn.oper_, aurn.aurn~");
    EXPECT_STREQ(MaxMspExternalDocumentation::GetClassDescriptionAsString("aurn.aurn_~").C_Str(),
                 "aurn.aurn_~ is very similar to aurn.aurn~ except that it takes as input so-called low-level "
                 "messages while aurn.aurn~ uses high-level messages (i.e. perceptual factors). In other words, "
                 "aurn.aurn~ = aurn.oper_ + aurn.aurn_~.");
    ::testing::internal::CaptureStderr();
    // An unknown name gives an empty digest.
    EXPECT_STREQ(MaxMspExternalDocumentation::GetClassDigestAsString("aurn.nosuch~").C_Str(), "");
    // An empty name gives an empty description.
    EXPECT_STREQ(MaxMspExternalDocumentation::GetClassDescriptionAsString("").C_Str(), "");
    // Class-text lookups stay silent on stderr, unlike GetExternal and method lookups in the tests
    // below.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a lookup of an unknown name writes nothing";
}

TEST(Registry, Types)
{
    using Aurn::MaxMspExternal;
    using Aurn::MaxMspExternalDocumentation;
    // GetExternal maps a name to its numeric type.
    EXPECT_EQ(MaxMspExternal::GetExternal("aurn.aurn_~"), 121);
    ::testing::internal::CaptureStderr();
    // An unknown name returns 0 and writes a line to stderr.
    EXPECT_EQ(MaxMspExternal::GetExternal("aurn.nosuch~"), 0);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    // The search uses the logged text exactly as it is written.
    EXPECT_NE(logged.find("unknwon external : aurn.nosuch~"), std::string::npos) << logged;
    // No documentation object is built for the two embedded types 46 and 80, for 150 (past the
    // last type, 149) or for -1.
    for (int type : {46, 80, 150, -1})
        EXPECT_EQ(MaxMspExternalDocumentation::create(type), nullptr) << type;
    // The unique_ptr takes ownership of what create returns.
    std::unique_ptr<MaxMspExternalDocumentation> doc(MaxMspExternalDocumentation::create(121));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetType(), 121);
    // Type 121 must come back as the LowLevelAurnTilda class itself, not only report that type.
    EXPECT_NE(dynamic_cast<Aurn::External::LowLevelAurnTilda*>(doc.get()), nullptr);
}

// The whole family: 156 names over the 150 types, 148 documentation classes (every type but 46
// and 80), all names but two with the prefix "aurn.", six further ".embedded" names that read
// the texts of the name without the ending, and a see-also list that names family members only.
TEST(Registry, WholeFamily)
{
    using Aurn::MaxMspExternal;
    using Aurn::MaxMspExternalDocumentation;
    // The map is filled here, before it is read.
    MaxMspExternal::initExternalMap();
    ASSERT_EQ(MaxMspExternal::externalMap.size(), 156u);
    std::map<int, std::vector<std::string>> names;
    size_t unprefixed = 0;
    // Groups the names by type, so a type with an ".embedded" alias holds two names.
    for (const auto& [name, type] : MaxMspExternal::externalMap)
    {
        names[type].push_back(name.C_Str());
        // StartsWith returns a bool, which adds 0 or 1 to the count.
        unprefixed += !name.StartsWith("aurn.");
    }
    EXPECT_EQ(unprefixed, 2u);
    // 150 distinct types, with 0 as the lowest and 149 as the highest, means every type in 0..149
    // has at least one name.
    ASSERT_EQ(names.size(), 150u);
    EXPECT_EQ(names.begin()->first, 0);
    EXPECT_EQ(names.rbegin()->first, 149);

    size_t classes = 0, embedded = 0;
    for (int type = 0; type < MaxMspExternal::NumTypes; ++type)
    {
        SCOPED_TRACE(type);
        std::unique_ptr<MaxMspExternalDocumentation> doc(MaxMspExternalDocumentation::create(type));
        const auto& own = names[type];
        // The two embedded-only types have no documentation class and a single name. All three
        // texts looked up by that name are empty.
        if (type == 46 || type == 80)
        {
            EXPECT_EQ(doc, nullptr);
            ASSERT_EQ(own.size(), 1u);
            // ".embedded" is nine characters long, so the last nine characters of the name are
            // compared.
            EXPECT_EQ(own[0].substr(own[0].size() - 9), ".embedded");
            EXPECT_STREQ(MaxMspExternalDocumentation::GetClassDigestAsString(own[0].c_str()).C_Str(), "");
            EXPECT_STREQ(MaxMspExternalDocumentation::GetClassDescriptionAsString(own[0].c_str()).C_Str(), "");
            EXPECT_STREQ(MaxMspExternalDocumentation::GetClassSeeAlsoAsString(own[0].c_str()).C_Str(), "");
            continue;
        }
        ASSERT_NE(doc, nullptr);
        ++classes;
        EXPECT_EQ(doc->GetType(), type);
        EXPECT_FALSE(doc->GetClassDigest().IsEmpty());
        EXPECT_FALSE(doc->GetClassDescription().IsEmpty());
        ASSERT_TRUE(own.size() == 1 || own.size() == 2) << own.size();
        // The base is the shorter name. For the names "x" and "x.embedded" the base is "x". With a
        // single name, base is that name.
        const std::string base = own[0].size() < own.back().size() ? own[0] : own.back();
        if (own.size() == 2)
        {
            ++embedded;
            // The alias is whichever of the two names is not the base. Its texts must equal the
            // documentation class's texts.
            const std::string alias = own[0] == base ? own[1] : own[0];
            EXPECT_EQ(alias, base + ".embedded");
            EXPECT_STREQ(MaxMspExternalDocumentation::GetClassDigestAsString(alias.c_str()).C_Str(),
                         doc->GetClassDigest().C_Str());
            EXPECT_STREQ(MaxMspExternalDocumentation::GetClassDescriptionAsString(alias.c_str()).C_Str(),
                         doc->GetClassDescription().C_Str());
        }
        // Each description speaks of its own object.
        EXPECT_TRUE(doc->GetClassDescription().StartsWith(base.c_str())) << base;
        // Splits the see-also text on ", ". For "aurn.oper_, aurn.aurn~" the first comma is at 10,
        // giving "aurn.oper_", and the next start is 12. The second search finds nothing, giving
        // "aurn.aurn~", and the loop ends. An empty text is never entered.
        std::string seeAlso = doc->GetClassSeeAlso().C_Str();
        for (size_t at = 0; at < seeAlso.size();)
        {
            size_t comma = seeAlso.find(", ", at);
            std::string other = seeAlso.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            // Each name found this way must be a key of the map.
            EXPECT_EQ(MaxMspExternal::externalMap.count(other.c_str()), 1u) << base << " sees also " << other;
            at = comma == std::string::npos ? seeAlso.size() : comma + 2;
        }
    }
    // The loop covers types 0 to 149, so 148 classes plus the two skipped types give 150. The six
    // types with two names bring the 150 types to 156 names.
    EXPECT_EQ(classes, 148u);
    EXPECT_EQ(embedded, 6u);
}

// Lookups of several family names, by text and by type.
TEST(Registry, FamilyLookups)
{
    using Aurn::MaxMspExternal;
    using Aurn::MaxMspExternalDocumentation;
    // Each case is checked three ways: its type, its digest and its see-also text.
    const struct
    {
        const char* name;
        MaxMspExternal::Type type;
        const char* digest;
        const char* seeAlso;
    } cases[] = {
        {"aurn.aurn_~", MaxMspExternal::LowLevelAurnTilda, "Aurnomat with low-level messaging.", "aurn.oper_, aurn.aurn~"},
        {"aurn.aurn~", MaxMspExternal::AurnTilda, "Aurnomat.", "aurn.aurn_~, aurn.oper"},
        {"aurn.oper_", MaxMspExternal::LowLevelOper, "Perceptual operator without user interface.", "aurn.oper, aurn.aurn~"},
        {"aurn.hoa.encoder~", MaxMspExternal::HoaEncoderTilda, "Higher-order Ambisonics encoder.",
         "aurn.hoa.decoder~, aurn.hoa.rotate~"},
        {"aurn.osc.route", MaxMspExternal::OscRoute, "Routes OSC messages by address.", "aurn.osc.prepend, aurn.osc.ignore"},
        {"aurn.viewer", MaxMspExternal::Viewer, "Displays sources and loudspeakers.", "aurn.speakers.display"},
        {"aurn.hoa.viewer.embedded", MaxMspExternal::HoaViewer, "Displays Ambisonics settings.", "aurn.hoa.scope~"},
        {"aurnomat~", MaxMspExternal::AurnomatTilda, "Aurnomat in one box.", "aurn.aurn~"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The type is compared with the named enumerator, so the enum and the map must agree.
        EXPECT_EQ(MaxMspExternal::GetExternal(c.name), c.type);
        EXPECT_STREQ(MaxMspExternalDocumentation::GetClassDigestAsString(c.name).C_Str(), c.digest);
        EXPECT_STREQ(MaxMspExternalDocumentation::GetClassSeeAlsoAsString(c.name).C_Str(), c.seeAlso);
    }
    // The two embedded names resolve to the numbers that the ViewerEmbedded and OperEmbedded
    // enumerators hold.
    EXPECT_EQ(MaxMspExternal::GetExternal("aurn.viewer.embedded"), 46);
    EXPECT_EQ(MaxMspExternal::GetExternal("aurn.oper.embedded"), 80);
    EXPECT_EQ(MaxMspExternal::ViewerEmbedded, 46);
    EXPECT_EQ(MaxMspExternal::OperEmbedded, 80);
    // Names are matched exactly.
    ::testing::internal::CaptureStderr();
    // Case is not folded when matching a name.
    EXPECT_STREQ(MaxMspExternalDocumentation::GetClassDigestAsString("AURN.AURN_~").C_Str(), "");
    // A trailing space is not trimmed either. Neither miss writes anything to stderr.
    EXPECT_STREQ(MaxMspExternalDocumentation::GetClassDigestAsString("aurn.aurn_~ ").C_Str(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Message texts are matched byte for byte, spelling included.
TEST(Registry, MessageDescriptions)
{
    using Aurn::MaxMspDocumentation;
    const struct
    {
        const char* name;
        const char* text;
    } cases[] = {
        {"loudspeakers", "the <m> loudspkeakers </m> message is an alias to the <m> speakers </m> message."},
        {"loudspeaker", "the <m> loudspkeaker </m> message is an alias to the <m> speaker </m> message."},
        {"speakers", "the <m> speakers </m> message is used to set the coordinates of all the speakers at once. "
                     "<br/>syntax : speakers [property] [value] <br/>"},
        {"info", "posts information about the current state of the object in the Max window."},
        {"clear", "clears the internal state of the object (memories of the filters and/or delay lines, internal "
                  "buffers, etc.)"},
        {"open", "opens the Graphical User Interface window. (or brings the window to front if it was already "
                 "opened)"},
        {"wclose", "closes the Graphical User Interface window."},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(MaxMspDocumentation::GetMethodDescriptionAsString(c.name).C_Str(), c.text) << c.name;
    // Nine entries, the count of the seven names above together with listener and speaker.
    EXPECT_EQ(MaxMspDocumentation::messageMap.size(), 9u);
    // "listener" is answered with the ListenerMessageDescription text.
    EXPECT_STREQ(MaxMspDocumentation::GetMethodDescriptionAsString("listener").C_Str(),
                 MaxMspDocumentation::ListenerMessageDescription.C_Str());
    EXPECT_FALSE(MaxMspDocumentation::ListenerMessageDescription.IsEmpty());

    const velomdsp::String speaker = MaxMspDocumentation::GetMethodDescriptionAsString("speaker");
    EXPECT_TRUE(speaker.StartsWith("the <m> speaker </m> message sets one speaker property. <br/>syntax : speaker "
                                   "[index] [property] [value] <br/>Examples : <br/>"));
    // The speaker text stays on one line, with no newline inside it.
    EXPECT_EQ(speaker.CountOccurence('\n', false), 0u);
    size_t examples = 0;
    // Counts the "</m> : " markers, one per example. The search restarts one character past each
    // hit.
    for (size_t at = std::string(speaker.C_Str()).find("</m> : "); at != std::string::npos;
         at = std::string(speaker.C_Str()).find("</m> : ", at + 1))
        ++examples;
    EXPECT_EQ(examples, 12u);

    ::testing::internal::CaptureStderr();
    EXPECT_STREQ(MaxMspDocumentation::GetMethodDescriptionAsString("source").C_Str(), "");
    // An unknown method, unlike an unknown class, logs exactly one line.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "unknwon method : source\n");
}

// Checks attribute description texts against each other and for their content.
TEST(Registry, AttributeDescriptions)
{
    using Aurn::MaxMspDocumentation;
    EXPECT_STREQ(MaxMspDocumentation::SourcespositionsAttributeDescription.C_Str(),
                 "The <m> sourcespositions </m> attribute represents the position of the sources, stored as a list "
                 "of 3D cartesian coordinates. <br/>Syntax : sourcespositions [list] <br/>Where [list] is a list of "
                 "(3 x N)  floats N being the number of sources. The (3 x N) floats are expected as Cartesian "
                 "coordinates.");
    // The expected speaker text is built from the source text by these replacements, so the two
    // texts must stay parallel.
    velomdsp::String speakers = MaxMspDocumentation::SourcespositionsAttributeDescription;
    speakers.Replace("sourcespositions", "speakerspositions");
    speakers.Replace("sources", "speakers");
    EXPECT_STREQ(MaxMspDocumentation::SpeakerspositionsAttributeDescription.C_Str(), speakers.C_Str());
    // The texts the family sets but no class of this library reads.
    for (const velomdsp::String* text :
         {&MaxMspDocumentation::ListenerMessageDescription, &MaxMspDocumentation::SourceMessageDescription,
          &MaxMspDocumentation::NumChannelsAttributeDescription, &MaxMspDocumentation::OutputFormatAttributeDescription,
          &MaxMspDocumentation::WindowTileAttributeDescription, &MaxMspDocumentation::SourcePresenceAttributeDescription,
          &MaxMspDocumentation::SourceBrillanceAttributeDescription, &MaxMspDocumentation::SourceWarmthAttributeDescription,
          &MaxMspDocumentation::RoomPresenceAttributeDescription,
          &MaxMspDocumentation::RunningReverberanceAttributeDescription,
          &MaxMspDocumentation::EnvelopmentAttributeDescription,
          &MaxMspDocumentation::LateReverberanceAttributeDescription, &MaxMspDocumentation::LivenessAttributeDescription,
          &MaxMspDocumentation::HeavinessAttributeDescription})
        EXPECT_FALSE(text->IsEmpty());
    // Each pan type needs its own "<br/>type : " entry. A negative index means the entry was not
    // found and fails the check.
    for (const char* type : {"binaural", "angular", "vbap", "hoa3d", "nfchoa2d", "subwoofers", "null"})
        EXPECT_GE(MaxMspDocumentation::PanTypeAttributeDescription.IndexOfFirstOccurence(
                      (std::string("<br/>") + type + " : ").c_str(), false),
                  0)
            << type;
}

} // namespace messages_test
