// The ordered attribute list, "dump", "postattributes" and "reset".
#include "FixtureHost.h"

#include "max/VelomMaxAttribute.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace attributes_test
{

using namespace velommax;
using namespace velommax_test;
using maxhost::atomFloat;
using maxhost::atomLong;
using maxhost::atomSym;
using maxhost::PostLevel;

namespace
{

// Copies into std::string so a failing EXPECT_EQ prints the names.
std::vector<std::string> names(const velomdsp::StringArray& list)
{
    std::vector<std::string> out;
    for (unsigned long i = 0; i < list.Size(); ++i)
        out.push_back(list[i].C_Str());
    return out;
}

// The atoms of a hand-written list file: "<type> <value>" a line, "#" lines are comments.
std::vector<t_atom> readAtomList(const std::string& path)
{
    // A missing file gives an empty list, and lines with an unknown type word are skipped;
    // std::stoll throws on a long value that is not a number.
    std::ifstream in(path);
    std::vector<t_atom> atoms;
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        std::string type, value;
        s >> type >> value;
        if (type == "symbol")
            atoms.push_back(atomSym(value.c_str()));
        else if (type == "long")
            atoms.push_back(atomLong(std::stoll(value)));
        else if (type == "float")
            atoms.push_back(atomFloat(std::strtod(value.c_str(), nullptr)));
    }
    return atoms;
}

// The dump separates attributes with a comma symbol atom.
t_atom comma()
{
    return atomSym(",");
}

// The fixture's dump after creation, from its attribute table.
std::vector<t_atom> fixtureDump()
{
    // Names are in alphabetical order, each followed by its values and a comma. 11 names, 16
    // values and 11 commas make the 38 atoms the failing-dump tests quote.
    return {atomSym("automute"), atomFloat(20), comma(),
            atomSym("bypass"), atomLong(0), comma(),
            atomSym("downsampling2x"), atomLong(0), comma(),
            atomSym("flaky"), atomLong(7), comma(),
            atomSym("gain"), atomLong(3), comma(),
            atomSym("mode"), atomSym("linear"), comma(),
            atomSym("mute"), atomLong(0), comma(),
            atomSym("nodefault"), atomLong(0), comma(),
            atomSym("size"), atomLong(0), comma(),
            atomSym("tags"), atomSym("alpha"), atomLong(2), atomFloat(0.5), comma(),
            atomSym("weights"), atomFloat(0.5), atomFloat(0.5), atomFloat(0.5), atomFloat(0.5), comma()};
}

// The cast is valid only for objects created as velommax.fixture~.
t_fixture* fixture(t_object* x)
{
    return reinterpret_cast<t_fixture*>(x);
}

} // namespace

class MaxAttributes : public HostTest
{
};

TEST_F(MaxAttributes, StateListIsAlphabeticalWithoutExcludedAttributes)
{
    t_object* x = Create("velommax.fixture~");
    // A box attribute that holds values is still left out.
    SetValue(x, "patching_rect", {atomFloat(1), atomFloat(2), atomFloat(3), atomFloat(4)});
    ASSERT_EQ(Value(x, "patching_rect").size(), 4u);
    // Only the 11 state attributes remain out of everything the host lists.
    EXPECT_EQ(names(GetStateAttributeNames(x)),
              (std::vector<std::string>{"automute", "bypass", "downsampling2x", "flaky", "gain", "mode", "mute",
                                        "nodefault", "size", "tags", "weights"}));
    // 16 = nine single-value attributes, plus 3 for tags, plus 4 for weights.
    EXPECT_EQ(GetNumberOfAtomsToStoreTheseAttributes(x, GetStateAttributeNames(x)), 16);
    // Invisible, user-opaque and host box attributes are listed by the host all the same.
    velomdsp::StringArray all;
    MaxAttribute::GetListOfAttributesName(x, all, MaxAttribute::AlphabeticalSorting);
    for (const char* name : {"secret", "readonly", "classdigest", "patching_rect", "varname"})
        EXPECT_TRUE(all.Contains(name)) << name;
}

TEST_F(MaxAttributes, AttributeAttributes)
{
    t_object* x = Create("velommax.fixture~");
    EXPECT_STREQ(MaxAttribute(x, "gain").GetLabel("none").C_Str(), "gain in steps");
    // flaky has no label and "missing" does not exist, so both give the fallback.
    EXPECT_STREQ(MaxAttribute(x, "flaky").GetLabel("none").C_Str(), "none");
    EXPECT_STREQ(MaxAttribute(x, "missing").GetLabel("none").C_Str(), "none");
    // GetValueOf returns the stored text of the attribute attribute, here "20.00" as written
    // rather than reformatted.
    EXPECT_STREQ(MaxAttribute(x, "automute").GetValueOf(gensym("default"), "").C_Str(), "20.00");
    EXPECT_STREQ(MaxAttribute(x, "gain").GetValueOf(gensym("maxvalue"), "").C_Str(), "10");
    EXPECT_STREQ(MaxAttribute(x, "tags").GetValueOf(gensym("default"), "").C_Str(), "alpha");

    velomdsp::StringArray choices;
    MaxAttribute(x, "mode").GetEnumChoices(choices, "any");
    EXPECT_EQ(names(choices), (std::vector<std::string>{"linear", "cubic", "spline"}));
    // gain has no enum choices, so the result is the fallback alone.
    MaxAttribute(x, "gain").GetEnumChoices(choices, "any");
    EXPECT_EQ(names(choices), (std::vector<std::string>{"any"}));

    EXPECT_TRUE(MaxAttribute(x, "secret").IsInvisible());
    EXPECT_FALSE(MaxAttribute(x, "gain").IsInvisible());
    EXPECT_TRUE(MaxAttribute(x, "missing").IsNull());
    EXPECT_FALSE(MaxAttribute(x, "missing").CanBeReset());
    // A missing attribute cannot be reset, and size is protected.
    EXPECT_FALSE(MaxAttribute(x, "size").CanBeReset());
    EXPECT_TRUE(MaxAttribute(x, "gain").CanBeReset());
    EXPECT_EQ(MaxAttribute(x, "gain").GetOrder(), 0);
    EXPECT_EQ(get_attr_name(MaxAttribute(x, "gain").GetHostAttribute()), gensym("gain"));
}

TEST_F(MaxAttributes, OrderSortingIsStableAndUnsigned)
{
    t_object* x = Create("velommax.ab~");
    const struct
    {
        const char* name;
        const char* order;
    } added[] = {{"o1", "2"}, {"o2", "1"}, {"o3", "2"}, {"o4", "-1"}, {"o0", nullptr}};
    for (const auto& a : added)
    {
        t_object* attr = attr_offset_new(a.name, gensym("long"), 0, nullptr, nullptr, sizeof(t_object));
        if (a.order)
            attr_addattr_parse(attr, "order", gensym("long"), 0, a.order);
        object_addattr(x, attr);
    }
    EXPECT_EQ(MaxAttribute(x, "o2").GetOrder(), 1);
    velomdsp::StringArray list;
    MaxAttribute::GetListOfAttributesName(x, list, MaxAttribute::OrderSorting);
    std::vector<std::string> ordered = names(list);
    ASSERT_GE(ordered.size(), 5u);
    EXPECT_EQ(ordered.front(), "o0") << "attributes without order come first, in the host's order";
    // o2 (order 1) comes before o1 and o3 (order 2), which keep the order in which they were
    // added; o4 with -1 sorts last, so orders are compared as unsigned.
    EXPECT_EQ(std::vector<std::string>(ordered.end() - 4, ordered.end()),
              (std::vector<std::string>{"o2", "o1", "o3", "o4"}));
    MaxAttribute::GetListOfAttributesName(x, list, static_cast<MaxAttribute::AttrSortingType>(0));
    EXPECT_EQ(names(list).front(), "o1") << "any other sorting keeps the host's order";
}

TEST_F(MaxAttributes, DumpOfTwoAttributesMatchesTheHandWrittenList)
{
    t_object* x = Create("velommax.ab~");
    SetValue(x, "a", {atomLong(1)});
    // b holds two atoms of mixed types, so the dump must keep both in order.
    SetValue(x, "b", {atomFloat(0.5), atomSym("x")});
    Clear();
    Send(x, "dump");
    auto out = Outlets(x);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].selector, gensym("list"));
    // The outlet message uses the "list" selector and must match the hand-written file atom for
    // atom.
    EXPECT_TRUE(SameAtoms(readAtomList(TestDataFile("dump_ab.txt")), out[0].atoms));
    EXPECT_TRUE(Posts().empty());
}

TEST_F(MaxAttributes, DumpOfTheFixture)
{
    t_object* x = Create("velommax.fixture~");
    Clear();
    Send(x, "dump");
    auto out = Outlets(x);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].outlet, 1) << "the dump outlet";
    EXPECT_TRUE(SameAtoms(fixtureDump(), out[0].atoms));
    EXPECT_TRUE(Posts().empty());
}

// One row of HandlerCases: the object to create, the messages sent first, the message under test,
// the expected posts with their levels, the single outlet message or none, and a value to check
// afterwards.
struct HandlerCase
{
    const char* title;
    const char* object;
    std::vector<const char*> before; // messages sent first
    const char* message;
    std::vector<std::pair<PostLevel, std::string>> posts;
    const char* selector; // null: nothing sent
    std::vector<t_atom> atoms;
    std::pair<const char*, std::vector<t_atom>> valueAfter; // checked when a name is given
};

TEST_F(MaxAttributes, HandlerCases)
{
    const float tenth = 0.1f;
    // The rows cover both kinds of input rejection: a protected size survives reset, while an
    // extra name or a number argument is rejected with the whole message echoed. They also show
    // that dump still sends an empty list for an object with no state attributes, and that "dump
    // tags extra" ignores what follows the name.
    const HandlerCase cases[] = {
        {"dump of an object with only excluded attributes", "velommax.empty~", {}, "dump", {}, "list", {}, {}},
        {"postattributes of such an object", "velommax.empty~", {}, "postattributes",
         {{PostLevel::Post, "found 0 attributes"}}, nullptr, {}, {}},
        {"reset of a protected attribute", "velommax.fixture~", {"size 5"}, "reset size", {}, nullptr, {},
         {"size", {atomLong(5)}}},
        {"reset with two names", "velommax.fixture~", {"gain 8"}, "reset size gain",
         {{PostLevel::Error, "invalid message : reset size gain "}}, nullptr, {}, {"gain", {atomLong(8)}}},
        {"reset of an attribute without default", "velommax.fixture~", {"nodefault 4"}, "reset nodefault",
         {{PostLevel::Warning, "attribute nodefault doesnt have a default value"}}, nullptr, {},
         {"nodefault", {atomLong(4)}}},
        {"reset of all attributes", "velommax.fixture~", {"nodefault 4", "gain 8", "mode cubic", "size 6"}, "reset",
         {}, nullptr, {}, {"gain", {atomLong(3)}}},
        {"reset of one attribute", "velommax.fixture~", {"weights 1 2"}, "reset weights", {}, nullptr, {},
         {"weights", {atomFloat(0.5), atomFloat(0.5), atomFloat(0.5), atomFloat(0.5)}}},
        {"reset of an unknown attribute", "velommax.fixture~", {}, "reset missing",
         {{PostLevel::Error, "no attribute missing"}}, nullptr, {}, {}},
        {"dump of an unknown attribute", "velommax.fixture~", {}, "dump missing",
         {{PostLevel::Error, "no attribute missing"}}, nullptr, {}, {}},
        {"dump with a number", "velommax.fixture~", {}, "dump 3", {{PostLevel::Error, "invalid message : dump 3 "}},
         nullptr, {}, {}},
        {"dump of one attribute", "velommax.fixture~", {}, "dump tags extra", {}, "tags",
         {atomSym("alpha"), atomLong(2), atomFloat(0.5)}, {}},
        {"dump of an invisible attribute by name", "velommax.fixture~", {}, "dump secret", {}, "secret",
         {atomLong(0)}, {}},
        {"dump of 0.1 as single precision", "velommax.fixture~", {"automute 0.1"}, "dump automute", {}, "automute",
         {atomFloat(tenth)}, {}},
        {"postattributes of one attribute", "velommax.fixture~", {}, "postattributes tags",
         {{PostLevel::Post, "tags : alpha 2 0.5 "}}, nullptr, {}, {}},
        {"postattributes with two names", "velommax.fixture~", {}, "postattributes gain 3",
         {{PostLevel::Error, "invalid message : postattributes gain 3 "}}, nullptr, {}, {}},
        {"postattributes of an unknown attribute", "velommax.fixture~", {}, "postattributes missing",
         {{PostLevel::Error, "no attribute missing"}}, nullptr, {}, {}},
    };
    for (const HandlerCase& c : cases)
    {
        SCOPED_TRACE(c.title);
        // Each row creates its own object, and freeAll at the end of the loop releases it, so rows
        // share no state.
        t_object* x = Create(c.object);
        ASSERT_NE(x, nullptr);
        for (const char* m : c.before)
            Send(x, m);
        // Clearing after the setup messages leaves only the posts and outlet messages of the
        // message under test.
        Clear();
        Send(x, c.message);
        std::vector<std::pair<PostLevel, std::string>> posts;
        for (const auto& p : host.posts())
            posts.emplace_back(p.level, p.text);
        // Posts are compared in order and with their levels, not just as texts.
        EXPECT_EQ(posts, c.posts);
        auto out = Outlets(x);
        if (c.selector)
        {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].selector, gensym(c.selector));
            EXPECT_TRUE(SameAtoms(c.atoms, out[0].atoms));
        }
        else
        {
            EXPECT_TRUE(out.empty());
        }
        if (c.valueAfter.first)
        {
            EXPECT_TRUE(SameAtoms(c.valueAfter.second, Value(x, c.valueAfter.first)));
        }
        host.freeAll();
    }
}

TEST_F(MaxAttributes, PostingAllAttributes)
{
    t_object* x = Create("velommax.fixture~");
    Clear();
    Send(x, "postattributes");
    // The float shows as "20." while longs show plain, and each line ends with a blank.
    EXPECT_EQ(Posts(PostLevel::Post),
              (std::vector<std::string>{"found 11 attributes", "automute : 20. ", "bypass : 0 ",
                                        "downsampling2x : 0 ", "flaky : 7 ", "gain : 3 ", "mode : linear ",
                                        "mute : 0 ", "nodefault : 0 ", "size : 0 ", "tags : alpha 2 0.5 ",
                                        "weights : 0.5 0.5 0.5 0.5 "}));
}

TEST_F(MaxAttributes, ResetOfAllAttributesRunsSettersAndKeepsProtectedOnes)
{
    t_object* x = Create("velommax.fixture~");
    Send(x, "gain 8");
    Send(x, "mode spline");
    Send(x, "weights 1 2");
    Send(x, "size 6");
    Send(x, "automute 3");
    Clear();
    // Called directly; size is protected and stays 6, while automute returns to 20.
    reset_attributes(x);
    EXPECT_TRUE(Posts().empty());
    EXPECT_TRUE(SameAtoms({atomLong(3)}, Value(x, "gain")));
    EXPECT_TRUE(SameAtoms({atomSym("linear")}, Value(x, "mode")));
    EXPECT_TRUE(SameAtoms({atomFloat(0.5), atomFloat(0.5), atomFloat(0.5), atomFloat(0.5)}, Value(x, "weights")));
    EXPECT_TRUE(SameAtoms({atomFloat(20)}, Value(x, "automute")));
    EXPECT_TRUE(SameAtoms({atomLong(6)}, Value(x, "size")));
    // force resets a protected attribute too
    ResetAttributeToDefault(x, "size", true, false);
    EXPECT_TRUE(SameAtoms({atomLong(2)}, Value(x, "size")));
}

TEST_F(MaxAttributes, UnreadableResetMarkProtectsTheAttribute)
{
    // A "dontreset" mark that cannot be read as a long must not let a reset through.
    t_object* x = Create("velommax.fixture~");
    // guarded is stored at the offset of the fixture's nodefault field, so the two share storage;
    // its default is 9.
    t_object* attr = attr_offset_new("guarded", gensym("long"), 0, nullptr, nullptr, offsetof(t_fixture, nodefault));
    attr_addattr_parse(attr, "default", gensym("long"), 0, "9");
    // The dontreset mark is given as the symbol "1", not as a long.
    object_addattr_format(attr, "dontreset", gensym("symbol"), 0, "s", gensym("1"));
    object_addattr(x, attr);
    Send(x, "guarded 4");
    Clear();
    Send(x, "reset guarded");
    EXPECT_TRUE(SameAtoms({atomLong(4)}, Value(x, "guarded")));
    // The reset is refused and reported as a bug instead of being applied.
    EXPECT_EQ(Posts(PostLevel::Bug), (std::vector<std::string>{"bug ? MaxAttribute::CanBeReset()"}));
}

TEST_F(MaxAttributes, FailingReadDuringDumpSendsOnlyTheAtomsWritten)
{
    t_object* x = Create("velommax.fixture~");
    // Listing and counting read "flaky" twice; the copy then fails.
    fixture(x)->flaky_mode = 1;
    fixture(x)->flaky_after = 2;
    fixture(x)->flaky_calls = 0;
    Clear();
    Send(x, "dump");
    std::vector<t_atom> expected = fixtureDump();
    // Indices 9 to 11 are flaky's name, value and comma, which leaves 35 of the 38 atoms.
    expected.erase(expected.begin() + 9, expected.begin() + 12);
    auto out = Outlets(x);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(SameAtoms(expected, out[0].atoms));
    EXPECT_EQ(Posts(PostLevel::Bug),
              (std::vector<std::string>{"DumpAllAttributes : MAX_ERR_GENERIC in object_attr_getvalueof (flaky)"}));
    EXPECT_EQ(Posts(PostLevel::Error), (std::vector<std::string>{"38 atoms allocated but 35 atoms dumped"}));
}

TEST_F(MaxAttributes, ValueThatGrewSinceCountedStopsTheDump)
{
    t_object* x = Create("velommax.fixture~");
    // Every read of "flaky" gives one more atom: 1 when listing, 2 when counting, 3 when copying.
    fixture(x)->flaky_mode = 2;
    fixture(x)->flaky_calls = 0;
    Clear();
    Send(x, "dump");
    std::vector<t_atom> expected = fixtureDump();
    // Counting saw 2 atoms for flaky, so 39 were allocated. The copy then gets 3, which brings the
    // atoms before weights to 34. Weights needs 6 more (40 > 39), so the dump stops there.
    expected.erase(expected.end() - 6, expected.end()); // no room left for "weights"
    // fixtureDump already has one 7; two more make the three read during the copy.
    expected.insert(expected.begin() + 10, {atomLong(7), atomLong(7)});
    auto out = Outlets(x);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(SameAtoms(expected, out[0].atoms));
    EXPECT_EQ(Posts(PostLevel::Error), (std::vector<std::string>{"39 atoms allocated but 34 atoms dumped"}));
}

TEST_F(MaxAttributes, DumpAboveTheHostListLimitSendsNothing)
{
    t_object* x = Create("velommax.fixture~");
    // The added attribute "big" holds 40000 atoms.
    AddBigAttribute(x);
    Clear();
    Send(x, "dump");
    Send(x, "dump big");
    EXPECT_TRUE(Outlets(x).empty());
    // 40040 = the fixture's 38 atoms plus big's name, 40000 values and a comma; "dump big" alone
    // counts only its 40000 values.
    EXPECT_EQ(Posts(PostLevel::Error), (std::vector<std::string>{"too many atoms (40040), at most 32767",
                                                                 "too many atoms (40000), at most 32767"}));
    // Still counted and posted in full.
    EXPECT_EQ(MaxAttribute::GetNumberOfAtomsNeededToStoreAttribute(x, gensym("big")), 40000);
}

TEST_F(MaxAttributes, DumpWithoutDumpOutlet)
{
    t_object* x = Create("velommax.fixture~");
    Clear();
    // A null outlet makes each call post an error and send nothing.
    DumpAListOfAttributes(x, nullptr, GetStateAttributeNames(x));
    DumpAttribute(x, "gain", nullptr);
    EXPECT_EQ(Posts(PostLevel::Error), (std::vector<std::string>{"no dump outlet", "no dump outlet"}));
    EXPECT_TRUE(Outlets(x).empty());
}

TEST_F(MaxAttributes, FailingReadWhileCountingIsPostedAsABug)
{
    t_object* x = Create("velommax.fixture~");
    fixture(x)->flaky_mode = 1;
    // flaky_after 0 makes the very first read fail, so the count is 0.
    fixture(x)->flaky_after = 0;
    Clear();
    EXPECT_EQ(MaxAttribute::GetNumberOfAtomsNeededToStoreAttribute(x, gensym("flaky")), 0);
    EXPECT_EQ(Posts(PostLevel::Bug),
              (std::vector<std::string>{
                  "GetNumberOfAtomsNeededToStoreAttribute : MAX_ERR_GENERIC in object_attr_getvalueof (flaky)"}));
    // Each caller names itself in its bug post, so the three reads are told apart.
    Clear();
    Send(x, "postattributes flaky");
    EXPECT_EQ(Posts(PostLevel::Bug),
              (std::vector<std::string>{"PostValueOfAttribute : MAX_ERR_GENERIC in object_attr_getvalueof (flaky)"}));
    Clear();
    Send(x, "dump flaky");
    EXPECT_EQ(Posts(PostLevel::Bug),
              (std::vector<std::string>{"DumpAttribute : MAX_ERR_GENERIC in object_attr_getvalueof (flaky)"}));
}

} // namespace attributes_test
