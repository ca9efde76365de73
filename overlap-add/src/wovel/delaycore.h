// The ring of a delay line and the hand-over of pastes from the message side to perform.
//
// Pastes never touch the ring. The message side turns each paste into a command that names
// absolute frames (counted from the first frame perform ever read, which is never reset) and
// pushes it onto a lock-free queue; perform applies every queued command at the start of its
// vector, before it reads and clears the vector, and hands the spent commands back on a
// second queue for the message side to free. Commands that target frames perform has already
// read are dropped and counted ("late"). Perform allocates nothing and takes no lock.
//
// Threads: paste(), clear() and reset() may come from any non-audio thread (they serialise
// on the producer mutex); reset() must only run while perform is stopped; perform() runs on
// one audio thread at a time.
#pragma once

#include "wovel/spsc.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace wovel {

struct Command;

enum class PasteStatus {
  pasted,     // the command is queued
  nothing,    // nothing to paste (no frames, offset at the end, no ring)
  queue_full, // too many pastes waiting for perform: dropped
  no_memory,  // the command could not be allocated: dropped
};

enum class ResetStatus {
  ok,
  too_large, // the ring would exceed 2^31 frames: the line stays empty
  no_memory, // the ring could not be allocated: the line stays empty
};

struct DelayCore {
  static constexpr std::size_t kQueueCapacity = 1024;

  explicit DelayCore(int32_t channel_count);
  ~DelayCore();
  DelayCore(const DelayCore &) = delete;
  DelayCore &operator=(const DelayCore &) = delete;

  // DSP start: length in samples (fractions round up), the lag and the vector size.
  ResetStatus reset(double length_samples, int32_t lag_samples, int32_t vector, double sr);

  // Adds frames x[i][k] = values[i * frame_step + k] (k < columns) at offset (samples from the
  // line's read point, 0 .. length) plus delta + lag (0 .. lag). Column k goes to channel
  // (first_channel + k) modulo the channel count. With interpolate the fractional target
  // position is honoured with the cubic table `cubic` (256 rows of 4 weights).
  // *late receives the count of samples dropped as late since the previous paste.
  PasteStatus paste(const float *values, int64_t frames, int64_t columns, int64_t frame_step,
                    double offset, double delta, int32_t first_channel, bool interpolate,
                    const float (*cubic)[4], uint64_t *late);

  // Queues a clear, ordered with the pastes before it.
  PasteStatus clear();

  // Audio thread: applies queued commands, then copies n frames of channel c to outs[c]
  // (c < nouts; channels beyond the line's get zeros) and clears them.
  void perform(double *const *outs, int32_t nouts, int32_t n);

  // Count of frames perform has read since the line was made.
  uint64_t frames_read() const { return read_published_.load(std::memory_order_acquire); }
  // Samples dropped as late and not reported yet.
  uint64_t late_pending() const { return late_.load(std::memory_order_relaxed); }

  // Ring layout; written by reset() (perform stopped) and perform() only.
  float *frames = nullptr;   // ring_length frames of `channels` interleaved floats
  float *block = nullptr;    // the allocation: 2 guard frames, the ring, 2 guard frames
  int32_t length = 0;        // delay length in samples
  int32_t ring_length = 0;   // frames in use, a multiple of the vector size
  int32_t guard = 0;         // floats between block and frames
  int32_t capacity = 0;      // frames the block holds beyond the guards
  int32_t channels = 1;
  int32_t position = 0;      // next frame to read
  int32_t reserved[2] = {0, 0};
  double sample_rate = 1.0;
  int32_t vector_size = 0;
  double ms_per_vector = 0.0;
  int32_t lag = 0;

private:
  void collect_spent();   // producer mutex held
  PasteStatus submit(Command *cmd); // producer mutex held
  void apply(const Command &cmd);

  std::mutex producer_;
  SpscQueue<Command *> pending_{kQueueCapacity};
  SpscQueue<Command *> spent_{kQueueCapacity};
  std::size_t outstanding_ = 0; // commands not yet freed; under producer_
  int32_t block_channels_ = 0;

  uint64_t read_count_ = 0; // perform's own copy
  std::atomic<uint64_t> read_published_{0};
  std::atomic<uint64_t> late_{0};
};

} // namespace wovel
