// The attribute descriptors of the 48 block classes: one table, one row per class.
#include "zorv/zorv_block.h"

#include <cstring>
#include <deque>
#include <initializer_list>
#include <vector>

namespace {

// Default lists live here for the life of the module.
// (never destroyed: the host keeps classes until the process ends).
std::deque<std::vector<float>> &floatPool() {
  // Held by pointer and never deleted, so descriptors keep pointing at live data even during
  // static destruction.
  static auto *pool = new std::deque<std::vector<float>>();
  return *pool;
}
// A deque never moves its existing elements when growing at the back, so pointers already stored
// in descriptors stay valid.
std::deque<std::vector<const char *>> &textPool() {
  static auto *pool = new std::deque<std::vector<const char *>>();
  return *pool;
}

// Every other builder starts here, so each field not set explicitly is zero: offsets, sizes, type
// symbol, tag text and capacity wait for zorv_prepare_descriptor.
_zorv_attribute entry(const char *name, char letter) {
  _zorv_attribute a;
  // Zeroing the whole entry also clears padding and the unused bytes of the default union.
  std::memset(&a, 0, sizeof a);
  a.attr_name = name;
  a.type_letter = letter;
  return a;
}
// Symbol defaults hold plain text here; class set-up turns them into symbols in place.
_zorv_attribute s(const char *name, const char *def) {
  _zorv_attribute a = entry(name, 's');
  a.default_value.s = def;
  return a;
}
// Shared by 'l' and 'O', both of which keep their default in the 64-bit integer member.
_zorv_attribute integer(const char *name, char letter, int64_t def) {
  _zorv_attribute a = entry(name, letter);
  a.default_value.l = def;
  return a;
}
_zorv_attribute l(const char *name, int64_t def) { return integer(name, 'l', def); }
// An 'O' entry's default is a count of object inputs, added to the block's inlets, not a stored
// value.
_zorv_attribute O(const char *name, int64_t def) { return integer(name, 'O', def); }
_zorv_attribute f(const char *name, float def) {
  _zorv_attribute a = entry(name, 'f');
  a.default_value.f = def;
  return a;
}
// capacity only matters when there is no default list: an entry's size inside the record is its
// default count when it has one, else this capacity.
_zorv_attribute F(const char *name, std::initializer_list<float> def, uint32_t capacity = 0) {
  _zorv_attribute a = entry(name, 'F');
  a.capacity = capacity;
  // An empty list leaves the default pointer null and the count 0, e.g. zorv.dynamic's value list,
  // sized by its capacity 1024.
  if (def.size()) {
    // The values are copied into the pool so the descriptor does not point at the temporary
    // initializer list.
    floatPool().emplace_back(def);
    a.default_value.F = floatPool().back().data();
    a.default_count = static_cast<uint32_t>(def.size());
  }
  return a;
}
// Integer lists here carry no defaults; only a capacity, as for modes-selection's 256.
_zorv_attribute L(const char *name, uint32_t capacity) {
  _zorv_attribute a = entry(name, 'L');
  a.capacity = capacity;
  return a;
}
// Unlike F, the text list is pooled even when empty, so its pointer is never null.
_zorv_attribute S(const char *name, std::initializer_list<const char *> def) {
  _zorv_attribute a = entry(name, 'S');
  textPool().emplace_back(def);
  // Stored as text pointers; class set-up replaces them with symbols, per the union's 'S' and syms
  // members.
  a.default_value.S = textPool().back().data();
  a.default_count = static_cast<uint32_t>(def.size());
  return a;
}
// The terminating entry: a null name ends every descriptor walk, so each table must end with it.
#define END entry(nullptr, 0)

// Lists several elements share.
#define IN10 {0.05f, 0.15f, 0.25f, 0.35f, 0.45f, 0.55f, 0.65f, 0.75f, 0.85f, 0.95f}
// These shared lists hold ten values each, so blocks built from them default to ten access
// positions per direction.
#define OUT10 {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.5f}
#define BI_IN {0.05f, 0.05f, 0.25f, 0.25f, 0.45f, 0.45f, 0.65f, 0.65f, 0.85f, 0.85f}
#define BI_OUT {0.1f, 0.1f, 0.3f, 0.3f, 0.5f, 0.5f, 0.7f, 0.7f, 0.9f, 0.9f}
#define BRIDGE_IN {0.f, 0.5f, 1.f, 0.35f, 0.45f, 0.55f, 0.65f, 0.75f, 0.85f, 0.95f}
#define BRIDGE_OUT {0.f, 0.5f, 1.f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.5f}
// Angle positions pair with the IN10 and OUT10 radii in the circular elements, one angle per
// radius.
#define THETA_IN {18.f, 54.f, 90.f, 126.f, 162.f, 198.f, 234.f, 270.f, 306.f, 342.f}
#define THETA_OUT {36.f, 72.f, 108.f, 144.f, 180.f, 216.f, 252.f, 288.f, 324.f, 360.f}
// Symbol list for the access types, ten entries like the position lists beside them.
#define TRANS {"trans0", "trans1", "trans0", "trans1", "trans0", "trans1", "trans0", "trans1", "trans0", "trans1"}
#define ALT01 {0.f, 1.f, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f}
#define ALT10 {1.f, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f, 0.f, 1.f, 0.f}

// The three tube classes share this layout and differ only in their default name.
std::vector<_zorv_attribute> tube(const char *name) {
  return {s("name", name), l("modes", 80), f("length", 1), f("air-elasticity", 0.000007208766f),
          f("air-density", 1.2f), f("radius0", 0.01f), f("radius1", 0.01f), f("freq-loss", 1),
          f("const-loss", 1), F("access-in-initial-position", IN10), F("access-out-initial-position", OUT10),
          f("pitch", 0), s("pitch-parameter", "length"), END};
}

// The free and clamped circular plates differ only in name and in the young default list.
std::vector<_zorv_attribute> circPlate(const char *name, std::initializer_list<float> young) {
  return {s("name", name), l("modes", 80), f("radius", 0.5f), f("thickness", 0.01f), f("density", 7800),
          F("young", young), f("poisson", 0.3f), f("freq-loss", 1), f("const-loss", 1),
          F("access-in-initial-position-r", IN10), F("access-in-initial-position-theta", THETA_IN),
          F("access-out-initial-position-r", OUT10), F("access-out-initial-position-theta", THETA_OUT),
          f("pitch", 0), s("pitch-parameter", "radius"), END};
}

// head must not already end with END, since the access lists and the terminator are appended after
// it.
std::vector<_zorv_attribute> bridge(std::vector<_zorv_attribute> head) {
  head.push_back(F("access-in-initial-position", BRIDGE_IN));
  head.push_back(F("access-out-initial-position", BRIDGE_OUT));
  head.push_back(END);
  return head;
}

// Every controller descriptor starts with its name entry, then any extra entries, then END.
std::vector<_zorv_attribute> controller(const char *name, std::vector<_zorv_attribute> rest = {}) {
  std::vector<_zorv_attribute> d{s("name", name)};
  d.insert(d.end(), rest.begin(), rest.end());
  d.push_back(END);
  return d;
}

// One class name and its descriptor; the vector owns the entries that zorv_element points into.
struct Row {
  const char *class_name;
  std::vector<_zorv_attribute> attrs;
};

std::vector<Row> &rows() {
  // Built once, on first use, and never changed afterwards, so the data() pointers taken in
  // elements() stay valid.
  static auto *table = new std::vector<Row>{
      // objects
      {"zorv.harmonic-oscillator",
       {s("name", "HarmonicOscillator"), f("mass", 0.1f), f("stiffness", 15000), f("freq-loss", 100),
        f("const-loss", 10), F("access-in-initial-position", {1}), F("access-out-initial-position", {1}),
        f("pitch", 0), s("pitch-parameter", "mass"), END}},
      {"zorv.mono-string",
       {s("name", "MonoString"), l("modes", 80), f("length", 1), f("tension", 94.66f), f("density", 1000),
        f("radius", 0.001f), F("young", {1, 9}), f("freq-loss", 1), f("const-loss", 1),
        F("access-in-initial-position", IN10, 256), F("access-out-initial-position", OUT10, 256), f("pitch", 0),
        s("pitch-parameter", "length"), END}},
      {"zorv.bi-string",
       {s("name", "BiString"), l("modes", 80), f("length", 1), f("tension", 94.66f), f("density", 1000),
        f("radius", 0.001f), F("young", {1, 9}), f("freq-loss", 1), f("const-loss", 1),
        F("access-in-initial-position", BI_IN), F("access-out-initial-position", BI_OUT),
        S("access-in-type", TRANS), S("access-out-type", TRANS), f("pitch", 0), s("pitch-parameter", "length"),
        END}},
      {"zorv.mono-two-mass",
       {s("name", "MonoTwoMass"), f("small-mass", 0.01f), f("large-mass", 0.01f), f("stiffness0", 15000),
        f("freq-loss0", 100), f("const-loss0", 0), F("access-in-initial-position", {0, 1}),
        F("access-out-initial-position", {1, 0}), f("pitch", 0), s("pitch-parameter", "mass"), END}},
      {"zorv.bi-two-mass",
       {s("name", "BiTwoMass"), f("small-mass", 0.01f), f("large-mass", 0.01f), f("stiffness0", 15000),
        f("stiffness1", 15000), f("freq-loss0", 100), f("freq-loss1", 100), f("const-loss0", 0),
        f("const-loss1", 0), F("access-in-initial-position", {0, 0}), F("access-out-initial-position", {1, 1}),
        S("access-in-type", TRANS), S("access-out-type", TRANS), f("pitch", 0), s("pitch-parameter", "mass"),
        END}},
      {"zorv.violin-bridge",
       bridge({s("name", "ViolinBridge"), f("central-mass", 0.00177f), f("feet-mass", 0.0038f),
               f("e-distance", 0.013f), f("a-distance", 0.01525f), f("h-distance", 0.021f),
               f("b-distance", 0.0065f), f("stiffness", 1300000), f("freq-loss", 1), f("const-loss", 1)})},
      {"zorv.cello-bridge",
       bridge({s("name", "CelloBridge"), f("m1-mass", 0.0046f), f("m2-mass", 0.0059f), f("m12-mass", 0.0024f),
               f("d-distance", 0.032f), f("d20-distance", 0.011f), f("h1-distance", 0.052f),
               f("a-distance", 0.035f), f("i20-distance", 0.026f), f("d2-stiffness", 716.8f),
               f("s1-stiffness", 360000), f("freq-loss", 1), f("const-loss", 1)})},
      {"zorv.circ-membrane",
       {s("name", "CircMembrane"), l("modes", 80), f("radius", 0.5f), f("tension", 1000),
        f("surface-density", 0.25f), f("freq-loss", 1), f("const-loss", 1),
        F("access-in-initial-position-r", IN10), F("access-in-initial-position-theta", THETA_IN),
        F("access-out-initial-position-r", OUT10), F("access-out-initial-position-theta", THETA_OUT),
        f("pitch", 440), s("pitch-parameter", "radius"), END}},
      {"zorv.rect-membrane",
       {s("name", "RectMembrane"), l("modes", 80), f("length0", 0.5f), f("length1", 0.5f), f("tension", 1000),
        f("surface-density", 0.1f), f("freq-loss", 10), f("const-loss", 10),
        F("access-in-initial-position-x", IN10), F("access-in-initial-position-y", IN10),
        F("access-out-initial-position-x", OUT10), F("access-out-initial-position-y", OUT10), f("pitch", 0),
        s("pitch-parameter", "size"), END}},
      {"zorv.rect-plate",
       {s("name", "RectPlate"), l("modes", 80), f("length0", 0.5f), f("length1", 0.5f), f("thickness", 0.01f),
        f("density", 7800), F("young", {1, 9}), f("poisson", 0.3f), f("freq-loss", 10), f("const-loss", 10),
        F("access-in-initial-position-x", IN10), F("access-in-initial-position-y", IN10),
        F("access-out-initial-position-x", OUT10), F("access-out-initial-position-y", OUT10), f("pitch", 0),
        s("pitch-parameter", "size"), END}},
      {"zorv.free-circ-plate", circPlate("FreeCircPlate", {2, 11})},
      {"zorv.clamped-circ-plate", circPlate("ClampedCircPlate", {1, 9})},
      {"zorv.open-open-tube", tube("OpenOpenTube")},
      {"zorv.closed-open-tube", tube("ClosedOpenTube")},
      {"zorv.closed-closed-tube", tube("ClosedClosedTube")},
      {"zorv.jet",
       {s("name", "Jet"), f("air-pressure", 0), f("density", 1.2f), f("sound-celerity", 340), f("length", 0.027f),
        f("width", 0.0135f), f("height", 0.00185f), f("flue-labium-distance", 0.002f),
        f("labium-position", 0.00043f), f("mouth-surface", 0.00008f), END}},
      {"zorv.single-point",
       {s("name", "SinglePoint"), l("modes", 1), F("freq", {110, 220, 330, 440, 550, 660, 770, 880, 990, 1100}),
        F("loss", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), F("ampl", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}),
        F("access-in-initial-position", {1}), F("access-out-initial-position", {1}), END}},
      {"zorv.melt-hybrid", {s("name", "MeltHybrid"), f("position", 0), O("object-input", 2), END}},
      {"zorv.mix-hybrid", {s("name", "MixHybrid"), f("position", 0), O("object-input", 2), END}},
      {"zorv.tri-hybrid", {s("name", "TriHybrid"), F("position", {1, 0, 0}), O("object-input", 3), END}},
      {"zorv.read-from-file",
       {s("name", "ReadFromFile"), s("filename", "file.modal"), l("access-num-dimensions", 1),
        S("access-in-type", TRANS), S("access-out-type", TRANS), F("access-in-initial-position-1", ALT01),
        F("access-out-initial-position-1", ALT10), F("access-in-initial-position-2", ALT01),
        F("access-out-initial-position-2", ALT10), F("access-in-initial-position-3", ALT01),
        F("access-out-initial-position-3", ALT10), END}},
      // connections
      {"zorv.adhere", {s("name", "AdhereConnection"), f("weight", 1), END}},
      {"zorv.position", {s("name", "PositionConnection"), f("position", 0), f("weight", 1), END}},
      {"zorv.speed", {s("name", "SpeedConnection"), f("speed", 0), f("weight", 1), END}},
      {"zorv.strike",
       {s("name", "StrikeConnection"), f("initial-position-in", 0), f("initial-position-out", 0.1f),
        f("weight", 1), END}},
      {"zorv.pluck",
       {s("name", "PluckConnection"), f("initial-position-in", 0), f("initial-position-out", 0.1f),
        f("breaking-force", 1), f("weight", 1), END}},
      {"zorv.felt",
       {s("name", "FeltConnection"), f("initial-position-in", 0), f("initial-position-out", 0.1f),
        f("thickness", 0.001f), F("F0", {1, 9}), f("alpha", 3), f("epsilon", 0.5f), f("tau", 0.00001f),
        f("weight", 1), END}},
      {"zorv.mono-fingerboard",
       {s("name", "MonoFingerboardConnection"), f("initial-position-in", 0.01f),
        f("initial-position-out", -0.01f), f("fingerboard-position", 0), f("weight", 1), END}},
      {"zorv.bow",
       {s("name", "BowConnection"), f("initial-position-in", 0), f("initial-position-out", -0.1f),
        F("rosin", {4, 1, 45}), f("weight", 1), END}},
      {"zorv.valve",
       {s("name", "ValveConnection"), F("initial-position-in", {0.001f, -0.001f}), f("air-pressure", 0),
        f("air-density", 1.2f), f("under-area", 0.001f), f("front-area", 0.001f), f("front-angle", 0),
        f("aperture-length", 0.01f), f("weight", 1), END}},
      {"zorv.normalised-valve",
       {s("name", "NormalisedValveConnection"), f("initial-position-in", 0.001f), f("gamma", 0),
        f("air-density", 1.2f), f("zeta", 0.7f), f("front-angle", 0), f("aperture-length", 0.01f),
        f("weight", 1), END}},
      {"zorv.reed",
       {s("name", "ReedConnection"), f("initial-position-in", 0.001f), f("air-pressure", 0),
        f("air-density", 1.2f), f("area", 0.0001f), f("length", 0.01f), f("weight", 1), END}},
      {"zorv.hole", {s("name", "AcousticHoleConnection"), f("radius", 0.01f), f("noise", 0), f("weight", 1), END}},
      {"zorv.spring",
       {s("name", "SpringConnection"), f("stiffness", 100), f("freq-loss", 1), f("const-loss", 1),
        f("weight", 1), END}},
      {"zorv.labium",
       {s("name", "LabiumConnection"), f("noise", 0), F("vortex-factor", {1, 1, 1}),
        f("vortex-transition-time", 0.005f), f("weight", 1), END}},
      // controllers
      {"zorv.access-position", controller("AccessPositionController")},
      {"zorv.access-speed", controller("AccessSpeedController")},
      {"zorv.access-force", controller("AccessForceController")},
      {"zorv.signal", controller("SignalController", {s("target-attribute", "none")})},
      {"zorv.sine", controller("SineController", {f("frequency", 440), s("target-attribute", "none")})},
      {"zorv.dynamic", controller("DynamicController", {s("target-attribute", "none"), F("value", {}, 1024)})},
      {"zorv.expression",
       controller("ExpressionController",
                  {l("dimension", 1), s("expression", "nothing()"), s("target-attribute", "none")})},
      {"zorv.scale",
       controller("ScaleController", {f("input-min", 0), f("input-max", 1), f("output-min", 0),
                                       f("output-max", 100), s("target-attribute", "none")})},
      {"zorv.arithmetic", controller("ArithmeticController", {s("operation", "+"), s("target-attribute", "none")})},
      {"zorv.spread", controller("SpreadController", {l("dimension", 1), s("target-attribute", "none")})},
      // points and collector
      {"zorv.point-input", {s("name", "PointInput"), l("channel", 1), f("gain", 1), END}},
      {"zorv.point-output", {s("name", "PointOutput"), l("channel", 1), f("gain", 1), L("modes-selection", 256), END}},
      {"zorv.collector", {s("name", "Collector"), END}},
  };
  // The row order is also the order zorv_element_at uses.
  return *table;
}

std::vector<zorv_element> &elements() {
  // Built on first call from rows(), one element per row in the same order.
  static auto *list = [] {
    auto *out = new std::vector<zorv_element>();
    // The descriptor pointer is the row's vector storage, so class set-up writes into these rows
    // in place.
    for (Row &r : rows()) out->push_back({r.class_name, r.attrs.data()});
    return out;
  }();
  return *list;
}

}  // namespace

extern "C" {

// The count of rows in the table.
long zorv_element_count(void) { return static_cast<long>(elements().size()); }

// Out-of-range indices, including negative ones, give null instead of touching the vector.
const zorv_element *zorv_element_at(long index) {
  if (index < 0 || index >= zorv_element_count()) return nullptr;
  return &elements()[static_cast<size_t>(index)];
}

// A linear search by exact class name; a null name or one not in the table gives null, which
// zorv_block_setup reports as an error.
const zorv_element *zorv_find_element(const char *class_name) {
  if (!class_name) return nullptr;
  for (const zorv_element &e : elements())
    if (std::strcmp(e.class_name, class_name) == 0) return &e;
  return nullptr;
}

}  // extern "C"
