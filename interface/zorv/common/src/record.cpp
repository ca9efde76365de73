// Class set-up of a descriptor and reading a block's values in place.
#include "zorv/zorv_block.h"

#include <cstring>
#include <string>

namespace {

// Alignment unit for an entry's storage: 4 bytes for the float letters 'f' and 'F', 8 for every
// other letter.
uint32_t elementSize(char letter) { return letter == 'f' || letter == 'F' ? 4 : 8; }

// Bytes an entry occupies in the block. A list ('S', 'L', 'F') has an 8-byte count followed by
// default_count elements, so an 'F' list with default_count 3 takes 8 + 4 * 3 = 20 bytes. A single
// 'f' takes 4 and any other letter takes 8.
uint32_t storageSize(const _zorv_attribute &e) {
  switch (e.type_letter) {
    case 'S': case 'L': return 8 + 8 * e.default_count;
    case 'F': return 8 + 4 * e.default_count;
    case 'f': return 4;
    default: return 8;
  }
}

// Any letter other than s, S, f, F or d maps to "long". That includes 'l', 'L' and 'O'.
const char *typeName(char letter) {
  switch (letter) {
    case 's': case 'S': return "symbol";
    case 'f': case 'F': return "float32";
    case 'd': return "double";
    default: return "long";
  }
}

bool endsWith(const std::string &s, const char *tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Byte address `offset` bytes from the start of the block. Every reader below copies out of it
// with memcpy, so values need not be aligned in memory.
const char *at(const _zorv_block *b, uint32_t offset) { return reinterpret_cast<const char *>(b) + offset; }

}  // namespace

extern "C" {

// Prepares a descriptor once: interns its symbols and lays out each entry's storage from
// ZORV_STORAGE_START onwards. A non-null type_symbol on the first entry marks a descriptor that is
// already prepared, so a second call does nothing. The first entry's default text is also copied
// into tag_text.
void zorv_prepare_descriptor(_zorv_attribute *d) {
  if (!d || !d[0].attr_name || d[0].type_symbol) return;  // empty or prepared already
  const char *name = d[0].default_value.s ? d[0].default_value.s : "";
  d[0].tag_text = static_cast<char *>(sysmem_newptr(static_cast<long>(std::strlen(name) + 1)));
  std::strcpy(d[0].tag_text, name);
  uint32_t offset = ZORV_STORAGE_START;
  for (_zorv_attribute *e = d; e->attr_name; ++e) {
    if (e->type_letter == 's') {
      std::string text = e->default_value.s ? e->default_value.s : "";
      // A symbol whose default text ends in "Controller" is flagged with 'c' in controller_flag.
      if (text.size() >= 10 && endsWith(text, "Controller")) e->controller_flag = 'c';
      e->default_value.sym = gensym(text.c_str());
    } else if (e->type_letter == 'S') {
      // Each 'S' entry's default C strings are replaced by a new array of interned symbols, with
      // room for one slot more than default_count.
      auto **syms = static_cast<t_symbol **>(sysmem_newptr(static_cast<long>(sizeof(t_symbol *)) * (e->default_count + 1)));
      for (uint32_t i = 0; i < e->default_count; ++i) syms[i] = gensym(e->default_value.S[i]);
      e->default_value.syms = syms;
    }
    e->type_symbol = gensym(typeName(e->type_letter));
    uint32_t size = elementSize(e->type_letter);
    // Rounds the running offset up to a multiple of the entry's alignment unit. For example,
    // offset 12 with an 8-byte unit gives (12 + 7) / 8 * 8 = 16, while a 4-byte float at 12 stays
    // at 12.
    e->storage_offset = (offset + size - 1) / size * size;
    e->storage_size = storageSize(*e);
    // The next entry starts right after this one's storage, before that entry is itself aligned.
    offset = e->storage_offset + e->storage_size;
  }
}

// Registers one host attribute per storable entry at the offsets chosen by
// zorv_prepare_descriptor, so that function must run first. Lists become array attributes whose
// count lives at storage_offset and whose elements start 8 bytes later. Every declared attribute
// is marked to be saved.
void zorv_declare_attributes(t_class *c, _zorv_attribute *d) {
  for (_zorv_attribute *e = d; e && e->attr_name; ++e) {
    t_object *attr = nullptr;
    switch (e->type_letter) {
      case 'F': case 'L': case 'S': {
        // Array length is default_count when it is positive, otherwise capacity. When both are
        // zero the length is 0.
        long size = (e->default_count > 0 || e->capacity == 0) ? e->default_count : e->capacity;
        attr = attr_offset_array_new(e->attr_name, e->type_symbol, size, 0, nullptr, nullptr, e->storage_offset,
                                     e->storage_offset + 8);
        break;
      }
      case 's': case 'l': case 'f': case 'd':
        attr = attr_offset_new(e->attr_name, e->type_symbol, 0, nullptr, nullptr, e->storage_offset);
        break;
      default: break;  // 'O': object inputs, no attribute
    }
    if (!attr) continue;
    class_addattr(c, attr);
    class_attr_addattr_parse(c, e->attr_name, "save", gensym("long"), 0, "1");
  }
}

// Walks the first k entries so that an index past the null-named terminator yields null instead of
// reading beyond the descriptor.
const _zorv_attribute *zorv_entry(const _zorv_block *b, long k) {
  if (!b || !b->attr_descriptor || k < 0) return nullptr;
  for (long i = 0; i < k; ++i)
    if (!b->attr_descriptor[i].attr_name) return nullptr;
  return b->attr_descriptor[k].attr_name ? &b->attr_descriptor[k] : nullptr;
}

// Returns the index of the first entry with that name, or -1.
long zorv_entry_index(const _zorv_block *b, const char *name) {
  if (!b || !b->attr_descriptor || !name) return -1;
  for (long k = 0; b->attr_descriptor[k].attr_name; ++k)
    if (std::strcmp(b->attr_descriptor[k].attr_name, name) == 0) return k;
  return -1;
}

// Returns the empty symbol for a non-symbol entry, an index out of range, or a stored null.
t_symbol *zorv_get_sym(const _zorv_block *b, long k) {
  const _zorv_attribute *e = zorv_entry(b, k);
  if (!e || e->type_letter != 's') return gensym("");
  t_symbol *s;
  std::memcpy(&s, at(b, e->storage_offset), sizeof s);
  return s ? s : gensym("");
}

// 'f' and 'd' values are truncated toward zero through zorv_get_float. 'l' and 'O' are read as raw
// 64-bit integers, and every other letter gives 0. The two getters call each other only for
// disjoint letters, so they never loop.
int64_t zorv_get_long(const _zorv_block *b, long k) {
  const _zorv_attribute *e = zorv_entry(b, k);
  if (!e) return 0;
  if (e->type_letter == 'f' || e->type_letter == 'd') return static_cast<int64_t>(zorv_get_float(b, k));
  if (e->type_letter != 'l' && e->type_letter != 'O') return 0;
  int64_t v;
  std::memcpy(&v, at(b, e->storage_offset), sizeof v);
  return v;
}

double zorv_get_float(const _zorv_block *b, long k) {
  const _zorv_attribute *e = zorv_entry(b, k);
  if (!e) return 0;
  if (e->type_letter == 'f') {
    float v;
    std::memcpy(&v, at(b, e->storage_offset), sizeof v);
    return v;
  }
  if (e->type_letter == 'd') {
    double v;
    std::memcpy(&v, at(b, e->storage_offset), sizeof v);
    return v;
  }
  if (e->type_letter == 'l' || e->type_letter == 'O') return static_cast<double>(zorv_get_long(b, k));
  return 0;
}

// Reads the 8-byte element count stored at the head of a list entry. Non-list entries give 0.
int64_t zorv_get_count(const _zorv_block *b, long k) {
  const _zorv_attribute *e = zorv_entry(b, k);
  if (!e || (e->type_letter != 'F' && e->type_letter != 'L' && e->type_letter != 'S')) return 0;
  int64_t v;
  std::memcpy(&v, at(b, e->storage_offset), sizeof v);
  return v;
}

// A list's declared length: default_count if positive, else capacity.
int64_t zorv_list_size(const _zorv_attribute *e) {
  if (!e) return 0;
  return e->default_count > 0 ? e->default_count : e->capacity;
}

namespace {
// Where element i of a list lives, or null past what the record holds.
const char *listElement(const _zorv_block *b, const _zorv_attribute *e, long i) {
  // Rejects an index that is negative or not below the declared length, and any element that would
  // end past the storage area. For example, an 'F' list at offset 16 puts element 2 at 16 + 8 + 2
  // * 4 = 32.
  if (!e || i < 0 || i >= zorv_list_size(e)) return nullptr;
  size_t size = e->type_letter == 'F' ? 4 : 8;
  size_t offset = e->storage_offset + 8 + static_cast<size_t>(i) * size;
  if (offset + size > ZORV_STORAGE_START + ZORV_STORAGE_SIZE) return nullptr;
  return at(b, static_cast<uint32_t>(offset));
}
}  // namespace

double zorv_get_list_number(const _zorv_block *b, long k, long i) {
  const _zorv_attribute *e = zorv_entry(b, k);
  const char *p = listElement(b, e, i);
  if (!p) return 0;
  if (e->type_letter == 'F') {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  if (e->type_letter == 'L') {
    int64_t v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<double>(v);
  }
  return 0;
}

t_symbol *zorv_get_list_sym(const _zorv_block *b, long k, long i) {
  const _zorv_attribute *e = zorv_entry(b, k);
  const char *p = listElement(b, e, i);
  if (!p || e->type_letter != 'S') return gensym("");
  t_symbol *s;
  std::memcpy(&s, p, sizeof s);
  return s ? s : gensym("");
}

// Only the 8-byte count is written. The element storage is left untouched, and non-list entries
// are ignored.
void zorv_set_count(_zorv_block *b, long k, int64_t count) {
  const _zorv_attribute *e = zorv_entry(b, k);
  if (!e || (e->type_letter != 'F' && e->type_letter != 'L' && e->type_letter != 'S')) return;
  std::memcpy(reinterpret_cast<char *>(b) + e->storage_offset, &count, sizeof count);
}

// A block's name is the symbol stored in its first entry, or "" when that entry is not a symbol.
const char *zorv_block_name(const _zorv_block *b) { return zorv_get_sym(b, 0)->s_name; }

// Adds up the default long values of every 'O' entry. For example, two 'O' entries with defaults 1
// and 2 give 3 object inputs.
long zorv_object_inputs(const _zorv_attribute *d) {
  long n = 0;
  for (const _zorv_attribute *e = d; e && e->attr_name; ++e)
    if (e->type_letter == 'O') n += static_cast<long>(e->default_value.l);
  return n;
}

}  // extern "C"
