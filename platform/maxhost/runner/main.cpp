// maxhost: renders a patch file offline through the host stand-in and writes a WAV file.
#include "patch_runner.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#ifndef MAXHOST_EXTERNALS_DIR
#define MAXHOST_EXTERNALS_DIR ""
#endif

namespace {

const char *kHelp =
    "usage: maxhost [options] patch.json\n"
    "Renders a patch offline: loads the externals, builds the boxes and lines, delivers the timed\n"
    "messages, runs the signal chain and writes the recorded outlets to a WAV file.\n"
    "\n"
    "options (they override the patch file):\n"
    "  --path DIR         add DIR to the search path for externals and files (repeatable;\n"
    "                     the patch's folder is searched too)\n"
    "  --sr RATE          sample rate in Hz\n"
    "  --vs SIZE          signal vector size in samples\n"
    "  --duration SEC     length of the render in seconds\n"
    "  -o FILE            output WAV file\n"
    "  --format F         float (32-bit float, default), pcm24 or pcm16\n"
    "  --log FILE         log of the posts and of the messages leaving outlets without cords\n"
    "                     (default: the output name with \".log\")\n"
    "  --dialog PATH|cancel  answer to every save or open dialog\n"
    "  --help             this text\n"
    "\n"
    "patch entries \"actions\": [{\"time\" (ms), \"box\" (id), \"action\": \"save\" or \"close\",\n"
    "  \"path\" (for save; a relative one is taken in the output file's folder), \"text\" (optional:\n"
    "  replaces the editor's text first)}] drive the box's open text editor as a user would\n"
    "\n"
    "exit status: 0 success, 1 patch or render error, 2 usage error\n";

struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using maxhost::runner::Options;
using maxhost::runner::PatchError;

Options parseArgs(int argc, char **argv) {
  Options o;
  auto need = [&](int &i) -> std::string {
    if (i + 1 >= argc) throw Usage(std::string("option ") + argv[i] + " needs a value");
    return argv[++i];
  };
  auto number = [](const std::string &opt, const std::string &v) {
    char *end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end || !(d > 0)) throw Usage("option " + opt + " needs a positive number, not \"" + v + "\"");
    return d;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") throw Usage("");
    else if (a == "--path") o.paths.push_back(need(i));
    else if (a == "--sr") o.sr = number(a, need(i));
    else if (a == "--vs") {
      double v = number(a, need(i));
      if (v != std::floor(v) || v > 65536) throw Usage("option --vs needs a whole number from 1 to 65536");
      o.vs = static_cast<long>(v);
    }
    else if (a == "--duration") o.duration = number(a, need(i));
    else if (a == "-o") o.output = need(i);
    else if (a == "--log") o.log = need(i);
    else if (a == "--dialog") o.dialog = need(i);
    else if (a == "--format") {
      o.format = need(i);
      if (o.format != "float" && o.format != "pcm24" && o.format != "pcm16")
        throw Usage("unknown format \"" + o.format + "\" (float, pcm24 or pcm16)");
    } else if (!a.empty() && a[0] == '-') throw Usage("unknown option " + a);
    else if (o.patch.empty()) o.patch = a;
    else throw Usage("more than one patch file given");
  }
  if (o.patch.empty()) throw Usage("no patch file given");
  o.externalsDir = MAXHOST_EXTERNALS_DIR;
  return o;
}

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  try {
    opt = parseArgs(argc, argv);
  } catch (const Usage &u) {
    if (*u.what()) {
      std::fprintf(stderr, "maxhost: %s\n\n%s", u.what(), kHelp);
      return 2;
    }
    std::fputs(kHelp, stdout);
    return 0;
  }
  try {
    return maxhost::runner::runPatchFile(opt);
  } catch (const PatchError &e) {
    std::fprintf(stderr, "maxhost: %s\n", e.what());
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "maxhost: %s\n", e.what());
    return 1;
  }
}
