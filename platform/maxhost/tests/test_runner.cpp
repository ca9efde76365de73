// The runner end to end: rendered WAV against the closed form, sox inputs, soxi, bad patches,
// the streamed recording against a file written whole and mistakes refused before the render
// (runs that fail or are stopped by a signal: test_runner_signals.cpp).
#include "runner_launch.hpp"
#include "wav_stream.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace runnertest;

struct Result {
  int status;
  std::string err;
};

fs::path scratch(const std::string &name) { return runnertest::scratchIn("maxhost_runner", name); }

Result runner(const std::string &args) {
  fs::path errFile = scratch("stderr.txt");
  // a runner that hangs fails the test instead of holding it
  std::string cmd = "timeout 120 " + std::string(MAXHOST_RUNNER) + " " + args + " 2>" + errFile.string() + " >/dev/null";
  int rc = std::system(cmd.c_str());
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ss.str()};
}

std::string capture(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

bool haveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

// A WAV file's bytes with the content of its "PEAK" chunk zeroed: libsndfile stamps the time of
// writing there, and takes the peaks of a large write of 3, 5, 6... channels partly from the
// wrong channels (the peaks are checked on their own).
std::string wavBytesWithoutPeaks(const fs::path &p) {
  std::string b = fileBytes(p);
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t size = 0;
    std::memcpy(&size, b.data() + at + 4, 4);
    if (b.compare(at, 4, "PEAK") == 0 && at + 8 + size <= b.size()) std::memset(&b[at + 8], 0, size);
    if (b.compare(at, 4, "data") == 0) break;
    at += 8 + size + (size & 1);
  }
  return b;
}

// The samples written whole, in one call, as the runner wrote its recording before it streamed.
void writeWhole(const fs::path &p, const std::vector<double> &interleaved, int channels, int samplerate, int sub) {
  SF_INFO info{};
  info.samplerate = samplerate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | sub;
  SNDFILE *f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  if (sub != SF_FORMAT_FLOAT) sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_writef_double(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels)));
  sf_close(f);
}

// The peak memory the runner reports on its last line, in MB; -1 without one.
long peakMemory(const std::string &err) {
  size_t at = err.rfind("peak memory ");
  return at == std::string::npos ? -1 : std::atol(err.c_str() + at + 12);
}

TEST(RunnerRender, GainExampleMatchesTheClosedForm) {
  fs::path out = scratch("gain.wav");
  Result r = runner("-o " + out.string() + " " + VELOM_SOURCE_DIR "/examples/gain.json");
  ASSERT_EQ(r.status, 0) << r.err;
  SF_INFO info;
  auto y = readWav(out, info);
  ASSERT_EQ(info.channels, 1);
  ASSERT_EQ(info.samplerate, 48000);
  ASSERT_EQ(info.frames, 144000);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
  const double amp = std::pow(10.0, -12.0 / 20.0);
  for (long n = 0; n < info.frames; ++n) {
    // a gain change starts at the first vector at or after its message time
    long vstart = n / 64 * 64;
    double db = vstart >= 96000 ? -20.0 : (vstart >= 48000 ? -6.0 : 0.0);
    double want = amp * std::sin(2.0 * M_PI * 440.0 * n / 48000.0) * std::pow(10.0, db / 20.0);
    ASSERT_NEAR(y[static_cast<size_t>(n)], want, 1e-6) << "frame " << n;
  }
  EXPECT_NE(r.err.find("example.gain~: peak 0.251189"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("example.gain~: peak 0.025119"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("rendered 3.000 s"), std::string::npos) << r.err;
  std::ifstream log(scratch("gain.log"));
  std::stringstream ss;
  ss << log.rdbuf();
  // posts, and the messages out of the unconnected outlet
  EXPECT_EQ(ss.str(),
            "example.gain~: peak 0.251189\nmessage from example.gain~ outlet 1: peak 0.251188643150958\n"
            "example.gain~: peak 0.025119\nmessage from example.gain~ outlet 1: peak 0.0251188643150958\n");
  if (haveSox()) {
    EXPECT_EQ(capture("soxi -r " + out.string()), "48000\n");
    EXPECT_EQ(capture("soxi -c " + out.string()), "1\n");
    EXPECT_EQ(capture("soxi -s " + out.string()), "144000\n");
  }
}

TEST(RunnerRender, SoxInputComesOutSampleForSampleAtZeroDecibels) {
  if (!haveSox()) GTEST_SKIP() << "sox is not installed";
  fs::path in = scratch("noise_in.wav"), out = scratch("noise_out.wav"), patch = scratch("through.json");
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 32 -e float " + in.string() +
                         " synth 0.25 whitenoise vol 0.5 2>/dev/null").c_str()), 0);
  std::ofstream(patch) << R"({"samplerate": 44100, "vectorsize": 32, "duration": 0.25,
    "boxes": [{"id": 7, "text": "example.gain~"}],
    "inputs": [{"to": [7, 0], "signal": "file", "path": "noise_in.wav", "channel": 1}],
    "record": [[7, 0]]})";
  Result r = runner("--format float -o " + out.string() + " " + patch.string());
  ASSERT_EQ(r.status, 0) << r.err;
  SF_INFO a, b;
  auto x = readWav(in, a), y = readWav(out, b);
  ASSERT_EQ(b.frames, a.frames);
  for (long n = 0; n < b.frames; ++n) ASSERT_EQ(y[static_cast<size_t>(n)], x[static_cast<size_t>(n) * 2 + 1]) << n;
  EXPECT_EQ(capture("soxi -r " + out.string()), "44100\n");
  EXPECT_EQ(capture("soxi -s " + out.string()), "11025\n");
}

TEST(RunnerRender, MessageTimesRoundToWholeFramesAndPairsStayInPatchOrder) {
  // Four entries every 4 hops (one per hop phase) and one every hop, as an "offset" before each
  // "bang": at 48 kHz a hop of 256 frames is 5.333... ms, so the two series only meet exactly when
  // their times are whole frames. Unknown selectors post, so the log shows the order of delivery.
  // "gain -6" at 500.01 ms is frame 24000.48, so it takes effect at the vector starting at 24000.
  fs::path patch = scratch("pairs.json"), out = scratch("pairs.wav");
  const double hop = 256 * 1000.0 / 48000;
  std::ostringstream msgs;
  msgs.precision(17);
  for (int j = 0; j < 4; ++j)
    msgs << R"({"time": )" << j * hop << R"(, "to": [1, 0], "text": "o)" << j << R"(", "every": )" << 4 * hop
         << R"(, "until": 1500},)";
  msgs << R"({"time": 0, "to": [1, 0], "text": "bang", "every": )" << hop << R"(, "until": 1500},)"
       << R"({"time": 500.01, "to": [1, 0], "text": "gain -6"})";
  std::ofstream(patch) << R"({"samplerate": 48000, "vectorsize": 64, "duration": 1.6,
    "boxes": [{"id": 1, "text": "example.gain~"}],
    "inputs": [{"to": [1, 0], "signal": "sine", "frequency": 440}],
    "record": [[1, 0]], "messages": [)" << msgs.str() << "]}";
  Result r = runner("-o " + out.string() + " " + patch.string());
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream log(scratch("pairs.log"));
  std::string line, last;
  int bangs = 0, unpaired = 0;
  while (std::getline(log, line)) {
    if (line.rfind("example.gain~: peak", 0) == 0) {
      std::string want = "error: example.gain~: doesn't understand \"o" + std::to_string(bangs % 4) + "\"";
      if (last != want && unpaired++ < 3) ADD_FAILURE() << "bang " << bangs << " after \"" << last << "\"";
      ++bangs;
    }
    if (line.rfind("message from", 0) != 0) last = line;
  }
  EXPECT_EQ(bangs, 282);
  EXPECT_EQ(unpaired, 0);
  SF_INFO info;
  auto y = readWav(out, info);
  ASSERT_EQ(info.frames, 76800);
  const double g = std::pow(10.0, -6.0 / 20.0);
  for (long n = 23936; n < 24128; ++n) {
    double want = std::sin(2.0 * M_PI * 440.0 * n / 48000.0) * (n >= 24000 ? g : 1.0);
    ASSERT_NEAR(y[static_cast<size_t>(n)], want, 1e-6) << "frame " << n;
  }
}

TEST(RunnerPatch, BadPatchesFailNamingTheBoxOrLine) {
  if (haveSox())
    std::system(("sox -n -r 22050 -c 1 " + scratch("slow.wav").string() + " synth 0.1 sine 100 2>/dev/null").c_str());
  struct Case {
    const char *name, *json, *expect;
  } cases[] = {
      {"unknown", R"({"boxes": [{"id": 3, "text": "nope.nothing~ 1"}]})", "box 3 \"nope.nothing~ 1\""},
      {"inlet", R"({"boxes": [{"id": 1, "text": "example.gain~"}, {"id": 2, "text": "example.gain~"}],
                   "lines": [{"source": [1, 0], "destination": [2, 4]}]})", "line 0"},
      {"cycle", R"({"boxes": [{"id": 1, "text": "example.gain~"}, {"id": 2, "text": "example.gain~ @gain -3"}],
                   "lines": [{"source": [1, 0], "destination": [2, 0]}, {"source": [2, 0], "destination": [1, 0]}]})",
       "example.gain~ @gain -3"},
      {"rate", R"({"samplerate": 48000, "boxes": [{"id": 1, "text": "example.gain~"}],
                  "inputs": [{"to": [1, 0], "signal": "file", "path": "slow.wav"}]})", "22050"},
      {"json", R"({"boxes": [ )", "malformed JSON"},
      {"noeditor", R"({"boxes": [{"id": 7, "text": "example.gain~"}],
                        "actions": [{"time": 0, "box": 7, "action": "close"}]})", "box 7"},
      {"action", R"({"boxes": [{"id": 7, "text": "example.gain~"}],
                     "actions": [{"time": 0, "box": 7, "action": "print"}]})", "unknown action \"print\""},
  };
  for (const auto &c : cases) {
    if (std::string(c.name) == "rate" && !haveSox()) continue;
    fs::path p = scratch(std::string("bad_") + c.name + ".json");
    std::ofstream(p) << c.json;
    Result r = runner("-o " + scratch("bad.wav").string() + " " + p.string());
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.name << ": " << r.err;
  }
}

TEST(RunnerPatch, ImpossibleNumbersAndMistakesAreRefusedNamingTheEntry) {
  // Each used to hang, overflow, fill memory or render silently with exit status 0. Every one
  // must end at once with status 1, no WAV, and a message naming the entry.
#define GAIN R"("boxes": [{"id": 1, "text": "example.gain~"}], "record": [[1, 0]])"
  struct Case {
    const char *name, *json, *expect;
  } cases[] = {
      {"huge_rate", R"({"duration": 0.5, )" GAIN R"(, "inputs": [{"to": [1, 0], "signal": "clicks", "rate": 1e300}]})",
       "\"rate\""},
      {"tiny_every", R"({"duration": 0.5, )" GAIN R"(, "messages": [{"time": 0, "every": 1e-300, "to": [1, 0], "text": "bang"}]})",
       "message {"},
      {"stuck_every", R"({"duration": 0.5, )" GAIN R"(, "messages": [{"time": 400, "every": 1e-14, "until": 400, "to": [1, 0], "text": "bang"}]})",
       "\"every\" is too small"},
      {"huge_vectorsize", R"({"duration": 0.5, "vectorsize": 9223372036854775807, )" GAIN "}", "\"vectorsize\""},
      {"float_vectorsize", R"({"duration": 0.5, "vectorsize": 1e300, )" GAIN "}", "\"vectorsize\""},
      {"negative_seed", R"({"duration": 0.5, )" GAIN R"(, "inputs": [{"to": [1, 0], "signal": "noise", "seed": -1}]})",
       "\"seed\""},
      {"fractional_seed", R"({"duration": 0.5, )" GAIN R"(, "inputs": [{"to": [1, 0], "signal": "noise", "seed": 1.5}]})",
       "\"seed\""},
      {"huge_duration", R"({"duration": 1e300, )" GAIN "}", "\"duration\""},
      {"huge_start", R"({"duration": 0.5, )" GAIN R"(, "inputs": [{"to": [1, 0], "signal": "impulse", "start": 1e300}]})",
       nullptr},
      {"after_end", R"({"duration": 0.5, )" GAIN R"(, "messages": [{"time": 501, "to": [1, 0], "text": "bang"}]})",
       "after the end"},
      {"before_start", R"({"duration": 0.5, )" GAIN R"(, "messages": [{"time": -1, "to": [1, 0], "text": "bang"}]})",
       "before the start"},
      {"no_inlet", R"({"duration": 0.5, )" GAIN R"(, "messages": [{"time": 0, "to": [1, 3], "text": "bang"}]})",
       "has no inlet 3"},
      {"misspelt_top", R"({"duration": 0.5, "message": [], )" GAIN "}", "unknown key \"message\""},
      {"misspelt_box", R"({"duration": 0.5, "boxes": [{"id": 1, "txt": "example.gain~"}]})", "box 1"},
      {"misspelt_input", R"({"duration": 0.5, )" GAIN R"(, "inputs": [{"to": [1, 0], "signal": "sine", "freq": 100}]})",
       "unknown key \"freq\""},
      {"misspelt_message", R"({"duration": 0.5, )" GAIN R"(, "messages": [{"tim": 0, "to": [1, 0], "text": "bang"}]})",
       "unknown key \"tim\""},
      {"wrong_type", R"({"duration": 0.5, "boxes": [{"id": 1, "text": 7}]})", "\"text\" must be a string"},
      {"huge_outlet", R"({"duration": 0.5, )" GAIN R"(, "lines": [{"source": [1, 4294967296], "destination": [1, 0]}]})",
       "line 0"},
  };
#undef GAIN
  for (const auto &c : cases) {
    fs::path p = scratch(std::string("bad_") + c.name + ".json"), out = scratch(std::string("bad_") + c.name + ".wav");
    std::ofstream(p) << c.json;
    Result r = runner("-o " + out.string() + " " + p.string());
    if (!c.expect) {  // a value that only lands outside the render: accepted, as an empty input
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
}

TEST(RunnerRender, ClicksAtATinyRateAreOneClick) {
  // the click positions are compared with the render length before they become frame numbers
  fs::path p = scratch("tinyrate.json"), out = scratch("tinyrate.wav");
  std::ofstream(p) << R"({"duration": 0.1, "boxes": [{"id": 1, "text": "example.gain~"}], "record": [[1, 0]],
    "inputs": [{"to": [1, 0], "signal": "clicks", "rate": 5e-15}]})";
  Result r = runner("-o " + out.string() + " " + p.string());
  ASSERT_EQ(r.status, 0) << r.err;
  SF_INFO info;
  auto y = readWav(out, info);
  ASSERT_EQ(info.frames, 4800);
  EXPECT_EQ(y[0], 1.0f);
  for (size_t n = 1; n < y.size(); ++n) ASSERT_EQ(y[n], 0.0f) << n;
}

TEST(RunnerPatch, AnObjectThatFailsToCreateNeverRenders) {
  fs::path p = scratch("nocreate.json"), out = scratch("nocreate.wav");
  std::ofstream(p) << R"({"duration": 0.1, "boxes": [{"id": 1, "text": "example.gain~"}, {"id": 2, "text": "nope.nothing~"}],
    "record": [[1, 0]]})";
  Result r = runner("-o " + out.string() + " " + p.string());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("box 2 \"nope.nothing~\""), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST(RunnerRefusals, UsageErrorsAndHelp) {
  EXPECT_EQ(runner("").status, 2);
  EXPECT_EQ(runner("--format mp3 x.json").status, 2);
  EXPECT_EQ(runner("--bogus x.json").status, 2);
  EXPECT_EQ(runner("--help").status, 0);
  std::string help = capture(std::string(MAXHOST_RUNNER) + " --help");
  for (const char *opt : {"--path", "--sr", "--vs", "--duration", "-o", "--format", "--log", "--dialog"})
    EXPECT_NE(help.find(opt), std::string::npos) << opt;
}

TEST(RunnerRender, StreamedWavEqualsTheWavWrittenWhole) {
  // sox noise at full scale and well below it through two 0 dB gains, recorded as three
  // channels (one outlet twice): the render passes the samples through unchanged, so the WAV
  // must equal the file libsndfile writes from sox's samples in one call. 96019 frames of 3
  // channels fill the runner's buffer twice and end inside it; the last vector of 100 passes
  // the end.
  if (!haveSox()) GTEST_SKIP() << "sox is not installed";
  fs::path in = scratch("stream_in.wav"), patch = scratch("stream.json");
  ASSERT_EQ(std::system(("sox -r 48000 -c 2 -n -b 32 -e float " + in.string() +
                         " synth 2.1 whitenoise remix 1v1.5 2v0.3 2>/dev/null").c_str()), 0);
  std::ofstream(patch) << R"({"samplerate": 48000, "vectorsize": 100, "duration": 2.000395833,
    "boxes": [{"id": 1, "text": "example.gain~"}, {"id": 2, "text": "example.gain~"}],
    "inputs": [{"to": [1, 0], "signal": "file", "path": "stream_in.wav", "channel": 0},
               {"to": [2, 0], "signal": "file", "path": "stream_in.wav", "channel": 1}],
    "record": [[1, 0], [2, 0], [1, 0]]})";
  SF_INFO info{};
  SNDFILE *f = sf_open(in.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  std::vector<double> x(static_cast<size_t>(info.frames) * 2);
  sf_readf_double(f, x.data(), info.frames);
  sf_close(f);
  const size_t frames = 96019;
  std::vector<double> want(frames * 3);
  for (size_t n = 0; n < frames; ++n) {
    want[n * 3] = want[n * 3 + 2] = x[n * 2];
    want[n * 3 + 1] = x[n * 2 + 1];
  }
  for (auto [format, sub] : {std::pair<const char *, int>{"float", SF_FORMAT_FLOAT}, {"pcm24", SF_FORMAT_PCM_24}}) {
    fs::path out = scratch(std::string("stream_") + format + ".wav"), whole = scratch(std::string("whole_") + format + ".wav");
    Result r = runner(std::string("--format ") + format + " -o " + out.string() + " " + patch.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("(96019 frames)"), std::string::npos) << r.err;
    writeWhole(whole, want, 3, 48000, sub);
    std::string got = wavBytesWithoutPeaks(out), expected = wavBytesWithoutPeaks(whole);
    ASSERT_EQ(got.size(), expected.size()) << format;
    EXPECT_TRUE(got == expected) << format << ": the streamed file differs from the one written whole";
  }
  // the float file's peaks are those of its channels
  SNDFILE *g = sf_open(scratch("stream_float.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(g, nullptr);
  double peaks[3] = {};
  ASSERT_EQ(sf_command(g, SFC_GET_MAX_ALL_CHANNELS, peaks, sizeof peaks), SF_TRUE);
  sf_close(g);
  for (size_t c = 0; c < 3; ++c) {
    double m = 0;
    for (size_t n = 0; n < frames; ++n) m = std::max(m, std::fabs(static_cast<double>(static_cast<float>(want[n * 3 + c]))));
    EXPECT_EQ(peaks[c], m) << "channel " << c;
  }
}

TEST(RunnerRender, PeakMemoryStaysFlatAsTheRenderGrowsTenfold) {
  // Four recorded channels of generated signals: 30 s held whole took about 200 MB more than
  // 3 s; streamed, the inputs and the recording take the same memory at any length.
  fs::path patch = scratch("long.json"), out = scratch("long.wav");
  std::ofstream(patch) << R"({"samplerate": 48000, "vectorsize": 512,
    "boxes": [{"id": 1, "text": "example.gain~"}, {"id": 2, "text": "example.gain~"},
              {"id": 3, "text": "example.gain~"}, {"id": 4, "text": "example.gain~"}],
    "inputs": [{"to": [1, 0], "signal": "noise"}, {"to": [2, 0], "signal": "noise", "seed": 2},
               {"to": [3, 0], "signal": "sine"}, {"to": [4, 0], "signal": "clicks", "rate": 100}],
    "record": [[1, 0], [2, 0], [3, 0], [4, 0]]})";
  long peak[2];
  const char *durations[2] = {"3", "30"};
  for (int i = 0; i < 2; ++i) {
    Result r = runner(std::string("--duration ") + durations[i] + " -o " + out.string() + " " + patch.string());
    ASSERT_EQ(r.status, 0) << r.err;
    peak[i] = peakMemory(r.err);
    ASSERT_GT(peak[i], 0) << r.err;
  }
  EXPECT_LE(peak[1], peak[0] + 8) << "3 s: " << peak[0] << " MB, 30 s: " << peak[1] << " MB";
  SF_INFO info;
  auto y = readWav(out, info);
  EXPECT_EQ(info.frames, 1440000);
  EXPECT_EQ(info.channels, 4);
}

TEST(RunnerRefusals, MistakesAreRefusedBeforeTheRender) {
  // A patch that would render for ten minutes and posts at its first vector: a refused run must
  // end at once with its status and message, without that post, without a WAV and without a log
  // beside an output that is not a regular file.
  fs::path dir = scratch("mistakes");
  fs::create_directories(dir);
  fs::path patch = dir / "long.json", out = dir / "out.wav", fastPatch = dir / "rate.json";
  std::ofstream(patch) << R"({"samplerate": 48000, "duration": 600, "boxes": [{"id": 1, "text": "example.gain~"}],
    "record": [[1, 0]], "inputs": [{"to": [1, 0], "signal": "sine"}], "messages": [{"time": 0, "to": [1, 0], "text": "bang"}]})";
  std::ofstream(fastPatch) << R"({"samplerate": 1e9, "duration": 0.01, "boxes": [{"id": 1, "text": "example.gain~"}],
    "record": [[1, 0]]})";
  std::ofstream(dir / "plain.txt") << "x";
  // A folder that refuses new files: permission bits, or for root (who passes them) sysfs.
  fs::path readOnly = dir / "readonly";
  fs::create_directories(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  auto refusesNewFiles = [](const fs::path &d) {
    int fd = ::open((d / "out.wav").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return errno == EACCES;
    ::close(fd);
    ::unlink((d / "out.wav").c_str());
    return false;
  };
  if (!refusesNewFiles(readOnly)) readOnly = "/sys";
  const bool haveReadOnly = refusesNewFiles(readOnly);
  const std::string missing = (dir / "nofolder" / "out.wav").string();
  const std::string o = " -o " + out.string() + " ";
  struct Case {
    std::string args;
    int status;
    std::string expect;
  } cases[] = {
      {"-o " + missing, 1, "cannot write output file " + missing + ": No such file or directory"},
      {"-o " + missing + " --log " + dir.string(), 1, "cannot write output file " + missing},
      {o + "--log " + dir.string(), 1, "cannot write log file " + dir.string() + ": Is a directory"},
      {"-o " + (readOnly / "out.wav").string(), 1, "cannot write output file " + (readOnly / "out.wav").string() + ": Permission denied"},
      {"-o " + dir.string(), 1, "cannot write output file " + dir.string() + ": Is a directory"},
      {"-o " + (dir / "plain.txt" / "out.wav").string(), 1, "Not a directory"},
      {"-o /dev/full", 1, "cannot write output file /dev/full"},
      {o + "--sr 1e9", 2, "option --sr must be a whole number of Hz from 1 to 768000, not \"1e9\""},
      {o + "--sr 0", 2, "option --sr must be a whole number of Hz from 1 to 768000, not \"0\""},
      {o + "--sr 44.1k", 2, "option --sr must be a whole number of Hz from 1 to 768000, not \"44.1k\""},
      // a WAV file holds a whole rate: decimal digits only
      {o + "--sr 0x10", 2, "option --sr must be a whole number of Hz from 1 to 768000, not \"0x10\""},
      {o + "--sr 44100.5", 2, "option --sr must be a whole number of Hz from 1 to 768000, not \"44100.5\""},
      {o + "--sr 44100.0", 2, "option --sr must be a whole number of Hz from 1 to 768000, not \"44100.0\""},
      {o + "--sr 4.41e4", 2, "option --sr must be a whole number of Hz from 1 to 768000, not \"4.41e4\""},
      {o + "--sr +44100", 2, "option --sr must be a whole number of Hz from 1 to 768000, not \"+44100\""},
      {o + "--sr 768001", 2, "option --sr must be a whole number of Hz from 1 to 768000, not \"768001\""},
      {o + "--vs 0", 2, "option --vs must be a whole number from 1 to 65536, not \"0\""},
      {o + "--vs 65537", 2, "option --vs must be a whole number from 1 to 65536, not \"65537\""},
      {o + "--vs 1.5", 2, "option --vs must be a whole number from 1 to 65536, not \"1.5\""},
      {o + "--duration inf", 2, "option --duration must be a number of seconds from 0"},
      {o + "--duration nan", 2, "option --duration must be a number of seconds from 0"},
      {o + "--duration -1", 2, "option --duration must be a number of seconds from 0"},
      {o + "--duration 1e9", 2, "option --duration must be a number of seconds from 0 to 44739.24"},
      {o + "--format mp3", 2, "option --format must be float, pcm24 or pcm16, not \"mp3\""},
      {o + "--vs", 2, "option --vs needs a value"},
  };
  for (const auto &c : cases) {
    if (c.args.find("readonly") != std::string::npos || c.args.find("/sys/") != std::string::npos) {
      if (!haveReadOnly) {
        std::printf("no folder refuses new files here: read-only case skipped\n");
        continue;
      }
    }
    Result r = runner(patch.string() + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(r.err.find("example.gain~: peak"), std::string::npos) << c.args << ": rendered before the refusal";
    if (c.status == 2) {  // the usage in one line after the message
      EXPECT_NE(r.err.find("\nusage: maxhost [options] patch.json (maxhost --help lists the options)\n"),
                std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(out)) << c.args;
    EXPECT_FALSE(fs::exists(missing)) << c.args;
  }
  EXPECT_FALSE(fs::exists("/dev/full.log"));
  Result r = runner("-o " + out.string() + " " + fastPatch.string());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("\"samplerate\" must be from 1 to 768000 Hz, not 1000000000"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
  // a device output renders, with its log on stderr only
  r = runner("-o /dev/null --duration 0.1 " + patch.string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("example.gain~: peak"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists("/dev/null.log"));
  fs::permissions(dir / "readonly", fs::perms::owner_all);
}

TEST(RunnerPatch, AnObjectsInternalFailureEndsTheRunWithoutAWav) {
  // A "bug:" post in the middle of the render: status 3, the message names the entry and the
  // post, the partial WAV is removed, a file a former run left there is kept as it was, and so
  // is the log.
  fs::path patch = scratch("bug.json"), out = scratch("bug.wav");
  std::ofstream(out) << "a former render";
  std::ofstream(patch) << R"({"duration": 1, "boxes": [{"id": 1, "text": "example.gain~"}, {"id": 2, "text": "maxhost.testa"}],
    "inputs": [{"to": [1, 0], "signal": "sine"}], "record": [[1, 0]],
    "messages": [{"time": 400, "to": [2, 0], "text": "fail"}]})";
  Result r = runner("--path " MAXHOST_TESTMODULES_DIR " -o " + out.string() + " " + patch.string());
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("maxhost: message {\"text\":\"fail\",\"time\":400,\"to\":[2,0]}: an object failed inside "
                       "(\"bug: maxhost.testa: exception : failed on request\")"),
            std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("rendered"), std::string::npos) << r.err;
  EXPECT_EQ(fileBytes(out), "a former render");
  std::ifstream log(scratch("bug.log"));
  std::stringstream ss;
  ss << log.rdbuf();
  EXPECT_EQ(ss.str(), "bug: maxhost.testa: exception : failed on request\n");
}

TEST(RunnerPatch, AFileFoundNowhereStopsTheRunByNameOrByPath) {
  fs::path patch = scratch("locate.json"), out = scratch("locate.wav"), there = scratch("there.txt");
  std::ofstream(there) << "x";
  for (std::string name : {std::string("nowhere.txt"), scratch("nowhere.txt").string(), std::string("there.txt"),
                           there.string()}) {
    std::ofstream(patch) << R"({"duration": 0.5, "boxes": [{"id": 1, "text": "example.gain~"}, {"id": 2, "text": "maxhost.testa"}],
      "record": [[1, 0]], "messages": [{"time": 100, "to": [2, 0], "text": "locate )" << name << R"("}]})";
    Result r = runner("--path " MAXHOST_TESTMODULES_DIR " -o " + out.string() + " " + patch.string());
    if (name.find("there") != std::string::npos) {
      EXPECT_EQ(r.status, 0) << name << ": " << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << name << ": " << r.err;
    EXPECT_NE(r.err.find("message {\"text\":\"locate " + name + "\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("file \"" + name + (name[0] == '/' ? "\" is not there" : "\" is neither")), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out)) << name;
  }
}

TEST(RunnerRender, DataPastTheRiffLimitIsWrittenAsRF64) {
  // The limit lowered to 7999 bytes: 1000 frames of two float channels (8000 bytes) go to RF64,
  // its "ds64" chunk holding the sizes; at 8000 the file stays plain RIFF.
  using maxhost::runner::WavStream;
  std::vector<double> a(1000), b(1000);
  for (size_t n = 0; n < a.size(); ++n) {
    a[n] = std::sin(0.01 * static_cast<double>(n));
    b[n] = -0.5 * a[n];
  }
  for (uint64_t limit : {uint64_t{7999}, uint64_t{8000}}) {
    fs::path p = scratch("rf64_" + std::to_string(limit) + ".wav");
    {
      WavStream w(p.string(), 2, 48000, "float", 1000, limit);
      EXPECT_EQ(w.isRF64(), limit < 8000);
      w.write({a.data(), b.data()}, 600);
      w.write({a.data() + 600, b.data() + 600}, 400);
      w.finish();
    }
    std::string bytes = fileBytes(p);
    ASSERT_GT(bytes.size(), 8036u);
    if (limit < 8000) {
      EXPECT_EQ(bytes.substr(0, 4), "RF64");
      EXPECT_EQ(bytes.substr(12, 4), "ds64");
      uint64_t riff = 0, data = 0, frames = 0;
      std::memcpy(&riff, bytes.data() + 20, 8);
      std::memcpy(&data, bytes.data() + 28, 8);
      std::memcpy(&frames, bytes.data() + 36, 8);
      EXPECT_EQ(riff, bytes.size() - 8);
      EXPECT_EQ(data, 8000u);
      EXPECT_EQ(frames, 1000u);
    } else {
      EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    }
    SF_INFO info;
    auto y = readWav(p, info);
    ASSERT_EQ(info.frames, 1000);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, limit < 8000 ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
    for (size_t n = 0; n < 1000; ++n) {
      ASSERT_EQ(y[n * 2], static_cast<float>(a[n])) << n;
      ASSERT_EQ(y[n * 2 + 1], static_cast<float>(b[n])) << n;
    }
  }
}

// ------------------------------------------------------------------ runs that fail, hang or are stopped

Ended runFor(double seconds, const std::vector<std::string> &args, const fs::path &errFile) {
  return waitRunner(startRunner(args, errFile), errFile, seconds);
}

TEST(Runner, TheDefaultLogIsNamedAfterTheFileTheOutputFinallyNames) {
  // -o /dev/stdout with stdout a file: the WAV goes to that file and the log beside it, never
  // into /dev.
  fs::path dir = scratch("stdout");
  fs::create_directories(dir);
  fs::path wav = dir / "f.wav";
  const std::string cmd = "cd " + dir.string() + " && timeout 120 " MAXHOST_RUNNER " -o /dev/stdout " VELOM_SOURCE_DIR
                          "/examples/gain.json >f.wav 2>stderr.txt";
  const bool stale = fs::exists("/dev/stdout.log");  // left by some other run: not this one's to judge
  ASSERT_EQ(std::system(cmd.c_str()), 0) << fileBytes(dir / "stderr.txt");
  SF_INFO info;
  readWav(wav, info);
  EXPECT_EQ(info.frames, 144000);
  EXPECT_EQ(fileBytes(dir / "f.log").substr(0, 29), "example.gain~: peak 0.251189\n");
  if (!stale) {
    EXPECT_FALSE(fs::exists("/dev/stdout.log"));
  }
}

TEST(Runner, ARenderReplacesTheFileALinkNamesAndKeepsItsMode) {
  // A run that succeeds puts its WAV in place of the file the output path finally names: a link,
  // or a chain of links, stays as it was, and the log is named after that file. A replaced file
  // keeps its mode; a new one gets what the umask gives a plain create. Nothing else is left in
  // either folder.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const fs::perms created = static_cast<fs::perms>(0666 & ~mask);
  const fs::perms kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
  struct Case {
    const char *name;
    const char *link, *link2;  // out.wav -> link (-> link2); null: no link
    bool existing;             // the final file is there before the run
  } cases[] = {
      {"new_file", nullptr, nullptr, false},
      {"existing_file", nullptr, nullptr, true},
      {"link", "real/target.wav", nullptr, true},
      {"dangling_link", "real/target.wav", nullptr, false},
      {"two_links", "real/next.wav", "target.wav", true},
  };
  fs::path dir = scratch("replace");
  fs::create_directories(dir);
  fs::path patch = dir / "short.json";
  std::ofstream(patch) << R"({"duration": 0.1, "boxes": [{"id": 1, "text": "example.gain~"}],
    "inputs": [{"to": [1, 0], "signal": "sine"}], "record": [[1, 0]]})";
  for (const Case &c : cases) {
    fs::path cdir = dir / c.name;
    fs::create_directories(cdir / "real");
    fs::path out = cdir / "out.wav", file = c.link ? cdir / "real" / "target.wav" : out;
    if (c.existing) {
      std::ofstream(file) << "a former render";
      fs::permissions(file, kept);
    }
    if (c.link) fs::create_symlink(c.link, out);
    if (c.link2) fs::create_symlink(c.link2, cdir / "real" / "next.wav");
    auto before = namesIn(cdir), beforeReal = namesIn(cdir / "real");
    before.insert("out.wav");
    if (!c.link) before.insert("out.log");
    beforeReal.insert({"target.wav", "target.log"});  // the log is named after the file the links name
    Ended e = runFor(120, {"-o", out.string(), patch.string()}, dir / (std::string(c.name) + ".stderr"));
    ASSERT_EQ(e.status, 0) << c.name << ": " << e.err;
    SF_INFO info;
    readWav(file, info);
    EXPECT_EQ(info.frames, 4800) << c.name;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, c.existing ? kept : created) << c.name;
    if (c.link) {
      std::error_code ec;
      EXPECT_EQ(fs::read_symlink(out, ec), c.link) << c.name << ": the link is gone";
    }
    if (c.link2) {
      std::error_code ec;
      EXPECT_EQ(fs::read_symlink(cdir / "real" / "next.wav", ec), c.link2) << c.name << ": the link is gone";
    }
    EXPECT_EQ(namesIn(cdir), before) << c.name;
    EXPECT_EQ(namesIn(cdir / "real"), c.link ? beforeReal : std::set<std::string>{}) << c.name;
  }
}

TEST(RunnerRefusals, OutputsThatAreNoFileOrAlsoAnInputAreRefusedBeforeTheRender) {
  // A FIFO that a program reads (here the test holds its reading end), a link to it and a socket
  // are refused without being opened: nothing reaches the FIFO and the run ends at once. An
  // output that is one of the patch's file inputs, by name, through a link either way or as a
  // second name of the same file, is refused before the render and the input stays as it was.
  fs::path dir = scratch("outputs");
  fs::create_directories(dir);
  fs::path fifo = dir / "reader.fifo", sock = dir / "out.sock", input = dir / "in.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
  std::vector<double> samples(4800);
  for (size_t n = 0; n < samples.size(); ++n) samples[n] = 0.5 * std::sin(0.05 * static_cast<double>(n));
  writeWhole(input, samples, 1, 48000, SF_FORMAT_PCM_16);
  const std::string inputBytes = fileBytes(input);
  fs::create_symlink("reader.fifo", dir / "fifo_link.wav");
  fs::create_symlink("in.wav", dir / "input_link.wav");
  fs::create_hard_link(input, dir / "second_name.wav");
  fs::create_symlink("second_name.wav", dir / "linked_input.wav");
  struct Case {
    const char *output, *input, *expect;  // expect "audio file ": the input is the output
  } cases[] = {
      {"reader.fifo", "in.wav", "it is a FIFO; the output must be a file or a device"},
      {"fifo_link.wav", "in.wav", "it is a FIFO"},
      {"out.sock", "in.wav", "it is a socket"},
      {"in.wav", "in.wav", "audio file " },
      {"input_link.wav", "in.wav", "audio file "},
      {"second_name.wav", "in.wav", "audio file "},
      {"in.wav", "linked_input.wav", "audio file "},
  };
  for (const Case &c : cases) {
    fs::path patch = dir / "patch.json";
    std::ofstream(patch) << R"({"duration": 1, "boxes": [{"id": 1, "text": "example.gain~"}], "record": [[1, 0]],
      "inputs": [{"to": [1, 0], "signal": "file", "path": ")" << c.input << R"("}]})";
    const std::string what = std::string("-o ") + c.output + " with input " + c.input;
    auto before = namesIn(dir);
    Ended e = runFor(30, {"-o", (dir / c.output).string(), patch.string()}, scratch("outputs.stderr"));
    EXPECT_FALSE(e.hung) << what;
    EXPECT_EQ(e.status, 1) << what << ": " << e.err;
    if (std::string(c.expect) == "audio file ") {
      std::string want = "audio file " + (dir / c.input).string() + " is the output file " + (dir / c.output).string() +
                         " too; the render would replace what it reads";
      EXPECT_NE(e.err.find(want), std::string::npos) << what << ": " << e.err;
    } else {
      EXPECT_NE(e.err.find("cannot write output file " + (dir / c.output).string() + ": " + c.expect), std::string::npos)
          << what << ": " << e.err;
    }
    EXPECT_TRUE(sameBytes(fileBytes(input), inputBytes)) << what;
    std::error_code ec;
    const fs::path named = fs::canonical(dir / c.output, ec);  // the log is named after the file a link names
    before.insert((ec ? fs::path(c.output) : named).stem().string() + ".log");
    for (const std::string &n : namesIn(dir)) EXPECT_TRUE(before.count(n)) << what << ": " << n << " left behind";
    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0) << what << ": the FIFO was written to";
  }
  ::close(reader);
  ::close(listener);
}

TEST(RunnerPatch, FileInputsThatAreNoFileAreRefusedAtOnce) {
  // The open of a FIFO waits for a writer and a device may never end: an input that is not a
  // regular file, also behind a link, is refused as the patch is built.
  fs::path dir = scratch("inputs");
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "in.fifo").c_str(), 0644), 0) << std::strerror(errno);
  fs::create_directories(dir / "folder.wav");
  fs::create_symlink("in.fifo", dir / "fifo_link.wav");
  struct Case {
    std::string input, expect;
  } cases[] = {
      {"in.fifo", "is a FIFO, not a file"},
      {"fifo_link.wav", "is a FIFO, not a file"},
      {"folder.wav", "is a folder, not a file"},
      {"/dev/zero", "is a device, not a file"},
  };
  for (const Case &c : cases) {
    fs::path patch = dir / "patch.json";
    std::ofstream(patch) << R"({"duration": 1, "boxes": [{"id": 1, "text": "example.gain~"}], "record": [[1, 0]],
      "inputs": [{"to": [1, 0], "signal": "file", "path": ")" << c.input << R"("}]})";
    Ended e = runFor(30, {"-o", (dir / "out.wav").string(), patch.string()}, dir / "stderr.txt");
    EXPECT_FALSE(e.hung) << c.input;
    EXPECT_EQ(e.status, 1) << c.input << ": " << e.err;
    const std::string path = c.input[0] == '/' ? c.input : (dir / c.input).string();
    EXPECT_NE(e.err.find("input {\"path\":\"" + c.input + "\",\"signal\":\"file\",\"to\":[1,0]}: audio file " + path +
                         " " + c.expect),
              std::string::npos) << e.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav")) << c.input;
  }
}

TEST(RunnerRender, AnInputFileCutShortEndsInSilenceWithAWarning) {
  // A FLAC file cut after 40000 bytes still declares its 3 s: the render reads what is there,
  // plays silence for the rest, warns once and ends. The samples read are those sox decodes from
  // the whole file.
  if (!haveSox()) GTEST_SKIP() << "sox is not installed";
  fs::path dir = scratch("cut");
  fs::create_directories(dir);
  fs::path whole = dir / "whole.flac", cut = dir / "cut.flac", decoded = dir / "whole.wav", patch = dir / "cut.json",
           out = dir / "out.wav";
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 " + whole.string() + " synth 3 sine 440 vol 0.5 2>/dev/null").c_str()), 0);
  ASSERT_EQ(std::system(("sox " + whole.string() + " -e floating-point -b 32 " + decoded.string() + " 2>/dev/null").c_str()), 0);
  ASSERT_EQ(std::system(("head -c 40000 " + whole.string() + " >" + cut.string()).c_str()), 0);
  std::ofstream(patch) << R"({"samplerate": 48000, "duration": 3, "boxes": [{"id": 1, "text": "example.gain~"}],
    "inputs": [{"to": [1, 0], "signal": "file", "path": "cut.flac"}], "record": [[1, 0]]})";
  Ended e = runFor(30, {"-o", out.string(), patch.string()}, dir / "stderr.txt");
  ASSERT_FALSE(e.hung) << "the render of a cut file did not end";
  ASSERT_EQ(e.status, 0) << e.err;
  const std::string warning = "warning: input {\"path\":\"cut.flac\",\"signal\":\"file\",\"to\":[1,0]}: audio file " +
                              cut.string() + " ends after ";
  size_t at = e.err.find(warning);
  ASSERT_NE(at, std::string::npos) << e.err;
  EXPECT_EQ(e.err.find(warning, at + 1), std::string::npos) << "warned more than once: " << e.err;
  const long read = std::atol(e.err.c_str() + at + warning.size());
  EXPECT_NE(e.err.find(" frames, its header declares 144000; silence from there\n", at), std::string::npos) << e.err;
  SF_INFO info, want;
  auto y = readWav(out, info), x = readWav(decoded, want);
  ASSERT_EQ(info.frames, 144000);
  ASSERT_EQ(want.frames, 144000);
  ASSERT_GT(read, 20000) << e.err;  // 40000 bytes hold about a second of this sine
  ASSERT_LT(read, 144000) << e.err;
  for (long n = 0; n < read; ++n) ASSERT_EQ(y[static_cast<size_t>(n)], x[static_cast<size_t>(n)]) << "frame " << n;
  for (long n = read; n < info.frames; ++n) ASSERT_EQ(y[static_cast<size_t>(n)], 0.0f) << "frame " << n;
}

TEST(RunnerRender, InputsKnownOnlyByTheirNameRenderAsTheirNameSays) {
  // Headerless VOX ADPCM, GSM 6.10 and mu-law, and an MPEG stream whose bytes libsndfile does not
  // recognise, take their format from their name: the render plays the samples libsndfile decodes
  // when it opens the path itself. Headerless mu-law is played from its first byte, as sox decodes
  // it (libsndfile's own open of such a path starts 12 bytes in). The same bytes under a name that
  // implies nothing stay refused.
  if (!haveSox()) GTEST_SKIP() << "sox is not installed";
  fs::path dir = scratch("by_name");
  fs::create_directories(dir);
  auto sox = [&](const std::string &args) {
    return std::system(("sox -n -r 8000 -c 1 " + args + " synth 0.6 sine 300 vol 0.5 2>/dev/null").c_str()) == 0;
  };
  ASSERT_TRUE(sox((dir / "speech.vox").string()));
  ASSERT_TRUE(sox((dir / "speech.gsm").string()));
  ASSERT_TRUE(sox("-e u-law -t raw " + (dir / "speech.ulaw").string()));
  ASSERT_EQ(std::system(("sox -t ul -r 8000 -c 1 " + (dir / "speech.ulaw").string() + " -e floating-point -b 32 " +
                         (dir / "ulaw.wav").string() + " 2>/dev/null").c_str()), 0);
  const fs::path data = fs::path(VELOM_TESTDATA_DIR) / "mp3" / "l3-sin1k0db.bit";
  const bool haveStream = fs::exists(data);
  if (haveStream) fs::copy_file(data, dir / "sine.mp3");
  auto copy = [&](const std::string &from, const std::string &to) {
    fs::copy_file(dir / from, dir / to, fs::copy_options::overwrite_existing);
  };
  copy("speech.vox", "speech.VOX6");
  copy("speech.vox", "speech.vox8");
  copy("speech.ulaw", "speech.au");
  copy("speech.ulaw", "speech.Snd");
  copy("speech.vox", "speech.raw");
  copy("speech.gsm", "speech.wav");
  copy("speech.gsm", "speech");
  if (haveStream) copy("sine.mp3", "sine.mp2");

  struct Case {
    std::string name;
    int rate;
    bool renders;
    std::string decoded;  // the samples to play: "" for libsndfile's own open of the path
  } cases[] = {
      {"speech.vox", 8000, true, ""},   {"speech.VOX6", 6000, true, ""},       {"speech.vox8", 8000, true, ""},
      {"speech.gsm", 8000, true, ""},   {"speech.au", 8000, true, "ulaw.wav"}, {"speech.Snd", 8000, true, "ulaw.wav"},
      {"sine.mp3", 44100, true, ""},    {"sine.mp2", 44100, false, ""},        {"speech.raw", 8000, false, ""},
      {"speech.wav", 8000, false, ""},  {"speech", 8000, false, ""},
  };
  for (const Case &c : cases) {
    if (!fs::exists(dir / c.name)) {
      std::printf("skipped %s: %s is not there\n", c.name.c_str(), data.c_str());
      continue;
    }
    SF_INFO byPath{};
    SNDFILE *f = sf_open((dir / (c.decoded.empty() ? c.name : c.decoded)).c_str(), SFM_READ, &byPath);
    ASSERT_EQ(f != nullptr, c.renders) << c.name << ": libsndfile's own open of the path disagrees";
    std::vector<float> want;
    if (f) {
      ASSERT_EQ(byPath.samplerate, c.rate) << c.name;
      want.resize(static_cast<size_t>(byPath.frames * byPath.channels));
      want.resize(static_cast<size_t>(sf_readf_float(f, want.data(), byPath.frames) * byPath.channels));
      sf_close(f);
    }
    fs::path patch = dir / "patch.json", out = dir / "out.wav";
    std::ofstream(patch) << R"({"samplerate": )" << c.rate << R"(, "duration": 0.5,
      "boxes": [{"id": 1, "text": "example.gain~"}], "record": [[1, 0]],
      "inputs": [{"to": [1, 0], "signal": "file", "path": ")" << c.name << R"("}]})";
    fs::remove(out);
    Ended e = runFor(60, {"-o", out.string(), patch.string()}, dir / "stderr.txt");
    ASSERT_FALSE(e.hung) << c.name;
    if (!c.renders) {
      EXPECT_EQ(e.status, 1) << c.name << ": " << e.err;
      EXPECT_NE(e.err.find("audio file " + (dir / c.name).string() + ": Format not recognised."), std::string::npos)
          << c.name << ": " << e.err;
      EXPECT_FALSE(fs::exists(out)) << c.name;
      continue;
    }
    ASSERT_EQ(e.status, 0) << c.name << ": " << e.err;
    SF_INFO info;
    auto y = readWav(out, info);
    ASSERT_EQ(info.frames, c.rate / 2) << c.name;
    ASSERT_GE(want.size(), static_cast<size_t>(info.frames * byPath.channels)) << c.name;
    for (long n = 0; n < info.frames; ++n)
      ASSERT_EQ(y[static_cast<size_t>(n)], want[static_cast<size_t>(n * byPath.channels)]) << c.name << " frame " << n;
    double energy = 0;
    for (float v : y) energy += double(v) * v;
    EXPECT_GT(energy, 1.0) << c.name << ": the render is silent";
  }
}

TEST(RunnerRender, AWholeRateAndAnEmptyRenderAreTaken) {
  // --sr in decimal digits renders at that rate; --duration 0 gives a valid WAV with no frames.
  fs::path dir = scratch("rates");
  fs::create_directories(dir);
  fs::path patch = dir / "sine.json";
  std::ofstream(patch) << R"({"duration": 0.5, "boxes": [{"id": 1, "text": "example.gain~"}],
    "inputs": [{"to": [1, 0], "signal": "sine"}], "record": [[1, 0]]})";
  struct Case {
    std::vector<std::string> args;
    int rate;
    long frames;
  } cases[] = {
      {{"--sr", "44100"}, 44100, 22050},
      {{"--sr", "016000"}, 16000, 8000},
      {{"--duration", "0"}, 48000, 0},
      {{"--sr", "22050", "--duration", "0"}, 22050, 0},
  };
  for (const Case &c : cases) {
    fs::path out = dir / "out.wav";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", out.string(), patch.string()});
    Ended e = runFor(120, args, dir / "stderr.txt");
    ASSERT_EQ(e.status, 0) << c.args[1] << ": " << e.err;
    SF_INFO info;
    readWav(out, info);
    EXPECT_EQ(info.samplerate, c.rate) << c.args[1];
    EXPECT_EQ(info.frames, c.frames) << c.args[1];
    EXPECT_EQ(info.channels, 1) << c.args[1];
    if (haveSox()) {
      EXPECT_EQ(capture("soxi -r " + out.string() + " 2>/dev/null"), std::to_string(c.rate) + "\n") << c.args[1];
      EXPECT_EQ(capture("soxi -s " + out.string() + " 2>/dev/null"), std::to_string(c.frames) + "\n") << c.args[1];
    }
  }
}

}  // namespace
