// The timebase and the host services (time, DSP settings, clocks).
#include "jxm/jxm.h"

namespace {
// Orders by time, then order, then serial. Two entries at time 10 with order 5 therefore fire in
// the order they were scheduled.
bool before(const jxk_timebase_entry *a, const jxk_timebase_entry *b) {
  if (a->time != b->time) return a->time < b->time;
  if (a->order != b->order) return a->order < b->order;
  return a->serial < b->serial;
}

// A relaxed atomic store lets another thread read a whole double through jxk_timebase_get_time,
// with no ordering implied.
void set_time(jxk_timebase *tb, double t) { __atomic_store(&tb->time, &t, __ATOMIC_RELAXED); }
} // namespace

extern "C" {

void jxk_timebase_init(jxk_timebase *tb, jxk_timebase_callback callback) {
  tb->callback = callback;
  tb->first = nullptr;
  tb->serial = 0;
  set_time(tb, 0.0);
}

// Unlinks every entry without calling the callback and sets time back to 0.
void jxk_timebase_reset(jxk_timebase *tb) {
  for (jxk_timebase_entry *e = tb->first; e;) {
    jxk_timebase_entry *next = e->next;
    e->scheduled = 0;
    e->next = nullptr;
    e = next;
  }
  tb->first = nullptr;
  set_time(tb, 0.0);
}

double jxk_timebase_get_time(const jxk_timebase *tb) {
  double t;
  __atomic_load(&tb->time, &t, __ATOMIC_RELAXED);
  return t;
}

// Time is set to each entry's time before its callback runs. The entry is unlinked first, so a
// callback may reschedule it; a new time at or before the target fires in this same call.
void jxk_timebase_advance(jxk_timebase *tb, double time) {
  while (tb->first && tb->first->time <= time) {
    jxk_timebase_entry *e = tb->first;
    tb->first = e->next;
    e->next = nullptr;
    e->scheduled = 0;
    set_time(tb, e->time);
    if (tb->callback) tb->callback(e->owner, e->time);
  }
  set_time(tb, time);
}

void jxk_timebase_entry_init(jxk_timebase_entry *e, void *owner, long order) {
  e->time = 0.0;
  e->order = order;
  e->owner = owner;
  e->scheduled = 0;
  e->serial = 0;
  e->next = nullptr;
}

// Does nothing for an unscheduled entry; otherwise it searches the list linearly.
void jxk_timebase_entry_remove(jxk_timebase *tb, jxk_timebase_entry *e) {
  if (!e->scheduled) return;
  for (jxk_timebase_entry **p = &tb->first; *p; p = &(*p)->next) {
    if (*p == e) {
      *p = e->next;
      break;
    }
  }
  e->next = nullptr;
  e->scheduled = 0;
}

// Removing first keeps each entry in the list at most once. The increasing serial places a later
// scheduling after earlier ones with equal time and order.
void jxk_timebase_entry_schedule(jxk_timebase *tb, jxk_timebase_entry *e, double time) {
  jxk_timebase_entry_remove(tb, e);
  e->time = time;
  e->serial = ++tb->serial;
  jxk_timebase_entry **p = &tb->first;
  while (*p && !before(e, *p)) p = &(*p)->next;
  e->next = *p;
  *p = e;
  e->scheduled = 1;
}

// Unlinks all of the owner's entries without firing them.
void jxk_timebase_remove_listener(jxk_timebase *tb, void *owner) {
  for (jxk_timebase_entry **p = &tb->first; *p;) {
    jxk_timebase_entry *e = *p;
    if (e->owner == owner) {
      *p = e->next;
      e->next = nullptr;
      e->scheduled = 0;
    } else {
      p = &e->next;
    }
  }
}

// ---------------------------------------------------------------- host services

double jxmrte_get_time(void) { return systimer_gettime(); }

void jxmrte_get_dsp_settings(long *interrupt, long *iobuffer, long *vectorsize, double *samplerate) {
  t_dspsettings s{};
  // If reading the settings fails, every value falls back to 0 except the sample rate, which
  // becomes 1.0.
  if (dsp_getsettings(&s) != MAX_ERR_NONE) s = t_dspsettings{0, 0, 0, 1.0};
  if (interrupt) *interrupt = static_cast<long>(s.interrupt);
  if (iobuffer) *iobuffer = static_cast<long>(s.iobuffer);
  if (vectorsize) *vectorsize = static_cast<long>(s.vectorsize);
  if (samplerate) *samplerate = s.samplerate;
}

void *jxmrte_clock_new(void *arg, jxmrte_clock_fn fn) { return clock_new(arg, JXM_METHOD(fn)); }
void jxmrte_clock_delay(void *clock, double ms) { clock_fdelay(clock, ms); }
void jxmrte_clock_unset(void *clock) { clock_unset(clock); }
// A null clock is accepted and ignored.
void jxmrte_clock_free(void *clock) {
  if (clock) object_free(clock);
}

} // extern "C"
