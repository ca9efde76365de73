// kelvory~ against the engine in recording mode: which engine calls each message makes, in which
// order, under the object's mutex; what it posts and what leaves its message outlet.
#include "fixture.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

using namespace kelvory_tilde_test;
namespace rec = kelvory::recording;
using Strings = std::vector<std::string>;

namespace {

// Each test gets a fresh host and engine recording. Reading k.calls(), k.posts() or k.messages(b)
// takes what was recorded since the previous read, so a test drains them before the step it
// checks.
class Contract : public ::testing::Test {
 protected:
  KelvoryHost k{true};
  maxhost::Host& host = k.host;

  // A box made and its creation calls taken.
  t_object* make(const std::string& text) {
    t_object* b = k.box(text);
    k.calls();
    k.posts();
    return b;
  }
  // DSP starts at 48000 Hz with 64-sample vectors. The start's engine calls, posts and any outlet
  // output of b are drained, so later checks begin empty.
  void dsp(t_object* b) {
    ASSERT_TRUE(host.startDsp(48000, 64));
    k.calls();
    k.posts();
    k.messages(b);
  }
};

// The class is freed and the recording cleared before setup runs again. The engine must be
// initialised first, then run, run_real_time and play are disabled, and only then is its output
// redirected to the console.
TEST_F(Contract, ClassSetUpComesFirstInItsOrder) {
  class_free(class_findbyname(gensym("box"), gensym("kelvory~")));
  rec::take();
  kelvory_tilde_setup();
  EXPECT_EQ(k.calls(false), (Strings{"initialize(0,0)", "disable_function('run')", "disable_function('run_real_time')",
                                     "disable_function('play')", "redirect_stdout_to_function(function)",
                                     "redirect_stderr_to_function(function)"}));
  ASSERT_NE(class_findbyname(gensym("box"), gensym("kelvory~")), nullptr);
}

// One row of the creation table. inlets and outlets count every inlet and outlet, and -1 in inlets
// means creation is refused. normalised marks the rows that must also call
// set_access_normalised(1).
struct CreationCase {
  const char* text;
  int inlets, outlets;  // -1: no object
  Strings posts;
  bool normalised;
};

// Worked rows: "2 3" makes 3 signal outlets plus the message outlet, so 4. "0 0" still gives one
// inlet and one signal outlet. A lone "3" sets only the inlets. A trailing "7" after "@multi 1" is
// dropped without a post. A numeric "@precision 3" counts as an unknown attribute. 1024 is
// accepted and 1025 refused.
TEST_F(Contract, CreationWordsTable) {
  const CreationCase cases[] = {
      {"kelvory~", 1, 2, {}, false},
      {"kelvory~ 1 1 @multi", 1, 2, {"kelvory~: missing argument for attribute @multi."}, false},
      {"kelvory~ 2 3 @precision FLOAT", 2, 4, {}, false},
      {"kelvory~ 0 0 @precision Double", 1, 2, {}, false},
      {"kelvory~ 1 1 @precision single", 1, 2, {"kelvory~: unknown keyword for precision single."}, false},
      {"kelvory~ 1 1 @foo 3", 1, 2, {"kelvory~: unknown attribute @foo."}, false},
      {"kelvory~ 1 1 @access-normalised", 1, 2, {"kelvory~: unknown attribute @access-normalised."}, false},
      {"kelvory~ 1 1 @access-normalised 1", 1, 2, {}, true},
      {"kelvory~ 1 1 @precision 3", 1, 2, {"kelvory~: unknown attribute @precision."}, false},
      {"kelvory~ 1 1 @multi x",
       1,
       2,
       {"kelvory~: invalid argument for attribute @multi, expected integer 0 or 1.", "kelvory~: unknown attribute x."},
       false},
      {"kelvory~ 1 1 @multi 1 7 @precision float", 1, 2, {}, false},
      {"kelvory~ 3 @precision float", 3, 2, {}, false},
      {"kelvory~ @precision float", 1, 2, {}, false},
      {"kelvory~ 1024 0", 1024, 2, {}, false},
      {"kelvory~ -1 1", -1, -1, {"kelvory~: invalid number of inlets or outlets (negative or > 1024)."}, false},
      {"kelvory~ 1 1025", -1, -1, {"kelvory~: invalid number of inlets or outlets (negative or > 1024)."}, false},
  };
  for (const CreationCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string err;
    t_object* b = host.createBox(c.text, {}, &err);
    EXPECT_EQ(k.posts(), c.posts);
    Strings calls = k.calls();
    if (c.inlets < 0) {
      EXPECT_EQ(b, nullptr);
      // A refused box never makes an engine context, so it makes no engine calls at all.
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_NE(b, nullptr) << err;
    EXPECT_EQ(host.numInlets(b), c.inlets);
    EXPECT_EQ(host.numOutlets(b), c.outlets);
    EXPECT_FALSE(host.outletIsSignal(b, host.numOutlets(b) - 1));  // messages leave right-most
    EXPECT_TRUE(host.outletIsSignal(b, 0));
    // The context is made, then its message level, sender and working folder are set, in that
    // order. The folder is the fixture's default directory.
    Strings want{"make_context()", "set_default_message_level(0)", "set_foreign_message_sender(function)",
                 "chdir('" + k.dir + "')"};
    if (c.normalised) want.push_back("set_access_normalised(1)");
    EXPECT_EQ(calls, want);
    host.freeBox(b);
    // Freeing clears the engine before destroying its context.
    EXPECT_EQ(k.calls(), (Strings{"clear()", "destroy_context()"}));
  }
}

// Precision and multi are not sent at creation; they ride on execute. Float precision follows the
// script call, and double precision sends nothing. "end_instrument()" never reaches the engine as
// a script: it becomes multi() under "@multi 1" and nothing otherwise. Each word is prefixed by a
// blank, and floats carry 20 significant digits, so 0.1 turns into 0.10000000000000000555.
TEST_F(Contract, PrecisionAndMultiWordsReachTheEngineThroughExecute) {
  struct Case {
    const char* box;
    const char* message;
    Strings calls;
  } cases[] = {
      {"kelvory~ 1 1 @precision float", "execute new()", {"execute_script(' new()')", "set_precision('float')"}},
      {"kelvory~ 1 1 @precision FLOAT", "execute newton = 1", {"execute_script(' newton = 1')", "set_precision('float')"}},
      {"kelvory~ 1 1 @precision double", "execute new()", {"execute_script(' new()')"}},
      {"kelvory~", "execute end_instrument()", {}},
      {"kelvory~ 1 1 @multi 1", "execute end_instrument()", {"multi()"}},
      {"kelvory~ 1 1 @multi 0", "execute end_instrument()", {}},
      {"kelvory~", "execute x = 1.5", {"execute_script(' x = 1.5')"}},
      {"kelvory~", "execute 0.1 7", {"execute_script(' 0.10000000000000000555 7')"}},
      {"kelvory~", "execute \"s = make_access(s,0.1,'TRANS0')\"", {"execute_script(' s = make_access(s,0.1,'TRANS0')')"}},
      {"kelvory~", "execute a , b", {"execute_script(' a , b')"}},
      {"kelvory~", "execute", {"execute_script('')"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.box) + " <- " + c.message);
    // A new box for each case, so each case's execute is the first that box sees.
    t_object* b = make(c.box);
    host.send(b, 0, c.message);
    EXPECT_EQ(k.calls(), c.calls);
    EXPECT_TRUE(k.posts().empty());
    host.freeBox(b);
    k.calls();
  }
}

// A non-zero answer from execute_script makes kelvory~ post nothing and send nothing; the error
// text arrives only through the engine's redirected stderr.
TEST_F(Contract, FailingExecuteIsLeftToTheEngineErrorOutput) {
  t_object* b = make("kelvory~");
  rec::answer("kelvory_execute_script(' bad()')", 3);
  host.send(b, 0, "execute bad()");
  EXPECT_EQ(k.calls(), Strings{"execute_script(' bad()')"});
  EXPECT_TRUE(k.posts().empty());
  EXPECT_TRUE(k.messages(b).empty());
  rec::write_stderr("kelvory: error in [bad()]\n");
  EXPECT_EQ(k.posts(), Strings{"kelvory: error in [bad()]"});  // the console writer drops the final newline
  rec::write_stdout("\n");
  EXPECT_EQ(k.posts(), Strings{"\n"});  // a lone newline stays
}

// Channel counts the engine reports, with the posts expected in the 64-bit and 32-bit chains. The
// output warnings of the two chains differ by the word "the".
struct DspCase {
  const char* box;
  int engine_in, engine_out;
  Strings posts64, posts32;
};

// An engine answer of 0 channels, or one equal to the box's count, gives no warning. Other answers
// are compared with the box's own inlets and outlets.
TEST_F(Contract, DspStartWarnsAboutChannelCountsInBothChains) {
  const DspCase cases[] = {
      {"kelvory~ 2 2", 2, 2, {}, {}},
      {"kelvory~ 2 2", 0, 0, {}, {}},
      {"kelvory~ 1 1",
       3,
       2,
       {"kelvory~: the number of specified signal inputs (=1) is smaller than what the script requires (=3).",
        "kelvory~: the number of specified signal outputs (=1) is smaller than what the script requires (=2)."},
       {"kelvory~: the number of specified signal inputs (=1) is smaller than what the script requires (=3).",
        "kelvory~: number of specified signal outputs (=1) is smaller than what the script requires (=2)."}},
      {"kelvory~ 4 3",
       1,
       1,
       {"kelvory~: the number of specified signal inputs (=4) is greater than what the script requires (=1).",
        "kelvory~: the number of specified signal outputs (=3) is greater than what the script requires (=1)."},
       {"kelvory~: the number of specified signal inputs (=4) is greater than what the script requires (=1).",
        "kelvory~: number of specified signal outputs (=3) is greater than what the script requires (=1)."}},
  };
  for (const DspCase& c : cases) {
    for (bool chain32 : {false, true}) {
      SCOPED_TRACE(std::string(c.box) + (chain32 ? " 32-bit" : " 64-bit"));
      t_object* b = make(c.box);
      rec::answer("kelvory_get_num_input_channels", c.engine_in);
      rec::answer("kelvory_get_num_output_channels", c.engine_out);
      rec::answer("kelvory_get_sample_rate", 48000);
      host.useChain32(chain32);
      ASSERT_TRUE(host.startDsp(48000, 64));
      EXPECT_EQ(k.posts(), chain32 ? c.posts32 : c.posts64);
      EXPECT_EQ(k.calls(), (Strings{"get_num_input_channels()", "get_num_output_channels()", "get_sample_rate()"}));
      // The first vector checks the engine error context and then synthesises with the box's
      // signal counts, not the engine's. For example, "kelvory~ 1 1" with an engine asking for 3
      // and 2 still calls max_synthesis(64,1,1).
      host.processVector();  // ready after every DSP start
      std::string synth = chain32 ? "max_synthesis(64," : "max_synthesis_double_precision(64,";
      // The right-most outlet carries messages, so it is left out of the signal count.
      int n_in = host.numInlets(b), n_out = host.numOutlets(b) - 1;
      EXPECT_EQ(k.calls(), (Strings{"error_get_code_context()",
                                    synth + std::to_string(n_in) + "," + std::to_string(n_out) + ")"}));
      host.stopDsp();
      host.freeBox(b);
      k.calls();
      rec::start();  // clears the scripted answers
    }
  }
}

// The engine always takes the DSP rate; the note asking for a reload comes only when a script was
// built at the old rate, not when the script comes after the rate is set.
TEST_F(Contract, SampleRateSwitchIsSetAndPostedWhenAScriptWasBuiltAtTheOldRate) {
  {
    // The engine answers 44100 and DSP runs at 48000. The rate is set, but no note is posted
    // because no script exists yet.
    SCOPED_TRACE("no script yet, then one built at the new rate");
    t_object* b = make("kelvory~");
    rec::answer("kelvory_get_sample_rate", 44100);
    ASSERT_TRUE(host.startDsp(48000, 64));
    EXPECT_EQ(k.calls(), (Strings{"get_num_input_channels()", "get_num_output_channels()", "get_sample_rate()",
                                  "set_info(sd:sample-rate,48000)"}));
    EXPECT_TRUE(k.posts().empty());
    host.send(b, 0, "execute x = 1");
    EXPECT_EQ(k.calls(), Strings{"execute_script(' x = 1')"});
    host.stopDsp();
    rec::start();  // clears the scripted answers
    rec::answer("kelvory_get_sample_rate", 48000);
    ASSERT_TRUE(host.startDsp(48000, 64));  // the same rate: nothing to switch, nothing to note
    EXPECT_EQ(k.calls(), (Strings{"get_num_input_channels()", "get_num_output_channels()", "get_sample_rate()"}));
    EXPECT_TRUE(k.posts().empty());
    host.stopDsp();
    rec::start();  // clears the scripted answers
    rec::answer("kelvory_get_sample_rate", 48000);
    // The script ran while the rate was 48000, so switching to 44100 both sets the rate and asks
    // for a reload.
    ASSERT_TRUE(host.startDsp(44100, 64));  // the script was built at 48000
    EXPECT_EQ(k.calls(), (Strings{"get_num_input_channels()", "get_num_output_channels()", "get_sample_rate()",
                                  "set_info(sd:sample-rate,44100)"}));
    EXPECT_EQ(k.posts(),
              Strings{"kelvory~: sample rate switched from [48000] to [44100]. Please reload your kelvory script."});
    host.stopDsp();
    host.freeBox(b);
    k.calls();
    rec::start();
  }
  {
    // A script executed before any DSP start counts as built at the engine's own rate, 44100 here.
    SCOPED_TRACE("a script built before the first DSP start");
    t_object* b = make("kelvory~");
    host.send(b, 0, "execute new()");
    k.calls();
    rec::answer("kelvory_get_sample_rate", 44100);
    ASSERT_TRUE(host.startDsp(48000, 64));
    EXPECT_EQ(k.calls(), (Strings{"get_num_input_channels()", "get_num_output_channels()", "get_sample_rate()",
                                  "set_info(sd:sample-rate,48000)"}));
    EXPECT_EQ(k.posts(),
              Strings{"kelvory~: sample rate switched from [44100] to [48000]. Please reload your kelvory script."});
  }
}

// A disabled box makes no engine calls. The first error-context answer of 1 skips synthesis for
// that vector, leaving only the check.
TEST_F(Contract, PerformWritesZerosWhenDisabledOrInErrorAndReportsFailuresFromTheClock) {
  t_object* b = make("kelvory~ 1 2");
  std::vector<double> ones(64 * 40, 1.0);
  host.setInput(b, 0, ones);
  host.record(b, 0);
  dsp(b);
  host.setDisabled(b, true);
  host.processVector();
  EXPECT_TRUE(k.calls().empty());
  host.setDisabled(b, false);
  rec::answer("kelvory_error_get_code_context", 1);
  rec::answer("kelvory_error_get_code_context", 0);
  host.processVector();
  EXPECT_EQ(k.calls(), Strings{"error_get_code_context()"});
  // A synthesis result of 2 counts as a failure. Twenty failing vectors give a single "error"
  // message, and only once the clock fires.
  rec::answer("kelvory_max_synthesis_double_precision", 2);
  host.runVectors(20);  // a burst of failed vectors (clocks pumped in between)
  host.advance(50);
  host.pumpClocks();
  EXPECT_EQ(k.messages(b), Strings{"error"});  // one per burst, never from perform
  // Disabled, error-skipped and failed vectors all write zeros, so every recorded sample so far is
  // 0.
  for (double v : host.recorded(b, 0)) ASSERT_EQ(v, 0.0);
  rec::answer("kelvory_max_synthesis_double_precision", 0);
  host.runVectors(20);
  host.advance(50);
  host.pumpClocks();
  EXPECT_TRUE(k.messages(b).empty());
}

// A message the engine sends during synthesis is queued by the audio thread and reaches the outlet
// only once the clock runs.
TEST_F(Contract, EngineMessagesLeaveOnlyFromHandlersAndTheClock) {
  t_object* b = make("kelvory~");
  dsp(b);
  kelvory_context* ctx = KelvoryHost::context();
  ASSERT_NE(ctx, nullptr);
  rec::send_on_synthesis(ctx, "peak", {0, 0.5});
  host.processVector();
  EXPECT_TRUE(k.messages(b).empty());  // queued by the audio thread
  host.advance(10);
  host.pumpClocks();
  EXPECT_EQ(k.messages(b), Strings{"peak 0 0.5"});

  // Values of every letter, sent from inside an engine call of a handler.
  Kelvory_Arguments* m = kelvory_alloc_arguments(".....");
  std::memcpy(m->types, "sifds", 5);
  m->values[0].s = "note";
  m->values[1].i = 3;
  m->values[2].f = 0.25f;
  m->values[3].d = -2.5;
  m->values[4].s = "text";
  k.calls();
  // The probe runs on engine calls. Here it sends m from inside the reset handler's call, and its
  // result reports whether the calling thread holds the object's mutex.
  rec::set_probe([&](kelvory_context* c) {
    if (c == ctx && m) rec::send_message(ctx, m);
    return kelvory_tilde_lock_held(c);
  });
  host.send(b, 0, "reset");
  // m is freed before the outlet is read; the ring already holds copies of every value and text,
  // so the output does not depend on m.
  kelvory_free_arguments(m);
  m = nullptr;
  EXPECT_EQ(k.messages(b), Strings{"note 3 0.25 -2.5 text"});
  EXPECT_EQ(k.calls(), Strings{"reset_objects_dynamics(0)"});
}

// The stages keep the handler inside its engine call, holding the mutex, while one vector is
// processed on this thread. Stage 1 arms the probe, 2 means the mutex is held, and 3 lets the
// handler finish.
TEST_F(Contract, BusyMutexSilencesTheVectorAndCountsADropout) {
  t_object* b = make("kelvory~");
  host.record(b, 0);
  host.setInput(b, 0, std::vector<double>(64 * 4, 1.0));
  dsp(b);
  std::atomic<int> stage{0};
  rec::set_probe([&](kelvory_context* c) {
    if (stage == 1) {  // the handler's engine call: hold the mutex until perform has run
      stage = 2;
      while (stage != 3) std::this_thread::yield();
    }
    return kelvory_tilde_lock_held(c);
  });
  stage = 1;
  std::thread handler([&] { host.send(b, 0, "reset"); });
  while (stage != 2) std::this_thread::yield();
  host.processVector();
  stage = 3;
  handler.join();
  // Perform does not wait for the mutex: it silences that vector and counts one dropout, and the
  // synthesis call never happens.
  EXPECT_EQ(kelvory_tilde_dropouts(maxhost::Host::object(b)), 1);
  EXPECT_EQ(k.calls(), Strings{"reset_objects_dynamics(0)"});  // no synthesis call
  host.advance(10);
  host.pumpClocks();
  // The dropout count is posted from the clock, not from perform.
  EXPECT_EQ(k.posts(), Strings{"kelvory~: 1 signal vectors silenced while the engine was busy."});
}

// A selector with an '@' is forwarded as an engine message with its numbers. One word that is not
// a number makes the whole message post instead of calling.
TEST_F(Contract, ForwardedMessagesNeedNumbers) {
  t_object* b = make("kelvory~");
  host.send(b, 0, "pos@weight 0");
  host.send(b, 0, "s@tension 2.5 7");
  host.send(b, 0, "s@tension 2.5 loud");
  EXPECT_EQ(k.calls(), (Strings{"message('pos@weight',0)", "message('s@tension',2.5,7)"}));
  EXPECT_EQ(k.posts(), Strings{"kelvory~: s@tension expects numbers."});
}

// Setting arguments are typed letter by letter. "setinfo s 1.5 zz" looks up s and zz; s is a known
// variable, so it goes as 'p', 1.5 as 'f', and the unknown zz as 's', giving pfs. Replies echo the
// selector and first keyword, getinfo appends the answer, and an answer containing a blank is
// quoted. A bare getinfo does nothing.
TEST_F(Contract, SettingsRecords) {
  t_object* b = make("kelvory~");
  dsp(b);
  rec::answer("kelvory_get_named_variable('s')", 1);
  struct Case {
    const char* message;
    Strings calls, replies, posts;
  } cases[] = {
      {"setinfo pos@weight 0", {"get_named_variable('pos@weight')", "set_info(si:pos@weight,0)"}, {"setinfo pos@weight"}, {}},
      {"setinfo s 1.5 zz", {"get_named_variable('s')", "get_named_variable('zz')", "set_info(pfs:s,1.5,zz)"}, {"setinfo s"}, {}},
      {"setpitchbend s 2", {"get_named_variable('s')", "set_object_pitchbend(pi:s,2)"}, {"setpitchbend s"}, {}},
      {"setinfo 3", {}, {}, {"kelvory~: invalid 1st argument for 'setinfo' message, expected a keyword."}},
      {"setpitchbend 3", {}, {}, {"kelvory~: invalid 1st argument for 'setpitchbend' message, expected a keyword."}},
      {"getinfo 3", {}, {}, {"kelvory~: invalid 1st argument for 'getinfo' message, expected a keyword."}},
      {"getinfo", {}, {}, {}},
      {"getinfo type 3", {"get_named_variable('type')", "get_info_string('type',i)"}, {"getinfo type kind-3"}, {}},
      {"getinfo value-for-message s@tension", {"get_info_as_string(ss:value-for-message,s@tension)"},
       {"getinfo value-for-message s@tension 94.66"}, {}},
      {"getinfo type s", {"get_named_variable('type')", "get_named_variable('s')", "get_info_string('type',p)"},
       {"getinfo type \"object mono-string\""}, {}},
      {"recordmessages 4", {"set_info(si:record,4)"}, {}, {}},
  };
  rec::answer_text("kelvory_get_info_string('type',i)", "kind-3");
  rec::answer_text("kelvory_get_info_string('type',p)", "object mono-string");
  rec::answer_text("kelvory_get_info_as_string(ss:value-for-message,s@tension)", "94.66");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    host.send(b, 0, c.message);
    EXPECT_EQ(k.calls(), c.calls);
    EXPECT_EQ(k.messages(b), c.replies);
    EXPECT_EQ(k.posts(), c.posts);
  }
}

// The same refusal is posted differently by setinfo and by recordmessages. Neither stops the next
// vector from synthesising.
TEST_F(Contract, RefusedSettingPostsItsCodeAndTheObjectKeepsSynthesising) {
  t_object* b = make("kelvory~");
  dsp(b);
  rec::answer("kelvory_set_info", 5);
  host.send(b, 0, "setinfo bogus 1");
  EXPECT_EQ(k.posts(), Strings{"could not setinfo 5"});
  EXPECT_TRUE(k.messages(b).empty());
  host.send(b, 0, "recordmessages 2");
  EXPECT_EQ(k.posts(), Strings{"kelvory~: could not setinfo 5."});
  k.calls();
  host.processVector();
  EXPECT_EQ(k.calls(), (Strings{"error_get_code_context()", "max_synthesis_double_precision(64,1,1)"}));
}

// The engine's answers: three variables, s a simple object, and the other two accesses. One
// controller entry exists, and mode 2 of s has a frequency and a loss. The controller name lookup
// answers 1 for "nobody", which yields no reply.
TEST_F(Contract, QueriesListNamesAndModes) {
  t_object* b = make("kelvory~");
  rec::answer("kelvory_script_get_num_variables", 3);
  const char* names[] = {"s", "s_access_in_1", "s_access_out_1"};
  for (int i = 0; i < 3; ++i) rec::answer_text("kelvory_get_namelist(" + std::to_string(i) + ")", names[i]);
  rec::answer("kelvory_is_simple_object(0)", 1);
  rec::answer("kelvory_is_access(1)", 1);
  rec::answer("kelvory_is_access(2)", 1);
  rec::answer("kelvory_num_ctrllist", 1);
  rec::answer_text("kelvory_get_ctrllist(0)", "s@modes");
  rec::answer("kelvory_get_named_variable('s')", 1);
  rec::answer("kelvory_get_frequency(s,2)", 260.5);
  rec::answer("kelvory_get_loss(s,2)", 1.25);
  rec::answer_text("kelvory_get_controller_internal_name_for_message('s@young')", "s_c6_2");
  rec::answer("kelvory_get_controller_internal_name_for_message('nobody')", 1);
  struct Case {
    const char* message;
    Strings replies, posts;
  } cases[] = {
      {"completenamelist", {"completenamelist s s_access_in_1 s_access_out_1"}, {}},
      {"accnamelist", {"accnamelist s_access_in_1 s_access_out_1"}, {}},
      {"objnamelist", {"objnamelist s"}, {}},
      {"ctrlnamelist", {"ctrlnamelist"}, {}},
      {"namelist", {"ctrllist s@modes"}, {}},
      {"ctrllist", {"ctrllist s@modes"}, {}},
      {"modefreqloss s 2", {"modefreqloss s 2 260.5 1.25"}, {}},
      {"modefreqloss t", {}, {"kelvory~: could not find object named 't'."}},
      {"freeze s", {"freeze s"}, {}},
      {"unfreeze s", {"unfreeze s"}, {}},
      {"freeze t", {}, {"kelvory~: could not find object named 't'."}},
      {"ctrlname s@young", {"ctrlname s_c6_2"}, {}},
      {"ctrlname nobody", {}, {}},
      {"debug", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    host.send(b, 0, c.message);
    k.calls();  // each under the mutex
    EXPECT_EQ(k.messages(b), c.replies);
    EXPECT_EQ(k.posts(), c.posts);
  }
  // "freeze s" leaves as one selector with a blank inside
  host.send(b, 0, "freeze s");
  auto all = host.outletMessages();
  ASSERT_FALSE(all.empty());
  EXPECT_STREQ(all.back().selector->s_name, "freeze s");
  EXPECT_TRUE(all.back().atoms.empty());
  // accesses are asked about every variable, the last one included
  host.send(b, 0, "accnamelist");
  Strings asked;
  for (const std::string& c : k.calls())
    if (c.rfind("is_access", 0) == 0) asked.push_back(c);
  EXPECT_EQ(asked, (Strings{"is_access(0)", "is_access(1)", "is_access(2)"}));
}

// version posts three lines: the engine's version, then the SDK line and the compilation date. For
// a "2 2" box, outlet 2 is the message outlet and inlet 0 also takes messages.
TEST_F(Contract, VersionAndAssist) {
  t_object* b = make("kelvory~ 2 2");
  rec::answer_text("kelvory_get_version", "9.8.7");
  host.send(b, 0, "version");
  EXPECT_EQ(k.calls(), Strings{"get_version()"});
  Strings posts = k.posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0], "Kelvory.framework version : 9.8.7");
  EXPECT_EQ(posts[1].rfind("kelvory-velomax~ compiled with SDK version : ", 0), 0u);
  EXPECT_EQ(posts[2].rfind("compilation date : ", 0), 0u);
  char text[512];
  struct Case {
    long io, index;
    const char* text;
  } cases[] = {{ASSIST_INLET, 0, "input signal 0, message entry, zorv file, or connection to zorv.script output"},
               {ASSIST_INLET, 1, "input signal 1"},
               {ASSIST_OUTLET, 1, "output signal 1"},
               {ASSIST_OUTLET, 2, "output messages"}};
  for (const auto& c : cases) {
    object_method(maxhost::Host::object(b), gensym("assist"), b, c.io, c.index, text);
    EXPECT_STREQ(text, c.text);
  }
}

// ---------------------------------------------------------------- reading script files

class Read : public Contract {
 protected:
  // Each Read test starts with the scripts folder on the search path and DSP running. TearDown
  // checks that reading only changes the engine's folder through chdir, never the process's own
  // working directory.
  t_object* b = nullptr;
  std::string cwd_before;
  void SetUp() override {
    char cwd[PATH_MAX];
    cwd_before = getcwd(cwd, sizeof cwd);
    host.addSearchPath(k.dir + "/scripts");
    b = make("kelvory~");
    dsp(b);
  }
  // The calls of a read of `name` whose file lies in `folder`, running `lines`.
  Strings expected(const std::string& folder, const Strings& lines) {
    Strings want{"chdir('" + folder + "')", "set_info(sd:sample-rate,48000)"};
    for (const std::string& l : lines) want.push_back("execute_script('" + l + "')");
    want.push_back("chdir('" + k.dir + "')");
    return want;
  }
  // A ready object makes exactly two calls per vector, the error-context check and synthesis;
  // anything else counts as not synthesising.
  bool synthesises() {
    k.calls();
    host.processVector();
    return k.calls().size() == 2;
  }
  void TearDown() override {
    char cwd[PATH_MAX];
    EXPECT_EQ(cwd_before, getcwd(cwd, sizeof cwd)) << "the process directory changed";
  }
};

// The read is deferred to the queue, which holds one item. "\r\n" is split at both characters, so
// an empty line runs between each pair; a last line without a newline still runs.
TEST_F(Read, FileOnTheSearchPathRunsEveryLineOnTheQueue) {
  k.write("scripts/model.txt", "new()\r\nx = 1\r\ny = 2");
  host.send(b, 0, "read model.txt");
  EXPECT_TRUE(k.calls().empty());  // deferred
  EXPECT_EQ(host.pumpQueue(), 1);
  EXPECT_EQ(k.calls(), expected(k.dir + "/scripts", {"new()", "", "x = 1", "", "y = 2"}));
  EXPECT_EQ(k.messages(b), Strings{"read model.txt"});
  EXPECT_TRUE(k.posts().empty());
  EXPECT_TRUE(synthesises());
}

// A relative path is resolved from the default folder. In "a\n\nb\n" the blank line runs as an
// empty script, while the final newline adds none.
TEST_F(Read, PathsRelativeToTheDefaultFolderAndAbsolute) {
  std::string full = k.write("sub/m.txt", "a\n\nb\n");
  host.send(b, 0, "read sub/m.txt");
  host.send(b, 0, ("read " + full).c_str());
  host.pumpQueue();
  Strings want = expected(k.dir + "/sub", {"a", "", "b"});
  Strings twice = want;
  twice.insert(twice.end(), want.begin(), want.end());
  EXPECT_EQ(k.calls(), twice);
  EXPECT_EQ(k.messages(b), (Strings{"read sub/m.txt", "read " + full}));
}

// The failing line b ends the read, so c never runs, yet the folder is still restored. The post
// names the file and no read reply is sent.
TEST_F(Read, FailingLineStopsTheReadAndLeavesTheObjectSilent) {
  k.write("scripts/bad.txt", "a\nb\nc\n");
  rec::answer("kelvory_execute_script('b')", 4);
  host.send(b, 0, "read bad.txt");
  host.pumpQueue();
  EXPECT_EQ(k.calls(), expected(k.dir + "/scripts", {"a", "b"}));
  EXPECT_EQ(k.posts(), Strings{"while executing script [bad.txt]"});
  EXPECT_TRUE(k.messages(b).empty());
  EXPECT_FALSE(synthesises());
  ASSERT_TRUE(host.startDsp(48000, 64));  // every DSP start makes it ready again
  EXPECT_TRUE(synthesises());
}

// A numeric argument is refused when sent, so its post comes first, before the queued reads. The
// error code in a post is whatever the host's file lookup returned. A cancelled dialog posts
// nothing, and a chosen file is echoed by its name alone.
TEST_F(Read, MissingFilesAndDialogs) {
  host.send(b, 0, "read nothing.txt");
  host.send(b, 0, "read no/such.txt");
  host.send(b, 0, "read");  // the dialog is cancelled
  host.send(b, 0, "read 5");
  host.pumpQueue();
  EXPECT_TRUE(k.calls().empty());
  EXPECT_EQ(k.posts(), (Strings{"kelvory~: read expects a file name.",
                                "kelvory~: error 1 in determining file 'nothing.txt'.",
                                "kelvory~: error -1 in determining file 'no/such.txt'."}));
  std::string chosen = k.write("picked/p.txt", "z = 1");
  host.scriptOpenDialog({false, chosen});
  host.send(b, 0, "read");
  host.pumpQueue();
  EXPECT_EQ(k.calls(), expected(k.dir + "/picked", {"z = 1"}));
  EXPECT_EQ(k.messages(b), Strings{"read p.txt"});
}

// When the engine refuses the folder, the lines still run. Since the directory never changed,
// there is no chdir back, and the read is still echoed.
TEST_F(Read, EngineRefusingTheFolderKeepsItsDirectory) {
  k.write("scripts/m.txt", "a");
  rec::answer("kelvory_chdir('" + k.dir + "/scripts')", 1);
  host.send(b, 0, "read m.txt");
  host.pumpQueue();
  EXPECT_EQ(k.calls(), (Strings{"chdir('" + k.dir + "/scripts')", "set_info(sd:sample-rate,48000)", "execute_script('a')"}));
  EXPECT_EQ(k.posts(), Strings{"kelvory~: could not perform change directory"});
  EXPECT_EQ(k.messages(b), Strings{"read m.txt"});
}

// Freeing drops the queued read, so the queue runs nothing, and the object's clock makes no later
// calls.
TEST_F(Read, FreeCancelsAQueuedRead) {
  k.write("scripts/m.txt", "a");
  host.send(b, 0, "read m.txt");
  host.freeBox(b);
  EXPECT_EQ(k.calls(), (Strings{"clear()", "destroy_context()"}));
  EXPECT_EQ(host.pumpQueue(), 0);
  host.advance(100);
  host.pumpClocks();  // the clock is gone with the object
  EXPECT_TRUE(k.calls().empty());
}

// The file holds an embedded NUL, 16 bytes in all; the reader returns every one of them. A file
// absent from the search path returns -1 and posts the lookup's code.
TEST_F(Contract, FileReaderFindsFilesOnTheSearchPath) {
  t_object* b = make("kelvory~");
  std::string text("modes\n1 2 3\0tail", 16);
  k.write("data/modes.txt", text);
  host.addSearchPath(k.dir + "/data");
  host.send(b, 0, "foreignreadersetup");
  EXPECT_EQ(k.calls(), Strings{"set_foreign_file_reader(function)"});
  kelvory_context* ctx = KelvoryHost::context();
  std::string got;
  EXPECT_EQ(rec::read_file(ctx, "modes.txt", &got), 0);
  EXPECT_EQ(got, text);  // every byte, the size without the terminator
  EXPECT_EQ(rec::read_file(ctx, "absent.txt", &got), -1);
  EXPECT_EQ(k.posts(), Strings{"kelvory~: error 1 in determining file 'absent.txt'."});
}

}  // namespace
