// What the runner's tests share: a scratch folder per test program, a runner started without a
// shell under the limits, signals, folders and user a row asks for, its end awaited with a
// deadline, and the files it leaves read back.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>
#include <chrono>
#include <csignal>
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
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace runnertest {

namespace fs = std::filesystem;

// temp/<prefix>_<pid>/name: a folder of this test program's own, which a runner started as
// nobody can read.
inline fs::path scratchIn(const std::string &prefix, const std::string &name) {
  fs::path d = fs::temp_directory_path() / (prefix + "_" + std::to_string(::getpid()));
  fs::create_directories(d);
  fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                         fs::perms::others_exec);
  return d / name;
}

inline std::string fileBytes(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<float> readWav(const fs::path &p, SF_INFO &info) {
  info = SF_INFO{};
  SNDFILE *f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> v(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, v.data(), info.frames);
  sf_close(f);
  return v;
}

// The frames of a WAV file as libsndfile reads it; -1 when it cannot.
inline long wavFrames(const fs::path &p) {
  SF_INFO info{};
  SNDFILE *f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return -1;
  sf_close(f);
  return static_cast<long>(info.frames);
}

inline std::set<std::string> namesIn(const fs::path &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Bytes compared without printing a whole WAV file when they differ.
inline testing::AssertionResult sameBytes(const std::string &got, const std::string &want) {
  if (got == want) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the file holds " << got.size() << " bytes beginning "
                                     << testing::PrintToString(got.substr(0, 16)) << ", not the " << want.size()
                                     << " it held";
}

// The signals the runner removes its temporary file on; all at their default actions in a runner
// the tests start.
constexpr int kEndingSignals[] = {SIGALRM, SIGHUP,  SIGINT,  SIGPIPE,   SIGPOLL, SIGPROF, SIGQUIT,
                                  SIGTERM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGXCPU, SIGXFSZ};

inline const bool kRoot = ::geteuid() == 0;

// How a runner is started beyond its arguments.
struct Launch {
  rlim_t addressSpace = 0;        // RLIMIT_AS when not 0
  rlim_t fileSize = 0;            // RLIMIT_FSIZE when not 0 (as "ulimit -f")
  int ignored = 0;                // a signal left ignored, as nohup leaves SIGHUP
  int errFd = -1;                 // stderr to this descriptor instead of errFile
  const char *preload = nullptr;  // LD_PRELOAD when not null
  fs::path cwd, tmpdir;           // the working folder and TMPDIR, when given
  bool asNobody = false;          // as nobody, when the test runs as root
};

// A runner started without a shell (a shell leaves SIGINT ignored in a job of its own): stderr to
// errFile, every signal above at its default action, and what `how` asks for. No core file: SIGQUIT,
// SIGXCPU and SIGXFSZ would leave one.
inline pid_t startRunner(const std::vector<std::string> &args, const fs::path &errFile, const Launch &how) {
  std::vector<std::string> all{MAXHOST_RUNNER};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const passwd *pw = how.asNobody && kRoot ? ::getpwnam("nobody") : nullptr;
  const uid_t uid = pw ? pw->pw_uid : 0;
  const gid_t gid = pw ? pw->pw_gid : 0;
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int err = how.errFd >= 0 ? how.errFd : ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int null = ::open("/dev/null", O_RDWR);
  if (err >= 0) ::dup2(err, 2);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
  }
  for (int sig : kEndingSignals) ::signal(sig, sig == how.ignored ? SIG_IGN : SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (how.addressSpace) {
    struct rlimit limit {how.addressSpace, how.addressSpace};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  if (how.fileSize) {
    struct rlimit limit {how.fileSize, how.fileSize};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (how.preload) {
    ::setenv("LD_PRELOAD", how.preload, 1);
    // a sanitized runner's runtime comes after the preloaded library
    const char *asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
  }
  struct rlimit noCore {0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (!how.tmpdir.empty()) ::setenv("TMPDIR", how.tmpdir.c_str(), 1);
  if (!how.cwd.empty() && ::chdir(how.cwd.c_str()) != 0) ::_exit(125);
  if (pw && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

inline pid_t startRunner(const std::vector<std::string> &args, const fs::path &errFile, rlim_t addressSpace = 0) {
  Launch how;
  how.addressSpace = addressSpace;
  return startRunner(args, errFile, how);
}

struct Ended {
  bool hung = false;  // still running at the deadline, then killed
  int status = -1;    // the exit status; -1 when a signal ended the run
  int signal = 0;     // the signal that ended it
  std::string err;
};

// Waits for the runner for at most `seconds`: one that hangs is killed, so that the test fails
// instead of holding the run of the tests.
inline Ended waitRunner(pid_t pid, const fs::path &errFile, double seconds = 120) {
  Ended e;
  if (pid < 0) {
    e.err = std::string("the runner could not be started: ") + std::strerror(errno);
    return e;
  }
  int ws = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (::waitpid(pid, &ws, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &ws, 0);
      e.hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(ws)) e.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) e.signal = WTERMSIG(ws);
  e.err = fileBytes(errFile);
  return e;
}

}  // namespace runnertest
