// zorv.script: golden scripts written by hand, argument orders, errors, the preamble, sending, and
// the engine accepting what is written.
#include "zorv_fixture.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using zorv_test::engineFailures;
using zorv_test::lines;
using zorv_test::Patch;
using zorv_test::readFile;

// Fixture for script tests: helpers that split a built script into lines, look up single lines,
// and check the text against the engine.
class Script : public Patch {
 protected:
  // The script's lines without the preamble's two.
  std::vector<std::string> body(const std::string &text) {
    // Skipping min(2, size) lines keeps the start iterator inside the vector, so a text of zero or
    // one line gives an empty body instead of a range past its end.
    auto l = lines(text);
    return std::vector<std::string>(l.begin() + std::min<size_t>(2, l.size()), l.end());
  }
  // Returns the first line that begins with head (rfind at position 0 is a prefix test), or ""
  // when none does, so tests compare with "" to assert that a line is absent.
  static std::string lineOf(const std::string &text, const std::string &head) {
    for (const std::string &l : lines(text))
      if (l.rfind(head, 0) == 0) return l;
    return "";
  }
  // Every statement of the text accepted by the engine (objects it does not model excepted).
  void engineAccepts(const std::string &text, bool allowUnmodelled = false) {
    auto failures = engineFailures(lines(text), allowUnmodelled);
    // gtest streams the message only when the expectation fails, so front() is reached only when
    // failures holds at least one entry.
    EXPECT_TRUE(failures.empty()) << failures.front();
  }
};

TEST_F(Script, LoneMonoStringGolden) {
  t_object *s = box("zorv.mono-string @name s");
  std::string text = build(s);
  // The whole text must match the hand-written golden file byte for byte, preamble and final empty
  // line included.
  EXPECT_EQ(text, readFile(ZORV_TEST_DIR "/golden/mono_string.txt"));
  engineAccepts(text);
}

// Builds a five-block chain from point input to point output and expects the golden text to list
// each block after the blocks it is wired from.
TEST_F(Script, DemoChainGoldenInDependencyOrder) {
  t_object *pin = box("zorv.point-input @name pin");
  t_object *sig = box("zorv.signal @name sig");
  t_object *pos = box("zorv.position @name pos");
  t_object *s = box("zorv.mono-string 1 1 @name s");
  t_object *out = box("zorv.point-output @name out");
  wire(pin, 0, sig, 0);
  wire(sig, 0, pos, 0);
  wire(pos, 0, s, 0);
  wire(s, 0, out, 0);
  t_object *script = nullptr;
  // build returns the text and, through the second argument, the script box it fed; the later
  // sends go to that same box.
  std::string text = build(out, &script);
  EXPECT_EQ(text, readFile(ZORV_TEST_DIR "/golden/demo_chain.txt"));
  engineAccepts(text);
  // any block of the graph builds the same script
  host.clearCaptures();
  host.send(pin, 0, "bang");  // travels the chain down to the script once
  // The bang entered at the head of the chain, while the first build started from its tail, yet
  // the script text is identical.
  EXPECT_EQ(scriptText(script), text);
  // sending: one message per line, the empty line glued to the next one
  host.clearCaptures();
  host.send(script, 0, "bang");
  auto sent = executes(script);
  // 24 messages for this chain; the checked indices pin the order, with the position connection
  // pos last at 23, after s's access at 19 and out's controller at 20.
  ASSERT_EQ(sent.size(), 24u);
  EXPECT_EQ(sent[19], "s_access_out_1 = make_access(s,s_pos_out_1,'TRANS0')");
  EXPECT_EQ(sent[20], "\nout_c1 = make_controller('DYNAMIC',1,-1,1,'out@gain')");
  EXPECT_EQ(sent[23], "pos = make_connection('POSITION',s_access_in_1,sig,pos_c2)");
}

// One row of the connection table: the three box texts, the cords on each side of c, and the
// single line expected for c.
struct ConnectionCase {
  const char *name;
  const char *connection;  // box text of c
  const char *source;      // box text of the block into c's inlets (a, or k for a controller)
  std::vector<std::array<int, 2>> in;   // cords source[outlet] -> c[inlet]
  const char *destination; // box text of b
  std::vector<std::array<int, 2>> out;  // cords c[outlet] -> b[inlet]
  const char *expect;      // the connection's line ("" for none)
  bool engine = true;      // false: the line names an access nobody defines
};

TEST_F(Script, ConnectionArgumentOrders) {
  // A and B are strings with swapped numeric arguments; K is a controller and J a jet, used where
  // the kind of source changes the connection's arguments.
  const char *A = "zorv.mono-string 1 2 @name a", *B = "zorv.mono-string 2 1 @name b";
  const char *K = "zorv.sine @name k", *J = "zorv.jet @name j";
  // Rows with an empty expect check that c's line is left out when a required cord or the jet is
  // missing; the strike and position rows differ only in source or cords, showing which argument
  // each cord supplies.
  const ConnectionCase cases[] = {
      {"adhere", "zorv.adhere @name c", A, {{0, 0}}, B, {{0, 0}},
       "c = make_connection('ADHERE',b_access_in_1,a_access_out_1,c_c1)"},
      {"position", "zorv.position @name c", A, {{0, 0}}, B, {{0, 0}},
       "c = make_connection('POSITION',b_access_in_1,a_access_out_1,c_c1,c_c2)"},
      {"position, controller", "zorv.position @name c", K, {{0, 0}}, B, {{0, 0}},
       "c = make_connection('POSITION',b_access_in_1,k,c_c2)"},
      {"position, no destination", "zorv.position @name c", A, {{0, 0}}, B, {}, ""},
      {"speed", "zorv.speed @name c", A, {{0, 0}}, B, {{0, 1}},
       "c = make_connection('SPEED',b_access_in_2,a_access_out_1,c_c1,c_c2)"},
      {"strike", "zorv.strike @name c", A, {{1, 0}}, B, {{0, 0}},
       "c = make_connection('STRIKE',a_access_out_2,0.000000,b_access_in_1,0.100000,c_c1)"},
      {"strike, controller", "zorv.strike @name c", K, {{0, 0}}, B, {{0, 0}},
       "c = make_connection('STRIKE',k_access_out_1,0.000000,b_access_in_1,0.100000,k)", false},
      {"strike, no source", "zorv.strike @name c", A, {}, B, {{0, 0}}, ""},
      {"pluck", "zorv.pluck @name c", A, {{0, 0}}, B, {{0, 0}},
       "c = make_connection('PLUCK',a_access_out_1,0.000000,b_access_in_1,0.100000,c_c1,c_c2)"},
      {"felt", "zorv.felt @name c", A, {{0, 0}}, B, {{0, 0}},
       "c = make_connection('FELT',a_access_out_1,0.000000,b_access_in_1,0.100000,c_c1,c_c2,c_c3,c_c4,c_c5,c_c6)"},
      {"mono-fingerboard", "zorv.mono-fingerboard @name c", A, {{0, 0}}, B, {{0, 0}},
       "c = make_connection('MONO-FINGERBOARD',a_access_out_1,0.010000,b_access_in_1,-0.010000,0.000000,c_c1)"},
      {"bow", "zorv.bow 2 2 @name c", A, {{0, 0}, {1, 1}}, B, {{0, 0}, {1, 1}},
       "c = make_connection('BOW',a_access_out_1,a_access_out_2,0.000000,b_access_in_1,b_access_in_2,-0.100000,c_c1,c_c2)"},
      {"valve", "zorv.valve @name c", A, {{0, 0}}, B, {{0, 0}},
       "c = make_connection('VALVE',a_access_out_1,0.001000,b_access_in_1,c_c1,c_c2,c_c3,c_c4,c_c5,c_c6,c_c7)"},
      {"valve, two inlets", "zorv.valve 2 @name c", A, {{0, 0}, {1, 1}}, B, {{0, 0}},
       "c = make_connection('VALVE',a_access_out_1,0.001000,a_access_out_2,-0.001000,b_access_in_1,c_c1,c_c2,c_c3,c_c4,"
       "c_c5,c_c6,c_c7)"},
      {"valve, two inlets, one value", "zorv.valve 2 @name c @initial-position-in 0.002", A, {{0, 0}, {1, 1}}, B,
       {{0, 0}},
       "c = make_connection('VALVE',a_access_out_1,0.002000,a_access_out_2,-0.002000,b_access_in_1,c_c1,c_c2,c_c3,c_c4,"
       "c_c5,c_c6,c_c7)"},
      {"normalised-valve", "zorv.normalised-valve @name c", A, {{0, 0}}, B, {{0, 0}},
       "c = make_connection('NORMALISED-VALVE',a_access_out_1,0.001000,b_access_in_1,c_c1,c_c2,c_c3,c_c4,c_c5,c_c6)"},
      {"reed", "zorv.reed @name c", A, {{0, 0}}, B, {{0, 0}},
       "c = make_connection('REED',b_access_in_1,a_access_out_1,0.001000,c_c1,c_c2,c_c3,c_c4,c_c5)"},
      {"hole", "zorv.hole @name c", A, {{0, 0}}, B, {{0, 0}}, "c = make_connection('HOLE',b_access_in_1,c_c1,c_c2,c_c3)"},
      {"spring", "zorv.spring @name c", A, {{0, 0}}, B, {{0, 0}},
       "c = make_connection('SPRING',a_access_out_1,b_access_in_1,c_c1,c_c2,c_c3,c_c4)"},
      {"labium", "zorv.labium @name c", J, {{0, 0}}, B, {{0, 0}},
       "c = make_connection('LABIUM',b_access_in_1,j,c_c1,c_c2,c_c3,c_c4)"},
      {"labium without a jet", "zorv.labium @name c", A, {{0, 0}}, B, {{0, 0}}, ""},
      {"into a hybrid's access", "zorv.position @name c", A, {{0, 0}}, "zorv.melt-hybrid 2 @name b", {{0, 3}},
       "c = make_connection('POSITION',b_access_in_2,a_access_out_1,c_c1,c_c2)", false},
  };
  for (const ConnectionCase &k : cases) {
    SCOPED_TRACE(k.name);
    // Freeing every box before each row lets all rows reuse the names a, b, c, k and j without
    // duplicate-name errors.
    host.freeAll();
    t_object *src = box(k.source), *c = box(k.connection), *dst = box(k.destination);
    // Each pair is {outlet, inlet}; for bow, {{0,0},{1,1}} wires a's two outlets to c's two
    // inlets.
    for (auto [o, i] : k.in) wire(src, o, c, i);
    for (auto [o, i] : k.out) wire(c, o, dst, i);
    std::string text = build(c);
    // Only c's own line is compared; the whole text is streamed on failure to show where the line
    // went.
    EXPECT_EQ(lineOf(text, "c = "), k.expect) << text;
    // Felt's second controller is defined in two steps: a two-value dynamic c_c2_2 feeding an
    // expression that c_c2 names.
    if (std::string(k.name) == "felt")
      EXPECT_NE(text.find("c_c2_2 = make_controller('DYNAMIC',2,-1,[1.000000 9.000000],'c@F0')\n"
                          "c_c2 = make_controller('EXPRESSION',1,-1,'in(1,1)*10^in(1,2)',c_c2_2)\n"),
                std::string::npos);
    // Bow's first controller is a three-value dynamic tagged with the rosin attribute.
    if (std::string(k.name) == "bow")
      EXPECT_NE(text.find("c_c1 = make_controller('DYNAMIC',3,-1,[4.000000 1.000000 45.000000],'c@rosin')\n"),
                std::string::npos);
    // When c's line is dropped, its controller definitions are still written, so c_c1 must appear.
    if (!*k.expect) EXPECT_NE(text.find("c_c1 = make_controller("), std::string::npos) << "definitions stay";
    // allowUnmodelled is true for every row because these graphs contain objects the engine helper
    // does not model.
    if (k.engine) engineAccepts(text, true);
  }
}

TEST_F(Script, ControllersParentsAndTargets) {
  // a tri-hybrid of three strings
  t_object *x = box("zorv.mono-string @name x"), *y = box("zorv.mono-string @name y"), *z = box("zorv.mono-string @name z");
  t_object *h = box("zorv.tri-hybrid @name h");
  wire(x, 0, h, 0);
  wire(y, 0, h, 1);
  wire(z, 0, h, 2);
  std::string text = build(h);
  // The golden tri-hybrid text must appear as whole lines, bounded by a newline on each side,
  // somewhere inside the build.
  EXPECT_NE(text.find("\n" + readFile(ZORV_TEST_DIR "/golden/tri_hybrid.txt") + "\n"), std::string::npos) << text;
  engineAccepts(text, true);

  // Freeing the tri-hybrid graph lets the second graph reuse names without duplicate-name errors.
  host.freeAll();
  // an expression whose only parent is on inlet 1; a target-attribute controller on a string's
  // controller inlet takes the place of its argument
  t_object *k = box("zorv.sine @name b @frequency 220");
  // The quotes are escaped twice so the box text carries a quoted string; the expected line shows
  // it as 'in(1,1)'.
  t_object *e = box("zorv.expression 2 @name e @expression \"\\\"in(1,1)\\\"\"");
  wire(k, 0, e, 1);
  t_object *t = box("zorv.dynamic @name t @target-attribute tension @value 90");
  t_object *s = box("zorv.mono-string @name s");
  wire(t, 0, s, 1);
  t_object *ap = box("zorv.access-position @name ap");
  wire(s, 0, ap, 0);
  t_object *sc = box("zorv.scale @name sc");
  wire(e, 0, sc, 0);
  t_object *ar = box("zorv.arithmetic 2 @name ar @operation *");
  wire(sc, 0, ar, 0);
  wire(k, 0, ar, 1);
  text = build(ar);
  // The sine box is named b through @name, so its line starts with "b = " although the variable is
  // k.
  EXPECT_EQ(lineOf(text, "b = "), "b = make_controller('SINE',1,220.000000)");
  // Only inlet 1 of e is wired, so its parent set is {b} alone.
  EXPECT_EQ(lineOf(text, "e = "), "e = make_controller('EXPRESSION',1,-1,'in(1,1)',{b})");
  EXPECT_EQ(lineOf(text, "t = "), "t = make_controller('DYNAMIC',1,-1,90.000000,'t@value')");
  EXPECT_EQ(lineOf(text, "s = "), "s = make_object('mono-string',s_c1,s_c2,t,s_c4,s_c5,s_c6,s_c7,s_c8)");
  // No line may start with s_c3: the argument that t replaces gets no definition of its own.
  EXPECT_EQ(lineOf(text, "s_c3"), "");
  EXPECT_EQ(lineOf(text, "ap = "), "ap = make_controller('ACCESS-POSITION',1,s_access_out_1)");
  EXPECT_EQ(lineOf(text, "sc = "), "sc = make_controller('SCALE',1,0.000000,1.000000,0.000000,100.000000,e)");
  // ar lists its parents in inlet order, sc from inlet 0 then b from inlet 1; the sine feeds both
  // e and ar yet is defined once.
  EXPECT_EQ(lineOf(text, "ar = "), "ar = make_controller('ARITHMETIC',-1,'*',{sc,b})");
  engineAccepts(text);
}

// Among the blocks whose upstream blocks are all placed, the one made first comes next.
TEST_F(Script, TwoIndependentChainsFollowTheOrderBlocksWereMade) {
  // p2 is made before p1, so the expected order, p2 first, can come only from creation order, not
  // from names or wiring.
  t_object *p2 = box("zorv.point-input @name p2");
  t_object *p1 = box("zorv.point-input @name p1");
  t_object *g1 = box("zorv.signal @name g1");
  t_object *g2 = box("zorv.signal @name g2");
  wire(p1, 0, g1, 0);
  wire(p2, 0, g2, 0);
  // Building from g1 still writes g2's chain, so the whole graph goes out; after p2, both p1 and
  // g2 are ready and p1, made earlier, comes first.
  std::vector<std::string> l = body(build(g1));
  EXPECT_EQ(l, (std::vector<std::string>{"p2 = make_point_input(0,1.000000)", "p1 = make_point_input(0,1.000000)",
                                         "g1 = make_controller('SIGNAL',1,p1)", "g2 = make_controller('SIGNAL',1,p2)"}));
}

TEST_F(Script, ErrorsLeaveTheirBlockOutAndTheBuildGoesOn) {
  // Scale and spread are left unwired, so each lacks the input its error names.
  box("zorv.scale @name sc");
  box("zorv.spread @name sp");
  t_object *s = box("zorv.mono-string @name m");
  t_object *hy = box("zorv.melt-hybrid @name hy");
  wire(s, 0, hy, 0);
  box("zorv.point-output @name po");
  // Two boxes share dup and two share m, giving one duplicate-name error per name.
  box("zorv.mono-string @name dup");
  box("zorv.harmonic-oscillator @name dup");
  box("zorv.mono-string @name m");
  host.clearCaptures();
  std::string text = build(hy);
  // The expected order puts the duplicate-name errors first, then one error for each faulty block.
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "block name dup is used by more than one block!",
                          "block name m is used by more than one block!",
                          "scale controller sc requires one controller as input!",
                          "spread controller sp requires one multi-dimensional controller as input!",
                          "missing or incorrect input objects for hybrid hy!",
                          "point output po requires a source as input!"}));
  // hy and po are checked as bare prefixes, so no line at all may begin with those names.
  for (const char *name : {"sc = ", "sp = ", "hy", "po"}) EXPECT_EQ(lineOf(text, name), "") << name;
  // A name used twice does not drop every block carrying it: the harmonic oscillator named dup is
  // still written.
  EXPECT_NE(lineOf(text, "dup = make_object('harmonic-oscillator'"), "");
  // Every error post must come without an object attached.
  for (const auto &p : host.posts())
    if (p.level == maxhost::PostLevel::Error) EXPECT_EQ(p.object, nullptr);
}

TEST_F(Script, PreambleFollowsTheAttributes) {
  struct Case {
    const char *attrs;
    const char *head;
  } cases[] = {
      {"@precision Float", "new()\nset_precision('float')\n"},
      {"@precision DOUBLE", "new()\nset_precision('double')\n"},
      {"@precision quad", "new()\n"},
      {"@angle-mode radian", "new()\nset_precision('float')\nset_angle_mode(1)\n"},
      {"@angle-mode degree", "new()\nset_precision('float')\n"},
  };
  for (const Case &c : cases) {
    t_object *script = box(std::string("zorv.script ") + c.attrs);
    host.send(script, 0, "clear");  // the text made at creation used the defaults
    EXPECT_EQ(scriptText(script), c.head) << c.attrs;
  }
  t_object *s = box("zorv.point-input @name p");
  // @multi 1 appends multi() after the blocks; the bang from p reaches the script through the
  // cord.
  t_object *script = box("zorv.script @multi 1 @precision double");
  wire(s, 0, script, 0);
  host.send(s, 0, "bang");
  std::string text = scriptText(script);
  EXPECT_EQ(text, "new()\nset_precision('double')\np = make_point_input(0,1.000000)\nmulti()\n");
  engineAccepts(text);
}

TEST_F(Script, SendingEditingClearingAndForeignReferences) {
  t_object *s = box("zorv.mono-string @name s");
  t_object *script = nullptr;
  host.clearCaptures();
  std::string text = build(s, &script);
  auto golden = lines(readFile(ZORV_TEST_DIR "/golden/mono_string.txt"));
  golden.pop_back();  // the final empty line is not sent
  // executes returns the messages sent, one per golden line.
  EXPECT_EQ(executes(script), golden);
  // an edited text without a final newline goes out whole
  host.send(script, 0, "dblclick");
  t_object *ed = host.editorOf(script);
  ASSERT_TRUE(ed);
  EXPECT_EQ(object_attr_getsym(ed, gensym("title")), gensym("Kelvory result script"));
  // The edited text has an empty second line and no final newline: the blank is glued onto "x = 1"
  // and "y = 2" still goes out.
  host.editorEdit(ed, "new()\n\nx = 1\ny = 2");
  host.editorClose(ed);
  host.clearCaptures();
  host.send(script, 0, "bang");
  EXPECT_EQ(executes(script), (std::vector<std::string>{"new()", "\nx = 1", "y = 2"}));
  host.send(script, 0, "dblclick");
  // A one-line text without a newline goes out as a single message.
  host.editorEdit(host.editorOf(script), "single");
  host.editorClose(host.editorOf(script));
  host.clearCaptures();
  host.send(script, 0, "bang");
  EXPECT_EQ(executes(script), std::vector<std::string>{"single"});
  // clear, then bang: the preamble
  host.send(script, 0, "clear");
  host.clearCaptures();
  host.send(script, 0, "bang");
  // After clear, a bang sends only the preamble, with the default float precision.
  EXPECT_EQ(executes(script), (std::vector<std::string>{"new()", "set_precision('float')"}));
  // a reference to an object that is no block is ignored
  t_object *gain = box("example.gain~");
  host.clearCaptures();
  // Neither an object that is no block nor a plain number sends anything or posts an error.
  host.send(script, 0, gensym("object"), {maxhost::atomObj(Patch::object(gain))});
  host.send(script, 0, gensym("object"), {maxhost::atomLong(3)});
  EXPECT_TRUE(executes(script).empty());
  EXPECT_TRUE(errors().empty());
  // the window left open is freed with the script
  host.send(script, 0, "dblclick");
  // The editor is opened again and left open before the script is freed.
  host.freeBox(script);
  EXPECT_TRUE(host.editors().empty());
}

TEST_F(Script, LongDynamicGoesOutWhole) {
  std::string text = "zorv.dynamic @name dy @value";
  // Value i is (i % 7) + 0.5; the first two are 0.5 and 1.5, and i = 1023 gives 1023 % 7 = 1, so
  // 1.5, matching the expected tail.
  for (int i = 0; i < 1024; ++i) text += " " + std::to_string(i % 7) + ".5";
  t_object *dy = box(text);
  t_object *script = nullptr;
  host.clearCaptures();
  build(dy, &script);
  auto sent = executes(script);
  // Three messages: the two preamble lines and dy's single line, so a line of over 9000 characters
  // is not split.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].rfind("dy = make_controller('DYNAMIC',1024,-1,[0.500000 1.500000 ", 0), 0u);
  // The last 22 characters hold the closing value, bracket and tag: " 1.500000" is 9, "]," 2,
  // "'dy@value'" 10, ")" 1.
  EXPECT_EQ(sent[2].substr(sent[2].size() - 22), " 1.500000],'dy@value')");
  EXPECT_GT(sent[2].size(), 9000u);
  engineAccepts(sent[2]);
}

TEST_F(Script, MoreAccessesThanStoredPositionsUseTheLastOne) {
  t_object *s = box("zorv.harmonic-oscillator 2 1 @name h");
  host.clearCaptures();
  std::string text = build(s);
  // The second in-access gets the last stored position, [1.000000], as its one-value dynamic.
  EXPECT_EQ(lineOf(text, "h_pos_in_2"), "h_pos_in_2 = make_controller('DYNAMIC',1,-1,[1.000000],'h@access-in-2-position')");
  EXPECT_EQ(lineOf(text, "h_access_in_2"), "h_access_in_2 = make_access(h,h_pos_in_2,'NORMAL')");
  bool warned = false;
  for (const auto &p : host.posts())
    warned |= p.level == maxhost::PostLevel::Warning && p.text.find("h") == 0 && p.text.find("in-2") != std::string::npos;
  EXPECT_TRUE(warned);
  engineAccepts(text);
}

TEST_F(Script, SinglePointListsFollowTheModeCount) {
  // set at creation, then changed by a message and through the attribute: the script always asks
  // the engine for as many frequencies, losses and amplitudes as modes
  t_object *p = box("zorv.single-point @modes 3 @name p");
  _zorv_block *b = block(p);
  auto counts = [&] {
    std::vector<int64_t> c;
    // Each list's count is read through its entry index, one count per list.
    for (const char *l : {"freq", "loss", "ampl"}) c.push_back(zorv_get_count(b, zorv_entry_index(b, l)));
    return c;
  };
  EXPECT_EQ(counts(), (std::vector<int64_t>{3, 3, 3}));
  t_object *script = nullptr;
  std::string text = build(p, &script);
  // With 3 modes, the frequencies are written as one bracketed list of three values.
  EXPECT_NE(text.find("[110.000000 220.000000 330.000000]"), std::string::npos) << text;
  engineAccepts(text);
  // Changing the mode count by message and then through the attribute must both resize all three
  // lists.
  host.send(p, 0, "modes 5");
  EXPECT_EQ(counts(), (std::vector<int64_t>{5, 5, 5}));
  host.clearCaptures();
  host.send(p, 0, "bang");
  engineAccepts(scriptText(script));
  object_attr_setlong(object(p), gensym("modes"), 2);
  EXPECT_EQ(counts(), (std::vector<int64_t>{2, 2, 2}));
  // a list set after the mode count keeps its own length; more modes than a list holds: a warning
  host.send(p, 0, "freq 100 200");
  EXPECT_EQ(counts(), (std::vector<int64_t>{2, 2, 2}));
  host.clearCaptures();
  host.send(p, 0, "modes 12");
  // Asking for 12 modes leaves each list at 10 entries and posts a warning.
  EXPECT_EQ(counts(), (std::vector<int64_t>{10, 10, 10}));
  bool warned = false;
  for (const auto &w : host.posts()) warned |= w.level == maxhost::PostLevel::Warning;
  EXPECT_TRUE(warned);
}

TEST_F(Script, ABangIntoACycleBuildsAndSendsOnce) {
  t_object *s = box("zorv.mono-string 1 1 @name s");
  t_object *pos = box("zorv.position @name pos");
  t_object *script = box("zorv.script");
  wire(s, 0, pos, 0);
  host.clearCaptures();
  // Without a script cord on s, the bang into s reaches the script only through pos.
  ASSERT_TRUE(host.connect(pos, 0, s, 0));  // closes the cycle: refused by the graph, the cord stays
  wire(pos, 0, script, 0);
  host.send(s, 0, "bang");
  host.send(pos, 0, "bang");
  // The refused cord yields exactly this one error, naming the outlet and the inlet it targets.
  EXPECT_EQ(errors(), std::vector<std::string>{"infinite loop connecting outlet 0 to (zorv.mono-string) inlet 0"});
  auto sent = executes(script);
  host.clearCaptures();
  host.send(script, 0, "bang");
  auto once = executes(script);
  // two bangs: the script built and sent twice, once for each
  ASSERT_FALSE(once.empty());
  // The two bangs sent exactly twice the output of a single bang, in two identical halves, so each
  // bang built and sent once despite the cycle.
  ASSERT_EQ(sent.size(), 2 * once.size());
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + static_cast<long>(once.size())), once);
  EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(once.size()), sent.end()), once);
  EXPECT_NE(scriptText(script).find("s = make_object('mono-string'"), std::string::npos);
}

TEST_F(Script, RunnerRefusesAPatchWhoseScriptFileIsNowhere) {
  // kelvory~ reads the saved script by name; without the folder that holds it on the search path
  // the render would be silent: the runner stops, naming the message, and writes no WAV
  auto dir = std::filesystem::temp_directory_path() / ("zorv_noscript_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The runner's stderr goes to err.txt so its message can be checked after it exits.
  std::string cmd = std::string(MAXHOST_RUNNER) + " -o " + (dir / "out.wav").string() + " " + ZORV_TEST_DIR +
                    "/../../../examples/string-read.json 2>" + (dir / "err.txt").string();
  int rc = std::system(cmd.c_str());
  // The runner must exit with status 1 and write no WAV.
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  std::string err = readFile((dir / "err.txt").string());
  EXPECT_NE(err.find("read string-script.txt"), std::string::npos) << err;
  EXPECT_NE(err.find("file \"string-script.txt\" is neither in the patch's folder nor on the search path"),
            std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
  std::filesystem::remove_all(dir);
}

TEST_F(Script, RunnerActionsDriveTheScriptWindow) {
  auto dir = std::filesystem::temp_directory_path() / ("zorv_runner_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Timeline: bang at 0 builds the script, dblclick at 1 opens the window, save at 2, close with
  // edited text at 3, and a second close at 4.
  std::ofstream(dir / "patch.json") << R"({"duration": 0.01, "boxes": [
      {"id": 1, "text": "zorv.point-input @name p"}, {"id": 2, "text": "zorv.script"}],
    "lines": [{"source": [1, 0], "destination": [2, 0]}],
    "messages": [{"time": 0, "to": [1, 0], "text": "bang"}, {"time": 1, "to": [2, 0], "text": "dblclick"}],
    "actions": [{"time": 2, "box": 2, "action": "save", "path": "saved.txt"},
                {"time": 3, "box": 2, "action": "close", "text": "new()\nq = 2"},
                {"time": 4, "box": 2, "action": "close"}]})";
  // the output goes to a folder of its own: a relative save path lands there, beside the WAV
  std::filesystem::create_directories(dir / "out");
  std::string cmd = std::string(MAXHOST_RUNNER) + " " + (dir / "patch.json").string() + " -o " + (dir / "out" / "out.wav").string() +
                    " 2>" + (dir / "err.txt").string();
  int rc = std::system(cmd.c_str());
  // The run ends with status 1 and stderr names box 2, yet the save at time 2 has already been
  // written.
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  // The saved file holds the text built by the bang, not the edited text of the later close.
  EXPECT_EQ(readFile((dir / "out" / "saved.txt").string()), "new()\nset_precision('float')\np = make_point_input(0,1.000000)\n");
  // The relative save path resolves against the output folder, not the patch's folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "saved.txt"));
  EXPECT_NE(readFile((dir / "err.txt").string()).find("box 2"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
