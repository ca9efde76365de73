// Fuzz target ola_messages: random message lists to wov.ola~ through the host stand-in's harness
// (see tests/fuzz/MessageLines.h for the input form). A matrix maker (jxmtest.fmat 4 2, named
// "maker") feeds the left inlet: ">maker set 1 2 3 4" fills it, ">maker bang" pastes it. A first
// line "new <arguments>" gives the box's arguments (default "2 100"). Every output sample must stay
// finite, and the sanitizers must stay quiet.
#include "MessageLines.h"
#include "maxhost/harness.hpp"
#include "ola/ola.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern "C" void jxmtest_fmat_setup(void);

namespace {

// A delay line of many channels and seconds is a legitimate request whose size alone would trip
// libFuzzer's malloc limit: such arguments are left out (at most 16 M samples, 64 MB, are made).
bool lineWithinBudget(const std::string& arguments) {
  std::istringstream words(arguments);
  std::vector<double> numbers;
  std::string word, unit = "msec";
  while (words >> word) {
    if (word == "@unit") {
      if (words >> word) unit = word;
      continue;
    }
    if (!word.empty() && word[0] == '@') {
      words >> word;  // another attribute's value
      continue;
    }
    char* end = nullptr;
    const double x = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == 0) numbers.push_back(x);
  }
  const double channels = numbers.size() > 0 ? numbers[0] : 1.0;
  const double size = numbers.size() > 1 ? numbers[1] : 100.0;
  // Frames at 48 kHz; a unit not recognised here counts as seconds, the largest.
  const auto startsWith = [&](const char* prefix) { return unit.rfind(prefix, 0) == 0; };
  double frames = std::fabs(size) * 48000.0;
  if (startsWith("sa")) {
    frames = std::fabs(size);
  } else if (startsWith("ms") || unit == "msec") {
    frames = std::fabs(size) * 48.0;
  } else if (startsWith("h")) {
    frames = 48000.0 / std::fabs(size);
  } else if (startsWith("midic")) {
    frames = 48000.0 / (440.0 * std::pow(2.0, (size / 100.0 - 69.0) / 12.0));
  } else if (startsWith("mi")) {
    frames = 48000.0 / (440.0 * std::pow(2.0, (size - 69.0) / 12.0));
  }
  const double samples = std::fabs(std::min(channels, 64.0)) * std::fabs(frames);
  return std::isfinite(samples) && samples <= 16.0 * 1024.0 * 1024.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<velomfuzz::Step> steps = velomfuzz::readSteps(data, size);
  std::string arguments = "2 100";
  if (!steps.empty() && steps.front().message.rfind("new", 0) == 0) {
    arguments = steps.front().message.substr(3);
    steps.erase(steps.begin());
  }
  if (!lineWithinBudget(arguments)) return 0;
  maxhost::Host host;
  host.registerSetup(wov_ola_setup);
  host.registerSetup(jxmtest_fmat_setup);
  host.configure(48000, 64, 512, 1);
  t_object* maker = host.createBox("jxmtest.fmat 4 2");
  t_object* ola = host.createBox("wov.ola~ " + arguments);
  if (!maker) velomfuzz::fail("jxmtest.fmat 4 2 did not make a box", 0, 0, 0.0);
  if (!ola) return 0;  // arguments the class refuses
  host.connect(maker, 0, ola, 0);
  for (int c = 0; c < host.numOutlets(ola); ++c)
    if (host.outletIsSignal(ola, c)) host.record(ola, c);
  if (!host.startDsp(48000, 64)) velomfuzz::fail("the chain did not start", 0, 0, 0.0);
  for (const velomfuzz::Step& step : steps) {
    if (step.run)
      host.runVectors(step.vectors);
    else if (step.target.empty())
      host.send(ola, step.inlet, step.message);
    else if (step.target == "maker")
      host.send(maker, 0, step.message);
  }
  host.runVectors(4);
  std::vector<std::vector<double>> outputs;
  for (int c = 0; c < host.numOutlets(ola); ++c)
    if (host.outletIsSignal(ola, c)) outputs.push_back(host.recorded(ola, c));
  velomfuzz::expectFinite(outputs);
  host.stopDsp();
  host.freeAll();
  return 0;
}
