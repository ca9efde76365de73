// Cords as objects and their notifications, linked lists, the patcher's multigraph and objects
// registered under an owner object.
#include "internal.hpp"

#include <algorithm>
#include <set>

using namespace maxhost;
using namespace maxhost::detail;

// ------------------------------------------------------------------ linked lists

struct maxhost_linklist {
  // The elements are kept in insertion order. Indices returned by the list functions are positions
  // in this vector and shift when an earlier element is removed.
  std::vector<void *> items;
};

t_linklist *linklist_new(void) { return new (std::nothrow) maxhost_linklist(); }

void linklist_free(t_linklist *list, void (*freefn)(void *)) {
  if (!list) return;
  if (freefn)
    for (void *e : list->items) freefn(e);
  delete list;
}

// Returns the new element's index, or -1 for a null list.
long linklist_append(t_linklist *list, void *element) {
  if (!list) return -1;
  list->items.push_back(element);
  return static_cast<long>(list->items.size()) - 1;
}

long linklist_getsize(const t_linklist *list) { return list ? static_cast<long>(list->items.size()) : 0; }

void *linklist_getindex(const t_linklist *list, long index) {
  if (!list || index < 0 || index >= static_cast<long>(list->items.size())) return nullptr;
  return list->items[static_cast<size_t>(index)];
}

long linklist_objptr2index(const t_linklist *list, const void *element) {
  if (!list) return -1;
  auto it = std::find(list->items.begin(), list->items.end(), element);
  return it == list->items.end() ? -1 : static_cast<long>(it - list->items.begin());
}

// Iteration stops at the first nonzero callback result and returns it. Because the loop runs over
// a snapshot, elements added during it are not visited, and removed ones still are.
long linklist_funall(t_linklist *list, t_linklist_fn fn, void *data) {
  if (!list || !fn) return 0;
  std::vector<void *> items = list->items;  // the callback may change the list
  for (void *e : items)
    if (long r = fn(e, data)) return r;
  return 0;
}

// An element not in the list gives index -1, which linklist_chuckindex answers with
// MAX_ERR_GENERIC.
t_max_err linklist_chuckobject(t_linklist *list, const void *element) {
  return linklist_chuckindex(list, linklist_objptr2index(list, element));
}

t_max_err linklist_chuckindex(t_linklist *list, long index) {
  if (!list || index < 0 || index >= static_cast<long>(list->items.size())) return MAX_ERR_GENERIC;
  list->items.erase(list->items.begin() + index);
  return MAX_ERR_NONE;
}

void linklist_clear(t_linklist *list) {
  if (list) list->items.clear();
}

void linklist_sort(t_linklist *list, t_linklist_cmpfn cmp) {
  if (!list || !cmp) return;
  // Insertion sort: an element passes an earlier one only when it must go before it, so equal
  // elements keep their order and an inconsistent comparator cannot run past the list.
  auto &v = list->items;
  for (size_t i = 1; i < v.size(); ++i) {
    void *e = v[i];
    size_t j = i;
    // A nonzero cmp(e, earlier) means e goes first. With a comparator that is nonzero when a < b,
    // [3, 1, 2] becomes [1, 3, 2] and then [1, 2, 3].
    while (j > 0 && cmp(e, v[j - 1]) != 0) {
      v[j] = v[j - 1];
      --j;
    }
    v[j] = e;
  }
}

// ------------------------------------------------------------------ multigraph

namespace {
// seq gives each added node an increasing order number, starting at 1. lists caches the two lists
// handed out by multigraph_getnodelist, and the graph frees them.
struct GraphImpl {
  t_object *patcher = nullptr;
  std::vector<t_multinode *> nodes;  // in the order they were added
  uint64_t seq = 0;
  t_linklist *lists[2] = {nullptr, nullptr};
};
}  // namespace

struct maxhost_multigraph {
  t_object ob;
  GraphImpl *impl;
};

namespace {

// The edge is removed from both of its lists and both degrees drop before the edge is deleted. The
// cord object it names is not freed.
void removeEdge(t_multiedge *e) {
  linklist_chuckobject(e->src->outlet_edges[e->outlet], e);
  linklist_chuckobject(e->dst->inlet_edges[e->inlet], e);
  --e->src->outdegree;
  --e->dst->indegree;
  delete e;
}

void detachNode(t_multinode *node) {
  // Each loop removes index 0 until the list is empty, because removeEdge shrinks the very list
  // being drained.
  for (long k = 0; k < node->n_outlets; ++k)
    while (linklist_getsize(node->outlet_edges[k]))
      removeEdge(static_cast<t_multiedge *>(linklist_getindex(node->outlet_edges[k], 0)));
  for (long k = 0; k < node->n_inlets; ++k)
    while (linklist_getsize(node->inlet_edges[k]))
      removeEdge(static_cast<t_multiedge *>(linklist_getindex(node->inlet_edges[k], 0)));
}

void graphFree(t_object *x) {
  auto *g = reinterpret_cast<t_multigraph *>(x);
  if (!g->impl) return;
  // Nodes lose their edges and their graph pointer but are not freed. A later multinode_free then
  // skips removal from the graph.
  for (t_multinode *n : g->impl->nodes) {
    detachNode(n);
    n->graph = nullptr;
  }
  linklist_free(g->impl->lists[0], nullptr);
  linklist_free(g->impl->lists[1], nullptr);
  delete g->impl;
  g->impl = nullptr;
}

// Returns null for anything that is not a multigraph object, so every public call below rejects
// foreign pointers.
GraphImpl *graphOf(t_multigraph *g) { return isA(g, G().graphClass) ? g->impl : nullptr; }

// True when to can be reached from from by following edges downstream.
bool reaches(t_multinode *from, t_multinode *to) {
  std::set<t_multinode *> seen;
  std::vector<t_multinode *> stack{from};
  while (!stack.empty()) {
    t_multinode *n = stack.back();
    stack.pop_back();
    if (n == to) return true;
    // The seen set makes a cycle end the search instead of looping forever.
    if (!seen.insert(n).second) continue;
    for (long k = 0; k < n->n_outlets; ++k)
      for (long i = 0; i < linklist_getsize(n->outlet_edges[k]); ++i)
        stack.push_back(static_cast<t_multiedge *>(linklist_getindex(n->outlet_edges[k], i))->dst);
  }
  return false;
}

struct Walk {
  bool down;
  t_multigraph_walkfn fn;
  void *data;
  // expanded and reported make each node expanded once and each edge reported once, even when
  // edges form cycles.
  std::set<t_multinode *> expanded;
  std::set<t_multiedge *> reported;
};

void walkFrom(Walk &w, t_multinode *node) {
  if (!node || !w.expanded.insert(node).second) return;
  long ports = w.down ? node->n_outlets : node->n_inlets;
  t_linklist **lists = w.down ? node->outlet_edges : node->inlet_edges;
  for (long k = 0; k < ports; ++k) {
    // Each port's edges are copied before any are reported because the callback may change the
    // lists. The walk is depth-first: after each reported edge, the node at its far end is
    // expanded before the next edge.
    std::vector<t_multiedge *> edges;
    for (long i = 0; i < linklist_getsize(lists[k]); ++i)
      edges.push_back(static_cast<t_multiedge *>(linklist_getindex(lists[k], i)));
    for (t_multiedge *e : edges) {
      if (!w.reported.insert(e).second) continue;
      w.fn(e, w.data);
      walkFrom(w, w.down ? e->dst : e->src);
    }
  }
}

}  // namespace

t_multinode *multinode_new(t_object *owner, long n_inlets, long n_outlets) {
  if (n_inlets < 0 || n_outlets < 0) return nullptr;
  auto *n = new (std::nothrow) t_multinode{};
  if (!n) return nullptr;
  n->owner = owner;
  n->n_inlets = n_inlets;
  n->n_outlets = n_outlets;
  // Each port gets its own empty list, so edges on one port never mix with another's.
  n->inlet_edges = new t_linklist *[static_cast<size_t>(n_inlets) + 1];
  n->outlet_edges = new t_linklist *[static_cast<size_t>(n_outlets) + 1];
  for (long k = 0; k < n_inlets; ++k) n->inlet_edges[k] = linklist_new();
  for (long k = 0; k < n_outlets; ++k) n->outlet_edges[k] = linklist_new();
  return n;
}

void multinode_free(t_multinode *node) {
  if (!node) return;
  // The node leaves its graph first, then loses any remaining edges, then its lists are freed.
  if (node->graph) multigraph_removenode(node->graph, node);
  detachNode(node);
  for (long k = 0; k < node->n_inlets; ++k) linklist_free(node->inlet_edges[k], nullptr);
  for (long k = 0; k < node->n_outlets; ++k) linklist_free(node->outlet_edges[k], nullptr);
  delete[] node->inlet_edges;
  delete[] node->outlet_edges;
  delete node;
}

t_multigraph *multigraph_new(t_object *patcher) {
  ensureInit();
  auto *impl = new GraphImpl();
  impl->patcher = patcher;
  auto *g = static_cast<t_multigraph *>(allocHost(G().graphClass, impl));
  if (!g) delete impl;
  return g;
}

t_object *multigraph_getpatcher(t_multigraph *graph) {
  GraphImpl *gi = graphOf(graph);
  return gi ? gi->patcher : nullptr;
}

t_max_err multigraph_addnode(t_multigraph *graph, t_multinode *node) {
  GraphImpl *gi = graphOf(graph);
  if (!gi || !node) return MAX_ERR_INVALID_PTR;
  // A node belongs to one graph at a time. Adding a node that already belongs to a graph fails
  // with MAX_ERR_GENERIC.
  if (node->graph) return MAX_ERR_GENERIC;
  node->graph = graph;
  node->order = ++gi->seq;
  gi->nodes.push_back(node);
  return MAX_ERR_NONE;
}

t_max_err multigraph_removenode(t_multigraph *graph, t_multinode *node) {
  GraphImpl *gi = graphOf(graph);
  if (!gi || !node) return MAX_ERR_INVALID_PTR;
  auto it = std::find(gi->nodes.begin(), gi->nodes.end(), node);
  if (it == gi->nodes.end()) return MAX_ERR_GENERIC;
  detachNode(node);
  gi->nodes.erase(it);
  node->graph = nullptr;
  return MAX_ERR_NONE;
}

long multigraph_nodecount(t_multigraph *graph) {
  GraphImpl *gi = graphOf(graph);
  return gi ? static_cast<long>(gi->nodes.size()) : 0;
}

long multigraph_connect(t_multigraph *graph, t_multinode *src, long outlet, t_multinode *dst,
                        long inlet, t_object *cord, long flags) {
  // Returns 0 on success and 1 on failure. Both nodes must belong to this graph and the ports must
  // be in range.
  if (!graphOf(graph) || !src || !dst || src->graph != graph || dst->graph != graph) return 1;
  if (outlet < 0 || outlet >= src->n_outlets || inlet < 0 || inlet >= dst->n_inlets) return 1;
  // With bit 1 of flags set, a self-loop, or an edge whose source is reachable from its
  // destination, is refused, so the graph stays acyclic. Duplicate edges are allowed.
  if ((flags & 1) && (src == dst || reaches(dst, src))) return 1;
  auto *e = new (std::nothrow) t_multiedge{cord, src, outlet, dst, inlet};
  if (!e) return 1;
  linklist_append(src->outlet_edges[outlet], e);
  linklist_append(dst->inlet_edges[inlet], e);
  ++src->outdegree;
  ++dst->indegree;
  return 0;
}

t_max_err multigraph_disconnect(t_multigraph *graph, t_multinode *src, long outlet, t_multinode *dst,
                                long inlet) {
  if (!graphOf(graph) || !src || outlet < 0 || outlet >= src->n_outlets) return MAX_ERR_GENERIC;
  t_linklist *l = src->outlet_edges[outlet];
  // Only the first edge that matches the destination node and inlet is removed. A duplicate stays.
  for (long i = 0; i < linklist_getsize(l); ++i) {
    auto *e = static_cast<t_multiedge *>(linklist_getindex(l, i));
    if (e->dst == dst && e->inlet == inlet) {
      removeEdge(e);
      return MAX_ERR_NONE;
    }
  }
  return MAX_ERR_GENERIC;
}

// The caller receives a new list. The scan restarts from the front after each placement, so among
// ready nodes the earliest added goes first. For example, with nodes A, B, C added in that order
// and an edge C to A, the order is B, C, A.
t_linklist *multigraph_dependencychain(t_multigraph *graph, long) {
  GraphImpl *gi = graphOf(graph);
  if (!gi) return nullptr;
  t_linklist *out = linklist_new();
  // Kahn's order; ties go to the node added first (the node list is in that order).
  std::vector<t_multinode *> nodes = gi->nodes;
  std::vector<long> pending(nodes.size());
  std::vector<bool> placed(nodes.size(), false);
  auto indexOf = [&](t_multinode *n) { return static_cast<size_t>(std::find(nodes.begin(), nodes.end(), n) - nodes.begin()); };
  for (size_t i = 0; i < nodes.size(); ++i) pending[i] = nodes[i]->indegree;
  for (size_t count = 0; count < nodes.size(); ++count) {
    size_t next = nodes.size();
    for (size_t i = 0; i < nodes.size() && next == nodes.size(); ++i)
      if (!placed[i] && pending[i] == 0) next = i;
    if (next == nodes.size()) break;  // what is left sits on a cycle
    placed[next] = true;
    linklist_append(out, nodes[next]);
    t_multinode *n = nodes[next];
    for (long k = 0; k < n->n_outlets; ++k)
      for (long i = 0; i < linklist_getsize(n->outlet_edges[k]); ++i) {
        size_t d = indexOf(static_cast<t_multiedge *>(linklist_getindex(n->outlet_edges[k], i))->dst);
        if (d < nodes.size()) --pending[d];
      }
  }
  // Nodes on a cycle or below one are appended at the end in the order they were added, so every
  // node appears exactly once.
  for (size_t i = 0; i < nodes.size(); ++i)
    if (!placed[i]) linklist_append(out, nodes[i]);
  return out;
}

t_max_err multigraph_walk(t_multinode *node, long direction, t_multigraph_walkfn fn, void *data) {
  if (!node || !fn || (direction != MULTIGRAPH_WALK_DOWN && direction != MULTIGRAPH_WALK_UP))
    return MAX_ERR_GENERIC;
  Walk w{direction == MULTIGRAPH_WALK_DOWN, fn, data, {}, {}};
  walkFrom(w, node);
  return MAX_ERR_NONE;
}

// which 0 lists nodes with no incoming edges, and which 1 lists nodes with no outgoing edges. The
// same list object is cleared and refilled on each call, so a list returned earlier shows the new
// contents.
t_linklist *multigraph_getnodelist(t_multigraph *graph, long which) {
  GraphImpl *gi = graphOf(graph);
  if (!gi || which < 0 || which > 1) return nullptr;
  t_linklist *&l = gi->lists[which];
  if (!l) l = linklist_new();
  linklist_clear(l);
  for (t_multinode *n : gi->nodes)
    if ((which == 0 ? n->indegree : n->outdegree) == 0) linklist_append(l, n);
  return l;
}

// ------------------------------------------------------------------ objects under an owner

t_max_err object_register_under(void *owner, t_symbol *name, void *x) {
  // Registering the same object again under the same owner and name succeeds. A different object
  // under that key gets MAX_ERR_DUPLICATE. The owner and name are stored on the object for later
  // unregistering.
  if (!owner || !name || !isLive(x)) return MAX_ERR_INVALID_PTR;
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto key = std::make_pair(static_cast<const void *>(owner), name);
  auto it = G().registry.find(key);
  if (it != G().registry.end()) return it->second == x ? MAX_ERR_NONE : MAX_ERR_DUPLICATE;
  if (state(x)->regName) return MAX_ERR_DUPLICATE;  // one registration per object
  G().registry[key] = static_cast<t_object *>(x);
  state(x)->regNs = owner;
  state(x)->regName = name;
  return MAX_ERR_NONE;
}

void *object_findregistered_under(void *owner, t_symbol *name) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto it = G().registry.find({static_cast<const void *>(owner), name});
  return it == G().registry.end() ? nullptr : it->second;
}

// Returns MAX_ERR_GENERIC when nothing is registered under that owner and name.
t_max_err object_unregister_under(void *owner, t_symbol *name) {
  void *x = object_findregistered_under(owner, name);
  return x ? object_unregister(x) : static_cast<t_max_err>(MAX_ERR_GENERIC);
}

// ------------------------------------------------------------------ cords

namespace {
struct LineImpl {
  Cord *cord;
};

// Returns null for objects that are not cord lines, which the jpatchline getters turn into -1 or
// null.
Cord *cordOf(t_object *line) {
  return isA(line, G().lineClass) ? implOf<LineImpl>(line)->cord : nullptr;
}

// Only the wrapper is deleted. The Cord it points to is not freed here.
void lineFree(t_object *x) { delete implOf<LineImpl>(x); }
}  // namespace

namespace maxhost::detail {

void initEditorClass();

void initGraphClasses() {
  Global &g = G();
  long rec = static_cast<long>(sizeof(HostRecord<void>));
  g.lineClass = hostClass("jpatchline", rec, reinterpret_cast<method>(lineFree));
  g.graphClass = hostClass("multigraph", rec, reinterpret_cast<method>(graphFree));
  initEditorClass();
}

t_object *newCordLine(Cord *c) {
  return static_cast<t_object *>(allocHost(G().lineClass, new LineImpl{c}));
}

void cordEndpoint(const Cord &c, double *x, double *y) {
  auto *b = implOf<BoxImpl>(c.dstBox);
  double left = 0, top = 0;
  if (b->rect.size() >= 2) {
    left = b->rect[0];
    top = b->rect[1];
  } else {
    auto &boxes = implOf<PatcherImpl>(b->patcher)->boxes;
    // A box without a rect is placed 100 units apart per position in the patcher's box list, at
    // top 0. For example, the third box gives a left of 200.
    left = 100.0 * static_cast<double>(std::find(boxes.begin(), boxes.end(), c.dstBox) - boxes.begin());
  }
  // Inlets are spaced 20 apart from the box's left edge, so inlet 2 of a box at (50, 30) ends at
  // (90, 30).
  if (x) *x = left + 20.0 * c.inlet;
  if (y) *y = top;
}

bool cordAccepted(const Cord &c) {
  t_symbol *sel = gensym("connectionaccept");
  t_object *src = jbox_get_object(c.srcBox), *dst = jbox_get_object(c.dstBox);
  // The source is asked first, then the destination. Either refusing with a zero return rejects
  // the cord, and an object without the method does not vote.
  for (t_object *x : {src, dst}) {
    if (!object_getmethod(x, sel)) continue;
    void *r = object_method(x, sel, src, static_cast<long>(c.outlet), dst, static_cast<long>(c.inlet));
    if (reinterpret_cast<intptr_t>(r) == 0) return false;
  }
  return true;
}

void notifyCord(const Cord &c, long type) {
  t_symbol *sel = gensym("patchlineupdate");
  t_object *src = jbox_get_object(c.srcBox), *dst = jbox_get_object(c.dstBox);
  // Both ends are told, the source first, and ends that are no longer live are skipped.
  for (t_object *x : {src, dst})
    if (isLive(x) && object_getmethod(x, sel))
      object_method(x, sel, c.line, type, src, static_cast<long>(c.outlet), dst, static_cast<long>(c.inlet));
}

}  // namespace maxhost::detail

t_max_err jpatchline_get_endpoint(t_object *line, double *x, double *y) {
  Cord *c = cordOf(line);
  if (!c) return MAX_ERR_INVALID_PTR;
  cordEndpoint(*c, x, y);
  return MAX_ERR_NONE;
}
t_object *jpatchline_get_source(t_object *line) {
  Cord *c = cordOf(line);
  return c ? jbox_get_object(c->srcBox) : nullptr;
}
t_object *jpatchline_get_destination(t_object *line) {
  Cord *c = cordOf(line);
  return c ? jbox_get_object(c->dstBox) : nullptr;
}
long jpatchline_get_outletnum(t_object *line) {
  Cord *c = cordOf(line);
  return c ? c->outlet : -1;
}
long jpatchline_get_inletnum(t_object *line) {
  Cord *c = cordOf(line);
  return c ? c->inlet : -1;
}
