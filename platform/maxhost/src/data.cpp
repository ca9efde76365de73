// Dictionaries, atom arrays, preset buffers and the registry of named dictionaries.
#include "internal.hpp"

#include <algorithm>
#include <cstring>

using namespace maxhost;
using namespace maxhost::detail;

namespace {

// Checks the object's class before casting, so any pointer that is not a dictionary yields null
// and the public calls below return MAX_ERR_INVALID_PTR instead of misreading it.
DictImpl *dimpl(const t_dictionary *d) {
  return isA(const_cast<t_dictionary *>(d), G().dictClass) ? implOf<DictImpl>(const_cast<t_dictionary *>(d)) : nullptr;
}
AtomArrayImpl *aimpl(const t_atomarray *a) {
  return isA(const_cast<t_atomarray *>(a), G().atomarrayClass) ? implOf<AtomArrayImpl>(const_cast<t_atomarray *>(a)) : nullptr;
}

// Only A_OBJ atoms whose object is still live count as owned; plain numbers and symbols need no
// cleanup, and a dead pointer is never freed twice.
bool ownedObject(const t_atom &a) {
  return a.a_type == A_OBJ && isLive(a.a_w.w_obj);
}

// Resets the type to A_NOTHING after freeing, so a later release of the same slot does nothing.
void releaseValue(t_atom &a) {
  if (ownedObject(a)) object_free(a.a_w.w_obj);
  a.a_type = A_NOTHING;
}

// Keys are compared by symbol pointer, not by string, so lookup relies on symbols being interned;
// a linear scan means cost grows with the entry count.
const DictEntry *findEntry(const t_dictionary *d, t_symbol *key) {
  DictImpl *di = dimpl(d);
  if (!di || !key) return nullptr;
  for (const DictEntry &e : di->entries)
    if (e.key == key) return &e;
  return nullptr;
}

// Replaces the value of an existing key in place, keeping its position, or appends a new entry at
// the end, which is what gives the insertion order used by the ordered key listing.
t_max_err put(t_dictionary *d, t_symbol *key, const t_atom &v) {
  DictImpl *di = dimpl(d);
  if (!di || !key) return MAX_ERR_INVALID_PTR;
  for (DictEntry &e : di->entries)
    if (e.key == key) {
      // Storing the very object already held under this key must not free it first; otherwise the
      // entry would keep a freed pointer. Any other old value, including a different object, is
      // released because the dictionary owns it.
      if (!(e.value.a_type == A_OBJ && v.a_type == A_OBJ && e.value.a_w.w_obj == v.a_w.w_obj))
        releaseValue(e.value);
      e.value = v;
      return MAX_ERR_NONE;
    }
  di->entries.push_back({key, v});
  return MAX_ERR_NONE;
}

t_max_err keys(const t_dictionary *d, long *numkeys, t_symbol ***out, bool sorted) {
  DictImpl *di = dimpl(d);
  if (!di || !numkeys || !out) return MAX_ERR_INVALID_PTR;
  std::vector<t_symbol *> k;
  for (const DictEntry &e : di->entries) k.push_back(e.key);
  if (sorted)
    std::stable_sort(k.begin(), k.end(), [](t_symbol *a, t_symbol *b) { return std::strcmp(a->s_name, b->s_name) < 0; });
  // Allocates at least one slot so an empty dictionary still gets a valid block; the caller then
  // sees zero keys but must still free the block with dictionary_freekeys.
  auto *mem = static_cast<t_symbol **>(sysmem_newptr(static_cast<long>(std::max<size_t>(k.size(), 1) * sizeof(t_symbol *))));
  if (!mem) return MAX_ERR_OUT_OF_MEM;
  // The array holds the dictionary's symbol pointers, not copies of the names.
  std::copy(k.begin(), k.end(), mem);
  *numkeys = static_cast<long>(k.size());
  *out = mem;
  return MAX_ERR_NONE;
}

}  // namespace

namespace maxhost::detail {
void dictFree(t_object *x) {
  DictImpl *di = implOf<DictImpl>(x);
  if (!di) return;
  if (di->registeredName) {
    auto &reg = G().dictRegistry;
    auto it = reg.find(di->registeredName);
    // The registry entry is removed only if it still maps this name to this very object, so
    // freeing cannot drop a registration that another dictionary holds.
    if (it != reg.end() && it->second == x) reg.erase(it);
  }
  // Entries are released before the impl is deleted so owned objects such as nested atom arrays
  // are freed with the dictionary.
  for (DictEntry &e : di->entries) releaseValue(e.value);
  delete di;
}
void atomarrayFree(t_object *x) { delete implOf<AtomArrayImpl>(x); }
void binbufFree(t_object *x) { delete implOf<BinbufImpl>(x); }
std::vector<std::vector<t_atom>> binbufLines(t_object *b) {
  auto *bi = isA(b, G().binbufClass) ? implOf<BinbufImpl>(b) : nullptr;
  // Returns a copy of the lines, or an empty list when the object is not a preset buffer.
  return bi ? bi->lines : std::vector<std::vector<t_atom>>{};
}
}  // namespace maxhost::detail

t_dictionary *dictionary_new(void) {
  ensureInit();
  auto *impl = new DictImpl();
  void *d = allocHost(G().dictClass, impl);
  // If the host object cannot be made, the impl is deleted here and null is returned.
  if (!d) delete impl;
  return static_cast<t_dictionary *>(d);
}

t_max_err dictionary_clear(t_dictionary *d) {
  DictImpl *di = dimpl(d);
  if (!di) return MAX_ERR_INVALID_PTR;
  // Owned values are freed before the vector is cleared; clearing alone would leave their objects
  // allocated.
  for (DictEntry &e : di->entries) releaseValue(e.value);
  di->entries.clear();
  return MAX_ERR_NONE;
}

t_max_err dictionary_appendlong(t_dictionary *d, t_symbol *key, t_atom_long v) {
  t_atom a;
  atom_setlong(&a, v);
  return put(d, key, a);
}
t_max_err dictionary_appendfloat(t_dictionary *d, t_symbol *key, double v) {
  t_atom a;
  atom_setfloat(&a, v);
  return put(d, key, a);
}
t_max_err dictionary_appendsym(t_dictionary *d, t_symbol *key, t_symbol *v) {
  t_atom a;
  atom_setsym(&a, v);
  return put(d, key, a);
}
t_max_err dictionary_appendatom(t_dictionary *d, t_symbol *key, const t_atom *v) {
  if (!v) return MAX_ERR_INVALID_PTR;
  return put(d, key, *v);
}
t_max_err dictionary_appendatoms(t_dictionary *d, t_symbol *key, long ac, t_atom *av) {
  // A single atom is stored directly rather than wrapped; any other count, including zero, becomes
  // a new atom array that the dictionary then owns. For example ac 3 stores one A_OBJ atom
  // pointing at a three-atom array.
  if (ac == 1 && av) return put(d, key, av[0]);
  t_atomarray *arr = atomarray_new(ac, av);
  if (!arr) return MAX_ERR_OUT_OF_MEM;
  t_atom a;
  atom_setobj(&a, arr);
  t_max_err err = put(d, key, a);
  // If storing fails, the freshly made array is freed so it is not lost.
  if (err) object_free(arr);
  return err;
}
// The dictionary takes ownership of the object: it is freed when the entry is replaced, deleted or
// cleared, or when the dictionary is freed.
t_max_err dictionary_appendobject(t_dictionary *d, t_symbol *key, t_object *v) {
  t_atom a;
  atom_setobj(&a, v);
  return put(d, key, a);
}
t_max_err dictionary_appendatomarray(t_dictionary *d, t_symbol *key, t_object *v) {
  return dictionary_appendobject(d, key, v);
}
t_max_err dictionary_appenddictionary(t_dictionary *d, t_symbol *key, t_object *v) {
  return dictionary_appendobject(d, key, v);
}

long dictionary_hasentry(t_dictionary *d, t_symbol *key) { return findEntry(d, key) ? 1 : 0; }
t_atom_long dictionary_getentrycount(t_dictionary *d) {
  return dimpl(d) ? static_cast<t_atom_long>(dimpl(d)->entries.size()) : 0;
}

t_max_err dictionary_getlong(const t_dictionary *d, t_symbol *key, t_atom_long *v) {
  const DictEntry *e = findEntry(d, key);
  if (!v) return MAX_ERR_INVALID_PTR;
  // The stored type must match exactly; a float entry makes this return MAX_ERR_GENERIC rather
  // than a converted integer.
  if (!e || e->value.a_type != A_LONG) return MAX_ERR_GENERIC;
  *v = e->value.a_w.w_long;
  return MAX_ERR_NONE;
}
t_max_err dictionary_getfloat(const t_dictionary *d, t_symbol *key, double *v) {
  const DictEntry *e = findEntry(d, key);
  if (!v) return MAX_ERR_INVALID_PTR;
  if (!e || e->value.a_type != A_FLOAT) return MAX_ERR_GENERIC;
  *v = e->value.a_w.w_float;
  return MAX_ERR_NONE;
}
t_max_err dictionary_getsym(const t_dictionary *d, t_symbol *key, t_symbol **v) {
  const DictEntry *e = findEntry(d, key);
  if (!v) return MAX_ERR_INVALID_PTR;
  if (!e || e->value.a_type != A_SYM) return MAX_ERR_GENERIC;
  *v = e->value.a_w.w_sym;
  return MAX_ERR_NONE;
}
t_max_err dictionary_getatom(const t_dictionary *d, t_symbol *key, t_atom *v) {
  const DictEntry *e = findEntry(d, key);
  if (!v) return MAX_ERR_INVALID_PTR;
  if (!e) return MAX_ERR_GENERIC;
  *v = e->value;
  return MAX_ERR_NONE;
}
t_max_err dictionary_getobject(const t_dictionary *d, t_symbol *key, t_object **v) {
  const DictEntry *e = findEntry(d, key);
  if (!v) return MAX_ERR_INVALID_PTR;
  if (!e || e->value.a_type != A_OBJ) return MAX_ERR_GENERIC;
  *v = e->value.a_w.w_obj;
  return MAX_ERR_NONE;
}
t_max_err dictionary_getdictionary(const t_dictionary *d, t_symbol *key, t_object **v) {
  t_max_err err = dictionary_getobject(d, key, v);
  // When the key holds an object of another class, the out pointer is reset to null so the caller
  // never gets a wrongly typed object.
  if (!err && !isA(*v, G().dictClass)) return *v = nullptr, MAX_ERR_GENERIC;
  return err;
}
t_max_err dictionary_getatomarray(const t_dictionary *d, t_symbol *key, t_object **v) {
  t_max_err err = dictionary_getobject(d, key, v);
  if (!err && !isA(*v, G().atomarrayClass)) return *v = nullptr, MAX_ERR_GENERIC;
  return err;
}
t_max_err dictionary_getatoms(const t_dictionary *d, t_symbol *key, long *ac, t_atom **av) {
  if (!ac || !av) return MAX_ERR_INVALID_PTR;
  const DictEntry *e = findEntry(d, key);
  if (!e) return MAX_ERR_GENERIC;
  // For an atom array the returned pointer points into the array's own storage; otherwise it
  // points at the entry's atom. Neither is a copy, so the pointer is only valid until the entry
  // changes.
  if (atomisatomarray(&e->value))
    return atomarray_getatoms(reinterpret_cast<t_atomarray *>(e->value.a_w.w_obj), ac, av);
  *ac = 1;
  *av = const_cast<t_atom *>(&e->value);
  return MAX_ERR_NONE;
}
long dictionary_entryisatomarray(const t_dictionary *d, t_symbol *key) {
  const DictEntry *e = findEntry(d, key);
  return e && atomisatomarray(&e->value);
}
long dictionary_entryisdictionary(const t_dictionary *d, t_symbol *key) {
  const DictEntry *e = findEntry(d, key);
  return e && atomisdictionary(&e->value);
}
t_max_err dictionary_deleteentry(t_dictionary *d, t_symbol *key) {
  DictImpl *di = dimpl(d);
  if (!di) return MAX_ERR_INVALID_PTR;
  for (auto it = di->entries.begin(); it != di->entries.end(); ++it)
    if (it->key == key) {
      // Unlike dictionary_chuckentry, the value is freed as well as removed.
      releaseValue(it->value);
      di->entries.erase(it);
      return MAX_ERR_NONE;
    }
  return MAX_ERR_GENERIC;
}
t_max_err dictionary_chuckentry(t_dictionary *d, t_symbol *key) {
  DictImpl *di = dimpl(d);
  if (!di) return MAX_ERR_INVALID_PTR;
  for (auto it = di->entries.begin(); it != di->entries.end(); ++it)
    if (it->key == key) {
      // The value is removed without being freed, so ownership of any object it held passes back
      // to the caller.
      di->entries.erase(it);
      return MAX_ERR_NONE;
    }
  return MAX_ERR_GENERIC;
}
t_max_err dictionary_getkeys(const t_dictionary *d, long *numkeys, t_symbol ***k) {
  // Sorted lists keys by name with strcmp, so entries added as "b" then "a" come back as "a", "b";
  // the ordered variant keeps insertion order.
  return keys(d, numkeys, k, true);
}
t_max_err dictionary_getkeys_ordered(const t_dictionary *d, long *numkeys, t_symbol ***k) {
  return keys(d, numkeys, k, false);
}
void dictionary_freekeys(t_dictionary *, long, t_symbol **k) { sysmem_freeptr(k); }

t_max_err dictionary_copyunique(t_dictionary *d, t_dictionary *from) {
  DictImpl *src = dimpl(from);
  if (!dimpl(d) || !src) return MAX_ERR_INVALID_PTR;
  for (const DictEntry &e : src->entries) {
    // Keys already present in the destination are left unchanged.
    if (dictionary_hasentry(d, e.key)) continue;
    // Atom arrays are copied into a new array so the two dictionaries never share one owned
    // object; other object values, such as nested dictionaries, are not copied at all.
    if (atomisatomarray(&e.value)) {
      long ac = 0;
      t_atom *av = nullptr;
      atomarray_getatoms(reinterpret_cast<t_atomarray *>(e.value.a_w.w_obj), &ac, &av);
      t_atomarray *copy = atomarray_new(ac, av);
      dictionary_appendobject(d, e.key, reinterpret_cast<t_object *>(copy));
    } else if (e.value.a_type != A_OBJ) {
      put(d, e.key, e.value);
    }
  }
  return MAX_ERR_NONE;
}

long atomisatomarray(const t_atom *a) {
  return a && a->a_type == A_OBJ && isA(a->a_w.w_obj, G().atomarrayClass);
}
long atomisdictionary(const t_atom *a) {
  return a && a->a_type == A_OBJ && isA(a->a_w.w_obj, G().dictClass);
}

// ------------------------------------------------------------------ registry of dictionaries

t_dictionary *dictobj_register(t_dictionary *d, t_symbol **name) {
  DictImpl *di = dimpl(d);
  if (!di) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto &reg = G().dictRegistry;
  // A null or empty requested name is replaced by a fresh unique symbol.
  t_symbol *want = (name && *name && (*name)->s_name[0]) ? *name : symbol_unique();
  auto it = reg.find(want);
  // If another dictionary already holds the name, a unique name is chosen instead, so one name
  // never maps to two dictionaries. Re-registering the same dictionary under its own name keeps
  // it.
  if (it != reg.end() && it->second != reinterpret_cast<t_object *>(d)) want = symbol_unique();
  // Moving to a new name drops the old one, so a dictionary is listed under at most one name; e.g.
  // "foo" then "bar" leaves only "bar".
  if (di->registeredName && di->registeredName != want) reg.erase(di->registeredName);
  di->registeredName = want;
  reg[want] = reinterpret_cast<t_object *>(d);
  // The name actually used is written back, so callers learn the unique name they were given.
  if (name) *name = want;
  return d;
}

t_max_err dictobj_unregister(t_dictionary *d) {
  DictImpl *di = dimpl(d);
  // Fails for a dictionary that was never registered or is already unregistered.
  if (!di || !di->registeredName) return MAX_ERR_INVALID_PTR;
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  G().dictRegistry.erase(di->registeredName);
  di->registeredName = nullptr;
  return MAX_ERR_NONE;
}

t_dictionary *dictobj_findregistered_retain(t_symbol *name) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto it = G().dictRegistry.find(name);
  if (it == G().dictRegistry.end()) return nullptr;
  // The returned dictionary carries an extra reference that the caller must give back with
  // dictobj_release.
  object_retain(it->second);
  return reinterpret_cast<t_dictionary *>(it->second);
}

t_dictionary *dictobj_findregistered_clone(t_symbol *name) {
  t_dictionary *src = dictobj_findregistered_retain(name);
  if (!src) return nullptr;
  t_dictionary *copy = dictionary_new();
  // The clone is built with dictionary_copyunique, so it gets the same limits on which object
  // values are copied.
  if (copy) dictionary_copyunique(copy, src);
  // The reference taken by the lookup is released once copying is done; the clone is independent
  // of the registered dictionary.
  dictobj_release(src);
  return copy;
}

t_max_err dictobj_release(t_dictionary *d) {
  if (!dimpl(d)) return MAX_ERR_INVALID_PTR;
  return object_release(reinterpret_cast<t_object *>(d));
}

t_symbol *dictobj_namefromptr(t_dictionary *d) { return dimpl(d) ? dimpl(d)->registeredName : nullptr; }

// ------------------------------------------------------------------ atom arrays

t_atomarray *atomarray_new(long ac, t_atom *av) {
  ensureInit();
  auto *impl = new AtomArrayImpl();
  // The atoms are copied into the array; a null pointer or non-positive count gives an empty
  // array.
  if (ac > 0 && av) impl->atoms.assign(av, av + ac);
  void *a = allocHost(G().atomarrayClass, impl);
  if (!a) delete impl;
  return static_cast<t_atomarray *>(a);
}
t_max_err atomarray_setatoms(t_atomarray *x, long ac, t_atom *av) {
  AtomArrayImpl *ai = aimpl(x);
  if (!ai) return MAX_ERR_INVALID_PTR;
  // A non-positive count or null pointer clears the array instead of copying.
  ai->atoms.assign(av, av + ((ac > 0 && av) ? ac : 0));
  return MAX_ERR_NONE;
}
t_max_err atomarray_getatoms(t_atomarray *x, long *ac, t_atom **av) {
  AtomArrayImpl *ai = aimpl(x);
  if (!ai || !ac || !av) return MAX_ERR_INVALID_PTR;
  *ac = static_cast<long>(ai->atoms.size());
  *av = ai->atoms.data();
  return MAX_ERR_NONE;
}
t_max_err atomarray_copyatoms(t_atomarray *x, long *ac, t_atom **av) {
  AtomArrayImpl *ai = aimpl(x);
  if (!ai || !ac || !av) return MAX_ERR_INVALID_PTR;
  long n = static_cast<long>(ai->atoms.size());
  // Unlike getatoms this returns a separate copy in a block of at least one slot, which the caller
  // owns and must free.
  auto *mem = static_cast<t_atom *>(sysmem_newptr(std::max(n, 1L) * static_cast<long>(sizeof(t_atom))));
  if (!mem) return MAX_ERR_OUT_OF_MEM;
  std::copy(ai->atoms.begin(), ai->atoms.end(), mem);
  *ac = n;
  *av = mem;
  return MAX_ERR_NONE;
}
t_atom_long atomarray_getsize(t_atomarray *x) { return aimpl(x) ? static_cast<t_atom_long>(aimpl(x)->atoms.size()) : 0; }
t_max_err atomarray_getindex(t_atomarray *x, long index, t_atom *av) {
  AtomArrayImpl *ai = aimpl(x);
  if (!ai || !av) return MAX_ERR_INVALID_PTR;
  // Out-of-range indices, including negative ones, return MAX_ERR_GENERIC and leave the out atom
  // unchanged.
  if (index < 0 || index >= static_cast<long>(ai->atoms.size())) return MAX_ERR_GENERIC;
  *av = ai->atoms[static_cast<size_t>(index)];
  return MAX_ERR_NONE;
}
void atomarray_appendatom(t_atomarray *x, t_atom *a) {
  if (aimpl(x) && a) aimpl(x)->atoms.push_back(*a);
}
void atomarray_appendatoms(t_atomarray *x, long ac, t_atom *av) {
  if (aimpl(x) && ac > 0 && av) aimpl(x)->atoms.insert(aimpl(x)->atoms.end(), av, av + ac);
}
void atomarray_clear(t_atomarray *x) {
  if (aimpl(x)) aimpl(x)->atoms.clear();
}

// ------------------------------------------------------------------ preset buffers

t_binbuf *binbuf_new(void) {
  ensureInit();
  auto *impl = new BinbufImpl();
  void *b = allocHost(G().binbufClass, impl);
  if (!b) delete impl;
  return static_cast<t_binbuf *>(b);
}

void binbuf_insert(void *b, t_symbol *s, short argc, t_atom *argv) {
  // Any object that is not a preset buffer is ignored silently.
  if (!isA(b, G().binbufClass)) return;
  std::vector<t_atom> line;
  // Each call adds one line; a given symbol becomes the line's first atom, followed by the argc
  // atoms, so a symbol with two atoms gives a three-atom line.
  if (s) {
    t_atom a;
    atom_setsym(&a, s);
    line.push_back(a);
  }
  if (argc > 0 && argv) line.insert(line.end(), argv, argv + argc);
  implOf<BinbufImpl>(b)->lines.push_back(std::move(line));
}
