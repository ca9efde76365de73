// Virtual host time, clocks and the low-priority queue.
#include "internal.hpp"

#include <algorithm>

using namespace maxhost;
using namespace maxhost::detail;

namespace maxhost::detail {
// Removing the clock from the global list guarantees pumpClocks never picks it again.
void clockFree(t_object *x) {
  ClockImpl *ci = implOf<ClockImpl>(x);
  if (!ci) return;
  auto &cl = G().clocks;
  cl.erase(std::remove(cl.begin(), cl.end(), ci), cl.end());
  delete ci;
}

// Drops every queued call whose ob matches, with no limit on how many. Because qelem_set queues
// the Qelem itself as ob, passing a Qelem drops its pending run.
void purgeDeferred(void *ob) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto &q = G().queue;
  q.erase(std::remove_if(q.begin(), q.end(), [ob](const DeferredCall &d) { return d.ob == ob; }), q.end());
}
}  // namespace maxhost::detail

namespace {
ClockImpl *clockOf(void *c) { return isA(c, G().clockClass) ? implOf<ClockImpl>(c) : nullptr; }
}

// The atoms are copied, so the caller may reuse its array at once; a negative ac copies none. The
// call runs during a later pumpQueue.
void *defer_low(void *ob, method fn, t_symbol *s, short ac, t_atom *av) {
  if (!fn) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  G().queue.push_back({ob, fn, s, std::vector<t_atom>(av, av + std::max<short>(ac, 0))});
  return nullptr;
}

// On the main thread the function runs at once, inside this call. On any other thread it waits in
// the queue.
void *defer(void *ob, method fn, t_symbol *s, short ac, t_atom *av) {
  if (!fn) return nullptr;
  if (std::this_thread::get_id() == G().mainThread) {
    reinterpret_cast<t_deferfn>(fn)(ob, s, ac, av);
    return nullptr;
  }
  return defer_low(ob, fn, s, ac, av);
}

namespace {
// `queued` makes repeated qelem_set calls before a pump queue the function only once.
struct Qelem {
  void *owner;
  method fn;
  bool queued = false;
};

void runQelem(void *qv, t_symbol *, short, t_atom *) {
  auto *q = static_cast<Qelem *>(qv);
  {
    std::lock_guard<std::recursive_mutex> lock(G().mutex);
    // The flag is cleared before fn runs, so fn may call qelem_set and be queued again for the
    // next pump.
    q->queued = false;
  }
  reinterpret_cast<void (*)(void *)>(q->fn)(q->owner);
}
}  // namespace

t_qelem qelem_new(void *obj, method fn) {
  if (!fn) return nullptr;
  ensureInit();
  return new Qelem{obj, fn};
}

void qelem_set(t_qelem qv) {
  auto *q = static_cast<Qelem *>(qv);
  if (!q) return;
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  if (q->queued) return;
  q->queued = true;
  G().queue.push_back({q, reinterpret_cast<method>(runQelem), nullptr, {}});
}

void qelem_unset(t_qelem qv) {
  auto *q = static_cast<Qelem *>(qv);
  if (!q) return;
  // The mutex is recursive, so purgeDeferred can lock it again inside this lock.
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  q->queued = false;
  purgeDeferred(q);
}

void qelem_free(t_qelem qv) {
  if (!qv) return;
  qelem_unset(qv);
  delete static_cast<Qelem *>(qv);
}

void *clock_new(void *obj, method fn) {
  ensureInit();
  auto *impl = new ClockImpl();
  impl->owner = obj;
  impl->fn = fn;
  void *c = allocHost(G().clockClass, impl);
  if (!c) { delete impl; return nullptr; }
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  G().clocks.push_back(impl);
  return c;
}

// Rearming replaces any earlier due time. For example, with now at 100 and ms at 5, due is 105; a
// negative ms fires at now. The new seq breaks ties between clocks due at the same time and marks
// the clock as set during the current pump.
void clock_fdelay(void *c, double ms) {
  ClockImpl *ci = clockOf(c);
  if (!ci) return;
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  ci->armed = true;
  ci->due = G().now + std::max(ms, 0.0);
  ci->seq = ++G().clockSeq;
}
void clock_delay(void *c, long ms) { clock_fdelay(c, static_cast<double>(ms)); }
void clock_unset(void *c) {
  if (ClockImpl *ci = clockOf(c)) ci->armed = false;
}
void clock_free(void *c) { object_free(c); }

// Host time is truncated toward zero, so 12.9 ms reads as 12.
long gettime(void) { return static_cast<long>(G().now); }
double systimer_gettime(void) { return G().now; }

// Host time does not advance here. Each round picks the armed clock with the earliest due time,
// with the lower seq winning ties: clocks due at 10 with seqs 2 and 1 run as seq 1, then seq 2.
// The clock is disarmed under the lock, but its callback runs outside the lock, so the callback
// may set clocks.
int maxhost::Host::pumpClocks() {
  Global &g = G();
  uint64_t limit = g.clockSeq;  // clocks set while pumping wait for the next pump
  int ran = 0;
  for (;;) {
    ClockImpl *next = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(g.mutex);
      for (ClockImpl *c : g.clocks)
        if (c->armed && c->seq <= limit && c->due <= g.now &&
            (!next || c->due < next->due || (c->due == next->due && c->seq < next->seq)))
          next = c;
      if (!next) break;
      next->armed = false;
    }
    reinterpret_cast<void (*)(void *)>(next->fn)(next->owner);
    ++ran;
  }
  return ran;
}

// Each entry is popped under the lock and run outside it. A call may therefore queue more work, or
// another thread may empty the queue, which ends the loop early.
int maxhost::Host::pumpQueue() {
  Global &g = G();
  size_t n;
  {
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    n = g.queue.size();  // calls queued while pumping wait for the next pump
  }
  int ran = 0;
  for (size_t i = 0; i < n; ++i) {
    DeferredCall d;
    {
      std::lock_guard<std::recursive_mutex> lock(g.mutex);
      if (g.queue.empty()) break;
      d = std::move(g.queue.front());
      g.queue.pop_front();
    }
    reinterpret_cast<t_deferfn>(d.fn)(d.ob, d.s, static_cast<short>(d.atoms.size()), d.atoms.data());
    ++ran;
  }
  return ran;
}
