// Recording mode of the kelvory engine: a test hook for code that hosts the engine.
//
// While recording is on, every kelvory_* call is logged with its arguments, its thread and
// the answer of a probe the test installs (for example "is the host object's mutex held?"),
// and answers what the test has scripted instead of running a model; synthesis writes
// zeros. Records (alloc/free/number_of_arguments) keep working for real.
#ifndef KELVORY_RECORDING_H
#define KELVORY_RECORDING_H

#include "kelvory.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kelvory::recording {

struct Call {
  std::string name;        // "kelvory_execute_script"
  std::string arguments;   // e.g. "' new()'" or "sd:sample-rate,48000"
  std::thread::id thread;
  int probe;               // answer of the probe, -1 without probe
};

// Starts recording (clearing log and answers) and stops it. Contexts made while
// recording stay recording contexts.
void start();
void stop();
bool active();

// The probe gets the context of the call (null for process-wide calls).
void set_probe(std::function<int(kelvory_context*)> probe);

// Scripted answers. `key` is a call name ("kelvory_get_sample_rate") or a call name with
// its logged arguments ("kelvory_execute_script(' bad()')"); the exact form wins. Queued
// answers are used in order, the last one stays. Without an answer: 0 or an empty text.
void answer(const std::string& key, double value);
void answer_text(const std::string& key, const std::string& text);

// The log, and taking it (clears it).
std::vector<Call> calls();
std::vector<Call> take();

// Drives the hooks a host installed on a context, as the engine would.
void send_message(kelvory_context* context, Kelvory_Arguments* message);
// Queues a message that the next synthesis call of the context sends (a copy is kept).
void send_on_synthesis(kelvory_context* context, const std::string& name,
                       const std::vector<double>& values);
int read_file(kelvory_context* context, const char* name, std::string* contents);
void write_stdout(const std::string& text);
void write_stderr(const std::string& text);

}  // namespace kelvory::recording

#endif
