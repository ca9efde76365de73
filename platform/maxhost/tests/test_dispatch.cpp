// Message dispatch by method kind, refused registrations, object_method, and the module loader.
#include "test_classes.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstring>

using namespace maxhost;
using maxhost_test::calls;

namespace {

// One message sent to inlet 0 and the single line it must produce.
struct DispatchCase {
  const char *message;
  const char *expected;  // the handler's record, or the error post
};

// The fixture gives each test a fresh Host with an empty calls record.
class Dispatch : public ::testing::Test, public maxhost_test::HostFixture {};

TEST_F(Dispatch, EachKindGetsItsArguments) {
  const DispatchCase cases[] = {
      {"none", "none"},
      {"l 7", "l 7"},
      {"l 2.9", "l 2"},                    // a float read as a long
      {"f 3", "f 3"},                      // a long read as a float
      {"s hello", "s hello"},
      {"ds", "ds "},                       // optional symbol absent: the empty symbol
      {"ds there", "ds there"},
      {"mix 4 0.5 z", "mix 4 0.5 z"},
      {"mix 4 zz", "anything mix 4 zz"},   // wrong types: not taken by the typed method
      {"5", "int 5"},
      {"2.5", "int 2"},                    // "float" without a float method goes to "int"
      {"1 2 x", "list 1 2 x"},
      {"unknownsel 1 \"two words\"", "anything unknownsel 1 \"two words\""},
      {"secret 1 2", "anything secret 1 2"},  // host-only: out of reach of messages
  };
  t_object *box = host.createBox("t.disp");
  ASSERT_NE(box, nullptr);
  for (const auto &c : cases) {
    // Cleared for every case, so the size check counts the lines from this one message only.
    calls.clear();
    host.send(box, 0, c.message);
    ASSERT_EQ(calls.size(), 1u) << c.message;
    EXPECT_EQ(calls[0], c.expected) << c.message;
  }
}

// t.strict has no "anything" method, so an unmatched selector becomes an error post that names the
// class. The bare number 3 travels as the selector "int".
TEST_F(Dispatch, UnknownSelectorWithoutAnythingPostsTheError) {
  t_object *box = host.createBox("t.strict");
  ASSERT_NE(box, nullptr);
  host.send(box, 0, "bang");
  host.send(box, 0, "wobble 1");
  host.send(box, 0, "3");
  ASSERT_EQ(calls, std::vector<std::string>{"bang"});
  auto posts = host.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].level, PostLevel::Error);
  EXPECT_EQ(posts[0].text, "doesn't understand \"wobble\"");
  EXPECT_EQ(posts[0].classname, "t.strict");
  EXPECT_EQ(posts[1].text, "doesn't understand \"int\"");
}

// Refused: a null function, an empty name, A_GIMME followed by more types, eight argument types,
// and the unknown type 99. None of these adds "x"; only the valid A_LONG registration does.
TEST_F(Dispatch, RefusedRegistrationsAnswerNonZero) {
  t_class *c = class_new("t.refuse", nullptr, nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
  ASSERT_NE(c, nullptr);
  // The unary plus turns the captureless lambda into a plain function pointer, which is then cast
  // to method.
  auto m = reinterpret_cast<method>(+[](void *) {});
  EXPECT_NE(class_addmethod(c, nullptr, "x", 0), MAX_ERR_NONE);
  EXPECT_NE(class_addmethod(c, m, "", 0), MAX_ERR_NONE);
  EXPECT_NE(class_addmethod(c, m, "x", A_GIMME, A_LONG, 0), MAX_ERR_NONE);
  EXPECT_NE(class_addmethod(c, m, "x", A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, A_LONG, 0), MAX_ERR_NONE);
  EXPECT_NE(class_addmethod(c, m, "x", 99, 0), MAX_ERR_NONE);
  EXPECT_EQ(class_method(c, gensym("x")), nullptr);
  EXPECT_EQ(class_addmethod(c, m, "x", A_LONG, 0), MAX_ERR_NONE);
  EXPECT_NE(class_method(c, gensym("x")), nullptr);
  class_free(c);
}

// object_method calls the A_CANT method with raw pointer arguments and returns its result (77). A
// selector with no method returns null and posts nothing.
TEST_F(Dispatch, ObjectMethodReachesHostOnlyMethodsAndAnswersNullWhenMissing) {
  t_object *box = host.createBox("t.disp");
  t_object *x = Host::object(box);
  void *rv = object_method(x, gensym("secret"), reinterpret_cast<void *>(intptr_t{3}), reinterpret_cast<void *>(intptr_t{4}));
  EXPECT_EQ(rv, reinterpret_cast<void *>(intptr_t{77}));
  EXPECT_EQ(calls, std::vector<std::string>{"cant 3 4"});
  // Reaches the A_FLOAT method "f" directly, which logs "f 1.5".
  object_method(x, gensym("f"), 1.5);
  EXPECT_EQ(calls.back(), "f 1.5");
  EXPECT_EQ(object_method(x, gensym("nosuchmethod")), nullptr);
  EXPECT_TRUE(host.posts().empty());
  EXPECT_STREQ(object_classname(x)->s_name, "t.disp");
}

// Parameter storage as the host calls it: "getvalueof" fills a fresh array the host frees,
// "setvalueof" gets the stored atoms back. The harness passes just these two arguments.
struct t_stored {
  t_object ob;
  t_atom_long value;
  double scale;
};
t_class *s_stored = nullptr;
void *stored_new(t_symbol *, long, t_atom *) { return object_alloc(s_stored); }
// Null out-pointers are refused. If *av is null, two atoms are allocated; otherwise they are
// written into the caller's array.
t_max_err stored_getvalueof(t_stored *x, long *ac, t_atom **av) {
  if (!ac || !av) return MAX_ERR_INVALID_PTR;
  if (!*av) *av = static_cast<t_atom *>(sysmem_newptr(2 * sizeof(t_atom)));
  *ac = 2;
  atom_setlong(*av, x->value);
  atom_setfloat(*av + 1, x->scale);
  return MAX_ERR_NONE;
}
t_max_err stored_setvalueof(t_stored *x, long ac, t_atom *av) {
  // Exactly two atoms are needed; any other count returns MAX_ERR_GENERIC and leaves the stored
  // values unchanged.
  if (ac != 2 || !av) return MAX_ERR_GENERIC;
  x->value = atom_getlong(av);
  x->scale = atom_getfloat(av + 1);
  calls.push_back("setvalueof " + Host::toText(std::vector<t_atom>(av, av + ac)));
  return MAX_ERR_NONE;
}
// Registered only by the parameter test below, not by HostFixture. The class pointer guards
// against building it twice.
void setupStored() {
  if (s_stored) return;
  s_stored = class_new("t.stored", reinterpret_cast<method>(stored_new), nullptr, sizeof(t_stored), nullptr,
                       A_GIMME, 0);
  class_addmethod(s_stored, reinterpret_cast<method>(stored_getvalueof), "getvalueof", A_CANT, 0);
  class_addmethod(s_stored, reinterpret_cast<method>(stored_setvalueof), "setvalueof", A_CANT, 0);
  class_register(gensym("box"), s_stored);
}

TEST_F(Dispatch, ParameterStorageThroughTheHarness) {
  // The setup is added after the fixture's own, before the box is created.
  host.registerSetup(setupStored);
  t_object *box = host.createBox("t.stored");
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(host.setValueOf(box, {atomLong(42), atomFloat(0.75)}));
  EXPECT_EQ(calls, std::vector<std::string>{"setvalueof 42 0.75"});
  std::vector<t_atom> got;
  ASSERT_TRUE(host.getValueOf(box, got));
  EXPECT_EQ(Host::toText(got), "42 0.75");
  // an object without the methods: false, nothing called
  t_object *plain = host.createBox("t.strict");
  EXPECT_FALSE(host.getValueOf(plain, got));
  EXPECT_FALSE(host.setValueOf(plain, {atomLong(1)}));
  // Still one line: the failed get and set on t.strict called nothing.
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Dispatch, TwoModulesLoadSideBySideByClassName) {
  // Both modules are found by class name on the search path, and each one answers "whoami" with a
  // post naming itself.
  for (const char *name : {"maxhost.testa", "maxhost.testb"}) {
    std::string err;
    t_object *box = host.createBox(name, {}, &err);
    ASSERT_NE(box, nullptr) << err;
    host.send(box, 0, "whoami");
  }
  auto posts = host.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].text, "I am maxhost.testa");
  EXPECT_EQ(posts[1].text, "I am maxhost.testb");
  EXPECT_EQ(posts[1].classname, "maxhost.testb");
}

TEST_F(Dispatch, MissingClassGivesAClearError) {
  std::string err;
  EXPECT_EQ(host.createBox("no.such.class 1 2", {}, &err), nullptr);
  // The error names the shared-library file the loader looked for, built from the class name alone
  // without the arguments.
  EXPECT_NE(err.find("no.such.class.so is not on the search path"), std::string::npos) << err;
}

TEST(Symbols, OneReferencePerTextAndByteWiseSort) {
  // gensym interns text: equal text gives the same pointer, whatever buffer it came from.
  EXPECT_EQ(gensym("abc"), gensym(std::string("abc").c_str()));
  EXPECT_NE(gensym("abc"), gensym("abd"));
  common_symbols_init();
  ASSERT_NE(_common_symbols, nullptr);
  EXPECT_EQ(_common_symbols->s_dumpout, gensym("dumpout"));
  EXPECT_EQ(_common_symbols->s_nothing, gensym(""));
  t_symbol *u1 = symbol_unique(), *u2 = symbol_unique();
  EXPECT_NE(u1, u2);
  t_symbol *arr[] = {gensym("b"), gensym("Z"), gensym("a"), gensym("_x")};
  // Sorting is by byte value, so "Z" comes before "_", which comes before the lowercase letters.
  EXPECT_EQ(symbolarray_sort(4, arr), MAX_ERR_NONE);
  EXPECT_STREQ(arr[0]->s_name, "Z");
  EXPECT_STREQ(arr[1]->s_name, "_x");
  EXPECT_STREQ(arr[2]->s_name, "a");
  EXPECT_STREQ(arr[3]->s_name, "b");
}

TEST(Text, MessageTextToAtoms) {
  // Double quotes keep "two words" as one symbol, and a comma becomes its own A_COMMA atom. "-0"
  // and "+7" read as longs, while "1e3" and "3." read as floats.
  auto atoms = Host::parse("1 -2 2.5 \"two words\" x, y 1e3 -0 +7 3.");
  ASSERT_EQ(atoms.size(), 11u);
  EXPECT_TRUE(atomsEqual(atoms[0], atomLong(1)));
  EXPECT_TRUE(atomsEqual(atoms[1], atomLong(-2)));
  EXPECT_TRUE(atomsEqual(atoms[2], atomFloat(2.5)));
  EXPECT_TRUE(atomsEqual(atoms[3], atomSym("two words")));
  EXPECT_TRUE(atomsEqual(atoms[4], atomSym("x")));
  EXPECT_EQ(atoms[5].a_type, A_COMMA);
  EXPECT_TRUE(atomsEqual(atoms[6], atomSym("y")));
  EXPECT_TRUE(atomsEqual(atoms[7], atomFloat(1000)));
  EXPECT_TRUE(atomsEqual(atoms[8], atomLong(0)));
  EXPECT_TRUE(atomsEqual(atoms[9], atomLong(7)));
  EXPECT_TRUE(atomsEqual(atoms[10], atomFloat(3)));
}

// Same types, same values (floats bit for bit), same symbols.
bool sameAtoms(const std::vector<t_atom> &a, const std::vector<t_atom> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].a_type != b[i].a_type) return false;
    if (a[i].a_type == A_FLOAT && std::memcmp(&a[i].a_w.w_float, &b[i].a_w.w_float, sizeof(double)) != 0) return false;
    if (a[i].a_type == A_LONG && a[i].a_w.w_long != b[i].a_w.w_long) return false;
    if (a[i].a_type == A_SYM && a[i].a_w.w_sym != b[i].a_w.w_sym) return false;
  }
  return true;
}

// Turns the atoms into text with atom_gettext and parses that text back with atom_setparse. Both
// buffers are freed with sysmem_freeptr, and the text is copied out first if textOut is given.
std::vector<t_atom> throughText(const std::vector<t_atom> &atoms, std::string *textOut = nullptr) {
  long size = 0;
  char *text = nullptr;
  EXPECT_EQ(atom_gettext(static_cast<long>(atoms.size()), atoms.data(), &size, &text, 0), MAX_ERR_NONE);
  if (textOut) *textOut = text;
  long ac = 0;
  t_atom *av = nullptr;
  EXPECT_EQ(atom_setparse(&ac, &av, text), MAX_ERR_NONE);
  std::vector<t_atom> back(av, av + ac);
  sysmem_freeptr(text);
  sysmem_freeptr(av);
  return back;
}

TEST(Text, EveryListReadsBackAsTheSameAtoms) {
  auto comma = [] { t_atom a; a.a_type = A_COMMA; a.a_w.w_long = 0; return a; };
  auto semi = [] { t_atom a; a.a_type = A_SEMI; a.a_w.w_long = 0; return a; };
  // The lists cover the empty list, extreme floats, the limits of long, symbols that look like
  // numbers and so must stay symbols, quotes and backslashes, punctuation inside symbols, and
  // comma and semicolon atoms in different positions.
  const std::vector<std::vector<t_atom>> lists = {
      {},
      {atomFloat(1), atomFloat(-3), atomFloat(0), atomFloat(-0.0), atomFloat(100000)},
      {atomFloat(0.1), atomFloat(2.5e-8), atomFloat(1e20), atomFloat(-1e300), atomFloat(5e-324), atomFloat(DBL_MAX),
       atomFloat(123456789012345678.0), atomFloat(1.0 / 3.0)},
      {atomLong(0), atomLong(-1), atomLong(LONG_MAX), atomLong(LONG_MIN), atomFloat(7)},
      {atomSym("1"), atomSym("-2.5"), atomSym("+7"), atomSym("1e3"), atomSym("3."), atomSym("-0")},
      {atomSym(""), atomSym("two words"), atomSym("say \"hi\""), atomSym("back\\slash"), atomSym("\\"),
       atomSym("\"")},
      {atomSym("x,y"), atomSym(","), atomSym(";"), atomSym("semi;colon"), atomSym("tab\tand\nline")},
      {atomSym("nan"), atomSym("inf"), atomSym("-inf"), atomSym("nan(1)"), atomSym("1e999"), atomSym("0x10")},
      {atomSym("set"), atomLong(1), comma(), atomSym("add"), atomFloat(2), semi(), atomSym("x"), semi(), comma()},
      {comma(), atomFloat(4), semi()},
  };
  for (size_t i = 0; i < lists.size(); ++i) {
    std::string text;
    auto back = throughText(lists[i], &text);
    EXPECT_TRUE(sameAtoms(back, lists[i])) << "list " << i << ": \"" << text << "\"";
  }
  // the host's own float form: a point after an integral value
  std::string text;
  throughText({atomFloat(1), atomFloat(-12), atomFloat(0.5), atomLong(1)}, &text);
  // Integral floats get a trailing point so they read back as floats; the long 1 does not get one.
  EXPECT_EQ(text, "1. -12. 0.5 1");
  throughText({atomSym("say \"hi\""), atomSym("12")}, &text);
  // Inner quotes are escaped with a backslash, and "12" is quoted so it reads back as a symbol
  // rather than a long.
  EXPECT_EQ(text, "\"say \\\"hi\\\"\" \"12\"");
  // and text read, written and read again gives the same atoms
  for (const char *in : {"1 -2 2.5 \"two words\" x, y 1e3 -0 +7 3.", "a;b, \"c\\\"d\" \"\" 1.e5 nan(2) 5e-324",
                         "\"unterminated \\", "-  + .5 5. 0.0 -0.0 007 99999999999999999999"}) {
    // Text is parsed first, and those atoms must then survive a further round trip through text.
    auto first = Host::parse(in);
    EXPECT_TRUE(sameAtoms(throughText(first), first)) << in;
  }
}

TEST(Posting, PrintfFormats) {
  Host host;
  post("%s %d %ld %f %.2f %i %li %lg %.*s", "a", 1, 2L, 0.5, 1.234, 3, 4L, 0.25, 2, "xyz");
  ASSERT_EQ(host.posts().size(), 1u);
  // The precision argument 2 in "%.*s" cuts "xyz" to "xy". A post made outside any object has a
  // null object.
  EXPECT_EQ(host.posts()[0].text, "a 1 2 0.500000 1.23 3 4 0.25 xy");
  EXPECT_EQ(host.posts()[0].object, nullptr);
  error("e");
  EXPECT_EQ(host.posts()[1].level, PostLevel::Error);
}

}  // namespace
