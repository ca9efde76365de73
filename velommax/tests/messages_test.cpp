// The shared message set, its documentation order, the status handlers and the documentation registry.
#include "FixtureHost.h"

#include "documentation/AurnMaxMspDocumentation.h"
#include "max/VelomMaxMessages.h"
#include "max/VelomMaxXmlDocumentation.h"

using namespace velommax;
using namespace velommax_test;
using maxhost::PostLevel;

class Messages : public HostTest
{
};

TEST_F(Messages, ReferencePageOrder)
{
    t_object* x = Create("velommax.fixture~");
    std::vector<std::string> order;
    for (const auto& m : MaxXmlDocumentation(x, MaxAttribute::AlphabeticalSorting).getObjectMethodsDescription())
        order.push_back(m.name.C_Str());
    EXPECT_EQ(order, (std::vector<std::string>{"generatexml", "version", "postattributes", "recallpreset",
                                               "exportdict", "dumpdict", "dictionary", "reset", "postdspstatus",
                                               "postdspstate", "dump", "bang", "move"}));
    // Host-only methods are registered but not documented.
    for (const char* name : {"getvalueof", "setvalueof", "preset", "assist", "dsp64"})
        EXPECT_NE(object_getmethod(x, gensym(name)), nullptr) << name;
}

TEST_F(Messages, Version)
{
    t_object* x = Create("velommax.fixture~");
    Clear();
    Send(x, "version");
    EXPECT_EQ(Posts(PostLevel::Post), (std::vector<std::string>{"Version 1.2.3 (Build test) (32 bits float)"}));

    // A label that is not a symbol.
    t_object* version = object_attr_get(x, gensym("externalversion"));
    object_addattr_format(version, "label", gensym("long"), 0, "l", static_cast<t_atom_long>(3));
    Clear();
    Send(x, "version");
    EXPECT_EQ(Posts(PostLevel::Post), (std::vector<std::string>{"unknown version"}));
    attr_addattr_parse(version, "label", gensym("symbol"), 0, "1.2.3 (Build test) (32 bits float)");

    t_object* ab = Create("velommax.ab~");
    Clear();
    postversion(ab);
    EXPECT_EQ(Posts(PostLevel::Error), (std::vector<std::string>{"Couldnt get external version"}));
}

TEST_F(Messages, DspStatus)
{
    t_object* x = Create("velommax.fixture~");
    auto* header = reinterpret_cast<_VelomMspObject*>(x);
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
        host.setDisabled(BoxOf(x), c.disabled);
        Clear();
        Send(x, "postdspstatus");
        EXPECT_EQ(Posts(PostLevel::Post), (std::vector<std::string>{c.state, "dsp is off"}));
    }
    host.setDisabled(BoxOf(x), false);
    header->mute = header->bypass = 0;
    ASSERT_TRUE(host.startDsp(44100, 64));
    Clear();
    Send(x, "postdspstatus");
    EXPECT_EQ(Posts(PostLevel::Post), (std::vector<std::string>{"dsp processing is enabled", "dsp is on"}));
    host.stopDsp();
}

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
    EXPECT_STREQ(MaxMspExternalDocumentation::GetClassDigestAsString("aurn.nosuch~").C_Str(), "");
    EXPECT_STREQ(MaxMspExternalDocumentation::GetClassDescriptionAsString("").C_Str(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a lookup of an unknown name writes nothing";
}

TEST(Registry, Types)
{
    using Aurn::MaxMspExternal;
    using Aurn::MaxMspExternalDocumentation;
    EXPECT_EQ(MaxMspExternal::GetExternal("aurn.aurn_~"), 121);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MaxMspExternal::GetExternal("aurn.nosuch~"), 0);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("unknwon external : aurn.nosuch~"), std::string::npos) << logged;
    for (int type : {46, 80, 0, 120, 122, 149, 150, -1})
        EXPECT_EQ(MaxMspExternalDocumentation::create(type), nullptr) << type;
    std::unique_ptr<MaxMspExternalDocumentation> doc(MaxMspExternalDocumentation::create(121));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetType(), 121);
}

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
        {"listener", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(MaxMspDocumentation::GetMethodDescriptionAsString(c.name).C_Str(), c.text) << c.name;
    EXPECT_EQ(MaxMspDocumentation::messageMap.size(), 9u);

    const velomdsp::String speaker = MaxMspDocumentation::GetMethodDescriptionAsString("speaker");
    EXPECT_TRUE(speaker.StartsWith("the <m> speaker </m> message sets one speaker property. <br/>syntax : speaker "
                                   "[index] [property] [value] <br/>Examples : <br/>"));
    EXPECT_EQ(speaker.CountOccurence('\n', false), 0u);
    size_t examples = 0;
    for (size_t at = std::string(speaker.C_Str()).find("</m> : "); at != std::string::npos;
         at = std::string(speaker.C_Str()).find("</m> : ", at + 1))
        ++examples;
    EXPECT_EQ(examples, 12u);

    ::testing::internal::CaptureStderr();
    EXPECT_STREQ(MaxMspDocumentation::GetMethodDescriptionAsString("source").C_Str(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "unknwon method : source\n");
}

TEST(Registry, AttributeDescriptions)
{
    using Aurn::MaxMspDocumentation;
    EXPECT_STREQ(MaxMspDocumentation::SourcespositionsAttributeDescription.C_Str(),
                 "The <m> sourcespositions </m> attribute represents the position of the sources, stored as a list "
                 "of 3D cartesian coordinates. <br/>Syntax : sourcespositions [list] <br/>Where [list] is a list of "
                 "(3 x N)  floats N being the number of sources. The (3 x N) floats are expected as Cartesian "
                 "coordinates.");
    velomdsp::String speakers = MaxMspDocumentation::SourcespositionsAttributeDescription;
    speakers.Replace("sourcespositions", "speakerspositions");
    speakers.Replace("sources", "speakers");
    EXPECT_STREQ(MaxMspDocumentation::SpeakerspositionsAttributeDescription.C_Str(), speakers.C_Str());
    for (const char* type : {"binaural", "angular", "vbap", "hoa3d", "nfchoa2d", "subwoofers", "null"})
        EXPECT_GE(MaxMspDocumentation::PanTypeAttributeDescription.IndexOfFirstOccurence(
                      (std::string("<br/>") + type + " : ").c_str(), false),
                  0)
            << type;
}
