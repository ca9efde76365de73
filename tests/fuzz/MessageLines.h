// The input of the message-list fuzz targets (aurn_messages, kelvory_messages, ola_messages):
// text lines, each one step through the host stand-in's harness.
//   "run <n>"             n audio vectors
//   ">" <inlet> " " <msg> the message (host text form) into that inlet of the object under test
//   ">" <name> " " <msg>  the message into the left inlet of a helper box the target names
//   <msg>                 the message into the left inlet of the object under test
// Renders stay short: at most kMaxLines lines are read, a run is at most kMaxRun vectors and the
// whole input at most kMaxVectors.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace velomfuzz {

constexpr std::size_t kMaxLines = 64;
constexpr long kMaxRun = 16;
constexpr long kMaxVectors = 64;

struct Step {
  bool run = false;
  long vectors = 0;     // run
  std::string target;   // "" the object under test, else a helper box's name
  int inlet = 0;
  std::string message;  // host text form
};

inline std::vector<Step> readSteps(const uint8_t* data, std::size_t size) {
  std::vector<Step> steps;
  long vectors = 0;
  std::size_t begin = 0;
  while (begin < size && steps.size() < kMaxLines) {
    std::size_t end = begin;
    while (end < size && data[end] != '\n') ++end;
    std::string line(reinterpret_cast<const char*>(data) + begin, end - begin);
    begin = end + 1;
    // The host's text form stops at a zero byte like every C text.
    line = line.substr(0, line.find('\0'));
    Step step;
    if (line.rfind("run ", 0) == 0) {
      const long n = std::strtol(line.c_str() + 4, nullptr, 10);
      step.run = true;
      step.vectors = n < 0 ? 0 : (n > kMaxRun ? kMaxRun : n);
      if (vectors + step.vectors > kMaxVectors) step.vectors = kMaxVectors - vectors;
      vectors += step.vectors;
    } else if (!line.empty() && line[0] == '>') {
      const std::size_t blank = line.find(' ');
      const std::string where = line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
      step.message = blank == std::string::npos ? std::string() : line.substr(blank + 1);
      if (!where.empty() && where.find_first_not_of("0123456789") == std::string::npos && where.size() < 4)
        step.inlet = std::atoi(where.c_str());
      else
        step.target = where;
    } else {
      step.message = line;
    }
    steps.push_back(step);
  }
  return steps;
}

// A finding: says what broke and aborts, so that libFuzzer and the replay both report it.
[[noreturn]] inline void fail(const char* what, long channel, std::size_t frame, double value) {
  std::fprintf(stderr, "fuzz finding: %s (channel %ld, frame %zu, value %g)\n", what, channel, frame, value);
  std::abort();
}

inline void expectFinite(const std::vector<std::vector<double>>& channels) {
  for (std::size_t c = 0; c < channels.size(); ++c)
    for (std::size_t i = 0; i < channels[c].size(); ++i)
      if (!std::isfinite(channels[c][i])) fail("an output sample is not finite", static_cast<long>(c), i, channels[c][i]);
}

}  // namespace velomfuzz
