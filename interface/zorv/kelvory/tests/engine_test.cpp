// kelvory~ with the real engine: the string model read from a file and queried, engine objects
// named in engine messages, and the two signal chains agreeing on the demo model.
#include "fixture.h"

#include <cmath>
#include <cstring>

using namespace kelvory_tilde_test;
using Strings = std::vector<std::string>;

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(Engine, StringScriptReadFromAFileAnswersTheQueries) {
  // Without recording, no probe is installed, so the engine context has to be fetched from the
  // object itself further down.
  KelvoryHost k(false);
  std::string text;
  for (const std::string& line : kStringScript) text += line + "\n";
  k.write("string.txt", text);
  // The file sits in k.dir, which the constructor already made the host's default path; it is also
  // added as a search path before the read.
  k.host.addSearchPath(k.dir);
  t_object* b = k.box("kelvory~");
  k.host.send(b, 0, "read string.txt");
  // Queued work runs before the posts are checked, so anything the read leaves to the queue is
  // done and any complaint it posts shows up here.
  k.host.pumpQueue();
  EXPECT_TRUE(k.posts().empty());
  k.host.send(b, 0, "completenamelist");
  k.host.send(b, 0, "objnamelist");
  k.host.send(b, 0, "accnamelist");
  // The read is echoed back as well, so four messages come out: the echo plus one reply per query.
  Strings replies = k.messages(b);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0], "read string.txt");
  EXPECT_EQ(maxhost::Host::parse(replies[1]).size(), 16u) << replies[1];  // the selector and 15 names
  EXPECT_EQ(replies[2], "objnamelist s");
  EXPECT_EQ(replies[3], "accnamelist s_access_in_1 s_access_out_1");
  const double B = kPi * kPi * kPi * 1e9 * 1e-12 / (4 * 94.66);
  for (int n = 0; n < 80; ++n) {
    k.host.send(b, 0, "modefreqloss s " + std::to_string(n));
    // outletMessages returns every message so far, so back() is the reply to the query just sent.
    auto all = k.host.outletMessages();
    ASSERT_EQ(all.back().atoms.size(), 4u);
    // Mode indices are zero-based, so n = 0 is mode m = 1 and its stiffness factor is sqrt(1 + B);
    // the factor grows with m².
    double m = n + 1;
    double f = m / 2.0 * std::sqrt(94.66 / (1000 * kPi * 1e-6)) * std::sqrt(1 + B * m * m);
    EXPECT_NEAR(all.back().atoms[2].a_w.w_float, f, 1e-6) << n;
    EXPECT_NEAR(all.back().atoms[3].a_w.w_float, 1 + f / 1000, 1e-9) << n;
  }
}

// Each script line travels as one symbol atom after "execute", the way the fixture's words helper
// describes.
TEST(Engine, EngineObjectsInMessagesLeaveAsTheirNames) {
  KelvoryHost k(false);
  t_object* b = k.box("kelvory~");
  for (const std::string& line : kStringScript) k.host.send(b, 0, gensym("execute"), {maxhost::atomSym(line.c_str())});
  // Recording is off, so the context comes from the object directly rather than from the probe.
  kelvory_context* ctx = kelvory_tilde_context(maxhost::Host::object(b));
  Kelvory_Arguments* m = kelvory_alloc_arguments("...");
  // Three arguments: one string, then two engine pointers that are expected to leave as their
  // variable names.
  std::memcpy(m->types, "spp", 3);
  m->values[0].s = "touched";
  m->values[1].p = kelvory_get_named_variable(ctx, "s_access_out_1");
  m->values[2].p = kelvory_get_named_variable(ctx, "s");
  kelvory::recording::send_message(ctx, m);
  kelvory_free_arguments(m);
  // Drops the earlier outlet messages, so only what comes out by the time reset has been sent is
  // compared.
  k.messages(b);
  k.host.send(b, 0, "reset");
  EXPECT_EQ(k.messages(b), Strings{"touched s_access_out_1 s"});
}

// The demo model played for 1 s in one chain: an impulse at 100 ms, the hold released at 200 ms.
std::vector<double> play_demo(bool chain32) {
  // 48000 samples at 48 kHz is 1 s; sample 4800 is 100 ms, and vector 150 starts at 150 × 64 =
  // 9600 samples, which is 200 ms.
  KelvoryHost k(false);
  t_object* b = k.box("kelvory~ 1 1 @precision float");
  for (const std::string& line : kDemoScript) k.host.send(b, 0, gensym("execute"), {maxhost::atomSym(line.c_str())});
  EXPECT_TRUE(k.posts().empty());
  std::vector<double> input(48000, 0.0);
  input[4800] = 1e-4;
  k.host.setInput(b, 0, input);
  k.host.record(b, 0);
  k.host.useChain32(chain32);
  EXPECT_TRUE(k.host.startDsp(48000, 64));
  for (long v = 0; v < 48000 / 64; ++v) {
    // Sent before vector 150 runs, so the weight change takes effect from sample 9600.
    if (v == 150) k.host.send(b, 0, "pos@weight 0");
    k.host.runVectors(1);
  }
  return k.host.recorded(b, 0);
}

TEST(Engine, BothChainsPlayTheDemoModelAlike) {
  auto d = play_demo(false), f = play_demo(true);
  ASSERT_EQ(d.size(), f.size());
  double peak = 0, diff = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    ASSERT_TRUE(std::isfinite(d[i]) && std::isfinite(f[i]));
    peak = std::max(peak, std::fabs(d[i]));
    diff = std::max(diff, std::fabs(d[i] - f[i]));
  }
  EXPECT_GT(peak, 0);
  // The allowed difference scales with the peak, so it holds whatever the model's output level.
  EXPECT_LT(diff, 1e-3 * peak);  // single-precision vectors around the same single-precision model
  // Only d is checked directly; f is held within the diff bound above.
  for (size_t i = 0; i < 4800; ++i) ASSERT_EQ(d[i], 0.0) << i;  // silent before the impulse
}

}  // namespace
