// Where the runner's recording goes. A character device (/dev/null) is written directly. Any other
// output is written to a new temporary file, and the file the path finally names (links followed)
// is only replaced once that file is complete: a failed or interrupted run leaves the output as it
// was, and a link stays a link. How it is replaced is decided before the render:
// - rename: the temporary file, made in the output's folder and given the former file's owner,
//   group and mode, is renamed onto it. A new output is always made so.
// - in place: where a rename would lose what the user had (a file with other hard links, a file
//   mounted onto its path, another user's file in a sticky folder, an owner, group or mode the
//   temporary file cannot take) or cannot be done (a folder that takes no new files: the temporary
//   file is then made in $TMPDIR, else /tmp), the finished render is copied into the existing file,
//   which keeps its inode, and the temporary file is removed. A rename that fails at the end is
//   replaced by that copy too. The copy holds an exclusive flock on the file, writes only while
//   the path still names the file opened before the render, and only where the file system has
//   room for what it adds (reserved, or else seen free).
// The temporary file of an existing output stays readable by its owner only until it has taken
// that output's owner and mode.
// While a temporary file exists, the signals whose default action ends the process and that can be
// caught (SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGPOLL, SIGPROF, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
// SIGVTALRM, SIGXCPU, SIGXFSZ) remove it before they end the process as they would have, where
// they are at their default action; one the caller ignores or handles is left as it is. They are
// held during the rename and the copy; once the output holds the render they are ignored, so the
// run ends as a finished one; after a failure their former actions are restored. One OutputFile
// with a temporary file at a time; only the thread that made it calls its members.
#pragma once

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace maxhost::runner {

// Holds, in the calling thread and for its lifetime, the signals that remove the temporary file
// (those whose default action ends the process and that can be caught): one that comes meanwhile
// is delivered when it ends.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld &) = delete;
  EndingSignalsHeld &operator=(const EndingSignalsHeld &) = delete;

 private:
  sigset_t former_;
};

// "a FIFO", "a folder", "a socket", "a device", "a block device" (a regular file: "a file").
const char *fileTypeName(mode_t mode);

// The folder for temporary files: $TMPDIR when it is an absolute path, else /tmp.
std::string temporaryFolder();

// The folder that holds path ("." for a bare name, "/" at the root) and its last name.
std::string folderOf(const std::string &path);
std::string nameOf(const std::string &path);

// The file path finally names: its links followed one by one, a relative link taken from the
// folder that holds it. A name that is not there (yet) ends the chain; err is set when a link
// cannot be read or the chain does not end.
std::string finalPath(const std::string &path, int &err);

class OutputFile {
 public:
  // Checks path and opens what the recording is written to. A path that is a FIFO, a socket, a
  // folder or a block device is refused without being opened, as is a file that cannot be
  // written or a new output in a folder that takes no new files. Throws PatchError naming path
  // and the cause.
  explicit OutputFile(const std::string &path);
  // Removes the temporary file unless it has taken the output's place.
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  const std::string &path() const { return path_; }
  // The file the path finally names (links followed).
  const std::string &target() const { return target_; }
  // The descriptor to write to (the temporary file, or the device).
  int fd() const { return fd_; }
  bool isDevice() const { return device_; }
  // The descriptor was closed elsewhere (by libsndfile, when it refused to begin the file): it is
  // not closed again, where its number may by now name another file.
  void descriptorClosed() { fd_ = -1; }
  // True when the finished render is to be copied into the existing file rather than renamed.
  bool inPlace() const { return inPlace_; }
  // True when st describes the file the output replaces (same device and inode).
  bool replaces(const struct stat &st) const;
  // Closes the descriptor and puts the render in the output's place. Throws PatchError (the
  // temporary file is then removed; the former file is whole unless the message says otherwise).
  void commit();

 private:
  // Removes the temporary file and gives the signals back their former actions, or, once the
  // output holds the render (`finished`), ignores them: the run has then finished.
  void discard(bool finished = false);
  void copyInPlace(int from);

  std::string path_;     // as given
  std::string target_;   // the file the path finally names
  std::string temp_;     // the temporary file ("" for a device)
  int fd_ = -1;
  int targetFd_ = -1;    // the existing file, open for writing (not truncated)
  bool device_ = false;
  bool existed_ = false;  // target_ was a regular file
  bool inPlace_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool handlers_ = false;  // signal handlers installed
};

}  // namespace maxhost::runner
