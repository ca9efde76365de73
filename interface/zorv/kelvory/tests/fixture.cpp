/*
 * Sets up the kelvory~ test fixture. The demo script is read once from a golden file when the
 * program starts, and the string-only script is filtered from it. KelvoryHost wraps a
 * maxhost::Host in a fresh temporary folder with kelvory~ registered. It can optionally turn on
 * call recording, with a probe that remembers the last context it saw. messages() and posts() keep
 * counters, so each call returns only what is new. The destructor clears the probe, frees every
 * object, stops recording and deletes the folder.
 */
#include "fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kelvory_tilde_test {

namespace rec = kelvory::recording;

namespace {
// Blank lines are dropped. A missing file is only reported on stderr and gives an empty list, so
// the tests that use the script fail later.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) std::fprintf(stderr, "cannot read %s\n", path.c_str());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}
}  // namespace

// The script zorv.script writes for the demo's block chain (the zorv tests hold it as their golden
// file): the string model driven through pin, sig and pos, heard by out.
const std::vector<std::string> kDemoScript = read_lines(VELOM_SOURCE_DIR "/interface/zorv/tests/golden/demo_chain.txt");

// This is defined after kDemoScript in the same file, so that script is already loaded. The "out"
// and "pos" prefixes have no trailing space, so lines such as "pos@weight …" are dropped as well.
const std::vector<std::string> kStringScript = [] {
  std::vector<std::string> lines;
  for (const std::string& line : kDemoScript)
    if (line.rfind("pin ", 0) != 0 && line.rfind("sig ", 0) != 0 && line.rfind("out", 0) != 0 && line.rfind("pos", 0) != 0)
      lines.push_back(line);
  return lines;
}();

namespace {
// Cleared by each constructor and set by the probe, so context() only returns a context seen since
// the current host was made.
kelvory_context* g_context = nullptr;
}

KelvoryHost::KelvoryHost(bool recording) {
  char tmpl[] = "/tmp/kelvory_tilde_XXXXXX";
  dir = mkdtemp(tmpl) ? tmpl : "/tmp";
  host.setDefaultPath(dir);
  g_context = nullptr;
  host.registerSetup(kelvory_tilde_setup);  // before recording: the class is set up once per process
  if (recording) {
    rec::start();
    rec::set_probe([](kelvory_context* c) {
      if (c) g_context = c;
      return kelvory_tilde_lock_held(c);
    });
  }
}

KelvoryHost::~KelvoryHost() {
  rec::set_probe(nullptr);  // probes of a test may refer to its locals
  host.freeAll();
  rec::stop();
  std::system(("rm -rf '" + dir + "'").c_str());
}

t_object* KelvoryHost::box(const std::string& text) {
  std::string err;
  t_object* b = host.createBox(text, {}, &err);
  EXPECT_NE(b, nullptr) << err;
  return b;
}

std::vector<std::string> KelvoryHost::calls(bool expect_locked) {
  std::vector<std::string> out;
  for (const rec::Call& c : rec::take()) {
    // 8 is the length of "kelvory_", so "kelvory_reset" is listed as "reset(...)".
    std::string name = c.name.rfind("kelvory_", 0) == 0 ? c.name.substr(8) : c.name;
    out.push_back(name + "(" + c.arguments + ")");
    if (expect_locked) {
      EXPECT_EQ(c.probe, 1) << out.back() << " without the object's mutex";
    }
  }
  return out;
}

std::vector<std::string> KelvoryHost::messages(t_object* box) {
  auto all = host.outletMessages();
  std::vector<std::string> out;
  // The counter covers messages from every box, so messages from other boxes are skipped for good
  // once any box has been taken.
  for (size_t i = messages_seen_; i < all.size(); ++i) {
    if (all[i].box != box) continue;
    std::string text = all[i].selector->s_name;
    if (!all[i].atoms.empty()) text += " " + maxhost::Host::toText(all[i].atoms);
    out.push_back(text);
  }
  messages_seen_ = all.size();
  return out;
}

std::vector<std::string> KelvoryHost::posts() {
  auto all = host.posts();
  std::vector<std::string> out;
  for (size_t i = posts_seen_; i < all.size(); ++i) out.push_back(all[i].text);
  posts_seen_ = all.size();
  return out;
}

std::string KelvoryHost::write(const std::string& name, const std::string& text) {
  std::string path = dir + "/" + name;
  size_t slash = path.rfind('/');
  // Only the immediate parent is made, and an existing folder is not an error; "a/b.txt" creates
  // dir/a, but deeper paths need their parents to exist already.
  mkdir(path.substr(0, slash).c_str(), 0755);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

kelvory_context* KelvoryHost::context() { return g_context; }

// Splits on whitespace, so quoted text is not kept together.
std::vector<t_atom> words(const std::string& text) {
  std::vector<t_atom> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) out.push_back(maxhost::atomSym(w.c_str()));
  return out;
}

}  // namespace kelvory_tilde_test
