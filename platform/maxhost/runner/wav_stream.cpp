// The runner's streamed WAV file (see wav_stream.hpp).
#include "wav_stream.hpp"

#include "patch_runner.hpp"

#include <algorithm>
#include <cmath>

namespace maxhost::runner {

namespace {
// Frames of all channels held before a write: about 1 MiB of samples.
constexpr size_t kBufferSamples = size_t{1} << 17;
// Samples libsndfile converts at a time when it writes doubles as floats.
constexpr size_t kPeakPiece = 2048;

}  // namespace

WavStream::WavStream(const std::string &path, int channels, double samplerate, const std::string &format,
                     int64_t frames, uint64_t riffDataLimit)
    : WavStream(std::make_unique<OutputFile>(path), channels, samplerate, format, frames, riffDataLimit) {}

WavStream::WavStream(std::unique_ptr<OutputFile> out, int channels, double samplerate, const std::string &format,
                     int64_t frames, uint64_t riffDataLimit)
    : out_(std::move(out)), channels_(static_cast<size_t>(channels)) {
  int sub = format == "pcm16" ? SF_FORMAT_PCM_16 : format == "pcm24" ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
  uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(frames, 0)) * channels_ *
                   (sub == SF_FORMAT_PCM_16 ? 2u : sub == SF_FORMAT_PCM_24 ? 3u : 4u);
  rf64_ = bytes > riffDataLimit;
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(samplerate));
  info.channels = channels;
  info.format = (rf64_ ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | sub;
  // the descriptor stays the OutputFile's: it closes it, the last close, where a late write error
  // shows. libsndfile closes it itself when it refuses to begin the file, whatever it is told.
  file_.reset(sf_open_fd(out_->fd(), SFM_WRITE, &info, SF_FALSE));
  if (!file_) {
    out_->descriptorClosed();
    throw PatchError("cannot write output file " + out_->path() + ": " + sf_strerror(nullptr));
  }
  if (sub != SF_FORMAT_FLOAT) sf_command(file_.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  buffer_.assign(std::max(kBufferSamples / channels_, size_t{1}) * channels_, 0.0);
}

void WavStream::write(const std::vector<const double *> &channels, long n) {
  const size_t capacity = buffer_.size() / channels_;
  for (long done = 0; done < n;) {
    if (filled_ == capacity) flush();
    size_t take = std::min(capacity - filled_, static_cast<size_t>(n - done));
    double *out = buffer_.data() + filled_ * channels_;
    for (size_t i = 0; i < take; ++i)
      for (size_t c = 0; c < channels_; ++c) *out++ = channels[c][static_cast<size_t>(done) + i];
    filled_ += take;
    done += static_cast<long>(take);
  }
}

void WavStream::flush() {
  // libsndfile converts a write in pieces of 2048 samples and takes every piece's peaks (the
  // float file's "PEAK" chunk) as if it began with the first channel: writes of whole frames
  // within one piece keep the peaks right for any channel count.
  const size_t step = std::max(kPeakPiece / channels_, size_t{1});
  for (size_t at = 0; at < filled_; at += step) {
    size_t n = std::min(step, filled_ - at);
    sf_count_t wrote = sf_writef_double(file_.get(), buffer_.data() + at * channels_, static_cast<sf_count_t>(n));
    if (wrote != static_cast<sf_count_t>(n)) fail();
  }
  filled_ = 0;
}

void WavStream::fail() {
  std::string why = sf_strerror(file_.get());
  if (sf_error(file_.get()) == SF_ERR_NO_ERROR) why = "the file takes no more data";
  throw PatchError("cannot write output file " + out_->path() + ": " + why);
}

void WavStream::finish() {
  flush();
  if (sf_close(file_.release()) != 0)  // out_ removes what was written
    throw PatchError("cannot write output file " + out_->path() + ": the header could not be completed");
  out_->commit();
}

}  // namespace maxhost::runner
