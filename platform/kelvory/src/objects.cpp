// Modal objects: mode frequencies, losses, masses and shapes of each modelled object, the
// exact one-step coefficients of every mode, and the accesses that read and drive them.
#include "model.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvory {
namespace {

// One entry per circular-membrane mode: m is the angular order used for the cos(m·angle) factor
// and the Bessel order, n the radial index, and j the zero that sets both the mode's frequency and
// its radial shape.
struct BesselZero {
  int m, n;
  double j;
};
// Entry k describes mode k of a circ-membrane, so the table's order is the mode order; entry 0
// gives the fundamental that pitch solving aims at.
const BesselZero kBesselZeros[] = {
#include "bessel_zeros.inc"
};
// Circ-membrane objects are capped at this many modes in build_object, because kBesselZeros is
// indexed by mode number.
const int kBesselCount = int(sizeof kBesselZeros / sizeof kBesselZeros[0]);

const double kPi = 3.14159265358979323846;
// Held as a double so it can be compared directly with parsed, still-unchecked header and
// parameter values.
const double kMaxModes = 100000;          // as for the other objects
const double kMaxShapeSamples = 1 << 20;  // shape samples per mode in a modal file

// The position of a name in params is the index that parameters() writes into p[], and every
// formula below reads p[] by those positions.
struct TypeInfo {
  const char* name;
  ObjectType type;
  std::vector<const char*> params;
};

// Built once on first use. Parameter order fixes the p[] layout: for strings p[1] length, p[2]
// tension, p[3] density, p[4] radius, p[5] young; for tubes p[2] air-elasticity, p[3] air-density.
// Every type but single-point and read-from-file ends with freq-loss then const-loss.
const std::vector<TypeInfo>& types() {
  static const std::vector<TypeInfo> table = {
      {"harmonic-oscillator", ObjectType::Oscillator, {"mass", "stiffness", "freq-loss", "const-loss"}},
      {"single-point", ObjectType::SinglePoint, {"modes", "freq", "loss", "ampl"}},
      {"mono-string", ObjectType::String,
       {"modes", "length", "tension", "density", "radius", "young", "freq-loss", "const-loss"}},
      {"bi-string", ObjectType::BiString,
       {"modes", "length", "tension", "density", "radius", "young", "freq-loss", "const-loss"}},
      {"open-open-tube", ObjectType::OpenOpenTube,
       {"modes", "length", "air-elasticity", "air-density", "radius0", "radius1", "freq-loss", "const-loss"}},
      {"closed-open-tube", ObjectType::ClosedOpenTube,
       {"modes", "length", "air-elasticity", "air-density", "radius0", "radius1", "freq-loss", "const-loss"}},
      {"closed-closed-tube", ObjectType::ClosedClosedTube,
       {"modes", "length", "air-elasticity", "air-density", "radius0", "radius1", "freq-loss", "const-loss"}},
      {"rect-membrane", ObjectType::RectMembrane,
       {"modes", "length0", "length1", "tension", "surface-density", "freq-loss", "const-loss"}},
      {"circ-membrane", ObjectType::CircMembrane,
       {"modes", "radius", "tension", "surface-density", "freq-loss", "const-loss"}},
      {"rect-plate", ObjectType::RectPlate,
       {"modes", "length0", "length1", "thickness", "density", "young", "poisson", "freq-loss", "const-loss"}},
      {"read-from-file", ObjectType::File, {}},
  };
  return table;
}

// A type missing from the table falls back to the first entry, the harmonic oscillator.
const TypeInfo& info(ObjectType type) {
  for (const auto& t : types())
    if (t.type == type) return t;
  return types().front();
}

bool is_tube(ObjectType t) {
  return t == ObjectType::OpenOpenTube || t == ObjectType::ClosedOpenTube ||
         t == ObjectType::ClosedClosedTube;
}
bool is_rect(ObjectType t) { return t == ObjectType::RectMembrane || t == ObjectType::RectPlate; }
bool is_string(ObjectType t) { return t == ObjectType::String || t == ObjectType::BiString; }

// Parameters with the pitch scale applied.
void parameters(const Object* obj, double* p) {
  // p[] arrays hold 10 slots; rect-plate has the most parameters, 9.
  for (size_t i = 0; i < obj->params.size() && i < 10; ++i) {
    // With pitch_size, both lengths (indices 1 and 2) scale together, so a pitch_scale of 2
    // doubles length0 and length1 of a rectangle.
    bool scaled = int(i) == obj->pitch_param || (obj->pitch_size && (i == 1 || i == 2));
    p[i] = value(obj->params[i]) * (scaled ? obj->pitch_scale : 1.0);
  }
}

// For a membrane, f = 0.5·sqrt(T/σ)·sqrt(s); with L0 = L1 = 1, T/σ = 4 and m = n = 1, s = 2 and f
// ≈ 1.414. For a plate, D = E·h³/(12(1−ν²)) and f rises with s itself rather than its square root.
double rect_value(ObjectType t, const double* p, int m, int n) {
  double s = (m / p[1]) * (m / p[1]) + (n / p[2]) * (n / p[2]);
  if (t == ObjectType::RectMembrane) return 0.5 * std::sqrt(p[3] / p[4]) * std::sqrt(s);
  double d = p[5] * p[3] * p[3] * p[3] / (12.0 * (1.0 - p[6] * p[6]));
  return kPi / 2 * std::sqrt(d / (p[4] * p[3])) * s;
}

// Frequency of mode k (0-based) of the 1-D objects and the oscillator.
double line_frequency(ObjectType t, const double* p, int k) {
  // Mode numbers start at 1, so k = 0 is the first harmonic.
  double n = k + 1;
  switch (t) {
    // The oscillator has one mode and ignores k: sqrt(stiffness / mass) / 2π.
    case ObjectType::Oscillator: return std::sqrt(p[1] / p[0]) / (2 * kPi);
    case ObjectType::String:
    case ObjectType::BiString: {
      double area = kPi * p[4] * p[4];
      // Stiffness term b grows with Young's modulus and radius⁴; with b = 0 the result is the
      // ideal string n/(2L)·sqrt(T/(ρA)).
      double b = kPi * kPi * kPi * p[5] * p[4] * p[4] * p[4] * p[4] / (4 * p[2] * p[1] * p[1]);
      return n / (2 * p[1]) * std::sqrt(p[2] / (p[3] * area)) * std::sqrt(1 + b * n * n);
    }
    default: {
      // Closed-open tubes keep only odd multiples, (2n−1)c/(4L), so k = 0 gives c/(4L); open-open
      // and closed-closed tubes share n·c/(2L), which gives c/(2L) for k = 0.
      double c = 1.0 / std::sqrt(p[2] * p[3]);
      if (t == ObjectType::ClosedOpenTube) return (2 * n - 1) * c / (4 * p[1]);
      return n * c / (2 * p[1]);
    }
  }
}

// The frequency that pitch solving targets: mode (1,1) for rectangles, the first table zero for a
// circ-membrane, mode 0 otherwise.
double fundamental(const Object* obj, const double* p) {
  if (is_rect(obj->type)) return rect_value(obj->type, p, 1, 1);
  if (obj->type == ObjectType::CircMembrane)
    return kBesselZeros[0].j * std::sqrt(p[2] / p[3]) / (2 * kPi * p[1]);
  return line_frequency(obj->type, p, 0);
}

// Scales the pitch parameter so that mode 0 sounds at `target` Hz (Newton on log-log).
void solve_pitch(Object* obj, double target) {
  double p[10] = {0};
  // Restarting from 1 makes the result independent of any earlier solve.
  obj->pitch_scale = 1;
  for (int it = 0; it < 60; ++it) {
    parameters(obj, p);
    double f = fundamental(obj, p);
    // A degenerate frequency ends the search and leaves the scale where it stands.
    if (!(f > 0) || !std::isfinite(f)) return;
    // Log frequency is nearly linear in log scale. For an ideal string f ∝ 1/length, so the slope
    // is −1; a target twice f gives miss = ln 2 and a new scale of exp(−ln 2) = 0.5, halving the
    // length in one step.
    double miss = std::log(target / f);
    if (std::fabs(miss) < 1e-13) return;
    double keep = obj->pitch_scale;
    // The slope is measured by raising the scale by 0.1% and comparing log frequencies.
    obj->pitch_scale = keep * 1.001;
    parameters(obj, p);
    double slope = std::log(fundamental(obj, p) / f) / std::log(1.001);
    // Restored before the Newton step so that the step starts from the unperturbed scale.
    obj->pitch_scale = keep;
    // A parameter with no effect on pitch cannot be solved for; the scale then stays at keep.
    if (!(std::fabs(slope) > 1e-9)) return;
    obj->pitch_scale = keep * std::exp(miss / slope);
  }
}

// The N lowest (m, n) of a rectangle, by a merge over the rows m = 1 .. N.
void select_rect(Object* obj, const double* p) {
  // rows[m−1] holds the next unused n of row m. Frequency grows with n inside a row, so each row's
  // next unused mode is its lowest remaining candidate. rows needs count entries, since count
  // modes never reach beyond row count.
  int count = obj->n;
  std::fill(obj->rows.begin(), obj->rows.end(), 1);
  for (int k = 0; k < count; ++k) {
    int best = 0;
    double low = 0;
    for (int m = 1; m <= count; ++m) {
      double f = rect_value(obj->type, p, m, obj->rows[m - 1]);
      // Strict < keeps the earlier row on ties. For a square the order is (1,1), (1,2), (2,1): at
      // k = 1, f(1,2) and f(2,1) are equal and row 1 wins.
      if (best == 0 || f < low) best = m, low = f;
      // An untouched row starts at (m,1), and every later row starts higher, so the scan can stop
      // there.
      if (obj->rows[m - 1] == 1 && best != m) break;  // later rows start higher still
    }
    obj->mi[k] = best;
    obj->ni[k] = obj->rows[best - 1]++;
    // The frequency is stored unbent; update_object applies the bend afterwards.
    obj->freq[k] = low;
  }
}

// Exact transition of q'' + 2a q' + w^2 q = f/M over one step h, force held constant.
template <typename T>
void coefficients(Modes<T>& b, int i, double w, double a, double h, double mass) {
  using C = std::complex<double>;
  // Raising w to at least 1e-3 keeps l1 and l2 apart when a = 0, so d is never zero.
  w = std::max(w, 1e-3);
  // At critical damping (a = w) the two roots coincide and d vanishes, so w is nudged by one part
  // in a million.
  if (std::fabs(a - w) < 1e-7 * w) w *= 1 + 1e-6;
  // The complex square root makes under-damped modes give a conjugate pair, so the real parts
  // taken below are the exact real solution.
  C root = std::sqrt(C(a * a - w * w, 0));
  C l1 = -a + root, l2 = -a - root;
  C e1 = std::exp(l1 * h), e2 = std::exp(l2 * h), d = l1 - l2;
  // ∫₀ʰ e^{lt} dt = (e^{lh} − 1)/l, which tends to h as lh → 0; the limit avoids 0/0 for a root at
  // zero.
  auto integral = [h](C l, C e) { return std::abs(l * h) < 1e-8 ? C(h) : (e - 1.0) / l; };
  // With a = 0 the roots are ±iw, giving c11 = c22 = cos(wh), c12 = sin(wh)/w, c21 = −w·sin(wh)
  // and g2 = sin(wh)/(w·mass).
  b.c11[i] = T(((l1 * e2 - l2 * e1) / d).real());
  b.c12[i] = T(((e1 - e2) / d).real());
  b.c21[i] = T((-w * w * (e1 - e2) / d).real());
  b.c22[i] = T(((l1 * e1 - l2 * e2) / d).real());
  b.g1[i] = T(((integral(l1, e1) - integral(l2, e2)) / d).real() / mass);
  b.g2[i] = T(((e1 - e2) / d).real() / mass);
}

// A mode that neither moves nor takes force.
template <typename T>
void silence(Modes<T>& b, int i) {
  // With state and coefficients all zero, step, apply and the access sums (R, V) leave the mode
  // silent.
  b.q[i] = b.v[i] = T(0);
  b.c11[i] = b.c12[i] = b.c21[i] = b.c22[i] = b.g1[i] = b.g2[i] = T(0);
}

// std::cyl_bessel_j is the C++17 cylindrical Bessel function of the first kind.
double bessel(int m, double x) { return std::cyl_bessel_j(double(m), x); }

// Reads a file whole through the C library: regular files only, every allocation checked.
bool read_whole_file(const std::string& path, char** data, long* size, std::string* why) {
  // Opened without waiting (a FIFO would wait for a writer), checked, then read as usual.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Only the failure message is set on error; data and size stay untouched.
  if (fd < 0) {
    *why = "could not open file '" + path + "'";
    return false;
  }
  struct stat st;
  // Only a regular file gives a meaningful size from fseek/ftell below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *why = "'" + path + "' is not a regular file";
    return false;
  }
  // The descriptor is switched back to blocking before stdio reads it. After fdopen succeeds,
  // fclose closes fd.
  const int flags = fcntl(fd, F_GETFL);
  FILE* f = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    *why = "could not open file '" + path + "'";
    return false;
  }
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  // ftell reports −1 on failure, so a negative length is treated as unreadable.
  if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    *why = "could not read file '" + path + "'";
    return false;
  }
  // The extra byte holds the terminator, so an empty file still gets a one-byte buffer. The caller
  // releases it with free.
  char* bytes = static_cast<char*>(std::malloc(size_t(length) + 1));
  if (!bytes) {
    std::fclose(f);
    *why = "not enough memory to read file '" + path + "'";
    return false;
  }
  size_t got = std::fread(bytes, 1, size_t(length), f);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    std::free(bytes);
    *why = "could not read file '" + path + "'";
    return false;
  }
  // got can be less than length if the file shrank, so the terminator goes after the bytes
  // actually read.
  bytes[got] = 0;
  *data = bytes;
  *size = long(got);
  return true;
}

// Header counts: whole numbers within [1, limit].
bool count_in_range(double x, double limit, int* out) {
  // The negated comparison also rejects NaN; 0, 3.5 and values above limit all fail.
  if (!(x >= 1 && x <= limit) || x != std::floor(x)) return false;
  *out = int(x);
  return true;
}

bool read_modal_file(kelvory_context* ctx, Object* obj, const std::string& name,
                     std::string* why) {
  char* data = nullptr;
  long size = 0;
  if (name.empty()) {
    *why = "no file name";
    return false;
  }
  if (ctx->reader) {
    // The reader hook must hand back a buffer that free can release. It is freed here even on
    // failure.
    if (ctx->reader(name.c_str(), &data, &size) != 0 || !data || size < 0) {
      std::free(data);
      *why = "could not read file '" + name + "'";
      return false;
    }
  } else {
    // Names beginning with '/' are used as they are; any other name is taken relative to
    // ctx->directory.
    std::string path = name[0] == '/' ? name : ctx->directory + "/" + name;
    if (!read_whole_file(path, &data, &size, why)) return false;
  }
  // Text: '#' comments; "<modes> <samples>", then per mode "<freq> <loss> <samples...>".
  // Read by its size: a reader need not terminate the text.
  std::string text;
  try {
    // The copy is terminated, so the scan below can walk it as a C string; data is freed on both
    // paths.
    text.assign(data, size_t(size));
  } catch (const std::bad_alloc&) {
    std::free(data);
    *why = "not enough memory to read file '" + name + "'";
    return false;
  }
  std::free(data);
  std::vector<double> numbers;
  for (const char* s = text.c_str(); *s;) {
    if (*s == '#') {
      while (*s && *s != '\n') ++s;
      continue;
    }
    char* end = nullptr;
    // Every token strtod accepts becomes a number, so words such as "inf" or "nan" are read and
    // then rejected by the check below.
    double x = std::strtod(s, &end);
    if (end == s) {
      // Any other character, such as a separator or stray text, is skipped one byte at a time.
      ++s;
      continue;
    }
    if (!std::isfinite(x)) {
      *why = "malformed modal file '" + name + "': a number is not finite";
      return false;
    }
    numbers.push_back(x);
    s = end;
  }
  int modes = 0, samples = 0;
  // The total must match exactly. For a header "2 3", each of the 2 rows holds freq, loss and 3
  // samples, so 2 + 2·5 = 12 numbers.
  if (numbers.size() < 2 || !count_in_range(numbers[0], kMaxModes, &modes) ||
      !count_in_range(numbers[1], kMaxShapeSamples, &samples) ||
      numbers.size() != 2 + size_t(modes) * (2 + size_t(samples))) {
    *why = "malformed modal file '" + name + "'";
    return false;
  }
  // obj is written only after the whole file has been checked, so a malformed file leaves it
  // unchanged.
  obj->n = modes;
  obj->file_samples = samples;
  obj->file_freq.resize(size_t(modes));
  obj->file_loss.resize(size_t(modes));
  obj->file_shapes.resize(size_t(modes) * size_t(samples));
  for (int k = 0; k < modes; ++k) {
    const double* row = numbers.data() + 2 + size_t(k) * (2 + size_t(samples));
    obj->file_freq[size_t(k)] = row[0];
    obj->file_loss[size_t(k)] = row[1];
    std::copy(row + 2, row + 2 + samples, obj->file_shapes.begin() + ptrdiff_t(size_t(k) * size_t(samples)));
  }
  return true;
}

}  // namespace

template <typename T>
void Modes<T>::resize(int n) {
  // All eight arrays are reassigned to n zeros, so a resized bank starts at rest with no
  // coefficients.
  for (auto* a : {&q, &v, &c11, &c12, &c21, &c22, &g1, &g2}) a->assign(size_t(n), T(0));
}

template <typename T>
void Modes<T>::step(int n) {
  T* qq = q.data();
  T* vv = v.data();
  for (int i = 0; i < n; ++i) {
    // Both new values come from the old pair. Step is free motion only; forces enter separately
    // through access_apply.
    T q0 = qq[i], v0 = vv[i];
    qq[i] = c11[i] * q0 + c12[i] * v0;
    vv[i] = c21[i] * q0 + c22[i] * v0;
  }
}
// Explicit instantiations, because the member templates are defined only in this file.
template struct Modes<double>;
template struct Modes<float>;

// Names match without regard to case. Known but unmodelled types get their own message, which
// keeps them apart from unknown names.
bool object_type(const std::string& name, ObjectType* type, std::string* why) {
  std::string lower;
  for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& t : types())
    if (lower == t.name) return *type = t.type, true;
  static const char* unmodelled[] = {"mono-two-mass", "bi-two-mass", "violin-bridge",
                                     "cello-bridge", "free-circ-plate", "clamped-circ-plate",
                                     "jet", "melt-hybrid", "mix-hybrid", "tri-hybrid"};
  for (const char* u : unmodelled)
    if (lower == u) return *why = "'" + name + "' is not modelled by this engine", false;
  *why = "unknown object type '" + name + "'";
  return false;
}

// read-from-file has no numeric parameters, so object creation passes it none.
int object_param_count(ObjectType type) { return int(info(type).params.size()); }

int object_param_index(ObjectType type, const std::string& name, bool* size) {
  *size = name == "size" && is_rect(type);
  if (*size) return 1;
  const auto& p = info(type).params;
  for (size_t i = 0; i < p.size(); ++i)
    if (name == p[i] && name != "modes") return int(i);
  return -1;
}

std::string build_object(kelvory_context* ctx, Object* obj, const std::string& file) {
  std::string why;
  if (obj->type == ObjectType::File) {
    // On success the file sets obj->n from its header.
    if (!read_modal_file(ctx, obj, file, &why)) return why;
  } else if (obj->type == ObjectType::Oscillator) {
    obj->n = 1;
  } else {
    double modes = value(obj->params[0]);
    // The negated test also rejects NaN. A fractional count is truncated, so 2.7 gives 2 modes.
    if (!(modes >= 1) || modes > kMaxModes) return "the number of modes must be 1 or more";
    obj->n = int(modes);
    // params[1..3] are the freq, loss and ampl lists, and each needs one value per mode.
    if (obj->type == ObjectType::SinglePoint)
      for (int k = 1; k <= 3; ++k)
        if (obj->params[k]->size() < size_t(obj->n))
          return "single-point lists hold fewer values than its modes";
    // The cap is a warning, not an error, because circ-membrane modes come only from the Bessel
    // table.
    if (obj->type == ObjectType::CircMembrane && obj->n > kBesselCount) {
      write_err("kelvory: warning: circ-membrane limited to " + std::to_string(kBesselCount) +
                " modes\n");
      obj->n = kBesselCount;
    }
  }
  int n = obj->n;
  obj->freq.resize(n);
  obj->loss.resize(n);
  obj->mass.assign(n, 1.0);
  obj->mi.assign(n, 0);
  obj->ni.assign(n, 0);
  if (is_rect(obj->type)) obj->rows.assign(n, 1);
  // A bi-string has two banks with identical modes; TRANS1 accesses use the second.
  obj->banks.resize(obj->type == ObjectType::BiString ? 2 : 1);
  // Only the bank of the precision in use is sized; the other one stays empty.
  for (auto& b : obj->banks) obj->single ? b.f.resize(n) : b.d.resize(n);
  // seen holds one slot for every parameter and pitch value, which refresh needs in order to
  // compare them all.
  size_t seen = obj->pitch ? obj->pitch->size() : 0;
  for (auto* p : obj->params) seen += p->size();
  obj->seen.assign(seen, 0.0);
  refresh(ctx, obj);
  // Called even when refresh found nothing changed, because seen starts at zeros and could already
  // match.
  update_object(ctx, obj);
  // The negated-style check also rejects NaN and infinite frequencies as well as negative ones.
  for (double f : obj->freq)
    if (!std::isfinite(f) || f < 0) return "the parameters give no finite mode frequencies";
  return "";
}

bool refresh(kelvory_context* ctx, Object* obj) {
  size_t k = 0;
  bool changed = false;
  // Values are compared in order: all parameters first, then the pitch. Precondition: seen has
  // room for every one of them.
  auto take = [&](const Values* v) {
    for (double x : *v) {
      if (obj->seen[k] != x) obj->seen[k] = x, changed = true;
      ++k;
    }
  };
  for (auto* p : obj->params) take(p);
  if (obj->pitch) take(obj->pitch);
  // Coefficients are recomputed only when some value differs from the last snapshot; the result
  // reports whether that happened.
  if (changed) update_object(ctx, obj);
  return changed;
}

void update_object(kelvory_context* ctx, Object* obj) {
  // A non-positive pitch means no tuning, so the scale goes back to 1.
  if (obj->pitch && value(obj->pitch) > 0)
    solve_pitch(obj, value(obj->pitch));
  else
    obj->pitch_scale = 1;
  double p[10] = {0};
  parameters(obj, p);
  int n = obj->n;
  ObjectType t = obj->type;
  double loss_c = 0, loss_f = 0;
  // The two losses are always the last two parameters; single-point and file objects carry a loss
  // per mode instead.
  if (t != ObjectType::SinglePoint && t != ObjectType::File) {
    size_t np = obj->params.size();
    loss_f = p[np - 2];
    loss_c = p[np - 1];
  }
  // select_rect fills freq, mi and ni for rectangles, so the switch below only sets their masses.
  if (is_rect(t)) select_rect(obj, p);
  for (int k = 0; k < n; ++k) {
    switch (t) {
      case ObjectType::SinglePoint:
        obj->freq[k] = value(obj->params[1], k);
        obj->loss[k] = value(obj->params[2], k);
        break;
      case ObjectType::File:
        obj->freq[k] = obj->file_freq[k];
        obj->loss[k] = obj->file_loss[k];
        break;
      case ObjectType::RectMembrane:
        // Modal mass of a rectangular membrane mode: σ·L0·L1/4.
        obj->mass[k] = p[4] * p[1] * p[2] / 4;
        break;
      case ObjectType::RectPlate:
        obj->mass[k] = p[4] * p[3] * p[1] * p[2] / 4;
        break;
      case ObjectType::CircMembrane: {
        const BesselZero& z = kBesselZeros[k];
        obj->mi[k] = z.m;
        obj->ni[k] = z.n;
        obj->freq[k] = z.j * std::sqrt(p[2] / p[3]) / (2 * kPi * p[1]);
        double jm1 = bessel(z.m + 1, z.j);
        // Circular modes get ρ·a²/2·J_{m+1}(j)² times 2π when m = 0 and π otherwise.
        obj->mass[k] = p[3] * p[1] * p[1] / 2 * jm1 * jm1 * (z.m == 0 ? 2 * kPi : kPi);
        break;
      }
      default:
        obj->freq[k] = line_frequency(t, p, k);
        // strings: density, radius; tubes: air density, radius0
        obj->mass[k] = t == ObjectType::Oscillator ? p[0] : p[3] * kPi * p[4] * p[4] * p[1] / 2;
    }
  }
  // freq holds the sounding (bent) frequencies; losses follow them.
  double bend = std::exp2(obj->bend / 12.0);
  // One step lasts one sample.
  double h = 1.0 / ctx->rate;
  for (int k = 0; k < n; ++k) {
    // bend is in semitones: 12 doubles every frequency, −12 halves it.
    obj->freq[k] *= bend;
    if (t != ObjectType::SinglePoint && t != ObjectType::File)
      obj->loss[k] = loss_c + loss_f * obj->freq[k] / 1000.0;
    double w = 2 * kPi * obj->freq[k];
    // A mode at or above half the sample rate cannot be sampled: it is left out (and comes
    // back when the rate rises) rather than folded onto a false frequency. A frequency that
    // is no number still goes through, so that synthesis stops on it.
    bool audible = !(obj->freq[k] >= ctx->rate / 2);
    for (auto& b : obj->banks) {
      if (!audible) obj->single ? silence(b.f, k) : silence(b.d, k);
      else if (obj->single) coefficients(b.f, k, w, obj->loss[k], h, obj->mass[k]);
      else coefficients(b.d, k, w, obj->loss[k], h, obj->mass[k]);
    }
  }
  // Shapes and gains depend on the new coefficients, so every access of this object is brought up
  // to date.
  for (auto* a : obj->accesses) update_access(ctx, a);
}

// Each mode's shape weight w is evaluated at the access position. R and V sum w²·g1 and w²·g2: the
// displacement and velocity that a unit force held over one step produces at this point.
void update_access(kelvory_context* ctx, Access* acc) {
  Object* obj = acc->object;
  // A point-input access has no object and nothing to compute.
  if (!obj) return;
  acc->seen[0] = value(acc->position, 0);
  acc->seen[1] = value(acc->position, 1);
  double p[10] = {0};
  parameters(obj, p);
  ObjectType t = obj->type;
  double x = acc->seen[0], y = acc->seen[1];
  // Positions given in physical units are divided by the length(s), so 0..1 spans the object.
  if (!ctx->normalised) {
    if (is_string(t) || is_tube(t)) x /= p[1];
    else if (is_rect(t)) x /= p[1], y /= p[2];
    else if (t == ObjectType::CircMembrane) x /= p[1];
  }
  // The circ-membrane's second coordinate is an angle, converted from degrees unless radians mode
  // is set.
  if (t == ObjectType::CircMembrane && !ctx->radians) y *= kPi / 180;
  double r = 0, v = 0;
  const auto& bank = obj->banks[size_t(acc->bank)];
  for (int k = 0; k < obj->n; ++k) {
    double n = k + 1, w = 1;
    switch (t) {
      case ObjectType::Oscillator: break;
      case ObjectType::SinglePoint: w = value(obj->params[3], k); break;
      // Strings and closed-closed tubes fall through to the default sin(nπx); open-open tubes use
      // cosines.
      case ObjectType::OpenOpenTube: w = std::cos(n * kPi * x); break;
      case ObjectType::ClosedOpenTube: w = std::sin((2 * n - 1) * kPi * x / 2); break;
      case ObjectType::RectMembrane:
      case ObjectType::RectPlate:
        w = std::sin(obj->mi[k] * kPi * x) * std::sin(obj->ni[k] * kPi * y);
        break;
      case ObjectType::CircMembrane:
        // Circular mode shape J_m(j·r)·cos(m·θ), with r as a fraction of the radius.
        w = bessel(obj->mi[k], kBesselZeros[k].j * x) * std::cos(obj->mi[k] * y);
        break;
      case ObjectType::File: {
        int s = obj->file_samples;
        const double* row = obj->file_shapes.data() + size_t(k) * s;
        // Samples are spaced evenly over [0,1]. With s = 5 and x = 0.3, u = 1.2 and i = 1, so w =
        // row[1] + 0.2·(row[2] − row[1]); with s = 1 the single sample is used.
        double u = std::clamp(x, 0.0, 1.0) * (s - 1);
        int i = std::min(int(u), s - 1);
        w = i + 1 < s ? row[i] + (u - i) * (row[i + 1] - row[i]) : row[i];
        break;
      }
      default: w = std::sin(n * kPi * x);
    }
    acc->w[size_t(k)] = w;
    r += w * w * (obj->single ? bank.f.g1[k] : bank.d.g1[k]);
    v += w * w * (obj->single ? bank.f.g2[k] : bank.d.g2[k]);
  }
  acc->R = r;
  acc->V = v;
}

namespace {
// The unused pointer argument selects the bank of the matching precision at compile time.
const Modes<double>& pick(const Bank& b, double*) { return b.d; }
const Modes<float>& pick(const Bank& b, float*) { return b.f; }

template <typename T, typename F>
double each_mode(const Object* obj, int bank, F f) {
  const Modes<T>& m = pick(obj->banks[size_t(bank)], static_cast<T*>(nullptr));
  double s = 0;
  // Values are widened to double, so float banks sum with double accuracy.
  for (int k = 0; k < obj->n; ++k) s += f(k, double(m.q[k]), double(m.v[k]), double(m.g1[k]), double(m.g2[k]));
  return s;
}
template <typename F>
double sum(const Object* obj, int bank, F f) {
  return obj->single ? each_mode<float>(obj, bank, f) : each_mode<double>(obj, bank, f);
}
}  // namespace

double access_disp(const Access* acc) {
  // Without an object the access is a point input, and its position is the driven value.
  if (!acc->object) return value(acc->drive);
  const double* w = acc->w.data();
  return sum(acc->object, acc->bank, [w](int k, double q, double, double, double) { return w[k] * q; });
}

double access_vel(const Access* acc, double rate) {
  // Velocity is the backward difference since the previous value, scaled by the sample rate.
  if (!acc->object) return (value(acc->drive) - acc->previous) * rate;
  const double* w = acc->w.data();
  return sum(acc->object, acc->bank, [w](int k, double, double v, double, double) { return w[k] * v; });
}

double cross_response(const Access* a, const Access* b, bool velocity) {
  // Modes couple two accesses only when they share an object and bank; a frozen object responds to
  // no force, so its cross response is 0.
  if (!a || !b || !a->object || a->object != b->object || a->bank != b->bank || a->object->frozen)
    return 0;
  const double* wa = a->w.data();
  const double* wb = b->w.data();
  return sum(a->object, a->bank, [=](int k, double, double, double g1, double g2) {
    return wa[k] * wb[k] * (velocity ? g2 : g1);
  });
}

namespace {
template <typename T>
void apply(Modes<T>& m, const double* w, int n, double force) {
  for (int k = 0; k < n; ++k) {
    // Adds the response to the force held over the coming step, projected onto each mode by its
    // shape weight.
    m.q[k] += T(m.g1[k] * w[k] * force);
    m.v[k] += T(m.g2[k] * w[k] * force);
  }
}
}  // namespace

void access_apply(Access* acc, double force) {
  // The force is tallied even when it cannot act on any modes.
  acc->force += force;
  Object* obj = acc->object;
  if (!obj || obj->frozen || force == 0) return;
  Bank& b = obj->banks[size_t(acc->bank)];
  if (obj->single) apply(b.f, acc->w.data(), obj->n, force);
  else apply(b.d, acc->w.data(), obj->n, force);
}

void object_step(Object* obj) {
  if (obj->frozen) return;
  // A frozen object keeps its state unchanged.
  for (auto& b : obj->banks) obj->single ? b.f.step(obj->n) : b.d.step(obj->n);
}

// Kinetic plus potential energy, ½·M·(v² + ω²q²), per mode and summed over all banks, using the
// bent frequencies.
double object_energy(const Object* obj) {
  double e = 0;
  for (size_t b = 0; b < obj->banks.size(); ++b)
    e += sum(obj, int(b), [obj](int k, double q, double v, double, double) {
      double w = 2 * kPi * obj->freq[k];
      return 0.5 * obj->mass[k] * (v * v + w * w * q * q);
    });
  return e;
}

bool object_finite(const Object* obj) {
  for (size_t b = 0; b < obj->banks.size(); ++b)
    if (!std::isfinite(sum(obj, int(b), [](int, double q, double v, double, double) { return q + v; })))
      return false;
  return true;
}

void reset_object(Object* obj) {
  // Only positions and velocities are cleared in both precisions; coefficients stay as computed.
  for (auto& b : obj->banks) {
    std::fill(b.d.q.begin(), b.d.q.end(), 0.0);
    std::fill(b.d.v.begin(), b.d.v.end(), 0.0);
    std::fill(b.f.q.begin(), b.f.q.end(), 0.0f);
    std::fill(b.f.v.begin(), b.f.v.end(), 0.0f);
  }
}

}  // namespace kelvory
