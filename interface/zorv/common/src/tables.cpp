// The element type tables and the classification built on them.
#include "zorv/zorv_block.h"

#include <cstdio>
#include <cstring>

extern "C" {

// Maps object class names to type ids. The ids are not contiguous, and zorv_block_is_hybrid relies
// on ids 24 to 26 being the three hybrids.
const _kelvory_type_row _kelvory_object_types[21] = {
    {"zorv.harmonic-oscillator", 1}, {"zorv.mono-string", 2},        {"zorv.bi-string", 4},
    {"zorv.mono-two-mass", 5},       {"zorv.bi-two-mass", 6},        {"zorv.violin-bridge", 7},
    {"zorv.cello-bridge", 8},        {"zorv.circ-membrane", 9},      {"zorv.rect-membrane", 10},
    {"zorv.rect-plate", 11},         {"zorv.free-circ-plate", 12},   {"zorv.clamped-circ-plate", 13},
    {"zorv.open-open-tube", 14},     {"zorv.closed-open-tube", 15},  {"zorv.closed-closed-tube", 16},
    {"zorv.jet", 19},                {"zorv.single-point", 20},      {"zorv.melt-hybrid", 24},
    {"zorv.mix-hybrid", 25},         {"zorv.tri-hybrid", 26},        {"zorv.read-from-file", 28},
};

// Only membership in this table is used here. The shown code never reads these ids, which matters
// because "zorv.adhere" has id 0 and lookup cannot tell 0 apart from "not found".
const _kelvory_type_row _kelvory_connection_types[15] = {
    {"zorv.adhere", 0},          {"zorv.bow", 5},
    {"zorv.felt", 9},            {"zorv.force", 8},
    {"zorv.hole", 11},           {"zorv.labium", 10},
    {"zorv.mono-fingerboard", 13}, {"zorv.normalised-valve", 16},
    {"zorv.pluck", 17},          {"zorv.position", 18},
    {"zorv.reed", 20},           {"zorv.spring", 25},
    {"zorv.speed", 23},          {"zorv.strike", 24},
    {"zorv.valve", 27},
};

// Maps controller class names to controller type ids.
const _kelvory_type_row _kelvory_controller_types[12] = {
    {"zorv.access-position", 1}, {"zorv.access-speed", 2},    {"zorv.access-force", 3},
    {"zorv.arithmetic", 4},      {"zorv.dimension-mapping", 15}, {"zorv.dynamic", 16},
    {"zorv.expression", 18},     {"zorv.signal", 28},         {"zorv.sine", 29},
    {"zorv.scale", 30},          {"zorv.spread", 31},         {"zorv.variable-second-order-filter", 37},
};

}  // extern "C"

namespace {
// Linear search returning the id of the first row whose name matches. It returns 0 for a null name
// or no match, so callers treat 0 as "unknown".
template <size_t N>
int32_t lookup(const _kelvory_type_row (&rows)[N], const char *name) {
  if (!name) return 0;
  for (const auto &r : rows)
    if (std::strncmp(r.class_name, name, sizeof r.class_name) == 0) return r.id;
  return 0;
}
}  // namespace

extern "C" {

const char *zorv_block_class_name(const _zorv_block *b) {
  // Gives the empty string when the block, its class or the class symbol is missing, so every
  // classifier below yields 0 or false for it.
  return (b && b->block_class && b->block_class->c_sym) ? b->block_class->c_sym->s_name : "";
}

int32_t zorv_object_type_of(const char *class_name) { return lookup(_kelvory_object_types, class_name); }
int32_t zorv_controller_type_of(const char *class_name) { return lookup(_kelvory_controller_types, class_name); }

int zorv_is_connection_name(const char *class_name) {
  if (!class_name) return 0;
  for (const auto &r : _kelvory_connection_types)
    if (std::strncmp(r.class_name, class_name, sizeof r.class_name) == 0) return 1;
  return 0;
}

int32_t zorv_get_object_type(const _zorv_block *b) { return zorv_object_type_of(zorv_block_class_name(b)); }
int zorv_block_is_object(const _zorv_block *b) { return zorv_get_object_type(b) != 0; }
// Regular objects are ids 1 to 23 and anything above 26, such as 28 for "zorv.read-from-file".
// Unknown (0) and the hybrids 24 to 26 are excluded.
int zorv_block_is_regular_object(const _zorv_block *b) {
  int32_t id = zorv_get_object_type(b);
  return id > 26 || (id >= 1 && id <= 23);
}
int zorv_block_is_hybrid(const _zorv_block *b) {
  int32_t id = zorv_get_object_type(b);
  return id >= 24 && id <= 26;
}
int zorv_block_is_connection(const _zorv_block *b) { return zorv_is_connection_name(zorv_block_class_name(b)); }
// "zorv.access" is matched on its own; it appears in none of the tables.
int zorv_block_is_access(const _zorv_block *b) { return std::strcmp(zorv_block_class_name(b), "zorv.access") == 0; }
int32_t zorv_get_controller_type(const _zorv_block *b) { return zorv_controller_type_of(zorv_block_class_name(b)); }

// Adds the "zorv." prefix before the lookup, so "sine" becomes "zorv.sine" and gives 29. A null
// name gives "zorv." and therefore 0.
int32_t zorv_get_controller_type_from_short_name(const char *short_name) {
  char name[80];
  std::snprintf(name, sizeof name, "zorv.%s", short_name ? short_name : "");
  return zorv_controller_type_of(name);
}

}  // extern "C"
