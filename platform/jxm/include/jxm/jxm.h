/*
 * jxm: the data-structure extension library of the wov package.
 *
 * Reference-counted objects with classes, float matrices and vectors with reader/writer locks, a
 * registry of names in local and global scopes, a timebase of scheduled entries, a block heap,
 * per-package process data, a cubic interpolation table, and a description layer that turns
 * declared arguments, attributes, messages, inlets and outlets into a host class.
 *
 * Everything has C linkage. One copy of this library serves every module of a process, so all
 * of them share the matrix classes, the name registry and the package data.
 */
#ifndef JXM_JXM_H
#define JXM_JXM_H

#include "maxhost/mspapi.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define JXM_EXPORT __attribute__((visibility("default")))
#define JXM_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define JXM_EXPORT
#define JXM_PRINTF(fmt, args)
#endif

/* A routine of any signature as a host method. */
#define JXM_METHOD(f) ((method)(void (*)(void))(f))

/* Atom type of an object reference: a_w.w_obj points at a jxk_object. */
#define JXM_A_OBJECT 75

/* Class kinds. Number and symbol classes describe plain atoms; the pseudoclasses describe inlets
 * and arguments; every data class (fmat, fvec, delay lines, ...) is of kind JXK_KIND_OBJECT. */
enum {
  JXK_KIND_VOID = 0,     /* accepts nothing */
  JXK_KIND_NUMBER = 2,
  JXK_KIND_SYMBOL = 3,
  JXK_KIND_SIGNAL = 4,   /* ignored by message handlers */
  JXK_KIND_VARARGS = 5,  /* ignored by message handlers */
  JXK_KIND_ANYTHING = 6, /* any message with at least one argument */
  JXK_KIND_OBJECT = 9
};

typedef struct jxk_class jxk_class;

/* Header of every data object. refcount is changed atomically by holders (jxk_object_retain,
 * jxk_object_release); the object is destroyed when a release takes it to 0 or below. */
typedef struct jxk_object {
  jxk_class *jclass;
  int32_t refcount;
  int32_t reserved;
} jxk_object;

/* A growable list of atoms, used for object descriptions. */
typedef struct jxk_array {
  long count;
  long capacity;
  t_atom *atoms;
} jxk_array;

typedef int (*jxk_constructor)(jxk_object *self, long argc, const t_atom *argv); /* 0: success */
typedef void (*jxk_destructor)(jxk_object *self);
typedef void (*jxk_describer)(jxk_object *self, jxk_array *out);
typedef void (*jxk_class_setup)(jxk_class *c);

struct jxk_class {
  t_symbol *name;
  int kind;
  int is_private;
  long size;
  jxk_constructor constructor;
  jxk_destructor destructor;
  jxk_describer describe;
};

/* ---------------------------------------------------------------- library */

/* Sets up the library (symbols, built-in classes). Idempotent and thread-safe. */
JXM_EXPORT void jxmlib_init(void);

/* Built-in classes and pseudoclasses (valid after jxmlib_init). */
JXM_EXPORT extern jxk_class *jxk_void_class;     /* "void", kind 0 */
JXM_EXPORT extern jxk_class *jxk_number_class;   /* "number", kind 2 */
JXM_EXPORT extern jxk_class *jxk_symbol_class;   /* "symbol", kind 3 */
JXM_EXPORT extern jxk_class *jxmext_pseudoclass_signal;   /* kind 4 */
JXM_EXPORT extern jxk_class *jxmext_pseudoclass_varargs;  /* kind 5 */
JXM_EXPORT extern jxk_class *jxmext_pseudoclass_anything; /* kind 6 */
JXM_EXPORT extern jxk_class *jxmext_pseudoclass_any;      /* any data object */
JXM_EXPORT extern jxk_class *fmat_class;                  /* "fmat" */
JXM_EXPORT extern jxk_class *fvec_class;                  /* "fvec" */

/* "jxm_obj": the selector of messages carrying one object reference. */
JXM_EXPORT extern t_symbol *jxm_str_obj;
JXM_EXPORT extern t_symbol *jxk_s_on, *jxk_s_off, *jxk_s_yes, *jxk_s_no, *jxk_s_read, *jxk_s_write,
    *jxk_s_local, *jxk_s_global;
/* The host's creation bindings: "#P" (patcher) and "#D" (box dictionary). */
JXM_EXPORT extern t_symbol *maxext_sym_hash_P, *maxext_sym_hash_D;

/* ---------------------------------------------------------------- classes and objects */

/* Installs a private class once per process: the first call makes it and runs setup, later calls
 * answer the same class. */
JXM_EXPORT jxk_class *jxk_class_install_private(t_symbol *name, jxk_class_setup setup);
JXM_EXPORT void jxk_class_init(jxk_class *c, long size, jxk_constructor ctor, jxk_destructor dtor,
                               jxk_describer describe);
/* A data class installed under this name, or null. */
JXM_EXPORT jxk_class *jxk_class_find(t_symbol *name);

/* A zeroed object of the class with reference count 0; null when allocation or the constructor
 * fails. */
JXM_EXPORT jxk_object *jxk_object_create(jxk_class *c, long argc, const t_atom *argv);
/* Destroys at once (destructor, then the memory), whatever the count. */
JXM_EXPORT void jxk_object_destroy(jxk_object *o);
JXM_EXPORT void jxk_object_retain(jxk_object *o);
/* Drops one reference; destroys the object (once) when the count reaches 0 or below. Answers 1
 * when it destroyed the object. */
JXM_EXPORT int jxk_object_release(jxk_object *o);
JXM_EXPORT int32_t jxk_object_refcount(const jxk_object *o);
/* The object's description: its class's describer, else the class name. */
JXM_EXPORT void jxk_object_describe(jxk_object *o, jxk_array *out);

JXM_EXPORT void jxk_array_init(jxk_array *a);
JXM_EXPORT void jxk_array_free(jxk_array *a);
JXM_EXPORT void jxk_array_append_symbol(jxk_array *a, t_symbol *s);

/* Atoms. Numbers answer the number class, symbols the symbol class, object references their
 * object's class, anything else the void class. */
JXM_EXPORT jxk_class *jxmrte_atom_get_class(const t_atom *a);
JXM_EXPORT void jxmrte_atom_set_object(t_atom *a, jxk_object *o);
/* The object of a reference atom, else null. */
JXM_EXPORT jxk_object *jxmrte_atom_get_object(const t_atom *a);

/* ---------------------------------------------------------------- matrices and vectors */

/* Objects with a reader/writer lock right after their header. */
typedef struct jxk_safeobject {
  jxk_object ob;
  pthread_rwlock_t lock;
} jxk_safeobject;

JXM_EXPORT void jxk_safeobject_lock_shared(jxk_object *o);
JXM_EXPORT void jxk_safeobject_lock(jxk_object *o); /* exclusive */
JXM_EXPORT void jxk_safeobject_unlock(jxk_object *o);

/* A matrix of floats, row-major; time_offset (samples) says how late its content is meant. */
typedef struct fmat {
  jxk_safeobject sob;
  float *values;
  long rows;
  long cols;
  double time_offset;
} fmat;

/* A vector of count values at data[i * step], over a held matrix. */
typedef struct fvec {
  jxk_object ob;
  fmat *matrix;
  float *data;
  long count;
  long step;
} fvec;

/* A zero-filled matrix (reference count 0); null on failure or negative sizes. */
JXM_EXPORT fmat *fmat_create(long rows, long cols);
/* New zeroed content (call under the exclusive lock); non-zero on failure (content unchanged). */
JXM_EXPORT int fmat_resize(fmat *m, long rows, long cols);
/* A vector over the matrix (held by the vector): column `column` when by_column, else row `row`. */
JXM_EXPORT fvec *fvec_create(fmat *m, int by_column, long index);
/* Locks the vector's matrix shared; release with jxk_safeobject_unlock(&v->matrix->sob.ob). */
JXM_EXPORT void fvec_vector_lock(fvec *v);

/* ---------------------------------------------------------------- name registry */

/* A scope is a patcher (its local names) ; global names are shared by every scope. */
typedef void *jxk_scope;
/* Binding a name to jxk_null removes it. */
JXM_EXPORT extern const t_atom jxk_null;

/* base when it is bound in neither the scope nor the global scope, else base-1, base-2, ... */
JXM_EXPORT t_symbol *jxk_name_get_unused(jxk_scope scope, t_symbol *base);
JXM_EXPORT int jxk_name_is_unused(jxk_scope scope, t_symbol *name);
/* Binds name in the scope (local) to a copy of value; jxk_null unbinds it in the scope. */
JXM_EXPORT void jxk_name_set_value(jxk_scope scope, t_symbol *name, const t_atom *value);
/* The value of name: the scope's binding, else the global one. 0 when unbound. */
JXM_EXPORT int jxk_name_get_value(jxk_scope scope, t_symbol *name, t_atom *value);
JXM_EXPORT void jxk_name_set_provider(jxk_scope scope, t_symbol *name, void *provider);
JXM_EXPORT void *jxk_name_get_provider(jxk_scope scope, t_symbol *name);
/* Makes the scope's binding global; 0 (and the binding stays local) when the name is global
 * already. 1 on success. */
JXM_EXPORT int jxk_name_set_global(jxk_scope scope, t_symbol *name);
/* Makes a global binding provided from this scope local again. */
JXM_EXPORT void jxk_name_set_local(jxk_scope scope, t_symbol *name);
JXM_EXPORT int jxk_name_is_global(jxk_scope scope, t_symbol *name);
/* The object a name refers to, else null. */
JXM_EXPORT jxk_object *jxk_object_get_from_symbol(jxk_scope scope, t_symbol *name);

/* ---------------------------------------------------------------- timebase */

typedef void (*jxk_timebase_callback)(void *owner, double time);

typedef struct jxk_timebase_entry {
  double time;
  long order;
  void *owner;
  int scheduled;
  uint64_t serial; /* insertion order among equal times and orders */
  struct jxk_timebase_entry *next;
} jxk_timebase_entry;

/* A timebase: time in samples first. Not locked: its user serialises the calls. The time is
 * written and read atomically, so other threads may look at it (jxk_timebase_get_time). */
typedef struct jxk_timebase {
  double time;
  jxk_timebase_callback callback;
  jxk_timebase_entry *first;
  uint64_t serial;
} jxk_timebase;

JXM_EXPORT void jxk_timebase_init(jxk_timebase *tb, jxk_timebase_callback callback);
/* Time 0; every entry unscheduled. */
JXM_EXPORT void jxk_timebase_reset(jxk_timebase *tb);
/* Calls the callback for each entry due at or before time, by time, then order, then schedule
 * order, with the timebase's time set to the entry's; then the time becomes `time`. An entry is
 * unscheduled before its callback (which may schedule it again). */
JXM_EXPORT void jxk_timebase_advance(jxk_timebase *tb, double time);
JXM_EXPORT double jxk_timebase_get_time(const jxk_timebase *tb);
JXM_EXPORT void jxk_timebase_entry_init(jxk_timebase_entry *e, void *owner, long order);
JXM_EXPORT void jxk_timebase_entry_schedule(jxk_timebase *tb, jxk_timebase_entry *e, double time);
JXM_EXPORT void jxk_timebase_entry_remove(jxk_timebase *tb, jxk_timebase_entry *e);
/* Removes every entry of the owner. */
JXM_EXPORT void jxk_timebase_remove_listener(jxk_timebase *tb, void *owner);

/* ---------------------------------------------------------------- host services */

/* Host time in milliseconds. */
JXM_EXPORT double jxmrte_get_time(void);
/* The host's DSP settings; 0, 0, 0 and 1 before the first DSP start. */
JXM_EXPORT void jxmrte_get_dsp_settings(long *interrupt, long *iobuffer, long *vectorsize,
                                        double *samplerate);
typedef void (*jxmrte_clock_fn)(void *arg);
JXM_EXPORT void *jxmrte_clock_new(void *arg, jxmrte_clock_fn fn);
JXM_EXPORT void jxmrte_clock_delay(void *clock, double ms);
JXM_EXPORT void jxmrte_clock_unset(void *clock);
JXM_EXPORT void jxmrte_clock_free(void *clock);

/* ---------------------------------------------------------------- heap, package data, table */

typedef struct jxk_heap jxk_heap;
/* Fixed-size blocks, zeroed when handed out; thread-safe. */
JXM_EXPORT jxk_heap *jxk_heap_new(size_t block_size, long blocks_per_chunk);
JXM_EXPORT void *jxk_heap_alloc(jxk_heap *h);
JXM_EXPORT void jxk_heap_free(jxk_heap *h, void *block);
JXM_EXPORT void jxk_heap_delete(jxk_heap *h);

/* One zeroed block of `size` bytes per package name for the process. The first call makes it
 * and runs init on it (under the library's lock); later calls answer the same block. */
JXM_EXPORT void *jxmext_package_data(const char *name, size_t size, void (*init)(void *block));

/* Cubic Lagrange weights through four taps at 0, 1, 2, 3, evaluated at u = r / 256 (between the
 * first two taps), for r = 0 .. 255:
 *   w0 = (1-u)(2-u)(3-u)/6, w1 = u(2-u)(3-u)/2, w2 = -u(1-u)(3-u)/2, w3 = u(1-u)(2-u)/6.
 * Row 0 is (1, 0, 0, 0). A cubic through the taps is reproduced exactly at u. */
JXM_EXPORT extern const float (*const jxk_cubic_table)[4];

/* ---------------------------------------------------------------- host classes */

typedef struct maxext_class maxext_class;

/* Header of every host object made from a description; starts with the signal-object header. */
typedef struct maxext_object {
  t_pxobject px;
  maxext_class *ext_class;
  long inlet_number;    /* written by the proxies */
  long proxy_count;
  void **proxies;
  long signal_outlets;
  short *counts;        /* connection counts at the latest DSP start (inlets, then outlets) */
  long count_size;
  t_object *dsp64;      /* the chain being built, during the DSP method */
  void *perform;        /* the perform routine and its argument (maxext_dsp_add) */
  void *perform_arg;
  jxk_scope scope;      /* the patcher: local name scope */
} maxext_object;

typedef void (*maxext_setter)(maxext_object *x, long argc, const t_atom *argv);
typedef void (*maxext_method)(maxext_object *x, long argc, const t_atom *argv);
typedef void (*maxext_inlet_handler)(maxext_object *x, long inlet, long argc, const t_atom *argv);
typedef void (*maxext_dsp_method)(maxext_object *x, double samplerate, long vectorsize);
typedef void (*maxext_perform)(maxext_object *x, double **outs, long numouts, long frames, void *arg);

/* Makes the host class `name` with the given record size, new and free routines (new takes
 * (selector, count, atoms)). */
JXM_EXPORT maxext_class *maxext_class_init(const char *name, long size, method mnew, method mfree);
JXM_EXPORT t_class *maxext_class_get_maxclass(maxext_class *c);
JXM_EXPORT maxext_class *jxmext_class_get_by_name(t_symbol *name);
JXM_EXPORT void jxmext_class_descr(maxext_class *c, const char *title, const char *description);
JXM_EXPORT void maxext_class_dsp(maxext_class *c, maxext_dsp_method dsp);
JXM_EXPORT void maxext_class_message(maxext_class *c, const char *name, maxext_method fn,
                                     const char *description);
JXM_EXPORT void maxext_class_attribute(maxext_class *c, const char *name, jxk_class *type,
                                       maxext_setter setter, const char *description);
/* Creation arguments in order; def (may be null) stands in for a missing one. */
JXM_EXPORT void jxmext_class_argument(maxext_class *c, jxk_class *type, const t_atom *def,
                                      maxext_setter setter, const char *description);
/* index -1: every further inlet. */
JXM_EXPORT void jxmext_class_inlet(maxext_class *c, long index, jxk_class *type, const char *description);
JXM_EXPORT void jxmext_class_outlet(maxext_class *c, long index, jxk_class *type, const char *description);
/* The handler every inlet message ends in (int, float, symbol, list, jxm_obj, anything). */
JXM_EXPORT void maxext_class_set_default_method(maxext_class *c, maxext_inlet_handler handler);
/* Adds the host methods and registers the class. */
JXM_EXPORT void maxext_class_init_finalize(maxext_class *c);
/* The type class of inlet i (the last description for i beyond the described ones); null when
 * nothing is described. */
JXM_EXPORT jxk_class *jxmext_class_inlet_type(maxext_class *c, long inlet);
JXM_EXPORT long jxmext_class_inlet_count(maxext_class *c);

/* A new object of the class with its inlets; null on failure. */
JXM_EXPORT maxext_object *maxext_init(maxext_class *c, long argc, t_atom *argv);
/* Atoms before the first "@name" word. */
JXM_EXPORT long jxmext_init_get_argument_count(long argc, const t_atom *argv);
/* Applies the arguments in order (defaults for missing ones), then the "@name values" words. */
JXM_EXPORT void maxext_init_finalize(maxext_object *x, long argc, const t_atom *argv);
JXM_EXPORT void maxext_delete(maxext_object *x);
JXM_EXPORT void jxmext_set_dsp_outlets(maxext_object *x, long count);
/* From the DSP method only: adds the perform routine to the chain. */
JXM_EXPORT void maxext_dsp_add(maxext_object *x, maxext_perform fn, void *arg);
/* Non-zero while the host's DSP is off or the object is disabled. */
JXM_EXPORT int maxext_dsp_idle(maxext_object *x);
JXM_EXPORT void maxext_error(maxext_object *x, const char *fmt, ...) JXM_PRINTF(2, 3);
JXM_EXPORT void maxext_warning(maxext_object *x, const char *fmt, ...) JXM_PRINTF(2, 3);

#ifdef __cplusplus
}
#endif

#endif /* JXM_JXM_H */
