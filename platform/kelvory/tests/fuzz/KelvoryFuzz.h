// Shared parts of the engine's fuzz targets: a quiet engine, a scratch folder for files, and
// a short synthesis in both precisions whose outputs must be finite (zero when it fails).
#ifndef KELVORY_FUZZ_H
#define KELVORY_FUZZ_H

#include "kelvory.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvory_fuzz {

inline void discard(const char*, int) {}

// The engine writes nothing; the scratch folder is made once per process and removed at exit.
inline const std::filesystem::path& scratch() {
  static const std::filesystem::path* folder = [] {
    kelvory_redirect_stdout_to_function(discard);
    kelvory_redirect_stderr_to_function(discard);
    std::string name = (std::filesystem::temp_directory_path() / "kelvory_fuzz_XXXXXX").string();
    if (!mkdtemp(name.data())) {
      std::perror("kelvory fuzz: mkdtemp");
      std::abort();
    }
    auto* made = new std::filesystem::path(name);  // lives until the removal below
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch(), ec);
    });
    return made;
  }();
  return *folder;
}

// A context at 48 kHz whose files are looked up in the scratch folder.
inline kelvory_context* make_context() {
  const std::string& folder = scratch().string();
  kelvory_context* ctx = kelvory_make_context();
  kelvory_chdir(ctx, folder.c_str());
  Kelvory_Arguments* rate = kelvory_alloc_arguments("sd");
  rate->values[0].s = "sample-rate";
  rate->values[1].d = 48000;
  kelvory_set_info(ctx, rate);
  kelvory_free_arguments(rate);
  return ctx;
}

template <typename S>
void check(const std::vector<std::vector<S>>& out, int answer, const char* precision) {
  for (const auto& channel : out)
    for (S x : channel)
      if (!std::isfinite(double(x)) || (answer != 0 && x != S(0))) {
        std::fprintf(stderr, "kelvory fuzz: %s synthesis answered %d with the sample %g\n", precision, answer,
                     double(x));
        std::abort();
      }
}

template <typename S>
int vector_of(kelvory_context* ctx, long frames, int n_in, int n_out, bool impulse,
              std::vector<std::vector<S>>& in, std::vector<std::vector<S>>& out) {
  std::vector<S*> ins, outs;
  for (auto& c : in) {
    std::fill(c.begin(), c.end(), S(0));
    if (impulse) c[0] = S(1e-3);
    ins.push_back(c.data());
  }
  for (auto& c : out) {
    std::fill(c.begin(), c.end(), S(1));  // must be overwritten
    outs.push_back(c.data());
  }
  if constexpr (sizeof(S) == sizeof(double))
    return kelvory_max_synthesis_double_precision(ctx, frames, n_in, n_out, ins.data(), outs.data());
  else
    return kelvory_max_synthesis(ctx, frames, n_in, n_out, ins.data(), outs.data());
}

// Two vectors of 32 frames, an impulse into every input, then every controller's message
// with 0 (releasing holds), then two more; in double and then in single precision.
inline void synthesise(kelvory_context* ctx) {
  const long frames = 32;
  int n_in = kelvory_get_num_input_channels(ctx), n_out = kelvory_get_num_output_channels(ctx);
  if (n_in < 0 || n_in > 1024 || n_out < 0 || n_out > 1024) {
    std::fprintf(stderr, "kelvory fuzz: %d inputs, %d outputs\n", n_in, n_out);
    std::abort();
  }
  std::vector<std::string> messages;
  char name[128];
  for (int i = 0, n = kelvory_num_ctrllist(ctx); i < n && i < 64; ++i)
    if (kelvory_get_ctrllist(ctx, i, name) == 0) messages.emplace_back(name);
  const size_t length = size_t(frames);
  std::vector<std::vector<double>> din(static_cast<size_t>(n_in), std::vector<double>(length));
  std::vector<std::vector<double>> dout(static_cast<size_t>(n_out), std::vector<double>(length));
  std::vector<std::vector<float>> fin(static_cast<size_t>(n_in), std::vector<float>(length));
  std::vector<std::vector<float>> fout(static_cast<size_t>(n_out), std::vector<float>(length));
  for (int v = 0; v < 4; ++v) {
    if (v == 2) {
      const double zero = 0;
      for (const auto& m : messages) kelvory_message(ctx, m.c_str(), 1, &zero);
    }
    check(dout, vector_of(ctx, frames, n_in, n_out, v == 0, din, dout), "double");
  }
  kelvory_reset_objects_dynamics(ctx, nullptr);
  for (int v = 0; v < 2; ++v) check(fout, vector_of(ctx, frames, n_in, n_out, v == 0, fin, fout), "single");
}

}  // namespace kelvory_fuzz

#endif
