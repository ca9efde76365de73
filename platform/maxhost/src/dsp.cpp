// The signal layer: signal objects, building the 64-bit chain and running it.
#include "internal.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <set>

using namespace maxhost;
using namespace maxhost::detail;

namespace {
// An object counts as a signal object when it is live and either z_dsp_setup marked its own state
// or class_dspinit marked its class. startDsp uses this test to choose which boxes and cords join
// the chain.
bool isSignalObject(t_object *x) {
  return isLive(x) && (state(x)->dsp || cimpl(object_class(x))->dsp);
}
// Returns the indices of the outlets flagged as signal, in outlet order. Position k in the result
// is the k-th signal outlet, which is how a cord's outlet number becomes an index into a node's
// outs. For example, outlets 0 (message), 1 and 2 (signal) give {1, 2}, so a cord from outlet 2
// reads outs[1].
std::vector<int> signalOutlets(t_object *x) {
  std::vector<int> out;
  auto &outs = state(x)->outlets;
  for (size_t i = 0; i < outs.size(); ++i)
    if (outs[i]->signal) out.push_back(static_cast<int>(i));
  return out;
}
}  // namespace

// Marks the class so each instance passes isSignalObject even before z_dsp_setup runs. Nothing
// happens when the class has no implementation record.
void class_dspinit(t_class *c) {
  if (cimpl(c)) cimpl(c)->dsp = true;
}

// A negative count is clamped to 0. signalInlets later sizes the node's inlet buffers and bounds
// which cords startDsp accepts: a cord into an inlet at or above it is ignored.
void z_dsp_setup(t_pxobject *x, long nsignals) {
  if (!isLive(x)) return;
  x->z_in = std::max(0L, nsignals);
  state(x)->signalInlets = x->z_in;
  state(x)->dsp = true;
  x->z_disabled = 0;
}

void z_dsp_free(t_pxobject *x) {
  if (isLive(x)) removeObjectFromDsp(&x->z_ob);
}

namespace maxhost::detail {
// Holding the mutex keeps this from interleaving with processVector or startDsp. When the object
// has no node in the chain, nothing changes.
void removeObjectFromDsp(t_object *x) {
  Global &g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  auto &ch = g.chain;
  bool found = std::any_of(ch.begin(), ch.end(), [x](auto &n) { return n->x == x; });
  if (!found) return;
  // The chain is rebuilt without the object; a running DSP keeps running with the others.
  for (auto &n : ch)
    for (auto &src : n->sources)
      src.erase(std::remove_if(src.begin(), src.end(), [x](auto &p) { return p.first->x == x; }), src.end());
  // The node is erased only after every other node's source lists drop their references to it.
  // Those entries hold raw DspNode pointers, which would dangle once the owning pointer in the
  // chain destroys the node.
  ch.erase(std::remove_if(ch.begin(), ch.end(), [x](auto &n) { return n->x == x; }), ch.end());
}

// buildingNode is set only around a node's dsp or dsp64 call in startDsp, so a call at any other
// time, or with a null routine, is dropped. Routines run in processVector in the order they were
// added here.
void dsp64AddMethod(t_object *, t_object *x, t_perfroutine64 f, long flags, void *user) {
  DspNode *n = G().buildingNode;
  if (n && f) n->performs.push_back({x, f, flags, user});
}
}  // namespace maxhost::detail

void dsp_add64(t_object *dsp64, t_object *x, t_perfroutine64 f, long flags, void *userparam) {
  dsp64AddMethod(dsp64, x, f, flags, userparam);
}

// This is accepted only while a node built for the 32-bit chain is being set up, and only for n >=
// 0. The argument vector holds the routine's own address first and then the n values, so n = 3
// gives four entries, w[0] to w[3]. processVector passes a pointer to w[0].
void dsp_addv(t_perfroutine f, int n, void **vector) {
  DspNode *node = G().buildingNode;
  if (!node || !node->chain32 || !f || n < 0) return;
  Perform32Entry e{f, {reinterpret_cast<t_int>(f)}};
  for (int i = 0; i < n; ++i) e.w.push_back(reinterpret_cast<t_int>(vector[i]));
  node->performs32.push_back(std::move(e));
}

// The n variadic arguments are read as t_int. A negative n gives an empty vector, and dsp_addv
// then drops the call.
void dsp_add(t_perfroutine f, int n, ...) {
  std::vector<void *> values(static_cast<size_t>(std::max(n, 0)));
  va_list ap;
  va_start(ap, n);
  for (auto &v : values) v = reinterpret_cast<void *>(va_arg(ap, t_int));
  va_end(ap);
  dsp_addv(f, n, values.data());
}

// This takes effect only at the next startDsp. There, a node whose object has a "dsp" method is
// built on the 32-bit path.
void maxhost::Host::useChain32(bool on) { G().chain32 = on; }

long sys_getdspstate(void) { return G().dspRunning.load() ? 1 : 0; }
double sys_getsr(void) { return G().samplerate; }
long sys_getblksize(void) { return G().vectorsize; }
long sys_getmaxblksize(void) { return G().vectorsize; }
// Returns 1 only while DSP runs, the object has a node in the chain and its z_disabled is zero.
long sys_getdspobjdspstate(t_object *x) {
  if (!G().dspRunning.load() || !isLive(x)) return 0;
  for (auto &n : G().chain)
    if (n->x == x) return reinterpret_cast<t_pxobject *>(x)->z_disabled ? 0 : 1;
  return 0;
}

// Before any start, the output is filled with zeros and 1.0 and the call reports a generic error.
// After a start, even once stopped, it reports the settings of the latest start. An iobuffer of 0
// falls back to the vector size.
t_max_err dsp_getsettings(t_dspsettings *out) {
  if (!out) return MAX_ERR_INVALID_PTR;
  Global &g = G();
  if (!g.dspEverStarted) {
    *out = {0, 0, 0, 1.0};
    return MAX_ERR_GENERIC;
  }
  *out = {g.interrupt, g.iobuffer ? g.iobuffer : g.vectorsize, g.vectorsize, g.samplerate};
  return MAX_ERR_NONE;
}

bool maxhost::Host::startDsp(double samplerate, long vectorsize, std::string *err) {
  Global &g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  // A running chain is stopped first. If the start then fails, DSP stays stopped with an empty
  // chain.
  if (g.dspRunning) stopDsp();
  if (samplerate <= 0 || vectorsize <= 0) {
    if (err) *err = "invalid sample rate or vector size";
    return false;
  }
  g.samplerate = samplerate;
  g.vectorsize = vectorsize;
  std::vector<t_object *> boxes;
  if (g.patcher)
    for (t_object *b : implOf<PatcherImpl>(g.patcher)->boxes)
      if (isSignalObject(jbox_get_object(b))) boxes.push_back(b);
  // signal cords between signal objects
  std::vector<Cord *> sig;
  if (g.patcher)
    for (Cord *c : implOf<PatcherImpl>(g.patcher)->cords) {
      t_object *s = jbox_get_object(c->srcBox), *d = jbox_get_object(c->dstBox);
      if (!isSignalObject(s) || !isSignalObject(d)) continue;
      auto &outs = state(s)->outlets;
      // A cord joins the signal graph only from an existing outlet flagged as signal, and only
      // into an inlet below the destination's signal inlet count.
      if (c->outlet >= static_cast<int>(outs.size()) || !outs[static_cast<size_t>(c->outlet)]->signal) continue;
      if (c->inlet >= state(d)->signalInlets) continue;
      sig.push_back(c);
    }
  // topological order, ties in creation order
  std::map<t_object *, int> indeg;
  for (t_object *b : boxes) indeg[b] = 0;
  for (Cord *c : sig) ++indeg[c->dstBox];
  std::vector<t_object *> order, ready;
  for (t_object *b : boxes)
    if (!indeg[b]) ready.push_back(b);
  while (!ready.empty()) {
    t_object *b = ready.front();
    ready.erase(ready.begin());
    order.push_back(b);
    for (Cord *c : sig)
      if (c->srcBox == b && --indeg[c->dstBox] == 0) {
        ready.push_back(c->dstBox);
        std::sort(ready.begin(), ready.end(), [](t_object *a, t_object *b2) {
          return implOf<BoxImpl>(a)->order < implOf<BoxImpl>(b2)->order;
        });
      }
  }
  // Boxes left out never reached in-degree zero because they sit on a cycle or below one. The
  // error names the boxes whose in-degree is still above zero, separated by commas.
  if (order.size() != boxes.size()) {
    if (err) {
      std::string names;
      for (t_object *b : boxes)
        if (indeg[b] > 0) names += (names.empty() ? "" : ", ") + implOf<BoxImpl>(b)->text;
      *err = "signal cycle between boxes: " + names;
    }
    return false;
  }
  // Nodes are built in topological order, so in processVector each node's sources have already
  // produced this vector's output.
  g.chain.clear();
  std::map<t_object *, DspNode *> nodeOf;
  for (t_object *b : order) {
    auto n = std::make_unique<DspNode>();
    n->box = b;
    n->x = jbox_get_object(b);
    long nin = state(n->x)->signalInlets;
    size_t nout = signalOutlets(n->x).size();
    n->chain32 = g.chain32 && object_getmethod(n->x, gensym("dsp"));
    n->inStore.assign(static_cast<size_t>(nin), std::vector<double>(static_cast<size_t>(vectorsize), 0.0));
    // With in-place allowed, output j below the inlet count gets no buffer of its own and shares
    // inlet j's buffer. For example, one inlet and two outlets give out 0 = in 0 and a separate
    // buffer for out 1. 32-bit nodes and objects with Z_NO_INPLACE get separate buffers for every
    // output.
    bool noInplace = n->chain32 || (reinterpret_cast<t_pxobject *>(n->x)->z_misc & Z_NO_INPLACE);
    for (size_t j = 0; j < nout; ++j)
      if (noInplace || j >= static_cast<size_t>(nin))
        n->outStore.emplace_back(static_cast<size_t>(vectorsize), 0.0);
      else
        n->outStore.emplace_back();  // shares the inlet's buffer
    // The pointers are taken after inStore and outStore are fully filled. Neither store is resized
    // later, so the pointers stay valid for the life of the node.
    for (auto &v : n->inStore) n->ins.push_back(v.data());
    for (size_t j = 0; j < nout; ++j)
      n->outs.push_back(n->outStore[j].empty() ? n->ins[j] : n->outStore[j].data());
    n->sources.resize(static_cast<size_t>(nin));
    nodeOf[b] = n.get();
    g.chain.push_back(std::move(n));
  }
  for (Cord *c : sig) {
    DspNode *src = nodeOf[c->srcBox];
    auto so = signalOutlets(src->x);
    // k is the cord's position among the source's signal outlets. Cords were filtered to signal
    // outlets, so k indexes outs. Several cords into one inlet are summed in processVector.
    int k = static_cast<int>(std::find(so.begin(), so.end(), c->outlet) - so.begin());
    nodeOf[c->dstBox]->sources[static_cast<size_t>(c->inlet)].push_back({src, k});
  }
  for (auto &in : g.inputs)
    if (in.second.source) in.second.block.assign(static_cast<size_t>(vectorsize), 0.0);
  // dspRunning is set before any dsp method runs, so sys_getdspstate already reports 1 inside
  // those methods.
  g.dspEverStarted = true;
  g.dspRunning = true;
  t_symbol *s_dsp64 = gensym("dsp64");
  for (auto &n : g.chain) {
    long nin = static_cast<long>(n->ins.size()), nout = static_cast<long>(n->outs.size());
    // The count array lists inlets first, then outlets. Each entry is a connection count. An inlet
    // counts its cords plus one for a host input feed, so two cords and a setInput give 3.
    std::vector<short> count(static_cast<size_t>(nin + nout), 0);
    for (long i = 0; i < nin; ++i)
      count[static_cast<size_t>(i)] = static_cast<short>(n->sources[static_cast<size_t>(i)].size() + (g.inputs.count({n->box, static_cast<int>(i)}) ? 1 : 0));
    auto so = signalOutlets(n->x);
    for (long j = 0; j < nout; ++j) {
      short c = 0;
      for (Cord *cd : sig)
        if (cd->srcBox == n->box && cd->outlet == so[static_cast<size_t>(j)]) ++c;
      // a recorded outlet counts as connected, as a cord into a recording object would
      if (g.recordings.count({n->box, so[static_cast<size_t>(j)]})) ++c;
      count[static_cast<size_t>(nin + j)] = c;
    }
    // On the 32-bit path, the t_signal array holds the float inputs first and then the outputs.
    // The object's dsp method receives it and registers its routines through dsp_add or dsp_addv.
    if (n->chain32) {
      n->in32.assign(static_cast<size_t>(nin), std::vector<float>(static_cast<size_t>(vectorsize), 0.0f));
      n->out32.assign(static_cast<size_t>(nout), std::vector<float>(static_cast<size_t>(vectorsize), 0.0f));
      for (auto &v : n->in32) n->signals.push_back({vectorsize, v.data(), samplerate});
      for (auto &v : n->out32) n->signals.push_back({vectorsize, v.data(), samplerate});
      std::vector<t_signal *> sp;
      for (auto &s : n->signals) sp.push_back(&s);
      g.buildingNode = n.get();
      reinterpret_cast<t_dspmethod>(object_getmethod(n->x, gensym("dsp")))(n->x, sp.data(), count.data());
      g.buildingNode = nullptr;
      continue;
    }
    method m = object_getmethod(n->x, s_dsp64);
    // A node whose object has no dsp64 method registers no routines, and processVector writes
    // zeros to its outputs.
    if (!m) continue;
    g.buildingNode = n.get();
    reinterpret_cast<t_dsp64method>(m)(n->x, g.dsp64obj, count.data(), samplerate, vectorsize, 0);
    g.buildingNode = nullptr;
  }
  return true;
}

void maxhost::Host::stopDsp() {
  Global &g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  g.dspRunning = false;
  // Clearing the chain discards every buffer and registered routine. The next startDsp rebuilds
  // all of them from the patcher.
  g.chain.clear();
}

bool maxhost::Host::dspRunning() const { return G().dspRunning.load(); }

void maxhost::Host::setInput(t_object *box, int inlet, std::vector<double> samples) {
  // This replaces any earlier feed on that inlet, including a source. Each sample is read at its
  // absolute position, samplesRun + k, and positions past the end add nothing.
  G().inputs[{box, inlet}] = InputFeed{std::move(samples), {}, {}};
}

void maxhost::Host::setInput(t_object *box, int inlet, InputSource source) {
  // the source's vector is sized here and at every start of the chain, not while it plays
  G().inputs[{box, inlet}] = InputFeed{{}, std::move(source), std::vector<double>(static_cast<size_t>(G().vectorsize), 0.0)};
}

// Starting again discards the earlier capture. A recorded outlet also counts as connected in the
// count array of the next start.
void maxhost::Host::record(t_object *box, int outlet) { G().recordings[{box, outlet}].clear(); }

std::vector<double> maxhost::Host::recorded(t_object *box, int outlet) const {
  auto it = G().recordings.find({box, outlet});
  return it == G().recordings.end() ? std::vector<double>{} : it->second;
}

// into is emptied first and then swapped with the recording. The capture keeps going into a
// now-empty vector.
void maxhost::Host::takeRecorded(t_object *box, int outlet, std::vector<double> &into) {
  into.clear();
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto it = G().recordings.find({box, outlet});
  if (it != G().recordings.end()) std::swap(into, it->second);
}

void maxhost::Host::processVector() {
  Global &g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  long vs = g.vectorsize;
  if (g.dspRunning) {
    for (auto &n : g.chain) {
      for (size_t i = 0; i < n->ins.size(); ++i) {
        double *in = n->ins[i];
        // Zeroing comes before summing because an in-place output may have left last vector's
        // result in this buffer.
        std::fill(in, in + vs, 0.0);
        for (auto &src : n->sources[i]) {
          const double *s = src.first->outs[static_cast<size_t>(src.second)];
          for (long k = 0; k < vs; ++k) in[k] += s[k];
        }
        auto inp = g.inputs.find({n->box, static_cast<int>(i)});
        // When a feed has a source, the source is used and the stored samples are ignored. The
        // source receives the absolute sample index samplesRun and the vector size.
        if (inp != g.inputs.end() && inp->second.source) {
          auto &b = inp->second.block;
          if (b.size() < static_cast<size_t>(vs)) b.resize(static_cast<size_t>(vs));
          inp->second.source(g.samplesRun, vs, b.data());
          for (long k = 0; k < vs; ++k) in[k] += b[static_cast<size_t>(k)];
        } else if (inp != g.inputs.end()) {
          const auto &v = inp->second.samples;
          for (long k = 0; k < vs; ++k) {
            // For example, with samplesRun 128, a vector size of 64 and a 150-sample buffer, k =
            // 0..21 read samples 128..149 and k = 22..63 add nothing.
            size_t at = static_cast<size_t>(g.samplesRun + k);
            if (at < v.size()) in[k] += v[at];
          }
        }
      }
      // A 32-bit node converts its inputs to float, runs its routines in order and converts the
      // outputs back. With no routines registered, the outputs become zero.
      if (n->chain32) {
        for (size_t i = 0; i < n->ins.size(); ++i)
          for (long k = 0; k < vs; ++k) n->in32[i][static_cast<size_t>(k)] = static_cast<float>(n->ins[i][k]);
        t_inPerform = true;
        for (auto &e : n->performs32) e.fn(e.w.data());
        t_inPerform = false;
        for (size_t j = 0; j < n->outs.size(); ++j)
          for (long k = 0; k < vs; ++k) n->outs[j][k] = n->performs32.empty() ? 0.0 : n->out32[j][static_cast<size_t>(k)];
        continue;
      }
      for (auto &p : n->performs) {
        t_inPerform = true;
        p.fn(p.x, g.dsp64obj, n->ins.data(), static_cast<long>(n->ins.size()), n->outs.data(),
             static_cast<long>(n->outs.size()), vs, p.flags, p.user);
        t_inPerform = false;
      }
      // Zeroing the outputs of a node with no routines also zeroes any inlet buffer that an output
      // shares.
      if (n->performs.empty())
        for (double *o : n->outs) std::fill(o, o + vs, 0.0);
    }
    // Each running vector appends vs samples to every recording. When the box has no node or the
    // outlet is not a signal outlet, zeros are appended, so a recording's length equals vs times
    // the running vectors since it began.
    for (auto &rec : g.recordings) {
      t_object *x = jbox_get_object(rec.first.first);
      std::vector<double> zeros;
      const double *src = nullptr;
      for (auto &n : g.chain)
        if (n->box == rec.first.first) {
          auto so = signalOutlets(x);
          auto it = std::find(so.begin(), so.end(), rec.first.second);
          if (it != so.end()) src = n->outs[static_cast<size_t>(it - so.begin())];
        }
      if (src) rec.second.insert(rec.second.end(), src, src + vs);
      else rec.second.insert(rec.second.end(), static_cast<size_t>(vs), 0.0);
    }
  }
  // Time advances even when DSP is stopped. now is kept in milliseconds, so a 64-sample vector at
  // 48000 Hz adds about 1.333 ms.
  g.samplesRun += vs;
  g.now += static_cast<double>(vs) / g.samplerate * 1000.0;
}

// Each vector first runs clocks, then the queue, then audio, so events scheduled before the vector
// affect it.
void maxhost::Host::runVectors(long n) {
  for (long i = 0; i < n; ++i) {
    pumpClocks();
    pumpQueue();
    processVector();
  }
}

// Objects that are not signal objects are ignored. z_disabled is read by sys_getdspobjdspstate.
void maxhost::Host::setDisabled(t_object *box, bool disabled) {
  t_object *x = jbox_get_object(box);
  if (isSignalObject(x)) reinterpret_cast<t_pxobject *>(x)->z_disabled = disabled ? 1 : 0;
}
