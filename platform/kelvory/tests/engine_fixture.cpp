/*
 * Routes the engine's error output into a mutex-guarded string that take_errors empties, and wraps
 * one engine context at a given sample rate. synth drives the engine in blocks of at most 64
 * frames, always with one input channel, and stitches each output channel into a vector of the
 * full length. The free functions measure a signal: pitch from rising zero crossings, decay from a
 * log-linear fit of local peaks, and the strongest frequency from a scanned windowed transform.
 */
#include "engine_fixture.h"

#include <cmath>
#include <complex>
#include <mutex>

namespace kelvory_test {
namespace {
// Shared by capture and take_errors, so appending and emptying never interleave.
std::mutex g_lock;
std::string g_errors;
// Copies exactly length bytes, so the text need not be null-terminated.
void capture(const char* text, int length) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_errors.append(text, size_t(length));
}
}  // namespace

std::string take_errors() {
  std::lock_guard<std::mutex> hold(g_lock);
  // Hands back everything gathered so far and leaves the buffer empty, so each call sees only text
  // written since the previous one.
  return std::exchange(g_errors, {});
}

Engine::Engine(double rate) {
  // Redirected before the context is made, so errors raised while building it are gathered too.
  kelvory_redirect_stderr_to_function(capture);
  ctx_ = kelvory_make_context();
  Kelvory_Arguments* a = kelvory_alloc_arguments("sd");
  a->values[0].s = "sample-rate";
  a->values[1].d = rate;
  EXPECT_EQ(kelvory_set_info(ctx_, a), 0);
  kelvory_free_arguments(a);
  // Discards whatever construction wrote, so a test starts with empty error text.
  take_errors();
}

Engine::~Engine() { kelvory_destroy_context(ctx_); }

void Engine::script(const std::vector<std::string>& lines) {
  for (const auto& line : lines) ASSERT_EQ(run(line), 0) << line << "\n" << take_errors();
}

std::vector<std::vector<double>> Engine::synth(long frames, int outputs, const std::vector<double>& input) {
  std::vector<std::vector<double>> out(static_cast<size_t>(outputs), std::vector<double>(static_cast<size_t>(frames), 0.0));
  std::vector<double> in(64), block(size_t(outputs) * 64);
  // Blocks are 64 frames except the last, e.g. 150 frames run as 64, 64 and 22.
  for (long at = 0; at < frames; at += 64) {
    long n = std::min<long>(64, frames - at);
    // Samples past the end of input read as zero, so an empty input feeds silence.
    for (long i = 0; i < n; ++i) in[size_t(i)] = size_t(at + i) < input.size() ? input[size_t(at + i)] : 0.0;
    double* ins[1] = {in.data()};
    std::vector<double*> outs;
    for (int c = 0; c < outputs; ++c) outs.push_back(block.data() + c * 64);
    EXPECT_EQ(kelvory_max_synthesis_double_precision(ctx_, n, 1, outputs, ins, outs.data()), 0);
    for (int c = 0; c < outputs; ++c)
      std::copy(outs[size_t(c)], outs[size_t(c)] + n, out[size_t(c)].begin() + at);
  }
  return out;
}

double Engine::frequency(const std::string& name, int mode) {
  return kelvory_get_frequency(ctx_, var(name), mode);
}

double Engine::loss(const std::string& name, int mode) { return kelvory_get_loss(ctx_, var(name), mode); }

std::string Engine::info(const std::string& keyword, const std::string& name) {
  Kelvory_Arguments* a = kelvory_alloc_arguments(name.empty() ? "s" : "sp");
  a->values[0].s = keyword.c_str();
  if (!name.empty()) a->values[1].p = var(name);
  char text[128];
  int r = kelvory_get_info_as_string(ctx_, text, a);
  kelvory_free_arguments(a);
  // On failure the engine's text is kept, prefixed with "error: ".
  return r == 0 ? std::string(text) : "error: " + std::string(text);
}

double crossing_frequency(const std::vector<double>& x, double rate, size_t from) {
  double first = -1, last = -1;
  int count = 0;
  for (size_t i = from + 1; i < x.size(); ++i)
    if (x[i - 1] < 0 && x[i] >= 0) {
      // Places the crossing between the two samples by linear interpolation, e.g. x[i-1] = -1 and
      // x[i] = 3 give i - 0.75 samples.
      double t = (double(i) - x[i] / (x[i] - x[i - 1])) / rate;
      if (first < 0) first = t;
      else ++count;
      last = t;
    }
  // Counts whole periods between the first and last crossing: crossings at 0, 0.01 and 0.02 s give
  // 2 / 0.02 = 100 Hz; fewer than two crossings give 0.
  return count > 0 ? count / (last - first) : 0;
}

double envelope_decay(const std::vector<double>& x, double rate, size_t from) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int n = 0;
  for (size_t i = from + 1; i + 1 < x.size(); ++i) {
    double a = std::fabs(x[i]);
    // Strict on the left and non-strict on the right, so a flat two-sample peak counts once; zero
    // peaks are skipped because their log is undefined.
    if (a > std::fabs(x[i - 1]) && a >= std::fabs(x[i + 1]) && a > 0) {
      double t = double(i) / rate, y = std::log(a);
      sx += t, sy += y, sxx += t * t, sxy += t * y, ++n;
    }
  }
  // Negated slope of the least-squares line through (t, log a), so an envelope of e^(-3t) yields
  // 3.
  return -(n * sxy - sx * sy) / (n * sxx - sx * sx);
}

double spectral_peak(const std::vector<double>& x, double rate, size_t from, double low, double high,
                     double step) {
  const double pi = 3.14159265358979323846;
  size_t n = x.size() - from;
  std::vector<double> w(n);
  // Hann window over the n samples from `from` on.
  for (size_t i = 0; i < n; ++i) w[i] = x[from + i] * (0.5 - 0.5 * std::cos(2 * pi * double(i) / double(n)));
  double best = low, top = -1;
  for (double f = low; f <= high; f += step) {
    // z is multiplied by turn each sample, so sum is the transform of w at frequency f.
    std::complex<double> turn = std::polar(1.0, -2 * pi * f / rate), z = 1, sum = 0;
    for (size_t i = 0; i < n; ++i, z *= turn) sum += w[i] * z;
    // Strict comparison keeps the lowest frequency when magnitudes tie.
    if (std::abs(sum) > top) top = std::abs(sum), best = f;
  }
  return best;
}

}  // namespace kelvory_test
