// The object header's host routines, the common symbol table and the text forms of limits.
#include "FixtureHost.h"

#include "max/VelomMaxCommonSymbols.h"
#include "max/VelomMaxTextForms.h"

#include <set>

namespace object_test
{

using namespace velommax;
using namespace velommax_test;
using maxhost::atomFloat;
using maxhost::atomLong;
using maxhost::atomObj;
using maxhost::atomSym;
using maxhost::PostLevel;

// Every entry from 0 up to Count must be non-null and be the very pointer gensym interns for its
// name. The 404 distinct pointers, together with the null answer at index 404, hold Count to
// exactly 404 with no two names sharing a symbol.
TEST(CommonSymbols, EveryEntryIsTheInternedSymbolOfItsName)
{
    // Each test calls InitCommonSymbols itself, so none depends on another test having run first.
    InitCommonSymbols();
    ASSERT_NE(_velommax_common_symbols, nullptr);
    const auto& table = *_velommax_common_symbols;
    std::set<t_symbol*> distinct;
    for (long k = 0; k < t_velommax_common_symbols_table::Count; ++k)
    {
        // ASSERT ends the loop at the first missing entry, so gensym is never compared against a
        // null entry. Streaming k names the failing index.
        ASSERT_NE(table.Entry(k), nullptr) << k;
        EXPECT_EQ(table.Entry(k), gensym(t_velommax_common_symbols_table::Name(k))) << k;
        distinct.insert(table.Entry(k));
    }
    EXPECT_EQ(distinct.size(), 404u);
    // Indices past either end answer nullptr instead of reading outside the table.
    EXPECT_EQ(table.Entry(404), nullptr);
    EXPECT_EQ(table.Entry(-1), nullptr);
}

// Sampled positions pin the fixed order of the names. Entries 113 and 114 differ only in letter
// case and are still separate symbols.
TEST(CommonSymbols, PositionsFollowTheFixedOrder)
{
    InitCommonSymbols();
    const struct
    {
        long index;
        const char* text;
    } cases[] = {{0, "active"},       {10, "attr_modified"},  {19, "bang"},        {33, "buffer~"},
                 {46, ","},           {81, ""},               {113, "g0"},         {114, "G0"},
                 {143, "invisible"},  {148, "label"},         {194, "numsources"}, {235, "recallpreset"},
                 {268, "aurnnamespace"}, {301, "varname"},    {334, "azim++"},     {336, "dist*="},
                 {396, "reverbid"},   {403, "roomactive"}};
    for (const auto& c : cases)
        EXPECT_EQ(_velommax_common_symbols->Entry(c.index), gensym(c.text)) << c.index;
    EXPECT_EQ(_velommax_common_symbols->s_numsources, gensym("numsources"));
    // The layer's s_nothing is the same pointer as the host's own common symbol.
    EXPECT_EQ(_velommax_common_symbols->s_nothing, _common_symbols->s_nothing);
    // Compares the text rather than the pointer, so this line holds whether or not the entry was
    // interned through this table.
    EXPECT_EQ(_velommax_common_symbols->s_comma->s_name, std::string(","));
}

// The first table is copied by value before the second call. Equal pointers afterwards show that
// initialising again interns the same symbols and leaves each entry where it was.
TEST(CommonSymbols, SecondInitialisationKeepsEveryEntry)
{
    InitCommonSymbols();
    t_velommax_common_symbols_table before = *_velommax_common_symbols;
    InitCommonSymbols();
    for (long k = 0; k < t_velommax_common_symbols_table::Count; ++k)
        EXPECT_EQ(before.Entry(k), _velommax_common_symbols->Entry(k));
    EXPECT_NE(_common_symbols, nullptr);
}

// The array forms repeat one value count times, each followed by a space, so a count of 0 gives
// empty text and an empty symbol gives only spaces. Floats come out as printf's %g would write
// them, for example 1000000 as 1e+06 but 20000 whole. Integer types keep every digit, so
// 4000000000 is not shortened.
TEST(TextForms, LimitsAndDefaults)
{
    const struct
    {
        velomdsp::String text;
        const char* expected;
    } cases[] = {
        {longarray2str(1, 3), "1 1 1 "},
        {longarray2str(-2, 1), "-2 "},
        {longarray2str(7, 0), ""},
        {floatarray2str(0.5f, 2), "0.5 0.5 "},
        {floatarray2str(10000.f, 1), "10000 "},
        {symarray2str("", 3), "   "},
        {symarray2str("none", 2), "none none "},
        {float2string<float>(1e-05f), "1e-05"},
        {float2string<float>(30.f), "30"},
        {float2string<float>(0.5f), "0.5"},
        {float2string<float>(1000000.f), "1e+06"},
        {float2string<float>(0.0046f), "0.0046"},
        {float2string<float>(20000.f), "20000"},
        {float2string<long>(-250), "-250"},
        {float2string<unsigned int>(4000000000u), "4000000000"},
        {float2string<int>(-3), "-3"},
        {long2string(1024), "1024"},
        {long2string(-1), "-1"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.text.C_Str(), c.expected);
}

// Floats always carry a point ("2. ", "0. "), every written atom is followed by a space, and
// object atoms are skipped, so the mixed case gives "a 1 0.5 ".
TEST(HostRoutines, AtomsAsText)
{
    t_atom obj = atomObj(nullptr);
    const struct
    {
        std::vector<t_atom> atoms;
        const char* expected;
    } cases[] = {
        {{atomFloat(2)}, "2. "},
        {{atomFloat(0.25)}, "0.25 "},
        {{atomFloat(0)}, "0. "},
        {{atomFloat(-1.5)}, "-1.5 "},
        {{atomFloat(0.1)}, "0.1 "},
        {{atomLong(-7)}, "-7 "},
        {{atomSym("x")}, "x "},
        {{atomSym("a"), atomLong(1), obj, atomFloat(0.5)}, "a 1 0.5 "},
        {{}, ""},
    };
    for (const auto& c : cases)
    {
        // The text starts with old content, which shows that the routine replaces it rather than
        // appending to it.
        velomdsp::String text("left over");
        atomarray2string(static_cast<long>(c.atoms.size()), c.atoms.data(), text);
        EXPECT_STREQ(text.C_Str(), c.expected);
    }
    velomdsp::String text("left over");
    // A null atom pointer with a non-zero count yields empty text instead of a read.
    atomarray2string(3, nullptr, text);
    EXPECT_STREQ(text.C_Str(), "");
}

// Only 0 through -4 have names. Any other value, positive or more negative, maps to the same
// fallback text.
TEST(HostRoutines, ResultNames)
{
    const struct
    {
        t_max_err err;
        const char* name;
    } cases[] = {{0, "MAX_ERR_NONE"},        {-1, "MAX_ERR_GENERIC"},    {-2, "MAX_ERR_INVALID_PTR"},
                 {-3, "MAX_ERR_DUPLICATE"}, {-4, "MAX_ERR_OUT_OF_MEM"}, {-5, "unknown MAX_ERR"},
                 {1, "unknown MAX_ERR"}};
    for (const auto& c : cases)
        EXPECT_STREQ(GetMaxErrorName(c.err), c.name);
}

// Only two floats are asked for, into a two-slot array. The long 3 converts to 3.f and the double
// 0.1 narrows to 0.1f.
TEST(HostRoutines, SingleFloatsFromAtoms)
{
    std::vector<t_atom> atoms = {atomLong(3), atomFloat(0.1), atomFloat(7)};
    float values[2] = {-1, -1};
    atom_get_tfloats_array(3, atoms.data(), 2, values);
    EXPECT_EQ(values[0], 3.f);
    EXPECT_EQ(values[1], 0.1f);
}

class HostRoutinesOnObjects : public HostTest
{
};

// Clear drops the posts made during creation, so only the three calls below are counted.
// post_error_message adds a space after the text and after each atom, even when there are no
// atoms. post_message puts " : " between the text and the atoms and posts at the normal level.
TEST_F(HostRoutinesOnObjects, ErrorPostsWithAndWithoutAtoms)
{
    t_object* x = Create("velommax.fixture~");
    Clear();
    post_error_message(x, 0, nullptr, "invalid message : reset");
    std::vector<t_atom> atoms = {atomLong(3), atomSym("x")};
    post_error_message(x, 2, atoms.data(), "invalid message : reset");
    post_message(x, 2, atoms.data(), "gain");
    EXPECT_EQ(Posts(PostLevel::Error),
              (std::vector<std::string>{"invalid message : reset ", "invalid message : reset 3 x "}));
    EXPECT_EQ(Posts(PostLevel::Post), (std::vector<std::string>{"gain : 3 x "}));
}

// With the final flag true the object gets one signal inlet, one signal outlet and Z_NO_INPLACE,
// and its header keeps the box pointer.
TEST_F(HostRoutinesOnObjects, SignalInletsOutletsAndTheInPlaceFlag)
{
    t_object* x = Create("velommax.fixture~");
    t_object* box = BoxOf(x);
    EXPECT_EQ(host.numInlets(box), 1);
    ASSERT_EQ(host.numOutlets(box), 2);
    EXPECT_TRUE(host.outletIsSignal(box, 0));
    EXPECT_FALSE(host.outletIsSignal(box, 1)) << "the dump outlet, made first, ends up at the right";
    EXPECT_EQ(reinterpret_cast<_VelomMspObject*>(x)->ob.z_misc, Z_NO_INPLACE);
    EXPECT_EQ(reinterpret_cast<_VelomMspObject*>(x)->box, box);

    // A bare header: inlets only, flags left as they were, and no dump outlet.
    auto* raw = static_cast<_VelomMspObject*>(ObjectAlloc(object_class(x)));
    ASSERT_NE(raw, nullptr);
    // Z_PUT_LAST is set beforehand so the next check can show that a false flag leaves z_misc
    // untouched.
    raw->ob.z_misc = Z_PUT_LAST;
    CreateDspInletsAndOutlets(raw, 3, 0, false);
    EXPECT_EQ(raw->ob.z_in, 3);
    EXPECT_EQ(raw->ob.z_misc, Z_PUT_LAST);
    Clear();
    // Asking an object that has no dump outlet for it returns nullptr and posts one error.
    EXPECT_EQ(getdumpoutlet(&raw->ob.z_ob), nullptr);
    EXPECT_EQ(Posts(PostLevel::Error), (std::vector<std::string>{"no dump outlet"}));
    object_free(raw);
}

// The "@" arguments at creation reach the attributes through the creation dictionary.
TEST_F(HostRoutinesOnObjects, CreationDictionaryEntries)
{
    t_object* x = Create("velommax.fixture~ @gain 9 @mode spline");
    EXPECT_TRUE(SameAtoms({atomLong(9)}, Value(x, "gain")));
    EXPECT_TRUE(SameAtoms({atomSym("spline")}, Value(x, "mode")));

    t_dictionary* d = dictionary_new();
    dictionary_appendlong(d, gensym("gain"), 4);
    dictionary_appendlong(d, gensym("mode"), 1);
    dictionary_appendsym(d, gensym("size"), gensym("big"));
    Clear();
    // Each typed read succeeds only when the entry exists and has the requested type. A missing
    // entry, a sym read of a long, and a long read of a sym each return false, post one error in
    // call order, and leave the attribute as it was: mode stays spline.
    EXPECT_TRUE(attr_dictionary_process_long(x, d, gensym("gain")));
    EXPECT_TRUE(SameAtoms({atomLong(4)}, Value(x, "gain")));
    EXPECT_FALSE(attr_dictionary_process_long(x, d, gensym("weights")));
    EXPECT_FALSE(attr_dictionary_process_sym(x, d, gensym("mode")));
    EXPECT_FALSE(attr_dictionary_process_long(x, d, gensym("size")));
    EXPECT_TRUE(SameAtoms({atomSym("spline")}, Value(x, "mode")));
    EXPECT_EQ(Posts(PostLevel::Error),
              (std::vector<std::string>{"dictionary doesnt have entry for weights",
                                        "error getting sym value from dict for entry \"mode\"",
                                        "error getting long value from dict for entry size"}));

    Clear();
    std::vector<t_atom> noDictionary = {atomLong(1)};
    // A long atom where a dictionary is expected makes processing fail with one bug-level post.
    EXPECT_FALSE(dictionary_process_all(x, 1, noDictionary.data(), true));
    EXPECT_EQ(Posts(PostLevel::Bug), (std::vector<std::string>{"couldnt process dictionnary"}));
    t_atom withDictionary = atomObj(d);
    EXPECT_TRUE(dictionary_process_all(x, 1, &withDictionary, false));
    EXPECT_TRUE(SameAtoms({atomLong(4)}, Value(x, "gain")));
    object_free(d);
}

// class_doc_method_arg on a method with no doc entry adds nothing: the entry count stays the same
// and no key is created.
TEST_F(HostRoutinesOnObjects, MessageDocumentation)
{
    t_object* x = Create("velommax.fixture~");
    t_class* c = object_class(x);
    t_object* description = class_attr_get(c, gensym("classdescription"));
    ASSERT_NE(description, nullptr);
    auto* methods = reinterpret_cast<t_dictionary*>(object_attr_getobj(description, gensym("methods")));
    ASSERT_NE(methods, nullptr);
    const t_atom_long before = dictionary_getentrycount(methods);

    class_doc_method_arg(c, "never documented", "name", "symbol");
    EXPECT_EQ(dictionary_getentrycount(methods), before);
    EXPECT_FALSE(dictionary_hasentry(methods, gensym("never documented")));

    t_object* entry = nullptr;
    // The "move" entry is an atom array holding the description, a long 0, then each argument's
    // name and type in the order they were added.
    ASSERT_EQ(dictionary_getobject(methods, gensym("move"), &entry), MAX_ERR_NONE);
    long ac = 0;
    t_atom* av = nullptr;
    atomarray_getatoms(reinterpret_cast<t_atomarray*>(entry), &ac, &av);
    EXPECT_TRUE(SameAtoms({atomSym("moves one point."), atomLong(0), atomSym("point index"), atomSym("int"),
                           atomSym("position"), atomSym("list of float")},
                          std::vector<t_atom>(av, av + ac)));

    // A class without "classdescription" is left alone.
    t_object* ab = Create("velommax.ab~");
    // The ab class has no classdescription attribute, so documenting one of its methods creates
    // none.
    class_doc_method(object_class(ab), "dump", "text");
    EXPECT_EQ(class_attr_get(object_class(ab), gensym("classdescription")), nullptr);
}

// Registering a null function under a name posts an error that names the method, once for each
// routine.
TEST_F(HostRoutinesOnObjects, RefusedRegistrationIsPosted)
{
    t_object* x = Create("velommax.fixture~");
    Clear();
    AddMethodGimme(object_class(x), nullptr, "broken");
    AddMethodNoArgument(object_class(x), nullptr, "broken2");
    EXPECT_EQ(Posts(PostLevel::Error),
              (std::vector<std::string>{"error when adding method broken", "error when adding method broken2"}));
}

} // namespace object_test
