// The runner's recording on its way to a WAV file. Interleaved frames gather in a buffer of fixed
// size and go to the file whenever it fills, so that memory does not grow with the length of the
// render; the header's sizes are fixed when the file is finished. Data that would not fit the
// 32-bit sizes of a RIFF header is written as RF64. A file never finished is removed again when
// it is a regular file (a device given as the output is left alone).
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace maxhost::runner {

class WavStream {
 public:
  // Largest data size written as a plain WAV file (the RIFF size field is 32 bits; room is kept
  // for the header's chunks).
  static constexpr uint64_t kRiffDataLimit = 0xFFFFFFFFull - 65536;

  // Checks that path can be written without changing it: a file that is not there is created
  // and removed again. Throws PatchError naming the file and the cause.
  static void checkWritable(const std::string &path);

  // Creates the file for `frames` frames of `channels` channels; format is "float", "pcm24" or
  // "pcm16". Throws PatchError naming the file when it cannot be written.
  WavStream(const std::string &path, int channels, double samplerate, const std::string &format, int64_t frames,
            uint64_t riffDataLimit = kRiffDataLimit);
  ~WavStream();
  WavStream(const WavStream &) = delete;
  WavStream &operator=(const WavStream &) = delete;

  // Appends n frames, one sample of every channel from each channel's pointer in turn.
  void write(const std::vector<const double *> &channels, long n);
  // Writes what is left and the final header; the file then stays.
  void finish();
  bool isRF64() const { return rf64_; }

 private:
  void flush();
  void fail();

  std::string path_;
  SNDFILE *file_ = nullptr;
  size_t channels_;
  std::vector<double> buffer_;  // interleaved frames not yet written
  size_t filled_ = 0;           // frames in buffer_
  bool regular_ = false;        // a regular file, removed when not finished
  bool rf64_ = false;
};

}  // namespace maxhost::runner
