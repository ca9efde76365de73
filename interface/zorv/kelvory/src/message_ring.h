// A fixed ring of engine messages between the thread that runs the engine and the threads that
// send them out. One producer at a time (the callers serialise it: the engine runs under the
// object's mutex); consumers take their own lock. Pushing allocates nothing and never waits.
#pragma once

#include "kelvory.h"

#include <atomic>
#include <cstddef>
#include <vector>

namespace kelvory_tilde {

struct EngineMessage {
  static constexpr int kValues = 32;
  static constexpr int kText = 256;
  int count = 0;         // values after the name
  char types[kValues];   // 'i' integer, 'd' number, 's' text (offset into text), 'p' engine object
  union Value {
    long long i;
    double d;
    int text;
    const void* p;
  } values[kValues];
  char text[kText];      // the name first (offset 0), then the texts of 's' values
};

class MessageRing {
 public:
  explicit MessageRing(size_t capacity) : slots_(capacity) {}
  // Copies the message in; false (and counted as lost) when the ring is full, the message has more
  // values or text than a slot holds, or it has no name.
  bool push(const Kelvory_Arguments* message);
  bool pop(EngineMessage& out);
  void clear() { tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release); }
  long lost() const { return lost_.load(std::memory_order_relaxed); }

 private:
  std::vector<EngineMessage> slots_;
  std::atomic<size_t> head_{0}, tail_{0};
  std::atomic<long> lost_{0};
};

}  // namespace kelvory_tilde
