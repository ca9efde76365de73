/*
 * Checks the wovel unit conversions against closed-form values. One table-driven test runs
 * wovel_unit_to_samp, wovel_samp_to_unit and wovel_unit_to_msec on a value, a unit code and a
 * sample rate. Further tests check that zero, negative and NaN inputs give 0 for codes 0 to 6,
 * that samples converted to a unit and back come out unchanged for codes 1 to 6, and how unit
 * names map to codes.
 */
#include "wovel/units.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One row of the table: fn is called as fn(value, unit, sr) and must land within tolerance of
// expected, and what labels a failure. A tolerance of 0 demands an exact result.
struct Conversion {
  const char *what;
  double (*fn)(double, int, double);
  double value;
  int unit;
  double sr;
  double expected;
  double tolerance;
};

TEST(WovelUnits, ConversionsMatchClosedForms) {
  // The period in samples of a 440 Hz tone at 44.1 kHz, about 100.227. It is the expected sample
  // count for MIDI 69 and for 6900 MIDI cents, and the input for the reverse rows.
  const double a4_period_44k = 44100.0 / 440.0;
  // Nine semitones below 440 Hz, which is the pitch the MIDI 60 row expects. Its period at 48 kHz,
  // 48000 / c4_hz ≈ 183.47 samples, goes through pow, so that row gets the looser 1e-6 tolerance.
  const double c4_hz = 440.0 * std::pow(2.0, -9.0 / 12.0); // 261.6256
  // Each row pairs a unit with its closed form. For example, 10 ms at 44.1 kHz is 10 * 44.1 = 441
  // samples, and 100 samples at 44.1 kHz is 44100 / 100 = 441 Hz. WOVEL_UNIT_NONE passes values
  // through like samples, and code 9, which no name maps to, must give 0.
  const Conversion cases[] = {
      {"10 ms at 44.1 kHz", wovel_unit_to_samp, 10, WOVEL_UNIT_MSEC, 44100, 441, 1e-9},
      {"MIDI 69 at 44.1 kHz", wovel_unit_to_samp, 69, WOVEL_UNIT_MIDI, 44100, a4_period_44k, 1e-9},
      {"MIDI cents 6900", wovel_unit_to_samp, 6900, WOVEL_UNIT_MIDICENT, 44100, a4_period_44k, 1e-9},
      {"MIDI 60 at 48 kHz", wovel_unit_to_samp, 60, WOVEL_UNIT_MIDI, 48000, 48000 / c4_hz, 1e-6},
      {"1000 Hz at 48 kHz", wovel_unit_to_samp, 1000, WOVEL_UNIT_HZ, 48000, 48, 1e-12},
      {"2 s at 48 kHz", wovel_unit_to_samp, 2, WOVEL_UNIT_SEC, 48000, 96000, 1e-9},
      {"samples stay", wovel_unit_to_samp, 17.5, WOVEL_UNIT_SAMP, 48000, 17.5, 0},
      {"no unit is samples", wovel_unit_to_samp, 17.5, WOVEL_UNIT_NONE, 48000, 17.5, 0},
      {"unknown unit", wovel_unit_to_samp, 17.5, 9, 48000, 0, 0},
      {"100 samples to Hz", wovel_samp_to_unit, 100, WOVEL_UNIT_HZ, 44100, 441, 1e-9},
      {"samples to ms", wovel_samp_to_unit, 441, WOVEL_UNIT_MSEC, 44100, 10, 1e-12},
      {"samples to s", wovel_samp_to_unit, 22050, WOVEL_UNIT_SEC, 44100, 0.5, 1e-12},
      {"period to MIDI", wovel_samp_to_unit, a4_period_44k, WOVEL_UNIT_MIDI, 44100, 69, 1e-9},
      {"period to MIDI cents", wovel_samp_to_unit, a4_period_44k, WOVEL_UNIT_MIDICENT, 44100, 6900, 1e-7},
      {"2 s to ms", wovel_unit_to_msec, 2, WOVEL_UNIT_SEC, 44100, 2000, 0},
      {"samples to ms", wovel_unit_to_msec, 441, WOVEL_UNIT_SAMP, 44100, 10, 1e-12},
      {"no unit to ms", wovel_unit_to_msec, 441, WOVEL_UNIT_NONE, 44100, 441, 0},
      {"Hz to ms", wovel_unit_to_msec, 250, WOVEL_UNIT_HZ, 44100, 4, 1e-12},
      {"MIDI 69 to ms", wovel_unit_to_msec, 69, WOVEL_UNIT_MIDI, 44100, 1000.0 / 440.0, 1e-9},
  };
  for (const Conversion &c : cases)
    EXPECT_NEAR(c.fn(c.value, c.unit, c.sr), c.expected, c.tolerance) << c.what;
}

TEST(WovelUnits, ZeroAndNegativeGiveZeroInEveryUnit) {
  // NaN is in the list, and EXPECT_EQ against 0.0 passes only if each function answers exactly 0
  // for it.
  for (double a : {0.0, -1.0, -1e9, std::nan("")}) {
    // Codes 0 through 6 are no unit plus the six codes that the Names test maps names to.
    for (int unit = 0; unit <= 6; ++unit) {
      EXPECT_EQ(wovel_samp_to_unit(a, unit, 48000), 0.0) << a << " unit " << unit;
      EXPECT_EQ(wovel_unit_to_msec(a, unit, 48000), 0.0) << a << " unit " << unit;
      EXPECT_EQ(wovel_unit_to_samp(a, unit, 48000), 0.0) << a << " unit " << unit;
    }
  }
}

TEST(WovelUnits, ConversionsRoundTrip) {
  for (int unit = 1; unit <= 6; ++unit) {
    // The tolerance scales with the value, so 4410 samples may drift by 4.41e-6 but 3 samples only
    // by 3e-9.
    for (double samples : {3.0, 100.0, 4410.0}) {
      const double there = wovel_samp_to_unit(samples, unit, 44100);
      EXPECT_NEAR(wovel_unit_to_samp(there, unit, 44100), samples, samples * 1e-9) << "unit " << unit;
    }
  }
}

TEST(WovelUnits, Names) {
  const struct {
    const char *name;
    int code;
  } names[] = {{"msec", 1}, {"msecs", 1}, {"ms", 1},      {"sec", 2},      {"secs", 2},       {"s", 2},
               {"samp", 3}, {"sample", 3}, {"samples", 3}, {"hz", 4},      {"Hz", 4},         {"midicent", 5},
               {"midicents", 5}, {"midi", 6}, {"minutes", 0}, {"HZ", 0},  {"", 0}};
  // Case matters only in part: "hz" and "Hz" both give 4 but "HZ" gives 0. Unknown names, the
  // empty name and (next line) a null pointer all give 0.
  for (const auto &n : names) EXPECT_EQ(wovel_unit_from_name(n.name), n.code) << n.name;
  EXPECT_EQ(wovel_unit_from_name(nullptr), 0);
}

} // namespace
