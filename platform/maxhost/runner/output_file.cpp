// The runner's output file (see output_file.hpp).
#include "output_file.hpp"

#include "patch_runner.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace maxhost::runner {

namespace {

// The temporary file's path while g_armed: the signal handler reads it, so it is fixed storage,
// written only while g_armed is false.
char g_temp[PATH_MAX];
std::atomic<bool> g_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads g_armed");

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_former[3];
bool g_installed[3] = {};

// Removes the temporary file, then lets the signal do what it would have done: the handler was
// reset on entry, and the signal raised here is delivered as soon as the handler returns, so the
// exit status shows it. Only async-signal-safe calls.
void removeTemporaryAndRaise(int sig) {
  int saved = errno;
  if (g_armed.load()) ::unlink(g_temp);
  errno = saved;
  ::raise(sig);
}

void installHandlers() {
  for (size_t i = 0; i < 3; ++i) {
    struct sigaction former {};
    g_installed[i] = false;
    if (::sigaction(kSignals[i], nullptr, &former) != 0) continue;
    if (!(former.sa_flags & SA_SIGINFO) && former.sa_handler == SIG_IGN) continue;  // nohup and the like
    struct sigaction sa {};
    sa.sa_handler = removeTemporaryAndRaise;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = SA_RESETHAND;
    g_installed[i] = ::sigaction(kSignals[i], &sa, &g_former[i]) == 0;
  }
}

void restoreHandlers() {
  for (size_t i = 0; i < 3; ++i)
    if (g_installed[i]) ::sigaction(kSignals[i], &g_former[i], nullptr);
  std::fill(std::begin(g_installed), std::end(g_installed), false);
}

// Blocks the three signals in the calling thread for its lifetime.
struct SignalsHeld {
  sigset_t former;
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : kSignals) sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &former);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &former, nullptr); }
};

std::string folderOf(const std::string &p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? "." : (s == 0 ? "/" : p.substr(0, s));
}

std::string nameOf(const std::string &p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// The file path finally names: its links followed one by one, a relative link taken from the
// folder that holds it. A name that is not there (yet) ends the chain.
std::string finalTarget(const std::string &path, int &err) {
  std::string p = path;
  err = 0;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char to[PATH_MAX];
    ssize_t n = ::readlink(p.c_str(), to, sizeof to);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof to) {
      err = n < 0 ? errno : ENAMETOOLONG;
      return p;
    }
    std::string next(to, static_cast<size_t>(n));
    p = next[0] == '/' ? next : folderOf(p) + "/" + next;
  }
  err = ELOOP;
  return p;
}

// Six letters or digits, different at every call.
std::string suffix() {
  static uint64_t state = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  uint64_t x = state >> 16;
  std::string s;
  for (int i = 0; i < 6; ++i, x /= 36) s += letters[x % 36];
  return s;
}

}  // namespace

const char *fileTypeName(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a file";
}

OutputFile::OutputFile(const std::string &path) : path_(path) {
  auto refuse = [&](int err) { return PatchError("cannot write output file " + path + ": " + std::strerror(err)); };
  auto refuseType = [&](mode_t mode) {
    return PatchError("cannot write output file " + path + ": it is " + fileTypeName(mode) +
                      "; the output must be a file or a device such as /dev/null");
  };
  if (path.empty()) throw refuse(ENOENT);
  // The type is known before anything is opened: a FIFO opened to check it would wait for, or
  // disturb, the program at its other end.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw refuse(EISDIR);
    if (S_ISCHR(st.st_mode)) {
      // O_NONBLOCK: a device that would make the open wait (a terminal line) does not
      fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0) throw refuse(errno);
      struct stat opened {};
      if (::fstat(fd_, &opened) != 0 || !S_ISCHR(opened.st_mode)) {  // swapped since the check
        mode_t mode = opened.st_mode;
        ::close(fd_);
        fd_ = -1;
        throw refuseType(mode);
      }
      ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
      device_ = true;
      return;
    }
    if (!S_ISREG(st.st_mode)) throw refuseType(st.st_mode);
    // it is replaced, not written, but a file that refuses writing is not replaced either
    if (::access(path.c_str(), W_OK) != 0) throw refuse(errno);
    existed_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  } else if (errno != ENOENT) {
    throw refuse(errno);
  }

  int err = 0;
  target_ = finalTarget(path, err);
  if (err) throw refuse(err);
  std::string stem = folderOf(target_) + "/." + nameOf(target_).substr(0, 200) + ".";
  if (stem.size() + 7 > sizeof g_temp) throw refuse(ENAMETOOLONG);
  installHandlers();
  handlers_ = true;
  try {
    for (int tries = 0;; ++tries) {
      std::string t = stem + suffix();
      {
        // signals held: a handler runs only once the path is whole and the file it names is
        // ours, or the path is disarmed again
        SignalsHeld held;
        std::memcpy(g_temp, t.c_str(), t.size() + 1);
        g_armed = true;
        // 0666: a new output gets what the umask gives a plain create
        fd_ = ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        err = errno;
        if (fd_ < 0) g_armed = false;
      }
      if (fd_ >= 0) {
        temp_ = std::move(t);
        break;
      }
      if (err != EEXIST || tries == 100) throw refuse(err);
    }
  } catch (...) {
    discard();
    throw;
  }
  if (existed_) ::fchmod(fd_, st.st_mode & 07777);  // a replaced file keeps its mode
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::replaces(const struct stat &st) const {
  return existed_ && st.st_dev == dev_ && st.st_ino == ino_;
}

void OutputFile::commit() {
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && !device_) {  // a late write error shows here on some file systems
    int err = errno;
    discard();
    throw PatchError("cannot write output file " + path_ + ": " + std::strerror(err));
  }
  if (device_) return;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    discard();
    throw PatchError("cannot write output file " + path_ + ": " + std::strerror(err));
  }
  g_armed = false;
  temp_.clear();
  restoreHandlers();
  handlers_ = false;
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    g_armed = false;
    temp_.clear();
  }
  if (handlers_) restoreHandlers();
  handlers_ = false;
}

}  // namespace maxhost::runner
