/*
 * Converts values between samples, milliseconds, seconds, frequency and MIDI pitch, and maps unit
 * names to their codes. Pitch units go through a period in samples, with pitch 69 at 440 Hz. Every
 * conversion returns 0 for zero, negative or NaN input and for unknown unit codes.
 */
#include "wovel/units.h"

#include <cmath>
#include <cstring>

namespace {
// 12 / ln 2 and ln 2 / 12, to the digits the package has always used.
constexpr double kSemitonesPerLn = 17.3123404906676;
constexpr double kLnPerSemitone = 0.0577622650467;

struct UnitName {
  const char *name;
  int code;
};
// Several spellings map to one code, and matching is case-sensitive, which is why both "hz" and
// "Hz" are listed.
constexpr UnitName kNames[] = {
    {"msec", WOVEL_UNIT_MSEC},     {"msecs", WOVEL_UNIT_MSEC},         {"ms", WOVEL_UNIT_MSEC},
    {"sec", WOVEL_UNIT_SEC},       {"secs", WOVEL_UNIT_SEC},           {"s", WOVEL_UNIT_SEC},
    {"samp", WOVEL_UNIT_SAMP},     {"sample", WOVEL_UNIT_SAMP},        {"samples", WOVEL_UNIT_SAMP},
    {"hz", WOVEL_UNIT_HZ},         {"Hz", WOVEL_UNIT_HZ},              {"midicent", WOVEL_UNIT_MIDICENT},
    {"midicents", WOVEL_UNIT_MIDICENT}, {"midi", WOVEL_UNIT_MIDI},
};

// Period in samples of a MIDI pitch (fractional semitones).
double pitch_period(double pitch, double sr) { return sr / (std::exp((pitch - 69.0) * kLnPerSemitone) * 440.0); }
// Inverse of pitch_period. For example, 100 samples at 44100 Hz is 441 Hz, which gives about
// 69.04.
double period_pitch(double samples, double sr) { return std::log(sr / samples / 440.0) * kSemitonesPerLn + 69.0; }
} // namespace

extern "C" int wovel_unit_from_name(const char *name) {
  if (!name) return WOVEL_UNIT_NONE;
  for (const UnitName &u : kNames)
    if (std::strcmp(u.name, name) == 0) return u.code;
  return WOVEL_UNIT_NONE;
}

extern "C" double wovel_samp_to_unit(double a, int unit, double sr) {
  // The negated test also sends NaN to 0. Hz maps to a period in samples, so 441 samples at 44100
  // Hz gives 100.
  if (!(a > 0.0)) return 0.0;
  switch (unit) {
  case WOVEL_UNIT_NONE:
  case WOVEL_UNIT_SAMP: return a;
  case WOVEL_UNIT_MSEC: return a * 1000.0 / sr;
  case WOVEL_UNIT_SEC: return a / sr;
  case WOVEL_UNIT_HZ: return sr / a;
  case WOVEL_UNIT_MIDICENT: return period_pitch(a, sr) * 100.0;
  case WOVEL_UNIT_MIDI: return period_pitch(a, sr);
  default: return 0.0;
  }
}

extern "C" double wovel_unit_to_msec(double a, int unit, double sr) {
  if (!(a > 0.0)) return 0.0;
  switch (unit) {
  case WOVEL_UNIT_NONE: return a;
  case WOVEL_UNIT_SAMP: return a * 1000.0 / sr;
  case WOVEL_UNIT_MSEC: return a;
  case WOVEL_UNIT_SEC: return a * 1000.0;
  case WOVEL_UNIT_HZ: return 1000.0 / a;
  // Pitch units use a rate of 1000, so the period comes out in milliseconds. MIDI 69 gives 1000 /
  // 440, about 2.273 ms, and midicents are scaled by 0.01 first.
  case WOVEL_UNIT_MIDICENT: return pitch_period(a * 0.01, 1000.0);
  case WOVEL_UNIT_MIDI: return pitch_period(a, 1000.0);
  default: return 0.0;
  }
}

extern "C" double wovel_unit_to_samp(double a, int unit, double sr) {
  if (!(a > 0.0)) return 0.0;
  switch (unit) {
  case WOVEL_UNIT_NONE:
  case WOVEL_UNIT_SAMP: return a;
  // For example, 100 ms at 44100 Hz gives 4410 samples, and MIDI 69 gives 44100 / 440, about
  // 100.23 samples.
  case WOVEL_UNIT_MSEC: return sr * 0.001 * a;
  case WOVEL_UNIT_SEC: return sr * a;
  case WOVEL_UNIT_HZ: return sr / a;
  case WOVEL_UNIT_MIDICENT: return pitch_period(a * 0.01, sr);
  case WOVEL_UNIT_MIDI: return pitch_period(a, sr);
  default: return 0.0;
  }
}
