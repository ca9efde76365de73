// The runner replacing an output that is there already: what the user had (hard links, owner,
// group and mode, a file mounted onto the path, a file in a sticky folder or in a folder that
// takes no new files) is kept with the new WAV in it; a file that cannot be written is refused,
// a render that does not fit beside the former file, or whose copy does not fit, or whose close
// fails keeps it, and an input on another file system is no output because its inode number is
// the output's. On a FUSE file system served here that keeps its writes: short copies, a refused
// rename, a path given to another file during the render, a signal while the render takes the
// output's place, two runs into one hard-linked output. Rows that need root, another user, FUSE
// or a mount namespace of their own skip where they cannot be made, saying why.
#include "runner_launch.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <grp.h>
#include <linux/fuse.h>
#include <map>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using runnertest::fileBytes;
using runnertest::kRoot;
using runnertest::namesIn;
using runnertest::wavFrames;

fs::path scratch(const std::string &name) { return runnertest::scratchIn("maxhost_replace", name); }

// nobody's ids, for rows that need a runner that is not root and files that are not its own.
bool nobody(uid_t &uid, gid_t &gid) {
  const passwd *pw = ::getpwnam("nobody");
  if (!pw) return false;
  uid = pw->pw_uid;
  gid = pw->pw_gid;
  return true;
}

bool canUnshare() { return kRoot && std::system("unshare -m true >/dev/null 2>&1") == 0; }

struct Ended {
  int status = -1;  // -1 when a signal ended the run
  std::string err;
};

// Runs argv (looked up on PATH) with stderr to errFile and at most two minutes, as nobody when
// asNobody and the test runs as root; TMPDIR set to tmpdir when it is given.
Ended run(std::vector<std::string> argv, const fs::path &errFile, bool asNobody = false, const fs::path &tmpdir = {}) {
  argv.insert(argv.begin(), {"timeout", "120"});
  std::vector<char *> args;
  for (std::string &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  uid_t uid = 0;
  gid_t gid = 0;
  const bool drop = asNobody && kRoot && nobody(uid, gid);
  pid_t pid = ::fork();
  if (pid == 0) {
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (err >= 0) ::dup2(err, 2);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) ::dup2(null, 1);
    if (!tmpdir.empty()) ::setenv("TMPDIR", tmpdir.c_str(), 1);
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  Ended e;
  int ws = 0;
  if (pid > 0 && ::waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) e.status = WEXITSTATUS(ws);
  e.err = fileBytes(errFile);
  return e;
}

// A tenth of a second of a sine at 48 kHz: 4800 frames.
constexpr const char *kShortPatch = R"({"duration": 0.1, "boxes": [{"id": 1, "text": "example.gain~"}],
  "inputs": [{"to": [1, 0], "signal": "sine"}], "record": [[1, 0]]})";

const std::string kFormer("RIFF\x24\0\0\0WAVE a former render, not to be lost", 44);

// Hidden names (a temporary file's) anywhere under dir.
std::vector<std::string> hiddenUnder(const fs::path &dir) {
  std::vector<std::string> found;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string()[0] == '.') found.push_back(e.path().string());
  return found;
}

TEST(RunnerReplace, AnOutputKeepsItsLinksOwnerGroupAndMode) {
  // The file at the output path before the run, and how the run replaces it: each ends with
  // status 0, the new WAV in the file, its owner, group and mode as they were, and no temporary
  // file left in its folder or in $TMPDIR.
  uid_t nobodyUid = 0;
  gid_t nobodyGid = 0;
  const bool haveNobody = nobody(nobodyUid, nobodyGid);
  const char *otherUser = !kRoot ? "it needs another user's file, made as root"
                          : !haveNobody ? "there is no user nobody"
                                        : nullptr;
  struct Case {
    const char *name;
    const char *needs;  // why the row cannot run here, or null
    bool asNobody;      // the runner runs as nobody (when the test runs as root)
    // makes the output in cdir; returns the path given to -o and the file the render lands in
    std::function<std::pair<fs::path, fs::path>(const fs::path &cdir)> make;
    // the command around the runner's arguments (empty: the runner itself)
    std::function<std::vector<std::string>(const fs::path &cdir)> around;
  };
  auto former = [](const fs::path &p, fs::perms perms) {
    std::ofstream(p, std::ios::binary) << kFormer;
    fs::permissions(p, perms);
  };
  const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms all = rw | fs::perms::group_read | fs::perms::group_write | fs::perms::others_read |
                        fs::perms::others_write;
  const Case cases[] = {
      // both names hold the new WAV
      {"hard_link", nullptr, false,
       [&](const fs::path &d) {
         former(d / "out.wav", rw | fs::perms::group_read);
         fs::create_hard_link(d / "out.wav", d / "other.wav");
         return std::pair{d / "out.wav", d / "other.wav"};
       },
       nullptr},
      // a former file five times the render's length: it is cut to the render's
      {"hard_link_longer_former", nullptr, false,
       [&](const fs::path &d) {
         std::ofstream(d / "out.wav", std::ios::binary) << kFormer << std::string(100000, 'x');
         fs::create_hard_link(d / "out.wav", d / "other.wav");
         return std::pair{d / "out.wav", d / "other.wav"};
       },
       nullptr},
      // root re-renders a user's file, readable by that user only
      {"another_owner", !kRoot ? "it needs root" : !haveNobody ? "there is no user nobody" : nullptr, false,
       [&](const fs::path &d) {
         former(d / "out.wav", rw);
         EXPECT_EQ(::chown((d / "out.wav").c_str(), nobodyUid, nobodyGid), 0) << std::strerror(errno);
         return std::pair{d / "out.wav", d / "out.wav"};
       },
       nullptr},
      // another user's writable file re-rendered by a user who is not root, who cannot give a
      // renamed file its owner
      {"another_owner_unprivileged", otherUser, true,
       [&](const fs::path &d) {
         fs::create_directories(d / "open");
         fs::permissions(d / "open", fs::perms::all);
         former(d / "open" / "out.wav", all);
         return std::pair{d / "open" / "out.wav", d / "open" / "out.wav"};
       },
       nullptr},
      // a writable file in a folder that takes no new files: the render waits in $TMPDIR
      {"closed_folder", kRoot && !haveNobody ? "there is no user nobody" : nullptr, true,
       [&](const fs::path &d) {
         fs::create_directories(d / "closed");
         former(d / "closed" / "out.wav", all);
         fs::permissions(d / "closed", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         return std::pair{d / "closed" / "out.wav", d / "closed" / "out.wav"};
       },
       nullptr},
      // another user's writable file in a sticky folder (as /tmp) that is not the runner's either
      {"sticky_folder", otherUser, true,
       [&](const fs::path &d) {
         fs::create_directories(d / "sticky");
         fs::permissions(d / "sticky", fs::perms::all | fs::perms::sticky_bit);
         former(d / "sticky" / "out.wav", all);
         return std::pair{d / "sticky" / "out.wav", d / "sticky" / "out.wav"};
       },
       nullptr},
      // a file mounted onto the output path, as a container is handed one output file
      {"mounted_file", canUnshare() ? nullptr : "it needs root and a mount namespace of its own", false,
       [&](const fs::path &d) {
         former(d / "handed.wav", rw | fs::perms::group_read);
         std::ofstream(d / "out.wav") << "the mount point";
         return std::pair{d / "out.wav", d / "handed.wav"};
       },
       [](const fs::path &d) {
         return std::vector<std::string>{"unshare", "-m", "sh", "-c", "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                                         "sh", (d / "handed.wav").string(), (d / "out.wav").string()};
       }},
  };
  fs::path dir = scratch("keep");
  fs::create_directories(dir);
  std::ofstream(dir / "short.json") << kShortPatch;
  fs::create_directories(dir / "logs");
  fs::permissions(dir / "logs", fs::perms::all);  // nobody's logs too
  // the render written as a new file, for its length
  ASSERT_EQ(run({MAXHOST_RUNNER, "-o", (dir / "new.wav").string(), (dir / "short.json").string()}, dir / "new.stderr").status, 0);
  const uintmax_t renderSize = fs::file_size(dir / "new.wav");
  for (const Case &c : cases) {
    if (c.needs) {
      std::printf("%s: skipped, %s\n", c.name, c.needs);
      continue;
    }
    const fs::path cdir = dir / c.name, tmp = dir / (std::string(c.name) + "_tmp");
    fs::create_directories(cdir);
    fs::create_directories(tmp);
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
    const auto [out, file] = c.make(cdir);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0) << c.name;
    std::vector<std::string> argv = c.around ? c.around(cdir) : std::vector<std::string>{};
    const fs::path log = dir / "logs" / (std::string(c.name) + ".log");
    argv.insert(argv.end(), {MAXHOST_RUNNER, "-o", out.string(), "--log", log.string(), (dir / "short.json").string()});
    Ended e = run(argv, dir / (std::string(c.name) + ".stderr"), c.asNobody, tmp);
    EXPECT_EQ(e.status, 0) << c.name << ": " << e.err;
    if (e.status != 0) continue;
    EXPECT_EQ(wavFrames(file), 4800) << c.name << ": the new WAV is not in " << file;
    EXPECT_EQ(fs::file_size(file), renderSize) << c.name << ": the file is not the render's length";
    struct stat after {};
    EXPECT_EQ(::stat(file.c_str(), &after), 0) << c.name;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(after.st_nlink, before.st_nlink) << c.name;
    EXPECT_TRUE(out == file || fileBytes(out) == fileBytes(file) || std::string(c.name) == "mounted_file")
        << c.name << ": " << out << " and " << file << " differ";
    EXPECT_EQ(hiddenUnder(cdir), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(namesIn(tmp), std::set<std::string>{}) << c.name;
  }
}

TEST(RunnerReplace, RefusalsAndAFullDiskKeepTheFormerFile) {
  // A file its user cannot write is refused before the render. A render that would fit in place
  // of the former file but not beside it (1.9 MB on a 2 MB file system that holds 0.6 MB) fails
  // when the disk fills, renamed or copied in place alike, and the former file is whole. One that
  // fits beside it (on 3 MB) but whose copy into a hard-linked former file would not (the render's
  // file and the grown file at once) is refused before the copy, on tmpfs (which reserves room)
  // and on ext2 (which reserves none), and the former file is whole under both names.
  fs::path dir = scratch("refuse");
  fs::create_directories(dir);
  std::ofstream(dir / "long.json") << R"({"duration": 10, "boxes": [{"id": 1, "text": "example.gain~"}],
    "inputs": [{"to": [1, 0], "signal": "sine"}], "record": [[1, 0]]})";
  std::ofstream(dir / "short.json") << kShortPatch;

  // read-only to the runner: root's file, read by all, for a runner run as nobody; the test's
  // own file without its write bit otherwise
  uid_t uid = 0;
  gid_t gid = 0;
  if (kRoot && !nobody(uid, gid)) {
    std::printf("read_only: skipped, there is no user nobody\n");
  } else {
    const fs::path out = dir / "read_only.wav";
    std::ofstream(out, std::ios::binary) << kFormer;
    fs::permissions(out, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Ended e = run({MAXHOST_RUNNER, "-o", out.string(), (dir / "short.json").string()}, dir / "read_only.stderr", true);
    EXPECT_EQ(e.status, 1) << e.err;
    EXPECT_NE(e.err.find("cannot write output file " + out.string() + ": Permission denied"), std::string::npos) << e.err;
    EXPECT_EQ(fileBytes(out), kFormer);
  }

  if (!canUnshare()) {
    std::printf("full disk: skipped, it needs root and a mount namespace of its own\n");
    return;
  }
  const std::string former(600000, 'f');
  std::ofstream(dir / "former.bin", std::ios::binary) << former;
  const struct {
    const char *what;
    bool linked;
    const char *mount;  // makes the small file system on "$1"
  } rows[] = {
      {"full disk", false, "mount -t tmpfs -o size=2m none \"$1\""},
      {"full disk, hard-linked output", true, "mount -t tmpfs -o size=2m none \"$1\""},
      {"no room for the copy, tmpfs", true, "mount -t tmpfs -o size=3m none \"$1\""},
      {"no room for the copy, ext2", true,
       "truncate -s 3M \"$5.img\" && mke2fs -q -t ext2 -m 0 -F \"$5.img\" && mount -o loop \"$5.img\" \"$1\" && "
       "rmdir \"$1/lost+found\" || exit 90"},
  };
  for (const auto &row : rows) {
    const std::string what = row.what;
    const bool linked = row.linked;
    const fs::path small = dir / "small", kept = dir / ("kept_" + std::to_string(&row - rows));
    fs::create_directories(small);
    fs::create_directories(kept);
    // the small file system lives only in the namespace: what it holds after the run is copied out
    const std::string script =
        std::string(row.mount) + " && cp \"$2\" \"$1/out.wav\" && { [ \"$3\" = 0 ] || ln \"$1/out.wav\" \"$1/other.wav\"; } && "
        "timeout 120 \"$4\" -o \"$1/out.wav\" --log \"$5/run.log\" \"$6\"; rc=$?; cp -a \"$1/.\" \"$5/\"; exit $rc";
    Ended e = run({"unshare", "-m", "sh", "-c", script, "sh", small.string(), (dir / "former.bin").string(),
                   linked ? "1" : "0", MAXHOST_RUNNER, kept.string(), (dir / "long.json").string()},
                  dir / "full.stderr");
    fs::remove(kept.string() + ".img");
    if (e.status == 90) {
      std::printf("%s: skipped, no ext2 file system on a loop device here: %s\n", row.what, e.err.c_str());
      continue;
    }
    EXPECT_EQ(e.status, 1) << what << ": " << e.err;
    EXPECT_NE(e.err.find("cannot write output file " + (small / "out.wav").string()), std::string::npos)
        << what << ": " << e.err;
    EXPECT_TRUE(fileBytes(kept / "out.wav") == former) << what << ": the former file is not whole";
    if (linked) {
      EXPECT_TRUE(fileBytes(kept / "other.wav") == former) << what;
    }
    std::set<std::string> want{"out.wav", "run.log"};
    if (linked) want.insert("other.wav");
    EXPECT_EQ(namesIn(kept), want) << what;
  }
}

// In this process (a child of the test): a mount namespace of its own, and a FUSE file system
// named `name` mounted at mnt, served through the descriptor returned; -1 where it cannot be
// made, with "unmounted <why>" written to report.
int mountOwnFuse(const fs::path &mnt, const char *name, std::FILE *report) {
  int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=0,group_id=0";
  if (!report || ::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      fd < 0 || ::mount(name, mnt.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    if (report) std::fprintf(report, "unmounted %s\n", std::strerror(errno));
    return -1;
  }
  return fd;
}

// Answers the FUSE request `unique` on fd: its header, then the body.
void fuseReply(int fd, uint64_t unique, int error, const void *body = nullptr, size_t size = 0) {
  fuse_out_header out{static_cast<uint32_t>(sizeof out + size), -error, unique};
  std::vector<char> b(sizeof out + size);
  std::memcpy(b.data(), &out, sizeof out);
  if (size) std::memcpy(b.data() + sizeof out, body, size);
  (void)!::write(fd, b.data(), b.size());
}

// The answer to FUSE_INIT (its request's argument at arg): this kernel's protocol, writes of up
// to 128 KiB.
fuse_init_out fuseInit(const char *arg) {
  fuse_init_in init;
  std::memcpy(&init, arg, sizeof init);
  fuse_init_out out{};
  out.major = FUSE_KERNEL_VERSION;
  out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
  out.max_readahead = init.max_readahead;
  out.max_write = 1 << 17;
  out.time_gran = 1;
  return out;
}

// A file system served here through /dev/fuse that holds out.wav and the files made in it, and
// whose close of a file made in it fails (its flush answers EIO), as a network file system
// reports at the close a write it could not complete. It counts what reaches out.wav.
class FailingCloseFs {
 public:
  FailingCloseFs(uint64_t formerSize, uint32_t links) {
    nodes_[FUSE_ROOT_ID] = {"", 0, S_IFDIR | 0755, 2};
    nodes_[2] = {"out.wav", formerSize, S_IFREG | 0644, links};
  }
  int writesToOutput = 0;  // writes, and changes of size, to out.wav
  int failedCloses = 0;

  // Answers the request in `in` (n bytes) on fd; false once the file system is unmounted.
  bool answer(int fd, const char *in, size_t n) {
    fuse_in_header h;
    if (n < sizeof h) return false;
    std::memcpy(&h, in, sizeof h);
    const char *arg = in + sizeof h;
    auto reply = [&](int error, const void *body = nullptr, size_t size = 0) { fuseReply(fd, h.unique, error, body, size); };
    auto entry = [&](uint64_t id) {
      fuse_entry_out e{};
      e.nodeid = id;
      e.attr = attr(id);
      return e;
    };
    switch (h.opcode) {
      case FUSE_INIT: {
        const fuse_init_out out = fuseInit(arg);
        reply(0, &out, sizeof out);
        return true;
      }
      case FUSE_LOOKUP: {
        for (const auto &[id, node] : nodes_)
          if (id != FUSE_ROOT_ID && node.name == arg) {
            fuse_entry_out e = entry(id);
            reply(0, &e, sizeof e);
            return true;
          }
        reply(ENOENT);
        return true;
      }
      case FUSE_GETATTR:
      case FUSE_SETATTR: {
        if (!nodes_.count(h.nodeid)) return reply(ENOENT), true;
        if (h.opcode == FUSE_SETATTR) {
          fuse_setattr_in set;
          std::memcpy(&set, arg, sizeof set);
          Node &node = nodes_[h.nodeid];
          if (set.valid & FATTR_MODE) node.mode = (node.mode & S_IFMT) | (set.mode & 07777);
          if (set.valid & FATTR_SIZE) {
            node.size = set.size;
            writesToOutput += h.nodeid == 2;
          }
        }
        fuse_attr_out out{};
        out.attr = attr(h.nodeid);
        reply(0, &out, sizeof out);
        return true;
      }
      case FUSE_CREATE: {
        fuse_create_in create;
        std::memcpy(&create, arg, sizeof create);
        const uint64_t id = next_++;
        nodes_[id] = {arg + sizeof create, 0, S_IFREG | (create.mode & 07777), 1};
        struct {
          fuse_entry_out e;
          fuse_open_out o;
        } out{entry(id), {id, 0, 0}};
        reply(0, &out, sizeof out);
        return true;
      }
      case FUSE_OPEN: {
        fuse_open_out out{h.nodeid, 0, 0};
        reply(0, &out, sizeof out);
        return true;
      }
      case FUSE_WRITE: {
        fuse_write_in w;
        std::memcpy(&w, arg, sizeof w);
        Node &node = nodes_[h.nodeid];
        node.size = std::max<uint64_t>(node.size, w.offset + w.size);
        writesToOutput += h.nodeid == 2;
        fuse_write_out out{w.size, 0};
        reply(0, &out, sizeof out);
        return true;
      }
      case FUSE_READ: {  // zeros: only the lengths matter here
        fuse_read_in r;
        std::memcpy(&r, arg, sizeof r);
        const uint64_t size = nodes_[h.nodeid].size;
        std::vector<char> zeros(r.offset < size ? std::min<uint64_t>(r.size, size - r.offset) : 0);
        reply(0, zeros.data(), zeros.size());
        return true;
      }
      case FUSE_FLUSH:
        if (h.nodeid == 2) return reply(0), true;
        ++failedCloses;
        reply(EIO);
        return true;
      case FUSE_RELEASE:
      case FUSE_FSYNC:
        reply(0);
        return true;
      case FUSE_UNLINK:
        for (auto it = nodes_.begin(); it != nodes_.end(); ++it)
          if (it->first != FUSE_ROOT_ID && it->second.name == arg) {
            nodes_.erase(it);
            return reply(0), true;
          }
        reply(ENOENT);
        return true;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        return true;  // no answer
      case FUSE_DESTROY:
        reply(0);
        return false;
      default:
        reply(ENOSYS);
        return true;
    }
  }

  std::set<std::string> names() const {
    std::set<std::string> v;
    for (const auto &[id, node] : nodes_)
      if (id != FUSE_ROOT_ID) v.insert(node.name);
    return v;
  }

 private:
  struct Node {
    std::string name;
    uint64_t size;
    uint32_t mode, links;
  };
  fuse_attr attr(uint64_t id) {
    const Node &node = nodes_[id];
    fuse_attr a{};
    a.ino = id;
    a.size = node.size;
    a.mode = node.mode;
    a.nlink = node.links;
    a.blksize = 4096;
    return a;
  }
  std::map<uint64_t, Node> nodes_;
  uint64_t next_ = 3;
};

TEST(RunnerReplace, ACloseThatFailsKeepsTheFormerFile) {
  // The render's file reports its failed write only when it is closed, after the render: the run
  // fails naming the error, the former out.wav receives not a byte, renamed or copied in place
  // (a second name sends it there), and the temporary file is removed.
  if (!kRoot || ::access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "it needs root and /dev/fuse for a file system of its own";
  fs::path dir = scratch("failing_close");
  fs::create_directories(dir / "mnt");
  std::ofstream(dir / "short.json") << kShortPatch;
  for (uint32_t links : {1u, 2u}) {
    const std::string what = links == 1 ? "renamed" : "copied in place";
    const fs::path result = dir / "result.txt", errFile = dir / "stderr.txt";
    fs::remove(result);
    pid_t server = ::fork();
    if (server == 0) {
      // in a mount namespace of its own: the file system is gone with this process
      std::FILE *report = std::fopen(result.c_str(), "w");
      const int fd = mountOwnFuse(dir / "mnt", "failing", report);
      if (fd < 0) ::_exit(0);
      FailingCloseFs fs(kFormer.size(), links);
      pid_t runner = ::fork();
      if (runner == 0) {
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        ::execl(MAXHOST_RUNNER, MAXHOST_RUNNER, "-o", (dir / "mnt" / "out.wav").c_str(), "--log",
                (dir / "run.log").c_str(), (dir / "short.json").c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
      }
      std::vector<char> buffer(size_t{1} << 21);
      int ws = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (::waitpid(runner, &ws, WNOHANG) != runner) {
        if (std::chrono::steady_clock::now() > deadline) ::kill(runner, SIGKILL);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0 && !fs.answer(fd, buffer.data(), static_cast<size_t>(n))) break;
      }
      std::fprintf(report, "status %d, writes to out.wav %d, a close failed %s, names", WIFEXITED(ws) ? WEXITSTATUS(ws) : -1,
                   fs.writesToOutput, fs.failedCloses ? "yes" : "no");
      for (const std::string &n : fs.names()) std::fprintf(report, " %s", n.c_str());
      std::fprintf(report, "\n");
      std::fclose(report);
      ::umount2((dir / "mnt").c_str(), MNT_DETACH);
      ::_exit(0);
    }
    int ws = 0;
    ASSERT_EQ(::waitpid(server, &ws, 0), server);
    const std::string report = fileBytes(result);
    if (report.rfind("unmounted", 0) == 0) GTEST_SKIP() << "no file system of its own: " << report;
    const std::string err = fileBytes(errFile);
    EXPECT_EQ(report, "status 1, writes to out.wav 0, a close failed yes, names out.wav\n") << what << ": " << err;
    EXPECT_NE(err.find("cannot write output file " + (dir / "mnt" / "out.wav").string() + ": Input/output error\n"),
              std::string::npos) << what << ": " << err;
  }
}

// A file system served here through /dev/fuse that keeps what is written to it: out.wav, the
// former render (the kernel is told it has `links` names), and the files made beside it. It
// reserves no room (no fallocate, as ext2) and counts its free room from `capacity`; its copies
// may be answered short; its renames may be refused; it may give out.wav's name to another file
// when the render's file is made; and it may hold one request while the test acts.
class KeepingFs {
 public:
  struct Options {
    uint32_t links = 1;
    uint64_t capacity = uint64_t{1} << 30;
    uint32_t copyAtMost = 0;  // bytes a copy request answers at most (0: all)
    int renameError = 0;      // the answer to a rename (0: done)
    uint32_t outOwner = 0;    // out.wav's owner; a change of owner is refused
    bool relink = false;      // out.wav names another file once the render's file is made
  };
  static constexpr uint64_t kOut = 2;
  static constexpr const char *kSomeoneElses = "someone else's file, saved during the render";

  explicit KeepingFs(const Options &o, const std::string &former) : o_(o) {
    nodes_[FUSE_ROOT_ID] = {"", S_IFDIR | 0755, 2, 0, 0};
    nodes_[kOut] = {former, S_IFREG | 0644, o.links, o.outOwner, 0};
    names_["out.wav"] = kOut;
  }

  // Decides which request is held (the first it accepts, given its header and the node it writes
  // to, 0 for none);
  // `onHold` runs when it comes; the request is answered once `release` says so.
  std::function<bool(const fuse_in_header &, uint64_t written)> hold;
  std::function<void(const fuse_in_header &)> onHold;
  std::function<bool()> release;

  int writesToOut = 0;        // writes, copies and changes of size to out.wav
  int writesWhileHeld = 0;    // ... by another process while a request of one is held
  int copies = 0;             // copy requests answered
  std::string note;           // what the test saw while a request was held
  bool held = false;          // a request was held
  mode_t madeModes = 0;       // every permission bit any file made here had
  std::vector<std::string> renders;  // what each file made here held when it left its name

  std::string outBytes() const { return nodes_.at(kOut).data; }
  std::string atOutPath() const {
    auto it = names_.find("out.wav");
    return it == names_.end() ? "" : nodes_.at(it->second).data;
  }

  // Answers the request in `in` (n bytes) on fd, or holds it; false once unmounted.
  bool take(int fd, const char *in, size_t n) {
    fuse_in_header h;
    if (n < sizeof h) return false;
    std::memcpy(&h, in, sizeof h);
    const uint64_t written = writtenNode(h, in + sizeof h);
    if (held_.empty() && hold && !holdDone_ && hold(h, written)) {
      holdDone_ = held = true;
      held_.assign(in, in + n);
      heldPid_ = h.pid;
      if (onHold) onHold(h);
      return true;
    }
    if (!held_.empty() && written == kOut && h.pid != heldPid_) ++writesWhileHeld;
    return answer(fd, in, n);
  }

  // Answers the held request once `release` says so, or at once when `now`; false once unmounted.
  bool poll(int fd, bool now) {
    if (held_.empty() || (!now && release && !release())) return true;
    std::vector<char> r;
    r.swap(held_);
    return answer(fd, r.data(), r.size());
  }
  // Names left beside out.wav (temporary files).
  size_t namesLeft() const { return names_.size() - names_.count("out.wav"); }

 private:
  struct Node {
    std::string data;
    uint32_t mode, links, uid, gid;
  };

  static uint64_t writtenNode(const fuse_in_header &h, const char *arg) {
    if (h.opcode == FUSE_WRITE || h.opcode == FUSE_FALLOCATE) return h.nodeid;
    if (h.opcode == FUSE_SETATTR) {
      fuse_setattr_in set;
      std::memcpy(&set, arg, sizeof set);
      return (set.valid & FATTR_SIZE) ? h.nodeid : 0;
    }
    if (h.opcode == FUSE_COPY_FILE_RANGE) {
      fuse_copy_file_range_in c;
      std::memcpy(&c, arg, sizeof c);
      return c.nodeid_out;
    }
    return 0;
  }

  uint64_t used() const {
    uint64_t u = 0;
    for (const auto &[id, node] : nodes_) u += node.data.size();
    return u;
  }

  // Writes bytes at offset into node id; ENOSPC past the capacity.
  int put(uint64_t id, uint64_t offset, const char *bytes, size_t size) {
    std::string &d = nodes_[id].data;
    const uint64_t end = offset + size;
    if (end > d.size() && used() + (end - d.size()) > o_.capacity) return ENOSPC;
    if (end > d.size()) d.resize(end);
    std::memcpy(&d[offset], bytes, size);
    writesToOut += id == kOut;
    return 0;
  }

  fuse_attr attr(uint64_t id) {
    const Node &node = nodes_[id];
    fuse_attr a{};
    a.ino = id;
    a.size = node.data.size();
    a.blocks = (node.data.size() + 511) / 512;
    a.mode = node.mode;
    a.nlink = node.links;
    a.uid = node.uid;
    a.gid = node.gid;
    a.blksize = 4096;
    return a;
  }

  void leaves(uint64_t id) {
    if (id != kOut && id != FUSE_ROOT_ID && nodes_.count(id)) renders.push_back(nodes_[id].data);
  }

  bool answer(int fd, const char *in, size_t n) {
    (void)n;
    fuse_in_header h;
    std::memcpy(&h, in, sizeof h);
    const char *arg = in + sizeof h;
    auto reply = [&](int error, const void *body = nullptr, size_t size = 0) {
      fuseReply(fd, h.unique, error, body, size);
      return true;
    };
    auto entry = [&](uint64_t id) {
      fuse_entry_out e{};
      e.nodeid = id;
      e.attr = attr(id);
      return e;
    };
    switch (h.opcode) {
      case FUSE_INIT: {
        const fuse_init_out out = fuseInit(arg);
        return reply(0, &out, sizeof out);
      }
      case FUSE_LOOKUP: {
        auto it = names_.find(arg);
        if (it == names_.end()) return reply(ENOENT);
        fuse_entry_out e = entry(it->second);
        return reply(0, &e, sizeof e);
      }
      case FUSE_GETATTR:
      case FUSE_SETATTR: {
        if (!nodes_.count(h.nodeid)) return reply(ENOENT);
        Node &node = nodes_[h.nodeid];
        if (h.opcode == FUSE_SETATTR) {
          fuse_setattr_in set;
          std::memcpy(&set, arg, sizeof set);
          if (((set.valid & FATTR_UID) && set.uid != node.uid) || ((set.valid & FATTR_GID) && set.gid != node.gid))
            return reply(EPERM);
          if (set.valid & FATTR_MODE) node.mode = (node.mode & S_IFMT) | (set.mode & 07777);
          if (h.nodeid != kOut) madeModes |= node.mode & 07777;
          if (set.valid & FATTR_SIZE) {
            if (set.size > node.data.size() && used() + (set.size - node.data.size()) > o_.capacity) return reply(ENOSPC);
            node.data.resize(set.size);
            writesToOut += h.nodeid == kOut;
          }
        }
        fuse_attr_out out{};
        out.attr = attr(h.nodeid);
        return reply(0, &out, sizeof out);
      }
      case FUSE_CREATE: {
        fuse_create_in create;
        std::memcpy(&create, arg, sizeof create);
        const uint64_t id = next_++;
        nodes_[id] = {"", S_IFREG | (create.mode & 07777), 1, h.uid, h.gid};
        names_[arg + sizeof create] = id;
        madeModes |= create.mode & 07777;
        if (o_.relink) {  // an editor saves its own file under the output's name
          nodes_[next_] = {kSomeoneElses, S_IFREG | 0644, 1, 0, 0};
          names_["out.wav"] = next_++;
          nodes_[kOut].links -= 1;
        }
        struct {
          fuse_entry_out e;
          fuse_open_out o;
        } out{entry(id), {id, FOPEN_DIRECT_IO, 0}};
        return reply(0, &out, sizeof out);
      }
      case FUSE_OPEN: {
        fuse_open_out out{h.nodeid, FOPEN_DIRECT_IO, 0};
        return reply(0, &out, sizeof out);
      }
      case FUSE_WRITE: {
        fuse_write_in w;
        std::memcpy(&w, arg, sizeof w);
        if (int e = put(h.nodeid, w.offset, arg + sizeof w, w.size)) return reply(e);
        fuse_write_out out{w.size, 0};
        return reply(0, &out, sizeof out);
      }
      case FUSE_READ: {
        fuse_read_in r;
        std::memcpy(&r, arg, sizeof r);
        const std::string &d = nodes_[h.nodeid].data;
        const size_t size = r.offset < d.size() ? std::min<uint64_t>(r.size, d.size() - r.offset) : 0;
        return reply(0, size ? d.data() + r.offset : nullptr, size);
      }
      case FUSE_COPY_FILE_RANGE: {
        fuse_copy_file_range_in c;
        std::memcpy(&c, arg, sizeof c);
        const std::string from = nodes_[h.nodeid].data;
        uint64_t size = c.off_in < from.size() ? std::min<uint64_t>(c.len, from.size() - c.off_in) : 0;
        if (o_.copyAtMost) size = std::min<uint64_t>(size, o_.copyAtMost);
        if (int e = put(c.nodeid_out, c.off_out, from.data() + c.off_in, size)) return reply(e);
        ++copies;
        fuse_write_out out{static_cast<uint32_t>(size), 0};
        return reply(0, &out, sizeof out);
      }
      case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.bsize = out.st.frsize = 4096;
        out.st.blocks = o_.capacity / 4096;
        out.st.bfree = out.st.bavail = (o_.capacity - std::min(o_.capacity, used())) / 4096;
        out.st.namelen = 255;
        return reply(0, &out, sizeof out);
      }
      case FUSE_RENAME:
      case FUSE_RENAME2: {
        if (o_.renameError) return reply(o_.renameError);
        const char *from = arg + (h.opcode == FUSE_RENAME ? sizeof(fuse_rename_in) : sizeof(fuse_rename2_in));
        const char *to = from + std::strlen(from) + 1;
        auto it = names_.find(from);
        if (it == names_.end()) return reply(ENOENT);
        leaves(it->second);
        auto replaced = names_.find(to);
        if (replaced != names_.end() && nodes_.count(replaced->second)) nodes_[replaced->second].links -= 1;
        names_[to] = it->second;
        names_.erase(from);
        return reply(0);
      }
      case FUSE_UNLINK: {
        auto it = names_.find(arg);
        if (it == names_.end()) return reply(ENOENT);
        leaves(it->second);
        if (it->second != kOut) nodes_.erase(it->second);
        names_.erase(it);
        return reply(0);
      }
      case FUSE_FLUSH:
      case FUSE_RELEASE:
      case FUSE_FSYNC:
        return reply(0);
      case FUSE_INTERRUPT:
        return true;  // no answer: the request it names is answered as it comes
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
        return true;
      case FUSE_DESTROY:
        reply(0);
        return false;
      default:  // fallocate among them: no room is reserved here
        return reply(ENOSYS);
    }
  }

  Options o_;
  std::map<uint64_t, Node> nodes_;
  std::map<std::string, uint64_t> names_;
  uint64_t next_ = 3;
  std::vector<char> held_;
  uint32_t heldPid_ = 0;
  bool holdDone_ = false;
};

// True when sig waits to be delivered to pid (held, or caught while it sleeps in a request).
bool signalPending(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
      if ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1) return true;
  return false;
}

// The system call pid sleeps in; -1 while it runs, -2 once it has ended.
long sleepsIn(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = s.rfind(')');
  if (close == std::string::npos || close + 2 >= s.size() || s[close + 2] == 'Z') return -2;
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  long now = -1;
  return (call >> now) ? now : -1;
}

// Serves a KeepingFs on dir/mnt, in a mount namespace of its own, to runners started at once, one
// for each patch, into mnt/out.wav (runner i: stderr in dir/stderr_i.txt). `setUp` gives the file
// system its holds once the runners' ids are known. Writes into dir what the file system held at
// the end: out_node.bin (the former out.wav), at_path.bin (what out.wav names), render_i.bin
// (each file made there, as it left its name). Returns the report ("runner 0: status 0", or
// "runner 0: signal 15", one line each, then the counts), or "unmounted <why>".
std::string serveAndRun(const fs::path &dir, const KeepingFs::Options &o, const std::vector<fs::path> &patches,
                        const std::function<void(KeepingFs &, const std::vector<pid_t> &)> &setUp = nullptr) {
  fs::create_directories(dir / "mnt");
  const fs::path result = dir / "report.txt";
  fs::remove(result);
  pid_t server = ::fork();
  if (server == 0) {
    std::FILE *report = std::fopen(result.c_str(), "w");
    const int fd = mountOwnFuse(dir / "mnt", "keeping", report);
    if (fd < 0) ::_exit(0);
    KeepingFs fs(o, kFormer);
    std::vector<pid_t> runners;
    for (size_t i = 0; i < patches.size(); ++i) {
      pid_t runner = ::fork();
      if (runner == 0) {
        int err = ::open((dir / ("stderr_" + std::to_string(i) + ".txt")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        ::execl(MAXHOST_RUNNER, MAXHOST_RUNNER, "-o", (dir / "mnt" / "out.wav").c_str(), "--log",
                (dir / ("run_" + std::to_string(i) + ".log")).c_str(), patches[i].c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
      }
      runners.push_back(runner);
    }
    if (setUp) setUp(fs, runners);
    std::vector<int> ended(runners.size(), 0);
    std::vector<bool> done(runners.size(), false);
    std::vector<char> buffer(size_t{1} << 21);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (size_t left = runners.size(); left > 0;) {
      const bool late = std::chrono::steady_clock::now() > deadline;
      for (size_t i = 0; i < runners.size(); ++i) {
        if (!done[i] && ::waitpid(runners[i], &ended[i], WNOHANG) == runners[i]) {
          done[i] = true;
          --left;
        }
        if (late) ::kill(runners[i], SIGKILL);
      }
      // a request held past the deadline is answered: a killed runner waits for it
      if (!fs.poll(fd, late)) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0 && !fs.take(fd, buffer.data(), static_cast<size_t>(n))) break;
    }
    for (size_t i = 0; i < runners.size(); ++i) {
      if (WIFEXITED(ended[i])) std::fprintf(report, "runner %zu: status %d\n", i, WEXITSTATUS(ended[i]));
      else std::fprintf(report, "runner %zu: signal %d\n", i, WTERMSIG(ended[i]));
    }
    std::fprintf(report, "%s", fs.note.c_str());
    std::fprintf(report, "held %s, writes to out.wav while another's were held %d, copies %d, modes made %03o, names left %zu\n",
                 fs.held ? "yes" : "no", fs.writesWhileHeld, fs.copies, static_cast<unsigned>(fs.madeModes), fs.namesLeft());
    auto save = [&](const std::string &name, const std::string &bytes) {
      std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    save("out_node.bin", fs.outBytes());
    save("at_path.bin", fs.atOutPath());
    for (size_t i = 0; i < fs.renders.size(); ++i) save("render_" + std::to_string(i) + ".bin", fs.renders[i]);
    std::fclose(report);
    ::umount2((dir / "mnt").c_str(), MNT_DETACH);
    ::_exit(0);
  }
  int ws = 0;
  ::waitpid(server, &ws, 0);
  return fileBytes(result);
}

// One second of a sine at 48 kHz, 192 KB: a copy of it answered 64 KiB at a time takes three.
constexpr const char *kSecondPatch = R"({"duration": 1, "boxes": [{"id": 1, "text": "example.gain~"}],
  "inputs": [{"to": [1, 0], "signal": "sine"}], "record": [[1, 0]]})";

bool haveFuse() { return kRoot && ::access("/dev/fuse", R_OK | W_OK) == 0; }

TEST(RunnerReplace, TheCopyInPlaceWritesTheWholeRenderOrNothing) {
  // On a file system that keeps every byte written to it: copies answered short are carried on
  // to the end; a rename refused at the end gives way to the copy; a copy that the free room
  // cannot hold (no fallocate there) is refused before a byte is written; a path given to
  // another file during the render is not written through on the copy road (and replaced on the
  // rename road); another owner's file the render cannot take the owner of is copied into, and
  // the render's file was never readable by others meanwhile.
  if (!haveFuse()) GTEST_SKIP() << "it needs root and /dev/fuse for a file system of its own";
  fs::path dir = scratch("keeping");
  fs::create_directories(dir);
  std::ofstream(dir / "second.json") << kSecondPatch;
  enum class End { Render, Former, Elsewhere };
  struct Case {
    const char *name;
    KeepingFs::Options o;
    int status;
    const char *says;  // in the run's stderr
    End node;          // what the former out.wav holds at the end
    End path;          // what out.wav names at the end
  };
  auto with = [](auto change) {
    KeepingFs::Options o;
    change(o);
    return o;
  };
  const Case cases[] = {
      {"short_copies", with([](auto &o) { o.links = 2, o.copyAtMost = 65536; }), 0, "rendered", End::Render, End::Render},
      {"rename_refused", with([](auto &o) { o.renameError = EBUSY; }), 0, "rendered", End::Render, End::Render},
      {"no_room", with([](auto &o) { o.links = 2, o.capacity = 300000; }), 1,
       "out.wav: No space left on device\n", End::Former, End::Former},
      {"relinked_copy", with([](auto &o) { o.links = 2, o.relink = true; }), 1, "it no longer names the file",
       End::Former, End::Elsewhere},
      {"relinked_rename", with([](auto &o) { o.relink = true; }), 0, "rendered", End::Former, End::Render},
      {"another_owner", with([](auto &o) { o.outOwner = 65534; }), 0, "rendered", End::Render, End::Render},
  };
  for (const Case &c : cases) {
    const fs::path cdir = dir / c.name;
    const std::string report = serveAndRun(cdir, c.o, {dir / "second.json"});
    if (report.rfind("unmounted", 0) == 0) GTEST_SKIP() << "no file system of its own: " << report;
    const std::string err = fileBytes(cdir / "stderr_0.txt");
    EXPECT_EQ(report.substr(0, report.find('\n')), "runner 0: status " + std::to_string(c.status)) << c.name << ": " << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
    const std::string render = fileBytes(cdir / "render_0.bin");
    ASSERT_GT(render.size(), 192000u) << c.name << ": " << report;
    auto holds = [&](End e) {
      return e == End::Render ? render : e == End::Former ? kFormer : std::string(KeepingFs::kSomeoneElses);
    };
    EXPECT_TRUE(fileBytes(cdir / "out_node.bin") == holds(c.node)) << c.name << ": the former out.wav holds "
                                                                    << fs::file_size(cdir / "out_node.bin") << " bytes";
    EXPECT_TRUE(fileBytes(cdir / "at_path.bin") == holds(c.path)) << c.name << ": out.wav names "
                                                                   << fs::file_size(cdir / "at_path.bin") << " bytes";
    EXPECT_NE(report.find("names left 0\n"), std::string::npos) << c.name << ": " << report;
    if (c.o.outOwner) {
      EXPECT_NE(report.find("modes made 600,"), std::string::npos) << c.name << ": " << report;
    }
    if (c.o.copyAtMost) {
      EXPECT_NE(report.find("copies 3,"), std::string::npos) << c.name << ": " << report;
    }
  }
}

TEST(RunnerReplace, ASignalWhileTheRenderTakesItsPlaceEndsTheRunOnlyBeforeIt) {
  // SIGTERM sent while the file system holds the rename, or the first write of the copy in place:
  // the run ends with status 0 and the new render at the path, or by the signal with the former
  // file whole, never by the signal with the render there, nor with part of it.
  if (!haveFuse()) GTEST_SKIP() << "it needs root and /dev/fuse for a file system of its own";
  fs::path dir = scratch("signal_at_the_end");
  fs::create_directories(dir);
  std::ofstream(dir / "second.json") << kSecondPatch;
  for (uint32_t links : {1u, 2u}) {
    const std::string what = links == 1 ? "renamed" : "copied in place";
    KeepingFs::Options o;
    o.links = links;
    o.copyAtMost = 65536;
    const fs::path cdir = dir / (links == 1 ? "rename" : "copy");
    const std::string report = serveAndRun(cdir, o, {dir / "second.json"}, [&](KeepingFs &fs, const std::vector<pid_t> &pids) {
      const pid_t runner = pids[0];
      fs.hold = [](const fuse_in_header &h, uint64_t written) {
        return h.opcode == FUSE_RENAME || h.opcode == FUSE_RENAME2 ||
               ((h.opcode == FUSE_WRITE || h.opcode == FUSE_COPY_FILE_RANGE) && written == KeepingFs::kOut);
      };
      fs.onHold = [runner](const fuse_in_header &) { ::kill(runner, SIGTERM); };
      fs.release = [runner] { return signalPending(runner, SIGTERM); };
    });
    if (report.rfind("unmounted", 0) == 0) GTEST_SKIP() << "no file system of its own: " << report;
    const std::string err = fileBytes(cdir / "stderr_0.txt"), render = fileBytes(cdir / "render_0.bin");
    const std::string status = report.substr(0, report.find('\n')), now = fileBytes(cdir / "at_path.bin");
    ASSERT_GT(render.size(), 192000u) << what << ": " << report;
    if (status == "runner 0: status 0") {
      EXPECT_TRUE(now == render) << what << ": status 0, and out.wav holds " << now.size() << " bytes";
      EXPECT_NE(err.find("rendered"), std::string::npos) << what << ": " << err;
    } else {
      EXPECT_EQ(status, "runner 0: signal 15") << what << ": " << err;
      EXPECT_TRUE(now == kFormer) << what << ": ended by the signal, and out.wav holds " << now.size() << " bytes";
    }
    EXPECT_NE(report.find("held yes"), std::string::npos) << what << ": " << report;
    EXPECT_NE(report.find("names left 0\n"), std::string::npos) << what << ": " << report;
  }
}

TEST(RunnerReplace, TwoRunsIntoOneHardLinkedOutputCopyOneAfterTheOther) {
  // Two runs at once into one hard-linked output (a second and half a second): the file system
  // holds the first write of whichever copies first until the other waits for the file's lock,
  // or for a write to it (which it must not begin meanwhile: the kernel then lets it write
  // between two writes of the first), or has ended; both end with status 0 and the file holds one
  // render whole.
  if (!haveFuse()) GTEST_SKIP() << "it needs root and /dev/fuse for a file system of its own";
  fs::path dir = scratch("two_runs");
  fs::create_directories(dir);
  std::ofstream(dir / "second.json") << kSecondPatch;
  std::ofstream(dir / "half.json") << R"({"duration": 0.5, "boxes": [{"id": 1, "text": "example.gain~"}],
    "inputs": [{"to": [1, 0], "signal": "sine"}], "record": [[1, 0]]})";
  KeepingFs::Options o;
  o.links = 2;
  const std::string report = serveAndRun(dir / "fs", o, {dir / "second.json", dir / "half.json"},
                                         [&](KeepingFs &fs, const std::vector<pid_t> &pids) {
    auto first = std::make_shared<pid_t>(0);
    fs.hold = [](const fuse_in_header &h, uint64_t written) {
      return (h.opcode == FUSE_WRITE || h.opcode == FUSE_COPY_FILE_RANGE) && written == KeepingFs::kOut;
    };
    fs.onHold = [first](const fuse_in_header &h) { *first = static_cast<pid_t>(h.pid); };
    fs.release = [first, pids, &fs] {
      const long call = sleepsIn(pids[0] == *first ? pids[1] : pids[0]);
      if (call == SYS_flock) fs.note = "the other waited for the lock\n";
      // its copy (the render's own writes go to its own file)
      else if (call == SYS_copy_file_range || call == SYS_ftruncate || fs.writesWhileHeld > 0)
        fs.note = "the other wrote meanwhile\n";
      else if (call == -2) fs.note = "the other ended first\n";
      else return false;
      return true;
    };
  });
  if (report.rfind("unmounted", 0) == 0) GTEST_SKIP() << "no file system of its own: " << report;
  EXPECT_EQ(report.substr(0, report.find("held")),
            "runner 0: status 0\nrunner 1: status 0\nthe other waited for the lock\n")
      << fileBytes(dir / "fs" / "stderr_0.txt") << fileBytes(dir / "fs" / "stderr_1.txt");
  EXPECT_NE(report.find("held yes, writes to out.wav while another's were held 0,"), std::string::npos) << report;
  const std::string now = fileBytes(dir / "fs" / "out_node.bin");
  EXPECT_TRUE(now == fileBytes(dir / "fs" / "render_0.bin") || now == fileBytes(dir / "fs" / "render_1.bin"))
      << "out.wav holds " << now.size() << " bytes, neither render";
}

TEST(RunnerReplace, AnInputOnAnotherFileSystemWithTheOutputsInodeNumberIsNoOutput) {
  // Two file systems of their own, where the first file made in each has the same inode number:
  // the input on one is not the output on the other, and the render reads it.
  if (!canUnshare()) GTEST_SKIP() << "it needs root and a mount namespace of its own";
  fs::path dir = scratch("inode");
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open((dir / "in.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<double> x(4800);
    for (size_t n = 0; n < x.size(); ++n) x[n] = 0.5 * std::sin(0.05 * static_cast<double>(n));
    sf_writef_double(f, x.data(), static_cast<sf_count_t>(x.size()));
    sf_close(f);
  }
  std::ofstream(dir / "former.wav", std::ios::binary) << kFormer;
  std::ofstream(dir / "patch.json") << R"({"duration": 0.1, "boxes": [{"id": 1, "text": "example.gain~"}],
    "inputs": [{"to": [1, 0], "signal": "file", "path": ")" << (dir / "a" / "in.wav").string() << R"("}],
    "record": [[1, 0]]})";
  const std::string script =
      "mount -t tmpfs none \"$1/a\" && mount -t tmpfs none \"$1/b\" && cp \"$1/in.wav\" \"$1/a/in.wav\" && "
      "cp \"$1/former.wav\" \"$1/b/out.wav\" || exit 90; "
      "[ \"$(stat -c %i \"$1/a/in.wav\")\" = \"$(stat -c %i \"$1/b/out.wav\")\" ] || exit 91; "
      "[ \"$(stat -c %d \"$1/a/in.wav\")\" != \"$(stat -c %d \"$1/b/out.wav\")\" ] || exit 91; "
      "\"$2\" -o \"$1/b/out.wav\" --log \"$1/run.log\" \"$1/patch.json\"; rc=$?; cp \"$1/b/out.wav\" \"$1/result.wav\"; exit $rc";
  Ended e = run({"unshare", "-m", "sh", "-c", script, "sh", dir.string(), MAXHOST_RUNNER}, dir / "stderr.txt");
  if (e.status == 90 || e.status == 91)
    GTEST_SKIP() << (e.status == 90 ? "two file systems of its own could not be made: " + e.err
                                    : std::string("the two first files do not share an inode number here"));
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(wavFrames(dir / "result.wav"), 4800);
}

}  // namespace
