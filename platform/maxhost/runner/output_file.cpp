// The runner's output file (see output_file.hpp).
#include "output_file.hpp"

#include "patch_runner.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace maxhost::runner {

namespace {

// The temporary file's path while g_armed: the signal handler reads it, so it is fixed storage,
// written only while g_armed is false.
char g_temp[PATH_MAX];
std::atomic<bool> g_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads g_armed");

// The signals whose default action ends the process and that a handler can catch.
constexpr int kSignals[] = {SIGALRM, SIGHUP,  SIGINT,  SIGPIPE,   SIGPOLL, SIGPROF, SIGQUIT,
                            SIGTERM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGXCPU, SIGXFSZ};
constexpr size_t kSignalCount = std::size(kSignals);
struct sigaction g_former[kSignalCount];
bool g_installed[kSignalCount] = {};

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
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction former {};
    g_installed[i] = false;
    if (::sigaction(kSignals[i], nullptr, &former) != 0) continue;
    // only a signal at its default action: one the caller ignores (nohup) or handles (a
    // profiler's SIGPROF) does not end the process, and stays the caller's
    if ((former.sa_flags & SA_SIGINFO) || former.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = removeTemporaryAndRaise;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = SA_RESETHAND;
    g_installed[i] = ::sigaction(kSignals[i], &sa, &g_former[i]) == 0;
  }
}

// Gives the signals their former actions back, or, once the output holds the render, ignores
// them: the run has then finished, and a signal that comes later (or was held meanwhile, which
// ignoring discards) does not end it with a status that says otherwise.
void restoreHandlers(bool finished) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (size_t i = 0; i < kSignalCount; ++i)
    if (g_installed[i]) ::sigaction(kSignals[i], finished ? &ignore : &g_former[i], nullptr);
  std::fill(std::begin(g_installed), std::end(g_installed), false);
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

bool refusesNewFiles(int err) { return err == EACCES || err == EPERM || err == EROFS; }

bool haveCapability(int cap) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[cap / 32].effective >> (cap % 32)) & 1u;
}

// A file mounted onto its path (how a container is handed one file): a rename cannot replace it,
// even where it shares its folder's file system.
bool isMountPoint(const std::string &p, const struct stat &st) {
  struct stat folder;
  if (::stat(folderOf(p).c_str(), &folder) == 0 && folder.st_dev != st.st_dev) return true;
  struct statx sx {};
  return ::statx(AT_FDCWD, p.c_str(), 0, STATX_BASIC_STATS, &sx) == 0 &&
         (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// In a sticky folder (as /tmp) only the file's owner, the folder's owner or a holder of
// CAP_FOWNER may replace a file by a rename.
bool stickyForbidsRename(const std::string &p, const struct stat &st) {
  struct stat folder;
  if (::stat(folderOf(p).c_str(), &folder) != 0 || !(folder.st_mode & S_ISVTX)) return false;
  const uid_t me = ::geteuid();
  return st.st_uid != me && folder.st_uid != me && !haveCapability(CAP_FOWNER);
}

// Gives the temporary file the former file's owner, group and mode (in this order: a change of
// owner may clear set-id bits); false when it cannot take all three.
bool takeOwnerAndMode(int fd, const struct stat &former) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  if ((now.st_uid != former.st_uid || now.st_gid != former.st_gid) && ::fchown(fd, former.st_uid, former.st_gid) != 0)
    return false;
  if (::fchmod(fd, former.st_mode & 07777) != 0 || ::fstat(fd, &now) != 0) return false;
  return now.st_uid == former.st_uid && now.st_gid == former.st_gid && (now.st_mode & 07777) == (former.st_mode & 07777);
}

// Copies length bytes from the start of `from` over the start of `to`; 0 or the error.
int copyBytes(int from, int to, off_t length) {
  off_t in = 0, out = 0;
  bool ranges = true;
  std::vector<char> buffer;
  while (in < length) {
    const size_t want = static_cast<size_t>(std::min<off_t>(length - in, off_t{1} << 30));
    if (ranges) {
      ssize_t n = ::copy_file_range(from, &in, to, &out, want, 0);
      if (n > 0) continue;
      if (n == 0) return EIO;  // the render is shorter than it was
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
      ranges = false;  // not between these two files: read and write
      buffer.resize(size_t{1} << 20);
    }
    ssize_t n = ::pread(from, buffer.data(), std::min(want, buffer.size()), in);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::pwrite(to, buffer.data() + done, static_cast<size_t>(n - done), out);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
      out += w;
    }
    in += n;
  }
  return 0;
}

}  // namespace

std::string folderOf(const std::string &p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? "." : (s == 0 ? "/" : p.substr(0, s));
}

std::string nameOf(const std::string &p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string finalPath(const std::string &path, int &err) {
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

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : kSignals) sigaddset(&held, s);
  pthread_sigmask(SIG_BLOCK, &held, &former_);
}

EndingSignalsHeld::~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &former_, nullptr); }

std::string temporaryFolder() {
  const char *t = std::getenv("TMPDIR");
  return t && t[0] == '/' ? t : "/tmp";
}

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
    existed_ = true;
  } else if (errno != ENOENT) {
    throw refuse(errno);
  }

  int err = 0;
  target_ = finalPath(path, err);
  if (err) throw refuse(err);
  if (existed_) {
    // Opened now and not truncated: a file that refuses writing is refused before the render,
    // and the in-place road writes through this descriptor once the render is over.
    targetFd_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (targetFd_ < 0) throw refuse(errno);
    if (::fstat(targetFd_, &st) != 0 || !S_ISREG(st.st_mode)) {  // swapped since the check
      mode_t mode = st.st_mode;
      discard();
      throw refuseType(mode);
    }
    ::fcntl(targetFd_, F_SETFL, ::fcntl(targetFd_, F_GETFL) & ~O_NONBLOCK);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    inPlace_ = st.st_nlink > 1 || isMountPoint(target_, st) || stickyForbidsRename(target_, st);
  }

  const std::string name = nameOf(target_).substr(0, 200);
  const std::string folder = folderOf(target_);
  // Makes the temporary file in `in`; the error, or 0.
  auto makeTemporary = [&](const std::string &in, mode_t mode) {
    std::string stem = in + "/." + name + ".";
    if (stem.size() + 7 > sizeof g_temp) return ENAMETOOLONG;
    for (int tries = 0;; ++tries) {
      std::string t = stem + suffix();
      int e = 0;
      {
        // signals held: a handler runs only once the path is whole and the file it names is
        // ours, or the path is disarmed again
        EndingSignalsHeld held;
        std::memcpy(g_temp, t.c_str(), t.size() + 1);
        g_armed = true;
        // O_RDWR: the in-place road reads the render back
        fd_ = ::open(t.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        e = errno;
        if (fd_ < 0) g_armed = false;
      }
      if (fd_ >= 0) {
        temp_ = std::move(t);
        return 0;
      }
      if (e != EEXIST || tries == 100) return e;
    }
  };
  installHandlers();
  handlers_ = true;
  try {
    // 0666: a new output gets what the umask gives a plain create; the render of an existing
    // file is readable by its owner only until it has taken that file's owner and mode
    err = makeTemporary(folder, existed_ ? 0600 : 0666);
    if (err && refusesNewFiles(err)) {
      if (!existed_) throw PatchError(refuse(err).what() + std::string(" (the folder ") + folder + " takes no new files)");
      // the file takes writing: the render waits elsewhere and is copied into it
      inPlace_ = true;
      const std::string elsewhere = temporaryFolder();
      err = makeTemporary(elsewhere, 0600);
      if (err)
        throw PatchError(refuse(err).what() + std::string(" (neither its folder ") + folder +
                         " nor the temporary folder " + elsewhere + " takes new files)");
    }
    if (err) throw refuse(err);
    if (existed_ && !inPlace_ && !takeOwnerAndMode(fd_, st)) {
      inPlace_ = true;
      ::fchmod(fd_, 0600);  // what was taken before the step that failed
    }
  } catch (...) {
    discard();
    throw;
  }
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::replaces(const struct stat &st) const {
  return existed_ && st.st_dev == dev_ && st.st_ino == ino_;
}

void OutputFile::commit() {
  auto fail = [&](int err) {
    discard();
    return PatchError("cannot write output file " + path_ + ": " + std::strerror(err));
  };
  if (device_) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // A second descriptor reads the render back for a copy into the existing file: the first is
  // closed before anything replaces that file, since a late write error shows at its close on
  // some file systems.
  int reader = targetFd_ >= 0 ? ::dup(fd_) : -1;
  if (targetFd_ >= 0 && reader < 0) throw fail(errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    int err = errno;
    if (reader >= 0) ::close(reader);
    throw fail(err);
  }
  if (!inPlace_) {
    int err = 0;
    {
      // held until the run counts as finished: a signal that comes meanwhile does not end with
      // its status a run whose render is in place
      EndingSignalsHeld held;
      if (::rename(temp_.c_str(), target_.c_str()) == 0) {
        if (reader >= 0) ::close(reader);
        g_armed = false;
        temp_.clear();
        discard(true);
        return;
      }
      err = errno;
    }
    if (reader < 0) throw fail(err);  // a new output: nothing to copy into
  }
  copyInPlace(reader);
}

void OutputFile::copyInPlace(int from) {
  // The file alone: another run's copy into it (two renders into one hard-linked output) waits
  // for this one to end, so that the file ends as one render or the other. Taken before the
  // signals are held: a signal while another copy is awaited ends the run with the file untouched.
  while (::flock(targetFd_, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Held until the temporary file is gone and the run counts as finished: a signal that comes
  // meanwhile either ends the run before the first byte is written or is ignored once the copy
  // is whole.
  EndingSignalsHeld held;
  int err = 0;
  bool begun = false;
  struct stat st, now;
  if (::fstat(from, &st) != 0) err = errno;
  // The path must still name the file opened before the render: one put there meanwhile (an
  // editor's save, another run's rename) is not written over, nor a copy into a file the path no
  // longer names reported as done.
  int linkErr = 0;
  const std::string names = err ? std::string() : finalPath(path_, linkErr);
  if (!err && (linkErr || ::stat(names.c_str(), &now) != 0 || now.st_dev != dev_ || now.st_ino != ino_)) {
    ::close(from);
    discard();
    throw PatchError("cannot write output file " + path_ + ": it no longer names the file it named when the render " +
                     "began (another file was put there meanwhile); that file is left as it is");
  }
  // Room for the whole render before the first byte is written over; where the file system
  // reserves none (ext2, some network file systems), its free room must hold what the copy adds.
  if (!err && ::fallocate(targetFd_, FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0) {
    if (errno == ENOSPC || errno == EDQUOT) {
      err = errno;
    } else {
      struct statvfs vfs;
      struct stat former;
      if (::fstatvfs(targetFd_, &vfs) == 0 && vfs.f_blocks > 0 && ::fstat(targetFd_, &former) == 0) {
        // the blocks the file holds now are reused; a 64th more for the file system's own blocks
        const double adds = static_cast<double>(st.st_size) * (1 + 1.0 / 64) - static_cast<double>(former.st_blocks) * 512;
        if (adds > static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize)) err = ENOSPC;
      }
    }
  }
  if (!err) {
    begun = true;
    err = copyBytes(from, targetFd_, st.st_size);
    if (!err && ::ftruncate(targetFd_, st.st_size) != 0) err = errno;
  }
  ::close(from);
  int fd = targetFd_;
  targetFd_ = -1;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err) {
    discard(true);
    return;
  }
  // once the copy has begun, a signal can no longer end the run with the file as it was: the run
  // ends with the failure that says so
  discard(begun);
  throw PatchError("cannot write output file " + path_ + ": " + std::strerror(err) +
                   (begun ? "; the file may hold only part of the render" : ""));
}

void OutputFile::discard(bool finished) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (targetFd_ >= 0) ::close(targetFd_);
  targetFd_ = -1;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    g_armed = false;
    temp_.clear();
  }
  if (handlers_) restoreHandlers(finished);
  handlers_ = false;
}

}  // namespace maxhost::runner
