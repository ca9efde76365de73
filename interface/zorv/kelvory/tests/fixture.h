// Shared helpers of the kelvory~ tests: a host with the class registered, the engine's call log
// in recording mode, outlet and post captures, temporary script files and the string model.
#pragma once

#include "kelvory_recording.h"
#include "kelvory_tilde.h"
#include "maxhost/harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvory_tilde_test {

// The demo model (the script zorv.script builds for examples/string.json): a point input pin,
// through the SIGNAL controller sig, holds the string's input access with the POSITION connection
// pos (weight message "pos@weight"); out hears the string.
extern const std::vector<std::string> kDemoScript;
// Its mono string named s alone, with its default values, as the script builder writes it.
extern const std::vector<std::string> kStringScript;

// A fresh host with kelvory~ registered; with `recording`, the engine records every call and the
// probe answers whether the calling thread holds the object's engine mutex.
class KelvoryHost {
 public:
  explicit KelvoryHost(bool recording);
  ~KelvoryHost();

  maxhost::Host host;
  std::string dir;  // a fresh temporary folder, the host's default path

  t_object* box(const std::string& text);
  // The engine calls since the last take, as "name(arguments)" without the "kelvory_" prefix.
  // Each call made with a context must have held the object's mutex.
  std::vector<std::string> calls(bool expect_locked = true);
  // Messages out of a box's outlets as "selector arguments", and the posts' texts, since the last take.
  std::vector<std::string> messages(t_object* box);
  std::vector<std::string> posts();
  std::string write(const std::string& name, const std::string& text);  // in dir; the full path
  // The engine context last seen by the probe.
  static kelvory_context* context();

 private:
  size_t messages_seen_ = 0, posts_seen_ = 0;
};

// Atoms from text with every word a symbol (as an "execute" line travels).
std::vector<t_atom> words(const std::string& text);

}  // namespace kelvory_tilde_test
