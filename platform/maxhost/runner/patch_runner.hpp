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

// A patch or render error; the text names the patch entry (exit status 1).
struct PatchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An option value the render cannot take, found once the patch's own values are known (exit
// status 2, as every option error).
struct OptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An object reported a failure of its own ("bug:" post, as when an exception reaches the host
// layer): the render is abandoned (exit status 3).
struct InternalFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Sample rates the runner renders at, in Hz: the externals' delay lines, filters and tables are
// sized from the rate, and a rate past this makes them fail for want of memory.
constexpr double kMinSampleRate = 1;
constexpr double kMaxSampleRate = 768000;
// What --sr takes, as its refusal says: a WAV file holds a whole rate, given in decimal digits.
constexpr const char *kWholeRate = "a whole number of Hz from 1 to 768000";

// The one wording of every option error: option NAME must be RANGE, not "VALUE".
std::string optionMessage(const std::string &name, const std::string &range, const std::string &value);

// Bounds on what a patch may ask for; every count derived from a patch number is checked against
// them before use.
struct Limits {
  int64_t maxFrames = INT32_MAX;      // render length in frames
  long maxVectorSize = 65536;         // samples
  size_t maxEvents = 1000000;         // timed messages and actions, repeats included
  size_t maxBoxes = 100000;
  bool fileInputs = true;             // "signal": "file" inputs
  uint64_t riffDataLimit = 0xFFFFFFFFull - 65536;  // larger WAV data is written as RF64
};

struct Options {
  std::vector<std::string> paths;     // searched first, in this order
  std::string patch;                  // the patch file (runPatchFile)
  std::string output, log, format = "float", dialog;
  double sr = 0, duration = -1;       // 0 / negative: the patch's own
  std::string durationText;           // the duration as given, for messages
  long vs = 0;
  std::string externalsDir;           // searched after the patch's folder ("" for none)
  Limits limits;
  bool writeFiles = true;             // false: no WAV, no log file, no editor actions
  bool quiet = false;                 // true: nothing printed to stderr
};

// Renders opt.patch. Returns 0; throws PatchError for a bad patch or a failed render (an
// allocation failure included, naming what was being done), OptionError for an option value the
// patch cannot take and InternalFailure when an object reports one. The WAV file takes the
// output's place only when the render has succeeded (see output_file.hpp).
int runPatchFile(const Options &opt);

// Renders a patch already read; patchPath names its file (its folder is searched and the default
// output is named after it).
int runPatch(const nlohmann::json &patch, const std::string &patchPath, const Options &opt);

}  // namespace maxhost::runner
