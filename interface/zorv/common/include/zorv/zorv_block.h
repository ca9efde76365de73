/*
 * zorv: the block record, the attribute descriptor entry and the element tables shared by the
 * block externals zorv.<element> and the script builder zorv.script. The script builder reads
 * block records in place, so both sides are compiled from this one definition.
 */
#ifndef ZORV_BLOCK_H
#define ZORV_BLOCK_H

#include "maxhost/maxapi.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define ZORV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define ZORV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* ---------------------------------------------------------------- element tables */

typedef struct _kelvory_type_row {
  char class_name[64]; /* NUL-padded */
  int32_t id;
} _kelvory_type_row;

extern const _kelvory_type_row _kelvory_object_types[21];
extern const _kelvory_type_row _kelvory_connection_types[15];
extern const _kelvory_type_row _kelvory_controller_types[12];

enum {
  ZORV_CONTROLLER_DYNAMIC = 16,
  ZORV_CONTROLLER_EXPRESSION = 18,
  ZORV_CONTROLLER_SCALE = 30,
  ZORV_CONTROLLER_SPREAD = 31
};

/* ---------------------------------------------------------------- attribute descriptor entry */

typedef union _zorv_default {
  float f;             /* 'f' */
  int64_t l;           /* 'l' and 'O' */
  double d;            /* 'd' */
  const float *F;      /* 'F': default_count floats */
  const int64_t *L;    /* 'L' */
  const char *s;       /* 's' before class set-up */
  const char *const *S; /* 'S' before class set-up */
  t_symbol *sym;       /* 's' after class set-up */
  t_symbol **syms;     /* 'S' after class set-up */
} _zorv_default;

typedef struct _zorv_attribute {
  const char *attr_name;        /* null ends the table */
  char type_letter;             /* s S l L f F d O */
  _zorv_default default_value;
  uint32_t default_count;       /* number of default values of a list (0 for scalars) */
  uint32_t capacity;            /* list capacity when there is no default list */
  char controller_flag;         /* 'c' on entry 0 of a controller element */
  uint32_t storage_offset;      /* from the start of the block record */
  uint32_t storage_size;
  t_symbol *type_symbol;        /* host attribute type */
  char *tag_text;               /* entry 0 only: the element's default name */
} _zorv_attribute;

ZORV_STATIC_ASSERT(sizeof(_zorv_attribute) == 64, "attribute entry size");

/* ---------------------------------------------------------------- block record */

#define ZORV_STORAGE_START 16512
#define ZORV_STORAGE_SIZE 8192
#define ZORV_MAX_PORTS 1024

typedef struct _zorv_block {
  t_object header;              /* the host's 32-byte object header */
  long proxy_inlet;             /* written by the proxy inlets */
  char reserved0[8];
  void **outlets;               /* n_outlets entries, entry 0 the left-most */
  int32_t n_inlets;
  int32_t n_outlets;
  t_multinode *node;            /* this block's node in the patcher's block graph */
  t_multigraph *graph;          /* the patcher's block graph (registered under (patcher, "zorv")) */
  char reserved1[8];
  void **proxies;               /* entries 1 .. n_inlets - 1 */
  char reserved2[16400];
  _zorv_attribute *attr_descriptor;
  t_class *block_class;
  char attr_storage[ZORV_STORAGE_SIZE];
  t_object *editor;             /* expression controller's open text window */
} _zorv_block;

ZORV_STATIC_ASSERT(sizeof(t_object) == 32, "host object header");
ZORV_STATIC_ASSERT(sizeof(long) == 8, "proxy inlet number");
ZORV_STATIC_ASSERT(sizeof(_zorv_block) == 24712, "block record size");
ZORV_STATIC_ASSERT(offsetof(_zorv_block, proxy_inlet) == 32, "proxy_inlet");
ZORV_STATIC_ASSERT(offsetof(_zorv_block, outlets) == 48, "outlets");
ZORV_STATIC_ASSERT(offsetof(_zorv_block, n_inlets) == 56, "n_inlets");
ZORV_STATIC_ASSERT(offsetof(_zorv_block, n_outlets) == 60, "n_outlets");
ZORV_STATIC_ASSERT(offsetof(_zorv_block, node) == 64, "node");
ZORV_STATIC_ASSERT(offsetof(_zorv_block, graph) == 72, "graph");
ZORV_STATIC_ASSERT(offsetof(_zorv_block, proxies) == 88, "proxies");
ZORV_STATIC_ASSERT(offsetof(_zorv_block, attr_descriptor) == 16496, "attr_descriptor");
ZORV_STATIC_ASSERT(offsetof(_zorv_block, block_class) == 16504, "block_class");
ZORV_STATIC_ASSERT(offsetof(_zorv_block, attr_storage) == ZORV_STORAGE_START, "attr_storage");
ZORV_STATIC_ASSERT(offsetof(_zorv_block, editor) == 24704, "editor");
ZORV_STATIC_ASSERT(offsetof(_zorv_attribute, type_letter) == 8, "type_letter");
ZORV_STATIC_ASSERT(offsetof(_zorv_attribute, default_value) == 16, "default_value");
ZORV_STATIC_ASSERT(offsetof(_zorv_attribute, default_count) == 24, "default_count");
ZORV_STATIC_ASSERT(offsetof(_zorv_attribute, capacity) == 28, "capacity");
ZORV_STATIC_ASSERT(offsetof(_zorv_attribute, controller_flag) == 32, "controller_flag");
ZORV_STATIC_ASSERT(offsetof(_zorv_attribute, storage_offset) == 36, "storage_offset");
ZORV_STATIC_ASSERT(offsetof(_zorv_attribute, storage_size) == 40, "storage_size");
ZORV_STATIC_ASSERT(offsetof(_zorv_attribute, type_symbol) == 48, "type_symbol");
ZORV_STATIC_ASSERT(offsetof(_zorv_attribute, tag_text) == 56, "tag_text");

/* ---------------------------------------------------------------- classification */

int32_t zorv_get_object_type(const _zorv_block *b);
int zorv_block_is_object(const _zorv_block *b);
int zorv_block_is_regular_object(const _zorv_block *b);
int zorv_block_is_hybrid(const _zorv_block *b);
int zorv_block_is_connection(const _zorv_block *b);
int zorv_block_is_access(const _zorv_block *b);
int32_t zorv_get_controller_type(const _zorv_block *b);
int32_t zorv_get_controller_type_from_short_name(const char *short_name);
/* The same lookups by class name. */
int32_t zorv_object_type_of(const char *class_name);
int32_t zorv_controller_type_of(const char *class_name);
int zorv_is_connection_name(const char *class_name);
/* The class name of a block ("" when it has no class). */
const char *zorv_block_class_name(const _zorv_block *b);

/* ---------------------------------------------------------------- descriptors */

/* The 48 block classes, in one table with their descriptors. */
typedef struct zorv_element {
  const char *class_name;
  _zorv_attribute *descriptor;
} zorv_element;

long zorv_element_count(void);
const zorv_element *zorv_element_at(long index);
/* The element of a block class name, or null: the script builder reads only these. */
const zorv_element *zorv_find_element(const char *class_name);

/* Class set-up: prepares the descriptor (tag text, controller flag, storage offsets and sizes,
 * type symbols, symbol defaults) and declares its attributes on the class, each saved with the
 * patcher. Runs once per descriptor. */
void zorv_prepare_descriptor(_zorv_attribute *descriptor);
void zorv_declare_attributes(t_class *c, _zorv_attribute *descriptor);

/* Reading a block's values in place (storage may be unaligned for 64-bit counts). */
const _zorv_attribute *zorv_entry(const _zorv_block *b, long k); /* null past the table */
long zorv_entry_index(const _zorv_block *b, const char *name);    /* -1 when absent */
t_symbol *zorv_get_sym(const _zorv_block *b, long k);
int64_t zorv_get_long(const _zorv_block *b, long k);
double zorv_get_float(const _zorv_block *b, long k);  /* 'f' or 'd' */
int64_t zorv_get_count(const _zorv_block *b, long k); /* list entries */
/* Element i of a list entry as a number ('F', 'L') or a symbol ('S'). */
double zorv_get_list_number(const _zorv_block *b, long k, long i);
t_symbol *zorv_get_list_sym(const _zorv_block *b, long k, long i);
void zorv_set_count(_zorv_block *b, long k, int64_t count);
/* Elements a list entry can hold inside the record: its default count, else its capacity. */
int64_t zorv_list_size(const _zorv_attribute *e);
/* The block's variable name (entry 0). */
const char *zorv_block_name(const _zorv_block *b);
/* The number of object inputs: the sum of the defaults of the 'O' entries. */
long zorv_object_inputs(const _zorv_attribute *descriptor);

#ifdef __cplusplus
}
#endif

#endif /* ZORV_BLOCK_H */
