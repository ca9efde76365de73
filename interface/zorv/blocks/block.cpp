// The block externals zorv.<element>: one body of code for every element. A block keeps its
// attribute values in its record, a node in its patcher's block graph, and hands a reference to
// itself out of every outlet on "bang" (or any message it does not know).
#include "zorv/zorv_block.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Filled once by zorv_block_setup before the host can call block_new; every instance of this
// module's one class reads these.
t_class *s_class = nullptr;
_zorv_attribute *s_descriptor = nullptr;
// The class name after its first dot, e.g. "zorv.single-point" gives "single-point"; block_new
// compares it to choose per-element sizing.
const char *s_short_name = "";
// The controller type looked up from the short name; block_new, block_assist and setup compare it
// with the ZORV_CONTROLLER_* values to change port counts, help text and methods.
int32_t s_controller = 0;
t_symbol *s_object = nullptr, *s_name = nullptr, *s_zorv = nullptr;

// The direction argument passed with patcherdomain_getdomain and patcherdomain_getmultinode.
enum { DIRECTION_INLET = 0, DIRECTION_OUTLET = 1 };

// True when the block's object type is 28; such blocks get no extra controller inlet and no
// controller-input help text, unlike other regular objects.
bool isReadFromFile(const _zorv_block *x) { return zorv_get_object_type(x) == 28; }

// ------------------------------------------------------------------ the patcher's block graph

t_multinode *patcherdomain_node_new(_zorv_block *x, t_symbol *domain, long n_inlets, long n_outlets,
                                    t_object *patcher, t_multigraph **graph) {
  *graph = nullptr;
  // The node is made even when no graph can be joined, so x->node may be non-null while x->graph
  // stays null.
  t_multinode *node = multinode_new(&x->header, n_inlets, n_outlets);
  if (!node) return nullptr;
  // With no patcher given, the patcher being loaded is taken from the "#P" symbol's binding.
  if (!patcher) patcher = gensym("#P")->s_thing;
  if (!patcher) return node;  // made outside a patcher: no graph
  // All blocks in one patcher share a single graph, registered under the patcher with the domain
  // name; the first block to arrive creates and registers it.
  auto *g = static_cast<t_multigraph *>(object_findregistered_under(patcher, domain));
  if (!g) {
    g = multigraph_new(patcher);
    // If registration fails, the new graph is freed so no unregistered graph is left behind, and
    // this block runs without one.
    if (g && object_register_under(patcher, domain, g) != MAX_ERR_NONE) {
      object_free(g);
      g = nullptr;
    }
  }
  // *graph is set only when the node was really added, so a non-null x->graph always means x->node
  // is in that graph.
  if (g && multigraph_addnode(g, node) == MAX_ERR_NONE) *graph = g;
  return node;
}

void patcherdomain_node_free(_zorv_block *x, t_symbol *domain, t_multinode *node) {
  // The stored graph is preferred; the node's own graph pointer is the fallback when x->graph was
  // never set.
  t_multigraph *g = x->graph;
  if (!g && node && node->graph) g = node->graph;
  if (g) {
    t_object *patcher = multigraph_getpatcher(g);
    // The graph is only touched if it is still the one registered for its patcher.
    if (patcher && object_findregistered_under(patcher, domain) == g) {
      multigraph_removenode(g, node);
      // The last block leaving frees the shared graph, so the next block created in that patcher
      // registers a fresh one.
      if (multigraph_nodecount(g) == 0) object_free(g);
    }
  }
  multinode_free(node);
}

// ------------------------------------------------------------------ host-only methods

t_symbol *block_getdomain(_zorv_block *, long, long) { return s_zorv; }

// Every inlet and outlet of a block reports the "zorv" domain, so the node is handed out for any
// port, but only for that domain.
t_multinode *block_getmultinode(_zorv_block *x, t_symbol *domain, long, long) {
  return domain == s_zorv ? x->node : nullptr;
}

t_multigraph *block_getmultigraph(_zorv_block *x, t_symbol *domain) { return domain == s_zorv ? x->graph : nullptr; }

// Accepts every cord; refusing cycles is left to multigraph_connect in block_patchlineupdate.
long block_connectionaccept(_zorv_block *, t_object *, long, t_object *, long) { return 1; }

void block_foreign_connection(_zorv_block *, long, long, long, t_object *, long) {}

// Objects lacking the patcherdomain_getdomain method give null, which later marks them as outside
// the block graph.
t_symbol *domainOf(t_object *o, long direction, long port) {
  if (!object_getmethod(o, gensym("patcherdomain_getdomain"))) return nullptr;
  return static_cast<t_symbol *>(object_method(o, gensym("patcherdomain_getdomain"), direction, port));
}

// Null means the other end has no node in this domain; callers then treat the cord as a foreign
// connection.
t_multinode *nodeOf(t_object *o, t_symbol *domain, long direction, long port) {
  if (!domain || !object_getmethod(o, gensym("patcherdomain_getmultinode"))) return nullptr;
  return static_cast<t_multinode *>(object_method(o, gensym("patcherdomain_getmultinode"), domain, direction, port));
}

// Orders one outlet's edges by their cords' end points, right-most (then lowest) first.
long compareCords(void *a, void *b) {
  double xa = 0, ya = 0, xb = 0, yb = 0;
  jpatchline_get_endpoint(static_cast<t_multiedge *>(a)->cord, &xa, &ya);
  jpatchline_get_endpoint(static_cast<t_multiedge *>(b)->cord, &xb, &yb);
  // Returns 1 when a should come before b, as linklist_sort expects.
  return xa > xb || (xa == xb && ya > yb);
}

long block_patchlineupdate(_zorv_block *x, t_object *cord, long type, t_object *src, long outlet, t_object *dst,
                           long inlet) {
  // The host calls this for cords at either end of the block; the src branch keeps the graph's
  // edges in step, the dst branch only reports foreign sources.
  t_object *self = &x->header;
  if (src == self) {
    t_symbol *domain = domainOf(self, DIRECTION_OUTLET, outlet);
    t_multigraph *graph = x->graph;
    t_multinode *srcNode = x->node;
    t_multinode *dstNode = nodeOf(dst, domain, DIRECTION_INLET, inlet);
    if (type == PATCHLINE_CONNECT) {
      if (graph && srcNode && dstNode) {
        // A nonzero result means the graph refused the edge; it is reported and passed back to the
        // host, and the cord still carries messages, which is why block_bang guards against
        // re-entry.
        long r = multigraph_connect(graph, srcNode, outlet, dstNode, inlet, cord, 1);
        if (r) {
          object_error(self, "infinite loop connecting outlet %ld to (%s) inlet %ld", outlet,
                       object_classname(dst)->s_name, inlet);
          return r;
        }
      } else if (graph && srcNode) {
        block_foreign_connection(x, 1, 1, outlet, dst, inlet);
      }
    } else if (type == PATCHLINE_DISCONNECT) {
      if (graph && srcNode && dstNode)
        multigraph_disconnect(graph, srcNode, outlet, dstNode, inlet);
      else if (graph && srcNode)
        block_foreign_connection(x, 1, 0, outlet, dst, inlet);
    }
    // After a connect or reorder, an outlet with two or more edges is re-sorted by cord end
    // points, so the graph's edge order follows the cords' positions on screen.
    if ((type == PATCHLINE_CONNECT || type == PATCHLINE_ORDER) && graph && srcNode && dstNode &&
        outlet >= 0 && outlet < srcNode->n_outlets && linklist_getsize(srcNode->outlet_edges[outlet]) >= 2)
      linklist_sort(srcNode->outlet_edges[outlet], compareCords);
  } else if (dst == self) {
    t_symbol *domain = domainOf(self, DIRECTION_INLET, inlet);
    // Only cords from objects with no node in this block's domain are passed on as foreign
    // connections; cords between blocks are handled on the source side.
    if (domain && x->graph && x->node && !nodeOf(src, domain, DIRECTION_OUTLET, outlet))
      block_foreign_connection(x, 0, type, inlet, src, outlet);
  }
  return 0;
}

// ------------------------------------------------------------------ messages

// The blocks of this class handing themselves on right now. A cord the graph refused (it closes a
// cycle, reported when it was drawn) still carries messages; a block reached again through it while
// it is still sending stops there, so one bang travels every cord at most once per block.
std::vector<_zorv_block *> s_sending;

void block_bang(_zorv_block *x) {
  // A block already on the stack has sent its reference once this bang, so a cord looping back to
  // it ends here.
  if (std::find(s_sending.begin(), s_sending.end(), x) != s_sending.end()) return;
  s_sending.push_back(x);
  t_atom a;
  atom_setobj(&a, x);
  // Each outlet sends the message "object" with one atom pointing at this block, outlet 0 first.
  for (int32_t i = 0; i < x->n_outlets; ++i) outlet_anything(x->outlets[i], s_object, 1, &a);
  // Searched by value rather than popped, though nested sends have already removed their own
  // entries by the time this runs.
  s_sending.erase(std::find(s_sending.begin(), s_sending.end(), x));
}

// Any message without its own method acts like bang, so a block can be triggered by whatever
// arrives.
void block_anything(_zorv_block *x, t_symbol *, long, t_atom *) { block_bang(x); }

const char *ownerName(t_multinode *n) {
  // The node's owner is the block itself (its header starts the record), so the cast reads entry
  // 0's name.
  return zorv_block_name(reinterpret_cast<const _zorv_block *>(n->owner));
}

void postDown(t_multiedge *e, void *) {
  if (e->src && e->dst && e->src->owner && e->dst->owner)
    post("%s[%ld] -> %s[%ld]", ownerName(e->src), e->outlet, ownerName(e->dst), e->inlet);
}

void postUp(t_multiedge *e, void *) {
  if (e->src && e->dst && e->src->owner && e->dst->owner)
    post("%s[%ld] <- %s[%ld]", ownerName(e->src), e->outlet, ownerName(e->dst), e->inlet);
}

// Walks from every node in the graph's node list (list number which); with no graph or no list it
// walks from this block's node alone.
void walkList(_zorv_block *x, long which, long direction, t_multigraph_walkfn fn) {
  t_linklist *starts = x->graph ? multigraph_getnodelist(x->graph, which) : nullptr;
  if (!starts) {
    if (x->node) multigraph_walk(x->node, direction, fn, nullptr);
    return;
  }
  for (long i = 0; i < linklist_getsize(starts); ++i)
    multigraph_walk(static_cast<t_multinode *>(linklist_getindex(starts, i)), direction, fn, nullptr);
}

void block_print(_zorv_block *x, t_symbol *s, long, t_atom *) {
  // One method serves all five print selectors, so the selector decides which report is posted.
  std::string what = s ? s->s_name : "";
  if (what == "printdependencychain") {
    post("-------------dependency chain-------------");
    // The chain is built by the graph, and freed after posting.
    t_linklist *chain = x->graph ? multigraph_dependencychain(x->graph, 0) : nullptr;
    for (long i = 0; i < linklist_getsize(chain); ++i) {
      auto *n = static_cast<t_multinode *>(linklist_getindex(chain, i));
      if (n->owner) post("%s: indegree=%ld, outdegree=%ld", ownerName(n), n->indegree, n->outdegree);
    }
    linklist_free(chain, nullptr);
  } else if (what == "printgraph") {
    post("-------------whole graph-------------");
    walkList(x, 0, MULTIGRAPH_WALK_DOWN, postDown);
  } else if (what == "printgraphup") {
    post("-------------whole graph up-------------");
    walkList(x, 1, MULTIGRAPH_WALK_UP, postUp);
  } else if (what == "printdown") {
    post("-------------subgraph down-------------");
    if (x->node) multigraph_walk(x->node, MULTIGRAPH_WALK_DOWN, postDown, nullptr);
  } else if (what == "printup") {
    post("-------------subgraph up-------------");
    if (x->node) multigraph_walk(x->node, MULTIGRAPH_WALK_UP, postUp, nullptr);
  }
}

void block_assist(_zorv_block *x, void *, long m, long a, char *s) {
  const size_t n = 512;
  if (m == ASSIST_OUTLET) {
    // For controllers whose output feeds other controllers, every outlet gets the same advice;
    // other blocks number outlets from 1.
    if (s_controller == ZORV_CONTROLLER_DYNAMIC || s_controller == ZORV_CONTROLLER_SCALE ||
        s_controller == ZORV_CONTROLLER_SPREAD)
      std::snprintf(s, n, " connect this output to another controller or to an object's controller input.");
    else
      std::snprintf(s, n, "ouput access %ld", a + 1);
    return;
  }
  // Object inputs come first; d counts inlets after them from 1. With three object inputs, inlet
  // index a = 4 gives d = 2.
  long objects = zorv_object_inputs(x->attr_descriptor);
  // The last inlet of a regular object (other than type 28) is the optional controller input added
  // in block_new.
  long d = a + 1 - objects;
  if (a < objects)
    std::snprintf(s, n, "input object %ld", a + 1);
  else if (zorv_block_is_regular_object(x) && !isReadFromFile(x) && a == x->n_inlets - 1)
    std::snprintf(s, n, "optional controller input (connect this input to a controller's output: zorv.expression, "
                        "zorv.dynamic, zorv.scale, zorv.arithmetic.)");
  else if (s_controller == 0)
    std::snprintf(s, n, "input access %ld.", d);
  else if (s_controller == ZORV_CONTROLLER_DYNAMIC)
    std::snprintf(s, n, "this dynamic controller has no particular input but you must connect its output to "
                        "another controller or to an object's controller input.");
  else if (s_controller == ZORV_CONTROLLER_SCALE || s_controller == ZORV_CONTROLLER_SPREAD)
    std::snprintf(s, n, "input controller.");
  else if (s_controller == ZORV_CONTROLLER_EXPRESSION)
    std::snprintf(s, n, "controller input %ld (can be another controller or an object.)", d);
  else
    std::snprintf(s, n, "input controller %ld.", d);
}

// ------------------------------------------------------------------ the expression window

void block_dblclick(_zorv_block *x) {
  // Any open window is closed first, so at most one editor belongs to a block.
  if (x->editor) object_free(x->editor);
  x->editor = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jed"), x));
  if (!x->editor) return;
  // Only expression controllers get this method, and their descriptor holds "expression", so the
  // lookup finds an entry.
  long k = zorv_entry_index(x, "expression");
  // The window starts with the current expression text.
  object_method(x->editor, gensym("settext"), zorv_get_sym(x, k)->s_name, gensym("utf-8"));
  object_attr_setlong(x->editor, gensym("scratch"), 1);
  object_attr_setsym(x->editor, gensym("title"), gensym("simpletext"));
}

void takeText(_zorv_block *x, char **text, long size) {
  if (!text || !*text || size < 0) return;
  // The text is copied for exactly size bytes, so it need not end with a NUL.
  std::string t(*text, static_cast<size_t>(size));
  // Setting through the attribute rather than the record runs the attribute machinery, so the new
  // expression is stored like any other attribute change.
  object_attr_setsym(x, gensym("expression"), gensym(t.c_str()));
}

void block_edclose(_zorv_block *x, char **text, long size) {
  // Saving and closing both take the text, so a save without closing already updates the block.
  takeText(x, text, size);
  x->editor = nullptr;  // the host frees the window
}

long block_edsave(_zorv_block *x, char **text, long size) {
  takeText(x, text, size);
  return 1;
}

// ------------------------------------------------------------------ creation and free

void copyDefaults(_zorv_block *x, long *n_inlets) {
  // Each descriptor entry names a byte offset inside the record, so values are copied through a
  // byte pointer.
  char *base = reinterpret_cast<char *>(x);
  for (const _zorv_attribute *e = x->attr_descriptor; e->attr_name; ++e) {
    char *at = base + e->storage_offset;
    switch (e->type_letter) {
      // List entries start with an 8-byte count, default_count, written byte-wise since storage
      // may be unaligned; the default values follow after it.
      case 'F': case 'L': case 'S': {
        int64_t count = e->default_count;
        std::memcpy(at, &count, sizeof count);
        const void *defaults = e->type_letter == 'S' ? static_cast<const void *>(e->default_value.syms)
                               : e->type_letter == 'F' ? static_cast<const void *>(e->default_value.F)
                                                       : static_cast<const void *>(e->default_value.L);
        // An empty default leaves only the zero count, whatever the list's capacity.
        if (e->default_count > 0) std::memcpy(at + 8, defaults, e->storage_size - 8);
        break;
      }
      // 'O' entries store nothing; their default adds that many inlets, e.g. a tri-hybrid's 3
      // turns 1 inlet into 4.
      case 'O': *n_inlets += static_cast<long>(e->default_value.l); break;
      default: std::memcpy(at, &e->default_value, e->storage_size); break;
    }
  }
}

// zorv.single-point: freq, loss and ampl hold one value per mode (as many as the lists can hold).
void sizeModeLists(_zorv_block *x) {
  // The mode count must already be in the record; block_new calls this after copyDefaults and
  // modes_set after writing it.
  int64_t modes = zorv_get_long(x, zorv_entry_index(x, "modes"));
  for (const char *list : {"freq", "loss", "ampl"}) {
    long k = zorv_entry_index(x, list);
    int64_t size = zorv_list_size(zorv_entry(x, k));
    if (modes > size) object_warn(&x->header, "%s holds at most %lld values", list, static_cast<long long>(size));
    // The count is clamped to 0 .. size: with ten freq values, modes 12 warns and keeps 10, modes
    // -3 gives 0, the default 1 gives 1.
    zorv_set_count(x, k, modes < 0 ? 0 : (modes < size ? modes : size));
  }
}

// The "modes" setter of zorv.single-point: every later change of the mode count resizes the lists
// too, so the script asks for as many values as there are modes.
t_max_err modes_set(_zorv_block *x, t_object *, long ac, t_atom *av) {
  // A call with no value leaves the mode count unchanged.
  if (ac < 1 || !av) return MAX_ERR_NONE;
  long k = zorv_entry_index(x, "modes");
  const _zorv_attribute *e = zorv_entry(x, k);
  if (!e) return MAX_ERR_GENERIC;
  int64_t modes = atom_getlong(av);
  // Written straight into the record as 64 bits, the same layout copyDefaults uses for 'l'
  // entries.
  std::memcpy(reinterpret_cast<char *>(x) + e->storage_offset, &modes, sizeof modes);
  sizeModeLists(x);
  return MAX_ERR_NONE;
}

bool startsWith(const char *s, const char *head) { return std::strncmp(s, head, std::strlen(head)) == 0; }

void *block_new(t_symbol *, long ac, t_atom *av) {
  // These controllers have fixed ports, so integer arguments are not read as inlet or outlet
  // counts.
  bool ignoreCounts = s_controller == ZORV_CONTROLLER_DYNAMIC || s_controller == ZORV_CONTROLLER_SCALE ||
                      s_controller == ZORV_CONTROLLER_SPREAD;
  // A dynamic controller starts with no inlet; every other block starts with one inlet and one
  // outlet.
  long nin = s_controller == ZORV_CONTROLLER_DYNAMIC ? 0 : 1, nout = 1;
  // Only arguments before the first attribute are scanned; the first integer sets inlets, the
  // second outlets, later ones are ignored. "zorv.mono-string 3 2 @modes 40" gives 3 and 2.
  long words = attr_args_offset(static_cast<short>(ac), av), ints = 0;
  for (long i = 0; i < words && !ignoreCounts; ++i) {
    if (atom_gettype(av + i) != A_LONG) continue;
    if (ints == 0) nin = static_cast<long>(atom_getlong(av + i));
    else if (ints == 1) nout = static_cast<long>(atom_getlong(av + i));
    ++ints;
  }
  if (nin < 0 || nin > ZORV_MAX_PORTS || nout < 0 || nout > ZORV_MAX_PORTS) {
    error("invalid number of inlets or outlets");
    return nullptr;
  }
  auto *x = static_cast<_zorv_block *>(object_alloc(s_class));
  if (!x) return nullptr;
  // The descriptor must be set before copyDefaults, which walks it.
  x->attr_descriptor = s_descriptor;
  x->block_class = s_class;
  copyDefaults(x, &nin);
  // Regular objects (except type 28) and access blocks gain one more inlet after the requested
  // ones.
  if ((zorv_block_is_regular_object(x) && !isReadFromFile(x)) || zorv_block_is_access(x)) ++nin;
  x->n_inlets = static_cast<int32_t>(nin);
  x->n_outlets = static_cast<int32_t>(nout);
  // Access lists: one value per access, never more than the list holds.
  long c = zorv_block_is_regular_object(x) && !isReadFromFile(x) ? 1 : 0;
  for (long k = 0; x->attr_descriptor[k].attr_name; ++k) {
    const _zorv_attribute *e = &x->attr_descriptor[k];
    int64_t want = -1;
    if (startsWith(e->attr_name, "access-in-initial-position") || startsWith(e->attr_name, "access-in-type"))
      want = nin - c;
    else if (startsWith(e->attr_name, "access-out-initial-position") || startsWith(e->attr_name, "access-out-type"))
      want = nout;
    if (want < 0) continue;
    int64_t size = zorv_list_size(e);
    // With 3 requested inlets on a regular object, nin is 4 and want is 3; a list of ten defaults
    // keeps 3 values.
    zorv_set_count(x, k, want < size ? want : size);
  }
  if (std::strcmp(s_short_name, "single-point") == 0) sizeModeLists(x);
  // proxies has nin slots but slot 0 stays null; the left inlet is the object itself, and proxy i
  // writes i into proxy_inlet.
  if (nin > 1) x->proxies = static_cast<void **>(sysmem_newptrclear(static_cast<long>(sizeof(void *)) * nin));
  for (long i = 1; i < nin; ++i) x->proxies[i] = proxy_new(x, i, &x->proxy_inlet);
  // At least one slot is allocated so outlets is never null, even with no outlets.
  x->outlets = static_cast<void **>(sysmem_newptrclear(static_cast<long>(sizeof(void *)) * (nout > 0 ? nout : 1)));
  // Outlets are created right-most first so entry 0 ends up the left-most.
  for (long i = nout - 1; i >= 0; --i) x->outlets[i] = outlet_new(x, nullptr);
  // No patcher is passed, so the node joins the patcher being loaded, if any.
  x->node = patcherdomain_node_new(x, s_zorv, nin, nout, nullptr, &x->graph);
  // Saved attribute values from the patcher dictionary are applied first, then typed attribute
  // arguments, so typed arguments win.
  if (t_object *d = gensym("#D")->s_thing) attr_dictionary_process(x, reinterpret_cast<t_dictionary *>(d));
  attr_args_process(x, static_cast<short>(ac), av);
  return x;
}

void block_free(_zorv_block *x) {
  if (x->editor) object_free(x->editor);
  x->editor = nullptr;
  if (x->proxies) {
    // Only slots 1 .. n_inlets - 1 can hold proxies.
    for (long i = 1; i < x->n_inlets; ++i)
      if (x->proxies[i]) proxy_delete(x->proxies[i]);
    sysmem_freeptr(x->proxies);
  }
  sysmem_freeptr(x->outlets);
  // Leaving the graph last, after the ports are gone; the last block of a patcher frees the shared
  // graph.
  if (x->node) patcherdomain_node_free(x, s_zorv, x->node);
  x->node = nullptr;
  x->graph = nullptr;
}

}  // namespace

extern "C" int zorv_block_setup(const char *class_name) {
  const zorv_element *element = zorv_find_element(class_name);
  if (!element) {
    error("zorv: no element %s", class_name ? class_name : "(null)");
    return 1;
  }
  s_object = gensym("object");
  s_name = gensym("name");
  s_zorv = gensym("zorv");
  s_descriptor = element->descriptor;
  // The short name is what follows the first dot of the element's class name.
  s_short_name = std::strchr(element->class_name, '.') + 1;
  s_controller = zorv_get_controller_type_from_short_name(s_short_name);
  // Instances are the full block record, and creation takes any arguments so block_new can parse
  // counts and attributes itself.
  t_class *c = class_new(element->class_name, reinterpret_cast<method>(block_new),
                         reinterpret_cast<method>(block_free), sizeof(_zorv_block), nullptr, A_GIMME, 0);
  class_addmethod(c, reinterpret_cast<method>(block_bang), "bang", 0);
  class_addmethod(c, reinterpret_cast<method>(block_assist), "assist", A_CANT, 0);
  class_addmethod(c, reinterpret_cast<method>(block_anything), "anything", A_GIMME, 0);
  // The five print selectors share block_print, which tells them apart by selector.
  for (const char *p : {"printdependencychain", "printgraph", "printgraphup", "printup", "printdown"})
    class_addmethod(c, reinterpret_cast<method>(block_print), p, A_GIMME, 0);
  class_addmethod(c, reinterpret_cast<method>(block_patchlineupdate), "patchlineupdate", A_CANT, 0);
  class_addmethod(c, reinterpret_cast<method>(block_connectionaccept), "connectionaccept", A_CANT, 0);
  class_addmethod(c, reinterpret_cast<method>(block_foreign_connection), "foreign_connection", A_CANT, 0);
  class_addmethod(c, reinterpret_cast<method>(block_getmultinode), "patcherdomain_getmultinode", A_CANT, 0);
  class_addmethod(c, reinterpret_cast<method>(block_getmultigraph), "patcherdomain_getmultigraph", A_CANT, 0);
  class_addmethod(c, reinterpret_cast<method>(block_getdomain), "patcherdomain_getdomain", A_CANT, 0);
  // Only expression controllers open a text window on double-click.
  if (s_controller == ZORV_CONTROLLER_EXPRESSION) {
    class_addmethod(c, reinterpret_cast<method>(block_dblclick), "dblclick", 0);
    class_addmethod(c, reinterpret_cast<method>(block_edclose), "edclose", A_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(block_edsave), "edsave", A_CANT, 0);
  }
  // Must run before attributes are declared and before any block_new, since copyDefaults needs the
  // offsets and sizes it fills.
  zorv_prepare_descriptor(s_descriptor);
  zorv_declare_attributes(c, s_descriptor);
  // Registered after the generic attributes so single-point's modes gets this setter, which also
  // resizes freq, loss and ampl.
  if (std::strcmp(s_short_name, "single-point") == 0)
    class_attr_accessors(c, "modes", nullptr, reinterpret_cast<method>(modes_set));
  class_register(gensym("box"), c);
  // Set last, so block_new's object_alloc uses the fully set-up class.
  s_class = c;
  return 0;
}
