// Fuzz target ola_messages: random message lists to wov.ola~ through the host stand-in's harness
// (see tests/fuzz/MessageLines.h for the input form). A matrix maker (jxmtest.fmat 4 2, named
// "maker") feeds the left inlet: ">maker set 1 2 3 4" fills it, ">maker bang" pastes it. A first
// line "new <arguments>" gives the box's arguments (default "2 100"). Every output sample must stay
// finite, and the sanitizers must stay quiet.
#include "MessageLines.h"
#include "maxhost/harness.hpp"
#include "ola/ola.h"

#include <string>
#include <vector>

extern "C" void jxmtest_fmat_setup(void);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<velomfuzz::Step> steps = velomfuzz::readSteps(data, size);
  std::string arguments = "2 100";
  if (!steps.empty() && steps.front().message.rfind("new", 0) == 0) {
    arguments = steps.front().message.substr(3);
    steps.erase(steps.begin());
  }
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
