// The names aurn.aurn_~ accepts for its panning, decoding and setting vocabularies: every alias of
// a panning or decoding type renders and answers exactly as its canonical name, and a name that
// no vocabulary holds is reported with the value used in its place.
#include "support/AurnHost.h"

#include "aurn_aurn.h"
#include "decoder/AurnDecoder.h"
#include "pan/AurnPan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using aurntest::AurnHost;
using aurntest::Config;
using Pan = Aurn::Pan;
using Decoder = Aurn::Decoder;

namespace
{

/// One mono source, one room, the smallest internal count: short renders stay cheap.
Config small(long speakers, const char* panning, const char* decoding, const char* extra = "")
{
    // Each row here fixes one source, two internals and one reverb, so only the speaker count, the
    // names and the extra creation text vary between configurations.
    Config c;
    c.numsources = 1;
    c.numspeakers = speakers;
    c.numinternals = 2;
    c.numreverbs = 1;
    // The callers leave one of these two names empty and fill it in with the name under test.
    c.panning = panning;
    c.decoding = decoding;
    c.extra = extra;
    return c;
}

/// A configuration that builds the panning type (the name is filled in by the caller).
Config forPanType(Pan::Type type)
{
    // Picks the speaker count, decoding and numpan that the panning type needs: HOA2D, for
    // example, gets 6 speakers, 5 pan channels and hoa2d decoding. Types with no case of their own
    // get 4 speakers and null decoding.
    switch (type)
    {
    case Pan::Binaural:
    case Pan::XY:
    case Pan::MS:
    case Pan::AB:
        return small(2, "", "null");
    case Pan::BFormat:
        return small(4, "", "null", "@numpan 4");
    case Pan::HOA2D:
    case Pan::NFCHOA2D:
        return small(6, "", "hoa2d", "@numpan 5");
    case Pan::HOA3D:
    case Pan::NFCHOA3D:
        return small(6, "", "hoa3d", "@numpan 4");
    default:
        return small(4, "", "null");
    }
}

/// A configuration that builds the decoding type, or an empty panning when the table lacks one.
Config forDecoderType(Decoder::Type type)
{
    // Types with no case of their own get an empty panning, which the test then reports as a type
    // with no configuration instead of rendering it.
    switch (type)
    {
    case Decoder::Null:
        return small(4, "angular", "");
    case Decoder::Transaural:
        return small(2, "binaural", "");
    case Decoder::MS:
        return small(2, "xy", "");
    case Decoder::BFormat:
        return small(4, "bformat", "", "@numpan 4");
    case Decoder::HOA2D:
        return small(6, "hoa2d", "", "@numpan 5");
    case Decoder::HOA3D:
        return small(6, "hoa3d", "", "@numpan 4");
    default:
        return small(4, "", "");
    }
}

/// One valid message of every setting that only some panning types offer.
std::vector<std::string> panMessages(Pan::Type type)
{
    // Types with no case of their own get no extra messages.
    switch (type)
    {
    case Pan::Binaural:
        return {"load kemar", "itdtype woodworth", "headradius 0.09", "torsoradius 0.18", "neckheight 0.06"};
    case Pan::Dbap:
        return {"spreadmode directional", "source 1 spreadxyz 0.2 0.1 0.3"};
    case Pan::HOA2D:
    case Pan::HOA3D:
    case Pan::NFCHOA2D:
    case Pan::NFCHOA3D:
        return {"hoaencoding N3D", "hoamode fast", "nfchighpass 1", "nfcspeakersradius 2"};
    default:
        return {};
    }
}

// The settings only some decoding types offer: a Transaural decoder loads a set, and the two HOA
// decoders get four settings each.
std::vector<std::string> decoderMessages(Decoder::Type type)
{
    switch (type)
    {
    case Decoder::Transaural:
        return {"loadtrans kemar"};
    case Decoder::HOA2D:
    case Decoder::HOA3D:
        return {"hoadecoding N3D", "hoadecodermethod projection", "hoadecodertype maxre", "hoacrossover 500"};
    default:
        return {};
    }
}

// One test case: the alias, its type's canonical name, which side it names, the configuration to
// build, and the messages sent during the render.
struct Alias
{
    std::string alias;
    std::string canonical;
    bool panning; // else decoding
    Config config;
    std::vector<std::string> messages;
};

// Used by gtest to name the parameter when a case fails.
std::ostream& operator<<(std::ostream& s, const Alias& a)
{
    return s << (a.panning ? "panning " : "decoding ") << a.alias;
}

/// Every name of the two maps that is not the canonical name of its type.
std::vector<Alias> aliases()
{
    // Messages pair the type's own settings with those of the other side of the configuration: a
    // panning alias of HOA3D is built with hoa3d decoding, so it gets the four HOA panning
    // settings and the four HOA decoder settings.
    std::vector<Alias> out;
    for (const auto& [name, type] : Pan::panTypeMap())
    {
        const std::string canonical = Pan::GetTypeName(type).C_Str();
        if (canonical == name.C_Str())
            continue;
        Config c = forPanType(type);
        std::vector<std::string> messages = panMessages(type);
        // The decoding name chosen by forPanType decides which decoder settings are added.
        for (const std::string& m : decoderMessages(Decoder::GetType(c.decoding.c_str())))
            messages.push_back(m);
        out.push_back({name.C_Str(), canonical, true, c, messages});
    }
    for (const auto& [name, type] : Decoder::decoderTypeMap())
    {
        const std::string canonical = Decoder::GetTypeName(type).C_Str();
        if (canonical == name.C_Str())
            continue;
        Config c = forDecoderType(type);
        std::vector<std::string> messages = decoderMessages(type);
        for (const std::string& m : panMessages(Pan::GetType(c.panning.c_str())))
            messages.push_back(m);
        out.push_back({name.C_Str(), canonical, false, c, messages});
    }
    return out;
}

/// Creates the box, sends the messages while the chain runs and renders a source that moves
/// twice: 0.1 s at 48 kHz. The posts since creation come back in posts.
std::vector<std::vector<double>> render(const Config& config, const std::vector<std::string>& messages,
                                        std::vector<std::string>& posts, std::string& stored)
{
    // Each call uses a fresh host, so the alias and canonical renders share no state.
    AurnHost h;
    t_object* box = h.Create(config);
    if (!box)
    {
        posts = h.Posts();
        return {};
    }
    // The fixed seed gives both renders identical noise, which the sample-for-sample comparison
    // needs.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-0.5, 0.5);
    // 4800 samples are 0.1 s at 48 kHz, the length of the three 25-vector segments below (3 × 25 ×
    // 64).
    std::vector<double> noise(4800);
    for (double& v : noise)
        v = d(rng);
    h.Play(box, {noise});
    // Empty outputs make the caller's outlet-count assertion fail, so a chain that did not start
    // is still reported.
    if (!h.host().startDsp(48000, 64))
        return {};
    // The start position is set before the messages, so the settings apply to a source already
    // placed.
    h.Send(box, "source 1 ade 30 0 2");
    for (const std::string& m : messages)
        h.Send(box, m);
    h.host().runVectors(25);
    h.Send(box, "source 1 ade 100 20 1.5");
    h.host().runVectors(25);
    h.Send(box, "source 1 ade -140 -10 3");
    h.host().runVectors(25);
    // The posts cover creation as well as every message, so a name that was not understood at
    // creation shows up here.
    posts = h.Posts();
    // The first symbol of each attribute, joined by a space; at(0) throws if an attribute holds no
    // symbol.
    stored = h.GetSymbols(box, "panning").at(0) + " " + h.GetSymbols(box, "decoding").at(0);
    return h.Recorded(box);
}

class AurnAliases : public ::testing::TestWithParam<Alias>
{
};

TEST_P(AurnAliases, RenderAndAnswerAsTheirCanonicalName)
{
    const Alias& a = GetParam();
    // Fails here for any type whose helper left the other name empty, such as a decoding type
    // without a case in forDecoderType.
    ASSERT_FALSE((a.panning ? a.config.decoding : a.config.panning).empty())
        << "no configuration for the type of " << a.alias;
    // The two configurations differ only in the name under test.
    Config withAlias = a.config;
    Config withCanonical = a.config;
    (a.panning ? withAlias.panning : withAlias.decoding) = a.alias;
    (a.panning ? withCanonical.panning : withCanonical.decoding) = a.canonical;

    std::vector<std::string> aliasPosts, canonicalPosts;
    std::string aliasStored, canonicalStored;
    const auto aliasOut = render(withAlias, a.messages, aliasPosts, aliasStored);
    const auto canonicalOut = render(withCanonical, a.messages, canonicalPosts, canonicalStored);

    // Understood: nothing but plain posts (the loaded sets), the same as the canonical name's.
    for (const std::string& p : aliasPosts)
        EXPECT_EQ(p.rfind("post: ", 0), 0u) << p;
    // Equal post lists show the alias loads and reports exactly what the canonical name does.
    EXPECT_EQ(aliasPosts, canonicalPosts);
    // The name stays as typed.
    EXPECT_EQ(aliasStored, withAlias.panning + " " + withAlias.decoding);

    // One recorded outlet per speaker.
    ASSERT_EQ(aliasOut.size(), static_cast<size_t>(a.config.numspeakers));
    ASSERT_EQ(canonicalOut.size(), aliasOut.size());
    // Summed over all outlets; a positive total keeps two silent renders from passing the equality
    // check.
    double energy = 0.0;
    for (size_t o = 0; o < aliasOut.size(); ++o)
    {
        ASSERT_EQ(aliasOut[o].size(), canonicalOut[o].size());
        size_t differing = 0;
        for (size_t i = 0; i < aliasOut[o].size(); ++i)
        {
            // Exact equality with no tolerance: an alias must pick the very same processing.
            differing += aliasOut[o][i] != canonicalOut[o][i] ? 1 : 0;
            energy += aliasOut[o][i] * aliasOut[o][i];
        }
        EXPECT_EQ(differing, 0u) << "outlet " << o;
    }
    EXPECT_GT(energy, 0.0);
}

// Every alias in both maps becomes one case, found when the suite is built.
INSTANTIATE_TEST_SUITE_P(EveryAlias, AurnAliases, ::testing::ValuesIn(aliases()),
                         [](const ::testing::TestParamInfo<Alias>& info) {
                             std::string n = (info.param.panning ? "pan_" : "dec_") + info.param.alias;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             // The index is appended because two aliases can map to the same text
                             // once non-alphanumerics become underscores.
                             return n + "_" + std::to_string(info.index);
                         });

// One row: a label, the configuration, an optional message sent after creation, the exact posts
// expected, and whether the box should be made.
struct Misspelling
{
    const char* name;
    Config config;
    std::string message; // sent after creation, may be empty
    std::vector<std::string> posts;
    bool made;
};

TEST(AurnUnknownNames, ArePostedWithTheValueUsedInstead)
{
    // Refused creations expect the refusal post followed by the creation failure post. Accepted
    // names with a wrong value expect one error naming the fallback, and valid names expect no
    // post at all.
    const Misspelling rows[] = {
        {"decoding at creation", small(2, "binaural", "transaurl"), "",
         {"error: unknown decoding transaurl, using null"}, true},
        {"decoding after angular", small(4, "angular", "hoa4"), "", {"error: unknown decoding hoa4, using null"},
         true},
        {"hoadecodertype", small(6, "hoa3d", "hoa3d", "@numpan 4"), "hoadecodertype maxRE",
         {"error: unknown hoadecodertype maxRE, using basic"}, true},
        {"hoadecodermethod", small(6, "hoa3d", "hoa3d", "@numpan 4"), "hoadecodermethod pinv",
         {"error: unknown hoadecodermethod pinv, using energypreserving"}, true},
        {"hoadecoding 3-D", small(6, "hoa3d", "hoa3d", "@numpan 4"), "hoadecoding N3d",
         {"error: unknown hoadecoding N3d, using SN3D"}, true},
        {"hoadecoding 2-D", small(6, "hoa2d", "hoa2d", "@numpan 5"), "hoadecoding N3d",
         {"error: unknown hoadecoding N3d, using SN2D"}, true},
        {"hoaencoding 3-D", small(6, "nfchoa3d", "hoa3d", "@numpan 4"), "hoaencoding SN3d",
         {"error: unknown hoaencoding SN3d, using SN3D"}, true},
        {"hoaencoding 2-D", small(6, "HOA2D", "hoa2d", "@numpan 5"), "hoaencoding SN3d",
         {"error: unknown hoaencoding SN3d, using SN2D"}, true},
        {"hoamode", small(6, "hoa3d", "hoa3d", "@numpan 4"), "hoamode quick",
         {"error: unknown hoamode quick, using precise"}, true},
        {"itdtype", small(2, "Binaural", "null"), "itdtype woodword",
         {"error: unknown itdtype woodword, using measurement"}, true},
        {"spreadmode", small(4, "DBAP", "null"), "spreadmode directionnal",
         {"error: unknown spreadmode directionnal, using omni"}, true},
        {"outputfilterstype", small(4, "angular", "null"), "outputfilterstype LowPass lowpas Null peakingeq",
         {"error: unknown outputfilterstype lowpas, using Null"}, true},
        {"channel cascade type", small(4, "angular", "null"), "channel 2 cascade 1 type HighPas",
         {"error: unknown channel cascade type HighPas, using Null"}, true},
        // Valid names say nothing: an alias, or a normalisation the dimension replaces.
        {"2-D default", small(6, "hoa2d", "hoa2d", "@numpan 5"), "", {}, true},
        {"2-D encoding replaced", small(6, "nfchoa2D", "hoa2D", "@numpan 5"), "hoaencoding N3D", {}, true},
        {"aliases", small(6, "ambisonic", "hoa", "@numpan 4"), "hoadecodertype MaxRe", {}, true},
        {"itd alias", small(2, "binaural", "trans"), "itdtype Woodworth3d", {}, true},
        // Refusals name what they refuse.
        {"unknown panning", small(4, "vbap3", "null"), "",
         {"error: Panning configuration not supported (vbap3): unknown panning name", "error: couldnt create object"},
         false},
        {"panning count", small(3, "xy", "null"), "",
         {"error: Panning configuration not supported (xy): 3 pan channels", "error: couldnt create object"}, false},
        {"decoding counts", small(8, "hoa3d", "hoa2d", "@numpan 4"), "",
         {"error: Panning/decoding configuration not supported (panning hoa3d, decoding hoa2d: 4 pan channels, 8 "
          "speakers)",
          "error: couldnt create object"},
         false},
        // Names holding blanks are quoted; numbers in place of equaliser types are unknown names too.
        {"panning with a blank", small(4, "\"vbap 3\"", "null"), "",
         {"error: Panning configuration not supported (\"vbap 3\"): unknown panning name",
          "error: couldnt create object"},
         false},
        {"decoding with a blank", small(4, "angular", "\"hoa 5\""), "",
         {"error: unknown decoding \"hoa 5\", using null"}, true},
        {"hoamode with a blank", small(6, "hoa3d", "hoa3d", "@numpan 4"), "hoamode \"very fast\"",
         {"error: unknown hoamode \"very fast\", using precise"}, true},
        {"outputfilterstype numbers", small(4, "angular", "null"), "outputfilterstype LowPass 3 Null 2.5",
         {"error: unknown outputfilterstype 3, using Null", "error: unknown outputfilterstype 2.5, using Null"},
         true},
        // numpan outside its range is quoted as typed, not as the range made it.
        {"numpan 0 into uhj2bformat", small(3, "xy", "uhj2bformat", "@numpan 0"), "",
         {"error: Panning configuration not supported (xy): numpan 0", "error: couldnt create object"}, false},
        {"numpan 0 into surround", small(2, "angular", "surround", "@numpan 0"), "",
         {"error: Panning/decoding configuration not supported (panning angular, decoding surround: numpan 0, 2 "
          "speakers)",
          "error: couldnt create object"},
         false},
        {"numpan 1e9 into surround", small(2, "angular", "surround", "@numpan 1000000000"), "",
         {"error: numpan 1000000000: surround decoding takes at most 128 loudspeaker feeds",
          "error: couldnt create object"},
         false},
        {"numpan 1e9 for hoa3d", small(6, "hoa3d", "hoa3d", "@numpan 1000000000"), "",
         {"error: Panning configuration not supported (hoa3d): numpan 1000000000", "error: couldnt create object"},
         false},
        {"numpan in range", small(2, "angular", "surround", "@numpan 5"), "",
         {"error: Panning/decoding configuration not supported (panning angular, decoding surround: 5 pan channels, "
          "2 speakers)",
          "error: couldnt create object"},
         false},
        {"unknown decoding refused", small(6, "hoa3d", "hoa5", "@numpan 4"), "",
         {"error: unknown decoding hoa5, using null",
          "error: Panning/decoding configuration not supported (panning hoa3d, decoding hoa5: 4 pan channels, 6 "
          "speakers)",
          "error: couldnt create object"},
         false},
    };
    for (const Misspelling& r : rows)
    {
        SCOPED_TRACE(r.name);
        // A fresh host per row keeps one row's posts out of the next.
        AurnHost h;
        t_object* box = h.Create(r.config);
        // A box made against expectation, or missing when expected, ends the test with the posts
        // printed.
        ASSERT_EQ(box != nullptr, r.made) << h.PostText();
        if (box)
        {
            h.host().pump(); // the deferred encoding settings of creation
            if (!r.message.empty())
            {
                h.Send(box, r.message);
                // Pumping again delivers any posts the message defers.
                h.host().pump();
            }
        }
        // The comparison is exact and in order, and it also covers the posts of creation.
        EXPECT_EQ(h.Posts(), r.posts);
    }
}

} // namespace
