/*
 * A fixed ring of engine messages: push packs a Kelvory_Arguments message (name plus up to kValues
 * values) into the slot at head, and pop copies the slot at tail out whole. Texts are not kept as
 * pointers; the name and every 's' value are copied into the slot's own text area and referred to
 * by offset, so nothing the sender owns is read after push returns. Head and tail only grow; the
 * slot is the counter modulo the slot count, and head minus tail is the fill level.
 */
#include "message_ring.h"

#include <cstring>

namespace kelvory_tilde {

namespace {
// Appends a text to the slot's text area; the offset, or -1 when it does not fit.
int append(EngineMessage& m, int& used, const char* s) {
  if (!s) s = "";
  size_t n = std::strlen(s) + 1;
  // The terminator counts. With kText 256 and 250 bytes used, "hello" (6 bytes) fits exactly, but
  // "hello!" does not.
  if (used + n > size_t(EngineMessage::kText)) return -1;
  std::memcpy(m.text + used, s, n);
  int at = used;
  used += int(n);
  return at;
}
}  // namespace

bool MessageRing::push(const Kelvory_Arguments* message) {
  const size_t head = head_.load(std::memory_order_relaxed);
  const size_t tail = tail_.load(std::memory_order_acquire);
  const int n = message && message->types ? kelvory_number_of_arguments(message->types) : 0;
  // Head and tail are unsigned and free-running, so head - tail is the fill level even after they
  // wrap. kValues limits the values after the name, hence n - 1.
  if (head - tail >= slots_.size() || n < 1 || n - 1 > EngineMessage::kValues || message->types[0] != 's') {
    lost_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  EngineMessage& m = slots_[head % slots_.size()];
  int used = 0;
  // The name is the first text, so it must land at offset 0; this fails only when the name alone
  // is longer than the text area.
  bool fits = append(m, used, message->values[0].s) == 0;
  m.count = n - 1;
  for (int k = 1; fits && k < n; ++k) {
    const Kelvory_Value& v = message->values[k];
    EngineMessage::Value& out = m.values[k - 1];
    char& type = m.types[k - 1];
    switch (message->types[k]) {
      case 'i': type = 'i', out.i = v.i; break;
      case 'f': type = 'd', out.d = v.f; break;
      case 'd': type = 'd', out.d = v.d; break;
      case 's': type = 's', out.text = append(m, used, v.s), fits = out.text >= 0; break;
      case 'p': type = 'p', out.p = v.p; break;
      default: type = 'd', out.d = 0; break;  // an unknown letter carries no value we can read
    }
  }
  if (!fits) {
    lost_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // The release store publishes the slot's writes to pop's acquire load. A push refused above has
  // already written into this slot, but that slot stays outside head until a later push overwrites
  // it.
  head_.store(head + 1, std::memory_order_release);
  return true;
}

bool MessageRing::pop(EngineMessage& out) {
  const size_t tail = tail_.load(std::memory_order_relaxed);
  if (tail == head_.load(std::memory_order_acquire)) return false;
  out = slots_[tail % slots_.size()];
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

}  // namespace kelvory_tilde
