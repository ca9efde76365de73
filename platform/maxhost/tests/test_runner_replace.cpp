// The runner replacing an output that is there already: what the user had (hard links, owner,
// group and mode, a file mounted onto the path, a file in a sticky folder or in a folder that
// takes no new files) is kept with the new WAV in it; a file that cannot be written is refused,
// a render that does not fit beside the former file or whose close fails keeps it, and an input
// on another file system is no output because its inode number is the output's. Rows that need
// root, another user or a mount namespace of their own skip where they cannot be made, saying
// why.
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
#include <functional>
#include <grp.h>
#include <linux/fuse.h>
#include <map>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path scratch(const std::string &name) {
  fs::path d = fs::temp_directory_path() / ("maxhost_replace_" + std::to_string(::getpid()));
  fs::create_directories(d);
  fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                         fs::perms::others_exec);  // a runner started as nobody reaches its files
  return d / name;
}

std::string fileBytes(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

long wavFrames(const fs::path &p) {
  SF_INFO info{};
  SNDFILE *f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return -1;
  sf_close(f);
  return static_cast<long>(info.frames);
}

std::set<std::string> namesIn(const fs::path &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

const bool kRoot = ::geteuid() == 0;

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
  // when the disk fills, renamed or copied in place alike, and the former file is whole.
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
  for (bool linked : {false, true}) {
    const std::string what = linked ? "full disk, hard-linked output" : "full disk";
    const fs::path small = dir / "small", kept = dir / (linked ? "kept_linked" : "kept");
    fs::create_directories(small);
    fs::create_directories(kept);
    // the small file system lives only in the namespace: what it holds after the run is copied out
    const std::string script =
        "mount -t tmpfs -o size=2m none \"$1\" && cp \"$2\" \"$1/out.wav\" && { [ \"$3\" = 0 ] || ln \"$1/out.wav\" \"$1/other.wav\"; } && "
        "timeout 120 \"$4\" -o \"$1/out.wav\" --log \"$5/run.log\" \"$6\"; rc=$?; cp -a \"$1/.\" \"$5/\"; exit $rc";
    Ended e = run({"unshare", "-m", "sh", "-c", script, "sh", small.string(), (dir / "former.bin").string(),
                   linked ? "1" : "0", MAXHOST_RUNNER, kept.string(), (dir / "long.json").string()},
                  dir / "full.stderr");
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
    auto reply = [&](int error, const void *body = nullptr, size_t size = 0) {
      fuse_out_header out{static_cast<uint32_t>(sizeof out + size), -error, h.unique};
      std::vector<char> b(sizeof out + size);
      std::memcpy(b.data(), &out, sizeof out);
      if (size) std::memcpy(b.data() + sizeof out, body, size);
      (void)!::write(fd, b.data(), b.size());
    };
    auto entry = [&](uint64_t id) {
      fuse_entry_out e{};
      e.nodeid = id;
      e.attr = attr(id);
      return e;
    };
    switch (h.opcode) {
      case FUSE_INIT: {
        fuse_init_in init;
        std::memcpy(&init, arg, sizeof init);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init.max_readahead;
        out.max_write = 1 << 17;
        out.time_gran = 1;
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
      int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
      const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=0,group_id=0";
      if (!report || ::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          fd < 0 || ::mount("failing", (dir / "mnt").c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        if (report) std::fprintf(report, "unmounted %s\n", std::strerror(errno));
        ::_exit(0);
      }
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
