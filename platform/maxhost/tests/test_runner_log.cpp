// The runner's log and the files it opens beside the render: a default log that cannot be made
// or would be the output costs no WAV, a --log that names the output is refused before the
// render, a device output leaves no log anywhere, and an input known only by its name says why
// its link cannot be made. Rows that need a runner that is not root run it as nobody where the
// test runs as root, and skip where there is no such user.
#include "runner_launch.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace runnertest;

// A folder of the test's own that a runner started as nobody can read, and d/name in it.
fs::path scratch(const std::string &name) { return runnertest::scratchIn("maxhost_log", name); }

// A folder anyone may write into, as the output's folder of a runner started as nobody.
fs::path openFolder(const std::string &name) {
  fs::path d = scratch(name);
  fs::create_directories(d);
  fs::permissions(d, fs::perms::all);
  return d;
}

const std::string kFormer("RIFF\x24\0\0\0WAVE a former render, not to be lost", 44);

// Bytes compared without printing a whole WAV file when they differ.
testing::AssertionResult holdsFormer(const fs::path &p) {
  const std::string got = fileBytes(p);
  if (got == kFormer) return testing::AssertionSuccess();
  return testing::AssertionFailure() << p << " holds " << got.size() << " bytes beginning "
                                     << testing::PrintToString(got.substr(0, 16)) << ", not the " << kFormer.size()
                                     << " it held";
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Why a row that needs a runner that is not root cannot run here, or null.
const char *unprivilegedMissing() {
  return kRoot && !::getpwnam("nobody") ? "there is no user nobody" : nullptr;
}

Ended run(const std::vector<std::string> &args, const fs::path &errFile, const Launch &how = {}) {
  return waitRunner(startRunner(args, errFile, how), errFile);
}

// A tenth of a second of a sine at 48 kHz (4800 frames), with a post at its start.
constexpr const char *kShortPatch = R"({"duration": 0.1, "boxes": [{"id": 1, "text": "example.gain~"}],
  "inputs": [{"to": [1, 0], "signal": "sine"}], "record": [[1, 0]],
  "messages": [{"time": 0, "to": [1, 0], "text": "bang"}]})";
constexpr const char *kPost = "example.gain~: peak";

TEST(RunnerLog, TheDefaultLogNeverCostsTheWav) {
  // A default log that cannot be made, or that would be the output itself, leaves the posts on
  // stderr with one warning and the render goes on; a device output keeps no log at all, in its
  // folder or in the working folder. Each folder ends holding what it held, and the WAV.
  const fs::path patch = scratch("short.json");
  std::ofstream(patch) << kShortPatch;
  const fs::perms closed = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  struct Case {
    const char *name;
    const char *needs;    // why the row cannot run here, or null
    bool asNobody;        // root passes folder permissions
    const char *output;   // in the row's folder, or a path from /
    const char *warning;  // the one warning, its folder-relative path in place of %s; "" for none
  } cases[] = {
      // a writable former render in a folder that takes no new files: the render waits in $TMPDIR
      {"closed_folder", unprivilegedMissing(), true, "closed/out.wav", "cannot write log file %s/closed/out.log: Permission denied"},
      // the default log of take.log is take.log
      {"output_named_log", nullptr, false, "take.log", "no log file %s/take.log: it would be the output file"},
      // a link named like the log of the output leads to the output
      {"log_name_links_to_output", nullptr, false, "out.wav", "no log file %s/out.log: it would be the output file"},
      {"device", nullptr, false, "/dev/null", ""},
  };
  for (const Case &c : cases) {
    if (c.needs) {
      std::printf("%s: skipped, %s\n", c.name, c.needs);
      continue;
    }
    const fs::path dir = openFolder(c.name), tmp = openFolder(std::string(c.name) + "_tmp");
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
    const bool device = c.output[0] == '/';
    const fs::path out = device ? fs::path(c.output) : dir / c.output;
    if (!device) {
      fs::create_directories(out.parent_path());
      std::ofstream(out, std::ios::binary) << kFormer;
      fs::permissions(out, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    }
    if (std::string(c.name) == "log_name_links_to_output") fs::create_symlink("out.wav", dir / "out.log");
    if (std::string(c.name) == "closed_folder") fs::permissions(out.parent_path(), closed);
    const auto before = namesIn(dir), beforeTmp = namesIn(tmp);
    const auto beforeOut = device ? std::set<std::string>{} : namesIn(out.parent_path());
    Launch how;
    how.cwd = dir;  // the working folder, which a device output must leave alone too
    how.tmpdir = tmp;
    how.asNobody = c.asNobody;
    Ended e = run({"-o", out.string(), patch.string()}, scratch(std::string(c.name) + ".stderr"), how);
    if (std::string(c.name) == "closed_folder") fs::permissions(out.parent_path(), fs::perms::all);
    EXPECT_FALSE(e.hung) << c.name;
    EXPECT_EQ(e.status, 0) << c.name << ": " << e.err;
    EXPECT_NE(e.err.find(kPost), std::string::npos) << c.name << ": the posts are not on stderr: " << e.err;
    if (*c.warning) {
      char want[512];
      std::snprintf(want, sizeof want, c.warning, dir.c_str());
      EXPECT_EQ(count(e.err, "maxhost: warning: "), 1u) << c.name << ": " << e.err;
      EXPECT_NE(e.err.find(std::string("maxhost: warning: ") + want + "; the posts go to stderr only\n"),
                std::string::npos) << c.name << ": " << e.err;
    } else {
      EXPECT_EQ(e.err.find("warning"), std::string::npos) << c.name << ": " << e.err;
    }
    EXPECT_EQ(namesIn(dir), before) << c.name;
    if (!device) {
      EXPECT_EQ(wavFrames(out), 4800) << c.name << ": the WAV is not in " << out;
      EXPECT_EQ(namesIn(out.parent_path()), beforeOut) << c.name;
    }
    EXPECT_EQ(namesIn(tmp), beforeTmp) << c.name;
  }
  EXPECT_FALSE(fs::exists("/dev/null.log"));
}

TEST(RunnerLog, ALogThatNamesTheOutputIsRefusedBeforeTheRender) {
  // --log naming the output, by its name, through a link, as a second name of the same file, or
  // by another spelling of a name not taken yet: refused with status 1 before anything is built,
  // the former bytes kept and nothing new in the folder.
  const fs::path dir = openFolder("named_log"), patch = dir / "short.json";
  std::ofstream(patch) << kShortPatch;
  std::ofstream(dir / "out.wav", std::ios::binary) << kFormer;
  fs::create_symlink("out.wav", dir / "link.log");
  fs::create_hard_link(dir / "out.wav", dir / "second.log");
  fs::create_directories(dir / "sub");
  struct Case {
    std::string output, log;
  } cases[] = {
      {"out.wav", "out.wav"},
      {"out.wav", "link.log"},
      {"link.log", "out.wav"},
      {"out.wav", "second.log"},
      {"new.wav", "sub/../new.wav"},
  };
  for (const Case &c : cases) {
    const std::string what = "-o " + c.output + " --log " + c.log;
    const auto before = namesIn(dir);
    const fs::path out = dir / c.output, log = dir / c.log;
    Ended e = run({"-o", out.string(), "--log", log.string(), patch.string()}, scratch("named_log.stderr"));
    EXPECT_EQ(e.status, 1) << what << ": " << e.err;
    EXPECT_NE(e.err.find("maxhost: cannot write log file " + log.string() + ": it is the output file " + out.string() +
                         " too\n"),
              std::string::npos) << what << ": " << e.err;
    EXPECT_EQ(e.err.find(kPost), std::string::npos) << what << ": rendered before the refusal";
    EXPECT_TRUE(holdsFormer(dir / "out.wav")) << what;
    EXPECT_EQ(namesIn(dir), before) << what;
  }
  // another file beside the output is its log as usual
  Ended e = run({"-o", (dir / "out.wav").string(), "--log", (dir / "other.log").string(), patch.string()},
                scratch("named_log.stderr"));
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_NE(fileBytes(dir / "other.log").find(kPost), std::string::npos);
}

TEST(RunnerLog, AnOutputNamedLikeALogKeepsItsBytesWhenInterrupted) {
  // -o take.log, ten minutes of audio stopped by SIGINT once the render writes: the former bytes
  // of take.log stay as they were (a log opened on it would have cut them before the render).
  const fs::path dir = openFolder("interrupted"), patch = dir / "long.json", out = dir / "take.log";
  std::ofstream(patch) << R"({"duration": 600, "boxes": [{"id": 1, "text": "example.gain~"}],
    "inputs": [{"to": [1, 0], "signal": "sine"}], "record": [[1, 0]],
    "messages": [{"time": 0, "to": [1, 0], "text": "bang", "every": 100, "until": 600000}]})";
  std::ofstream(out, std::ios::binary) << kFormer;
  const auto before = namesIn(dir);
  const fs::path errFile = scratch("interrupted.stderr");
  pid_t pid = startRunner({"-o", out.string(), patch.string()}, errFile, {});
  ASSERT_GT(pid, 0) << std::strerror(errno);
  // the render has begun once a new file in the folder holds more than its header
  bool rendering = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!rendering && std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    for (const std::string &n : namesIn(dir)) {
      std::error_code ec;
      rendering = rendering || (!before.count(n) && fs::file_size(dir / n, ec) > 65536 && !ec);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(rendering) << "the render was not seen to begin: " << fileBytes(errFile);
  ::kill(pid, SIGINT);
  Ended e = waitRunner(pid, errFile);
  EXPECT_EQ(e.signal, SIGINT) << "status " << e.status << ": " << e.err;
  EXPECT_TRUE(holdsFormer(out));
  EXPECT_EQ(namesIn(dir), before);
}

TEST(RunnerLog, AnInputKnownByItsNameSaysWhyItsLinkCannotBeMade) {
  // Bytes that name no format, under an .mp3 name, are opened through a link in $TMPDIR: a
  // TMPDIR that is not there, or takes no new files, is named with its cause, not taken for
  // bytes libsndfile does not know.
  const fs::path dir = openFolder("by_name"), patch = dir / "patch.json", input = dir / "stream.mp3";
  std::ofstream(input, std::ios::binary) << std::string(4096, '\0');
  fs::permissions(input, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
  std::ofstream(patch) << R"({"duration": 0.1, "boxes": [{"id": 1, "text": "example.gain~"}], "record": [[1, 0]],
    "inputs": [{"to": [1, 0], "signal": "file", "path": "stream.mp3"}]})";
  const fs::path closedTmp = openFolder("closed_tmp");
  fs::permissions(closedTmp, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  struct Case {
    const char *name, *needs;
    fs::path tmpdir;
    bool asNobody;
    const char *cause;
  } cases[] = {
      {"missing", nullptr, dir / "no_such_folder", false, "No such file or directory"},
      {"closed", unprivilegedMissing(), closedTmp, true, "Permission denied"},
  };
  for (const Case &c : cases) {
    if (c.needs) {
      std::printf("%s: skipped, %s\n", c.name, c.needs);
      continue;
    }
    Launch how;
    how.tmpdir = c.tmpdir;
    how.asNobody = c.asNobody;
    const fs::path out = dir / (std::string(c.name) + ".wav");
    Ended e = run({"-o", out.string(), patch.string()}, scratch(std::string(c.name) + ".stderr"), how);
    EXPECT_EQ(e.status, 1) << c.name << ": " << e.err;
    EXPECT_NE(e.err.find("cannot read audio file " + input.string() +
                         ": its bytes name no format, and the link that gives it its name cannot be made in the "
                         "temporary folder " + c.tmpdir.string() + ": " + c.cause + "\n"),
              std::string::npos) << c.name << ": " << e.err;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
  EXPECT_EQ(namesIn(closedTmp), std::set<std::string>{});
}

}  // namespace
