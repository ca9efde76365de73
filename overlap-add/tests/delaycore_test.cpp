/*
 * Tests wovel::DelayCore on its own, with no host. A Line resets a core at 1000 Hz, runs perform
 * one vector at a time and appends each channel's output to `out` by absolute frame. Each test
 * pastes through the core's queue and checks where values come out: placement, overlaps, ring
 * sizing and reuse, clears, a full queue, an oversized ring and outlets beyond the channel count.
 */
#include "wovel/delaycore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using wovel::DelayCore;
using wovel::PasteStatus;
using wovel::ResetStatus;

// A line with its output recorded by absolute frame.
struct Line {
  explicit Line(int channels, double length = 16, int lag = 4, int vector = 4) : core(channels), vector(vector) {
    EXPECT_EQ(core.reset(length, lag, vector, 1000.0), ResetStatus::ok);
    out.resize(static_cast<size_t>(channels));
  }
  // Each vector is written to scratch buffers and then appended, so out[c][n] is what channel c
  // played at frame n since construction.
  void run(int vectors) {
    std::vector<std::vector<double>> buf(out.size(), std::vector<double>(static_cast<size_t>(vector)));
    std::vector<double *> ptrs;
    for (auto &b : buf) ptrs.push_back(b.data());
    for (int v = 0; v < vectors; ++v) {
      core.perform(ptrs.data(), static_cast<int32_t>(ptrs.size()), vector);
      for (size_t c = 0; c < out.size(); ++c) out[c].insert(out[c].end(), buf[c].begin(), buf[c].end());
    }
  }
  PasteStatus paste(const std::vector<float> &x, long columns, double offset, double delta, int first = 0,
                    long step = 0) {
    // With a step, the frame count rounds up so a partial last stride still counts. For example, 7
    // values at step 3 give (7 + 2) / 3 = 3 frames, read from indices 0, 3 and 6. Without a step,
    // the values are whole rows of `columns`.
    const long frames = step ? (static_cast<long>(x.size()) + step - 1) / step
                             : static_cast<long>(x.size()) / columns;
    return core.paste(x.data(), frames, columns, step ? step : columns, offset, delta, first, false, nullptr, &late);
  }
  DelayCore core;
  int vector;
  uint64_t late = 0;
  std::vector<std::vector<double>> out;
};

struct Sample {
  int channel;
  int frame; // absolute frame read
  double value;
};

struct PasteCase {
  const char *what;
  int warmup_vectors; // perform vectors before the paste
  std::vector<float> values;
  long columns;
  long step; // 0: rows of `columns` values
  double offset;
  double delta;
  int first_channel;
  std::vector<Sample> expected; // every other sample is 0
};

TEST(DelayCore, PastesLandWhereExpected) {
  // 2 channels, length 16, vector 4, lag 4: the ring holds 20 frames. delta -4 gives t = 0.
  const PasteCase cases[] = {
      {"at the read point", 0, {1, 2, 3}, 1, 0, 0, -4, 0, {{0, 0, 1}, {0, 1, 2}, {0, 2, 3}}},
      {"delta 0 adds the lag", 0, {1}, 1, 0, 0, 0, 0, {{0, 4, 1}}},
      {"delta beyond 0 is limited to the lag", 0, {1}, 1, 0, 0, 9, 0, {{0, 4, 1}}},
      {"delta below -lag is limited to 0", 0, {1}, 1, 0, 0, -50, 1, {{1, 0, 1}}},
      {"offset beyond the length", 0, {1, 2}, 1, 0, 20, -4, 0, {}},
      {"offset at the length", 0, {1, 2}, 1, 0, 16, -4, 0, {}},
      {"negative offset is 0", 0, {5}, 1, 0, -3, -4, 0, {{0, 0, 5}}},
      {"shortened at the end", 0, {1, 2, 3, 4}, 1, 0, 14, -4, 0, {{0, 14, 1}, {0, 15, 2}}},
      {"rounding at .5 goes up", 0, {7}, 1, 0, 2.5, -4, 0, {{0, 3, 7}}},
      {"rounding below .5 goes down", 0, {7}, 1, 0, 2.49, -4, 0, {{0, 2, 7}}},
      {"two columns from channel 1 wrap", 0, {1, 10, 2, 20}, 2, 0, 1, -4, 1, {{1, 1, 1}, {1, 2, 2}, {0, 1, 10}, {0, 2, 20}}},
      {"first channel beyond the count wraps", 0, {3}, 1, 0, 0, -4, 5, {{1, 0, 3}}},
      {"wraps past the ring's end", 4, {1, 2, 3, 4, 5}, 1, 0, 2, 0, 0,
       {{0, 22, 1}, {0, 23, 2}, {0, 24, 3}, {0, 25, 4}, {0, 26, 5}}},
      {"vector with a step", 0, {1, -1, -1, 2, -1, -1, 3}, 1, 3, 0, -4, 0, {{0, 0, 1}, {0, 1, 2}, {0, 2, 3}}},
  };
  // Each case gets a fresh two-channel line. Its 12 recorded vectors (48 frames) pass over the
  // 20-frame ring twice, so a sample read twice or never cleared would show up.
  for (const PasteCase &c : cases) {
    Line line(2);
    // In the ring-wrap case, four warm-up vectors move the read point to frame 16. Offset 2 plus
    // the lag of 4 then lands at frame 22, past the ring's end.
    line.run(c.warmup_vectors);
    line.paste(c.values, c.columns, c.offset, c.delta, c.first_channel, c.step);
    line.run(12);
    std::vector<std::vector<double>> expected(2, std::vector<double>(line.out[0].size(), 0.0));
    for (const Sample &s : c.expected) expected[static_cast<size_t>(s.channel)][static_cast<size_t>(s.frame)] += s.value;
    EXPECT_EQ(line.out, expected) << c.what;
    EXPECT_EQ(line.late, 0u) << c.what;
  }
}

// Frames 2 and 3 get both pastes and must read 2. The rest of the 80 frames, four passes over the
// ring, must be 0, which shows each slot is cleared once read.
TEST(DelayCore, OverlappingPastesAddAndEverySampleIsReadOnce) {
  Line line(1);
  line.paste({1, 1, 1, 1}, 1, 0, -4);
  line.paste({1, 1, 1, 1}, 1, 2, -4);
  line.run(20); // 80 frames: the ring wraps four times
  std::vector<double> expected(80, 0.0);
  const double sums[] = {1, 1, 2, 2, 1, 1};
  for (int i = 0; i < 6; ++i) expected[static_cast<size_t>(i)] = sums[i];
  EXPECT_EQ(line.out[0], expected);
}

// The ring is the rounded-up length plus the lag, rounded up to whole vectors. For example, 4410 +
// 512 = 4922 becomes 4928 (77 × 64), and 9.6 becomes 10, plus 4 is 14, rounded up to 16.
TEST(DelayCore, RingSizes) {
  const struct {
    double length;
    int lag, vector;
    int32_t want_length, want_ring;
  } cases[] = {
      {4410, 512, 64, 4410, 4928}, // 100 ms at 44.1 kHz, I/O buffer 512
      {4800, 64, 64, 4800, 4864},  // 100 ms at 48 kHz, scheduler in the audio interrupt
      {9.6, 4, 4, 10, 16},         // fractions round up
      {0, 64, 64, 0, 64},
  };
  for (const auto &c : cases) {
    DelayCore core(2);
    ASSERT_EQ(core.reset(c.length, c.lag, c.vector, 48000), ResetStatus::ok);
    EXPECT_EQ(core.length, c.want_length);
    EXPECT_EQ(core.ring_length, c.want_ring);
    EXPECT_EQ(core.guard, 4);
    EXPECT_EQ(core.frames, core.block + 4);
  }
}

// A reset with the same sizes keeps the block, the unread paste and the position. A shorter ring
// (8 + 4 = 12) reuses the 20-frame block but clears it and restarts at 0. Only a longer ring grows
// capacity, here to 104.
TEST(DelayCore, CapacityNeverShrinksAndResetKeepsContentWhenTheRingStays) {
  Line line(1, 16, 4, 4);
  const float *block = line.core.block;
  line.paste({9}, 1, 10, -4);
  line.run(1); // applied, not yet read
  ASSERT_EQ(line.core.reset(16, 4, 4, 1000), ResetStatus::ok); // same ring: content and position stay
  EXPECT_EQ(line.core.block, block);
  line.run(3);
  EXPECT_EQ(line.out[0][10], 9.0);

  line.paste({9}, 1, 10, -4);
  line.run(1);
  ASSERT_EQ(line.core.reset(8, 4, 4, 1000), ResetStatus::ok); // shorter ring: cleared, same block
  EXPECT_EQ(line.core.block, block);
  EXPECT_EQ(line.core.capacity, 20);
  EXPECT_EQ(line.core.ring_length, 12);
  EXPECT_EQ(line.core.position, 0);
  line.run(5);
  double total = 0;
  for (size_t i = 16; i < line.out[0].size(); ++i) total += line.out[0][i];
  EXPECT_EQ(total, 0.0);

  ASSERT_EQ(line.core.reset(100, 4, 4, 1000), ResetStatus::ok); // longer: a new block
  EXPECT_EQ(line.core.capacity, 104);
}

// The clear is queued between the two pastes and applied in that order. It wipes the first paste
// and keeps the second at frame 3.
TEST(DelayCore, ClearIsOrderedWithPastes) {
  Line line(1);
  line.paste({1, 1}, 1, 0, -4);
  ASSERT_EQ(line.core.clear(), PasteStatus::pasted);
  line.paste({5}, 1, 3, -4);
  line.run(2);
  std::vector<double> expected(8, 0.0);
  expected[3] = 5;
  EXPECT_EQ(line.out[0], expected);
}

// After kQueueCapacity pastes, later pastes and clears are dropped with queue_full. One perform
// applies them all at frame 0, and then the queue accepts again.
TEST(DelayCore, FullQueueDropsThePasteUntilPerformRuns) {
  Line line(1);
  for (size_t i = 0; i < DelayCore::kQueueCapacity; ++i) ASSERT_EQ(line.paste({1}, 1, 0, -4), PasteStatus::pasted);
  EXPECT_EQ(line.paste({1}, 1, 0, -4), PasteStatus::queue_full);
  EXPECT_EQ(line.core.clear(), PasteStatus::queue_full);
  line.run(1);
  EXPECT_EQ(line.out[0][0], static_cast<double>(DelayCore::kQueueCapacity));
  EXPECT_EQ(line.paste({1}, 1, 0, -4), PasteStatus::pasted);
}

// Both lengths give too_large and leave ring_length 0. Pastes then return nothing and output is
// silent after the first vector. A valid reset restores pasting.
TEST(DelayCore, RingTooLargeLeavesTheLineEmptyAndSilent) {
  for (double length : {3e9, 2147483648.0}) {
    Line line(1);
    line.paste({1, 2, 3}, 1, 0, -4);
    line.run(1);
    EXPECT_EQ(line.core.reset(length, 4, 4, 1000), ResetStatus::too_large);
    EXPECT_EQ(line.core.ring_length, 0);
    EXPECT_EQ(line.paste({1}, 1, 0, -4), PasteStatus::nothing);
    line.run(2);
    for (size_t i = 4; i < line.out[0].size(); ++i) EXPECT_EQ(line.out[0][i], 0.0);
    EXPECT_EQ(line.core.reset(16, 4, 4, 1000), ResetStatus::ok); // recovers
    EXPECT_EQ(line.paste({1}, 1, 0, -4), PasteStatus::pasted);
  }
}

// A core that was never reset has no ring. Perform zeroes every output, including the one beyond
// the channel count, and still counts the 4 frames as read.
TEST(DelayCore, ExtraOutletsAndNoRingGiveZeros) {
  DelayCore core(1);
  std::vector<double> a(4, 7.0), b(4, 7.0);
  double *outs[] = {a.data(), b.data()};
  core.perform(outs, 2, 4); // never reset: no ring
  EXPECT_EQ(a, std::vector<double>(4, 0.0));
  EXPECT_EQ(b, std::vector<double>(4, 0.0));
  EXPECT_EQ(core.frames_read(), 4u);
}

} // namespace
