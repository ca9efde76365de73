/*
 * Defines small Max classes for the host tests: a dispatcher with one method per argument kind, a
 * class that answers only "bang", an attribute class, a relay with proxy inlets, a clock user and
 * three signal classes. Most handlers write one line of text into the shared calls vector, so a
 * test can compare that vector with the strings it expects. Each setup function builds and
 * registers its classes at most once, guarded by a file-level class pointer that the constructors
 * pass to object_alloc. HostFixture clears calls and hands the setup functions to a fresh Host.
 */
#include "test_classes.hpp"

#include "maxhost/mspapi.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace maxhost_test {

// Declared in the header for the tests to read. Only HostFixture and the tests clear it, so lines
// pile up across sends until a test clears it.
std::vector<std::string> calls;

namespace {

// Copies the ac atoms at av into a vector and renders them as the host's message text. When ac is
// zero it gives the text of an empty vector.
std::string text(long ac, t_atom *av) { return maxhost::Host::toText(std::vector<t_atom>(av, av + ac)); }
void log(const std::string &s) { calls.push_back(s); }
// %g drops trailing zeros, so 3.0 is written as "3" and 0.5 as "0.5". The dispatch expectations
// such as "f 3" depend on this.
std::string num(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// ---------------------------------------------------------------- t.disp, t.strict
struct t_plain { t_object ob; };
// Set by setupDispatch. Both classes use t_plain, which holds only the object header.
t_class *s_disp = nullptr, *s_strict = nullptr;

void *disp_new(t_symbol *, long, t_atom *) { return object_alloc(s_disp); }
void *strict_new(t_symbol *, long, t_atom *) { return object_alloc(s_strict); }
void d_none(t_plain *) { log("none"); }
void d_long(t_plain *, t_atom_long v) { log("l " + std::to_string(v)); }
void d_float(t_plain *, double v) { log("f " + num(v)); }
void d_sym(t_plain *, t_symbol *s) { log(std::string("s ") + s->s_name); }
// Registered with A_DEFSYM, so it is still called when no symbol follows. The dispatch test
// expects "ds " in that case.
void d_defsym(t_plain *, t_symbol *s) { log(std::string("ds ") + s->s_name); }
// Called only when the atoms match long, float and symbol. "mix 4 zz" does not match and ends up
// in d_anything.
void d_mix(t_plain *, t_atom_long l, double f, t_symbol *s) { log("mix " + std::to_string(l) + " " + num(f) + " " + s->s_name); }
void d_int(t_plain *, t_atom_long v) { log("int " + std::to_string(v)); }
// Registered under "list", and the record starts with the selector the host passes in, e.g. "list
// 1 2 x".
void d_list(t_plain *, t_symbol *s, long ac, t_atom *av) { log(std::string(s->s_name) + " " + text(ac, av)); }
void d_anything(t_plain *, t_symbol *s, long ac, t_atom *av) { log("anything " + std::string(s->s_name) + " " + text(ac, av)); }
// Registered with A_CANT, so only object_method can reach it. It writes its two pointer arguments
// as integers and returns 77, so a test can check that the return value comes back.
void *d_cant(t_plain *, void *a, void *b) {
  log("cant " + std::to_string(reinterpret_cast<intptr_t>(a)) + " " + std::to_string(reinterpret_cast<intptr_t>(b)));
  return reinterpret_cast<void *>(intptr_t{77});
}
// The only method of t.strict. Any other selector finds no handler and no "anything" method.
void s_bang(t_plain *) { log("bang"); }

// ---------------------------------------------------------------- t.attrs
struct t_attrs {
  t_object ob;
  // Kept in 0..10 by the clip filter that setupAttrs adds, unless rawlv writes it directly.
  t_atom_long lv;
  double fv;
  // Number of valid entries in arr; the array attribute keeps it through its count offset.
  t_atom_long arrcount;
  // Holds four entries, the same maximum that is passed to attr_offset_array_new.
  double arr[4];
  // Written only through cs_set, so it never becomes negative through the attribute.
  t_atom_long cs;
  t_atom_long deferred;
  t_symbol *opaque;
  // Stored as a 32-bit float, unlike fv, so the attribute has to convert between the two widths.
  float f32;
};
t_class *s_attrs = nullptr;

// attr_args_process applies the attribute arguments (such as "@lv 3") once the object exists. It
// is skipped if the allocation returns null.
void *attrs_new(t_symbol *, long ac, t_atom *av) {
  auto *x = static_cast<t_attrs *>(object_alloc(s_attrs));
  if (x) attr_args_process(x, static_cast<short>(ac), av);
  return x;
}
// Takes only the first atom. An empty list or a negative value returns MAX_ERR_GENERIC and leaves
// cs as it was: "cs 3" stores 3, while a later "cs -1" keeps the 3.
t_max_err cs_set(t_attrs *x, t_object *, long ac, t_atom *av) {
  if (ac < 1 || atom_getlong(av) < 0) return MAX_ERR_GENERIC;
  x->cs = atom_getlong(av);
  return MAX_ERR_NONE;
}
// With no atoms, the setter leaves the value alone but still logs it. The log line lets a test see
// when the deferred setter actually runs.
t_max_err deferred_set(t_attrs *x, t_object *, long ac, t_atom *av) {
  if (ac >= 1) x->deferred = atom_getlong(av);
  log("deferred setter " + std::to_string(x->deferred));
  return MAX_ERR_NONE;
}
// Writes lv directly and bypasses the attribute's 0..10 clip, so a test can store a value such as
// 20.
void attrs_rawlv(t_attrs *x, t_atom_long v) { x->lv = v; }

// ---------------------------------------------------------------- t.relay
struct t_relay {
  t_object ob;
  long inlet;  // written by the proxies
  // Proxies for inlets 1 and 2, deleted in relay_free.
  void *proxies[2];
  void *left, *right;
};
t_class *s_relay = nullptr;

void *relay_new(t_symbol *, long, t_atom *) {
  auto *x = static_cast<t_relay *>(object_alloc(s_relay));
  if (!x) return nullptr;
  // Both proxies share the address of inlet, so that field holds the id (1 or 2) of the proxy a
  // message came through.
  x->proxies[0] = proxy_new(x, 1, &x->inlet);
  x->proxies[1] = proxy_new(x, 2, &x->inlet);
  x->right = outlet_new(x, nullptr);  // created first: the right outlet
  x->left = outlet_new(x, nullptr);
  return x;
}
// Logs the selector together with both the inlet field and proxy_getinlet, then forwards the atoms
// with the inlet number appended. For example, "foo 1" arriving at inlet 2 leaves the right outlet
// as "foo 1 2"; any other inlet value uses the left outlet.
void relay_anything(t_relay *x, t_symbol *s, long ac, t_atom *av) {
  log(std::string(s->s_name) + " at inlet " + std::to_string(x->inlet) + " (proxy_getinlet " +
      std::to_string(proxy_getinlet(&x->ob)) + ")");
  std::vector<t_atom> out(av, av + ac);
  out.push_back(maxhost::atomLong(x->inlet));
  outlet_anything(x->inlet == 2 ? x->right : x->left, s, static_cast<short>(out.size()), out.data());
}
// Deletes only the proxies; the outlets are left alone here.
void relay_free(t_relay *x) {
  for (void *p : x->proxies) proxy_delete(p);
}

// ---------------------------------------------------------------- t.clock
struct t_clockuser {
  t_object ob;
  // One clock per index 0..2, each bound to its own tick function so the log shows which one
  // fired.
  void *clocks[3];
};
t_class *s_clock = nullptr;
// Logs the index and the current system time, so a test can check both the order in which clocks
// fire and when they fire.
void tick(t_clockuser *x, int i) { log("clock " + std::to_string(i) + " at " + num(systimer_gettime())); (void)x; }
void tick0(t_clockuser *x) { tick(x, 0); }
void tick1(t_clockuser *x) { tick(x, 1); }
void tick2(t_clockuser *x) { tick(x, 2); }
void *clock_newobj(t_symbol *, long, t_atom *) {
  auto *x = static_cast<t_clockuser *>(object_alloc(s_clock));
  if (!x) return nullptr;
  x->clocks[0] = clock_new(x, reinterpret_cast<method>(tick0));
  x->clocks[1] = clock_new(x, reinterpret_cast<method>(tick1));
  x->clocks[2] = clock_new(x, reinterpret_cast<method>(tick2));
  return x;
}
void clock_freeobj(t_clockuser *x) {
  for (void *c : x->clocks) object_free(c);
}
// Indices outside 0..2 are ignored. ms is a floating delay passed to clock_fdelay on the chosen
// clock.
void clock_set(t_clockuser *x, t_atom_long i, double ms) {
  if (i >= 0 && i < 3) clock_fdelay(x->clocks[i], ms);
}
void clock_cancel(t_clockuser *x, t_atom_long i) {
  if (i >= 0 && i < 3) clock_unset(x->clocks[i]);
}
// Runs later through defer_low and logs "queued" followed by the symbol and atoms it was given.
void deferred_call(t_clockuser *, t_symbol *s, short ac, t_atom *av) {
  log(std::string("queued ") + s->s_name + " " + text(ac, av));
}
// The first atom becomes the symbol for the deferred call, or "?" if there are no atoms; the rest
// become its arguments. "queue go 1 2" gives ac 3, which passes the symbol go and two atoms from
// av + 1 and logs "queued go 1 2". With ac 0 the count is 0.
void clock_queue(t_clockuser *x, t_symbol *, long ac, t_atom *av) {
  defer_low(x, reinterpret_cast<method>(deferred_call), ac > 0 ? atom_getsym(av) : gensym("?"),
            static_cast<short>(ac > 1 ? ac - 1 : 0), av + 1);
}

// ---------------------------------------------------------------- signal classes
struct t_const {
  t_pxobject ob;
  double value;
};
t_class *s_const = nullptr;
// Sets up no signal inlets and one signal outlet. The value attribute is then filled from the
// "@value" arguments.
void *const_new(t_symbol *, long ac, t_atom *av) {
  auto *x = static_cast<t_const *>(object_alloc(s_const));
  if (!x) return nullptr;
  z_dsp_setup(&x->ob, 0);
  outlet_new(x, "signal");
  attr_args_process(x, static_cast<short>(ac), av);
  return x;
}
// Writes value into all n samples of outlet 0 and ignores inputs.
void const_perform(t_const *x, t_object *, double **, long, double **outs, long, long n, long, void *) {
  for (long i = 0; i < n; ++i) outs[0][i] = x->value;
}
void const_dsp64(t_const *x, t_object *dsp64, short *, double, long, long) {
  dsp_add64(dsp64, &x->ob.z_ob, reinterpret_cast<t_perfroutine64>(const_perform), 0, nullptr);
}

// t.probe~: two signal inlets, two signal outlets; out = in + 1; records the buffers it is given
struct t_probe {
  t_pxobject ob;
  // Read only once, in probe_new, so changing it after creation does not change the in-place flag.
  t_atom_long noinplace;
};
t_class *s_probe = nullptr;
// attr_args_process must run before the noinplace check, because that check reads the attribute's
// value.
void *probe_new(t_symbol *, long ac, t_atom *av) {
  auto *x = static_cast<t_probe *>(object_alloc(s_probe));
  if (!x) return nullptr;
  z_dsp_setup(&x->ob, 2);
  outlet_new(x, "signal");
  outlet_new(x, "signal");
  attr_args_process(x, static_cast<short>(ac), av);
  if (x->noinplace) x->ob.z_misc |= Z_NO_INPLACE;
  return x;
}
void probe_free(t_probe *x) { z_dsp_free(&x->ob); }
// shared is true when the first input and first output use the same buffer. Each call adds out =
// in + 1 for each outlet and appends one "shared" or "separate" line.
void probe_perform(t_probe *, t_object *, double **ins, long nin, double **outs, long nout, long n, long, void *) {
  bool shared = nin > 0 && nout > 0 && ins[0] == outs[0];
  for (long j = 0; j < nout; ++j)
    for (long i = 0; i < n; ++i) outs[j][i] = ins[j][i] + 1.0;
  calls.push_back(shared ? "shared" : "separate");
}
// Logs count[0] to count[3] along with the sample rate and vector size. It registers the perform
// routine by sending the "dsp_add64" message instead of calling dsp_add64 directly, unlike
// t.const~.
void probe_dsp64(t_probe *x, t_object *dsp64, short *count, double sr, long vs, long) {
  std::string c;
  for (int i = 0; i < 4; ++i) c += std::to_string(count[i]) + (i < 3 ? " " : "");
  log("dsp64 counts " + c + " sr " + num(sr) + " vs " + std::to_string(vs));
  object_method(dsp64, gensym("dsp_add64"), x, reinterpret_cast<void *>(probe_perform), 0L, nullptr);
}

struct t_alloc { t_pxobject ob; };
t_class *s_alloc = nullptr;
void *alloc_new(t_symbol *, long, t_atom *) {
  auto *x = static_cast<t_alloc *>(object_alloc(s_alloc));
  if (!x) return nullptr;
  z_dsp_setup(&x->ob, 1);
  outlet_new(x, "signal");
  return x;
}
// The volatile pointer makes the 16-byte allocation and release happen on every perform call; the
// output is all zeros.
void alloc_perform(t_alloc *, t_object *, double **, long, double **outs, long, long n, long, void *) {
  void *volatile p = std::malloc(16);
  std::free(p);
  for (long i = 0; i < n; ++i) outs[0][i] = 0;
}
void alloc_dsp64(t_alloc *x, t_object *dsp64, short *, double, long, long) {
  dsp_add64(dsp64, &x->ob.z_ob, reinterpret_cast<t_perfroutine64>(alloc_perform), 0, nullptr);
}

// Every test class takes A_GIMME creation arguments. mfree may be null when the object owns
// nothing that needs freeing.
t_class *make(const char *name, method mnew, method mfree, long size) {
  return class_new(name, mnew, mfree, size, nullptr, A_GIMME, 0);
}
#define M(f) reinterpret_cast<method>(f)

}  // namespace

// Returns at once if t.disp is already built. t.strict shares this guard.
void setupDispatch() {
  if (s_disp) return;
  t_class *c = make("t.disp", M(disp_new), nullptr, sizeof(t_plain));
  class_addmethod(c, M(d_none), "none", 0);
  class_addmethod(c, M(d_long), "l", A_LONG, 0);
  class_addmethod(c, M(d_float), "f", A_FLOAT, 0);
  class_addmethod(c, M(d_sym), "s", A_SYM, 0);
  class_addmethod(c, M(d_defsym), "ds", A_DEFSYM, 0);
  class_addmethod(c, M(d_mix), "mix", A_LONG, A_FLOAT, A_SYM, 0);
  // The target of a bare number. Since there is no "float" method, a float such as 2.5 also
  // arrives here as "int 2".
  class_addmethod(c, M(d_int), "int", A_LONG, 0);
  class_addmethod(c, M(d_list), "list", A_GIMME, 0);
  class_addmethod(c, M(d_anything), "anything", A_GIMME, 0);
  // A_CANT keeps "secret" out of reach of text messages, so "secret 1 2" goes to "anything"
  // instead.
  class_addmethod(c, M(d_cant), "secret", A_CANT, 0);
  class_register(gensym("box"), c);
  s_disp = c;
  t_class *s = make("t.strict", M(strict_new), nullptr, sizeof(t_plain));
  class_addmethod(s, M(s_bang), "bang", 0);
  class_register(gensym("box"), s);
  s_strict = s;
}

void setupStrict() { setupDispatch(); }

void setupAttrs() {
  if (s_attrs) return;
  t_class *c = make("t.attrs", M(attrs_new), nullptr, sizeof(t_attrs));
  // The clip filter is added right after the attribute, with both limits on, so settings outside
  // 0..10 are clipped.
  t_object *a = attr_offset_new("lv", gensym("long"), 0, nullptr, nullptr, offsetof(t_attrs, lv));
  class_addattr(c, a);
  attr_addfilter_clip(a, 0, 10, 1, 1);
  class_addattr(c, attr_offset_new("fv", gensym("float64"), 0, nullptr, nullptr, offsetof(t_attrs, fv)));
  class_addattr(c, attr_offset_new("f32", gensym("float32"), 0, nullptr, nullptr, offsetof(t_attrs, f32)));
  // An array attribute of up to 4 doubles whose current count is kept at arrcount.
  class_addattr(c, attr_offset_array_new("arr", gensym("double"), 4, 0, nullptr, nullptr,
                                         offsetof(t_attrs, arrcount), offsetof(t_attrs, arr)));
  class_addattr(c, attr_offset_new("cs", gensym("long"), 0, nullptr, M(cs_set), offsetof(t_attrs, cs)));
  // ATTR_SET_DEFER_LOW makes deferred_set run from the low-priority queue instead of during the
  // set call.
  class_addattr(c, attr_offset_new("deferred", gensym("long"), ATTR_SET_DEFER_LOW, nullptr, M(deferred_set),
                                   offsetof(t_attrs, deferred)));
  class_addattr(c, attr_offset_new("opaque", gensym("symbol"), ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER,
                                   nullptr, nullptr, offsetof(t_attrs, opaque)));
  // These give lv its attribute metadata, parsed from text: label, limits 0..10, default 5, the
  // enum values "low mid high" and order 3.
  class_attr_addattr_parse(c, "lv", "label", gensym("symbol"), 0, "Level of the thing");
  class_attr_addattr_parse(c, "lv", "minvalue", gensym("long"), 0, "0");
  class_attr_addattr_parse(c, "lv", "maxvalue", gensym("long"), 0, "10");
  class_attr_addattr_parse(c, "lv", "default", gensym("long"), 0, "5");
  class_attr_addattr_parse(c, "lv", "enumvals", gensym("symbol"), 0, "low mid high");
  class_attr_addattr_parse(c, "lv", "order", gensym("long"), 0, "3");
  // fv's default is given as two values and carries ATTR_SET_OPAQUE_USER.
  class_attr_addattr_parse(c, "fv", "default", gensym("float64"), ATTR_SET_OPAQUE_USER, "0.25 0.5");
  class_attr_addattr_parse(c, "opaque", "invisible", gensym("long"), 0, "1");
  class_addmethod(c, M(attrs_rawlv), "rawlv", A_LONG, 0);
  class_register(gensym("box"), c);
  s_attrs = c;
}

void setupRelay() {
  if (s_relay) return;
  // relay_free is registered so the two proxies are deleted with the object.
  t_class *c = make("t.relay", M(relay_new), M(relay_free), sizeof(t_relay));
  class_addmethod(c, M(relay_anything), "anything", A_GIMME, 0);
  class_register(gensym("box"), c);
  s_relay = c;
}

void setupClockUser() {
  if (s_clock) return;
  t_class *c = make("t.clock", M(clock_newobj), M(clock_freeobj), sizeof(t_clockuser));
  // Takes a clock index and a delay in milliseconds.
  class_addmethod(c, M(clock_set), "set", A_LONG, A_FLOAT, 0);
  class_addmethod(c, M(clock_cancel), "cancel", A_LONG, 0);
  class_addmethod(c, M(clock_queue), "queue", A_GIMME, 0);
  class_register(gensym("box"), c);
  s_clock = c;
}

void setupSignal() {
  if (s_const) return;
  t_class *c = make("t.const~", M(const_new), nullptr, sizeof(t_const));
  class_addmethod(c, M(const_dsp64), "dsp64", A_CANT, 0);
  class_addattr(c, attr_offset_new("value", gensym("float64"), 0, nullptr, nullptr, offsetof(t_const, value)));
  // class_dspinit follows the method and attribute registration, matching the order used for each
  // signal class here.
  class_dspinit(c);
  class_register(gensym("box"), c);
  s_const = c;
  t_class *p = make("t.probe~", M(probe_new), M(probe_free), sizeof(t_probe));
  class_addmethod(p, M(probe_dsp64), "dsp64", A_CANT, 0);
  class_addattr(p, attr_offset_new("noinplace", gensym("long"), 0, nullptr, nullptr, offsetof(t_probe, noinplace)));
  class_dspinit(p);
  class_register(gensym("box"), p);
  s_probe = p;
  t_class *a = make("t.alloc~", M(alloc_new), nullptr, sizeof(t_alloc));
  class_addmethod(a, M(alloc_dsp64), "dsp64", A_CANT, 0);
  class_dspinit(a);
  class_register(gensym("box"), a);
  s_alloc = a;
}

// Clears calls so each fixture starts with an empty record. It puts the externals folder and the
// test module folder on the search path, then registers the five setup functions with the host.
HostFixture::HostFixture() {
  calls.clear();
  host.addSearchPath(VELOM_EXTERNALS_DIR);
  host.addSearchPath(MAXHOST_TESTMODULES_DIR);
  host.registerSetup(setupDispatch);
  host.registerSetup(setupAttrs);
  host.registerSetup(setupRelay);
  host.registerSetup(setupClockUser);
  host.registerSetup(setupSignal);
}

}  // namespace maxhost_test
