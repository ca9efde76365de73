/*
 * maxhost: a small stand-in for the visual audio host's C API, so that externals build, load and
 * run on Linux without the host. Everything here is C linkage; atoms carry 64-bit integers and
 * double-precision floats. The signal layer lives in maxhost/mspapi.h.
 *
 * Threads: messages, attributes, clocks and the low-priority queue belong to the main thread;
 * perform routines run on the audio thread. Posting and outlet calls may be made from either.
 */
#ifndef MAXHOST_MAXAPI_H
#define MAXHOST_MAXAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define MAXHOST_EXPORT __attribute__((visibility("default")))
#define MAXHOST_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define MAXHOST_EXPORT
#define MAXHOST_PRINTF(fmt, args)
#endif

/* ---------------------------------------------------------------- basic types */

typedef int64_t t_atom_long;   /* integer atoms: signed 64-bit */
typedef double t_atom_float;   /* float atoms: double precision */
typedef int64_t t_max_err;     /* result of host calls: MAX_ERR_* */
typedef intptr_t t_ptr_int;
typedef uintptr_t t_ptr_uint;
typedef size_t t_ptr_size;
typedef uint32_t t_fourcc;
typedef void *t_filehandle;

/* A generic method: the host casts it to the signature its argument types call for. */
typedef void *(*method)(void *, ...);

enum {
  MAX_ERR_NONE = 0,
  MAX_ERR_GENERIC = -1,
  MAX_ERR_INVALID_PTR = -2,
  MAX_ERR_DUPLICATE = -3,
  MAX_ERR_OUT_OF_MEM = -4
};

/* ---------------------------------------------------------------- objects, symbols, atoms */

struct maxhost_class;

/* Header of every object the host knows: exactly 32 bytes. */
typedef struct maxhost_object {
  struct maxhost_class *o_class; /* the object's class */
  void *o_host;                  /* host bookkeeping (inlets, outlets, attributes, storage) */
  t_atom_long o_magic;           /* MAXHOST_MAGIC while the object lives */
  void *o_reserved;
} t_object;

#define MAXHOST_MAGIC ((t_atom_long)0x6d6178686f737421LL)

/* An interned name: gensym gives one reference per text. s_thing is the object bound to it. */
typedef struct maxhost_symbol {
  const char *s_name;
  t_object *s_thing;
} t_symbol;

/* Atom types. Unknown types are carried unchanged (cords, lists, atom arrays, dictionaries). */
enum e_max_atomtypes {
  A_NOTHING = 0, /* end of an argument list; method kind: no argument */
  A_LONG = 1,
  A_FLOAT = 2,
  A_SYM = 3,
  A_OBJ = 4,
  A_DEFLONG = 5,  /* method kind: optional long (0 when absent) */
  A_DEFFLOAT = 6, /* method kind: optional float (0 when absent) */
  A_DEFSYM = 7,   /* method kind: optional symbol (the empty symbol when absent) */
  A_GIMME = 8,    /* method kind: (object, selector, count, atoms) */
  A_CANT = 9,     /* method kind: host-only, reached through object_method, never by messages */
  A_SEMI = 10,
  A_COMMA = 11,
  A_DOLLAR = 12,
  A_DOLLSYM = 13,
  A_GIMMEBACK = 14
};

typedef union word {
  t_atom_long w_long;
  t_atom_float w_float;
  t_symbol *w_sym;
  t_object *w_obj;
} t_word;

typedef struct atom {
  short a_type;
  union word a_w;
} t_atom;

/* Classes are host records; c_flags is the class's flag word (CLASS_FLAG_*). */
typedef struct maxhost_class {
  t_symbol *c_sym;     /* class name */
  t_atom_long c_flags; /* CLASS_FLAG_* */
  long c_size;         /* record size given to class_new */
  method c_new;
  method c_free;
  void *c_host;        /* host bookkeeping (methods, attributes) */
} t_class;

enum {
  CLASS_FLAG_BOX = 0x1,
  CLASS_FLAG_POLYGLOT = 0x2,
  CLASS_FLAG_NEWDICTIONARY = 0x4, /* the creation atoms end with the box's dictionary */
  CLASS_FLAG_REGISTERED = 0x8
};

/* Opaque host objects (each is a t_object underneath). */
typedef struct maxhost_dictionary t_dictionary;
typedef struct maxhost_atomarray t_atomarray;
typedef struct maxhost_binbuf t_binbuf;
typedef t_object *t_clock;
typedef t_object t_outlet;
typedef t_object t_inlet;
typedef t_object t_patcher;
typedef t_object t_box;

/* Inlet and outlet codes of the "assist" method. */
enum { ASSIST_INLET = 1, ASSIST_OUTLET = 2 };

/* ---------------------------------------------------------------- symbols */

MAXHOST_EXPORT t_symbol *gensym(const char *text);
/* A fresh symbol not interned before ("u" followed by digits). */
MAXHOST_EXPORT t_symbol *symbol_unique(void);
/* Sorts byte-wise by name, in place. */
MAXHOST_EXPORT t_max_err symbolarray_sort(long ac, t_symbol **av);

/* The host's common symbols. Fields are named after their text ("s_" + name). */
typedef struct maxhost_common_symbols_table {
  t_symbol *s__preset;    /* "_preset" */
  t_symbol *s_nothing;    /* the empty symbol "" */
  t_symbol *s_anything;
  t_symbol *s_assist;
  t_symbol *s_atom;
  t_symbol *s_attr_modified;
  t_symbol *s_bang;
  t_symbol *s_box;
  t_symbol *s_char;
  t_symbol *s_class;
  t_symbol *s_default;
  t_symbol *s_description;
  t_symbol *s_dictionary;
  t_symbol *s_double;
  t_symbol *s_dsp;
  t_symbol *s_dsp64;
  t_symbol *s_dsp_add64;
  t_symbol *s_dumpout;
  t_symbol *s_enumvals;
  t_symbol *s_float;
  t_symbol *s_float32;
  t_symbol *s_float64;
  t_symbol *s_getflags;
  t_symbol *s_getname;
  t_symbol *s_gettype;
  t_symbol *s_getvalueof;
  t_symbol *s_int;
  t_symbol *s_invisible;
  t_symbol *s_label;
  t_symbol *s_list;
  t_symbol *s_long;
  t_symbol *s_maxvalue;
  t_symbol *s_minvalue;
  t_symbol *s_nobox;
  t_symbol *s_obj;
  t_symbol *s_object;
  t_symbol *s_order;
  t_symbol *s_patcher;
  t_symbol *s_preset;
  t_symbol *s_recallpreset;
  t_symbol *s_setvalueof;
  t_symbol *s_signal;
  t_symbol *s_sym;
  t_symbol *s_symbol;
  t_symbol *s_units;
  t_symbol *s_style;
  t_symbol *s_category;
  t_symbol *s_dontreset;
  t_symbol *s_save;
  t_symbol *s_patchlineupdate;
  t_symbol *s_connectionaccept;
  t_symbol *s_free;
  t_symbol *s_notify;
} t_common_symbols_table;

MAXHOST_EXPORT extern t_common_symbols_table *_common_symbols;
/* Fills the table (idempotent) and points _common_symbols at it. */
MAXHOST_EXPORT void common_symbols_init(void);
MAXHOST_EXPORT t_common_symbols_table *common_symbols_gettable(void);

/* ---------------------------------------------------------------- atoms */

MAXHOST_EXPORT t_max_err atom_setlong(t_atom *a, t_atom_long v);
MAXHOST_EXPORT t_max_err atom_setfloat(t_atom *a, double v);
MAXHOST_EXPORT t_max_err atom_setsym(t_atom *a, t_symbol *s);
MAXHOST_EXPORT t_max_err atom_setobj(t_atom *a, void *o);
/* Numbers convert between long and float; anything else reads as 0 / the empty symbol / null. */
MAXHOST_EXPORT t_atom_long atom_getlong(const t_atom *a);
MAXHOST_EXPORT t_atom_float atom_getfloat(const t_atom *a);
MAXHOST_EXPORT t_symbol *atom_getsym(const t_atom *a);
MAXHOST_EXPORT void *atom_getobj(const t_atom *a);
MAXHOST_EXPORT long atom_gettype(const t_atom *a);
/* Reads at most count numbers (longs and floats) as single or double precision. */
MAXHOST_EXPORT t_max_err atom_getfloat_array(long ac, const t_atom *av, long count, float *vals);
MAXHOST_EXPORT t_max_err atom_getdouble_array(long ac, const t_atom *av, long count, double *vals);
MAXHOST_EXPORT t_max_err atom_getlong_array(long ac, const t_atom *av, long count, t_atom_long *vals);
/* Uses the caller's array when *ac >= minsize and *av is given (*alloc = 0); otherwise allocates
 * minsize atoms with sysmem_newptr (*alloc = 1), sets *ac = minsize. */
MAXHOST_EXPORT t_max_err atom_alloc_array(long minsize, long *ac, t_atom **av, char *alloc);
/* The atoms as text, blank-separated, into a fresh sysmem_newptr buffer. */
MAXHOST_EXPORT t_max_err atom_gettext(long ac, const t_atom *av, long *textsize, char **text, long flags);
/* Parses text into atoms (same rules as the runner's message text). */
MAXHOST_EXPORT t_max_err atom_setparse(long *ac, t_atom **av, const char *text);

/* ---------------------------------------------------------------- memory */

MAXHOST_EXPORT void *sysmem_newptr(long size);
MAXHOST_EXPORT void *sysmem_newptrclear(long size);
MAXHOST_EXPORT void *sysmem_resizeptr(void *ptr, long newsize);
MAXHOST_EXPORT void sysmem_freeptr(void *ptr);
MAXHOST_EXPORT void sysmem_copyptr(const void *src, void *dst, long bytes);
typedef char **t_handle;
MAXHOST_EXPORT t_handle sysmem_newhandle(long size);
MAXHOST_EXPORT t_handle sysmem_newhandleclear(long size);
MAXHOST_EXPORT t_max_err sysmem_resizehandle(t_handle h, long newsize);
MAXHOST_EXPORT long sysmem_handlesize(t_handle h);
MAXHOST_EXPORT void sysmem_freehandle(t_handle h);
MAXHOST_EXPORT void *getbytes(long size);
MAXHOST_EXPORT void freebytes(void *ptr, long size);

/* ---------------------------------------------------------------- classes and methods */

/* class_new(name, new, free, record size, menu (unused), creation argument kinds..., 0).
 * A_GIMME as creation kind passes (selector, count, atoms) to new. */
MAXHOST_EXPORT t_class *class_new(const char *name, method mnew, method mfree, long size,
                                  method mmenu, short type, ...);
/* class_addmethod(class, method, name, argument kinds..., 0): at most 7 typed arguments, or
 * A_GIMME / A_CANT alone. Answers non-zero (and registers nothing) when refused. */
MAXHOST_EXPORT t_max_err class_addmethod(t_class *c, method m, const char *name, ...);
/* Registers the class in a name space ("box" or "nobox"). */
MAXHOST_EXPORT t_max_err class_register(t_symbol *name_space, t_class *c);
MAXHOST_EXPORT t_class *class_findbyname(t_symbol *name_space, t_symbol *classname);
MAXHOST_EXPORT t_max_err class_addattr(t_class *c, t_object *attr);
MAXHOST_EXPORT t_object *class_attr_get(t_class *c, t_symbol *attrname);
MAXHOST_EXPORT method class_method(t_class *c, t_symbol *name);
MAXHOST_EXPORT t_max_err class_free(t_class *c);

/* ---------------------------------------------------------------- objects */

/* A zero-filled record of the class's size with a live header; null on failure. */
MAXHOST_EXPORT void *object_alloc(t_class *c);
/* Creates an object of a registered class from atoms (through its new routine). */
MAXHOST_EXPORT void *object_new_typed(t_symbol *name_space, t_symbol *classname, long ac, t_atom *av);
MAXHOST_EXPORT void *object_new(t_symbol *name_space, t_symbol *classname, ...);
/* Calls the free routine, then releases the record. */
MAXHOST_EXPORT t_max_err object_free(void *x);
MAXHOST_EXPORT t_class *object_class(void *x);
MAXHOST_EXPORT t_symbol *object_classname(void *x);
/* Calls the method named s with up to 8 integer or pointer arguments; null when x has no such
 * method (silently). Float arguments cannot travel this way: use object_method_typed. */
MAXHOST_EXPORT void *object_method(void *x, t_symbol *s, ...);
/* A host-only method's arguments are read as 8 words whatever the caller gave, so every call
 * passes 8 null words after its own arguments: nothing is read beyond what was passed. */
#define MAXHOST_METHOD_PADDING \
  ((void *)0), ((void *)0), ((void *)0), ((void *)0), ((void *)0), ((void *)0), ((void *)0), ((void *)0)
#define object_method(...) (object_method)(__VA_ARGS__, MAXHOST_METHOD_PADDING)
/* Calls a method with atoms, as a message would (A_CANT methods excluded). */
MAXHOST_EXPORT t_max_err object_method_typed(void *x, t_symbol *s, long ac, t_atom *av, t_atom *rv);
MAXHOST_EXPORT method object_getmethod(void *x, t_symbol *s);
MAXHOST_EXPORT t_max_err object_retain(t_object *x);
MAXHOST_EXPORT t_max_err object_release(t_object *x);
/* Extension storage: objects kept under a name for the object's lifetime. */
MAXHOST_EXPORT t_max_err object_obex_store(void *x, t_symbol *key, t_object *val);
MAXHOST_EXPORT t_max_err object_obex_lookup(void *x, t_symbol *key, t_object **val);
/* The host-side "dumpout" method: sends s/ac/av out of the outlet stored under "dumpout". */
MAXHOST_EXPORT void object_obex_dumpout(void *x, t_symbol *s, long ac, t_atom *av);
/* Tells whoever watches x that s changed (recorded by the host). */
MAXHOST_EXPORT t_max_err object_notify(void *x, t_symbol *s, void *data);
/* The creation dictionary at the end of creation atoms, or null. */
MAXHOST_EXPORT t_dictionary *object_dictionaryarg(long ac, t_atom *av);
/* Named objects: one object per (name space, name). */
MAXHOST_EXPORT void *object_register(t_symbol *name_space, t_symbol *name, void *x);
MAXHOST_EXPORT void *object_findregistered(t_symbol *name_space, t_symbol *name);
MAXHOST_EXPORT t_max_err object_unregister(void *x);

/* ---------------------------------------------------------------- attributes */

enum {
  ATTR_FLAGS_NONE = 0x00000000,
  ATTR_GET_OPAQUE = 0x00000001,
  ATTR_SET_OPAQUE = 0x00000002,
  ATTR_GET_OPAQUE_USER = 0x00000100,
  ATTR_SET_OPAQUE_USER = 0x00000200,
  ATTR_GET_DEFER = 0x00010000,
  ATTR_GET_USURP = 0x00020000,
  ATTR_GET_DEFER_LOW = 0x00040000,
  ATTR_GET_USURP_LOW = 0x00080000,
  ATTR_SET_DEFER = 0x01000000,
  ATTR_SET_USURP = 0x02000000,
  ATTR_SET_DEFER_LOW = 0x04000000, /* the setter runs from the low-priority queue */
  ATTR_SET_USURP_LOW = 0x08000000
};

/* Accessor signatures (cast to method when creating an attribute). */
typedef t_max_err (*t_attr_getter)(void *x, t_object *attr, long *ac, t_atom **av);
typedef t_max_err (*t_attr_setter)(void *x, t_object *attr, long ac, t_atom *av);

/* Types: "char", "long", "float32", "float64" (also "double"), "symbol", "atom", "object".
 * A null accessor means the default one (reading/writing the storage at offset). */
MAXHOST_EXPORT t_object *attr_offset_new(const char *name, t_symbol *type, long flags, method mget,
                                         method mset, long offset);
/* Array storage: size = capacity; the 64-bit count lives at offsetcount. */
MAXHOST_EXPORT t_object *attr_offset_array_new(const char *name, t_symbol *type, long size,
                                               long flags, method mget, method mset,
                                               long offsetcount, long offset);
/* Clip filter, applied only when the value is set through the attribute system. */
MAXHOST_EXPORT t_max_err attr_addfilter_clip(void *attr, double min, double max, long usemin,
                                             long usemax);
/* Attribute attributes given as text: "default", "minvalue", "maxvalue" in the attribute's own
 * type; "enumvals" one symbol per word; "order", "invisible", "dontreset", "save" a long; any other
 * name one symbol. A given type (not null or empty) is recorded as given, the values converted to
 * it; without one, each reports the type its name parsed it into. */
MAXHOST_EXPORT t_max_err class_attr_addattr_parse(t_class *c, const char *attrname,
                                                  const char *attrname2, t_symbol *type,
                                                  long flags, const char *text);
MAXHOST_EXPORT t_max_err attr_addattr_parse(t_object *attr, const char *attrname2, t_symbol *type,
                                            long flags, const char *text);
MAXHOST_EXPORT t_max_err class_attr_accessors(t_class *c, const char *attrname, method getter,
                                              method setter);
MAXHOST_EXPORT t_symbol *attr_getname(t_object *attr);
MAXHOST_EXPORT t_symbol *attr_gettype(t_object *attr);
MAXHOST_EXPORT long attr_getflags(t_object *attr);
MAXHOST_EXPORT t_max_err attr_setflags(t_object *attr, long flags);

/* Instance attributes (this object only). */
MAXHOST_EXPORT t_max_err object_addattr(void *x, t_object *attr);
MAXHOST_EXPORT t_max_err object_deleteattr(void *x, t_symbol *attrname);
/* Adds an attribute of the given type to x holding one value read from the variadic arguments by
 * fmt: "o" an object, "s" a symbol, "l" a long, "f" a double. */
MAXHOST_EXPORT t_max_err object_addattr_format(void *x, const char *attrname, t_symbol *type,
                                               long flags, const char *fmt, ...);
/* The attribute object named s of x (instance, class, then box attributes), or null. */
MAXHOST_EXPORT t_object *object_attr_get(void *x, t_symbol *attrname);
/* The object value of an "object"-typed attribute, or null. */
MAXHOST_EXPORT t_object *object_attr_getobj(void *x, t_symbol *attrname);
MAXHOST_EXPORT t_max_err object_attr_setobj(void *x, t_symbol *attrname, t_object *o);
/* All attribute names (fresh array, free with sysmem_freeptr). */
MAXHOST_EXPORT t_max_err object_attr_getnames(void *x, long *argc, t_symbol ***argv);
/* The value through the getter: caller memory (*ac, *av) or fresh (sysmem_freeptr); -1 when absent. */
MAXHOST_EXPORT t_max_err object_attr_getvalueof(void *x, t_symbol *attrname, long *ac, t_atom **av);
/* Sets through filters then setter (deferred when the attribute asks for it). */
MAXHOST_EXPORT t_max_err object_attr_setvalueof(void *x, t_symbol *attrname, long ac, t_atom *av);
MAXHOST_EXPORT t_atom_long object_attr_getlong(void *x, t_symbol *attrname);
MAXHOST_EXPORT t_atom_float object_attr_getfloat(void *x, t_symbol *attrname);
MAXHOST_EXPORT t_symbol *object_attr_getsym(void *x, t_symbol *attrname);
MAXHOST_EXPORT t_max_err object_attr_setlong(void *x, t_symbol *attrname, t_atom_long v);
MAXHOST_EXPORT t_max_err object_attr_setfloat(void *x, t_symbol *attrname, t_atom_float v);
MAXHOST_EXPORT t_max_err object_attr_setsym(void *x, t_symbol *attrname, t_symbol *v);
MAXHOST_EXPORT long object_attr_getflags(void *x, t_symbol *attrname);
MAXHOST_EXPORT t_max_err object_attr_setflags(void *x, t_symbol *attrname, long flags);
/* Creation dictionaries: check reports entries naming no attribute; process sets every
 * attribute named by an entry. */
MAXHOST_EXPORT t_max_err attr_dictionary_check(void *x, t_dictionary *d);
MAXHOST_EXPORT t_max_err attr_dictionary_process(void *x, t_dictionary *d);
/* "@name values" words in creation atoms: the index of the first "@" word (ac when none). */
MAXHOST_EXPORT long attr_args_offset(short ac, t_atom *av);
MAXHOST_EXPORT void attr_args_process(void *x, short ac, t_atom *av);

/* ---------------------------------------------------------------- dictionaries */

MAXHOST_EXPORT t_dictionary *dictionary_new(void);
/* Empties the dictionary (object entries it holds are freed). */
MAXHOST_EXPORT t_max_err dictionary_clear(t_dictionary *d);
MAXHOST_EXPORT t_max_err dictionary_appendlong(t_dictionary *d, t_symbol *key, t_atom_long v);
MAXHOST_EXPORT t_max_err dictionary_appendfloat(t_dictionary *d, t_symbol *key, double v);
MAXHOST_EXPORT t_max_err dictionary_appendsym(t_dictionary *d, t_symbol *key, t_symbol *v);
MAXHOST_EXPORT t_max_err dictionary_appendatom(t_dictionary *d, t_symbol *key, const t_atom *v);
/* One atom is stored as that atom; any other count as an atom array. */
MAXHOST_EXPORT t_max_err dictionary_appendatoms(t_dictionary *d, t_symbol *key, long ac, t_atom *av);
/* The dictionary takes ownership of the object (freed with the entry). */
MAXHOST_EXPORT t_max_err dictionary_appendobject(t_dictionary *d, t_symbol *key, t_object *v);
MAXHOST_EXPORT t_max_err dictionary_appendatomarray(t_dictionary *d, t_symbol *key, t_object *v);
MAXHOST_EXPORT t_max_err dictionary_appenddictionary(t_dictionary *d, t_symbol *key, t_object *v);
MAXHOST_EXPORT long dictionary_hasentry(t_dictionary *d, t_symbol *key);
MAXHOST_EXPORT t_atom_long dictionary_getentrycount(t_dictionary *d);
/* Typed reads fail (MAX_ERR_GENERIC) on a missing key or an entry of another type. */
MAXHOST_EXPORT t_max_err dictionary_getlong(const t_dictionary *d, t_symbol *key, t_atom_long *v);
MAXHOST_EXPORT t_max_err dictionary_getfloat(const t_dictionary *d, t_symbol *key, double *v);
MAXHOST_EXPORT t_max_err dictionary_getsym(const t_dictionary *d, t_symbol *key, t_symbol **v);
MAXHOST_EXPORT t_max_err dictionary_getatom(const t_dictionary *d, t_symbol *key, t_atom *v);
MAXHOST_EXPORT t_max_err dictionary_getobject(const t_dictionary *d, t_symbol *key, t_object **v);
MAXHOST_EXPORT t_max_err dictionary_getdictionary(const t_dictionary *d, t_symbol *key, t_object **v);
MAXHOST_EXPORT t_max_err dictionary_getatomarray(const t_dictionary *d, t_symbol *key, t_object **v);
/* The entry's atoms: an atom array's own atoms (not a copy) or the one atom (held by the dict). */
MAXHOST_EXPORT t_max_err dictionary_getatoms(const t_dictionary *d, t_symbol *key, long *ac, t_atom **av);
MAXHOST_EXPORT long dictionary_entryisatomarray(const t_dictionary *d, t_symbol *key);
MAXHOST_EXPORT long dictionary_entryisdictionary(const t_dictionary *d, t_symbol *key);
MAXHOST_EXPORT t_max_err dictionary_deleteentry(t_dictionary *d, t_symbol *key);
/* Removes the entry without freeing its object. */
MAXHOST_EXPORT t_max_err dictionary_chuckentry(t_dictionary *d, t_symbol *key);
/* Keys byte-wise sorted; fresh array, release with dictionary_freekeys. */
MAXHOST_EXPORT t_max_err dictionary_getkeys(const t_dictionary *d, long *numkeys, t_symbol ***keys);
/* Keys in insertion order. */
MAXHOST_EXPORT t_max_err dictionary_getkeys_ordered(const t_dictionary *d, long *numkeys, t_symbol ***keys);
MAXHOST_EXPORT void dictionary_freekeys(t_dictionary *d, long numkeys, t_symbol **keys);
MAXHOST_EXPORT t_max_err dictionary_copyunique(t_dictionary *d, t_dictionary *copyfrom);
MAXHOST_EXPORT long atomisatomarray(const t_atom *a);
MAXHOST_EXPORT long atomisdictionary(const t_atom *a);

/* Registry of named dictionaries. register may change *name (when taken) and holds one reference. */
MAXHOST_EXPORT t_dictionary *dictobj_register(t_dictionary *d, t_symbol **name);
MAXHOST_EXPORT t_max_err dictobj_unregister(t_dictionary *d);
MAXHOST_EXPORT t_dictionary *dictobj_findregistered_retain(t_symbol *name);
MAXHOST_EXPORT t_dictionary *dictobj_findregistered_clone(t_symbol *name);
MAXHOST_EXPORT t_max_err dictobj_release(t_dictionary *d);
MAXHOST_EXPORT t_symbol *dictobj_namefromptr(t_dictionary *d);

/* ---------------------------------------------------------------- atom arrays */

MAXHOST_EXPORT t_atomarray *atomarray_new(long ac, t_atom *av);
MAXHOST_EXPORT t_max_err atomarray_setatoms(t_atomarray *x, long ac, t_atom *av);
/* The array's own atoms (valid until it changes). */
MAXHOST_EXPORT t_max_err atomarray_getatoms(t_atomarray *x, long *ac, t_atom **av);
/* A fresh copy; free with sysmem_freeptr. */
MAXHOST_EXPORT t_max_err atomarray_copyatoms(t_atomarray *x, long *ac, t_atom **av);
MAXHOST_EXPORT t_atom_long atomarray_getsize(t_atomarray *x);
MAXHOST_EXPORT t_max_err atomarray_getindex(t_atomarray *x, long index, t_atom *av);
MAXHOST_EXPORT void atomarray_appendatom(t_atomarray *x, t_atom *a);
MAXHOST_EXPORT void atomarray_appendatoms(t_atomarray *x, long ac, t_atom *av);
MAXHOST_EXPORT void atomarray_clear(t_atomarray *x);

/* ---------------------------------------------------------------- inlets and outlets */

/* A new outlet placed left of the earlier ones; type null (any message) or "signal". */
MAXHOST_EXPORT void *outlet_new(void *x, const char *type);
MAXHOST_EXPORT void *outlet_bang(void *o);
MAXHOST_EXPORT void *outlet_int(void *o, t_atom_long n);
MAXHOST_EXPORT void *outlet_float(void *o, double f);
/* Counts are 16-bit, as the host has them. Atoms of any type travel unchanged. */
MAXHOST_EXPORT void *outlet_list(void *o, t_symbol *s, short ac, t_atom *av);
MAXHOST_EXPORT void *outlet_anything(void *o, t_symbol *s, short ac, t_atom *av);
/* A proxy inlet number id: before a method runs for a message arriving there, the host writes id
 * into *stuffloc. */
MAXHOST_EXPORT void *proxy_new(void *x, long id, long *stuffloc);
MAXHOST_EXPORT void proxy_delete(void *proxy);
/* The inlet number the current message arrived at (0 outside a delivery). */
MAXHOST_EXPORT long proxy_getinlet(t_object *x);
/* Typed inlets n >= 1: "int" arriving there calls method "in<n>", "float" calls "ft<n>". */
MAXHOST_EXPORT void *intin(void *x, short n);
MAXHOST_EXPORT void *floatin(void *x, short n);

/* ---------------------------------------------------------------- posting */

MAXHOST_EXPORT void post(const char *fmt, ...) MAXHOST_PRINTF(1, 2);
MAXHOST_EXPORT void error(const char *fmt, ...) MAXHOST_PRINTF(1, 2);
MAXHOST_EXPORT void object_post(t_object *x, const char *fmt, ...) MAXHOST_PRINTF(2, 3);
MAXHOST_EXPORT void object_error(t_object *x, const char *fmt, ...) MAXHOST_PRINTF(2, 3);
MAXHOST_EXPORT void object_warn(t_object *x, const char *fmt, ...) MAXHOST_PRINTF(2, 3);
MAXHOST_EXPORT void object_bug(t_object *x, const char *fmt, ...) MAXHOST_PRINTF(2, 3);
MAXHOST_EXPORT void postatom(t_atom *a);

/* ---------------------------------------------------------------- deferral, clocks, time */

typedef void (*t_deferfn)(void *ob, t_symbol *s, short ac, t_atom *av);
/* Queues fn(ob, s, ac, av) on the low-priority queue (FIFO); the atoms are copied. */
MAXHOST_EXPORT void *defer_low(void *ob, method fn, t_symbol *s, short ac, t_atom *av);
/* Like defer_low from another thread; runs at once on the main thread. */
MAXHOST_EXPORT void *defer(void *ob, method fn, t_symbol *s, short ac, t_atom *av);
/* Queue elements: a low-priority call of fn(obj) that can be withdrawn. Setting an element that
 * is already queued does nothing; unset withdraws it; free withdraws it and releases it. */
typedef void *t_qelem;
MAXHOST_EXPORT t_qelem qelem_new(void *obj, method fn);
MAXHOST_EXPORT void qelem_set(t_qelem q);
MAXHOST_EXPORT void qelem_unset(t_qelem q);
MAXHOST_EXPORT void qelem_free(t_qelem q);
/* A clock calling fn(obj) when due. Free with object_free. */
MAXHOST_EXPORT void *clock_new(void *obj, method fn);
MAXHOST_EXPORT void clock_delay(void *c, long ms);
MAXHOST_EXPORT void clock_fdelay(void *c, double ms);
MAXHOST_EXPORT void clock_unset(void *c);
MAXHOST_EXPORT void clock_free(void *c);
/* Host time in milliseconds. */
MAXHOST_EXPORT long gettime(void);
MAXHOST_EXPORT double systimer_gettime(void);

/* ---------------------------------------------------------------- presets */

/* Appends one line (s, then the atoms) to a preset buffer; the count is 16-bit. */
MAXHOST_EXPORT void binbuf_insert(void *b, t_symbol *s, short argc, t_atom *argv);
MAXHOST_EXPORT t_binbuf *binbuf_new(void);

/* ---------------------------------------------------------------- files and paths */

/* Path ids name folders; texts are plain POSIX paths. */
#define MAX_PATH_CHARS 2048
#define MAX_FILENAME_CHARS 512
enum { PATH_READ_PERM = 1, PATH_WRITE_PERM = 2, PATH_RW_PERM = 3 };
MAXHOST_EXPORT short locatefile_extended(char *name, short *outvol, t_fourcc *outtype,
                                         const t_fourcc *filetypelist, short numtypes);
MAXHOST_EXPORT short path_topathname(short path, const char *file, char *name);
MAXHOST_EXPORT short path_topotentialname(short path, const char *file, char *name, short check);
MAXHOST_EXPORT short path_frompathname(const char *name, short *path, char *filename);
MAXHOST_EXPORT short path_getdefault(void);
MAXHOST_EXPORT void path_setdefault(short path, short recursive);
MAXHOST_EXPORT short saveasdialog_extended(char *name, short *vol, t_fourcc *type,
                                           t_fourcc *typelist, short numtypes);
MAXHOST_EXPORT short open_dialog(char *name, short *volptr, t_fourcc *typeptr, t_fourcc *types,
                                 short ntypes);
MAXHOST_EXPORT short path_opensysfile(const char *name, short path, t_filehandle *fh, short perm);
MAXHOST_EXPORT short path_createsysfile(const char *name, short path, t_fourcc type,
                                        t_filehandle *fh);
MAXHOST_EXPORT t_max_err sysfile_geteof(t_filehandle fh, t_ptr_size *eof);
MAXHOST_EXPORT t_max_err sysfile_read(t_filehandle fh, t_ptr_size *count, void *buf);
MAXHOST_EXPORT t_max_err sysfile_write(t_filehandle fh, t_ptr_size *count, const void *buf);
MAXHOST_EXPORT t_max_err sysfile_close(t_filehandle fh);
/* The host version number (above 1199). */
MAXHOST_EXPORT short maxversion(void);
/* Copies at most size - 1 characters and always terminates. */
MAXHOST_EXPORT char *strncpy_zero(char *dst, const char *src, long size);
#define FOUR_CHAR_CODE(a, b, c, d) \
  ((t_fourcc)(((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d)))

/* ---------------------------------------------------------------- boxes and patchers */

/* The object in a box, the box's patcher, the box of an object (null without box). */
MAXHOST_EXPORT t_object *jbox_get_object(t_object *box);
MAXHOST_EXPORT t_object *jbox_get_patcher(t_object *box);
MAXHOST_EXPORT t_object *object_getbox(t_object *x);

#ifdef __cplusplus
}
#endif

/* Cords, the patcher's multigraph, linked lists, objects under an owner, the text editor. */
#include "maxhost/patchgraph.h"

#endif /* MAXHOST_MAXAPI_H */
