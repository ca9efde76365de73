// Block externals: creation, messages, assist texts, the graph listings, refused edges and the
// expression window.
#include "zorv_fixture.hpp"

#include <cstdlib>
#include <filesystem>

namespace {

using zorv_test::Patch;

// Plain fixture; every Blocks test gets a fresh host patch.
class Blocks : public Patch {};

struct CreationCase {
  const char *text;
  int inlets, outlets;          // -1: no object is made
  const char *inList, *outList; // access lists checked (null: none)
  int inCount, outCount;
};

// Each case creates a box and checks the block's own counts against the graph node and the box.
// Cases with -1 inlets must be refused with exactly one error. The limit is 1024: 1025 inlets or
// outlets, and negative counts, are refused.
TEST_F(Blocks, CreationCountsInletsOutletsAndAccessLists) {
  const CreationCase cases[] = {
      {"zorv.mono-string", 2, 1, "access-in-initial-position", "access-out-initial-position", 1, 1},
      {"zorv.mono-string 3 2", 4, 2, "access-in-initial-position", "access-out-initial-position", 3, 2},
      {"zorv.bi-string 3 1.5 2 7", 4, 2, "access-in-type", "access-out-type", 3, 2},
      {"zorv.mono-string @modes 5 3", 2, 1, "access-in-initial-position", "access-out-initial-position", 1, 1},
      {"zorv.dynamic 5", 0, 1, nullptr, nullptr, 0, 0},
      {"zorv.dynamic 5 3", 0, 1, nullptr, nullptr, 0, 0},
      {"zorv.scale 4 4", 1, 1, nullptr, nullptr, 0, 0},
      {"zorv.spread 2", 1, 1, nullptr, nullptr, 0, 0},
      {"zorv.tri-hybrid", 4, 1, nullptr, nullptr, 0, 0},
      {"zorv.melt-hybrid 2 3", 4, 3, nullptr, nullptr, 0, 0},
      {"zorv.read-from-file 2 2", 2, 2, "access-in-initial-position-1", "access-out-initial-position-3", 2, 2},
      {"zorv.read-from-file 2 2", 2, 2, "access-in-type", "access-out-type", 2, 2},
      {"zorv.single-point", 2, 1, "freq", "ampl", 1, 1},
      {"zorv.strike 1024 1024", 1024, 1024, nullptr, nullptr, 0, 0},
      {"zorv.mono-string 1024 1", 1025, 1, "access-in-initial-position", "access-out-initial-position", 10, 1},
      // more accesses than a list holds: counts stop at the list's size
      {"zorv.mono-string 20 12", 21, 12, "access-in-initial-position", "access-out-initial-position", 10, 10},
      {"zorv.harmonic-oscillator 3 3", 4, 3, "access-in-initial-position", "access-out-initial-position", 1, 1},
      {"zorv.bi-two-mass 30 2", 31, 2, "access-in-type", "access-out-initial-position", 10, 2},
      {"zorv.strike 1 1025", -1, 0, nullptr, nullptr, 0, 0},
      {"zorv.strike -1", -1, 0, nullptr, nullptr, 0, 0},
      {"zorv.mono-string 1025", -1, 0, nullptr, nullptr, 0, 0},
  };
  for (const CreationCase &c : cases) {
    SCOPED_TRACE(c.text);
    // Captures are cleared per case, so errors() sees only this creation.
    host.clearCaptures();
    std::string err;
    t_object *bx = host.createBox(c.text, {}, &err);
    if (c.inlets < 0) {
      EXPECT_EQ(bx, nullptr);
      EXPECT_EQ(errors(), std::vector<std::string>{"invalid number of inlets or outlets"});
      continue;
    }
    ASSERT_TRUE(bx) << err;
    _zorv_block *b = block(bx);
    EXPECT_EQ(b->n_inlets, c.inlets);
    EXPECT_EQ(b->n_outlets, c.outlets);
    // The box always shows at least one inlet, even when the block has none, as for zorv.dynamic.
    EXPECT_EQ(host.numInlets(bx), std::max(c.inlets, 1));
    EXPECT_EQ(host.numOutlets(bx), c.outlets);
    EXPECT_EQ(b->node->n_inlets, c.inlets);
    EXPECT_EQ(b->node->n_outlets, c.outlets);
    if (c.inList) EXPECT_EQ(zorv_get_count(b, zorv_entry_index(b, c.inList)), c.inCount);
    if (c.outList) EXPECT_EQ(zorv_get_count(b, zorv_entry_index(b, c.outList)), c.outCount);
    EXPECT_TRUE(errors().empty());
    host.freeBox(bx);
  }
  // The first value given to @modes is stored at entry 1.
  EXPECT_EQ(zorv_get_long(block(box("zorv.mono-string @modes 5 3")), 1), 5);
}

// Each of the three messages must emit "object" with the block pointer from outlets 0, 1 and 2, in
// that order.
TEST_F(Blocks, BangAndAnyMessageSendTheBlockOutOfEveryOutletLeftFirst) {
  t_object *bx = box("zorv.position 1 3");
  for (const char *msg : {"bang", "whatever 1 2", "dblclick"}) {
    SCOPED_TRACE(msg);
    host.clearCaptures();
    host.send(bx, 0, msg);
    auto out = host.outletMessages();
    ASSERT_EQ(out.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(out[i].outlet, i);
      EXPECT_EQ(out[i].selector, gensym("object"));
      ASSERT_EQ(out[i].atoms.size(), 1u);
      EXPECT_EQ(atom_getobj(&out[i].atoms[0]), Patch::block(bx));
    }
  }
}

// Compared exactly, so the expected strings keep the block's texts character for character.
TEST_F(Blocks, AssistTexts) {
  struct Case {
    const char *text;
    long io, index;
    const char *expect;
  } cases[] = {
      {"zorv.mono-string 2 2", ASSIST_OUTLET, 1, "ouput access 2"},
      {"zorv.dynamic", ASSIST_OUTLET, 0, " connect this output to another controller or to an object's controller input."},
      {"zorv.scale", ASSIST_OUTLET, 0, " connect this output to another controller or to an object's controller input."},
      {"zorv.spread", ASSIST_OUTLET, 0, " connect this output to another controller or to an object's controller input."},
      {"zorv.sine", ASSIST_OUTLET, 0, "ouput access 1"},
      {"zorv.tri-hybrid", ASSIST_INLET, 2, "input object 3"},
      {"zorv.tri-hybrid", ASSIST_INLET, 3, "input access 1."},
      {"zorv.mono-string 2 2", ASSIST_INLET, 1, "input access 2."},
      {"zorv.mono-string 2 2", ASSIST_INLET, 2,
       "optional controller input (connect this input to a controller's output: zorv.expression, zorv.dynamic, "
       "zorv.scale, zorv.arithmetic.)"},
      {"zorv.read-from-file 2 2", ASSIST_INLET, 1, "input access 2."},
      {"zorv.dynamic", ASSIST_INLET, 0,
       "this dynamic controller has no particular input but you must connect its output to another controller or to "
       "an object's controller input."},
      {"zorv.scale", ASSIST_INLET, 0, "input controller."},
      {"zorv.expression 3", ASSIST_INLET, 2, "controller input 3 (can be another controller or an object.)"},
      {"zorv.arithmetic 2", ASSIST_INLET, 1, "input controller 2."},
  };
  for (const Case &c : cases) {
    char text[512] = "";
    object_method(block(box(c.text)), gensym("assist"), nullptr, c.io, c.index, text);
    EXPECT_STREQ(text, c.expect) << c.text << " " << c.io << " " << c.index;
  }
}

// a -> b, a -> c, b -> d[0], c -> d[1]; e apart
class Diamond : public Patch {
 protected:
  // a feeds b and c, which both feed d; e stays unconnected, but it is still a node of the same
  // graph.
  t_object *a, *b, *c, *d, *e;
  void SetUp() override {
    a = box("zorv.harmonic-oscillator 1 2 @name a");
    b = box("zorv.position @name b");
    c = box("zorv.position @name c");
    d = box("zorv.mono-string 2 1 @name d");
    e = box("zorv.collector @name e");
    wire(a, 0, b, 0);
    wire(a, 1, c, 0);
    wire(b, 0, d, 0);
    wire(c, 0, d, 1);
  }
  // Keeps only the post texts, dropping levels and objects, for comparison with the golden file.
  std::vector<std::string> posts() {
    std::vector<std::string> out;
    for (const auto &p : host.posts()) out.push_back(p.text);
    return out;
  }
};

// The golden file lists the five listings in this send order.
TEST_F(Diamond, PrintListingsMatchTheGolden) {
  host.clearCaptures();
  for (const char *m : {"printdependencychain", "printgraph", "printgraphup", "printdown", "printup"}) host.send(b, 0, m);
  EXPECT_EQ(posts(), zorv_test::lines(zorv_test::readFile(ZORV_TEST_DIR "/golden/print.txt")));
}

// connect succeeds, since the cord is drawn, but the graph refuses the edge: a gets no incoming
// edge and d no outgoing one. The five nodes include the loose e. Freeing b removes its edges,
// leaving a with one outgoing edge and four nodes.
TEST_F(Diamond, ACycleIsRefusedWithItsErrorWhileTheCordStays) {
  host.clearCaptures();
  ASSERT_TRUE(host.connect(d, 0, a, 0));
  auto posts = host.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].level, maxhost::PostLevel::Error);
  EXPECT_EQ(posts[0].object, Patch::object(d));
  EXPECT_EQ(posts[0].text, "infinite loop connecting outlet 0 to (zorv.harmonic-oscillator) inlet 0");
  EXPECT_EQ(block(a)->node->indegree, 0);
  EXPECT_EQ(block(d)->node->outdegree, 0);
  // the cord is drawn (a bang would now circle the patch for ever)
  EXPECT_TRUE(host.disconnect(d, 0, a, 0));
  // deleting a box takes its edges; the graph goes with the last block
  t_multigraph *g = block(a)->graph;
  EXPECT_EQ(multigraph_nodecount(g), 5);
  host.freeBox(b);
  EXPECT_EQ(block(a)->node->outdegree, 1);
  EXPECT_EQ(multigraph_nodecount(g), 4);
  host.freeAll();
}

// Three cords from one outlet into x's inlets 0 and 1 and y's inlet 2. The expected orders show
// the edge list sorted by the destination inlets' places, rightmost first, and re-sorted when a
// box moves.
TEST_F(Diamond, OutletEdgesRunFromTheRightMostDestination) {
  // three cords out of one outlet; their order follows the destination inlets' places
  t_object *src = box("zorv.sine @name k");
  t_object *x = box("zorv.expression 3 @name x"), *y = box("zorv.expression 3 @name y");
  wire(src, 0, x, 0);
  wire(src, 0, y, 2);
  wire(src, 0, x, 1);
  auto order = [&]() {
    std::string s;
    t_linklist *l = block(src)->node->outlet_edges[0];
    for (long i = 0; i < linklist_getsize(l); ++i) {
      auto *edge = static_cast<t_multiedge *>(linklist_getindex(l, i));
      s += zorv_block_name(reinterpret_cast<_zorv_block *>(edge->dst->owner)) + std::to_string(edge->inlet) + " ";
    }
    return s;
  };
  // x sits at 100 x 6, y at 100 x 7 (their places in the patch)
  EXPECT_EQ(order(), "y2 x1 x0 ");
  // With y at the origin, its inlet is now leftmost, so y2 moves to the end.
  host.moveBox(y, 0, 0);
  EXPECT_EQ(order(), "x1 x0 y2 ");
  host.moveBox(x, 0, 10);  // x inlets at 0 and 20, y inlet 2 at 40
  EXPECT_EQ(order(), "y2 x1 x0 ");
}

// A new expression block opens with "nothing()". A second dblclick replaces the first window.
// Saving writes no file but sets the expression attribute, and closing sets it again and clears
// the block's editor pointer.
TEST_F(Blocks, ExpressionWindowRoundTrip) {
  t_object *bx = box("zorv.expression @name e");
  host.send(bx, 0, "dblclick");
  t_object *ed = host.editorOf(bx);
  ASSERT_TRUE(ed);
  EXPECT_EQ(host.editorText(ed), "nothing()");
  EXPECT_EQ(object_attr_getsym(ed, gensym("title")), gensym("simpletext"));
  EXPECT_EQ(object_attr_getlong(ed, gensym("scratch")), 1);
  host.send(bx, 0, "dblclick");  // the first window is freed
  EXPECT_EQ(host.editors().size(), 1u);
  ed = host.editorOf(bx);
  host.editorEdit(ed, "in(1,1)*2");
  // mkdtemp needs the XXXXXX suffix and rewrites it in place in folder.
  std::string folder = (std::filesystem::temp_directory_path() / "zorv_expression-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(folder.data()));
  auto path = std::filesystem::path(folder) / "not_written.txt";
  // Save reports success, yet the file must not appear; the text goes only to the attribute
  // checked below.
  ASSERT_TRUE(host.editorSave(ed, path.string()));
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(folder);
  EXPECT_EQ(object_attr_getsym(Patch::object(bx), gensym("expression")), gensym("in(1,1)*2"));
  host.editorEdit(ed, "sin(in(1,1))");
  ASSERT_TRUE(host.editorClose(ed));
  EXPECT_EQ(object_attr_getsym(Patch::object(bx), gensym("expression")), gensym("sin(in(1,1))"));
  EXPECT_EQ(block(bx)->editor, nullptr);
  // a block freed with its window open frees the window
  host.send(bx, 0, "dblclick");
  host.freeBox(bx);
  EXPECT_TRUE(host.editors().empty());
}

}  // namespace
