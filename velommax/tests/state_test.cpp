// The state as a preset line, parameter values, dictionaries and JSON files; the file search.
#include "FixtureHost.h"

#include "max/VelomMaxAttribute.h"
#include "max/VelomMaxState.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>

namespace state_test
{

using namespace velommax;
using namespace velommax_test;
using maxhost::atomFloat;
using maxhost::atomLong;
using maxhost::atomObj;
using maxhost::atomSym;
using maxhost::PostLevel;

namespace
{

// "getvalueof" and "setvalueof" called on the object itself, as the host's parameter storage calls
// them (the harness's Host::getValueOf and Host::setValueOf take a box instead).
std::vector<t_atom> getValues(t_object* x)
{
    // If the call leaves av null, the count is ignored and an empty vector is returned.
    long ac = 0;
    t_atom* av = nullptr;
    object_method(x, gensym("getvalueof"), &ac, &av, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::vector<t_atom> values(av, av + (av ? ac : 0));
    // getvalueof allocated av for a caller that passed null, so the helper releases it after
    // copying.
    sysmem_freeptr(av);
    return values;
}

// The atoms travel through object_method's untyped arguments as a count and a pointer. The
// remaining slots are filled with nullptr.
void setValues(t_object* x, std::vector<t_atom> values)
{
    object_method(x, gensym("setvalueof"), static_cast<long>(values.size()), values.data(), nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr);
}

// Valid only because velommax.fixture~ objects are allocated as t_fixture.
t_fixture* fixture(t_object* x)
{
    return reinterpret_cast<t_fixture*>(x);
}

// Gives the fixture values that differ from every default.
void changeEverything(HostTest& t, t_object* x)
{
    t.SetValue(x, "automute", {atomFloat(0.1)});
    t.SetValue(x, "bypass", {atomLong(1)});
    t.SetValue(x, "gain", {atomLong(9)});
    t.SetValue(x, "mode", {atomSym("spline")});
    t.SetValue(x, "nodefault", {atomLong(-4)});
    t.SetValue(x, "size", {atomLong(12)});
    // Tags mix a symbol containing a space, a float and a negative long, so typed atom arrays get
    // exercised.
    t.SetValue(x, "tags", {atomSym("one two"), atomFloat(1.25), atomLong(-3)});
    t.SetValue(x, "weights", {atomFloat(0.25), atomFloat(1), atomFloat(2), atomFloat(3)});
}

// The values follow the order GetStateAttributeNames returns, so two objects of one class line up
// index by index.
std::vector<std::vector<t_atom>> stateOf(t_object* x)
{
    std::vector<std::vector<t_atom>> values;
    velomdsp::StringArray names = GetStateAttributeNames(x);
    for (unsigned long i = 0; i < names.Size(); ++i)
        values.push_back(HostTest::Value(x, names[i].C_Str()));
    return values;
}

::testing::AssertionResult sameState(t_object* a, t_object* b)
{
    auto sa = stateOf(a), sb = stateOf(b);
    // Count is compared first, so the loop below never indexes past the shorter vector.
    if (sa.size() != sb.size())
        return ::testing::AssertionFailure() << "different attribute counts";
    for (size_t i = 0; i < sa.size(); ++i)
    {
        auto r = SameAtoms(sa[i], sb[i]);
        // Appends the failing index to SameAtoms' own message.
        if (!r)
            return r << " (attribute " << i << ")";
    }
    return ::testing::AssertionSuccess();
}

} // namespace

class State : public HostTest
{
};

// A preset is a single line: the object, the class name and the "recallpreset" selector, followed
// by the state values.
TEST_F(State, RoundTripThroughThePresetLine)
{
    t_object* a = Create("velommax.fixture~");
    t_object* b = Create("velommax.fixture~");
    changeEverything(*this, a);
    // Checked first, so a later match shows that recall carried the values rather than both
    // objects simply sitting at their defaults.
    ASSERT_FALSE(sameState(a, b));
    Clear();
    auto lines = host.storePreset(BoxOf(a));
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<t_atom>& line = lines[0];
    // The export holds eleven attributes. Nine one-atom values plus tags' 3 and weights' 4 give 9
    // + 3 + 4 = 16 value atoms after the three-atom header.
    ASSERT_EQ(line.size(), 3u + 16u);
    EXPECT_TRUE(SameAtoms({atomObj(a), atomSym("velommax.fixture~"), atomSym("recallpreset")},
                          std::vector<t_atom>(line.begin(), line.begin() + 3)));
    EXPECT_TRUE(SameAtoms({atomFloat(0.1f), atomLong(1)}, std::vector<t_atom>(line.begin() + 3, line.begin() + 5)))
        << "values follow in alphabetical order, floats in single precision";
    host.recallPreset(BoxOf(b), line);
    EXPECT_TRUE(sameState(a, b));
    EXPECT_TRUE(Posts().empty());
}

// getvalueof gives the same 16 values without the preset header, and setvalueof on a fresh object
// applies them whole.
TEST_F(State, RoundTripThroughParameterValues)
{
    t_object* a = Create("velommax.fixture~");
    t_object* b = Create("velommax.fixture~");
    changeEverything(*this, a);
    std::vector<t_atom> values = getValues(a);
    EXPECT_EQ(values.size(), 16u);
    setValues(b, values);
    EXPECT_TRUE(sameState(a, b));
    EXPECT_TRUE(Posts().empty());
}

// Outlet 1 is the dump outlet. The "dictionary" message it sends carries a registered name into
// b's left inlet, and b applies the entries there.
TEST_F(State, RoundTripThroughADumpedDictionary)
{
    t_object* a = Create("velommax.fixture~");
    t_object* b = Create("velommax.fixture~");
    changeEverything(*this, a);
    ASSERT_TRUE(host.connect(BoxOf(a), 1, BoxOf(b), 0));
    Clear();
    Send(a, "dumpdict");
    auto out = Outlets(a);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].selector, gensym("dictionary"));
    ASSERT_EQ(out[0].atoms.size(), 1u);
    ASSERT_EQ(out[0].atoms[0].a_type, A_SYM);
    EXPECT_TRUE(sameState(a, b));
    EXPECT_TRUE(Posts().empty());
    // The dictionary was received while it was sent and is gone since.
    EXPECT_EQ(dictobj_findregistered_retain(out[0].atoms[0].a_w.w_sym), nullptr);
}

// Only the named attributes travel. The invisible "secret" can still be named, while the unnamed
// mode keeps b's default of linear.
TEST_F(State, DumpedDictionaryOfChosenAttributes)
{
    t_object* a = Create("velommax.fixture~");
    t_object* b = Create("velommax.fixture~");
    changeEverything(*this, a);
    ASSERT_TRUE(host.connect(BoxOf(a), 1, BoxOf(b), 0));
    Send(a, "secret 6");
    Send(a, "dumpdict gain secret tags");
    EXPECT_TRUE(SameAtoms({atomLong(9)}, Value(b, "gain")));
    EXPECT_TRUE(SameAtoms({atomLong(6)}, Value(b, "secret"))) << "excluded attributes can be named";
    EXPECT_TRUE(SameAtoms(Value(a, "tags"), Value(b, "tags")));
    EXPECT_TRUE(SameAtoms({atomSym("linear")}, Value(b, "mode")));
}

// The export must equal the stored file byte for byte, so any change to spacing, ordering or
// number format fails here.
TEST_F(State, ExportedJsonMatchesTheHandWrittenFile)
{
    TempFolder folder;
    t_object* x = Create("velommax.ab~");
    SetValue(x, "a", {atomLong(4)});
    SetValue(x, "b", {atomFloat(0.5), atomFloat(1)});
    Clear();
    Send(x, "exportdict " + folder.File("ab.json"));
    EXPECT_EQ(ReadFile(folder.File("ab.json")), ReadFile(TestDataFile("export_ab.json")));
    EXPECT_TRUE(Posts().empty());
    // Parsing the file back shows that b's second value reads as 1.
    EXPECT_EQ(nlohmann::json::parse(ReadFile(folder.File("ab.json")))["b"][1], 1.0);
}

// Eleven keys show that only state attributes are written, not the invisible, read-only or
// documentation ones.
TEST_F(State, ExportedJsonOfTheFixtureReadsBack)
{
    TempFolder folder;
    t_object* x = Create("velommax.fixture~");
    changeEverything(*this, x);
    Send(x, "exportdict " + folder.File("fixture.json"));
    const auto json = nlohmann::json::parse(ReadFile(folder.File("fixture.json")));
    EXPECT_EQ(json.size(), 11u);
    EXPECT_EQ(json["gain"], 9);
    EXPECT_EQ(json["mode"], "spline");
    // automute is a float32 attribute, so it is compared in single precision.
    EXPECT_EQ(json["automute"].get<float>(), 0.1f);
    EXPECT_EQ(json["tags"], nlohmann::json::parse(R"(["one two", 1.25, -3])"));
    EXPECT_EQ(json["weights"], nlohmann::json::parse("[0.25, 1, 2, 3]"));
    EXPECT_EQ(json.begin().key(), "automute");
}

// Without a path, exportdict asks the save dialog. The first scripted answer writes the chosen
// file. A cancelled answer writes nothing and posts nothing.
TEST_F(State, ExportThroughTheSaveDialog)
{
    TempFolder folder;
    t_object* x = Create("velommax.ab~");
    host.scriptSaveDialog({false, folder.File("chosen.json")});
    Send(x, "exportdict");
    EXPECT_EQ(ReadFile(folder.File("chosen.json")).substr(0, 2), "{\n");
    host.scriptSaveDialog({true, folder.File("cancelled.json")});
    Send(x, "exportdict 3");
    EXPECT_FALSE(std::ifstream(folder.File("cancelled.json")).good());
    EXPECT_TRUE(Posts().empty());
}

TEST_F(State, JsonOfTextsAndNumbersThatNeedCare)
{
    // A quote, a backslash and a newline in a symbol; 1e-7 and NaN as single-precision values.
    TempFolder folder;
    t_object* x = Create("velommax.fixture~");
    const char* awkward = "say \"hi\"\\\nnext\ttab";
    SetValue(x, "mode", {atomSym(awkward)});
    SetValue(x, "automute", {atomFloat(1e-7)});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SetValue(x, "weights", {atomFloat(nan), atomFloat(1e-7), atomFloat(3e38), atomFloat(-0.000123)});
    SetValue(x, "tags", {atomSym("quote\""), atomFloat(std::numeric_limits<double>::infinity()), atomSym("\x01")});
    Send(x, "exportdict " + folder.File("awkward.json"));
    const std::string text = ReadFile(folder.File("awkward.json"));
    nlohmann::json json;
    ASSERT_NO_THROW(json = nlohmann::json::parse(text)) << text;
    EXPECT_EQ(json["mode"], awkward);
    EXPECT_EQ(json["automute"].get<float>(), 1e-7f);
    // NaN cannot be a JSON number and is written as null. Infinity in tags is written the same
    // way.
    EXPECT_TRUE(json["weights"][0].is_null());
    EXPECT_EQ(json["weights"][1].get<float>(), 1e-7f);
    EXPECT_EQ(json["weights"][2].get<float>(), 3e38f);
    EXPECT_EQ(json["weights"][3].get<float>(), -0.000123f);
    EXPECT_EQ(json["tags"], nlohmann::json::parse(R"(["quote\"", null, "\u0001"])"));
    // A float is written with enough digits to read back exactly (1e-7f as 1.00000001e-07), after
    // four spaces of indent, " : ", and a trailing ", ".
    EXPECT_NE(text.find("    \"automute\" : 1.00000001e-07, \n"), std::string::npos) << text;
}

// Several atoms form a bracketed list, a single atom is written bare, floats get six decimals,
// symbols are quoted and object atoms are dropped. An empty array, or one holding only an object,
// gives empty text.
TEST_F(State, JsonValueTexts)
{
    const struct
    {
        std::vector<t_atom> atoms;
        const char* text;
    } cases[] = {
        {{atomLong(1), atomLong(2), atomLong(3)}, "[ 1, 2, 3 ]"},
        {{atomFloat(0.5), atomFloat(1)}, "[ 0.500000, 1.000000 ]"},
        {{atomSym("a"), atomSym("b")}, "[ \"a\", \"b\"]"},
        {{atomSym("x")}, "\"x\""},
        {{atomFloat(2.5)}, "2.500000"},
        {{atomLong(-7)}, "-7"},
        {{}, ""},
        {{atomObj(nullptr)}, ""},
        {{atomLong(1), atomObj(nullptr), atomLong(2)}, "[ 1, 2 ]"},
    };
    for (const auto& c : cases)
    {
        velomdsp::String text;
        atomarray2json(static_cast<long>(c.atoms.size()), c.atoms.data(), text);
        EXPECT_STREQ(text.C_Str(), c.text);
    }
}

// A path that cannot be created posts an error naming it. The direct call returns false both for
// that path and for a null dictionary.
TEST_F(State, ExportToAnUnwritablePathIsPosted)
{
    t_object* x = Create("velommax.ab~");
    Clear();
    Send(x, "exportdict /nonexistent-folder/state.json");
    EXPECT_EQ(Posts(PostLevel::Error), (std::vector<std::string>{"could not create /nonexistent-folder/state.json"}));
    t_dictionary* d = dictionary_new();
    EXPECT_FALSE(export_dictionary_json(x, d, "/nonexistent-folder/state.json"));
    EXPECT_FALSE(export_dictionary_json(x, nullptr, "/tmp/never.json"));
    object_free(d);
}

// Each case checks the exact posts, whether one message went out, and that every state value is
// unchanged afterwards.
TEST_F(State, FailureCases)
{
    struct Case
    {
        const char* title;
        const char* object;
        std::function<void(State&, t_object*)> act;
        std::vector<std::pair<PostLevel, std::string>> posts;
        bool sends;
    };
    const Case cases[] = {
        {"setvalueof with one atom fewer", "velommax.fixture~",
         [](State&, t_object* x) {
             // Dropping the last value gives 15 atoms against 16 expected, so the whole list is
             // refused.
             std::vector<t_atom> values = getValues(x);
             values.pop_back();
             setValues(x, values);
         },
         {{PostLevel::Error, "setvalueof error (received 15 atoms. 16 atoms were expected)"}}, false},
        {"an object atom among the values", "velommax.fixture~",
         [](State&, t_object* x) {
             // Every long is first set to 1, a value each long attribute accepts, so the object
             // atom is the only thing wrong. Even so, nothing is applied.
             std::vector<t_atom> values = getValues(x);
             for (auto& v : values)
                 if (v.a_type == A_LONG)
                     v = atomLong(1);
             values[13] = atomObj(x);
             setValues(x, values);
         },
         {{PostLevel::Warning, "unknown atom type in velommax_setvalueof"}}, false},
        {"preset of an object without state", "velommax.empty~",
         [](State& t, t_object* x) { EXPECT_TRUE(t.host.storePreset(t.BoxOf(x)).empty()); },
         {{PostLevel::Error, "error in velommax_preset"}}, false},
        {"dumpdict with a long among the names", "velommax.fixture~",
         [](State& t, t_object* x) { t.Send(x, "dumpdict gain 3 mode"); },
         {{PostLevel::Error, "invalid message : dumpdict gain 3 mode "}}, false},
        {"dumpdict of an unknown attribute", "velommax.fixture~",
         [](State& t, t_object* x) { t.Send(x, "dumpdict missing"); },
         {{PostLevel::Error, "no attribute missing"}}, true},
        {"dictionary that is not registered", "velommax.fixture~",
         [](State& t, t_object* x) { t.Send(x, "dictionary nosuchdictionary"); },
         {{PostLevel::Error, "unable to reference dictionary named nosuchdictionary"}}, false},
        {"getvalueof without references", "velommax.fixture~",
         [](State&, t_object* x) {
             // A null atom pointer or a null count pointer answers MAX_ERR_INVALID_PTR and posts
             // one bug each time.
             long ac = 0;
             EXPECT_EQ(velommax_getvalueof(x, &ac, nullptr), MAX_ERR_INVALID_PTR);
             EXPECT_EQ(velommax_getvalueof(x, nullptr, nullptr), MAX_ERR_INVALID_PTR);
         },
         {{PostLevel::Bug, "velommax_getvalueof : there is a problem"},
          {PostLevel::Bug, "velommax_getvalueof : there is a problem"}},
         false},
        {"setvalueof without atoms", "velommax.fixture~",
         [](State&, t_object* x) { EXPECT_EQ(velommax_setvalueof(x, 0, nullptr), MAX_ERR_NONE); }, {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        t_object* x = Create(c.object);
        auto before = stateOf(x);
        Clear();
        c.act(*this, x);
        std::vector<std::pair<PostLevel, std::string>> posts;
        for (const auto& p : host.posts())
            posts.emplace_back(p.level, p.text);
        EXPECT_EQ(posts, c.posts);
        EXPECT_EQ(Outlets(x).size(), c.sends ? 1u : 0u);
        auto after = stateOf(x);
        ASSERT_EQ(before.size(), after.size());
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_TRUE(SameAtoms(before[i], after[i])) << "nothing applied";
        // Each case frees its objects so the next one starts from a fresh host state.
        host.freeAll();
    }
}

// The caller's array is too small for 16 values. The routine fills only its three slots, keeps ac
// and av as given, answers MAX_ERR_GENERIC, and reports the shortfall.
TEST_F(State, SmallCallerArrayIsNotOverrun)
{
    t_object* x = Create("velommax.fixture~");
    // Exactly three atoms on the heap: writing a fourth is caught by the address sanitizer.
    std::unique_ptr<t_atom[]> memory(new t_atom[3]);
    long ac = 3;
    t_atom* av = memory.get();
    Clear();
    EXPECT_EQ(velommax_getvalueof(x, &ac, &av), MAX_ERR_GENERIC);
    EXPECT_EQ(ac, 3);
    EXPECT_EQ(av, memory.get());
    // The first three values in name order are automute's default of 20 followed by two zero
    // longs.
    EXPECT_TRUE(SameAtoms({atomFloat(20), atomLong(0), atomLong(0)}, std::vector<t_atom>(av, av + 3)));
    EXPECT_EQ(Posts(PostLevel::Warning), (std::vector<std::string>{"velommax_getvalueof : memory passed in"}));
    EXPECT_EQ(Posts(PostLevel::Error),
              (std::vector<std::string>{"16 atoms allocated but 3 atoms stored by the pattrstorage"}));

    // A caller array large enough is filled and answers success.
    std::unique_ptr<t_atom[]> large(new t_atom[20]);
    ac = 20;
    av = large.get();
    EXPECT_EQ(velommax_getvalueof(x, &ac, &av), MAX_ERR_NONE);
    EXPECT_EQ(ac, 16);
}

// flaky_get answers the first two calls and fails from the third. The counting pass still sees 16
// atoms, but the copy loses flaky's one atom, which leaves 15.
TEST_F(State, FailingReadMakesGetValueOfFail)
{
    t_object* x = Create("velommax.fixture~");
    fixture(x)->flaky_mode = 1;
    fixture(x)->flaky_after = 2; // listed and counted, then the copy fails
    fixture(x)->flaky_calls = 0;
    long ac = 0;
    t_atom* av = nullptr;
    Clear();
    EXPECT_EQ(velommax_getvalueof(x, &ac, &av), MAX_ERR_GENERIC);
    EXPECT_EQ(ac, 15);
    sysmem_freeptr(av);
    EXPECT_EQ(Posts(PostLevel::Bug),
              (std::vector<std::string>{"velommax_getvalueof : MAX_ERR_GENERIC in object_attr_getvalueof (flaky)"}));
    EXPECT_EQ(Posts(PostLevel::Error),
              (std::vector<std::string>{"16 atoms allocated but 15 atoms stored by the pattrstorage"}));

    // A preset then stores nothing.
    fixture(x)->flaky_calls = 0;
    Clear();
    EXPECT_TRUE(host.storePreset(BoxOf(x)).empty());
    EXPECT_EQ(Posts(PostLevel::Error).back(), "error in velommax_preset");
}

// 40000 extra atoms push the preset past the host's list limit, so it is refused with the usual
// error.
TEST_F(State, PresetAboveTheHostListLimitIsRefused)
{
    t_object* x = Create("velommax.fixture~");
    AddBigAttribute(x);
    Clear();
    EXPECT_TRUE(host.storePreset(BoxOf(x)).empty());
    EXPECT_EQ(Posts(PostLevel::Error), (std::vector<std::string>{"error in velommax_preset"}));
    // The parameter values are not bound by that limit.
    EXPECT_EQ(getValues(x).size(), 40016u);
}

// Entries are matched to attributes by name and pass through each attribute's setter.
TEST_F(State, DictionaryMessageSetsAttributesByName)
{
    t_object* x = Create("velommax.fixture~");
    t_dictionary* d = dictionary_new();
    dictionary_appendlong(d, gensym("gain"), 40);
    std::vector<t_atom> weights = {atomFloat(1), atomLong(2)};
    dictionary_appendatoms(d, gensym("weights"), 2, weights.data());
    dictionary_appendsym(d, gensym("unknownname"), gensym("x"));
    t_symbol* name = gensym("velommax-test-dictionary");
    dictobj_register(d, &name);
    Clear();
    Send(x, std::string("dictionary ") + name->s_name);
    // 40 is clipped to the gain range of 0 to 10.
    EXPECT_TRUE(SameAtoms({atomLong(10)}, Value(x, "gain"))) << "the range filter applies";
    // The long 2 becomes a float and the weights shrink to the two values given. The unknown entry
    // is skipped without a post.
    EXPECT_TRUE(SameAtoms({atomFloat(1), atomFloat(2)}, Value(x, "weights")));
    EXPECT_TRUE(Posts().empty());
    dictobj_unregister(d);
    object_free(d);
}

// The cases cover an existing full path, a missing full path, a colon-style volume path, bare
// names on the search path, over-long names and an empty name.
TEST_F(State, FindFile)
{
    TempFolder folder;
    { std::ofstream(folder.File("set.sofa")) << "x"; }
    host.addSearchPath(folder.Path());
    const std::string longName(512, 'n');
    const struct
    {
        std::string name;
        std::string expected;
    } cases[] = {
        {folder.File("set.sofa"), folder.File("set.sofa")},
        {folder.File("missing.sofa"), ""},
        {"Macintosh HD:/no/such/file.sofa", ""},
        {"set.sofa", folder.File("set.sofa")},
        {"missing.sofa", ""},
        {longName, ""},
        {longName.substr(0, 511), ""},
        {"", ""},
    };
    // Emptied here so the later check sees only the misses caused by these cases.
    host.takeMissedFiles();
    for (const auto& c : cases)
        EXPECT_STREQ(FindFile(c.name.c_str()).C_Str(), c.expected.c_str()) << c.name.substr(0, 40);
    // A full path that is not there reaches the host like a name found nowhere, so that a run
    // stops on either alike.
    const auto missed = host.takeMissedFiles();
    EXPECT_NE(std::find(missed.begin(), missed.end(), folder.File("missing.sofa")), missed.end());
    EXPECT_NE(std::find(missed.begin(), missed.end(), "/Volumes/Macintosh HD/no/such/file.sofa"), missed.end());
    EXPECT_EQ(std::find(missed.begin(), missed.end(), folder.File("set.sofa")), missed.end());
    // A "volume:" prefix becomes a /Volumes path while the rest is kept as written. A POSIX path
    // is returned unchanged.
    EXPECT_STREQ(TranslateAbsolutePath("Macintosh HD:/Users/a b/set.sofa").C_Str(), "/Volumes/Macintosh HD/Users/a b/set.sofa");
    EXPECT_STREQ(TranslateAbsolutePath("/already/posix").C_Str(), "/already/posix");
}

} // namespace state_test
