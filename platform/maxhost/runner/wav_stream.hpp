// The runner's recording on its way to a WAV file. Interleaved frames gather in a buffer of fixed
// size and go to the file whenever it fills, so that memory does not grow with the length of the
// render; the header's sizes are fixed when the file is finished. Data that would not fit the
// 32-bit sizes of a RIFF header is written as RF64. The file goes through an OutputFile: it takes
// the output's place only once finished, and a file never finished leaves the output as it was.
#pragma once

#include "output_file.hpp"

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace maxhost::runner {

class WavStream {
 public:
  // Largest data size written as a plain WAV file (the RIFF size field is 32 bits; room is kept
  // for the header's chunks).
  static constexpr uint64_t kRiffDataLimit = 0xFFFFFFFFull - 65536;

  // Begins the file for `frames` frames of `channels` channels in out; format is "float",
  // "pcm24" or "pcm16". Throws PatchError naming the file when it cannot be written.
  WavStream(std::unique_ptr<OutputFile> out, int channels, double samplerate, const std::string &format,
            int64_t frames, uint64_t riffDataLimit = kRiffDataLimit);
  // The same with the OutputFile of path.
  WavStream(const std::string &path, int channels, double samplerate, const std::string &format, int64_t frames,
            uint64_t riffDataLimit = kRiffDataLimit);
  WavStream(const WavStream &) = delete;
  WavStream &operator=(const WavStream &) = delete;

  // Appends n frames, one sample of every channel from each channel's pointer in turn.
  void write(const std::vector<const double *> &channels, long n);
  // Writes what is left and the final header; the file then takes the output's place.
  void finish();
  bool isRF64() const { return rf64_; }

 private:
  void flush();
  void fail();

  struct Closer {
    void operator()(SNDFILE *f) const { sf_close(f); }
  };
  std::unique_ptr<OutputFile> out_;       // outlives file_
  std::unique_ptr<SNDFILE, Closer> file_;
  size_t channels_;
  std::vector<double> buffer_;  // interleaved frames not yet written
  size_t filled_ = 0;           // frames in buffer_
  bool rf64_ = false;
};

}  // namespace maxhost::runner
