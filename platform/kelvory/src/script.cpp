// The script language: one statement at a time, `NAME = call(args)`, `NAME = number` or a
// bare call. A statement either succeeds whole or changes nothing.
#include "model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace kelvory {
namespace {

using Error = std::runtime_error;

// The character is cast to unsigned char first, so bytes above 127 are valid input to isspace.
bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Strips leading and trailing whitespace; an all-blank string gives an empty result.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Keywords are compared in upper case, so "sine" and "SINE" both work.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool number(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The whole string must be a finite number: "1e3" passes, while "3x", "inf" and "nan" fail.
  if (*end != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool valid_name(const std::string& s) {
  // A leading digit, '-' or '.' is refused so that names can never look like numbers.
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '.')
    return false;
  for (char c : s)
    if (blank(c) || std::string(",()[]{}'\"=;").find(c) != std::string::npos) return false;
  return true;
}

struct Arg {
  // Empty stands for a missing or blank argument; Text holds quoted content, Name a bare
  // identifier.
  enum Kind { Empty, Number, Text, Vector, List, Name } kind = Empty;
  double num = 0;
  std::string text;  // text or name
  Values vec;
  std::vector<std::string> names;
};

// Splits at the commas outside quotes and brackets.
std::vector<std::string> split(const std::string& s) {
  // Starting with one empty part means an empty input yields a single empty piece.
  std::vector<std::string> parts(1);
  int depth = 0;
  char quote = 0;
  for (char c : s) {
    if (quote) {
      // Inside quotes everything, including commas and brackets, is copied literally until the
      // same quote closes.
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      // A stray closer fails at once, before depth could recover further on.
      if (--depth < 0) throw Error("unbalanced brackets");
    } else if (c == ',' && depth == 0) {
      // Top-level commas separate parts and are not copied: "a, [1 2], {x,y}" gives three parts.
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  if (quote) throw Error("unterminated text");
  if (depth) throw Error("unbalanced brackets");
  return parts;
}

Arg parse_arg(const std::string& raw) {
  Arg a;
  std::string s = trim(raw);
  if (s.empty()) return a;
  char first = s[0], last = s.back();
  // Quotes must match at both ends; "'abc" is not text and falls through to the later cases.
  if ((first == '\'' || first == '"') && s.size() >= 2 && last == first) {
    a.kind = Arg::Text;
    a.text = s.substr(1, s.size() - 2);
  } else if (first == '[' && last == ']') {
    a.kind = Arg::Vector;
    std::string body = s.substr(1, s.size() - 2), word;
    // Vector elements are separated by whitespace only, so "[1, 2]" fails on "1,". Running to i ==
    // size flushes the last word.
    for (size_t i = 0; i <= body.size(); ++i) {
      if (i < body.size() && !blank(body[i])) {
        word += body[i];
        continue;
      }
      if (word.empty()) continue;
      double v = 0;
      if (!number(word, &v)) throw Error("'" + word + "' in a vector is no number");
      a.vec.push_back(v);
      word.clear();
    }
  } else if (first == '{' && last == '}') {
    a.kind = Arg::List;
    // Lists separate their names with commas, and each must be a valid name.
    for (const auto& p : split(s.substr(1, s.size() - 2))) {
      std::string n = trim(p);
      if (!valid_name(n)) throw Error("bad name '" + n + "' in a list");
      a.names.push_back(n);
    }
  } else if (number(s, &a.num)) {
    a.kind = Arg::Number;
  } else if (valid_name(s)) {
    a.kind = Arg::Name;
    a.text = s;
  } else {
    throw Error("cannot read argument '" + s + "'");
  }
  return a;
}

// One statement: what it makes is kept aside until it has succeeded.
struct Statement {
  kelvory_context* ctx;
  std::vector<Arg> args;
  // Owns the literal values made by this statement until commit moves them to the context, so a
  // failed statement takes them away with it.
  std::vector<std::unique_ptr<Values>> constants;
  std::vector<std::unique_ptr<kelvory_variable>> made;

  const Arg& arg(size_t i) const {
    static const Arg none;
    // Missing trailing arguments read as Empty, which lets optional() supply defaults.
    return i < args.size() ? args[i] : none;
  }
  kelvory_variable* var(size_t i) const {
    const Arg& a = arg(i);
    if (a.kind != Arg::Name) return nullptr;
    // Only the current instrument is searched; names from earlier instruments are invisible.
    kelvory_variable* v = find_in_instrument(ctx, a.text);
    if (!v) throw Error("unknown name '" + a.text + "'");
    return v;
  }
  const Values* constant(Values v) {
    constants.push_back(std::make_unique<Values>(std::move(v)));
    return constants.back().get();
  }
  // A number, a vector or the name of a number, controller or point input.
  const Values* values(size_t i, const char* what) {
    const Arg& a = arg(i);
    if (a.kind == Arg::Number) return constant({a.num});
    if (a.kind == Arg::Vector) return constant(a.vec);
    if (a.kind == Arg::Name) {
      kelvory_variable* v = var(i);
      if (v->kind == Kind::Number || v->kind == Kind::Controller || v->kind == Kind::PointInput)
        return &v->values;
      throw Error("'" + a.text + "' is no value for " + what);
    }
    throw Error(std::string("missing ") + what);
  }
  const Values* optional(size_t i, const char* what, double fallback) {
    return arg(i).kind == Arg::Empty ? constant({fallback}) : values(i, what);
  }
  double scalar(size_t i, const char* what) { return value(values(i, what)); }
  // Returns null for names of non-access variables and for non-names; var still throws on unknown
  // names.
  Access* access(size_t i) {
    kelvory_variable* v = var(i);
    return v && v->kind == Kind::Access ? v->access.get() : nullptr;
  }
  Object* object(size_t i) {
    kelvory_variable* v = var(i);
    if (!v || v->kind != Kind::Object) throw Error("argument " + std::to_string(i + 1) + " is no object");
    return v->object.get();
  }
  std::string word(size_t i, const char* what) {
    const Arg& a = arg(i);
    if (a.kind != Arg::Text && a.kind != Arg::Name) throw Error(std::string("missing ") + what);
    return a.text;
  }
  // Either a braced list of names or one value argument; an absent argument gives no parents.
  std::vector<const Values*> parents(size_t i) {
    std::vector<const Values*> list;
    const Arg& a = arg(i);
    if (a.kind == Arg::List) {
      for (const auto& n : a.names) {
        kelvory_variable* v = find_in_instrument(ctx, n);
        if (!v || (v->kind != Kind::Controller && v->kind != Kind::PointInput && v->kind != Kind::Number))
          throw Error("'" + n + "' is no controller");
        list.push_back(&v->values);
      }
    } else if (a.kind != Arg::Empty) {
      list.push_back(values(i, "a parent"));
    }
    return list;
  }
  // Duplicate names are allowed; lookups search newest first, so the latest definition shadows
  // older ones.
  kelvory_variable* make(const std::string& name, Kind kind, const std::string& type) {
    if (name.empty()) throw Error("the result needs a name");
    made.push_back(std::make_unique<kelvory_variable>());
    kelvory_variable* v = made.back().get();
    v->name = name;
    v->kind = kind;
    v->type = type;
    return v;
  }

  void controller(const std::string& name);
  void object_(const std::string& name);
  void access_(const std::string& name);
  void connection(const std::string& name);
  void point_input(const std::string& name);
  void point_output(const std::string& name);
  void pitch();
  void commit();
};

void Statement::controller(const std::string& name) {
  std::string type = upper(word(0, "a controller type"));
  auto c = std::make_unique<Controller>();
  // Each controller type resizes out to its own width; the default is one value.
  Values out(1, 0.0);
  if (type == "DYNAMIC") {
    double n = scalar(1, "a count");
    // A count of 0 is allowed and then needs no values.
    if (n < 0 || n != std::floor(n) || n > 65536) throw Error("bad count for DYNAMIC");
    out.assign(size_t(n), 0.0);
    const Arg& v = arg(3);
    // Argument 2 is not read. A single value fills every slot: count 3 with [5] gives [5, 5, 5].
    Values given = v.kind == Arg::Empty ? Values{} : *values(3, "DYNAMIC values");
    if (given.size() == 1 && n > 1) given.assign(size_t(n), given[0]);
    if (given.size() != out.size())
      throw Error("DYNAMIC expects " + std::to_string(out.size()) + " values");
    out = given;
    c->type = Controller::Dynamic;
    c->message = word(4, "a message name");
  } else if (type == "SINE") {
    c->type = Controller::Sine;
    c->frequency = values(2, "a frequency");
  } else if (type == "SCALE") {
    c->type = Controller::Scale;
    for (int k = 0; k < 4; ++k) c->range[size_t(k)] = scalar(size_t(2 + k), "a range");
    c->parents = parents(6);
    if (c->parents.size() != 1) throw Error("SCALE needs one parent");
    // SCALE takes its ranges from arguments 2–5 and its parent from 6; the output is as wide as
    // the parent, and at least 1.
    out.assign(std::max<size_t>(1, c->parents[0]->size()), 0.0);
  } else if (type == "ARITHMETIC") {
    c->type = Controller::Arithmetic;
    std::string op = word(2, "an operator");
    if (op.size() != 1 || std::string("+-*/").find(op[0]) == std::string::npos)
      throw Error("unknown operator '" + op + "'");
    c->op = op[0];
    c->parents = parents(3);
    // Arithmetic output is as wide as its widest parent, and at least 1.
    for (auto* p : c->parents) out.resize(std::max(out.size(), p->size()), 0.0);
  } else if (type == "SIGNAL") {
    c->type = Controller::Signal;
    c->parents = parents(2);
    if (c->parents.size() != 1) throw Error("SIGNAL needs one parent");
    out.assign(std::max<size_t>(1, c->parents[0]->size()), 0.0);
  } else if (type == "EXPRESSION") {
    c->type = Controller::Expr;
    double n = scalar(1, "a dimension");
    if (n < 1 || n != std::floor(n) || n > 1024) throw Error("bad dimension for EXPRESSION");
    out.assign(size_t(n), 0.0);
    c->parents = parents(4);
    // The expression is compiled against the declared width and the parent count, and compile
    // errors end the statement.
    std::string why = c->expression.compile(word(3, "an expression"), int(n), int(c->parents.size()));
    if (!why.empty()) throw Error("expression: " + why);
  } else if (type == "ACCESS-POSITION" || type == "ACCESS-SPEED" || type == "ACCESS-FORCE") {
    c->type = type == "ACCESS-POSITION" ? Controller::AccessPosition
              : type == "ACCESS-SPEED"  ? Controller::AccessSpeed
                                        : Controller::AccessForce;
    c->access = access(2);
    if (!c->access) throw Error(type + " needs an access");
  } else if (type == "SPREAD" || type == "DIMENSION-MAPPING" || type == "VARIABLE-SECOND-ORDER-FILTER") {
    throw Error("'" + type + "' is not modelled by this engine");
  } else {
    throw Error("unknown controller type '" + type + "'");
  }
  kelvory_variable* v = make(name, Kind::Controller, type);
  v->values = std::move(out);
  v->controller = std::move(c);
  // Evaluated once here, so the variable holds a real initial output before it is committed.
  eval_controller(ctx, v, false);
}

void Statement::object_(const std::string& name) {
  ObjectType type;
  std::string why;
  std::string type_name = word(0, "an object type");
  if (!object_type(type_name, &type, &why)) throw Error(why);
  auto obj = std::make_unique<Object>();
  obj->type = type;
  obj->single = ctx->single;
  std::string file;
  // For read-from-file, argument 1 is the file name; that type has no numeric parameters.
  if (type == ObjectType::File) file = word(1, "a file name");
  // Parameters are arguments 1..count, and each may be a literal or the name of a number or
  // controller.
  for (int k = 0; k < object_param_count(type); ++k) obj->params.push_back(values(size_t(1 + k), "a parameter"));
  why = build_object(ctx, obj.get(), file);
  if (!why.empty()) throw Error(why);
  std::string lower;
  for (char ch : type_name) lower += char(std::tolower(static_cast<unsigned char>(ch)));
  // The stored type is the lower-case type name.
  make(name, Kind::Object, lower)->object = std::move(obj);
}

void Statement::access_(const std::string& name) {
  Object* obj = object(0);
  auto acc = std::make_unique<Access>();
  acc->object = obj;
  acc->position = values(1, "a position");
  std::string type = upper(word(2, "an access type"));
  static const char* known[] = {"NORMAL", "TRANS0", "TRANS1", "LONG", "BASE"};
  if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return type == k; }) ==
      std::end(known))
    throw Error("unknown access type '" + type + "'");
  // TRANS1 picks the second bank only on a bi-string; every other type uses bank 0.
  acc->bank = type == "TRANS1" && obj->banks.size() > 1 ? 1 : 0;
  // w needs one slot per mode before update_access fills it.
  acc->w.assign(size_t(obj->n), 0.0);
  update_access(ctx, acc.get());
  make(name, Kind::Access, type)->access = std::move(acc);
}

void Statement::connection(const std::string& name) {
  std::string type = upper(word(0, "a connection type"));
  auto c = std::make_unique<Connection>();
  auto need = [&](Access* a, const char* what) {
    if (!a) throw Error(type + " needs " + what);
    return a;
  };
  if (type == "POSITION" || type == "ADHERE") {
    c->type = type == "POSITION" ? Connection::Position : Connection::Adhere;
    c->a = need(access(1), "an access");
    size_t i = 2;
    // Argument 2 is a second access only if it names one; otherwise it is already the target or
    // weight.
    if (arg(2).kind == Arg::Name && (c->b = access(2))) i = 3;
    if (c->type == Connection::Position) c->target = values(i++, "a position");
    c->weight = optional(i, "a weight", 1);
  } else if (type == "STRIKE" || type == "PLUCK" || type == "FELT") {
    c->type = type == "STRIKE" ? Connection::Strike : type == "PLUCK" ? Connection::Pluck : Connection::Felt;
    // The order is in-access, its position, out-access, its position; extra arguments follow from
    // index 5.
    c->b = need(access(1), "an in-access");
    c->e1 = scalar(2, "an initial position");
    c->a = need(access(3), "an out-access");
    c->e2 = scalar(4, "an initial position");
    size_t i = 5;
    if (c->type == Connection::Pluck) c->breaking = values(i++, "a breaking force");
    if (c->type == Connection::Felt) {
      ++i;  // thickness
      c->f0 = values(i++, "F0");
      c->alpha = values(i++, "alpha");
      i += 2;  // epsilon, tau
    }
    c->weight = optional(i, "a weight", 1);
  } else if (type == "SPRING") {
    c->a = access(1);
    c->b = access(2);
    // Either slot may hold the access; a lone access always ends up in a.
    if (!c->a) std::swap(c->a, c->b);
    need(c->a, "an access");
    c->stiffness = values(3, "a stiffness");
    c->freq_loss = optional(4, "a loss", 0);
    c->const_loss = optional(5, "a loss", 0);
    c->weight = optional(6, "a weight", 1);
  } else if (type == "SPEED" || type == "FORCE" || type == "MONO-FINGERBOARD" || type == "BOW" ||
             type == "VALVE" || type == "NORMALISED-VALVE" || type == "REED" || type == "HOLE" ||
             type == "LABIUM") {
    for (size_t i = 1; i < args.size(); ++i) {
      if (arg(i).kind != Arg::Name) continue;
      kelvory_variable* v = find_in_instrument(ctx, arg(i).text);
      if (!v || v->kind != Kind::Access) continue;
      (c->a ? c->b : c->a) = v->access.get();
      if (c->b) break;
    }
    need(c->a, "an access");
    // These types all fall back to a spring of fixed stiffness 100 between the accesses found.
    c->stiffness = constant({100.0});
    write_err("kelvory: warning: " + type + " is not modelled by this engine; '" + name +
              "' is a linear spring\n");
  } else {
    throw Error("unknown connection type '" + type + "'");
  }
  make(name, Kind::Connection, type)->connection = std::move(c);
}

void Statement::point_input(const std::string& name) {
  double ch = scalar(0, "a channel");
  // Channels are whole numbers from 0 to 1023.
  if (ch < 0 || ch > 1023 || ch != std::floor(ch)) throw Error("bad channel");
  auto p = std::make_unique<Point>();
  p->channel = int(ch);
  p->gain = optional(1, "a gain", 1);
  kelvory_variable* v = make(name, Kind::PointInput, "POINT-INPUT");
  v->values.assign(1, 0.0);
  v->point = std::move(p);
  auto acc = std::make_unique<Access>();
  acc->drive = &v->values;
  // A companion access with no object whose drive is this input's values, so access_disp and
  // access_vel read the input signal.
  make(name + "_access_out_1", Kind::Access, "POINT")->access = std::move(acc);
}

void Statement::point_output(const std::string& name) {
  auto p = std::make_unique<Point>();
  // The source may be an access; anything else must give values.
  if (!(p->source_access = access(0))) p->source = values(0, "a source");
  double ch = scalar(1, "a channel");
  if (ch < 0 || ch > 1023 || ch != std::floor(ch)) throw Error("bad channel");
  p->channel = int(ch);
  p->gain = optional(2, "a gain", 1);
  make(name, Kind::PointOutput, "POINT-OUTPUT")->point = std::move(p);
}

void Statement::pitch() {
  Object* obj = object(0);
  std::string param = word(1, "a parameter name");
  bool size = false;
  int index = object_param_index(obj->type, param, &size);
  if (index < 0) throw Error("no parameter '" + param + "' to tune");
  const Values* pitch = values(2, "a pitch");
  obj->pitch = pitch;
  // Tuning by "size" scales both lengths, so no single index is set.
  obj->pitch_param = size ? -1 : index;
  obj->pitch_size = size;
  // Adds room in seen for the pitch values that refresh compares last.
  obj->seen.resize(obj->seen.size() + pitch->size(), 0.0);
  refresh(ctx, obj);
  // update_object runs even when refresh reports no change, so the tuning takes effect at once.
  update_object(ctx, obj);
}

// Reached only after the statement succeeded. Ownership moves into the context, and each variable
// is listed by kind for the engine.
void Statement::commit() {
  for (auto& c : constants) ctx->constants.push_back(std::move(c));
  for (auto& m : made) {
    kelvory_variable* v = m.get();
    ctx->variables.push_back(std::move(m));
    switch (v->kind) {
      case Kind::Controller:
      case Kind::PointInput: ctx->sources.push_back(v); break;
      case Kind::Object: ctx->objects.push_back(v->object.get()); break;
      case Kind::Access:
        ctx->accesses.push_back(v->access.get());
        // The object's own list is what update_object walks to refresh its accesses.
        if (v->access->object) v->access->object->accesses.push_back(v->access.get());
        break;
      case Kind::Connection: ctx->connections.push_back(v->connection.get()); break;
      case Kind::PointOutput: ctx->outputs.push_back(v->point.get()); break;
      case Kind::Number: break;
    }
  }
  // Channel counts and peak slots are recomputed for the new inputs and outputs.
  prepare(ctx);
}

int run(kelvory_context* ctx, const std::string& text) {
  std::string s = trim(text);
  if (s.empty()) return 0;
  std::string name, rhs = s;
  size_t eq = s.find('=');
  size_t open = s.find_first_of("('\"");
  // A '=' counts as assignment only before the first '(' or quote, so text inside arguments may
  // contain '='.
  if (eq != std::string::npos && (open == std::string::npos || eq < open)) {
    name = trim(s.substr(0, eq));
    rhs = trim(s.substr(eq + 1));
    if (!valid_name(name)) throw Error("bad variable name '" + name + "'");
  }
  Statement st{ctx, {}, {}, {}};
  size_t paren = rhs.find('(');
  // Without a trailing call the statement must be `NAME = number`.
  if (paren == std::string::npos || rhs.empty() || rhs.back() != ')') {
    double v = 0;
    if (name.empty() || !number(rhs, &v)) throw Error("syntax error");
    st.make(name, Kind::Number, "NUMBER")->values.assign(1, v);
    st.commit();
    return 0;
  }
  std::string call = trim(rhs.substr(0, paren));
  if (is_disabled(call)) throw Error("function '" + call + "' is disabled in this host");
  std::string inner = rhs.substr(paren + 1, rhs.size() - paren - 2);
  // A blank argument list gives no arguments; split would otherwise return one empty part.
  if (!trim(inner).empty())
    for (const auto& part : split(inner)) st.args.push_back(parse_arg(part));
  if (call == "new") {
    // Without a completed instrument, new() discards the whole model.
    if (ctx->complete) {
      // After multi(): the instruments built so far keep sounding; this one is built beside
      // them and sees only its own names.
      ctx->instrument_start = ctx->variables.size();
      ctx->single = ctx->complete = false;
      return 0;
    }
    clear_model(ctx);
    return 0;
  }
  if (call == "set_precision") {
    std::string p = upper(st.word(0, "a precision"));
    if (p != "FLOAT" && p != "DOUBLE") throw Error("unknown precision '" + p + "'");
    ctx->single = p == "FLOAT";
  } else if (call == "set_angle_mode") {
    ctx->radians = st.scalar(0, "an angle mode") != 0;
  } else if (call == "multi" || call == "end_instrument") {
    ctx->complete = true;
  } else if (call == "make_controller") {
    st.controller(name);
  } else if (call == "make_object") {
    st.object_(name);
  } else if (call == "make_access") {
    st.access_(name);
  } else if (call == "make_access_hybrid") {
    throw Error("hybrid accesses are not modelled by this engine");
  } else if (call == "make_connection") {
    st.connection(name);
  } else if (call == "make_point_input") {
    st.point_input(name);
  } else if (call == "make_point_output") {
    st.point_output(name);
  } else if (call == "set_pitch") {
    st.pitch();
  } else {
    throw Error("unknown function '" + call + "'");
  }
  st.commit();
  return 0;
}

}  // namespace

int execute(kelvory_context* ctx, const std::string& statement) {
  try {
    int r = run(ctx, statement);
    // At a positive level each successful non-blank statement is echoed.
    if (ctx->level > 0 && !trim(statement).empty()) write_out("kelvory: " + trim(statement) + "\n");
    return r;
  } catch (const std::exception& e) {
    // Every error is reported with its statement and returns 1; the model is left as it was before
    // the statement.
    write_err("kelvory: error in [" + trim(statement) + "]: " + e.what() + "\n");
    return 1;
  }
}

// Searches every instrument, newest definition first.
kelvory_variable* find(kelvory_context* ctx, const std::string& name) {
  for (auto it = ctx->variables.rbegin(); it != ctx->variables.rend(); ++it)
    if ((*it)->name == name) return it->get();
  return nullptr;
}

kelvory_variable* find_in_instrument(kelvory_context* ctx, const std::string& name) {
  // Only variables from instrument_start onward are searched, newest first.
  for (size_t i = ctx->variables.size(); i > ctx->instrument_start; --i)
    if (ctx->variables[i - 1]->name == name) return ctx->variables[i - 1].get();
  return nullptr;
}

// Returns the newest DYNAMIC controller with that message name, in any instrument.
kelvory_variable* find_message(kelvory_context* ctx, const std::string& message) {
  for (auto it = ctx->variables.rbegin(); it != ctx->variables.rend(); ++it)
    if ((*it)->controller && (*it)->controller->type == Controller::Dynamic &&
        (*it)->controller->message == message)
      return it->get();
  return nullptr;
}

bool set_values(kelvory_variable* var, int count, const double* values) {
  if (!var || !var->controller || var->controller->type != Controller::Dynamic) return false;
  // Copies at most count values and never more than the controller holds; extra input is ignored.
  for (size_t i = 0; i < var->values.size() && int(i) < count; ++i) var->values[i] = values[i];
  return true;
}

void clear_model(kelvory_context* ctx) {
  ctx->sources.clear();
  ctx->objects.clear();
  ctx->accesses.clear();
  ctx->connections.clear();
  ctx->outputs.clear();
  ctx->variables.clear();
  ctx->constants.clear();
  // Precision, angle mode and instrument state return to their defaults along with the model.
  ctx->single = ctx->radians = ctx->complete = false;
  ctx->instrument_start = 0;
  ctx->error = 0;
  prepare(ctx);
}

void prepare(kelvory_context* ctx) {
  ctx->n_in = ctx->n_out = 0;
  for (auto* v : ctx->sources)
    if (v->point) ctx->n_in = std::max(ctx->n_in, v->point->channel + 1);
  for (auto* p : ctx->outputs) ctx->n_out = std::max(ctx->n_out, p->channel + 1);
  ctx->peaks.assign(size_t(ctx->n_out), 0.0);
  // Peak messages only grow, so ones made for earlier models are kept and reused.
  while (ctx->peak_messages.size() < size_t(ctx->n_out)) {
    auto m = std::make_unique<kelvory_context::PeakMessage>();
    m->values[0].s = "peak";
    m->values[1].i = (long long)ctx->peak_messages.size();
    m->record.types = m->types;
    m->record.values = m->values;
    ctx->peak_messages.push_back(std::move(m));
  }
}

}  // namespace kelvory
