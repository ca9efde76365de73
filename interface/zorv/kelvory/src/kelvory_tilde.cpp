// kelvory~: runs a kelvory engine script, read from a file or sent one statement at a time, and
// synthesises the model's outputs from its signal inputs per vector.
//
// Threads. Every engine call made from a message, clock or low-priority thread holds the object's
// mutex; the perform routine only tries it and writes zeros (counting a dropout) when it is busy.
// No outlet is called while the mutex is held and none from the audio thread: the engine's
// messages go into a preallocated ring that the handlers drain once they have let the mutex go,
// and a clock every 10 ms drains what synthesis queued and reports failed vectors and dropouts.
#include "kelvory_tilde.h"

#include "maxhost/mspapi.h"
#include "message_ring.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

#ifndef KELVORY_TILDE_VERSION
#define KELVORY_TILDE_VERSION "0.0.0"
#endif

namespace kelvory_tilde {
namespace {

// Upper limit for the inlet and outlet counts given at creation.
constexpr t_atom_long kMaxChannels = 1024;
// Interval, in milliseconds, between runs of tick.
constexpr double kClockMs = 10;
// Minimum time between two dropout warnings.
constexpr double kDropoutWarningMs = 1000;
// Capacity of the engine-message ring. The ring's lost counter, reported by tick, counts what did
// not fit.
constexpr size_t kRingSlots = 256;
// Size of the text buffers that receive names and info strings from the engine.
constexpr int kText = 128;
constexpr long kMaxAtoms = 32767;  // outlet counts are 16-bit

struct t_kelvory;
// Set by Held and by synthesise while the mutex is held, and read by kelvory_tilde_lock_held. This
// lets engine-side code ask whether the calling thread holds the lock for a given context.
thread_local t_kelvory* t_holder = nullptr;  // the object whose mutex this thread holds

// What the host record cannot hold as plain data.
struct State {
  std::mutex mutex;       // the engine mutex: serialises synthesis with every other engine call
  MessageRing ring{kRingSlots};
  // Serialises popping or clearing the ring between flush callers and kelvory_free.
  std::mutex drain;       // consumers of the ring
  void* clock = nullptr;
  t_qelem read_element = nullptr;
  std::mutex reads_lock;
  std::deque<std::string> reads;  // file names waiting for the low-priority queue ("" = dialog)
  std::string directory;          // the engine's directory, as last given to kelvory_chdir
  bool scripted = false;          // the engine has run script statements (guarded by mutex)
  // Incremented on the audio thread and read by tick with relaxed loads.
  std::atomic<long> dropouts{0}, failures{0};
  // clock-side bookkeeping
  long failures_seen = 0;
  bool failing = false;
  long dropouts_warned = 0;
  // Very far in the past, so the first dropout warning is not held back by kDropoutWarningMs.
  double dropout_warning_time = -1e300;
  // Cumulative lost-message count already reported, so each warning gives only the new losses.
  long lost_reported = 0;
};

// The host object record. The signal-object header comes first, and everything needing
// construction lives in the heap-allocated State.
struct t_kelvory {
  t_pxobject ob;
  kelvory_context* context;
  int32_t n_inlets;
  int32_t n_outlets;
  void* message_outlet;
  // 0 at creation, while a file is being read and after free. dsp_start and a successful read set
  // it to 1 with release order. synthesise writes zeros while it is 0.
  int32_t ready;  // read and written through std::atomic_ref
  // Non-zero when @access-normalised was given. kelvory_new then enables normalised access in the
  // engine.
  int64_t access_normalised;
  // 1 after "@precision float". Each later statement starting with "new" then switches the engine
  // to float precision.
  int32_t float_precision;
  // When non-zero, the statement end_instrument() calls kelvory_multi instead of running as
  // script.
  int32_t multi;
  // Last @precision word given, unknown ones included. It is exposed as the "precision" attribute.
  t_symbol* precision;
  State* state;
};

t_class* s_class = nullptr;

t_object* obj(t_kelvory* x) { return &x->ob.z_ob; }
std::atomic_ref<int32_t> ready(t_kelvory* x) { return std::atomic_ref<int32_t>(x->ready); }

// Holds the engine mutex for a scope.
class Held {
 public:
  // Locks first and then records the holder. The destructor clears the holder before unlocking, so
  // no other thread can see this thread named as holder. std::mutex is not recursive, so a thread
  // already holding it must not make another Held.
  explicit Held(t_kelvory* x) : x_(x) {
    x_->state->mutex.lock();
    t_holder = x_;
  }
  ~Held() {
    t_holder = nullptr;
    x_->state->mutex.unlock();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  t_kelvory* x_;
};

// A null string becomes the empty symbol.
t_atom sym_atom(const char* s) {
  t_atom a;
  atom_setsym(&a, gensym(s ? s : ""));
  return a;
}

void send_out(t_kelvory* x, t_symbol* selector, std::vector<t_atom>& atoms) {
  // Caps the output at kMaxAtoms atoms; any further atoms are not sent.
  short n = static_cast<short>(std::min<size_t>(atoms.size(), kMaxAtoms));
  outlet_anything(x->message_outlet, selector, n, atoms.empty() ? nullptr : atoms.data());
}

// The script variable name of an engine object (engine calls: the caller holds the mutex).
std::string variable_name(t_kelvory* x, const void* object) {
  char text[kText];
  int n = kelvory_script_get_num_variables(x->context);
  for (int i = 0; i < n; ++i)
    if (kelvory_get_namelist(x->context, i, text) == 0 && kelvory_get_named_variable(x->context, text) == object)
      return text;
  return "";
}

// Sends the engine messages queued so far out of the message outlet. Never called with the
// engine mutex held.
void flush(t_kelvory* x) {
  // Pops everything under the drain lock into a local vector, so outlets are called with neither
  // lock held. Each 'p' value is turned into a variable name by taking the engine mutex for just
  // that value, which is why this must never run with the mutex already held.
  std::vector<EngineMessage> got;
  {
    std::lock_guard<std::mutex> hold(x->state->drain);
    EngineMessage m;
    while (x->state->ring.pop(m)) got.push_back(m);
  }
  for (EngineMessage& m : got) {
    std::vector<t_atom> atoms(static_cast<size_t>(m.count));
    for (int k = 0; k < m.count; ++k) {
      t_atom& a = atoms[static_cast<size_t>(k)];
      const EngineMessage::Value& v = m.values[k];
      switch (m.types[k]) {
        case 'i': atom_setlong(&a, v.i); break;
        // v.text is an offset into m.text. The start of m.text is the message's selector.
        case 's': a = sym_atom(m.text + v.text); break;
        case 'p': {
          Held held(x);
          a = sym_atom(variable_name(x, v.p).c_str());
          break;
        }
        // Any other type letter is sent as a float.
        default: atom_setfloat(&a, v.d); break;
      }
    }
    send_out(x, gensym(m.text), atoms);
  }
}

// ---------------------------------------------------------------- engine hooks

void console_writer(const char* text, int length) {
  // Drops one trailing newline so each write posts as a single console line. A lone "\n" is posted
  // unchanged.
  if (!text || length <= 0) return;
  if (length > 1 && text[length - 1] == '\n') --length;
  post("%.*s", length, text);
}

// May run on any thread that calls into the engine, the audio thread included. It only pushes into
// the preallocated ring; outlets are driven later by flush.
void message_sender(void* owner, Kelvory_Arguments* message) {
  static_cast<t_kelvory*>(owner)->state->ring.push(message);
}

// Reads a whole file found on the search path into `*data` (malloc'ed, one byte more than the
// file, NUL-terminated). 0, or a non-zero after posting why.
int read_whole(const char* given, short path, const char* file, char** data, long* size) {
  t_filehandle fh = nullptr;
  if (short e = path_opensysfile(file, path, &fh, PATH_READ_PERM)) {
    error("kelvory~: error '%d' opening file %s.", e, given);
    return -1;
  }
  t_ptr_size eof = 0;
  sysfile_geteof(fh, &eof);
  // One byte more than the file, for the terminating NUL.
  auto* buffer = static_cast<char*>(std::malloc(eof + 1));
  if (!buffer) {
    sysfile_close(fh);
    error("kelvory~: not enough memory to open %s.", given);
    return -1;
  }
  t_ptr_size count = eof;
  t_max_err e = sysfile_read(fh, &count, buffer);
  sysfile_close(fh);
  // A short read counts as a failure. When the read returned no error, the posted code is -1.
  if (e != MAX_ERR_NONE || count != eof) {
    std::free(buffer);
    error("kelvory~: error %d reading file.", static_cast<int>(e ? e : -1));
    return -1;
  }
  buffer[eof] = 0;
  *data = buffer;
  *size = static_cast<long>(eof);
  return 0;
}

// The engine's file reader: the name is searched on the host's search path.
int foreign_file_reader(const char* name, char** data, long* size) {
  // The name is copied into a writable, zero-terminated buffer before being handed to the
  // search-path lookup.
  if (!name || !data || !size) return -1;
  char file[MAX_PATH_CHARS];
  strncpy_zero(file, name, sizeof file);
  short path = 0;
  t_fourcc type = 0;
  if (short e = locatefile_extended(file, &path, &type, nullptr, 0)) {
    error("kelvory~: error %d in determining file '%s'.", e, name);
    return -1;
  }
  return read_whole(name, path, file, data, size) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------- creation and free

void tick(t_kelvory* x);
void read_queued(t_kelvory* x);

// A value is consumed only when it fits the attribute; otherwise the word after is examined on its
// own next time round. For example, "@multi on" posts the invalid-argument error and then reports
// "on" as an unknown attribute. An unknown @precision keyword is still stored in x->precision
// while float_precision keeps its value.
void parse_attribute_words(t_kelvory* x, long ac, t_atom* av) {
  for (long i = 0; i < ac; ++i) {
    if (av[i].a_type != A_SYM) continue;  // words that are not symbols are skipped
    const char* word = av[i].a_w.w_sym->s_name;
    const t_atom* value = i + 1 < ac ? &av[i + 1] : nullptr;
    if (!std::strcmp(word, "@access-normalised") && value && value->a_type == A_LONG) {
      x->access_normalised = value->a_w.w_long;
      ++i;
    } else if (!std::strcmp(word, "@precision") && value && value->a_type == A_SYM) {
      const char* p = value->a_w.w_sym->s_name;
      if (!strcasecmp(p, "float")) x->float_precision = 1;
      else if (!strcasecmp(p, "double")) x->float_precision = 0;
      else object_error(nullptr, "kelvory~: unknown keyword for precision %s.", p);
      x->precision = value->a_w.w_sym;
      ++i;
    } else if (!std::strcmp(word, "@multi")) {
      if (!value) {
        object_error(nullptr, "kelvory~: missing argument for attribute @multi.");
      } else if (value->a_type == A_LONG) {
        x->multi = static_cast<int32_t>(value->a_w.w_long);
        ++i;
      } else {
        object_error(nullptr, "kelvory~: invalid argument for attribute @multi, expected integer 0 or 1.");
      }
    } else {
      object_error(nullptr, "kelvory~: unknown attribute %s.", word);
    }
  }
}

void* kelvory_new(t_symbol*, long ac, t_atom* av) {
  // The two counts lead; a word that is not an integer is no count, and attribute words follow.
  long at = 0;
  t_atom_long counts[2] = {0, 0};
  // For example, "kelvory~ 2 3 @multi 1" gives counts 2 and 3 with attributes from index 2.
  // "kelvory~ 2 @multi 1" leaves the second count at 0.
  for (int k = 0; k < 2 && at < ac && av[at].a_type == A_LONG; ++k) counts[k] = av[at++].a_w.w_long;
  if (counts[0] < 0 || counts[0] > kMaxChannels || counts[1] < 0 || counts[1] > kMaxChannels) {
    error("kelvory~: invalid number of inlets or outlets (negative or > 1024).");
    return nullptr;
  }
  auto* x = static_cast<t_kelvory*>(object_alloc(s_class));
  if (!x) return nullptr;
  x->state = new State();
  {
    Held held(x);
    x->context = kelvory_make_context();
    kelvory_set_default_message_level(x->context, 0);
    kelvory_set_foreign_message_sender(x->context, x, message_sender);
  }
  // A count of 0 still creates one inlet and one signal outlet.
  x->n_inlets = static_cast<int32_t>(std::max<t_atom_long>(counts[0], 1));
  x->n_outlets = static_cast<int32_t>(std::max<t_atom_long>(counts[1], 1));
  z_dsp_setup(&x->ob, x->n_inlets);
  x->ob.z_misc |= Z_NO_INPLACE;  // the engine reads its inputs while it writes its outputs
  x->message_outlet = outlet_new(x, nullptr);  // made first: it ends up right-most
  for (int32_t i = 0; i < x->n_outlets; ++i) outlet_new(x, "signal");
  ready(x).store(0);

  char folder[MAX_PATH_CHARS] = "";
  // Drops everything up to the first colon of the default folder, so "disk:/patches" becomes
  // "/patches".
  if (path_topathname(path_getdefault(), "", folder) == 0) {
    const char* colon = std::strchr(folder, ':');
    std::string directory = colon ? colon + 1 : folder;
    Held held(x);
    // The directory is recorded only when the engine accepted it, so read_file always restores one
    // the engine has taken.
    if (kelvory_chdir(x->context, directory.c_str()) == 0) x->state->directory = directory;
  }

  parse_attribute_words(x, ac - at, av + at);
  if (x->access_normalised) {
    Held held(x);
    kelvory_set_access_normalised(x->context, 1);
  }
  // File reads run on the low-priority queue through read_queued. The clock starts the tick cycle.
  x->state->read_element = qelem_new(x, reinterpret_cast<method>(read_queued));
  x->state->clock = clock_new(x, reinterpret_cast<method>(tick));
  clock_fdelay(x->state->clock, kClockMs);
  // Sends out anything the engine queued while the context was being set up.
  flush(x);
  return x;
}

void kelvory_free(t_kelvory* x) {
  // Leaves the DSP chain and clears ready before the engine is torn down.
  z_dsp_free(&x->ob);
  ready(x).store(0);
  State* st = x->state;
  if (!st) return;
  // Freeing the queue element cancels a pending read_queued. The clear drops any names still
  // waiting.
  qelem_free(st->read_element);  // a read still waiting on the queue never runs
  {
    std::lock_guard<std::mutex> hold(st->reads_lock);
    st->reads.clear();
  }
  if (st->clock) {
    clock_unset(st->clock);
    object_free(st->clock);
  }
  {
    // Taking the mutex means a perform that already holds it finishes before the context is
    // destroyed.
    Held held(x);
    kelvory_clear(x->context);
    kelvory_destroy_context(x->context);
    x->context = nullptr;
  }
  {
    // Messages queued but not yet flushed are dropped, under the drain lock that flush also takes.
    std::lock_guard<std::mutex> hold(st->drain);
    st->ring.clear();  // queued engine messages are dropped
  }
  delete st;
  x->state = nullptr;
}

// ---------------------------------------------------------------- clock

void tick(t_kelvory* x) {
  // Runs every kClockMs on the host's clock. It delivers queued engine messages and turns the
  // audio thread's counters into messages and warnings.
  State* st = x->state;
  flush(x);
  // one "error" per burst of failed vectors
  long failures = st->failures.load(std::memory_order_relaxed);
  if (failures != st->failures_seen) {
    st->failures_seen = failures;
    if (!st->failing) {
      std::vector<t_atom> none;
      send_out(x, gensym("error"), none);
    }
    st->failing = true;
  } else {
    st->failing = false;
  }
  long dropouts = st->dropouts.load(std::memory_order_relaxed);
  double now = systimer_gettime();
  // The warning carries the running total and is posted at most once per kDropoutWarningMs, and
  // only if dropouts have grown since the last warning.
  if (dropouts > st->dropouts_warned && now - st->dropout_warning_time >= kDropoutWarningMs) {
    object_warn(nullptr, "kelvory~: %ld signal vectors silenced while the engine was busy.", dropouts);
    st->dropouts_warned = dropouts;
    st->dropout_warning_time = now;
  }
  // The ring's lost count is cumulative, so only the difference since the last report is posted.
  long lost = st->ring.lost();
  if (lost > st->lost_reported) {
    object_warn(nullptr, "kelvory~: %ld engine messages lost (queue full or too long).", lost - st->lost_reported);
    st->lost_reported = lost;
  }
  clock_fdelay(st->clock, kClockMs);
}

// ---------------------------------------------------------------- DSP

void zero(long n, long frames, double** out) {
  for (long c = 0; c < n; ++c) std::fill(out[c], out[c] + frames, 0.0);
}
void zero(long n, long frames, float** out) {
  for (long c = 0; c < n; ++c) std::fill(out[c], out[c] + frames, 0.0f);
}

// One vector: zeros when disabled, not ready, busy (a dropout) or in error.
template <typename Sample, typename Synthesis>
void synthesise(t_kelvory* x, long frames, long n_in, long n_out, Sample** ins, Sample** outs, Synthesis run) {
  State* st = x->state;
  if (x->ob.z_disabled || !ready(x).load(std::memory_order_acquire)) return zero(n_out, frames, outs);
  if (!st->mutex.try_lock()) {
    st->dropouts.fetch_add(1, std::memory_order_relaxed);
    return zero(n_out, frames, outs);
  }
  // Marks this thread as holder for the duration of the engine call, like Held does.
  t_holder = x;
  if (kelvory_error_get_code_context(x->context) != 0) zero(n_out, frames, outs);
  else if (run(x->context, frames, n_in, n_out, ins, outs) != 0) st->failures.fetch_add(1, std::memory_order_relaxed);
  t_holder = nullptr;
  st->mutex.unlock();
}

// Passes the smaller of the host's channel counts and the counts declared at creation.
void perform64(t_kelvory* x, t_object*, double** ins, long numins, double** outs, long numouts,
               long frames, long, void*) {
  synthesise(x, frames, std::min<long>(numins, x->n_inlets), std::min<long>(numouts, x->n_outlets), ins, outs,
             kelvory_max_synthesis_double_precision);
}

// Reads the word layout built by kelvory_dsp: w[1] is the object, w[2] the frame count, then
// n_inlets input vectors and n_outlets output vectors. With 2 inputs and 1 output, inputs are w[3]
// and w[4], the output is w[5], and w + 6 is returned.
t_int* perform32(t_int* w) {
  auto* x = reinterpret_cast<t_kelvory*>(w[1]);
  long frames = static_cast<long>(w[2]);
  auto** ins = reinterpret_cast<float**>(w + 3);
  auto** outs = reinterpret_cast<float**>(w + 3 + x->n_inlets);
  synthesise(x, frames, x->n_inlets, x->n_outlets, ins, outs, kelvory_max_synthesis);
  return w + 3 + x->n_inlets + x->n_outlets;
}

// Compares the script's channel needs with the declared counts; mismatches only produce warnings.
// It then marks the object ready and, if the host rate differs from the engine's, passes the new
// rate to the engine.
void dsp_start(t_kelvory* x, double rate, bool chain32) {
  int need_in, need_out;
  {
    Held held(x);
    need_in = kelvory_get_num_input_channels(x->context);
    need_out = kelvory_get_num_output_channels(x->context);
  }
  // A script needing 0 inputs or outputs draws no "greater than" warning.
  if (need_in > x->n_inlets)
    object_warn(nullptr, "kelvory~: the number of specified signal inputs (=%i) is smaller than what the script requires (=%i).",
                x->n_inlets, need_in);
  else if (need_in < x->n_inlets && need_in > 0)
    object_warn(nullptr, "kelvory~: the number of specified signal inputs (=%i) is greater than what the script requires (=%i).",
                x->n_inlets, need_in);
  if (need_out > x->n_outlets)
    object_warn(nullptr, chain32 ? "kelvory~: number of specified signal outputs (=%i) is smaller than what the script requires (=%i)."
                                : "kelvory~: the number of specified signal outputs (=%i) is smaller than what the script requires (=%i).",
                x->n_outlets, need_out);
  else if (need_out < x->n_outlets && need_out > 0)
    object_warn(nullptr, chain32 ? "kelvory~: number of specified signal outputs (=%i) is greater than what the script requires (=%i)."
                                : "kelvory~: the number of specified signal outputs (=%i) is greater than what the script requires (=%i).",
                x->n_outlets, need_out);
  ready(x).store(1, std::memory_order_release);
  double old_rate;
  bool switched = false, noted = false;
  {
    Held held(x);
    old_rate = kelvory_get_sample_rate(x->context);
    if (old_rate != rate) {
      // A script run at the old rate was built for it; before any script, the rate is only set.
      noted = x->state->scripted;
      Kelvory_Arguments* setting = kelvory_alloc_arguments("..");
      if (setting) {
        std::memcpy(setting->types, "sd", 2);
        setting->values[0].s = "sample-rate";
        setting->values[1].d = rate;
        kelvory_set_info(x->context, setting);
        kelvory_free_arguments(setting);
        switched = true;
      }
    }
  }
  flush(x);
  if (switched && noted)
    object_post(nullptr, "kelvory~: sample rate switched from [%lg] to [%lg]. Please reload your kelvory script.", old_rate, rate);
}

void kelvory_dsp64(t_kelvory* x, t_object* dsp64, short*, double samplerate, long, long) {
  dsp_start(x, samplerate, false);
  dsp_add64(dsp64, obj(x), reinterpret_cast<t_perfroutine64>(perform64), 0, nullptr);
}

void kelvory_dsp(t_kelvory* x, t_signal** sp, short*) {
  dsp_start(x, sp[0]->s_sr, true);
  // sp holds the inlet signals first, then the outlet signals. The word list keeps that order
  // after the object and frame count, as perform32 expects.
  std::vector<void*> w{x, reinterpret_cast<void*>(static_cast<t_int>(sp[0]->s_n))};
  for (int32_t i = 0; i < x->n_inlets + x->n_outlets; ++i) w.push_back(sp[i]->s_vec);
  dsp_addv(perform32, static_cast<int>(w.size()), w.data());
}

// ---------------------------------------------------------------- settings records

// One letter and slot per number or symbol; symbols become engine objects ('p') where `resolve`
// is on and the engine knows the name. The caller holds the mutex and frees the record.
Kelvory_Arguments* make_record(t_kelvory* x, long ac, t_atom* av, bool resolve) {
  // One '.' per long, float or symbol atom, giving the allocation one slot for each. Atoms of
  // other types are skipped by both loops, so slot k always matches the k-th kept atom.
  std::string letters;
  for (long i = 0; i < ac; ++i)
    if (av[i].a_type == A_LONG || av[i].a_type == A_FLOAT || av[i].a_type == A_SYM) letters += '.';
  Kelvory_Arguments* r = kelvory_alloc_arguments(letters.c_str());
  if (!r) return nullptr;
  size_t k = 0;
  for (long i = 0; i < ac; ++i) {
    const t_atom& a = av[i];
    if (a.a_type == A_LONG) {
      r->types[k] = 'i';
      r->values[k++].i = a.a_w.w_long;
    } else if (a.a_type == A_FLOAT) {
      r->types[k] = 'f';
      r->values[k++].f = static_cast<float>(a.a_w.w_float);
    } else if (a.a_type == A_SYM) {
      // With `resolve` on, a symbol naming a script variable is passed as that engine object;
      // otherwise it is passed as text.
      kelvory_variable* v = resolve ? kelvory_get_named_variable(x->context, a.a_w.w_sym->s_name) : nullptr;
      if (v) {
        r->types[k] = 'p';
        r->values[k++].p = v;
      } else {
        r->types[k] = 's';
        r->values[k++].s = a.a_w.w_sym->s_name;
      }
    }
  }
  return r;
}

// An empty list returns false without posting anything. A non-symbol first atom posts an error.
bool keyword_first(const char* selector, long ac, t_atom* av) {
  if (ac > 0 && av[0].a_type != A_SYM)
    object_error(nullptr, "kelvory~: invalid 1st argument for '%s' message, expected a keyword.", selector);
  return ac > 0 && av[0].a_type == A_SYM;
}

void kelvory_getinfo(t_kelvory* x, t_symbol*, long ac, t_atom* av) {
  if (!keyword_first("getinfo", ac, av)) return;
  const char* keyword = av[0].a_w.w_sym->s_name;
  std::vector<t_atom> reply;
  char text[kText] = "";
  {
    Held held(x);
    // For "value-for-message" symbols stay text, so a name that is also a script variable is not
    // resolved.
    Kelvory_Arguments* r = make_record(x, ac, av, std::strcmp(keyword, "value-for-message") != 0);
    if (!r) return;
    // Every leading symbol slot is echoed at the front of the reply, and the answer text follows
    // them.
    for (size_t k = 0; r->types[k] == 's'; ++k) reply.push_back(sym_atom(r->values[k].s));
    // "type" and "message-name" are answered from the keyword and the second slot alone, without
    // the context.
    if (r->types[0] == 's' && (!std::strcmp(keyword, "type") || !std::strcmp(keyword, "message-name")))
      kelvory_get_info_string(keyword, r->types[1], r->types[1] ? &r->values[1] : nullptr, text);
    else
      kelvory_get_info_as_string(x->context, text, r);
    kelvory_free_arguments(r);
  }
  flush(x);
  reply.push_back(sym_atom(text));
  send_out(x, gensym("getinfo"), reply);
}

void apply_setting(t_kelvory* x, t_symbol* selector, long ac, t_atom* av, bool pitchbend) {
  if (!keyword_first(selector->s_name, ac, av)) return;
  int answer = -1;
  {
    Held held(x);
    if (Kelvory_Arguments* r = make_record(x, ac, av, true)) {
      answer = pitchbend ? kelvory_set_object_pitchbend(x->context, r) : kelvory_set_info(x->context, r);
      kelvory_free_arguments(r);
    }
  }
  flush(x);
  if (answer != 0) {
    // A failed pitch bend is silent. A failed setinfo posts the engine's code.
    if (!pitchbend) object_error(obj(x), "could not setinfo %i", answer);
    return;
  }
  // On success, the reply is the selector with the keyword echoed back.
  std::vector<t_atom> reply{av[0]};
  send_out(x, selector, reply);
}

void kelvory_setinfo(t_kelvory* x, t_symbol* s, long ac, t_atom* av) { apply_setting(x, s, ac, av, false); }
void kelvory_setpitchbend(t_kelvory* x, t_symbol* s, long ac, t_atom* av) { apply_setting(x, s, ac, av, true); }

void kelvory_recordmessages(t_kelvory* x, t_atom_long n) {
  int answer = -1;
  {
    Held held(x);
    if (Kelvory_Arguments* r = kelvory_alloc_arguments("..")) {
      std::memcpy(r->types, "si", 2);
      r->values[0].s = "record";
      r->values[1].i = n;
      answer = kelvory_set_info(x->context, r);
      kelvory_free_arguments(r);
    }
  }
  flush(x);
  if (answer != 0) object_error(nullptr, "kelvory~: could not setinfo %i.", answer);
}

// ---------------------------------------------------------------- statements

void kelvory_execute(t_kelvory* x, t_symbol*, long ac, t_atom* av) {
  // Rebuilds the statement text from the atoms, each preceded by a space. Longs are printed in
  // full and floats with 20 significant digits; commas become ','. For example, the single atom
  // "new()" gives " new()" and bare "new()".
  std::string statement;
  char number[64];
  for (long i = 0; i < ac; ++i) {
    statement += ' ';
    switch (av[i].a_type) {
      case A_LONG:
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(av[i].a_w.w_long));
        statement += number;
        break;
      case A_FLOAT:
        std::snprintf(number, sizeof number, "%.20g", av[i].a_w.w_float);
        statement += number;
        break;
      case A_SYM:
        if (av[i].a_w.w_sym) statement += av[i].a_w.w_sym->s_name;
        break;
      case A_COMMA: statement += ','; break;
      default: statement += ' '; break;
    }
  }
  const std::string bare = statement.empty() ? statement : statement.substr(1);
  {
    Held held(x);
    x->state->scripted = true;
    // end_instrument() is never passed to the engine; it only triggers kelvory_multi when @multi
    // is set.
    if (bare == "end_instrument()") {
      if (x->multi) kelvory_multi(x->context);
    } else {
      kelvory_execute_script(x->context, statement.c_str());  // failures reach the console
      // Any statement starting with the three letters "new" is followed by the switch to float
      // precision when it was requested.
      if (x->float_precision && bare.compare(0, 3, "new") == 0) kelvory_set_precision(x->context, "float");
    }
  }
  flush(x);
}

// Engine-directory text of a file's folder: Mac-style "volume:folder" becomes "/Volumes/volume/folder".
std::string folder_text(const std::string& folder) {
  size_t colon = folder.find(':');
  if (colon == std::string::npos) return folder;
  std::string t = folder;
  t[colon] = '/';
  return "/Volumes/" + t;
}

// Records the directory only when the engine accepted it.
bool change_engine_directory(t_kelvory* x, const std::string& directory) {
  Held held(x);
  if (kelvory_chdir(x->context, directory.c_str()) != 0) return false;
  x->state->directory = directory;
  return true;
}

// Resolves the file, reads it whole and sets the engine's directory to the file's folder. It then
// passes the host sample rate to the engine and runs the file line by line, restoring the previous
// directory at the end. An empty name opens a dialog. This runs from the low-priority queue
// through read_queued.
void read_file(t_kelvory* x, std::string name) {
  short path = 0;
  t_fourcc type = 0;
  char file[MAX_PATH_CHARS];
  if (name.empty()) {
    file[0] = 0;
    if (open_dialog(file, &path, &type, nullptr, 0) != 0) return;  // cancelled
    name = file;
  } else {
    // A colon name is rewritten by dropping the colon, so "disk:/x.txt" becomes
    // "/Volumes/disk/x.txt".
    if (maxversion() > 1199 && name.find(':') != std::string::npos) {
      size_t colon = name.find(':');
      name = "/Volumes/" + name.substr(0, colon) + name.substr(colon + 1);
    }
    short e = 0;
    // A bare file name is searched on the search path. A name with a slash is resolved as a path,
    // a relative one against the default folder.
    if (name.find('/') == std::string::npos) {
      strncpy_zero(file, name.c_str(), sizeof file);
      e = locatefile_extended(file, &path, &type, nullptr, 0);
    } else {
      std::string full = name;
      if (maxversion() > 1199 && full[0] != '/') {
        char folder[MAX_PATH_CHARS] = "";
        path_topathname(path_getdefault(), "", folder);
        std::string f = folder;
        if (!f.empty() && f.back() == '/') f.pop_back();
        full = f + "/" + full;
      }
      e = path_frompathname(full.c_str(), &path, file);
      // A path that names a folder leaves the file name empty and is treated as an error.
      if (e == 0 && !file[0]) e = -1;  // a folder
    }
    if (e != 0) {
      object_error(nullptr, "kelvory~: error %d in determining file '%s'.", e, name.c_str());
      return;
    }
  }
  char* data = nullptr;
  long size = 0;
  if (read_whole(name.c_str(), path, file, &data, &size) != 0) return;

  // Perform writes zeros until the whole script has run without failure.
  ready(x).store(0);
  std::string saved;
  {
    Held held(x);
    saved = x->state->directory;
  }
  char full[MAX_PATH_CHARS];
  bool moved = false;
  // The folder is the text up to the last slash, so "/a/b/c.txt" gives "/a/b" and "/c.txt" gives
  // "/".
  if (path_topathname(path, file, full) == 0 && std::strrchr(full, '/')) {
    std::string folder(full, static_cast<size_t>(std::strrchr(full, '/') - full));
    moved = change_engine_directory(x, folder_text(folder.empty() ? "/" : folder));
  }
  if (!moved) object_error(nullptr, "kelvory~: could not perform change directory");
  {
    Held held(x);
    if (Kelvory_Arguments* r = kelvory_alloc_arguments("..")) {
      std::memcpy(r->types, "sd", 2);
      r->values[0].s = "sample-rate";
      r->values[1].d = sys_getsr();
      kelvory_set_info(x->context, r);
      kelvory_free_arguments(r);
    }
  }
  flush(x);
  // Every line, ended by '\n' or '\r', and a last line without end.
  bool failed = false;
  // Each '\n' or '\r' ends a line, so "a\r\nb" runs "a", an empty line, then "b". Text ending in a
  // line end runs no extra empty line. The loop stops at the first line the engine rejects.
  for (long start = 0; start <= size && !failed;) {
    long end = start;
    while (end < size && data[end] != '\n' && data[end] != '\r') ++end;
    if (end == size && start == size) break;  // nothing after the last line end
    std::string line(data + start, static_cast<size_t>(end - start));
    {
      Held held(x);
      x->state->scripted = true;
      failed = kelvory_execute_script(x->context, line.c_str()) != 0;
    }
    flush(x);
    start = end + 1;
  }
  std::free(data);
  // The saved directory is restored whether or not the script failed.
  if (moved) change_engine_directory(x, saved);
  // On failure ready stays 0, so the outputs stay silent until the next DSP start or a successful
  // read.
  if (failed) {
    object_error(obj(x), "while executing script [%s]", name.c_str());
    return;
  }
  std::vector<t_atom> reply{sym_atom(name.c_str())};
  send_out(x, gensym("read"), reply);
  ready(x).store(1, std::memory_order_release);
}

// Each name is taken under reads_lock, but the file is read without it, so new reads can be queued
// meanwhile. The loop ends once the queue is empty.
void read_queued(t_kelvory* x) {
  for (;;) {
    std::string name;
    {
      std::lock_guard<std::mutex> hold(x->state->reads_lock);
      if (x->state->reads.empty()) return;
      name = std::move(x->state->reads.front());
      x->state->reads.pop_front();
    }
    read_file(x, std::move(name));
  }
}

// Only queues the name; an empty name asks for the dialog. The read runs later on the low-priority
// queue.
void kelvory_read(t_kelvory* x, t_symbol*, long ac, t_atom* av) {
  if (ac > 0 && av[0].a_type != A_SYM) {
    object_error(nullptr, "kelvory~: read expects a file name.");
    return;
  }
  {
    std::lock_guard<std::mutex> hold(x->state->reads_lock);
    x->state->reads.push_back(ac > 0 ? av[0].a_w.w_sym->s_name : "");
  }
  qelem_set(x->state->read_element);
}

// ---------------------------------------------------------------- queries

enum class Listing { Controllers, All, Objects, ControllerVariables, Accesses };

void list_names(t_kelvory* x, t_symbol* selector, Listing which) {
  std::vector<t_atom> names;
  {
    Held held(x);
    char text[kText];
    // The controller listing walks the engine's controller list. Every other listing walks the
    // script variables, filtered by the kind asked for.
    int n = which == Listing::Controllers ? kelvory_num_ctrllist(x->context) : kelvory_script_get_num_variables(x->context);
    for (int i = 0; i < n; ++i) {
      bool take = true;
      if (which == Listing::Objects) take = kelvory_is_simple_object(x->context, i) != 0;
      if (which == Listing::ControllerVariables) take = kelvory_is_controller(x->context, i) != 0;
      if (which == Listing::Accesses) take = kelvory_is_access(x->context, i) != 0;
      if (!take) continue;
      text[0] = 0;
      if (which == Listing::Controllers) kelvory_get_ctrllist(x->context, i, text);
      else kelvory_get_namelist(x->context, i, text);
      names.push_back(sym_atom(text));
    }
  }
  flush(x);
  send_out(x, selector, names);
}

void kelvory_ctrllist(t_kelvory* x) { list_names(x, gensym("ctrllist"), Listing::Controllers); }
void kelvory_completenamelist(t_kelvory* x) { list_names(x, gensym("completenamelist"), Listing::All); }
void kelvory_objnamelist(t_kelvory* x) { list_names(x, gensym("objnamelist"), Listing::Objects); }
void kelvory_ctrlnamelist(t_kelvory* x) { list_names(x, gensym("ctrlnamelist"), Listing::ControllerVariables); }
void kelvory_accnamelist(t_kelvory* x) { list_names(x, gensym("accnamelist"), Listing::Accesses); }

// The mode argument defaults to 0 when the message omits it.
void kelvory_modefreqloss(t_kelvory* x, t_symbol* name, t_atom_long mode) {
  double frequency = 0, loss = 0;
  bool found;
  {
    Held held(x);
    kelvory_variable* v = kelvory_get_named_variable(x->context, name->s_name);
    found = v != nullptr;
    if (found) {
      frequency = kelvory_get_frequency(x->context, v, static_cast<int>(mode));
      loss = kelvory_get_loss(x->context, v, static_cast<int>(mode));
    }
  }
  flush(x);
  if (!found) return object_error(nullptr, "kelvory~: could not find object named '%s'.", name->s_name);
  std::vector<t_atom> reply(4);
  atom_setsym(&reply[0], name);
  atom_setlong(&reply[1], mode);
  atom_setfloat(&reply[2], frequency);
  atom_setfloat(&reply[3], loss);
  send_out(x, gensym("modefreqloss"), reply);
}

void freeze(t_kelvory* x, t_symbol* name, bool on) {
  bool found;
  {
    Held held(x);
    kelvory_variable* v = kelvory_get_named_variable(x->context, name->s_name);
    found = v != nullptr;
    if (found) on ? kelvory_freeze_object(x->context, v) : kelvory_unfreeze_object(x->context, v);
  }
  flush(x);
  if (!found) return object_error(nullptr, "kelvory~: could not find object named '%s'.", name->s_name);
  std::vector<t_atom> none;
  // The selector is a single symbol with the name appended, such as "freeze s".
  send_out(x, gensym(((on ? "freeze " : "unfreeze ") + std::string(name->s_name)).c_str()), none);
}

void kelvory_freeze(t_kelvory* x, t_symbol* name) { freeze(x, name, true); }
void kelvory_unfreeze(t_kelvory* x, t_symbol* name) { freeze(x, name, false); }

void kelvory_ctrlname(t_kelvory* x, t_symbol* name) {
  char text[kText] = "";
  int answer;
  {
    Held held(x);
    answer = kelvory_get_controller_internal_name_for_message(x->context, text, name->s_name);
  }
  flush(x);
  // A failed lookup sends nothing and posts nothing.
  if (answer != 0) return;
  std::vector<t_atom> reply{sym_atom(text)};
  send_out(x, gensym("ctrlname"), reply);
}

void kelvory_reset(t_kelvory* x) {
  {
    Held held(x);
    kelvory_reset_objects_dynamics(x->context, nullptr);
  }
  flush(x);
}

void kelvory_foreignreadersetup(t_kelvory* x) {
  Held held(x);
  // The engine gets the search-path file reader only after this message.
  kelvory_set_foreign_file_reader(x->context, foreign_file_reader);
}

void kelvory_version(t_kelvory* x) {
  char version[32] = "";
  {
    Held held(x);
    kelvory_get_version(version);
  }
  object_post(obj(x), "Kelvory.framework version : %s", version);
  object_post(obj(x), "kelvory-velomax~ compiled with SDK version : %s", KELVORY_TILDE_VERSION);
  object_post(obj(x), "compilation date : %s", __DATE__);
}

// Accepts "debug" and does nothing.
void kelvory_debug(t_kelvory*) {}

// Any other message with numbers goes to the engine's controllers.
void kelvory_anything(t_kelvory* x, t_symbol* s, long ac, t_atom* av) {
  std::vector<double> values;
  for (long i = 0; i < ac; ++i) {
    if (av[i].a_type != A_LONG && av[i].a_type != A_FLOAT)
      return object_error(nullptr, "kelvory~: %s expects numbers.", s->s_name);
    values.push_back(atom_getfloat(&av[i]));
  }
  {
    Held held(x);
    kelvory_message(x->context, s->s_name, static_cast<int>(values.size()), values.data());
  }
  flush(x);
}

// Outlet indices below n_outlets are the signal outlets, and any other index is the message
// outlet.
void kelvory_assist(t_kelvory* x, void*, long io, long index, char* text) {
  if (io == ASSIST_INLET)
    std::snprintf(text, 512, index == 0 ? "input signal %li, message entry, zorv file, or connection to zorv.script output"
                                        : "input signal %li", index);
  else if (index < x->n_outlets)
    std::snprintf(text, 512, "output signal %li", index);
  else
    std::snprintf(text, 512, "output messages");
}

// Registers a method with up to two typed arguments, cast to the host's generic method type.
template <typename F>
void add(t_class* c, F f, const char* name, short kind = A_NOTHING, short kind2 = A_NOTHING) {
  class_addmethod(c, reinterpret_cast<method>(f), name, kind, kind2, A_NOTHING);
}

}  // namespace
}  // namespace kelvory_tilde

using namespace kelvory_tilde;

extern "C" void kelvory_tilde_setup(void) {
  // Returns early when the class registered under "kelvory~" is already this one, so the engine
  // and class set-up run once.
  if (s_class && class_findbyname(gensym("box"), gensym("kelvory~")) == s_class) return;
  kelvory_initialize(nullptr, nullptr);
  // These engine script functions are disabled for scripts run through this object.
  for (const char* f : {"run", "run_real_time", "play"}) kelvory_disable_function(f);
  kelvory_redirect_stdout_to_function(console_writer);
  kelvory_redirect_stderr_to_function(console_writer);

  t_class* c = class_new("kelvory~", reinterpret_cast<method>(kelvory_new), reinterpret_cast<method>(kelvory_free),
                         sizeof(t_kelvory), nullptr, A_GIMME, 0);
  add(c, kelvory_dsp64, "dsp64", A_CANT);
  add(c, kelvory_dsp, "dsp", A_CANT);
  add(c, kelvory_assist, "assist", A_CANT);
  add(c, kelvory_read, "read", A_GIMME);
  add(c, kelvory_execute, "execute", A_GIMME);
  // "namelist" is another name for the controller listing.
  add(c, kelvory_ctrllist, "namelist");
  add(c, kelvory_ctrllist, "ctrllist");
  add(c, kelvory_completenamelist, "completenamelist");
  add(c, kelvory_objnamelist, "objnamelist");
  add(c, kelvory_ctrlnamelist, "ctrlnamelist");
  add(c, kelvory_accnamelist, "accnamelist");
  add(c, kelvory_modefreqloss, "modefreqloss", A_SYM, A_DEFLONG);
  add(c, kelvory_freeze, "freeze", A_SYM);
  add(c, kelvory_unfreeze, "unfreeze", A_SYM);
  add(c, kelvory_ctrlname, "ctrlname", A_SYM);
  add(c, kelvory_reset, "reset");
  add(c, kelvory_getinfo, "getinfo", A_GIMME);
  add(c, kelvory_setinfo, "setinfo", A_GIMME);
  add(c, kelvory_setpitchbend, "setpitchbend", A_GIMME);
  add(c, kelvory_recordmessages, "recordmessages", A_LONG);
  add(c, kelvory_foreignreadersetup, "foreignreadersetup");
  add(c, kelvory_version, "version");
  add(c, kelvory_debug, "debug");
  add(c, kelvory_anything, "anything", A_GIMME);
  // The attribute reads and writes the precision symbol in place, at its offset in the record.
  class_addattr(c, attr_offset_new("precision", gensym("symbol"), 0, nullptr, nullptr,
                                   static_cast<long>(offsetof(t_kelvory, precision))));
  class_dspinit(c);
  class_register(gensym("box"), c);
  s_class = c;
}

extern "C" int kelvory_tilde_lock_held(const kelvory_context* context) {
  t_kelvory* x = t_holder;
  // True when the calling thread holds some object's mutex and the given context is null or
  // matches that object's context. It is also true when the held object has no context.
  return x && (!context || !x->context || x->context == context) ? 1 : 0;
}

extern "C" long kelvory_tilde_dropouts(void* x) {
  auto* k = static_cast<t_kelvory*>(x);
  // Total vectors silenced because the engine was busy. A null object or one already freed gives
  // 0.
  return k && k->state ? k->state->dropouts.load() : 0;
}

extern "C" kelvory_context* kelvory_tilde_context(void* x) {
  return x ? static_cast<t_kelvory*>(x)->context : nullptr;
}
