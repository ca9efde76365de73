// Expression controllers: a small arithmetic language compiled to postfix code at statement
// time and evaluated per sample on a fixed stack.
//   numbers, in(i,j) (component j of parent i, from 1), + - * / ^ (right-associative),
//   unary minus, parentheses, sin cos exp log sqrt abs min max, nothing() (= 0);
//   components of a multi-dimensional controller are separated by commas.
#include "model.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kelvory {
namespace {

// Stack effect of each code, as `emit` counts it: Push and In add one slot, Neg and Fn replace the
// top slot, and every other code pops two values and pushes one.
enum Code { Push, In, Add, Sub, Mul, Div, Pow, Neg, Min, Max, Fn };
const char* const kFunctions[] = {"sin", "cos", "exp", "log", "sqrt", "abs"};
// Size of the array `eval` uses; `compile` rejects any program whose peak depth exceeds it, so
// evaluation never indexes past it.
const int kStack = 64;
// Nesting of parentheses, unary signs, powers and calls: every level is a few frames of
// the recursive parser, so a statement cannot run the stack out.
const int kNesting = 256;

// Recursive descent with one method per precedence level (sum, product, unary and signed_power,
// primary), emitting postfix as it goes: operands are emitted first, then the operator.
struct Parser {
  const char* s;
  int n_parents;
  std::vector<Expression::Op>* code;
  std::string error;
  int depth = 0, peak = 0;
  int nesting = 0;

  void emit(int c, double v = 0, int a = 0, int b = 0) {
    code->push_back({c, v, a, b});
    // Example "1+2*3" emits Push 1, Push 2, Push 3, Mul, Add, so depth runs 1, 2, 3, 2, 1 and peak
    // becomes 3.
    depth += c == Push || c == In ? 1 : (c == Neg || c == Fn ? 0 : -1);
    if (depth > peak) peak = depth;
  }
  void blank() {
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  }
  bool accept(char c) {
    blank();
    if (*s != c) return false;
    ++s;
    return true;
  }
  // Only the first, innermost reason is kept, so outer levels failing afterwards do not overwrite
  // it; returning false lets callers chain it after `||`.
  bool fail(const std::string& why) {
    if (error.empty()) error = why;
    return false;
  }
  bool expect(char c) { return accept(c) || fail(std::string("expected '") + c + "'"); }

  bool sum() {
    if (!product()) return false;
    for (;;) {
      if (accept('+')) {
        if (!product()) return false;
        emit(Add);
      } else if (accept('-')) {
        if (!product()) return false;
        emit(Sub);
      } else {
        return true;
      }
    }
  }
  bool product() {
    if (!unary()) return false;
    for (;;) {
      if (accept('*')) {
        if (!unary()) return false;
        emit(Mul);
      } else if (accept('/')) {
        if (!unary()) return false;
        emit(Div);
      } else {
        return true;
      }
    }
  }
  // Every recursion of the grammar passes through here.
  bool unary() {
    if (nesting >= kNesting) return fail("expression nested too deeply");
    ++nesting;
    bool ok = signed_power();
    --nesting;
    return ok;
  }
  // Unary minus binds looser than ^, so "-2^2" gives Neg(Pow(2,2)) = -4. The exponent goes through
  // `unary`, which makes "2^3^2" = 2^9 = 512 and allows "2^-1".
  bool signed_power() {
    if (accept('-')) {
      if (!unary()) return false;
      emit(Neg);
      return true;
    }
    accept('+');
    if (!primary()) return false;
    if (accept('^')) {
      if (!unary()) return false;
      emit(Pow);
    }
    return true;
  }
  // A value beyond int fails with "index out of range", after `s` has already moved past the
  // digits.
  bool integer(int* out) {
    blank();
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (end == s) return fail("expected an integer");
    s = end;
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return fail("index out of range");
    *out = int(v);
    return true;
  }
  bool primary() {
    blank();
    if (accept('(')) return sum() && expect(')');
    // A number starts with a digit or '.'; a lone "." leaves `end` at `s` and fails as a bad
    // number.
    if (std::isdigit(static_cast<unsigned char>(*s)) || *s == '.') {
      char* end = nullptr;
      double v = std::strtod(s, &end);
      if (end == s) return fail("bad number");
      s = end;
      emit(Push, v);
      return true;
    }
    std::string name;
    while (std::isalnum(static_cast<unsigned char>(*s)) || *s == '_') name += *s++;
    if (name.empty()) return fail(*s ? std::string("unexpected '") + *s + "'" : "unexpected end");
    if (!expect('(')) return false;
    if (name == "nothing") {
      emit(Push, 0);
      return expect(')');
    }
    if (name == "in") {
      int i = 0, j = 0;
      if (!integer(&i) || !expect(',') || !integer(&j) || !expect(')')) return false;
      // Indices are written from 1 and stored from 0; j has no upper bound, because `value`
      // answers 0 for a missing component.
      if (i < 1 || i > n_parents) return fail("in(" + std::to_string(i) + ",...) has no parent");
      if (j < 1) return fail("component numbers start at 1");
      emit(In, 0, i - 1, j - 1);
      return true;
    }
    if (name == "min" || name == "max") {
      if (!sum() || !expect(',') || !sum() || !expect(')')) return false;
      emit(name == "min" ? Min : Max);
      return true;
    }
    // The function's index goes in `a`, and eval's switch relies on this same order: sin, cos,
    // exp, log, sqrt, abs.
    for (int f = 0; f < 6; ++f)
      if (name == kFunctions[f]) {
        if (!sum() || !expect(')')) return false;
        emit(Fn, 0, f);
        return true;
      }
    return fail("unknown function '" + name + "'");
  }
};

}  // namespace

// Each comma-separated component compiles into its own program, with depth reset for each. An
// empty return means success.
std::string Expression::compile(const std::string& text, int dimension, int n_parents) {
  components.clear();
  Parser p{text.c_str(), n_parents, nullptr, {}};
  for (;;) {
    components.emplace_back();
    p.code = &components.back();
    p.depth = 0;
    if (!p.sum()) return p.error;
    if (p.peak > kStack) return "expression too deep";
    // Only a comma at top level reaches here; commas inside in(), min() and max() are consumed by
    // those calls.
    if (!p.accept(',')) break;
  }
  p.blank();
  if (*p.s) return std::string("unexpected '") + *p.s + "'";
  // A single component is allowed for any dimension, because `eval` reuses it for every component.
  if (components.size() != 1 && int(components.size()) != dimension)
    return "expression has " + std::to_string(components.size()) + " components for dimension " +
           std::to_string(dimension);
  return "";
}

double Expression::eval(size_t component, const std::vector<const Values*>& parents) const {
  // An out-of-range component falls back to program 0.
  const auto& code = components[component < components.size() ? component : 0];
  double stack[kStack];
  int top = -1;
  for (const Op& op : code) {
    switch (op.code) {
      case Push: stack[++top] = op.value; break;
      case In: stack[++top] = value(parents[size_t(op.a)], size_t(op.b)); break;
      case Neg: stack[top] = -stack[top]; break;
      case Fn: {
        double& x = stack[top];
        switch (op.a) {
          case 0: x = std::sin(x); break;
          case 1: x = std::cos(x); break;
          case 2: x = std::exp(x); break;
          case 3: x = std::log(x); break;
          case 4: x = std::sqrt(x); break;
          default: x = std::fabs(x);
        }
        break;
      }
      // Pops b and combines it into the new top a; for example Sub on [5, 2] leaves [3].
      default: {
        double b = stack[top--];
        double& a = stack[top];
        switch (op.code) {
          case Add: a += b; break;
          case Sub: a -= b; break;
          case Mul: a *= b; break;
          case Div: a /= b; break;
          case Pow: a = std::pow(a, b); break;
          case Min: a = std::fmin(a, b); break;
          default: a = std::fmax(a, b);
        }
      }
    }
  }
  // Answers the top of the stack, or 0 when nothing was pushed.
  return top >= 0 ? stack[top] : 0.0;
}

}  // namespace kelvory
