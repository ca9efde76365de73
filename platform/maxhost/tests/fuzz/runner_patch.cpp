// Fuzz target: a runner patch (JSON) through the runner's own patch reading, with a short render.
// The boxes may only be the example gain external (the target tries the patch logic, not the
// externals), renders stop at 4800 frames and 8 boxes, and nothing is written to disk.
#include "patch_runner.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace {

bool onlyGainBoxes(const nlohmann::json &patch) {
  auto boxes = patch.find("boxes");
  if (boxes == patch.end() || !boxes->is_array()) return true;
  for (const auto &b : *boxes) {
    if (!b.is_object()) continue;
    auto text = b.find("text");
    if (text == b.end() || !text->is_string()) continue;
    const std::string t = text->get<std::string>();
    const std::string gain = "example.gain~";
    if (t.compare(0, gain.size(), gain) != 0 || (t.size() > gain.size() && t[gain.size()] != ' ')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  nlohmann::json patch = nlohmann::json::parse(data, data + size, nullptr, false);
  if (patch.is_discarded() || !patch.is_object() || !onlyGainBoxes(patch)) return 0;
  maxhost::runner::Options opt;
  opt.externalsDir = VELOM_EXTERNALS_DIR;
  opt.writeFiles = false;
  opt.quiet = true;
  opt.limits.maxFrames = 4800;  // 0.1 s at 48 kHz
  opt.limits.maxVectorSize = 4096;
  opt.limits.maxEvents = 4096;
  opt.limits.maxBoxes = 8;
  opt.limits.fileInputs = false;
  try {
    maxhost::runner::runPatch(patch, VELOM_EXTERNALS_DIR "/fuzz.json", opt);
  } catch (const maxhost::runner::PatchError &) {
    // a refused patch: what the runner reports and exits 1 for
  } catch (const maxhost::runner::InternalFailure &) {
    // an object's own failure: what the runner reports and exits 3 for
  } catch (const std::bad_alloc &) {
  } catch (const std::exception &e) {
    // anything else would reach the user without the patch entry it concerns
    std::fprintf(stderr, "runner_patch: unexpected exception: %s\n", e.what());
    std::abort();
  }
  return 0;
}
