// The runner end to end: rendered WAV against the closed form, sox inputs, soxi, bad patches.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Result {
  int status;
  std::string err;
};

fs::path scratch(const std::string &name) {
  fs::path d = fs::temp_directory_path() / ("maxhost_runner_" + std::to_string(::getpid()));
  fs::create_directories(d);
  return d / name;
}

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

std::vector<float> readWav(const fs::path &p, SF_INFO &info) {
  info = SF_INFO{};
  SNDFILE *f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> v(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, v.data(), info.frames);
  sf_close(f);
  return v;
}

bool haveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

TEST(Runner, GainExampleMatchesTheClosedForm) {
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

TEST(Runner, SoxInputComesOutSampleForSampleAtZeroDecibels) {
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

TEST(Runner, MessageTimesRoundToWholeFramesAndPairsStayInPatchOrder) {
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

TEST(Runner, BadPatchesFailNamingTheBoxOrLine) {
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

TEST(Runner, ImpossibleNumbersAndMistakesAreRefusedNamingTheEntry) {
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

TEST(Runner, ClicksAtATinyRateAreOneClick) {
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

TEST(Runner, AnObjectThatFailsToCreateNeverRenders) {
  fs::path p = scratch("nocreate.json"), out = scratch("nocreate.wav");
  std::ofstream(p) << R"({"duration": 0.1, "boxes": [{"id": 1, "text": "example.gain~"}, {"id": 2, "text": "nope.nothing~"}],
    "record": [[1, 0]]})";
  Result r = runner("-o " + out.string() + " " + p.string());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("box 2 \"nope.nothing~\""), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST(Runner, UsageErrorsAndHelp) {
  EXPECT_EQ(runner("").status, 2);
  EXPECT_EQ(runner("--format mp3 x.json").status, 2);
  EXPECT_EQ(runner("--bogus x.json").status, 2);
  EXPECT_EQ(runner("--help").status, 0);
  std::string help = capture(std::string(MAXHOST_RUNNER) + " --help");
  for (const char *opt : {"--path", "--sr", "--vs", "--duration", "-o", "--format", "--log", "--dialog"})
    EXPECT_NE(help.find(opt), std::string::npos) << opt;
}

}  // namespace
