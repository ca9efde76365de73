// Objects, classes, matrices, names, heap, package data and the cubic table.
#include "jxm/jxm.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// One recursive lock guards the class table and the package table. It is recursive because a class
// setup or a package init runs under it and may call functions that take it again.
std::recursive_mutex &library_mutex() {
  static std::recursive_mutex m;
  return m;
}

// Process-lifetime tables: never destroyed, so that late users at exit still find them.
std::map<t_symbol *, jxk_class *> &class_table() {
  static auto *table = new std::map<t_symbol *, jxk_class *>;
  return *table;
}

// Built-in classes are static and have size 0, so jxk_object_create refuses them until
// jxk_class_init gives fmat and fvec their sizes. The object-kind s_any can never be instantiated.
// Their names stay null until jxmlib_init sets them.
jxk_class s_void{nullptr, JXK_KIND_VOID, 0, 0, nullptr, nullptr, nullptr};
jxk_class s_number{nullptr, JXK_KIND_NUMBER, 0, 0, nullptr, nullptr, nullptr};
jxk_class s_symbol{nullptr, JXK_KIND_SYMBOL, 0, 0, nullptr, nullptr, nullptr};
jxk_class s_signal{nullptr, JXK_KIND_SIGNAL, 0, 0, nullptr, nullptr, nullptr};
jxk_class s_varargs{nullptr, JXK_KIND_VARARGS, 0, 0, nullptr, nullptr, nullptr};
jxk_class s_anything{nullptr, JXK_KIND_ANYTHING, 0, 0, nullptr, nullptr, nullptr};
jxk_class s_any{nullptr, JXK_KIND_OBJECT, 0, 0, nullptr, nullptr, nullptr};
jxk_class s_fmat{nullptr, JXK_KIND_OBJECT, 0, 0, nullptr, nullptr, nullptr};
jxk_class s_fvec{nullptr, JXK_KIND_OBJECT, 0, 0, nullptr, nullptr, nullptr};

int fmat_construct(jxk_object *self, long argc, const t_atom *argv) {
  fmat *m = reinterpret_cast<fmat *>(self);
  if (pthread_rwlock_init(&m->sob.lock, nullptr) != 0) return -1;
  // Up to two integer arguments give rows and cols, and a missing one counts as 0, so a bare
  // create makes an empty 0 x 0 matrix.
  const long rows = argc > 0 ? static_cast<long>(atom_getlong(&argv[0])) : 0;
  const long cols = argc > 1 ? static_cast<long>(atom_getlong(&argv[1])) : 0;
  // values is still null from the zeroed allocation, so fmat_resize frees nothing. On failure the
  // lock is destroyed here, because jxk_object_create only frees the memory and does not call the
  // destructor.
  if (fmat_resize(m, rows, cols) != 0) {
    pthread_rwlock_destroy(&m->sob.lock);
    return -1;
  }
  return 0;
}

void fmat_destruct(jxk_object *self) {
  fmat *m = reinterpret_cast<fmat *>(self);
  std::free(m->values);
  pthread_rwlock_destroy(&m->sob.lock);
}

// A vector holds one reference on its matrix, taken in fvec_create. Dropping it here may destroy
// the matrix.
void fvec_destruct(jxk_object *self) {
  fvec *v = reinterpret_cast<fvec *>(self);
  if (v->matrix) jxk_object_release(&v->matrix->sob.ob);
}

// Rows of the cubic table, built at compile time.
struct CubicRows {
  float w[256][4];
};
// Evaluated as a constant expression, so the table is fixed data. Row r holds the four weights at
// u = r / 256; for example row 128 (u = 0.5) is (0.3125, 0.9375, -0.3125, 0.0625), which sums to
// 1.
constexpr CubicRows make_cubic_rows() {
  CubicRows t{};
  for (int r = 0; r < 256; ++r) {
    const double u = r / 256.0;
    t.w[r][0] = static_cast<float>((1.0 - u) * (2.0 - u) * (3.0 - u) / 6.0);
    t.w[r][1] = static_cast<float>(u * (2.0 - u) * (3.0 - u) / 2.0);
    t.w[r][2] = static_cast<float>(-u * (1.0 - u) * (3.0 - u) / 2.0);
    t.w[r][3] = static_cast<float>(u * (1.0 - u) * (2.0 - u) / 6.0);
  }
  return t;
}
constexpr CubicRows kCubicRows = make_cubic_rows();

// ----- name registry
struct NameEntry {
  t_atom value{};
  void *provider = nullptr;
  jxk_scope owner = nullptr; // scope that made the binding
};
// Local bindings are keyed by (scope, name) and global ones by name alone. A global entry keeps
// the scope that made it as owner, and only that owner may change, unbind or localise it. The
// registry has its own mutex, separate from the library lock.
struct Registry {
  std::mutex mutex;
  std::map<std::pair<jxk_scope, t_symbol *>, NameEntry> local;
  std::map<t_symbol *, NameEntry> global;
};
Registry &registry() {
  static auto *r = new Registry;
  return *r;
}

// ----- package data
struct PackageBlock {
  void *block;
  size_t size;
};
std::map<std::string, PackageBlock> &package_table() {
  static auto *table = new std::map<std::string, PackageBlock>;
  return *table;
}

} // namespace

extern "C" {

// Public pointers to the static classes. They are usable at once, but the classes are unnamed and
// fmat/fvec unsized until jxmlib_init.
jxk_class *jxk_void_class = &s_void;
jxk_class *jxk_number_class = &s_number;
jxk_class *jxk_symbol_class = &s_symbol;
jxk_class *jxmext_pseudoclass_signal = &s_signal;
jxk_class *jxmext_pseudoclass_varargs = &s_varargs;
jxk_class *jxmext_pseudoclass_anything = &s_anything;
jxk_class *jxmext_pseudoclass_any = &s_any;
jxk_class *fmat_class = &s_fmat;
jxk_class *fvec_class = &s_fvec;

t_symbol *jxm_str_obj = nullptr;
t_symbol *jxk_s_on = nullptr, *jxk_s_off = nullptr, *jxk_s_yes = nullptr, *jxk_s_no = nullptr,
         *jxk_s_read = nullptr, *jxk_s_write = nullptr, *jxk_s_local = nullptr, *jxk_s_global = nullptr;
t_symbol *maxext_sym_hash_P = nullptr, *maxext_sym_hash_D = nullptr;

// An A_NOTHING atom, which jxk_name_set_value treats as a request to unbind.
const t_atom jxk_null = {A_NOTHING, {0}};
const float (*const jxk_cubic_table)[4] = kCubicRows.w;

// std::call_once makes concurrent callers wait until the first one finishes. The symbols and class
// names are set before fmat and fvec enter the class table, and jxk_class_find can find those two
// only after that.
void jxmlib_init(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    jxm_str_obj = gensym("jxm_obj");
    jxk_s_on = gensym("on");
    jxk_s_off = gensym("off");
    jxk_s_yes = gensym("yes");
    jxk_s_no = gensym("no");
    jxk_s_read = gensym("read");
    jxk_s_write = gensym("write");
    jxk_s_local = gensym("local");
    jxk_s_global = gensym("global");
    maxext_sym_hash_P = gensym("#P");
    maxext_sym_hash_D = gensym("#D");
    s_void.name = gensym("void");
    s_number.name = gensym("number");
    s_symbol.name = gensym("symbol");
    s_signal.name = gensym("signal");
    s_varargs.name = gensym("varargs");
    s_anything.name = gensym("anything");
    s_any.name = gensym("JXM object");
    jxk_class_init(&s_fmat, sizeof(fmat), fmat_construct, fmat_destruct, nullptr);
    s_fmat.name = gensym("fmat");
    // fvec has no constructor because fvec_create fills in the fields after creation.
    jxk_class_init(&s_fvec, sizeof(fvec), nullptr, fvec_destruct, nullptr);
    s_fvec.name = gensym("fvec");
    std::lock_guard<std::recursive_mutex> hold(library_mutex());
    class_table()[s_fmat.name] = &s_fmat;
    class_table()[s_fvec.name] = &s_fvec;
  });
}

// ---------------------------------------------------------------- classes and objects

jxk_class *jxk_class_install_private(t_symbol *name, jxk_class_setup setup) {
  // jxmlib_init runs first, so fmat and fvec are already in the table and the built-in names
  // exist.
  jxmlib_init();
  std::lock_guard<std::recursive_mutex> hold(library_mutex());
  auto it = class_table().find(name);
  // A name that is already installed, including "fmat" or "fvec", answers the existing class
  // without running setup again.
  if (it != class_table().end()) return it->second;
  // A new class starts as a private object class of size 0, so setup must call jxk_class_init or
  // every creation fails. If allocation fails, nothing is stored and a later call tries again.
  jxk_class *c = new (std::nothrow) jxk_class{name, JXK_KIND_OBJECT, 1, 0, nullptr, nullptr, nullptr};
  if (!c) return nullptr;
  // setup runs under the library lock before the class is stored, so no other thread can find the
  // class until setup has returned.
  if (setup) setup(c);
  class_table()[name] = c;
  return c;
}

// Sets every field except name and is_private, and makes the kind an object kind.
void jxk_class_init(jxk_class *c, long size, jxk_constructor ctor, jxk_destructor dtor, jxk_describer describe) {
  c->kind = JXK_KIND_OBJECT;
  c->size = size;
  c->constructor = ctor;
  c->destructor = dtor;
  c->describe = describe;
}

jxk_class *jxk_class_find(t_symbol *name) {
  std::lock_guard<std::recursive_mutex> hold(library_mutex());
  auto it = class_table().find(name);
  return it == class_table().end() ? nullptr : it->second;
}

jxk_object *jxk_object_create(jxk_class *c, long argc, const t_atom *argv) {
  // Refuses a null class, any non-object kind and any size too small for the header, which rules
  // out all pseudoclasses and s_any.
  if (!c || c->kind != JXK_KIND_OBJECT || c->size < static_cast<long>(sizeof(jxk_object))) return nullptr;
  // calloc zeroes the record, so refcount starts at 0 and every field the constructor leaves alone
  // is zero or null.
  jxk_object *o = static_cast<jxk_object *>(std::calloc(1, static_cast<size_t>(c->size)));
  if (!o) return nullptr;
  o->jclass = c;
  // A failing constructor gets no destructor call, so it must undo its own partial work, as
  // fmat_construct does with its lock.
  if (c->constructor && c->constructor(o, argc, argv) != 0) {
    std::free(o);
    return nullptr;
  }
  return o;
}

void jxk_object_destroy(jxk_object *o) {
  if (!o) return;
  if (o->jclass && o->jclass->destructor) o->jclass->destructor(o);
  std::free(o);
}

void jxk_object_retain(jxk_object *o) {
  // Relaxed ordering is enough for an increment made by a caller that already holds the object.
  if (o) __atomic_fetch_add(&o->refcount, 1, __ATOMIC_RELAXED);
}

int jxk_object_release(jxk_object *o) {
  if (!o) return 0;
  // Exactly one release sees the count leave 1 (or leave 0 for an object never held).
  const int32_t before = __atomic_fetch_sub(&o->refcount, 1, __ATOMIC_ACQ_REL);
  // For example, after two retains the first release sees 2 and answers 0, and the second sees 1
  // and destroys the object. An object never retained is destroyed by its first release, which
  // sees 0. ACQ_REL makes the other holders' earlier writes visible before the destroy.
  if (before == 1 || before == 0) {
    jxk_object_destroy(o);
    return 1;
  }
  return 0;
}

int32_t jxk_object_refcount(const jxk_object *o) { return o ? __atomic_load_n(&o->refcount, __ATOMIC_RELAXED) : 0; }

// Nothing is appended for a null object or a null class.
void jxk_object_describe(jxk_object *o, jxk_array *out) {
  if (!o || !o->jclass) return;
  if (o->jclass->describe)
    o->jclass->describe(o, out);
  else
    jxk_array_append_symbol(out, o->jclass->name);
}

void jxk_array_init(jxk_array *a) { *a = jxk_array{0, 0, nullptr}; }

void jxk_array_free(jxk_array *a) {
  std::free(a->atoms);
  jxk_array_init(a);
}

void jxk_array_append_symbol(jxk_array *a, t_symbol *s) {
  // Capacity starts at 8 and then doubles. If realloc fails, the symbol is not appended and the
  // array keeps its old contents.
  if (a->count == a->capacity) {
    const long cap = a->capacity ? a->capacity * 2 : 8;
    void *grown = std::realloc(a->atoms, sizeof(t_atom) * static_cast<size_t>(cap));
    if (!grown) return;
    a->atoms = static_cast<t_atom *>(grown);
    a->capacity = cap;
  }
  atom_setsym(&a->atoms[a->count++], s);
}

// A null atom, an unknown type, and an object reference whose pointer or class is null all answer
// the void class.
jxk_class *jxmrte_atom_get_class(const t_atom *a) {
  if (!a) return &s_void;
  switch (a->a_type) {
  case A_LONG:
  case A_FLOAT: return &s_number;
  case A_SYM: return &s_symbol;
  case JXM_A_OBJECT: {
    jxk_object *o = reinterpret_cast<jxk_object *>(a->a_w.w_obj);
    return o && o->jclass ? o->jclass : &s_void;
  }
  default: return &s_void;
  }
}

// Stores the pointer only; no reference is taken.
void jxmrte_atom_set_object(t_atom *a, jxk_object *o) {
  a->a_type = JXM_A_OBJECT;
  a->a_w.w_obj = reinterpret_cast<t_object *>(o);
}

jxk_object *jxmrte_atom_get_object(const t_atom *a) {
  return a && a->a_type == JXM_A_OBJECT ? reinterpret_cast<jxk_object *>(a->a_w.w_obj) : nullptr;
}

// ---------------------------------------------------------------- matrices and vectors

void jxk_safeobject_lock_shared(jxk_object *o) { pthread_rwlock_rdlock(&reinterpret_cast<jxk_safeobject *>(o)->lock); }
void jxk_safeobject_lock(jxk_object *o) { pthread_rwlock_wrlock(&reinterpret_cast<jxk_safeobject *>(o)->lock); }
void jxk_safeobject_unlock(jxk_object *o) { pthread_rwlock_unlock(&reinterpret_cast<jxk_safeobject *>(o)->lock); }

fmat *fmat_create(long rows, long cols) {
  jxmlib_init();
  t_atom args[2];
  atom_setlong(&args[0], rows);
  atom_setlong(&args[1], cols);
  return reinterpret_cast<fmat *>(jxk_object_create(&s_fmat, 2, args));
}

int fmat_resize(fmat *m, long rows, long cols) {
  if (rows < 0 || cols < 0) return -1;
  // Dividing first keeps the rows * cols * sizeof(float) check itself from overflowing.
  if (cols > 0 && rows > static_cast<long>((SIZE_MAX / sizeof(float)) / static_cast<size_t>(cols))) return -1;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  float *fresh = nullptr;
  // A shape with a zero dimension stores null values and reports 0 by 0; for example, resizing to
  // 5 x 0 leaves rows 0 and cols 0.
  if (n > 0) {
    fresh = static_cast<float *>(std::calloc(n, sizeof(float)));
    if (!fresh) return -1;
  }
  // The old content is freed only after the new allocation succeeded, so a failure leaves the
  // matrix as it was. Nothing is copied: the new content is all zeros.
  std::free(m->values);
  m->values = fresh;
  m->rows = n ? rows : 0;
  m->cols = n ? cols : 0;
  return 0;
}

fvec *fvec_create(fmat *m, int by_column, long index) {
  jxmlib_init();
  if (!m) return nullptr;
  fvec *v = reinterpret_cast<fvec *>(jxk_object_create(&s_fvec, 0, nullptr));
  if (!v) return nullptr;
  // The matrix is retained even when index is out of range; the vector's data then stays null and
  // its count 0, from the zeroed record.
  jxk_object_retain(&m->sob.ob);
  v->matrix = m;
  jxk_safeobject_lock_shared(&m->sob.ob);
  const long limit = by_column ? m->cols : m->rows;
  // For a 3 x 4 matrix, column 1 gives data = values + 1, count 3 and step 4, while row 1 gives
  // values + 4, count 4 and step 1. data points into the current values, which fmat_resize frees.
  if (index >= 0 && index < limit && m->values) {
    v->data = by_column ? m->values + index : m->values + index * m->cols;
    v->count = by_column ? m->rows : m->cols;
    v->step = by_column ? m->cols : 1;
  }
  jxk_safeobject_unlock(&m->sob.ob);
  return v;
}

void fvec_vector_lock(fvec *v) {
  if (v && v->matrix) jxk_safeobject_lock_shared(&v->matrix->sob.ob);
}

// ---------------------------------------------------------------- name registry

t_symbol *jxk_name_get_unused(jxk_scope scope, t_symbol *base) {
  // Tries base, then base-1, base-2 and so on, until a name is bound neither in the scope nor
  // globally. For example, if "buf" and "buf-1" are taken, it answers "buf-2".
  if (jxk_name_is_unused(scope, base)) return base;
  for (long i = 1;; ++i) {
    std::string text = std::string(base->s_name) + "-" + std::to_string(i);
    t_symbol *s = gensym(text.c_str());
    if (jxk_name_is_unused(scope, s)) return s;
  }
}

int jxk_name_is_unused(jxk_scope scope, t_symbol *name) {
  Registry &r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  return r.local.count({scope, name}) == 0 && r.global.count(name) == 0;
}

void jxk_name_set_value(jxk_scope scope, t_symbol *name, const t_atom *value) {
  Registry &r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  // A null value or jxk_null removes the scope's local binding, and removes the global one only if
  // this scope made it.
  if (!value || value->a_type == A_NOTHING) {
    r.local.erase({scope, name});
    auto g = r.global.find(name);
    if (g != r.global.end() && g->second.owner == scope) r.global.erase(g);
    return;
  }
  auto g = r.global.find(name);
  // If this scope owns the global binding, the value is updated there, so the name stays global.
  if (g != r.global.end() && g->second.owner == scope) {
    g->second.value = *value;
    return;
  }
  // Otherwise the name is bound locally, even when another scope owns a global binding of it. The
  // local binding then shadows the global one for this scope, because lookups try local first.
  NameEntry &e = r.local[{scope, name}];
  e.value = *value;
  e.owner = scope;
}

// Local before global. It answers 1 and copies the value when the name is bound, and 0 otherwise;
// value may be null just to test.
int jxk_name_get_value(jxk_scope scope, t_symbol *name, t_atom *value) {
  Registry &r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  auto l = r.local.find({scope, name});
  if (l != r.local.end()) {
    if (value) *value = l->second.value;
    return 1;
  }
  auto g = r.global.find(name);
  if (g != r.global.end()) {
    if (value) *value = g->second.value;
    return 1;
  }
  return 0;
}

// Sets the provider on the local binding, and on the global one if this scope owns it. An unbound
// name stays unbound.
void jxk_name_set_provider(jxk_scope scope, t_symbol *name, void *provider) {
  Registry &r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  auto l = r.local.find({scope, name});
  if (l != r.local.end()) l->second.provider = provider;
  auto g = r.global.find(name);
  if (g != r.global.end() && g->second.owner == scope) g->second.provider = provider;
}

void *jxk_name_get_provider(jxk_scope scope, t_symbol *name) {
  Registry &r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  auto l = r.local.find({scope, name});
  if (l != r.local.end()) return l->second.provider;
  auto g = r.global.find(name);
  return g != r.global.end() ? g->second.provider : nullptr;
}

// Answers 1 also when this scope already owns the global binding. It answers 0 when another scope
// owns it or there is no local binding here. Otherwise the entry, owner included, moves from local
// to global.
int jxk_name_set_global(jxk_scope scope, t_symbol *name) {
  Registry &r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  auto g = r.global.find(name);
  if (g != r.global.end()) return g->second.owner == scope ? 1 : 0;
  auto l = r.local.find({scope, name});
  if (l == r.local.end()) return 0;
  r.global[name] = l->second;
  r.local.erase(l);
  return 1;
}

// Only the owning scope can take a global binding back, and it then replaces any local binding of
// that name.
void jxk_name_set_local(jxk_scope scope, t_symbol *name) {
  Registry &r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  auto g = r.global.find(name);
  if (g == r.global.end() || g->second.owner != scope) return;
  r.local[{scope, name}] = g->second;
  r.global.erase(g);
}

// Answers 1 only when this scope owns the global binding, not merely when the name is global.
int jxk_name_is_global(jxk_scope scope, t_symbol *name) {
  Registry &r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  auto g = r.global.find(name);
  return g != r.global.end() && g->second.owner == scope;
}

// Answers null for an unbound name and for a value that is not an object reference, and takes no
// reference.
jxk_object *jxk_object_get_from_symbol(jxk_scope scope, t_symbol *name) {
  t_atom a;
  if (!jxk_name_get_value(scope, name, &a)) return nullptr;
  return jxmrte_atom_get_object(&a);
}

// ---------------------------------------------------------------- heap

} // extern "C"

// Chunks are kept only so jxk_heap_delete can free them. Free blocks are linked through their own
// first word.
struct jxk_heap {
  std::mutex mutex;
  size_t block_size;
  long per_chunk;
  std::vector<void *> chunks;
  void *free_list = nullptr;
};

extern "C" {

jxk_heap *jxk_heap_new(size_t block_size, long blocks_per_chunk) {
  jxk_heap *h = new (std::nothrow) jxk_heap;
  if (!h) return nullptr;
  // Each block must be able to hold the free-list link, aligned for any field.
  const size_t align = alignof(std::max_align_t);
  // At least a pointer's size, rounded up to the maximum alignment. With an alignment of 16, a
  // request of 20 bytes becomes 32 and a request of 1 byte becomes 16.
  h->block_size = ((block_size < sizeof(void *) ? sizeof(void *) : block_size) + align - 1) / align * align;
  // A chunk count of zero or less falls back to 64 blocks.
  h->per_chunk = blocks_per_chunk > 0 ? blocks_per_chunk : 64;
  return h;
}

void *jxk_heap_alloc(jxk_heap *h) {
  std::lock_guard<std::mutex> hold(h->mutex);
  if (!h->free_list) {
    char *chunk = static_cast<char *>(std::malloc(h->block_size * static_cast<size_t>(h->per_chunk)));
    if (!chunk) return nullptr;
    h->chunks.push_back(chunk);
    // Pushing in reverse puts the lowest address at the front of the list, so a fresh chunk is
    // handed out in address order.
    for (long i = h->per_chunk - 1; i >= 0; --i) {
      void *block = chunk + h->block_size * static_cast<size_t>(i);
      *static_cast<void **>(block) = h->free_list;
      h->free_list = block;
    }
  }
  void *block = h->free_list;
  h->free_list = *static_cast<void **>(block);
  // Every hand-out is zeroed, reused blocks included, which also clears the link word.
  std::memset(block, 0, h->block_size);
  return block;
}

// The block goes back to the front of the free list; memory returns to the system only in
// jxk_heap_delete.
void jxk_heap_free(jxk_heap *h, void *block) {
  if (!block) return;
  std::lock_guard<std::mutex> hold(h->mutex);
  *static_cast<void **>(block) = h->free_list;
  h->free_list = block;
}

void jxk_heap_delete(jxk_heap *h) {
  if (!h) return;
  // Frees every chunk whether or not blocks are still handed out.
  for (void *c : h->chunks) std::free(c);
  delete h;
}

// ---------------------------------------------------------------- package data

void *jxmext_package_data(const char *name, size_t size, void (*init)(void *block)) {
  // The whole call holds the library lock, so init runs once and no caller gets the block before
  // init has finished.
  std::lock_guard<std::recursive_mutex> hold(library_mutex());
  auto it = package_table().find(name);
  // A later call asking for more bytes than the first one gets null; equal or smaller sizes share
  // the block.
  if (it != package_table().end()) return it->second.size >= size ? it->second.block : nullptr;
  // A size of 0 still allocates one byte, so each name gets its own non-null block.
  void *block = std::calloc(1, size ? size : 1);
  if (!block) return nullptr;
  package_table()[name] = PackageBlock{block, size};
  // init runs after the block is stored. Because the lock is recursive, init may call
  // jxmext_package_data again, and a call for the same name gets this block.
  if (init) init(block);
  return block;
}

} // extern "C"
