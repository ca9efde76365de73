// Time units of the wov package and their conversions.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum wovel_unit {
  WOVEL_UNIT_NONE = 0,     // treated as samples
  WOVEL_UNIT_MSEC = 1,
  WOVEL_UNIT_SEC = 2,
  WOVEL_UNIT_SAMP = 3,
  WOVEL_UNIT_HZ = 4,       // a period given as a frequency
  WOVEL_UNIT_MIDICENT = 5, // a period given as MIDI cents
  WOVEL_UNIT_MIDI = 6      // a period given as a MIDI pitch
};

// Unit code of a unit name ("ms", "sec", "samples", "Hz", ...); 0 for any other name.
int wovel_unit_from_name(const char *name);

// Conversions of a value a in the given unit at sample rate sr. A value that is not greater
// than 0, and an unknown unit, give 0.
double wovel_samp_to_unit(double a, int unit, double sr);
double wovel_unit_to_msec(double a, int unit, double sr);
double wovel_unit_to_samp(double a, int unit, double sr);

#ifdef __cplusplus
}
#endif
