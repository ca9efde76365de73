// Fuzz target kelvory_messages: random message lists to kelvory~ through the host stand-in's
// harness (see tests/fuzz/MessageLines.h for the input form), with the engine stand-in behind it.
// Statements travel as `execute "<statement>"`. Every output sample must stay finite, and the
// sanitizers must stay quiet.
#include "MessageLines.h"
#include "kelvory_tilde.h"
#include "maxhost/harness.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// One folder for the whole run: the host's default path, where "read" looks first.
const std::string& folder() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/kelvory-fuzz-XXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "/tmp");
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<velomfuzz::Step> steps = velomfuzz::readSteps(data, size);
  maxhost::Host host;
  host.setDefaultPath(folder());
  host.registerSetup(kelvory_tilde_setup);
  host.configure(48000, 64);
  t_object* box = host.createBox("kelvory~ 1 1 @precision float");
  if (!box) velomfuzz::fail("kelvory~ 1 1 did not make a box", 0, 0, 0.0);
  std::vector<double> input(48000, 0.0);
  for (std::size_t i = 0; i < input.size(); i += 4800) input[i] = 1e-4;
  host.setInput(box, 0, input);
  host.record(box, 0);
  if (!host.startDsp(48000, 64)) velomfuzz::fail("the chain did not start", 0, 0, 0.0);
  for (const velomfuzz::Step& step : steps) {
    if (step.run)
      host.runVectors(step.vectors);
    else if (step.target.empty())
      host.send(box, step.inlet, step.message);
  }
  host.runVectors(4);
  velomfuzz::expectFinite({host.recorded(box, 0)});
  host.stopDsp();
  host.freeAll();
  return 0;
}
