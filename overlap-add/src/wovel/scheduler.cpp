// The package globals, the shared timebase, the host's DSP settings and the matrix queues.
#include "wovel/wovel.h"

#include <new>
#include <thread>

namespace {

// Set by wovel_init from the package data block; wovel_get_time and wovel_get_delta return 0 while
// it is null.
wovel_globals *g_globals = nullptr;

// One coherent copy of the tick fields, taken under the sequence counter by read_ticks.
struct TickSnapshot {
  double tick_time, prev_tick_time, tick_host_ms, samples_per_ms, timebase_time;
  int32_t in_callback;
};

// Writers hold the scheduler lock: seq is odd while the tick fields change.
template <class F> void write_ticks(wovel_scheduler *s, F &&change) {
  // Seqlock writer. seq is odd while the fields change and even again afterwards, so 4 becomes 5
  // during the change and 6 after it. The release fence keeps the odd store ahead of the field
  // stores, so a reader cannot see new fields under the old even value.
  const uint64_t q = s->seq.load(std::memory_order_relaxed);
  s->seq.store(q + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  change();
  s->seq.store(q + 2, std::memory_order_release);
}

// Retries while a write is in progress (odd seq) or when seq moved during the copy, so every field
// comes from the same write. The timebase time is read inside the same window.
TickSnapshot read_ticks(wovel_scheduler *s) {
  TickSnapshot t{};
  for (;;) {
    const uint64_t q1 = s->seq.load(std::memory_order_acquire);
    if (q1 & 1u) {
      std::this_thread::yield();
      continue;
    }
    t.tick_time = s->tick_time.load(std::memory_order_relaxed);
    t.prev_tick_time = s->prev_tick_time.load(std::memory_order_relaxed);
    t.tick_host_ms = s->tick_host_ms.load(std::memory_order_relaxed);
    t.samples_per_ms = s->samples_per_ms.load(std::memory_order_relaxed);
    t.in_callback = s->in_callback.load(std::memory_order_relaxed);
    t.timebase_time = jxk_timebase_get_time(&s->timebase);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s->seq.load(std::memory_order_relaxed) == q1) return t;
  }
}

// Tick fields as a reset sets them (scheduler lock held).
void reset_ticks(wovel_scheduler *s, double sr, double vs) {
  // Both tick times go to 0 and ms_per_vector becomes vs / (sr / 1000); 64 samples at 44100 Hz
  // gives about 1.451 ms, and a zero rate gives 0. lag_offset is the lag minus one vector, so an
  // I/O buffer of 512 with vector 64 gives 448.
  const double lag = static_cast<double>(wovel_get_lag());
  const double now = jxmrte_get_time();
  write_ticks(s, [&] {
    s->tick_time.store(0.0, std::memory_order_relaxed);
    s->prev_tick_time.store(0.0, std::memory_order_relaxed);
    s->vector_size.store(vs, std::memory_order_relaxed);
    s->ms_per_vector.store(sr > 0.0 ? vs / (sr * 0.001) : 0.0, std::memory_order_relaxed);
    s->lag_offset.store(lag - vs, std::memory_order_relaxed);
    s->samples_per_ms.store(sr * 0.001, std::memory_order_relaxed);
    s->tick_host_ms.store(now, std::memory_order_relaxed);
    s->clock_armed.store(0, std::memory_order_relaxed);
    s->in_callback.store(0, std::memory_order_relaxed);
  });
}

// Timebase callback that forwards to the scheduled object's fire hook; objects without a hook are
// skipped.
void timebase_fire(void *owner, double time) {
  wovel_scheduled *obj = static_cast<wovel_scheduled *>(owner);
  if (obj && obj->fire) obj->fire(obj, time);
}

// Builds the scheduler in place inside the package data block, creates its timebase and clock, and
// seeds the ticks from the current DSP settings under the lock. It also creates the heap that
// queue nodes come from.
void package_init(void *block) {
  wovel_globals *g = static_cast<wovel_globals *>(block);
  wovel_scheduler *s = new (&g->scheduler_storage) wovel_scheduler;
  g->scheduler = s;
  jxk_timebase_init(&s->timebase, timebase_fire);
  s->clock = jxmrte_clock_new(s, wovel_scheduler_callback);
  std::lock_guard<std::mutex> hold(s->lock);
  reset_ticks(s, wovel_get_sr(), static_cast<double>(wovel_get_vector_size()));
  jxk_timebase_reset(&s->timebase);
  g->node_heap = jxk_heap_new(sizeof(wovel_queue_node), 64);
}

// The flag stops repeated schedules before the next callback from re-delaying the clock; the
// callback and reset_ticks clear it.
void arm_clock(wovel_scheduler *s) {
  if (!s->clock_armed.load(std::memory_order_relaxed)) {
    jxmrte_clock_delay(s->clock, 0.0);
    s->clock_armed.store(1, std::memory_order_relaxed);
  }
}

// Filled once by wovel_init; index i pairs the interned symbol with the unit code of the same
// text.
t_symbol *s_unit_symbols[14];
const char *const kUnitTexts[14] = {"msec", "msecs", "ms", "sec", "secs", "s", "samp",
                                    "sample", "samples", "hz", "Hz", "midicent", "midicents", "midi"};
int s_unit_codes[14];

} // namespace

extern "C" {

// The unit tables are filled only once per process, however often this runs, while the package
// data lookup and the class install run on every call.
void wovel_init(void) {
  jxmlib_init();
  g_globals = static_cast<wovel_globals *>(jxmext_package_data("wov", sizeof(wovel_globals), package_init));
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 14; ++i) {
      s_unit_symbols[i] = gensym(kUnitTexts[i]);
      s_unit_codes[i] = wovel_unit_from_name(kUnitTexts[i]);
    }
    gensym("unit");
  });
  wovel_delay_init();
}

wovel_globals *wovel_get_globals(void) { return g_globals; }

long wovel_get_sync(void) {
  long interrupt = 0;
  jxmrte_get_dsp_settings(&interrupt, nullptr, nullptr, nullptr);
  return interrupt;
}

long wovel_get_buffer_size(void) {
  long io = 0;
  jxmrte_get_dsp_settings(nullptr, &io, nullptr, nullptr);
  return io;
}

long wovel_get_vector_size(void) {
  long vs = 0;
  jxmrte_get_dsp_settings(nullptr, nullptr, &vs, nullptr);
  return vs;
}

double wovel_get_sr(void) {
  double sr = 1.0;
  jxmrte_get_dsp_settings(nullptr, nullptr, nullptr, &sr);
  return sr;
}

// In interrupt mode the lag is one vector; otherwise it is the I/O buffer size.
long wovel_get_lag(void) {
  long interrupt = 0, io = 0, vs = 0;
  jxmrte_get_dsp_settings(&interrupt, &io, &vs, nullptr);
  return interrupt ? vs : io;
}

// Inside the clock callback the timebase time is exact. Otherwise the time is extrapolated from
// the last tick: host ms since the tick, times samples per ms, plus prev_tick_time. For example,
// 10 ms after a tick at 44100 Hz gives prev_tick_time + 441.
double wovel_get_time(void) {
  if (!g_globals) return 0.0;
  const TickSnapshot t = read_ticks(g_globals->scheduler);
  if (t.in_callback) return t.timebase_time;
  return (jxmrte_get_time() - t.tick_host_ms) * t.samples_per_ms + t.prev_tick_time;
}

// The same current time as wovel_get_time, minus tick_time; it stays negative until the current
// time passes the latest tick.
double wovel_get_delta(void) {
  if (!g_globals) return 0.0;
  const TickSnapshot t = read_ticks(g_globals->scheduler);
  const double now = t.in_callback ? t.timebase_time
                                   : (jxmrte_get_time() - t.tick_host_ms) * t.samples_per_ms + t.prev_tick_time;
  return now - t.tick_time;
}

// in_callback is raised first so time queries made by fire hooks get the timebase time.
// clock_armed is cleared only after the advance, so schedules made during it do not re-arm the
// clock.
void wovel_scheduler_callback(void *arg) {
  wovel_scheduler *s = static_cast<wovel_scheduler *>(arg);
  std::lock_guard<std::mutex> hold(s->lock);
  write_ticks(s, [&] { s->in_callback.store(1, std::memory_order_relaxed); });
  jxk_timebase_advance(&s->timebase, s->tick_time.load(std::memory_order_relaxed));
  write_ticks(s, [&] {
    s->in_callback.store(0, std::memory_order_relaxed);
    s->clock_armed.store(0, std::memory_order_relaxed);
  });
}

// ---------------------------------------------------------------- scheduled objects

void wovel_scheduled_init(wovel_scheduled *obj, long order) {
  // Objects set up before wovel_init get no scheduler; delete and reset then return early.
  obj->scheduler = g_globals ? g_globals->scheduler : nullptr;
  obj->local_time = 0.0;
  obj->fire = nullptr;
  jxk_timebase_entry_init(&obj->entry, obj, order);
}

void wovel_scheduled_delete(wovel_scheduled *obj) {
  wovel_scheduler *s = obj->scheduler;
  if (!s) return;
  std::lock_guard<std::mutex> hold(s->lock);
  jxk_timebase_remove_listener(&s->timebase, obj);
}

void wovel_scheduled_set_order(wovel_scheduled *obj, long order) { obj->entry.order = order; }

// Resets the scheduler shared by all objects, not only this one: the clock is unset and the ticks
// and timebase start over.
void wovel_scheduled_reset(wovel_scheduled *obj, double samplerate, long vectorsize) {
  wovel_scheduler *s = obj->scheduler;
  if (!s) return;
  std::lock_guard<std::mutex> hold(s->lock);
  obj->local_time = 0.0;
  jxmrte_clock_unset(s->clock);
  reset_ticks(s, samplerate, static_cast<double>(vectorsize));
  jxk_timebase_reset(&s->timebase);
}

// The first object to reach a new vector moves the shared tick one vector past its own time, and
// later objects only catch up. With vs 64 and tick 128, an object at 64 gets next = 128, which is
// not below the tick, so it jumps to 128. An object at 128 gets next = 192, which moves the tick
// to 192 with prev at 128.
void wovel_scheduled_advance(wovel_scheduled *obj) {
  wovel_scheduler *s = obj->scheduler;
  const double tick = s->tick_time.load(std::memory_order_relaxed);
  const double next = obj->local_time + s->vector_size.load(std::memory_order_relaxed);
  if (tick < next) {
    obj->local_time = next;
    const double now = jxmrte_get_time();
    write_ticks(s, [&] {
      s->prev_tick_time.store(tick, std::memory_order_relaxed);
      s->tick_host_ms.store(now, std::memory_order_relaxed);
      s->tick_time.store(next, std::memory_order_relaxed);
    });
  } else {
    obj->local_time = tick;
  }
}

// Schedule, reschedule, unschedule and the queue calls take no lock themselves; enter and exit let
// callers hold the scheduler lock around them.
void wovel_scheduled_enter(wovel_scheduled *obj) { obj->scheduler->lock.lock(); }
void wovel_scheduled_exit(wovel_scheduled *obj) { obj->scheduler->lock.unlock(); }

void wovel_scheduled_schedule(wovel_scheduled *obj, double time) {
  wovel_scheduler *s = obj->scheduler;
  // An entry that is already scheduled keeps its time, but the clock is armed on every call.
  if (!obj->entry.scheduled) jxk_timebase_entry_schedule(&s->timebase, &obj->entry, time);
  arm_clock(s);
}

void wovel_scheduled_reschedule(wovel_scheduled *obj, double time) {
  wovel_scheduler *s = obj->scheduler;
  jxk_timebase_entry_remove(&s->timebase, &obj->entry);
  // Only times before tick_time + lag_offset are scheduled here; later ones stay off the timebase.
  if (time < s->tick_time.load(std::memory_order_relaxed) + s->lag_offset.load(std::memory_order_relaxed))
    wovel_scheduled_schedule(obj, time);
}

void wovel_scheduled_unschedule(wovel_scheduled *obj) { jxk_timebase_entry_remove(&obj->scheduler->timebase, &obj->entry); }

// ---------------------------------------------------------------- queues

} // extern "C"

namespace {
// Each node owns a retained empty matrix; if the matrix cannot be made, the node goes back to the
// heap and null is returned.
wovel_queue_node *new_node(wovel_queue *q) {
  wovel_queue_node *node = static_cast<wovel_queue_node *>(jxk_heap_alloc(g_globals->node_heap));
  if (!node) return nullptr;
  node->matrix = fmat_create(0, 0);
  if (!node->matrix) {
    jxk_heap_free(g_globals->node_heap, node);
    return nullptr;
  }
  jxk_object_retain(&node->matrix->sob.ob);
  node->queue = q;
  return node;
}
} // namespace

extern "C" {

int wovel_queue_init(wovel_queue *q, wovel_scheduled *owner) {
  q->owner = owner;
  // One node starts as first, head and tail, and head == tail means empty. Returns -1 if that node
  // cannot be made.
  q->first = q->head = q->tail = new_node(q);
  return q->first ? 0 : -1;
}

// Rewinds without freeing; every node from first onwards is kept for reuse.
void wovel_queue_reset(wovel_queue *q) { q->head = q->tail = q->first; }

int wovel_queue_extend(wovel_queue *q) {
  wovel_queue_node *node = nullptr;
  // Nodes from first up to head have been read, so the oldest one is moved to the end before a new
  // node is allocated.
  if (q->first != q->head) { // reuse a node that has been read
    node = q->first;
    q->first = node->next;
    node->next = nullptr;
  } else {
    node = new_node(q);
    if (!node) return -1;
  }
  q->tail->next = node;
  q->tail = node;
  return 0;
}

fmat *wovel_queue_tail(wovel_queue *q) {
  // The tail node is the write slot: it is stamped with the owner's local time and its matrix is
  // returned to be filled, and wovel_queue_extend then makes it readable.
  q->tail->time = q->owner->local_time;
  return q->tail->matrix;
}

// Null when empty (head == tail) or never initialised.
fmat *wovel_queue_head(wovel_queue *q) { return q->head && q->head != q->tail ? q->head->matrix : nullptr; }

void wovel_queue_next(wovel_queue *q) {
  if (!q->head || q->head == q->tail) return;
  q->head = q->head->next;
  // Once the head has moved, the owner is taken off the timebase and rescheduled for the new
  // head's time, but only if that time is before tick_time + lag_offset.
  if (q->head && q->head != q->tail) {
    wovel_scheduler *s = q->owner->scheduler;
    wovel_scheduled_unschedule(q->owner);
    if (q->head->time < s->tick_time.load(std::memory_order_relaxed) + s->lag_offset.load(std::memory_order_relaxed))
      wovel_scheduled_schedule(q->owner, q->head->time);
  }
}

void wovel_queue_advance(wovel_queue *q) {
  wovel_scheduled_advance(q->owner);
  // After the clock advance, a waiting head is scheduled at its time unless the owner already has
  // an entry.
  if (q->head && q->head != q->tail && !q->owner->entry.scheduled) wovel_scheduled_schedule(q->owner, q->head->time);
}

void wovel_queue_destroy(wovel_queue *q) {
  // Walks every node from first, including nodes already read, releasing each matrix before
  // freeing the node.
  for (wovel_queue_node *node = q->first; node;) {
    wovel_queue_node *next = node->next;
    jxk_object_release(&node->matrix->sob.ob);
    jxk_heap_free(g_globals->node_heap, node);
    node = next;
  }
  q->first = q->head = q->tail = nullptr;
}

int wovel_unit_from_symbol(t_symbol *s) {
  // Compares symbol pointers, so only the interned spellings match; anything else gives
  // WOVEL_UNIT_NONE.
  for (int i = 0; i < 14; ++i)
    if (s_unit_symbols[i] == s) return s_unit_codes[i];
  return WOVEL_UNIT_NONE;
}

} // extern "C"
