// The script language: what the script builder writes, what users type, and what fails.
#include "engine_fixture.h"

#include <cmath>

using kelvory_test::Engine;
using kelvory_test::take_errors;

namespace {

// The mono-string lines the script builder writes for a default string named s.
const std::vector<std::string> kStringScript = {
    "new()",
    "set_precision('float')",
    "s_c1 = make_controller('DYNAMIC',1,-1,80,'s@modes')",
    "s_c2 = make_controller('DYNAMIC',1,-1,1,'s@length')",
    "s_c3 = make_controller('DYNAMIC',1,-1,94.66,'s@tension')",
    "s_c4 = make_controller('DYNAMIC',1,-1,1000,'s@density')",
    "s_c5 = make_controller('DYNAMIC',1,-1,0.001,'s@radius')",
    "s_c6_2 = make_controller('DYNAMIC',2,-1,[1.000000 9.000000],'s@young')",
    "s_c6 = make_controller('EXPRESSION',1,-1,'in(1,1)*10^in(1,2)',s_c6_2)",
    "s_c7 = make_controller('DYNAMIC',1,-1,1,'s@freq-loss')",
    "s_c8 = make_controller('DYNAMIC',1,-1,1,'s@const-loss')",
    "s = make_object('mono-string',s_c1,s_c2,s_c3,s_c4,s_c5,s_c6,s_c7,s_c8)",
    "s_pitch = make_controller('DYNAMIC',1,-1,0.000000,'s@pitch')",
    "set_pitch(s,'length',s_pitch)",
    "s_pos_in_1 = make_controller('DYNAMIC',1,-1,[0.050000],'s@access-in-1-position')",
    "s_access_in_1 = make_access(s,s_pos_in_1,'TRANS0')",
    "s_pos_out_1 = make_controller('DYNAMIC',1,-1,[0.100000],'s@access-out-1-position')",
    "s_access_out_1 = make_access(s,s_pos_out_1,'TRANS0')",
};

// One row of kStatements: a statement and, if it must fail, text its error output must contain.
struct StatementCase {
  const char* statement;
  const char* error;  // nullptr: accepted; else a part of the error text
};

// Run in order after kStringScript and the lines that define h (an oscillator), c (a
// controller) and pin (a point input).
const StatementCase kStatements[] = {
    // Controllers as the script builder writes them.
    {"sig = make_controller('SIGNAL',1,pin)", nullptr},
    {"ap = make_controller('ACCESS-POSITION',1,s_access_out_1)", nullptr},
    {"as = make_controller('ACCESS-SPEED',1,s_access_out_1)", nullptr},
    {"af = make_controller('ACCESS-FORCE',1,s_access_out_1)", nullptr},
    {"sn = make_controller('SINE',1,440.000000)", nullptr},
    {"e0 = make_controller('EXPRESSION',1,-1,'nothing()' )", nullptr},
    {"e1 = make_controller('EXPRESSION',2,-1,'in(1,1)+1, in(2,1)*2',{c,sn})", nullptr},
    {"sc = make_controller('SCALE',1,0.000000,1.000000,0.000000,100.000000,c)", nullptr},
    {"dy = make_controller('DYNAMIC',3,-1,[1.000000 2.000000 3.000000],'dy@value')", nullptr},
    {"d0 = make_controller('DYNAMIC',0,-1,,'d0@value')", nullptr},
    {"ar = make_controller('ARITHMETIC',-1,'*',{c,sc})", nullptr},
    {"ar0 = make_controller('ARITHMETIC',-1,'+' )", nullptr},
    {"sp = make_controller('SPREAD',1,-1,c)", "not modelled"},
    {"sc2 = make_controller('SCALE',1,0,1,0,1)", "SCALE needs one parent"},
    // Points.
    {"pout = make_point_output(s_access_out_1,0,pout_c2)", "unknown name 'pout_c2'"},
    {"pout_c2 = make_controller('DYNAMIC',1,-1,1,'pout@gain')", nullptr},
    {"pout = make_point_output(s_access_out_1,0,pout_c2)", nullptr},
    {"pout2 = make_point_output(c,1,1.000000,ignored,9)", nullptr},
    // Connections, every template.
    {"pos = make_connection('POSITION',s_access_in_1,sig,pos_c2)", "unknown name 'pos_c2'"},
    {"pos_c2 = make_controller('DYNAMIC',1,-1,1,'pos@weight')", nullptr},
    {"pos = make_connection('POSITION',s_access_in_1,sig,pos_c2)", nullptr},
    {"pos2 = make_connection('POSITION',s_access_in_1,h_access_out_1,c,pos_c2)", nullptr},
    {"adh = make_connection('ADHERE',s_access_in_1,h_access_out_1,1)", nullptr},
    {"adh1 = make_connection('ADHERE',s_access_in_1,1)", nullptr},
    {"st = make_connection('STRIKE',h_access_out_1,0.000000,s_access_in_1,0.100000,c)", nullptr},
    {"pl = make_connection('PLUCK',h_access_out_1,0.000000,s_access_in_1,0.100000,c,c)", nullptr},
    {"fe_c5_2 = make_controller('DYNAMIC',2,-1,[1.000000 9.000000],'fe@F0')", nullptr},
    {"fe_c5 = make_controller('EXPRESSION',1,-1,'in(1,1)*10^in(1,2)',fe_c5_2)", nullptr},
    {"fe = make_connection('FELT',h_access_out_1,0.000000,s_access_in_1,0.100000,c,fe_c5,c,c,c,c)", nullptr},
    {"sp1 = make_connection('SPRING',h_access_out_1,s_access_in_1,c,c,c,c)", nullptr},
    {"sp2 = make_connection('SPRING',,s_access_in_1,c,c,c,c)", nullptr},
    {"mf = make_connection('MONO-FINGERBOARD',h_access_out_1,0.010000,s_access_in_1,-0.010000,0.000000,c)", nullptr},
    {"bw = make_connection('BOW',h_access_out_1,,0.000000,s_access_in_1,,-0.100000,c,c)", nullptr},
    {"va = make_connection('VALVE',h_access_out_1,0.001000,s_access_in_1,c)", nullptr},
    {"va2 = make_connection('VALVE',h_access_out_1,0.001000,h_access_out_1,-0.001000,s_access_in_1,c)", nullptr},
    {"nv = make_connection('NORMALISED-VALVE',h_access_out_1,0.001000,s_access_in_1,c)", nullptr},
    {"re = make_connection('REED',s_access_in_1,h_access_out_1,0.001000,c)", nullptr},
    {"ho = make_connection('HOLE',s_access_in_1,c)", nullptr},
    {"sd = make_connection('SPEED',s_access_in_1,c,c)", nullptr},
    {"lb = make_connection('LABIUM',s_access_in_1,j,c)", nullptr},
    {"xx = make_connection('GLUE',s_access_in_1,c)", "unknown connection type"},
    {"st2 = make_connection('STRIKE',,0.000000,s_access_in_1,0.100000,c)", "needs an in-access"},
    // Objects that are not modelled: no syntax error, and nothing defined.
    {"j = make_object('jet',c,c,c,c,c,c,c,c,c)", "not modelled"},
    {"b = make_object('violin-bridge',c,c,c,c,c,c,c,c,c)", "not modelled"},
    {"t = make_object('mono-two-mass',c,c,c,c,c)", "not modelled"},
    {"hy_position = make_controller('DYNAMIC', 1, -1, 0.000000,'hy@position')", nullptr},
    {"hy = make_object('MELT-HYBRID', s, h, hy_position)", "not modelled"},
    {"tr_position = make_controller('DYNAMIC', 3, -1, [1.000000 0.000000 0.000000],'tr@position')", nullptr},
    {"hy_access_in_1 = make_access_hybrid(hy, s_access_in_1, h_access_in_1 )", "not modelled"},
    {"hy_access_out_1 = make_access_hybrid(a, b )", "not modelled"},
    {"q = make_object('glass-harmonica',c)", "unknown object type"},
    // Accesses: types in either case.
    {"s_access_in_2 = make_access(s,0.3,'trans1')", nullptr},
    {"s_access_in_3 = make_access(s,[0.300000],'Normal')", nullptr},
    {"s_access_in_4 = make_access(s,0.3,'SIDEWAYS')", "unknown access type"},
    {"s_access_in_5 = make_access(c,0.3,'NORMAL')", "no object"},
    // Numbers, blanks, empty statements.
    {"x = 1.5", nullptr},
    {"y = 0.10000000000000000555", nullptr},
    {"z = -1.25e-3", nullptr},
    {"", nullptr},
    {"   \n\t ", nullptr},
    {"\n\nw = make_controller('DYNAMIC',1,-1,7,'w@v')", nullptr},
    {"  v2 = make_controller ( 'DYNAMIC' , 1 , -1 , 7 , 'v2@v' )  ", nullptr},
    {"end_instrument()", nullptr},
    {"multi()", nullptr},
    {"set_angle_mode(1)", nullptr},
    // Failures.
    {"x = ", "syntax error"},
    {"x = 1.5.2", "syntax error"},
    {"make_controller('DYNAMIC',1,-1,1,'a')", "needs a name"},
    {"k = make_controller('DYNAMIC',2,-1,[1 2 3],'k')", "expects 2 values"},
    {"k = make_controller('DYNAMIC',1,-1,[1 two],'k')", "no number"},
    {"k = make_controller('DYNAMIC',1,-1,1,'k'", "syntax error"},
    {"k = make_controller('DYNAMIC',1,-1,(1,'k')", "unbalanced"},
    {"k = make_controller('DYNAMIC',1,-1,1,'k)", "unterminated"},
    {"k = make_controller('WOBBLE',1)", "unknown controller type"},
    {"k = make_controller('EXPRESSION',1,-1,'in(2,1)',{c})", "no parent"},
    {"k = make_controller('EXPRESSION',1,-1,'1+',{c})", "expression"},
    {"k = frobnicate(1)", "unknown function"},
    {"run()", "disabled"},
    {"set_pitch(s,'colour',s_pitch)", "no parameter"},
    {"set_precision('quad')", "unknown precision"},
};

// Runs every row on one engine in order, so rows depend on names defined by earlier rows; e.g.
// pout first fails because pout_c2 is not yet defined, then succeeds two rows later.
TEST(Language, StatementTable) {
  Engine e;
  // Takes no context, so the call is not tied to e; the run() row later expects "disabled".
  kelvory_disable_function("run");
  e.script(kStringScript);
  // Defines h, its two accesses, c and pin, which the table refers to but kStringScript does not
  // define.
  e.script({"h_c1 = make_controller('DYNAMIC',1,-1,0.1,'h@mass')",
            "h = make_object('harmonic-oscillator',h_c1,15000,100,10)",
            "h_access_in_1 = make_access(h,1,'NORMAL')",
            "h_access_out_1 = make_access(h,[1.000000],'NORMAL')",
            "c = make_controller('DYNAMIC',1,-1,0.5,'c@value')",
            "pin = make_point_input(0,1.000000)"});
  for (const auto& c : kStatements) {
    SCOPED_TRACE(c.statement);
    // Variable count before the statement, compared afterwards to prove a failing row defined
    // nothing.
    int before = kelvory_script_get_num_variables(e.ctx());
    int r = e.run(c.statement);
    // Emptied after every row, so one row's text never counts against the next.
    std::string errors = take_errors();
    if (!c.error) {
      EXPECT_EQ(r, 0) << errors;
      // Only the word "error" is forbidden; warnings may appear, as the accepted BOW row's does.
      EXPECT_EQ(errors.find("error"), std::string::npos) << errors;
    } else {
      EXPECT_NE(r, 0);
      EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
      // Every failure also carries the engine's "error in [" prefix, whatever its specific text.
      EXPECT_NE(errors.find("error in ["), std::string::npos) << errors;
      EXPECT_EQ(kelvory_script_get_num_variables(e.ctx()), before) << "a failing statement defined something";
    }
  }
}

// The type is written in lower case, yet the warning names it in upper case as BOW.
TEST(Language, SubstitutedConnectionsWarnWithTheirType) {
  Engine e;
  e.script(kStringScript);
  e.script({"b = make_connection('bow',s_access_in_1,,0,s_access_out_1,,-0.1,1,1)"});
  EXPECT_NE(take_errors().find("warning: BOW is not modelled"), std::string::npos);
}

// The script yields 15 variables: 12 controllers, the object s and its two accesses.
TEST(Language, GoldenStringScriptDefinesItsVariables) {
  Engine e;
  e.script(kStringScript);
  int n = kelvory_script_get_num_variables(e.ctx());
  ASSERT_EQ(n, 15);
  std::vector<std::string> objects, accesses, controllers;
  char text[128];
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(kelvory_get_namelist(e.ctx(), i, text), 0);
    // The three checks are independent, so each name is sorted by each predicate on its own.
    if (kelvory_is_simple_object(e.ctx(), i)) objects.push_back(text);
    if (kelvory_is_access(e.ctx(), i)) accesses.push_back(text);
    if (kelvory_is_controller(e.ctx(), i)) controllers.push_back(text);
  }
  EXPECT_EQ(objects, std::vector<std::string>{"s"});
  EXPECT_EQ(accesses, (std::vector<std::string>{"s_access_in_1", "s_access_out_1"}));
  EXPECT_EQ(controllers.size(), 12u);
  // 11 of the 12 controllers are DYNAMIC; the EXPRESSION s_c6 has no message name.
  EXPECT_EQ(kelvory_num_ctrllist(e.ctx()), 11);  // every DYNAMIC, by message name
  // Index 0 is the first DYNAMIC defined, s_c1, listed by its message name.
  ASSERT_EQ(kelvory_get_ctrllist(e.ctx(), 0, text), 0);
  EXPECT_STREQ(text, "s@modes");
  // Maps a message name back to the variable that owns it.
  ASSERT_EQ(kelvory_get_controller_internal_name_for_message(e.ctx(), text, "s@young"), 0);
  EXPECT_STREQ(text, "s_c6_2");
  EXPECT_NE(kelvory_get_controller_internal_name_for_message(e.ctx(), text, "nobody"), 0);
  // Set by the script's set_precision('float') line.
  EXPECT_EQ(e.info("precision"), "float");
  const double pi = 3.14159265358979323846;
  // Stiff-string inharmonicity from E = 1e9 (s_c6, 1*10^9), r^4 = 1e-12, T = 94.66 and L = 1,
  // giving B ≈ 8.19e-5.
  double B = pi * pi * pi * 1e9 * 1e-12 / (4 * 94.66);
  for (int n = 1; n <= 80; ++n) {
    // Mode n of a stiff string with density 1000 and radius 0.001: the first mode is about 86.79
    // Hz, raised only slightly by B.
    double f = n / 2.0 * std::sqrt(94.66 / (1000 * pi * 1e-6)) * std::sqrt(1 + B * n * n);
    EXPECT_NEAR(e.frequency("s", n - 1), f, 1e-6) << n;
    // Expected loss is 1 + f/1000, about 1.087 for the first mode; mode indices start at 0, hence
    // n - 1.
    EXPECT_NEAR(e.loss("s", n - 1), 1 + f / 1000, 1e-9) << n;
  }
  // new() clears the model and goes back to double precision.
  e.script({"new()"});
  // new() removes every variable, so the count drops from 15 to 0.
  EXPECT_EQ(kelvory_script_get_num_variables(e.ctx()), 0);
  EXPECT_EQ(e.info("precision"), "double");
}

// An expression and the value it must give with parents p = [1 9] and q = 0.5.
struct ExpressionCase {
  const char* expression;
  double expected;
};

// Covers precedence and associativity: 2^3^2 = 512 groups to the right, -2^2 = -4 applies minus
// after the power, and 8/4/2 = 1 groups to the left. in(i,j) reads value j of parent i, so in(2,1)
// is 0.5 and the min/max row gives 0.5 + 3.
TEST(Language, ExpressionTable) {
  const ExpressionCase cases[] = {
      {"in(1,1)*10^in(1,2)", 1e9},
      {"1+2*3", 7},
      {"(1+2)*3", 9},
      {"2^3^2", 512},
      {"-2^2", -4},
      {"2^-1", 0.5},
      {"- -3", 3},
      {"8/4/2", 1},
      {"7-2-1", 4},
      {"sqrt(16)+abs(-2)", 6},
      {"exp(log(5))", 5},
      {"sin(0)+cos(0)", 1},
      {"min(3,in(2,1))+max(3,in(2,1))", 3 + 0.5},
      {"nothing()", 0},
      {" in( 1 , 2 ) ", 9},
  };
  Engine e;
  e.script({"p = make_controller('DYNAMIC',2,-1,[1 9],'p')",
            "q = make_controller('DYNAMIC',1,-1,0.5,'q')"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    // Every case redefines the same name x, and each redefinition must be accepted.
    ASSERT_EQ(e.run(std::string("x = make_controller('EXPRESSION',1,-1,'") + c.expression + "',{p,q})"), 0)
        << take_errors();
    // Tolerance is relative for large values and absolute for small ones, e.g. 1e-3 for 1e9 and
    // 1e-12 for 0.5.
    EXPECT_NEAR(std::stod(e.info("value", "x")), c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected)));
  }
  // A parent change reaches the expression on the next sample.
  e.message("p", {2, 3});
  // The new value is read only once a sample has been synthesised.
  e.synth(1);
  EXPECT_DOUBLE_EQ(std::stod(e.info("value", "x")), 3);
}

// Nesting that would exhaust the parser's stack is refused with the engine's error, before
// any code is made; nesting within the limit still compiles. In-indices must fit an int.
TEST(Language, DeepOrWrappingExpressionsAreRefused) {
  // An expression and, if it must be refused, text its error output must contain.
  struct Case {
    std::string expression;
    const char* error;  // nullptr: accepted
  };
  // Deep nesting comes from parentheses, repeated unary minus, right-grouping ^ chains and nested
  // calls, while 40 parentheses and 200 minuses stay accepted. 4294967297 is 2^32 + 1 and
  // -4294967295 is -(2^32 - 1), each reading as 1 if cut to 32 bits, so they must fail instead.
  const Case cases[] = {
      {std::string(30000, '(') + "1" + std::string(30000, ')'), "nested too deeply"},
      {std::string(300000, '-') + "1", "nested too deeply"},
      {[] { std::string s = "2"; for (int i = 0; i < 50000; ++i) s += "^2"; return s; }(), "nested too deeply"},
      {[] { std::string s; for (int i = 0; i < 50000; ++i) s += "sin("; return s + "1" + std::string(50000, ')'); }(),
       "nested too deeply"},
      {std::string(40, '(') + "1" + std::string(40, ')'), nullptr},
      {std::string(200, '-') + "1", nullptr},
      {"in(4294967297,1)", "out of range"},
      {"in(1,4294967297)", "out of range"},
      {"in(-4294967295,1)", "out of range"},
      {"in(99999999999999999999999,1)", "out of range"},
      {"in(1,1)", nullptr},
  };
  Engine e;
  e.script({"p = make_controller('DYNAMIC',2,-1,[1 9],'p')"});
  for (const auto& c : cases) {
    // Only the first 40 characters, as some expressions are hundreds of thousands long.
    SCOPED_TRACE(c.expression.substr(0, 40));
    int before = kelvory_script_get_num_variables(e.ctx());
    int r = e.run("x = make_controller('EXPRESSION',1,-1,'" + c.expression + "',{p})");
    std::string errors = take_errors();
    if (!c.error) {
      // Error text is cut to 200 characters to keep the report short.
      EXPECT_EQ(r, 0) << errors.substr(0, 200);
      continue;
    }
    EXPECT_NE(r, 0);
    // Shows the last 200 characters of the error text on failure.
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors.substr(errors.size() > 200 ? errors.size() - 200 : 0);
    EXPECT_NE(errors.find("error in ["), std::string::npos);
    // A refused expression must leave the variable count unchanged.
    EXPECT_EQ(kelvory_script_get_num_variables(e.ctx()), before);
  }
  // The last case, in(1,1), was accepted, so x reads parent p's first value, 1.
  EXPECT_DOUBLE_EQ(std::stod(e.info("value", "x")), 1);
}

}  // namespace
