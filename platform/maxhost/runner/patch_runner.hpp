// The runner's patch logic: reads a patch (JSON), builds it in the host stand-in, delivers its
// timed messages, renders it offline and writes the recorded outlets to a WAV file. The maxhost
// program and the patch fuzz target both call it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace maxhost::runner {

// A patch or render error; the text names the patch entry.
struct PatchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bounds on what a patch may ask for; every count derived from a patch number is checked against
// them before use.
struct Limits {
  int64_t maxFrames = INT32_MAX;      // render length in frames
  long maxVectorSize = 65536;         // samples
  size_t maxEvents = 1000000;         // timed messages and actions, repeats included
  size_t maxBoxes = 100000;
  bool fileInputs = true;             // "signal": "file" inputs
};

struct Options {
  std::vector<std::string> paths;     // searched first, in this order
  std::string patch;                  // the patch file (runPatchFile)
  std::string output, log, format = "float", dialog;
  double sr = 0, duration = -1;       // 0 / negative: the patch's own
  long vs = 0;
  std::string externalsDir;           // searched after the patch's folder ("" for none)
  Limits limits;
  bool writeFiles = true;             // false: no WAV, no log file, no editor actions
  bool quiet = false;                 // true: nothing printed to stderr
};

// Renders opt.patch. Returns 0; throws PatchError for a bad patch or a failed render.
int runPatchFile(const Options &opt);

// Renders a patch already read; patchPath names its file (its folder is searched and the default
// output is named after it).
int runPatch(const nlohmann::json &patch, const std::string &patchPath, const Options &opt);

}  // namespace maxhost::runner
