// Small classes the host tests register through set-up functions.
#pragma once

#include "maxhost/harness.hpp"

#include <string>
#include <vector>

namespace maxhost_test {

// Every call of a test method appends one line here.
extern std::vector<std::string> calls;

void setupDispatch();   // "t.disp": one method of every kind
void setupStrict();     // "t.strict": only "bang"
void setupAttrs();      // "t.attrs": attributes of every storage
void setupRelay();      // "t.relay": 3 inlets (proxies), 2 outlets
void setupClockUser();  // "t.clock": clocks and the queue
void setupSignal();     // "t.const~", "t.probe~", "t.alloc~"

// A fresh Host with the test classes registered and the built externals on the search path.
struct HostFixture {
  maxhost::Host host;
  HostFixture();
};

}  // namespace maxhost_test
