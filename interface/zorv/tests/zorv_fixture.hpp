// Shared helpers of the zorv tests: a host with the built externals, boxes by text, the script's
// "execute" traffic and the engine.
#pragma once

#include "maxhost/harness.hpp"
#include "zorv/zorv_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorv_test {

class Patch : public ::testing::Test {
 protected:
  maxhost::Host host;
  Patch();
  // A box that must exist.
  t_object *box(const std::string &text);
  static t_object *object(t_object *box) { return maxhost::Host::object(box); }
  static _zorv_block *block(t_object *box) { return reinterpret_cast<_zorv_block *>(maxhost::Host::object(box)); }
  void wire(t_object *src, int outlet, t_object *dst, int inlet);
  // Connects from's outlet 0 to a new zorv.script box, bangs from and answers the script text.
  std::string build(t_object *from, t_object **script = nullptr);
  // The texts of the "execute" messages the script box sent since the captures were cleared.
  std::vector<std::string> executes(t_object *script) const;
  // The script box's current text (through its editor window, closed again).
  std::string scriptText(t_object *script);
  std::vector<std::string> errors() const;  // error posts since the captures were cleared
};

std::string readFile(const std::string &path);
std::vector<std::string> lines(const std::string &text);

// Runs each statement in a fresh engine; answers the failures as "statement: error text".
std::vector<std::string> engineFailures(const std::vector<std::string> &statements, bool allowUnmodelled);

}  // namespace zorv_test
