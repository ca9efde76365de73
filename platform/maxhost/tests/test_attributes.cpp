// Attributes: storage, setters, clipping, deferral, attribute attributes, flags and names.
#include "test_classes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace maxhost;
using maxhost_test::calls;

namespace {

// valueOf returns an attribute's atoms as host text, or "<error>" when the read fails. The error
// code goes to `err` when the caller asks for it.
class Attributes : public ::testing::Test, public maxhost_test::HostFixture {
 protected:
  std::string valueOf(void *x, const char *name, t_max_err *err = nullptr) {
    long ac = 0;
    t_atom *av = nullptr;
    t_max_err e = object_attr_getvalueof(x, gensym(name), &ac, &av);
    if (err) *err = e;
    std::string s = e == MAX_ERR_NONE ? Host::toText(std::vector<t_atom>(av, av + ac)) : "<error>";
    sysmem_freeptr(av);
    return s;
  }
};

// Rows run in order on one object, so each row starts from the state the previous one left. The cs
// row with -1 expects 6 because the row before set it. "9" after six atoms reads back as one atom,
// because the count field shrinks.
TEST_F(Attributes, SetThroughTheAttributeSystemAndReadBack) {
  struct Case {
    const char *attr;
    const char *set;      // atoms given to object_attr_setvalueof
    t_max_err result;
    const char *value;    // value read back
  } cases[] = {
      {"lv", "4", MAX_ERR_NONE, "4"},
      {"lv", "25", MAX_ERR_NONE, "10"},          // clipped
      {"lv", "-3.5", MAX_ERR_NONE, "0"},         // clipped, stored as a long
      {"fv", "0.125", MAX_ERR_NONE, "0.125"},
      {"f32", "0.1", MAX_ERR_NONE, "0.10000000149011612"},  // single precision storage
      {"arr", "1 2 3", MAX_ERR_NONE, "1 2 3"},   // count field follows
      {"arr", "1 2 3 4 5 6", MAX_ERR_NONE, "1 2 3 4"},  // capacity
      {"arr", "9", MAX_ERR_NONE, "9"},
      {"cs", "6", MAX_ERR_NONE, "6"},
      {"cs", "-1", MAX_ERR_GENERIC, "6"},        // the setter's error code, value kept
      {"nosuch", "1", MAX_ERR_GENERIC, "<error>"},
  };
  t_object *x = Host::object(host.createBox("t.attrs"));
  ASSERT_NE(x, nullptr);
  for (const auto &c : cases) {
    auto atoms = Host::parse(c.set);
    EXPECT_EQ(object_attr_setvalueof(x, gensym(c.attr), static_cast<long>(atoms.size()), atoms.data()), c.result)
        << c.attr << " " << c.set;
    EXPECT_EQ(valueOf(x, c.attr), c.value) << c.attr << " " << c.set;
  }
}

// Clipping applies to creation words and to messages named after the attribute, but not to the
// object's own rawlv method. That is how lv can end at 20 although its maximum is 10.
TEST_F(Attributes, ClipOnlyThroughTheAttributeSystem) {
  t_object *box = host.createBox("t.attrs @lv 50");
  t_object *x = Host::object(box);
  EXPECT_EQ(valueOf(x, "lv"), "10");  // creation words go through the attribute system
  host.send(box, 0, "lv 12");          // a message named after the attribute, too
  EXPECT_EQ(valueOf(x, "lv"), "10");
  host.send(box, 0, "rawlv 20");       // the object's own method writes what it likes
  EXPECT_EQ(valueOf(x, "lv"), "20");
}

// Setting the attribute only queues the setter. Both the setter's call and the new value appear
// only after pumpQueue.
TEST_F(Attributes, DeferredSetterRunsOnlyAfterThePump) {
  t_object *x = Host::object(host.createBox("t.attrs"));
  object_attr_setlong(x, gensym("deferred"), 3);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(valueOf(x, "deferred"), "0");
  host.pumpQueue();
  EXPECT_EQ(calls, std::vector<std::string>{"deferred setter 3"});
  EXPECT_EQ(valueOf(x, "deferred"), "3");
}

// Each attribute attribute is checked for both its text and its type. A missing one (units) reads
// with error -1. getname and gettype reach the A_CANT methods that initHostClasses registers on
// the attr class.
TEST_F(Attributes, AttributeAttributesFromTextWithTheirTypes) {
  struct Case {
    const char *attr, *attrattr, *value, *type;
  } cases[] = {
      {"lv", "label", "\"Level of the thing\"", "symbol"},
      {"lv", "minvalue", "0", "long"},
      {"lv", "maxvalue", "10", "long"},
      {"lv", "default", "5", "long"},
      {"lv", "enumvals", "low mid high", "symbol"},
      {"lv", "order", "3", "long"},
      {"fv", "default", "0.25 0.5", "float64"},
      {"opaque", "invisible", "1", "long"},
  };
  t_object *x = Host::object(host.createBox("t.attrs"));
  for (const auto &c : cases) {
    t_object *attr = object_attr_get(x, gensym(c.attr));
    ASSERT_NE(attr, nullptr) << c.attr;
    EXPECT_EQ(valueOf(attr, c.attrattr), c.value) << c.attr << "." << c.attrattr;
    t_object *aa = object_attr_get(attr, gensym(c.attrattr));
    ASSERT_NE(aa, nullptr);
    EXPECT_STREQ(attr_gettype(aa)->s_name, c.type) << c.attr << "." << c.attrattr;
  }
  t_object *lv = object_attr_get(x, gensym("lv"));
  t_max_err err = MAX_ERR_NONE;
  valueOf(lv, "units", &err);
  EXPECT_EQ(err, -1);  // absent
  // name, type and flags of an attribute, also through its methods
  EXPECT_EQ(object_method(lv, gensym("getname")), gensym("lv"));
  EXPECT_EQ(object_method(lv, gensym("gettype")), gensym("long"));
  t_object *fvdef = object_attr_get(object_attr_get(x, gensym("fv")), gensym("default"));
  EXPECT_EQ(attr_getflags(fvdef), ATTR_SET_OPAQUE_USER);
  attr_setflags(fvdef, 0);
  EXPECT_EQ(attr_getflags(fvdef), 0);
}

// All rows apply in order to the same attribute "g", so a later row for style or order replaces an
// earlier one. A non-empty given type wins, and a value is converted to it: "3.7" as long gives 3.
// Otherwise the type follows the name: minvalue and maxvalue give float64, style and label give
// symbol, and order gives long.
TEST_F(Attributes, AttributeAttributesTakeTheGivenTypeElseOneFromTheirName) {
  struct Case {
    const char *attrattr, *given, *text, *value, *type;  // given null or "": the type from the name
  } cases[] = {
      {"default", "long", "3.7", "3", "long"},
      {"minvalue", nullptr, "-1.5", "-1.5", "float64"},
      {"maxvalue", "", "12", "12", "float64"},
      {"style", "long", "2", "2", "long"},
      {"style", nullptr, "2", "2", "symbol"},
      {"category", "float64", "0.5", "0.5", "float64"},
      {"order", "symbol", "first", "first", "symbol"},
      {"order", nullptr, "4", "4", "long"},
      {"enumvals", "symbol", "a b c", "a b c", "symbol"},
      {"label", "", "Two words", "\"Two words\"", "symbol"},
  };
  // both entry points: on an attribute object, and on a class attribute by name
  t_class *c = class_new("t.aatypes", nullptr, nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
  ASSERT_NE(c, nullptr);
  class_addattr(c, attr_offset_new("g", gensym("float64"), 0, nullptr, nullptr, 0));
  t_object *own = attr_offset_new("g", gensym("float64"), 0, nullptr, nullptr, 0);
  for (const auto &k : cases) {
    t_symbol *given = k.given ? gensym(k.given) : nullptr;
    ASSERT_EQ(attr_addattr_parse(own, k.attrattr, given, 0, k.text), MAX_ERR_NONE);
    ASSERT_EQ(class_attr_addattr_parse(c, "g", k.attrattr, given, 0, k.text), MAX_ERR_NONE);
    for (t_object *attr : {own, class_attr_get(c, gensym("g"))}) {
      EXPECT_EQ(valueOf(attr, k.attrattr), k.value) << k.attrattr << " as " << (k.given ? k.given : "(null)");
      t_object *aa = object_attr_get(attr, gensym(k.attrattr));
      ASSERT_NE(aa, nullptr);
      EXPECT_STREQ(attr_gettype(aa)->s_name, k.type) << k.attrattr << " as " << (k.given ? k.given : "(null)");
    }
  }
  object_free(own);
  class_free(c);
}

// A user message to an opaque attribute is refused with an error post, while code can still set
// it. The names list includes the box attributes from kBoxAttrs, and patching_rect reads the
// default of four zeros that newBox gives it.
TEST_F(Attributes, OpaqueFlagsAndNamesIncludingTheBoxAttributes) {
  t_object *box = host.createBox("t.attrs");
  t_object *x = Host::object(box);
  long flags = object_attr_getflags(x, gensym("opaque"));
  EXPECT_EQ(flags & (ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER), ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER);
  host.send(box, 0, "opaque hello");  // users cannot set it
  EXPECT_EQ(valueOf(x, "opaque"), "\"\"");
  EXPECT_EQ(host.posts().back().level, PostLevel::Error);
  EXPECT_EQ(object_attr_setsym(x, gensym("opaque"), gensym("inside")), MAX_ERR_NONE);  // code can
  EXPECT_EQ(valueOf(x, "opaque"), "inside");

  long n = 0;
  t_symbol **names = nullptr;
  ASSERT_EQ(object_attr_getnames(x, &n, &names), MAX_ERR_NONE);
  std::vector<std::string> got;
  for (long i = 0; i < n; ++i) got.push_back(names[i]->s_name);
  sysmem_freeptr(names);
  for (const char *want : {"lv", "fv", "arr", "opaque", "patching_rect", "varname", "parameter_enable"})
    EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want;
  EXPECT_EQ(valueOf(x, "patching_rect"), "0 0 0 0");
}

// With room for 4 atoms, the 2 stored values are written into the caller's own array. An attribute
// added to one instance holds the dictionary object itself.
TEST_F(Attributes, CallerMemoryAndInstanceAttributes) {
  t_object *x = Host::object(host.createBox("t.attrs"));
  object_attr_setvalueof(x, gensym("arr"), 2, std::vector<t_atom>{atomFloat(1), atomFloat(2)}.data());
  t_atom mine[4];
  long ac = 4;
  t_atom *av = mine;
  ASSERT_EQ(object_attr_getvalueof(x, gensym("arr"), &ac, &av), MAX_ERR_NONE);
  EXPECT_EQ(av, mine);  // the caller's array is used when it is large enough
  EXPECT_EQ(ac, 2);
  t_dictionary *d = dictionary_new();
  ASSERT_EQ(object_addattr_format(x, "methods", gensym("object"), 0, "o", d), MAX_ERR_NONE);
  EXPECT_EQ(object_attr_getobj(x, gensym("methods")), reinterpret_cast<t_object *>(d));  // freed with x
}

// The check fails once a key names no attribute. Processing still applies the keys that do name
// one, through the attribute system, so lv 40 is clipped to 10.
TEST_F(Attributes, CreationDictionaryCheckAndProcess) {
  t_object *x = Host::object(host.createBox("t.attrs"));
  t_dictionary *d = dictionary_new();
  dictionary_appendlong(d, gensym("lv"), 40);
  dictionary_appendatoms(d, gensym("arr"), 3, std::vector<t_atom>{atomLong(1), atomLong(2), atomLong(3)}.data());
  EXPECT_EQ(attr_dictionary_check(x, d), MAX_ERR_NONE);
  dictionary_appendlong(d, gensym("notanattr"), 1);
  EXPECT_NE(attr_dictionary_check(x, d), MAX_ERR_NONE);
  EXPECT_EQ(attr_dictionary_process(x, d), MAX_ERR_NONE);
  EXPECT_EQ(valueOf(x, "lv"), "10");
  EXPECT_EQ(valueOf(x, "arr"), "1 2 3");
  object_free(d);
}

}  // namespace
