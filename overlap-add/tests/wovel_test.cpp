/*
 * Exercises the wovel runtime through a host harness. It covers the DSP-setting and lag queries,
 * the shared scheduler that timed objects move once per signal vector, clock-driven firing of
 * scheduled entries, matrix queues, delay-line objects with the holder that accepts them, and the
 * interpolated paste of DelayCore. Each test gets a fresh fixture: wovel_init is called in SetUp,
 * and a maxhost::Host drives sample rate, host time and clocks through configure, startDsp,
 * setTime, advance and pumpClocks. Timed objects are used in a fixed order: init, reset, then
 * enter, advance and exit for each vector, then delete.
 */
#include "wovel/wovel.h"
#include "maxhost/harness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

class Wovel : public ::testing::Test {
protected:
  void SetUp() override { wovel_init(); }
  maxhost::Host host;
};

// Runs first in its own process under ctest: nothing has started the DSP yet.
TEST_F(Wovel, DspQueriesBeforeTheFirstDspStart) {
  // The zeros and the 1.0 sample rate match what jxmrte_get_dsp_settings answers before the first
  // DSP start.
  EXPECT_EQ(wovel_get_sync(), 0);
  EXPECT_EQ(wovel_get_buffer_size(), 0);
  EXPECT_EQ(wovel_get_vector_size(), 0);
  EXPECT_EQ(wovel_get_sr(), 1.0);
  EXPECT_EQ(wovel_get_lag(), 0);
}

TEST_F(Wovel, LagFollowsWhereTheSchedulerRuns) {
  // The fourth argument is the setting that wovel_get_sync reports after the restart below; here
  // it is 0.
  host.configure(44100, 64, 512, 0);
  ASSERT_TRUE(host.startDsp(44100, 64));
  EXPECT_EQ(wovel_get_sr(), 44100.0);
  EXPECT_EQ(wovel_get_vector_size(), 64);
  EXPECT_EQ(wovel_get_buffer_size(), 512);
  EXPECT_EQ(wovel_get_lag(), 512); // I/O buffer without the scheduler in the audio interrupt
  host.stopDsp();
  host.configure(44100, 64, 512, 1);
  ASSERT_TRUE(host.startDsp(44100, 64));
  EXPECT_EQ(wovel_get_sync(), 1);
  EXPECT_EQ(wovel_get_lag(), 64); // the vector size with it
  host.stopDsp();
}

// One vector of work for one timed object, in the order the runtime needs around a perform: enter,
// advance, exit.
void vector_of(wovel_scheduled *obj) {
  wovel_scheduled_enter(obj);
  wovel_scheduled_advance(obj);
  wovel_scheduled_exit(obj);
}

TEST_F(Wovel, TwoUsersPerVectorMoveTheTickOnceAndDeltaFollowsHostTime) {
  wovel_scheduled a, b;
  wovel_scheduled_init(&a, 0);
  wovel_scheduled_init(&b, 0);
  host.setTime(1000);
  // Both objects are reset at 48 kHz, vector 64, with host time at 1000 ms, so delta starts at 0.
  wovel_scheduled_reset(&a, 48000, 64);
  wovel_scheduled_reset(&b, 48000, 64);
  // The scheduler is global and shared by both objects; the loop checks that it moves one vector
  // per round, not one per object.
  wovel_scheduler *s = wovel_get_globals()->scheduler;
  EXPECT_EQ(wovel_get_delta(), 0.0); // a message at the DSP start
  for (int v = 1; v <= 3; ++v) {
    vector_of(&a);
    vector_of(&b);
    // After round v the tick is 64 * v (192 after the third) and the previous tick is 64 * (v -
    // 1). Both local times equal the tick, so the second advance in the same vector adds nothing.
    EXPECT_EQ(s->tick_time.load(), 64.0 * v);
    EXPECT_EQ(s->prev_tick_time.load(), 64.0 * (v - 1));
    EXPECT_EQ(a.local_time, 64.0 * v);
    EXPECT_EQ(b.local_time, 64.0 * v);
    EXPECT_DOUBLE_EQ(wovel_get_delta(), -64.0); // just after a vector
    // Delta is message time minus the tick. Right after a vector the message time equals the
    // previous tick, so delta is -64; 0.5 ms at 48 kHz is 24 samples, which gives -64 + 24 = -40,
    // and the time reads previous tick + 24.
    host.advance(0.5);                          // 24 samples of message time
    EXPECT_DOUBLE_EQ(wovel_get_delta(), -40.0);
    EXPECT_DOUBLE_EQ(wovel_get_time(), 64.0 * (v - 1) + 24.0);
    // 64 / 48 ms is one vector at 48 kHz, so the rest of it brings delta back to 0.
    host.advance(64 / 48.0 - 0.5); // the next vector starts
    EXPECT_NEAR(wovel_get_delta(), 0.0, 1e-9);
  }
  wovel_scheduled_delete(&a);
  wovel_scheduled_delete(&b);
}

std::vector<double> g_seen_times;
// Fire callback: records the time it is called with and the time wovel_get_time gives inside it,
// so the test can check that the two agree.
void note_time(wovel_scheduled *, double time) {
  g_seen_times.push_back(time);
  g_seen_times.push_back(wovel_get_time());
}

TEST_F(Wovel, ScheduledEntriesFireFromTheClockAtTheirTime) {
  wovel_scheduled a;
  wovel_scheduled_init(&a, 0);
  a.fire = note_time;
  wovel_scheduled_reset(&a, 48000, 64);
  vector_of(&a);
  vector_of(&a);
  // Scheduling is done between enter and exit, as inside a perform, after two vectors have started
  // the scheduler.
  wovel_scheduled_enter(&a);
  wovel_scheduled_schedule(&a, 100);
  wovel_scheduled_exit(&a);
  g_seen_times.clear();
  // The entry fires only when the host's clocks are pumped, not during the vectors. Afterwards
  // clock_armed is 0, so no clock is left pending.
  host.pumpClocks();
  EXPECT_EQ(g_seen_times, (std::vector<double>{100, 100})); // the timebase's time inside the callback
  EXPECT_EQ(wovel_get_globals()->scheduler->clock_armed.load(), 0);
  wovel_scheduled_delete(&a);
}

TEST_F(Wovel, QueuesHandNodesOnAndReleaseTheirMatrices) {
  wovel_scheduled owner;
  wovel_scheduled_init(&owner, 0);
  wovel_scheduled_reset(&owner, 48000, 64);
  wovel_queue q;
  ASSERT_EQ(wovel_queue_init(&q, &owner), 0);
  EXPECT_EQ(wovel_queue_head(&q), nullptr);
  // The tail matrix is the one a writer fills. extend makes it readable at the head and supplies a
  // fresh tail, next consumes the head, and the following extend reuses the consumed node, so its
  // matrix is handed out again.
  fmat *written = wovel_queue_tail(&q);
  ASSERT_NE(written, nullptr);
  ASSERT_EQ(wovel_queue_extend(&q), 0);
  EXPECT_EQ(wovel_queue_head(&q), written);
  EXPECT_NE(wovel_queue_tail(&q), written);
  wovel_queue_next(&q);
  EXPECT_EQ(wovel_queue_head(&q), nullptr);
  ASSERT_EQ(wovel_queue_extend(&q), 0); // reuses the node that was read
  EXPECT_EQ(q.tail->matrix, written);
  wovel_queue_destroy(&q); // ASan reports matrices that destroy does not release
  // After destroy the node list is empty.
  EXPECT_EQ(q.first, nullptr);
  wovel_scheduled_delete(&owner);
}

TEST_F(Wovel, DelayLineClassArgumentsAndDescription) {
  const struct {
    std::vector<t_atom> args;
    int type;
    double size;
    int channels;
  } cases[] = {
      {{}, -1, 100, 1},
      {{maxhost::atomSym("read"), maxhost::atomLong(50), maxhost::atomLong(2)}, 0, 50, 2},
      {{maxhost::atomSym("write"), maxhost::atomFloat(2.5)}, 1, 2.5, 1},
      {{maxhost::atomSym("other"), maxhost::atomLong(10)}, -1, 10, 1},
  };
  // With no arguments or an unknown first word, the type stays -1 with size 100 and one channel.
  // "read" and "write" set type 0 and 1, the next number sets the size and a third sets the
  // channel count. The description gains a second atom only when a type is set.
  for (const auto &c : cases) {
    jxk_object *o = jxk_object_create(_delayline_class, static_cast<long>(c.args.size()), c.args.data());
    ASSERT_NE(o, nullptr);
    wovel_delayline *line = reinterpret_cast<wovel_delayline *>(o);
    EXPECT_EQ(line->type, c.type);
    EXPECT_EQ(line->size, c.size);
    EXPECT_EQ(line->core->channels, c.channels);
    EXPECT_EQ(line->unit, WOVEL_UNIT_MSEC);
    // No ring is sized at creation.
    EXPECT_EQ(line->core->ring_length, 0);
    jxk_array d;
    jxk_array_init(&d);
    jxk_object_describe(o, &d);
    ASSERT_GE(d.count, 1);
    EXPECT_STREQ(d.atoms[0].a_w.w_sym->s_name, "delayline");
    EXPECT_EQ(d.count, c.type >= 0 ? 2 : 1);
    jxk_array_free(&d);
    // Each object was created with count 0 and never retained, so this one release destroys it.
    jxk_object_release(o);
  }
  // wovel_unit_from_symbol accepts the spellings tested for wovel_unit_from_name and refuses the
  // same unknown word.
  EXPECT_EQ(wovel_unit_from_symbol(gensym("Hz")), 4);
  EXPECT_EQ(wovel_unit_from_symbol(gensym("hz")), 4);
  EXPECT_EQ(wovel_unit_from_symbol(gensym("minutes")), 0);
}

TEST_F(Wovel, HolderTakesDelayLinesOfTheRequestedTypeOnly) {
  t_object *box = host.createBox("example.gain~");
  // The holder is initialised even if the box could not be made and poster is null.
  t_object *poster = box ? maxhost::Host::object(box) : nullptr;
  wovel_delayline_holder h;
  wovel_delayline_max_object_init(&h, poster, nullptr);
  t_atom args[1] = {maxhost::atomSym("read")};
  jxk_object *reader = jxk_object_create(_delayline_class, 1, args);
  // The test keeps its own reference, so the reader outlives the holder. A successful set adds the
  // holder's reference, which makes the count 2.
  jxk_object_retain(reader);
  t_atom ref;
  jxmrte_atom_set_object(&ref, reader);
  // Offering a read line where a write line is required is refused with a posted message, and
  // h.line stays null.
  wovel_delayline_max_object_set(&h, 1, &ref, WOVEL_DELAYLINE_WRITE);
  EXPECT_EQ(h.line, nullptr);
  EXPECT_NE(host.postText().find("delay line of type 'write' required"), std::string::npos) << host.postText();
  wovel_delayline_max_object_set(&h, 1, &ref, WOVEL_DELAYLINE_READ);
  EXPECT_EQ(h.line, reinterpret_cast<wovel_delayline *>(reader));
  EXPECT_EQ(jxk_object_refcount(reader), 2);
  wovel_delayline_max_object_free(&h);
  // Freeing the holder dropped its reference, so this release goes from 1 to 0, destroys the
  // reader and answers 1.
  EXPECT_EQ(jxk_object_release(reader), 1);
}

// ---------------------------------------------------------------- interpolated pastes

// Pastes x (one column) at offset with delta -lag (t = 0) into a 1-channel line of length 64,
// vector 8, lag 8, and renders 20 vectors.
std::vector<double> render(const std::vector<float> &x, double offset, bool interp, int64_t frames = -1) {
  wovel::DelayCore core(1);
  // reset(64, 8, 8, 1000) gives the line length 64, vector 8 and lag 8 that the rendered tests
  // rely on.
  EXPECT_EQ(core.reset(64, 8, 8, 1000), wovel::ResetStatus::ok);
  uint64_t late = 0;
  // Delta -8 is the negated lag, so the paste counts as t = 0 and its first frame lands at offset.
  // A negative frames argument pastes all of x.
  core.paste(x.data(), frames < 0 ? static_cast<int64_t>(x.size()) : frames, 1, 1, offset, -8, 0, interp,
             jxk_cubic_table, &late);
  std::vector<double> out, buf(8);
  double *outs[] = {buf.data()};
  // 20 vectors of 8 give 160 output frames, more than the 64-frame line, so the frames a paste did
  // not reach are expected to read 0.
  for (int v = 0; v < 20; ++v) {
    core.perform(outs, 1, 8);
    out.insert(out.end(), buf.begin(), buf.end());
  }
  return out;
}

// At whole-frame offsets the table row used is row 0, (1, 0, 0, 0), so the cubic path must give
// exactly the plain samples.
TEST_F(Wovel, InterpolatedPasteAtWholeFramesEqualsThePlainOneBitForBit) {
  const std::vector<float> x = {0.25f, -1.5f, 3.0f, 0.125f, 7.0f, -2.0f};
  // At offset 60 only frames 60 to 63 fit in the 64-frame line, so the last-frame check is limited
  // to offsets below 58.
  for (double offset : {0.0, 1.0, 5.0, 40.0, 60.0 /* shortened */}) {
    const std::vector<double> plain = render(x, offset, false);
    const std::vector<double> interp = render(x, offset, true);
    EXPECT_EQ(interp, plain) << offset;
    if (offset < 58) {
      EXPECT_EQ(plain[static_cast<size_t>(offset) + 5], -2.0) << "the last frame";
    }
  }
}

TEST_F(Wovel, InterpolatedPasteReproducesACubicAtFractionalPositions) {
  // The input follows a cubic, which four-tap Lagrange weights reproduce exactly, so fractional
  // positions can be checked against the formula itself.
  auto cubic = [](double i) { return 0.0005 * i * i * i - 0.01 * i * i + 0.05 * i + 0.3; };
  std::vector<float> x(24);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(cubic(static_cast<double>(i)));
  for (int r : {1, 64, 128, 200, 255}) {
    // f = r / 256 selects table row r. For example, r = 64 gives f = 0.25 and offset 9.75.
    const double f = r / 256.0;      // e - p
    const double offset = 10.0 - f; // p = 10 - f, e = 10
    const std::vector<double> out = render(x, offset, true);
    // Frame 9 + j holds the input at j - 1 + f; away from the ends all four taps exist.
    for (int j = 1; j <= 21; ++j)
      EXPECT_NEAR(out[static_cast<size_t>(9 + j)], cubic(j - 1 + f), 1e-5) << "row " << r << " frame " << 9 + j;
    EXPECT_EQ(out[8], 0.0) << "nothing before e - 1";
    // m + 1 frames: the last input frame still lands (mostly) in frame e - 1 + m.
    EXPECT_NEAR(out[static_cast<size_t>(9 + 24)], (1 - f) * (2 - f) * (3 - f) / 6 * x[23], 1e-5) << r;
    EXPECT_EQ(out[static_cast<size_t>(9 + 25)], 0.0);
  }
}

TEST_F(Wovel, ShortenedInterpolatedPasteWritesNothingBeyondTheDelay) {
  std::vector<float> x(10, 1.0f);
  const std::vector<double> out = render(x, 59.5, true); // s = 59, m = 5 of 10
  // Frames 59 .. 63 (e - 1 = 59): no frame e - 1 + m = 64.
  EXPECT_NE(out[59], 0.0);
  EXPECT_NE(out[63], 0.0);
  EXPECT_EQ(out[64], 0.0);
}

} // namespace
