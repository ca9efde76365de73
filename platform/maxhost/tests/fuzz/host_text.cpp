// Fuzz target: the host's text parser. The input is read as atoms (atom_setparse); their text
// (atom_gettext) must read back as the same atoms, types and values, floats bit for bit.
#include "maxhost/maxapi.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool same(const t_atom &a, const t_atom &b) {
  if (a.a_type != b.a_type) return false;
  switch (a.a_type) {
    case A_LONG: return a.a_w.w_long == b.a_w.w_long;
    case A_FLOAT: return std::memcmp(&a.a_w.w_float, &b.a_w.w_float, sizeof(double)) == 0;
    case A_SYM: return a.a_w.w_sym == b.a_w.w_sym;
    default: return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text.resize(std::strlen(text.c_str()));  // the parser takes a C string
  long ac = 0, ac2 = 0, textSize = 0;
  t_atom *av = nullptr, *av2 = nullptr;
  char *written = nullptr;
  if (atom_setparse(&ac, &av, text.c_str()) != MAX_ERR_NONE) return 0;
  if (atom_gettext(ac, av, &textSize, &written, 0) != MAX_ERR_NONE) {
    sysmem_freeptr(av);
    return 0;
  }
  if (atom_setparse(&ac2, &av2, written) != MAX_ERR_NONE) {
    sysmem_freeptr(av);
    sysmem_freeptr(written);
    return 0;
  }
  bool ok = ac == ac2;
  for (long i = 0; ok && i < ac; ++i) ok = same(av[i], av2[i]);
  if (!ok) {
    std::fprintf(stderr, "host_text: \"%s\" reads back as %ld atoms, not %ld, or as other atoms\n", written, ac2, ac);
    std::abort();
  }
  sysmem_freeptr(av);
  sysmem_freeptr(av2);
  sysmem_freeptr(written);
  return 0;
}
