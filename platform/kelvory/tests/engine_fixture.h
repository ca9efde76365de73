// Shared helpers of the engine tests: a context that runs statements, synthesises and
// captures the engine's error output.
#ifndef KELVORY_ENGINE_FIXTURE_H
#define KELVORY_ENGINE_FIXTURE_H

#include "kelvory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvory_test {

// Text the engine wrote to its error output since the last call.
std::string take_errors();

class Engine {
 public:
  explicit Engine(double rate = 48000);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  kelvory_context* ctx() const { return ctx_; }
  int run(const std::string& statement) { return kelvory_execute_script(ctx_, statement.c_str()); }
  // Runs every line and fails the test on the first failing one.
  void script(const std::vector<std::string>& lines);
  // Synthesises `frames` samples (vectors of 64) of `outputs` channels; `input` feeds
  // channel 0 when given.
  std::vector<std::vector<double>> synth(long frames, int outputs = 1,
                                         const std::vector<double>& input = {});
  double frequency(const std::string& name, int mode);
  double loss(const std::string& name, int mode);
  kelvory_variable* var(const std::string& name) { return kelvory_get_named_variable(ctx_, name.c_str()); }
  // getinfo with a keyword ('s') and a variable ('p').
  std::string info(const std::string& keyword, const std::string& name = "");
  void message(const std::string& selector, std::vector<double> values) {
    kelvory_message(ctx_, selector.c_str(), int(values.size()), values.data());
  }

 private:
  kelvory_context* ctx_;
};

// Measurements on a signal sampled at `rate`, from sample `from` on.
double crossing_frequency(const std::vector<double>& x, double rate, size_t from = 0);
// Decay rate (1/s) from a straight-line fit of the log of the local peaks of |x|.
double envelope_decay(const std::vector<double>& x, double rate, size_t from = 0);
// Frequency of the largest Hann-windowed spectral magnitude in [low, high], by a scan
// with the given step.
double spectral_peak(const std::vector<double>& x, double rate, size_t from, double low,
                     double high, double step = 0.01);

}  // namespace kelvory_test

#endif
