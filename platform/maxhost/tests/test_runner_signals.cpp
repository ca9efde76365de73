// The runner stopped by a signal or failing: the output left as it was by a run that fails or
// is interrupted, a signal left ignored that changes nothing, and the log of a run a signal ends.
#include "runner_launch.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace runnertest;

fs::path scratch(const std::string &name) { return runnertest::scratchIn("maxhost_runner_signals", name); }

// AddressSanitizer and ThreadSanitizer reserve more address space than any limit would leave.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerShadow = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerShadow = true;
#else
constexpr bool kSanitizerShadow = false;
#endif
#else
constexpr bool kSanitizerShadow = false;
#endif

// Waits until a file that was not in `dir` before holds more than its header, which the runner
// writes only while it renders; false when the runner ends first or nothing comes in time.
bool waitForRecording(pid_t pid, const fs::path &dir, const std::set<std::string> &before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return false;
    for (const std::string &n : namesIn(dir)) {
      std::error_code ec;
      if (!before.count(n) && fs::file_size(dir / n, ec) > 65536 && !ec) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The smallest address-space limit, to 64 KiB, under which the runner renders with these
// arguments (one run at each step of a bisection); 0 when it does not render even with 4 GiB.
rlim_t smallestAddressSpace(const std::vector<std::string> &args, const fs::path &errFile) {
  auto renders = [&](rlim_t space) { return waitRunner(startRunner(args, errFile, space), errFile, 120).status == 0; };
  rlim_t tooSmall = rlim_t{1} << 20, enough = rlim_t{4} << 30;
  if (!renders(enough)) return 0;
  while (enough - tooSmall > 65536) {
    rlim_t mid = (tooSmall + (enough - tooSmall) / 2) & ~rlim_t{4095};
    (renders(mid) ? enough : tooSmall) = mid;
  }
  return enough;
}

#define GAIN_AND_TESTA R"("boxes": [{"id": 1, "text": "example.gain~"}, {"id": 2, "text": "maxhost.testa"}], )" \
                       R"("inputs": [{"to": [1, 0], "signal": "sine"}], "record": [[1, 0]])"
TEST(RunnerSignals, AFailedOrInterruptedRunLeavesTheOutputAsItWas) {
  // A former render at the output path, as a file or behind a link into another folder, and a run
  // that fails before its render, in the middle of it, for want of memory, or is stopped by a
  // signal while it renders (sent, or raised by the kernel: a write to stderr once its reader
  // has gone, a write past the file-size limit): the former bytes stay byte for byte, the link
  // stays the same link, and neither folder holds anything new but the log (beside the file the
  // output finally names).
  enum class Stop { Fails, Signal, Memory, ClosedStderr, FileSize };
  struct Case {
    const char *name;
    Stop stop;
    int signal;  // the signal that ends the run (0: it ends with `status`)
    int status;  // otherwise
    const char *expect;
    std::string patch;
  } cases[] = {
      {"unbuilt", Stop::Fails, 0, 1, "box 3 \"nope.nothing~\"",
       R"({"duration": 5, "boxes": [{"id": 1, "text": "example.gain~"}, {"id": 3, "text": "nope.nothing~"}],
           "record": [[1, 0]]})"},
      {"missing_file", Stop::Fails, 0, 1, "file \"nowhere.txt\" is neither",
       R"({"duration": 5, )" GAIN_AND_TESTA R"(, "messages": [{"time": 3000, "to": [2, 0], "text": "locate nowhere.txt"}]})"},
      {"object_failure", Stop::Fails, 0, 3, "an object failed inside",
       R"({"duration": 5, )" GAIN_AND_TESTA R"(, "messages": [{"time": 3000, "to": [2, 0], "text": "fail"}]})"},
      {"sigint", Stop::Signal, SIGINT, 0, "", R"({"duration": 600, )" GAIN_AND_TESTA "}"},
      {"sigterm", Stop::Signal, SIGTERM, 0, "", R"({"duration": 600, )" GAIN_AND_TESTA "}"},
      {"sighup", Stop::Signal, SIGHUP, 0, "", R"({"duration": 600, )" GAIN_AND_TESTA "}"},
      {"sigquit", Stop::Signal, SIGQUIT, 0, "", R"({"duration": 600, )" GAIN_AND_TESTA "}"},
      {"sigusr1", Stop::Signal, SIGUSR1, 0, "", R"({"duration": 600, )" GAIN_AND_TESTA "}"},
      {"sigalrm", Stop::Signal, SIGALRM, 0, "", R"({"duration": 600, )" GAIN_AND_TESTA "}"},
      {"sigusr2", Stop::Signal, SIGUSR2, 0, "", R"({"duration": 600, )" GAIN_AND_TESTA "}"},
      {"sigpoll", Stop::Signal, SIGPOLL, 0, "", R"({"duration": 600, )" GAIN_AND_TESTA "}"},
      {"sigprof", Stop::Signal, SIGPROF, 0, "", R"({"duration": 600, )" GAIN_AND_TESTA "}"},
      {"sigvtalrm", Stop::Signal, SIGVTALRM, 0, "", R"({"duration": 600, )" GAIN_AND_TESTA "}"},
      {"sigxcpu", Stop::Signal, SIGXCPU, 0, "", R"({"duration": 600, )" GAIN_AND_TESTA "}"},
      // a post every 10 ms of the render: the pipe fills before the render can end, and the next
      // write once its reader has gone raises the signal
      {"sigpipe", Stop::ClosedStderr, SIGPIPE, 0, "",
       R"({"duration": 600, )" GAIN_AND_TESTA R"(, "messages": [{"time": 0, "to": [1, 0], "text": "bang", "every": 10, "until": 600000}]})"},
      {"sigxfsz", Stop::FileSize, SIGXFSZ, 0, "", R"({"duration": 600, )" GAIN_AND_TESTA "}"},
      {"out_of_memory", Stop::Memory, 0, 1, "maxhost: out of memory", R"({"duration": 0.5, )" GAIN_AND_TESTA "}"},
  };
  const std::string former("RIFF\x24\0\0\0WAVE a former render, not to be lost", 44);
  fs::path dir = scratch("keep");
  fs::create_directories(dir);
  rlim_t space = 0;  // found with the first run that needs it
  for (const Case &c : cases) {
    fs::path patch = dir / (std::string(c.name) + ".json");
    std::ofstream(patch) << c.patch;
    if (c.stop == Stop::Memory) {
      if (kSanitizerShadow) {
        std::printf("%s: an address-space limit stops the sanitizer itself: case skipped in this tree\n", c.name);
        continue;
      }
      space = smallestAddressSpace({"--path", MAXHOST_TESTMODULES_DIR, "-o", (dir / "probe.wav").string(), patch.string()},
                                   dir / "probe.stderr");
      ASSERT_GT(space, 65536u) << "the runner does not render even with 4 GiB: " << fileBytes(dir / "probe.stderr");
    }
    for (bool link : {false, true}) {
      const std::string what = std::string(c.name) + (link ? " through a link" : "");
      fs::path cdir = dir / (std::string(c.name) + (link ? "_link" : "_file"));
      fs::create_directories(cdir / "real");
      fs::path out = cdir / "out.wav", file = link ? cdir / "real" / "target.wav" : out;
      std::ofstream(file, std::ios::binary) << former;
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      if (link) fs::create_symlink("real/target.wav", out);
      const auto before = namesIn(cdir), beforeReal = namesIn(cdir / "real");
      const fs::path errFile = dir / (cdir.filename().string() + ".stderr");
      // a limit just short of what the render needs: the run fails at its last allocations
      Launch how;
      if (c.stop == Stop::Memory) how.addressSpace = space - 65536;
      if (c.stop == Stop::FileSize) how.fileSize = 1 << 20;
      int errPipe[2] = {-1, -1};
      if (c.stop == Stop::ClosedStderr) {
        ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0) << std::strerror(errno);
        how.errFd = errPipe[1];
      }
      pid_t pid = startRunner({"--path", MAXHOST_TESTMODULES_DIR, "-o", out.string(), patch.string()}, errFile, how);
      if (errPipe[1] >= 0) ::close(errPipe[1]);
      if (c.stop == Stop::Signal || c.stop == Stop::ClosedStderr) {
        EXPECT_TRUE(waitForRecording(pid, file.parent_path(), link ? beforeReal : before))
            << what << ": the render was not seen to begin";
        if (c.stop == Stop::Signal) ::kill(pid, c.signal);
        else ::close(errPipe[0]);
      }
      Ended e = waitRunner(pid, errFile, 120);
      EXPECT_FALSE(e.hung) << what;
      if (c.signal) {
        EXPECT_EQ(e.signal, c.signal) << what << ": status " << e.status << ": " << e.err;
      } else {
        EXPECT_EQ(e.status, c.status) << what << ": " << e.err;
        EXPECT_NE(e.err.find(c.expect), std::string::npos) << what << ": " << e.err;
      }
      EXPECT_TRUE(sameBytes(fileBytes(file), former)) << what;
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read) << what;
      if (link) {
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(out, ec), "real/target.wav") << what << ": the link is gone";
      }
      for (const std::string &n : namesIn(cdir))
        EXPECT_TRUE(before.count(n) || (!link && n == "out.log")) << what << ": " << n << " left in the output's folder";
      for (const std::string &n : namesIn(cdir / "real"))
        EXPECT_TRUE(beforeReal.count(n) || (link && n == "target.log")) << what << ": " << n << " left in its folder";
    }
  }
}

TEST(RunnerSignals, AnIgnoredSignalLeavesTheRenderRunning) {
  // Started under nohup, the runner keeps SIGHUP ignored: a SIGHUP sent once it renders (ten
  // minutes of audio, seconds of work) changes nothing, and the run ends with the whole WAV.
  fs::path dir = scratch("nohup");
  fs::create_directories(dir);
  fs::path patch = dir / "long.json", out = dir / "out.wav";
  std::ofstream(patch) << R"({"duration": 600, )" GAIN_AND_TESTA "}";
  Launch how;
  how.ignored = SIGHUP;
  const auto before = namesIn(dir);
  pid_t pid = startRunner({"--path", MAXHOST_TESTMODULES_DIR, "-o", out.string(), patch.string()}, dir / "stderr.txt", how);
  EXPECT_TRUE(waitForRecording(pid, dir, before)) << "the render was not seen to begin";
  ::kill(pid, SIGHUP);
  Ended e = waitRunner(pid, dir / "stderr.txt", 300);
  ASSERT_FALSE(e.hung);
  ASSERT_EQ(e.signal, 0) << e.err;
  ASSERT_EQ(e.status, 0) << e.err;
  SF_INFO info;
  readWav(out, info);
  EXPECT_EQ(info.frames, 600 * 48000);
  auto after = namesIn(dir);
  EXPECT_EQ(after, (std::set<std::string>{"long.json", "out.wav", "out.log", "stderr.txt"}));
}

TEST(RunnerSignals, ASignalHandledFromTheStartStaysWithItsHandler) {
  // A sampling profiler preloaded into the runner handles SIGPROF and has it sent every
  // millisecond of CPU time: the render (a minute of audio, a second or so of work) ends with
  // status 0 and the whole WAV, and the profiler took its samples all along.
  fs::path dir = scratch("profiler");
  fs::create_directories(dir);
  fs::path patch = dir / "minute.json", out = dir / "out.wav";
  std::ofstream(patch) << R"({"duration": 60, )" GAIN_AND_TESTA "}";
  Launch how;
  how.preload = MAXHOST_PROFILER_PRELOAD;
  Ended e = waitRunner(
      startRunner({"--path", MAXHOST_TESTMODULES_DIR, "-o", out.string(), patch.string()}, dir / "stderr.txt", how),
      dir / "stderr.txt", 300);
  ASSERT_FALSE(e.hung);
  ASSERT_EQ(e.signal, 0) << e.err;
  ASSERT_EQ(e.status, 0) << e.err;
  SF_INFO info;
  readWav(out, info);
  EXPECT_EQ(info.frames, 60 * 48000);
  const size_t at = e.err.rfind("profiler: ");
  ASSERT_NE(at, std::string::npos) << e.err;
  EXPECT_GT(std::atol(e.err.c_str() + at + 10), 0) << e.err;
}

TEST(RunnerSignals, TheLogHoldsEveryPostStderrShowedWhenASignalEndsTheRun) {
  // A patch that posts ten times a second, ended by SIGINT or SIGTERM once stderr shows a few
  // posts: the log holds every post stderr showed, in the same order (it may hold the one post
  // the signal came in the middle of).
  fs::path dir = scratch("log_signal");
  fs::create_directories(dir);
  fs::path patch = dir / "posts.json", out = dir / "out.wav", errFile = dir / "stderr.txt";
  std::ofstream(patch) << R"({"duration": 600, "boxes": [{"id": 1, "text": "example.gain~"}],
    "inputs": [{"to": [1, 0], "signal": "sine"}], "record": [[1, 0]],
    "messages": [{"time": 0, "to": [1, 0], "text": "bang", "every": 100, "until": 600000}]})";
  auto lines = [](const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
      if (l.rfind("render ", 0) != 0) v.push_back(l);  // the progress line is no post
    return v;
  };
  for (int sig : {SIGINT, SIGTERM}) {
    fs::remove(dir / "out.log");
    fs::remove(errFile);
    pid_t pid = startRunner({"-o", out.string(), patch.string()}, errFile);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (lines(fileBytes(errFile)).size() < 5 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(pid, sig);
    Ended e = waitRunner(pid, errFile, 120);
    ASSERT_EQ(e.signal, sig) << e.err;
    const auto shown = lines(e.err), logged = lines(fileBytes(dir / "out.log"));
    ASSERT_GE(shown.size(), 5u) << e.err;
    ASSERT_GE(logged.size(), shown.size()) << "signal " << sig;
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), logged.begin())) << "signal " << sig;
    EXPECT_LE(logged.size(), shown.size() + 1) << "signal " << sig;
  }
}

#undef GAIN_AND_TESTA

}  // namespace
