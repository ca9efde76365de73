// The C interface of the engine, its process-wide set-up, and the recording mode.
#include "kelvory.h"
#include "kelvory_recording.h"
#include "model.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace kelvory {
namespace {

// Guards g_out, g_err, g_disabled and g_rec's probe, log, answers and stand_ins; g_rec.on is
// atomic and is read without the lock.
std::mutex g_lock;  // process-wide state below
kelvory_text_function g_out = nullptr, g_err = nullptr;
// Filled by kelvory_disable_function and queried by is_disabled; nothing here removes a name.
std::set<std::string> g_disabled;

// A scripted reply: numeric calls return number, and text calls copy text into their buffer. A
// default Answer means 0 and an empty text.
struct Answer {
  double number = 0;
  std::string text;
};
struct Recorder {
  std::atomic<bool> on{false};
  std::function<int(kelvory_context*)> probe;
  std::vector<recording::Call> log;
  std::map<std::string, std::deque<Answer>> answers;
  // A deque is used so that pointers to earlier entries stay valid when new ones are appended.
  // start() does not clear it, so the pointers survive a restart.
  std::deque<kelvory_variable> stand_ins;  // objects handed out by get_named_variable
} g_rec;

// The installed function is given an explicit length, while the fallback prints up to the
// terminator.
void write(kelvory_text_function f, FILE* fallback, const std::string& text) {
  if (f) f(text.c_str(), int(text.size()));
  else std::fputs(text.c_str(), fallback);
}

// snprintf truncates and always terminates, so a 200-character name comes out as its first 127
// characters in a 128-byte buffer.
void copy(char* text, const std::string& s, size_t size = 128) {
  std::snprintf(text, size, "%s", s.c_str());
}

// A context keeps the flag it got when it was made, so stop() affects only process-wide calls and
// contexts made afterwards.
bool recording_on(const kelvory_context* ctx) { return ctx ? ctx->recording : g_rec.on.load(); }

template <typename T, typename... R>
std::string join(const T& first, const R&... rest) {
  std::ostringstream s;
  // Seventeen digits make doubles round-trip in the log, so 0.1 is logged as 0.10000000000000001.
  s.precision(17);
  s << first;
  // The recursion separates the values with commas: join(64, 1, 1) gives "64,1,1".
  if constexpr (sizeof...(rest) > 0) s << ',' << join(rest...);
  return s.str();
}
std::string quoted(const char* s) { return std::string("'") + (s ? s : "(null)") + "'"; }

// Renders the type letters, a colon, then the comma-separated values, e.g. "sd:sample-rate,48000".
// A 'p' value shows the variable's name.
std::string describe(const Kelvory_Arguments* a) {
  if (!a) return "null";
  std::ostringstream s;
  s.precision(17);
  s << a->types << ':';
  for (size_t i = 0; a->types[i]; ++i) {
    if (i) s << ',';
    const Kelvory_Value& v = a->values[i];
    switch (a->types[i]) {
      case 'i': s << v.i; break;
      case 'f': s << v.f; break;
      case 'd': s << v.d; break;
      case 's': s << (v.s ? v.s : "(null)"); break;
      case 'p': s << (v.p ? v.p->name : "(null)"); break;
      default: s << '?';
    }
  }
  return s.str();
}

// Logs a call and answers the scripted reply for it.
Answer record(kelvory_context* ctx, const char* name, const std::string& args) {
  // The probe is copied under the lock and then called without it. A probe that itself calls
  // answer() or set_probe() therefore does not block on the non-recursive mutex.
  std::function<int(kelvory_context*)> probe;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    probe = g_rec.probe;
  }
  int probed = probe ? probe(ctx) : -1;
  std::lock_guard<std::mutex> hold(g_lock);
  g_rec.log.push_back({name, args, std::this_thread::get_id(), probed});
  // The exact "name(arguments)" key is tried first, then the bare name.
  for (const std::string& key : {std::string(name) + "(" + args + ")", std::string(name)}) {
    auto it = g_rec.answers.find(key);
    if (it == g_rec.answers.end() || it->second.empty()) continue;
    Answer a = it->second.front();
    // The last queued answer is never popped: after answer("x",1) and answer("x",2), calls get 1,
    // 2, 2, 2 and so on.
    if (it->second.size() > 1) it->second.pop_front();
    return a;
  }
  return {};
}

// 's', 'p' and unknown letters give NaN, which the setters test to reject the record.
double number(const Kelvory_Arguments* a, size_t i) {
  switch (a->types[i]) {
    case 'i': return double(a->values[i].i);
    case 'f': return a->values[i].f;
    case 'd': return a->values[i].d;
    default: return NAN;
  }
}

// A null record or null types count as zero values.
size_t count(const Kelvory_Arguments* a) { return a && a->types ? std::strlen(a->types) : 0; }

// The variable a record's first value names: 'p' directly, 's' by name.
kelvory_variable* subject(kelvory_context* ctx, const Kelvory_Arguments* a) {
  if (count(a) == 0) return nullptr;
  if (a->types[0] == 'p') return a->values[0].p;
  // A text value is looked up as a variable name, and null text gives null.
  if (a->types[0] == 's' && a->values[0].s) return find(ctx, a->values[0].s);
  return nullptr;
}

template <typename S>
int synthesis(kelvory_context* ctx, const char* name, long frames, long n_in, long n_out, S** in,
              S** out) {
  // Invalid arguments answer -1 before anything is logged or written.
  if (!ctx || frames < 0 || n_in < 0 || n_out < 0) return -1;
  if (!ctx->recording) return synthesise(ctx, frames, n_in, n_out, in, out);
  Answer a = record(ctx, name, join(frames, n_in, n_out));
  // In recording mode every output sample is zeroed and the inputs are never read.
  for (long c = 0; c < n_out; ++c)
    for (long i = 0; i < frames; ++i) out[c][i] = S(0);
  // The queue is moved out and emptied before sending, so any message a sender queues during the
  // loop waits for the next synthesis call.
  auto pending = std::move(ctx->pending);
  ctx->pending.clear();
  for (auto& [message, values] : pending) {
    // One 'd' per value after the name: two values give "sdd".
    std::string types = "s" + std::string(values.size(), 'd');
    Kelvory_Arguments* m = kelvory_alloc_arguments(types.c_str());
    std::memcpy(m->types, types.c_str(), types.size());
    // The name points into `pending`, which lives until this function returns. A sender that keeps
    // the text must copy it.
    m->values[0].s = message.c_str();
    for (size_t i = 0; i < values.size(); ++i) m->values[i + 1].d = values[i];
    if (ctx->sender) ctx->sender(ctx->sender_owner, m);
    kelvory_free_arguments(m);
  }
  // The scripted number becomes the synthesis return code.
  return int(a.number);
}

// Joins values with single spaces in %.17g, e.g. {1, 0.5} gives "1 0.5". The 40-byte buffer holds
// one space plus the longest %.17g form.
std::string values_text(const Values& v) {
  std::string s;
  char buf[40];
  for (double x : v) {
    std::snprintf(buf, sizeof buf, "%s%.17g", s.empty() ? "" : " ", x);
    s += buf;
  }
  return s;
}

}  // namespace

// Indexed by the enum's value without a bounds check, so Kind's order must match this array of
// seven names.
const char* kind_name(Kind kind) {
  static const char* names[] = {"number", "controller", "object", "access",
                                "connection", "point-input", "point-output"};
  return names[int(kind)];
}

// Holding g_lock keeps a write from interleaving with a redirect swapping g_out, and it also
// serialises output from different threads.
void write_out(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_lock);
  write(g_out, stdout, text);
}

void write_err(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_lock);
  write(g_err, stderr, text);
}

bool is_disabled(const std::string& function) {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_disabled.count(function) != 0;
}

namespace recording {

// Clears the log and the answers, but keeps the probe and the entries of stand_ins.
void start() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_rec.log.clear();
  g_rec.answers.clear();
  g_rec.on = true;
}
// Existing recording contexts stay recording after this.
void stop() { g_rec.on = false; }
bool active() { return g_rec.on; }
void set_probe(std::function<int(kelvory_context*)> probe) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_rec.probe = std::move(probe);
}
void answer(const std::string& key, double value) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_rec.answers[key].push_back({value, {}});
}
void answer_text(const std::string& key, const std::string& text) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_rec.answers[key].push_back({0, text});
}
std::vector<Call> calls() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_rec.log;
}
std::vector<Call> take() {
  std::lock_guard<std::mutex> hold(g_lock);
  return std::move(g_rec.log);
}
// Invokes the host's sender directly; nothing is logged.
void send_message(kelvory_context* ctx, Kelvory_Arguments* message) {
  if (ctx && ctx->sender) ctx->sender(ctx->sender_owner, message);
}
// Takes no lock and needs a non-null context. Only the recording branch of synthesis drains this
// queue.
void send_on_synthesis(kelvory_context* ctx, const std::string& name, const std::vector<double>& values) {
  ctx->pending.emplace_back(name, values);
}
int read_file(kelvory_context* ctx, const char* name, std::string* contents) {
  if (!ctx || !ctx->reader) return -1;
  char* data = nullptr;
  long size = 0;
  int r = ctx->reader(name, &data, &size);
  // The reader's size is used, so any embedded NUL bytes are kept. The buffer is freed whether or
  // not the read succeeded.
  if (r == 0 && data) contents->assign(data, size_t(size));
  std::free(data);
  return r;
}
void write_stdout(const std::string& text) { write_out(text); }
void write_stderr(const std::string& text) { write_err(text); }

}  // namespace recording
}  // namespace kelvory

using namespace kelvory;

extern "C" {

Kelvory_Arguments* kelvory_alloc_arguments(const char* template_text) {
  size_t n = template_text ? std::strlen(template_text) : 0;
  // The block holds the struct, the type text with its terminator rounded up to 8 bytes, and then
  // n 8-byte slots. With two 8-byte pointers and n = 2, head = (16+2+1+7)/8*8 = 24 and the block
  // is 40 bytes.
  size_t head = (sizeof(Kelvory_Arguments) + n + 1 + 7) / 8 * 8;
  // calloc zeroes everything, so the types are terminated and all values start at 0. An empty
  // template still gets one slot.
  auto* block = static_cast<char*>(std::calloc(1, head + 8 * (n ? n : 1)));
  if (!block) return nullptr;
  auto* a = reinterpret_cast<Kelvory_Arguments*>(block);
  a->types = block + sizeof(Kelvory_Arguments);
  if (n) std::memcpy(a->types, template_text, n);
  a->values = reinterpret_cast<Kelvory_Value*>(block + head);
  return a;
}

// Everything lives in one block, so a single free releases it all.
void kelvory_free_arguments(Kelvory_Arguments* arguments) { std::free(arguments); }

int kelvory_number_of_arguments(const char* types) { return types ? int(std::strlen(types)) : 0; }

int kelvory_initialize(void* reserved1, void* reserved2) {
  // Outside recording there is nothing to set up, and the call always answers 0.
  if (recording_on(nullptr)) return int(record(nullptr, __func__, join(reserved1, reserved2)).number);
  return 0;
}

int kelvory_disable_function(const char* name) {
  if (recording_on(nullptr)) return int(record(nullptr, __func__, quoted(name)).number);
  if (!name) return -1;
  std::lock_guard<std::mutex> hold(g_lock);
  g_disabled.insert(name);
  return 0;
}

void kelvory_redirect_stdout_to_function(kelvory_text_function writer) {
  // The writer is installed even while recording, so write_stdout still reaches it.
  if (recording_on(nullptr)) record(nullptr, __func__, writer ? "function" : "null");
  std::lock_guard<std::mutex> hold(g_lock);
  g_out = writer;
}

void kelvory_redirect_stderr_to_function(kelvory_text_function writer) {
  if (recording_on(nullptr)) record(nullptr, __func__, writer ? "function" : "null");
  std::lock_guard<std::mutex> hold(g_lock);
  g_err = writer;
}

void kelvory_get_version(char text[32]) {
  // The text comes from the scripted answer, limited to 31 characters plus the terminator.
  if (recording_on(nullptr)) return copy(text, record(nullptr, __func__, "").text, 32);
  copy(text, "0.1.0", 32);
}

kelvory_context* kelvory_make_context(void) {
  auto* ctx = new kelvory_context;
  // The flag is read once here, and the context is logged so the probe sees it.
  ctx->recording = recording_on(nullptr);
  if (ctx->recording) record(ctx, __func__, "");
  return ctx;
}

void kelvory_destroy_context(kelvory_context* ctx) {
  // Logged before deletion so the probe still gets a live context. A null context is only deleted,
  // which is harmless.
  if (ctx && ctx->recording) record(ctx, __func__, "");
  delete ctx;
}

void kelvory_clear(kelvory_context* ctx) {
  // In recording mode the model is left untouched.
  if (ctx->recording) return void(record(ctx, __func__, ""));
  clear_model(ctx);
}

void kelvory_set_default_message_level(kelvory_context* ctx, int level) {
  if (ctx->recording) record(ctx, __func__, join(level));
  ctx->level = level;
}

// The hook is stored in recording mode too, so send_message and send_on_synthesis can drive it.
void kelvory_set_foreign_message_sender(kelvory_context* ctx, void* owner, kelvory_message_sender sender) {
  if (ctx->recording) record(ctx, __func__, sender ? "function" : "null");
  ctx->sender_owner = owner;
  ctx->sender = sender;
}

void kelvory_set_foreign_file_reader(kelvory_context* ctx, kelvory_file_reader reader) {
  if (ctx->recording) record(ctx, __func__, reader ? "function" : "null");
  ctx->reader = reader;
}

int kelvory_chdir(kelvory_context* ctx, const char* directory) {
  if (ctx->recording) return int(record(ctx, __func__, quoted(directory)).number);
  struct stat st;
  // Only an existing directory is accepted, and it is stored as the text given.
  if (!directory || stat(directory, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  ctx->directory = directory;
  return 0;
}

void kelvory_set_access_normalised(kelvory_context* ctx, int normalised) {
  if (ctx->recording) record(ctx, __func__, join(normalised));
  ctx->normalised = normalised != 0;
}

int kelvory_execute_script(kelvory_context* ctx, const char* statement) {
  if (ctx->recording) return int(record(ctx, __func__, quoted(statement)).number);
  // A null statement answers 1 without running anything.
  return statement ? execute(ctx, statement) : 1;
}

int kelvory_set_precision(kelvory_context* ctx, const char* precision) {
  if (ctx->recording) return int(record(ctx, __func__, quoted(precision)).number);
  std::string p = precision ? precision : "";
  // Only exactly "float" or "double" is accepted. Anything else answers 1 and leaves the precision
  // unchanged.
  if (p != "float" && p != "double") return 1;
  ctx->single = p == "float";
  return 0;
}

int kelvory_multi(kelvory_context* ctx) {
  if (ctx->recording) return int(record(ctx, __func__, "").number);
  ctx->complete = true;
  return 0;
}

int kelvory_max_synthesis_double_precision(kelvory_context* ctx, long frames, long n_in, long n_out,
                                           double** in, double** out) {
  return synthesis(ctx, __func__, frames, n_in, n_out, in, out);
}

int kelvory_max_synthesis(kelvory_context* ctx, long frames, long n_in, long n_out, float** in,
                          float** out) {
  return synthesis(ctx, __func__, frames, n_in, n_out, in, out);
}

int kelvory_error_get_code_context(kelvory_context* ctx) {
  if (ctx->recording) return int(record(ctx, __func__, "").number);
  return ctx->error;
}

int kelvory_get_num_input_channels(kelvory_context* ctx) {
  if (ctx->recording) return int(record(ctx, __func__, "").number);
  return ctx->n_in;
}

int kelvory_get_num_output_channels(kelvory_context* ctx) {
  if (ctx->recording) return int(record(ctx, __func__, "").number);
  return ctx->n_out;
}

double kelvory_get_sample_rate(kelvory_context* ctx) {
  if (ctx->recording) return record(ctx, __func__, "").number;
  return ctx->rate;
}

int kelvory_script_get_num_variables(kelvory_context* ctx) {
  if (ctx->recording) return int(record(ctx, __func__, "").number);
  return int(ctx->variables.size());
}

int kelvory_get_namelist(kelvory_context* ctx, int index, char text[128]) {
  if (ctx->recording) {
    Answer a = record(ctx, __func__, join(index));
    copy(text, a.text);
    return int(a.number);
  }
  // An out-of-range index answers 1 with an empty text.
  if (index < 0 || size_t(index) >= ctx->variables.size()) return copy(text, ""), 1;
  copy(text, ctx->variables[size_t(index)]->name);
  return 0;
}

int kelvory_num_ctrllist(kelvory_context* ctx) {
  if (ctx->recording) return int(record(ctx, __func__, "").number);
  int n = 0;
  // Counts only dynamic controllers, the same set that kelvory_get_ctrllist indexes.
  for (const auto& v : ctx->variables) n += v->controller && v->controller->type == Controller::Dynamic;
  return n;
}

int kelvory_get_ctrllist(kelvory_context* ctx, int index, char text[128]) {
  if (ctx->recording) {
    Answer a = record(ctx, __func__, join(index));
    copy(text, a.text);
    return int(a.number);
  }
  copy(text, "");
  // index is decremented once per dynamic controller, so index 1 picks the second. A negative
  // index never reaches 0 and answers 1.
  for (const auto& v : ctx->variables)
    if (v->controller && v->controller->type == Controller::Dynamic && index-- == 0)
      return copy(text, v->controller->message), 0;
  return 1;
}

static int is_kind(kelvory_context* ctx, int index, Kind kind) {
  // Answers 1 only for an in-range index whose variable has the given kind.
  return index >= 0 && size_t(index) < ctx->variables.size() && ctx->variables[size_t(index)]->kind == kind;
}

int kelvory_is_simple_object(kelvory_context* ctx, int index) {
  if (ctx->recording) return int(record(ctx, __func__, join(index)).number);
  return is_kind(ctx, index, Kind::Object);
}

int kelvory_is_controller(kelvory_context* ctx, int index) {
  if (ctx->recording) return int(record(ctx, __func__, join(index)).number);
  return is_kind(ctx, index, Kind::Controller);
}

int kelvory_is_access(kelvory_context* ctx, int index) {
  if (ctx->recording) return int(record(ctx, __func__, join(index)).number);
  return is_kind(ctx, index, Kind::Access);
}

kelvory_variable* kelvory_get_named_variable(kelvory_context* ctx, const char* name) {
  if (ctx->recording) {
    // A scripted 0 answers null. Otherwise every call appends a new Object entry with that name,
    // even when the name repeats.
    if (record(ctx, __func__, quoted(name)).number == 0) return nullptr;
    std::lock_guard<std::mutex> hold(g_lock);
    g_rec.stand_ins.emplace_back();
    g_rec.stand_ins.back().name = name ? name : "";
    g_rec.stand_ins.back().kind = Kind::Object;
    return &g_rec.stand_ins.back();
  }
  return name ? find(ctx, name) : nullptr;
}

static std::string var_name(const kelvory_variable* v) { return v ? v->name : "(null)"; }

double kelvory_get_frequency(kelvory_context* ctx, kelvory_variable* object, int mode) {
  if (ctx->recording) return record(ctx, __func__, join(var_name(object), mode)).number;
  // A missing object or a mode outside 0..n-1 answers 0 rather than failing.
  if (!object || !object->object || mode < 0 || mode >= object->object->n) return 0;
  return object->object->freq[size_t(mode)];
}

double kelvory_get_loss(kelvory_context* ctx, kelvory_variable* object, int mode) {
  if (ctx->recording) return record(ctx, __func__, join(var_name(object), mode)).number;
  if (!object || !object->object || mode < 0 || mode >= object->object->n) return 0;
  return object->object->loss[size_t(mode)];
}

int kelvory_get_controller_internal_name_for_message(kelvory_context* ctx, char text[128],
                                                     const char* message_name) {
  if (ctx->recording) {
    Answer a = record(ctx, __func__, quoted(message_name));
    copy(text, a.text);
    return int(a.number);
  }
  kelvory_variable* v = message_name ? find_message(ctx, message_name) : nullptr;
  copy(text, v ? v->name : "");
  return v ? 0 : 1;
}

int kelvory_message(kelvory_context* ctx, const char* selector, int count, const double* values) {
  if (ctx->recording) {
    std::string args = quoted(selector);
    // Exactly `count` values are read and appended after the selector; a count of 0 or less logs
    // the selector alone.
    for (int i = 0; i < count; ++i) args += "," + join(values[i]);
    return int(record(ctx, __func__, args).number);
  }
  // When no controller is found or set_values refuses, the text goes to the stderr writer and the
  // call answers 1.
  if (selector && set_values(find_message(ctx, selector), count, values)) return 0;
  write_err(std::string("kelvory: no controller answers the message '") + (selector ? selector : "") + "'\n");
  return 1;
}

int kelvory_freeze_object(kelvory_context* ctx, kelvory_variable* object) {
  if (ctx->recording) return int(record(ctx, __func__, var_name(object)).number);
  if (!object || !object->object) return 1;
  object->object->frozen = true;
  return 0;
}

int kelvory_unfreeze_object(kelvory_context* ctx, kelvory_variable* object) {
  if (ctx->recording) return int(record(ctx, __func__, var_name(object)).number);
  if (!object || !object->object) return 1;
  object->object->frozen = false;
  return 0;
}

int kelvory_reset_objects_dynamics(kelvory_context* ctx, kelvory_variable* object) {
  // A null object is logged as "0".
  if (ctx->recording) return int(record(ctx, __func__, object ? object->name : "0").number);
  if (object) {
    if (!object->object) return 1;
    reset_object(object->object.get());
    return 0;
  }
  // A null object resets the whole model: every object, the contact state of every connection, the
  // forces on every access, and the error code.
  for (Object* o : ctx->objects) reset_object(o);
  for (Connection* c : ctx->connections) c->last_gap = c->last_speed = 0, c->engaged = false, c->side = 0;
  for (Access* a : ctx->accesses) a->force = a->last_force = a->previous = 0;
  ctx->error = 0;
  return 0;
}

int kelvory_set_info(kelvory_context* ctx, Kelvory_Arguments* args) {
  if (ctx->recording) return int(record(ctx, __func__, describe(args)).number);
  size_t n = count(args);
  if (n == 0) return 1;
  // The key is taken only from a non-null 's' first value. A 'p' first value leaves it empty and
  // falls through to the variable path.
  std::string key = args->types[0] == 's' && args->values[0].s ? args->values[0].s : "";
  // A missing value becomes NaN, which both checks below reject; "sd:sample-rate,0" also answers
  // 2.
  double x = n > 1 ? number(args, 1) : NAN;
  if (key == "sample-rate") {
    if (!(x > 0) || !std::isfinite(x)) return 2;
    ctx->rate = x;
    // Each object is recomputed for the new rate.
    for (Object* o : ctx->objects) update_object(ctx, o);
    return 0;
  }
  if (key == "record") {
    if (!(x >= 0)) return 2;
    // Truncated to a whole count, so 2.7 records every 2.
    ctx->record_every = long(x);
    ctx->record_count = 0;
    return 0;
  }
  kelvory_variable* v = args->types[0] == 'p' ? args->values[0].p : find_message(ctx, key);
  if (!v || !v->controller || v->controller->type != Controller::Dynamic) return 1;
  Values given;
  for (size_t i = 1; i < n; ++i) {
    // Any non-numeric value rejects the whole record before anything changes, e.g. "sds" answers
    // 2.
    if (std::isnan(number(args, i))) return 2;
    given.push_back(number(args, i));
  }
  set_values(v, int(given.size()), given.data());
  return 0;
}

int kelvory_set_object_pitchbend(kelvory_context* ctx, Kelvory_Arguments* args) {
  if (ctx->recording) return int(record(ctx, __func__, describe(args)).number);
  kelvory_variable* v = subject(ctx, args);
  // Needs an object variable followed by a finite bend value.
  if (!v || !v->object || count(args) < 2 || !std::isfinite(number(args, 1))) return 1;
  v->object->bend = number(args, 1);
  update_object(ctx, v->object.get());
  return 0;
}

int kelvory_get_info_string(const char* keyword, char letter, const Kelvory_Value* value, char text[128]) {
  // There is no context, so the process-wide recording flag decides.
  if (recording_on(nullptr)) {
    Answer a = record(nullptr, __func__, join(quoted(keyword), letter));
    copy(text, a.text);
    return int(a.number);
  }
  std::string key = keyword ? keyword : "";
  copy(text, "");
  if (!value) return 1;
  const kelvory_variable* v = letter == 'p' ? value->p : nullptr;
  if (key == "type") {
    if (v) return copy(text, std::string(kind_name(v->kind)) + " " + v->type), 0;
    // Numeric letters are truncated to a kind index, so 'd' 2.9 gives 2 ("object"). Any other
    // letter gives -1.
    long long k = letter == 'i' ? value->i : letter == 'f' ? (long long)value->f : letter == 'd' ? (long long)value->d : -1;
    // Only indices 0 through PointOutput name a kind.
    if (k < 0 || k > int(Kind::PointOutput)) return copy(text, "unknown type"), 1;
    return copy(text, kind_name(Kind(k))), 0;
  }
  if (key == "message-name") {
    if (v && v->controller && v->controller->type == Controller::Dynamic)
      return copy(text, v->controller->message), 0;
    return copy(text, "no message name"), 1;
  }
  copy(text, "unknown keyword " + key);
  return 1;
}

int kelvory_get_info_as_string(kelvory_context* ctx, char text[128], Kelvory_Arguments* args) {
  if (ctx->recording) {
    Answer a = record(ctx, __func__, describe(args));
    copy(text, a.text);
    return int(a.number);
  }
  size_t n = count(args);
  // Only a non-null 's' first value supplies the key.
  std::string key = n && args->types[0] == 's' && args->values[0].s ? args->values[0].s : "";
  char buf[64];
  // Printed with %.17g, so 48000 gives "48000".
  if (key == "sample-rate") return std::snprintf(buf, sizeof buf, "%.17g", ctx->rate), copy(text, buf), 0;
  if (key == "record") return copy(text, std::to_string(ctx->record_every)), 0;
  if (key == "precision") return copy(text, ctx->single ? "float" : "double"), 0;
  if (key == "energy") {
    double e = 0;
    // The energy reported is the sum over all objects plus all connections.
    for (Object* o : ctx->objects) e += object_energy(o);
    for (Connection* c : ctx->connections) e += connection_energy(c);
    return std::snprintf(buf, sizeof buf, "%.17g", e), copy(text, buf), 0;
  }
  if ((key == "type" || key == "message-name") && n > 1)
    return kelvory_get_info_string(key.c_str(), args->types[1], &args->values[1], text);
  kelvory_variable* v = nullptr;
  // "value-for-message" finds the variable by message name, while "value" takes it from a 'p'
  // second value.
  if (key == "value-for-message" && n > 1 && args->types[1] == 's' && args->values[1].s)
    v = find_message(ctx, args->values[1].s);
  else if (key == "value" && n > 1 && args->types[1] == 'p')
    v = args->values[1].p;
  // Answers the variable's values as space-separated numbers.
  if (v) return copy(text, values_text(v->values)), 0;
  copy(text, "unknown setting " + key);
  return 1;
}

}  // extern "C"
