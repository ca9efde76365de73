// Element tables, classification, and every class's registered attributes against a hand-typed
// data file.
#include "zorv_fixture.hpp"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

namespace {

using zorv_test::Patch;

// Expected classification of one class name: the object and controller type codes, compared with
// what the lookup functions return, and three kind flags.
struct ClassCase {
  const char *name;
  int object;
  bool regular, hybrid, connection;
  int controller;
};

TEST(Tables, ClassificationByClassName) {
  // The last row, "zorv.mono-strin", checks that a near miss of a class name is classified as
  // nothing.
  const ClassCase cases[] = {
      {"zorv.harmonic-oscillator", 1, true, false, false, 0}, {"zorv.mono-string", 2, true, false, false, 0},
      {"zorv.bi-string", 4, true, false, false, 0},           {"zorv.mono-two-mass", 5, true, false, false, 0},
      {"zorv.bi-two-mass", 6, true, false, false, 0},         {"zorv.violin-bridge", 7, true, false, false, 0},
      {"zorv.cello-bridge", 8, true, false, false, 0},        {"zorv.circ-membrane", 9, true, false, false, 0},
      {"zorv.rect-membrane", 10, true, false, false, 0},      {"zorv.rect-plate", 11, true, false, false, 0},
      {"zorv.free-circ-plate", 12, true, false, false, 0},    {"zorv.clamped-circ-plate", 13, true, false, false, 0},
      {"zorv.open-open-tube", 14, true, false, false, 0},     {"zorv.closed-open-tube", 15, true, false, false, 0},
      {"zorv.closed-closed-tube", 16, true, false, false, 0}, {"zorv.jet", 19, true, false, false, 0},
      {"zorv.single-point", 20, true, false, false, 0},       {"zorv.melt-hybrid", 24, false, true, false, 0},
      {"zorv.mix-hybrid", 25, false, true, false, 0},         {"zorv.tri-hybrid", 26, false, true, false, 0},
      {"zorv.read-from-file", 28, true, false, false, 0},     {"zorv.adhere", 0, false, false, true, 0},
      {"zorv.bow", 0, false, false, true, 0},                 {"zorv.felt", 0, false, false, true, 0},
      {"zorv.force", 0, false, false, true, 0},               {"zorv.hole", 0, false, false, true, 0},
      {"zorv.labium", 0, false, false, true, 0},              {"zorv.mono-fingerboard", 0, false, false, true, 0},
      {"zorv.normalised-valve", 0, false, false, true, 0},    {"zorv.pluck", 0, false, false, true, 0},
      {"zorv.position", 0, false, false, true, 0},            {"zorv.reed", 0, false, false, true, 0},
      {"zorv.spring", 0, false, false, true, 0},              {"zorv.speed", 0, false, false, true, 0},
      {"zorv.strike", 0, false, false, true, 0},              {"zorv.valve", 0, false, false, true, 0},
      {"zorv.access-position", 0, false, false, false, 1},    {"zorv.access-speed", 0, false, false, false, 2},
      {"zorv.access-force", 0, false, false, false, 3},       {"zorv.arithmetic", 0, false, false, false, 4},
      {"zorv.dimension-mapping", 0, false, false, false, 15}, {"zorv.dynamic", 0, false, false, false, 16},
      {"zorv.expression", 0, false, false, false, 18},        {"zorv.signal", 0, false, false, false, 28},
      {"zorv.sine", 0, false, false, false, 29},              {"zorv.scale", 0, false, false, false, 30},
      {"zorv.spread", 0, false, false, false, 31},
      {"zorv.variable-second-order-filter", 0, false, false, false, 37},
      {"zorv.collector", 0, false, false, false, 0},          {"zorv.point-input", 0, false, false, false, 0},
      {"zorv.point-output", 0, false, false, false, 0},       {"zorv.access", 0, false, false, false, 0},
      {"zorv.mono-strin", 0, false, false, false, 0},
  };
  // A bare block over a zero-initialised class; only c_sym changes per row, so classification
  // depends on the class name alone.
  auto b = std::make_unique<_zorv_block>();
  t_class c{};
  b->block_class = &c;
  for (const ClassCase &k : cases) {
    SCOPED_TRACE(k.name);
    c.c_sym = gensym(k.name);
    EXPECT_EQ(zorv_get_object_type(b.get()), k.object);
    // A block counts as an object exactly when its object type code is nonzero.
    EXPECT_EQ(zorv_block_is_object(b.get()) != 0, k.object != 0);
    EXPECT_EQ(zorv_block_is_regular_object(b.get()) != 0, k.regular);
    EXPECT_EQ(zorv_block_is_hybrid(b.get()) != 0, k.hybrid);
    EXPECT_EQ(zorv_block_is_connection(b.get()) != 0, k.connection);
    EXPECT_EQ(zorv_get_controller_type(b.get()), k.controller);
    // Only the exact name zorv.access is an access; the access-position, access-speed and
    // access-force controllers are not.
    EXPECT_EQ(zorv_block_is_access(b.get()) != 0, std::strcmp(k.name, "zorv.access") == 0);
    // The short-name lookup takes the name after the five-character "zorv." prefix and must give
    // the same controller code.
    if (std::strncmp(k.name, "zorv.", 5) == 0)
      EXPECT_EQ(zorv_get_controller_type_from_short_name(k.name + 5), k.controller);
  }
}

// One attribute row of the data file: name, type letter, array size and default words.
struct Expected {
  std::string name;
  char letter;
  long size;
  std::vector<std::string> defaults;
};

// Blank and '#' lines are skipped; "[class]" opens a section (the brackets are stripped) and
// creates its entry even with no rows; other lines read name, letter, size, then defaults,
// skipping "-".
std::map<std::string, std::vector<Expected>> readAttributes() {
  std::map<std::string, std::vector<Expected>> out;
  std::string current;
  for (const std::string &line : zorv_test::lines(zorv_test::readFile(ZORV_TEST_DIR "/data/attributes.txt"))) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      current = line.substr(1, line.size() - 2);
      out[current];
      continue;
    }
    std::istringstream in(line);
    Expected e;
    in >> e.name >> e.letter >> e.size;
    for (std::string w; in >> w;)
      if (w != "-") e.defaults.push_back(w);
    out[current].push_back(e);
  }
  return out;
}

// Maps a type letter to the host type name: s/S symbol, f/F float32, d double, and any other
// letter long, which covers 'l' and 'O'.
const char *hostType(char letter) {
  switch (letter) {
    case 's': case 'S': return "symbol";
    case 'f': case 'F': return "float32";
    case 'd': return "double";
    default: return "long";
  }
}

class ZorvAttributes : public Patch {};

TEST_F(ZorvAttributes, EveryClassMatchesTheDataFile) {
  auto expected = readAttributes();
  // The data file must have 48 sections, equal to the registered element count.
  ASSERT_EQ(expected.size(), 48u);
  ASSERT_EQ(zorv_element_count(), 48);
  for (auto &[cls, entries] : expected) {
    SCOPED_TRACE(cls);
    t_object *bx = box(cls);
    ASSERT_TRUE(bx);
    _zorv_block *b = block(bx);
    const _zorv_attribute *d = b->attr_descriptor;
    // descriptor entries in order, with their defaults
    size_t k = 0;
    // The descriptor array ends at the first entry with a null name.
    for (; d[k].attr_name; ++k) {
      ASSERT_LT(k, entries.size());
      const Expected &e = entries[k];
      EXPECT_EQ(d[k].attr_name, e.name);
      EXPECT_EQ(d[k].type_letter, e.letter) << e.name;
      EXPECT_STREQ(d[k].type_symbol->s_name, hostType(e.letter)) << e.name;
      // Scalar letters compare one default; any other letter is a list, whose default count and
      // each element are compared.
      if (e.letter == 's') {
        ASSERT_EQ(e.defaults.size(), 1u);
        EXPECT_STREQ(d[k].default_value.sym->s_name, e.defaults[0].c_str()) << e.name;
      } else if (e.letter == 'f') {
        EXPECT_EQ(d[k].default_value.f, std::stof(e.defaults[0])) << e.name;
      } else if (e.letter == 'l' || e.letter == 'O') {
        EXPECT_EQ(d[k].default_value.l, std::stol(e.defaults[0])) << e.name;
      } else {
        ASSERT_EQ(d[k].default_count, e.defaults.size()) << e.name;
        for (size_t i = 0; i < e.defaults.size(); ++i) {
          if (e.letter == 'S')
            EXPECT_STREQ(d[k].default_value.syms[i]->s_name, e.defaults[i].c_str()) << e.name << i;
          else
            EXPECT_EQ(d[k].default_value.F[i], std::stof(e.defaults[i])) << e.name << i;
        }
      }
    }
    // The data file may not list more entries than the descriptor holds.
    EXPECT_EQ(k, entries.size());
    // the host attributes: names in order, type, saved, and the array size (by overfilling)
    long n = 0;
    t_symbol **names = nullptr;
    object_attr_getnames(b, &n, &names);
    std::vector<std::string> got;
    for (long i = 0; i < n; ++i) got.push_back(names[i]->s_name);
    sysmem_freeptr(names);
    size_t a = 0;
    for (const Expected &e : entries) {
      // 'O' entries have no host attribute, so they are skipped without advancing the name index.
      if (e.letter == 'O') {
        EXPECT_EQ(object_attr_get(b, gensym(e.name.c_str())), nullptr);
        continue;
      }
      ASSERT_LT(a, got.size());
      EXPECT_EQ(got[a++], e.name);
      t_object *attr = object_attr_get(b, gensym(e.name.c_str()));
      ASSERT_TRUE(attr) << e.name;
      EXPECT_STREQ(attr_gettype(attr)->s_name, hostType(e.letter)) << e.name;
      EXPECT_EQ(object_attr_getlong(attr, gensym("save")), 1) << e.name;
      // Overfilling with 2000 values and reading the count back gives the capacity: the stored
      // count must equal the file's size.
      if (e.size > 0) {
        std::vector<t_atom> many(2000);
        for (auto &v : many) atom_setfloat(&v, 0.25);
        // Symbol lists are refilled with a symbol, since float atoms would not fit them.
        if (e.letter == 'S')
          for (auto &v : many) atom_setsym(&v, gensym("trans1"));
        object_attr_setvalueof(b, gensym(e.name.c_str()), 2000, many.data());
        EXPECT_EQ(zorv_get_count(b, zorv_entry_index(b, e.name.c_str())), e.size) << e.name;
      }
    }
    // storage: aligned, in order, not overlapping, inside the attribute storage
    uint32_t end = ZORV_STORAGE_START;
    for (size_t j = 0; d[j].attr_name; ++j) {
      // Float entries and their elements align to 4 bytes, every other type to 8.
      uint32_t align = (d[j].type_letter == 'f' || d[j].type_letter == 'F') ? 4 : 8;
      EXPECT_EQ(d[j].storage_offset % align, 0u) << d[j].attr_name;
      EXPECT_GE(d[j].storage_offset, end) << d[j].attr_name;
      end = d[j].storage_offset + d[j].storage_size;
      uint32_t elems = static_cast<uint32_t>(zorv_list_size(&d[j]));
      // A list reaches its 8-byte count plus elements times alignment; a float list of 10 at
      // offset X reaches X + 8 + 40. A scalar reaches its storage size.
      uint32_t reach = d[j].storage_offset + (elems ? 8 + elems * align : d[j].storage_size);
      EXPECT_LE(reach, static_cast<uint32_t>(ZORV_STORAGE_START + ZORV_STORAGE_SIZE)) << d[j].attr_name;
    }
    // The first entry carries the controller flag 'c' exactly for access-* classes and classes
    // with a controller type.
    EXPECT_EQ(d[0].controller_flag == 'c', cls.find("zorv.access-") == 0 || zorv_controller_type_of(cls.c_str()) != 0);
    EXPECT_STREQ(d[0].tag_text, entries[0].defaults[0].c_str());
    // Each class's box is freed before the next one is created.
    host.freeBox(bx);
  }
}

TEST_F(ZorvAttributes, DynamicStorageOffsets) {
  _zorv_block *b = block(box("zorv.dynamic"));
  const _zorv_attribute *d = b->attr_descriptor;
  // The first three entries sit 8 bytes apart from 16512.
  EXPECT_EQ(d[0].storage_offset, 16512u);
  EXPECT_EQ(d[1].storage_offset, 16520u);
  EXPECT_EQ(d[2].storage_offset, 16528u);
  // the elements start 8 bytes further: a value set through the attribute lands at 16536
  t_atom v[2];
  atom_setfloat(v, 0.5);
  atom_setfloat(v + 1, 2.0);
  object_attr_setvalueof(b, gensym("value"), 2, v);
  float first;
  // memcpy reads raw storage without an aliasing or alignment cast.
  std::memcpy(&first, reinterpret_cast<char *>(b) + 16536, 4);
  EXPECT_EQ(first, 0.5f);
  int64_t count;
  std::memcpy(&count, reinterpret_cast<char *>(b) + 16528, 8);
  // The element count is stored as an int64 at the value entry's own offset, 16528.
  EXPECT_EQ(count, 2);
  // a collector's storage holds its name alone
  _zorv_block *c = block(box("zorv.collector"));
  EXPECT_EQ(c->attr_descriptor[0].storage_offset, 16512u);
  // A second entry with a null name shows the descriptor ends after the first.
  EXPECT_EQ(c->attr_descriptor[1].attr_name, nullptr);
}

}  // namespace
