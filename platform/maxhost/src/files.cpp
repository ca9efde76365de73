// Files, folders and dialogs. Path ids name folders; path texts are plain POSIX paths.
#include "internal.hpp"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace maxhost;
using namespace maxhost::detail;

namespace {
// An id is the 1-based index of the folder in the table, so the first folder seen gets 1. Folders
// are compared as exact strings, so "a" and "a/" get different ids. Entries are never removed.
short pathId(const std::string &folder) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto &t = G().pathTable;
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] == folder) return static_cast<short>(i + 1);
  t.push_back(folder);
  return static_cast<short>(t.size());
}
// Id 0, negative ids and ids past the table's end have no folder.
bool folderOf(short path, std::string &out) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto &t = G().pathTable;
  if (path < 1 || static_cast<size_t>(path) > t.size()) return false;
  out = t[static_cast<size_t>(path - 1)];
  return true;
}
// What a lookup finds: any entry that exists (a path) or any that is not a folder (a name in a
// folder). Whether it can be read (a FIFO, a device) is for the object that opens it to say.
bool exists(const std::string &p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}
bool existsBesideFolders(const std::string &p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
// For example, "/a/b.txt" gives "/a" and "b.txt", "/x" gives "/" and "x", "x" gives "." and "x",
// and "a/" gives "a" and an empty name.
void split(const std::string &full, std::string &folder, std::string &name) {
  size_t slash = full.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = full;
  } else {
    folder = slash == 0 ? "/" : full.substr(0, slash);
    name = full.substr(slash + 1);
  }
}
// A null or empty file name yields the folder itself. The root folder gets a single slash, as in
// "/x".
std::string join(const std::string &folder, const char *file) {
  if (!file || !*file) return folder;
  return folder == "/" ? "/" + std::string(file) : folder + "/" + file;
}
// Returns 1 for a cancelled or empty answer. Otherwise it returns 0, the file part copied into
// name (truncated to MAX_FILENAME_CHARS) and the folder's id.
short dialog(const DialogScript &answer, char *name, short *vol) {
  if (answer.cancel || answer.path.empty()) return 1;
  std::string folder, file;
  split(answer.path, folder, file);
  if (name) strncpy_zero(name, file.c_str(), MAX_FILENAME_CHARS);
  if (vol) *vol = pathId(folder);
  return 0;
}
}  // namespace

short locatefile_extended(char *name, short *outvol, t_fourcc *outtype, const t_fourcc *, short) {
  // An empty name returns 1 without being recorded as missed.
  if (!name || !*name) return 1;
  if (outtype) *outtype = 0;
  std::string n = name;
  auto missed = [&n] {
    std::lock_guard<std::mutex> lock(G().captureMutex);
    G().missedFiles.push_back(n);
    return static_cast<short>(1);
  };
  // A name containing a slash is rewritten to its file part, and outvol gets its folder's id. A
  // bare name is left as it was.
  if (n.find('/') != std::string::npos) {
    // a path is taken as it is, and a missing one is a missed file like a name found nowhere
    if (!exists(n)) return missed();
    std::string folder, file;
    split(n, folder, file);
    if (outvol) *outvol = pathId(folder);
    strncpy_zero(name, file.c_str(), MAX_FILENAME_CHARS);
    return 0;
  }
  std::vector<std::string> dirs;
  {
    std::lock_guard<std::recursive_mutex> lock(G().mutex);
    if (!G().defaultPath.empty()) dirs.push_back(G().defaultPath);
    dirs.insert(dirs.end(), G().searchPath.begin(), G().searchPath.end());
  }
  for (const std::string &d : dirs)
    if (existsBesideFolders(join(d, name))) {
      if (outvol) *outvol = pathId(d);
      return 0;
    }
  return missed();
}

short path_topathname(short path, const char *file, char *name) {
  std::string folder;
  if (!name || !folderOf(path, folder)) return -1;
  std::string full = join(folder, file);
  // A full path that would not fit into MAX_PATH_CHARS gives -1 instead of being truncated.
  if (full.size() >= MAX_PATH_CHARS) return -1;
  strncpy_zero(name, full.c_str(), MAX_PATH_CHARS);
  return 0;
}

short path_topotentialname(short path, const char *file, char *name, short) {
  return path_topathname(path, file, name);
}

short path_frompathname(const char *name, short *path, char *filename) {
  if (!name || !*name) return -1;
  struct stat st;
  if (::stat(name, &st) != 0) return -1;
  // A folder gives its own id and an empty file name. A file gives its folder's id and its name. A
  // missing entry gives -1.
  if (S_ISDIR(st.st_mode)) {
    if (path) *path = pathId(name);
    if (filename) *filename = 0;
    return 0;
  }
  std::string folder, file;
  split(name, folder, file);
  if (path) *path = pathId(folder);
  if (filename) strncpy_zero(filename, file.c_str(), MAX_FILENAME_CHARS);
  return 0;
}

short path_getdefault(void) {
  // Without a default path, the current folder "." gets the id.
  std::string d = G().defaultPath.empty() ? "." : G().defaultPath;
  return pathId(d);
}

void path_setdefault(short path, short) {
  std::string folder;
  // An unknown id leaves the default path unchanged.
  if (folderOf(path, folder)) G().defaultPath = folder;
}

short saveasdialog_extended(char *name, short *vol, t_fourcc *type, t_fourcc *typelist, short numtypes) {
  if (type) *type = (typelist && numtypes > 0) ? typelist[0] : 0;
  return dialog(G().saveAnswer, name, vol);
}

short open_dialog(char *name, short *volptr, t_fourcc *typeptr, t_fourcc *types, short ntypes) {
  if (typeptr) *typeptr = (types && ntypes > 0) ? types[0] : 0;
  return dialog(G().openAnswer, name, volptr);
}

short path_opensysfile(const char *name, short path, t_filehandle *fh, short perm) {
  std::string folder;
  if (!fh || !name || !folderOf(path, folder)) return -1;
  // Any permission other than PATH_READ_PERM opens the file read-write. No file is created here.
  const bool readOnly = perm == PATH_READ_PERM;
  // Opened without waiting (a FIFO would wait for a writer); only a regular file is handed out.
  const int fd = ::open(join(folder, name).c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  FILE *f = nullptr;
  // Once the file is known to be regular, O_NONBLOCK is cleared so later reads and writes behave
  // like normal blocking file I/O.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
    f = fdopen(fd, readOnly ? "rb" : "r+b");
  if (!f) {
    ::close(fd);
    return -1;
  }
  *fh = f;
  return 0;
}

short path_createsysfile(const char *name, short path, t_fourcc, t_filehandle *fh) {
  std::string folder;
  if (!fh || !name || !folderOf(path, folder)) return -1;
  // "w+b" creates the file or truncates an existing one to zero length.
  FILE *f = std::fopen(join(folder, name).c_str(), "w+b");
  if (!f) return -1;
  *fh = f;
  return 0;
}

t_max_err sysfile_geteof(t_filehandle fh, t_ptr_size *eof) {
  if (!fh || !eof) return MAX_ERR_INVALID_PTR;
  FILE *f = static_cast<FILE *>(fh);
  // The current position is restored after seeking to the end, so measuring the size does not move
  // later reads.
  long pos = std::ftell(f);
  if (pos < 0 || std::fseek(f, 0, SEEK_END) != 0) return MAX_ERR_GENERIC;
  long end = std::ftell(f);
  std::fseek(f, pos, SEEK_SET);
  if (end < 0) return MAX_ERR_GENERIC;
  *eof = static_cast<t_ptr_size>(end);
  return MAX_ERR_NONE;
}

t_max_err sysfile_read(t_filehandle fh, t_ptr_size *count, void *buf) {
  if (!fh || !count || (!buf && *count)) return MAX_ERR_INVALID_PTR;
  size_t want = *count;
  *count = std::fread(buf, 1, want, static_cast<FILE *>(fh));
  return *count == want ? MAX_ERR_NONE : MAX_ERR_GENERIC;
}

t_max_err sysfile_write(t_filehandle fh, t_ptr_size *count, const void *buf) {
  if (!fh || !count || (!buf && *count)) return MAX_ERR_INVALID_PTR;
  size_t want = *count;
  *count = std::fwrite(buf, 1, want, static_cast<FILE *>(fh));
  return *count == want ? MAX_ERR_NONE : MAX_ERR_GENERIC;
}

t_max_err sysfile_close(t_filehandle fh) {
  if (!fh) return MAX_ERR_INVALID_PTR;
  return std::fclose(static_cast<FILE *>(fh)) == 0 ? MAX_ERR_NONE : MAX_ERR_GENERIC;
}
