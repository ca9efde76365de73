// Host classes, boxes, patchers, inlets, outlets and cords.
#include "internal.hpp"

#include <algorithm>
#include <cstring>

using namespace maxhost;
using namespace maxhost::detail;

namespace maxhost::detail {
void *attrMethodGetname(t_object *a);
void *attrMethodGettype(t_object *a);
void *attrMethodGetflags(t_object *a);
void attrFree(t_object *a);
void dictFree(t_object *x);
void atomarrayFree(t_object *x);
void binbufFree(t_object *x);
void clockFree(t_object *x);
void dsp64AddMethod(t_object *dsp64, t_object *x, t_perfroutine64 f, long flags, void *user);

// Creates a host class with no constructor and no argument types, so instances come only from
// allocHost with a record of `size` bytes. It registers the class under the nobox name space,
// which holds classes made from code rather than from box text.
t_class *hostClass(const char *name, long size, method freefn) {
  t_class *c = class_new(name, nullptr, freefn, size, nullptr, 0);
  class_register(gensym("nobox"), c);
  return c;
}
}  // namespace maxhost::detail

namespace {

// Each row is {attribute name, type symbol, element count as text}. The count is read with atol
// both here in initHostClasses and in newBox. A count above 1 makes an array attribute, so
// patching_rect holds four float64 values and varname holds one symbol.
const char *const kBoxAttrs[][3] = {
    {"annotation", "symbol", "1"},        {"hidden", "long", "1"},
    {"hint", "symbol", "1"},              {"ignoreclick", "long", "1"},
    {"patching_rect", "float64", "4"},    {"patching_position", "float64", "2"},
    {"patching_size", "float64", "2"},    {"presentation", "long", "1"},
    {"presentation_position", "float64", "2"}, {"presentation_rect", "float64", "4"},
    {"presentation_size", "float64", "2"}, {"varname", "symbol", "1"},
    {"background", "long", "1"},          {"parameter_enable", "long", "1"}};

// Accepts either a box or an object that attachObject linked to a box. It returns nullptr for any
// other object, or for an object that was never attached.
BoxImpl *boxOf(void *x) {
  if (isA(x, G().boxClass)) return implOf<BoxImpl>(x);
  ObjectState *st = state(x);
  return (st && st->box) ? implOf<BoxImpl>(st->box) : nullptr;
}

// Box attribute values live in BoxImpl::boxAttrs, keyed by attribute name, not in the host record.
// With no box behind x, this returns a successfully allocated array of zero atoms.
t_max_err boxAttrGet(void *x, t_object *attr, long *ac, t_atom **av) {
  BoxImpl *b = boxOf(x);
  std::vector<t_atom> v;
  if (b) v = b->boxAttrs[attr_getname(attr)];
  char alloc;
  t_max_err err = atom_alloc_array(static_cast<long>(v.size()), ac, av, &alloc);
  if (err) return err;
  std::copy(v.begin(), v.end(), *av);
  *ac = static_cast<long>(v.size());
  return MAX_ERR_NONE;
}

// Only as many atoms as the attribute already holds are copied: extra atoms are dropped, and
// missing ones keep their old values. For example, "10 20" on a patching_rect of "0 0 0 0" gives
// "10 20 0 0". Atoms are stored as given, with no conversion to the declared type.
t_max_err boxAttrSet(void *x, t_object *attr, long ac, t_atom *av) {
  BoxImpl *b = boxOf(x);
  if (!b) return MAX_ERR_GENERIC;
  auto &v = b->boxAttrs[attr_getname(attr)];
  long n = std::min<long>(ac, static_cast<long>(v.size()));
  for (long i = 0; i < n; ++i) v[static_cast<size_t>(i)] = av[i];
  // Only patching_rect is mirrored into BoxImpl::rect, as doubles, each time it is set. The
  // position and size attributes are not folded into it.
  if (attr_getname(attr) == gensym("patching_rect")) {
    b->rect.clear();
    for (const t_atom &a : v) b->rect.push_back(atom_getfloat(&a));
  }
  return MAX_ERR_NONE;
}

// Deletes only the box's BoxImpl. The object attached to the box is left alone.
void boxFree(t_object *x) { delete implOf<BoxImpl>(x); }
// Frees every cord the patcher owns, together with its line object, and then the patcher's own
// state.
void patcherFree(t_object *x) {
  auto *p = implOf<PatcherImpl>(x);
  if (!p) return;
  for (Cord *c : p->cords) {
    if (c->line) object_free(c->line);
    delete c;
  }
  delete p;
}

// Resolves box, then its object, then the outlet at that index. Index 0 is the leftmost outlet,
// because outlet_new inserts at the front. It returns nullptr when the box has no live object or
// the index is out of range.
Outlet *outletAt(t_object *box, int index) {
  t_object *x = jbox_get_object(box);
  if (!isLive(x)) return nullptr;
  auto &outs = state(x)->outlets;
  return (index >= 0 && index < static_cast<int>(outs.size())) ? outs[static_cast<size_t>(index)] : nullptr;
}

}  // namespace

namespace maxhost::detail {

// Every host class shares the record size of HostRecord<void>, and its real state hangs off that
// record. The attr class gets getname, gettype and getflags as A_CANT methods, so object_method
// can reach them. The box attributes are declared at offset 0 with boxAttrGet and boxAttrSet, so
// every read and write goes through BoxImpl.
void initHostClasses() {
  Global &g = G();
  long rec = static_cast<long>(sizeof(HostRecord<void>));
  g.attrClass = hostClass("attr", rec, reinterpret_cast<method>(attrFree));
  class_addmethod(g.attrClass, reinterpret_cast<method>(attrMethodGetname), "getname", A_CANT, 0);
  class_addmethod(g.attrClass, reinterpret_cast<method>(attrMethodGettype), "gettype", A_CANT, 0);
  class_addmethod(g.attrClass, reinterpret_cast<method>(attrMethodGetflags), "getflags", A_CANT, 0);
  g.dictClass = hostClass("dictionary", rec, reinterpret_cast<method>(dictFree));
  g.atomarrayClass = hostClass("atomarray", rec, reinterpret_cast<method>(atomarrayFree));
  g.binbufClass = hostClass("binbuf", rec, reinterpret_cast<method>(binbufFree));
  g.clockClass = hostClass("clock", rec, reinterpret_cast<method>(clockFree));
  g.patcherClass = hostClass("jpatcher", rec, reinterpret_cast<method>(patcherFree));
  g.dsp64Class = hostClass("dsp64", rec, nullptr);
  class_addmethod(g.dsp64Class, reinterpret_cast<method>(dsp64AddMethod), "dsp_add64", A_CANT, 0);
  initGraphClasses();
  g.boxClass = hostClass("jbox", rec, reinterpret_cast<method>(boxFree));
  for (auto &a : kBoxAttrs) {
    // The third column becomes the attribute's size: 4 for patching_rect, 1 for hidden.
    long n = std::atol(a[2]);
    t_object *attr = n > 1 ? attr_offset_array_new(a[0], gensym(a[1]), n, 0, reinterpret_cast<method>(boxAttrGet),
                                                   reinterpret_cast<method>(boxAttrSet), 0, 0)
                           : attr_offset_new(a[0], gensym(a[1]), 0, reinterpret_cast<method>(boxAttrGet),
                                             reinterpret_cast<method>(boxAttrSet), 0);
    class_addattr(g.boxClass, attr);
  }
}

// A one-shot guard around setup. Common symbols are initialised before the classes, because the
// class setup calls gensym. qelem_new and clock_new call this, so they work before any other setup
// has run.
void ensureInit() {
  static bool done = false;
  if (done) return;
  done = true;
  common_symbols_init();
  initHostClasses();
}

// Each box takes the next value of a global counter as its creation order. Every attribute from
// kBoxAttrs is filled with a default: the empty symbol, 0, or 0.0 for each element, so
// patching_rect reads "0 0 0 0". `patcher` must be a patcher host object. The box joins the
// patcher's list only after allocHost succeeds; if allocation fails, impl is deleted and nullptr
// is returned.
t_object *newBox(t_object *patcher, const std::string &text) {
  auto *impl = new BoxImpl();
  impl->patcher = patcher;
  impl->text = text;
  impl->order = ++G().boxOrder;
  for (auto &a : kBoxAttrs) {
    std::vector<t_atom> v(static_cast<size_t>(std::atol(a[2])));
    for (auto &at : v) {
      if (!std::strcmp(a[1], "symbol")) atom_setsym(&at, gensym(""));
      else if (!std::strcmp(a[1], "long")) atom_setlong(&at, 0);
      else atom_setfloat(&at, 0);
    }
    impl->boxAttrs[gensym(a[0])] = v;
  }
  auto *box = static_cast<t_object *>(allocHost(G().boxClass, impl));
  if (!box) { delete impl; return nullptr; }
  implOf<PatcherImpl>(patcher)->boxes.push_back(box);
  return box;
}

// Links the box to x. The back link, which object_getbox and boxOf rely on, is set only when x is
// live.
void attachObject(t_object *box, t_object *x) {
  implOf<BoxImpl>(box)->object = x;
  if (isLive(x)) state(x)->box = box;
}

// Every cord change goes through these two.
void patcherConnect(Cord *c) {
  auto *p = implOf<PatcherImpl>(implOf<BoxImpl>(c->srcBox)->patcher);
  p->cords.push_back(c);
  if (Outlet *o = outletAt(c->srcBox, c->outlet)) o->cords.push_back(c);
}

void patcherDisconnect(Cord *c) {
  // Nothing is done unless the source box is live.
  auto *bi = isLive(c->srcBox) ? implOf<BoxImpl>(c->srcBox) : nullptr;
  if (!bi) return;
  auto *p = implOf<PatcherImpl>(bi->patcher);
  // The cord is removed from the outlet by pointer value, including any duplicates.
  if (Outlet *o = outletAt(c->srcBox, c->outlet)) o->cords.erase(std::remove(o->cords.begin(), o->cords.end(), c), o->cords.end());
  auto it = std::find(p->cords.begin(), p->cords.end(), c);
  // The cord is deleted only when this patcher owns it. A cord missing from p->cords is just
  // detached from the outlet.
  if (it != p->cords.end()) {
    p->cords.erase(it);
    if (c->line) object_free(c->line);
    delete c;
  }
}

// There is always at least one inlet, the object's own leftmost inlet, or signalInlets when that
// is larger. Then each of the highest proxy id and the highest typed inlet number may raise the
// count to that number plus 1. For example, signalInlets 2 and proxies {1, 3} give 4.
int inletCount(t_object *x) {
  if (!isLive(x)) return 0;
  ObjectState *st = state(x);
  long n = std::max(1L, st->signalInlets);
  if (!st->proxies.empty()) n = std::max(n, st->proxies.rbegin()->first + 1);
  if (!st->typedInlets.empty()) n = std::max(n, st->typedInlets.rbegin()->first + 1);
  return static_cast<int>(n);
}

}  // namespace maxhost::detail

// Each of these three lookups returns nullptr for an object of the wrong class or one that is not
// live.
t_object *jbox_get_object(t_object *box) { return isA(box, G().boxClass) ? implOf<BoxImpl>(box)->object : nullptr; }
t_object *jbox_get_patcher(t_object *box) { return isA(box, G().boxClass) ? implOf<BoxImpl>(box)->patcher : nullptr; }
t_object *object_getbox(t_object *x) { return isLive(x) ? state(x)->box : nullptr; }

// ------------------------------------------------------------------ outlets

void *outlet_new(void *x, const char *type) {
  if (!isLive(x)) return nullptr;
  auto *o = new Outlet();
  o->owner = static_cast<t_object *>(x);
  // A null type, or any type other than "signal", gives a message outlet.
  o->signal = type && !std::strcmp(type, "signal");
  auto &outs = state(x)->outlets;
  outs.insert(outs.begin(), o);  // each new outlet goes left of the earlier ones
  return o;
}

namespace {
// The outlet's index is found by its current position among the owner's outlets. Every send is
// first recorded under captureMutex, in send order, along with whether any cord was connected. The
// record is taken even when nothing receives the message. A negative ac is clamped to 0.
void send(void *ov, t_symbol *sel, long ac, t_atom *av) {
  auto *o = static_cast<Outlet *>(ov);
  if (!o || !isLive(o->owner) || !sel) return;
  ObjectState *st = state(o->owner);
  auto &outs = st->outlets;
  int index = static_cast<int>(std::find(outs.begin(), outs.end(), o) - outs.begin());
  if (ac < 0) ac = 0;
  {
    std::lock_guard<std::mutex> lock(G().captureMutex);
    G().outletMsgs.push_back({o->owner, st->box, index, sel, std::vector<t_atom>(av, av + ac), G().now,
                              !o->cords.empty()});
  }
  // Copy the cords and the atoms: receivers may change the patch or reuse the sender's array.
  std::vector<Cord> cords;
  for (Cord *c : o->cords) cords.push_back(*c);
  std::vector<t_atom> atoms(av, av + ac);
  // Delivery follows connection order. Each receiver gets its own copy of the atoms, so one
  // receiver's changes to them do not reach the next.
  for (const Cord &c : cords) {
    t_object *dst = jbox_get_object(c.dstBox);
    std::vector<t_atom> copy = atoms;
    deliver(dst, c.inlet, sel, static_cast<long>(copy.size()), copy.data());
  }
}
}  // namespace

// Every outlet_ call returns nullptr whatever happened.
void *outlet_bang(void *o) { send(o, gensym("bang"), 0, nullptr); return nullptr; }
void *outlet_int(void *o, t_atom_long n) {
  t_atom a;
  atom_setlong(&a, n);
  send(o, gensym("int"), 1, &a);
  return nullptr;
}
void *outlet_float(void *o, double f) {
  t_atom a;
  atom_setfloat(&a, f);
  send(o, gensym("float"), 1, &a);
  return nullptr;
}
// The selector argument is ignored: the message is always sent as "list".
void *outlet_list(void *o, t_symbol *, short ac, t_atom *av) {
  send(o, gensym("list"), ac, av);
  return nullptr;
}
void *outlet_anything(void *o, t_symbol *s, short ac, t_atom *av) {
  send(o, s, ac, av);
  return nullptr;
}

// ------------------------------------------------------------------ inlets

void *proxy_new(void *x, long id, long *stuffloc) {
  // Id 0 is refused, because inlet 0 belongs to the object itself. A second proxy with the same id
  // replaces the first proxy's stuffloc. The handle is the id cast to a pointer rather than an
  // allocation, which is why proxy_delete has nothing to free.
  if (!isLive(x) || id < 1) return nullptr;
  state(x)->proxies[id] = stuffloc;
  return reinterpret_cast<void *>(static_cast<intptr_t>(id));
}
void proxy_delete(void *) {}
// Reports the inlet number recorded in the object's state, or 0 for an object that is not live.
long proxy_getinlet(t_object *x) { return isLive(x) ? state(x)->currentInlet : 0; }
// intin and floatin record the inlet's type as 'i' or 'f', keyed by inlet number; the last call
// for a number wins. The handle is the number itself, and numbers below 1 are refused.
void *intin(void *x, short n) {
  if (!isLive(x) || n < 1) return nullptr;
  state(x)->typedInlets[n] = 'i';
  return reinterpret_cast<void *>(static_cast<intptr_t>(n));
}
void *floatin(void *x, short n) {
  if (!isLive(x) || n < 1) return nullptr;
  state(x)->typedInlets[n] = 'f';
  return reinterpret_cast<void *>(static_cast<intptr_t>(n));
}
