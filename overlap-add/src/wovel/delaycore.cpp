#include "wovel/delaycore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace wovel {

// A queued paste or clear. The channel numbers and the values of every column follow the
// header in the same allocation: columns × int32_t, then columns × count floats.
struct Command {
  enum Kind : int32_t { kPaste, kClear };
  int64_t first = 0; // absolute frame of values[0]
  int64_t count = 0; // frames per column
  int32_t kind = kPaste;
  int32_t columns = 0;

  int32_t *channel_list() { return reinterpret_cast<int32_t *>(this + 1); }
  const int32_t *channel_list() const { return reinterpret_cast<const int32_t *>(this + 1); }
  float *column(int64_t k) {
    return reinterpret_cast<float *>(channel_list() + padded_columns()) + k * count;
  }
  const float *column(int64_t k) const {
    return reinterpret_cast<const float *>(channel_list() + padded_columns()) + k * count;
  }
  int64_t padded_columns() const { return (columns + 1) & ~int64_t{1}; }

  static Command *make(int32_t kind, int64_t columns, int64_t count) {
    const int64_t padded = (columns + 1) & ~int64_t{1};
    const std::size_t bytes = sizeof(Command) + sizeof(int32_t) * static_cast<std::size_t>(padded) +
                              sizeof(float) * static_cast<std::size_t>(columns * count);
    void *mem = std::malloc(bytes);
    if (!mem) return nullptr;
    Command *cmd = new (mem) Command;
    cmd->kind = kind;
    cmd->columns = static_cast<int32_t>(columns);
    cmd->count = count;
    return cmd;
  }
  static void release(Command *cmd) { std::free(cmd); }
};

namespace {
constexpr int64_t kMaxRingFrames = int64_t{1} << 31;
constexpr int32_t kGuardFrames = 2;
} // namespace

DelayCore::DelayCore(int32_t channel_count) : channels(std::clamp(channel_count, 1, 1 << 16)) {}

DelayCore::~DelayCore() {
  Command *cmd = nullptr;
  while (pending_.pop(cmd)) Command::release(cmd);
  while (spent_.pop(cmd)) Command::release(cmd);
  std::free(block);
}

ResetStatus DelayCore::reset(double length_samples, int32_t lag_samples, int32_t vector, double sr) {
  std::lock_guard<std::mutex> hold(producer_);
  const int64_t v = std::max<int32_t>(vector, 1);
  const int64_t lagv = std::max<int32_t>(lag_samples, 0);
  const double len = std::ceil(length_samples > 0.0 ? length_samples : 0.0);
  const double wanted = std::ceil((len + static_cast<double>(lagv)) / static_cast<double>(v)) * static_cast<double>(v);

  ResetStatus status = ResetStatus::ok;
  int64_t r = 0;
  if (!(wanted <= static_cast<double>(kMaxRingFrames - 4))) {
    status = ResetStatus::too_large;
  } else {
    r = static_cast<int64_t>(wanted);
    if (capacity < r || block_channels_ != channels) {
      const std::size_t floats = static_cast<std::size_t>(r + 2 * kGuardFrames) * static_cast<std::size_t>(channels);
      float *fresh = static_cast<float *>(std::calloc(floats, sizeof(float)));
      if (!fresh) {
        status = ResetStatus::no_memory;
      } else {
        std::free(block);
        block = fresh;
        block_channels_ = channels;
        guard = kGuardFrames * channels;
        frames = block + guard;
        capacity = static_cast<int32_t>(r);
        ring_length = 0; // the fresh block is zero already
      }
    }
  }

  if (status != ResetStatus::ok) {
    // An empty line: silence, and every paste is dropped until a reset succeeds.
    if (frames && ring_length > 0) std::memset(frames, 0, sizeof(float) * static_cast<std::size_t>(ring_length) * channels);
    ring_length = 0;
    length = 0;
    position = 0;
  } else {
    length = static_cast<int32_t>(std::min<double>(len, static_cast<double>(r)));
    if (ring_length != r) {
      if (ring_length > 0) std::memset(frames, 0, sizeof(float) * static_cast<std::size_t>(ring_length) * channels);
      position = 0;
      ring_length = static_cast<int32_t>(r);
    }
  }
  lag = static_cast<int32_t>(lagv);
  vector_size = static_cast<int32_t>(vector);
  sample_rate = sr;
  ms_per_vector = sr > 0.0 ? static_cast<double>(vector) / (sr * 0.001) : 0.0;
  reserved[0] = reserved[1] = 0;
  return status;
}

void DelayCore::collect_spent() {
  Command *cmd = nullptr;
  while (spent_.pop(cmd)) {
    Command::release(cmd);
    --outstanding_;
  }
}

PasteStatus DelayCore::submit(Command *cmd) {
  if (!pending_.push(cmd)) { // cannot happen while outstanding_ is bounded, kept for safety
    Command::release(cmd);
    return PasteStatus::queue_full;
  }
  ++outstanding_;
  return PasteStatus::pasted;
}

PasteStatus DelayCore::paste(const float *values, int64_t nframes, int64_t columns, int64_t frame_step,
                             double offset, double delta, int32_t first_channel, bool interpolate,
                             const float (*cubic)[4], uint64_t *late) {
  std::lock_guard<std::mutex> hold(producer_);
  collect_spent();
  if (late) *late = late_.exchange(0, std::memory_order_relaxed);
  if (!values || nframes <= 0 || columns <= 0 || ring_length <= 0) return PasteStatus::nothing;

  // Start of the paste within the delay, and the frames that fit before its end.
  double d = offset > 0.0 ? offset : 0.0; // also catches NaN
  if (d > length) d = length;
  const int64_t whole = static_cast<int64_t>(std::floor(d));
  const int64_t m = std::min<int64_t>(nframes, length - whole);
  if (m <= 0) return PasteStatus::nothing;
  const bool shortened = m < nframes;

  // How far message time lies behind the next vector, limited to the lag.
  double t = delta + lag;
  if (!(t > 0.0)) t = 0.0;
  if (t > lag) t = lag;
  const double rel = d + t; // target position relative to the next frame perform reads

  if (outstanding_ >= pending_.capacity()) return PasteStatus::queue_full;

  const uint64_t base = read_published_.load(std::memory_order_acquire);
  int64_t first = 0;
  int64_t count = m;
  int row = 0;
  if (interpolate) {
    const double e = std::ceil(rel);
    row = static_cast<int>((e - rel) * 256.0);
    row = std::clamp(row, 0, 255);
    if (row == 0 || !cubic) {
      // Row 0 is (1, 0, 0, 0): the plain paste at e, nothing written before it.
      row = 0;
      first = static_cast<int64_t>(e);
    } else {
      // Frames e-1 .. e-1+m; the last one carries the end of the input unless the paste
      // was cut at the end of the delay.
      first = static_cast<int64_t>(e) - 1;
      count = shortened ? m : m + 1;
    }
  } else {
    first = static_cast<int64_t>(rel + 0.5);
  }

  Command *cmd = Command::make(Command::kPaste, columns, count);
  if (!cmd) return PasteStatus::no_memory;
  cmd->first = static_cast<int64_t>(base) + first;
  int32_t *chan = cmd->channel_list();
  for (int64_t k = 0; k < columns; ++k) {
    const int64_t c = (static_cast<int64_t>(first_channel) + k) % channels;
    chan[k] = static_cast<int32_t>(c < 0 ? c + channels : c);
    float *out = cmd->column(k);
    const float *x = values + k;
    if (row == 0) {
      for (int64_t i = 0; i < m; ++i) out[i] = x[i * frame_step];
    } else {
      const float *w = cubic[row];
      for (int64_t j = 0; j < count; ++j) {
        float sum = 0.0f;
        for (int tap = 0; tap < 4; ++tap) {
          const int64_t i = j - 1 + tap;
          if (i >= 0 && i < m) sum += w[tap] * x[i * frame_step];
        }
        out[j] = sum;
      }
    }
  }
  return submit(cmd);
}

PasteStatus DelayCore::clear() {
  std::lock_guard<std::mutex> hold(producer_);
  collect_spent();
  if (outstanding_ >= pending_.capacity()) return PasteStatus::queue_full;
  Command *cmd = Command::make(Command::kClear, 0, 0);
  if (!cmd) return PasteStatus::no_memory;
  return submit(cmd);
}

void DelayCore::apply(const Command &cmd) {
  if (cmd.kind == Command::kClear) {
    if (ring_length > 0) std::memset(frames, 0, sizeof(float) * static_cast<std::size_t>(ring_length) * channels);
    position = 0;
    return;
  }
  // Frames before the next one to read, or beyond the ring, cannot be placed.
  const int64_t rel = cmd.first - static_cast<int64_t>(read_count_);
  const int64_t lo = std::clamp<int64_t>(-rel, 0, cmd.count);
  const int64_t hi = std::clamp<int64_t>(ring_length - rel, lo, cmd.count);
  const uint64_t dropped = static_cast<uint64_t>(cmd.count - (hi - lo)) * static_cast<uint64_t>(cmd.columns);
  if (dropped) late_.fetch_add(dropped, std::memory_order_relaxed);
  if (hi <= lo) return;
  const int64_t start = (position + rel + lo) % ring_length;
  const int32_t *chan = cmd.channel_list();
  for (int32_t k = 0; k < cmd.columns; ++k) {
    const float *src = cmd.column(k) + lo;
    float *dst = frames + chan[k];
    int64_t idx = start;
    for (int64_t i = lo; i < hi; ++i) {
      dst[idx * channels] += *src++;
      if (++idx == ring_length) idx = 0;
    }
  }
}

void DelayCore::perform(double *const *outs, int32_t nouts, int32_t n) {
  Command *cmd = nullptr;
  while (pending_.pop(cmd)) {
    apply(*cmd);
    spent_.push(cmd); // never full: at most kQueueCapacity commands are outstanding
  }

  const int32_t live = ring_length > 0 ? std::min(nouts, channels) : 0;
  for (int32_t c = live; c < nouts; ++c) std::memset(outs[c], 0, sizeof(double) * static_cast<std::size_t>(n));
  if (ring_length > 0) {
    // Copy out and clear in runs of contiguous frames (two when the vector wraps the ring).
    int64_t idx = position;
    int32_t done = 0;
    while (done < n) {
      const int32_t run = static_cast<int32_t>(std::min<int64_t>(n - done, ring_length - idx));
      float *seg = frames + idx * channels;
      for (int32_t c = 0; c < live; ++c) {
        double *out = outs[c] + done;
        const float *src = seg + c;
        for (int32_t i = 0; i < run; ++i) out[i] = src[static_cast<int64_t>(i) * channels];
      }
      std::memset(seg, 0, sizeof(float) * static_cast<std::size_t>(run) * channels);
      done += run;
      idx += run;
      if (idx == ring_length) idx = 0;
    }
    position = static_cast<int32_t>(idx);
  }
  read_count_ += static_cast<uint64_t>(n);
  read_published_.store(read_count_, std::memory_order_release);
}

} // namespace wovel
