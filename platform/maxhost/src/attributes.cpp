// Attributes: storage accessors, filters, attribute attributes, instance attributes, creation words.
#include "internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace maxhost;
using namespace maxhost::detail;

namespace {

// Builds an AttrImpl record holding name, type, flags and accessors, then attaches it to a new
// host object of the attribute class through allocHost. A null type defaults to long storage. When
// allocation fails the result is null, so callers must check it.
t_object *newAttr(t_symbol *name, t_symbol *type, long flags, method get, method set) {
  ensureInit();
  auto *impl = new AttrImpl();
  impl->name = name;
  impl->type = type ? type : gensym("long");
  impl->flags = flags;
  impl->getter = get;
  impl->setter = set;
  auto *a = static_cast<t_object *>(allocHost(G().attrClass, impl));
  // When allocHost returns null, nothing refers to impl any more, so it is deleted here rather
  // than left behind.
  if (!a) delete impl;
  return a;
}

// Storage kinds describe how one element of an offset-stored attribute is laid out in the object's
// memory. Unknown covers any unrecognised type name: it reads as long 0 and writes nothing.
enum class Storage { Char, Long, Float32, Float64, Symbol, Atom, Object, Unknown };

// Matches the exact type text and accepts aliases: "int" maps to Long, "float" to Float32 (not
// double), "double" to Float64, "sym" to Symbol and "obj" to Object. A null type is treated as the
// empty name and gives Unknown.
Storage storageOf(t_symbol *type) {
  const char *t = type ? type->s_name : "";
  if (!std::strcmp(t, "char")) return Storage::Char;
  if (!std::strcmp(t, "long") || !std::strcmp(t, "int")) return Storage::Long;
  if (!std::strcmp(t, "float32") || !std::strcmp(t, "float")) return Storage::Float32;
  if (!std::strcmp(t, "float64") || !std::strcmp(t, "double")) return Storage::Float64;
  if (!std::strcmp(t, "symbol") || !std::strcmp(t, "sym")) return Storage::Symbol;
  if (!std::strcmp(t, "atom")) return Storage::Atom;
  if (!std::strcmp(t, "object") || !std::strcmp(t, "obj")) return Storage::Object;
  return Storage::Unknown;
}

// Byte stride between array elements: char 1, float32 4, atom a full t_atom, and 8 for every other
// kind (long, float64, symbol, object, unknown), matching the copy widths used in readElement and
// writeElement.
size_t elementSize(Storage s) {
  switch (s) {
    case Storage::Char: return 1;
    case Storage::Float32: return 4;
    case Storage::Atom: return sizeof(t_atom);
    default: return 8;
  }
}

// memcpy reads the value without requiring p to be aligned. Char storage is read as signed, so
// stored bytes range from -128 to 127. Unknown storage yields long 0.
t_atom readElement(const char *p, Storage s) {
  t_atom a;
  switch (s) {
    case Storage::Char: atom_setlong(&a, *reinterpret_cast<const signed char *>(p)); break;
    case Storage::Long: { t_atom_long v; std::memcpy(&v, p, 8); atom_setlong(&a, v); break; }
    case Storage::Float32: { float v; std::memcpy(&v, p, 4); atom_setfloat(&a, v); break; }
    case Storage::Float64: { double v; std::memcpy(&v, p, 8); atom_setfloat(&a, v); break; }
    case Storage::Symbol: { t_symbol *v; std::memcpy(&v, p, 8); atom_setsym(&a, v); break; }
    case Storage::Atom: std::memcpy(&a, p, sizeof a); break;
    case Storage::Object: { t_object *v; std::memcpy(&v, p, 8); atom_setobj(&a, v); break; }
    default: atom_setlong(&a, 0); break;
  }
  return a;
}

// Converts through the atom_get* readers before storing. For example, a float atom 2.7 written to
// Long storage becomes 2, because atom_getlong truncates, and a symbol atom written to Long
// storage becomes 0. Unknown storage leaves memory untouched.
void writeElement(char *p, Storage s, const t_atom &a) {
  switch (s) {
    case Storage::Char: *reinterpret_cast<signed char *>(p) = static_cast<signed char>(atom_getlong(&a)); break;
    case Storage::Long: { t_atom_long v = atom_getlong(&a); std::memcpy(p, &v, 8); break; }
    case Storage::Float32: { float v = static_cast<float>(atom_getfloat(&a)); std::memcpy(p, &v, 4); break; }
    case Storage::Float64: { double v = atom_getfloat(&a); std::memcpy(p, &v, 8); break; }
    case Storage::Symbol: { t_symbol *v = atom_getsym(&a); std::memcpy(p, &v, 8); break; }
    case Storage::Atom: std::memcpy(p, &a, sizeof a); break;
    case Storage::Object: { void *v = atom_getobj(&a); std::memcpy(p, &v, 8); break; }
    default: break;
  }
}

// Self-stored attributes return their kept vector. Others read from the object at offset: one
// element, or `size` elements for arrays. When offsetcount is set, the count stored there is used
// instead, clamped to the range 0 to size. With size 4, a stored count of 7 gives 4 elements and a
// count of -1 gives none.
std::vector<t_atom> defaultValues(void *x, AttrImpl *ai) {
  if (ai->selfStored) return ai->value;
  Storage s = storageOf(ai->type);
  const char *base = static_cast<const char *>(x);
  long n = 1;
  if (ai->array) {
    n = ai->size;
    // An offsetcount of 0 means there is no count field. When present, the count is read as an
    // 8-byte t_atom_long.
    if (ai->offsetcount > 0) {
      t_atom_long c;
      std::memcpy(&c, base + ai->offsetcount, 8);
      n = std::clamp<t_atom_long>(c, 0, ai->size);
    }
  }
  std::vector<t_atom> out;
  for (long i = 0; i < n; ++i) out.push_back(readElement(base + ai->offset + i * elementSize(s), s));
  return out;
}

// atom_alloc_array reuses *av when it already has room for n atoms and otherwise allocates a new
// buffer. The count is then set to the actual number of values in either case.
t_max_err defaultGet(void *x, t_object *attr, long *ac, t_atom **av) {
  AttrImpl *ai = attrImpl(attr);
  std::vector<t_atom> vals = defaultValues(x, ai);
  long n = static_cast<long>(vals.size());
  char alloc = 0;
  t_max_err err = atom_alloc_array(n, ac, av, &alloc);
  if (err) return err;
  std::copy(vals.begin(), vals.end(), *av);
  *ac = n;
  return MAX_ERR_NONE;
}

// Self-stored attributes replace their vector. When they own an object value and the new first
// atom is absent or a different object, the old object is freed first. Offset-stored attributes
// write min(ac, size) elements for arrays, or only the first atom otherwise, and update the count
// field when there is one. For example, size 4 with 6 atoms writes 4 elements and stores count 4.
t_max_err defaultSet(void *x, t_object *attr, long ac, t_atom *av) {
  AttrImpl *ai = attrImpl(attr);
  if (ai->selfStored) {
    if (ai->ownsObjectValue && !ai->value.empty() && ai->value[0].a_type == A_OBJ &&
        (ac < 1 || av[0].a_w.w_obj != ai->value[0].a_w.w_obj))
      object_free(ai->value[0].a_w.w_obj);
    // std::max turns a negative ac into an empty range instead of a reversed one.
    ai->value.assign(av, av + std::max(ac, 0L));
    return MAX_ERR_NONE;
  }
  // An empty set leaves the object's memory as it was. A self-stored value, by contrast, becomes
  // empty above.
  if (ac < 1 || !av) return MAX_ERR_NONE;
  Storage s = storageOf(ai->type);
  char *base = static_cast<char *>(x);
  long n = ai->array ? std::min(ac, ai->size) : 1;
  for (long i = 0; i < n; ++i) writeElement(base + ai->offset + i * elementSize(s), s, av[i]);
  if (ai->array && ai->offsetcount > 0) {
    t_atom_long c = n;
    std::memcpy(base + ai->offsetcount, &c, 8);
  }
  return MAX_ERR_NONE;
}

// Clamps only long and float atoms in place; symbols and objects pass through untouched. Floats
// are held to the range clipMin to clipMax. Longs are compared as doubles and moved to the nearest
// integer inside the range: with min 0.5 and max 9.5, long 0 becomes 1 and long 12 becomes 9. Each
// bound applies only when its use flag is set.
void clipAtoms(AttrImpl *ai, long ac, t_atom *av) {
  if (!ai->clip) return;
  for (long i = 0; i < ac; ++i) {
    if (av[i].a_type != A_LONG && av[i].a_type != A_FLOAT) continue;
    double v = atom_getfloat(av + i);
    if (ai->useMin && v < ai->clipMin) v = ai->clipMin;
    if (ai->useMax && v > ai->clipMax) v = ai->clipMax;
    if (av[i].a_type == A_LONG) {
      t_atom_long l = av[i].a_w.w_long;
      if (ai->useMin && static_cast<double>(l) < ai->clipMin) l = static_cast<t_atom_long>(std::ceil(ai->clipMin));
      if (ai->useMax && static_cast<double>(l) > ai->clipMax) l = static_cast<t_atom_long>(std::floor(ai->clipMax));
      atom_setlong(av + i, l);
    } else {
      atom_setfloat(av + i, v);
    }
  }
}

// Chooses the custom setter when one is present and the default one otherwise. No clipping or
// opacity checks happen here.
void callSetter(void *x, t_object *attr, long ac, t_atom *av) {
  AttrImpl *ai = attrImpl(attr);
  if (ai->setter)
    reinterpret_cast<t_attr_setter>(ai->setter)(x, attr, ac, av);
  else
    defaultSet(x, attr, ac, av);
}

// Target of deferred sets. The object may be freed before the deferred call runs, so liveness is
// checked and the attribute is looked up again by name rather than kept as a pointer.
void deferredSetter(void *x, t_symbol *name, short ac, t_atom *av) {
  if (!isLive(x)) return;
  if (t_object *attr = findAttr(x, name)) callSetter(x, attr, ac, av);
}

// Splits on spaces, tabs and newlines into non-empty words, with no quote handling. Null text
// gives no words. For example, " a  b\tc" gives "a", "b" and "c".
std::vector<std::string> words(const char *text) {
  std::vector<std::string> out;
  std::string cur;
  for (const char *p = text ? text : ""; *p; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\n') {
      if (!cur.empty()) out.push_back(cur), cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// An attribute replaces an earlier one of the same name (which is freed).
t_max_err addOrReplace(std::vector<t_object *> &list, t_object *attr) {
  // Names are compared by symbol pointer, which is the same as comparing text because gensym
  // returns one symbol per text. The replaced attribute is freed and its slot reused, so the list
  // order is kept.
  for (auto &a : list)
    if (attrImpl(a)->name == attrImpl(attr)->name) {
      object_free(a);
      a = attr;
      return MAX_ERR_NONE;
    }
  list.push_back(attr);
  return MAX_ERR_NONE;
}

// Linear search that returns the first attribute with this name, or null when none matches.
t_object *findIn(const std::vector<t_object *> &list, t_symbol *name) {
  for (t_object *a : list)
    if (attrImpl(a)->name == name) return a;
  return nullptr;
}

}  // namespace

namespace maxhost::detail {

// Returns null for anything that is not a live attribute object, so callers reject bad pointers by
// checking the result.
AttrImpl *attrImpl(t_object *attr) { return isA(attr, G().attrClass) ? implOf<AttrImpl>(attr) : nullptr; }

// Searches attributes added to this instance first, then the class's attributes, then those of the
// object's box. Instance attributes therefore shadow class attributes of the same name.
t_object *findAttr(void *x, t_symbol *name, bool includeBox) {
  if (!isLive(x) || !name) return nullptr;
  ObjectState *st = state(x);
  if (t_object *a = findIn(st->attrs, name)) return a;
  if (t_class *c = object_class(x))
    if (t_object *a = findIn(cimpl(c)->attrs, name)) return a;
  // Passing false stops the search after the box, even if the box has a box of its own.
  if (includeBox && st->box && st->box != x) return findAttr(st->box, name, false);
  return nullptr;
}

// Overwrites the kept value directly, bypassing the setter, clipping and flags. A pointer that is
// not an attribute is ignored.
void setAtomsOnAttr(t_object *attr, long ac, const t_atom *av) {
  AttrImpl *ai = attrImpl(attr);
  if (ai) ai->value.assign(av, av + ac);
}

}  // namespace maxhost::detail

// The offset is the byte position inside the object that defaultGet and defaultSet read and write.
t_object *attr_offset_new(const char *name, t_symbol *type, long flags, method mget, method mset,
                          long offset) {
  if (!name) return nullptr;
  t_object *a = newAttr(gensym(name), type, flags, mget, mset);
  if (a) attrImpl(a)->offset = offset;
  return a;
}

// Array attribute of up to `size` elements starting at offset. When offsetcount is positive, it is
// where the current element count is kept as an 8-byte long. A negative size is rejected.
t_object *attr_offset_array_new(const char *name, t_symbol *type, long size, long flags, method mget,
                                method mset, long offsetcount, long offset) {
  if (!name || size < 0) return nullptr;
  t_object *a = newAttr(gensym(name), type, flags, mget, mset);
  if (!a) return nullptr;
  AttrImpl *ai = attrImpl(a);
  ai->offset = offset;
  ai->offsetcount = offsetcount;
  ai->size = size;
  ai->array = true;
  return a;
}

// Clipping applies to values set through object_attr_setvalueof. A bound whose use flag is zero is
// still stored but ignored.
t_max_err attr_addfilter_clip(void *attr, double min, double max, long usemin, long usemax) {
  AttrImpl *ai = attrImpl(static_cast<t_object *>(attr));
  if (!ai) return MAX_ERR_INVALID_PTR;
  ai->clip = true;
  ai->clipMin = min;
  ai->clipMax = max;
  ai->useMin = usemin != 0;
  ai->useMax = usemax != 0;
  return MAX_ERR_NONE;
}

namespace {
// One parsed word as an atom of the given storage (others unchanged).
t_atom atomAs(Storage s, const t_atom &w) {
  t_atom a = w;
  if (s == Storage::Long || s == Storage::Char) atom_setlong(&a, atom_getlong(&w));
  else if (s == Storage::Float32 || s == Storage::Float64) atom_setfloat(&a, atom_getfloat(&w));
  else if (s == Storage::Symbol && w.a_type != A_SYM) atom_setsym(&a, gensym(atomsToText(1, &w).c_str()));
  return a;
}
}  // namespace

// Stores an attribute of an attribute as a self-stored sub-attribute in the attribute's own state.
// default, minvalue and maxvalue parse the text in the outer attribute's type unless a type is
// given. enumvals keeps each blank-separated word as a symbol. order, invisible, dontreset and
// save keep one long, 0 when the text is empty. Any other name keeps the whole text as one symbol.
t_max_err attr_addattr_parse(t_object *attr, const char *attrname2, t_symbol *given, long flags,
                             const char *text) {
  AttrImpl *ai = attrImpl(attr);
  if (!ai || !attrname2) return MAX_ERR_INVALID_PTR;
  std::string n = attrname2;
  std::vector<t_atom> vals;
  // A given type is recorded (values converted to it); without one, the name decides.
  const bool typed = given && given->s_name[0];
  // Symbol is the type for any name not matched by the branches below.
  t_symbol *type = gensym("symbol");
  if (n == "default" || n == "minvalue" || n == "maxvalue") {
    type = typed ? given : ai->type;
    Storage s = storageOf(type);
    for (const t_atom &w : parseText(text ? text : "")) vals.push_back(atomAs(s, w));
  } else if (n == "enumvals") {
    for (const std::string &w : words(text)) {
      t_atom a;
      atom_setsym(&a, gensym(w.c_str()));
      vals.push_back(a);
    }
  } else if (n == "order" || n == "invisible" || n == "dontreset" || n == "save") {
    type = gensym("long");
    auto parsed = parseText(text ? text : "");
    t_atom a;
    atom_setlong(&a, parsed.empty() ? 0 : atom_getlong(parsed.data()));
    vals.push_back(a);
  } else {
    t_atom a;
    atom_setsym(&a, gensym(text ? text : ""));
    vals.push_back(a);
  }
  // When the given type's storage differs from the one the name chose, the text is parsed again
  // under the given type. For example, "label" with type long and text "3" yields long 3 instead
  // of symbol "3".
  if (typed && storageOf(type) != storageOf(given)) {
    vals.clear();
    for (const t_atom &w : parseText(text ? text : "")) vals.push_back(atomAs(storageOf(given), w));
  }
  if (typed) type = given;
  ObjectState *st = state(attr);
  // An existing sub-attribute is updated in place. On first use, one is created as self-stored and
  // appended to the attribute's list.
  t_object *aa = findIn(st->attrs, gensym(attrname2));
  if (!aa) {
    aa = newAttr(gensym(attrname2), type, flags, nullptr, nullptr);
    if (!aa) return MAX_ERR_OUT_OF_MEM;
    attrImpl(aa)->selfStored = true;
    st->attrs.push_back(aa);
  }
  attrImpl(aa)->type = type;
  attrImpl(aa)->flags = flags;
  attrImpl(aa)->value = std::move(vals);
  return MAX_ERR_NONE;
}

// The class then holds the attribute in its list; class_free frees every attribute in that list. A
// same-named attribute already there is freed and replaced.
t_max_err class_addattr(t_class *c, t_object *attr) {
  AttrImpl *ai = attrImpl(attr);
  if (!cimpl(c) || !ai) return MAX_ERR_INVALID_PTR;
  auto &list = cimpl(c)->attrs;
  return addOrReplace(list, attr);
}

t_object *class_attr_get(t_class *c, t_symbol *name) {
  return cimpl(c) ? findIn(cimpl(c)->attrs, name) : nullptr;
}

// An unknown attribute name gives MAX_ERR_GENERIC before any text is parsed.
t_max_err class_attr_addattr_parse(t_class *c, const char *attrname, const char *attrname2,
                                   t_symbol *type, long flags, const char *text) {
  t_object *attr = attrname ? class_attr_get(c, gensym(attrname)) : nullptr;
  if (!attr) return MAX_ERR_GENERIC;
  return attr_addattr_parse(attr, attrname2, type, flags, text);
}

// Both accessors are overwritten, so passing null for one of them returns that direction to the
// default behaviour.
t_max_err class_attr_accessors(t_class *c, const char *attrname, method getter, method setter) {
  t_object *attr = attrname ? class_attr_get(c, gensym(attrname)) : nullptr;
  if (!attr) return MAX_ERR_GENERIC;
  attrImpl(attr)->getter = getter;
  attrImpl(attr)->setter = setter;
  return MAX_ERR_NONE;
}

t_symbol *attr_getname(t_object *attr) { return attrImpl(attr) ? attrImpl(attr)->name : nullptr; }
t_symbol *attr_gettype(t_object *attr) { return attrImpl(attr) ? attrImpl(attr)->type : nullptr; }
long attr_getflags(t_object *attr) { return attrImpl(attr) ? attrImpl(attr)->flags : 0; }
t_max_err attr_setflags(t_object *attr, long flags) {
  if (!attrImpl(attr)) return MAX_ERR_INVALID_PTR;
  attrImpl(attr)->flags = flags;
  return MAX_ERR_NONE;
}

t_max_err object_addattr(void *x, t_object *attr) {
  AttrImpl *ai = attrImpl(attr);
  if (!isLive(x) || !ai) return MAX_ERR_INVALID_PTR;
  auto &list = state(x)->attrs;
  return addOrReplace(list, attr);
}

t_max_err object_deleteattr(void *x, t_symbol *name) {
  if (!isLive(x)) return MAX_ERR_INVALID_PTR;
  auto &list = state(x)->attrs;
  // Only instance attributes are searched, so a class attribute of the same name stays visible
  // through findAttr afterwards.
  for (auto it = list.begin(); it != list.end(); ++it)
    if (attrImpl(*it)->name == name) {
      object_free(*it);
      list.erase(it);
      return MAX_ERR_NONE;
    }
  return MAX_ERR_GENERIC;
}

// The value comes from one variadic argument chosen by the first format character: 'o' object, 's'
// symbol, 'l' long, 'f' double. Only that first character is read, and any other character fails.
// Without a given type, objects get type "object" and other values get "atom".
t_max_err object_addattr_format(void *x, const char *attrname, t_symbol *type, long flags,
                                const char *fmt, ...) {
  if (!isLive(x) || !attrname || !fmt) return MAX_ERR_INVALID_PTR;
  t_atom a;
  va_list ap;
  va_start(ap, fmt);
  switch (*fmt) {
    case 'o': atom_setobj(&a, va_arg(ap, void *)); break;
    case 's': atom_setsym(&a, va_arg(ap, t_symbol *)); break;
    case 'l': atom_setlong(&a, va_arg(ap, t_atom_long)); break;
    case 'f': atom_setfloat(&a, va_arg(ap, double)); break;
    default: va_end(ap); return MAX_ERR_GENERIC;
  }
  va_end(ap);
  t_object *attr = newAttr(gensym(attrname), type ? type : gensym(*fmt == 'o' ? "object" : "atom"),
                           flags, nullptr, nullptr);
  if (!attr) return MAX_ERR_OUT_OF_MEM;
  AttrImpl *ai = attrImpl(attr);
  ai->selfStored = true;
  ai->value = {a};
  // Host data objects (dictionaries, atom arrays) given to an attribute live with it.
  ai->ownsObjectValue = *fmt == 'o' && (isA(a.a_w.w_obj, G().dictClass) || isA(a.a_w.w_obj, G().atomarrayClass));
  return object_addattr(x, attr);
}

t_object *object_attr_get(void *x, t_symbol *name) { return findAttr(x, name); }

// Goes through the normal getter path, then frees the returned buffer, so the caller receives only
// the first atom's object pointer, or null.
t_object *object_attr_getobj(void *x, t_symbol *name) {
  long ac = 0;
  t_atom *av = nullptr;
  if (object_attr_getvalueof(x, name, &ac, &av) != MAX_ERR_NONE) return nullptr;
  t_object *o = (ac >= 1 && av[0].a_type == A_OBJ) ? av[0].a_w.w_obj : nullptr;
  sysmem_freeptr(av);
  return o;
}

t_max_err object_attr_setobj(void *x, t_symbol *name, t_object *o) {
  t_atom a;
  atom_setobj(&a, o);
  return object_attr_setvalueof(x, name, 1, &a);
}

// Collects names from the instance list, the class list, and then both lists of the box, dropping
// duplicates while keeping first-seen order. Room for at least one entry is allocated so an empty
// result still has a valid array. The caller frees it with sysmem_freeptr.
t_max_err object_attr_getnames(void *x, long *argc, t_symbol ***argv) {
  if (!isLive(x) || !argc || !argv) return MAX_ERR_INVALID_PTR;
  std::vector<t_symbol *> names;
  auto add = [&](const std::vector<t_object *> &list) {
    for (t_object *a : list)
      if (std::find(names.begin(), names.end(), attrImpl(a)->name) == names.end())
        names.push_back(attrImpl(a)->name);
  };
  ObjectState *st = state(x);
  add(st->attrs);
  add(cimpl(object_class(x))->attrs);
  if (st->box && st->box != x) {
    add(state(st->box)->attrs);
    add(cimpl(object_class(st->box))->attrs);
  }
  auto *mem = static_cast<t_symbol **>(sysmem_newptr(static_cast<long>(std::max<size_t>(names.size(), 1) * sizeof(t_symbol *))));
  if (!mem) return MAX_ERR_OUT_OF_MEM;
  std::copy(names.begin(), names.end(), mem);
  *argc = static_cast<long>(names.size());
  *argv = mem;
  return MAX_ERR_NONE;
}

// Attributes with opaque get fail instead of reporting a value. A custom getter receives the
// caller's ac and av unchanged, so allocating the buffer is left to it.
t_max_err object_attr_getvalueof(void *x, t_symbol *name, long *ac, t_atom **av) {
  if (!ac || !av) return MAX_ERR_INVALID_PTR;
  t_object *attr = findAttr(x, name);
  if (!attr) return MAX_ERR_GENERIC;
  AttrImpl *ai = attrImpl(attr);
  if (ai->flags & ATTR_GET_OPAQUE) return MAX_ERR_GENERIC;
  if (ai->getter) return reinterpret_cast<t_attr_getter>(ai->getter)(x, attr, ac, av);
  return defaultGet(x, attr, ac, av);
}

// The atoms are copied before clipping, so the caller's array is never modified. With
// ATTR_SET_DEFER_LOW the clipped copy is queued and MAX_ERR_NONE is returned at once; otherwise
// the setter's own result is returned.
t_max_err object_attr_setvalueof(void *x, t_symbol *name, long ac, t_atom *av) {
  if (ac > 0 && !av) return MAX_ERR_INVALID_PTR;
  t_object *attr = findAttr(x, name);
  if (!attr) return MAX_ERR_GENERIC;
  AttrImpl *ai = attrImpl(attr);
  if (ai->flags & ATTR_SET_OPAQUE) return MAX_ERR_GENERIC;
  std::vector<t_atom> vals(av, av + std::max(ac, 0L));
  clipAtoms(ai, static_cast<long>(vals.size()), vals.data());
  if (ai->flags & ATTR_SET_DEFER_LOW) {
    defer_low(x, reinterpret_cast<method>(deferredSetter), name, static_cast<short>(vals.size()),
              vals.data());
    return MAX_ERR_NONE;
  }
  if (ai->setter)
    return reinterpret_cast<t_attr_setter>(ai->setter)(x, attr, static_cast<long>(vals.size()), vals.data());
  return defaultSet(x, attr, static_cast<long>(vals.size()), vals.data());
}

namespace {
// When the get fails or yields no atoms, an A_NOTHING atom is returned, which the atom_get*
// readers turn into 0 or the empty symbol.
t_atom firstValue(void *x, t_symbol *name) {
  long ac = 0;
  t_atom *av = nullptr;
  t_atom out;
  out.a_type = A_NOTHING;
  out.a_w.w_long = 0;
  if (object_attr_getvalueof(x, name, &ac, &av) == MAX_ERR_NONE && ac > 0) out = av[0];
  sysmem_freeptr(av);
  return out;
}
}  // namespace

// The typed getters convert the first value only; for example, float 2.9 read as a long gives 2.
t_atom_long object_attr_getlong(void *x, t_symbol *name) {
  t_atom a = firstValue(x, name);
  return atom_getlong(&a);
}
t_atom_float object_attr_getfloat(void *x, t_symbol *name) {
  t_atom a = firstValue(x, name);
  return atom_getfloat(&a);
}
t_symbol *object_attr_getsym(void *x, t_symbol *name) {
  t_atom a = firstValue(x, name);
  return atom_getsym(&a);
}
// Each typed setter wraps its value in one atom and goes through object_attr_setvalueof, so
// clipping, opacity and deferral still apply.
t_max_err object_attr_setlong(void *x, t_symbol *name, t_atom_long v) {
  t_atom a;
  atom_setlong(&a, v);
  return object_attr_setvalueof(x, name, 1, &a);
}
t_max_err object_attr_setfloat(void *x, t_symbol *name, t_atom_float v) {
  t_atom a;
  atom_setfloat(&a, v);
  return object_attr_setvalueof(x, name, 1, &a);
}
t_max_err object_attr_setsym(void *x, t_symbol *name, t_symbol *v) {
  t_atom a;
  atom_setsym(&a, v);
  return object_attr_setvalueof(x, name, 1, &a);
}
long object_attr_getflags(void *x, t_symbol *name) { return attr_getflags(findAttr(x, name)); }
t_max_err object_attr_setflags(void *x, t_symbol *name, long flags) {
  return attr_setflags(findAttr(x, name), flags);
}

// Every key is checked and the loop does not stop at the first miss, so the key array is always
// freed. The result is MAX_ERR_GENERIC if any key names no attribute.
t_max_err attr_dictionary_check(void *x, t_dictionary *d) {
  if (!isLive(x) || !d) return MAX_ERR_INVALID_PTR;
  long n = 0;
  t_symbol **keys = nullptr;
  if (dictionary_getkeys_ordered(d, &n, &keys) != MAX_ERR_NONE) return MAX_ERR_GENERIC;
  t_max_err err = MAX_ERR_NONE;
  for (long i = 0; i < n; ++i)
    if (!findAttr(x, keys[i])) err = MAX_ERR_GENERIC;
  dictionary_freekeys(d, n, keys);
  return err;
}

// Keys that name attributes are set in key order. Unknown keys, failed reads and set errors are
// skipped, so once the keys are obtained the result is MAX_ERR_NONE.
t_max_err attr_dictionary_process(void *x, t_dictionary *d) {
  if (!isLive(x) || !d) return MAX_ERR_INVALID_PTR;
  long n = 0;
  t_symbol **keys = nullptr;
  if (dictionary_getkeys_ordered(d, &n, &keys) != MAX_ERR_NONE) return MAX_ERR_GENERIC;
  for (long i = 0; i < n; ++i) {
    if (!findAttr(x, keys[i])) continue;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, keys[i], &ac, &av) == MAX_ERR_NONE)
      object_attr_setvalueof(x, keys[i], ac, av);
  }
  dictionary_freekeys(d, n, keys);
  return MAX_ERR_NONE;
}

// Returns the index of the first "@name" symbol, where attribute arguments begin, or ac when there
// is none (0 for a negative ac). For example, [3, "foo", "@size", 4] gives 2.
long attr_args_offset(short ac, t_atom *av) {
  for (short i = 0; i < ac; ++i)
    if (av[i].a_type == A_SYM && av[i].a_w.w_sym && av[i].a_w.w_sym->s_name[0] == '@') return i;
  return ac < 0 ? 0 : ac;
}

// Each "@name" group runs to the next "@" symbol or to the end. For example, ["@a", 1, 2, "@b"]
// sets a to (1 2) and b to no atoms. An unknown name posts an error and processing continues with
// the next group.
void attr_args_process(void *x, short ac, t_atom *av) {
  if (!isLive(x) || ac <= 0 || !av) return;
  long i = attr_args_offset(ac, av);
  while (i < ac) {
    // Skipping the first character drops the '@'.
    t_symbol *name = gensym(av[i].a_w.w_sym->s_name + 1);
    long j = i + 1;
    while (j < ac && !(av[j].a_type == A_SYM && av[j].a_w.w_sym->s_name[0] == '@')) ++j;
    if (findAttr(x, name))
      object_attr_setvalueof(x, name, j - i - 1, av + i + 1);
    else
      object_error(static_cast<t_object *>(x), "%s: no such attribute", name->s_name);
    i = j;
  }
}

// Methods of attribute objects reachable through object_method.
namespace maxhost::detail {
// These wrappers let object_method reach attribute objects. The flags are returned packed into a
// pointer-sized integer.
void *attrMethodGetname(t_object *a) { return attr_getname(a); }
void *attrMethodGettype(t_object *a) { return attr_gettype(a); }
void *attrMethodGetflags(t_object *a) { return reinterpret_cast<void *>(static_cast<intptr_t>(attr_getflags(a))); }
// Frees an owned dictionary or atom array value first, then the AttrImpl record.
void attrFree(t_object *a) {
  AttrImpl *ai = implOf<AttrImpl>(a);
  if (!ai) return;
  if (ai->ownsObjectValue && !ai->value.empty() && ai->value[0].a_type == A_OBJ)
    object_free(ai->value[0].a_w.w_obj);
  delete ai;
}
}  // namespace maxhost::detail
