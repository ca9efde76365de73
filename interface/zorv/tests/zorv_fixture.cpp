/*
 * Helpers for the zorv tests. Patch wraps a maxhost Host: it creates boxes from text, wires them,
 * bangs a source box into a new zorv.script box, and reads back what the script box produced. It
 * reads the script text through the box's editor, the "execute" messages from the host's outlet
 * capture, and the error posts from the host's post capture. The free helpers read a file, split
 * text into lines, and run statements through one kelvory context, collecting its redirected
 * standard error for each statement.
 */
#include "zorv_fixture.hpp"

#include "kelvory.h"

#include <fstream>
#include <sstream>

namespace zorv_test {

// Externals are looked up in VELOM_EXTERNALS_DIR, so boxes created later can be resolved from
// there.
Patch::Patch() { host.addSearchPath(VELOM_EXTERNALS_DIR); }

t_object *Patch::box(const std::string &text) {
  std::string err;
  t_object *b = host.createBox(text, {}, &err);
  // EXPECT_TRUE records the failure without leaving the function, so a box that could not be
  // created comes back null to the caller.
  EXPECT_TRUE(b) << text << ": " << err;
  return b;
}

void Patch::wire(t_object *src, int outlet, t_object *dst, int inlet) {
  std::string err;
  // ASSERT_TRUE in a void helper returns only from wire, not from the calling test.
  ASSERT_TRUE(host.connect(src, outlet, dst, inlet, &err)) << err;
}

std::string Patch::build(t_object *from, t_object **scriptOut) {
  t_object *script = box("zorv.script");
  int outlets = host.numOutlets(from);
  // The script is fed from from's last outlet, or outlet 0 when numOutlets reports none; with 3
  // outlets that is outlet 2.
  wire(from, outlets > 0 ? outlets - 1 : 0, script, 0);
  host.send(from, 0, "bang");
  if (scriptOut) *scriptOut = script;
  return scriptText(script);
}

std::vector<std::string> Patch::executes(t_object *script) const {
  std::vector<std::string> out;
  // Only messages sent by this script box count, and only those with selector "execute" and
  // exactly one atom, which is read as a symbol.
  for (const maxhost::OutletRecord &m : host.outletMessages())
    if (m.box == script && m.selector == gensym("execute") && m.atoms.size() == 1)
      out.push_back(atom_getsym(&m.atoms[0])->s_name);
  return out;
}

std::string Patch::scriptText(t_object *script) {
  // A double-click opens the script's editor; with no editor the result is "", which looks the
  // same as an empty script.
  host.send(script, 0, "dblclick");
  t_object *ed = host.editorOf(script);
  if (!ed) return "";
  std::string text = host.editorText(ed);
  // The editor is closed so that the next call opens it again.
  host.editorClose(ed);
  return text;
}

std::vector<std::string> Patch::errors() const {
  std::vector<std::string> out;
  for (const maxhost::PostRecord &p : host.posts())
    if (p.level == maxhost::PostLevel::Error) out.push_back(p.text);
  return out;
}

std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  // getline drops each newline and yields nothing after a final one: "a\nb\n" gives {"a", "b"}.
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

namespace {
// Shared by collectErrors and engineFailures, and cleared before each statement so each failure
// carries only that statement's output.
std::string g_engineErrors;
void collectErrors(const char *text, int length) { g_engineErrors.append(text, static_cast<size_t>(length)); }
}  // namespace

std::vector<std::string> engineFailures(const std::vector<std::string> &statements, bool allowUnmodelled) {
  kelvory_redirect_stderr_to_function(collectErrors);
  // One context serves every statement in the list, so state left by one statement is visible to
  // the next.
  kelvory_context *ctx = kelvory_make_context();
  std::vector<std::string> failures;
  for (const std::string &s : statements) {
    g_engineErrors.clear();
    int r = kelvory_execute_script(ctx, s.c_str());
    // A statement fails on a non-zero result or on "error" in its output, unless allowUnmodelled
    // is set and the output mentions "not modelled". For example, r = 1 with output "x not
    // modelled" and allowUnmodelled true is not recorded as a failure.
    bool unmodelled = g_engineErrors.find("not modelled") != std::string::npos;
    if ((r != 0 || g_engineErrors.find("error") != std::string::npos) && !(allowUnmodelled && unmodelled))
      failures.push_back(s + ": " + g_engineErrors);
  }
  kelvory_destroy_context(ctx);
  kelvory_redirect_stderr_to_function(nullptr);
  return failures;
}

}  // namespace zorv_test
