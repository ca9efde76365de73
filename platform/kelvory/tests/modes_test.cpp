// Mode frequencies and losses of every modelled object against their closed forms.
#include "engine_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

using kelvory_test::Engine;
using kelvory_test::take_errors;

namespace {

// Checks each modelled object by building it through a script in the Engine fixture and comparing
// its mode frequencies and losses with closed forms computed here. expect_modes is the shared
// check: mode k must match f[k], and its loss must match cl + fl·f[k]/1000, both to a relative
// 1e-9. The file-reading tests each make their own temporary folder with FreshFolder and point the
// engine at it with kelvory_chdir. They remove that folder at the end. After each expected
// failure, the collected error text is drained with take_errors.
const double kPi = 3.14159265358979323846;

// A fresh folder of this test's own below the temporary folder (unique name, never shared).
std::filesystem::path FreshFolder(const std::string& stem) {
  // mkdtemp rewrites the trailing XXXXXX of the buffer in place, which is why the string's own
  // data() is passed; on failure the test is marked failed but the unmodified pattern is still
  // returned.
  std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed for " << pattern;
  return pattern;
}

// The loss model is a constant cl plus fl per kHz of the mode's frequency; the tolerance is
// relative, so an expected value of exactly 0 must match exactly.
void expect_modes(Engine& e, const std::string& name, const std::vector<double>& f, double fl, double cl) {
  for (size_t k = 0; k < f.size(); ++k) {
    // Labels every failure below with the object name and mode index.
    SCOPED_TRACE(name + " mode " + std::to_string(k));
    EXPECT_NEAR(e.frequency(name, int(k)), f[k], 1e-9 * f[k]);
    EXPECT_NEAR(e.loss(name, int(k)), cl + fl * f[k] / 1000, 1e-9 * (cl + fl * f[k] / 1000));
  }
}

TEST(Modes, OscillatorAndSinglePoint) {
  Engine e;
  e.script({"h = make_object('harmonic-oscillator',0.1,15000,100,10)",
            "p = make_object('single-point',3,[110 220 330 440],[1 2 3 4],[1 1 1 1])"});
  // Here f = sqrt(15000/0.1)/(2π) ≈ 387.30/6.283 ≈ 61.64 Hz, so the expected loss is 10 +
  // 100·61.64/1000 ≈ 16.16.
  expect_modes(e, "h", {std::sqrt(15000 / 0.1) / (2 * kPi)}, 100, 10);
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(e.frequency("p", k), 110.0 * (k + 1));
    EXPECT_DOUBLE_EQ(e.loss("p", k), k + 1.0);
  }
  // The first argument, 3, is the mode count, so the fourth listed value (440) is unused and a
  // mode past the count reads as frequency 0.
  EXPECT_EQ(e.frequency("p", 3), 0.0) << "only 3 modes";
  // Asking for 5 modes with only two values per list must be refused; take_errors then discards
  // the message.
  EXPECT_NE(e.run("q = make_object('single-point',5,[1 2],[1 2],[1 2])"), 0);
  take_errors();
}

TEST(Modes, Strings) {
  Engine e;
  double L = 0.65, T = 70, rho = 7800, r = 0.0005, E = 2e11;
  e.script({"s = make_object('mono-string',40,0.65,70,7800,0.0005,2e11,2,3)",
            "b = make_object('bi-string',40,0.65,70,7800,0.0005,2e11,2,3)"});
  // Stiffness term B = π³·E·r⁴/(4·T·L²); with these numbers B ≈ 0.38758/118.3 ≈ 0.003276, so mode
  // 40 is raised by sqrt(1 + 0.003276·1600) ≈ 2.50.
  double B = kPi * kPi * kPi * E * r * r * r * r / (4 * T * L * L);
  std::vector<double> f;
  for (int n = 1; n <= 40; ++n)
    f.push_back(n / (2 * L) * std::sqrt(T / (rho * kPi * r * r)) * std::sqrt(1 + B * n * n));
  expect_modes(e, "s", f, 2, 3);
  expect_modes(e, "b", f, 2, 3);
}

TEST(Modes, Tubes) {
  Engine e;
  // Speed used in the tube formulas below; with these numbers c ≈ 340.
  double c = 1 / std::sqrt(0.000007208766 * 1.2);
  e.script({"oo = make_object('open-open-tube',10,0.5,0.000007208766,1.2,0.01,0.01,1,1)",
            "co = make_object('closed-open-tube',10,0.5,0.000007208766,1.2,0.01,0.01,1,1)",
            "cc = make_object('Closed-Closed-Tube',10,0.5,0.000007208766,1.2,0.01,0.01,1,1)"});
  std::vector<double> even, odd;
  for (int n = 1; n <= 10; ++n) {
    // Open-open and closed-closed tubes share every harmonic n·c/(2L); closed-open keeps only odd
    // multiples (2n−1)·c/(4L).
    even.push_back(n * c / (2 * 0.5));
    odd.push_back((2 * n - 1) * c / (4 * 0.5));
  }
  expect_modes(e, "oo", even, 1, 1);
  expect_modes(e, "cc", even, 1, 1);
  expect_modes(e, "co", odd, 1, 1);
}

// The N lowest values of g(m, n) over m, n >= 1, by brute force.
template <typename G>
std::vector<double> lowest(int count, G g) {
  std::vector<double> all;
  // A 60×60 grid gives 3600 candidates, so count must not exceed that; the lowest 50 here come
  // from small m and n.
  for (int m = 1; m <= 60; ++m)
    for (int n = 1; n <= 60; ++n) all.push_back(g(m, n));
  std::sort(all.begin(), all.end());
  // After the sort, resize keeps the count smallest values, duplicates included.
  all.resize(size_t(count));
  return all;
}

TEST(Modes, RectangularMembraneAndPlate) {
  Engine e;
  e.script({"m = make_object('rect-membrane',50,0.5,0.3,1000,0.1,10,10)",
            "p = make_object('rect-plate',50,0.5,0.3,0.01,7800,2e11,0.3,10,10)"});
  expect_modes(e, "m", lowest(50, [](int m, int n) {
                 // With sqrt(1000/0.1) = 100, mode (1,1) is 50·hypot(2, 3.333) ≈ 194.4 Hz.
                 return 0.5 * std::sqrt(1000 / 0.1) * std::hypot(m / 0.5, n / 0.3);
               }), 10, 10);
  // Bending stiffness D = E·h³/(12·(1−ν²)) with h = 0.01 (h³ = 1e-6) and ν = 0.3 (ν² = 0.09).
  double D = 2e11 * 1e-6 / (12 * (1 - 0.09));
  expect_modes(e, "p", lowest(50, [D](int m, int n) {
                 // Plate modes grow with the sum of squares, not its square root, so they spread
                 // faster than the membrane's.
                 return kPi / 2 * std::sqrt(D / (7800 * 0.01)) * (std::pow(m / 0.5, 2) + std::pow(n / 0.3, 2));
               }), 10, 10);
}

TEST(Modes, CircularMembrane) {
  Engine e;
  e.script({"c = make_object('circ-membrane',800,0.5,1000,0.25,1,1)"});
  // Zeros of J_0, J_1, J_2, J_0, J_3 (published values).
  const double zeros[] = {2.404825557695773, 3.831705970207512, 5.135622301840683,
                          5.520078110286311, 6.380161895923984};
  std::vector<double> f;
  // f = j·sqrt(T/σ)/(2π·a); the first zero gives 2.4048·63.25/π ≈ 48.4 Hz.
  for (double j : zeros) f.push_back(j * std::sqrt(1000 / 0.25) / (2 * kPi * 0.5));
  expect_modes(e, "c", f, 1, 1);
  // Every tabled zero is a zero of its Bessel function, in rising order.
  double previous = 0;
  // Maps each of 800 frequencies back to its j value; only strictly rising order is asserted, and
  // ASSERT stops the loop at the first fall.
  for (int k = 0; k < 800; ++k) {
    double j = e.frequency("c", k) * 2 * kPi * 0.5 / std::sqrt(1000 / 0.25);
    ASSERT_GT(j, previous);
    previous = j;
  }
}

TEST(Modes, ReadFromFile) {
  auto dir = FreshFolder("kelvory_modes_test");
  // Header is the mode count and shape-sample count, then one line per mode: frequency, loss and
  // the shape samples; a line starting with # is skipped.
  std::ofstream(dir / "two.modal") << "# two modes, three shape samples\n2 3\n100 1.5 0 1 0\n250 4 1 0 -1\n";
  Engine e;
  // Relative file names in scripts resolve against this folder, so the scripts below name files
  // alone.
  ASSERT_EQ(kelvory_chdir(e.ctx(), dir.c_str()), 0);
  e.script({"f = make_object('read-from-file','two.modal')"});
  EXPECT_DOUBLE_EQ(e.frequency("f", 0), 100);
  EXPECT_DOUBLE_EQ(e.frequency("f", 1), 250);
  EXPECT_DOUBLE_EQ(e.loss("f", 1), 4);
  EXPECT_NE(e.run("g = make_object('read-from-file','missing.modal')"), 0);
  EXPECT_NE(take_errors().find("could not open"), std::string::npos);
  // Declares two modes of three samples but gives one short line, which must be refused as
  // malformed.
  std::ofstream(dir / "bad.modal") << "2 3\n100 1.5 0 1\n";
  EXPECT_NE(e.run("g = make_object('read-from-file','bad.modal')"), 0);
  EXPECT_NE(take_errors().find("malformed"), std::string::npos);
  // Changing to a folder that does not exist must fail.
  EXPECT_NE(kelvory_chdir(e.ctx(), (dir / "nowhere").c_str()), 0);
  std::filesystem::remove_all(dir);
}

// Only regular files are read, and header counts must be whole numbers in range: anything
// else is refused with the engine's error and defines nothing.
TEST(Modes, ReadFromFileRefusesDirectoriesAndOutOfRangeHeaders) {
  auto dir = FreshFolder("kelvory_modes_refusals");
  // A folder whose name looks like a mode file.
  std::filesystem::create_directories(dir / "folder.modal");
  // Opening a FIFO for reading would wait for a writer for ever.
  ASSERT_EQ(mkfifo((dir / "fifo.modal").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* text;  // nullptr: the folder or the FIFO made above
    const char* error;
  };
  // wide uses 2147483647 samples and wider goes past it; wrap is 2^32+1, which a 32-bit count
  // would read as 1.
  const Case cases[] = {
      {"folder.modal", nullptr, "not a regular file"},
      {"fifo.modal", nullptr, "not a regular file"},
      {"nan.modal", "nan 1\n100 1 0\n", "malformed"},
      {"huge.modal", "1e30 1\n100 1 0\n", "malformed"},
      {"negative.modal", "-1e30 1\n100 1 0\n", "malformed"},
      {"wide.modal", "1 2147483647\n100 1 0\n", "malformed"},
      {"wider.modal", "1 2147483649\n100 1 0\n", "malformed"},
      {"wrap.modal", "4294967297 1\n100 1 0\n", "malformed"},
      {"fraction.modal", "1.5 1\n100 1 0\n", "malformed"},
      {"infinite.modal", "1 1\ninf 1 0\n", "not finite"},
      {"nanshape.modal", "1 2\n100 1 0 nan\n", "not finite"},
  };
  Engine e;
  ASSERT_EQ(kelvory_chdir(e.ctx(), dir.c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases without text use the folder or FIFO already made above.
    if (c.text) std::ofstream(dir / c.name) << c.text;
    EXPECT_NE(e.run(std::string("f = make_object('read-from-file','") + c.name + "')"), 0);
    EXPECT_NE(take_errors().find(c.error), std::string::npos);
    // After each refusal the script must hold no variables at all, so a failed make_object leaves
    // f undefined.
    EXPECT_EQ(kelvory_script_get_num_variables(e.ctx()), 0);
  }
  // The folder's own absolute path is refused just like a relative one.
  EXPECT_NE(e.run("f = make_object('read-from-file','" + dir.string() + "')"), 0) << "an absolute folder";
  EXPECT_NE(take_errors().find("not a regular file"), std::string::npos);
  // Whole numbers written with a fraction part are fine.
  std::ofstream(dir / "good.modal") << "1.0 2e0\n100 1 0 1\n";
  e.script({"f = make_object('read-from-file','good.modal')"});
  EXPECT_DOUBLE_EQ(e.frequency("f", 0), 100);
  std::filesystem::remove_all(dir);
}

// Counts calls so the test can show the engine asked the host for the file exactly once.
int g_reader_calls = 0;
int reader(const char* name, char** data, long* size) {
  ++g_reader_calls;
  // Any other name fails, which makes the second make_object below fail.
  if (std::string(name) != "host.modal") return -1;
  // Not terminated: the engine reads by size.
  const char text[] = "1 2\n440 2 1 1";
  *data = static_cast<char*>(std::malloc(sizeof text - 1));
  std::memcpy(*data, text, sizeof text - 1);
  *size = long(sizeof text - 1);
  return 0;
}

TEST(Modes, ReadFromFileThroughTheForeignReader) {
  Engine e;
  kelvory_set_foreign_file_reader(e.ctx(), reader);
  e.script({"f = make_object('read-from-file','host.modal')"});
  EXPECT_EQ(g_reader_calls, 1);
  EXPECT_DOUBLE_EQ(e.frequency("f", 0), 440);
  EXPECT_NE(e.run("g = make_object('read-from-file','other.modal')"), 0);
  take_errors();
}

// set_pitch solves the named parameter so mode 0 lands on the controller's value; for the
// oscillator the mass becomes 15000/(2π·220)² ≈ 0.00785.
TEST(Modes, PitchSolvesTheNamedParameterAndBendScales) {
  Engine e;
  e.script({"pm = make_controller('DYNAMIC',1,-1,220,'h@pitch')",
            "h = make_object('harmonic-oscillator',0.1,15000,0,0)",
            "set_pitch(h,'mass',pm)",
            "c = make_object('circ-membrane',20,0.5,1000,0.25,0,0)",
            "cp = make_controller('DYNAMIC',1,-1,440,'c@pitch')",
            "set_pitch(c,'radius',cp)",
            "r = make_object('rect-plate',20,0.5,0.3,0.01,7800,2e11,0.3,0,0)",
            "set_pitch(r,'size',cp)",
            "s = make_object('mono-string',20,1,94.66,1000,0.001,1e9,0,0)",
            "set_pitch(s,'length',0)"});
  EXPECT_NEAR(e.frequency("h", 0), 220, 1e-9);
  EXPECT_NEAR(e.frequency("c", 0), 440, 1e-9);
  EXPECT_NEAR(e.frequency("r", 0), 440, 1e-9);
  double aspect = e.frequency("r", 1) / e.frequency("r", 0);
  // Scaling both sides keeps the ratio of mode (2,1) to mode (1,1): (16 + 11.11)/(4 + 11.11) ≈
  // 1.794.
  EXPECT_NEAR(aspect, (4 / 0.25 + 1 / 0.09) / (1 / 0.25 + 1 / 0.09), 1e-9) << "size keeps the aspect";
  // The string's first mode at length 1 is sqrt(T/μ)/2 times its stiffness factor, ≈ 86.8 Hz.
  double f1 = std::sqrt(94.66 / (1000 * kPi * 1e-6)) / 2 * std::sqrt(1 + kPi * kPi * kPi * 1e9 * 1e-12 / (4 * 94.66));
  EXPECT_NEAR(e.frequency("s", 0), f1, 1e-9 * f1) << "pitch 0 leaves the length";
  // A new pitch by message, then a pitch bend of 12 semitones.
  e.message("h@pitch", {330});
  // The 330 is checked only after one synthesis call.
  e.synth(1);
  EXPECT_NEAR(e.frequency("h", 0), 330, 1e-9);
  // A record typed "pd": the object pointer, then the bend in semitones; +12 doubles 330 to 660.
  Kelvory_Arguments* a = kelvory_alloc_arguments("pd");
  a->values[0].p = e.var("h");
  a->values[1].d = 12;
  EXPECT_EQ(kelvory_set_object_pitchbend(e.ctx(), a), 0);
  kelvory_free_arguments(a);
  EXPECT_NEAR(e.frequency("h", 0), 660, 1e-9);
}

}  // namespace
