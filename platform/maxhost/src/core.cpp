// Symbols, atoms, memory, posting, classes, objects and message dispatch.
#include "internal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace maxhost;
using namespace maxhost::detail;

namespace maxhost::detail {

Global &G() {
  static Global *g = new Global();  // lives until the process ends (modules may post late)
  return *g;
}

// Reads the host state pointer from the object header. Null gives null, but liveness is not
// checked here.
ObjectState *state(void *x) {
  return x ? static_cast<ObjectState *>(static_cast<t_object *>(x)->o_host) : nullptr;
}

ClassImpl *cimpl(t_class *c) { return c ? static_cast<ClassImpl *>(c->c_host) : nullptr; }

// object_alloc sets the magic value and object_free clears it to 0; every entry point uses this
// check to reject other pointers.
bool isLive(void *x) { return x && static_cast<t_object *>(x)->o_magic == MAXHOST_MAGIC; }

// Requires an exact class match; no other class is accepted.
bool isA(void *x, t_class *c) { return isLive(x) && static_cast<t_object *>(x)->o_class == c; }

// Allocates a host object of class c and stores impl in its HostRecord, so the class size must
// cover a HostRecord.
void *allocHost(t_class *c, void *impl) {
  auto *rec = static_cast<HostRecord<void> *>(object_alloc(c));
  if (rec) rec->impl = impl;
  return rec;
}

}  // namespace maxhost::detail

// ------------------------------------------------------------------ symbols

namespace {
// Each distinct text maps to one t_symbol. The mutex lets gensym run from any thread, and unique
// counts the names symbol_unique has tried.
struct SymbolTable {
  std::mutex m;
  std::unordered_map<std::string, t_symbol *> map;
  long unique = 0;
};
// Heap-allocated and never freed, so symbols stay valid even while static objects are destroyed.
SymbolTable &symtab() {
  static SymbolTable *t = new SymbolTable();
  return *t;
}
t_common_symbols_table g_common;
}  // namespace

t_common_symbols_table *_common_symbols = nullptr;

// Null text interns the empty string. Symbols are never freed and own strdup copies of their text,
// so pointers stay stable and equal text always gives the same pointer; the rest of the code
// compares names by pointer.
t_symbol *gensym(const char *text) {
  if (!text) text = "";
  auto &t = symtab();
  std::lock_guard<std::mutex> lock(t.m);
  auto it = t.map.find(text);
  if (it != t.map.end()) return it->second;
  auto *s = new t_symbol;
  s->s_name = strdup(text);
  s->s_thing = nullptr;
  t.map.emplace(text, s);
  return s;
}

// Produces "u000001", "u000002" and so on, skipping names already interned. The lock is released
// before gensym because gensym takes the same non-recursive mutex.
t_symbol *symbol_unique(void) {
  auto &t = symtab();
  for (;;) {
    char buf[32];
    {
      std::lock_guard<std::mutex> lock(t.m);
      std::snprintf(buf, sizeof buf, "u%06ld", ++t.unique);
      if (t.map.count(buf)) continue;
    }
    return gensym(buf);
  }
}

// Sorts by byte-wise strcmp of the names, so every entry must be non-null. The sort is stable,
// keeping equal names in their original order.
t_max_err symbolarray_sort(long ac, t_symbol **av) {
  if (ac < 0 || (ac > 0 && !av)) return MAX_ERR_INVALID_PTR;
  std::stable_sort(av, av + ac,
                   [](t_symbol *a, t_symbol *b) { return std::strcmp(a->s_name, b->s_name) < 0; });
  return MAX_ERR_NONE;
}

// Fills the static table on every call. Repeating is harmless because gensym returns the same
// symbols each time. s_nothing is the empty symbol and s__preset is "_preset", which the macro
// cannot build from a token.
t_common_symbols_table *common_symbols_gettable(void) {
  t_common_symbols_table &c = g_common;
  c.s__preset = gensym("_preset");
  c.s_nothing = gensym("");
#define MAXHOST_CS(n) c.s_##n = gensym(#n)
  MAXHOST_CS(anything); MAXHOST_CS(assist); MAXHOST_CS(atom); MAXHOST_CS(attr_modified);
  MAXHOST_CS(bang); MAXHOST_CS(box); MAXHOST_CS(char); MAXHOST_CS(class); MAXHOST_CS(default);
  MAXHOST_CS(description); MAXHOST_CS(dictionary); MAXHOST_CS(double); MAXHOST_CS(dsp);
  MAXHOST_CS(dsp64); MAXHOST_CS(dsp_add64); MAXHOST_CS(dumpout); MAXHOST_CS(enumvals);
  MAXHOST_CS(float); MAXHOST_CS(float32); MAXHOST_CS(float64); MAXHOST_CS(getflags);
  MAXHOST_CS(getname); MAXHOST_CS(gettype); MAXHOST_CS(getvalueof); MAXHOST_CS(int);
  MAXHOST_CS(invisible); MAXHOST_CS(label); MAXHOST_CS(list); MAXHOST_CS(long);
  MAXHOST_CS(maxvalue); MAXHOST_CS(minvalue); MAXHOST_CS(nobox); MAXHOST_CS(obj);
  MAXHOST_CS(object); MAXHOST_CS(order); MAXHOST_CS(patcher); MAXHOST_CS(preset);
  MAXHOST_CS(recallpreset); MAXHOST_CS(setvalueof); MAXHOST_CS(signal); MAXHOST_CS(sym);
  MAXHOST_CS(symbol); MAXHOST_CS(units); MAXHOST_CS(style); MAXHOST_CS(category);
  MAXHOST_CS(dontreset); MAXHOST_CS(save); MAXHOST_CS(patchlineupdate);
  MAXHOST_CS(connectionaccept); MAXHOST_CS(free); MAXHOST_CS(notify);
#undef MAXHOST_CS
  return &c;
}

// Until this runs, _common_symbols stays null.
void common_symbols_init(void) { _common_symbols = common_symbols_gettable(); }

// ------------------------------------------------------------------ atoms

t_max_err atom_setlong(t_atom *a, t_atom_long v) {
  if (!a) return MAX_ERR_INVALID_PTR;
  a->a_type = A_LONG;
  a->a_w.w_long = v;
  return MAX_ERR_NONE;
}
t_max_err atom_setfloat(t_atom *a, double v) {
  if (!a) return MAX_ERR_INVALID_PTR;
  a->a_type = A_FLOAT;
  a->a_w.w_float = v;
  return MAX_ERR_NONE;
}
// A null symbol is stored as the empty symbol, so atoms set here never carry a null w_sym.
t_max_err atom_setsym(t_atom *a, t_symbol *s) {
  if (!a) return MAX_ERR_INVALID_PTR;
  a->a_type = A_SYM;
  a->a_w.w_sym = s ? s : gensym("");
  return MAX_ERR_NONE;
}
t_max_err atom_setobj(t_atom *a, void *o) {
  if (!a) return MAX_ERR_INVALID_PTR;
  a->a_type = A_OBJ;
  a->a_w.w_obj = static_cast<t_object *>(o);
  return MAX_ERR_NONE;
}
// Floats are truncated toward zero: 2.9 gives 2 and -2.9 gives -2. Symbols, objects and a null
// pointer give 0.
t_atom_long atom_getlong(const t_atom *a) {
  if (!a) return 0;
  if (a->a_type == A_LONG) return a->a_w.w_long;
  if (a->a_type == A_FLOAT) return static_cast<t_atom_long>(a->a_w.w_float);
  return 0;
}
t_atom_float atom_getfloat(const t_atom *a) {
  if (!a) return 0;
  if (a->a_type == A_FLOAT) return a->a_w.w_float;
  if (a->a_type == A_LONG) return static_cast<t_atom_float>(a->a_w.w_long);
  return 0;
}
// Non-symbols and a null pointer give the empty symbol, never null.
t_symbol *atom_getsym(const t_atom *a) {
  return (a && a->a_type == A_SYM && a->a_w.w_sym) ? a->a_w.w_sym : gensym("");
}
void *atom_getobj(const t_atom *a) { return (a && a->a_type == A_OBJ) ? a->a_w.w_obj : nullptr; }
long atom_gettype(const t_atom *a) { return a ? static_cast<long>(a->a_type) : static_cast<long>(A_NOTHING); }

// Copies at most min(ac, count) values; slots of vals beyond that keep their previous contents.
t_max_err atom_getfloat_array(long ac, const t_atom *av, long count, float *vals) {
  if (!vals || (ac > 0 && !av)) return MAX_ERR_INVALID_PTR;
  for (long i = 0; i < std::min(ac, count); ++i) vals[i] = static_cast<float>(atom_getfloat(av + i));
  return MAX_ERR_NONE;
}
t_max_err atom_getdouble_array(long ac, const t_atom *av, long count, double *vals) {
  if (!vals || (ac > 0 && !av)) return MAX_ERR_INVALID_PTR;
  for (long i = 0; i < std::min(ac, count); ++i) vals[i] = atom_getfloat(av + i);
  return MAX_ERR_NONE;
}
t_max_err atom_getlong_array(long ac, const t_atom *av, long count, t_atom_long *vals) {
  if (!vals || (ac > 0 && !av)) return MAX_ERR_INVALID_PTR;
  for (long i = 0; i < std::min(ac, count); ++i) vals[i] = atom_getlong(av + i);
  return MAX_ERR_NONE;
}

// When *av is non-null and *ac is already at least minsize, the caller's buffer is reused and *ac
// is left unchanged. Otherwise a zeroed buffer of at least one atom is allocated, *ac is set to
// minsize and *alloc to 1. The caller frees an allocated buffer with sysmem_freeptr.
t_max_err atom_alloc_array(long minsize, long *ac, t_atom **av, char *alloc) {
  if (!ac || !av) return MAX_ERR_INVALID_PTR;
  if (alloc) *alloc = 0;
  if (*ac >= minsize && *av) return MAX_ERR_NONE;
  long n = std::max(minsize, 1L);
  auto *mem = static_cast<t_atom *>(sysmem_newptrclear(n * static_cast<long>(sizeof(t_atom))));
  if (!mem) return MAX_ERR_OUT_OF_MEM;
  *av = mem;
  *ac = minsize;
  if (alloc) *alloc = 1;
  return MAX_ERR_NONE;
}

namespace maxhost::detail {

// Declared ahead because atomsToParsableText uses it to tell whether a symbol would read back as a
// number.
static bool parseNumber(const std::string &tok, t_atom &out);

// The display form of the harness and the runner's log: floats in their shortest form ("1" for
// 1.0), symbols quoted only when empty or holding blanks, commas or quotes. It need not read back;
// atom_gettext writes atomsToParsableText.
std::string atomsToText(long ac, const t_atom *av) {
  std::string out;
  for (long i = 0; i < ac; ++i) {
    const t_atom &a = av[i];
    // Commas attach to the previous atom but semicolons do not, so atoms (1 , 2 ;) print as "1, 2
    // ;".
    if (i && a.a_type != A_COMMA) out += ' ';
    char buf[64];
    switch (a.a_type) {
      case A_LONG: out += std::to_string(a.a_w.w_long); break;
      case A_FLOAT: {
        // to_chars without a format gives the shortest text that round-trips, so 0.1 prints "0.1"
        // and 1.0 prints "1".
        auto r = std::to_chars(buf, buf + sizeof buf, a.a_w.w_float);
        out.append(buf, r.ptr);
        break;
      }
      case A_SYM: {
        const char *n = a.a_w.w_sym ? a.a_w.w_sym->s_name : "";
        bool quote = !*n || std::strpbrk(n, " \t,\"") != nullptr;
        if (quote) out += '"';
        out += n;
        if (quote) out += '"';
        break;
      }
      case A_COMMA: out += ','; break;
      case A_SEMI: out += ';'; break;
      case A_OBJ: std::snprintf(buf, sizeof buf, "<object %p>", static_cast<void *>(a.a_w.w_obj)); out += buf; break;
      default: std::snprintf(buf, sizeof buf, "<atom type %d>", a.a_type); out += buf; break;
    }
  }
  return out;
}

// The text form that reads back as the same atoms (parseText, atom_setparse): a float always
// shows a point or an exponent ("1." as the host writes it, never "1", which reads as a long); a symbol
// is quoted when it is empty, would read as a number, or holds blanks, commas, semicolons, quotes
// or backslashes (the last two escaped with a backslash). Infinite and NaN floats have no number
// text; they are written "inf", "-inf" and "nan" and read back as symbols.
std::string atomsToParsableText(long ac, const t_atom *av) {
  std::string out;
  for (long i = 0; i < ac; ++i) {
    const t_atom &a = av[i];
    // Here neither commas nor semicolons get a leading space, so (1 , 2 ;) becomes "1, 2;".
    if (i && a.a_type != A_COMMA && a.a_type != A_SEMI) out += ' ';
    char buf[64];
    switch (a.a_type) {
      case A_LONG: out += std::to_string(a.a_w.w_long); break;
      case A_FLOAT: {
        double v = a.a_w.w_float;
        if (std::isnan(v)) {
          out += "nan";
          break;
        }
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        std::string t(buf, r.ptr);
        // Only pure digit text gets a point: 1.0 gives "1" and then "1.". Text such as "1e+20"
        // already holds other characters and stays as it is, and infinities are skipped by the
        // isfinite check.
        if (std::isfinite(v) && t.find_first_not_of("-0123456789") == std::string::npos) t += '.';
        out += t;
        break;
      }
      case A_SYM: {
        std::string n = a.a_w.w_sym ? a.a_w.w_sym->s_name : "";
        t_atom probe;
        // A symbol that would parse as a number is quoted, so the symbol 12 is written "12" in
        // quotes and reads back as a symbol.
        bool quote = n.empty() || n.find_first_of(" \t\n\r,;\"\\") != std::string::npos || parseNumber(n, probe);
        if (!quote) {
          out += n;
          break;
        }
        out += '"';
        for (char c : n) {
          if (c == '"' || c == '\\') out += '\\';
          out += c;
        }
        out += '"';
        break;
      }
      case A_COMMA: out += ','; break;
      case A_SEMI: out += ';'; break;
      case A_OBJ: std::snprintf(buf, sizeof buf, "<object %p>", static_cast<void *>(a.a_w.w_obj)); out += buf; break;
      default: std::snprintf(buf, sizeof buf, "<atom type %d>", a.a_type); out += buf; break;
    }
  }
  return out;
}

// The integer path allows an optional '+', then an optional '-', then digits only. from_chars must
// consume the whole token, so an out-of-range integer falls through to the float path. The float
// path needs at least one digit, a full parse and a finite result. So "-12" gives long -12, "1e3"
// gives float 1000, and "12abc", "-" and "1e999" all stay symbols.
static bool parseNumber(const std::string &tok, t_atom &out) {
  if (tok.empty()) return false;
  const char *b = tok.data(), *e = b + tok.size();
  const char *p = (*b == '+') ? b + 1 : b;
  bool isInt = p < e;
  for (const char *q = (*p == '-') ? p + 1 : p; q < e; ++q) isInt = isInt && (*q >= '0' && *q <= '9');
  if (isInt && (p + (*p == '-')) < e) {
    t_atom_long v = 0;
    auto r = std::from_chars(p, e, v);
    if (r.ec == std::errc() && r.ptr == e) return atom_setlong(&out, v), true;
  }
  bool digit = std::any_of(p, e, [](char c) { return c >= '0' && c <= '9'; });
  if (!digit) return false;
  double d = 0;
  auto r = std::from_chars(p, e, d);
  if (r.ec != std::errc() || r.ptr != e || !std::isfinite(d)) return false;  // "nan(1)" is a symbol
  atom_setfloat(&out, d);
  return true;
}

// Blanks separate tokens. ',' and ';' become separator atoms even when touching words, so "a,b"
// gives a , b. Double quotes make one symbol, with a backslash escaping the next character; an
// unterminated quote runs to the end of the text. Quoted text is always a symbol. Unquoted tokens
// become numbers when parseNumber accepts them and symbols otherwise.
std::vector<t_atom> parseText(const std::string &text) {
  std::vector<t_atom> out;
  size_t i = 0, n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') { ++i; continue; }
    t_atom a;
    if (c == ',' || c == ';') {
      a.a_type = c == ',' ? A_COMMA : A_SEMI;
      a.a_w.w_long = 0;
      out.push_back(a);
      ++i;
      continue;
    }
    if (c == '"') {
      std::string word;
      ++i;
      while (i < n && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < n) ++i;
        word += text[i++];
      }
      // Steps past the closing quote. If the text ended without one, i goes one past n, which
      // still ends the loop.
      ++i;
      atom_setsym(&a, gensym(word.c_str()));
      out.push_back(a);
      continue;
    }
    std::string tok;
    while (i < n && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r' &&
           text[i] != ',' && text[i] != ';')
      tok += text[i++];
    if (!parseNumber(tok, a)) atom_setsym(&a, gensym(tok.c_str()));
    out.push_back(a);
  }
  return out;
}

}  // namespace maxhost::detail

// The caller owns the new buffer and frees it with sysmem_freeptr. textsize counts the terminating
// zero, so empty input gives size 1.
t_max_err atom_gettext(long ac, const t_atom *av, long *textsize, char **text, long) {
  if (!textsize || !text || (ac > 0 && !av)) return MAX_ERR_INVALID_PTR;
  std::string s = atomsToParsableText(ac, av);
  char *mem = static_cast<char *>(sysmem_newptr(static_cast<long>(s.size() + 1)));
  if (!mem) return MAX_ERR_OUT_OF_MEM;
  std::memcpy(mem, s.c_str(), s.size() + 1);
  *text = mem;
  *textsize = static_cast<long>(s.size() + 1);
  return MAX_ERR_NONE;
}

// Setting *ac to 0 when the caller's buffer is missing or too small makes atom_alloc_array
// allocate a new one instead of reusing it. On success *ac is always the number of parsed atoms.
t_max_err atom_setparse(long *ac, t_atom **av, const char *text) {
  if (!ac || !av || !text) return MAX_ERR_INVALID_PTR;
  auto atoms = parseText(text);
  char alloc = 0;
  long n = static_cast<long>(atoms.size());
  if (*ac < n || !*av) *ac = 0;
  t_max_err err = atom_alloc_array(n, ac, av, &alloc);
  if (err) return err;
  std::copy(atoms.begin(), atoms.end(), *av);
  *ac = n;
  return MAX_ERR_NONE;
}

// ------------------------------------------------------------------ memory

void *sysmem_newptr(long size) { return size < 0 ? nullptr : std::malloc(size ? size : 1); }
// A zero size allocates one byte so a successful call never yields null; negative sizes return
// null, as in sysmem_newptr.
void *sysmem_newptrclear(long size) { return size < 0 ? nullptr : std::calloc(1, size ? size : 1); }
// On failure realloc returns null and leaves ptr allocated, so the caller still owns the old
// block.
void *sysmem_resizeptr(void *ptr, long newsize) {
  return newsize < 0 ? nullptr : std::realloc(ptr, newsize ? newsize : 1);
}
void sysmem_freeptr(void *ptr) { std::free(ptr); }
// memmove allows the two ranges to overlap. The source comes first here and the destination
// second.
void sysmem_copyptr(const void *src, void *dst, long bytes) {
  if (src && dst && bytes > 0) std::memmove(dst, src, bytes);
}

namespace {
// A handle is the address of data. Because data is the first member, that address equals the
// HandleHead address, which the resize, size and free functions rely on when casting back.
struct HandleHead {
  char *data;
  long size;
};
}  // namespace
t_handle sysmem_newhandle(long size) {
  if (size < 0) return nullptr;
  auto *h = static_cast<HandleHead *>(std::malloc(sizeof(HandleHead)));
  if (!h) return nullptr;
  h->data = static_cast<char *>(std::malloc(size ? size : 1));
  if (!h->data) { std::free(h); return nullptr; }
  h->size = size;
  return &h->data;  // data is the first member
}
// Clears size bytes; for size 0 nothing is cleared, although one byte was allocated.
t_handle sysmem_newhandleclear(long size) {
  t_handle h = sysmem_newhandle(size);
  if (h) std::memset(*h, 0, size);
  return h;
}
// Only the data block moves while the handle stays the same, so callers dereference the handle
// again after resizing. On failure the old data and size remain.
t_max_err sysmem_resizehandle(t_handle h, long newsize) {
  if (!h || newsize < 0) return MAX_ERR_INVALID_PTR;
  auto *head = reinterpret_cast<HandleHead *>(h);
  char *p = static_cast<char *>(std::realloc(head->data, newsize ? newsize : 1));
  if (!p) return MAX_ERR_OUT_OF_MEM;
  head->data = p;
  head->size = newsize;
  return MAX_ERR_NONE;
}
long sysmem_handlesize(t_handle h) { return h ? reinterpret_cast<HandleHead *>(h)->size : 0; }
void sysmem_freehandle(t_handle h) {
  if (!h) return;
  auto *head = reinterpret_cast<HandleHead *>(h);
  std::free(head->data);
  std::free(head);
}
// getbytes returns zeroed memory. freebytes does not use its size argument because free tracks
// block sizes.
void *getbytes(long size) { return sysmem_newptrclear(size); }
void freebytes(void *ptr, long) { std::free(ptr); }

// ------------------------------------------------------------------ posting

namespace maxhost::detail {
// Formats into a 1 KiB stack buffer first; vsnprintf reports the full length, so longer text is
// formatted again into a string of that size. The list is copied for the first pass because a
// va_list can be walked only once. The record gets the current host time and, for live objects,
// the class name. It is appended under captureMutex with the hook copied out, so the hook runs
// unlocked and may post again.
void postv(int level, t_object *x, const char *fmt, va_list ap) {
  char small[1024];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt ? fmt : "", copy);
  va_end(copy);
  std::string text;
  if (n < 0) {
    text = "";
  } else if (static_cast<size_t>(n) < sizeof small) {
    text = small;
  } else {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, ap);
    text.resize(static_cast<size_t>(n));
  }
  PostRecord rec{static_cast<PostLevel>(level), x, {}, std::move(text), G().now};
  if (isLive(x) && x->o_class && x->o_class->c_sym) rec.classname = x->o_class->c_sym->s_name;
  std::function<void(const PostRecord &)> hook;
  {
    std::lock_guard<std::mutex> lock(G().captureMutex);
    G().posts.push_back(rec);
    hook = G().postHook;
  }
  if (hook) hook(rec);
}
}  // namespace maxhost::detail

// Shared body of the posting functions: forwards the variadic arguments to postv with a level (0
// for post and object_post, 1 warn, 2 error, 3 bug) and an optional object.
#define MAXHOST_POSTFN(name, level, obj)         \
  {                                              \
    va_list ap;                                  \
    va_start(ap, fmt);                           \
    postv(level, obj, fmt, ap);                  \
    va_end(ap);                                  \
  }
void post(const char *fmt, ...) MAXHOST_POSTFN(post, 0, nullptr)
void error(const char *fmt, ...) MAXHOST_POSTFN(error, 2, nullptr)
void object_post(t_object *x, const char *fmt, ...) MAXHOST_POSTFN(op, 0, x)
void object_warn(t_object *x, const char *fmt, ...) MAXHOST_POSTFN(ow, 1, x)
void object_error(t_object *x, const char *fmt, ...) MAXHOST_POSTFN(oe, 2, x)
void object_bug(t_object *x, const char *fmt, ...) MAXHOST_POSTFN(ob, 3, x)
#undef MAXHOST_POSTFN

void postatom(t_atom *a) {
  // The text is passed as an argument to "%s", so '%' characters inside it are not read as format
  // codes.
  if (a) post("%s", atomsToText(1, a).c_str());
}

// ------------------------------------------------------------------ classes

t_class *class_new(const char *name, method mnew, method mfree, long size, method, short type, ...) {
  // The size must at least hold a t_object header; otherwise no class is made.
  if (!name || size < static_cast<long>(sizeof(t_object))) return nullptr;
  ensureInit();
  auto *c = new t_class{};
  c->c_sym = gensym(name);
  c->c_size = size;
  c->c_new = mnew;
  c->c_free = mfree;
  auto *impl = new ClassImpl();
  c->c_host = impl;
  va_list ap;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"  // the host API puts a short before the "..."
  va_start(ap, type);
#pragma GCC diagnostic pop
  // The type argument is the first creation kind, and an A_NOTHING type leaves the list empty.
  // Later kinds are read as int because shorts are promoted in variadic calls. At most 8 kinds are
  // kept.
  for (short k = type; k != A_NOTHING && impl->newKinds.size() < 8; k = static_cast<short>(va_arg(ap, int)))
    impl->newKinds.push_back(k);
  va_end(ap);
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  G().allClasses.push_back(c);
  return c;
}

// Records up to 7 argument kinds ending with A_NOTHING; an unknown kind or an eighth kind fails.
// Adding the same name again replaces the earlier entry.
t_max_err class_addmethod(t_class *c, method m, const char *name, ...) {
  if (!c || !m || !name || !*name || !cimpl(c)) return MAX_ERR_INVALID_PTR;
  MethodEntry e;
  e.fn = m;
  va_list ap;
  va_start(ap, name);
  bool ok = true;
  for (;;) {
    int k = va_arg(ap, int);
    if (k == A_NOTHING) break;
    if (e.kinds.size() >= 7) { ok = false; break; }
    switch (k) {
      case A_LONG: case A_FLOAT: case A_SYM: case A_OBJ: case A_DEFLONG: case A_DEFFLOAT:
      case A_DEFSYM: case A_GIMME: case A_CANT: case A_GIMMEBACK:
        e.kinds.push_back(static_cast<short>(k));
        break;
      default: ok = false; break;
    }
    if (!ok) break;
  }
  va_end(ap);
  if (!ok) return MAX_ERR_GENERIC;
  bool special = std::any_of(e.kinds.begin(), e.kinds.end(),
                             [](short k) { return k == A_GIMME || k == A_CANT || k == A_GIMMEBACK; });
  // A_GIMME, A_CANT and A_GIMMEBACK must stand alone, so (A_LONG, A_GIMME) fails.
  if (special && e.kinds.size() != 1) return MAX_ERR_GENERIC;
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  cimpl(c)->methods[gensym(name)] = std::move(e);
  return MAX_ERR_NONE;
}

// Keeps one class per namespace and name pair. Registering the same class again succeeds; a
// different class under a taken pair gives MAX_ERR_DUPLICATE. The "box" namespace also sets
// CLASS_FLAG_BOX.
t_max_err class_register(t_symbol *ns, t_class *c) {
  if (!ns || !c) return MAX_ERR_INVALID_PTR;
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto key = std::make_pair(ns, c->c_sym);
  auto it = G().classes.find(key);
  if (it != G().classes.end() && it->second != c) return MAX_ERR_DUPLICATE;
  G().classes[key] = c;
  cimpl(c)->nameSpace = ns;
  c->c_flags |= CLASS_FLAG_REGISTERED;
  if (ns == gensym("box")) c->c_flags |= CLASS_FLAG_BOX;
  return MAX_ERR_NONE;
}

t_class *class_findbyname(t_symbol *ns, t_symbol *name) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto it = G().classes.find({ns, name});
  return it == G().classes.end() ? nullptr : it->second;
}

// Returns only the function pointer; the argument kinds are not consulted.
method class_method(t_class *c, t_symbol *name) {
  auto *ci = cimpl(c);
  if (!ci) return nullptr;
  auto it = ci->methods.find(name);
  return it == ci->methods.end() ? nullptr : it->second.fn;
}

// Removes every registry key that maps to this class and drops it from allClasses. It then frees
// the class's attributes, its host data and the class itself.
t_max_err class_free(t_class *c) {
  if (!c) return MAX_ERR_INVALID_PTR;
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  for (auto it = G().classes.begin(); it != G().classes.end();)
    it = it->second == c ? G().classes.erase(it) : std::next(it);
  auto &all = G().allClasses;
  all.erase(std::remove(all.begin(), all.end(), c), all.end());
  for (t_object *a : cimpl(c)->attrs) object_free(a);
  delete cimpl(c);
  delete c;
  return MAX_ERR_NONE;
}

// ------------------------------------------------------------------ objects

void *object_alloc(t_class *c) {
  // The whole c_size block is zeroed, so instance fields past the header start at 0. A fresh
  // ObjectState is attached and the magic value set, which is what makes the object live.
  if (!c || c->c_size < static_cast<long>(sizeof(t_object))) return nullptr;
  auto *x = static_cast<t_object *>(std::calloc(1, static_cast<size_t>(c->c_size)));
  if (!x) return nullptr;
  auto *st = new (std::nothrow) ObjectState();
  if (!st) { std::free(x); return nullptr; }
  x->o_class = c;
  x->o_host = st;
  x->o_magic = MAXHOST_MAGIC;
  return x;
}

// Non-live pointers give null, so findMethod and the other lookups fail quietly for them.
t_class *object_class(void *x) { return isLive(x) ? static_cast<t_object *>(x)->o_class : nullptr; }
t_symbol *object_classname(void *x) {
  t_class *c = object_class(x);
  return c ? c->c_sym : gensym("");
}

namespace {
// Only the object's own class table is searched.
const MethodEntry *findMethod(void *x, t_symbol *s) {
  t_class *c = object_class(x);
  if (!c || !s) return nullptr;
  auto *ci = cimpl(c);
  auto it = ci->methods.find(s);
  return it == ci->methods.end() ? nullptr : &it->second;
}

// Typed arguments split into their integer-class and float sequences (at most 7 each).
struct PackedArgs {
  intptr_t I[7] = {0};
  double D[7] = {0};
};

// Takes the atom at the same position as each kind. A missing atom gives null, which atom_get*
// turns into 0, the empty symbol or null; this is how the A_DEF* defaults arise. For example,
// kinds (LONG, FLOAT, SYM) with atoms (3, 2.5, "x") give I = {3, x} and D = {2.5}.
PackedArgs packArgs(const std::vector<short> &kinds, long ac, const t_atom *av) {
  PackedArgs p;
  int ni = 0, nd = 0;
  for (size_t k = 0; k < kinds.size() && k < 7; ++k) {
    const t_atom *a = static_cast<long>(k) < ac ? av + k : nullptr;
    switch (kinds[k]) {
      case A_LONG: case A_DEFLONG: p.I[ni++] = static_cast<intptr_t>(atom_getlong(a)); break;
      case A_FLOAT: case A_DEFFLOAT: p.D[nd++] = atom_getfloat(a); break;
      case A_SYM: case A_DEFSYM: p.I[ni++] = reinterpret_cast<intptr_t>(atom_getsym(a)); break;
      case A_OBJ: p.I[ni++] = reinterpret_cast<intptr_t>(atom_getobj(a)); break;
      default: break;
    }
  }
  return p;
}

using AnyFn = void *(*)(void *, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                        intptr_t, double, double, double, double, double, double, double);

// Calls a typed method: integer-class arguments and float arguments travel in their own register
// sequences on the supported ABIs (x86-64 System V, AArch64), so one wide call fits every
// signature of at most 7 typed arguments.
void *callTyped(method fn, void *x, const std::vector<short> &kinds, long ac, const t_atom *av) {
  const PackedArgs p = packArgs(kinds, ac, av);
  const intptr_t *I = p.I;
  const double *D = p.D;
  return reinterpret_cast<AnyFn>(fn)(x, I[0], I[1], I[2], I[3], I[4], I[5], I[6], D[0], D[1], D[2],
                                     D[3], D[4], D[5], D[6]);
}

// Only A_LONG, A_FLOAT, A_SYM and A_OBJ kinds must be present; A_DEF* kinds may be missing. Number
// kinds accept long or float atoms. Symbol and object kinds need exactly that atom type. Atoms
// beyond the kinds are ignored. So kinds (LONG, DEFSYM) accept (4) and (4.7 "a"), but not ("a").
bool typedArgsMatch(const std::vector<short> &kinds, long ac, const t_atom *av) {
  long required = 0;
  for (short k : kinds)
    if (k == A_LONG || k == A_FLOAT || k == A_SYM || k == A_OBJ) ++required;
  if (ac < required) return false;
  for (size_t k = 0; k < kinds.size() && static_cast<long>(k) < ac; ++k) {
    short t = av[k].a_type;
    switch (kinds[k]) {
      case A_LONG: case A_FLOAT: case A_DEFLONG: case A_DEFFLOAT:
        if (t != A_LONG && t != A_FLOAT) return false;
        break;
      case A_SYM: case A_DEFSYM: if (t != A_SYM) return false; break;
      case A_OBJ: if (t != A_OBJ) return false; break;
      default: break;
    }
  }
  return true;
}

// Runs one message on a method entry; false when the atoms do not fit its kinds.
bool invoke(const MethodEntry &m, void *x, t_symbol *sel, long ac, t_atom *av) {
  // A_CANT methods are called only through object_method and never accept messages.
  if (m.kinds.size() == 1 && m.kinds[0] == A_CANT) return false;
  if (m.kinds.size() == 1 && (m.kinds[0] == A_GIMME || m.kinds[0] == A_GIMMEBACK)) {
    // Gimme methods receive the selector and every atom without checks, and their return value is
    // discarded.
    reinterpret_cast<void *(*)(void *, t_symbol *, long, t_atom *)>(m.fn)(x, sel, ac, av);
    return true;
  }
  if (!typedArgsMatch(m.kinds, ac, av)) return false;
  callTyped(m.fn, x, m.kinds, ac, av);
  return true;
}
}  // namespace

// The parenthesised name keeps any function-like macro of that name from expanding here. Gimme
// methods take a selector, a count and atoms from the list. A_CANT methods get eight pointer-sized
// values from the list. Typed methods read one C argument per kind, turned into atoms and packed
// as for messages. Returns the method's result, or null when the class has no such method.
void *(object_method)(void *x, t_symbol *s, ...) {
  const MethodEntry *m = findMethod(x, s);
  if (!m) return nullptr;
  va_list ap;
  va_start(ap, s);
  void *rv = nullptr;
  if (m->kinds.size() == 1 && (m->kinds[0] == A_GIMME || m->kinds[0] == A_GIMMEBACK)) {
    t_symbol *sel = va_arg(ap, t_symbol *);
    long ac = va_arg(ap, long);
    t_atom *av = va_arg(ap, t_atom *);
    rv = reinterpret_cast<void *(*)(void *, t_symbol *, long, t_atom *)>(m->fn)(x, sel, ac, av);
  } else if (m->kinds.size() == 1 && m->kinds[0] == A_CANT) {
    intptr_t a[8];
    for (auto &v : a) v = va_arg(ap, intptr_t);
    rv = reinterpret_cast<void *(*)(void *, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                    intptr_t, intptr_t, intptr_t)>(m->fn)(x, a[0], a[1], a[2], a[3],
                                                                         a[4], a[5], a[6], a[7]);
  } else {
    std::vector<t_atom> atoms;
    for (short k : m->kinds) {
      t_atom at;
      switch (k) {
        case A_LONG: case A_DEFLONG: atom_setlong(&at, va_arg(ap, t_atom_long)); break;
        case A_FLOAT: case A_DEFFLOAT: atom_setfloat(&at, va_arg(ap, double)); break;
        case A_SYM: case A_DEFSYM: atom_setsym(&at, va_arg(ap, t_symbol *)); break;
        // A_OBJ and every other kind are read as a pointer.
        default: atom_setobj(&at, va_arg(ap, void *)); break;
      }
      atoms.push_back(at);
    }
    rv = callTyped(m->fn, x, m->kinds, static_cast<long>(atoms.size()), atoms.data());
  }
  va_end(ap);
  return rv;
}

// When rv is given it is only set to A_NOTHING; the method's result is not passed back through it.
// Argument kinds that do not fit give MAX_ERR_GENERIC.
t_max_err object_method_typed(void *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
  const MethodEntry *m = findMethod(x, s);
  if (rv) rv->a_type = A_NOTHING;
  if (!m) return MAX_ERR_GENERIC;
  return invoke(*m, x, s, ac, av) ? MAX_ERR_NONE : MAX_ERR_GENERIC;
}

method object_getmethod(void *x, t_symbol *s) {
  const MethodEntry *m = findMethod(x, s);
  return m ? m->fn : nullptr;
}

namespace maxhost::detail {

static bool tryNumberFallback(void *x, t_symbol *sel, long ac, t_atom *av) {
  // "int" without an int method goes to "float" and the other way round; a one-number list goes
  // to either.
  auto *cs = common_symbols_gettable();
  t_symbol *alt = nullptr;
  if (sel == cs->s_int) alt = cs->s_float;
  else if (sel == cs->s_float) alt = cs->s_int;
  // A one-number list tries the method for its own type first and then the other, so list (3)
  // tries int, then float.
  if (sel == cs->s_list && ac == 1 && (av[0].a_type == A_LONG || av[0].a_type == A_FLOAT)) {
    t_symbol *first = av[0].a_type == A_LONG ? cs->s_int : cs->s_float;
    t_symbol *second = av[0].a_type == A_LONG ? cs->s_float : cs->s_int;
    for (t_symbol *s : {first, second})
      if (const MethodEntry *m = findMethod(x, s); m && invoke(*m, x, s, ac, av)) return true;
    return false;
  }
  if (!alt) return false;
  const MethodEntry *m = findMethod(x, alt);
  // For example, "float 2.5" sent to an object with only an int method reaches that method with 2,
  // converted in packArgs.
  return m && invoke(*m, x, alt, ac, av);
}

// Tries, in order: a typed-inlet method for numbers on inlets above 0, the selector's own method,
// the number fallbacks, setting an attribute named by the selector, the "anything" method, and
// finally an error. The first one that accepts the atoms ends the search.
void deliver(t_object *x, long inlet, t_symbol *sel, long ac, t_atom *av) {
  if (!isLive(x) || !sel) return;
  Global &g = G();
  // Deliveries nested deeper than 200 are dropped with an error, which bounds recursion between
  // objects that message each other.
  if (g.depth > 200) {
    object_error(x, "stack overflow: message \"%s\" dropped", sel->s_name);
    return;
  }
  ++g.depth;
  ObjectState *st = state(x);
  // The inlet is saved and restored so nested deliveries to the same object leave currentInlet as
  // the outer call set it.
  long savedInlet = st->currentInlet;
  st->currentInlet = inlet;
  // A proxy registered for this inlet gets the inlet number written through its pointer.
  if (auto p = st->proxies.find(inlet); p != st->proxies.end() && p->second) *p->second = inlet;
  auto *cs = common_symbols_gettable();
  bool done = false;
  if (inlet > 0) {
    auto ti = st->typedInlets.find(inlet);
    if (ti != st->typedInlets.end() && (sel == cs->s_int || sel == cs->s_float) && ac >= 1) {
      char name[32];
      // For example, inlet 2 marked 'i' gives "in2"; any other mark gives "ft2".
      std::snprintf(name, sizeof name, "%s%ld", ti->second == 'i' ? "in" : "ft", inlet);
      if (const MethodEntry *m = findMethod(x, gensym(name))) done = invoke(*m, x, gensym(name), ac, av);
    }
  }
  if (!done) {
    if (const MethodEntry *m = findMethod(x, sel)) done = invoke(*m, x, sel, ac, av);
  }
  if (!done) done = tryNumberFallback(x, sel, ac, av);
  if (!done) {
    if (t_object *attr = findAttr(x, sel)) {
      // A read-only attribute still counts as handled, so neither the "anything" method nor the
      // "doesn't understand" error follows.
      if (attr_getflags(attr) & (ATTR_SET_OPAQUE | ATTR_SET_OPAQUE_USER))
        object_error(x, "attribute %s is read-only", sel->s_name);
      else
        object_attr_setvalueof(x, sel, ac, av);
      done = true;
    }
  }
  if (!done) {
    if (const MethodEntry *m = findMethod(x, cs->s_anything)) done = invoke(*m, x, sel, ac, av);
  }
  if (!done) object_error(x, "doesn't understand \"%s\"", sel->s_name);
  // A method may free its own object, so liveness is checked before the state is touched again.
  if (isLive(x)) state(x)->currentInlet = savedInlet;
  --g.depth;
}

}  // namespace maxhost::detail

// A_GIMME constructors receive the name, count and atoms. Other constructors get packed typed
// arguments without a type check, so a mismatched atom converts as atom_get* does; for example, a
// symbol for a long kind gives 0.
void *object_new_typed(t_symbol *ns, t_symbol *name, long ac, t_atom *av) {
  t_class *c = class_findbyname(ns, name);
  if (!c || !c->c_new) return nullptr;
  auto &kinds = cimpl(c)->newKinds;
  if (kinds.size() == 1 && kinds[0] == A_GIMME)
    return reinterpret_cast<void *(*)(t_symbol *, long, t_atom *)>(c->c_new)(name, ac, av);
  // typed creation: arguments as for a typed method, without an object in front
  const PackedArgs p = packArgs(kinds, ac, av);
  const intptr_t *I = p.I;
  const double *D = p.D;
  using NewFn = void *(*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                          double, double, double, double, double, double, double);
  return reinterpret_cast<NewFn>(c->c_new)(I[0], I[1], I[2], I[3], I[4], I[5], I[6], D[0], D[1],
                                           D[2], D[3], D[4], D[5], D[6]);
}

// A class with no creation kinds is called with no arguments, and an A_CANT class receives four
// pointer values. Every other class must be passed a count and an atom array, which go on to
// object_new_typed.
void *object_new(t_symbol *ns, t_symbol *name, ...) {
  t_class *c = class_findbyname(ns, name);
  if (!c || !c->c_new) return nullptr;
  // Variadic creation supports A_GIMME classes given (count, atoms) and classes without arguments.
  auto &kinds = cimpl(c)->newKinds;
  if (kinds.empty()) return reinterpret_cast<void *(*)()>(c->c_new)();
  va_list ap;
  if (kinds.size() == 1 && kinds[0] == A_CANT) {
    // Host classes made with pointer arguments (the editor: its owner).
    intptr_t a[4];
    va_start(ap, name);
    for (auto &v : a) v = va_arg(ap, intptr_t);
    va_end(ap);
    return reinterpret_cast<void *(*)(intptr_t, intptr_t, intptr_t, intptr_t)>(c->c_new)(a[0], a[1], a[2], a[3]);
  }
  va_start(ap, name);
  long ac = va_arg(ap, long);
  t_atom *av = va_arg(ap, t_atom *);
  va_end(ap);
  return object_new_typed(ns, name, ac, av);
}

// Once the count is no longer positive, the object leaves DSP and the class free method runs while
// the object is still live. Deferred calls are then purged, the object is unregistered, and
// outlets are disconnected and deleted. Each disconnect loop walks a copy of the cord list.
// Instance attributes are freed, the magic is cleared, and the memory is released.
t_max_err object_free(void *xv) {
  if (!isLive(xv)) return MAX_ERR_INVALID_PTR;
  auto *x = static_cast<t_object *>(xv);
  ObjectState *st = state(x);
  // Each object_retain adds one to the count and each object_free or object_release takes one
  // away.
  if (--st->refcount > 0) return MAX_ERR_NONE;
  removeObjectFromDsp(x);
  if (x->o_class && x->o_class->c_free)
    reinterpret_cast<void (*)(void *)>(x->o_class->c_free)(x);
  purgeDeferred(x);
  object_unregister(x);
  for (Outlet *o : st->outlets) {
    for (Cord *c : std::vector<Cord *>(o->cords)) patcherDisconnect(c);
    delete o;
  }
  for (t_object *a : st->attrs) object_free(a);
  x->o_magic = 0;
  delete st;
  x->o_host = nullptr;
  std::free(x);
  return MAX_ERR_NONE;
}

t_max_err object_retain(t_object *x) {
  if (!isLive(x)) return MAX_ERR_INVALID_PTR;
  ++state(x)->refcount;
  return MAX_ERR_NONE;
}
t_max_err object_release(t_object *x) { return object_free(x); }

// Stores or replaces the value for key in a small list; lookups search it linearly.
t_max_err object_obex_store(void *x, t_symbol *key, t_object *val) {
  if (!isLive(x) || !key) return MAX_ERR_INVALID_PTR;
  auto &ob = state(x)->obex;
  for (auto &kv : ob)
    if (kv.first == key) { kv.second = val; return MAX_ERR_NONE; }
  ob.emplace_back(key, val);
  return MAX_ERR_NONE;
}

// *val is cleared first, so callers see null on every failure path.
t_max_err object_obex_lookup(void *x, t_symbol *key, t_object **val) {
  if (!val) return MAX_ERR_INVALID_PTR;
  *val = nullptr;
  if (!isLive(x) || !key) return MAX_ERR_INVALID_PTR;
  for (auto &kv : state(x)->obex)
    if (kv.first == key) { *val = kv.second; return MAX_ERR_NONE; }
  return MAX_ERR_GENERIC;
}

// Nothing is sent when no object is stored under "dumpout". The count is narrowed to short for
// outlet_anything.
void object_obex_dumpout(void *x, t_symbol *s, long ac, t_atom *av) {
  t_object *o = nullptr;
  if (object_obex_lookup(x, gensym("dumpout"), &o) == MAX_ERR_NONE && o)
    outlet_anything(o, s, static_cast<short>(ac), av);
}

// Only appends the notification to the capture list under captureMutex; nothing is sent to
// listeners here.
t_max_err object_notify(void *x, t_symbol *s, void *data) {
  if (!x) return MAX_ERR_INVALID_PTR;
  std::lock_guard<std::mutex> lock(G().captureMutex);
  G().notifies.push_back({static_cast<t_object *>(x), s, data});
  return MAX_ERR_NONE;
}

// Only the last atom is examined, and only a live dictionary object qualifies.
t_dictionary *object_dictionaryarg(long ac, t_atom *av) {
  if (ac < 1 || !av) return nullptr;
  const t_atom &last = av[ac - 1];
  if (last.a_type == A_OBJ && isA(last.a_w.w_obj, G().dictClass))
    return reinterpret_cast<t_dictionary *>(last.a_w.w_obj);
  return nullptr;
}

// When the pair is taken by another object, that object is returned and x is not registered, so
// callers compare the result with x.
void *object_register(t_symbol *ns, t_symbol *name, void *x) {
  if (!isLive(x) || !ns || !name) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto key = std::make_pair(ns, name);
  auto it = G().registry.find(key);
  if (it != G().registry.end() && it->second != x) return it->second;
  G().registry[key] = static_cast<t_object *>(x);
  state(x)->regNs = ns;
  state(x)->regName = name;
  return x;
}

void *object_findregistered(t_symbol *ns, t_symbol *name) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto it = G().registry.find({ns, name});
  return it == G().registry.end() ? nullptr : it->second;
}

// The registry entry is erased only if it still maps to x. The object's stored names are cleared
// either way.
t_max_err object_unregister(void *x) {
  if (!isLive(x)) return MAX_ERR_INVALID_PTR;
  ObjectState *st = state(x);
  if (!st->regName) return MAX_ERR_NONE;
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto it = G().registry.find({st->regNs, st->regName});
  if (it != G().registry.end() && it->second == x) G().registry.erase(it);
  st->regNs = st->regName = nullptr;
  return MAX_ERR_NONE;
}

// Copies at most size - 1 characters and always ends with a zero byte: size 4 with "hello" gives
// "hel". A null src copies the empty string.
char *strncpy_zero(char *dst, const char *src, long size) {
  if (!dst || size <= 0) return dst;
  if (!src) src = "";
  std::strncpy(dst, src, static_cast<size_t>(size - 1));
  dst[size - 1] = 0;
  return dst;
}

short maxversion(void) { return 1210; }
