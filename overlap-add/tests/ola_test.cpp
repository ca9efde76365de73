/*
 * Drives wov.ola~ through the host harness at 48 kHz with 64-sample vectors and a lag of 64.
 * Creation texts and messages are checked against the object's fields and its posts. A
 * jxmtest.fmat box holding a known matrix is banged into the left inlet, and the recorded outlets
 * show where, when and how often each column plays. Further cases cover DSP off and disabled
 * states, channel 0, clear, Hann grains with and without interpolation, and allocation-free
 * perform.
 */
#include "ola/ola.h"
#include "maxhost/harness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" void jxmtest_fmat_setup(void);

namespace {

class Ola : public ::testing::Test {
protected:
  void SetUp() override {
    host.registerSetup(wov_ola_setup);
    host.registerSetup(jxmtest_fmat_setup);
    host.configure(48000, 64, 512, 1); // lag 64
  }
  t_object *make(const std::string &text) {
    t_object *box = host.createBox(text);
    EXPECT_NE(box, nullptr) << text << ": " << host.postText();
    return box;
  }
  // The harness object is read as the wov_ola struct, so tests inspect its fields directly.
  static wov_ola *ola(t_object *box) { return reinterpret_cast<wov_ola *>(maxhost::Host::object(box)); }
  maxhost::Host host;
};

// Channels are truncated and held between 1 and 64, and a negative size or delay becomes 0. The
// stored channel is the argument minus one: a larger value is held at the last channel (5 gives
// 1), and 0 or less gives -1. Unit codes are 1 ms (the default), 2 seconds and 3 samples. An
// invalid unit or interp posts an error and keeps the default.
TEST_F(Ola, CreationTexts) {
  const struct {
    const char *text;
    int channels;
    double size, delay;
    int channel, interp, unit;
    const char *post; // "" for none
  } cases[] = {
      {"wov.ola~", 1, 100, 0, 0, 0, 1, ""},
      {"wov.ola~ 0", 1, 100, 0, 0, 0, 1, ""},
      {"wov.ola~ 100", 64, 100, 0, 0, 0, 1, ""},
      {"wov.ola~ 2.9 50", 2, 50, 0, 0, 0, 1, ""},
      {"wov.ola~ 2 -5 -3", 2, 0, 0, 0, 0, 1, ""},
      {"wov.ola~ 2 100 0.2 1 @interp 1", 2, 100, 0.2, 0, 1, 1, ""},
      {"wov.ola~ 2 100 0 0", 2, 100, 0, -1, 0, 1, ""},
      {"wov.ola~ 2 100 0 5", 2, 100, 0, 1, 0, 1, ""},
      {"wov.ola~ 3 @unit sec @interp on", 3, 100, 0, 0, 1, 2, ""},
      {"wov.ola~ @unit samp", 1, 100, 0, 0, 0, 3, ""},
      {"wov.ola~ @unit minutes", 1, 100, 0, 0, 0, 1, "invalid unit: minutes"},
      {"wov.ola~ @interp maybe", 1, 100, 0, 0, 0, 1, "invalid interpolation mode maybe"},
      {"wov.ola~ @interp", 1, 100, 0, 0, 0, 1, "interp: argument required"},
  };
  for (const auto &c : cases) {
    // Posts are cleared first, so each case is judged only by what its own creation posted.
    host.clearCaptures();
    t_object *box = make(c.text);
    ASSERT_NE(box, nullptr);
    wov_ola *x = ola(box);
    EXPECT_EQ(host.numOutlets(box), c.channels) << c.text;
    EXPECT_EQ(host.numInlets(box), 3) << c.text;
    EXPECT_EQ(x->delay_line->core->channels, c.channels) << c.text;
    EXPECT_EQ(x->delay_line->size, c.size) << c.text;
    EXPECT_EQ(x->delay, c.delay) << c.text;
    EXPECT_EQ(x->channel, c.channel) << c.text;
    EXPECT_EQ(x->interp, c.interp) << c.text;
    EXPECT_EQ(x->delay_line->unit, c.unit) << c.text;
    EXPECT_EQ(x->delay_line->type, WOVEL_DELAYLINE_WRITE);
    const std::string posts = host.postText();
    if (*c.post)
      EXPECT_NE(posts.find(c.post), std::string::npos) << c.text << ": " << posts;
    else
      EXPECT_EQ(posts, "") << c.text;
    host.freeBox(box);
  }
}

// Inlet 1 sets the delay, with negatives becoming 0. Inlet 2 maps the channel like the creation
// argument. For interp, on and yes give 1, and a number counts by its integer part, so 0.7 gives 0
// and 2 gives 1. A rejected message posts an error and leaves every field as it was.
TEST_F(Ola, Messages) {
  const struct {
    int inlet;
    const char *text;
    const char *post; // "" for none
    double delay;
    int channel, interp, unit;
  } cases[] = {
      {1, "0.5", "", 0.5, 0, 0, 1},
      {1, "-3", "", 0, 0, 0, 1},
      {2, "2", "", 0, 1, 0, 1},
      {2, "9", "", 0, 1, 0, 1},
      {2, "0", "", 0, -1, 0, 1},
      {2, "-4", "", 0, -1, 0, 1},
      {0, "interp on", "", 0, 0, 1, 1},
      {0, "interp yes", "", 0, 0, 1, 1},
      {0, "interp 0.7", "", 0, 0, 0, 1},
      {0, "interp 2", "", 0, 0, 1, 1},
      {0, "interp perhaps", "invalid interpolation mode perhaps", 0, 0, 0, 1},
      {0, "interp", "interp: argument required", 0, 0, 0, 1},
      {1, "interp 1", "inlet 1: doesn't understand message 'interp'", 0, 0, 0, 1},
      {0, "unit s", "", 0, 0, 0, 2},
      {0, "unit Hz", "", 0, 0, 0, 4},
      {0, "unit minutes", "invalid unit: minutes", 0, 0, 0, 1},
      {0, "unit 5", "invalid unit argument", 0, 0, 0, 1},
      {1, "clear", "inlet 1: doesn't understand message 'clear'", 0, 0, 0, 1},
      {0, "clear", "", 0, 0, 0, 1},
      {0, "5", "inlet 0: doesn't understand number (JXM object required)", 0, 0, 0, 1},
      {0, "jxm_obj nothing", "inlet 0: invalid JXM object identifier: nothing", 0, 0, 0, 1},
      {0, "jxm_obj", "inlet 0: missing JXM object reference", 0, 0, 0, 1},
      {1, "foo", "inlet 1: doesn't understand symbol (number required)", 0, 0, 0, 1},
      {2, "list", "inlet 2: argument missing", 0, 0, 0, 1},
  };
  for (const auto &c : cases) {
    t_object *box = make("wov.ola~ 2");
    ASSERT_NE(box, nullptr);
    host.clearCaptures();
    host.send(box, c.inlet, c.text);
    wov_ola *x = ola(box);
    const std::string posts = host.postText();
    if (*c.post)
      EXPECT_NE(posts.find(c.post), std::string::npos) << c.text << ": " << posts;
    else
      EXPECT_EQ(posts, "") << c.text;
    EXPECT_EQ(x->delay, c.delay) << c.text;
    EXPECT_EQ(x->channel, c.channel) << c.text;
    EXPECT_EQ(x->interp, c.interp) << c.text;
    EXPECT_EQ(x->delay_line->unit, c.unit) << c.text;
    host.freeBox(box);
  }
}

struct Patch {
  t_object *maker;
  t_object *ola;
};

class OlaPaste : public Ola {
protected:
  // The matrix is filled row by row, so column 0 holds 1, 2, 3, 4 and column 1 holds 10, 20, 30,
  // 40.
  Patch patch(const std::string &ola_text, const std::string &maker_text = "jxmtest.fmat 4 2") {
    Patch p{make(maker_text), make(ola_text)};
    EXPECT_TRUE(host.connect(p.maker, 0, p.ola, 0));
    host.send(p.maker, 0, "set 1 10 2 20 3 30 4 40");
    return p;
  }
  void start(const Patch &p) {
    for (int c = 0; c < host.numOutlets(p.ola); ++c) host.record(p.ola, c);
    ASSERT_TRUE(host.startDsp(48000, 64));
  }
  static double sum(const std::vector<double> &v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
  }
};

TEST_F(OlaPaste, MatrixComesOutOfBothOutletsWithinTheLagOnce) {
  Patch p = patch("wov.ola~ 2");
  start(p);
  host.runVectors(3);
  host.send(p.maker, 0, "bang"); // at a vector start: delta 0, t = lag = 64
  host.runVectors(20);
  const std::vector<double> left = host.recorded(p.ola, 0), right = host.recorded(p.ola, 1);
  ASSERT_EQ(left.size(), 23u * 64);
  // Three vectors before the bang plus the lag of 64 put the first frame at 3 × 64 + 64 = 256.
  const size_t at = 3 * 64 + 64;
  EXPECT_EQ(std::vector<double>(left.begin() + at, left.begin() + at + 4), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(std::vector<double>(right.begin() + at, right.begin() + at + 4), (std::vector<double>{10, 20, 30, 40}));
  EXPECT_EQ(sum(left), 10.0);  // read once, then cleared
  EXPECT_EQ(sum(right), 100.0);
}

TEST_F(OlaPaste, ChannelAndDelayPlaceThePaste) {
  Patch p = patch("wov.ola~ 2 100 1 2 @unit samp"); // delay 1 sample, first channel 2
  start(p);
  host.runVectors(2);
  host.send(p.maker, 0, "bang");
  host.runVectors(4);
  const std::vector<double> left = host.recorded(p.ola, 0), right = host.recorded(p.ola, 1);
  // The bang comes after two vectors, so frame 2 × 64 + 64 + 1 = 193. Channel 2 is stored as 1:
  // column 0 goes right and column 1 wraps to the left outlet.
  const size_t at = 2 * 64 + 64 + 1;
  EXPECT_EQ(right[at], 1.0); // column 0 to the second channel
  EXPECT_EQ(left[at], 10.0); // column 1 wraps to the first
  EXPECT_EQ(sum(left) + sum(right), 110.0);
}

// A bang with DSP off is dropped outright. The bang sent before disabling stays queued, the one
// sent while disabled is dropped, so after enabling one matrix plays, summing 10.
TEST_F(OlaPaste, PastesAreIgnoredWhileTheDspIsOffAndZerosComeWhileDisabled) {
  Patch p = patch("wov.ola~ 2");
  host.send(p.maker, 0, "bang"); // DSP off: dropped
  start(p);
  host.runVectors(4);
  EXPECT_EQ(sum(host.recorded(p.ola, 0)), 0.0);

  host.send(p.maker, 0, "bang");
  host.setDisabled(p.ola, true);
  host.send(p.maker, 0, "bang"); // disabled: dropped
  host.runVectors(4);
  EXPECT_EQ(sum(host.recorded(p.ola, 0)), 0.0); // zeros while disabled, the queued paste waits
  host.setDisabled(p.ola, false);
  host.runVectors(4);
  EXPECT_EQ(sum(host.recorded(p.ola, 0)), 10.0);
}

// Channel argument 0 is stored as -1, so bangs paste nothing and post nothing.
TEST_F(OlaPaste, ChannelZeroSwitchesPastingOff) {
  Patch p = patch("wov.ola~ 2 100 0 0");
  start(p);
  host.send(p.maker, 0, "bang");
  host.runVectors(4);
  EXPECT_EQ(sum(host.recorded(p.ola, 0)) + sum(host.recorded(p.ola, 1)), 0.0);
  EXPECT_EQ(host.postText(), "");
}

// A delay of 10 ms is 480 samples. The clear follows the first paste in the queue and wipes it,
// and the second paste plays within 1920 frames.
TEST_F(OlaPaste, ClearDropsWhatWasPastedBefore) {
  Patch p = patch("wov.ola~ 2 100 10");
  start(p);
  host.send(p.maker, 0, "bang");
  host.send(p.ola, 0, "clear");
  host.runVectors(2);
  host.send(p.maker, 0, "bang");
  host.runVectors(30);
  EXPECT_EQ(sum(host.recorded(p.ola, 0)), 10.0); // the second paste only
}

// The example patch driven through the harness: Hann grains every 256 samples sum to 1.
class OlaExample : public OlaPaste, public ::testing::WithParamInterface<bool> {};

// 282 grains of 512 rows are banged every 4 vectors (a 256-sample hop) over 1500 vectors, or 96000
// frames. Grains start at the lag of 64, or at 73.6 with a delay of 0.2 ms (9.6 samples), which
// needs interpolation and a looser tolerance.
TEST_P(OlaExample, HannGrainsAtHalfOverlapSumToOne) {
  {
    const bool interp = GetParam();
    Patch p = patch(interp ? "wov.ola~ 2 100 0.2 1 @interp 1" : "wov.ola~ 2 100", "jxmtest.fmat 512 2");
    std::vector<t_atom> grain;
    for (int i = 0; i < 512; ++i) {
      const float w = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / 512));
      grain.push_back(maxhost::atomFloat(w));
      grain.push_back(maxhost::atomFloat(w * 0.5f));
    }
    host.send(p.maker, 0, gensym("set"), grain);
    start(p);
    for (int k = 0; k < 282; ++k) {
      host.send(p.maker, 0, "bang");
      host.runVectors(4);
    }
    host.runVectors(1500 - 4 * 282);
    const std::vector<double> left = host.recorded(p.ola, 0), right = host.recorded(p.ola, 1);
    ASSERT_EQ(left.size(), 96000u);
    const double start = interp ? 73.6 : 64.0;
    for (size_t n = 0; n < left.size(); ++n) {
      double want = 0;
      for (int k = 0; k < 282; ++k) {
        // The expected value adds up the Hann window of every grain that covers frame n.
        const double x = static_cast<double>(n) - start - 256.0 * k;
        if (x >= 0 && x < 512) want += 0.5 - 0.5 * std::cos(2 * M_PI * x / 512);
      }
      ASSERT_NEAR(left[n], want, interp ? 1e-4 : 1e-6) << "frame " << n << (interp ? " interpolated" : "");
      ASSERT_NEAR(right[n], want / 2, interp ? 1e-4 : 1e-6) << "frame " << n;
    }
    // The last grain starts at 64 + 256 × 281 = 72000 and ends at 72512. Interpolated, it ends at
    // 72521.6, so silence is checked from 72522.
    for (size_t n = interp ? 72522 : 72512; n < left.size(); ++n) ASSERT_EQ(left[n], 0.0) << n;
  }
}
INSTANTIATE_TEST_SUITE_P(PlainAndInterpolated, OlaExample, ::testing::Bool());

// The perform allocation count, reset once DSP runs, must stay 0 through pastes, a clear and a DSP
// restart.
TEST_F(OlaPaste, PerformAllocatesNothing) {
  Patch p = patch("wov.ola~ 2 100 0.2 1 @interp 1");
  start(p);
  host.resetPerformAllocations();
  for (int k = 0; k < 40; ++k) {
    host.send(p.maker, 0, "bang");
    host.runVectors(4);
  }
  host.send(p.ola, 0, "clear");
  host.runVectors(2);
  host.stopDsp();
  ASSERT_TRUE(host.startDsp(48000, 64)); // a DSP restart
  host.send(p.maker, 0, "bang");
  host.runVectors(8);
  EXPECT_EQ(host.performAllocations(), 0);
}

} // namespace
