// kelvory~ across threads with the real engine: perform on an audio thread while another thread
// sends every kind of message and a third pumps the clocks and the low-priority queue. Built with
// ThreadSanitizer under the label tsan.
#include "fixture.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace kelvory_tilde_test;

namespace {

TEST(Race, PerformAgainstMessagesClocksAndReads) {
  KelvoryHost k(false);
  maxhost::Host& host = k.host;
  std::string script;
  for (const std::string& line : kDemoScript) script += line + "\n";
  k.write("demo.txt", script);
  t_object* b = k.box("kelvory~ 1 1 @precision float");
  for (const std::string& line : kDemoScript) host.send(b, 0, gensym("execute"), {maxhost::atomSym(line.c_str())});
  ASSERT_TRUE(k.posts().empty());
  host.addSearchPath(k.dir);
  const long vectors = 20000;
  std::vector<double> input(static_cast<size_t>(64 * vectors), 0.0);
  for (size_t i = 0; i < input.size(); i += 4800) input[i] = 1e-4;
  host.setInput(b, 0, input);
  ASSERT_TRUE(host.startDsp(48000, 64));
  host.resetPerformAllocations();

  std::atomic<bool> done{false};
  std::atomic<long> nonfinite{0};
  // Message rounds sent so far: the audio thread goes on until a few have been sent during its
  // run, however the machine is loaded.
  std::atomic<long> rounds{0};
  std::thread audio([&] {
    for (long v = 0; v < vectors || rounds.load() < 3; ++v) {
      host.processVector();
      if (v % 1000 == 0) host.record(b, 0);  // restarts the recording: keeps it short
    }
    done = true;
  });
  std::thread pump([&] {
    while (!done) {
      host.pumpClocks();
      host.pumpQueue();
      std::this_thread::yield();
    }
  });
  const char* messages[] = {"setinfo s@tension 90", "getinfo value-for-message s@tension", "completenamelist",
                            "accnamelist", "modefreqloss s 3", "freeze s", "unfreeze s", "reset",
                            "pos@weight 0", "pos@weight 1", "setpitchbend s 0.5", "ctrlname s@young",
                            "recordmessages 50", "read demo.txt"};
  while (!done) {
    for (const char* m : messages) host.send(b, 0, m);
    for (const std::string& line : kDemoScript) host.send(b, 0, gensym("execute"), {maxhost::atomSym(line.c_str())});
    ++rounds;
  }
  audio.join();
  pump.join();
  host.pumpQueue();
  for (double v : host.recorded(b, 0))
    if (!std::isfinite(v)) ++nonfinite;
  EXPECT_EQ(nonfinite, 0);
  EXPECT_GE(rounds.load(), 3);
  EXPECT_EQ(host.performAllocations(), 0);
  long dropouts = kelvory_tilde_dropouts(maxhost::Host::object(b));
  EXPECT_GE(dropouts, 0);
  std::printf("%ld message rounds, %ld of %ld vectors dropped\n", rounds.load(), dropouts, vectors);
}

}  // namespace
