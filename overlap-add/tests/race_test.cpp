// Paste against perform: perform runs on its own thread while this thread pastes and clears.
// Built and run under ThreadSanitizer (label tsan) as well as in the main build.
#include "wovel/wovel.h"
#include "maxhost/harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kVector = 64;
constexpr int kVectors = 20000;
constexpr int kGrain = 32;

struct Outcome {
  double output_sum = 0;
  bool whole_numbers = true;
  uint64_t pasted = 0;
  uint64_t late = 0;
  uint64_t clears = 0;
};

Outcome race(bool with_clear) {
  maxhost::Host host;
  wovel_init();
  t_atom args[3];
  atom_setsym(&args[0], gensym("write"));
  atom_setlong(&args[1], 100);
  atom_setlong(&args[2], 1);
  jxk_object *o = jxk_object_create(_delayline_class, 3, args);
  EXPECT_NE(o, nullptr);
  jxk_object_retain(o);
  wovel_delayline *line = reinterpret_cast<wovel_delayline *>(o);
  EXPECT_EQ(line->core->reset(4800, kVector, kVector, 48000), wovel::ResetStatus::ok);
  wovel_scheduled user;
  wovel_scheduled_init(&user, 0);
  wovel_scheduled_reset(&user, 48000, kVector);

  Outcome result;
  std::atomic<bool> done{false};
  std::atomic<int> paste_calls{0};
  auto one_vector = [&](std::vector<double> &buf) {
    double *outs[] = {buf.data()};
    wovel_scheduled_enter(&user);
    wovel_scheduled_advance(&user);
    line->core->perform(outs, 1, kVector);
    wovel_scheduled_exit(&user);
    for (double v : buf) {
      result.output_sum += v;
      if (v != std::floor(v)) result.whole_numbers = false;
    }
  };
  std::thread audio([&] {
    std::vector<double> buf(kVector);
    for (int v = 0; v < kVectors; ++v) {
      one_vector(buf);
      // Keep pace with the pasting thread however the machine is loaded: one paste per ten vectors.
      while (paste_calls.load(std::memory_order_relaxed) < v / 10) std::this_thread::yield();
    }
    done = true;
  });

  std::mt19937 rng(7);
  std::uniform_int_distribution<int> delay(0, 4799), pause(0, 3), choice(0, 199);
  const std::vector<float> ones(kGrain, 1.0f);
  while (!done) {
    const double d = choice(rng) < 40 ? 0.0 : delay(rng); // some at delay 0, so frames can be late
    uint64_t late = 0;
    const wovel::PasteStatus s =
        delayline_paste_slice(line, ones.data(), kGrain, 1, 1, d, wovel_get_delta(), 0, 0, &late);
    result.late += late;
    paste_calls.fetch_add(1, std::memory_order_relaxed);
    // Frames beyond the delay's end are cut before they are queued.
    if (s == wovel::PasteStatus::pasted) result.pasted += static_cast<uint64_t>(std::min<double>(kGrain, 4800 - std::floor(d)));
    if (with_clear && choice(rng) == 0 && delayline_clear(line) == wovel::PasteStatus::pasted) ++result.clears;
    for (int i = pause(rng); i > 0; --i) std::this_thread::yield();
  }
  audio.join();
  // Drain: the queue, then the whole ring.
  std::vector<double> buf(kVector);
  for (int v = 0; v < line->core->ring_length / kVector + 2; ++v) one_vector(buf);
  result.late += line->core->late_pending();
  wovel_scheduled_delete(&user);
  jxk_object_release(o);
  return result;
}

TEST(OlaRace, EveryPastedSampleIsPlayedOrCountedLate) {
  const Outcome r = race(false);
  EXPECT_GT(r.pasted, 32u * 1000);
  EXPECT_TRUE(r.whole_numbers);
  EXPECT_EQ(static_cast<uint64_t>(r.output_sum) + r.late, r.pasted);
}

TEST(OlaRace, ClearsInterleaveWithPastes) {
  const Outcome r = race(true);
  EXPECT_GT(r.clears, 0u);
  EXPECT_TRUE(r.whole_numbers);
  EXPECT_LE(static_cast<uint64_t>(r.output_sum) + r.late, r.pasted);
}

} // namespace
