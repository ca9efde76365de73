// wovel: the shared timebase, the host's DSP settings, time units, matrix queues and the delay
// line of the wov package.
#pragma once

#include "jxm/jxm.h"
#include "wovel/delaycore.h"
#include "wovel/units.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// The one scheduler of the process: a timebase (time in samples first) and the tick of the
// latest signal vector. Writers (advance, reset, the clock callback) hold `lock` and bump
// `seq` around every change of the tick fields; readers (wovel_get_time, wovel_get_delta) take
// no lock and retry until they saw one consistent state.
struct wovel_scheduler {
  jxk_timebase timebase;
  std::atomic<uint64_t> seq{0};
  std::atomic<double> tick_time{0.0};      // time (samples) of the latest signal vector
  std::atomic<double> prev_tick_time{0.0}; // tick_time before its latest advance
  std::atomic<double> tick_host_ms{0.0};   // host time when tick_time last advanced
  std::atomic<double> vector_size{0.0};
  std::atomic<double> ms_per_vector{0.0};
  std::atomic<double> lag_offset{0.0};     // lag - vector size
  std::atomic<double> samples_per_ms{0.0};
  std::atomic<int32_t> clock_armed{0};
  std::atomic<int32_t> in_callback{0};
  void *clock = nullptr;
  std::mutex lock;
};

struct wovel_scheduled;
typedef void (*wovel_scheduled_fn)(wovel_scheduled *obj, double time);

// Embedded in every object that uses the timebase.
struct wovel_scheduled {
  wovel_scheduler *scheduler;
  double local_time;          // samples
  jxk_timebase_entry entry;
  wovel_scheduled_fn fire;    // called when the entry is due (may be null)
};

struct wovel_queue;
struct wovel_queue_node {
  fmat *matrix; // held
  double time;
  wovel_queue *queue;
  wovel_queue_node *next;
};
struct wovel_queue {
  wovel_queue_node *first;
  wovel_queue_node *head; // next node to read
  wovel_queue_node *tail; // last node written
  wovel_scheduled *owner;
};

// The "delayline" object: a reference-counted data object of the private class "delayline".
struct wovel_delayline {
  jxk_object ob;
  int8_t type;     // 0 "read", 1 "write", -1 none
  double size;     // in `unit`
  int32_t unit;    // time unit code, default milliseconds
  wovel::DelayCore *core;
};

// Package globals: one block per process, shared by every module of the package.
struct wovel_globals {
  jxk_class *delayline_class;
  wovel_scheduler *scheduler;
  jxk_heap *node_heap;
  wovel_scheduler scheduler_storage;
};

// Holder of a delay line, for externals that share one under a name.
struct wovel_delayline_holder {
  wovel_scheduled scheduled;
  t_object *owner;    // posts go here
  t_symbol *name;
  jxk_scope scope;
  wovel_delayline *line;
};

enum { WOVEL_DELAYLINE_READ = 0, WOVEL_DELAYLINE_WRITE = 1 };

extern "C" {

extern jxk_class *_delayline_class;

void wovel_init(void);
wovel_globals *wovel_get_globals(void);
long wovel_get_sync(void);
long wovel_get_buffer_size(void);
long wovel_get_vector_size(void);
double wovel_get_sr(void);
long wovel_get_lag(void);
double wovel_get_time(void);
double wovel_get_delta(void);

void wovel_scheduled_init(wovel_scheduled *obj, long order);
void wovel_scheduled_delete(wovel_scheduled *obj);
void wovel_scheduled_set_order(wovel_scheduled *obj, long order);
void wovel_scheduled_reset(wovel_scheduled *obj, double samplerate, long vectorsize);
void wovel_scheduled_advance(wovel_scheduled *obj);
void wovel_scheduled_enter(wovel_scheduled *obj);
void wovel_scheduled_exit(wovel_scheduled *obj);
void wovel_scheduled_schedule(wovel_scheduled *obj, double time);
void wovel_scheduled_reschedule(wovel_scheduled *obj, double time);
void wovel_scheduled_unschedule(wovel_scheduled *obj);
// The clock callback (host scheduler thread).
void wovel_scheduler_callback(void *scheduler);

int wovel_queue_init(wovel_queue *q, wovel_scheduled *owner);
void wovel_queue_reset(wovel_queue *q);
int wovel_queue_extend(wovel_queue *q);
fmat *wovel_queue_tail(wovel_queue *q);
fmat *wovel_queue_head(wovel_queue *q);
void wovel_queue_next(wovel_queue *q);
void wovel_queue_advance(wovel_queue *q);
void wovel_queue_destroy(wovel_queue *q);

int wovel_unit_from_symbol(t_symbol *s);

void wovel_delay_init(void);
wovel::ResetStatus delayline_reset(wovel_delayline *line, long vectorsize, double samplerate);
wovel::PasteStatus delayline_clear(wovel_delayline *line);
wovel::PasteStatus delayline_paste_slice(wovel_delayline *line, const float *values, long frames, long columns,
                                         long frame_step, double offset, double delta, long first_channel,
                                         int interpolate, uint64_t *late);
wovel::PasteStatus delayline_paste_fmat(wovel_delayline *line, fmat *m, double offset, double delta,
                                        long first_channel, int interpolate, uint64_t *late);
wovel::PasteStatus delayline_paste_fvec(wovel_delayline *line, fvec *v, double offset, double delta,
                                        long first_channel, int interpolate, uint64_t *late);

void wovel_delayline_max_object_init(wovel_delayline_holder *h, t_object *owner, jxk_scope scope);
void wovel_delayline_max_object_free(wovel_delayline_holder *h);
void wovel_delayline_max_object_reset(wovel_delayline_holder *h, double samplerate, long vectorsize);
void wovel_delayline_max_object_set(wovel_delayline_holder *h, long argc, const t_atom *argv, int type);
void wovel_delayline_max_object_set_scope(wovel_delayline_holder *h, t_symbol *scope);

} // extern "C"
