// zorv.script: turns the patcher's block graph into the engine's script and sends it line by line
// as "execute" messages.
#include "zorv/zorv_block.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Per-object state of zorv.script. It keeps the last compiled or edited script in text. It also
// keeps a growable array of blocks that collect refills on every build; only the first count
// entries of that array are valid.
struct _zorv_script {
  t_object ob;
  void *outlet;
  t_object *editor;
  t_handle text;  // NUL-terminated
  // Set by setText to the whole handle size. This can exceed the script length, because the handle
  // is only ever grown.
  uint64_t text_size;
  t_symbol *precision;
  t_symbol *angle_mode;
  // When nonzero, build appends a final "multi()" line to the script.
  t_atom_long multi;
  // Reallocated by collect and released in script_free. capacity is the allocated slot count and
  // count the slots in use.
  _zorv_block **blocks;
  uint32_t capacity;
  uint32_t count;
};

// Filled in by zorv_script_setup. script_new allocates from it, so setup must run before any box
// is created.
t_class *s_script = nullptr;

std::string fmt(const char *f, ...) MAXHOST_PRINTF(1, 2);
// A va_list can be walked only once, so vsnprintf first measures on a copy, then formats into a
// string of exactly that size. Passing size()+1 lets the terminating NUL land in the string's own
// terminator slot. If vsnprintf reports an error (negative n), the result is an empty string.
std::string fmt(const char *f, ...) {
  va_list ap, copy;
  va_start(ap, f);
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, f, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, f, ap);
  va_end(ap);
  return out;
}

// A null s gives false. Only strlen(head) characters are compared, so "access-in-type" also
// matches "access-in-type-1".
bool startsWith(const char *s, const char *head) { return s && std::strncmp(s, head, std::strlen(head)) == 0; }

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Both strings must end together: "Float" matches "float", but "floats" does not.
bool sameIgnoringCase(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// ------------------------------------------------------------------ reading blocks

const char *className(const _zorv_block *b) { return zorv_block_class_name(b); }
// Returns the part after the first dot, so "zorv.mono-string" gives "mono-string". A name without
// a dot comes back whole.
std::string shortName(const _zorv_block *b) {
  const char *n = className(b);
  const char *dot = std::strchr(n, '.');
  return dot ? dot + 1 : n;
}
std::string nameOf(const _zorv_block *b) { return zorv_block_name(b); }

// Null gives false. Otherwise an object counts as a block only when its class name has an element
// found by zorv_find_element.
bool isBlockObject(void *o) { return o && zorv_find_element(object_classname(o)->s_name) != nullptr; }

// The block at the source end of the first cord into inlet k.
_zorv_block *parent(const _zorv_block *b, long k) {
  // Only the cord at index 0 of the inlet's edge list is looked at; any further cords into the
  // same inlet are ignored.
  t_multinode *n = b->node;
  if (!n || k < 0 || k >= n->n_inlets) return nullptr;
  auto *e = static_cast<t_multiedge *>(linklist_getindex(n->inlet_edges[k], 0));
  return e && e->src ? reinterpret_cast<_zorv_block *>(e->src->owner) : nullptr;
}

// Decided by the controller_flag of the first attribute descriptor alone.
bool isController(const _zorv_block *b) { return b && b->attr_descriptor && b->attr_descriptor[0].controller_flag == 'c'; }

// Number of leading inlets that take whole objects rather than accesses. Type 26 has 3 and types
// 24 and 25 have 2; every other type has 0. inAccess uses it to shift inlet numbers, and
// hybridText uses it to count parents.
long objectInputs(const _zorv_block *b) {
  switch (zorv_get_object_type(b)) {
    case 26: return 3;
    case 24: case 25: return 2;
    default: return 0;
  }
}

// Output-access name of inlet i: the source end of its first cord.
std::string outAccess(const _zorv_block *b, long i) {
  // The outlet number becomes 1-based. A cord from outlet 0 of a block named a gives
  // "a_access_out_1". With no cord, or no owner at the source end, the result is an empty string.
  t_multinode *n = b->node;
  if (!n || i < 0 || i >= n->n_inlets) return "";
  auto *e = static_cast<t_multiedge *>(linklist_getindex(n->inlet_edges[i], 0));
  if (!e || !e->src || !e->src->owner) return "";
  return fmt("%s_access_out_%li", nameOf(reinterpret_cast<_zorv_block *>(e->src->owner)).c_str(), e->outlet + 1);
}

// Input-access name of outlet i: the destination end of its first cord.
std::string inAccess(const _zorv_block *b, long i) {
  // The destination inlet is numbered from 1 after its object inputs. A cord into inlet 3 of a
  // block with 2 object inputs gives 3+1-2, so "_access_in_2".
  t_multinode *n = b->node;
  if (!n || i < 0 || i >= n->n_outlets) return "";
  auto *e = static_cast<t_multiedge *>(linklist_getindex(n->outlet_edges[i], 0));
  if (!e || !e->dst || !e->dst->owner) return "";
  auto *t = reinterpret_cast<_zorv_block *>(e->dst->owner);
  return fmt("%s_access_in_%li", nameOf(t).c_str(), e->inlet + 1 - objectInputs(t));
}

std::string vectorText(const _zorv_block *b, long k) {
  // A single value is printed bare. Several values go in brackets: three values give "[1.000000
  // 2.000000 3.000000]". A count of zero or less gives an empty string.
  int64_t n = zorv_get_count(b, k);
  if (n <= 0) return "";
  if (n == 1) return fmt("%f", zorv_get_list_number(b, k, 0));
  std::string out = "[";
  for (int64_t i = 0; i < n; ++i) out += (i ? " " : "") + fmt("%f", zorv_get_list_number(b, k, static_cast<long>(i)));
  return out + "]";
}

// ------------------------------------------------------------------ controller arguments

struct Args {
  std::string defs;  // definitions written before the block's line
  std::string list;  // the comma-separated argument list
  // Joins with commas and no spaces: adding "x" and then "y" gives "x,y".
  void add(const std::string &a) { list += (list.empty() ? "" : ",") + a; }
};

// The controller on the block's last inlet whose target attribute is the entry's name.
const _zorv_block *targetController(const _zorv_block *b, const char *entryName) {
  // Only the last inlet, the controller input, is scanned, but every cord into it is checked.
  // Sources without a "target-attribute" entry are skipped, and the first source whose target
  // matches wins.
  t_multinode *n = b->node;
  if (!n || n->n_inlets < 1) return nullptr;
  t_linklist *cords = n->inlet_edges[n->n_inlets - 1];
  for (long i = 0; i < linklist_getsize(cords); ++i) {
    auto *e = static_cast<t_multiedge *>(linklist_getindex(cords, i));
    auto *src = e->src ? reinterpret_cast<const _zorv_block *>(e->src->owner) : nullptr;
    if (!src) continue;
    long k = zorv_entry_index(src, "target-attribute");
    if (k >= 0 && std::strcmp(zorv_get_sym(src, k)->s_name, entryName) == 0) return src;
  }
  return nullptr;
}

// Walks the entries from start until one whose name begins with "access", or until the entries run
// out. i numbers the arguments from 1. Each argument is taken from the first of these that
// applies: a controller cord on inlet 0 (argument 1 only), a controller targeting the entry by
// name, or a new DYNAMIC controller named <block>_c<i> that is written into defs.
Args controllerArgs(const _zorv_block *b, long start) {
  Args a;
  const std::string N = nameOf(b);
  const _zorv_block *p0 = parent(b, 0);
  long i = 1;
  for (long k = start; const _zorv_attribute *e = zorv_entry(b, k); ++k, ++i) {
    if (startsWith(e->attr_name, "access")) break;
    // This check comes before the target lookup, so a controller on inlet 0 always takes argument
    // 1.
    if (i == 1 && p0 && isController(p0)) {
      a.add(nameOf(p0));
      continue;
    }
    if (const _zorv_block *t = targetController(b, e->attr_name)) {
      a.add(nameOf(t));
      continue;
    }
    const std::string arg = fmt("%s_c%li", N.c_str(), i);
    switch (e->type_letter) {
      // The continue skips a.add, so these entries yield no argument. i still advances in the loop
      // step, so the numbering keeps its gaps.
      case 'O': case 'S': continue;
      case 's': case 'l': case 'f': case 'd': {
        // 'l' entries print as an integer and 'f' entries with %g. 's' and 'd' entries leave the
        // value slot empty in the make_controller line.
        std::string value = e->type_letter == 'l' ? fmt("%li", static_cast<long>(zorv_get_long(b, k)))
                            : e->type_letter == 'f' ? fmt("%g", zorv_get_float(b, k))
                                                    : std::string();
        a.defs += fmt("%s = make_controller('DYNAMIC',1,-1,%s,'%s@%s')\n", arg.c_str(), value.c_str(), N.c_str(),
                      e->attr_name);
        break;
      }
      default: {  // 'F', 'L'
        int64_t n = zorv_get_count(b, k);
        // A two-value float list whose default count is 2 becomes two controllers. The second is
        // an EXPRESSION that, as its text reads, multiplies the first value by ten raised to the
        // second; the argument names that expression controller.
        if (e->type_letter == 'F' && e->default_count == 2) {
          a.defs += fmt("%s_2 = make_controller('DYNAMIC',2,-1,[%f %f],'%s@%s')\n"
                        "%s = make_controller('EXPRESSION',1,-1,'in(1,1)*10^in(1,2)',%s_2)\n",
                        arg.c_str(), zorv_get_list_number(b, k, 0), zorv_get_list_number(b, k, 1), N.c_str(),
                        e->attr_name, arg.c_str(), arg.c_str());
          break;
        }
        // An empty list yields no definition and no argument.
        if (n < 1) continue;
        std::string values;
        for (int64_t v = 0; v < n; ++v) {
          double x = zorv_get_list_number(b, k, static_cast<long>(v));
          // 'L' values are cast to long, so a stored 2.7 prints as 2.
          values += (v ? " " : "") + (e->type_letter == 'F' ? fmt("%f", x) : fmt("%li", static_cast<long>(x)));
        }
        a.defs += fmt("%s = make_controller('DYNAMIC',%li,-1,[%s],'%s@%s')\n", arg.c_str(), static_cast<long>(n),
                      values.c_str(), N.c_str(), e->attr_name);
        break;
      }
    }
    a.add(arg);
  }
  return a;
}

// ------------------------------------------------------------------ pass 1: objects

struct Coordinates {
  long k = -1;  // the list entry, or -1
};

// Value number index (from 0) of a position list, or the last stored one (0 when none).
double positionAt(const _zorv_block *b, long k, long index, const char *access) {
  int64_t n = k >= 0 ? zorv_get_count(b, k) : 0;
  if (index < n) return zorv_get_list_number(b, k, index);
  object_warn(nullptr, "%s: access %s has no stored position: the last stored one is used", nameOf(b).c_str(), access);
  return n > 0 ? zorv_get_list_number(b, k, static_cast<long>(n - 1)) : 0.0;
}

// A missing list (k < 0) returns the fallback without a warning. An index past the stored count
// warns, then uses the last stored type, or the fallback when the list is empty.
std::string typeAt(const _zorv_block *b, long k, long index, const std::string &fallback, const char *access) {
  if (k < 0) return fallback;
  int64_t n = zorv_get_count(b, k);
  if (index < n) return zorv_get_list_sym(b, k, index)->s_name;
  object_warn(nullptr, "%s: access %s has no stored type: the last stored one is used", nameOf(b).c_str(), access);
  return n > 0 ? zorv_get_list_sym(b, k, static_cast<long>(n - 1))->s_name : fallback;
}

// Writes two lines per access. For block s, D "in", k 2, one coordinate 0.3 and type TRANS0 it
// gives "s_pos_in_2 = make_controller('DYNAMIC',1,-1,[0.300000],'s@access-in-2-position')" and
// then "s_access_in_2 = make_access(s,s_pos_in_2,'TRANS0')".
std::string accessLines(const _zorv_block *b, const char *D, long k, double x, bool two, double y,
                        const std::string &type) {
  const std::string N = nameOf(b);
  std::string Dk = fmt("%s_%i", D, static_cast<int>(k)), Dd = fmt("%s-%i", D, static_cast<int>(k));
  std::string pos = two ? fmt("[%f %f]", x, y) : fmt("[%f]", x);
  return fmt("%s_pos_%s = make_controller('DYNAMIC',%i,-1,%s,'%s@access-%s-position')\n", N.c_str(), Dk.c_str(),
             two ? 2 : 1, pos.c_str(), N.c_str(), Dd.c_str()) +
         fmt("%s_access_%s = make_access(%s,%s_pos_%s,'%s')\n", N.c_str(), Dk.c_str(), N.c_str(), N.c_str(),
             Dk.c_str(), type.c_str());
}

// Emits the make_object line first. Its arguments come from controllers starting at entry 1,
// except for type 28, which takes the "filename" entry and reads its dimension count. Optional
// pitch lines follow. Short names containing "jet" stop there; every other block then gets one
// access pair per inlet and per outlet.
std::string objectText(const _zorv_block *b) {
  const std::string N = nameOf(b), shortN = shortName(b);
  const bool fromFile = zorv_get_object_type(b) == 28;
  std::string text;
  long d = 0;
  if (!fromFile) {
    Args a = controllerArgs(b, 1);
    text += a.defs + fmt("%s = make_object('%s',%s)", N.c_str(), shortN.c_str(), a.list.c_str());
  } else {
    text += fmt("%s = make_object('%s','%s')", N.c_str(), shortN.c_str(),
                zorv_get_sym(b, zorv_entry_index(b, "filename"))->s_name);
    // d stays 0 except for type 28. It gates which "1"- and "2"-suffixed coordinate entries are
    // used below.
    d = static_cast<long>(zorv_get_long(b, zorv_entry_index(b, "access-num-dimensions")));
  }
  text += "\n";
  long kp = zorv_entry_index(b, "pitch"), kpp = zorv_entry_index(b, "pitch-parameter");
  if (kp >= 0 && kpp >= 0) {
    const char *param = zorv_get_sym(b, kpp)->s_name;
    // An empty pitch parameter or "none" produces no pitch lines.
    if (*param && std::strcmp(param, "none") != 0) {
      text += fmt("%s_pitch = make_controller('DYNAMIC',1,-1,%f,'%s@pitch')\n", N.c_str(), zorv_get_float(b, kp), N.c_str());
      text += fmt("set_pitch(%s,'%s',%s_pitch)\n", N.c_str(), param, N.c_str());
    }
  }
  if (shortN.find("jet") != std::string::npos) return text;

  long in1 = -1, in2 = -1, out1 = -1, out2 = -1, inType = -1, outType = -1;
  // A single per-direction position list is preferred. Otherwise the per-coordinate entries are
  // sorted by their last character.
  if (zorv_entry_index(b, "access-in-initial-position") >= 0) {
    in1 = zorv_entry_index(b, "access-in-initial-position");
    out1 = zorv_entry_index(b, "access-out-initial-position");
  } else {
    for (long k = 0; const _zorv_attribute *e = zorv_entry(b, k); ++k) {
      bool in = startsWith(e->attr_name, "access-in-initial-"), out = startsWith(e->attr_name, "access-out-initial-");
      if (!in && !out) continue;
      char last = e->attr_name[std::strlen(e->attr_name) - 1];
      // Entries ending in 'r', 'x' or '1' (the last only when d >= 1) feed the first coordinate.
      // Entries ending in 'a', 'y' or '2' (only when d >= 2) feed the second. A later match
      // overwrites an earlier one.
      if (last == 'r' || last == 'x' || (last == '1' && d >= 1)) (in ? in1 : out1) = k;
      else if (last == 'a' || last == 'y' || (last == '2' && d >= 2)) (in ? in2 : out2) = k;
    }
  }
  // Matched by prefix, so when several entries match, the last one wins.
  for (long k = 0; const _zorv_attribute *e = zorv_entry(b, k); ++k) {
    if (startsWith(e->attr_name, "access-in-type")) inType = k;
    if (startsWith(e->attr_name, "access-out-type")) outType = k;
  }
  std::string fallback;
  // The fallback type is chosen by short name first, then by whether a second input coordinate
  // list was found.
  if (shortN == "harmonic-oscillator" || shortN == "single-point") fallback = "NORMAL";
  else if (shortN.find("tube") != std::string::npos) fallback = "LONG";
  else if (shortN.find("bridge") != std::string::npos) fallback = "BASE";
  else if (in2 >= 0) fallback = "NORMAL";
  else fallback = "TRANS0";
  // Whether a second input coordinate list exists decides between one- and two-value positions for
  // both inputs and outputs.
  const bool two = in2 >= 0;
  // Every type except 28 keeps its last inlet for controllers. For example, "mono-string 3 2" has
  // 4 inlets, so 3 input accesses.
  long inputs = fromFile ? b->n_inlets : b->n_inlets - 1;
  for (long k = 1; k <= inputs; ++k) {
    std::string access = fmt("in-%li", k);
    // Access k reads stored index k-1.
    double x = positionAt(b, in1, k - 1, access.c_str());
    double y = two ? positionAt(b, in2, k - 1, access.c_str()) : 0.0;
    text += accessLines(b, "in", k, x, two, y, typeAt(b, inType, k - 1, fallback, access.c_str()));
  }
  for (long k = 1; k <= b->n_outlets; ++k) {
    std::string access = fmt("out-%li", k);
    double x = positionAt(b, out1, k - 1, access.c_str());
    double y = two ? positionAt(b, out2, k - 1, access.c_str()) : 0.0;
    text += accessLines(b, "out", k, x, two, y, typeAt(b, outType, k - 1, fallback, access.c_str()));
  }
  return text;
}

// Needs a parent block on each of the first objectInputs inlets; if one is missing, an error is
// posted and nothing is produced. The position controller holds a vector for type 26 and a single
// float otherwise.
std::string hybridText(const _zorv_block *b) {
  static const char *types[] = {"MELT-HYBRID", "MIX-HYBRID", "TRI-HYBRID"};
  int32_t id = zorv_get_object_type(b);
  const std::string N = nameOf(b);
  long m = objectInputs(b);
  std::vector<const _zorv_block *> parents;
  for (long k = 0; k < m; ++k) {
    const _zorv_block *p = parent(b, k);
    if (!p) {
      error("missing or incorrect input objects for hybrid %s!", N.c_str());
      return "";
    }
    parents.push_back(p);
  }
  std::string list;
  long a = -1, c = -1;
  for (const _zorv_block *p : parents) {
    list += (list.empty() ? "" : ", ") + nameOf(p);
    long in = p->n_inlets - 1, out = p->n_outlets;
    // -1 marks "not yet set", so the first parent seeds both counts. After that each count is the
    // minimum over parents, with inputs excluding the controller inlet.
    a = a < 0 ? in : std::min(a, in);
    c = c < 0 ? out : std::min(c, out);
  }
  std::string text;
  if (id == 26)
    text += fmt("%s_position = make_controller('DYNAMIC', 3, -1, %s,'%s@position')\n", N.c_str(),
                vectorText(b, 1).c_str(), N.c_str());
  else
    text += fmt("%s_position = make_controller('DYNAMIC', 1, -1, %f,'%s@position')\n", N.c_str(), zorv_get_float(b, 1),
                N.c_str());
  // The type number minus 24 picks the name, so 24, 25 and 26 map to the three entries in order.
  text += fmt("%s = make_object('%s', %s, %s_position)\n", N.c_str(), types[id - 24], list.c_str(), N.c_str());
  for (const char *dir : {"in", "out"}) {
    long count = std::strcmp(dir, "in") == 0 ? a : c;
    for (long k = 1; k <= count; ++k) {
      std::string accesses;
      for (const _zorv_block *p : parents)
        accesses += (accesses.empty() ? "" : ", ") + fmt("%s_access_%s_%li", nameOf(p).c_str(), dir, k);
      text += fmt("%s_access_%s_%d = make_access_hybrid(%s, %s )\n", N.c_str(), dir, static_cast<int>(k), N.c_str(),
                  accesses.c_str());
    }
  }
  return text;
}

// "{a,b}" from the parents in inlet order, with the separator before it.
std::string parentList(const _zorv_block *b) {
  // Inlets without a cord are skipped. Parents a and b on inlets 0 and 2 give ",{a,b}". With no
  // parents it gives " ", so the caller's closing parenthesis follows a space.
  std::string list;
  long inlets = b->node ? b->node->n_inlets : 0;
  for (long k = 0; k < inlets; ++k)
    if (const _zorv_block *p = parent(b, k)) list += (list.empty() ? "{" : ",") + nameOf(p);
  if (!list.empty()) list += "}";
  return (list.empty() ? " " : ",") + list;
}

// Picks the script line by class name. Unknown classes produce an empty string, and build then
// drops the block.
std::string pass1Text(const _zorv_block *b) {
  const std::string cls = className(b), N = nameOf(b), shortN = shortName(b);
  const _zorv_block *p0 = parent(b, 0);
  if (cls == "zorv.access-force" || cls == "zorv.access-position" || cls == "zorv.access-speed" ||
      cls == "zorv.signal") {
    if (!p0) return "";
    std::string up = upper(shortN);
    // Access controllers take the outlet access that feeds inlet 0; zorv.signal takes the parent
    // block's name.
    std::string source = up.find("ACCESS") != std::string::npos ? outAccess(b, 0) : nameOf(p0);
    return fmt("%s = make_controller('%s',1,%s)", N.c_str(), up.c_str(), source.c_str());
  }
  if (cls == "zorv.sine") return fmt("%s = make_controller('SINE',1,%f)", N.c_str(), zorv_get_float(b, 1));
  if (cls == "zorv.expression") {
    std::string expr = zorv_get_sym(b, 2)->s_name;
    // Surrounding double quotes are stripped: "\"in(1,1)\"" becomes in(1,1). A lone quote leaves
    // an empty expression.
    if (!expr.empty() && expr[0] == '"') expr = expr.size() >= 2 ? expr.substr(1, expr.size() - 2) : "";
    return fmt("%s = make_controller('EXPRESSION',%li,-1,'%s'%s)", N.c_str(), static_cast<long>(zorv_get_long(b, 1)),
               expr.c_str(), parentList(b).c_str());
  }
  if (cls == "zorv.scale") {
    // Exactly one inlet with a parent on it is required; anything else posts an error and yields
    // nothing.
    if (b->n_inlets != 1 || !p0) {
      error("scale controller %s requires one controller as input!", N.c_str());
      return "";
    }
    return fmt("%s = make_controller('SCALE',1,%f,%f,%f,%f,%s)", N.c_str(), zorv_get_float(b, 1), zorv_get_float(b, 2),
               zorv_get_float(b, 3), zorv_get_float(b, 4), nameOf(p0).c_str());
  }
  if (cls == "zorv.dynamic")
    return fmt("%s = make_controller('DYNAMIC',%li,-1,%s,'%s@value')", N.c_str(), static_cast<long>(zorv_get_count(b, 2)),
               vectorText(b, 2).c_str(), N.c_str());
  if (cls == "zorv.arithmetic")
    return fmt("%s = make_controller('ARITHMETIC',-1,'%s'%s)", N.c_str(), zorv_get_sym(b, 1)->s_name,
               parentList(b).c_str());
  if (cls == "zorv.spread") {
    if (b->n_inlets != 1 || !p0) {
      error("spread controller %s requires one multi-dimensional controller as input!", N.c_str());
      return "";
    }
    return fmt("%s = make_controller('SPREAD',%li,-1,%s)", N.c_str(), static_cast<long>(zorv_get_long(b, 1)),
               nameOf(p0).c_str());
  }
  if (cls == "zorv.point-input" || cls == "zorv.access")
    return fmt("%s = make_point_input(%i,%f)", N.c_str(), static_cast<int>(zorv_get_long(b, 1) - 1), zorv_get_float(b, 2));
  if (cls == "zorv.point-output") {
    if (!p0) {
      error("point output %s requires a source as input!", N.c_str());
      return "";
    }
    Args a = controllerArgs(b, 2);
    // A parent whose object type is 0 is named directly; any other parent is reached through the
    // outlet access feeding inlet 0.
    std::string source = zorv_get_object_type(p0) == 0 ? nameOf(p0) : outAccess(b, 0);
    return a.defs + fmt("%s = make_point_output(%s,%i,%s)", N.c_str(), source.c_str(),
                        static_cast<int>(zorv_get_long(b, 1) - 1), a.list.c_str());
  }
  // Regular objects and hybrids are tried only after every named controller class.
  if (zorv_block_is_regular_object(b)) return objectText(b);
  if (zorv_block_is_hybrid(b)) return hybridText(b);
  return "";
}

// ------------------------------------------------------------------ pass 2: connections

std::string connectionText(const _zorv_block *b) {
  const std::string cls = className(b), N = nameOf(b), up = upper(shortName(b));
  const _zorv_block *p0 = parent(b, 0);
  const std::string in0 = outAccess(b, 0), in1 = outAccess(b, 1), out0 = inAccess(b, 0), out1 = inAccess(b, 1);
  auto e = [&](long k) { return zorv_get_float(b, k); };
  auto with = [&](long start, auto line) {
    Args a = controllerArgs(b, start);
    return a.defs + line(a.list);
  };
  if (cls == "zorv.adhere" || cls == "zorv.position" || cls == "zorv.speed" || cls == "zorv.force")
    return with(1, [&](const std::string &A) {
      if (out0.empty()) return std::string();
      // The inlet-side access is added only when inlet 0 is fed by a non-controller. The selector
      // is the upper-cased short name, such as POSITION.
      bool both = p0 && !isController(p0);
      return fmt("%s = make_connection('%s',%s%s%s,%s)", N.c_str(), up.c_str(), out0.c_str(), both ? "," : "",
                 both ? in0.c_str() : "", A.c_str());
    });
  if (cls == "zorv.strike" || cls == "zorv.pluck" || cls == "zorv.felt")
    return with(3, [&](const std::string &A) {
      if (in0.empty() || out0.empty()) return std::string();
      return fmt("%s = make_connection('%s',%s,%f,%s,%f,%s)", N.c_str(), up.c_str(), in0.c_str(), e(1), out0.c_str(),
                 e(2), A.c_str());
    });
  if (cls == "zorv.mono-fingerboard")
    return with(4, [&](const std::string &A) {
      if (in0.empty() || out0.empty()) return std::string();
      return fmt("%s = make_connection('MONO-FINGERBOARD',%s,%f,%s,%f,%f,%s)", N.c_str(), in0.c_str(), e(1),
                 out0.c_str(), e(2), e(3), A.c_str());
    });
  if (cls == "zorv.bow")
    return with(3, [&](const std::string &A) {
      return fmt("%s = make_connection('BOW',%s,%s,%f,%s,%s,%f,%s)", N.c_str(), in0.c_str(), in1.c_str(), e(1),
                 out0.c_str(), out1.c_str(), e(2), A.c_str());
    });
  if (cls == "zorv.valve")
    return with(2, [&](const std::string &A) {
      // The second position is the second stored number; if only one is stored, the first is used
      // negated. The second input part is written only when the block has at least two inlets.
      double x0 = zorv_get_list_number(b, 1, 0);
      std::string second;
      if (b->n_inlets >= 2)
        second = fmt("%s,%f,", in1.c_str(), zorv_get_count(b, 1) >= 2 ? zorv_get_list_number(b, 1, 1) : -x0);
      return fmt("%s = make_connection('VALVE',%s,%f,%s%s,%s)", N.c_str(), in0.c_str(), x0, second.c_str(),
                 out0.c_str(), A.c_str());
    });
  if (cls == "zorv.normalised-valve")
    return with(2, [&](const std::string &A) {
      return fmt("%s = make_connection('NORMALISED-VALVE',%s,%f,%s,%s)", N.c_str(), in0.c_str(), e(1), out0.c_str(),
                 A.c_str());
    });
  if (cls == "zorv.reed")
    return with(2, [&](const std::string &A) {
      return fmt("%s = make_connection('REED',%s,%s,%f,%s)", N.c_str(), out0.c_str(), in0.c_str(), e(1), A.c_str());
    });
  if (cls == "zorv.hole")
    return with(1, [&](const std::string &A) {
      return fmt("%s = make_connection('HOLE',%s,%s)", N.c_str(), out0.c_str(), A.c_str());
    });
  if (cls == "zorv.spring")
    return with(1, [&](const std::string &A) {
      return fmt("%s = make_connection('SPRING',%s,%s,%s)", N.c_str(), in0.c_str(), out0.c_str(), A.c_str());
    });
  if (cls == "zorv.labium")
    return with(1, [&](const std::string &A) {
      // The labium line needs a parent on inlet 0 whose first descriptor has the tag text "Jet",
      // plus an access on outlet 0.
      bool jet = p0 && p0->attr_descriptor && p0->attr_descriptor[0].tag_text &&
                 std::strcmp(p0->attr_descriptor[0].tag_text, "Jet") == 0;
      if (out0.empty() || !jet) return std::string();
      return fmt("%s = make_connection('LABIUM',%s,%s,%s)", N.c_str(), out0.c_str(), nameOf(p0).c_str(), A.c_str());
    });
  return "";
}

// ------------------------------------------------------------------ the text

std::string textOf(const _zorv_script *x) { return x->text ? std::string(*x->text) : std::string(); }

// The handle is only ever grown. If allocating or growing fails, the old text stays as it was. The
// trailing NUL is copied too, so the handle always holds a C string.
void setText(_zorv_script *x, const std::string &text) {
  long need = static_cast<long>(text.size() + 1);
  if (!x->text) x->text = sysmem_newhandle(need);
  else if (sysmem_handlesize(x->text) < need) sysmem_resizehandle(x->text, need);
  if (!x->text || sysmem_handlesize(x->text) < need) return;
  std::memcpy(*x->text, text.c_str(), static_cast<size_t>(need));
  x->text_size = static_cast<uint64_t>(sysmem_handlesize(x->text));
}

// With precision "Double" and angle mode "radian" this gives
// "new()\nset_precision('double')\nset_angle_mode(1)\n". A precision other than float or double
// adds no line.
std::string preamble(const _zorv_script *x) {
  std::string p = "new()";
  const char *prec = x->precision ? x->precision->s_name : "";
  if (sameIgnoringCase(prec, "float")) p += "\nset_precision('float')";
  else if (sameIgnoringCase(prec, "double")) p += "\nset_precision('double')";
  if (x->angle_mode && sameIgnoringCase(x->angle_mode->s_name, "radian")) p += "\nset_angle_mode(1)";
  return p + "\n";
}

// Sends the text line by line. An empty line travels at the head of the next piece; a text after
// the last newline goes out as the last piece.
void sendText(_zorv_script *x) {
  const std::string text = textOf(x);
  t_symbol *execute = gensym("execute");
  size_t start = 0;
  while (start < text.size()) {
    // The search starts at start+1, so a newline at start belongs to the next piece. "a\n\nb\n" is
    // sent as "a" and then "\nb". A remainder made only of newlines is dropped.
    size_t end = text.find('\n', start + 1);
    if (end == std::string::npos) {
      std::string rest = text.substr(start);
      if (rest.find_first_not_of('\n') == std::string::npos) break;
      t_atom a;
      atom_setsym(&a, gensym(rest.c_str()));
      outlet_anything(x->outlet, execute, 1, &a);
      break;
    }
    t_atom a;
    atom_setsym(&a, gensym(text.substr(start, end - start).c_str()));
    outlet_anything(x->outlet, execute, 1, &a);
    // A newline at the very end of the text stops the loop, so no empty piece is sent after it.
    if (end + 1 >= text.size()) break;
    start = end + 1;
  }
}

// Clears the array, then fills it. A block without a graph is collected alone. Otherwise nodes
// come from the graph's dependency chain in its order, keeping only those owned by block objects.
// Capacity grows 0, 2, 6, 14. If a resize fails, that block is silently left out.
void collect(_zorv_script *x, _zorv_block *from) {
  x->count = 0;
  auto push = [x](_zorv_block *b) {
    if (x->count == x->capacity) {
      uint32_t cap = x->capacity * 2 + 2;
      auto *grown = static_cast<_zorv_block **>(sysmem_resizeptr(x->blocks, static_cast<long>(sizeof(void *) * cap)));
      if (!grown) return;
      x->blocks = grown;
      x->capacity = cap;
    }
    x->blocks[x->count++] = b;
  };
  if (!from->graph) {
    push(from);
    return;
  }
  t_linklist *chain = multigraph_dependencychain(from->graph, 0);
  for (long i = 0; i < linklist_getsize(chain); ++i) {
    auto *n = static_cast<t_multinode *>(linklist_getindex(chain, i));
    if (n->owner && isBlockObject(n->owner)) push(reinterpret_cast<_zorv_block *>(n->owner));
  }
  linklist_free(chain, nullptr);
}

// A name used more than once is reported once, when its count reaches two, and compilation still
// goes on. Pass 1 writes objects and controllers and pass 2 the connections, so every name a
// connection line refers to is already defined above it.
void build(_zorv_script *x, _zorv_block *from) {
  collect(x, from);
  std::map<std::string, int> seen;
  std::vector<std::string> repeated;
  for (uint32_t i = 0; i < x->count; ++i)
    if (++seen[nameOf(x->blocks[i])] == 2) repeated.push_back(nameOf(x->blocks[i]));
  for (const std::string &n : repeated) error("block name %s is used by more than one block!", n.c_str());
  std::string text = preamble(x);
  for (int pass = 1; pass <= 2; ++pass)
    for (uint32_t i = 0; i < x->count; ++i) {
      const _zorv_block *b = x->blocks[i];
      bool connection = zorv_block_is_connection(b);
      // Pass 1 skips connections and pass 2 skips everything else.
      if ((pass == 1) == connection) continue;
      std::string t = pass == 1 ? pass1Text(b) : connectionText(b);
      if (!t.empty()) text += t + "\n";
    }
  if (x->multi) text += "multi()\n";
  // The text is stored before sending, so a later bang resends the same script.
  setText(x, text);
  sendText(x);
}

// ------------------------------------------------------------------ messages

void script_bang(_zorv_script *x) { sendText(x); }

// The selector is ignored. Only a first atom that is an object and a block starts a build.
void script_anything(_zorv_script *x, t_symbol *, long ac, t_atom *av) {
  if (ac < 1 || atom_gettype(av) != A_OBJ) return;
  void *o = atom_getobj(av);
  if (!isBlockObject(o)) return;
  build(x, static_cast<_zorv_block *>(o));
}

// Resets the stored text to the preamble without sending anything.
void script_clear(_zorv_script *x) { setText(x, preamble(x)); }

// Any open window is freed first, so at most one editor exists. The new editor shows the stored
// text as a scratch window.
void script_dblclick(_zorv_script *x) {
  if (x->editor) object_free(x->editor);
  x->editor = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jed"), x));
  if (!x->editor) return;
  object_method(x->editor, gensym("settext"), textOf(x).c_str(), gensym("utf-8"));
  object_attr_setlong(x->editor, gensym("scratch"), 1);
  object_attr_setsym(x->editor, gensym("title"), gensym("Kelvory result script"));
}

// The edited text replaces the stored one but is not sent until the next bang. The editor pointer
// is cleared because the window is going away.
void script_edclose(_zorv_script *x, char **text, long size) {
  if (text && *text && size >= 0) setText(x, std::string(*text, static_cast<size_t>(size)));
  x->editor = nullptr;
}

void script_assist(_zorv_script *, void *, long m, long, char *s) {
  if (m == ASSIST_INLET)
    std::snprintf(s, 512, "script compiler input (connect me to just one zorv item to make the Kelvory script compile!)");
  else
    std::snprintf(s, 512, "script result (connect me to kelvory~ input to get some sound!)");
}

// Defaults are set before the saved dictionary and the box arguments are applied, so those
// override them. The initial text is built from the defaults and keeps them until the next build
// or clear.
void *script_new(t_symbol *, long ac, t_atom *av) {
  auto *x = static_cast<_zorv_script *>(object_alloc(s_script));
  if (!x) return nullptr;
  x->precision = gensym("float");
  x->angle_mode = gensym("degree");
  x->multi = 0;
  x->outlet = outlet_new(x, nullptr);
  setText(x, preamble(x));
  if (t_object *d = gensym("#D")->s_thing) attr_dictionary_process(x, reinterpret_cast<t_dictionary *>(d));
  attr_args_process(x, static_cast<short>(ac), av);
  return x;
}

void script_free(_zorv_script *x) {
  if (x->editor) object_free(x->editor);
  sysmem_freehandle(x->text);
  sysmem_freeptr(x->blocks);
}

}  // namespace

// Registers zorv.script as a box class with its messages and three attributes. Each attribute is
// marked to be saved with the patcher.
extern "C" void zorv_script_setup(void) {
  t_class *c = class_new("zorv.script", reinterpret_cast<method>(script_new), reinterpret_cast<method>(script_free),
                         sizeof(_zorv_script), nullptr, A_GIMME, 0);
  class_addmethod(c, reinterpret_cast<method>(script_bang), "bang", 0);
  class_addmethod(c, reinterpret_cast<method>(script_anything), "anything", A_GIMME, 0);
  class_addmethod(c, reinterpret_cast<method>(script_clear), "clear", 0);
  class_addmethod(c, reinterpret_cast<method>(script_dblclick), "dblclick", 0);
  class_addmethod(c, reinterpret_cast<method>(script_edclose), "edclose", A_CANT, 0);
  class_addmethod(c, reinterpret_cast<method>(script_assist), "assist", A_CANT, 0);
  class_addattr(c, attr_offset_new("precision", gensym("symbol"), 0, nullptr, nullptr, offsetof(_zorv_script, precision)));
  class_addattr(c, attr_offset_new("angle-mode", gensym("symbol"), 0, nullptr, nullptr, offsetof(_zorv_script, angle_mode)));
  class_addattr(c, attr_offset_new("multi", gensym("long"), 0, nullptr, nullptr, offsetof(_zorv_script, multi)));
  for (const char *a : {"precision", "angle-mode", "multi"}) class_attr_addattr_parse(c, a, "save", gensym("long"), 0, "1");
  class_register(gensym("box"), c);
  s_script = c;
}
