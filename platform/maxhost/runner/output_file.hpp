// Where the runner's recording goes. A character device (/dev/null) is written directly. Any other
// output is written to a new temporary file in the folder of the file the path finally names
// (links followed), which takes that file's place only once it is complete: a failed or
// interrupted run leaves the output path as it was, and a link stays a link. While a temporary
// file exists, SIGINT, SIGTERM and SIGHUP remove it before they end the process as they would
// have (their handlers are restored when it is gone). One OutputFile with a temporary file at a
// time; only the thread that made it calls its members.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace maxhost::runner {

// "a FIFO", "a folder", "a socket", "a device", "a block device" (a regular file: "a file").
const char *fileTypeName(mode_t mode);

class OutputFile {
 public:
  // Checks path and opens what the recording is written to. A path that is a FIFO, a socket, a
  // folder or a block device is refused without being opened, as is a file that cannot be
  // written or a folder that takes no new files. Throws PatchError naming path and the cause.
  explicit OutputFile(const std::string &path);
  // Removes the temporary file unless it has taken the output's place.
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  const std::string &path() const { return path_; }
  // The descriptor to write to (the temporary file, or the device).
  int fd() const { return fd_; }
  bool isDevice() const { return device_; }
  // True when st describes the file the output replaces (same device and inode).
  bool replaces(const struct stat &st) const;
  // Closes the descriptor and puts the temporary file in the output's place. Throws PatchError
  // (the temporary file is then removed).
  void commit();

 private:
  void discard();

  std::string path_;     // as given
  std::string target_;   // the file the path finally names
  std::string temp_;     // the temporary file ("" for a device)
  int fd_ = -1;
  bool device_ = false;
  bool existed_ = false;  // target_ was a regular file
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool handlers_ = false;  // signal handlers installed
};

}  // namespace maxhost::runner
