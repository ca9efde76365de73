/*
 * Builds a box with three sources, two reverbs and two cascades, plays silence into it and starts
 * the DSP. It prints the engine's connection, activity, skipped-block and ready state, then sends
 * source 1 direct gains and prints the resulting shelf gain, high value and every post. It asserts
 * nothing.
 */
#include "support/AurnHost.h"
#include "aurn_aurn.h"
#include "engine/AurnLowLevelAurnomator.h"
#include <gtest/gtest.h>
#include <iostream>
TEST(Dbg, X) {
  aurntest::AurnHost h; aurntest::Config c; c.numsources=3; c.numreverbs=2; c.numcascades=2;
  t_object* box = h.Create(c);
  h.Play(box, std::vector<std::vector<double>>(3, std::vector<double>(48000, 0.0)));
  std::string err; bool ok = h.host().startDsp(48000, 64, &err); std::cout << ok << err << "\n";
  auto* e = aurnext::engine(aurntest::AurnHost::Record(box));
  h.host().runVectors(2);
  std::cout << "in0 " << e->IsInletConnected(0) << " out0 " << e->IsOutletConnected(0) << " active " << e->IsInletActive(0) << " skipped " << e->GetNumSkippedBlocks() << " ready " << aurntest::AurnHost::Record(box)->ready << "\n";
  h.Send(box, "source 1 direct gains -3 0 0 -6");
  h.host().runVectors(20);
  velomdsp::HLShelf::Parameters p; e->GetDirectParameter(0, p); std::cout << p.gain << " " << p.high << "\n" << h.PostText();
}
