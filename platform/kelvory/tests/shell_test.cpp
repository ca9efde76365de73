// The engine's shell: argument records, settings and queries, messages, and the
// recording mode that hosts use in their contract tests.
#include "engine_fixture.h"
#include "kelvory_recording.h"

#include <cstring>
#include <thread>

using kelvory_test::Engine;
using kelvory_test::take_errors;
namespace rec = kelvory::recording;

namespace {

// Covers the engine's host-facing calls. Argument records are made with kelvory_alloc_arguments
// from a type string and must be freed with kelvory_free_arguments. The S, I, F and P helpers fill
// one union slot each. Settings go through kelvory_set_info, queries through the get-info calls,
// and controller values through kelvory_message; each is checked by reading the controller w back
// as text. The recording test starts the recorder before initialising and queues canned answers by
// call name. It then checks the exact log of calls, including which were made while the probe
// reported a lock and which thread ran synthesis.
TEST(Shell, ArgumentRecords) {
  Kelvory_Arguments* a = kelvory_alloc_arguments("...");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->types, "...");
  // The type text is writable in place as long as the new text has the same length.
  std::memcpy(a->types, "sid", 3);
  a->values[0].s = "x";
  a->values[1].i = -7;
  a->values[2].d = 0.5;
  EXPECT_EQ(kelvory_number_of_arguments(a->types), 3);
  // Slots are 8-byte aligned, so doubles, 64-bit integers and pointers fit.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a->values) % 8, 0u);
  kelvory_free_arguments(a);
  // An empty type string still gives a record, with zero arguments.
  Kelvory_Arguments* none = kelvory_alloc_arguments("");
  EXPECT_EQ(kelvory_number_of_arguments(none->types), 0);
  kelvory_free_arguments(none);
  char version[32];
  kelvory_get_version(version);
  EXPECT_GT(std::strlen(version), 0u);
}

// Copies values in order, so there must be no more values than type letters; the caller frees the
// record.
Kelvory_Arguments* record_of(const char* types, std::initializer_list<Kelvory_Value> values) {
  Kelvory_Arguments* a = kelvory_alloc_arguments(types);
  size_t i = 0;
  for (const auto& v : values) a->values[i++] = v;
  return a;
}

Kelvory_Value S(const char* s) { Kelvory_Value v; v.s = s; return v; }
Kelvory_Value I(long long i) { Kelvory_Value v; v.i = i; return v; }
// Clears the whole double first, so the bytes that writing only the float leaves untouched are
// zero.
Kelvory_Value F(float f) { Kelvory_Value v; v.d = 0; v.f = f; return v; }
Kelvory_Value P(kelvory_variable* p) { Kelvory_Value v; v.p = p; return v; }

TEST(Shell, SettingsQueriesAndMessages) {
  Engine e;
  e.script({"s = make_object('mono-string',10,1,94.66,1000,0.001,1e9,1,1)",
            "w = make_controller('DYNAMIC',2,-1,[1 2],'s@w')",
            "s_access_out_1 = make_access(s,0.1,'TRANS0')",
            "pin = make_point_input(2,1)",
            "o = make_point_output(s_access_out_1,3,w)"});
  // The counts are one above the highest channel numbers the script used (input 2, output 3).
  EXPECT_EQ(kelvory_get_num_input_channels(e.ctx()), 3);
  EXPECT_EQ(kelvory_get_num_output_channels(e.ctx()), 4);

  struct Case {
    const char* types;
    std::vector<Kelvory_Value> values;
    // Cases show 1 for an unknown or wrong target and 2 for a bad value.
    int answer;  // 0 accepted
    const char* value_after;  // of w, or nullptr
  };
  // An integer sets only the first element (5 2); the text value is refused and w keeps 3 1.5.
  const Case cases[] = {
      {"si", {S("s@w"), I(5)}, 0, "5 2"},
      {"sff", {S("s@w"), F(0.5f), F(1.5f)}, 0, "0.5 1.5"},
      {"pi", {P(e.var("w")), I(3)}, 0, "3 1.5"},
      {"si", {S("nobody"), I(1)}, 1, nullptr},
      {"pi", {P(e.var("s")), I(1)}, 1, nullptr},
      {"ss", {S("s@w"), S("text")}, 2, "3 1.5"},
      {"sd", {S("sample-rate"), F(0)}, 2, nullptr},
      {"si", {S("record"), I(8)}, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.types);
    Kelvory_Arguments* a = kelvory_alloc_arguments(c.types);
    // Only the listed values are written; the remaining slots stay as allocated.
    for (size_t i = 0; i < c.values.size(); ++i) a->values[i] = c.values[i];
    EXPECT_EQ(kelvory_set_info(e.ctx(), a), c.answer);
    kelvory_free_arguments(a);
    if (c.value_after) {
      EXPECT_EQ(e.info("value", "w"), c.value_after);
    }
  }
  EXPECT_EQ(e.info("record"), "8");

  // getinfo: value for a message name, type texts, message names.
  Kelvory_Arguments* a = record_of("ss", {S("value-for-message"), S("s@w")});
  char text[128];
  ASSERT_EQ(kelvory_get_info_as_string(e.ctx(), text, a), 0);
  EXPECT_STREQ(text, "3 1.5");
  kelvory_free_arguments(a);
  Kelvory_Value three = I(3), w = P(e.var("w")), s = P(e.var("s"));
  ASSERT_EQ(kelvory_get_info_string("type", 'i', &three, text), 0);
  EXPECT_STREQ(text, "access");
  ASSERT_EQ(kelvory_get_info_string("type", 'p', &w, text), 0);
  EXPECT_STREQ(text, "controller DYNAMIC");
  ASSERT_EQ(kelvory_get_info_string("type", 'p', &s, text), 0);
  EXPECT_STREQ(text, "object mono-string");
  ASSERT_EQ(kelvory_get_info_string("message-name", 'p', &w, text), 0);
  EXPECT_STREQ(text, "s@w");
  // The object s has no message name, so the query fails.
  EXPECT_NE(kelvory_get_info_string("message-name", 'p', &s, text), 0);
  Kelvory_Value big = I(99);
  // Type query for number 99 is refused.
  EXPECT_NE(kelvory_get_info_string("type", 'i', &big, text), 0);
  a = record_of("sp", {S("type"), P(e.var("s_access_out_1"))});
  ASSERT_EQ(kelvory_get_info_as_string(e.ctx(), text, a), 0);
  EXPECT_STREQ(text, "access TRANS0");
  kelvory_free_arguments(a);
  a = record_of("s", {S("colour")});
  EXPECT_NE(kelvory_get_info_as_string(e.ctx(), text, a), 0);
  kelvory_free_arguments(a);

  // Messages address controllers by message name.
  const double v[2] = {7, 8};
  // Two values set both elements; the single value below sets only the first, giving 8 8.
  EXPECT_EQ(kelvory_message(e.ctx(), "s@w", 2, v), 0);
  EXPECT_EQ(e.info("value", "w"), "7 8");
  EXPECT_EQ(kelvory_message(e.ctx(), "s@w", 1, v + 1), 0);
  EXPECT_EQ(e.info("value", "w"), "8 8");
  EXPECT_NE(kelvory_message(e.ctx(), "nobody", 1, v), 0);
  EXPECT_NE(take_errors().find("nobody"), std::string::npos);

  // Pitch bend by name; unknown objects are refused.
  a = record_of("sf", {S("s"), F(-12)});
  double f0 = e.frequency("s", 0);
  EXPECT_EQ(kelvory_set_object_pitchbend(e.ctx(), a), 0);
  EXPECT_NEAR(e.frequency("s", 0), f0 / 2, 1e-9 * f0);
  // The same record is reused by pointing its name slot at an unknown object.
  a->values[0].s = "nobody";
  EXPECT_NE(kelvory_set_object_pitchbend(e.ctx(), a), 0);
  kelvory_free_arguments(a);

  // Synthesis writes nothing into outputs the host does not have, and clears the rest.
  std::vector<double> in(64, 0.0), o0(64, 5.0);
  double* ins[1] = {in.data()};
  double* outs[1] = {o0.data()};
  EXPECT_EQ(kelvory_max_synthesis_double_precision(e.ctx(), 64, 1, 1, ins, outs), 0);
  for (double x : o0) ASSERT_EQ(x, 0);
  EXPECT_EQ(take_errors(), "");
}

// Hooks a host would install, recorded for the test below.
std::vector<std::string> g_sent;
std::string g_console;
void sender(void*, Kelvory_Arguments* m) {
  std::string s = m->values[0].s;
  // Appends each double after the first slot; to_string gives six decimals, hence "peak 1.000000
  // 0.250000".
  for (int i = 1; i <= kelvory_number_of_arguments(m->types + 1); ++i) s += " " + std::to_string(m->values[i].d);
  g_sent.push_back(s);
}
void console(const char* text, int length) { g_console.append(text, size_t(length)); }
// Answers "ok" (2 bytes) only for "there"; otherwise the buffer is freed, data is set to null and
// −1 is returned.
int reader(const char* name, char** data, long* size) {
  *data = static_cast<char*>(std::malloc(3));
  std::memcpy(*data, "ok", 3);
  *size = 2;
  return std::string(name) == "there" ? 0 : (std::free(*data), *data = nullptr, -1);
}

TEST(Shell, RecordingModeLogsAnswersAndSynthesisesZeros) {
  // While held is true the probe returns 1 and those calls are logged as locked.
  bool held = false;
  rec::start();
  rec::set_probe([&held](kelvory_context*) { return held ? 1 : 0; });
  // Answers are queued per call name; a call keyed with its arguments overrides the plain name,
  // and queued answers are used in order, the last one repeating.
  rec::answer("kelvory_get_num_output_channels", 2);
  rec::answer("kelvory_execute_script", 0);
  rec::answer("kelvory_execute_script(' bad()')", 3);
  rec::answer("kelvory_get_sample_rate", 44100);
  rec::answer("kelvory_get_sample_rate", 48000);
  rec::answer_text("kelvory_get_namelist(1)", "s");
  rec::answer("kelvory_get_named_variable('s')", 1);

  kelvory_initialize(nullptr, nullptr);
  kelvory_disable_function("play");
  kelvory_redirect_stdout_to_function(console);
  kelvory_context* ctx = kelvory_make_context();
  kelvory_set_foreign_message_sender(ctx, nullptr, sender);
  kelvory_set_foreign_file_reader(ctx, reader);
  EXPECT_EQ(kelvory_get_num_output_channels(ctx), 2);
  held = true;
  // No answer is keyed for " new()", so the plain 0 applies.
  EXPECT_EQ(kelvory_execute_script(ctx, " new()"), 0);
  EXPECT_EQ(kelvory_execute_script(ctx, " bad()"), 3);
  held = false;
  EXPECT_EQ(kelvory_get_sample_rate(ctx), 44100);
  EXPECT_EQ(kelvory_get_sample_rate(ctx), 48000);
  EXPECT_EQ(kelvory_get_sample_rate(ctx), 48000) << "the last answer stays";
  char text[128];
  kelvory_get_namelist(ctx, 1, text);
  EXPECT_STREQ(text, "s");
  // No answer was queued for namelist(0), so the text comes back empty; likewise "t" gives null.
  kelvory_get_namelist(ctx, 0, text);
  EXPECT_STREQ(text, "");
  kelvory_variable* s = kelvory_get_named_variable(ctx, "s");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(kelvory_get_named_variable(ctx, "t"), nullptr);
  kelvory_freeze_object(ctx, s);
  Kelvory_Arguments* a = record_of("si", {S("record"), I(4)});
  kelvory_set_info(ctx, a);
  kelvory_free_arguments(a);

  // Queues a message for the next synthesis call to send through the installed sender.
  rec::send_on_synthesis(ctx, "peak", {1, 0.25});
  std::vector<float> o(16, 3.0f);
  float* outs[1] = {o.data()};
  // Synthesis runs on a separate thread so the log can show its thread id.
  std::thread audio([&] { kelvory_max_synthesis(ctx, 16, 0, 1, nullptr, outs); });
  audio.join();
  for (float x : o) ASSERT_EQ(x, 0.0f);
  EXPECT_EQ(g_sent, std::vector<std::string>{"peak 1.000000 0.250000"});
  std::string contents;
  // Reads go through the installed reader; neither they nor write_stdout appear in the expected
  // log.
  EXPECT_EQ(rec::read_file(ctx, "there", &contents), 0);
  EXPECT_EQ(contents, "ok");
  EXPECT_EQ(rec::read_file(ctx, "elsewhere", &contents), -1);
  rec::write_stdout("hello\n");
  EXPECT_EQ(g_console, "hello\n");
  kelvory_destroy_context(ctx);
  // The stdout redirect is undone after stop, so it is not in the expected log.
  rec::stop();
  kelvory_redirect_stdout_to_function(nullptr);

  auto calls = rec::take();
  std::vector<std::string> lines;
  // Each line is the name, its arguments, and " locked" when the probe answered 1.
  for (const auto& c : calls) lines.push_back(c.name + "(" + c.arguments + ")" + (c.probe == 1 ? " locked" : ""));
  const std::vector<std::string> expected = {
      "kelvory_initialize(0,0)",
      "kelvory_disable_function('play')",
      "kelvory_redirect_stdout_to_function(function)",
      "kelvory_make_context()",
      "kelvory_set_foreign_message_sender(function)",
      "kelvory_set_foreign_file_reader(function)",
      "kelvory_get_num_output_channels()",
      "kelvory_execute_script(' new()') locked",
      "kelvory_execute_script(' bad()') locked",
      "kelvory_get_sample_rate()",
      "kelvory_get_sample_rate()",
      "kelvory_get_sample_rate()",
      "kelvory_get_namelist(1)",
      "kelvory_get_namelist(0)",
      "kelvory_get_named_variable('s')",
      "kelvory_get_named_variable('t')",
      "kelvory_freeze_object(s)",
      "kelvory_set_info(si:record,4)",
      "kelvory_max_synthesis(16,0,1)",
      "kelvory_destroy_context()",
  };
  EXPECT_EQ(lines, expected);
  ASSERT_EQ(calls.size(), expected.size());
  // Entry 18 is kelvory_max_synthesis and entry 17 is kelvory_set_info.
  EXPECT_NE(calls[18].thread, std::this_thread::get_id()) << "synthesis ran on its own thread";
  EXPECT_EQ(calls[17].thread, std::this_thread::get_id());
  // take empties the log, so a second take returns nothing.
  EXPECT_TRUE(rec::take().empty());
}

}  // namespace
