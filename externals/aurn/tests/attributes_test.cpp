// The attributes of aurn.aurn_~: what the class registers (transcribed from the reference table),
// the setter rules, the getters and the deferred Ambisonics setters.
#include "support/AurnHost.h"

#include "aurn_aurn.h"
#include "engine/AurnLowLevelAurnomator.h"
#include "max/VelomMaxAttribute.h"

#include <gtest/gtest.h>

#include <limits>

using aurntest::AurnHost;
using aurntest::Config;

namespace
{

// One row of the expected registration of an attribute. Each string is compared with the text form
// of the matching attribute-of-attribute.
struct AttributeSpec
{
    const char* name;
    const char* type;
    // Expected number of default atoms when the default is checked: capacity, or 1 for a single
    // value.
    long capacity; // 0: single value
    const char* min;
    const char* max;
    // An empty string means the attribute must have no default at all.
    const char* defaultFirst; // first atom of the default ("" none)
    bool dontreset;
    const char* label;
    const char* category;
    const char* style;
    const char* units;
    const char* enumvals; // "" none; "*" any non-empty list
};

// The reference table of the class, written out by hand.
const AttributeSpec kTable[] = {
    {"mute", "long", 0, "0", "1", "0", false, "mute dsp", "options", "onoff", "", ""},
    {"bypass", "long", 0, "0", "1", "0", false, "bypass dsp", "options", "onoff", "", ""},
    {"automute", "float32", 0, "0", "500", "20", false, "threshold for auto-muting", "options", "", "sec", ""},
    {"downsampling2x", "long", 0, "0", "1", "0", false, "downsampling dsp", "options", "onoff", "", ""},
    {"numsources", "long", 0, "1", "250", "1", true, "number of sources", "options", "", "", ""},
    {"numspeakers", "long", 0, "1", "128", "8", true, "number of speakers", "options", "", "", ""},
    {"numreverbs", "long", 0, "1", "8", "1", true, "number of reverbs", "options", "", "", ""},
    {"numinternals", "long", 0, "2", "32", "8", true, "number of internal channels for FDN", "options", "", "", ""},
    {"numcascades", "long", 0, "1", "6", "1", true, "number of cascaded filters for output EQ", "options", "", "", ""},
    {"panning", "symbol", 0, "", "", "angular", true, "panning type", "options", "enum", "", "*"},
    {"numpan", "long", 0, "1", "250", "", false, "number of panning channels", "options", "", "", ""},
    {"decoding", "symbol", 0, "", "", "null", true, "decoder type", "options", "enum", "", "*"},
    {"speakerseq", "long", 0, "0", "1", "0", false, "speakers equalization", "options", "onoff", "", ""},
    {"speakerstimealignment", "long", 0, "0", "1", "0", false, "speakers time alignment", "options", "onoff", "", ""},
    {"sourcespositions", "float32", 750, "", "", "", false, "sources positions", "options", "", "xyz", ""},
    {"speakerspositions", "float32", 384, "", "", "", false, "speakers positions", "options", "", "xyz", ""},
    {"sourcemute", "long", 250, "0", "1", "0", false, "source mute", "sources", "", "", ""},
    {"sourceairabsorption", "long", 250, "0", "1", "1", false, "source air absorption", "sources", "", "", ""},
    {"doppler", "long", 250, "0", "1", "0", false, "source doppler", "sources", "", "", ""},
    {"reverbid", "long", 250, "", "", "1", true, "index of reverb associated with source", "sources", "", "", ""},
    {"early_width", "float32", 250, "10", "180", "30", false, "early width", "sources", "", "deg", ""},
    {"roomactive", "long", 8, "0", "1", "1", false, "room active", "reverbs", "", "", ""},
    {"roomairabsorption", "long", 8, "0", "1", "1", false, "room air absorption", "reverbs", "", "", ""},
    {"roomairrolloff", "float32", 8, "20", "20000", "10000", false, "room air absorption rolloff", "reverbs", "", "Hz", ""},
    {"infinite", "long", 8, "0", "1", "0", false, "infinite reverb", "reverbs", "", "", ""},
    {"reverbfreqlow", "float32", 8, "20", "20000", "250", false, "reverb low crossover freq", "reverbs", "", "Hz", ""},
    {"reverbfreqhigh", "float32", 8, "20", "20000", "8000", false, "reverb high crossover freq", "reverbs", "", "Hz", ""},
    {"delays", "float32", 128, "0", "100", "0", false, "output delays", "output", "", "msec", ""},
    {"outputfiltersfreq", "float32", 768, "20", "20000", "1000", false, "output filters freq", "output", "", "Hz", ""},
    {"outputfiltersQ", "float32", 768, "1", "25", "1", false, "output filters Q", "output", "", "", ""},
    {"outputfiltersgain", "float32", 768, "-30", "30", "0", false, "output filters gain", "output", "", "dB", ""},
    {"outputfilterstype", "symbol", 768, "", "", "Null", false, "output filters type", "output", "", "",
     "Null LowPass HighPass BandPass BandPassPeak Notch AllPass PeakingEQ LowShelf HighShelf"},
    {"pan_rev", "float32", 250, "0", "1", "0", false, "pan/rev proportion", "sources", "", "", ""},
    {"stereo", "long", 0, "0", "1", "0", true, "stereo source as input", "options", "onoff", "", ""},
    {"parallel", "long", 0, "0", "1", "0", true, "multithreading", "options", "onoff", "", ""},
    {"interpolationtime", "float32", 0, "0", "200", "30", false, "interpolation time for panning", "options", "", "", ""},
};

// Reads one attribute-of-attribute, such as "minvalue" or "label", into a vector. A failed lookup
// or a null result gives an empty vector. The buffer the host allocated is freed after copying.
std::vector<t_atom> attrattr(t_object* attr, const char* name)
{
    long ac = 0;
    t_atom* av = nullptr;
    std::vector<t_atom> out;
    if (object_attr_getvalueof(attr, gensym(name), &ac, &av) == MAX_ERR_NONE && av)
        out.assign(av, av + ac);
    sysmem_freeptr(av);
    return out;
}

std::string text(const std::vector<t_atom>& atoms)
{
    // A single symbol is returned bare. Anything else goes through the host's text form, so
    // numbers compare as strings like "500".
    if (atoms.size() == 1 && atoms[0].a_type == A_SYM)
        return atoms[0].a_w.w_sym->s_name;
    return atoms.empty() ? "" : maxhost::Host::toText(atoms);
}

// Created with the default configuration. Each row is checked for type, range, default, dontreset,
// label, category, style, units and enum choices.
TEST(AurnAttributes, TheClassRegistersTheReferenceTable)
{
    AurnHost h;
    t_object* box = h.Create(Config{});
    ASSERT_NE(box, nullptr);
    t_object* x = AurnHost::Object(box);
    for (const AttributeSpec& s : kTable)
    {
        SCOPED_TRACE(s.name);
        t_object* attr = object_attr_get(x, gensym(s.name));
        ASSERT_NE(attr, nullptr);
        EXPECT_STREQ(attr_gettype(attr)->s_name, s.type);
        EXPECT_EQ(text(attrattr(attr, "minvalue")), s.min);
        EXPECT_EQ(text(attrattr(attr, "maxvalue")), s.max);
        const auto def = attrattr(attr, "default");
        if (*s.defaultFirst)
        {
            // When a default is given, the default must hold exactly capacity atoms (one for
            // scalars). Only its first atom is compared.
            ASSERT_EQ(static_cast<long>(def.size()), s.capacity ? s.capacity : 1);
            EXPECT_EQ(text({def[0]}), s.defaultFirst);
        }
        else
            EXPECT_TRUE(def.empty());
        // An absent dontreset attribute counts as false, as does any value other than 1.
        EXPECT_EQ(!attrattr(attr, "dontreset").empty() && atom_getlong(attrattr(attr, "dontreset").data()) == 1,
                  s.dontreset);
        EXPECT_EQ(text(attrattr(attr, "label")), s.label);
        EXPECT_EQ(text(attrattr(attr, "category")), s.category);
        EXPECT_EQ(text(attrattr(attr, "style")), s.style);
        EXPECT_EQ(text(attrattr(attr, "units")), s.units);
        const std::string choices = text(attrattr(attr, "enumvals"));
        if (std::string(s.enumvals) == "*")
            EXPECT_FALSE(choices.empty());
        else
            EXPECT_EQ(choices, s.enumvals);
    }
    // The documentation attributes must exist, be hidden, sit in the documentation category and
    // carry a non-empty label.
    for (const char* doc : {"classdigest", "classdescription", "classseealso", "externalversion"})
    {
        t_object* attr = object_attr_get(x, gensym(doc));
        ASSERT_NE(attr, nullptr) << doc;
        EXPECT_EQ(text(attrattr(attr, "invisible")), "1");
        EXPECT_EQ(text(attrattr(attr, "category")), "documentation");
        EXPECT_FALSE(text(attrattr(attr, "label")).empty());
    }
    EXPECT_EQ(text(attrattr(object_attr_get(x, gensym("externalversion")), "label")).rfind("4.7.7 (Build ", 0), 0u);
}

class AurnSetters : public ::testing::Test
{
protected:
    // The sizes give 6 output filter slots (2 speakers times 3 cascades) and 3 source slots.
    // Several cases in Rules depend on those counts.
    void SetUp() override
    {
        Config c;
        c.numsources = 3;
        c.numspeakers = 2;
        c.numreverbs = 2;
        c.numcascades = 3;
        box = h.Create(c);
        ASSERT_NE(box, nullptr) << h.PostText();
    }
    AurnHost h;
    t_object* box = nullptr;
};

struct SetterCase
{
    const char* attribute;
    const char* values;
    t_max_err result;
    std::vector<std::string> posts;
    // Values expected from reading the attribute back after the set.
    std::vector<double> readBack; // empty: not checked
};

TEST_F(AurnSetters, Rules)
{
    // The cases run in order on one object, so each read-back includes earlier successes. For
    // example, the refused "reverbid 1 2" still reads 2 1 2 from the case before it. Size
    // attributes refuse any change after creation. Ranged arrays are clipped, not refused:
    // outputfiltersQ 0.5 reads 1 and 30 reads 25.
    const SetterCase cases[] = {
        {"numsources", "3", 0, {}, {3}},
        {"numsources", "4", MAX_ERR_GENERIC, {"error: could not dynamically change number of sources"}, {3}},
        {"numspeakers", "8", MAX_ERR_GENERIC, {"error: could not dynamically change number of speakers"}, {2}},
        {"numcascades", "1", MAX_ERR_GENERIC, {"error: could not dynamically change number of cascades"}, {3}},
        {"numinternals", "4", MAX_ERR_GENERIC,
         {"error: could not dynamically change number of internal channels"}, {8}},
        {"numreverbs", "1", MAX_ERR_GENERIC, {"error: could not dynamically change number of reverbs"}, {2}},
        {"stereo", "1", MAX_ERR_GENERIC, {"error: could not dynamically change stereo/mono"}, {0}},
        {"numpan", "3", MAX_ERR_GENERIC,
         {"error: could not dynamically change number of panning channels or number of panning channels not supported"},
         {2}},
        {"sourcemute", "1 1", MAX_ERR_GENERIC, {"error: invalid mute parameters 1 1 "}, {0, 0, 0}},
        {"sourcemute", "1 0 1 1", 0, {}, {1, 0, 1}},
        {"reverbid", "1 2 9", MAX_ERR_GENERIC, {"error: invalid reverb index 9"}, {1, 1, 1}},
        {"reverbid", "2 1 2", 0, {}, {2, 1, 2}},
        {"reverbid", "1 2", MAX_ERR_GENERIC, {"error: invalid reverbid parameters 1 2 "}, {2, 1, 2}},
        {"outputfiltersQ", "0.5 1 2 3 4 30", 0, {}, {1, 1, 2, 3, 4, 25}},
        {"outputfiltersQ", "1 2 3 4 5", MAX_ERR_GENERIC, {"error: invalid outputfiltersQ parameters 1 2 3 4 5 "},
         {1, 1, 2, 3, 4, 25}},
        {"roomairrolloff", "5 30000", 0, {}, {20, 20000}},
        {"delays", "1", MAX_ERR_GENERIC, {"error: unknown delays message 1 "}, {0, 0}},
        {"speakerseq", "1", 0, {}, {1}},
        {"interpolationtime", "50", 0, {}, {50}},
        {"pan_rev", "0.5 2 -1", 0, {}, {0.5, 1, 0}},
        {"early_width", "5 90 200", 0, {}, {10, 90, 180}},
        {"automute", "600", 0, {}, {500}},
    };
    for (const SetterCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.attribute) + " " + c.values);
        // Clears posts so that each case sees only its own messages.
        h.Clear();
        EXPECT_EQ(h.Set(box, c.attribute, c.values), c.result);
        EXPECT_EQ(h.Posts(), c.posts);
        if (!c.readBack.empty())
        {
            EXPECT_EQ(h.GetNumbers(box, c.attribute), c.readBack);
        }
    }
}

TEST_F(AurnSetters, NonFiniteValuesChangeNothing)
{
    t_object* x = AurnHost::Object(box);
    // Each bad value fills the whole array. The call must fail, leave every stored value unchanged
    // and post exactly one message.
    for (const char* name : {"pan_rev", "early_width", "interpolationtime", "sourcespositions"})
    {
        SCOPED_TRACE(name);
        const auto before = h.GetNumbers(box, name);
        for (double bad : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(), 1e300})
        {
            std::vector<t_atom> atoms(before.size(), maxhost::atomFloat(bad));
            h.Clear();
            // Straight to the setter: the host's clip filter would otherwise turn huge values into limits.
            t_object* attr = object_attr_get(x, gensym(name));
            // Calls the setter directly, since Set goes through the host.
            EXPECT_EQ(aurn_aurn_attr_set(AurnHost::Record(box), attr, static_cast<long>(atoms.size()), atoms.data()),
                      MAX_ERR_GENERIC);
            EXPECT_EQ(h.GetNumbers(box, name), before);
            EXPECT_EQ(h.Posts().size(), 1u);
        }
    }
}

TEST_F(AurnSetters, ArraysApplyToTheEngine)
{
    auto& e = *aurnext::engine(AurnHost::Record(box));
    // A mute value of 1 disables the source in the engine.
    ASSERT_EQ(h.Set(box, "sourcemute", "0 1 0"), 0);
    EXPECT_FALSE(e.IsSourceEnabled(1));
    // Reverb ids are 1-based in the attribute and 0-based in the engine. Source 1 set to 2 reads
    // room 1.
    ASSERT_EQ(h.Set(box, "reverbid", "2 2 1"), 0);
    EXPECT_EQ(e.GetSourceRoomId(0), 1u);
    ASSERT_EQ(h.Set(box, "roomactive", "1 0"), 0);
    EXPECT_FALSE(e.IsReverbEnabled(1));
    // Types are laid out channel by channel, three cascades each. Index 3 is channel 1 section 0,
    // and index 2 is channel 0 section 2. The unknown name at index 4 reads Null, yet the set
    // still succeeds.
    ASSERT_EQ(h.Set(box, "outputfilterstype", "Null Null LowPass HighPass Foo Null"), 0);
    EXPECT_EQ(e.GetEqualizer().GetChannel(1).GetSection(0).type, velomdsp::BiquadCookbook::HighPass);
    EXPECT_EQ(e.GetEqualizer().GetChannel(0).GetSection(2).type, velomdsp::BiquadCookbook::LowPass);
    EXPECT_EQ(e.GetEqualizer().GetChannel(1).GetSection(1).type, velomdsp::BiquadCookbook::Null);
    // Two triples are enough to set the first two sources. The second one has y = -1.
    ASSERT_EQ(h.Set(box, "sourcespositions", "1 0 0 0 -1 0"), 0);
    EXPECT_NEAR(e.GetSourceVoice(1).GetPosition().y, -1.0f, 1e-6);
}

TEST(AurnAttributes, ResetKeepsTheConfigurationAndNumpan)
{
    AurnHost h;
    t_object* box = h.Create(Config{});
    ASSERT_NE(box, nullptr);
    h.Set(box, "reverbid", "1 1");
    h.Set(box, "doppler", "1 1");
    h.Clear();
    h.Send(box, "reset");
    // Reset brings doppler back to its default 0. numsources keeps the 2 of the default
    // configuration, numpan keeps 4, and nothing is posted.
    EXPECT_EQ(h.GetNumbers(box, "doppler"), (std::vector<double>{0, 0}));
    EXPECT_EQ(h.GetNumbers(box, "numsources"), std::vector<double>{2});
    EXPECT_EQ(h.GetNumbers(box, "numpan"), std::vector<double>{4});
    EXPECT_EQ(h.PostText(), "");
}

TEST(AurnAttributes, GettersOfAtomArrays)
{
    AurnHost h;
    Config c;
    c.numspeakers = 2;
    c.numcascades = 3;
    t_object* box = h.Create(c);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(h.GetNumbers(box, "outputfiltersQ").size(), 6u);
    EXPECT_EQ(h.GetNumbers(box, "pan_rev"), (std::vector<double>{0, 0}));
    EXPECT_EQ(h.GetNumbers(box, "early_width"), (std::vector<double>{30, 30}));
    // Channel 2 cascade 3 is the last of six slots: (2 - 1) * 3 + (3 - 1) = 5.
    h.Send(box, "channel 2 cascade 3 Q 7");
    EXPECT_EQ(h.GetNumbers(box, "outputfiltersQ"), (std::vector<double>{1, 1, 1, 1, 1, 7}));
}

TEST(AurnAttributes, DeferredEncodingSettersRunFromTheQueue)
{
    AurnHost h;
    t_object* box = h.Create(Config::Hoa(16, "hoa3d", "null"));
    ASSERT_NE(box, nullptr) << h.PostText();
    // Empties the jobs queued at creation, so the pump count checked below covers only the
    // setter's job.
    h.host().pumpQueue();
    h.Clear();
    // The set succeeds at once, but the value changes only when the queued job runs. Exactly one
    // job is pending.
    EXPECT_EQ(h.Set(box, "hoaencoding", "N3D"), 0);
    EXPECT_EQ(h.GetSymbols(box, "hoaencoding"), std::vector<std::string>{"SN3D"});
    EXPECT_EQ(h.host().pumpQueue(), 1);
    EXPECT_EQ(h.GetSymbols(box, "hoaencoding"), std::vector<std::string>{"N3D"});
    EXPECT_EQ(h.Posts(), std::vector<std::string>{});
}

TEST(AurnAttributes, DecodingSettersReachAnAmbisonicsDecoder)
{
    AurnHost h;
    t_object* box = h.Create(Config::Hoa(8, "hoa3d", "hoa3d"));
    ASSERT_NE(box, nullptr) << h.PostText();
    h.host().pumpQueue();
    h.Clear();
    // With an Ambisonics decoder these setters take effect at once, without a queue pump.
    EXPECT_EQ(h.Set(box, "hoacrossover", "900"), 0);
    EXPECT_EQ(h.GetNumbers(box, "hoacrossover"), std::vector<double>{900});
    EXPECT_EQ(h.Set(box, "hoadecodertype", "maxre"), 0);
    EXPECT_EQ(h.GetSymbols(box, "hoadecodertype"), std::vector<std::string>{"maxre"});
    EXPECT_EQ(h.Posts(), std::vector<std::string>{});
}

TEST(AurnAttributes, HoaDecodingSettersRefuseWithoutAnAmbisonicsDecoder)
{
    AurnHost h;
    t_object* box = h.Create(Config::Hoa(16, "hoa3d", "null"));
    ASSERT_NE(box, nullptr) << h.PostText();
    h.host().pumpQueue();
    h.Clear();
    t_atom a = maxhost::atomFloat(900);
    // A standalone attribute lets the setter be called without the host's filtering. It is freed
    // after the call.
    t_object* attr = attr_offset_new("hoacrossover", gensym("float32"), 0, nullptr, nullptr, 0);
    EXPECT_EQ(aurn_aurn_attr_set_hoa(AurnHost::Record(box), attr, 1, &a), MAX_ERR_GENERIC);
    object_free(attr);
    EXPECT_EQ(h.Posts(), std::vector<std::string>{"error: message only supported by hoa "});
    // The record field reads 900 after the refused call.
    EXPECT_FLOAT_EQ(AurnHost::Record(box)->hoacrossover, 900.0f);
}

TEST(AurnAttributes, DeferredSettersNeverRunForAFreedObject)
{
    AurnHost h;
    t_object* box = h.Create(Config::Hoa(16, "nfchoa3d", "null"));
    ASSERT_NE(box, nullptr) << h.PostText();
    h.host().pumpQueue();
    // Queues a deferred job that is still pending when the box is freed.
    h.Set(box, "hoamode", "fast");
    h.host().freeBox(box);
    h.host().pumpQueue(); // ASan would see a freed object
    SUCCEED();
}

TEST(AurnAttributes, BinauralSetters)
{
    AurnHost h;
    t_object* box = h.Create(Config::Binaural());
    ASSERT_NE(box, nullptr) << h.PostText();
    EXPECT_EQ(h.GetSymbols(box, "itdtype"), std::vector<std::string>{"measurement"});
    EXPECT_EQ(h.GetNumbers(box, "headradius")[0], static_cast<double>(0.0875f));
    h.Clear();
    EXPECT_EQ(h.Set(box, "itdtype", "woodworth"), 0);
    EXPECT_EQ(h.GetSymbols(box, "itdtype"), std::vector<std::string>{"woodworth"});
    // A number is refused as itdtype, and its error is the only post of the whole test.
    EXPECT_EQ(h.Set(box, "itdtype", "3"), MAX_ERR_GENERIC);
    EXPECT_EQ(h.Set(box, "headradius", "0.1"), 0);
    EXPECT_FLOAT_EQ(static_cast<float>(h.GetNumbers(box, "headradius")[0]), 0.1f);
    EXPECT_EQ(h.Posts(), std::vector<std::string>{"error: unknown itdtype message 3 "});
}

} // namespace
