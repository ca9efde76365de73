// Host classes made from descriptions: arguments, attributes, messages, inlets, outlets, DSP.
#include "jxm/jxm.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One creation argument. has_default tells whether def holds a value, and the setter always
// receives exactly one atom: either the word given at creation or def.
struct Argument {
  jxk_class *type;
  bool has_default;
  t_atom def;
  maxext_setter setter;
  std::string description;
};
// An attribute matched by its interned symbol. Its setter is reached from "@name" words at
// creation and from a message named after it on the leftmost inlet.
struct Attribute {
  t_symbol *name;
  jxk_class *type;
  maxext_setter setter;
  std::string description;
};
struct Message {
  t_symbol *name;
  maxext_method fn;
  std::string description;
};
// Describes one inlet or outlet. An index of -1 describes every port beyond the explicitly indexed
// ones, both for assist text and for jxmext_class_inlet_type.
struct Port {
  long index;
  jxk_class *type;
  std::string description;
};

// Guards only the name table below, not the maxext_class records themselves. As a function-local
// static it is constructed on first use.
std::mutex &class_mutex() {
  static std::mutex m;
  return m;
}
// Allocated with new and never deleted, so the table is never destroyed and lookups stay valid
// even during static destruction.
std::map<t_symbol *, maxext_class *> &host_classes() {
  static auto *table = new std::map<t_symbol *, maxext_class *>;
  return *table;
}

} // namespace

// Built by maxext_class_init, then filled by the registration calls. maxext_class_init_finalize
// reads messages, attributes and dsp to bind host methods, so dsp must be set before it runs.
struct maxext_class {
  t_class *host = nullptr;
  t_symbol *name = nullptr;
  std::string title, description;
  maxext_dsp_method dsp = nullptr;
  maxext_inlet_handler handler = nullptr;
  std::vector<Argument> arguments;
  std::vector<Attribute> attributes;
  std::vector<Message> messages;
  std::vector<Port> inlets, outlets;

  // Linear search comparing interned symbol pointers. The first match wins, so a duplicate name
  // registered later is never found.
  const Attribute *attribute(t_symbol *s) const {
    for (const Attribute &a : attributes)
      if (a.name == s) return &a;
    return nullptr;
  }
  // Same first-match linear search as attribute(), over the registered messages.
  const Message *message(t_symbol *s) const {
    for (const Message &m : messages)
      if (m.name == s) return &m;
    return nullptr;
  }
};

namespace {

maxext_object *as_ext(void *x) { return static_cast<maxext_object *>(x); }

// Reports the inlet the message currently being handled arrived on, with 0 for the leftmost inlet.
long current_inlet(maxext_object *x) { return proxy_getinlet(reinterpret_cast<t_object *>(x)); }

// Formats and posts on the object at the given level (error or warning).
void vpost(maxext_object *x, bool warning, const char *fmt, va_list ap) {
  // vsnprintf truncates longer text to 1023 characters plus the terminator.
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (warning)
    object_warn(reinterpret_cast<t_object *>(x), "%s", text);
  else
    object_error(reinterpret_cast<t_object *>(x), "%s", text);
}

// Without a registered handler, plain, object and unknown messages are dropped silently.
void dispatch(maxext_object *x, long inlet, long argc, const t_atom *argv) {
  if (x->ext_class->handler) x->ext_class->handler(x, inlet, argc, argv);
}

// "int", "float", "symbol", "list": the arguments go to the inlet handler.
void *route_plain(void *xv, t_symbol *, long argc, t_atom *argv) {
  maxext_object *x = as_ext(xv);
  dispatch(x, current_inlet(x), argc, argv);
  return nullptr;
}

// "jxm_obj": one object reference, or a symbol naming one.
void *route_object(void *xv, t_symbol *, long argc, t_atom *argv) {
  maxext_object *x = as_ext(xv);
  const long inlet = current_inlet(x);
  if (argc < 1) {
    maxext_error(x, "inlet %ld: missing JXM object reference", inlet);
    return nullptr;
  }
  // Copies the atoms so argv[0] can be replaced by the resolved object reference without touching
  // the caller's atoms.
  std::vector<t_atom> args(argv, argv + argc);
  if (args[0].a_type == A_SYM) {
    // A symbol is looked up in the scope captured at creation by maxext_init; an unbound name is
    // reported and the handler is not called.
    jxk_object *o = jxk_object_get_from_symbol(x->scope, args[0].a_w.w_sym);
    if (!o) {
      maxext_error(x, "inlet %ld: invalid JXM object identifier: %s", inlet, args[0].a_w.w_sym->s_name);
      return nullptr;
    }
    jxmrte_atom_set_object(&args[0], o);
  } else if (args[0].a_type != JXM_A_OBJECT || !args[0].a_w.w_obj) {
    maxext_error(x, "inlet %ld: invalid JXM object reference", inlet);
    return nullptr;
  }
  dispatch(x, inlet, argc, args.data());
  return nullptr;
}

// Messages and attributes by name; any other selector reaches the inlet handler with the
// selector as its first argument.
void *route_anything(void *xv, t_symbol *s, long argc, t_atom *argv) {
  maxext_object *x = as_ext(xv);
  const long inlet = current_inlet(x);
  const maxext_class *c = x->ext_class;
  // Messages are checked before attributes, so a name registered as both always runs the message.
  if (const Message *m = c->message(s)) {
    // Messages and attributes are accepted only on the leftmost inlet; on any other inlet an error
    // is posted and neither the function nor the handler runs.
    if (inlet != 0)
      maxext_error(x, "inlet %ld: doesn't understand message '%s'", inlet, s->s_name);
    else
      m->fn(x, argc, argv);
    return nullptr;
  }
  if (const Attribute *a = c->attribute(s)) {
    if (argc < 1)
      maxext_error(x, "%s: argument required", s->s_name);
    else if (inlet != 0)
      maxext_error(x, "inlet %ld: doesn't understand message '%s'", inlet, s->s_name);
    else
      a->setter(x, 1, argv);
    return nullptr;
  }
  // The selector becomes the first atom. For example, "whatever 1" reaches the handler with argc 2
  // as [whatever, 1].
  std::vector<t_atom> args(static_cast<size_t>(argc) + 1);
  atom_setsym(&args[0], s);
  for (long i = 0; i < argc; ++i) args[static_cast<size_t>(i) + 1] = argv[i];
  dispatch(x, inlet, argc + 1, args.data());
  return nullptr;
}

// Host perform callback. The input arguments are ignored, and the output buffers go to the
// function and argument stored by maxext_dsp_add.
void perform_trampoline(t_object *xo, t_object *, double **, long, double **outs, long numouts,
                        long frames, long, void *) {
  maxext_object *x = reinterpret_cast<maxext_object *>(xo);
  reinterpret_cast<maxext_perform>(x->perform)(x, outs, numouts, frames, x->perform_arg);
}

void *dsp64_method(void *xv, t_object *dsp64, short *count, double samplerate, long maxvectorsize, long) {
  maxext_object *x = as_ext(xv);
  // Copies count_size host connection counts into counts before the class dsp method runs. counts
  // is sized by jxmext_set_dsp_outlets.
  if (x->counts && count) std::memcpy(x->counts, count, sizeof(short) * static_cast<size_t>(x->count_size));
  // dsp64 is non-null only while the class dsp method runs, so maxext_dsp_add takes effect only
  // from inside that call.
  x->dsp64 = dsp64;
  if (x->ext_class->dsp) x->ext_class->dsp(x, samplerate, maxvectorsize);
  x->dsp64 = nullptr;
  return nullptr;
}

// An exact index wins; otherwise the last -1 entry covers any index above 0. With inlets 0, 1, 2
// and -1, index 9 gets the -1 text, and index 0 with no exact entry gets nothing.
const std::string *port_text(const std::vector<Port> &ports, long index) {
  const Port *last = nullptr;
  for (const Port &p : ports) {
    if (p.index == index) return &p.description;
    if (p.index == -1) last = &p;
  }
  return last && index > 0 ? &last->description : nullptr;
}

void *assist_method(void *xv, void *, long io, long index, char *text) {
  maxext_object *x = as_ext(xv);
  const std::string *d = port_text(io == ASSIST_INLET ? x->ext_class->inlets : x->ext_class->outlets, index);
  // Copies at most 512 bytes, zero-terminated. Without a description, text is left as the host
  // gave it.
  if (d) strncpy_zero(text, d->c_str(), 512);
  return nullptr;
}

} // namespace

extern "C" {

// Returns nullptr if the record is smaller than maxext_object, because every instance is used as
// one. Looking the name up afterwards returns the latest class registered under it.
maxext_class *maxext_class_init(const char *name, long size, method mnew, method mfree) {
  jxmlib_init();
  if (size < static_cast<long>(sizeof(maxext_object))) return nullptr;
  t_class *host = class_new(name, mnew, mfree, size, nullptr, A_GIMME, 0);
  if (!host) return nullptr;
  maxext_class *c = new maxext_class;
  c->host = host;
  c->name = gensym(name);
  // The lock covers only the table insert; the returned class is filled without locking.
  std::lock_guard<std::mutex> hold(class_mutex());
  host_classes()[c->name] = c;
  return c;
}

t_class *maxext_class_get_maxclass(maxext_class *c) { return c ? c->host : nullptr; }

maxext_class *jxmext_class_get_by_name(t_symbol *name) {
  std::lock_guard<std::mutex> hold(class_mutex());
  auto it = host_classes().find(name);
  return it == host_classes().end() ? nullptr : it->second;
}

void jxmext_class_descr(maxext_class *c, const char *title, const char *description) {
  c->title = title ? title : "";
  c->description = description ? description : "";
}

void maxext_class_dsp(maxext_class *c, maxext_dsp_method dsp) { c->dsp = dsp; }

void maxext_class_message(maxext_class *c, const char *name, maxext_method fn, const char *description) {
  c->messages.push_back(Message{gensym(name), fn, description ? description : ""});
}

void maxext_class_attribute(maxext_class *c, const char *name, jxk_class *type, maxext_setter setter,
                            const char *description) {
  c->attributes.push_back(Attribute{gensym(name), type, setter, description ? description : ""});
}

void jxmext_class_argument(maxext_class *c, jxk_class *type, const t_atom *def, maxext_setter setter,
                           const char *description) {
  // The default atom is copied by value; has_default records whether the caller passed one.
  Argument a{type, def != nullptr, {}, setter, description ? description : ""};
  if (def) a.def = *def;
  c->arguments.push_back(a);
}

void jxmext_class_inlet(maxext_class *c, long index, jxk_class *type, const char *description) {
  c->inlets.push_back(Port{index, type, description ? description : ""});
}

void jxmext_class_outlet(maxext_class *c, long index, jxk_class *type, const char *description) {
  c->outlets.push_back(Port{index, type, description ? description : ""});
}

void maxext_class_set_default_method(maxext_class *c, maxext_inlet_handler handler) { c->handler = handler; }

// Binds every routing method once. Messages and attributes are also bound under their own names to
// route_anything, so they reach it with their selector.
void maxext_class_init_finalize(maxext_class *c) {
  t_class *h = c->host;
  for (const char *sel : {"int", "float", "symbol", "list"})
    class_addmethod(h, JXM_METHOD(route_plain), sel, A_GIMME, 0);
  class_addmethod(h, JXM_METHOD(route_object), jxm_str_obj->s_name, A_GIMME, 0);
  class_addmethod(h, JXM_METHOD(route_anything), "anything", A_GIMME, 0);
  for (const Message &m : c->messages)
    class_addmethod(h, JXM_METHOD(route_anything), m.name->s_name, A_GIMME, 0);
  for (const Attribute &a : c->attributes)
    class_addmethod(h, JXM_METHOD(route_anything), a.name->s_name, A_GIMME, 0);
  class_addmethod(h, JXM_METHOD(assist_method), "assist", A_CANT, 0);
  // DSP methods are bound only if maxext_class_dsp ran before this call.
  if (c->dsp) {
    class_addmethod(h, JXM_METHOD(dsp64_method), "dsp64", A_CANT, 0);
    class_dspinit(h);
  }
  class_register(gensym("box"), h);
}

long jxmext_class_inlet_count(maxext_class *c) { return static_cast<long>(c->inlets.size()); }

// Returns nullptr when the class has no inlets or the index is negative. In the test class, inlet
// 9 has no exact entry and resolves to the -1 description's type.
jxk_class *jxmext_class_inlet_type(maxext_class *c, long inlet) {
  if (!c || c->inlets.empty() || inlet < 0) return nullptr;
  const Port *further = nullptr;
  for (const Port &p : c->inlets) {
    if (p.index == inlet) return p.type;
    if (p.index == -1) further = &p;
  }
  // Beyond the described inlets: the description for all further ones, else the last one.
  return further ? further->type : c->inlets.back().type;
}

// argc and argv are not read here. The scope is taken from maxext_sym_hash_P at creation time, and
// one proxy is made for each inlet index from 1 to the highest described; -1 entries add none.
// Inlets 0, 1, 2 and -1 give two proxies, so three inlets.
maxext_object *maxext_init(maxext_class *c, long, t_atom *) {
  if (!c) return nullptr;
  maxext_object *x = static_cast<maxext_object *>(object_alloc(c->host));
  if (!x) return nullptr;
  x->ext_class = c;
  x->scope = maxext_sym_hash_P ? maxext_sym_hash_P->s_thing : nullptr;
  long highest = 0;
  for (const Port &p : c->inlets)
    if (p.index > highest) highest = p.index;
  if (highest > 0) {
    x->proxies = static_cast<void **>(std::calloc(static_cast<size_t>(highest), sizeof(void *)));
    if (!x->proxies) {
      object_free(x);
      return nullptr;
    }
    // Right to left, so that each proxy lands left of the ones made before it.
    for (long i = highest; i >= 1; --i) x->proxies[i - 1] = proxy_new(x, i, &x->inlet_number);
    x->proxy_count = highest;
  }
  return x;
}

// Counts the words before the first symbol starting with '@'. [1, two, @mode, 3] gives 2, and a
// list with no such word gives argc.
long jxmext_init_get_argument_count(long argc, const t_atom *argv) {
  for (long i = 0; i < argc; ++i)
    if (argv[i].a_type == A_SYM && argv[i].a_w.w_sym->s_name[0] == '@') return i;
  return argc;
}

void maxext_init_finalize(maxext_object *x, long argc, const t_atom *argv) {
  const maxext_class *c = x->ext_class;
  const long given = jxmext_init_get_argument_count(argc, argv);
  // Arguments apply in declaration order. A missing argument with no default is skipped, extra
  // given words are ignored, and an argument without a setter is skipped even if it has a default.
  for (size_t i = 0; i < c->arguments.size(); ++i) {
    const Argument &a = c->arguments[i];
    if (!a.setter) continue;
    if (static_cast<long>(i) < given)
      a.setter(x, 1, &argv[i]);
    else if (a.has_default)
      a.setter(x, 1, &a.def);
  }
  // Each "@name" word starts a group that runs up to the next '@' word. "@mode x y" calls the mode
  // setter with x and y.
  for (long i = given; i < argc;) {
    t_symbol *word = argv[i].a_w.w_sym;
    long j = i + 1;
    while (j < argc && !(argv[j].a_type == A_SYM && argv[j].a_w.w_sym->s_name[0] == '@')) ++j;
    // Strips the leading '@' before the lookup; an unknown word is reported with its '@'.
    const Attribute *attr = argv[i].a_type == A_SYM ? c->attribute(gensym(word->s_name + 1)) : nullptr;
    if (!attr)
      maxext_error(x, "unknown attribute %s", word->s_name);
    else if (j - i - 1 < 1)
      maxext_error(x, "%s: argument required", attr->name->s_name);
    else
      attr->setter(x, j - i - 1, argv + i + 1);
    i = j;
  }
}

// Accepts null. Frees DSP state, proxies and counts, but not the object record itself.
void maxext_delete(maxext_object *x) {
  if (!x) return;
  z_dsp_free(&x->px);
  for (long i = 0; i < x->proxy_count; ++i)
    if (x->proxies[i]) proxy_delete(x->proxies[i]);
  std::free(x->proxies);
  x->proxies = nullptr;
  x->proxy_count = 0;
  std::free(x->counts);
  x->counts = nullptr;
}

// Sets up DSP with no signal inlets and count signal outlets. counts always gets at least one
// entry, and count_size falls to 0 if allocation failed.
void jxmext_set_dsp_outlets(maxext_object *x, long count) {
  z_dsp_setup(&x->px, 0);
  for (long i = 0; i < count; ++i) outlet_new(x, "signal");
  x->signal_outlets = count;
  std::free(x->counts);
  x->counts = static_cast<short *>(std::calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(short)));
  x->count_size = x->counts ? count : 0;
}

// Does nothing outside dsp64_method. Otherwise it stores fn and arg on the object, where
// perform_trampoline reads them on each block.
void maxext_dsp_add(maxext_object *x, maxext_perform fn, void *arg) {
  if (!x->dsp64) return;
  x->perform = reinterpret_cast<void *>(fn);
  x->perform_arg = arg;
  dsp_add64(x->dsp64, reinterpret_cast<t_object *>(x), perform_trampoline, 0, nullptr);
}

// Nonzero when audio is off globally or this object's DSP is disabled.
int maxext_dsp_idle(maxext_object *x) { return !sys_getdspstate() || x->px.z_disabled != 0; }

// Posts as an error on the object; formatting goes through vpost's 1024-byte buffer.
void maxext_error(maxext_object *x, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vpost(x, false, fmt, ap);
  va_end(ap);
}

void maxext_warning(maxext_object *x, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vpost(x, true, fmt, ap);
  va_end(ap);
}

} // extern "C"
