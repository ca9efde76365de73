// Internal model of the kelvory engine: variables, controllers, modal objects, accesses,
// connections and points, and the context that owns them.
#ifndef KELVORY_MODEL_H
#define KELVORY_MODEL_H

#include "kelvory.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace kelvory {

using Values = std::vector<double>;

enum class Kind { Number, Controller, Object, Access, Connection, PointInput, PointOutput };
const char* kind_name(Kind kind);

// Compiled expression: postfix code evaluated on a fixed stack.
struct Expression {
  struct Op {
    int code;
    double value;
    int a, b;
  };
  std::vector<std::vector<Op>> components;  // one program per output component
  // Compiles `text` over `n_parents` parents; answers an empty text or the reason.
  std::string compile(const std::string& text, int dimension, int n_parents);
  double eval(size_t component, const std::vector<const Values*>& parents) const;
};

struct Access;

struct Controller {
  enum Type { Dynamic, Sine, Scale, Arithmetic, Signal, Expr, AccessPosition, AccessSpeed,
              AccessForce };
  Type type = Dynamic;
  std::string message;                 // DYNAMIC: its message name
  std::vector<const Values*> parents;  // ARITHMETIC, EXPRESSION, SCALE, SIGNAL
  const Values* frequency = nullptr;   // SINE
  double phase = 0;                    // SINE, in turns
  std::array<double, 4> range{};       // SCALE: a, b onto c, d
  char op = '+';                       // ARITHMETIC
  Expression expression;
  Access* access = nullptr;            // ACCESS-*
};

enum class ObjectType { Oscillator, SinglePoint, String, BiString, OpenOpenTube, ClosedOpenTube,
                        ClosedClosedTube, RectMembrane, CircMembrane, RectPlate, File };

// One bank of modes in working precision T: states and one-step coefficients.
template <typename T>
struct Modes {
  std::vector<T> q, v, c11, c12, c21, c22, g1, g2;
  void resize(int n);
  void step(int n);
};

struct Bank {
  Modes<double> d;
  Modes<float> f;
};

struct Object {
  ObjectType type = ObjectType::Oscillator;
  int n = 1;                           // modes per bank
  bool single = false;                 // single precision
  std::vector<const Values*> params;   // in descriptor order
  const Values* pitch = nullptr;       // set_pitch: controller and the solved parameter(s)
  int pitch_param = -1;
  bool pitch_size = false;             // "size": both lengths
  double pitch_scale = 1;              // factor applied to the pitch parameter
  Values seen;                         // snapshot of every input, for change detection
  Values freq, loss, mass;             // per mode; freq as it sounds (bent)
  std::vector<int> mi, ni;             // mode indices (2-D objects)
  std::vector<int> rows;               // work area of the rectangular mode search
  std::vector<Bank> banks;             // 1, or 2 for the bi-string
  Values file_freq, file_loss;         // read-from-file: per mode
  Values file_shapes;                  // read-from-file: n × file_samples
  int file_samples = 0;
  double bend = 0;                     // semitones
  bool frozen = false;
  std::vector<Access*> accesses;
};

struct Access {
  Object* object = nullptr;  // null for a point input's access
  int bank = 0;
  const Values* position = nullptr;
  std::array<double, 2> seen{{-1e300, -1e300}};
  Values w;                  // mode-shape weights
  double R = 0, V = 0;       // displacement and velocity after one step per unit force
  const Values* drive = nullptr;  // point input: the displacement
  double previous = 0;
  double force = 0, last_force = 0;
};

struct Connection {
  enum Type { Position, Adhere, Strike, Pluck, Felt, Spring };
  Type type = Spring;
  Access* a = nullptr;
  Access* b = nullptr;      // may be null: to rest
  const Values* target = nullptr;  // POSITION
  const Values* weight = nullptr;
  double e1 = 0, e2 = 0;
  const Values* breaking = nullptr;  // PLUCK
  const Values* f0 = nullptr;        // FELT
  const Values* alpha = nullptr;
  const Values* stiffness = nullptr;  // SPRING
  const Values* freq_loss = nullptr;
  const Values* const_loss = nullptr;
  double last_gap = 0, last_speed = 0;  // SPRING: end of the previous step
  bool engaged = false;     // PLUCK
  int side = 0;             // PLUCK: sign of the gap when let go
};

struct Point {
  int channel = 0;
  const Values* gain = nullptr;
  Access* source_access = nullptr;  // output: velocity of an access
  const Values* source = nullptr;   // output: value of a controller; input: unused
};

}  // namespace kelvory

struct kelvory_variable {
  std::string name;
  kelvory::Kind kind = kelvory::Kind::Number;
  std::string type;  // "DYNAMIC", "mono-string", "TRANS0", "SPRING", ...
  kelvory::Values values;
  std::unique_ptr<kelvory::Controller> controller;
  std::unique_ptr<kelvory::Object> object;
  std::unique_ptr<kelvory::Access> access;
  std::unique_ptr<kelvory::Connection> connection;
  std::unique_ptr<kelvory::Point> point;
};

struct kelvory_context {
  bool recording = false;
  double rate = 44100;
  bool single = false;
  bool radians = false;
  bool normalised = false;
  bool complete = false;         // multi(): the next new() starts another instrument
  size_t instrument_start = 0;   // first variable of the instrument being built
  int level = 0;
  int error = 0;
  std::string directory = ".";
  void* sender_owner = nullptr;
  kelvory_message_sender sender = nullptr;
  kelvory_file_reader reader = nullptr;

  std::vector<std::unique_ptr<kelvory_variable>> variables;
  std::vector<std::unique_ptr<kelvory::Values>> constants;
  // Evaluation order lists (definition order).
  std::vector<kelvory_variable*> sources;  // controllers and point inputs
  std::vector<kelvory::Object*> objects;
  std::vector<kelvory::Access*> accesses;
  std::vector<kelvory::Connection*> connections;
  std::vector<kelvory::Point*> outputs;
  int n_in = 0, n_out = 0;

  // "record": peak messages every n vectors, preallocated per output channel.
  long record_every = 0;
  long record_count = 0;
  std::vector<double> peaks;
  struct PeakMessage {
    char types[4] = "sid";
    Kelvory_Value values[3];
    Kelvory_Arguments record;
  };
  std::vector<std::unique_ptr<PeakMessage>> peak_messages;
  // Recording mode: messages to send on the next synthesis.
  std::vector<std::pair<std::string, kelvory::Values>> pending;
};

namespace kelvory {

// Text output of the engine.
void write_out(const std::string& text);
void write_err(const std::string& text);
bool is_disabled(const std::string& function);

// Script (script.cpp).
int execute(kelvory_context* ctx, const std::string& statement);
void clear_model(kelvory_context* ctx);
// Newest first, over every instrument (the host's view).
kelvory_variable* find(kelvory_context* ctx, const std::string& name);
// Newest first, in the instrument being built (what statements see).
kelvory_variable* find_in_instrument(kelvory_context* ctx, const std::string& name);
kelvory_variable* find_message(kelvory_context* ctx, const std::string& message);
bool set_values(kelvory_variable* var, int count, const double* values);
void prepare(kelvory_context* ctx);  // sizes per-channel buffers after a change

// Objects (objects.cpp). `object_type` answers false for an unknown or unmodelled type
// with the reason in `why`.
bool object_type(const std::string& name, ObjectType* type, std::string* why);
int object_param_count(ObjectType type);
int object_param_index(ObjectType type, const std::string& name, bool* size);
// Builds an object (params set); answers an empty text or the reason.
std::string build_object(kelvory_context* ctx, Object* obj, const std::string& file);
void update_object(kelvory_context* ctx, Object* obj);  // recomputes modes, no allocation
void update_access(kelvory_context* ctx, Access* acc);
bool refresh(kelvory_context* ctx, Object* obj);        // after an input change
double object_energy(const Object* obj);
void reset_object(Object* obj);
bool object_finite(const Object* obj);
void object_step(Object* obj);
double access_disp(const Access* acc);
double access_vel(const Access* acc, double rate);
void access_apply(Access* acc, double force);
double cross_response(const Access* a, const Access* b, bool velocity);

// Connections (connections.cpp).
void connection_step(kelvory_context* ctx, Connection* con);
double connection_energy(const Connection* con);

// Synthesis (synth.cpp).
template <typename S>
int synthesise(kelvory_context* ctx, long frames, long n_in, long n_out, S** in, S** out);
void eval_controller(kelvory_context* ctx, kelvory_variable* var, bool advance);

inline double value(const Values* v, size_t i = 0) {
  return v && i < v->size() ? (*v)[i] : 0.0;
}

}  // namespace kelvory

#endif
