/*
 * maxhost: patch cords as objects, the patcher's multigraph, linked lists, objects registered
 * under an owner object, and the "jed" text editor. Included by maxhost/maxapi.h; C linkage.
 *
 * Cord notifications. Before a cord is made the host asks both ends
 *   long connectionaccept(x, t_object *src, long outlet, t_object *dst, long inlet)
 * (0 from either end refuses the cord; objects without the method accept). Then it tells the
 * source and after it the destination
 *   t_max_err patchlineupdate(x, t_object *cord, long type, t_object *src, long outlet,
 *                             t_object *dst, long inlet)
 * with type PATCHLINE_DISCONNECT (before the cord goes), PATCHLINE_CONNECT (once it exists) or
 * PATCHLINE_ORDER (a box moved, so the cords into it changed their end points). Both methods are
 * host-only (A_CANT) and reached through object_method.
 */
#ifndef MAXHOST_PATCHGRAPH_H
#define MAXHOST_PATCHGRAPH_H

#include "maxhost/maxapi.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PATCHLINE_DISCONNECT = 0, PATCHLINE_CONNECT = 1, PATCHLINE_ORDER = 2 };

/* ---------------------------------------------------------------- cords */

/* The end point of a cord: its destination inlet at (box left + 20 x inlet, box top); a box
 * whose "patching_rect" was never set sits at left 100 x its index in the patcher, top 0. */
MAXHOST_EXPORT t_max_err jpatchline_get_endpoint(t_object *cord, double *x, double *y);
/* The objects at both ends (null for anything that is no cord) and the port numbers (-1). */
MAXHOST_EXPORT t_object *jpatchline_get_source(t_object *cord);
MAXHOST_EXPORT t_object *jpatchline_get_destination(t_object *cord);
MAXHOST_EXPORT long jpatchline_get_outletnum(t_object *cord);
MAXHOST_EXPORT long jpatchline_get_inletnum(t_object *cord);

/* ---------------------------------------------------------------- linked lists */

typedef struct maxhost_linklist t_linklist;
/* a goes before b when the comparator answers non-zero for (a, b). */
typedef long (*t_linklist_cmpfn)(void *a, void *b);
/* Called for each element in order; a non-zero answer stops the walk. */
typedef long (*t_linklist_fn)(void *element, void *data);

MAXHOST_EXPORT t_linklist *linklist_new(void);
/* Frees the list; the elements too (each with freefn) when freefn is given. */
MAXHOST_EXPORT void linklist_free(t_linklist *list, void (*freefn)(void *element));
/* Index of the appended element, or -1. */
MAXHOST_EXPORT long linklist_append(t_linklist *list, void *element);
MAXHOST_EXPORT long linklist_getsize(const t_linklist *list);
/* The element at index, or null outside the list. */
MAXHOST_EXPORT void *linklist_getindex(const t_linklist *list, long index);
/* Index of the first occurrence, or -1. */
MAXHOST_EXPORT long linklist_objptr2index(const t_linklist *list, const void *element);
/* Calls fn for each element; answers the first non-zero answer (0 when the walk ends). */
MAXHOST_EXPORT long linklist_funall(t_linklist *list, t_linklist_fn fn, void *data);
/* Removes the first occurrence without freeing it; MAX_ERR_GENERIC when absent. */
MAXHOST_EXPORT t_max_err linklist_chuckobject(t_linklist *list, const void *element);
MAXHOST_EXPORT t_max_err linklist_chuckindex(t_linklist *list, long index);
MAXHOST_EXPORT void linklist_clear(t_linklist *list);
/* Stable: equal elements keep their order. Any comparator is safe (no strict ordering needed). */
MAXHOST_EXPORT void linklist_sort(t_linklist *list, t_linklist_cmpfn cmp);

/* ---------------------------------------------------------------- multigraph */

typedef struct maxhost_multinode t_multinode;
typedef struct maxhost_multiedge t_multiedge;
typedef struct maxhost_multigraph t_multigraph;

/* A node: its owner object, port counts, one edge list per inlet and per outlet. */
struct maxhost_multinode {
  t_object *owner;
  long n_inlets;
  long n_outlets;
  t_linklist **inlet_edges;  /* n_inlets lists of t_multiedge* in connection order */
  t_linklist **outlet_edges; /* n_outlets lists */
  long indegree;             /* edges into the node */
  long outdegree;            /* edges out of the node */
  t_multigraph *graph;       /* the graph holding the node, or null */
  uint64_t order;            /* host bookkeeping: when it joined its graph */
};

/* An edge: the cord it mirrors and both ends. */
struct maxhost_multiedge {
  t_object *cord;
  t_multinode *src;
  long outlet;
  t_multinode *dst;
  long inlet;
};

enum { MULTIGRAPH_WALK_DOWN = 10, MULTIGRAPH_WALK_UP = 11 };
typedef void (*t_multigraph_walkfn)(t_multiedge *edge, void *data);

/* A node of owner with the port counts (negative counts: null). Free it out of any graph. */
MAXHOST_EXPORT t_multinode *multinode_new(t_object *owner, long n_inlets, long n_outlets);
MAXHOST_EXPORT void multinode_free(t_multinode *node);

/* A graph of a patcher: a host object (object_free frees it, not its nodes). */
MAXHOST_EXPORT t_multigraph *multigraph_new(t_object *patcher);
MAXHOST_EXPORT t_object *multigraph_getpatcher(t_multigraph *graph);
/* Adds a node that belongs to no graph yet. */
MAXHOST_EXPORT t_max_err multigraph_addnode(t_multigraph *graph, t_multinode *node);
/* Removes the node and every edge at it. */
MAXHOST_EXPORT t_max_err multigraph_removenode(t_multigraph *graph, t_multinode *node);
MAXHOST_EXPORT long multigraph_nodecount(t_multigraph *graph);
/* Adds an edge (flags: 1 refuses cycles; the only flag). Answers 0, or non-zero and adds nothing
 * when a port is out of range, a node is not in the graph or the edge would close a cycle
 * (a self-loop included). */
MAXHOST_EXPORT long multigraph_connect(t_multigraph *graph, t_multinode *src, long outlet,
                                       t_multinode *dst, long inlet, t_object *cord, long flags);
/* Removes the first edge between those ports; MAX_ERR_GENERIC when there is none. */
MAXHOST_EXPORT t_max_err multigraph_disconnect(t_multigraph *graph, t_multinode *src, long outlet,
                                               t_multinode *dst, long inlet);
/* The nodes in dependency order: each node after every node upstream of it; among the nodes
 * whose upstream nodes are all placed, the one added to the graph first comes next. A fresh
 * list the caller frees with linklist_free(list, NULL). */
MAXHOST_EXPORT t_linklist *multigraph_dependencychain(t_multigraph *graph, long flags);
/* Depth first from node, downstream (MULTIGRAPH_WALK_DOWN: outlets in order, each outlet's edges
 * in list order) or upstream (MULTIGRAPH_WALK_UP: inlets likewise); fn is called for each edge
 * once, each node is expanded once. */
MAXHOST_EXPORT t_max_err multigraph_walk(t_multinode *node, long direction, t_multigraph_walkfn fn,
                                         void *data);
/* The graph's node lists, refreshed on each call and owned by the graph: which 0 the nodes
 * without edges in, which 1 the nodes without edges out, in the order they were added. Null for
 * another which. */
MAXHOST_EXPORT t_linklist *multigraph_getnodelist(t_multigraph *graph, long which);

/* ---------------------------------------------------------------- objects under an owner */

/* Registers x under (owner object, name): MAX_ERR_DUPLICATE when the pair is taken. The entry
 * goes when x is freed or unregistered. */
MAXHOST_EXPORT t_max_err object_register_under(void *owner, t_symbol *name, void *x);
MAXHOST_EXPORT void *object_findregistered_under(void *owner, t_symbol *name);
MAXHOST_EXPORT t_max_err object_unregister_under(void *owner, t_symbol *name);

/* ---------------------------------------------------------------- the text editor "jed"
 *
 * object_new(gensym("nobox"), gensym("jed"), owner) makes an editor window owned by owner.
 * Messages (object_method): "settext" (const char *text, t_symbol *encoding). Attributes:
 * "scratch" (long), "title" (symbol). The user's actions (the harness, the runner):
 * - save: calls the owner's long edsave(owner, char **text, long size) when it has one
 *   (non-zero: handled); otherwise writes the text to the chosen file;
 * - close: calls the owner's void edclose(owner, char **text, long size), then frees the
 *   editor; the owner forgets it there.
 * Freeing the owner does not free its editor: the owner frees it. */

#ifdef __cplusplus
}
#endif

#endif /* MAXHOST_PATCHGRAPH_H */
