// Cord notifications, the multigraph, linked lists, objects under an owner, memory handles and the
// "jed" text editor.
#include "test_classes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace maxhost;
using maxhost_test::calls;

namespace {

// ---------------------------------------------------------------- "t.ends": watches its cords
struct t_ends {
  t_object ob;
  // Storage that proxy_new fills for the extra inlet, so the box has inlets 0 and 1.
  long proxy;
  // Indexed by outlet number.
  void *outlets[2];
  // Printed in every log line; boxes of other classes show as -1.
  long id;
  // The open jed window, or null when none is open.
  t_object *editor;
};
t_class *s_ends = nullptr;
// Boxes whose id is missing from the map answer 1 and accept.
std::map<long, long> g_refuse;  // id -> answer of connectionaccept
// Source of ids for boxes made without an argument.
long g_nextId = 0;
// The value edsave returns. Nonzero tells the editor that the owner handled the save, so no file
// is written.
bool g_handleSave = false;

void *ends_new(t_symbol *, long ac, t_atom *av) {
  auto *x = static_cast<t_ends *>(object_alloc(s_ends));
  // The first argument, if any, becomes the id; otherwise ids count up from 1.
  x->id = ac > 0 ? atom_getlong(av) : ++g_nextId;
  proxy_new(x, 1, &x->proxy);
  // Outlets are made right to left, so the one made last is the leftmost, outlet 0.
  x->outlets[1] = outlet_new(x, nullptr);
  x->outlets[0] = outlet_new(x, nullptr);
  return x;
}
void ends_free(t_ends *x) {
  // A still-open editor is freed along with its owner.
  if (x->editor) object_free(x->editor);
}
// Only t.ends boxes have an id; anything else, such as a t.relay, reports -1.
long idOf(void *o) { return object_classname(o) == gensym("t.ends") ? reinterpret_cast<t_ends *>(o)->id : -1; }

long ends_accept(t_ends *x, t_object *src, long outlet, t_object *dst, long inlet) {
  char b[96];
  // Logs the owner's id, then the source and destination as id[port].
  std::snprintf(b, sizeof b, "%ld accept %ld[%ld] -> %ld[%ld]", x->id, idOf(src), outlet, idOf(dst), inlet);
  calls.push_back(b);
  auto it = g_refuse.find(x->id);
  // Returns the answer configured for this id, 1 by default; 0 refuses the cord.
  return it == g_refuse.end() ? 1 : it->second;
}
t_max_err ends_update(t_ends *x, t_object *cord, long type, t_object *src, long outlet, t_object *dst,
                      long inlet) {
  char b[128];
  // The -1 values stay in the log if jpatchline_get_endpoint writes nothing.
  double ex = -1, ey = -1;
  jpatchline_get_endpoint(cord, &ex, &ey);
  // Per the expectations below, type is 1 for a new cord, 2 when an end moves and 0 on removal.
  std::snprintf(b, sizeof b, "%ld update %ld %ld[%ld] -> %ld[%ld] end %g,%g", x->id, type, idOf(src), outlet,
                idOf(dst), inlet, ex, ey);
  calls.push_back(b);
  // Checks that the cord getters agree with the arguments passed to the notification.
  EXPECT_EQ(jpatchline_get_source(cord), src);
  EXPECT_EQ(jpatchline_get_destination(cord), dst);
  EXPECT_EQ(jpatchline_get_outletnum(cord), outlet);
  EXPECT_EQ(jpatchline_get_inletnum(cord), inlet);
  return MAX_ERR_NONE;
}
void ends_open(t_ends *x) {
  // Reopening frees the previous editor first, so at most one stays open per box.
  if (x->editor) object_free(x->editor);
  // x is passed to the new jed object, and its edsave and edclose calls later reach this box.
  x->editor = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jed"), x));
  object_method(x->editor, gensym("settext"), "first text", gensym("utf-8"));
  object_attr_setlong(x->editor, gensym("scratch"), 1);
  object_attr_setsym(x->editor, gensym("title"), gensym("ends"));
}
void ends_edclose(t_ends *x, char **text, long size) {
  calls.push_back("edclose " + std::string(*text, static_cast<size_t>(size)) + " (" + std::to_string(size) + ")");
  // Forgets the closed editor so that neither ends_free nor ends_open frees it again.
  x->editor = nullptr;
}
long ends_edsave(t_ends *x, char **text, long size) {
  calls.push_back("edsave " + std::to_string(x->id) + " " + std::string(*text, static_cast<size_t>(size)));
  return g_handleSave ? 1 : 0;
}

void setupEnds() {
  // Registration happens once per process; later SetUp calls find the class and return.
  if (class_findbyname(gensym("box"), gensym("t.ends"))) return;
  // A_GIMME hands all creation arguments to ends_new.
  s_ends = class_new("t.ends", reinterpret_cast<method>(ends_new), reinterpret_cast<method>(ends_free),
                     sizeof(t_ends), nullptr, A_GIMME, 0);
  // A_CANT methods are called directly with typed C arguments, not sent as messages.
  class_addmethod(s_ends, reinterpret_cast<method>(ends_accept), "connectionaccept", A_CANT, 0);
  class_addmethod(s_ends, reinterpret_cast<method>(ends_update), "patchlineupdate", A_CANT, 0);
  // dblclick takes no arguments; the editor test sends it as a message.
  class_addmethod(s_ends, reinterpret_cast<method>(ends_open), "dblclick", 0);
  class_addmethod(s_ends, reinterpret_cast<method>(ends_edclose), "edclose", A_CANT, 0);
  class_addmethod(s_ends, reinterpret_cast<method>(ends_edsave), "edsave", A_CANT, 0);
  class_register(gensym("box"), s_ends);
}

class Graph : public ::testing::Test, public maxhost_test::HostFixture {
 protected:
  void SetUp() override {
    // Runs before each test, registering the class and resetting the globals that steer the accept
    // and save answers.
    host.registerSetup(setupEnds);
    g_refuse.clear();
    g_handleSave = false;
  }
};

// ---------------------------------------------------------------- cords

TEST_F(Graph, CordNotificationsReachBothEndsInOrder) {
  // Ids 1 and 2 come from the box text.
  t_object *a = host.createBox("t.ends 1"), *b = host.createBox("t.ends 2");
  ASSERT_TRUE(a && b);
  // Each connect asks both ends to accept, source first, then tells both ends about the new cord,
  // as the expected log shows.
  ASSERT_TRUE(host.connect(a, 1, b, 1));
  ASSERT_TRUE(host.connect(a, 0, b, 0));
  // b has no rect: it sits at left 100 x its index (1), top 0; the end point is its inlet
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "1 accept 1[1] -> 2[1]", "2 accept 1[1] -> 2[1]",
                       "1 update 1 1[1] -> 2[1] end 120,0", "2 update 1 1[1] -> 2[1] end 120,0",
                       "1 accept 1[0] -> 2[0]", "2 accept 1[0] -> 2[0]",
                       "1 update 1 1[0] -> 2[0] end 100,0", "2 update 1 1[0] -> 2[0] end 100,0"}));
  calls.clear();
  // Moving b re-reports each of its cords with type 2 and the new inlet positions: inlet 0 at 300
  // and inlet 1 at 320, 20 further right.
  host.moveBox(b, 300, 40);
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "1 update 2 1[1] -> 2[1] end 320,40", "2 update 2 1[1] -> 2[1] end 320,40",
                       "1 update 2 1[0] -> 2[0] end 300,40", "2 update 2 1[0] -> 2[0] end 300,40"}));
  calls.clear();
  // Removing a cord reports type 0 with its last end point.
  ASSERT_TRUE(host.disconnect(a, 1, b, 1));
  EXPECT_EQ(calls, (std::vector<std::string>{"1 update 0 1[1] -> 2[1] end 320,40",
                                             "2 update 0 1[1] -> 2[1] end 320,40"}));
  calls.clear();
  // a duplicate is refused before anyone hears of it
  std::string err;
  EXPECT_FALSE(host.connect(a, 0, b, 0, &err));
  EXPECT_EQ(err, "already connected");
  EXPECT_TRUE(calls.empty());
  // deleting a box disconnects its cords first, while both ends still live
  host.freeBox(b);
  EXPECT_EQ(calls, (std::vector<std::string>{"1 update 0 1[0] -> 2[0] end 300,40",
                                             "2 update 0 1[0] -> 2[0] end 300,40"}));
}

TEST_F(Graph, EitherEndRefusesACord) {
  // plain is a t.relay, which has neither connectionaccept nor patchlineupdate.
  t_object *a = host.createBox("t.ends 1"), *b = host.createBox("t.ends 2"), *plain = host.createBox("t.relay");
  for (long refuser : {1L, 2L}) {
    // Only the box with the refusing id answers 0.
    g_refuse = {{refuser, 0}};
    calls.clear();
    std::string err;
    EXPECT_FALSE(host.connect(a, 0, b, 0, &err)) << refuser;
    EXPECT_EQ(err, "connection refused");
    // A refused cord produces accept calls but never an update.
    for (const std::string &c : calls) EXPECT_EQ(c.find("update"), std::string::npos) << c;
  }
  g_refuse.clear();
  // objects without the methods accept and hear nothing
  calls.clear();
  // a sits at left 0, so its inlet 1 ends at 20,0. Only a logs, and the relay's id shows as -1.
  EXPECT_TRUE(host.connect(plain, 0, a, 1));
  EXPECT_EQ(calls, (std::vector<std::string>{"1 accept -1[0] -> 1[1]", "1 update 1 -1[0] -> 1[1] end 20,0"}));
}

// ---------------------------------------------------------------- multigraph

struct EdgeCase {
  const char *name;
  std::vector<std::array<long, 4>> edges;  // src, outlet, dst, inlet (nodes 0..3, two ports each)
  // Expected result of each connect, in order.
  std::vector<bool> accepted;
  // Expected dependency order, as indices into the node array; nodes without edges appear too.
  std::vector<int> chain;
};

TEST_F(Graph, MultigraphRefusesCyclesAndOrdersByDependency) {
  // Ties follow the order in which nodes were added. In the three-node cycle case, 2 and 3 start
  // ready and 2 goes first; its dependent 1 then precedes 3 because 1 was added earlier. Ports
  // outside 0 and 1, including -1, are refused. Parallel cords on different inlets are accepted,
  // yet the reverse edge still closes a cycle.
  const EdgeCase cases[] = {
      {"self-loop", {{0, 0, 0, 0}}, {false}, {0, 1, 2, 3}},
      {"two-node cycle", {{0, 0, 1, 0}, {1, 0, 0, 1}}, {true, false}, {0, 1, 2, 3}},
      {"three-node cycle", {{2, 0, 1, 0}, {1, 1, 0, 0}, {0, 0, 2, 1}}, {true, true, false}, {2, 1, 0, 3}},
      {"outlet out of range", {{0, 2, 1, 0}, {0, -1, 1, 0}}, {false, false}, {0, 1, 2, 3}},
      {"inlet out of range", {{0, 0, 1, 2}}, {false}, {0, 1, 2, 3}},
      {"ties go to the node added first", {{3, 0, 0, 0}, {2, 0, 1, 0}}, {true, true}, {2, 1, 3, 0}},
      {"diamond", {{0, 0, 1, 0}, {0, 1, 2, 0}, {1, 0, 3, 0}, {2, 0, 3, 1}}, {true, true, true, true}, {0, 1, 2, 3}},
      {"parallel edges", {{0, 0, 1, 0}, {0, 0, 1, 1}, {1, 0, 0, 0}}, {true, true, false}, {0, 1, 2, 3}},
  };
  for (const EdgeCase &c : cases) {
    SCOPED_TRACE(c.name);
    t_multigraph *g = multigraph_new(nullptr);
    t_multinode *n[4];
    for (auto &p : n) {
      // Each node has two inlets, two outlets and no owner.
      p = multinode_new(nullptr, 2, 2);
      ASSERT_EQ(multigraph_addnode(g, p), MAX_ERR_NONE);
    }
    for (size_t i = 0; i < c.edges.size(); ++i) {
      auto [s, o, d, in] = c.edges[i];
      // multigraph_connect returns 0 when it accepts the edge.
      EXPECT_EQ(multigraph_connect(g, n[s], o, n[d], in, nullptr, 1) == 0, c.accepted[i]) << i;
    }
    t_linklist *chain = multigraph_dependencychain(g, 0);
    std::vector<int> order;
    for (long i = 0; i < linklist_getsize(chain); ++i)
      order.push_back(static_cast<int>(std::find(n, n + 4, linklist_getindex(chain, i)) - n));
    // The list holds nodes the test still owns, so it is freed without a free function.
    linklist_free(chain, nullptr);
    EXPECT_EQ(order, c.chain);
    object_free(g);
    for (auto *p : n) multinode_free(p);
  }
}

// ob comes first, so an owner pointer can be cast back to Named to read name.
struct Named {
  t_object ob;
  char name;
};

TEST_F(Graph, DiamondWalksAndNodeLists) {
  //   a -> b (outlet 0), a -> c (outlet 1), b -> d[0], c -> d[1]; e stands alone
  Named owners[5];
  t_multigraph *g = multigraph_new(nullptr);
  t_multinode *n[5];
  for (int i = 0; i < 5; ++i) {
    owners[i].name = static_cast<char>('a' + i);
    // Each node's owner is the matching Named; the walk and list lambdas read the names through
    // it.
    n[i] = multinode_new(&owners[i].ob, 2, 2);
    multigraph_addnode(g, n[i]);
  }
  ASSERT_EQ(multigraph_connect(g, n[0], 0, n[1], 0, nullptr, 1), 0);
  ASSERT_EQ(multigraph_connect(g, n[0], 1, n[2], 0, nullptr, 1), 0);
  ASSERT_EQ(multigraph_connect(g, n[1], 0, n[3], 0, nullptr, 1), 0);
  ASSERT_EQ(multigraph_connect(g, n[2], 0, n[3], 1, nullptr, 1), 0);
  EXPECT_EQ(n[3]->indegree, 2);
  EXPECT_EQ(n[0]->outdegree, 2);
  auto walk = [&](int from, long dir) {
    std::string out;
    // The callback appends each edge as source name, outlet, ">", destination name and inlet, so
    // the walk order compares as a string.
    multigraph_walk(n[from], dir, [](t_multiedge *e, void *d) {
      auto *s = static_cast<std::string *>(d);
      *s += std::string(1, reinterpret_cast<Named *>(e->src->owner)->name) + std::to_string(e->outlet) + ">" +
            std::string(1, reinterpret_cast<Named *>(e->dst->owner)->name) + std::to_string(e->inlet) + " ";
    }, &out);
    return out;
  };
  // d is reached twice but expanded once; every edge reported once
  EXPECT_EQ(walk(0, MULTIGRAPH_WALK_DOWN), "a0>b0 b0>d0 a1>c0 c0>d1 ");
  // Walking up from d follows incoming edges back to a, and each edge is still reported once.
  EXPECT_EQ(walk(3, MULTIGRAPH_WALK_UP), "b0>d0 a0>b0 c0>d1 a1>c0 ");
  // e has no edges, so nothing is reported.
  EXPECT_EQ(walk(4, MULTIGRAPH_WALK_DOWN), "");
  auto names = [&](long which) {
    std::string s;
    t_linklist *l = multigraph_getnodelist(g, which);
    for (long i = 0; i < linklist_getsize(l); ++i)
      s += reinterpret_cast<Named *>(static_cast<t_multinode *>(linklist_getindex(l, i))->owner)->name;
    return s;
  };
  // List 0 holds nodes without incoming edges and list 1 those without outgoing edges. The
  // isolated e is in both, and selector 2 gives null.
  EXPECT_EQ(names(0), "ae");
  EXPECT_EQ(names(1), "de");
  EXPECT_EQ(multigraph_getnodelist(g, 2), nullptr);
  // removing b takes its two edges
  ASSERT_EQ(multigraph_removenode(g, n[1]), MAX_ERR_NONE);
  EXPECT_EQ(multigraph_nodecount(g), 4);
  EXPECT_EQ(n[0]->outdegree, 1);
  EXPECT_EQ(n[3]->indegree, 1);
  // a's edge list for outlet 0 is empty afterwards, but the list itself remains.
  EXPECT_EQ(linklist_getsize(n[0]->outlet_edges[0]), 0);
  EXPECT_EQ(walk(0, MULTIGRAPH_WALK_DOWN), "a1>c0 c0>d1 ");
  // b is already out of the graph, so freeing it touches nothing else.
  multinode_free(n[1]);
  EXPECT_EQ(multigraph_disconnect(g, n[2], 0, n[3], 1), MAX_ERR_NONE);
  // Disconnecting an edge that is already gone fails.
  EXPECT_EQ(multigraph_disconnect(g, n[2], 0, n[3], 1), MAX_ERR_GENERIC);
  // freeing a node still in the graph takes it out first; the graph goes with its last node
  for (int i : {0, 2, 3, 4}) multinode_free(n[i]);
  EXPECT_EQ(multigraph_nodecount(g), 0);
  object_free(g);
}

// ---------------------------------------------------------------- linked lists

TEST_F(Graph, LinkedListStableSortAndEditing) {
  struct Item { int key; char tag; };
  // Keys repeat so that the sort's stability shows in the tags.
  Item items[] = {{2, 'a'}, {1, 'b'}, {2, 'c'}, {3, 'd'}, {1, 'e'}, {2, 'f'}};
  t_linklist *l = linklist_new();
  for (auto &it : items) linklist_append(l, &it);
  EXPECT_EQ(linklist_getsize(l), 6);
  // larger keys first; equal keys keep their order
  linklist_sort(l, [](void *a, void *b) -> long { return static_cast<Item *>(a)->key > static_cast<Item *>(b)->key; });
  std::string order;
  linklist_funall(l, [](void *e, void *d) -> long { *static_cast<std::string *>(d) += static_cast<Item *>(e)->tag; return 0; }, &order);
  // Keys 3, 2, 2, 2, 1, 1 give d, then a c f in append order, then b e.
  EXPECT_EQ(order, "dacfbe");
  // a comparator that answers 1 for everything must not run past the list
  linklist_sort(l, [](void *, void *) -> long { return 1; });
  EXPECT_EQ(linklist_getsize(l), 6);
  // Removing d succeeds once; the second attempt finds nothing.
  EXPECT_EQ(linklist_chuckobject(l, &items[3]), MAX_ERR_NONE);
  EXPECT_EQ(linklist_chuckobject(l, &items[3]), MAX_ERR_GENERIC);
  EXPECT_EQ(linklist_getsize(l), 5);
  // Index 5 is one past the end after the removal, and a negative index also gives null.
  EXPECT_EQ(linklist_getindex(l, 5), nullptr);
  EXPECT_EQ(linklist_getindex(l, -1), nullptr);
  // funall stops at the first nonzero answer and returns it.
  long stopAt = linklist_funall(l, [](void *e, void *) -> long { return static_cast<Item *>(e)->tag == 'c' ? 7 : 0; }, nullptr);
  EXPECT_EQ(stopAt, 7);
  linklist_free(l, nullptr);
  // freeing with the elements
  t_linklist *owned = linklist_new();
  for (int i = 0; i < 3; ++i) linklist_append(owned, sysmem_newptr(16));
  // The free function is applied to every element before the list goes.
  linklist_free(owned, sysmem_freeptr);
}

// ---------------------------------------------------------------- registry and handles

TEST_F(Graph, ObjectsUnderAnOwnerPerPatcher) {
  t_object *p1 = reinterpret_cast<t_object *>(multigraph_new(nullptr));  // any objects serve as owners
  t_object *p2 = reinterpret_cast<t_object *>(multigraph_new(nullptr));
  // g1 and g3 share owner p1 so that a duplicate under one owner can be tried.
  t_multigraph *g1 = multigraph_new(p1), *g2 = multigraph_new(p2), *g3 = multigraph_new(p1);
  t_symbol *zorv = gensym("zorv");
  EXPECT_EQ(object_register_under(p1, zorv, g1), MAX_ERR_NONE);
  EXPECT_EQ(object_register_under(p2, zorv, g2), MAX_ERR_NONE);
  // The same name under the same owner is refused, while p2 may reuse it.
  EXPECT_EQ(object_register_under(p1, zorv, g3), MAX_ERR_DUPLICATE);
  EXPECT_EQ(object_findregistered_under(p1, zorv), g1);
  EXPECT_EQ(object_findregistered_under(p2, zorv), g2);
  EXPECT_EQ(object_findregistered_under(p1, gensym("other")), nullptr);
  // the symbol name spaces are apart
  EXPECT_EQ(object_findregistered(zorv, zorv), nullptr);
  EXPECT_EQ(object_unregister_under(p1, zorv), MAX_ERR_NONE);
  EXPECT_EQ(object_findregistered_under(p1, zorv), nullptr);
  // Once unregistered, the name can be taken again.
  EXPECT_EQ(object_register_under(p1, zorv, g3), MAX_ERR_NONE);
  object_free(g3);  // freeing unregisters
  EXPECT_EQ(object_findregistered_under(p1, zorv), nullptr);
  object_free(g2);
  EXPECT_EQ(object_findregistered_under(p2, zorv), nullptr);
  // The remaining objects are freed, with the owners last.
  for (void *o : {static_cast<void *>(g1), static_cast<void *>(p1), static_cast<void *>(p2)}) object_free(o);
}

TEST_F(Graph, ResizedHandleKeepsItsContent) {
  // 8 bytes hold the seven letters and the terminating zero.
  t_handle h = sysmem_newhandleclear(8);
  ASSERT_TRUE(h);
  EXPECT_EQ(sysmem_handlesize(h), 8);
  std::memcpy(*h, "kelvory", 8);
  // Growing keeps the bytes already there, so the string still reads whole.
  ASSERT_EQ(sysmem_resizehandle(h, 100000), MAX_ERR_NONE);
  EXPECT_EQ(sysmem_handlesize(h), 100000);
  EXPECT_STREQ(*h, "kelvory");
  // Shrinking keeps the first 4 bytes.
  ASSERT_EQ(sysmem_resizehandle(h, 4), MAX_ERR_NONE);
  EXPECT_EQ(std::string(*h, 4), "kelv");
  sysmem_freehandle(h);
}

// ---------------------------------------------------------------- editor

TEST_F(Graph, EditorTextSaveAndClose) {
  // Id 5 is what edsave reports.
  t_object *a = host.createBox("t.ends 5");
  EXPECT_EQ(host.editorOf(a), nullptr);
  // dblclick reaches ends_open, which creates and fills the editor.
  host.send(a, 0, "dblclick");
  t_object *ed = host.editorOf(a);
  ASSERT_TRUE(ed);
  EXPECT_EQ(host.editorText(ed), "first text");
  EXPECT_EQ(object_attr_getlong(ed, gensym("scratch")), 1);
  EXPECT_EQ(object_attr_getsym(ed, gensym("title")), gensym("ends"));
  // reopening frees the old window (ASan sees no leak)
  host.send(a, 0, "dblclick");
  EXPECT_EQ(host.editors().size(), 1u);
  ed = host.editorOf(a);
  // editorEdit replaces the text as a user's edit would.
  host.editorEdit(ed, "edited\nby hand");
  // not handled by the owner: written to the file
  auto path = std::filesystem::temp_directory_path() / ("maxhost_jed_" + std::to_string(::getpid()) + ".txt");
  calls.clear();
  ASSERT_TRUE(host.editorSave(ed, path.string()));
  // edsave receives the owner's id and the edited text.
  EXPECT_EQ(calls, std::vector<std::string>{"edsave 5 edited\nby hand"});
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "edited\nby hand");
  std::filesystem::remove(path);
  // handled by the owner: no file
  g_handleSave = true;
  // With edsave answering 1, the host writes no file.
  ASSERT_TRUE(host.editorSave(ed, path.string()));
  EXPECT_FALSE(std::filesystem::exists(path));
  calls.clear();
  ASSERT_TRUE(host.editorClose(ed));
  // The 14 bytes are "edited", the newline and "by hand", so the size excludes any terminator.
  EXPECT_EQ(calls, std::vector<std::string>{"edclose edited\nby hand (14)"});
  // ends_edclose cleared the owner's pointer, and the host lists no editor.
  EXPECT_EQ(host.editorOf(a), nullptr);
  EXPECT_TRUE(host.editors().empty());
  // Closing a second time fails because the editor is gone.
  EXPECT_FALSE(host.editorClose(ed));
}

}  // namespace
