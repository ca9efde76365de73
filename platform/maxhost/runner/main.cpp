// maxhost: renders a patch file offline through the host stand-in and writes a WAV file.
#include "patch_runner.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include <sys/mman.h>

#ifndef MAXHOST_EXTERNALS_DIR
#define MAXHOST_EXTERNALS_DIR ""
#endif

namespace {

const char *kUsage = "usage: maxhost [options] patch.json (maxhost --help lists the options)\n";

const char *kHelp =
    "usage: maxhost [options] patch.json\n"
    "Renders a patch offline: loads the externals, builds the boxes and lines, delivers the timed\n"
    "messages, runs the signal chain and writes the recorded outlets to a WAV file as it renders.\n"
    "\n"
    "options (they override the patch file):\n"
    "  --path DIR         add DIR to the search path for externals and files (repeatable;\n"
    "                     the patch's folder is searched too)\n"
    "  --sr RATE          sample rate in Hz, a whole number from 1 to 768000\n"
    "  --vs SIZE          signal vector size in samples, a whole number from 1 to 65536\n"
    "  --duration SEC     length of the render in seconds, from 0 (at most 2147483647 frames)\n"
    "  -o FILE            output WAV file (RF64 past 4 GB); a file already there is replaced\n"
    "                     only once the render has succeeded, keeping its owner, mode and links\n"
    "  --format F         float (32-bit float, default), pcm24 or pcm16\n"
    "  --log FILE         log of the posts and of the messages leaving outlets without cords\n"
    "                     (default: the file the output finally names, links followed, with\n"
    "                     \".log\", when it is a file)\n"
    "  --dialog PATH|cancel  answer to every save or open dialog\n"
    "  --help             this text\n"
    "\n"
    "patch entries \"actions\": [{\"time\" (ms), \"box\" (id), \"action\": \"save\" or \"close\",\n"
    "  \"path\" (for save; a relative one is taken in the output file's folder), \"text\" (optional:\n"
    "  replaces the editor's text first)}] drive the box's open text editor as a user would\n"
    "\n"
    "exit status: 0 success, 1 patch or render error, 2 usage error (options), 3 an object failed\n"
    "inside (a \"bug:\" post); after 1 or 3, or when interrupted, the output file is as it was;\n"
    "once it holds the new render, the run ends with 0 (a signal then is held or ignored)\n";

struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using maxhost::runner::InternalFailure;
using maxhost::runner::OptionError;
using maxhost::runner::Options;
using maxhost::runner::PatchError;
using maxhost::runner::optionMessage;

// A number as typed, or nothing: the whole text must be one finite number.
bool parseNumber(const std::string &v, double &out) {
  if (v.empty() || std::isspace(static_cast<unsigned char>(v[0]))) return false;
  char *end = nullptr;
  out = std::strtod(v.c_str(), &end);
  return !*end && std::isfinite(out);
}

Options parseArgs(int argc, char **argv) {
  Options o;
  auto need = [&](int &i) -> std::string {
    if (i + 1 >= argc) throw Usage(std::string("option ") + argv[i] + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") throw Usage("");
    else if (a == "--path") o.paths.push_back(need(i));
    else if (a == "--sr") {
      std::string v = need(i);
      double d = 0;
      bool digits = std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits || !parseNumber(v, d) || d < maxhost::runner::kMinSampleRate || d > maxhost::runner::kMaxSampleRate)
        throw Usage(optionMessage(a, maxhost::runner::kWholeRate, v));
      o.sr = d;
    } else if (a == "--vs") {
      std::string v = need(i);
      double d = 0;
      if (!parseNumber(v, d) || d != std::floor(d) || d < 1 || d > static_cast<double>(o.limits.maxVectorSize))
        throw Usage(optionMessage(a, "a whole number from 1 to " + std::to_string(o.limits.maxVectorSize), v));
      o.vs = static_cast<long>(d);
    } else if (a == "--duration") {
      // the upper end depends on the rate, which the patch may give: checked with it
      std::string v = need(i);
      double d = 0;
      if (!parseNumber(v, d) || d < 0)
        throw Usage(optionMessage(a, "a number of seconds from 0 (at most 2147483647 frames)", v));
      o.duration = d;
      o.durationText = v;
    }
    else if (a == "-o") o.output = need(i);
    else if (a == "--log") o.log = need(i);
    else if (a == "--dialog") o.dialog = need(i);
    else if (a == "--format") {
      o.format = need(i);
      if (o.format != "float" && o.format != "pcm24" && o.format != "pcm16")
        throw Usage(optionMessage(a, "float, pcm24 or pcm16", o.format));
    } else if (!a.empty() && a[0] == '-') throw Usage("unknown option " + a);
    else if (o.patch.empty()) o.patch = a;
    else throw Usage("more than one patch file given");
  }
  if (o.patch.empty()) throw Usage("no patch file given");
  o.externalsDir = MAXHOST_EXTERNALS_DIR;
  return o;
}

// Memory set aside at the start and given back at the first failed allocation: unwinding may
// itself allocate (the JSON reader's clean-up of a half-read patch does, where a failure would
// end the program), and the message that says what the runner was doing needs some too. Mapped
// as a large allocation is, but outside the heap, so that a leak check at exit does not read
// through its untouched pages.
void *g_reserve = MAP_FAILED;
constexpr size_t kReserveBytes = size_t{64} << 20;

void onAllocationFailure() {
  if (g_reserve != MAP_FAILED) ::munmap(g_reserve, kReserveBytes);
  g_reserve = MAP_FAILED;
  throw std::bad_alloc();
}

int usageError(const char *what) {
  std::fprintf(stderr, "maxhost: %s\n%s", what, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  // never touched: it holds no memory until used
  g_reserve = ::mmap(nullptr, kReserveBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  std::set_new_handler(onAllocationFailure);
  Options opt;
  try {
    opt = parseArgs(argc, argv);
  } catch (const Usage &u) {
    if (*u.what()) return usageError(u.what());
    std::fputs(kHelp, stdout);
    return 0;
  } catch (const std::bad_alloc &) {
    std::fputs("maxhost: out of memory while reading the options\n", stderr);
    return 1;
  }
  try {
    return maxhost::runner::runPatchFile(opt);
  } catch (const OptionError &e) {
    return usageError(e.what());
  } catch (const InternalFailure &e) {
    std::fprintf(stderr, "maxhost: %s\n", e.what());
    return 3;
  } catch (const PatchError &e) {
    std::fprintf(stderr, "maxhost: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc &) {
    std::fputs("maxhost: out of memory\n", stderr);
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "maxhost: %s\n", e.what());
    return 1;
  }
}
