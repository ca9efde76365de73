/*
 * Google Test cases that drive the described-class layer through a maxhost harness. A probe class
 * registers two arguments, an attribute, a message and four inlet descriptions, and its handler
 * and setters record what arrives so the tests can check routing, errors and creation words.
 * Further tests check reference counting across threads, atom classes, matrix vector views, local
 * and global names, timebase ordering, heap block reuse, per-process package data and the cubic
 * weight table.
 */
#include "jxm/jxm.h"
#include "maxhost/harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Setup function registered with the host next to probe_setup; the jxmtest.fmat box depends on it.
extern "C" void jxmtest_fmat_setup(void);

namespace {

// ---------------------------------------------------------------- a described test class

struct Probe {
  // maxext_object comes first so a Probe pointer and its maxext_object pointer can be cast back
  // and forth; sizeof(Probe) is passed to maxext_class_init.
  maxext_object ext;
  long calls;
  long inlet;
  long argc;
  short first_type;
  char log[256]; // setters and messages in call order (the host zero-fills the record)
};

maxext_class *s_probe = nullptr;

// Keeps only the last call's inlet, argc and first atom type, plus a call counter. first_type is
// A_NOTHING when no atoms arrived.
void probe_handler(maxext_object *x, long inlet, long argc, const t_atom *argv) {
  Probe *p = reinterpret_cast<Probe *>(x);
  ++p->calls;
  p->inlet = inlet;
  p->argc = argc;
  p->first_type = argc > 0 ? argv[0].a_type : static_cast<short>(A_NOTHING);
}

// Appends "name args;" to the log. Numbers are cut to long, so 0.5 logs 0, and the whole log is
// truncated to 255 characters.
void append(maxext_object *x, const char *what, long argc, const t_atom *argv) {
  Probe *p = reinterpret_cast<Probe *>(x);
  std::string log = p->log;
  log += what;
  for (long i = 0; i < argc; ++i) {
    log += ' ';
    if (argv[i].a_type == A_SYM)
      log += argv[i].a_w.w_sym->s_name;
    else
      log += std::to_string(static_cast<long>(atom_getfloat(&argv[i])));
  }
  log += ';';
  strncpy_zero(p->log, log.c_str(), sizeof p->log);
}
void set_a(maxext_object *x, long argc, const t_atom *argv) { append(x, "a", argc, argv); }
void set_b(maxext_object *x, long argc, const t_atom *argv) { append(x, "b", argc, argv); }
void set_mode(maxext_object *x, long argc, const t_atom *argv) { append(x, "mode", argc, argv); }
void msg_reset(maxext_object *x, long argc, const t_atom *argv) { append(x, "reset", argc, argv); }

// The class is looked up by name because the host constructor receives no class pointer.
void *probe_new(t_symbol *, long argc, t_atom *argv) {
  maxext_object *x = maxext_init(jxmext_class_get_by_name(gensym("jxmtest.probe")), argc, argv);
  if (!x) return nullptr;
  maxext_init_finalize(x, argc, argv);
  return x;
}
void probe_free(maxext_object *x) { maxext_delete(x); }

// Safe to call repeatedly: s_probe stops a second registration. Argument 1 defaults to 7, while
// argument 2 has no default.
void probe_setup() {
  jxmlib_init();
  if (s_probe) return;
  maxext_class *c = maxext_class_init("jxmtest.probe", sizeof(Probe), JXM_METHOD(probe_new), JXM_METHOD(probe_free));
  t_atom def;
  atom_setlong(&def, 7);
  jxmext_class_argument(c, jxk_number_class, &def, set_a, "first");
  jxmext_class_argument(c, jxk_number_class, nullptr, set_b, "second, no default");
  maxext_class_attribute(c, "mode", jxmext_pseudoclass_anything, set_mode, "mode");
  maxext_class_message(c, "reset", msg_reset, "reset");
  jxmext_class_inlet(c, 0, jxmext_pseudoclass_any, "objects");
  jxmext_class_inlet(c, 1, jxk_number_class, "numbers");
  jxmext_class_inlet(c, 2, jxk_symbol_class, "symbols");
  // -1 describes every inlet after 2; the null description is stored as an empty string.
  jxmext_class_inlet(c, -1, jxmext_pseudoclass_varargs, nullptr);
  maxext_class_set_default_method(c, probe_handler);
  maxext_class_init_finalize(c);
  s_probe = c;
}

class JxmHost : public ::testing::Test {
protected:
  void SetUp() override {
    host.registerSetup(probe_setup);
    host.registerSetup(jxmtest_fmat_setup);
  }
  // Records creation failure as a test failure and returns nullptr. Boxes are kept so tests can
  // address them by index.
  Probe *make(const std::string &text) {
    t_object *box = host.createBox(text);
    EXPECT_NE(box, nullptr) << text;
    boxes.push_back(box);
    return box ? reinterpret_cast<Probe *>(maxhost::Host::object(box)) : nullptr;
  }
  maxhost::Host host;
  std::vector<t_object *> boxes;
};

TEST_F(JxmHost, InletsFollowTheirDescriptions) {
  Probe *p = make("jxmtest.probe");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(host.numInlets(boxes[0]), 3); // inlet 0 and proxies 1, 2; "all further" makes none
  EXPECT_EQ(jxmext_class_inlet_type(s_probe, 0), jxmext_pseudoclass_any);
  EXPECT_EQ(jxmext_class_inlet_type(s_probe, 2), jxk_symbol_class);
  // There is no inlet 9 entry, so the -1 description's type is returned.
  EXPECT_EQ(jxmext_class_inlet_type(s_probe, 9), jxmext_pseudoclass_varargs);
}

TEST_F(JxmHost, EveryInletMessageReachesTheHandlerWithItsInlet) {
  Probe *p = make("jxmtest.probe");
  ASSERT_NE(p, nullptr);
  fmat *m = fmat_create(2, 2);
  // The test's retain keeps the matrix alive while the atom and the name refer to it; it is
  // released at the end.
  jxk_object_retain(&m->sob.ob);
  t_atom ref;
  jxmrte_atom_set_object(&ref, &m->sob.ob);
  t_atom named;
  atom_setsym(&named, gensym("jxmtest-matrix"));
  // The name is bound and made global so route_object can resolve "jxmtest-matrix" from the box's
  // scope.
  jxk_name_set_value(nullptr, gensym("jxmtest-matrix"), &ref);
  jxk_name_set_global(nullptr, gensym("jxmtest-matrix"));

  const struct {
    int inlet;
    const char *selector;
    std::vector<t_atom> atoms;
    long want_argc; // -1: the handler is not called
    short want_type;
    const char *want_post; // empty: no post
  } cases[] = {
      {0, "int", {maxhost::atomLong(3)}, 1, A_LONG, ""},
      {1, "float", {maxhost::atomFloat(0.5)}, 1, A_FLOAT, ""},
      {2, "symbol", {maxhost::atomSym("x")}, 1, A_SYM, ""},
      {1, "list", {maxhost::atomLong(1), maxhost::atomLong(2)}, 2, A_LONG, ""},
      {2, "anything", {}, -1, 0, ""}, // replaced below by an unknown selector
      {0, "jxm_obj", {ref}, 1, JXM_A_OBJECT, ""},
      {1, "jxm_obj", {named}, 1, JXM_A_OBJECT, ""},
      {0, "jxm_obj", {}, -1, 0, "inlet 0: missing JXM object reference"},
      {2, "jxm_obj", {maxhost::atomSym("nothing-here")}, -1, 0, "inlet 2: invalid JXM object identifier: nothing-here"},
      {1, "jxm_obj", {maxhost::atomLong(4)}, -1, 0, "inlet 1: invalid JXM object reference"},
      {0, "reset", {maxhost::atomLong(4)}, -1, 0, ""},
      {1, "reset", {}, -1, 0, "inlet 1: doesn't understand message 'reset'"},
      {0, "mode", {}, -1, 0, "mode: argument required"},
      {2, "mode", {maxhost::atomLong(1)}, -1, 0, "inlet 2: doesn't understand message 'mode'"},
  };
  for (const auto &c : cases) {
    host.clearCaptures();
    // Clears the counter and log so each row checks only its own message.
    p->calls = 0;
    p->log[0] = 0;
    std::string sel = c.selector;
    std::vector<t_atom> atoms = c.atoms;
    // The "anything" row sends "whatever 1" to inlet 2 instead; the handler must then see argc 2
    // with a symbol first.
    if (sel == "anything") {
      sel = "whatever";
      atoms = {maxhost::atomLong(1)};
    }
    host.send(boxes[0], c.inlet, gensym(sel.c_str()), atoms);
    if (sel == "whatever") { // the selector comes first
      EXPECT_EQ(p->calls, 1);
      EXPECT_EQ(p->inlet, 2);
      EXPECT_EQ(p->argc, 2);
      EXPECT_EQ(p->first_type, A_SYM);
      continue;
    }
    if (c.want_argc >= 0) {
      EXPECT_EQ(p->calls, 1) << sel;
      EXPECT_EQ(p->inlet, c.inlet) << sel;
      EXPECT_EQ(p->argc, c.want_argc) << sel;
      EXPECT_EQ(p->first_type, c.want_type) << sel;
    } else {
      // Messages, attributes and rejected object references must all bypass the handler.
      EXPECT_EQ(p->calls, 0) << sel << " at " << c.inlet;
    }
    const std::string posts = host.postText();
    if (*c.want_post)
      EXPECT_NE(posts.find(c.want_post), std::string::npos) << posts;
    else
      EXPECT_EQ(posts, "") << sel;
  }
  // The log checks run after the loop, because the loop clears the log for each row.
  host.send(boxes[0], 0, gensym("reset"), {maxhost::atomLong(4)});
  EXPECT_STREQ(p->log, "reset 4;");
  host.send(boxes[0], 0, gensym("mode"), {maxhost::atomSym("on"), maxhost::atomSym("extra")});
  EXPECT_STREQ(p->log, "reset 4;mode on;"); // only the first argument counts
  // Unbinds the name and drops the test's own reference.
  jxk_name_set_value(nullptr, gensym("jxmtest-matrix"), &jxk_null);
  jxk_object_release(&m->sob.ob);
}

// "jxmtest.probe 3" gives "a 3;" only, since b has no default. "@mode x y" passes both words to
// the attribute, while a still gets its default 7.
TEST_F(JxmHost, CreationWordsApplyArgumentsWithDefaultsThenAttributes) {
  const struct {
    const char *text;
    const char *log;
  } cases[] = {
      {"jxmtest.probe", "a 7;"},
      {"jxmtest.probe 3", "a 3;"},
      {"jxmtest.probe 3 4", "a 3;b 4;"},
      {"jxmtest.probe @mode x y", "a 7;mode x y;"},
      {"jxmtest.probe 1 2 @mode z", "a 1;b 2;mode z;"},
  };
  for (const auto &c : cases) {
    Probe *p = make(c.text);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->log, c.log) << c.text;
  }
  const t_atom words[] = {maxhost::atomLong(1), maxhost::atomSym("two"), maxhost::atomSym("@mode"), maxhost::atomLong(3)};
  // Two words come before "@mode". With argc 2 no '@' word is seen, so 2 is returned; with argc 0
  // the result is 0.
  EXPECT_EQ(jxmext_init_get_argument_count(4, words), 2);
  EXPECT_EQ(jxmext_init_get_argument_count(2, words), 2);
  EXPECT_EQ(jxmext_init_get_argument_count(0, words), 0);
}

TEST_F(JxmHost, MatrixMakerSendsItsMatrix) {
  t_object *maker = host.createBox("jxmtest.fmat 3 2");
  ASSERT_NE(maker, nullptr);
  host.send(maker, 0, "set 1 2 3 4 5");
  host.send(maker, 0, "offset -0.25");
  host.send(maker, 0, "bang");
  const auto sent = host.outletMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].selector, jxm_str_obj);
  ASSERT_EQ(sent[0].atoms.size(), 1u);
  jxk_object *o = jxmrte_atom_get_object(&sent[0].atoms[0]);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->jclass, fmat_class);
  const fmat *m = reinterpret_cast<const fmat *>(o);
  EXPECT_EQ(m->rows, 3);
  EXPECT_EQ(m->cols, 2);
  EXPECT_EQ(m->time_offset, -0.25);
  EXPECT_EQ(std::vector<float>(m->values, m->values + 6), (std::vector<float>{1, 2, 3, 4, 5, 0}));
}

// ---------------------------------------------------------------- data objects

std::atomic<int> g_destroyed{0};
void count_destroy(jxk_object *) { ++g_destroyed; }
void counted_setup(jxk_class *c) { jxk_class_init(c, sizeof(jxk_object), nullptr, count_destroy, nullptr); }

// Each churn iteration retains once and releases twice. The 40000 retains taken before the threads
// start are a cushion, so the only destroy the test allows happens once per round.
TEST(JxmObjects, ReferenceCountsFromTwoThreadsDestroyOnce) {
  jxk_class *c = jxk_class_install_private(gensym("jxmtest.counted"), counted_setup);
  ASSERT_EQ(jxk_class_install_private(gensym("jxmtest.counted"), nullptr), c); // once per process
  for (int round = 0; round < 20; ++round) {
    g_destroyed = 0;
    jxk_object *o = jxk_object_create(c, 0, nullptr);
    ASSERT_NE(o, nullptr);
    constexpr int kPerThread = 20000;
    for (int i = 0; i < 2 * kPerThread; ++i) jxk_object_retain(o);
    auto churn = [o] {
      for (int i = 0; i < kPerThread; ++i) {
        jxk_object_retain(o);
        jxk_object_release(o);
        jxk_object_release(o);
      }
    };
    std::thread a(churn), b(churn);
    a.join();
    b.join();
    EXPECT_EQ(g_destroyed.load(), 1);
  }
  jxk_object *never_held = jxk_object_create(c, 0, nullptr);
  g_destroyed = 0;
  EXPECT_EQ(jxk_object_release(never_held), 1); // 0 -> -1 destroys
  EXPECT_EQ(g_destroyed.load(), 1);
}

TEST(JxmObjects, AtomsAnswerTheirClass) {
  jxmlib_init();
  fmat *m = fmat_create(1, 1);
  t_atom a[5];
  atom_setlong(&a[0], 1);
  atom_setfloat(&a[1], 1.5);
  atom_setsym(&a[2], gensym("x"));
  jxmrte_atom_set_object(&a[3], &m->sob.ob);
  a[4].a_type = A_COMMA;
  EXPECT_EQ(jxmrte_atom_get_class(&a[0]), jxk_number_class);
  EXPECT_EQ(jxmrte_atom_get_class(&a[1]), jxk_number_class);
  EXPECT_EQ(jxmrte_atom_get_class(&a[2]), jxk_symbol_class);
  EXPECT_EQ(jxmrte_atom_get_class(&a[3]), fmat_class);
  EXPECT_EQ(jxmrte_atom_get_class(&a[4]), jxk_void_class);
  EXPECT_EQ(a[3].a_type, 75);
  EXPECT_STREQ(fmat_class->name->s_name, "fmat");
  EXPECT_STREQ(jxk_number_class->name->s_name, "number");
  EXPECT_EQ(jxk_void_class->kind, 0);
  EXPECT_EQ(jxmext_pseudoclass_anything->kind, 6);
  jxk_object_destroy(&m->sob.ob);
}

// Values 0..5 are stored row by row in a 3x2 matrix. Column 1 is then 1, 3, 5 (count 3, step 2),
// row 2 is 4, 5, and column 5 lies outside the matrix, so its count is 0.
TEST(JxmObjects, VectorsViewTheirMatrix) {
  fmat *m = fmat_create(3, 2);
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 6; ++i) m->values[i] = static_cast<float>(i);
  fvec *column = fvec_create(m, 1, 1);
  fvec *row = fvec_create(m, 0, 2);
  fvec *none = fvec_create(m, 1, 5);
  // Each of the three vectors holds one reference to the matrix.
  EXPECT_EQ(jxk_object_refcount(&m->sob.ob), 3);
  fvec_vector_lock(column);
  EXPECT_EQ(column->count, 3);
  EXPECT_EQ(column->step, 2);
  EXPECT_EQ(column->data[column->step * 2], 5.0f);
  jxk_safeobject_unlock(&column->matrix->sob.ob);
  EXPECT_EQ(row->count, 2);
  EXPECT_EQ(row->data[1], 5.0f);
  EXPECT_EQ(none->count, 0);
  jxk_object_release(&column->ob);
  jxk_object_release(&row->ob);
  jxk_object_release(&none->ob); // the last one takes the matrix along (ASan checks the leak)
  EXPECT_EQ(fmat_create(-1, 2), nullptr);
}

TEST(JxmNames, LocalAndGlobalScopes) {
  jxmlib_init();
  int patcher_a = 0, patcher_b = 0;
  // Two scopes are made from the addresses of two locals.
  jxk_scope a = &patcher_a, b = &patcher_b;
  fmat *m = fmat_create(1, 1);
  t_atom ref;
  jxmrte_atom_set_object(&ref, &m->sob.ob);
  t_symbol *name = gensym("jxmtest-name");

  ASSERT_TRUE(jxk_name_is_unused(a, name));
  jxk_name_set_value(a, name, &ref);
  jxk_name_set_provider(a, name, &patcher_a);
  EXPECT_EQ(jxk_object_get_from_symbol(a, name), &m->sob.ob);
  EXPECT_EQ(jxk_object_get_from_symbol(b, name), nullptr); // local to a
  // The name is taken in a, so a suffixed name is offered there; b still gets the name itself.
  EXPECT_EQ(jxk_name_get_unused(a, name), gensym("jxmtest-name-1"));
  EXPECT_EQ(jxk_name_get_unused(b, name), name);

  EXPECT_EQ(jxk_name_set_global(a, name), 1);
  EXPECT_TRUE(jxk_name_is_global(a, name));
  EXPECT_EQ(jxk_object_get_from_symbol(b, name), &m->sob.ob);
  EXPECT_EQ(jxk_name_get_provider(b, name), &patcher_a);

  jxk_name_set_value(b, name, &ref); // b's own binding of the same name cannot go global
  EXPECT_EQ(jxk_name_set_global(b, name), 0);
  EXPECT_FALSE(jxk_name_is_global(b, name));

  jxk_name_set_local(a, name);
  EXPECT_FALSE(jxk_name_is_global(a, name));
  // Once a's binding is local again, b's binding may become global.
  EXPECT_EQ(jxk_name_set_global(b, name), 1);

  // Binding jxk_null frees the name in each scope.
  jxk_name_set_value(a, name, &jxk_null);
  jxk_name_set_value(b, name, &jxk_null);
  EXPECT_TRUE(jxk_name_is_unused(a, name));
  EXPECT_TRUE(jxk_name_is_unused(b, name));
  jxk_object_destroy(&m->sob.ob);
}

// ---------------------------------------------------------------- timebase, heap, package data

struct Fired {
  jxk_timebase *tb;
  std::vector<std::pair<int, double>> *log;
  int id;
  jxk_timebase_entry entry;
};
// Checks that the timebase time equals the firing time during the callback. Entry 2 schedules
// itself again 100 later.
void record_fire(void *owner, double time) {
  Fired *f = static_cast<Fired *>(owner);
  f->log->push_back({f->id, jxk_timebase_get_time(f->tb)});
  EXPECT_EQ(time, jxk_timebase_get_time(f->tb));
  if (f->id == 2) jxk_timebase_entry_schedule(f->tb, &f->entry, time + 100); // schedules itself again
}

TEST(JxmTimebase, EntriesFireByTimeThenOrder) {
  jxk_timebase tb;
  jxk_timebase_init(&tb, record_fire);
  std::vector<std::pair<int, double>> log;
  Fired f[5];
  const struct {
    double time;
    long order;
  } when[5] = {{30, 0}, {10, 5}, {10, 1}, {20, 0}, {10, 5}};
  for (int i = 0; i < 5; ++i) {
    f[i] = Fired{&tb, &log, i, {}};
    jxk_timebase_entry_init(&f[i].entry, &f[i], when[i].order);
    jxk_timebase_entry_schedule(&tb, &f[i].entry, when[i].time);
  }
  jxk_timebase_entry_remove(&tb, &f[3].entry);
  jxk_timebase_advance(&tb, 25);
  EXPECT_EQ(log, (std::vector<std::pair<int, double>>{{2, 10}, {1, 10}, {4, 10}}));
  EXPECT_EQ(jxk_timebase_get_time(&tb), 25);
  jxk_timebase_advance(&tb, 200);
  EXPECT_EQ(log.size(), 5u);
  EXPECT_EQ(log[3], std::make_pair(0, 30.0));
  EXPECT_EQ(log[4], std::make_pair(2, 110.0));
  jxk_timebase_remove_listener(&tb, &f[2]);
  // Removing f[2]'s listener takes out its entry at 210, the last one left.
  EXPECT_EQ(tb.first, nullptr);
  jxk_timebase_entry_schedule(&tb, &f[0].entry, 5);
  jxk_timebase_reset(&tb);
  EXPECT_EQ(jxk_timebase_get_time(&tb), 0);
  EXPECT_FALSE(f[0].entry.scheduled);
}

TEST(JxmHeap, BlocksAreReusedAndZeroed) {
  // 44-byte blocks; byte 43 is the last one, checked after reuse.
  jxk_heap *h = jxk_heap_new(44, 4);
  std::vector<void *> blocks;
  for (int i = 0; i < 10; ++i) {
    void *b = jxk_heap_alloc(h);
    ASSERT_NE(b, nullptr);
    std::memset(b, 0xab, 44);
    blocks.push_back(b);
  }
  void *freed = blocks[3];
  jxk_heap_free(h, freed);
  void *again = jxk_heap_alloc(h);
  // The freed block is handed out again and comes back zeroed despite the earlier 0xab fill.
  EXPECT_EQ(again, freed);
  EXPECT_EQ(static_cast<unsigned char *>(again)[43], 0);
  jxk_heap_delete(h);
}

std::atomic<int> g_package_inits{0};
void package_init(void *block) {
  ++g_package_inits;
  *static_cast<int *>(block) = 42;
}

// Two threads request the same name at once; both must get one block, initialized once to 42.
TEST(JxmPackage, OneBlockPerNameForTheProcess) {
  void *seen[2] = {nullptr, nullptr};
  std::thread a([&] { seen[0] = jxmext_package_data("jxmtest-pkg", 64, package_init); });
  std::thread b([&] { seen[1] = jxmext_package_data("jxmtest-pkg", 64, package_init); });
  a.join();
  b.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(g_package_inits.load(), 1);
  EXPECT_EQ(*static_cast<int *>(seen[0]), 42);
  void *other = jxmext_package_data("jxmtest-other", 8, nullptr);
  EXPECT_NE(other, seen[0]);
  // Without an init function the block reads as zero.
  EXPECT_EQ(*static_cast<int64_t *>(other), 0);
}

TEST(JxmCubic, RowsInterpolateCubicsExactly) {
  EXPECT_EQ(jxk_cubic_table[0][0], 1.0f);
  EXPECT_EQ(jxk_cubic_table[0][1], 0.0f);
  EXPECT_EQ(jxk_cubic_table[0][2], 0.0f);
  EXPECT_EQ(jxk_cubic_table[0][3], 0.0f);
  auto cubic = [](double x) { return 0.3 * x * x * x - 1.2 * x * x + 0.7 * x - 2.0; };
  // Row r holds four weights for position u = r/256 over samples at 0..3. Row 0 selects sample 0
  // alone, each row sums to 1, and every row reproduces the test cubic at u.
  for (int r = 0; r < 256; ++r) {
    const float *w = jxk_cubic_table[r];
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0, 1e-6) << r;
    const double u = r / 256.0;
    const double got = w[0] * cubic(0) + w[1] * cubic(1) + w[2] * cubic(2) + w[3] * cubic(3);
    EXPECT_NEAR(got, cubic(u), 1e-5) << r;
  }
}

} // namespace
