// Fixed-capacity lock-free queue for one producer thread and one consumer thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace wovel {

template <class T> class SpscQueue {
public:
  explicit SpscQueue(std::size_t capacity) : capacity_(capacity), slots_(new T[capacity + 1]) {}
  SpscQueue(const SpscQueue &) = delete;
  SpscQueue &operator=(const SpscQueue &) = delete;

  std::size_t capacity() const { return capacity_; }

  // Producer side. False when the queue is full.
  bool push(T value) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t next = step(tail);
    if (next == head_.load(std::memory_order_acquire)) return false;
    slots_[tail] = value;
    tail_.store(next, std::memory_order_release);
    return true;
  }

  // Consumer side. False when the queue is empty.
  bool pop(T &value) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    value = slots_[head];
    head_.store(step(head), std::memory_order_release);
    return true;
  }

private:
  std::size_t step(std::size_t i) const { return i == capacity_ ? 0 : i + 1; }

  const std::size_t capacity_;
  std::unique_ptr<T[]> slots_; // capacity + 1 slots: one always stays free
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

} // namespace wovel
